// vec4f on SSE2, the packed colour D3dColor, the row-vector Matrix44 and Point2.
#pragma once

#include <cfloat>
#include <cmath>
#include <emmintrin.h>

typedef __m128i vec4i;

// Four floats x, y, z, w in one SSE register; every operation is SSE2 without contraction, so results
// are the same on every machine except where the hardware reciprocal-square-root estimate is used.
struct alignas(16) vec4f
{
    __m128 m;

    vec4f() : m(_mm_setzero_ps()) {}
    vec4f(__m128 v) : m(v) {}
    vec4f(float x, float y, float z, float w) : m(_mm_setr_ps(x, y, z, w)) {}
    operator __m128() const { return m; }

    float x() const { return _mm_cvtss_f32(m); }
    float y() const { return _mm_cvtss_f32(_mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1))); }
    float z() const { return _mm_cvtss_f32(_mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2))); }
    float w() const { return _mm_cvtss_f32(_mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 3, 3))); }

    vec4f &operator+=(vec4f b) { m = _mm_add_ps(m, b.m); return *this; }
    vec4f &operator-=(vec4f b) { m = _mm_sub_ps(m, b.m); return *this; }
    vec4f &operator*=(vec4f b) { m = _mm_mul_ps(m, b.m); return *this; }
    vec4f &operator*=(float s) { m = _mm_mul_ps(m, _mm_set1_ps(s)); return *this; }
};
static_assert(sizeof(vec4f) == 16 && alignof(vec4f) == 16);

inline vec4f v_zero() { return _mm_setzero_ps(); }
inline vec4f v_splat(float s) { return _mm_set1_ps(s); }
inline vec4f v_splat_x(vec4f a) { return _mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(0, 0, 0, 0)); }
inline vec4f v_splat_y(vec4f a) { return _mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(1, 1, 1, 1)); }
inline vec4f v_splat_z(vec4f a) { return _mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(2, 2, 2, 2)); }

inline vec4f operator+(vec4f a, vec4f b) { return _mm_add_ps(a.m, b.m); }
inline vec4f operator-(vec4f a, vec4f b) { return _mm_sub_ps(a.m, b.m); }
inline vec4f operator*(vec4f a, vec4f b) { return _mm_mul_ps(a.m, b.m); }
inline vec4f operator+(vec4f a, float s) { return _mm_add_ps(a.m, _mm_set1_ps(s)); }
inline vec4f operator-(vec4f a, float s) { return _mm_sub_ps(a.m, _mm_set1_ps(s)); }
inline vec4f operator*(vec4f a, float s) { return _mm_mul_ps(a.m, _mm_set1_ps(s)); }

// Lane masks: all bits set where the comparison holds.
inline vec4f v_cmp_le(vec4f a, float s) { return _mm_cmple_ps(a.m, _mm_set1_ps(s)); }
inline vec4f v_cmp_gt(vec4f a, float s) { return _mm_cmpgt_ps(a.m, _mm_set1_ps(s)); }
// a where the mask bits are set, b elsewhere.
inline vec4f v_sel(vec4f mask, vec4f a, vec4f b)
{
    return _mm_or_ps(_mm_and_ps(mask.m, a.m), _mm_andnot_ps(mask.m, b.m));
}

inline vec4f v_cvt_f(vec4i a) { return _mm_cvtepi32_ps(a); }
// Truncates toward zero; lanes out of the int range (and NaN) give 0x80000000. The instruction is issued
// directly: the compiler's constant folding of the intrinsic saturates instead.
inline vec4i v_cvt_i(vec4f a)
{
    vec4i r;
    __asm__("cvttps2dq %1, %0" : "=x"(r) : "xm"(a.m));
    return r;
}

inline vec4f v_sqrt(vec4f a) { return _mm_sqrt_ps(a.m); }
// The hardware estimate (about 12 bits); it may differ between processor makers.
inline vec4f v_rsqrt(vec4f a) { return _mm_rsqrt_ps(a.m); }
inline vec4f v_min(vec4f a, vec4f b) { return _mm_min_ps(a.m, b.m); }
inline vec4f v_max(vec4f a, vec4f b) { return _mm_max_ps(a.m, b.m); }
// Minimum with 1 first, then maximum with 0: a NaN lane becomes 1.
inline vec4f v_sat(vec4f a) { return _mm_max_ps(_mm_min_ps(a.m, _mm_set1_ps(1.f)), _mm_setzero_ps()); }

