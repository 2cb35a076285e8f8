// The water and lava simulation: one step of the height-field fluid over the two water buffers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <thread>
#include <utility>
#include <vector>

#include "platform/updateStats.h"
#include "terrain/hmCells.h"
#include "terrain/hmData.h"
#include "terrain/hmThreads.h"
#include "terrain/noise.h"

using namespace HeightmapData;

typedef Water WaterRow[HMAP_SIZE];

/*
==============================================================================
The fluid lives on a staggered grid: depth at the cell, vx and vz on its faces toward +x and +z. Pass 1
computes every face velocity and the turbulence from the source buffer alone (velocities traced back
semi-Lagrangian style, pushed by the difference of fluid tops); pass 2 moves the fluid upwind in place in
the destination, in scan order, taking each cell's amount from the source so nothing moves twice per step.
Where water and lava meet during pass 2, a cell later in the scan acts only on what is left of its own
fluid, so moving fluid never creates any: water is lost only to evaporation and to rock, and lava only to
rock.
==============================================================================
*/

struct StepFactors
{
    float dt;
    float G;  // pressure gain
    float Kw; // water velocity retention
    float Kl; // lava velocity retention
    float Kt; // turbulence retention
    float C;  // lava cooling fraction
    float T;  // transport factor
};

static StepFactors step_factors(float dt)
{
    StepFactors f;
    f.dt = dt;
    f.G = 10.f * dt;
    f.Kw = std::max(1.f - 0.03f * dt, 0.f);
    f.Kl = std::max(1.f - 0.3f * dt, 0.f);
    f.Kt = std::max(1.f - 5.f * dt, 0.f);
    f.C = std::min(0.1f * dt, 1.f);
    f.T = 4.f * dt;
    return f;
}

// Fixed random factor in [0.15, 1] that makes lava flow unevenly: a function of one permutation byte, kept
// as a table of its 256 values.
struct LavaFactors
{
    float of[256];
    LavaFactors()
    {
        for (int p = 0; p < 256; p++)
            of[p] = (float(p) / 255.f * 0.85f + 1.f) - 0.85f;
    }
};
static const LavaFactors lava_factors;

static inline float lava_factor(int x, int z)
{
    return lava_factors.of[noise_perm[noise_perm[x] + z]];
}

/*
==============================================================================
PASS 1: VELOCITIES AND TURBULENCE

Four cells along x at a time, or eight where the processor has AVX2. The source rows z - 1, z and z + 1 are
turned into padded planes of each field (and the land into a padded row), so the neighbours across x are plain
loads, also across the wrap. Every lane does exactly the arithmetic of one cell, in the same order, so the
results are those of the cell-by-cell form at either width.
==============================================================================
*/

enum
{
    PAD = 4,
    PADDED = HMAP_SIZE + 2 * PAD,
};

struct alignas(16) FieldRow
{
    float d[PADDED];
    float vx[PADDED];
    float vz[PADDED];
    float t[PADDED];
};

struct alignas(16) LandRow
{
    float h[PADDED];
};


// Columns -4..-1 and 256..259 repeat 252..255 and 0..3.
static inline void pad_wrap(float *row)
{
    const int n = HMAP_SIZE, pad = PAD;
    for (int i = 0; i < pad; i++)
    {
        row[i] = row[n + i];
        row[pad + n + i] = row[pad + i];
    }
}

static void fill_field_row(FieldRow &r, const Water *src)
{
    for (int x = 0; x < HMAP_SIZE; x += 4)
    {
        __m128 a = _mm_loadu_ps(&src[x].depth), b = _mm_loadu_ps(&src[x + 1].depth);
        __m128 c = _mm_loadu_ps(&src[x + 2].depth), d = _mm_loadu_ps(&src[x + 3].depth);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_store_ps(r.d + PAD + x, a);
        _mm_store_ps(r.vx + PAD + x, b);
        _mm_store_ps(r.vz + PAD + x, c);
        _mm_store_ps(r.t + PAD + x, d);
    }
    pad_wrap(r.d);
    pad_wrap(r.vx);
    pad_wrap(r.vz);
    pad_wrap(r.t);
}

static void fill_land_row(LandRow &r, const float *land)
{
    memcpy(r.h + PAD, land, sizeof(float) * HMAP_SIZE);
    pad_wrap(r.h);
}

static inline __m128 splat(float v)
{
    return _mm_set1_ps(v);
}

static inline __m128 sel(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Bilinear interpolation of whole cells at lane K of (px, pz): every field at once, each as its own
// lerp a + (b - a) t.
template <int K>
static inline __m128 sample_lane(const WaterRow *src, const int *ii, const int *jj, __m128 fx, __m128 fz)
{
    const Water *r0 = src[jj[K] & HMAP_MASK];
    const Water *r1 = src[(jj[K] + 1) & HMAP_MASK];
    const int i0 = ii[K] & HMAP_MASK, i1 = (ii[K] + 1) & HMAP_MASK;
    const __m128 wx = _mm_shuffle_ps(fx, fx, _MM_SHUFFLE(K, K, K, K));
    const __m128 wz = _mm_shuffle_ps(fz, fz, _MM_SHUFFLE(K, K, K, K));
    const __m128 a = _mm_loadu_ps(&r0[i0].depth), b = _mm_loadu_ps(&r0[i1].depth);
    const __m128 c = _mm_loadu_ps(&r1[i0].depth), d = _mm_loadu_ps(&r1[i1].depth);
    const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), wx));
    const __m128 bot = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), wx));
    return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bot, top), wz));
}

