// The terrain renderer's CPU side: camera cell, fluid levels and their blend, land, patch, fluid, horizon and
// map lists, house cells handed to the module, flow-coordinate resets, packed fields, upload rectangles.
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "hmRenderTest.h"
#include "support/deathTest.h"

using namespace hm_test;

namespace
{

class HmLists : public TerrainState
{
};

TEST_F(HmLists, CameraCellRoundsHalfUpAndFollowsTheCamera)
{
    struct Case
    {
        float cam;
        int cell;
    } cases[] = {{10.5f, 11}, {-0.5f, 0}, {0.49f, 0}, {2.5f, 3}, {255.6f, 256}, {-130.2f, -130}, {700.f, 700}};
    for (const Case &c : cases)
    {
        int cx = 0, cz = 0;
        HR::cameraCell(c.cam, c.cam - 1.f, cx, cz);
        EXPECT_EQ(cx, c.cell) << c.cam;
        EXPECT_EQ(cz, c.cell - 1) << c.cam;
    }
}

struct LevelCase
{
    const char *name;
    int quality;
    int x; // the cell tested is (x, 10)
    // (dx, dz, land height, depth) around it; the cell itself is (0, 0).
    std::vector<std::array<float, 4>> cells;
    float water, lava; // expected levels of cell (10, 10)
};

TEST_F(HmLists, FluidLevelsFollowThresholdsAndTheShoreRule)
{
    const float NONE = HR::NO_LEVEL;
    const LevelCase cases[] = {
        {"high: depth 0.01 is dry", 1, 10, {{0, 0, 5, 0.01f}}, NONE, NONE},
        {"high: just above 0.01 is wet", 1, 10, {{0, 0, 5, 0.011f}}, 5.011f, NONE},
        {"low: 0.05 is dry", 0, 10, {{0, 0, 5, 0.05f}}, NONE, NONE},
        {"low: above 0.1 is wet", 0, 10, {{0, 0, 5, 0.5f}}, 5.5f, NONE},
        {"shore: mean of wet neighbours above the land is lowered to it", 1, 10,
         {{0, 0, 5, 0}, {1, 0, 4, 3}, {-1, 0, 3, 1}}, 5.f, NONE},
        {"shore: mean below the land is kept", 1, 10, {{0, 0, 5, 0}, {1, 1, 2, 1}, {-1, -1, 1, 1}}, 2.5f, NONE},
        {"lava -2 on land 5", 1, 10, {{0, 0, 5, -2}}, NONE, 7.f},
        {"lava shore next to a lava cell, water beside", 1, 10, {{0, 0, 5, 0}, {0, 1, 3, -1}, {0, -1, 4, 0.5f}}, 4.5f,
         4.f},
        {"wrapped neighbours count", 1, 0, {{0, 0, 5, 0}, {-1, 0, 9, 1}}, 5.f, NONE},
    };
    for (const LevelCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        reset_world();
        gfx_quality = c.quality;
        const int bx = c.x, bz = 10;
        for (const auto &v : c.cells)
        {
            const int x = bx + int(v[0]), z = bz + int(v[1]);
            hmap[cellIndex(x, z)] = v[2];
            cell_water(x, z).depth = v[3];
        }
        const int before = HR::fluidBuf;
        HR::updateFluidMesh(0.05f);
        EXPECT_NE(HR::fluidBuf, before);
        const HR::FluidLevel l = HR::fluidLevels[HR::fluidBuf][cellIndex(bx, bz)];
        EXPECT_FLOAT_EQ(l.water, c.water);
        EXPECT_FLOAT_EQ(l.lava, c.lava);
        EXPECT_TRUE(HR::fullUpdate);
    }
}

TEST_F(HmLists, AFullUpdateFromOutsideDropsTheFluidOfTheOldWorld)
{
    for (int quality : {0, 1})
    {
        gfx_quality = quality;
        cell_water(50, 50).depth = 2.f;
        HR::updateFluidMesh(0.05f);
        HR::updateFluidMesh(0.05f);
        HR::interpFluidLevels(0.5f);
        ASSERT_FLOAT_EQ(HR::frameFluidLevels[cellIndex(50, 50)].water, 2.f);
        // A new world: dry, with lava elsewhere.
        cell_water(50, 50).depth = 0.f;
        cell_water(80, 20).depth = -1.f;
        HR::setFullUpdate();
        for (float f : {0.f, 0.5f, 1.f})
        {
            HR::interpFluidLevels(f);
            EXPECT_EQ(HR::frameFluidLevels[cellIndex(50, 50)].water, HR::NO_LEVEL);
            EXPECT_FLOAT_EQ(HR::frameFluidLevels[cellIndex(80, 20)].lava, 1.f);
        }
        cell_water(80, 20).depth = 0.f;
    }
}

TEST_F(HmLists, FrameLevelsBlendThePreviousAndLatestUpdate)
{
    const float NONE = HR::NO_LEVEL;
    struct Case
    {
        float prev, next, f, expect;
    } cases[] = {{NONE, 3, 0.5f, 3}, {2, NONE, 0.5f, 2}, {2, 4, 0.5f, 3},    {2, 4, 0, 2},
                 {2, 4, 1, 4},       {2, 4, 1.5f, 5},    {NONE, NONE, 0.5f, NONE}};
    HR::fluidBuf = 1;
    for (size_t i = 0; i < std::size(cases); i++)
    {
        HR::fluidLevels[0][i] = {cases[i].prev, cases[i].next};
        HR::fluidLevels[1][i] = {cases[i].next, cases[i].prev};
    }
    for (const Case &c : cases)
    {
        HR::interpFluidLevels(c.f);
        const size_t i = &c - cases;
        EXPECT_FLOAT_EQ(HR::frameFluidLevels[i].water, c.expect) << i;
        // The lava lane holds the same pair the other way round.
        const float back = c.prev == NONE ? c.next : c.next == NONE ? c.prev : c.next + (c.prev - c.next) * c.f;
        EXPECT_FLOAT_EQ(HR::frameFluidLevels[i].lava, back) << i;
    }
}

// Quads of a land index list as their top-left grid vertex.
static std::set<int> quads_of(const std::vector<uint16_t> &ind, int quads)
{
    std::set<int> out;
    for (int q = 0; q < quads; q++)
        out.insert(ind[q * 6]);
    return out;
}

TEST_F(HmLists, LandAndPatchesCoverTheCircleOnce)
{
    std::vector<uint16_t> ind(HR::LAND_IB_INDICES);
    std::vector<HR::PatchInstance> inst(HR::MAX_PATCH_INSTANCES);
    const int x0 = 7 - 128, z0 = -3 - 128;
    const int quads = HR::buildLandIndices(x0, z0, ind.data());
    EXPECT_EQ(quads, 48652);
    EXPECT_EQ(HR::buildPatchInstances(x0, z0, inst.data()), 4096);
    EXPECT_EQ(HR::queuedBuildingCount(), 0);
    const std::set<int> q = quads_of(ind, quads);
    EXPECT_EQ((int)q.size(), quads) << "a quad listed twice";
    for (int a : q)
    {
        const int i = a & 255, j = a >> 8;
        EXPECT_LE((2 * i - 255) * (2 * i - 255) + (2 * j - 255) * (2 * j - 255), 67600);
        EXPECT_FALSE(i >= 95 && i <= 158 && j >= 95 && j <= 158) << "outer quad inside the patch block";
    }
    for (int k = 0; k < quads * 6; k += 6)
    {
        const int a = ind[k];
        EXPECT_EQ(ind[k + 1], a + 256);
        EXPECT_EQ(ind[k + 2], a + 1);
        EXPECT_EQ(ind[k + 5], a + 257);
    }
    // The patch block: 33 cells before to 30 after the camera cell.
    EXPECT_EQ(inst[0].x, 7 - 33);
    EXPECT_EQ(inst[0].z, -3 - 33);
    EXPECT_EQ(inst[4095].x, 7 + 30);
    EXPECT_EQ(inst[4095].z, -3 + 30);
}

// Bumpy land: every cell differs from the mean of its neighbours, so a coarser level shows everywhere.
static void make_bumpy_heights()
{
    HR::interpFluidLevels(0.f); // no water or lava
    for (int z = 0; z < 256; z++)
        for (int x = 0; x < 256; x++)
            HR::curh[cellIndex(x, z)] = 8.f * sinf(float(x) * 0.3f) * cosf(float(z) * 0.23f) + 0.7f * float((x * 7 ^ z * 13) % 5);
}

// Heights of drawn triangles at the world points origin + k step (k = 0..n-1 along x and z).
struct LandSurface
{
    int n;
    float origin, step;
    std::vector<float> h;

