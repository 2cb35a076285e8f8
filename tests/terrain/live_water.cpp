// The water and lava simulation: single-step edge cases and accounting over many steps.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "live_world.h"
#include "terrain/hmThreads.h"
#include "terrain/noise.h"

using namespace HeightmapData;
using live_test::LiveWorld;

namespace
{

const float DT = 0.05f;

struct Totals
{
    double water = 0, lava = 0, rock = 0;
};

class Fluid : public LiveWorld
{
protected:
    void SetUp() override
    {
        LiveWorld::SetUp();
        steam.clear();
        ground0.assign(hmap, hmap + HMAP_CELLS);
    }

    // Starting land: also the base from which rock is counted.
    void landFrom(float (*height)(int x, int z))
    {
        for (int z = 0; z < HMAP_SIZE; z++)
            for (int x = 0; x < HMAP_SIZE; x++)
                setLand(x, z, height(x, z));
        ground0.assign(hmap, hmap + HMAP_CELLS);
    }

    Totals totals() const
    {
        Totals t;
        const Water *w = &water[0][0];
        for (int i = 0; i < HMAP_CELLS; i++)
        {
            if (w[i].depth > 0)
                t.water += w[i].depth;
            else
                t.lava -= w[i].depth;
            t.rock += double(hmap[i]) - ground0[i];
        }
        return t;
    }

    struct Steam
    {
        int x, z;
        float y, amount;
    };
    static std::vector<Steam> steam;
    static void recordSteam(int x, int z, float y, float amount)
    {
        steam.push_back({x, z, y, amount});
    }

    std::vector<float> ground0;
};
std::vector<Fluid::Steam> Fluid::steam;

TEST_F(Fluid, FlatDryWorldStaysDryAndSettlesItsTurbulence)
{
    for (int n = 0; n < 60; n++)
        simWater(DT);
    const Water *w = &water[0][0];
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        ASSERT_EQ(w[i].depth, 0.f);
        ASSERT_EQ(w[i].vx, 0.f);
        ASSERT_EQ(w[i].vz, 0.f);
        // Both faces blocked: 0.02 a step, 75 % kept.
        ASSERT_NEAR(w[i].turbulence, 0.08f, 1e-6f);
    }
}

// One unit of water in the corner cell spreads across both edges of the torus.
TEST_F(Fluid, OneCellOfWaterSpreadsToItsFourNeighbours)
{
    cell(0, 0).depth = 1.f;
    simWater(DT);
    EXPECT_FLOAT_EQ(cell(0, 0).depth, 0.6f);
    for (auto [x, z] : {std::pair{255, 0}, {0, 255}, {1, 0}, {0, 1}})
        EXPECT_FLOAT_EQ(cell(x, z).depth, 0.1f) << x << "," << z;
    EXPECT_FLOAT_EQ(cell(0, 0).vx, 0.5f);
    EXPECT_FLOAT_EQ(cell(0, 0).vz, 0.5f);
    EXPECT_FLOAT_EQ(cell(255, 0).vx, -0.5f);
    EXPECT_FLOAT_EQ(cell(0, 255).vz, -0.5f);
    EXPECT_EQ(tmpw[0][0].depth, 1.f) << "the previous state stays for the renderer";
    EXPECT_EQ(cell(2, 0).depth, 0.f);
}

// The step reads only its source: afterwards tmpw is exactly the state before it, module writes included.
TEST_F(Fluid, StepSwapsBuffersAndKeepsThePreviousState)
{
    for (int i = 0; i < HMAP_CELLS; i += 7)
        (&water[0][0])[i].depth = (i % 3 == 0) ? -1.f : 2.f;
    cell(9, 9) = {0.7f, 3.f, -2.f, 0.4f};
    std::vector<Water> before(&water[0][0], &water[0][0] + HMAP_CELLS);
    Water(*const old)[HMAP_SIZE] = water;
    simWater(DT);
    EXPECT_EQ(tmpw, old);
    EXPECT_NE(water, old);
    EXPECT_EQ(0, memcmp(before.data(), &tmpw[0][0], sizeof(Water) * HMAP_CELLS));
}

