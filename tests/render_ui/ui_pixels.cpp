// Distance-field text, icons, rounded boxes, world icons and the loading screen drawn under Xvfb with the game's
// generated font and icons, judged by the pixels read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/glDevice.h"
#include "uiScene.h"

namespace
{

class UiPixels : public ::testing::Test
{
protected:
    static constexpr int W = 320, H = 240;
    char saved_app_path[260];

    void SetUp() override
    {
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        ASSERT_TRUE(src);
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        const std::string dir = std::string(cwd) + "/app_" + info->name() + "/";
        ASSERT_EQ(ui_scene::make_app_folder(std::string(src) + "/bin", dir), "");
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        ASSERT_TRUE(sdl_create_window("ui test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        ASSERT_TRUE(ui_scene::open_interface());
    }

    void TearDown() override
    {
        ui_scene::close_interface();
        EXPECT_EQ(used_shader_slots(), 0) << "the interface's shaders are all released";
        close_d3d();
        sdl_destroy_window();
        memcpy(app_path, saved_app_path, sizeof(app_path));
    }

    // The back buffer, 0xRRGGBB, rows top first.
    std::vector<uint32_t> screen()
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_back_buffer(&s), DEV_OK);
        std::vector<uint32_t> out(size_t(W) * H);
        EXPECT_EQ(dev_read_surface(s, 0, 0, W, H, DEVREAD_BGRA8, out.data()), DEV_OK);
        for (uint32_t &p : out)
            p &= 0xffffffu;
        return out;
    }

    // Queues with fill(), renders gui_batch over a background and reads the frame back.
    template <class F>
    std::vector<uint32_t> frame(uint32_t bg, F fill)
    {
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        restore_render_target();
        clear_view_color(bg);
        start_dist_font_render();
        gui_batch.clear();
        fill();
        gui_batch.render();
        end_dist_font_render();
        dev_end_scene();
        return screen();
    }

    static int green(uint32_t p) { return int((p >> 8) & 255); }
    static uint32_t at(const std::vector<uint32_t> &img, int x, int y) { return img[size_t(y) * W + x]; }
};

struct Ink
{
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, full = 0, partial = 0;
};

// Bounds of the pixels brighter than the black background, and counts of full and partial coverage.
Ink ink_of(const std::vector<uint32_t> &img, int w, int h)
{
    Ink k;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            const int g = int((img[size_t(y) * w + x] >> 8) & 255);
            if (g < 8)
                continue;
            k.x0 = std::min(k.x0, x), k.y0 = std::min(k.y0, y), k.x1 = std::max(k.x1, x + 1), k.y1 = std::max(k.y1, y + 1);
            (g > 247 ? k.full : k.partial)++;
        }
    return k;
}

TEST_F(UiPixels, TextLandsInItsBoxWithSmoothEdgesAtThreeSizes)
{
    ASSERT_NE(default_font.kerning('A', 'V'), 0.f) << "the font's kerning pairs were read";
    for (float size : {12.f, 24.f, 64.f})
    {
        const char *text = size > 60 ? "AVo" : "AVATAR Wavy";
        const float s = size / float(default_font.size);
        const vec4f box = default_font.calcTextBox(text, -1, nullptr);
        std::vector<uint32_t> img = frame(0, [&] {
            default_font.renderText(gui_batch, vec4f(10, 20, 310, 230), 1 | 4, 0xffffffff, size, text, -1, 0, 0, 0, 0,
                                    0);
        });
        const Ink k = ink_of(img, W, H);
        // Left- and top-aligned: the scaled box starts at (10, 20).
        const float want_x1 = 10 + s * (box.z() - box.x()), want_y1 = 20 + s * (box.w() - box.y());
        EXPECT_NEAR(k.x0, 10, 1.5) << size;
        EXPECT_NEAR(k.y0, 20, 1.5) << size;
        EXPECT_NEAR(k.x1, want_x1, 1.5) << size;
        EXPECT_NEAR(k.y1, want_y1, 1.5) << size;
        EXPECT_GT(k.full, 0) << size << ": solid strokes";
        EXPECT_GT(k.partial, 0) << size << ": anti-aliased edges";
        // Edges are about a pixel wide: partial pixels stay a modest share of the ink at large sizes.
        if (size > 60)
        {
            EXPECT_GT(k.full, k.partial) << size;
        }
    }
}