    LandSurface(int n_ = 640, float origin_ = -160.f, float step_ = 0.5f)
        : n(n_), origin(origin_), step(step_), h((size_t)n_ * n_, NAN)
    {
    }
    float &at(float x, float z) { return h[(size_t)lroundf((z - origin) / step) * n + lroundf((x - origin) / step)]; }

    void add(const HR::LandVertex *v, const uint16_t *ind, int triangles)
    {
        for (int t = 0; t < triangles; t++)
        {
            const HR::LandVertex &a = v[ind[3 * t]], &b = v[ind[3 * t + 1]], &c = v[ind[3 * t + 2]];
            const int k0 = (int)ceilf((std::min({a.x, b.x, c.x}) - origin) / step);
            const int k1 = (int)floorf((std::max({a.x, b.x, c.x}) - origin) / step);
            const int l0 = (int)ceilf((std::min({a.z, b.z, c.z}) - origin) / step);
            const int l1 = (int)floorf((std::max({a.z, b.z, c.z}) - origin) / step);
            const float det = float((b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z));
            for (int l = std::max(l0, 0); l <= std::min(l1, n - 1); l++)
                for (int k = std::max(k0, 0); k <= std::min(k1, n - 1); k++)
                {
                    const float px = origin + k * step - a.x, pz = origin + l * step - a.z;
                    const float u = (px * (c.z - a.z) - (c.x - a.x) * pz) / det;
                    const float w = ((b.x - a.x) * pz - px * (b.z - a.z)) / det;
                    if (u < -1e-6f || w < -1e-6f || u + w > 1.f + 1e-6f)
                        continue;
                    h[(size_t)l * n + k] = a.h + (b.h - a.h) * u + (c.h - a.h) * w;
                }
        }
    }
    // The largest change from another surface where both have land.
    float jump(const LandSurface &o) const
    {
        float worst = 0.f;
        for (size_t i = 0; i < h.size(); i++)
            if (!std::isnan(h[i]) && !std::isnan(o.h[i]))
                worst = std::max(worst, fabsf(h[i] - o.h[i]));
        return worst;
    }
};

/* Checks a triangle list over a grid with rows of L vertices: every triangle turns the way a cell's does, they
   cover exactly the quads `drawn` says (by area), and every edge is either shared by two triangles of opposite
   turn or one quad long between a drawn quad and one that is not (no crack, no T-junction). */
template <class Drawn> static void expect_watertight(const uint16_t *ind, int tris, int L, Drawn drawn)
{
    long long area2 = 0, quads = 0;
    for (int j = 0; j < L - 1; j++)
        for (int i = 0; i < L - 1; i++)
            quads += drawn(i, j);
    std::map<std::pair<int, int>, int> edges;
    for (int t = 0; t < tris; t++)
    {
        const int a = ind[3 * t], b = ind[3 * t + 1], c = ind[3 * t + 2];
        const int ax = a % L, az = a / L, bx = b % L, bz = b / L, cx = c % L, cz = c / L;
        const int cross = (bx - ax) * (cz - az) - (cx - ax) * (bz - az);
        ASSERT_LT(cross, 0) << "triangle " << t << " turned the other way or empty";
        area2 -= cross;
        edges[{a, b}]++, edges[{b, c}]++, edges[{c, a}]++;
    }
    EXPECT_EQ(area2, 2 * quads) << "quads covered";
    auto is_drawn = [&](int i, int j) { return i >= 0 && j >= 0 && i < L - 1 && j < L - 1 && drawn(i, j); };
    int open = 0;
    for (const auto &e : edges)
    {
        ASSERT_EQ(e.second, 1) << "edge drawn twice the same way";
        if (edges.count({e.first.second, e.first.first}))
            continue;
        const int ax = e.first.first % L, az = e.first.first / L, bx = e.first.second % L, bz = e.first.second / L;
        bool border = false;
        if (abs(ax - bx) + abs(az - bz) == 1)
            border = az == bz ? is_drawn(std::min(ax, bx), az - 1) != is_drawn(std::min(ax, bx), az)
                              : is_drawn(ax - 1, std::min(az, bz)) != is_drawn(ax, std::min(az, bz));
        open += !border;
    }
    EXPECT_EQ(open, 0) << "edges without a neighbour inside the drawn area";
}

// The land in distance levels covers the same cells as one quad per cell, with every inner edge shared by two
// triangles of opposite turn (no crack, no T-junction), in fewer triangles; house cells still go to the module
// once each, and cells under water or lava keep their corners' heights.
TEST_F(HmLists, LandInDistanceLevelsCoversTheCellsWithoutCracks)
{
    make_bumpy_heights();
    struct Case
    {
        float camx, camz;
    } cases[] = {{7.3f, -3.6f}, {-0.5f, 300.7f}, {130.f, 61.9f}, {1001.55f, -77.45f}};
    // Houses near, in the middle ring and far away.
    const int houses[][2] = {{5, -2}, {-40, 50}, {70, 10}, {-20, -100}, {101, -60}, {0, 126}};
    std::vector<uint16_t> ind(HR::LAND_IB_INDICES);
    std::vector<HR::LandVertex> v(HMAP_CELLS);
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.camx);
        int cx, cz;
        HR::cameraCell(k.camx, k.camz, cx, cz);
        const int x0 = cx - 128, z0 = cz - 128;
        for (int c = 0; c < HMAP_CELLS; c++)
            surface[c] = rock_cell();
        for (const auto &h : houses)
            surface[cellIndex(cx + h[0], cz + h[1])].ground_type = GT_HOUSE;
        // A pond in the middle ring and a lava cell far out keep their cells.
        HR::interpFluidLevels(0.f);
        for (int dz = 0; dz < 3; dz++)
            for (int dx = 0; dx < 5; dx++)
                HR::frameFluidLevels[cellIndex(cx - 75 + dx, cz + 30 + dz)].water = 1.f;
        HR::frameFluidLevels[cellIndex(cx + 60, cz + 95)].lava = 2.f;
        HR::clearBuildingQueue();
        HR::buildLandIndices(x0, z0, ind.data());
        const int houses_drawn = HR::queuedBuildingCount();
        EXPECT_GE(houses_drawn, 4);
        HR::clearBuildingQueue();
        int quads = 0;
        const int tris = HR::buildLandIndicesLod(x0, z0, k.camx, k.camz, ind.data(), quads);
        HR::buildLandVerticesLod(x0, z0, k.camx, k.camz, v.data());
        EXPECT_LT(tris, 48652);
        EXPECT_EQ(HR::queuedBuildingCount(), houses_drawn);

