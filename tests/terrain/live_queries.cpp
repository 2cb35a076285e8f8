// Height queries and rays against the land.
#include <cmath>
#include <vector>

#include "live_world.h"
#include "terrain/hmRuntime.h"

using namespace HeightmapData;
using live_test::LiveWorld;

namespace
{

// Checks height queries and rays by setting the shared land and fluid grids directly, then
// comparing each answer with a value worked out here. The square query is held against a
// brute-force search of an interpolated surface rebuilt from the same grids, rays against
// hand-computed distances. Expected values lean on the fixture starting each test with flat land
// at 0 and no fluid. Ray tests can also route height lookups through a counting function, which
// shows how often the land was sampled.
class Queries : public LiveWorld
{
};

TEST_F(Queries, RecenteringShiftsTheRangeOntoZeroAndLeavesTheTarget)
{
    // Since 7 and 9 share no factor, the remainder takes each value from 0 to 8, so both ends of
    // the range 2 to 10 really occur.
    for (int i = 0; i < HMAP_CELLS; i++)
        hmap[i] = target_hmap[i] = float(2 + (i * 7) % 9);
    float lo, hi;
    calcHtRange(lo, hi);
    EXPECT_EQ(lo, 2.f);
    EXPECT_EQ(hi, 10.f);
    // The land drops by the midpoint, 6; the 4 returned is half the span of 8.
    EXPECT_EQ(recenterHt(), 4.f);
    calcHtRange(lo, hi);
    EXPECT_EQ(lo, -4.f);
    EXPECT_EQ(hi, 4.f);
    // Cell 1 began at 2 + 7 = 9 in both grids, and only hmap may shift.
    EXPECT_EQ(target_hmap[1], 9.f);
}

// Dense sampling of the bilinear surface never finds more than the exact maximum, and comes close to it.
TEST_F(Queries, SquareDepthIsTheExactMaximumOfTheSurfaceUnderTheSquare)
{
    Water *w = &water[0][0];
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        hmap[i] = float((i * 2654435761u) >> 24) / 32.f;
        // Multiplying by an odd number permutes the low byte, so 40 of every 256 consecutive cells
        // hold fluid: water at odd i, lava (negative depth) at even i.
        w[i].depth = ((i * 40503u) & 0xFF) < 40 ? ((i & 1) ? 0.7f : -1.3f) : 0.f;
    }
    auto surf = [w](int x, int z, bool fluid) {
        const int c = cellIndex(x, z);
        return hmap[c] + (fluid ? fabsf(w[c].depth) : 0.f);
    };
    auto bilin = [&](double x, double z, bool fluid) {
        // Floor rather than a plain cast, because the square at x = 0.2 reaches -3.05, which
        // belongs to cell -4 with fraction 0.95.
        const int i = int(std::floor(x)), j = int(std::floor(z));
        const double fx = x - i, fz = z - j;
        const double a = surf(i, j, fluid), b = surf(i + 1, j, fluid);
        const double c = surf(i, j + 1, fluid), d = surf(i + 1, j + 1, fluid);
        return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fz;
    };
    struct Case
    {
        float x, y, z, r;
    } cases[] = {
        {10.3f, 1.f, 20.6f, 2.5f},
        {0.2f, -3.f, 255.9f, 3.25f},  // across both edges
        {128.5f, 100.f, 64.5f, 0.5f},
        {77.7f, 0.f, 33.1f, 0.1f},    // inside one cell
    };
    for (const Case &c : cases)
        for (bool fluid : {false, true})
        {
            const vec4f res = calcSquareDepth(vec4f(c.x, c.y, c.z, 1.f), c.r, fluid);
            EXPECT_EQ(res.x(), res.w());
            double dense = -1e30;
            const int N = 512;
            for (int a = 0; a <= N; a++)
                for (int b = 0; b <= N; b++)
                    dense = std::max(dense, bilin(c.x - c.r + 2.0 * c.r * a / N, c.z - c.r + 2.0 * c.r * b / N, fluid));
            // The query answers relative to the given y, so y is added back before comparing
            // heights.
            const double m = res.x() + c.y;
            EXPECT_GE(m, dense - 1e-4) << c.x << "," << c.z << " fluid " << fluid;
            // Samples lie 2r/512 apart, so the peak is within r/512 of one on each axis.
            // Neighbours differ by at most about 9.3, giving a miss of at most 2 * 9.3 * r/512,
            // about 0.036r.
            EXPECT_LE(m, dense + 0.05 * c.r + 1e-4) << c.x << "," << c.z << " fluid " << fluid;
        }
}