// The four lanes' samples: the vx fields in vxs, the vz fields in vzs and the turbulence in tu.
static inline void sample4(const WaterRow *src, __m128 px, __m128 pz, __m128 &vxs, __m128 &vzs, __m128 &tu)
{
    const __m128i i = _mm_cvtps_epi32(_mm_sub_ps(px, splat(0.49999988f)));
    const __m128i j = _mm_cvtps_epi32(_mm_sub_ps(pz, splat(0.49999988f)));
    const __m128 fx = _mm_sub_ps(px, _mm_cvtepi32_ps(i));
    const __m128 fz = _mm_sub_ps(pz, _mm_cvtepi32_ps(j));
    alignas(16) int ii[4], jj[4];
    _mm_store_si128((__m128i *)ii, i);
    _mm_store_si128((__m128i *)jj, j);
    const __m128 s0 = sample_lane<0>(src, ii, jj, fx, fz), s1 = sample_lane<1>(src, ii, jj, fx, fz);
    const __m128 s2 = sample_lane<2>(src, ii, jj, fx, fz), s3 = sample_lane<3>(src, ii, jj, fx, fz);
    const __m128 lo01 = _mm_unpacklo_ps(s0, s1), lo23 = _mm_unpacklo_ps(s2, s3);
    const __m128 hi01 = _mm_unpackhi_ps(s0, s1), hi23 = _mm_unpackhi_ps(s2, s3);
    vxs = _mm_movehl_ps(lo23, lo01);
    vzs = _mm_movelh_ps(hi01, hi23);
    tu = _mm_movehl_ps(hi23, hi01);
}


// The fields' planes in a FieldRow.
enum
{
    PLANE_VX = 1,
    PLANE_VZ = 2,
};

// The lane operations of pass 1 at both widths. min_of(a, b) and lava_depth(d) are the exact forms of
// std::min(a, b) and d < 0 ? -d : 0, NaN lanes included; the compares are those of the plain float operators.
namespace lanes4
{
typedef __m128 V;
enum
{
    LANES = 4
};
static inline V splat(float v) { return _mm_set1_ps(v); }
static inline V zero() { return _mm_setzero_ps(); }
static inline V add(V a, V b) { return _mm_add_ps(a, b); }
static inline V sub(V a, V b) { return _mm_sub_ps(a, b); }
static inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
static inline V min_of(V a, V b) { return _mm_min_ps(b, a); }
static inline V and_(V a, V b) { return _mm_and_ps(a, b); }
static inline V or_(V a, V b) { return _mm_or_ps(a, b); }
static inline V andnot(V a, V b) { return _mm_andnot_ps(a, b); }
static inline V lt(V a, V b) { return _mm_cmplt_ps(a, b); }
static inline V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
static inline V le(V a, V b) { return _mm_cmple_ps(a, b); }
static inline V ge(V a, V b) { return _mm_cmpge_ps(a, b); }
static inline V neq(V a, V b) { return _mm_cmpneq_ps(a, b); }
static inline V sel(V m, V a, V b) { return or_(and_(m, a), andnot(m, b)); }
static inline V abs_of(V v) { return andnot(splat(-0.f), v); }
static inline V lava_depth(V d) { return and_(lt(d, zero()), _mm_xor_ps(d, splat(-0.f))); }
static inline bool all_set(V m) { return _mm_movemask_ps(m) == 0xF; }
static inline bool no_bits(V v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(v), _mm_setzero_si128())) == 0xFFFF;
}
static inline V load(const float *p) { return _mm_loadu_ps(p); }
static inline V lane_index() { return _mm_setr_ps(0.f, 1.f, 2.f, 3.f); }
static inline V lava_factors(int x, int z)
{
    return _mm_setr_ps(lava_factor(x, z), lava_factor(x + 1, z), lava_factor(x + 2, z), lava_factor(x + 3, z));
}
// fx less its terrain floor.
static inline V floor_weight(V fx) { return sub(fx, _mm_cvtepi32_ps(_mm_cvtps_epi32(sub(fx, splat(0.49999988f))))); }
// The samples of one velocity field (PLANE_VX or PLANE_VZ) and of the turbulence; rows n, c and s hold the
// source rows z - 1..z + 1 of the cells.
template <int FIELD>
static inline void sample(const WaterRow *src, const FieldRow *, const FieldRow *, const FieldRow *,
                          const FieldRow *, int, int, V px, V pz, V &v, V &tu)
{
    V vxs, vzs;
    sample4(src, px, pz, vxs, vzs, tu);
    v = FIELD == PLANE_VX ? vxs : vzs;
}
static inline void store_cells(Water *row, V d, V vx, V vz, V t)
{
    _MM_TRANSPOSE4_PS(d, vx, vz, t);
    _mm_storeu_ps(&row[0].depth, d);
    _mm_storeu_ps(&row[1].depth, vx);
    _mm_storeu_ps(&row[2].depth, vz);
    _mm_storeu_ps(&row[3].depth, t);
}
#include "terrain/hmVelocity.inl"
} // namespace lanes4

