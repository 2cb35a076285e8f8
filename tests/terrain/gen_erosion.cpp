// Droplet erosion: draws, pits on flat land, colour carry and reactions, downhill transport, degenerate parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gen_world.h"
#include "terrain/erosion.h"

using namespace HeightmapData;
using gen_test::GenWorld;

class Erosion : public GenWorld
{
protected:
    // Smooth periodic hills between 5 and 15.
    static void hills()
    {
        for (int z = 0; z < HMAP_SIZE; z++)
            for (int x = 0; x < HMAP_SIZE; x++)
                land(x, z) = 10.f + 5.f * sinf(float(x) * 0.0490874f) * cosf(float(z) * 0.0490874f * 2.f);
    }
    static double total()
    {
        double s = 0;
        for (float h : hmap)
            s += h;
        return s;
    }
    // The start cell of the next droplet.
    static void nextStart(int &x, int &z)
    {
        uint64_t s = game_rnd_seed;
        x = int(rnd_next(s) & 255);
        z = int(rnd_next(s) & 255);
    }
    static std::string run(unsigned count, ErosionParams &p)
    {
        testing::internal::CaptureStdout();
        genDropletErosion(count, p);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Erosion, NoDropletsStillLogsTheStatistics)
{
    ErosionParams p;
    uint64_t before = game_rnd_seed;
    std::string out = run(0, p);
    EXPECT_EQ(game_rnd_seed, before);
    EXPECT_NE(out.find("computed       0 erosion droplets in "), std::string::npos) << out;
    EXPECT_NE(out.find(" ms, 0 droplets/s\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  0.00 average path length, 0 long paths cut, 0 random directions picked\n"),
              std::string::npos)
        << out;
}

TEST_F(Erosion, FlatLandDropletPicksADirectionAndStopsInItsPit)
{
    int x0, z0;
    nextStart(x0, z0);
    for (Surface &s : surface)
        s.setOverlay(0x80101010u, ST_ASH);
    surf(x0 + 1, z0).setOverlay(0xFF00FF00u, ST_GRASS);
    surf(x0, z0).color = 0xFFFF0000u;
    surf(x0 + 5, z0).color = 0xFFFF0000u;

    ErosionParams p;
    p.reactions.append(ErosionReaction(vec4f(1, 0, 0, 0), vec4f(0, 1, 0, 0), 0.01f));
    uint64_t before = game_rnd_seed;
    std::string out = run(1, p);

    EXPECT_EQ(drawsBetween(before, game_rnd_seed), 3);
    EXPECT_NE(out.find("  0.00 average path length, 0 long paths cut, 1 random directions picked"), std::string::npos)
        << out;
    for (float h : hmap)
        ASSERT_EQ(h, 0.f);
    // The four cells under the start lose their overlays, except grass.
    EXPECT_EQ(surf(x0, z0).overlay, 0u);
    EXPECT_EQ(int(surf(x0, z0).surface_type), 0);
    EXPECT_EQ(surf(x0, z0 + 1).overlay, 0u);
    EXPECT_EQ(surf(x0 + 1, z0 + 1).overlay, 0u);
    EXPECT_EQ(surf(x0 + 1, z0).overlay, 0xFF00FF00u);
    EXPECT_EQ(int(surf(x0 + 1, z0).surface_type), ST_GRASS);
    EXPECT_EQ(surf(x0 + 2, z0).overlay, 0x80101010u);
    // Even a zero deposit lets the colour react: red turns wholly into green within the time budget.
    EXPECT_EQ(surf(x0, z0).color, 0xFF00FF00u);
    EXPECT_EQ(surf(x0 + 5, z0).color, 0xFFFF0000u);
    EXPECT_EQ(surf(x0, z0 + 1).color, 0xFF00FF80u); // grey: its red turns green as well
    ErosionParams none;
    SetUp();
    run(1000, none);
    EXPECT_EQ(drawsBetween(12345, game_rnd_seed), 3000);
}

TEST_F(Erosion, ReactionsStayWithinTheirTimeBudget)
{
    struct Case
    {
        const char *name;
        vec4f from, to;
        float rate, time;
        uint32_t start, result;
    } cases[] = {
        // Every component decreases and none reaches 0 within the budget of 10: ten time units, not a thousand.
        {"all decreasing", vec4f(1, 1, 1, 1), vec4f(0, 0, 0, 0), 0.001f, 10.f, 0xFFFFFFFFu, 0xFCFCFCFCu},
        {"red to green", vec4f(1, 0, 0, 0), vec4f(0, 1, 0, 0), 0.01f, 100.f, 0xFFFF0000u, 0xFF00FF00u},
        {"half the time", vec4f(1, 0, 0, 0), vec4f(0, 1, 0, 0), 0.01f, 50.f, 0xFFFF0000u, 0xFF808000u},
        {"no time", vec4f(1, 0, 0, 0), vec4f(0, 1, 0, 0), 0.01f, 0.f, 0xFFFF0000u, 0xFFFF0000u},
    };
    for (const Case &c : cases)
    {
        SetUp();
        int x0, z0;
        nextStart(x0, z0);
        surf(x0, z0).color = c.start;
        ErosionParams p;
        p.reactionTime = c.time;
        p.reactions.append(ErosionReaction(c.from, c.to, c.rate));
        run(1, p);
        EXPECT_EQ(surf(x0, z0).color, c.result) << c.name;
    }
}

TEST_F(Erosion, ReactionFromEntries)
{
    ErosionReaction r(vec4f(0.5f, 1.5f, 2.4f, -0.6f), vec4f(1.5f, 1.5f, 0.4f, 0.4f), 0.5f);
    EXPECT_EQ(r.exponents[0], 0);
    EXPECT_EQ(r.exponents[1], 2);
    EXPECT_EQ(r.exponents[2], 2);
    EXPECT_EQ(r.exponents[3], -1);
    EXPECT_EQ(r.delta.x(), 0.5f);
    EXPECT_EQ(r.delta.y(), 0.f);
    EXPECT_EQ(r.delta.z(), -1.f);
    EXPECT_EQ(r.delta.w(), 0.5f);
}

TEST_F(Erosion, MaterialMovesDownhillAndIsKept)
{
    hills();
    std::vector<float> before(hmap, hmap + HMAP_CELLS);
    double sumBefore = total();
    ErosionParams p;
    std::string out = run(5000, p);

    double moved = 0, highChange = 0, lowChange = 0;
    int high = 0, low = 0;
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        ASSERT_TRUE(std::isfinite(hmap[i]));
        double d = double(hmap[i]) - before[i];
        moved += fabs(d);
        if (before[i] > 13.f)
            highChange += d, high++;
        else if (before[i] < 7.f)
            lowChange += d, low++;
    }
    EXPECT_GT(moved, 1000.0);
    EXPECT_LT(highChange / high, 0.0);
    EXPECT_GT(lowChange / low, 0.0);
    // Erosion takes k * amount / 2pi over the disc and deposits what it carries: the totals agree closely.
    EXPECT_LT(fabs(total() - sumBefore), 0.01 * moved) << out;
}

