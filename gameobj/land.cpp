// The module's land queries (heights, water, normals) and the land-shaping water spell.
#include "gameobj/gameobjLocal.h"

#include <cmath>

#include "terrain/hmData.h"

using namespace HeightmapData;

namespace gom
{

// Bilinear blend of a grid at a wrapped point.
static float sample_grid(const float *grid, float x, float z)
{
    if (!std::isfinite(x) || !std::isfinite(z))
        return 0.f;
    const int ix = floorCoord(x), iz = floorCoord(z);
    const float fx = x - float(ix), fz = z - float(iz);
    const float h00 = grid[cellIndex(ix, iz)], h10 = grid[cellIndex(ix + 1, iz)];
    const float h01 = grid[cellIndex(ix, iz + 1)], h11 = grid[cellIndex(ix + 1, iz + 1)];
    const float a = h00 + (h10 - h00) * fx, b = h01 + (h11 - h01) * fx;
    return a + (b - a) * fz;
}

float get_land_height(float x, float z) { return sample_grid(hmap, x, z); }
float get_land_height_at(vec4f pos) { return get_land_height(pos.x(), pos.z()); }
vec4f get_land_pos_at(vec4f pos) { return vec4f(pos.x(), get_land_height_at(pos), pos.z(), 1.f); }

// How far the land still has to move towards its target.
float get_land_change(float x, float z) { return sample_grid(target_hmap, x, z) - sample_grid(hmap, x, z); }
float get_land_change_at(vec4f pos) { return get_land_change(pos.x(), pos.z()); }

// Water depth of the cell under the point (negative: lava).
float get_water(float x, float z)
{
    if (!std::isfinite(x) || !std::isfinite(z))
        return 0.f;
    return waterCell(cellIndex(roundCoord(x), roundCoord(z))).depth;
}
float get_water_at(vec4f pos) { return get_water(pos.x(), pos.z()); }

vec4f calc_land_norm(float x, float z)
{
    const float dx = get_land_height(x + 1.f, z) - get_land_height(x - 1.f, z);
    const float dz = get_land_height(x, z + 1.f) - get_land_height(x, z - 1.f);
    return v_norm3(vec4f(-dx, 2.f, -dz, 0.f));
}
vec4f calc_land_norm_at(vec4f pos) { return calc_land_norm(pos.x(), pos.z()); }

/*  The pond spell: the target heights sink by depth at the centre and rise into a rim at the edge of the
    radius, and water fills the hollow; the terrain then morphs towards the new target and the water flows
    on the following ticks. */
void cast_land_spell(float cx, float cz, float radius, float depth, float water_amount)
{
    if (!std::isfinite(cx) || !std::isfinite(cz) || !(radius > 0.f) || radius > 64.f)
        return;
    const int r = int(ceilf(radius)) + 1;
    const int icx = roundCoord(cx), icz = roundCoord(cz);
    for (int dz = -r; dz <= r; dz++)
        for (int dx = -r; dx <= r; dx++)
        {
            const float ox = float(icx + dx) - cx, oz = float(icz + dz) - cz;
            const float d = sqrtf(ox * ox + oz * oz) / radius;
            if (d >= 1.25f)
                continue;
            // Down in the middle, up around the rim, nothing beyond 1.25 radii.
            float shape;
            if (d < 1.f)
                shape = -cosf(d * 1.5707964f);
            else
                shape = 0.35f * sinf((d - 1.f) * 4.f * 3.1415927f);
            if (d < 1.f && d > 0.75f)
                shape += 0.35f * sinf((d - 0.75f) * 4.f * 3.1415927f);
            const int cell = cellIndex(icx + dx, icz + dz);
            target_hmap[cell] += shape * depth;
            if (d < 0.7f && water_amount > 0.f)
                addWaterToCell(cell, water_amount * (1.f - d / 0.7f));
        }
}

} // namespace gom
