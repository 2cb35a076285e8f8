// Particle stores without a device: timing of delays and steps in float32, death, the free list, the frame's
// instance (interpolation, torus wrap, curves) and the reset.
#include "render/commonFx.h"

#include <cmath>

#include <gtest/gtest.h>

namespace
{

struct Stores : ::testing::Test
{
    ParticleArray a;
    void add(float life, float delay, vec4f pos = vec4f(0, 0, 0, 1), vec4f vel = vec4f(1, 0, 0, 0),
             uint32_t color = 0xffffffffu, const ColorRamp *c = nullptr, const FloatRamp *s = nullptr,
             const FloatRamp *r = nullptr)
    {
        a.add(pos, vel, v_zero(), life, delay, 2.f, D3dColor(color), 64, 128, 32, 0.5f, 2.f, c, s, r);
    }
};

TEST_F(Stores, DelaysAndStepsInFloat32)
{
    // delay -> age after the add, distance moved at the add (v = 1), then after two ticks.
    struct Case
    {
        float delay;
        float ageAtAdd, movedAtAdd;
    } cases[] = {{0.f, 0.f, 0.05f}, {0.02f, -0.02f, -0.02f + 0.05f}, {0.12f, -0.12f, 0.f}};
    for (const Case &c : cases)
    {
        a.reset(0);
        add(1.f, c.delay);
        const Particle &p = a.parts[0];
        EXPECT_EQ(p.age, c.ageAtAdd) << c.delay;
        EXPECT_EQ(p.pos.x(), c.movedAtAdd) << c.delay;
        EXPECT_EQ(p.prevPos.x(), 0.f) << c.delay;
    }
    // The 0.12 delay: in the second tick its age reaches -0.02 (in float32) and it is advanced by age + dt.
    a.update(0.05f);
    EXPECT_EQ(a.parts[0].pos.x(), 0.f);
    const float age1 = -0.12f + 0.05f;
    a.update(0.05f);
    const float age2 = age1 + 0.05f;
    EXPECT_EQ(a.parts[0].age, age2);
    EXPECT_FLOAT_EQ(age2, -0.02f);
    EXPECT_NEAR(a.parts[0].pos.x(), 0.03f, 1e-7f);
    a.update(0.05f);
    EXPECT_FLOAT_EQ(a.parts[0].pos.x(), 0.08f);
    // Drawn from the frame where age + t >= 0.
    ParticleInstance inst;
    Particle q = a.parts[0];
    q.age = -0.02f;
    EXPECT_FALSE(ParticleArray::instance(q, 0.01f, 0.2f, v_zero(), inst));
    EXPECT_TRUE(ParticleArray::instance(q, 0.03f, 0.6f, v_zero(), inst));
}

TEST_F(Stores, DragAndAccelerationStep)
{
    Particle p = {};
    p.pos = vec4f(0, 0, 0, 1);
    p.vel = vec4f(2, 0, 0, 0.5f); // drag 0.5
    p.accel = vec4f(0, -10, 0, 0.1f);
    ParticleArray::step(p, 0.1f);
    // vel = vel + accel d - vel.xyz * drag * d; pos moves by the new velocity.
    EXPECT_FLOAT_EQ(p.vel.x(), 2.f - 2.f * 0.5f * 0.1f);
    EXPECT_FLOAT_EQ(p.vel.y(), -1.f);
    EXPECT_FLOAT_EQ(p.vel.w(), 0.5f + 0.01f);
    EXPECT_FLOAT_EQ(p.pos.x(), 0.19f);
    EXPECT_FLOAT_EQ(p.pos.y(), -0.1f);
}

TEST_F(Stores, DeathAtAgeEqualToLifeAndALifoFreeList)
{
    add(0.5f, 0.f);
    add(0.25f, 0.f);
    add(0.5f, 0.f);
    a.update(0.25f);
    EXPECT_LE(a.parts[1].life, 0.f) << "age 0.25 == life 0.25 dies";
    EXPECT_GT(a.parts[0].life, 0.f);
    a.update(0.25f);
    EXPECT_EQ(a.alive(), 0);
    // Freed 1, then 0 and 2 (in record order): the newest free record is taken first.
    EXPECT_EQ(a.firstFree, 2);
    for (int expect : {2, 0, 1})
    {
        add(1.f, 0.f, vec4f(float(expect), 0, 0, 1));
        EXPECT_EQ(a.parts[expect].prevPos.x(), float(expect));
    }
    EXPECT_EQ(a.parts.count, 3) << "records are reused, never appended while free ones exist";
    EXPECT_EQ(a.firstFree, -1);
}

TEST_F(Stores, LifeOfZeroNegativeOrNanIsRefused)
{
    for (float life : {0.f, -1.f, NAN})
        add(life, 0.f);
    EXPECT_EQ(a.parts.count, 0);
    EXPECT_EQ(a.firstFree, -1);
}

TEST_F(Stores, FrameInstances)
{
    add(1.f, 0.f, vec4f(255.9f, 3, 10, 1), vec4f(0, 0, 0, 0));
    ParticleInstance inst;
    // Seen from x 0.2 across the seam, it is drawn at -0.1.
    ASSERT_TRUE(ParticleArray::instance(a.parts[0], 0.025f, 0.5f, vec4f(0.2f, 0, 10, 1), inst));
    EXPECT_NEAR(inst.x, -0.1f, 1e-4f);
    EXPECT_EQ(inst.z, 10.f);
    EXPECT_EQ(inst.color, 0xffffffffu);
    EXPECT_EQ(inst.size, 2.f);
    EXPECT_EQ(inst.roll, 0.5f);
    EXPECT_FLOAT_EQ(inst.u, (64.f + 16.f) / 512.f);
    EXPECT_FLOAT_EQ(inst.v, (128.f + 16.f) / 256.f);
    EXPECT_FLOAT_EQ(inst.du, 16.f / 512.f);
    EXPECT_FLOAT_EQ(inst.dv, -16.f / 256.f);
    // Past its life it is not drawn.
    Particle old = a.parts[0];
    old.age = 0.99f;
    EXPECT_FALSE(ParticleArray::instance(old, 0.02f, 0.4f, v_zero(), inst));

    // Interpolation between the step's two positions.
    a.reset(0);
    add(1.f, 0.f, vec4f(0, 0, 0, 1), vec4f(2, 0, 0, 0));
    ASSERT_TRUE(ParticleArray::instance(a.parts[0], 0.0125f, 0.25f, v_zero(), inst));
    EXPECT_FLOAT_EQ(inst.x, 0.1f * 0.25f);
}

TEST_F(Stores, CurvesScaleColourSizeAndRoll)
{
    static ColorRamp white(vec4f(1, 1, 1, 1), vec4f(1, 1, 1, 1), vec4f(1, 1, 1, 1), 0.1f, 0.1f);
    static FloatRamp twice(2.f), ramp(0.f, 1.f);
    ParticleInstance inst;
    struct Case
    {
        uint32_t color;
        const ColorRamp *curve;
        uint32_t drawn;
    } cases[] = {
        {0x80ff4020u, &white, 0x80ff4020u},                  // a curve entry of 1 leaves the colour
        {0x00ffffffu, &blend_std_fade_anim, 0x00ffffffu},     // transparent stays transparent
        {0xffffffffu, &blend_end_fade_anim, 0xffffffffu},     // between its fades the curve is white
    };
    for (const Case &c : cases)
    {
        a.reset(0);
        add(1.f, 0.f, vec4f(0, 0, 0, 1), v_zero(), c.color, c.curve, &twice, &ramp);
        ASSERT_TRUE(ParticleArray::instance(a.parts[0], 0.45f, 9.f, v_zero(), inst));
        EXPECT_EQ(inst.color, c.drawn) << std::hex << c.color;
        EXPECT_EQ(inst.size, 4.f);
        // roll = start + scale * curve(a) at a = 0.45
        EXPECT_FLOAT_EQ(inst.roll, 0.5f + 2.f * 0.45f);
    }
}

TEST_F(Stores, ResetKeepsCapacityAndReservesTenThousand)
{
    a.reset(10000);
    EXPECT_EQ(a.parts.capacity, 10000);
    a.parts.reserve(50000);
    for (int i = 0; i < 100; i++)
        add(1.f, 0.f);
    a.update(2.f);
    a.reset(10000);
    EXPECT_EQ(a.parts.capacity, 50000);
    EXPECT_EQ(a.parts.count, 0);
    EXPECT_EQ(a.firstFree, -1);
}

TEST(BuiltInCurves, Entries)
{
    EXPECT_EQ(vec4f_to_color(glow_std_fade_anim.e[0]).u, 0x00000000u);
    EXPECT_EQ(vec4f_to_color(glow_std_fade_anim.e[256]).u, 0x00000000u);
    EXPECT_EQ(vec4f_to_color(blend_end_fade_anim.e[128]).u, 0xffffffffu);
    EXPECT_EQ(vec4f_to_color(blend_end_fade_anim.e[256]).u, 0x00ffffffu);
    EXPECT_FLOAT_EQ(size_05_2_anim.e[128], 1.25f);
    EXPECT_FLOAT_EQ(size_05_4_anim.e[256], 4.f);
    for (float v : std_roll_anim.e)
        ASSERT_EQ(v, 0.f);
}

} // namespace
