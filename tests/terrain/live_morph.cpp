// Morphing toward the target height and the land-sound groups it feeds.
#include <cmath>
#include <cstring>
#include <vector>

#include "live_world.h"
#include "render/sceneView.h"
#include "terrain/hmRuntime.h"

using namespace HeightmapData;
using live_test::LiveWorld;

namespace
{

class Morph : public LiveWorld
{
};

// One tick at dt = 0.05 (k = 0.01) on a whole run of four cells with the same gap.
TEST_F(Morph, OneTickClosesTheGapAtTheRateAndStopsOnTheTarget)
{
    struct Case
    {
        float from, to, expected;
    } cases[] = {
        {0.f, 10.f, 0.15f},       // 10 * 0.01 + 0.05
        {5.f, -5.f, 4.85f},       // downward at the same rate
        {1.f, 1.04f, 1.04f},      // 0.04 closes completely
        {2.f, 2.0505f, 2.0505f},  // the step 0.050505 just covers the gap
        {0.f, 0.051f, 0.05051f},  // the step 0.05051 falls just short
        {-3.f, -3.f, -3.f},       // no gap, no move
    };
    for (const Case &c : cases)
    {
        SetUp();
        for (int x = 4; x < 8; x++)
        {
            land(x, 3) = c.from;
            target_hmap[cellIndex(x, 3)] = c.to;
        }
        updateHmap(0.05f);
        for (int x = 4; x < 8; x++)
            EXPECT_FLOAT_EQ(land(x, 3), c.expected) << c.from << " -> " << c.to;
    }
}

// The gap follows g(n) = (g0 + dt/k) (1 - k)^n - dt/k, and the cell sits exactly on its target once the step
// covers what is left: for a gap of 10 that is tick 110 (the gap after 109 ticks is about 0.0156).
TEST_F(Morph, ManyTicksFollowTheRateAndNeverOvershoot)
{
    for (float dir : {1.f, -1.f})
    {
        SetUp();
        const int c = cellIndex(100, 200);
        hmap[c] = 7.f;
        target_hmap[c] = 7.f + 10.f * dir;
        float prev_gap = 10.f;
        for (int n = 1; n <= 110; n++)
        {
            updateHmap(0.05f);
            const float gap = (target_hmap[c] - hmap[c]) * dir;
            ASSERT_GE(gap, 0.f) << "overshot at tick " << n;
            ASSERT_LT(gap, prev_gap) << "stalled at tick " << n;
            prev_gap = gap;
            if (n < 110)
            {
                ASSERT_NEAR(gap, 15.0 * pow(0.99, n) - 5.0, 2e-4) << "tick " << n;
            }
        }
        EXPECT_EQ(hmap[c], target_hmap[c]);
        updateHmap(0.05f);
        EXPECT_EQ(hmap[c], target_hmap[c]) << "a settled cell stays on its target";
    }
}

// Runs of four aligned along x settle together: a gap under 0.001 only closes when its run moves.
TEST_F(Morph, SettledRunsAreSkippedAsAWhole)
{
    const int lone = cellIndex(8, 0);
    hmap[lone] = 1.f;
    target_hmap[lone] = 1.0005f;
    for (int x = 9; x < 12; x++)
        land(x, 0) = target_hmap[cellIndex(x, 0)] = 1.f;

    // A moving cell in the run before does not wake this run.
    target_hmap[cellIndex(7, 0)] = 5.f;
    updateHmap(0.05f);
    EXPECT_EQ(hmap[lone], 1.f);
    EXPECT_GT(land(7, 0), 0.f);

    target_hmap[cellIndex(10, 0)] = 2.f;
    updateHmap(0.05f);
    EXPECT_EQ(hmap[lone], target_hmap[lone]) << "moved with its run and closed its small gap at once";
    EXPECT_FLOAT_EQ(land(10, 0), 1.06f);
}

// The frame prediction equals the tick it predicts, and leaves hmap alone.
TEST_F(Morph, PredictionMatchesTheNextTick)
{
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        hmap[i] = float((i * 37) % 101) * 0.1f - 3.f;
        target_hmap[i] = hmap[i] + float((i * 53) % 41 - 20) * 0.05f + 0.5f;
    }
    std::vector<float> before(hmap, hmap + HMAP_CELLS), predicted(HMAP_CELLS);
    morphHmap(0.05f, predicted.data());
    EXPECT_EQ(0, memcmp(before.data(), hmap, sizeof(hmap)));
    updateHmap(0.05f);
    EXPECT_EQ(0, memcmp(predicted.data(), hmap, sizeof(hmap)));
}