        for (int t = 0; t < tris; t++)
            EXPECT_EQ(v[ind[3 * t]].x, x0 + ind[3 * t] % 256);
        expect_watertight(ind.data(), tris, 256, [&](int i, int j) {
            return (2 * i - 255) * (2 * i - 255) + (2 * j - 255) * (2 * j - 255) <= 67600 &&
                   !(i >= 95 && i <= 158 && j >= 95 && j <= 158) &&
                   surface[cellIndex(x0 + i, z0 + j)].ground_type != GT_HOUSE;
        });
        for (int dx = 0; dx <= 5; dx++)
        {
            const int i = cx - 75 + dx - x0, j = cz + 30 - z0;
            EXPECT_EQ(v[j * 256 + i].h, HR::curh[cellIndex(cx - 75 + dx, cz + 30)]) << dx;
        }
        EXPECT_EQ(v[(cz + 96 - z0) * 256 + cx + 61 - x0].h, HR::curh[cellIndex(cx + 61, cz + 96)]);
    }
}

// Far from the camera, land under a lake at least half a unit deep at every vertex of its blocks is drawn in
// distance levels like dry land and stays under the water; land under shallower water keeps its cells' heights.
TEST_F(HmLists, LandUnderDeepWaterTakesTheDistanceLevels)
{
    make_bumpy_heights();
    for (int c = 0; c < HMAP_CELLS; c++)
        surface[c] = rock_cell();
    const float camx = 7.3f, camz = -3.6f;
    int cx, cz;
    HR::cameraCell(camx, camz, cx, cz);
    const int x0 = cx - 128, z0 = cz - 128;
    // Two lakes in the outer levels, east and west of the camera: the western one 0.3 deep over every cell, the
    // eastern one as deep or level with its highest land plus a half.
    auto in_lake = [](int dx, int dz) { return abs(dx) >= 70 && abs(dx) <= 110 && abs(dz) <= 20; };
    float bed = -INFINITY;
    for (int dz = -20; dz <= 20; dz++)
        for (int dx = 70; dx <= 110; dx++)
            bed = std::max(bed, HR::curh[cellIndex(cx + dx, cz + dz)]);
    const float deep_level = bed + 0.5f;
    std::vector<uint16_t> ind(HR::LAND_IB_INDICES);
    std::vector<HR::LandVertex> v(HMAP_CELLS);
    int tris[2] = {};
    for (int deep : {0, 1})
    {
        SCOPED_TRACE(deep ? "deep" : "shallow");
        HR::interpFluidLevels(0.f);
        for (int dz = -20; dz <= 20; dz++)
            for (int dx = -110; dx <= 110; dx++)
                if (in_lake(dx, dz))
                {
                    const int c = cellIndex(cx + dx, cz + dz);
                    HR::frameFluidLevels[c].water = deep && dx > 0 ? deep_level : HR::curh[c] + 0.3f;
                }
        int quads = 0;
        tris[deep] = HR::buildLandIndicesLod(x0, z0, camx, camz, ind.data(), quads);
        HR::buildLandVerticesLod(x0, z0, camx, camz, v.data());
        expect_watertight(ind.data(), tris[deep], 256, [&](int i, int j) {
            return (2 * i - 255) * (2 * i - 255) + (2 * j - 255) * (2 * j - 255) <= 67600 &&
                   !(i >= 95 && i <= 158 && j >= 95 && j <= 158);
        });
        int moved[2] = {};
        for (int dz = -20; dz <= 20; dz++)
            for (int dx = -110; dx <= 110; dx++)
                if (in_lake(dx, dz))
                {
                    const int i = cx + dx - x0, j = cz + dz - z0;
                    moved[dx > 0] += v[j * 256 + i].h != HR::curh[cellIndex(cx + dx, cz + dz)];
                }
        EXPECT_EQ(moved[0], 0) << "land under shallow water moved";
        if (deep)
        {
            EXPECT_GT(moved[1], 200);
            LandSurface s;
            s.add(v.data(), ind.data(), tris[deep]);
            for (int dz = -20; dz < 20; dz++)
                for (int dx = 70; dx < 110; dx++)
                    EXPECT_LE(s.at(float(cx + dx) + 0.5f, float(cz + dz) + 0.5f), deep_level - 0.5f);
        }
        else
            EXPECT_EQ(moved[1], 0);
    }
    EXPECT_LT(tris[1], tris[0] - 1000);
}