TEST_F(Queries, WaterEverywhereIsAPlainAddition)
{
    cell(3, 4).depth = -0.3f;
    cell(5, 6).depth = 1.f;
    addWaterEverywhere(0.5f);
    EXPECT_FLOAT_EQ(cell(3, 4).depth, 0.2f);
    EXPECT_FLOAT_EQ(cell(5, 6).depth, 1.5f);
    EXPECT_FLOAT_EQ(cell(200, 100).depth, 0.5f);
    EXPECT_EQ(land(3, 4), 0.f) << "no rock forms";
}

class Ray : public LiveWorld
{
protected:
    // Static because the height hook is a plain function pointer with no object; each test must
    // zero it before counting.
    static int calls;
    static float countingHeight(vec4f p)
    {
        calls++;
        return hmap_height_at(p.x(), p.z());
    }
};
int Ray::calls = 0;

// Flat land at 0 with a wall of height 10 over columns 2 and 3.
TEST_F(Ray, HitsAndMissesOverTheLand)
{
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 2; x <= 3; x++)
            setLand(x, z, 10.f);

    struct Case
    {
        const char *name;
        vec4f origin, dir;
        float t;
        bool hit;
        // A hit is reported at the first sampled step on or under the land, not at the exact
        // crossing: going backwards over the wrap, the wall's side reaches 9 at t = 2.9, yet 3 is
        // expected. Rays covering under one cell of ground report their full length, and a miss
        // leaves t unchanged.
        float hit_t;
    } cases[] = {
        {"steep", vec4f(10.5f, 20.f, 10.5f, 1), vec4f(1, -4, 0, 0), 10.f, true, 5.f},
        {"shallow", vec4f(10.5f, 2.f, 10.5f, 1), vec4f(1, -0.1f, 0, 0), 100.f, true, 20.f},
        {"vertical down", vec4f(10.5f, 5.f, 10.5f, 1), vec4f(0, -1, 0, 0), 10.f, true, 10.f},
        {"vertical short", vec4f(10.5f, 5.f, 10.5f, 1), vec4f(0, -1, 0, 0), 3.f, false, 3.f},
        {"near vertical", vec4f(10.5f, 5.f, 10.5f, 1), vec4f(0.01f, -1, 0, 0), 50.f, true, 50.f},
        // 250.5 + 7 = 257.5 is column 1.5 across the edge: halfway up the wall's side.
        {"across the wrap", vec4f(250.5f, 3.f, 7.5f, 1), vec4f(1, -0.25f, 0, 0), 20.f, true, 7.f},
        {"across the wrap backwards", vec4f(-250.f, 9.f, 0.5f, 1), vec4f(-1, 0, 0, 0), 20.f, true, 3.f},
        {"along the wall", vec4f(0.5f, 4.f, 100.5f, 1), vec4f(0, 0, -1, 0), 20.f, false, 20.f},
        {"upward", vec4f(10.5f, 1.f, 10.5f, 1), vec4f(1, 0.5f, 0, 0), 50.f, false, 50.f},
        {"under the land", vec4f(2.5f, 3.f, 9.5f, 1), vec4f(1, 1, 0, 0), 30.f, true, 0.f},
        {"zero length", vec4f(10.5f, 0.f, 10.5f, 1), vec4f(0, 0, 0, 0), 0.f, true, 0.f},
    };
    for (const Case &c : cases)
    {
        // The call reads the length from t and overwrites it with the hit distance, so it gets a
        // copy.
        float t = c.t;
        EXPECT_EQ(trace_hmap_ray(c.origin, c.dir, t), c.hit) << c.name;
        EXPECT_FLOAT_EQ(t, c.hit_t) << c.name;
    }
}

// The module's height function, when linked, is sampled once per step: n + 1 samples for a miss.
TEST_F(Ray, SamplesThroughTheModuleAndRejectsBadLengths)
{
    get_land_height_at = countingHeight;
    calls = 0;
    float t = 10.5f;
    EXPECT_FALSE(trace_hmap_ray(vec4f(0.5f, 5.f, 0.5f, 1), vec4f(0.6f, 0, 0.8f, 0), t));
    EXPECT_EQ(calls, 11);

    struct Case
    {
        const char *name;
        // With a valid length this downward ray would hit at t = 5, so false with zero samples
        // shows the length was refused before any stepping. NaN needs its own case because it
        // fails every ordered comparison.
        float t;
    } bad[] = {{"negative", -1.f}, {"overflowing", 1e30f}, {"not a number", NAN}};
    for (const Case &c : bad)
    {
        calls = 0;
        float bt = c.t;
        EXPECT_FALSE(trace_hmap_ray(vec4f(0.5f, 5.f, 0.5f, 1), vec4f(1, -1, 0, 0), bt)) << c.name;
        EXPECT_EQ(calls, 0) << c.name;
    }
}

} // namespace