TEST_F(UiPixels, KerningMovesTheSecondGlyph)
{
    // "AV" draws narrower than 'A' and 'V' measured apart, by the kerning amount at scale.
    const float s = 64.f / float(default_font.size);
    auto width = [&](const char *text) {
        std::vector<uint32_t> img = frame(0, [&] {
            default_font.renderText(gui_batch, vec4f(10, 20, 310, 230), 1 | 4, 0xffffffff, 64, text, -1, 0, 0, 0, 0,
                                    0);
        });
        const Ink k = ink_of(img, W, H);
        return float(k.x1 - k.x0);
    };
    const float av = width("AV"), a_v = width("A\xa0V"); // a no-break space between them has its own advance
    const DistGlyph *nbsp = default_font.findGlyph(0xa0);
    ASSERT_TRUE(nbsp);
    const float kern = default_font.kerning('A', 'V');
    EXPECT_NEAR(a_v - av, s * (nbsp->xadvance - kern), 2.0);
}

TEST_F(UiPixels, RoundedBoxCornersShadowAndLine)
{
    std::vector<uint32_t> img = frame(0xff808080, [&] {
        render_rounded_box(gui_batch, vec4f(40, 40, 140, 100), v_splat(20), 0xffffffff, 0, 10, 10, 0, 0xff000000, 8);
        render_ui_line(gui_batch, vec4f(200, 50, 300, 50), 3, 0xff00ff00);
    });
    EXPECT_EQ(at(img, 90, 70), 0xffffffu) << "inside";
    EXPECT_EQ(at(img, 41, 41), 0x808080u) << "cut off by the corner radius";
    EXPECT_EQ(at(img, 60, 41), 0xffffffu) << "straight edge past the corner";
    const int edge = green(at(img, 40, 70));
    EXPECT_GT(edge, 0x80) << "the edge pixel is partly covered";
    EXPECT_LT(edge, 0xff);
    EXPECT_LT(green(at(img, 145, 105)), 0x70) << "shadow below right";
    EXPECT_LT(green(at(img, 150, 80)), green(at(img, 155, 80))) << "the shadow fades outwards";
    EXPECT_EQ(at(img, 30, 30), 0x808080u) << "no shadow up and left";
    EXPECT_EQ(at(img, 250, 50), 0x00ff00u) << "line centre";
    EXPECT_EQ(at(img, 250, 55), 0x808080u) << "outside the line";
}

TEST_F(UiPixels, IconsAndWorldIcons)
{
    const int dot = ui_icons.getIconId("DOT");
    ASSERT_GE(dot, 0);
    for (const char *name : {"dot_arrow", "portal", "fireball", "waterball", "fault", "house", "meteor", "hill", "pit",
                             "volcano", "water_source", "water_sink", "thunderstorm", "healing", "lightning", "castle",
                             "use_portal", "guard_tower"})
        EXPECT_GE(ui_icons.getIconId(name), 0) << name;
    std::vector<uint32_t> img = frame(0, [&] {
        // The dot is a disc of half the icon's 64 texels across: 16 pixels at scale 1.
        ui_icons.renderIcon(gui_batch, vec4f(60, 60, 1, 0), 1, dot, 0, 0, 0, 0, 0xff00ff00, 0, 0, 0, 0);
        render_world_icon(gui_batch, 200, 60, 20, 0xffff0000, 0xff0000ff, 0);
        render_world_icon(gui_batch, 200, 160, 20, 0xffff0000, 0xff0000ff, 0xffffffff);
    });
    EXPECT_EQ(at(img, 60, 60), 0x00ff00u);
    EXPECT_EQ(at(img, 60 + 13, 60), 0x00ff00u);
    EXPECT_EQ(at(img, 60 + 20, 60), 0u);
    EXPECT_EQ(at(img, 60, 60 - 20), 0u);
    // World icon of size 20: fill inside, the edge colour in the outer three pixels, nothing beyond.
    EXPECT_EQ(at(img, 200, 60), 0x0000ffu);
    EXPECT_EQ(at(img, 200 + 18, 60), 0xff0000u);
    EXPECT_EQ(at(img, 200 + 23, 60), 0u);
    // With a ring from 1.2 to 1.4 of the size.
    EXPECT_EQ(at(img, 200 + 26, 160), 0xffffffu);
    EXPECT_EQ(at(img, 200 + 22, 160), 0u);
}

