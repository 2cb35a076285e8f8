// vec4f, D3dColor and Matrix44: lane results, colour packing, rotations, perspective and inverse.
#include "misc/vecmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "misc/rnd.h"

// Pins the results of the vector, colour and matrix helpers, mostly through expect_near, which
// compares the four lanes under one tolerance; a tolerance of 0 demands equal values. Vectors
// multiply matrices from the left, so a matrix is read as four rows and its translation sits in
// row 3. The tests share no state, and small helpers give access to raw bits, to a lane by index
// and to a comparison with the identity.
static void expect_near(vec4f v, float x, float y, float z, float w, float tol)
{
    EXPECT_NEAR(v.x(), x, tol);
    EXPECT_NEAR(v.y(), y, tol);
    EXPECT_NEAR(v.z(), z, tol);
    EXPECT_NEAR(v.w(), w, tol);
}

// Exposes the sign of a zero, which a float comparison hides because -0 equals 0. The memcpy reads
// the bits without breaking the aliasing rules.
static uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

TEST(Vec4f, LaneOperations)
{
    vec4f a(1, -2, 3.5f, 4), b(0.5f, 2, -1, 8);
    expect_near(a + b, 1.5f, 0, 2.5f, 12, 0);
    expect_near(a - 1.f, 0, -3, 2.5f, 3, 0);
    expect_near(a * b, 0.5f, -4, -3.5f, 32, 0);
    expect_near(v_splat_y(a), -2, -2, -2, -2, 0);
    expect_near(v_splat_z(a), 3.5f, 3.5f, 3.5f, 3.5f, 0);
    expect_near(v_min(a, b), 0.5f, -2, -1, 4, 0);
    expect_near(v_max(a, b), 1, 2, 3.5f, 8, 0);
    // v_sel takes a where the mask is set and b elsewhere: only 3.5 and 4 exceed 2, so the first
    // two lanes come from b.
    expect_near(v_sel(v_cmp_gt(a, 2.f), a, b), 0.5f, 2, 3.5f, 4, 0);
    expect_near(v_sel(v_cmp_le(a, 1.f), a, b), 1, -2, -1, 8, 0);
    expect_near(v_hadd(a), 6.5f, 6.5f, 6.5f, 6.5f, 0);
    // w stays out of the length: 1 + 4 + 12.25 = 17.25, while v_hadd above sums all four lanes.
    expect_near(v_length3_sq(a), 17.25f, 17.25f, 17.25f, 17.25f, 0);
    expect_near(v_length3(vec4f(3, 4, 12, 100)), 13, 13, 13, 13, 0);
    expect_near(v_cross3(vec4f(1, 0, 0, 7), vec4f(0, 1, 0, 9)), 0, 0, 1, 0, 0);
    expect_near(v_cross3(vec4f(2, 3, 4, 0), vec4f(5, 6, 7, 0)), -3, 6, -3, 0, 0);
    expect_near(v_lerp(a, b, 0.25f), 0.875f, -1, 2.375f, 5, 1e-6f);
    // The weight is 3t² - 2t³: for t = 0.25 it is 0.1875 - 0.03125 = 0.15625, and 4 times that is
    // 0.625.
    expect_near(v_smooth_lerp(v_zero(), vec4f(4, 8, -4, 0), 0.25f), 0.625f, 1.25f, -0.625f, 0, 1e-6f);
    expect_near(v_smooth_lerp(v_zero(), vec4f(4, 8, -4, 0), 0.5f), 2, 4, -2, 0, 0);
    vec4f c = a;
    c += b, c -= a, c *= 2.f;
    expect_near(c, 1, 4, -2, 16, 0);
}

TEST(Vec4f, ConversionsAndSaturate)
{
    alignas(16) int32_t out[4];
    // The conversion truncates toward zero, so -1.7 gives -1 and 2.9 gives 2. The aligned store
    // needs the 16-byte alignment of out.
    _mm_store_si128((__m128i *)out, v_cvt_i(vec4f(-1.7f, 2.9f, 3e9f, -0.2f)));
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ((uint32_t)out[2], 0x80000000u) << "out of range is the SSE indefinite value";
    EXPECT_EQ(out[3], 0);
    // 16777217 is 2^24 + 1, which a float can't represent; it rounds to the even neighbour
    // 16777216.
    expect_near(v_cvt_f(_mm_setr_epi32(-5, 0, 16777217, 7)), -5, 0, 16777216, 7, 0);
    expect_near(v_sat(vec4f(-3, 0.25f, 7, NAN)), 0, 0.25f, 1, 1, 0);
}

TEST(Vec4f, NormaliseIsApproximateAndZeroStaysZero)
{
    vec4f n = v_norm3(vec4f(3, 4, 0, 5));
    // The length is taken from x, y and z alone, here 5, but w is scaled too: 5 / 5 = 1.
    expect_near(n, 0.6f, 0.8f, 0, 1, 1e-3f);
    // The squares of 1e-30 underflow to zero in a float, so that vector counts as zero as well. A
    // lone w of 5 and a negative zero must also come out with every bit clear.
    const vec4f zeros[] = {v_zero(), vec4f(0, 0, 0, 5), vec4f(1e-30f, 0, -1e-30f, 0), vec4f(-0.f, 0, 0, 0)};
    for (vec4f z : zeros)
    {
        vec4f r = v_norm3(z);
        EXPECT_EQ(bits(r.x()) | bits(r.y()) | bits(r.z()) | bits(r.w()), 0u);
    }
    expect_near(v_rsqrt(v_splat(4.f)), 0.5f, 0.5f, 0.5f, 0.5f, 1e-3f);
}

