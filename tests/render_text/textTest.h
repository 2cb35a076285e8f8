// Fixture of the text tests: a window with the device, the shared vertex writer, and a font image with a few
// known glyphs in a private application folder; pixel read-back and a model of how a glyph must land.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "misc/heap.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "platform/tga.h"
#include "render/d3d_render.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "render/glDevice.h"
#include "render/visualLog.h"

namespace text_test
{

// Glyph shapes, rows top to bottom, 16 x 16 cells; '#' opaque white. Left and right columns differ, so a
// mirrored or shifted glyph shows.
struct TestGlyph
{
    int code;
    const char *rows[16];
};
inline const TestGlyph test_glyphs[] = {
    {'A', {"................", "................", "...####.........", "...#..#.........", "...#...##.......",
           "...#...##.......", "...#............", "...#............", "...######.......", "...#.....#......",
           "...#.....#......", "...#.....#......", "................", "................", "................",
           "................"}},
    {'B', {"................", "................", "................", "................", "..#.............",
           "..##............", "..#.#...........", "..#..#..........", "..#...#.........", "..#....#........",
           "..########......", "................", "................", "................", "................",
           "................"}},
};

inline const TestGlyph *find_glyph(int code)
{
    for (const TestGlyph &g : test_glyphs)
        if (g.code == code)
            return &g;
    return nullptr;
}

// Columns of the glyph's opaque texels within its cell: first and last + 1.
inline void glyph_columns(const TestGlyph &g, int &first, int &end)
{
    first = 16, end = 0;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            if (g.rows[r][c] == '#')
            {
                first = std::min(first, c);
                end = std::max(end, c + 1);
            }
}

// The 256 x 256 picture top-down: the test glyphs and the two opaque corner texels rectangles sample.
inline std::vector<uint32_t> font_picture()
{
    std::vector<uint32_t> px(256 * 256, 0x00ffffffu);
    for (const TestGlyph &g : test_glyphs)
    {
        const int cx = (g.code % 16) * 16, cy = (g.code / 16) * 16;
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++)
                if (g.rows[r][c] == '#')
                    px[(cy + r) * 256 + cx + c] = 0xffffffffu;
    }
    px[255] = px[255 * 256] = 0xffffffffu;
    return px;
}

inline int channel(uint32_t c, int shift) { return int((c >> shift) & 255); }

inline uint32_t blend(uint32_t dst, uint32_t src)
{
    const int a = channel(src, 24);
    uint32_t out = 0xff000000u;
    for (int s = 0; s < 24; s += 8)
        out |= uint32_t((channel(src, s) * a + channel(dst, s) * (255 - a) + 127) / 255) << s;
    return out;
}

class Text : public ::testing::Test
{
protected:
    static constexpr int W = 320, H = 240;
    std::string dir;
    char saved_app_path[260];
    long long heap_blocks = 0;

