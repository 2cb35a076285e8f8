// The world grid's static state, its reset and the per-cell lava, water and rock rules.
#include "terrain/hmData.h"

#include <cstring>

#include "terrain/hmCells.h"
#include "terrain/moduleCalls.h"
#include "sound/sound.h"

// Holds the 256 x 256 world grid as global arrays and alters it one cell at a time. Rock growth is
// the shared path: addRock raises the height and the target height together, then blends the
// cell's colours through a memo of the last blend. The lava and water calls pass addRock along as
// a callback, and reset returns the grid to flat grey rock.
float water_vapor_accum = 0;

namespace HeightmapData
{
float hmap[HMAP_CELLS];
float target_hmap[HMAP_CELLS];
Surface surface[HMAP_CELLS];
Water water_buf0[HMAP_SIZE][HMAP_SIZE];
Water water_buf1[HMAP_SIZE][HMAP_SIZE];
Water (*water)[HMAP_SIZE] = water_buf0;
Water (*tmpw)[HMAP_SIZE] = water_buf1;
LandSoundGroup land_sound[NUM_LAND_SOUND_GROUPS];

const vec4f lava_ash_color(0.04f, 0.04f, 0.04f, 0.5f);
const vec4f lava_rock_color(0.01f, 0.01f, 0.01f, 0.f);
} // namespace HeightmapData

using namespace HeightmapData;

void HeightmapData::Surface::blendOverlay(vec4f c, float t, int surf_type)
{
    overlay = lerpColor(overlay, c, t);
    if (t >= 0.5f)
        surface_type = unsigned(surf_type);
}

void HeightmapData::reset()
{
    // Needs the channel numbers that the last loop zeroes.
    for (LandSoundGroup &g : land_sound)
        fade_out_and_stop_sound(g.channel, 10);

    memset(hmap, 0, sizeof(hmap));
    memset(target_hmap, 0, sizeof(target_hmap));

    Surface rock;
    rock.color = 0xFF808080u;
    rock.overlay = 0;
    // bits overlaps the bit fields, so it is cleared before ground_type is set.
    rock.bits = 0;
    rock.ground_type = GT_ROCK;
    for (Surface &s : surface)
        s = rock;

    // water is a pointer, so sizeof(water) would not cover the buffer.
    memset(water, 0, sizeof(Water) * HMAP_CELLS);

    for (LandSoundGroup &g : land_sound)
    {
        g.sums = v_zero();
        g.channel = 0;
    }
}

// addRock runs on the main thread only.
static RockBlendMemo rock_memo;

void HeightmapData::blendRockColors(Surface &s, float amount, RockBlendMemo &memo)
{
    // An amount of 0.004 gives 0.4 and keeps the surface type; 0.006 gives 0.6 and turns it to
    // ash.
    float f = amount * 100.f;
    if (f > 1.f)
        f = 1.f;
    s.overlay = memo.ash.blend(s.overlay, lava_ash_color, f);
    if (f >= 0.5f)
        s.surface_type = ST_ASH;
    s.color = memo.rock.blend(s.color, lava_rock_color, f);
}

void HeightmapData::addRock(int cell, float amount)
{
    hmap[cell] += amount;
    target_hmap[cell] += amount;
    blendRockColors(surface[cell], amount, rock_memo);
}

void HeightmapData::addLavaToCell(int cell, float a)
{
    add_lava_to_cell(cell, a, addRock);
}

void HeightmapData::addWaterToCell(int cell, float a)
{
    add_water_to_cell(cell, a, addRock);
}

void HeightmapData::water_vapor_fx(int x, int z, float y, float amount)
{
    if (gfx_quality == 1 && spawn_water_vapor_fx)
        spawn_water_vapor_fx(x, z, y, amount);
}
