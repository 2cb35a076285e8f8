// Noise: the tables, reseeding, gradient and simplex noise, periodicity and the Voronoi feature searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gen_world.h"
#include "terrain/noise.h"

using gen_test::GenWorld;

// Pins down the noise functions and the two tables they read, noise_perm and noise_frnd. Some
// cases compare against an independent or scalar evaluation, others check properties such as
// periodicity, continuity and tie order. Tests that call reseed_noise set game_rnd_seed first,
// because the tables are drawn from it. Tests may overwrite the tables freely, since the fixture
// restores them before each case; coordinates come from local seeds and leave the game seed alone.
class Noise : public GenWorld
{
};

TEST_F(Noise, StartTablesAndReseed)
{
    const float head[8] = {0.118245f, 0.024383f, 0.053721f, 0.372283f, 0.504675f, 0.78613f, 0.836937f, 0.165074f};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(noise_frnd[i], head[i]);
    EXPECT_EQ(noise_perm[0], 66);
    EXPECT_EQ(noise_perm[255], 43);
    EXPECT_EQ(noise_perm[256], 66);

    game_rnd_seed = 777;
    reseed_noise();
    // The number of draws is part of the contract: reseeding advances the shared seed, so a
    // different count would change everything generated afterwards.
    EXPECT_EQ(drawsBetween(777, game_rnd_seed), 1536);
    std::vector<unsigned char> perm(noise_perm, noise_perm + 512);
    std::array<float, 512> frnd = noise_frnd;

    std::vector<int> seen(256, 0);
    for (int i = 0; i < 256; i++)
    {
        seen[noise_perm[i]]++;
        EXPECT_EQ(noise_perm[256 + i], noise_perm[i]);
    }
    // 256 values each seen exactly once make the first half a permutation of 0 to 255; the second
    // half repeats it so that an index plus an offset needs no wrapping.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
    for (float f : noise_frnd)
        EXPECT_TRUE(f >= 0.f && f <= 1.f);

    game_rnd_seed = 777;
    reseed_noise();
    EXPECT_TRUE(std::equal(perm.begin(), perm.end(), noise_perm));
    EXPECT_EQ(frnd, noise_frnd);
}

TEST_F(Noise, Noise1IsZeroAtIntegersContinuousAndLocal)
{
    for (int i = -300; i <= 300; i++)
    {
        ASSERT_EQ(noise1(float(i)), 0.f) << i;
        EXPECT_NEAR(noise1(float(i) - 1e-3f), noise1(float(i) + 1e-3f), 0.02f) << i;
    }
    // On [i, i + 1) only the entries i & 255 and (i + 1) & 255 matter.
    const float xs[] = {3.25f, 3.75f, -0.5f, 255.5f};
    for (float x : xs)
    {
        // floorf, not truncation, picks the cell below zero: -0.5 gives i = -1, so the entries
        // that matter are 255 and 0. At 255.5 they are 255 and 0 again, this time through the wrap
        // of i + 1.
        int i = int(floorf(x));
        float before = noise1(x);
        // XOR with a nonzero constant alters each entry it touches, so an unchanged result proves
        // that none of them was read.
        for (int k = 0; k < 256; k++)
            if (k != (i & 255) && k != ((i + 1) & 255))
                noise_perm[k] = (unsigned char)(noise_perm[k] ^ 0x5A);
        EXPECT_EQ(noise1(x), before) << x;
        gen_test::initial_noise().restore();
    }
}

