// Fixture of the instanced-mesh tests: a window with the device, a private application folder that links the
// game's mesh shaders and generated meshes, a scene target with depth, the scene constants of a camera and a
// few helpers that fill instance records.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "misc/heap.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/dynVBWriter.h"
#include "render/glDevice.h"
#include "render/mesh.h"
#include "render/renderInst.h"
#include "render/sceneRegs.h"
#include "render/texture.h"
#include "terrain/hmData.h"

namespace inst_test
{

inline int red(uint32_t c) { return (c >> 16) & 255; }
inline int green(uint32_t c) { return (c >> 8) & 255; }
inline int blue(uint32_t c) { return c & 255; }

// Left-handed view of eye looking at target, y up.
inline Matrix44 look_at(vec4f eye, vec4f target)
{
    vec4f z = v_norm3(target - eye);
    vec4f x = v_norm3(v_cross3(vec4f(0, 1, 0, 0), z));
    vec4f y = v_cross3(z, x);
    Matrix44 m;
    m.row[0] = vec4f(x.x(), y.x(), z.x(), 0);
    m.row[1] = vec4f(x.y(), y.y(), z.y(), 0);
    m.row[2] = vec4f(x.z(), y.z(), z.z(), 0);
    m.row[3] = vec4f(-v_hadd(x * eye).x(), -v_hadd(y * eye).x(), -v_hadd(z * eye).x(), 1);
    return m;
}

class InstGpu : public ::testing::Test
{
protected:
    int W = 256, H = 256;
    std::string dir;
    char saved_app_path[260];
    int saved_quality = 0;
    long long heap_at_start = 0;
    Texture *target = nullptr;

    void SetUp() override
    {
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(cwd) + "/app_" + info->test_suite_name() + "_" + info->name() + "/";
        (void)!system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        const std::string bin = std::string(src ? src : ".") + "/bin/";
        (void)!system(("for f in '" + bin + "'mesh_*.sh '" + bin + "'*.inc '" + bin + "'meshes; do ln -s \"$f\" '" + dir +
                       "'; done")
                          .c_str());
        heap_at_start = heap_live_blocks();
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        saved_quality = gfx_quality;
        gfx_quality = 0;
        ASSERT_TRUE(sdl_create_window("inst test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        common_vb_writer.create(COMMON_VB_SIZE);
        target = create_render_texture(0, 0, 1);
        ASSERT_TRUE(target);
    }

    void TearDown() override
    {
        close_inst_render();
        close_meshes();
        destroy_texture(target);
        close_common_vb_writer();
        free_all_textures();
        close_d3d();
        EXPECT_EQ(heap_live_blocks(), heap_at_start) << "blocks left on the shared heap";
        sdl_destroy_window();
        gfx_quality = saved_quality;
        memcpy(app_path, saved_app_path, sizeof(app_path));
        if (!HasFailure())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }

    // Starts a frame into the scene target: cleared, depth on, culling on.
    void begin(uint32_t clear_color)
    {
        ASSERT_EQ(dev_begin_scene(), DEV_OK);
        set_render_target(target, 0, true);
        clear_view(D3dColor(clear_color));
        set_zenable(true);
        set_zwrite(true);
        set_cull_mode(1);
        set_blend_none();
    }
    void end() { ASSERT_EQ(dev_end_scene(), DEV_OK); }

    // The scene constants the mesh shaders read: camera, fog off, sun and sky light.
    static void set_camera(const Matrix44 &view, const Matrix44 &proj, vec4f eye, vec4f sun_dir)
    {
        Matrix44 glob = view * proj;
        set_vs_consts(VSR_GLOB_TM, (const float *)&glob, 4);
        Matrix44 itm = matrix_inverse(view);
        itm.row[3] = vec4f(eye.x(), eye.y(), eye.z(), 1);
        set_vs_consts(VSR_VIEW_ITM, (const float *)&itm, 4);
        const float fog[4] = {0, 0, 0, 0};
        set_vs_consts(VSR_FOG, fog, 1);
        vec4f depth = matrix_column(view, 2) * (1.f / SCENE_FAR);
        set_vs_consts(VSR_VIEW_DEPTH, (const float *)&depth, 1);
        vec4f sun = v_norm3(sun_dir);
        sun = vec4f(sun.x(), sun.y(), sun.z(), cosf(20.f * 3.14159265f / 180.f));
        set_vs_consts(VSR_SUN, (const float *)&sun, 1);
        set_ps_consts(PSR_SUN, (const float *)&sun, 1);
        float sky[NUM_SKY_COLORS][4] = {};
        auto put = [&](int i, float r, float g, float b) { sky[i][0] = r, sky[i][1] = g, sky[i][2] = b; };
        put(SKY_AMBIENT, 0.42f, 0.46f, 0.55f);
        put(SKY_ZENITH, 0.3f, 0.5f, 0.9f);
        put(SKY_HORIZON, 0.7f, 0.8f, 0.9f);
        put(SKY_SUN_LIGHT, 1.05f, 1.f, 0.9f);
        put(SKY_SUN_DISC, 1.f, 1.f, 0.9f);
        set_vs_consts(VSR_SKY_COLORS, &sky[0][0], NUM_SKY_COLORS);
        set_ps_consts(PSR_SKY_COLORS, &sky[0][0], NUM_SKY_COLORS);
    }

    // Straight down over the square (x0, z0) .. (x0 + size, z0 + size), +z at the top of the picture.
    static void top_down(float x0, float z0, float size)
    {
        const float h = size * 0.5f, top = 50.f, range = 100.f;
        Matrix44 view = look_at(vec4f(x0 + h, top, z0 + h, 1), vec4f(x0 + h, 0, z0 + h, 1));
        // look_at cannot take an up axis along the view: build the top-down view by hand.
        view.row[0] = vec4f(1, 0, 0, 0);
        view.row[1] = vec4f(0, 0, -1, 0);
        view.row[2] = vec4f(0, 1, 0, 0);
        view.row[3] = vec4f(-(x0 + h), -(z0 + h), top, 1);
        Matrix44 proj;
        proj.row[0] = vec4f(1.f / h, 0, 0, 0);
        proj.row[1] = vec4f(0, 1.f / h, 0, 0);
        proj.row[2] = vec4f(0, 0, 1.f / range, 0);
        proj.row[3] = vec4f(0, 0, 0, 1);
        set_camera(view, proj, vec4f(x0 + h, top, z0 + h, 1), vec4f(0.3f, 1.f, 0.2f, 0));
    }

    std::vector<uint32_t> pixels()
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_surface_level(target->tex, 0, &s), DEV_OK);
        std::vector<uint32_t> out((size_t)W * H);
        EXPECT_EQ(dev_read_surface(s, 0, 0, W, H, DEVREAD_BGRA8, out.data()), DEV_OK);
        return out;
    }
};

// A simple or morph record: uniform scale s, turned by yaw about y, at pos.
inline void simple_record(SimpleInstance &r, vec4f pos, float s, float yaw, uint32_t color)
{
    Matrix44 m = matrix_rot_y(yaw);
    for (int i = 0; i < 3; i++)
        m.row[i] = m.row[i] * s;
    pack_inst_rows(m, r.row);
    r.pos[0] = pos.x(), r.pos[1] = pos.y(), r.pos[2] = pos.z();
    r.color = color;
}

} // namespace inst_test