#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes8
{
typedef __m256 V;
enum
{
    LANES = 8
};
static inline V splat(float v) { return _mm256_set1_ps(v); }
static inline V zero() { return _mm256_setzero_ps(); }
static inline V add(V a, V b) { return _mm256_add_ps(a, b); }
static inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
static inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
static inline V min_of(V a, V b) { return _mm256_min_ps(b, a); }
static inline V and_(V a, V b) { return _mm256_and_ps(a, b); }
static inline V or_(V a, V b) { return _mm256_or_ps(a, b); }
static inline V andnot(V a, V b) { return _mm256_andnot_ps(a, b); }
static inline V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
static inline V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
static inline V le(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
static inline V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
static inline V neq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
static inline V sel(V m, V a, V b) { return or_(and_(m, a), andnot(m, b)); }
static inline V abs_of(V v) { return andnot(splat(-0.f), v); }
static inline V lava_depth(V d) { return and_(lt(d, zero()), _mm256_xor_ps(d, splat(-0.f))); }
static inline bool all_set(V m) { return _mm256_movemask_ps(m) == 0xFF; }
static inline bool no_bits(V v) { return _mm256_testz_si256(_mm256_castps_si256(v), _mm256_castps_si256(v)); }
static inline V load(const float *p) { return _mm256_loadu_ps(p); }
static inline V lane_index() { return _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f); }
static inline V lava_factors(int x, int z)
{
    return _mm256_setr_ps(lava_factor(x, z), lava_factor(x + 1, z), lava_factor(x + 2, z), lava_factor(x + 3, z),
                          lava_factor(x + 4, z), lava_factor(x + 5, z), lava_factor(x + 6, z), lava_factor(x + 7, z));
}
static inline V floor_weight(V fx)
{
    return sub(fx, _mm256_cvtepi32_ps(_mm256_cvtps_epi32(sub(fx, splat(0.49999988f)))));
}
static inline const float *plane_of(const FieldRow *r, int plane)
{
    return plane == 0 ? r->d : plane == PLANE_VX ? r->vx : plane == PLANE_VZ ? r->vz : r->t;
}
// The samples of one velocity field (PLANE_VX or PLANE_VZ) and of the turbulence at the cells x..x + 7 of row z.
// Where every lane's corners lie in the padded rows n, c and s (the source rows z - 1..z + 1), the eight lanes take
// them from those rows: by selects where each lane's left corner is its own column or the one before it, else by
// gathers; otherwise four lanes at a time from the source. Either way each field is the same lerps of the same
// values.
template <int FIELD>
static inline void sample(const WaterRow *src, const FieldRow *rows, const FieldRow *rn, const FieldRow *rc,
                          const FieldRow *rs, int x, int z, V px, V pz, V &v, V &tu)
{
    const __m256i i = _mm256_cvtps_epi32(sub(px, splat(0.49999988f)));
    const __m256i j = _mm256_cvtps_epi32(sub(pz, splat(0.49999988f)));
    const __m256i dj = _mm256_sub_epi32(j, _mm256_set1_epi32(z - 1));
    const __m256i inRows = _mm256_or_si256(_mm256_cmpeq_epi32(dj, _mm256_setzero_si256()),
                                           _mm256_cmpeq_epi32(dj, _mm256_set1_epi32(1)));
    const __m256i lanesX = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i di = _mm256_sub_epi32(i, lanesX);
    const __m256i before = _mm256_cmpeq_epi32(di, _mm256_set1_epi32(-1));
    const __m256i near = _mm256_or_si256(before, _mm256_cmpeq_epi32(di, _mm256_setzero_si256()));
    if (_mm256_movemask_epi8(_mm256_and_si256(inRows, near)) == -1)
    {
        const V fx = sub(px, _mm256_cvtepi32_ps(i)), fz = sub(pz, _mm256_cvtepi32_ps(j));
        const V left = _mm256_castsi256_ps(before);
        const V upper = _mm256_castsi256_ps(_mm256_cmpeq_epi32(dj, _mm256_setzero_si256()));
        auto lerp = [&](int plane) {
            // The left and right corners of each lane in row r.
            auto corners = [&](const FieldRow *r, V &c0, V &c1) {
                const float *p = plane_of(r, plane) + PAD + x;
                const V m = load(p - 1), c = load(p), n = load(p + 1);
                c0 = _mm256_blendv_ps(c, m, left);
                c1 = _mm256_blendv_ps(n, c, left);
            };
            V n0, n1, c0, c1, s0, s1;
            corners(rn, n0, n1);
            corners(rc, c0, c1);
            corners(rs, s0, s1);
            const V a0 = _mm256_blendv_ps(c0, n0, upper), a1 = _mm256_blendv_ps(c1, n1, upper);
            const V b0 = _mm256_blendv_ps(s0, c0, upper), b1 = _mm256_blendv_ps(s1, c1, upper);
            const V upperRow = add(a0, mul(sub(a1, a0), fx));
            const V lowerRow = add(b0, mul(sub(b1, b0), fx));
            return add(upperRow, mul(sub(lowerRow, upperRow), fz));
        };
        v = lerp(FIELD);
        tu = lerp(3);
        return;
    }
    const __m256i inColumns = _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(-PAD - 1)),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(int(HMAP_SIZE) + PAD - 1), i));
    if (_mm256_movemask_epi8(_mm256_and_si256(inRows, inColumns)) == -1)
    {
        const V fx = sub(px, _mm256_cvtepi32_ps(i)), fz = sub(pz, _mm256_cvtepi32_ps(j));
        const int stride = int(sizeof(FieldRow) / sizeof(float));
        const __m256i upper = _mm256_cmpeq_epi32(dj, _mm256_setzero_si256());
        const __m256i n = _mm256_set1_epi32(int(rn - rows) * stride), c = _mm256_set1_epi32(int(rc - rows) * stride);
        const __m256i s = _mm256_set1_epi32(int(rs - rows) * stride);
        const __m256i col = _mm256_add_epi32(i, _mm256_set1_epi32(PAD));
        const __m256i top = _mm256_add_epi32(_mm256_blendv_epi8(c, n, upper), col);
        const __m256i bottom = _mm256_add_epi32(_mm256_blendv_epi8(s, c, upper), col);
        const float *base = reinterpret_cast<const float *>(rows);
        auto lerp = [&](int plane) {
            const __m256i o = _mm256_set1_epi32(plane * PADDED);
            const __m256i t = _mm256_add_epi32(top, o), b = _mm256_add_epi32(bottom, o);
            const V a0 = _mm256_i32gather_ps(base, t, 4), a1 = _mm256_i32gather_ps(base + 1, t, 4);
            const V b0 = _mm256_i32gather_ps(base, b, 4), b1 = _mm256_i32gather_ps(base + 1, b, 4);
            const V upperRow = add(a0, mul(sub(a1, a0), fx));
            const V lowerRow = add(b0, mul(sub(b1, b0), fx));
            return add(upperRow, mul(sub(lowerRow, upperRow), fz));
        };
        v = lerp(FIELD);
        tu = lerp(3);
        return;
    }
    __m128 vx0, vz0, t0, vx1, vz1, t1;
    sample4(src, _mm256_castps256_ps128(px), _mm256_castps256_ps128(pz), vx0, vz0, t0);
    sample4(src, _mm256_extractf128_ps(px, 1), _mm256_extractf128_ps(pz, 1), vx1, vz1, t1);
    v = FIELD == PLANE_VX ? _mm256_set_m128(vx1, vx0) : _mm256_set_m128(vz1, vz0);
    tu = _mm256_set_m128(t1, t0);
}
static inline void store_cells(Water *row, V d, V vx, V vz, V t)
{
    lanes4::store_cells(row, _mm256_castps256_ps128(d), _mm256_castps256_ps128(vx), _mm256_castps256_ps128(vz),
                        _mm256_castps256_ps128(t));
    lanes4::store_cells(row + 4, _mm256_extractf128_ps(d, 1), _mm256_extractf128_ps(vx, 1),
                        _mm256_extractf128_ps(vz, 1), _mm256_extractf128_ps(t, 1));
}
#include "terrain/hmVelocity.inl"
} // namespace lanes8
#pragma GCC pop_options

