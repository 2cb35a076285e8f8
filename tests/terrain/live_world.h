// Test fixture of the living terrain: the whole static world put back to a known state around each case.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "game/moduleFuncs.h"
#include "terrain/hmData.h"

#include "flat_world.h"

namespace live_test
{

// Flat grey rock at height 0, both fluid buffers dry and in their start-up places, no marks, no module.
class LiveWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_flat_rock_world();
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