class LandSound : public LiveWorld
{
protected:
    // A run whose cells have heights (1, 3, 2, 0) and gaps (0.5, 0, 2, 0): weight 2, top height 3.
    static void moveRun(int x, int z)
    {
        const float h[4] = {1.f, 3.f, 2.f, 0.f}, gap[4] = {0.5f, 0.f, 2.f, 0.f};
        for (int i = 0; i < 4; i++)
        {
            land(x + i, z) = h[i];
            target_hmap[cellIndex(x + i, z)] = h[i] + gap[i];
        }
    }
};

// The camera sits at the origin while no camera is linked; offsets are wrapped into -128..128.
TEST_F(LandSound, RunsGoToTheOctantOfTheirWrappedOffset)
{
    struct Case
    {
        int x, z, group;
        float px, pz; // the run's first cell on the camera's side of the torus
    } cases[] = {
        {200, 5, 1, -56.f, 5.f},  // 200 cells east is 56 west
        {8, 8, 0, 8.f, 8.f},      // exactly diagonal: bit 2 clear
        {4, 248, 6, 4.f, -8.f},   // north and closer to the z axis
        {252, 0, 1, -4.f, 0.f},
        {0, 128, 4, 0.f, 128.f},  // 128 stays 128
        {128, 3, 0, 128.f, 3.f},
    };
    for (const Case &c : cases)
    {
        SetUp();
        moveRun(c.x, c.z);
        updateHmap(0.05f);
        for (int g = 0; g < NUM_LAND_SOUND_GROUPS; g++)
        {
            const vec4f s = land_sound[g].sums;
            if (g != c.group)
            {
                EXPECT_EQ(s.w(), 0.f) << "run at " << c.x << "," << c.z << " also in group " << g;
                continue;
            }
            EXPECT_FLOAT_EQ(s.x(), 2.f * c.px);
            EXPECT_FLOAT_EQ(s.y(), 6.f);
            EXPECT_FLOAT_EQ(s.z(), 2.f * c.pz);
            EXPECT_FLOAT_EQ(s.w(), 2.f);
        }
    }
}

TEST_F(LandSound, GroupsSoundFromTheWeightedCentreAndClearEachTick)
{
    moveRun(8, 8);  // weight 2 at (8, 3, 8)
    const int c = cellIndex(16, 12);
    target_hmap[c] = 1.f;  // weight 1 at (16, 0, 12)
    updateHmap(0.05f);
    const vec4f p = land_sound_pos(land_sound[0]);
    EXPECT_FLOAT_EQ(p.x(), (2.f * 8 + 16) / 3);
    EXPECT_FLOAT_EQ(p.y(), 2.f);
    EXPECT_FLOAT_EQ(p.z(), (2.f * 8 + 12) / 3);
    EXPECT_EQ(p.w(), 1.f);

    memcpy(hmap, target_hmap, sizeof(hmap));
    updateHmap(0.05f);
    for (const LandSoundGroup &g : land_sound)
        EXPECT_EQ(g.sums.w(), 0.f);
}