// As the camera flies, the drawn land changes smoothly: no point of it jumps when blocks change level or the
// camera enters another cell, on dry land and beside a channel of water whose cells keep their heights while the
// blocks beside it cross the coarsest level's border.
TEST_F(HmLists, LandInDistanceLevelsChangesSmoothlyWithTheCamera)
{
    std::vector<uint16_t> ind(HR::LAND_IB_INDICES);
    std::vector<HR::LandVertex> v(HMAP_CELLS);
    auto surface_at = [&](float camx, float camz) {
        int cx, cz;
        HR::cameraCell(camx, camz, cx, cz);
        int quads = 0;
        const int tris = HR::buildLandIndicesLod(cx - 128, cz - 128, camx, camz, ind.data(), quads);
        HR::buildLandVerticesLod(cx - 128, cz - 128, camx, camz, v.data());
        LandSurface s;
        s.add(v.data(), ind.data(), tris);
        return s;
    };
    for (bool channel : {false, true})
    {
        SCOPED_TRACE(channel ? "channel" : "dry");
        make_bumpy_heights();
        if (channel)
            for (int x = 96; x < 128; x++)
                HR::frameFluidLevels[cellIndex(x, 8)].water = 9.f;
        float worst = 0.f, full_morph = 0.f;
        LandSurface prev = surface_at(10.f, 3.f);
        for (int k = 1; k <= 60; k++)
        {
            LandSurface cur = surface_at(10.f + 0.1f * float(k), 3.f + 0.07f * float(k));
            worst = std::max(worst, cur.jump(prev));
            prev = std::move(cur);
        }
        // Far away the land is the coarse surface: it differs from the cells' heights there.
        LandSurface s = surface_at(10.f, 3.f);
        for (int x = 120; x < 124; x++)
            full_morph = std::max(full_morph, fabsf(s.at(float(x) + 0.5f, 3.f) -
                                                    0.5f * (HR::curh[cellIndex(x, 3)] + HR::curh[cellIndex(x + 1, 3)])));
        EXPECT_LT(worst, 0.1f) << "a jump of the drawn land between two nearby camera positions";
        EXPECT_GT(full_morph, 0.f);
    }
}

