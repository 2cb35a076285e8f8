// The rules by which lava or water added to a cell meets the fluid there. The cell forms take the rock step as a
// parameter (addLavaToCell and addWaterToCell use addRock); the fluid step uses the forms on one cell's water with
// its own rock and steam steps: rock(r) raises the cell by r, steam(above, r) rises at above over the land after it.
#pragma once

#include <cmath>

#include "terrain/hmData.h"

namespace HeightmapData
{
template <class Rock, class Steam>
inline void meet_lava(Water &w, float a, Rock rock, Steam steam)
{
    float d = w.depth;
    if (a > 0 && d > 0)
    {
        float r = a < d ? a : d;
        if (a > d)
        {
            w.vx = 0;
            w.vz = 0;
        }
        rock(r);
        steam(fabsf(d - a), r);
        w.depth = d - a;
    }
    else if (a > 0)
        w.depth = d - a;
    else if (d < a)
        w.depth = d - a;
    else if (d < 0)
        w.depth = 0;
}

template <class Rock, class Steam>
inline void meet_water(Water &w, float a, Rock rock, Steam steam)
{
    float d = w.depth;
    if (a > 0 && d < 0)
    {
        float r = a < -d ? a : -d;
        rock(r);
        steam(fabsf(d + a), r);
        w.depth = d + a;
    }
    else if (a > 0)
        w.depth = d + a;
    else if (d > -a)
        w.depth = d + a;
    else if (d > 0)
        w.depth = 0;
}

template <class Rock>
inline void add_lava_to_cell(int cell, float a, Rock rock)
{
    meet_lava(
        waterCell(cell), a, [&](float r) { rock(cell, r); },
        [&](float above, float r) {
            water_vapor_fx(cell & HMAP_MASK, cell >> HMAP_SIZE_SHIFT, hmap[cell] + above, r);
        });
}

template <class Rock>
inline void add_water_to_cell(int cell, float a, Rock rock)
{
    meet_water(
        waterCell(cell), a, [&](float r) { rock(cell, r); },
        [&](float above, float r) {
            water_vapor_fx(cell & HMAP_MASK, cell >> HMAP_SIZE_SHIFT, hmap[cell] + above, r);
        });
}
} // namespace HeightmapData