    void SetUp() override
    {
        // The error-message store keeps its buffer once used; make it exist before counting.
        set_error_message("x");
        set_error_message(nullptr);
        heap_blocks = heap_live_blocks();
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(cwd) + "/app_" + info->test_suite_name() + "_" + info->name() + "/";
        if (!death_child())
            (void)!system(("rm -rf '" + dir + "'").c_str());
        mkdir(dir.c_str(), 0755);
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        copy_font_shader();
        std::vector<uint32_t> pic = font_picture();
        ASSERT_TRUE(save_tga("font.tga", pic.data(), 256, 256, 256 * 4));
        if (!with_device())
            return;
        ASSERT_TRUE(sdl_create_window("text test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        ASSERT_EQ(d3d_ht, H);
        common_vb_writer.create(COMMON_VB_SIZE);
        init_font();
        line_spacing = char_spacing = 0;
    }

    void TearDown() override
    {
        if (with_device())
        {
            close_font();
            close_common_vb_writer();
            close_d3d();
            sdl_destroy_window();
        }
        if (!HasFatalFailure())
        {
            EXPECT_EQ(heap_live_blocks(), heap_blocks) << "shared-heap blocks left behind";
        }
        memcpy(app_path, saved_app_path, sizeof(app_path));
        if (!death_child() && !HasFailure())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }

    virtual bool with_device() const { return true; }
    static bool death_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

    void copy_font_shader()
    {
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        ASSERT_TRUE(src);
        std::string from = std::string(src) + "/bin/font.sh";
        ASSERT_EQ(system(("cp '" + from + "' '" + dir + "font.sh'").c_str()), 0);
    }

    void write_file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        FILE *f = fopen((dir + name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    // The back buffer, 0xAARRGGBB with alpha forced to 0xff, rows top first.
    std::vector<uint32_t> screen()
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_back_buffer(&s), DEV_OK);
        std::vector<uint32_t> out(size_t(W) * H);
        EXPECT_EQ(dev_read_surface(s, 0, 0, W, H, DEVREAD_BGRA8, out.data()), DEV_OK);
        for (uint32_t &p : out)
            p |= 0xff000000u;
        return out;
    }

    // Runs draw between begin and end of a scene on a back buffer cleared to bg.
    template <class F>
    std::vector<uint32_t> frame(uint32_t bg, F draw)
    {
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        restore_render_target();
        clear_view_color(bg);
        draw();
        dev_end_scene();
        return screen();
    }

    static std::vector<uint32_t> filled(uint32_t c) { return std::vector<uint32_t>(size_t(W) * H, c); }

    // Blends a rectangle of bottom-up pixel coordinates [x0, x1) x [y0, y1) into a model of the screen.
    static void model_rect(std::vector<uint32_t> &img, int x0, int y0, int x1, int y1, uint32_t color)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, H); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, W); x++)
            {
                uint32_t &p = img[size_t(H - 1 - y) * W + x];
                p = blend(p, color);
            }
    }

    // One line of test glyphs as it must land: shadow one pixel right and down, then the glyph, each texel a
    // scale x scale block; (left, bottom) is the line's pen start in bottom-up coordinates.
    static void model_line(std::vector<uint32_t> &img, const char *text, int left, int bottom, int scale,
                           uint32_t color)
    {
        const uint32_t shadow = (color >> 25) << 24;
        int pen = left;
        for (const char *p = text; *p; p++)
        {
            const TestGlyph *g = find_glyph(*p);
            ASSERT_TRUE(g) << "no test glyph for " << *p;
            int first, end;
            glyph_columns(*g, first, end);
            for (int pass = 0; pass < 2; pass++)
                for (int r = 0; r < 16; r++)
                    for (int c = first; c < end; c++)
                        if (g->rows[r][c] == '#')
                        {
                            const int x = pen + (c - first) * scale + (pass ? 0 : 1);
                            const int y = bottom + (15 - r) * scale - (pass ? 0 : 1);
                            model_rect(img, x, y, x + scale, y + scale, pass ? color : shadow);
                        }
            pen += scale * (end - first + 1) + char_spacing;
        }
    }

    // Pixels that differ from the model by more than a rounding step, as "x,y" in bottom-up coordinates.
    static std::string differences(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
    {
        std::string out;
        int n = 0;
        for (int i = 0; i < W * H; i++)
        {
            int d = 0;
            for (int s = 0; s < 24; s += 8)
                d = std::max(d, std::abs(channel(got[i], s) - channel(want[i], s)));
            if (d > 2 && n++ < 12)
            {
                char buf[64];
                snprintf(buf, sizeof(buf), "(%d,%d) %08x want %08x; ", i % W, H - 1 - i / W, got[i], want[i]);
                out += buf;
            }
        }
        if (n > 12)
            out += std::to_string(n) + " pixels in all";
        return out;
    }
};

// The same folder and font file without a window or device, for the loader's fatal paths.
class TextNoDevice : public Text
{
protected:
    bool with_device() const override { return false; }
};

} // namespace text_test
