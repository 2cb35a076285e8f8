// World generators: houses, subdivision noise, craters, faults, simplex layers, Voronoi hills and terraces.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "support/deathTest.h"
#include "gen_world.h"
#include "misc/ramps.h"
#include "terrain/hmGen.h"

using namespace HeightmapData;
using gen_test::GenWorld;

namespace
{
// Runs each world generator on the shared height and surface grids and compares the outcome with
// exact values, closed formulas, a second implementation or bounds. Random generators draw from
// game_rnd_seed, so a test copies the seed before the call, then counts the draws or replays them
// to predict the result. Tests that go through several cases call SetUp again or refill the land,
// because generators change what is already there. Where heights are compared bit for bit, the
// expected expression has to keep its order of operations.
ColorRamp linear_ramp(vec4f a, vec4f b)
{
    ColorRamp r;
    // 256 steps need 257 entries, so that the last one is exactly b; entry 64 lies a quarter of
    // the way.
    for (int i = 0; i <= 256; i++)
        r.e[i] = v_lerp(a, b, float(i) / 256.f);
    return r;
}
bool all_finite()
{
    for (int i = 0; i < HMAP_CELLS; i++)
        if (!std::isfinite(hmap[i]))
            return false;
    return true;
}
} // namespace

class Generators : public GenWorld
{
};

// ---- houses ----

