// The map-grid walker and the per-cell random point scatterer.
#include "terrain/mapGrid.h"

#include "misc/rnd.h"

// Below this the cell counters would overflow.
static const int MIN_GRID_LEVEL = -22;

void walk_map_grid(int level, IWalkMapGrid &walker)
{
    // Level 8 gives one 256-unit cell covering the whole map.
    if (level > 8)
        level = 8;
    if (level >= 0)
    {
        int size = 1 << level;
        for (int z = 0; z < 256; z += size)
            for (int x = 0; x < 256; x += size)
                walker.on_map_grid_walk(float(x), float(z), float(size));
        return;
    }
    if (level < MIN_GRID_LEVEL)
        level = MIN_GRID_LEVEL;
    // Level -2 gives n = 4, s = 0.25 and N = 1024 cells per side.
    int n = 1 << -level;
    float s = 1.f / float(n);
    // At level -22 this is 2^30; one level lower would reach 2^31, too big for int.
    int N = 256 * n;
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++)
            walker.on_map_grid_walk(float(j) * s, float(i) * s, s);
}

void GenMapCellPoints::on_map_grid_walk(float x, float z, float size)
{
    for (int k = 0; k < count; k++)
    {
        // Separate statements fix the draw order, x before z; as call arguments their order would
        // be unspecified.
        float r1 = float(rnd_float(game_rnd_seed));
        float r2 = float(rnd_float(game_rnd_seed));
        receiver->on_map_cell_point(x + size * r1, z + size * r2);
    }
}