TEST_F(Erosion, EvaporatedDropletsOnlyDepositNothing)
{
    hills();
    std::vector<float> before(hmap, hmap + HMAP_CELLS);
    ErosionParams p;
    p.Kw = 1.f;
    run(500, p);
    EXPECT_EQ(0, memcmp(before.data(), hmap, sizeof(hmap)));
}

TEST_F(Erosion, DegenerateParametersNeverWriteNaN)
{
    // Without an erosion rate nothing is ever picked up, so nothing changes: no 0/0 in the carried colour.
    hills();
    std::vector<float> before(hmap, hmap + HMAP_CELLS);
    std::vector<Surface> surfBefore(surface, surface + HMAP_CELLS);
    ErosionParams p;
    p.Kr = 0.f;
    run(500, p);
    EXPECT_EQ(0, memcmp(before.data(), hmap, sizeof(hmap)));
    EXPECT_EQ(0, memcmp(surfBefore.data(), surface, sizeof(surface)));

    // Negative gravity slows droplets down to a stop instead of taking a negative root.
    ErosionParams q;
    q.g = -20.f;
    run(500, q);
    for (float h : hmap)
        ASSERT_TRUE(std::isfinite(h));
}

TEST_F(Erosion, SameSeedSameWorld)
{
    hills();
    ErosionParams p;
    p.reactions.append(ErosionReaction(vec4f(1, 0, 0, 0), vec4f(0, 0, 1, 0), 0.02f));
    run(3000, p);
    uint64_t seedAfter = game_rnd_seed;
    uint64_t h = gen_test::hash_bytes(hmap, sizeof(hmap));
    uint64_t s = gen_test::hash_bytes(surface, sizeof(surface));

    SetUp();
    hills();
    run(3000, p);
    EXPECT_EQ(game_rnd_seed, seedAfter);
    EXPECT_EQ(gen_test::hash_bytes(hmap, sizeof(hmap)), h);
    EXPECT_EQ(gen_test::hash_bytes(surface, sizeof(surface)), s);
}

// Hills with uneven colours eroded under reactions of every shape (one, two and three concentrations, squares
// and cubes, a reaction that runs out within the budget), as erosion gave them before any change to its speed:
// a faster erosion must give them bit for bit, with its colours replayed on a worker, on the calling thread alone,
// or taken back by the calling thread at its first or a later chunk.
TEST_F(Erosion, ReactionWorldReachesTheKnownStateBitForBit)
{
    const struct
    {
        int workers, takeOver;
    } modes[] = {{-1, -1}, {0, -1}, {1, -1}, {3, 0}, {3, 4}};
    for (const auto &mode : modes)
    {
        SCOPED_TRACE(testing::Message() << mode.workers << " workers, taken over at chunk " << mode.takeOver);
        SetUp();
        setTerrainThreads(mode.workers);
        setErosionTakeOver(mode.takeOver);
        hills();
        for (int i = 0; i < HMAP_CELLS; i++)
            surface[i].color = 0x9E3779B9u * uint32_t(i + 1);
        ErosionParams p;
        p.reactions.append(ErosionReaction(vec4f(0, 0, 0, 1), vec4f(1, 0, 0, 0), 0.002f));
        p.reactions.append(ErosionReaction(vec4f(0, 0, 1, 0), vec4f(0, 1, 0, 0), 0.004f));
        p.reactions.append(ErosionReaction(vec4f(2, 1, 0, 0), vec4f(0, 0, 1, 2), 0.03f));
        p.reactions.append(ErosionReaction(vec4f(0, 3, 1, 1), vec4f(1, 0, 0, 0), 0.5f));
        p.reactions.append(ErosionReaction(vec4f(1, 0, 0, 0), vec4f(0, 0, 0, 0), 0.05f));
        run(6000, p);
        const uint64_t h = gen_test::hash_bytes(hmap, sizeof(hmap)), s = gen_test::hash_bytes(surface, sizeof(surface));
        EXPECT_EQ(h, 0x72697e90e7a0b7aaull) << std::hex << "0x" << h << "ull";
        EXPECT_EQ(s, 0xa542b71f4ea597c6ull) << std::hex << "0x" << s << "ull";
    }
    setErosionTakeOver(-1);
    setTerrainThreads(-1);
    closeTerrainThreads();
}