// With land moving all over the grid, each octant's sums are the products added one by one in scan order, bit for
// bit, from the origin and from a camera elsewhere on the torus, and the moving runs take their morphed heights, at
// either width.
TEST_F(LandSound, SumsOfABusyGridAddUpInScanOrder)
{
    const Matrix44 savedView = cur_view_itm;
    const struct
    {
        float x, z;
        int cx, cz; // the camera's cell
    } cameras[] = {{0.f, 0.f, 0, 0}, {77.3f, 200.6f, 77, 201}};
    for (int wide = 0; wide < 2; wide++)
    {
        for (const auto &cam : cameras)
        {
            SCOPED_TRACE(testing::Message() << "camera at " << cam.x << "," << cam.z
                                            << (wide ? ", eight runs at a time" : ", four runs at a time"));
            setMorphAvx2(wide);
            cur_view_itm.row[3] = vec4f(cam.x, 5.f, cam.z, 1.f);
            // Every fifth run and every ninth row settled, some with gaps just under the threshold.
            for (int i = 0; i < HMAP_CELLS; i++)
            {
                hmap[i] = float((i * 37) % 101) * 0.1f - 3.f;
                const bool still = (i / 4) * 13 % 5 == 0 || (i >> HMAP_SIZE_SHIFT) % 9 == 4;
                target_hmap[i] = still                ? hmap[i] + (i & 1 ? 0.0005f : 0.f)
                                 : (i * 11) % 7 == 0 ? hmap[i]
                                                      : hmap[i] + float((i * 53) % 41 - 20) * 0.37f;
            }
            auto wrapped = [](int d) { return d > 128 ? d - 256 : d < -128 ? d + 256 : d; };
            std::vector<float> morphed(HMAP_CELLS), heights(hmap, hmap + HMAP_CELLS);
            morphHmap(0.05f, morphed.data());
            float expect[NUM_LAND_SOUND_GROUPS][4] = {};
            for (int z = 0; z < HMAP_SIZE; z++)
                for (int x = 0; x < HMAP_SIZE; x += 4)
                {
                    float w = 0.f, top = -1e30f;
                    for (int i = 0; i < 4; i++)
                    {
                        const int c = cellIndex(x + i, z);
                        w = std::max(w, std::fabs(target_hmap[c] - hmap[c]));
                        top = std::max(top, hmap[c]);
                    }
                    if (w < 0.001f)
                        continue;
                    for (int i = 0; i < 4; i++)
                        heights[cellIndex(x + i, z)] = morphed[cellIndex(x + i, z)];
                    const int dx = wrapped(x - cam.cx), dz = wrapped(z - cam.cz);
                    const int g = (dx < 0 ? 1 : 0) | (dz < 0 ? 2 : 0) | (std::abs(dz) > std::abs(dx) ? 4 : 0);
                    const float add[4] = {float(cam.cx + dx) * w, top * w, float(cam.cz + dz) * w, w};
                    for (int l = 0; l < 4; l++)
                        expect[g][l] += add[l];
                }
            updateHmap(0.05f);
            for (int g = 0; g < NUM_LAND_SOUND_GROUPS; g++)
            {
                const vec4f s = land_sound[g].sums;
                EXPECT_GT(s.w(), 0.f) << "group " << g;
                EXPECT_EQ(s.x(), expect[g][0]) << "group " << g;
                EXPECT_EQ(s.y(), expect[g][1]) << "group " << g;
                EXPECT_EQ(s.z(), expect[g][2]) << "group " << g;
                EXPECT_EQ(s.w(), expect[g][3]) << "group " << g;
            }
            EXPECT_EQ(memcmp(hmap, heights.data(), sizeof(hmap)), 0);
        }
    }
    setMorphAvx2(true);
    cur_view_itm = savedView;
}

TEST_F(LandSound, MinimumDistanceGrowsWithTheCubeRootUpToTheMaximum)
{
    EXPECT_NEAR(land_sound_min_dist(1.f), 10.f, 1e-5f);
    EXPECT_NEAR(land_sound_min_dist(8.f), 20.f, 1e-3f);
    EXPECT_NEAR(land_sound_min_dist(1000.f), 100.f, 1e-2f);
    EXPECT_EQ(land_sound_min_dist(20000.f), 256.f) << "never beyond the maximum distance";
    EXPECT_EQ(land_sound_min_dist(65536.f * 100.f), 256.f);
}

} // namespace