static bool avx2_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
static bool use_avx2 = avx2_available();

bool HeightmapData::setFluidAvx2(bool on)
{
    use_avx2 = on && avx2_available();
    return use_avx2;
}

// Pass 1 at the widest lanes the processor has.
static void velocity_rows(const StepFactors &k, const WaterRow *src, int z0, int z1, WaterRow *out,
                          const float *const *land)
{
    if (use_avx2)
        lanes8::velocity_rows(k, src, z0, z1, out, land);
    else
        lanes4::velocity_rows(k, src, z0, z1, out, land);
}

/*
==============================================================================
PASS 2: TRANSPORT

One row at a time, in scan order, over the rows it touches: the row above, the row itself and the row below,
each as its water in the destination, its land, its target land and its surface. Rock raises the land at once
(later cells read it), its colours are blended and cooling lava smooths the colours around it as it happens;
steam goes to a log the step hands to the module at the end, in the same order.
==============================================================================
*/

struct GridRow
{
    Water *w;
    float *h;
    float *t;
    Surface *s;
};

struct Steam
{
    int x, z;
    float y, amount;
};

struct RowSink
{
    RockBlendMemo memo;
    std::vector<Steam> steam;
    bool keepSteam = true;
};

// Cooling lava smooths the colours around it: the cell moves 10 % and its four neighbours (W, N, E, S) 3 % toward
// the averages (4 c + W + N + E + S) / 8. Where all five colours agree the averages are the colour itself.
static void smooth_lava_colors(Surface &c, Surface *const nb[4])
{
    auto smooth = [&](uint32_t Surface::*field) {
        const uint32_t cv = c.*field;
        if (nb[0]->*field == cv && nb[1]->*field == cv && nb[2]->*field == cv && nb[3]->*field == cv)
            return;
        // Each colour unpacked once: the averages and the moves use the same values.
        const vec4f cc = color_to_vec4f(D3dColor(cv));
        vec4f nc[4];
        vec4f avg = cc * 4.f;
        for (int n = 0; n < 4; n++)
        {
            nc[n] = color_to_vec4f(D3dColor(nb[n]->*field));
            avg += nc[n];
        }
        avg = avg * 0.125f;
        c.*field = vec4f_to_color(v_lerp(cc, avg, 0.1f)).u;
        for (int n = 0; n < 4; n++)
            nb[n]->*field = vec4f_to_color(v_lerp(nc[n], avg, 0.03f)).u;
    };
    smooth(&Surface::color);
    smooth(&Surface::overlay);
}