// (x+y)+(z+w) in all four lanes.
inline vec4f v_hadd(vec4f a)
{
    __m128 t = _mm_add_ps(a.m, _mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_ps(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 3, 2)));
}

inline vec4f v_xyz_mask() { return _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)); }
inline vec4f v_length3_sq(vec4f a) { return v_hadd(_mm_and_ps(_mm_mul_ps(a.m, a.m), v_xyz_mask().m)); }
inline vec4f v_length3(vec4f a) { return v_sqrt(v_length3_sq(a)); }

// a × estimate-rsqrt(x²+y²+z²) in all four lanes; a zero (or denormal-short) xyz gives the zero vector.
inline vec4f v_norm3(vec4f a)
{
    vec4f l2 = v_length3_sq(a);
    vec4f ok = _mm_cmpge_ps(l2.m, _mm_set1_ps(FLT_MIN));
    return _mm_and_ps(ok.m, _mm_mul_ps(a.m, _mm_rsqrt_ps(l2.m)));
}

// (a.y·b.z − a.z·b.y, a.z·b.x − a.x·b.z, a.x·b.y − a.y·b.x, 0)
inline vec4f v_cross3(vec4f a, vec4f b)
{
    __m128 a1 = _mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(3, 0, 2, 1));
    __m128 b1 = _mm_shuffle_ps(b.m, b.m, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 a2 = _mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 b2 = _mm_shuffle_ps(b.m, b.m, _MM_SHUFFLE(3, 0, 2, 1));
    return _mm_and_ps(_mm_sub_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a2, b2)), v_xyz_mask().m);
}

inline vec4f v_lerp(vec4f a, vec4f b, vec4f t) { return a + (b - a) * t; }
inline vec4f v_lerp(vec4f a, vec4f b, float t) { return a + (b - a) * t; }
// a + (b − a)·(3 − 2t)·t², t not clamped.
inline vec4f v_smooth_lerp(vec4f a, vec4f b, vec4f t)
{
    vec4f k = (v_splat(3.f) - t * 2.f) * (t * t);
    return a + (b - a) * k;
}
inline vec4f v_smooth_lerp(vec4f a, vec4f b, float t) { return v_smooth_lerp(a, b, v_splat(t)); }

inline float f_abs(float a) { return fabsf(a); }
inline float f_tan(float a) { return tanf(a); }

// 0xAARRGGBB; in memory blue, green, red, alpha.
struct D3dColor
{
    unsigned u = 0;

    D3dColor() = default;
    D3dColor(unsigned word) : u(word) {}
    operator unsigned() const { return u; }
};
static_assert(sizeof(D3dColor) == 4);

// (R/255, G/255, B/255, A/255)
inline vec4f color_to_vec4f(D3dColor c)
{
    __m128i b = _mm_cvtsi32_si128((int)c.u);
    __m128i i = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, _mm_setzero_si128()), _mm_setzero_si128());
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
    return _mm_div_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(255.f));
}

// Each lane saturated, scaled by 255 and rounded to nearest (ties to even); a NaN lane gives 255.
inline D3dColor vec4f_to_color(vec4f v)
{
    __m128i i = _mm_cvtps_epi32(_mm_mul_ps(v_sat(v).m, _mm_set1_ps(255.f)));
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return D3dColor((unsigned)_mm_cvtsi128_si32(i));
}

// Four rows, used with row vectors: p × M, and A × B applies A first.
struct alignas(16) Matrix44
{
    vec4f row[4];

    vec4f &operator[](int i) { return row[i]; }
    const vec4f &operator[](int i) const { return row[i]; }
};
static_assert(sizeof(Matrix44) == 64);

inline Matrix44 matrix_identity()
{
    Matrix44 m;
    m.row[0] = vec4f(1, 0, 0, 0);
    m.row[1] = vec4f(0, 1, 0, 0);
    m.row[2] = vec4f(0, 0, 1, 0);
    m.row[3] = vec4f(0, 0, 0, 1);
    return m;
}

inline Matrix44 matrix_rot_x(float a)
{
    float c = cosf(a), s = sinf(a);
    Matrix44 m = matrix_identity();
    m.row[1] = vec4f(0, c, -s, 0);
    m.row[2] = vec4f(0, s, c, 0);
    return m;
}

inline Matrix44 matrix_rot_y(float a)
{
    float c = cosf(a), s = sinf(a);
    Matrix44 m = matrix_identity();
    m.row[0] = vec4f(c, 0, s, 0);
    m.row[2] = vec4f(-s, 0, c, 0);
    return m;
}

