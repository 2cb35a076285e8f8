// Fixture of the GPU tests: a small window with the device on it, a private application folder for shader
// and texture files, pixel read-back and a few drawing helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "misc/heap.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/glDevice.h"
#include "render/texture.h"

namespace gpu_test
{

// Position, D3DCOLOR, texture coordinates: 24 bytes.
struct Vertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
};

inline const VDeclElem vertex_format[] = {
    {0, 0, 3, 0, 0}, {12, 0, 5, 2, 0}, {16, 0, 2, 3, 0}, {0, 0xff, 0, 0, 0}};

// Clip-space or pixel-space quads with a vertex colour, a texture or a constant colour (define list picks).
inline const char draw_sh[] = R"(
VARYING(0, vec4, v_color);
VARYING(1, vec4, v_tex);
#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[0].xy + c[0].zw, iPos.z, 1.0);
#ifdef INSTANCED
  gl_Position.xy += iTex1.xy;
#endif
  v_color = iColor0;
  v_tex = iTex0;
}
#endif
#ifdef PSH
void psh()
{
#if defined(TEX)
  oC0 = texture(s0, v_tex.xy);
#elif defined(CONST)
  oC0 = c[0];
#else
  oC0 = v_color;
#endif
}
#endif
)";

// The full-screen pass as the post-effects write it: uv from vertex constant c16 with the half texel.
inline const char copy_sh[] = R"(
VARYING(0, vec2, uv);
#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xyz, 1.0);
  uv = iPos.xy * c[16].xy + c[16].zw;
}
#endif
#ifdef PSH
void psh()
{
  oC0 = texture(s0, uv);
}
#endif
)";

class Gpu : public ::testing::Test
{
protected:
    static constexpr int W = 64, H = 48;
    std::string dir;
    char saved_app_path[260];
    VertexBuffer *quad_vb = nullptr;
    long long heap_blocks_at_start = 0;

