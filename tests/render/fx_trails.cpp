// The trail pool without a device: exhaustion and reuse, the ring of 16 points, stopping, the torus wrap, bad
// and stale indices, and the vertices of a frame.
#include "render/commonFx.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

namespace
{

struct Trails : ::testing::Test
{
    void SetUp() override { reset_trails(); }
    void TearDown() override { reset_trails(); }
    static int add(float x = 10.f) { return add_trail_fx(vec4f(x, 5, 10, 1), v_zero(), vec4f(0, 0.5f, 0, 0), 1.f, D3dColor(0xff00ff00u)); }
};

TEST_F(Trails, ExhaustionAndReuse)
{
    for (int i = 0; i < MAX_TRAILS; i++)
        ASSERT_EQ(add(), i);
    EXPECT_EQ(add(), -1);
    kill_trail_fx(17);
    EXPECT_EQ(add(), 17);
    EXPECT_EQ(add(), -1);
}

TEST_F(Trails, SeventeenthPointOverwritesTheOldest)
{
    const int t = add(0.f);
    for (int i = 1; i <= 16; i++)
        add_trail_point(t, vec4f(float(i), 5, 10, 1), v_zero(), v_zero());
    const TrailFx &tr = trail_pool[t];
    EXPECT_EQ(tr.count, 16);
    EXPECT_EQ(tr.points[tr.head].pos.x(), 16.f);
    EXPECT_EQ(tr.points[(tr.head + 15) & 15].pos.x(), 1.f) << "the first point (x 0) was overwritten";
}

TEST_F(Trails, AStoppedTrailDrainsAndReturnsToThePool)
{
    const int t = add();
    for (int i = 0; i < 4; i++)
        add_trail_point(t, vec4f(10.f + i, 5, 10, 1), v_zero(), v_zero());
    stop_trail_fx(t);
    for (int expect : {4, 3, 2, 1, 0})
    {
        update_trails(0.05f);
        EXPECT_EQ(trail_pool[t].count, expect);
    }
    // Drained, it is free again: the next trail takes its slot.
    EXPECT_EQ(trail_free_head, t);
    EXPECT_EQ(add(), t);
}

TEST_F(Trails, ThousandsOfStoppedTrailsNeverExhaustThePool)
{
    for (int i = 0; i < 2 * MAX_TRAILS; i++)
    {
        const int t = add();
        ASSERT_GE(t, 0) << i;
        stop_trail_fx(t);
        update_trails(0.05f);
    }
}

TEST_F(Trails, PointsWrapNextToTheLastOneAndTheTrailIsRecentred)
{
    const int t = add(255.5f);
    add_trail_point(t, vec4f(0.5f, 5, 10, 1), v_zero(), v_zero());
    const TrailFx &tr = trail_pool[t];
    EXPECT_EQ(tr.points[tr.head].pos.x(), 256.5f);
    update_trails(0.05f);
    EXPECT_EQ(tr.points[tr.head].pos.x(), 0.5f);
    EXPECT_EQ(tr.points[(tr.head + 1) & 15].pos.x(), -0.5f);

    // Far below -4096 the shift still lands in [0, 256).
    const int u = add(-5000.25f);
    update_trails(0.05f);
    const float x = trail_pool[u].points[trail_pool[u].head].pos.x();
    EXPECT_GE(x, 0.f);
    EXPECT_LT(x, 256.f);
    EXPECT_FLOAT_EQ(x, -5000.25f + 20.f * 256.f);
}

TEST_F(Trails, BadAndStaleIndicesAreIgnored)
{
    const int t = add();
    for (int bad : {-1, int(MAX_TRAILS), INT_MIN, INT_MAX})
    {
        stop_trail_fx(bad);
        kill_trail_fx(bad);
        add_trail_point(bad, v_zero(), v_zero(), v_zero());
        set_trail_color(bad, D3dColor(0u));
    }
    EXPECT_EQ(trail_pool[t].count, 1);
    EXPECT_FALSE(trail_pool[t].stopping);

    // A killed trail's old index: no revival, no second push onto the free list, no fatal on the next add.
    kill_trail_fx(t);
    add_trail_point(t, vec4f(1, 1, 1, 1), v_zero(), v_zero());
    set_trail_color(t, D3dColor(0xffff0000u));
    stop_trail_fx(t);
    kill_trail_fx(t);
    EXPECT_EQ(trail_pool[t].count, 0);
    EXPECT_EQ(add(), t);
    EXPECT_EQ(add(), t + 1) << "the free list holds the slot once";
}

TEST_F(Trails, FrameVertices)
{
    const int t = add(10.f);
    set_trail_color(t, D3dColor(0xff0000ffu));
    add_trail_point(t, vec4f(12.f, 5, 10, 1), v_zero(), vec4f(0, 0.25f, 0, 0));
    const TrailFx &tr = trail_pool[t];
    RibbonVertex v[6 * TRAIL_POINTS];
    const vec4f right(1, 0, 0, 0), up(0, 1, 0, 0), cam(12, 5, 0, 1);
    ASSERT_EQ(tr.writeVertices(0.5f, cam, right, up, v), 12);
    // The cap around the newest point (width 1, halfway from 10 to 12) in its colour.
    EXPECT_EQ(v[0].x, 10.f);
    EXPECT_EQ(v[0].y, 6.f);
    EXPECT_EQ(v[0].u, 0.f);
    EXPECT_EQ(v[0].v, 0.25f);
    EXPECT_EQ(v[4].x, 12.f);
    EXPECT_EQ(v[4].y, 4.f);
    EXPECT_EQ(v[4].u, 0.125f);
    EXPECT_EQ(v[4].v, 0.5f);
    EXPECT_EQ(v[0].color, 0xff0000ffu);
    // The segment: u from f / 16, the older point in its own colour, edges at position +- side.
    EXPECT_EQ(v[6].u, 0.5f * 0.0625f);
    EXPECT_EQ(v[6].y, 5.25f);
    EXPECT_EQ(v[7].y, 4.75f);
    EXPECT_EQ(v[8].u, 0.5f * 0.0625f + 0.0625f);
    EXPECT_EQ(v[8].color, 0xff00ff00u);
    EXPECT_EQ(v[8].x, 10.f);
    EXPECT_EQ(v[8].y, 5.5f);
}

} // namespace