inline Matrix44 matrix_rot_z(float a)
{
    float c = cosf(a), s = sinf(a);
    Matrix44 m = matrix_identity();
    m.row[0] = vec4f(c, -s, 0, 0);
    m.row[1] = vec4f(s, c, 0, 0);
    return m;
}

// p.x·row0 + p.y·row1 + p.z·row2 + p.w·row3, summed in that order.
inline vec4f operator*(vec4f p, const Matrix44 &m)
{
    vec4f r = _mm_mul_ps(_mm_shuffle_ps(p.m, p.m, _MM_SHUFFLE(0, 0, 0, 0)), m.row[0].m);
    r += _mm_mul_ps(_mm_shuffle_ps(p.m, p.m, _MM_SHUFFLE(1, 1, 1, 1)), m.row[1].m);
    r += _mm_mul_ps(_mm_shuffle_ps(p.m, p.m, _MM_SHUFFLE(2, 2, 2, 2)), m.row[2].m);
    r += _mm_mul_ps(_mm_shuffle_ps(p.m, p.m, _MM_SHUFFLE(3, 3, 3, 3)), m.row[3].m);
    return r;
}

// Row i of the result = Σk A[i][k] · row k of B.
inline Matrix44 operator*(const Matrix44 &a, const Matrix44 &b)
{
    Matrix44 r;
    for (int i = 0; i < 4; i++)
        r.row[i] = a.row[i] * b;
    return r;
}

inline vec4f matrix_column(const Matrix44 &m, int i)
{
    alignas(16) float f[4][4];
    for (int k = 0; k < 4; k++)
        _mm_store_ps(f[k], m.row[k].m);
    return vec4f(f[0][i], f[1][i], f[2][i], f[3][i]);
}

// Adjugate over the determinant (expanded along the first row); a singular matrix gives inf/NaN.
inline Matrix44 matrix_inverse(const Matrix44 &m)
{
    alignas(16) float a[4][4];
    for (int k = 0; k < 4; k++)
        _mm_store_ps(a[k], m.row[k].m);
    // Cofactor of element (r, c): signed determinant of the 3x3 minor without row r and column c.
    auto cofactor = [&a](int r, int c) {
        int rs[3], cs[3];
        for (int i = 0, n = 0; i < 4; i++)
            if (i != r)
                rs[n++] = i;
        for (int i = 0, n = 0; i < 4; i++)
            if (i != c)
                cs[n++] = i;
        auto e = [&](int i, int j) { return a[rs[i]][cs[j]]; };
        float d = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                            e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
        return ((r + c) & 1) ? -d : d;
    };
    float c[4][4];
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++)
            c[r][k] = cofactor(r, k);
    float det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2] + a[0][3] * c[0][3];
    Matrix44 inv;
    for (int i = 0; i < 4; i++)
        inv.row[i] = vec4f(c[0][i] / det, c[1][i] / det, c[2][i] / det, c[3][i] / det);
    return inv;
}

// Left-handed, depth 0..1: ys = 1/tan(fovY/2), xs = ys/aspect, q = far/(far − near).
inline Matrix44 matrix_perspective(float fov_y, float aspect, float zn, float zf)
{
    float ys = 1.f / f_tan(fov_y * 0.5f);
    float xs = ys / aspect;
    float q = zf / (zf - zn);
    Matrix44 m;
    m.row[0] = vec4f(xs, 0, 0, 0);
    m.row[1] = vec4f(0, ys, 0, 0);
    m.row[2] = vec4f(0, 0, q, 1);
    m.row[3] = vec4f(0, 0, -q * zn, 0);
    return m;
}

/* ---------------- the 256 x 256 torus ---------------- */

// A coordinate difference on the 256-unit world, wrapped into (-128, 128].
inline float wrap_world_delta(float d)
{
    float w = (d / 256.f - truncf(d / 256.f)) * 256.f;
    if (w > 128.f)
        w -= 256.f;
    if (w <= -128.f)
        w += 256.f;
    return w;
}

// A coordinate above -4096 wrapped into [0, 256).
inline float wrap_world_coord(float c)
{
    float k = c / 256.f + 16.f;
    return (k - truncf(k)) * 256.f;
}

struct Point2
{
    float x = 0, y = 0;

    Point2() = default;
    Point2(float x_, float y_) : x(x_), y(y_) {}
    explicit Point2(vec4f v) : x(v.x()), y(v.y()) {}
};
static_assert(sizeof(Point2) == 8);
