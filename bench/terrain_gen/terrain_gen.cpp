// Benchmark: each generator over the full 256 x 256 grid and droplet erosion, on one core; prints the figures.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "misc/ramps.h"
#include "misc/rnd.h"
#include "terrain/erosion.h"
#include "terrain/hmGen.h"
#include "terrain/noise.h"

using namespace HeightmapData;

// Pins itself to one core, seeds a world and times the terrain generators on it, then lays noise
// over the result and times erosion with three droplet counts. The generators work on shared
// globals: the heights, the surface and the random seed. Both timing functions save these and put
// them back, one before every run and the other after its single run. The order of calls in main
// matters, since a timed generator leaves its last run's output as the starting world of the next.
static float scratch[HMAP_CELLS];
static ColorRamp ramp_table;

static double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of several runs, each from the same world and seed.
static void time_generator(const char *name, int runs, const std::function<void()> &fn)
{
    static float savedHmap[HMAP_CELLS];
    static Surface savedSurface[HMAP_CELLS];
    // The byte count is that of the world's array, so the saved copy must be at least as large.
    memcpy(savedHmap, hmap, sizeof(hmap));
    memcpy(savedSurface, surface, sizeof(surface));
    uint64_t seed = game_rnd_seed;
    double best = 1e30;
    for (int r = 0; r < runs; r++)
    {
        memcpy(hmap, savedHmap, sizeof(hmap));
        memcpy(surface, savedSurface, sizeof(surface));
        game_rnd_seed = seed;
        // Read after the restore, so copying the world back is not timed.
        double t0 = now_ms();
        fn();
        best = std::min(best, now_ms() - t0);
    }
    printf("  %-44s %9.3f ms\n", name, best);
}

// Runs the erosion with its log captured, and reads the average path length back from it.
static void time_erosion(unsigned droplets)
{
    static float savedHmap[HMAP_CELLS];
    static Surface savedSurface[HMAP_CELLS];
    memcpy(savedHmap, hmap, sizeof(hmap));
    memcpy(savedSurface, surface, sizeof(surface));
    uint64_t seed = game_rnd_seed;

    char *log = nullptr;
    size_t logLen = 0;
    FILE *saved = stdout;
    // Whatever the erosion prints through stdout now goes to memory, so formatting it is part of
    // the measured time.
    stdout = open_memstream(&log, &logLen);
    ErosionParams p;
    double t0 = now_ms();
    genDropletErosion(droplets, p);
    double ms = now_ms() - t0;
    // The stream sets log and logLen when it is flushed or closed, so they are read only after
    // this.
    fclose(stdout);
    stdout = saved;

    double avg = 0;
    // Looks for the first line indented by two spaces; at + 3 skips the newline and both spaces to
    // reach the number. With no such line the average stays 0, and so do the steps.
    const char *at = log ? strstr(log, "\n  ") : nullptr;
    if (at)
        avg = atof(at + 3);
    free(log);
    // An average of 30 over 10000 droplets is 300000 steps; done in 100 ms, that prints as 3.00 M
    // steps/s.
    double steps = avg * droplets;
    printf("  erosion %8u droplets %10.0f steps %9.1f ms %8.2f M steps/s\n", droplets, steps, ms,
           steps / ms / 1000.0);

    // Gives the next droplet count the same terrain and seed, so their rates can be compared.
    memcpy(hmap, savedHmap, sizeof(hmap));
    memcpy(surface, savedSurface, sizeof(surface));
    game_rnd_seed = seed;
}

int main()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof(one), &one);

    // The table has 257 entries, both ends included: entry 128 is the midpoint (0.4, 0.45, 0.2,
    // 0.75) and entry 256 the second colour itself.
    for (int i = 0; i <= 256; i++)
        ramp_table.e[i] = v_lerp(vec4f(0.2f, 0.5f, 0.1f, 1.f), vec4f(0.6f, 0.4f, 0.3f, 0.5f), float(i) / 256.f);
    ColorRamp *ramp = &ramp_table;

    // Set before the two calls below, so anything they draw from this seed repeats from one start
    // of the program to the next.
    game_rnd_seed = 20240601;
    reset();
    reseed_noise();
    const int runs = 5;

    printf("generators over the full grid (best of %d):\n", runs);
    time_generator("makeFastNoise", runs, [] { makeFastNoise(scratch, 1.f, 0.55f); });
    time_generator("addFastNoise (ramp, ground type)", runs, [&] { addFastNoise(0.f, 6.f, ramp, GT_SOIL, 200, 0.55f); });
    time_generator("genCrater radius 20", runs, [] { genCrater(Point2(100.5f, 60.25f), 20.f, 0.4f, hmap); });
    time_generator("genCrater radius 100", runs, [] { genCrater(Point2(100.5f, 60.25f), 100.f, 0.02f, hmap); });
    time_generator("genFault (ramp)", runs, [&] { genFault(Point2(200, 10), Point2(1, 2), 3.f, 0.6f, 2.f, ramp, GT_SAND, 255, hmap); });
    time_generator("addSimplexNoise tile 4, 1 octave", runs, [] { addSimplexNoise(0.f, 4.f, 4, 1, 0.5f); });
    time_generator("addSimplexNoise tile 4, 6 octaves", runs, [] { addSimplexNoise(0.f, 4.f, 4, 6, 0.5f); });
    time_generator("addVoronoiHills tile 8", runs, [] { addVoronoiHills(8, 0.f, 3.f, 0.8f); });
    time_generator("genVoronoiFaults tile 8, 3 octaves", runs, [] { genVoronoiFaults(8, 0.f, 2.f, 0.3f, 2, 3, 3.f); });
    time_generator("placeHouse castle", runs, [] { placeHouse(128, 128, -1, hmap, false); });

    // Erosion on a generated world.
    addFastNoise(0.f, 20.f, ramp, GT_SOIL, 255, 0.55f);
    // Untimed, like the noise before it; both build on the heights the timed generators left.
    addSimplexNoise(0.f, 10.f, 4, 4, 0.5f);
    printf("droplet erosion:\n");
    const unsigned counts[] = {10000, 50000, 200000};
    for (unsigned c : counts)
        time_erosion(c);
    return 0;
}
