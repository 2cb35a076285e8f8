// Test fixture of the living terrain: the whole static world put back to a known state around each case.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "game/moduleFuncs.h"
#include "terrain/hmData.h"

namespace live_test
{

// Flat grey rock at height 0, both fluid buffers dry and in their start-up places, no marks, no module.
class LiveWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using namespace HeightmapData;
        water = water_buf0;
        tmpw = water_buf1;
        memset(water_buf0, 0, sizeof(water_buf0));
        memset(water_buf1, 0, sizeof(water_buf1));
        memset(hmap, 0, sizeof(hmap));
        memset(target_hmap, 0, sizeof(target_hmap));
        for (Surface &s : surface)
        {
            s.color = 0xFF808080u;
            s.overlay = 0;
            s.bits = 0;
            s.ground_type = GT_ROCK;
        }
        for (LandSoundGroup &g : land_sound)
        {
            g.sums = v_zero();
            g.channel = 0;
        }
        savedQuality = gfx_quality;
        gfx_quality = 0;
        get_land_height_at = nullptr;
        spawn_water_vapor_fx = nullptr;
    }

    void TearDown() override
    {
        gfx_quality = savedQuality;
        get_land_height_at = nullptr;
        spawn_water_vapor_fx = nullptr;
    }

    static HeightmapData::Water &cell(int x, int z)
    {
        return HeightmapData::water[z & HMAP_MASK][x & HMAP_MASK];
    }
    static float &land(int x, int z)
    {
        return HeightmapData::hmap[HeightmapData::cellIndex(x, z)];
    }
    // Land raised in both height grids, as generation leaves a world.
    static void setLand(int x, int z, float h)
    {
        const int c = HeightmapData::cellIndex(x, z);
        HeightmapData::hmap[c] = h;
        HeightmapData::target_hmap[c] = h;
    }

private:
    int savedQuality = 0;
};

} // namespace live_test