static void transport_row(const StepFactors &k, const Water *srcRow, int z, const GridRow &N, const GridRow &C,
                          const GridRow &S, RowSink &sink)
{
    const int zn = (z - 1) & HMAP_MASK, zs = (z + 1) & HMAP_MASK;
    // A plain addition to the east neighbour waits in a register until that cell's turn, so that a row's cells
    // do not wait on one another through memory; the sums are the same.
    bool eastPending = false;
    float eastDelta = 0.f;
    for (int x = 0; x < HMAP_SIZE; x++)
    {
        if (eastPending)
        {
            C.w[x].depth += eastDelta;
            eastPending = false;
        }
        const float D = srcRow[x].depth;
        if (D == 0.f)
            continue;
        const int xw = (x - 1) & HMAP_MASK, xe = (x + 1) & HMAP_MASK;
        Water &out = C.w[x];
        const bool lava = D < 0.f;

        // A cell acts on the fluid of its own kind that is still there: fluid of the other kind that met it
        // earlier in this pass has turned part or all of it into rock. (A branch rather than a min, so that the
        // cell need not wait for its west neighbour's result.)
        float A = lava ? -D : D;
        const float own = lava ? -out.depth : out.depth;
        if (__builtin_expect(!(own >= A), 0))
        {
            if (!(own > 0.f))
                continue;
            A = std::min(A, own);
        }

        float amount;
        if (lava)
        {
            const float a = A <= 0.003f ? A : A * k.C;
            out.depth += a;
            C.h[x] += a;
            C.t[x] += a;
            blendRockColors(C.s[x], a, sink.memo);
            Surface *const around[4] = {&C.s[xw], &N.s[x], &C.s[xe], &S.s[x]};
            smooth_lava_colors(C.s[x], around);
            amount = A - a;
        }
        else if (A < 0.01f)
        {
            out.depth -= A;
            amount = 0.f;
        }
        else if (A < 0.5f)
        {
            amount = A * k.Kw;
            out.depth += amount - A;
        }
        else
            amount = A;

        // Outflow toward W, N, E and S: positive face speeds to land no higher than the fluid's level.
        const float level = C.h[x] + amount;
        const __m128 nbLand = _mm_setr_ps(C.h[xw], N.h[x], C.h[xe], S.h[x]);
        __m128 speed = _mm_setr_ps(-C.w[xw].vx, -N.w[x].vz, out.vx, out.vz);
        speed = _mm_andnot_ps(_mm_or_ps(_mm_cmplt_ps(speed, _mm_setzero_ps()), _mm_cmpgt_ps(nbLand, splat(level))),
                              speed);
        alignas(16) float sp[4];
        _mm_store_ps(sp, speed);
        const float total = sp[0] + sp[1] + sp[2] + sp[3];
        float m = total * k.T;
        if (m <= 0.001f)
            continue;
        m = std::min(m, amount);

        if (lava)
            out.depth += m;
        else
            out.depth -= m;
        const __m128 qv = _mm_div_ps(_mm_mul_ps(splat(m), speed), splat(total));
        float *const to[4] = {&C.w[xw].depth, &N.w[x].depth, &C.w[xe].depth, &S.w[x].depth};
        const __m128 toDepth = _mm_setr_ps(*to[0], *to[1], *to[2], *to[3]);
        const __m128 zero = _mm_setzero_ps();
        const __m128 gets = _mm_cmpgt_ps(qv, zero);
        const __m128 sameKind = lava ? _mm_cmple_ps(toDepth, zero) : _mm_cmpge_ps(toDepth, zero);
        if (_mm_movemask_ps(_mm_andnot_ps(sameKind, gets)) == 0)
        {
            // Fluid of the same kind (or dry land) just adds up; cells that get nothing keep their value.
            const __m128 moved = lava ? _mm_sub_ps(toDepth, qv) : _mm_add_ps(toDepth, qv);
            alignas(16) float nd[4];
            _mm_store_ps(nd, sel(gets, moved, toDepth));
            *to[0] = nd[0];
            *to[1] = nd[1];
            *to[3] = nd[3];
            if (x == HMAP_MASK)
                *to[2] = nd[2];
            else if (_mm_movemask_ps(gets) & 4)
            {
                alignas(16) float q[4];
                _mm_store_ps(q, qv);
                eastDelta = lava ? -q[2] : q[2];
                eastPending = true;
            }
            continue;
        }
        alignas(16) float q[4];
        _mm_store_ps(q, qv);
        const GridRow *const nbRow[4] = {&C, &N, &C, &S};
        const int nbX[4] = {xw, x, xe, x}, nbZ[4] = {z, zn, z, zs};
        for (int n = 0; n < 4; n++)
        {
            if (!(q[n] > 0.f))
                continue;
            if (lava ? *to[n] <= 0.f : *to[n] >= 0.f)
            {
                *to[n] += lava ? -q[n] : q[n];
                continue;
            }
            const GridRow &r = *nbRow[n];
            const int cx = nbX[n];
            auto rock = [&](float a) {
                r.h[cx] += a;
                r.t[cx] += a;
                blendRockColors(r.s[cx], a, sink.memo);
            };
            auto steam = [&](float above, float a) {
                if (sink.keepSteam)
                    sink.steam.push_back({cx, nbZ[n], r.h[cx] + above, a});
            };
            if (lava)
                meet_lava(r.w[cx], q[n], rock, steam);
            else
                meet_water(r.w[cx], q[n], rock, steam);
        }
    }
}

