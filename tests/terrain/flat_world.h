// Puts the static world back to flat grey rock at height 0, both fluid buffers dry in their start-up places, no marks.
#pragma once

#include <cstring>

#include "misc/vecmath.h"
#include "terrain/hmData.h"

inline void reset_flat_rock_world()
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
}