// A cell in a pit (its neighbours on higher land) keeps its fluid; what changes is evaporation or cooling.
TEST_F(Fluid, PittedCellsEvaporateAndCool)
{
    const float Kw = 1.f - 0.03f * DT, C = 0.1f * DT;
    struct Case
    {
        float depth, expected, rock;
        bool ash;
    } cases[] = {
        {0.3f, 0.3f * Kw, 0.f, false},     // slow evaporation, 0.15 % a step
        {0.01f, 0.01f * Kw, 0.f, false},
        {0.009f, 0.f, 0.f, false},         // too shallow: gone at once
        {0.5f, 0.5f, 0.f, false},          // deep enough to stay
        {0.6f, 0.6f, 0.f, false},
        {-0.002f, 0.f, 0.002f, false},     // thin lava solidifies whole, colour factor 0.2
        {-1.f, -1.f + C, C, true},         // 0.5 % cools, colour factor 0.5
    };
    for (const Case &c : cases)
    {
        SetUp();
        for (int i = 0; i < HMAP_CELLS; i++)
            hmap[i] = target_hmap[i] = 2.f;
        setLand(50, 50, 0.f);
        ground0.assign(hmap, hmap + HMAP_CELLS);
        cell(50, 50).depth = c.depth;
        simWater(DT);
        const int i = cellIndex(50, 50);
        EXPECT_NEAR(cell(50, 50).depth, c.expected, 1e-7f) << c.depth;
        EXPECT_NEAR(hmap[i], c.rock, 1e-7f) << c.depth;
        EXPECT_EQ(hmap[i], target_hmap[i]) << c.depth;
        EXPECT_EQ(surface[i].surface_type == ST_ASH, c.ash) << c.depth;
        if (c.rock > 0)
        {
            EXPECT_NE(surface[i].overlay, 0u) << "solidified lava darkens the cell";
        }
        for (int n : {cellIndex(49, 50), cellIndex(51, 50), cellIndex(50, 49), cellIndex(50, 51)})
            EXPECT_EQ((&water[0][0])[n].depth, 0.f) << c.depth;
    }
}

// Lava between walls: across a face where r * (sum of the two lava depths) < 0.05 nothing moves.
TEST_F(Fluid, ThinLavaDoesNotCrossAFace)
{
    const float C = 0.1f * DT;
    for (float depth : {0.02f, 1.f})
    {
        SetUp();
        for (int i = 0; i < HMAP_CELLS; i++)
            hmap[i] = target_hmap[i] = 5.f;
        setLand(60, 60, 1.f);
        setLand(61, 60, 0.f);
        cell(60, 60).depth = -depth;
        cell(61, 60).depth = -depth;
        simWater(DT);
        if (depth < 0.025f)
        {
            EXPECT_EQ(cell(60, 60).vx, 0.f);
            EXPECT_FLOAT_EQ(cell(61, 60).depth, -depth + depth * C);
        }
        else
        {
            EXPECT_GT(cell(60, 60).vx, 0.f);
            EXPECT_LT(cell(61, 60).depth, -depth + depth * C) << "thick lava flows downhill";
        }
    }
}

// A level that evaporation left below the neighbour's land sends nothing there, whatever the face velocity.
TEST_F(Fluid, FluidBelowANeighboursLandNeverFlowsThere)
{
    for (int i = 0; i < HMAP_CELLS; i++)
        hmap[i] = target_hmap[i] = 5.f;
    setLand(79, 80, 0.f);
    setLand(80, 80, 0.f);
    setLand(81, 80, 0.2998f);
    cell(80, 80) = {0.3f, 10.f, 0.f, 0.f};
    simWater(DT);
    EXPECT_GT(cell(80, 80).vx, 1.f) << "the face itself is open";
    EXPECT_EQ(cell(81, 80).depth, 0.f);
    EXPECT_GT(cell(79, 80).depth, 0.f) << "the lower side still gets its share";
}

// Water running into lava of depth 0.5 with q = 0.2: 0.2 of rock, 0.3 of lava left, steam at the new top.
TEST_F(Fluid, WaterMeetingLavaMakesRockAndSteam)
{
    spawn_water_vapor_fx = recordSteam;
    for (int quality : {1, 0})
    {
        SetUp();
        spawn_water_vapor_fx = recordSteam;
        gfx_quality = quality;
        for (int i = 0; i < HMAP_CELLS; i++)
            hmap[i] = target_hmap[i] = 5.f;
        setLand(100, 100, 1.5f);
        setLand(101, 100, 0.f);
        ground0.assign(hmap, hmap + HMAP_CELLS);
        cell(100, 100).depth = 1.f;
        cell(101, 100).depth = -0.5f;
        const Totals t0 = totals();
        simWater(DT);

        ASSERT_EQ(steam.size(), quality == 1 ? 1u : 0u);
        if (quality == 1)
        {
            EXPECT_EQ(steam[0].x, 101);
            EXPECT_EQ(steam[0].z, 100);
            EXPECT_FLOAT_EQ(steam[0].y, 0.5f);
            EXPECT_FLOAT_EQ(steam[0].amount, 0.2f);
        }
        // The 0.3 of lava left cools as that much lava, not as the 0.5 the step began with.
        EXPECT_FLOAT_EQ(cell(101, 100).depth, -0.3f + 0.3f * 0.1f * DT);
        EXPECT_FLOAT_EQ(land(101, 100), 0.2f + 0.3f * 0.1f * DT);
        EXPECT_FLOAT_EQ(cell(100, 100).depth, 0.8f);
        const Totals t1 = totals();
        EXPECT_NEAR(t1.lava + t1.rock, t0.lava + t0.rock, 1e-6);
        EXPECT_NEAR(t1.water, t0.water - 0.2, 1e-6);
    }
}