/*
==============================================================================
THE STEP IN BANDS

The rows are cut into bands that the terrain's workers run at once, each band both passes over its rows in scan
order. Row z0, a band's first, must see rows z0 - 1 and z0 as the rows before it left them; the band gets them by
running the transport itself over the HALO rows above it from their state at the start of the step, on copies.
Whatever reaches row z0 - 1 from farther up only matters where fluids meet near the seam, so the copies nearly
always come out as the band above leaves its rows. Once the band above is through its rows, a band checks its
seam bit for bit: the band above's last row and what it passed into row z0 against what the band assumed. Where
they agree, its copy of row z0 - 1 (with what row z0 passed into it) replaces the shared one, and once the band
above is final too, the band's results are those of one scan over the whole grid. Where they differ, or the band
above ran again, the calling thread checks the seam again when the pool is done and, where it differs, runs the
band again from its saved start with the real rows. The grid wraps: row 0 sees row 255 as it was at the start
(the last band takes it from band 0 with what row 0 passed into it before its rows reach it), and row 255 passes
into row 0 after band 0 is done with it.

A band waits only for bands before it, so a pool running the pieces in order on one thread gets the same grid.
==============================================================================
*/

enum
{
    FLUID_BANDS = 8,
    MAX_HALO = 4,
};

static int halo_rows = MAX_HALO;
static bool share_edges = true;
static std::atomic<int> redone_bands{0};

// A few rows of private copies of the grid.
template <int ROWS>
struct GridRows
{
    alignas(16) Water w[ROWS][HMAP_SIZE];
    float h[ROWS][HMAP_SIZE];
    float t[ROWS][HMAP_SIZE];
    Surface s[ROWS][HMAP_SIZE];

    GridRow row(int i) { return {w[i], h[i], t[i], s[i]}; }
};

static void copy_row(const GridRow &to, const GridRow &from)
{
    memcpy(to.w, from.w, sizeof(Water) * HMAP_SIZE);
    memcpy(to.h, from.h, sizeof(float) * HMAP_SIZE);
    memcpy(to.t, from.t, sizeof(float) * HMAP_SIZE);
    memcpy(to.s, from.s, sizeof(Surface) * HMAP_SIZE);
}

static bool same_row(const GridRow &a, const GridRow &b)
{
    return !memcmp(a.w, b.w, sizeof(Water) * HMAP_SIZE) && !memcmp(a.h, b.h, sizeof(float) * HMAP_SIZE) &&
           !memcmp(a.t, b.t, sizeof(float) * HMAP_SIZE) && !memcmp(a.s, b.s, sizeof(Surface) * HMAP_SIZE);
}

struct Band
{
    int z0, z1;
    GridRows<MAX_HALO + 1> above; // rows z0 - MAX_HALO - 1 .. z0 - 1; the last is the row above the band
    GridRows<1> southStart;       // row z1 at the start, after pass 1 (its water once southFilled)
    float southLand[HMAP_SIZE];   // the land of row z1 + 1 at the start
    GridRows<1> south;            // row z1 as the band's last row leaves it
    GridRows<2> seen;             // rows z0 - 1 and z0 as the band found them
    RowSink sink;
    std::atomic<bool> ready;   // own rows saved and row z1 copied: the next band may change its rows
    std::atomic<int> rowsDone; // own rows through the transport
    std::atomic<int> seam;     // SEAM_*
    bool southFilled;
    // The band's first row and its last MAX_HALO + 1 rows after pass 1, for the bands beside it; set once edges.
    alignas(16) Water head[HMAP_SIZE];
    alignas(16) Water tail[MAX_HALO + 1][HMAP_SIZE];
    std::atomic<bool> edges;
};

enum
{
    SEAM_OPEN,      // the band is still running
    SEAM_DONE,      // the band is final and its copy of the row above is in place
    SEAM_HELD,      // the seam held and the copy is in place, but the band above is not known to be final
    SEAM_UNCHECKED, // the seam did not hold: left to the calling thread
};

static Band bands[FLUID_BANDS];
// The heights, target heights and surface of every band's rows at the start of the step.
static float start_h[HMAP_CELLS], start_t[HMAP_CELLS];
static Surface start_s[HMAP_CELLS];

struct BandJob
{
    const StepFactors *k;
    const WaterRow *src;
    WaterRow *dst;
    int count;
};

static BandJob band_job;

static GridRow shared_row(int z)
{
    const int o = (z & HMAP_MASK) << HMAP_SIZE_SHIFT;
    return {band_job.dst[z & HMAP_MASK], hmap + o, target_hmap + o, surface + o};
}

static void wait_until(const std::atomic<bool> &flag)
{
    for (int spin = 0; !flag.load(std::memory_order_acquire); spin++)
        if (spin < 4096)
            _mm_pause();
        else
            std::this_thread::yield();
}

static void wait_rows(const Band &b, int rows)
{
    for (int spin = 0; b.rowsDone.load(std::memory_order_acquire) < rows; spin++)
        if (spin < 4096)
            _mm_pause();
        else
            std::this_thread::yield();
}

// Pass 1 over the band's own rows into the destination; the land below the band as it was at the start.
static void band_velocities(int b)
{
    Band &band = bands[b];
    const int rows = band.z1 - band.z0;
    const float *land[HMAP_SIZE + 1];
    for (int i = 0; i < rows; i++)
        land[i] = hmap + ((band.z0 + i) << HMAP_SIZE_SHIFT);
    if (band.z1 < HMAP_SIZE)
        land[rows] = band.southStart.h[0];
    else
        land[rows] = band_job.count == 1 ? hmap : start_h;
    velocity_rows(*band_job.k, band_job.src, band.z0, band.z1, band_job.dst + band.z0, land);
}

