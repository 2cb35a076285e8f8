// The rules by which lava or water added to a cell meets the fluid there, with the rock step as a parameter:
// addLavaToCell and addWaterToCell use addRock, the fluid step its own split of it.
#pragma once

#include <cmath>

#include "terrain/hmData.h"

namespace HeightmapData
{
template <class Rock>
inline void add_lava_to_cell(int cell, float a, Rock rock)
{
    Water &w = waterCell(cell);
    float d = w.depth;
    if (a > 0 && d > 0)
    {
        float r = a < d ? a : d;
        if (a > d)
        {
            w.vx = 0;
            w.vz = 0;
        }
        rock(cell, r);
        water_vapor_fx(cell & HMAP_MASK, cell >> HMAP_SIZE_SHIFT, hmap[cell] + fabsf(d - a), r);
        w.depth = d - a;
    }
    else if (a > 0)
        w.depth = d - a;
    else if (d < a)
        w.depth = d - a;
    else if (d < 0)
        w.depth = 0;
}

template <class Rock>
inline void add_water_to_cell(int cell, float a, Rock rock)
{
    Water &w = waterCell(cell);
    float d = w.depth;
    if (a > 0 && d < 0)
    {
        float r = a < -d ? a : -d;
        rock(cell, r);
        water_vapor_fx(cell & HMAP_MASK, cell >> HMAP_SIZE_SHIFT, hmap[cell] + fabsf(d + a), r);
        w.depth = d + a;
    }
    else if (a > 0)
        w.depth = d + a;
    else if (d > -a)
        w.depth = d + a;
    else if (d > 0)
        w.depth = 0;
}
} // namespace HeightmapData
