// Colour and float ramps: sampling with clamping and NaN, the three-value fade, listings and the built-in ramps.
#include "misc/ramps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

struct Lanes
{
    float f[4];
};

Lanes lanes(vec4f v)
{
    Lanes l;
    // The unaligned store is needed because a plain float array guarantees only 4-byte alignment.
    _mm_storeu_ps(l.f, v.m);
    return l;
}

// A tolerance of 0 demands exact equality, and a NaN lane fails at any tolerance.
void expect_vec(vec4f v, float x, float y, float z, float w, float tol = 1e-6f)
{
    Lanes l = lanes(v);
    EXPECT_NEAR(l.f[0], x, tol);
    EXPECT_NEAR(l.f[1], y, tol);
    EXPECT_NEAR(l.f[2], z, tol);
    EXPECT_NEAR(l.f[3], w, tol);
}

} // namespace

// Entry i holds i, so a sample names the entry (or the point between entries) it read.
TEST(Ramps, SamplingClampsAndInterpolates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    FloatRamp r(0.f, 256.f);
    ColorRamp c;
    // The second lane runs negative, so mixed-up lanes or a clamp on the value rather than the
    // position would show.
    for (int i = 0; i <= 256; i++)
        c.e[i] = vec4f(float(i), -float(i), 0.f, 1.f);
    // Positions outside 0..1 take the nearest end entry, and NaN of either sign takes entry 0.
    // Inside, x * 256 is the entry position: 1.5 / 256 lies halfway between entries 1 and 2,
    // giving 1.5.
    struct Row
    {
        float x, entry;
    } rows[] = {
        {-0.5f, 0}, {0.f, 0}, {-inf, 0}, {nan, 0}, {-nan, 0}, {0.5f, 128},
        {1.f, 256}, {7.f, 256}, {inf, 256}, {1.5f / 256.f, 1.5f}, {255.25f / 256.f, 255.25f},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(r.sample(row.x), row.entry);
        expect_vec(c.sample(row.x), row.entry, -row.entry, 0.f, 1.f);
    }
    EXPECT_NEAR(FloatRamp(0.f, 1.f).sample(0.3f), 0.3f, 1e-6f);
}

TEST(Ramps, ThreeValueFade)
{
    const vec4f c0(1, 0, 0, 0), c1(0, 1, 0, 0), c2(0, 0, 1, 0);
    // Entry i stands for t = i / 256, so fades of 0.25 end at entry 64 and begin again at entry
    // 192. Entries 32 and 224 are the fades' midpoints, an equal mix of two colours.
    ColorRamp r(c0, c1, c2, 0.25f, 0.25f);
    expect_vec(r.e[0], 1, 0, 0, 0);
    for (int i = 64; i <= 192; i++)
        expect_vec(r.e[i], 0, 1, 0, 0, 0);
    expect_vec(r.e[256], 0, 0, 1, 0);
    expect_vec(r.e[32], 0.5f, 0.5f, 0, 0);
    expect_vec(r.e[224], 0, 0.5f, 0.5f, 0);

    // With zero-length fades even the end entries hold the middle colour, and no division by the
    // fade length may leak a NaN.
    ColorRamp flat(c0, c1, c2, 0.f, 0.f);
    for (int i = 0; i <= 256; i++)
        expect_vec(flat.e[i], 0, 1, 0, 0, 0);

    // Overlapping fades: the fade-in holds below fadeIn, the fade-out above it.
    FloatRamp over(0.f, 1.f, 2.f, 0.75f, 0.75f);
    EXPECT_FLOAT_EQ(over.e[96], 0.5f);                   // t = 0.375: halfway into the fade-in
    // The fade-out starts at 1 - 0.75 = 0.25, so s = (0.75 - 0.25) / 0.75 = 2/3. The eased weight
    // s * s * (3 - 2 * s) is 4/9 * 5/3 = 20/27, on the way from 1 to 2.
    EXPECT_NEAR(over.e[192], 1.f + 20.f / 27.f, 1e-5f);   // t = 0.75: s = 2/3 into the fade-out
    EXPECT_FLOAT_EQ(FloatRamp(3.f, 5.f, 9.f, 0.5f, 0.5f).e[256], 9.f);

    // Packed colours are converted first.
    ColorRamp packed(D3dColor(0x00ffffff), D3dColor(0xffffffff), D3dColor(0x00ffffff), 0.1f, 0.1f);
    // The packed colour's top byte is alpha and lands in the fourth lane.
    expect_vec(packed.e[0], 1, 1, 1, 0);
    expect_vec(packed.e[128], 1, 1, 1, 1);
}

TEST(Ramps, BuiltInRamps)
{
    expect_vec(glow_std_fade_anim.e[0], 0, 0, 0, 0);
    expect_vec(glow_std_fade_anim.e[256], 0, 0, 0, 0);
    // With fadeIn 0.1 and fadeOut 0.9 the peak sits just past x = 0.1.
    Lanes peak = lanes(glow_std_fade_anim.e[26]);
    // Entry 26 is x = 0.1016, barely into the fade-out, hence a bound just under 1 instead of
    // equality.
    EXPECT_GT(peak.f[3], 0.99f);
    for (const ColorRamp *r : {&blend_std_fade_anim, &blend_end_fade_anim, &blend_rev_fade_anim})
    {
        expect_vec(r->e[0], 1, 1, 1, 0);
        expect_vec(r->e[256], 1, 1, 1, 0);
    }
    expect_vec(blend_end_fade_anim.e[128], 1, 1, 1, 1);
    EXPECT_LT(lanes(blend_rev_fade_anim.e[128]).f[3], 1.f);
    EXPECT_FLOAT_EQ(size_05_2_anim.e[0], 0.5f);
    // Halfway between 0.5 and 2, as the ramp is linear.
    EXPECT_FLOAT_EQ(size_05_2_anim.e[128], 1.25f);
    EXPECT_FLOAT_EQ(size_05_2_anim.e[256], 2.f);
    EXPECT_FLOAT_EQ(size_05_4_anim.e[256], 4.f);
    for (float v : std_roll_anim.e)
        EXPECT_EQ(v, 0.f);
}

TEST(Ramps, Listings)
{
    testing::internal::CaptureStdout();
    FloatRamp(2.f).dump("sizes");
    std::string text = testing::internal::GetCapturedStdout();
    std::string expect = "\nstatic FloatRamp sizes=\n{\n ";
    for (int i = 0; i <= 256; i++)
        expect += (i & 7) == 7 ? " 2,\n " : " 2,";
    expect += "\n};\n\n";
    EXPECT_EQ(text, expect);

    testing::internal::CaptureStdout();
    ColorRamp(vec4f(1, 0.5f, 0, 1), vec4f(1, 0.5f, 0, 1), vec4f(1, 0.5f, 0, 1), 0.f, 0.f).dump("c");
    text = testing::internal::GetCapturedStdout();
    const std::string entry = " make4f(1, 0.5, 0, 1),";
    // Colours are listed four to a line. Just the opening line and the ending are compared.
    expect = "\nstatic ColorRamp c=\n{\n " + entry + entry + entry + entry + "\n ";
    EXPECT_EQ(text.compare(0, expect.size(), expect), 0) << text.substr(0, 200);
    const std::string tail = entry + "\n};\n\n";
    // Stops the test before the unsigned subtraction below could wrap and make substr throw.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