// Row z1 after pass 1, as the band below published it or from the land saved at the start.
static void fill_south(int b)
{
    Band &band = bands[b];
    const Band &below = bands[b + 1];
    if (below.edges.load(std::memory_order_acquire))
        memcpy(band.southStart.w[0], below.head, sizeof(below.head));
    else
    {
        const float *land[2] = {band.southStart.h[0], band.southLand};
        velocity_rows(*band_job.k, band_job.src, band.z1, band.z1 + 1, band.southStart.w, land);
    }
    band.southFilled = true;
}

// Transport over the band's own rows, the row above it being in above's last row and row z0 as the rows before
// left it.
static void band_transport(int b)
{
    Band &band = bands[b];
    const StepFactors &k = *band_job.k;
    const bool last = band.z1 == HMAP_SIZE;
    band.sink.steam.clear();
    band.sink.keepSteam = true;
    for (int z = band.z0; z < band.z1; z++)
    {
        if (last && z == HMAP_SIZE - 2)
        {
            // Row 255 with what row 0 passed into it.
            wait_rows(bands[0], 1);
            copy_row(shared_row(HMAP_SIZE - 1), bands[0].above.row(MAX_HALO));
        }
        if (last && z == HMAP_SIZE - 1)
        {
            wait_rows(bands[0], 2);
            copy_row(band.south.row(0), shared_row(0));
        }
        if (!last && z == band.z1 - 1)
        {
            if (!band.southFilled)
                fill_south(b);
            copy_row(band.south.row(0), band.southStart.row(0));
        }
        const GridRow N = z == band.z0 ? band.above.row(MAX_HALO) : shared_row(z - 1);
        const GridRow S = z == band.z1 - 1 ? band.south.row(0) : shared_row(z + 1);
        transport_row(k, band_job.src[z], z, N, shared_row(z), S, band.sink);
        band.rowsDone.store(z - band.z0 + 1, std::memory_order_release);
    }
}

// Whether band b's assumptions at its top seam hold, the band above being through its rows.
static bool seam_holds(int b)
{
    Band &band = bands[b];
    return same_row(band.seen.row(0), shared_row(band.z0 - 1)) && same_row(band.seen.row(1), bands[b - 1].south.row(0));
}

static void band_piece(void *, int b)
{
    Band &band = bands[b];
    const StepFactors &k = *band_job.k;
    const int count = band_job.count;

    // Save the own rows for the next band and for a second run, and copy row z1 before the next band changes it.
    if (count > 1)
    {
        const int o = band.z0 << HMAP_SIZE_SHIFT, n = (band.z1 - band.z0) << HMAP_SIZE_SHIFT;
        memcpy(start_h + o, hmap + o, sizeof(float) * n);
        memcpy(start_t + o, target_hmap + o, sizeof(float) * n);
        memcpy(start_s + o, surface + o, sizeof(Surface) * n);
    }
    if (band.z1 < HMAP_SIZE)
    {
        const GridRow r = shared_row(band.z1);
        const GridRow c = band.southStart.row(0);
        memcpy(c.h, r.h, sizeof(float) * HMAP_SIZE);
        memcpy(c.t, r.t, sizeof(float) * HMAP_SIZE);
        memcpy(c.s, r.s, sizeof(Surface) * HMAP_SIZE);
        memcpy(band.southLand, shared_row(band.z1 + 1).h, sizeof(band.southLand));
    }
    band.ready.store(true, std::memory_order_release);
    // Pass 1 reads only the source, the band's own land and its copy of row z1; the last band's row below is
    // row 0 as band 0 saved it.
    if (b > 0 && band.z1 == HMAP_SIZE)
        wait_until(bands[0].ready);

    band_velocities(b);
    if (count > 1 && share_edges)
    {
        memcpy(band.head, band_job.dst[band.z0], sizeof(band.head));
        memcpy(band.tail, band_job.dst[band.z1 - MAX_HALO - 1], sizeof(band.tail));
        band.edges.store(true, std::memory_order_release);
    }
    // The band above saves its rows and copies rows z0 and z0 + 1 before this band's halo reads the saved rows and
    // its transport changes its own.
    if (b > 0)
        wait_until(bands[b - 1].ready);

    if (b == 0)
    {
        // Row 255 at the start, for row 0.
        const GridRow r = shared_row(HMAP_SIZE - 1);
        const GridRow c = band.above.row(MAX_HALO);
        memcpy(c.h, r.h, sizeof(float) * HMAP_SIZE);
        memcpy(c.t, r.t, sizeof(float) * HMAP_SIZE);
        memcpy(c.s, r.s, sizeof(Surface) * HMAP_SIZE);
        const Band &last = bands[count - 1];
        if (count > 1 && last.edges.load(std::memory_order_acquire))
            memcpy(c.w, last.tail[MAX_HALO], sizeof(last.tail[MAX_HALO]));
        else
        {
            const float *land[2] = {r.h, hmap};
            velocity_rows(k, band_job.src, HMAP_SIZE - 1, HMAP_SIZE, band.above.w + MAX_HALO, land);
        }
    }
    else
    {
        // The rows above from their start, through the transport, on copies; what reaches row z0 lands in it.
        const int first = MAX_HALO - halo_rows, z = band.z0 - halo_rows - 1;
        const float *land[MAX_HALO + 2];
        for (int i = first; i <= MAX_HALO; i++)
        {
            const int o = (z + i - first) << HMAP_SIZE_SHIFT;
            memcpy(band.above.h[i], start_h + o, sizeof(float) * HMAP_SIZE);
            memcpy(band.above.t[i], start_t + o, sizeof(float) * HMAP_SIZE);
            memcpy(band.above.s[i], start_s + o, sizeof(Surface) * HMAP_SIZE);
            land[i - first] = band.above.h[i];
        }
        land[halo_rows + 1] = hmap + (band.z0 << HMAP_SIZE_SHIFT);
        const Band &up = bands[b - 1];
        if (up.edges.load(std::memory_order_acquire))
            memcpy(band.above.w[first], up.tail[first], sizeof(up.tail[0]) * (halo_rows + 1));
        else
            velocity_rows(k, band_job.src, z, band.z0, band.above.w + first, land);
        band.sink.keepSteam = false;
        for (int i = first + 1; i <= MAX_HALO; i++)
        {
            const GridRow S = i == MAX_HALO ? shared_row(band.z0) : band.above.row(i + 1);
            transport_row(k, band_job.src[z + i - first], z + i - first, band.above.row(i - 1), band.above.row(i), S,
                          band.sink);
        }
        copy_row(band.seen.row(0), band.above.row(MAX_HALO));
        copy_row(band.seen.row(1), shared_row(band.z0));
    }
    band_transport(b);

    // The seam is checked as soon as the band above is through its rows, so that the checks run at once; only the
    // band above's verdict waits for the bands before it.
    int seam = SEAM_DONE;
    if (b > 0)
    {
        const Band &up = bands[b - 1];
        wait_rows(up, up.z1 - up.z0);
        if (seam_holds(b))
        {
            copy_row(shared_row(band.z0 - 1), band.above.row(MAX_HALO));
            for (int spin = 0; up.seam.load(std::memory_order_acquire) == SEAM_OPEN; spin++)
                if (spin < 4096)
                    _mm_pause();
                else
                    std::this_thread::yield();
            if (up.seam.load(std::memory_order_relaxed) != SEAM_DONE)
                seam = SEAM_HELD;
        }
        else
            seam = SEAM_UNCHECKED;
    }
    band.seam.store(seam, std::memory_order_release);
}

