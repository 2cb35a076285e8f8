// Times one tick of HeightmapData::updateHmap and of HeightmapData::simWater on a full world; the simulation
// uses its own worker threads (bench_terrain_sim [workers] sets their number).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terrain/hmData.h"
#include "terrain/hmThreads.h"

using namespace HeightmapData;

static const float DT = 0.05f;

// Rolling hills; water fills the lower quarter-world band, lava the next, the rest stays dry.
static void make_world()
{
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const int c = cellIndex(x, z);
            hmap[c] = target_hmap[c] =
                4.f * sinf(float(x) * 0.0490874f) * cosf(float(z) * 0.0736311f) + 1.5f * sinf(float(x + 2 * z) * 0.21f);
            Surface &s = surface[c];
            s.color = 0xFF808080u;
            s.overlay = 0;
            s.bits = 0;
            s.ground_type = GT_ROCK;
        }
    memset(water_buf0, 0, sizeof(water_buf0));
    memset(water_buf1, 0, sizeof(water_buf1));
    water = water_buf0;
    tmpw = water_buf1;
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const int c = cellIndex(x, z);
            if (x < 64)
                water[z][x].depth = 7.f - hmap[c];
            else if (x < 128)
                water[z][x].depth = -(7.f - hmap[c]);
        }
    memcpy(tmpw, water, sizeof(water_buf0));
}

static uint64_t fnv(const void *p, size_t n, uint64_t h)
{
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}

static uint64_t world_hash()
{
    uint64_t h = 0xCBF29CE484222325ull;
    h = fnv(hmap, sizeof(hmap), h);
    h = fnv(target_hmap, sizeof(target_hmap), h);
    h = fnv(surface, sizeof(surface), h);
    h = fnv(water, sizeof(water_buf0), h);
    return fnv(tmpw, sizeof(water_buf0), h);
}

struct Timing
{
    double median, best;
};

// Median and fastest of the ticks: on a shared machine the fastest shows the code, the median the load.
template <typename F>
static Timing time_ticks(int ticks, F tick)
{
    std::vector<double> us;
    for (int i = 0; i < ticks; i++)
    {
        const auto t0 = std::chrono::steady_clock::now();
        tick();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[0]};
}

int main(int argc, char **argv)
{
    if (argc > 1)
        setTerrainThreads(atoi(argv[1]));

    make_world();
    const int WARM = 50, TICKS = 400;
    for (int i = 0; i < WARM; i++)
        simWater(DT);

    const Timing sim = time_ticks(TICKS, [] { simWater(DT); });

    // Settled land: every run of four is skipped.
    const Timing settled = time_ticks(TICKS, [] { updateHmap(DT); });
    // Every cell moving: targets far enough away that no cell arrives during the run.
    for (float &t : target_hmap)
        t += 1000.f;
    const Timing moving = time_ticks(TICKS, [] { updateHmap(DT); });

    int wet = 0, molten = 0;
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        const float d = (&water[0][0])[i].depth;
        wet += d > 0;
        molten += d < 0;
    }
    // The same land with no fluid at all, for comparison.
    memset(water_buf0, 0, sizeof(water_buf0));
    memset(water_buf1, 0, sizeof(water_buf1));
    const Timing dry = time_ticks(TICKS, [] { simWater(DT); });

    // The memory floor: one copy of a grid of one float per cell.
    static float grid_a[HMAP_CELLS], grid_b[HMAP_CELLS];
    for (int i = 0; i < HMAP_CELLS; i++)
        grid_a[i] = float(i);
    const Timing copy = time_ticks(TICKS, [] {
        memcpy(grid_b, grid_a, sizeof(grid_a));
        asm volatile("" : : "r"(grid_b) : "memory");
        grid_a[0] = grid_b[1];
    });

    printf("world after %d steps: %d water cells, %d lava cells of %d\n", WARM + TICKS, wet, molten, HMAP_CELLS);
    printf("simulation worker threads: %d\n", terrainThreads());
    printf("bands run twice: %d\n", takeFluidRedoneBands());
    printf("microseconds per tick     median    fastest (of %d)\n", TICKS);
    printf("simWater               %9.1f  %9.1f\n", sim.median, sim.best);
    printf("simWater, dry world    %9.1f  %9.1f\n", dry.median, dry.best);
    printf("updateHmap, settled    %9.1f  %9.1f\n", settled.median, settled.best);
    printf("updateHmap, moving     %9.1f  %9.1f\n", moving.median, moving.best);
    printf("both, land moving      %9.1f  %9.1f   (aim: under 500)\n", sim.median + moving.median,
           sim.best + moving.best);
    printf("copy of a float grid   %9.1f  %9.1f   (one 256 x 256 grid: the memory floor)\n", copy.median,
           copy.best);

    // The same state from any build of the same code: compare when changing the simulation's speed.
    make_world();
    for (int i = 0; i < 200; i++)
    {
        updateHmap(DT);
        simWater(DT);
    }
    printf("state hash after 200 ticks: %016llx\n", (unsigned long long)world_hash());
    return 0;
}