TEST_F(UiPixels, LoadingScreenChoosesItsVersion)
{
    auto loading = [&] {
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        draw_loading_screen();
        dev_end_scene();
        return screen();
    };
    splash_text = "Generating new world...";
    splash_progress = 0.5f;

    // A previous frame: left half red, right half blue.
    Texture *last = create_screen_render_texture();
    ASSERT_TRUE(last);
    frame(0xff0000ff, [&] { render_rounded_box(gui_batch, vec4f(0, 0, W / 2, H), v_zero(), 0xffff0000, 0, 0, 0, 0, 0, -1); });
    ASSERT_TRUE(copy_backbuffer_to_texture(last));
    ui_image_state.texRef = &last;

    std::vector<uint32_t> img = loading();
    EXPECT_EQ(at(img, 20, 20), 0xff0000u) << "the previous frame behind";
    EXPECT_EQ(at(img, W - 20, 20), 0x0000ffu);
    // The bar: s = 7 (0.03 x 240 rounded), y0 = 10.5 + 216 -> 227 (ties to even: 226.5 -> 226), x 120 .. 200.
    EXPECT_EQ(at(img, 130, 229), 0xccccccu) << "filled part of the bar";
    const uint32_t track = at(img, 190, 229);
    // Track 0x88000000 over its own shadow of the same colour: blue x (1 - 0x88 / 255) twice.
    EXPECT_NEAR(int(track & 0xff), 56, 3) << "the track darkens the blue half: " << std::hex << track;
    EXPECT_EQ(track & 0xffff00, 0u);
    const Ink text = ink_of([&] {
        std::vector<uint32_t> band(img.begin() + size_t(216) * W, img.begin() + size_t(226) * W);
        for (uint32_t &p : band)
            p = (p & 0xff00) == 0 ? 0 : p; // ink: pixels with green, which neither red nor blue has
        return band;
    }(), W, 10);
    EXPECT_GT(text.partial + text.full, 20) << "the message's light grey glyphs";
    EXPECT_NEAR((text.x0 + text.x1) / 2.0, W / 2.0, 3) << "centred";

    // Without a previous frame: the dark blue clear.
    ui_image_state.texRef = nullptr;
    ui_image_state.texture = nullptr;
    img = loading();
    EXPECT_EQ(at(img, 5, 5), 0x001133u);

    // A font without a batch state (loaded before init_dist_fonts) falls back to the bitmap version.
    delete default_font.batchState;
    default_font.batchState = nullptr;
    img = loading();
    EXPECT_EQ(at(img, 5, 5), 0x000a28u);
    default_font.clear();
    img = loading();
    EXPECT_EQ(at(img, 5, 5), 0x000a28u);
    destroy_texture(last);
}

TEST_F(UiPixels, LoadFailuresLeaveNothingToDraw)
{
    // A file that cannot be opened leaves the font as it was.
    EXPECT_FALSE(default_font.load("fonts/missing.txt"));
    EXPECT_TRUE(default_font.ready());

    // A descriptor whose page is missing: false, and the font draws nothing.
    FILE *f = fopen((std::string(app_path) + "fonts/nopage.txt").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("info face=\"x\" size=32 spread=4\ncommon lineHeight=40 base=0 scaleW=64 scaleH=64\n"
          "page id=0 file=\"fonts/nopage\"\nchars count=1\n"
          "char id=65 x=0 y=0 width=20 height=20 xoffset=-4 yoffset=20 xadvance=16\nkernings count=0\n",
          f);
    fclose(f);
    DistFont font;
    EXPECT_FALSE(font.load("fonts/nopage.txt"));
    EXPECT_FALSE(font.ready());
    std::vector<uint32_t> img = frame(0, [&] {
        font.renderText(gui_batch, vec4f(0, 0, W, H), 5, 0xffffffff, 64, "AAAA", -1, 0, 0, 0, 0, 0);
    });
    EXPECT_EQ(gui_batch.groups.size(), 0);
    EXPECT_EQ(ink_of(img, W, H).x1, -1);

    // Loaded before init_dist_fonts: page but no batch state, so the loading screen keeps the bitmap version.
    close_dist_fonts();
    ASSERT_TRUE(default_font.load("fonts/sans.txt"));
    EXPECT_TRUE(default_font.texture);
    EXPECT_FALSE(default_font.batchState);
    EXPECT_EQ(dev_begin_scene(), DEV_OK);
    draw_loading_screen();
    dev_end_scene();
    EXPECT_EQ(at(screen(), 5, 5), 0x000a28u);
}

} // namespace
