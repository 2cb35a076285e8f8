// Height masks (script class "HmapMask"): whole-map float layers, and the whole-land repaint operations.
#pragma once

#include "squirrel/sqbind.h"
#include "terrain/hmData.h"

struct ColorRamp;
struct FloatRamp;

// One 256 x 256 float layer laid out like the terrain grids; lives on the shared heap, owned by its instance.
struct HmapMask
{
    float data[HMAP_CELLS];

    // Cell (x & 255, z & 255).
    float getraw(int x, int z) const { return data[HeightmapData::cellIndex(x, z)]; }
    // Bilinear, wrapping at 256.
    float get(float x, float z) const;
};

SQBIND_SCRIPT_CLASS(HmapMask, "HmapMask", sqbind::release_instance);

// A zero-filled mask from the shared heap; raises "out of memory".
HmapMask *new_hmap_mask();

// The native mask makers, each filling a whole grid.
void mask_from_slope(float out[HMAP_CELLS]);
void mask_from_water(float out[HMAP_CELLS]);
void mask_from_simplex_noise(float out[HMAP_CELLS], float amplitude, float tile, int octaves, const FloatRamp *shape,
                             float gain);
// Raise "tile must be power of 2 in fromVoronoiHills()" / "... fromVoronoiFaults()" before drawing anything.
void mask_from_voronoi_hills(float out[HMAP_CELLS], int tile, float minHt, float maxHt, float radius);
void mask_from_voronoi_faults(float out[HMAP_CELLS], int tile, float minHt, float maxHt, float warp, int noiseFreq,
                              int octaves, float sharpness);

// Every cell's colour from the ramp at the source's normalised value (hmap when src is null); a source
// without range paints the ramp's first entry. House tiles keep their cells.
void recolor_by_height(const ColorRamp &ramp, const float *src);
// Every cell's own colour as the weights of c0..c3; a cell whose weights are all 0 keeps its colour.
// House tiles keep their cells.
void recolor_land4(vec4f c0, vec4f c1, vec4f c2, vec4f c3);

// Registers "HmapMask" and the root functions apply_height_mask, apply_water_mask, repaint_land,
// recolor_by_height and recolor_land4.
void bind_hmap_mask(HSQUIRRELVM vm);