// Water and lava in distance levels cover the same wet quads as one quad per cell without cracks, in fewer
// triangles; vertices near a shore keep their values, and as the camera flies the water's surface changes
// smoothly while far away it lies on the coarse surface.
TEST_F(HmLists, FluidsInDistanceLevelsCoverTheWetQuadsWithoutCracksAndChangeSmoothly)
{
    gfx_quality = 0;
    HR::interpFluidLevels(0.f);
    // A wavy lake over most of the world with a round island and a ragged shore; a lava field beside it.
    auto wet = [](int x, int z) {
        x &= 255, z &= 255;
        const int dx = x - 128, dz = z - 128;
        return dx * dx + dz * dz > 100 && !(x % 37 == 5 && z % 41 == 7) && !(dx > 90 && dz > 60);
    };
    for (int z = 0; z < 256; z++)
        for (int x = 0; x < 256; x++)
        {
            HR::FluidLevel &l = HR::frameFluidLevels[cellIndex(x, z)];
            if (wet(x, z))
                l.water = 5.f + 2.f * sinf(float(x) * 0.3f) * cosf(float(z) * 0.2f);
            else if (x - 128 > 90 && z - 128 > 60)
                l.lava = 3.f + float((x + z) % 3);
        }
    std::vector<uint16_t> wi(HR::FLUID_IB_INDICES), li(HR::FLUID_IB_INDICES);
    std::vector<HR::FluidVertexLow> wv(HMAP_CELLS), lv(HMAP_CELLS);
    auto build = [&](float camx, float camz, int &wt, int &lt) {
        int cx, cz;
        HR::cameraCell(camx, camz, cx, cz);
        HR::buildFluidIndicesLod(cx - 128, cz - 128, camx, camz, wi.data(), li.data(), wt, lt);
        HR::buildFluidVerticesLod(cx - 128, cz - 128, camx, camz, 0.f, false, wv.data(), lv.data());
    };
    const float cams[][2] = {{128.3f, 128.6f}, {-40.5f, 300.2f}, {200.f, 230.9f}};
    for (const auto &cam : cams)
    {
        SCOPED_TRACE(cam[0]);
        int cx, cz, nw, nl, wt, lt;
        HR::cameraCell(cam[0], cam[1], cx, cz);
        const int x0 = cx - 128, z0 = cz - 128;
        HR::buildFluidIndices(x0, z0, wi.data(), li.data(), nw, nl);
        build(cam[0], cam[1], wt, lt);
        EXPECT_LT(wt, 2 * nw * 3 / 4) << "the far water in fewer triangles";
        EXPECT_LE(lt, 2 * nl);
        auto in_circle = [](int i, int j) { return (2 * i - 255) * (2 * i - 255) + (2 * j - 255) * (2 * j - 255) <= 67600; };
        auto drawn = [&](bool lava) {
            return [&, lava](int i, int j) {
                for (int c = 0; c < 4; c++)
                {
                    const HR::FluidLevel &l = HR::frameFluidLevels[cellIndex(x0 + i + (c & 1), z0 + j + (c >> 1))];
                    if ((lava ? l.lava : l.water) == HR::NO_LEVEL)
                        return false;
                }
                return in_circle(i, j);
            };
        };
        expect_watertight(wi.data(), wt, 256, drawn(false));
        expect_watertight(li.data(), lt, 256, drawn(true));
        // A wet vertex beside a dry cell keeps its level.
        int shore = 0;
        for (int v = 0; v < HMAP_CELLS; v++)
        {
            const int x = x0 + v % 256, z = z0 + v / 256;
            if (v % 256 == 0 || v % 256 == 255 || v < 256 || v >= HMAP_CELLS - 256 || !wet(x, z) ||
                (wet(x - 1, z) && wet(x + 1, z) && wet(x, z - 1) && wet(x, z + 1)))
                continue;
            shore++;
            EXPECT_EQ(wv[v].level, HR::frameFluidLevels[cellIndex(x, z)].water) << x << ", " << z;
        }
        EXPECT_GT(shore, 100);
    }
    // A flight across level borders and camera cells.
    auto surface_at = [&](float camx, float camz) {
        int wt, lt;
        build(camx, camz, wt, lt);
        std::vector<HR::LandVertex> v(HMAP_CELLS);
        for (int k = 0; k < HMAP_CELLS; k++)
            v[k] = {wv[k].x, wv[k].z, wv[k].level};
        LandSurface s;
        s.add(v.data(), wi.data(), wt);
        return s;
    };
    float worst = 0.f;
    LandSurface prev = surface_at(10.f, 3.f);
    for (int k = 1; k <= 40; k++)
    {
        LandSurface cur = surface_at(10.f + 0.1f * float(k), 3.f + 0.07f * float(k));
        worst = std::max(worst, cur.jump(prev));
        prev = std::move(cur);
    }
    EXPECT_LT(worst, 0.1f) << "a jump of the drawn water between two nearby camera positions";
    LandSurface s = surface_at(10.f, 3.f);
    float full_morph = 0.f;
    for (int x = 120; x < 128; x++)
        full_morph = std::max(full_morph, fabsf(s.at(float(x) + 0.5f, 3.f) -
                                                0.5f * (HR::frameFluidLevels[cellIndex(x, 3)].water +
                                                        HR::frameFluidLevels[cellIndex(x + 1, 3)].water)));
    EXPECT_GT(full_morph, 0.f) << "far water on the coarse surface";
}

TEST_F(HmLists, HouseCellsGoToTheModuleOncePerFrameInsteadOfGeometry)
{
    set_camera(-0.5f, 30.f, 300.7f); // camera cell (0, 301)
    int cx, cz;
    HR::cameraCell(-0.5f, 300.7f, cx, cz);
    ASSERT_EQ(cx, 0);
    ASSERT_EQ(cz, 301);
    struct House
    {
        int dx, dz;
        bool drawn;
    } houses[] = {{5, -2, true}, {-33, 30, true}, {100, 0, true}, {-128, 0, true}, {120, 120, false}};
    for (const House &h : houses)
        surface[cellIndex(cx + h.dx, cz + h.dz)].ground_type = GT_HOUSE;

    std::vector<uint16_t> ind(HR::LAND_IB_INDICES);
    std::vector<HR::PatchInstance> inst(HR::MAX_PATCH_INSTANCES);
    const int x0 = cx - 128, z0 = cz - 128;
    EXPECT_EQ(HR::buildPatchInstances(x0, z0, inst.data()), 4096 - 2);
    EXPECT_EQ(HR::buildLandIndices(x0, z0, ind.data()), 48652 - 2);
    HR::flushBuildingQueue();
    EXPECT_EQ(HR::queuedBuildingCount(), 0);

    ASSERT_EQ(building_calls.size(), 4u);
    for (const House &h : houses)
    {
        int n = 0;
        for (const BuildingCall &b : building_calls)
            if (b.x == cx + h.dx && b.z == cz + h.dz)
            {
                n++;
                EXPECT_EQ(b.cell, &surface[cellIndex(b.x, b.z)]);
            }
        EXPECT_EQ(n, h.drawn ? 1 : 0) << h.dx << "," << h.dz;
    }

    // Without a module nothing is called and the queue still empties.
    render_building = nullptr;
    HR::buildLandIndices(x0, z0, ind.data());
    HR::flushBuildingQueue();
    EXPECT_EQ(HR::queuedBuildingCount(), 0);
}

