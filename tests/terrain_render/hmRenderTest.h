// Fixtures of the terrain renderer tests: a known world state, a recorder for the module's render_building,
// and a window with the device and the renderer on it for the read-back cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "misc/heap.h"
#include "game/moduleFuncs.h"
#include "misc/utils.h"
#include "misc/rnd.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "render/glDevice.h"
#include "render/texture.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"

namespace hm_test
{

using namespace HeightmapData;
namespace HR = HeightmapRenderer;

// Places the camera (translation row of cur_view_itm, which the renderer reads).
void set_camera(float x, float y, float z);

// A camera at eye looking at target (vertical field of view in degrees, far plane far) for a w x h target:
// cur_view_itm and the vertex constants of the scene (matrices, no fog, view depth row, sun and sky). Returns the
// view-projection matrix.
Matrix44 set_view(vec4f eye, vec4f target, float fov_deg, float far, int w, int h);

// The sky the land passes read: sun direction, its light, the ambient light and the rest of the twelve.
void set_sky(vec4f sun_dir, vec4f sun_light, vec4f ambient);

struct BuildingCall
{
    int x, z;
    Surface *cell;
};
extern std::vector<BuildingCall> building_calls;
void record_building(Surface *cell, int x, int z);

inline Surface rock_cell(uint32_t color = 0xFF808080u)
{
    Surface s;
    s.color = color;
    s.overlay = 0;
    s.bits = 0;
    s.ground_type = GT_ROCK;
    return s;
}

// Flat dry rock at height h everywhere, both water buffers dry, the renderer's per-cell state as after init,
// the camera at the origin.
inline void reset_world(float h = 0.f)
{
    for (int c = 0; c < HMAP_CELLS; c++)
    {
        hmap[c] = target_hmap[c] = h;
        HR::curh[c] = h;
        surface[c] = rock_cell();
    }
    memset(water_buf0, 0, sizeof(water_buf0));
    memset(water_buf1, 0, sizeof(water_buf1));
    water = water_buf0;
    tmpw = water_buf1;
    for (int b = 0; b < 2; b++)
        for (int c = 0; c < HMAP_CELLS; c++)
        {
            const float x = float(c & HMAP_MASK), z = float(c >> HMAP_SIZE_SHIFT);
            HR::flowCoords[b][c] = vec4f(x, z, z, x);
            HR::fluidLevels[b][c] = {HR::NO_LEVEL, HR::NO_LEVEL};
        }
    HR::flowBuf = HR::fluidBuf = HR::flowPhase = 0;
    HR::clearBuildingQueue();
    building_calls.clear();
    set_camera(0.f, 50.f, 0.f);
}

inline Water &cell_water(int x, int z) { return water[z & HMAP_MASK][x & HMAP_MASK]; }

// Saves and puts back the globals a case changes.
class TerrainState : public ::testing::Test
{
protected:
    int saved_quality = 0, saved_shadow = 0;
    uint64_t saved_seed = 0;

    void SetUp() override
    {
        saved_quality = gfx_quality;
        saved_shadow = land_shadow_quality;
        saved_seed = game_rnd_seed;
        reset_world();
        render_building = record_building;
    }
    void TearDown() override
    {
        render_building = nullptr;
        gfx_quality = saved_quality;
        land_shadow_quality = saved_shadow;
        game_rnd_seed = saved_seed;
    }
};

// A window of W x H with the device, the font and, after start(quality), the terrain renderer; the application folder is
// a private one that links the game's shaders and textures, so each case has its own shader cache.
class TerrainGpu : public TerrainState
{
protected:
    static constexpr int W = 256, H = 256;
    std::string dir;
    char saved_app_path[260];
    long long heap_blocks_at_start = 0;

    void SetUp() override
    {
        TerrainState::SetUp();
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(cwd) + "/app_" + info->test_suite_name() + "_" + info->name() + "/";
        (void)!system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        const std::string bin = std::string(src ? src : ".") + "/bin/";
        (void)!system(("for f in '" + bin + "'*.sh '" + bin + "'*.inc '" + bin + "'*.dds '" + bin + "'*.tga; do ln -s \"$f\" '" + dir +
                       "'; done")
                          .c_str());
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        heap_blocks_at_start = heap_live_blocks();
        ASSERT_TRUE(sdl_create_window("terrain test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        // The renderer's start shows a line on the loading screen.
        common_vb_writer.create(COMMON_VB_SIZE);
        init_font();
    }

    void start(int quality)
    {
        gfx_quality = quality;
        HR::init();
    }

    void TearDown() override
    {
        HR::release();
        close_font();
        close_common_vb_writer();
        free_all_textures();
        close_d3d();
        EXPECT_EQ(heap_live_blocks(), heap_blocks_at_start) << "blocks left on the shared heap";
        sdl_destroy_window();
        memcpy(app_path, saved_app_path, sizeof(app_path));
        if (!HasFailure())
            (void)!system(("rm -rf '" + dir + "'").c_str());
        TerrainState::TearDown();
    }

    // Texels of a render texture: 0xAARRGGBB, or four floats each, rows top first.
    static std::vector<uint32_t> texels(Texture *t)
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_surface_level(t->tex, 0, &s), DEV_OK);
        int w = 0, h = 0;
        dev_get_surface_size(s, w, h);
        std::vector<uint32_t> out((size_t)w * h);
        EXPECT_EQ(dev_read_surface(s, 0, 0, w, h, DEVREAD_BGRA8, out.data()), DEV_OK);
        return out;
    }
    static std::vector<float> texels_float(Texture *t)
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_surface_level(t->tex, 0, &s), DEV_OK);
        int w = 0, h = 0;
        dev_get_surface_size(s, w, h);
        std::vector<float> out((size_t)w * h * 4);
        EXPECT_EQ(dev_read_surface(s, 0, 0, w, h, DEVREAD_RGBA32F, out.data()), DEV_OK);
        return out;
    }

    // One frame's terrain preparation inside the device's frame bracket.
    void prepare(float t)
    {
        ASSERT_EQ(dev_begin_scene(), DEV_OK);
        HR::prepare(t);
        ASSERT_EQ(dev_end_scene(), DEV_OK);
    }
};

inline int channel(uint32_t c, int shift) { return int((c >> shift) & 255); }
inline int red(uint32_t c) { return channel(c, 16); }
inline int green(uint32_t c) { return channel(c, 8); }
inline int blue(uint32_t c) { return channel(c, 0); }
inline int alpha(uint32_t c) { return channel(c, 24); }

} // namespace hm_test