// Four-dimensional simplex noise written out independently: ranks by direct comparison, gradients from bits.
static double reference_noise4(double x, double y, double z, double w)
{
    // F4 skews the point onto a lattice where flooring finds its cell, and G4 takes the cell
    // origin back, leaving p as the offset from that origin.
    const double F4 = (sqrt(5.0) - 1) / 4, G4 = (5 - sqrt(5.0)) / 20;
    double s = (x + y + z + w) * F4;
    int c[4] = {int(floor(x + s)), int(floor(y + s)), int(floor(z + s)), int(floor(w + s))};
    double t = (c[0] + c[1] + c[2] + c[3]) * G4;
    double p[4] = {x - (c[0] - t), y - (c[1] - t), z - (c[2] - t), w - (c[3] - t)};
    // Each component's rank is the number of others it beats, a tie going to the later one, so the
    // ranks are 0 to 3 without repeats. For p = (0.5, 0.1, 0.3, 0.2) they are 3, 0, 2, 1.
    int rank[4] = {0, 0, 0, 0};
    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++)
            (p[a] > p[b] ? rank[a] : rank[b])++;
    double sum = 0;
    for (int corner = 0; corner < 5; corner++)
    {
        int step[4];
        double off[4];
        for (int k = 0; k < 4; k++)
        {
            // Corner n has stepped along the n largest components. With ranks 3, 0, 2, 1, corner 2
            // takes those of rank 2 and up, x and z, giving the step (1, 0, 1, 0).
            step[k] = corner == 4 ? 1 : (corner == 0 ? 0 : rank[k] >= 4 - corner);
            off[k] = p[k] - step[k] + corner * G4;
        }
        // The hash is chained from w to x. An index reaches at most 255 + 1 + 255 = 511, the last
        // entry of the doubled table.
        int h = noise_perm[((c[3] & 255) + step[3])];
        h = noise_perm[(c[2] & 255) + step[2] + h];
        h = noise_perm[(c[1] & 255) + step[1] + h];
        int gi = noise_perm[(c[0] & 255) + step[0] + h] & 31;
        // Gradient: zero in component gi / 8, the other three +-1 from the bits of gi & 7, highest first.
        double g[4];
        // The bit position moves on only for nonzero components. For gi = 13, component 1 is zero
        // and the low bits 101 give g = (-1, 0, 1, -1).
        int zero = gi / 8, bit = 2;
        for (int k = 0; k < 4; k++)
            g[k] = k == zero ? 0 : (((gi >> bit--) & 1) ? -1 : 1);
        double tt = 0.6 - (off[0] * off[0] + off[1] * off[1] + off[2] * off[2] + off[3] * off[3]);
        if (tt >= 0)
            sum += tt * tt * tt * tt * (g[0] * off[0] + g[1] * off[1] + g[2] * off[2] + g[3] * off[3]);
    }
    return 27 * sum;
}

TEST_F(Noise, Noise4MatchesAnIndependentEvaluation)
{
    game_rnd_seed = 99;
    reseed_noise();
    uint64_t seed = 4242;
    for (int n = 0; n < 2000; n++)
    {
        float v[4];
        for (float &f : v)
            f = float(rnd_signed(seed) * 40.0);
        double ref = reference_noise4(v[0], v[1], v[2], v[3]);
        // The tolerance leaves room for rounding, as the reference works in double precision while
        // noise4 is given floats.
        ASSERT_NEAR(noise4(v[0], v[1], v[2], v[3]), ref, 2e-4) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    }
}

TEST_F(Noise, TiledNoisesRepeatWithTheirPeriod)
{
    uint64_t seed = 5;
    for (int n = 0; n < 200; n++)
    {
        float x = float(rnd_float(seed) * 16.0), y = float(rnd_float(seed) * 16.0);
        float v = tiled_noise2(x, y, 8.f);
        EXPECT_NEAR(tiled_noise2(x + 8.f, y, 8.f), v, 1e-4f);
        EXPECT_NEAR(tiled_noise2(x, y - 8.f, 8.f), v, 1e-4f);
        float o = old_tiled_noise2(x, y, 4);
        EXPECT_NEAR(old_tiled_noise2(x + 4.f, y, 4), o, 1e-4f);
        EXPECT_NEAR(old_tiled_noise2(x, y + 8.f, 4), o, 1e-4f);
        // A period of 256 masks with 255; beyond it everything wraps by 256.
        EXPECT_NEAR(old_tiled_noise2(x + 256.f, y, 256), old_tiled_noise2(x, y, 256), 1e-4f);
        // 300 is 256 + 44, so the two samples agree only if a requested period of 512 still wraps
        // at 256.
        EXPECT_NEAR(old_tiled_noise2(x + 300.f, y, 512), old_tiled_noise2(x + 44.f, y, 512), 1e-4f);
    }
    // The tiled noise varies: it is not a constant that trivially repeats.
    EXPECT_NE(tiled_noise2(0.3f, 0.7f, 8.f), tiled_noise2(2.3f, 5.1f, 8.f));
}

