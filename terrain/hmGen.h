// World generators: houses and castles, subdivision noise, craters, faults, simplex layers, Voronoi hills and terraces.
#pragma once

#include "terrain/hmData.h"

namespace HeightmapData
{
// A house template covers (w + 1) x (h + 1) cells of heights and w x h house tiles. Each text is row by row,
// first row at the highest z: heights are digits (digit * scale / 9 above the levelled base), tiles 'a'..'s'
// (house-tile index 0..18, '.' none), rotations a character whose value & 7 is the tile's rotation.
struct HouseTemplate
{
    int w, h;
    float scale;
    const char *heights;
    const char *tiles;
    const char *rotations;
};

enum
{
    NUM_HOUSE_TEMPLATES = 5,
};
extern const HouseTemplate house_templates[NUM_HOUSE_TEMPLATES];

// Template of a house type: -1 castle, -2 the small house, others by (unsigned) type mod 3.
int houseTemplateIndex(int type);
} // namespace HeightmapData
