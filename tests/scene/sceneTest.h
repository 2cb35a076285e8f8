// Fixture of the scene display tests: a small window with the device, the font, the scene image and the
// post-effect layer, running from the game's application folder; pixel read-back helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/gameModes.h"
#include "game/scene.h"
#include "game/startup.h"
#include "misc/heap.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "render/glDevice.h"
#include "render/postfx.h"
#include "render/texture.h"
#include "terrain/hmData.h"

namespace scene_test
{

inline std::string game_dir()
{
    const char *src = getenv("GD_TEST_SOURCE_DIR");
    return std::string(src ? src : ".") + "/bin/";
}

// The pixels of a texture's top level or of the back buffer (null), 0xAARRGGBB, rows top first.
inline std::vector<uint32_t> read_pixels(Texture *t, int &w, int &h)
{
    DevSurface *s = nullptr;
    if (t)
        dev_get_surface_level(t->tex, 0, &s);
    else
        dev_get_back_buffer(&s);
    dev_get_surface_size(s, w, h);
    std::vector<uint32_t> out((size_t)w * h);
    EXPECT_EQ(dev_read_surface(s, 0, 0, w, h, DEVREAD_BGRA8, out.data()), DEV_OK);
    return out;
}

inline int channel(uint32_t c, int shift) { return int((c >> shift) & 255); }

struct PostfxTest : ::testing::Test
{
    static constexpr int W = 128, H = 64;
    char saved_app_path[260];
    long long heap_blocks_at_start = 0;

    void SetUp() override
    {
        heap_blocks_at_start = heap_live_blocks();
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", game_dir().c_str());
        gfx_quality = 0;
        ASSERT_TRUE(sdl_create_window("scene test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        common_vb_writer.create(COMMON_VB_SIZE);
        init_font();
        init_scene_targets();
        init_postfx();
        use_postfx = use_ppaa = use_wireframe = false;
        postfx_frame_color = vec4f(0, 0, 0, 0);
    }

    void TearDown() override
    {
        release_postfx();
        release_scene_targets();
        close_font();
        close_common_vb_writer();
        free_all_textures();
        close_d3d();
        sdl_destroy_window();
        memcpy(app_path, saved_app_path, sizeof(app_path));
        EXPECT_EQ(heap_live_blocks(), heap_blocks_at_start) << "blocks left on the shared heap";
    }

    // Fills the scene image from 0xAARRGGBB pixels of W x H.
    void set_scene_image(const std::vector<uint32_t> &px)
    {
        Texture *t = create_managed_texture(W, H);
        ASSERT_TRUE(t);
        int pitch = 0;
        uint8_t *bits = (uint8_t *)lock_texture(t, &pitch, false);
        ASSERT_TRUE(bits);
        for (int y = 0; y < H; y++)
            memcpy(bits + (size_t)y * pitch, &px[(size_t)y * W], (size_t)W * 4);
        unlock_texture(t);
        copy_texture(t, scene_image_tex);
        destroy_texture(t);
    }

    std::vector<uint32_t> run_postfx()
    {
        dev_begin_scene();
        render_postfx();
        dev_end_scene();
        int w, h;
        std::vector<uint32_t> px = read_pixels(nullptr, w, h);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        return px;
    }
};

} // namespace scene_test