    // The application folder is named after the test, so a death test's child process finds the same files.
    void SetUp() override
    {
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(cwd) + "/app_" + info->test_suite_name() + "_" + info->name() + "/";
        if (!death_child())
            (void)!system(("rm -rf '" + dir + "'").c_str());
        mkdir(dir.c_str(), 0755);
        heap_blocks_at_start = heap_live_blocks();
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        write_file("draw.sh", draw_sh);
        write_file("copy.sh", copy_sh);
        // The device alone: no host behind it after a reset or for a frame.
        device_hooks = DeviceHooks();
        ASSERT_TRUE(sdl_create_window("gpu test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        ASSERT_EQ(d3d_wd, W);
        ASSERT_EQ(d3d_ht, H);
    }

    void TearDown() override
    {
        quad_vb = nullptr;
        free_all_textures();
        close_d3d();
        EXPECT_EQ(heap_live_blocks(), heap_blocks_at_start) << "blocks left on the shared heap after close_d3d";
        sdl_destroy_window();
        dev_fault_clear();
        dev_set_window_back_buffer(true);
        dev_set_compiler_hidden(false);
        memcpy(app_path, saved_app_path, sizeof(app_path));
        if (!death_child() && !HasFailure())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }

    static bool death_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

    void write_file(const std::string &name, const std::string &text)
    {
        std::string path = dir + name;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f) << path;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    // Moves a file's modification time by whole seconds, so the change is seen without waiting.
    void touch(const std::string &name, int seconds_ahead)
    {
        std::string path = dir + name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        struct utimbuf t = {st.st_atime, st.st_mtime + seconds_ahead};
        ASSERT_EQ(utime(path.c_str(), &t), 0);
    }

    // The pixels of a texture's top level or of the back buffer (null), 0xAARRGGBB, rows top first.
    std::vector<uint32_t> pixels(Texture *t = nullptr)
    {
        DevSurface *s = nullptr;
        if (t)
            dev_get_surface_level(t->tex, 0, &s);
        else
            dev_get_back_buffer(&s);
        int w = 0, h = 0;
        dev_get_surface_size(s, w, h);
        std::vector<uint32_t> out((size_t)w * h);
        EXPECT_EQ(dev_read_surface(s, 0, 0, w, h, DEVREAD_BGRA8, out.data()), DEV_OK);
        return out;
    }

    std::vector<float> pixels_float(Texture *t)
    {
        DevSurface *s = nullptr;
        dev_get_surface_level(t->tex, 0, &s);
        int w = 0, h = 0;
        dev_get_surface_size(s, w, h);
        std::vector<float> out((size_t)w * h * 4);
        EXPECT_EQ(dev_read_surface(s, 0, 0, w, h, DEVREAD_RGBA32F, out.data()), DEV_OK);
        return out;
    }

    uint32_t pixel(int x, int y, Texture *t = nullptr) { return pixels(t)[(size_t)y * (t ? tex_w(t) : W) + x]; }

    static int tex_w(Texture *t)
    {
        int w, h;
        dev_texture_level_size(t->tex, 0, w, h);
        return w;
    }

    // Vertex constant c0 mapping pixel positions of a target of w x h to clip space (top-left origin).
    static void pixel_space(int w = W, int h = H)
    {
        float c0[4] = {2.f / w, -2.f / h, -1.f, 1.f};
        set_vs_consts(0, c0, 1);
    }

    // Vertex constant c0 leaving positions in clip space (for draw_postfx with draw.sh).
    static void clip_space()
    {
        float c0[4] = {1.f, 1.f, 0.f, 0.f};
        set_vs_consts(0, c0, 1);
    }

    // Draws the rectangle x0..x1, y0..y1 in pixel-space coordinates, clockwise, as two triangles.
    void draw_rect(float x0, float y0, float x1, float y1, uint32_t color, float u0 = 0, float v0 = 0, float u1 = 1,
                   float v1 = 1, float z = 0.5f)
    {
        Vertex v[6] = {{x0, y0, z, color, u0, v0}, {x1, y0, z, color, u1, v0}, {x0, y1, z, color, u0, v1},
                       {x1, y0, z, color, u1, v0}, {x1, y1, z, color, u1, v1}, {x0, y1, z, color, u0, v1}};
        draw_vertices(v, 6);
    }

    void draw_vertices(const Vertex *v, int n)
    {
        if (!quad_vb)
            quad_vb = create_vb(64 * 1024, 0);
        ASSERT_TRUE(quad_vb);
        void *p = lock_vb(quad_vb, 0, n * (int)sizeof(Vertex));
        ASSERT_TRUE(p);
        memcpy(p, v, n * sizeof(Vertex));
        unlock_vb(quad_vb);
        set_vertex_decl(get_vertex_decl(vertex_format));
        set_vb(0, quad_vb, 0, sizeof(Vertex));
        draw_prim(PT_TRIANGLELIST, 0, n / 3);
    }

    // A managed A8R8G8B8 texture filled from 0xAARRGGBB pixels.
    Texture *make_texture(int w, int h, const std::vector<uint32_t> &px)
    {
        Texture *t = create_managed_texture(w, h);
        EXPECT_TRUE(t);
        int pitch = 0;
        uint8_t *bits = (uint8_t *)lock_texture(t, &pitch, false);
        EXPECT_TRUE(bits);
        for (int y = 0; y < h; y++)
            memcpy(bits + (size_t)y * pitch, &px[(size_t)y * w], (size_t)w * 4);
        unlock_texture(t);
        return t;
    }

    // Every pixel different: red = x * 4, green = y * 5, blue from both.
    static std::vector<uint32_t> pattern(int w, int h)
    {
        std::vector<uint32_t> px((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                px[(size_t)y * w + x] = 0xff000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(y * 5) << 8 | (uint32_t)((x * 7 + y * 3) & 255);
        return px;
    }
};

} // namespace gpu_test
