// Object shadows without a device: culling, the tiles a ball reaches, the records of the four passes and their
// flush sizes, and the instanced renderers' connection.
#include "render/objShadows.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "render/commonFx.h"
#include "render/renderInst.h"

namespace
{

struct Record
{
    int x, y, n;
    std::vector<float> radii;
};

struct Shadows : ::testing::Test
{
    float P00 = 0;
    void SetUp() override
    {
        // Camera at (0, 0, -10) looking along +z, the sun straight up.
        Matrix44 view = matrix_identity();
        view.row[3] = vec4f(0, 0, 10, 1);
        Matrix44 proj = matrix_perspective(1.f, 1.f, 0.1f, 512.f);
        P00 = proj.row[0].x();
        Matrix44 glob = view * proj;
        vec4f rk = v_zero();
        for (int i = 0; i < 3; i++)
            rk += v_max(glob.row[i], v_zero() - glob.row[i]);
        Matrix44 itm = matrix_identity();
        itm.row[3] = vec4f(0, 0, -10, 1);
        cur_view_itm = itm;
        cur_glob_tm = glob;
        cur_glob_rk = rk;
        fx_sun_dir = vec4f(0, 1, 0, 0);
        start_render_shadows();
    }
    // A point 10 ahead of the camera at the centre of tile (8, 4).
    vec4f tile_centre() const { return vec4f(0.0625f * 10.f / P00, 0, 0, 1); }
    static std::vector<Record> records(int numvec)
    {
        std::vector<Record> out;
        for_each_shadow_record(numvec, [&](int x, int y, const vec4f *balls) {
            Record r{x, y, numvec, {}};
            for (int i = 0; i < numvec; i++)
                r.radii.push_back(balls[i].w());
            out.push_back(r);
        });
        return out;
    }
    static int tiles_with_balls()
    {
        int n = 0;
        for (const ShadowTile &t : shadow_tiles)
            n += t.firstChunk >= 0;
        return n;
    }
};

TEST_F(Shadows, APartialChunkSplitsByTheDigitsOfItsCount)
{
    struct Case
    {
        int balls;
        std::vector<std::vector<float>> passes; // radii (ball number + 1) of the records of 8, 4, 2, 1
    } cases[] = {
        {11, {{1, 2, 3, 4, 5, 6, 7, 8}, {}, {9, 10}, {11}}},
        {8, {{1, 2, 3, 4, 5, 6, 7, 8}, {}, {}, {}}},
        {7, {{}, {1, 2, 3, 4}, {5, 6}, {7}}},
        {5, {{}, {1, 2, 3, 4}, {}, {5}}},
    };
    const int numvec[4] = {8, 4, 2, 1};
    for (const Case &c : cases)
    {
        start_render_shadows();
        for (int i = 0; i < c.balls; i++)
            render_shadow_ball(tile_centre(), 0.001f * float(i + 1));
        ASSERT_EQ(tiles_with_balls(), 1) << c.balls;
        for (int p = 0; p < 4; p++)
        {
            std::vector<Record> r = records(numvec[p]);
            ASSERT_EQ(r.size(), c.passes[p].empty() ? 0u : 1u) << c.balls << " balls, pass " << numvec[p];
            if (r.empty())
                continue;
            EXPECT_EQ(r[0].x, 8);
            EXPECT_EQ(r[0].y, 4);
            for (int i = 0; i < numvec[p]; i++)
                EXPECT_FLOAT_EQ(r[0].radii[i], 0.001f * c.passes[p][i]) << c.balls << " balls, pass " << numvec[p];
        }
    }
}

TEST_F(Shadows, CullingKeepsTheDebugRecord)
{
    render_shadow_ball(vec4f(0, 0, -30, 1), 1.f);  // behind the camera
    render_shadow_ball(vec4f(0, 0, 110, 1), 1.f);  // 120 ahead: beyond 112 horizontally
    render_shadow_ball(vec4f(NAN, 0, 0, 1), 1.f);  // never a tile
    EXPECT_EQ(tiles_with_balls(), 0);
    render_shadow_ball(vec4f(0, 0, 90, 1), 1.f);   // 100 ahead: kept
    EXPECT_GT(tiles_with_balls(), 0);
    EXPECT_EQ(shadow_debug_balls.count, 4);
    EXPECT_EQ(shadow_debug_balls[0].z(), -30.f);
    EXPECT_EQ(shadow_debug_balls[0].w(), 1.f) << "recorded unshifted, with its radius";
}

TEST_F(Shadows, RectanglesAreClampedToTheScreen)
{
    // A large ball at the left edge: columns from 0, rows around the middle, in rows outer, columns inner order.
    render_shadow_ball(vec4f(-10.f / P00, 0, 0, 1), 0.2f);
    int first_col = 99, last_col = -1;
    for (int t = 0; t < SHADOW_TILES; t++)
        if (shadow_tiles[t].firstChunk >= 0)
        {
            first_col = std::min(first_col, t % SHADOW_TILES_X);
            last_col = std::max(last_col, t % SHADOW_TILES_X);
        }
    EXPECT_EQ(first_col, 0);
    EXPECT_LE(last_col, 2);
    // A ball around the camera covers every tile once.
    start_render_shadows();
    render_shadow_ball(vec4f(0, 0, 5, 1), 20.f);
    EXPECT_EQ(tiles_with_balls(), SHADOW_TILES);
    EXPECT_EQ(shadow_chunks.count, SHADOW_TILES);
    std::vector<Record> r = records(1);
    ASSERT_EQ(r.size(), size_t(SHADOW_TILES));
    EXPECT_EQ(r[1].x, 1);
    EXPECT_EQ(r[1].y, 0);
    EXPECT_EQ(r[16].y, 1);
}

TEST(ShadowPasses, FlushSizesAndTheConnection)
{
    EXPECT_EQ(shadow_flush_records(8, 65536), 496);
    EXPECT_EQ(shadow_flush_records(4, 65536), 963);
    EXPECT_EQ(shadow_flush_records(2, 65536), 1820);
    EXPECT_EQ(shadow_flush_records(1, 65536), 3276);
    // The instanced renderers' shadow balls reach this part.
    EXPECT_EQ(inst_shadow_ball_func, &render_shadow_ball);
    // At low quality nothing is made (no device is needed).
    init_shadows(0);
    close_shadows();
}

} // namespace