// Band b again, after the band above it is final: from its saved start, with the real rows z0 - 1 and z0.
static void redo_band(int b)
{
    Band &band = bands[b];
    const int o = band.z0 << HMAP_SIZE_SHIFT, n = (band.z1 - band.z0) << HMAP_SIZE_SHIFT;
    memcpy(hmap + o, start_h + o, sizeof(float) * n);
    memcpy(target_hmap + o, start_t + o, sizeof(float) * n);
    memcpy(surface + o, start_s + o, sizeof(Surface) * n);
    band_velocities(b);
    copy_row(band.above.row(MAX_HALO), shared_row(band.z0 - 1));
    copy_row(shared_row(band.z0), bands[b - 1].south.row(0));
    band_transport(b);
    redone_bands.fetch_add(1, std::memory_order_relaxed);
}

// The update statistics' "fluid sim" tracker is to start and stop around this step once it exists.
UpdateStatsTracker fluidSimTiming("fluid sim");

void HeightmapData::simWater(float dt)
{
    fluidSimTiming.start();
    std::swap(water, tmpw);
    const StepFactors k = step_factors(dt);
    const int count = terrain_pool.workers() > 0 ? FLUID_BANDS : 1;
    band_job = {&k, tmpw, water, count};
    for (int b = 0; b < count; b++)
    {
        bands[b].z0 = b * HMAP_SIZE / count;
        bands[b].z1 = (b + 1) * HMAP_SIZE / count;
        bands[b].ready.store(false, std::memory_order_relaxed);
        bands[b].rowsDone.store(0, std::memory_order_relaxed);
        bands[b].seam.store(SEAM_OPEN, std::memory_order_relaxed);
        bands[b].edges.store(false, std::memory_order_relaxed);
        bands[b].southFilled = false;
    }
    terrain_pool.run(band_piece, nullptr, count);

    // Bands whose seam is not known to be final, in order: a held seam stays valid while the band above kept its
    // rows; a band above that ran again rewrote the row the copy went to, so the seam is checked again.
    bool aboveRanAgain = false;
    for (int b = 1; b < count; b++)
    {
        Band &band = bands[b];
        const int seam = band.seam.load(std::memory_order_relaxed);
        if (seam == SEAM_DONE || (seam == SEAM_HELD && !aboveRanAgain))
        {
            aboveRanAgain = false;
            continue;
        }
        aboveRanAgain = !seam_holds(b);
        if (aboveRanAgain)
            redo_band(b);
        copy_row(shared_row(band.z0 - 1), band.above.row(MAX_HALO));
    }
    copy_row(shared_row(0), bands[count - 1].south.row(0));
    for (int b = 0; b < count; b++)
        for (const Steam &s : bands[b].sink.steam)
            water_vapor_fx(s.x, s.z, s.y, s.amount);
    fluidSimTiming.stop();
}

void HeightmapData::setFluidSharedEdges(bool on)
{
    share_edges = on;
}

void HeightmapData::setFluidHaloRows(int rows)
{
    halo_rows = std::clamp(rows, 1, int(MAX_HALO));
}

int HeightmapData::takeFluidRedoneBands()
{
    return redone_bands.exchange(0);
}
