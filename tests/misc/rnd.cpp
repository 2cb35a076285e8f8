// The generator: the sequence recomputed with 32-bit limb arithmetic, and the float ranges at the top.
#include "misc/rnd.h"

#include <gtest/gtest.h>

// seed * A + C mod 2^64 from 32-bit halves, independent of the 64-bit multiply in the generator.
static uint64_t lcg_step(uint64_t s)
{
    const uint32_t a_lo = 0x4C957F2Du, a_hi = 0x5851F42Du, c_lo = 0xF767814Fu, c_hi = 0x14057B7Eu;
    uint32_t s_lo = uint32_t(s), s_hi = uint32_t(s >> 32);
    uint64_t lo = uint64_t(s_lo) * a_lo;
    uint32_t hi = uint32_t(lo >> 32) + s_lo * a_hi + s_hi * a_lo;
    uint64_t sum_lo = uint64_t(uint32_t(lo)) + c_lo;
    hi += c_hi + uint32_t(sum_lo >> 32);
    return (uint64_t(hi) << 32) | uint32_t(sum_lo);
}

// The seed whose next draw has the given high word (and low word 0).
static uint64_t seed_before(uint32_t high)
{
    uint64_t a = 0x5851F42D4C957F2DULL, inv = a; // Newton iteration: inv = a^-1 mod 2^64
    for (int i = 0; i < 6; i++)
        inv *= 2 - a * inv;
    return ((uint64_t(high) << 32) - 0x14057B7EF767814FULL) * inv;
}

TEST(Rnd, SequenceFromSeed0AndDefaultSeed)
{
    uint64_t seed = 0;
    EXPECT_EQ(rnd_next(seed), 0x14057B7Eu);
    EXPECT_EQ(seed, 0x14057B7EF767814FULL);
    EXPECT_EQ(game_rnd_seed, 12345u);
    for (uint64_t start : {0ULL, 12345ULL, 0xFFFFFFFFFFFFFFFFULL})
    {
        uint64_t s = start, ref = start;
        for (int i = 0; i < 1000; i++)
        {
            ref = lcg_step(ref);
            ASSERT_EQ(rnd_next(s), uint32_t(ref >> 32)) << "start " << start << " draw " << i;
            ASSERT_EQ(s, ref);
        }
    }
}

TEST(Rnd, FloatRanges)
{
    struct Case
    {
        uint32_t high;
        double value;       // rnd_float
        float stored;       // rnd_float stored as a float
        float signed_value; // rnd_signed stored as a float
    };
    const Case cases[] = {
            {0x00000000u, 0.0, 0.f, -1.f},
            {0x80000000u, 0.5, 0.5f, 0.f},
            {0xFFFFFF7Fu, 0xFFFFFF7Fu / 4294967296.0, 0.99999994f, 0.99999994f},
            {0xFFFFFF80u, 0xFFFFFF80u / 4294967296.0, 1.f, 0.99999994f},
            {0xFFFFFFFFu, 0xFFFFFFFFu / 4294967296.0, 1.f, 1.f},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.high);
        uint64_t s = seed_before(c.high);
        uint64_t t = s;
        ASSERT_EQ(rnd_next(t), c.high);
        t = s;
        double v = rnd_float(t);
        EXPECT_EQ(v, c.value);
        EXPECT_LT(v, 1.0);
        EXPECT_EQ((float)v, c.stored);
        t = s;
        EXPECT_EQ((float)rnd_signed(t), c.signed_value);
        EXPECT_EQ(t, lcg_step(s)) << "one step per draw";
    }
}