TEST_F(HmLists, LandVerticesAreUnwrappedAroundTheCamera)
{
    for (int c = 0; c < HMAP_CELLS; c++)
        HR::curh[c] = float(c & 255) + float(c >> 8) / 1000.f;
    std::vector<HR::LandVertex> v(HMAP_CELLS);
    const int x0 = -300 - 128, z0 = 700 - 128;
    HR::buildLandVertices(x0, z0, v.data());
    EXPECT_EQ(v[0].x, -428);
    EXPECT_EQ(v[0].z, 572);
    EXPECT_FLOAT_EQ(v[0].h, HR::curh[cellIndex(-428, 572)]);
    const HR::LandVertex &last = v[255 * 256 + 255];
    EXPECT_EQ(last.x, -428 + 255);
    EXPECT_EQ(last.z, 572 + 255);
    EXPECT_FLOAT_EQ(last.h, HR::curh[cellIndex(-428 + 255, 572 + 255)]);
}

TEST_F(HmLists, FluidVerticesPackTheirFieldsClamped)
{
    gfx_quality = 1;
    // Lava 2 deep on land at 5, unchanged over two updates.
    hmap[cellIndex(3, 4)] = HR::curh[cellIndex(3, 4)] = 5.f;
    cell_water(3, 4).depth = -2.f;
    tmpw[4][3].depth = -2.f;
    // Water whose turbulence and speed would overflow a short.
    cell_water(9, 4) = {3.f, 100.f, 100.f, 500.f};
    tmpw[4][9] = {3.f, 100.f, 100.f, 500.f};
    HR::updateFluidMesh(0.f);
    HR::updateFluidMesh(0.f);
    HR::interpFluidLevels(0.5f);

    std::vector<HR::FluidVertexHigh> wv(HMAP_CELLS), lv(HMAP_CELLS);
    HR::buildFluidVertices(0, 0, 0.5f, true, wv.data(), lv.data());
    const HR::FluidVertexHigh &lava = lv[4 * 256 + 3];
    EXPECT_FLOAT_EQ(lava.level, 7.f);
    EXPECT_EQ(lava.a, 2048);
    EXPECT_EQ(lava.x, 3);
    EXPECT_EQ(lava.z, 4);
    const HR::FluidVertexHigh &w = wv[4 * 256 + 9];
    EXPECT_FLOAT_EQ(w.level, 3.f);
    EXPECT_EQ(w.a, 32767) << "turbulence x 256 clamped";
    EXPECT_EQ(w.b, 32767) << "speed^2 x 256 clamped";
    EXPECT_EQ(lv[4 * 256 + 9].a, 0) << "no lava: depth 0";

    // Low quality: turbulence and lava depth unpacked.
    std::vector<HR::FluidVertexLow> wl(HMAP_CELLS), ll(HMAP_CELLS);
    HR::buildFluidVertices(0, 0, 0.5f, false, wl.data(), ll.data());
    EXPECT_FLOAT_EQ(ll[4 * 256 + 3].value, 2.f);
    EXPECT_FLOAT_EQ(ll[4 * 256 + 3].level, 7.f);
    EXPECT_FLOAT_EQ(wl[4 * 256 + 9].value, 500.f);
}

TEST_F(HmLists, FluidVerticesBlendFlowTurbulenceAndSpeed)
{
    gfx_quality = 1;
    HR::flowBuf = 1;
    HR::flowCoords[0][0] = vec4f(0, 10, 20, 30);
    HR::flowCoords[1][0] = vec4f(2, 14, 20, 40);
    tmpw[0][0] = {1.f, 1.f, 0.f, 0.25f};
    water[0][0] = {1.f, 0.f, 2.f, 0.75f};
    HR::frameFluidLevels[0] = {1.f, HR::NO_LEVEL};
    std::vector<HR::FluidVertexHigh> wv(HMAP_CELLS), lv(HMAP_CELLS);
    HR::buildFluidVertices(0, 0, 0.5f, true, wv.data(), lv.data());
    EXPECT_FLOAT_EQ(wv[0].flow[0], 1.f);
    EXPECT_FLOAT_EQ(wv[0].flow[1], 12.f);
    EXPECT_FLOAT_EQ(wv[0].flow[2], 20.f);
    EXPECT_FLOAT_EQ(wv[0].flow[3], 35.f);
    EXPECT_EQ(wv[0].a, 128);               // turbulence 0.5
    EXPECT_EQ(wv[0].b, int(2.5f * 256.f)); // speed^2 from 1 to 4
}

TEST_F(HmLists, OneWetCellMakesFourWaterQuads)
{
    gfx_quality = 1;
    set_camera(10.f, 20.f, 10.f);
    hmap[cellIndex(10, 10)] = 0.f;
    cell_water(10, 10).depth = 1.f;
    HR::updateFluidMesh(0.05f);
    HR::updateFluidMesh(0.05f);
    HR::interpFluidLevels(1.f);
    std::vector<uint16_t> wi(HR::FLUID_IB_INDICES), li(HR::FLUID_IB_INDICES);
    int nw = -1, nl = -1;
    const int x0 = 10 - 128, z0 = 10 - 128;
    HR::buildFluidIndices(x0, z0, wi.data(), li.data(), nw, nl);
    EXPECT_EQ(nw, 4);
    EXPECT_EQ(nl, 0);
    const std::set<int> q = quads_of(wi, nw);
    const int c = 128 * 256 + 128; // the wet cell's grid vertex
    EXPECT_EQ(q, (std::set<int>{c - 257, c - 256, c - 1, c}));
}

