// Lightning bolts without a device: the points from a fixed seed, the curve, the torus, removal, brightness, and
// no NaN from degenerate bolts.
#include "render/commonFx.h"

#include <cmath>

#include <gtest/gtest.h>

#include "misc/rnd.h"
#include "terrain/noise.h"
#include "terrain/worldScript.h"

namespace
{

// Checks lightning bolts on the CPU by adding them through add_lightning_fx and reading them back
// from the global lightning_bolts list. The first test rebuilds a whole bolt from the same seed;
// the others pin single rules such as the torus seam, removal and finite vertices. Noise function,
// camera, seed and list are globals, so SetUp prepares them and TearDown empties the list and
// restores the seed.
struct Bolts : ::testing::Test
{
    uint64_t saved_seed = 0;
    void SetUp() override
    {
        saved_seed = game_rnd_seed;
        lightning_noise = fractal_noise1_n;
        cur_view_itm = matrix_identity();
        cur_view_itm.row[3] = vec4f(0, 0, -50, 1);
    }
    void TearDown() override
    {
        reset_lightning_fx();
        lightning_noise = nullptr;
        game_rnd_seed = saved_seed;
    }
    static const LightningBolt &last() { return lightning_bolts.back(); }
};

TEST_F(Bolts, PointsFromAFixedSeed)
{
    game_rnd_seed = 12345;
    const vec4f from(10, 20, 30, 1), to(20, 10, 30, 1), dir(0, -4, 0, 0);
    add_lightning_fx(from, to, dir, 0.5f, 2.f, 1.5f, 0.3f, D3dColor(0xffa0c0ffu), 9);
    // Exactly four draws: r, then the noise offsets of x, y and z.
    uint64_t s = 12345;
    const float r = float(rnd_next(s)) * (1.f / 4294967296.f);
    float off[3];
    for (float &o : off)
        o = (2.f * (float(rnd_next(s)) * (1.f / 4294967296.f)) - 1.f) * 1000.f;
    EXPECT_EQ(game_rnd_seed, s);

    const LightningBolt &b = last();
    ASSERT_EQ(b.count, 9);
    EXPECT_EQ(b.points[0].u, r);
    float uPrev = r;
    vec4f prev = from;
    for (int i = 0; i < 9; i++)
    {
        // u grows by length / (16 * width), so u * 16 * width / wavelength is the distance in
        // wavelengths: a step of 4 units adds 0.5 to u and 2 to sN. The previous point's u is used
        // because the current one depends on the position computed here.
        const float t = float(i) / 8.f, sN = uPrev * 16.f * 0.5f / 2.f;
        // Leaves from with tangent dir and reaches to at t = 1; half way, x is 10 + 10 * 0.25 =
        // 12.5 and y is 20 - 2 - 6 * 0.25 = 16.5.
        const vec4f c = from + dir * t + (to - from - dir) * (t * t);
        // Zero at both ends, so jitter leaves them in place, and 1.5 at t = 1/2.
        const float k = 4.f * 1.5f * t * (1.f - t);
        const LightningPoint &p = b.points[i];
        EXPECT_NEAR(p.pos.x(), c.x() + k * fractal_noise1_n(4, nullptr, sN + off[0], 0.5f), 1e-4f) << i;
        EXPECT_NEAR(p.pos.y(), c.y() + k * fractal_noise1_n(4, nullptr, sN + off[1], 0.5f), 1e-4f) << i;
        EXPECT_NEAR(p.pos.z(), c.z() + k * fractal_noise1_n(4, nullptr, sN + off[2], 0.5f), 1e-4f) << i;
        if (i > 0)
        {
            EXPECT_NEAR(p.u, uPrev + v_length3(p.pos - prev).x() * 0.0625f / 0.5f, 1e-5f);
        }
        EXPECT_EQ(p.color, i == 0 || i == 8 ? 0u : 0xffa0c0ffu);
        uPrev = p.u;
        prev = p.pos;
    }
}

TEST_F(Bolts, CurveCountsAndTheTorus)
{
    // Fewer than three points make three; without jitter they lie on the curve, with dir 0 on the line.
    for (int count : {1, 2, 3})
    {
        add_lightning_fx(vec4f(0, 0, 0, 1), vec4f(8, 0, 0, 1), v_zero(), 1.f, 1.f, 0.f, 1.f, D3dColor(~0u), count);
        ASSERT_EQ(last().count, 3);
        EXPECT_EQ(last().points[1].pos.x(), 2.f) << "t^2 (to - from) at t = 1/2";
        EXPECT_EQ(last().points[2].pos.x(), 8.f);
    }
    // From x 250 to x 5: 11 units forward across the seam.
    add_lightning_fx(vec4f(250, 0, 0, 1), vec4f(5, 0, 0, 1), v_zero(), 1.f, 1.f, 0.f, 1.f, D3dColor(~0u), 3);
    // 5 + 256 = 261: the points run on past the seam unwrapped, which keeps the bolt in one piece.
    EXPECT_EQ(last().points[2].pos.x(), 261.f);
}

TEST_F(Bolts, RemovedInTheSixthTickOfAThreeTenthsLife)
{
    add_lightning_fx(vec4f(0, 0, 0, 1), vec4f(0, 5, 0, 1), v_zero(), 1.f, 1.f, 0.f, 0.3f, D3dColor(~0u), 4);
    // The point counts 4 and 5 tell the bolts apart after the removal; five ticks make 0.25, still
    // below the first one's 0.3.
    add_lightning_fx(vec4f(0, 0, 0, 1), vec4f(0, 5, 0, 1), v_zero(), 1.f, 1.f, 0.f, 10.f, D3dColor(~0u), 5);
    for (int tick = 1; tick <= 5; tick++)
        update_lightning_fx(0.05f);
    ASSERT_EQ(lightning_bolts.count, 2);
    update_lightning_fx(0.05f);
    ASSERT_EQ(lightning_bolts.count, 1);
    EXPECT_EQ(lightning_bolts[0].count, 5) << "the last bolt moved into the gap";
}

TEST_F(Bolts, BrightnessWindow)
{
    // With s = i / (n - 1), the cases fit a window that is dark once |2f - s - 0.5| reaches 0.5:
    // at f = 0.25 this is 0 for the first point, fully lit, and 1 for the last.
    struct Case
    {
        float f;
        int i;
        float b;
    } cases[] = {{0.f, 0, 0.f}, {0.5f, 2, 1.f}, {1.f, 4, 0.f}, {0.25f, 0, 1.f}, {0.25f, 4, 0.f}, {0.75f, 4, 1.f}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(lightning_brightness(c.f, c.i, 5), c.b) << c.f << " " << c.i;
    // On the soft edge, half way up its smoothstep: |2f - 0.5| = 0.475.
    EXPECT_NEAR(lightning_brightness(0.4875f, 0, 2), 0.5f, 1e-5f);
}

TEST_F(Bolts, DegenerateBoltsGiveFiniteVertices)
{
    struct Case
    {
        float width, wavelength, lifetime;
        vec4f from, to;
    } cases[] = {
        {0.f, 1.f, 1.f, vec4f(0, 0, 0, 1), vec4f(0, 5, 0, 1)},
        {1.f, 0.f, 1.f, vec4f(0, 0, 0, 1), vec4f(0, 5, 0, 1)},
        {1.f, 1.f, 0.f, vec4f(0, 0, 0, 1), vec4f(0, 5, 0, 1)},
        // Seen along its own line: the camera is at (0, 0, -50).
        {1.f, 1.f, 1.f, vec4f(0, 0, -40, 1), vec4f(0, 0, 40, 1)},
    };
    // The formulas in the first test divide by width and by wavelength, so a zero in either must
    // not reach the vertices as NaN or infinity.
    for (const Case &c : cases)
    {
        reset_lightning_fx();
        add_lightning_fx(c.from, c.to, v_zero(), c.width, c.wavelength, 0.f, c.lifetime, D3dColor(~0u), 6);
        RibbonVertex v[30];
        const int n = write_lightning_bolt(last(), 0.02f, cur_view_itm.row[3], v);
        ASSERT_EQ(n, 30);
        for (const RibbonVertex &r : v)
            ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.u))
                << c.width << " " << c.wavelength << " " << c.lifetime;
    }
    // A lifetime of 0 lasts one tick.
    reset_lightning_fx();
    add_lightning_fx(vec4f(0, 0, 0, 1), vec4f(0, 5, 0, 1), v_zero(), 1.f, 1.f, 0.f, 0.f, D3dColor(~0u), 3);
    update_lightning_fx(0.05f);
    EXPECT_EQ(lightning_bolts.count, 0);
}

} // namespace