float rolling_hills(int x, int z)
{
    return 1.5f * sinf(float(x) * 0.09817477f) * cosf(float(z) * 0.19634954f);
}

// Deep water over hills with a mound across the corner of the torus: nothing evaporates, so the water
// total holds over many steps while the mound spreads to both sides of the edge.
TEST_F(Fluid, DeepWaterIsConservedOverManySteps)
{
    landFrom(rolling_hills);
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const bool mound = ((x + 6) & 255) < 12 && ((z + 6) & 255) < 12;
            cell(x, z).depth = 3.f - land(x, z) + (mound ? 2.f : 0.f);
        }
    // Water in the columns x0 <= x < x0 + 30 of the rows around z = 0.
    auto band = [](int x0) {
        double sum = 0;
        for (int z = -20; z < 20; z++)
            for (int x = x0; x < x0 + 30; x++)
                sum += cell(x, z).depth;
        return sum;
    };
    const Totals t0 = totals();
    const double west0 = band(220), east0 = band(6);
    for (int n = 0; n < 300; n++)
    {
        simWater(DT);
        if (n == 20)
        {
            EXPECT_GT(band(220), west0 + 1.0) << "spread west of the edge";
            EXPECT_GT(band(6), east0 + 1.0) << "spread east of it";
        }
    }
    const Water *w = &water[0][0];
    for (int i = 0; i < HMAP_CELLS; i++)
        ASSERT_GE(w[i].depth, 0.5f) << "the fixture must stay deep enough not to evaporate";
    const Totals t1 = totals();
    EXPECT_NEAR(t1.water, t0.water, t0.water * 1e-5);
    EXPECT_EQ(t1.rock, 0.0);
}

// Lava over half the hills: what cools becomes the same volume of land.
TEST_F(Fluid, LavaPlusItsRockIsConservedOverManySteps)
{
    landFrom(rolling_hills);
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < 128; x++)
            cell(x, z).depth = -(2.5f - land(x, z) * 0.5f);
    const Totals t0 = totals();
    for (int n = 0; n < 300; n++)
        simWater(DT);
    const Totals t1 = totals();
    EXPECT_GT(t1.rock, t0.lava * 0.5) << "300 steps at 0.5 % cool most of it";
    EXPECT_NEAR(t1.lava + t1.rock, t0.lava, t0.lava * 1e-5);
    EXPECT_EQ(t1.water, 0.0);
}

// Water and lava side by side with fast, uneven flows written in as the module might: where they meet
// they become rock one for one, so lava plus rock holds, and no fluid of either kind ever appears.
TEST_F(Fluid, MeetingFluidsNeverCreateFluid)
{
    spawn_water_vapor_fx = recordSteam;
    gfx_quality = 1;
    landFrom(rolling_hills);
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            Water &w = cell(x, z);
            const float d = 2.f - land(x, z) * 0.5f;
            w.depth = ((x >> 4) + (z >> 5)) & 1 ? d : -d;
            w.vx = float(int((x * 7 + z * 13) % 11) - 5);
            w.vz = float(int((x * 5 + z * 3) % 9) - 4);
        }
    Totals prev = totals();
    const double lava_rock = prev.lava + prev.rock;
    for (int n = 0; n < 100; n++)
    {
        simWater(DT);
        const Totals t = totals();
        ASSERT_LE(t.water, prev.water + 1e-3) << "step " << n;
        ASSERT_LE(t.lava + t.rock, lava_rock * (1 + 1e-5)) << "step " << n;
        ASSERT_GE(t.lava + t.rock, lava_rock * (1 - 1e-5)) << "step " << n;
        prev = t;
    }
    EXPECT_GT(steam.size(), 100u);
}