TEST_F(HmLists, HorizonRingAndItsCurvature)
{
    std::vector<uint16_t> ind(HR::HORIZON_IB_INDICES);
    EXPECT_EQ(HR::buildHorizonIndices(ind.data()), 33457);

    for (int c = 0; c < HMAP_CELLS; c++)
        HR::curh[c] = 5.f;
    for (int c = 0; c < HMAP_CELLS; c++)
        HR::frameFluidLevels[c] = {HR::NO_LEVEL, HR::NO_LEVEL};
    HR::frameFluidLevels[cellIndex(-384 + 4 * 100, -384 + 4 * 96)].water = 6.5f;
    std::vector<HR::LandVertex> v(HR::HORIZON_SIZE * HR::HORIZON_SIZE);
    HR::buildHorizonVertices(1, 1, 0.5f, 0.5f, v.data()); // camera cell 1: grid from -384, by 4
    EXPECT_EQ(v[0].x, -384);
    EXPECT_EQ(v[0].z, -384);
    EXPECT_EQ(v[191].x, -384 + 4 * 191);
    // Near the camera the horizon stands on the land (or the fluid over it).
    EXPECT_FLOAT_EQ(v[96 * 192 + 96].h, 5.f);
    EXPECT_FLOAT_EQ(v[96 * 192 + 100].h, 6.5f);
    // Far out it curves down by 128 e^2, e = (dist - 128) / 256.
    const float dist = sqrtf(2.f) * 384.5f;
    const float e = (dist - 128.f) / 256.f;
    EXPECT_NEAR(v[0].h, 5.f - 128.f * e * e, 1e-3f);
}

// The horizon in distance levels: the same ring without cracks in far fewer triangles, and as the camera flies
// it changes no more than the full ring does (which moves with the curvature).
TEST_F(HmLists, HorizonInDistanceLevelsCoversTheRingAndChangesSmoothly)
{
    make_bumpy_heights();
    std::vector<uint16_t> ind(HR::HORIZON_IB_INDICES);
    std::vector<HR::LandVertex> v(HR::HORIZON_SIZE * HR::HORIZON_SIZE);
    std::vector<HR::LandVertex> full(HR::HORIZON_SIZE * HR::HORIZON_SIZE);
    for (float camx : {0.5f, -7.3f, 1000.9f, 2.4f})
    {
        SCOPED_TRACE(camx);
        int cx, cz;
        HR::cameraCell(camx, 33.2f, cx, cz);
        const int tris = HR::buildHorizonIndicesLod(cx, cz, camx, 33.2f, ind.data());
        EXPECT_LT(tris, 2 * 33457 / 3);
        auto in_ring = [](int i, int j) {
            return (2 * i - 191) * (2 * i - 191) + (2 * j - 191) * (2 * j - 191) >= 3844;
        };
        expect_watertight(ind.data(), tris, 192, in_ring);
        // The inner edge, where the land ends, keeps its heights.
        HR::buildHorizonVerticesLod(cx, cz, camx, 33.2f, v.data());
        HR::buildHorizonVertices(cx, cz, camx, 33.2f, full.data());
        for (int j = 1; j < 191; j++)
            for (int i = 1; i < 191; i++)
            {
                const int around = in_ring(i - 1, j - 1) + in_ring(i, j - 1) + in_ring(i - 1, j) + in_ring(i, j);
                if (around > 0 && around < 4)
                {
                    EXPECT_EQ(v[j * 192 + i].h, full[j * 192 + i].h) << i << " " << j;
                }
            }
    }
    auto surface_at = [&](float camx, float camz, bool lod) {
        int cx, cz;
        HR::cameraCell(camx, camz, cx, cz);
        int tris;
        if (lod)
        {
            tris = HR::buildHorizonIndicesLod(cx, cz, camx, camz, ind.data());
            HR::buildHorizonVerticesLod(cx, cz, camx, camz, v.data());
        }
        else
        {
            tris = 2 * HR::buildHorizonIndices(ind.data());
            HR::buildHorizonVertices(cx, cz, camx, camz, v.data());
        }
        LandSurface s(420, -420.f, 2.f);
        s.add(v.data(), ind.data(), tris);
        return s;
    };
    float worst[2] = {0.f, 0.f};
    for (bool lod : {false, true})
    {
        LandSurface prev = surface_at(10.f, 3.f, lod);
        for (int k = 1; k <= 40; k++)
        {
            LandSurface cur = surface_at(10.f + 0.2f * float(k), 3.f + 0.15f * float(k), lod);
            worst[lod] = std::max(worst[lod], cur.jump(prev));
            prev = std::move(cur);
        }
    }
    EXPECT_LT(worst[1], worst[0] + 0.1f) << "a jump of the horizon between two nearby camera positions";
}

TEST_F(HmLists, FlowCoordinatesResetOneLanePairEveryTwentyTicks)
{
    gfx_quality = 1;
    set_camera(40.6f, 10.f, -20.7f); // camera cell (41, -21)
    game_rnd_seed = 777;
    const int probe = cellIndex(41 + 3, -21 + 5);
    auto lanes = [&] {
        alignas(16) float l[4];
        _mm_store_ps(l, HR::flowCoords[HR::flowBuf][probe].m);
        return std::array<float, 4>{l[0], l[1], l[2], l[3]};
    };
    const std::array<float, 4> start = lanes();
    for (int tick = 1; tick <= 40; tick++)
    {
        uint64_t seed = game_rnd_seed;
        HR::updateFluidMesh(0.05f);
        const std::array<float, 4> now = lanes();
        if (tick == 20 || tick == 40)
        {
            const int lane = tick == 20 ? 0 : 2;
            const float a = float(rnd_float(seed)) * 6.2831853071795864f;
            const float ou = float(rnd_float(seed)) * 256.f, ov = float(rnd_float(seed)) * 256.f;
            EXPECT_EQ(game_rnd_seed, seed) << "three draws";
            const float rx = 128 + 3, rz = 128 + 5;
            EXPECT_NEAR(now[lane], rx * cosf(a) + rz * sinf(a) + ou, 1e-3f);
            EXPECT_NEAR(now[lane + 1], -rx * sinf(a) + rz * cosf(a) + ov, 1e-3f);
            EXPECT_EQ(HR::flowPhase, tick == 20 ? 20 : 0);
        }
        else
        {
            EXPECT_EQ(game_rnd_seed, seed) << tick;
        }
        // Still water keeps what it has: lanes untouched by a reset stay as they started.
        if (tick < 20)
        {
            EXPECT_EQ(now, start) << tick;
        }
        if (tick < 40)
        {
            EXPECT_FLOAT_EQ(now[2], start[2]) << tick;
            EXPECT_FLOAT_EQ(now[3], start[3]) << tick;
        }
    }

    // Low quality: neither advection nor resets, nor draws from the game's generator.
    gfx_quality = 0;
    const uint64_t seed = game_rnd_seed;
    const int phase = HR::flowPhase;
    for (int tick = 0; tick < 45; tick++)
        HR::updateFluidMesh(0.05f);
    EXPECT_EQ(game_rnd_seed, seed);
    EXPECT_EQ(HR::flowPhase, phase);
}

