// Runtime helpers beside HeightmapData: land-sound placement and the grid's own height query.
#pragma once

#include "terrain/hmData.h"

// Where a land-sound group sounds from: its weighted centre (sum x*w / W, sum h*w / W, sum z*w / W, 1).
// Only meaningful while the group's weight W is above 0.
vec4f land_sound_pos(const HeightmapData::LandSoundGroup &g);
// Minimum distance of a group's sound, 10 * W^0.33333, kept within the maximum distance of 256.
float land_sound_min_dist(float weight);
enum
{
    LAND_SOUND_EVENT = 26,        // "land_moving"
    LAND_SOUND_MAX_DIST = 256,
};

// Bilinear height of HeightmapData::hmap at (x, z), wrapped; what rays meet while no module is linked.
float hmap_height_at(float x, float z);

namespace HeightmapData
{
// updateHmap's moving runs eight at a time where the processor has AVX2 (the default), or four; whether the eight
// are in use. The results are the same. For tests.
bool setMorphAvx2(bool on);
} // namespace HeightmapData
