// The map-grid walker's visits per level and the point scatterer's draws.
#include <gtest/gtest.h>

#include <vector>

#include "gen_world.h"
#include "terrain/mapGrid.h"

using gen_test::GenWorld;

namespace
{
// Checks which cells walk_map_grid hands to its receiver, and which points GenMapCellPoints
// scatters when it is that receiver. Recorder and Points store the callbacks in order, so the
// tests can compare sequence as well as totals. The scatter test copies game_rnd_seed before the
// walk and replays the draws from the copy, which ties the points to their places in the shared
// random stream.
struct Call
{
    float x, z, size;
};
struct Recorder : IWalkMapGrid
{
    std::vector<Call> calls;
    void on_map_grid_walk(float x, float z, float size) override { calls.push_back({x, z, size}); }
};
struct Points : IMapCellPointReceiver
{
    std::vector<Call> pts;
    void on_map_cell_point(float x, float z) override { pts.push_back({x, z, 0}); }
};
} // namespace

class MapGrid : public GenWorld
{
};

TEST_F(MapGrid, CallsPerLevel)
{
    // The size is two to the power of level, capped at 256, and the cells tile a 256 by 256 area:
    // level 5 gives 32, hence 8 * 8 = 64 calls. A second call at (32, 0) shows x advancing before
    // z.
    struct Case
    {
        int level;
        size_t calls;
        float size;
        Call second, last;
    } cases[] = {
        {12, 1, 256, {0, 0, 256}, {0, 0, 256}},
        {8, 1, 256, {0, 0, 256}, {0, 0, 256}},
        {5, 64, 32, {32, 0, 32}, {224, 224, 32}},
        {0, 65536, 1, {1, 0, 1}, {255, 255, 1}},
        {-1, 262144, 0.5f, {0.5f, 0, 0.5f}, {255.5f, 255.5f, 0.5f}},
    };
    for (const Case &c : cases)
    {
        Recorder r;
        walk_map_grid(c.level, r);
        ASSERT_EQ(r.calls.size(), c.calls) << c.level;
        EXPECT_EQ(r.calls[0].x, 0.f);
        EXPECT_EQ(r.calls[0].z, 0.f);
        const Call &second = r.calls.size() > 1 ? r.calls[1] : r.calls[0];
        const Call &last = r.calls.back();
        EXPECT_EQ(second.x, c.second.x) << c.level;
        EXPECT_EQ(second.z, c.second.z) << c.level;
        EXPECT_EQ(last.x, c.last.x) << c.level;
        EXPECT_EQ(last.z, c.last.z) << c.level;
        for (const Call &k : r.calls)
            ASSERT_EQ(k.size, c.size) << c.level;
    }
}

TEST_F(MapGrid, ScattersPointsInsideEachCellInDrawOrder)
{
    Points pts;
    GenMapCellPoints gen;
    gen.receiver = &pts;
    gen.count = 3;
    uint64_t seed = game_rnd_seed;
    walk_map_grid(4, gen);
    ASSERT_EQ(pts.pts.size(), 768u);
    EXPECT_EQ(drawsBetween(seed, game_rnd_seed), 1536);
    // Cells in z-outer, x-inner order; each point is (x + 16 r1, z + 16 r2) from two successive draws.
    for (size_t i = 0; i < pts.pts.size(); i++)
    {
        // With three points per cell, i = 50 falls in cell 16, the first of the second row, so cx
        // = 0 and cz = 16.
        int cell = int(i / 3);
        float cx = float((cell % 16) * 16), cz = float((cell / 16) * 16);
        float r1 = float(rnd_float(seed)), r2 = float(rnd_float(seed));
        ASSERT_EQ(pts.pts[i].x, cx + 16.f * r1) << i;
        ASSERT_EQ(pts.pts[i].z, cz + 16.f * r2) << i;
        ASSERT_TRUE(pts.pts[i].x >= cx && pts.pts[i].x <= cx + 16.f);
    }

    // A count of zero or below must also leave the seed alone, or an empty scatter would shift
    // whatever is drawn next.
    const int none[] = {0, -2};
    for (int n : none)
    {
        Points empty;
        gen.receiver = &empty;
        gen.count = n;
        uint64_t before = game_rnd_seed;
        walk_map_grid(4, gen);
        EXPECT_TRUE(empty.pts.empty());
        EXPECT_EQ(game_rnd_seed, before);
    }
}