TEST_F(HmLists, FlowCoordinatesFollowTheWater)
{
    gfx_quality = 1;
    // Flow toward +x of 10 cells/s across cell (20, 20): the source point lies 0.5 (sum of the two faces x dt)
    // cells upstream.
    water[20][19].vx = 5.f;
    water[20][20].vx = 5.f;
    HR::updateFluidMesh(0.05f);
    const vec4f v = HR::flowCoords[HR::flowBuf][cellIndex(20, 20)];
    EXPECT_FLOAT_EQ(v.x(), 19.5f);
    EXPECT_FLOAT_EQ(v.y(), 20.f);
}

struct MapCase
{
    const char *name;
    std::vector<std::array<float, 3>> wet; // x, z, depth
    std::set<int> first, second;            // quad bases
};

TEST_F(HmLists, MapWaterQuadsInTwoSixteenBitLists)
{
    auto base = [](int x, int z) { return z < 254 ? z * 257 + x : (z - 254) * 257 + x; };
    const MapCase cases[] = {
        {"dry", {}, {}, {}},
        {"one wet cell wets the four quads around it",
         {{10, 10, 0.02f}},
         {base(9, 9), base(10, 9), base(9, 10), base(10, 10)},
         {}},
        {"lava counts like water", {{10, 10, -0.02f}}, {base(9, 9), base(10, 9), base(9, 10), base(10, 10)}, {}},
        {"depth exactly 0.01 is dry", {{10, 10, 0.01f}, {30, 30, -0.01f}}, {}, {}},
        {"row 0 wets row 255 in the second list", {{5, 0, 1}}, {base(4, 0), base(5, 0)}, {base(4, 255), base(5, 255)}},
        {"corner cell wraps both ways",
         {{0, 0, 1}},
         {base(0, 0), base(255, 0)},
         {base(0, 255), base(255, 255)}},
    };
    std::vector<uint16_t> ind(HR::MAP_IB_INDICES);
    for (const MapCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        reset_world();
        for (const auto &w : c.wet)
            cell_water(int(w[0]), int(w[1])).depth = w[2];
        int first = -1, second = -1;
        HR::buildMapWaterIndices(ind.data(), first, second);
        ASSERT_EQ(first, (int)c.first.size());
        ASSERT_EQ(second, (int)c.second.size());
        std::set<int> f, s;
        for (int q = 0; q < first; q++)
            f.insert(ind[q * 6]);
        for (int q = 0; q < second; q++)
            s.insert(ind[(first + q) * 6]);
        EXPECT_EQ(f, c.first);
        EXPECT_EQ(s, c.second);
    }

    // All wet: 254 rows in the first list, 2 in the second, every index within its list's vertex range.
    for (int z = 0; z < 256; z++)
        for (int x = 0; x < 256; x++)
            cell_water(x, z).depth = 1.f;
    int first = 0, second = 0;
    HR::buildMapWaterIndices(ind.data(), first, second);
    EXPECT_EQ(first, 254 * 256);
    EXPECT_EQ(second, 2 * 256);
    for (int k = 0; k < first * 6; k++)
        ASSERT_LT(ind[k], 66049);
    for (int k = first * 6; k < (first + second) * 6; k++)
        ASSERT_LT(ind[k], 771);
    const uint16_t q0[6] = {ind[0], ind[1], ind[2], ind[3], ind[4], ind[5]};
    EXPECT_EQ(std::vector<uint16_t>(q0, q0 + 6), (std::vector<uint16_t>{0, 1, 257, 1, 258, 257}));

    std::vector<HR::MapWaterVertex> v(257 * 257);
    cell_water(3, 0) = {2.f, 0, 0, 0.5f};
    HR::buildMapWaterVertices(v.data());
    EXPECT_EQ(v[256 * 257 + 3].x, 3);
    EXPECT_EQ(v[256 * 257 + 3].z, 256);
    EXPECT_FLOAT_EQ(v[256 * 257 + 3].depth, 2.f) << "row 256 repeats row 0";
    EXPECT_FLOAT_EQ(v[256 * 257 + 3].turbulence, 0.5f);
}

TEST_F(HmLists, UploadRectanglesOutsideTheMapAreFatal)
{
    using gd_test::failed_assert;
    const std::string file = "terrain/hmRender.cpp";
    const std::string bounds = "x0>=0 && z0>=0 && x0+nx<=HMAP_SIZE && z0+nz<=HMAP_SIZE";
    gd_test::expect_fatal_cases({
        {"empty", [] { HR::updateHeights(0, 0, 0, 10); }, failed_assert(file, "nx>0 && nz>0")},
        {"past 256", [] { HR::updateColors(200, 0, 57, 10); }, failed_assert(file, bounds)},
        {"negative", [] { HR::updateNormals(-1, 0, 10, 10); }, failed_assert(file, bounds)},
        {"aperture past 256", [] { HR::updateAperture(0, 250, 10, 7); }, failed_assert(file, bounds)},
    });
}

} // namespace