TEST_F(Generators, HouseTypesPickTheirTemplates)
{
    // Apart from -1 and -2, the rows fit 2 + type % 3 with the type read as an unsigned 32-bit
    // number: 7 leaves 1 and gives template 3, and -3 is 4294967293, which also leaves 1.
    struct Case
    {
        int type, tmpl;
    } cases[] = {{-1, 0}, {-2, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 2}, {7, 3}, {-3, 3}, {-4, 2}, {-5, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(houseTemplateIndex(c.type), c.tmpl) << c.type;
}

TEST_F(Generators, CastleOnFlatLandStampsItsTemplate)
{
    fillLand(5.f);
    placeHouse(100, 100, -1, hmap, false);
    const int x0 = 91, z0 = 91;
    int tiles = 0, keep = 0;
    float lo = 1e9f, hi = -1e9f;
    for (int z = x0 - 3; z <= z0 + 21; z++)
        for (int x = x0 - 3; x <= x0 + 21; x++)
        {
            // The 18 x 18 tiles have 19 x 19 corner points. All the corners are marked and given
            // heights, but only the first 18 in each direction carry a tile.
            bool inside = x >= x0 && x <= x0 + 18 && z >= z0 && z <= z0 + 18;
            EXPECT_EQ(bool(surf(x, z).marks & MARK_HOUSE), inside) << x << "," << z;
            if (!inside)
            {
                EXPECT_EQ(land(x, z), 5.f);
                continue;
            }
            lo = std::min(lo, land(x, z));
            hi = std::max(hi, land(x, z));
            if (x < x0 + 18 && z < z0 + 18)
            {
                if (surf(x, z).ground_type == GT_HOUSE)
                    tiles++;
                else if (surf(x, z).ground_type == GT_ROCK && surf(x, z).color == 0xFF808080u)
                    keep++;
            }
        }
    EXPECT_EQ(lo, 5.f);
    // A height digit counts 6.75 / 9 each, so the highest digit, 9, adds 6.75 to the land at 5.
    EXPECT_EQ(hi, 11.75f);
    // Together with the untouched rock counted below this makes 264 + 60 = 324 = 18 * 18, so each
    // tile cell is one or the other.
    EXPECT_EQ(tiles, 264);
    EXPECT_EQ(keep, 60);
    // The template's first rows are the highest z: tiles "bdcb" rotated "5666" in its top row.
    EXPECT_EQ(int(surf(x0, z0 + 17).house_tile), 1);
    EXPECT_EQ(int(surf(x0, z0 + 17).house_rot), 5);
    EXPECT_EQ(int(surf(x0 + 1, z0 + 17).house_tile), 3);
    EXPECT_EQ(int(surf(x0 + 1, z0 + 17).house_rot), 6);
    // Bottom row "bcdb" / "0003"; its last tile is rotated 3.
    EXPECT_EQ(int(surf(x0 + 17, z0).house_tile), 1);
    EXPECT_EQ(int(surf(x0 + 17, z0).house_rot), 3);
    // The keep's peak: digit 9 in heights row 2, column 2 (z0 + 16).
    EXPECT_EQ(land(x0 + 2, z0 + 16), 11.75f);
}

TEST_F(Generators, HouseNeedsAFreeFootprintExceptCastleAndSmallHouse)
{
    // One marked cell at the centre is enough to refuse an ordinary house. Mark value 16 does not
    // block, and types -1 and -2 are stamped over any mark listed here.
    struct Case
    {
        int type;
        unsigned mark;
        bool stamped;
    } cases[] = {
        {0, MARK_WATER, false}, {1, MARK_OBJ, false}, {2, MARK_PLACE, false}, {0, MARK_HOUSE, false},
        {-3, MARK_WATER, false}, {0, 16, true}, {0, 0, true}, {-1, MARK_WATER, true}, {-2, MARK_HOUSE, true},
    };
    for (const Case &c : cases)
    {
        SetUp();
        fillLand(2.f);
        surf(40, 40).marks = c.mark;
        placeHouse(40, 40, c.type, hmap, false);
        int houseCells = 0;
        for (const Surface &s : surface)
            houseCells += s.ground_type == GT_HOUSE;
        EXPECT_EQ(houseCells > 0, c.stamped) << "type " << c.type << " mark " << c.mark;
        // A refused house leaves the marks alone, so MARK_HOUSE is still found where the case
        // itself had set it.
        EXPECT_EQ(bool(surf(40, 40).marks & MARK_HOUSE), c.stamped || c.mark == MARK_HOUSE);
    }
}

TEST_F(Generators, WideHouseWrapsAcrossTheEdge)
{
    placeHouse(2, 10, 2, hmap, false); // template 4: 10 x 4, footprint from x0 = 253
    for (int x = 250; x <= 265; x++)
    {
        // Ten tiles have eleven corner points, 253 to 263; those from 256 on land in cells 0 to 7.
        // In z the four tiles give the rows 8 to 12, which is why 7 and 13 are checked as free.
        bool inside = x >= 253 && x <= 263;
        EXPECT_EQ(bool(surf(x, 10).marks & MARK_HOUSE), inside) << x;
        EXPECT_EQ(bool(surf(x, 8).marks & MARK_HOUSE), inside) << x;
    }
    EXPECT_FALSE(surf(253, 7).marks & MARK_HOUSE);
    EXPECT_FALSE(surf(253, 13).marks & MARK_HOUSE);
    // Digit 7 of the middle row sits at column 5: x = 258 = cell 2, z = 10.
    EXPECT_EQ(land(2, 10), 7.f * 6.75f / 9.f);
    // The tile rows run downwards from z = 11, so row 2, counted from 0, is z = 9.
    EXPECT_EQ(int(surf(253, 9).house_tile), 3); // 'd' at the start of tiles row 2
}

TEST_F(Generators, SubtractingTheTemplateKeepsTheBase)
{
    uint64_t seed = 1;
    // Uneven ground makes the base level under the house matter. The local seed leaves
    // game_rnd_seed alone.
    for (float &h : hmap)
        h = float(rnd_float(seed) * 3.0);
    // Type -2 ignores marks, so it can be stamped three times on the same spot.
    placeHouse(60, 70, -2, hmap, false);
    std::vector<float> once(hmap, hmap + HMAP_CELLS);
    placeHouse(60, 70, -2, hmap, true);
    // Taking the template off and adding it again rounds, hence a tolerance instead of equality.
    for (int i = 0; i < HMAP_CELLS; i++)
        ASSERT_NEAR(hmap[i], once[i], 1e-5f) << i;
    // Without the flag the house would rise by the mean of its own template.
    placeHouse(60, 70, -2, hmap, false);
    EXPECT_GT(land(60, 70), once[cellIndex(60, 70)] + 1.f);
}

// ---- subdivision noise ----

// Level by level from a copy of the previous level.
static void reference_fast_noise(float *out, float amplitude, float roughness, uint64_t &seed)
{
    std::vector<float> prev(HMAP_CELLS, 0.f);
    // The coarsest level: four points 128 apart. Each level reads the points at multiples of d and
    // writes those at multiples of d / 2, so no cell is read before it has been given a value.
    out[0] = out[128] = out[128 << 8] = out[128 | 128 << 8] = -0.5f;
    float a = amplitude;
    for (int d = 128; d >= 2; d >>= 1)
    {
        // Without the copy, a block would read corners that its neighbours had already overwritten
        // in this level.
        std::copy(out, out + HMAP_CELLS, prev.begin());
        auto P = [&](int x, int z) { return prev[cellIndex(x, z)]; };
        int e = d / 2;
        for (int z = 0; z < 256; z += d)
            for (int x = 0; x < 256; x += d)
            {
                float A = P(x, z), B = P(x + d, z), C = P(x, z + d), D = P(x + d, z + d);
                // Separate declarators are evaluated from left to right, which fixes which draw
                // goes to which point; as arguments of one call their order would be open.
                float r1 = float(rnd_float(seed)), r2 = float(rnd_float(seed)), r3 = float(rnd_float(seed)),
                      r4 = float(rnd_float(seed));
                // The weights add up to 16, with 9 for the corner that the new point belongs to.
                // The corner itself is smoothed and displaced too, not kept.
                out[cellIndex(x, z)] = (9.f * A + 3.f * B + 3.f * C + D) / 16.f + a * r1;
                out[cellIndex(x + e, z)] = (9.f * B + 3.f * A + 3.f * D + C) / 16.f + a * r2;
                out[cellIndex(x, z + e)] = (9.f * C + 3.f * A + 3.f * D + B) / 16.f + a * r3;
                out[cellIndex(x + e, z + e)] = (9.f * D + 3.f * B + 3.f * C + A) / 16.f + a * r4;
            }
        a *= roughness;
    }
}

TEST_F(Generators, FastNoiseEveryLevelReadsThePreviousOne)
{
    const float roughness[] = {0.f, 0.5f, 0.8f};
    for (float r : roughness)
    {
        // The two buffers start with different fills, so a cell that makeFastNoise left unwritten
        // would show in the comparison.
        std::vector<float> out(HMAP_CELLS, 123.f), ref(HMAP_CELLS, 0.f);
        uint64_t refSeed = game_rnd_seed;
        uint64_t before = game_rnd_seed;
        makeFastNoise(out.data(), 2.f, r);
        // Four draws per block and (256 / d)^2 blocks per level: 4 + 16 + 64 + 256 + 1024 + 4096 +
        // 16384 = 21844 blocks, times 4 is 87376.
        EXPECT_EQ(drawsBetween(before, game_rnd_seed), 87376) << r;
        reference_fast_noise(ref.data(), 2.f, r, refSeed);
        EXPECT_EQ(0, memcmp(out.data(), ref.data(), sizeof(float) * HMAP_CELLS)) << r;
    }
    // Without amplitude only the 9/3/3/1 smoothing of the four corners remains.
    std::vector<float> flat(HMAP_CELLS, 7.f);
    // All corners are -0.5 and the weights sum to one, so each level reproduces -0.5 exactly.
    makeFastNoise(flat.data(), 0.f, 0.5f);
    for (float v : flat)
        ASSERT_EQ(v, -0.5f);
}

TEST_F(Generators, AddFastNoiseRaisesPaintsAndSetsGround)
{
    ColorRamp red = linear_ramp(vec4f(1, 0, 0, 1), vec4f(1, 0, 0, 1));
    uint64_t seed = game_rnd_seed;
    std::vector<float> n(HMAP_CELLS, 0.f);
    makeFastNoise(n.data(), 1.f, 0.6f);
    // Rewinds the seed so that addFastNoise builds the same field as n, which used the same
    // amplitude 1 and roughness 0.6.
    game_rnd_seed = seed;

    fillLand(1.f);
    addFastNoise(2.f, 5.f, &red, GT_SAND, 0x40, 0.6f);
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        // Noise 0 adds the minimum 2 and noise 1 the maximum 5, on top of the land at 1. The
        // grouping matters because the comparison is exact.
        ASSERT_EQ(hmap[i], 1.f + (n[i] * 3.f + 2.f));
        ASSERT_EQ(surface[i].color, 0x40FF0000u);
        ASSERT_EQ(int(surface[i].ground_type), GT_SAND);
    }
    // No ramp and GT_NONE leave the surface alone.
    SetUp();
    addFastNoise(0.f, 1.f, nullptr, GT_NONE, 255, 0.6f);
    EXPECT_EQ(surface[1234].color, 0xFF808080u);
    EXPECT_EQ(int(surface[1234].ground_type), GT_ROCK);
}

// ---- craters ----

TEST_F(Generators, CraterBowlRimAndFadingRing)
{
    fillLand(10.f);
    // With mean 10, radius 10 and k = 0.5 the bowl lies k * sqrt(R^2 - d^2) below the mean: at
    // distance 6 that is 0.5 * 8 = 4, so height 6. Beyond the rim the pull fades out until
    // distance 20.
    genCrater(Point2(128, 128), 10.f, 0.5f, hmap);
    EXPECT_FLOAT_EQ(land(128, 128), 5.f);                               // mean - k * R
    EXPECT_FLOAT_EQ(land(134, 128), 10.f - 0.5f * sqrtf(100.f - 36.f)); // inside the blend band: plain bowl
    EXPECT_FLOAT_EQ(land(138, 128), 9.25f);                             // the rim level mean - 1.5 k
    EXPECT_EQ(land(148, 128), 10.f);                                     // 2R away: untouched
    EXPECT_LT(land(145, 128), 10.f);
    // Rotational symmetry around the centre.
    EXPECT_EQ(land(128, 138), land(138, 128));
    // The offsets (-6, -8) and (6, 8) both have length 10, so these two lie on the rim off the
    // axes.
    EXPECT_EQ(land(122, 120), land(134, 136));
}

TEST_F(Generators, CraterNeverRaisesAndDepthZeroCutsToTheMean)
{
    uint64_t seed = 9;
    for (float &h : hmap)
        h = float(rnd_float(seed) * 8.0);
    std::vector<float> before(hmap, hmap + HMAP_CELLS);
    genCrater(Point2(30.5f, 200.25f), 12.f, 0.3f, hmap);
    for (int i = 0; i < HMAP_CELLS; i++)
        ASSERT_LE(hmap[i], before[i]) << i;

    // The first crater has changed the land; the second one needs the original heights, from which
    // the mean below is also taken.
    std::copy(before.begin(), before.end(), hmap);
    double sum = 0;
    int n = 0;
    // The loops enclose the whole disc: 200.25 and 30.5 plus or minus 12. Only cells strictly
    // inside the radius enter the mean, 144 being 12 squared.
    for (int z = 188; z <= 213; z++)
        for (int x = 18; x <= 42; x++)
            if ((x - 30.5f) * (x - 30.5f) + (z - 200.25f) * (z - 200.25f) < 144.f)
                sum += before[cellIndex(x, z)], n++;
    float mean = float(sum / n);
    genCrater(Point2(30.5f, 200.25f), 12.f, 0.f, hmap);
    for (int z = 188; z <= 213; z++)
        for (int x = 18; x <= 42; x++)
        {
            if ((x - 30.5f) * (x - 30.5f) + (z - 200.25f) * (z - 200.25f) < 144.f)
            {
                // At depth 0 the bowl is flat at the mean: higher cells are cut down to it and
                // lower ones stay.
                ASSERT_EQ(land(x, z), std::min(before[cellIndex(x, z)], mean)) << x << "," << z;
            }
        }
}

TEST_F(Generators, CraterWrapsAndLargeRadiiPullEachCellOnce)
{
    fillLand(10.f);
    genCrater(Point2(0, 0), 6.f, 1.f, hmap);
    for (int d = 1; d < 12; d++)
    {
        EXPECT_EQ(land(-d, 0), land(d, 0)) << d;
        EXPECT_EQ(land(0, -d), land(d, 0)) << d;
    }
    EXPECT_LT(land(250, 0), 10.f);

    // Radius 100: the ring out to 200 covers the whole torus; every cell is pulled once, by its nearest image.
    fillLand(10.f);
    const float R = 100.f, k = 0.01f;
    genCrater(Point2(0, 0), R, k, hmap);
    // The expected height after a single pull. At (128, 0) diff is 28, w = 9.72 and f = 0.72, so
    // the height is 10 - 0.28 * 0.5184 = 9.8548; a second pull would put it lower.
    auto once = [&](float dx, float dz) {
        float s = dx * dx + dz * dz, diff = sqrtf(s) - R;
        float w = 10.f - k * diff;
        float f = 1.f - diff / R;
        return 10.f + (w - 10.f) * (f * f);
    };
    // Cell 128 is equally far from the centre on both sides of the torus, so it is where a double
    // pull would show first.
    EXPECT_FLOAT_EQ(land(128, 0), once(128, 0));
    EXPECT_FLOAT_EQ(land(128, 128), once(128, 128));
    // x = 200 is nearer across the edge, 200 - 256 = -56.
    EXPECT_FLOAT_EQ(land(200, 100), once(-56, 100));
    EXPECT_EQ(land(128, 0), land(-128, 0));
    EXPECT_TRUE(all_finite());
}

// ---- faults ----

TEST_F(Generators, FaultStepsAcrossItsLine)
{
    const float H = 4.f;
    // The expected shifts fit (bias - 1 + t) * S * H, where t goes from 0 on the low side to 1 on
    // the high side. The bias thus decides how much of the step is a rise and how much a drop.
    struct Case
    {
        float bias;
        float highSide, lowSide; // multiples of S * H
    } cases[] = {{1.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, {0.5f, 0.5f, -0.5f}};
    for (const Case &c : cases)
    {
        SetUp();
        uint64_t before = game_rnd_seed;
        // The direction has length 3, yet the distances below count in plain cells, so its length
        // must not affect the result.
        genFault(Point2(128, 128), Point2(3, 0), H, c.bias, 0.f, nullptr, GT_NONE, 255, hmap);
        EXPECT_EQ(drawsBetween(before, game_rnd_seed), 1);
        // 30 cells from the line, w = 0.7803 and S = 0.8764. With bias 1 the high side rises by
        // about 3.51 and the low side stays.
        float w = 1.f - (30.f / 64.f) * (30.f / 64.f);
        float S = (3.f - 2.f * w) * w * w;
        EXPECT_NEAR(land(158, 128), c.highSide * S * H, 1e-5f) << c.bias;
        EXPECT_NEAR(land(98, 128), c.lowSide * S * H, 1e-5f) << c.bias;
        EXPECT_NEAR(land(128, 128), (c.bias - 0.75f) * H, 1e-6f) << c.bias; // the origin: v = 0
        // Outside the ellipse (D/64)^2 + (E/128)^2 < 1 nothing moves.
        EXPECT_EQ(land(128 + 64, 128), 0.f);
        EXPECT_EQ(land(128, 0), 0.f);
        // (40 / 64)^2 + (110 / 128)^2 = 0.39 + 0.74 is above 1, although each offset alone would
        // be inside. The next check, 100 cells along the line, gives 0.61 and moves.
        EXPECT_EQ(land(128 + 40, 128 + 110), 0.f);
        EXPECT_NE(land(128, 128 + 100), 0.f);
    }
}

TEST_F(Generators, FaultPaintsItsBandAndWraps)
{
    ColorRamp grey = linear_ramp(vec4f(0, 0, 0, 1), vec4f(1, 1, 1, 1));
    genFault(Point2(2, 100), Point2(1, 0), 4.f, 0.5f, 0.f, &grey, GT_SAND, 255, hmap);
    // The origin is painted at t = 0.25.
    EXPECT_EQ(surf(2, 100).color, 0xFF404040u);
    // The ground type is set together with the colour, only within the painted band.
    EXPECT_EQ(int(surf(2, 100).ground_type), GT_SAND);
    // Far from the line the cell is clamped and not painted.
    EXPECT_EQ(surf(32, 100).color, 0xFF808080u);
    EXPECT_EQ(int(surf(32, 100).ground_type), GT_ROCK);
    // Eight cells back across the edge is the lowered side.
    float w = 1.f - (8.f / 64.f) * (8.f / 64.f);
    float S = (3.f - 2.f * w) * w * w;
    EXPECT_NEAR(land(250, 100), -0.5f * S * 4.f, 1e-5f);
}

TEST_F(Generators, FaultWithoutHeightLeavesTheWorldUntouched)
{
    ColorRamp grey = linear_ramp(vec4f(0, 0, 0, 1), vec4f(1, 1, 1, 1));
    // A ramp is passed on purpose: without a height there is no step to colour along, so even the
    // origin keeps its grey. An equality check would also fail on NaN.
    genFault(Point2(128, 128), Point2(0, 1), 0.f, 1.f, 0.f, &grey, GT_NONE, 255, hmap);
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        ASSERT_EQ(hmap[i], 0.f) << i;
        ASSERT_EQ(surface[i].color, 0xFF808080u) << i;
    }
    // A zero direction gives D = E = 0 everywhere: no NaN either.
    genFault(Point2(128, 128), Point2(0, 0), 2.f, 1.f, 1.f, &grey, GT_NONE, 255, hmap);
    EXPECT_TRUE(all_finite());
}

// ---- simplex layers ----

TEST_F(Generators, SimplexNoiseLayers)
{
    uint64_t before = game_rnd_seed;
    addSimplexNoise(1.f, 3.f, 4, 1, 0.3f);
    // The layer takes nothing from the game's random sequence, so adding one does not shift what
    // later generators draw.
    EXPECT_EQ(game_rnd_seed, before);
    std::vector<float> a(hmap, hmap + HMAP_CELLS);
    float lo = *std::min_element(a.begin(), a.end()), hi = *std::max_element(a.begin(), a.end());
    EXPECT_GE(lo, 1.f);
    // The lower limit is strict, while the upper one leaves half a unit above the requested
    // maximum of 3.
    EXPECT_LE(hi, 3.5f);
    EXPECT_GT(hi - lo, 0.5f);

    // One octave: the gain has no effect.
    SetUp();
    addSimplexNoise(1.f, 3.f, 4, 1, 0.9f);
    EXPECT_EQ(0, memcmp(a.data(), hmap, sizeof(hmap)));

    // More octaves add detail; an absurd octave count stays bounded and finite.
    SetUp();
    addSimplexNoise(1.f, 3.f, 4, 3, 0.5f);
    EXPECT_NE(0, memcmp(a.data(), hmap, sizeof(hmap)));
    SetUp();
    // The test can only end in reasonable time if the generator stops long before a billion
    // octaves.
    addSimplexNoise(0.f, 1.f, 256, 1000000000, 0.5f);
    EXPECT_TRUE(all_finite());
}

TEST_F(Generators, ArgumentChecksAreFatal)
{
    const char *file = "terrain/hmGen.cpp";
    // Each case runs in a child process, so this process's world is untouched. The first two cases
    // also pass tile 3, which means that the height checks have to come before the tile check.
    // Tile 0 passes the bit test, since 0 & -1 is 0, and is caught only by tile>0.
    gd_test::expect_fatal_cases({
        {"simplex min above max", [] { addSimplexNoise(2.f, 1.f, 3, 1, 1.f); },
         gd_test::failed_assert(file, "min_ht<=max_ht")},
        {"simplex negative min", [] { addSimplexNoise(-1.f, 1.f, 3, 1, 1.f); },
         gd_test::failed_assert(file, "min_ht>=0")},
        {"simplex tile 3", [] { addSimplexNoise(0.f, 1.f, 3, 1, 1.f); },
         gd_test::failed_assert(file, "(tile&(tile-1))==0 && tile>0")},
        {"simplex tile 0", [] { addSimplexNoise(0.f, 1.f, 0, 1, 1.f); },
         gd_test::failed_assert(file, "(tile&(tile-1))==0 && tile>0")},
        {"fast noise min above max", [] { addFastNoise(2.f, 1.f, nullptr, GT_NONE, 255, 0.5f); },
         gd_test::failed_assert(file, "min_ht<=max_ht")},
        {"fast noise negative min", [] { addFastNoise(-2.f, 1.f, nullptr, GT_NONE, 255, 0.5f); },
         gd_test::failed_assert(file, "min_ht>=0")},
        {"hills tile 3", [] { addVoronoiHills(3, 0.f, 1.f, 1.f); },
         gd_test::failed_assert(file, "(tile&(tile-1))==0 && tile>0")},
        {"terraces tile -4", [] { genVoronoiFaults(-4, 0.f, 1.f, 0.f, 1, 1, 1.f); },
         gd_test::failed_assert(file, "(tile&(tile-1))==0 && tile>0")},
    });
}

// ---- Voronoi hills and terraces ----

TEST_F(Generators, VoronoiHillsTakeTheHighestHill)
{
    uint64_t before = game_rnd_seed;
    addVoronoiHills(8, 1.f, 1.f, 2.f);
    // The count is 256 although the tile argument is 8. The terraces test below predicts its
    // heights from the same number of draws.
    EXPECT_EQ(drawsBetween(before, game_rnd_seed), 256);
    float hi = 0;
    for (float h : hmap)
    {
        ASSERT_GE(h, 0.f);
        ASSERT_LE(h, 1.f); // overlapping hills of height 1 would sum above 1
        hi = std::max(hi, h);
    }
    EXPECT_GT(hi, 0.99f);

    SetUp();
    // With the last argument this small no cell is raised, even though hills may be up to 5 high;
    // the heights must be exactly 0.
    addVoronoiHills(8, 1.f, 5.f, 1e-3f);
    for (float h : hmap)
        ASSERT_EQ(h, 0.f);
}

TEST_F(Generators, VoronoiFaultsMakeTerracesAtTheHillHeights)
{
    game_rnd_seed = 31;
    reseed_noise();
    // Copied after reseed_noise, so that it stands where the generator begins to draw.
    uint64_t seed = game_rnd_seed;
    std::set<float> heights;
    // Replays the heights, 2 + (8 - 2) * draw. They are looked up by exact float value, so this
    // expression has to round as the generator's does.
    for (int i = 0; i < 256; i++)
        heights.insert(2.f + 6.f * float(rnd_float(seed)));
    genVoronoiFaults(8, 2.f, 8.f, 0.5f, 2, 3, 4.f);
    int onTerrace = 0;
    for (float h : hmap)
    {
        ASSERT_GE(h, 2.f);
        ASSERT_LE(h, 8.f);
        onTerrace += heights.count(h) != 0;
    }
    // More than 49152 of the 65536 cells must lie exactly on a terrace; the others may be on the
    // slopes between two levels.
    EXPECT_GT(onTerrace, HMAP_CELLS * 3 / 4);

    // Warp noise of period 0 has no field: the terraces are unwarped, never NaN.
    SetUp();
    genVoronoiFaults(8, 2.f, 8.f, 0.5f, 0, 3, 4.f);
    std::vector<float> noWarp(hmap, hmap + HMAP_CELLS);
    EXPECT_TRUE(all_finite());
    SetUp();
    // Warp strength 0 with a valid period must give the same bytes as strength 0.5 with period 0.
    // The SetUp before each run makes both start from the same seed.
    genVoronoiFaults(8, 2.f, 8.f, 0.f, 2, 3, 4.f);
    EXPECT_EQ(0, memcmp(noWarp.data(), hmap, sizeof(hmap)));
}