// The whole grids after many steps of two full worlds (bands of water and lava on hills; a checkerboard of both
// with uneven flows), as the step gave them before any change to its speed: a faster step must give them bit
// for bit, with any number of worker threads, four or eight lanes at a time, with the rows beside each band
// shared or computed again, and also where one halo row leaves the bands' starting rows wrong so often that many
// bands run a second time.
TEST_F(Fluid, FullWorldsReachTheKnownStateBitForBit)
{
    unsigned char savedPerm[512];
    memcpy(savedPerm, noise_perm, sizeof(savedPerm));
    for (int i = 0; i < 512; i++)
        noise_perm[i] = (unsigned char)((i & 255) * 167 + 13);
    spawn_water_vapor_fx = recordSteam;
    gfx_quality = 1;

    auto hash = [](uint64_t h, const void *p, size_t n) {
        const unsigned char *b = (const unsigned char *)p;
        for (size_t i = 0; i < n; i++)
            h = (h ^ b[i]) * 0x100000001B3ull;
        return h;
    };
    struct Case
    {
        const char *name;
        void (*fill)(int x, int z, float land, Water &w);
        uint64_t expect;
    } cases[] = {
        {"bands",
         [](int x, int, float land, Water &w) { w.depth = x < 64 ? 7.f - land : x < 128 ? land - 7.f : 0.f; },
         0x6a48530dd44a6c87ull},
        {"checkerboard",
         [](int x, int z, float land, Water &w) {
             const float d = 2.f - land * 0.5f;
             w.depth = (x & 127) > 100 ? 0.f : ((x >> 4) + (z >> 5)) & 1 ? d : -d;
             w.vx = float(int((x * 7 + z * 13) % 11) - 5);
             w.vz = float(int((x * 5 + z * 3) % 9) - 4);
         },
         0x6aac42ae196e95d2ull},
        // Currents of up to two cells a step along x and one along z, so that back-traces leave the cell's
        // own corner and the rows beside it.
        {"fast currents",
         [](int x, int z, float land, Water &w) {
             w.depth = (x & 63) < 44 ? 3.f - land * 0.25f : land * 0.25f - 1.5f;
             w.vx = float((x * 11 + z * 7) % 81 - 40);
             w.vz = float((x * 3 + z * 17) % 41 - 20);
         },
         0x751c0142f26c4ac6ull},
    };
    const struct
    {
        int workers, halo;
        bool avx2, shared;
    } runs[] = {{-1, 4, true, true},  {0, 4, true, true},  {3, 4, true, true},
                {-1, 1, true, true},  {-1, 4, false, true}, {0, 4, false, true}, {-1, 4, true, false}};
    for (const auto &run : runs)
    {
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(testing::Message() << run.workers << " workers, halo " << run.halo
                                            << (run.avx2 ? ", eight lanes" : ", four lanes")
                                            << (run.shared ? "" : ", edges computed again"));
            setTerrainThreads(run.workers);
            setFluidHaloRows(run.halo);
            setFluidAvx2(run.avx2);
            setFluidSharedEdges(run.shared);
            takeFluidRedoneBands();
            reset_flat_rock_world();
            landFrom(rolling_hills);
            for (int z = 0; z < HMAP_SIZE; z++)
                for (int x = 0; x < HMAP_SIZE; x++)
                    c.fill(x, z, land(x, z), cell(x, z));
            memcpy(tmpw, water, sizeof(water_buf0));
            for (int n = 0; n < 200; n++)
                simWater(DT);
            uint64_t h = 0xCBF29CE484222325ull;
            h = hash(h, hmap, sizeof(hmap));
            for (int i = 0; i < HMAP_CELLS; i++)
            {
                h = hash(h, &surface[i].color, sizeof(uint32_t));
                h = hash(h, &surface[i].overlay, sizeof(uint32_t));
            }
            h = hash(h, water, sizeof(water_buf0));
            h = hash(h, tmpw, sizeof(water_buf0));
            EXPECT_EQ(h, c.expect) << std::hex << "0x" << h << "ull";
            if (run.halo == 1)
            {
                EXPECT_GT(takeFluidRedoneBands(), 0);
            }
        }
    }
    setFluidHaloRows(4);
    setFluidAvx2(true);
    setFluidSharedEdges(true);
    setTerrainThreads(-1);
    closeTerrainThreads();
    memcpy(noise_perm, savedPerm, sizeof(savedPerm));
}

} // namespace