TEST_F(Noise, VoronoiLevelZeroHasOneFeature)
{
    Point2 off[9];
    int ids[9];
    // At level 0 the period is a single cell, so the nine candidates are copies of one feature,
    // shifted by whole cells. Entry 4 is the copy in the point's own cell, where dx = dz = 0.
    tiled_voronoi_noise2_all9(17.3f, -4.6f, 0, off, ids);
    int n = 0;
    for (int dz = -1; dz <= 1; dz++)
        for (int dx = -1; dx <= 1; dx++, n++)
        {
            EXPECT_EQ(ids[n], 0);
            EXPECT_NEAR(off[n].x - float(dx), off[4].x, 1e-5f);
            EXPECT_NEAR(off[n].y - float(dz), off[4].y, 1e-5f);
        }
}

TEST_F(Noise, VoronoiNear4IsTheStableSortOfAll9)
{
    game_rnd_seed = 3;
    reseed_noise();
    uint64_t seed = 11;
    for (int n = 0; n < 500; n++)
    {
        float x = float(rnd_signed(seed) * 300.0), z = float(rnd_signed(seed) * 300.0);
        // Cycles through levels 0 to 8, that is periods from 1 to 256 cells.
        int level = n % 9;
        Point2 off9[9];
        int ids9[9];
        tiled_voronoi_noise2_all9(x, z, level, off9, ids9);
        int order[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        float d9[9];
        for (int k = 0; k < 9; k++)
            d9[k] = off9[k].x * off9[k].x + off9[k].y * off9[k].y;
        // Sorting indices stably keeps the lower candidate index first among equal distances,
        // which is the tie order near4 has to reproduce.
        std::stable_sort(order, order + 9, [&](int a, int b) { return d9[a] < d9[b]; });

        float d4[4];
        int ids4[4];
        Point2 off4[4];
        tiled_voronoi_noise2_near4(x, z, level, d4, ids4, off4);
        for (int k = 0; k < 4; k++)
        {
            ASSERT_EQ(d4[k], d9[order[k]]);
            ASSERT_EQ(ids4[k], ids9[order[k]]);
            ASSERT_EQ(off4[k].x, off9[order[k]].x);
        }
    }
}

TEST_F(Noise, VoronoiTiesKeepTheEarlierCandidateAndIdsWrap)
{
    // Every feature at its cell's centre; the point (1, 0.5) is equally far from cells 0 and 1 of row 0.
    for (float &f : noise_frnd)
        f = 0.5f;
    float d[4];
    int ids[4];
    tiled_voronoi_noise2_near4(1.f, 0.5f, 8, d, ids, nullptr);
    const float expectD[4] = {0.25f, 0.25f, 1.25f, 1.25f};
    // An id packs the wrapped x in the low bits and the wrapped z from bit 16, so row -1 becomes
    // 255 << 16. Rows -1 and 1 both lie at 0.25 + 1 = 1.25, and row -1 wins because it is visited
    // first.
    const int expectIds[4] = {0, 1, 255 << 16, 1 | (255 << 16)};
    for (int k = 0; k < 4; k++)
    {
        EXPECT_EQ(d[k], expectD[k]) << k;
        EXPECT_EQ(ids[k], expectIds[k]) << k;
    }
    // A period of 4 cells: cell -1 is cell 3, and a point 4 cells on sees the same features.
    tiled_voronoi_noise2_near4(5.f, 4.5f, 2, d, ids, nullptr);
    // The point (5, 4.5) lies between cells 4 and 5 of row 4, which wrap to ids 0 and 1; the row
    // before it is 3.
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 3 << 16);
}

TEST_F(Noise, FourWideNoise4EqualsFourCalls)
{
    game_rnd_seed = 8;
    reseed_noise();
    uint64_t seed = 17;
    for (int n = 0; n < 20000; n++)
    {
        // The first index is the coordinate and the second the lane, so v[0] holds the x of all
        // four points.
        float v[4][4], out[4];
        // Every fourth batch sits on lattice points and simplex boundaries, where ties decide the corners.
        for (auto &lane : v)
            for (float &f : lane)
                f = (n & 3) == 0 ? float(int(rnd_signed(seed) * 8.0)) * 0.5f : float(rnd_signed(seed) * 300.0);
        noise4_x4(v[0], v[1], v[2], v[3], out);
        for (int k = 0; k < 4; k++)
        {
            float ref = noise4(v[0][k], v[1][k], v[2][k], v[3][k]);
            // Comparing bytes is stricter than comparing floats: it also tells 0 from -0.
            ASSERT_EQ(memcmp(&out[k], &ref, 4), 0) << n << " lane " << k << ": " << out[k] << " vs " << ref;
        }
    }
}