TEST(D3dColor, Conversions)
{
    // The word holds alpha in its top byte, then red, green and blue; they land in w, x, y and z.
    expect_near(color_to_vec4f(0x80FF0000u), 1, 0, 0, 128.f / 255.f, 0);
    expect_near(color_to_vec4f(0x12345678u), 0x34 / 255.f, 0x56 / 255.f, 0x78 / 255.f, 0x12 / 255.f, 0);
    struct Case
    {
        vec4f v;
        unsigned word;
    };
    const Case cases[] = {
            {vec4f(0.5f, 0.5f, 0.5f, 1), 0xFF808080u}, // 127.5 ties to even 128
            {vec4f(2, -1, 0.25f, 1), 0xFFFF0040u},     // 63.75 to 64; out of range clamps
            {vec4f(1e30f, -1e30f, INFINITY, -INFINITY), 0x00FF00FFu},
            {vec4f(NAN, 0, 0, NAN), 0xFFFF0000u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vec4f_to_color(c.v).u, c.word) << std::hex << c.word;
    for (unsigned b = 0; b < 256; b++)
    {
        // 7 and 13 are odd, so multiplying by them modulo 256 only reorders the bytes: each
        // channel passes through all 256 values during the loop.
        unsigned w = (b << 24) | ((255 - b) << 16) | (((b * 7) & 255) << 8) | ((b * 13) & 255);
        ASSERT_EQ(vec4f_to_color(color_to_vec4f(w)).u, w);
    }
}

TEST(Matrix44, RotationSignsAndProduct)
{
    const float q = (float)M_PI_2;
    expect_near(vec4f(1, 0, 0, 0) * matrix_rot_y(q), 0, 0, 1, 0, 1e-6f);
    expect_near(vec4f(0, 1, 0, 0) * matrix_rot_x(q), 0, 0, -1, 0, 1e-6f);
    expect_near(vec4f(1, 0, 0, 0) * matrix_rot_z(q), 0, -1, 0, 0, 1e-6f);
    // A × B applies A first.
    Matrix44 ab = matrix_rot_y(q) * matrix_rot_x(q);
    // The first rotation takes +x to +z and the second takes +z to +y. In the opposite order the
    // result would be +z.
    expect_near(vec4f(1, 0, 0, 1) * ab, 0, 1, 0, 1, 1e-6f);
    Matrix44 t = matrix_identity();
    t[3] = vec4f(5, 6, 7, 1);
    expect_near(vec4f(1, 2, 3, 1) * t, 6, 8, 10, 1, 0);
    expect_near(matrix_column(t, 1), 0, 1, 0, 6, 0);
}

TEST(Matrix44, Perspective)
{
    // A right angle gives a scale of 1 / tan(45°) = 1, and the depth scale is 101 / (101 - 1) =
    // 1.01. The 1 in row 2 copies z into w for the divide.
    Matrix44 p = matrix_perspective((float)M_PI_2, 1, 1, 101);
    expect_near(p[0], 1, 0, 0, 0, 1e-6f);
    expect_near(p[1], 0, 1, 0, 0, 1e-6f);
    expect_near(p[2], 0, 0, 1.01f, 1, 1e-6f);
    expect_near(p[3], 0, 0, -1.01f, 0, 1e-6f);
    // Near and far planes map to depth 0 and 1.
    vec4f n = vec4f(0, 0, 1, 1) * p, f = vec4f(0, 0, 101, 1) * p;
    EXPECT_NEAR(n.z() / n.w(), 0, 1e-6f);
    EXPECT_NEAR(f.z() / f.w(), 1, 1e-6f);
    Matrix44 wide = matrix_perspective(1.2915436f, 16.f / 9.f, 0.1f, 512);
    // Only the x scale is divided by the aspect ratio, so multiplying it back must give the y
    // scale.
    EXPECT_NEAR(wide[0].x() * 16.f / 9.f, wide[1].y(), 1e-5f);
}

static float lane(vec4f v, int k)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v.m);
    return f[k];
}

static void expect_identity(const Matrix44 &m, float tol)
{
    for (int i = 0; i < 4; i++)
        expect_near(m[i], i == 0, i == 1, i == 2, i == 3, tol);
}

TEST(Matrix44, Inverse)
{
    expect_identity(matrix_inverse(matrix_identity()), 0);
    Matrix44 r = matrix_rot_x(0.3f) * matrix_rot_y(-1.1f) * matrix_rot_z(2.0f);
    Matrix44 ri = matrix_inverse(r);
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(lane(ri[i], k), lane(r[k], i), 1e-6f) << "inverse of a rotation is its transpose, " << i << "," << k;
    uint64_t seed = 7;
    for (int n = 0; n < 20; n++)
    {
        Matrix44 m;
        for (int i = 0; i < 4; i++)
        {
            float f[4];
            for (float &x : f)
                x = (float)rnd_signed(seed) * 4.f;
            // The added 5 strengthens the diagonal, moving the matrices away from singular ones.
            // The last column is filled too, so the inverse can't rely on a
            // rotation-plus-translation layout.
            m[i] = vec4f(f[0] + (i == 0) * 5.f, f[1] + (i == 1) * 5.f, f[2] + (i == 2) * 5.f, f[3] + (i == 3) * 5.f);
        }
        expect_identity(matrix_inverse(m) * m, 1e-4f);
        expect_identity(m * matrix_inverse(m), 1e-4f);
    }
    Matrix44 view = matrix_rot_y(0.7f);
    view[3] = vec4f(10, -3, 250, 1);
    expect_identity(view * matrix_inverse(view), 1e-5f);
}
