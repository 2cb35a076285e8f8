// Fixture of the effect pictures: a window with the device, a private application folder linking the game's
// effect shaders, includes and textures, the scene image, the effects buffers and a camera looking at the
// origin from (0, 10, -20).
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
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/commonFx.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/dynVBWriter.h"
#include "render/glDevice.h"
#include "render/postfx.h"
#include "render/sceneRegs.h"
#include "render/texture.h"

namespace fx_test
{

// Gives effect tests a real device, a private data folder and a fixed camera. A test queues
// effects, calls frame to draw them over a plain background, reads the image with pixels and looks
// up spots through project and at; the channel helpers split the 0xAARRGGBB values that come back.
// The renderer works through globals, so SetUp saves or fills them and TearDown restores or clears
// them before the device goes.
inline int red(uint32_t c) { return (c >> 16) & 255; }
inline int green(uint32_t c) { return (c >> 8) & 255; }
inline int blue(uint32_t c) { return c & 255; }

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

class FxGpu : public ::testing::Test
{
protected:
    int W = 256, H = 256;
    std::string dir;
    // Must be at least as large as app_path, because sizeof(app_path) bytes are copied both ways.
    char saved_app_path[260];
    long long heap_at_start = 0;
    Texture *scene = nullptr;
    Texture **saved_scene_image = nullptr;
    Matrix44 view, proj;
    vec4f eye = vec4f(0, 10, -20, 1);

    void SetUp() override
    {
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after suite and test, so tests do not share files, and leftovers of
        // an earlier run are removed first.
        dir = std::string(cwd) + "/app_" + info->test_suite_name() + "_" + info->name() + "/";
        (void)!system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        const std::string bin = std::string(src ? src : ".") + "/bin/";
        (void)!system(("for f in '" + bin + "'*.sh '" + bin + "'*.inc '" + bin + "'*fx.dds '" + bin +
                       "'lightning.dds; do ln -s \"$f\" '" + dir + "'; done")
                          .c_str());
        // Taken before the window and device exist, so whatever they allocate must be released
        // again by the check in TearDown.
        heap_at_start = heap_live_blocks();
        memcpy(saved_app_path, app_path, sizeof(app_path));
        // Redirected ahead of the device and effect setup, so that files they load relative to it
        // come from the linked folder.
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        ASSERT_TRUE(sdl_create_window("fx test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        common_vb_writer.create(COMMON_VB_SIZE);
        scene = create_render_texture(0, 0, 1);
        scene_gbuf1_tex = create_render_texture(0, 0, 1);
        scene_gbuf2_tex = create_render_texture(0, 0, 1);
        effect_fp16_tex = create_render_texture(0, 0, 5);
        ASSERT_TRUE(scene && scene_gbuf1_tex && scene_gbuf2_tex && effect_fp16_tex);
        saved_scene_image = fx_scene_image;
        // The effects get the address of the fixture's member, not the texture itself.
        fx_scene_image = &scene;
        init_common_fx();
        set_camera(look_at(eye, vec4f(0, 0, 0, 1)));
    }

    void TearDown() override
    {
        close_common_fx();
        // A test may leave this set, and it would switch the effects path for the tests after it.
        fx_force_two_targets = false;
        // Must not keep pointing at a member of a fixture that is about to be destroyed.
        fx_scene_image = saved_scene_image;
        for (Texture **t : {&scene, &scene_gbuf1_tex, &scene_gbuf2_tex, &effect_fp16_tex})
        {
            // Most of these are globals, so they are nulled as well as destroyed to leave no stale
            // handle behind.
            destroy_texture(*t);
            *t = nullptr;
        }
        close_common_vb_writer();
        free_all_textures();
        close_shaders();
        close_d3d();
        EXPECT_EQ(heap_live_blocks(), heap_at_start) << "blocks left on the shared heap";
        sdl_destroy_window();
        memcpy(app_path, saved_app_path, sizeof(app_path));
        // After a failure the folder stays for inspection.
        if (!HasFailure())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }

    // Sets the camera for the shaders and for CPU code alike. The matrix must look from the member
    // eye, since that position is written into the inverse view.
    void set_camera(const Matrix44 &v)
    {
        view = v;
        proj = matrix_perspective(1.f, float(W) / float(H), 0.1f, 512.f);
        Matrix44 glob = view * proj;
        Matrix44 itm = matrix_inverse(view);
        // Puts the exact eye position in place of the one the inversion computed, free of its
        // rounding.
        itm.row[3] = vec4f(eye.x(), eye.y(), eye.z(), 1);
        set_vs_consts(VSR_GLOB_TM, (const float *)&glob, 4);
        set_vs_consts(VSR_VIEW_ITM, (const float *)&itm, 4);
        // Sums the absolute values of the three axis rows, which is the most a cube of half size 1
        // can add to each clip component. Entries 0.5, -2 and 1 in a column give 3.5.
        vec4f rk = v_zero();
        for (int i = 0; i < 3; i++)
            rk += v_max(glob.row[i], v_zero() - glob.row[i]);
        cur_view_itm = itm;
        cur_glob_tm = glob;
        cur_glob_rk = rk;
        fx_sun_dir = v_norm3(vec4f(0.3f, 1.f, 0.2f, 0));
    }

    // The pixel a world point lands on (x right, y down).
    void project(vec4f p, int &x, int &y) const
    {
        // Valid for points in front of the camera. The origin, being the look-at target, lands in
        // the middle at about (128, 128).
        vec4f c = vec4f(p.x(), p.y(), p.z(), 1.f) * (view * proj);
        x = int((c.x() / c.w() * 0.5f + 0.5f) * W);
        y = int((-c.y() / c.w() * 0.5f + 0.5f) * H);
    }

    // One frame: the scene image cleared to background with depth, then the effects over it.
    void frame(uint32_t background, float t = 0.05f)
    {
        // A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_EQ(dev_begin_scene(), DEV_OK);
        set_render_target(scene, 0, true);
        clear_view(D3dColor(background));
        set_zenable(true);
        set_zwrite(true);
        // The time goes in twice, as given and as a multiple of FX_STEP.
        render_common_fx(t, t / FX_STEP);
        ASSERT_EQ(dev_end_scene(), DEV_OK);
    }

    std::vector<uint32_t> pixels()
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_surface_level(scene->tex, 0, &s), DEV_OK);
        std::vector<uint32_t> out((size_t)W * H);
        // BGRA bytes read as a little-endian 32-bit value give 0xAARRGGBB, the layout the channel
        // helpers and the background colour use.
        EXPECT_EQ(dev_read_surface(s, 0, 0, W, H, DEVREAD_BGRA8, out.data()), DEV_OK);
        return out;
    }

    // The caller keeps x and y inside the image; rows are W pixels long with no padding.
    uint32_t at(const std::vector<uint32_t> &px, int x, int y) const { return px[size_t(y) * W + x]; }

    // Writes the picture as a binary PPM for a look (GD_FX_SHOTS=folder).
    void keep(const std::vector<uint32_t> &px, const char *name) const
    {
        const char *out = getenv("GD_FX_SHOTS");
        if (!out)
            return;
        FILE *f = fopen((std::string(out) + "/" + name + ".ppm").c_str(), "wb");
        if (!f)
            return;
        fprintf(f, "P6\n%d %d\n255\n", W, H);
        for (uint32_t c : px)
        {
            // PPM wants red, green, blue and has no alpha.
            const unsigned char rgb[3] = {(unsigned char)red(c), (unsigned char)green(c), (unsigned char)blue(c)};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }
};

} // namespace fx_test
