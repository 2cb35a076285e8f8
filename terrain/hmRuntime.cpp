// The living terrain between generations: morphing toward the target, land sounds, height queries, marks, rays.
#include "terrain/hmRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <immintrin.h>

#include "misc/rnd.h"
#include "render/sceneView.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "terrain/moduleCalls.h"

using namespace HeightmapData;

static const float SETTLED_GAP = 0.001f;

// Signed offset between two cell coordinates wrapped into -128..128.
static inline int wrap_offset(int d)
{
    if (d > 128)
        d -= 256;
    else if (d < -128)
        d += 256;
    return d;
}

/*
==============================================================================
MORPHING

Each cell closes k = min(0.2 dt, 1) of its gap plus dt units, and stops on the target: a step that would
reach it lands on the target exactly, so no rounding carries a cell past it.
==============================================================================
*/

static inline __m128 morph4(__m128 h, __m128 t, __m128 k, __m128 dt)
{
    const __m128 sign = _mm_set1_ps(-0.f);
    __m128 d = _mm_sub_ps(t, h);
    __m128 ad = _mm_andnot_ps(sign, d);
    __m128 step = _mm_add_ps(_mm_mul_ps(ad, k), dt);
    __m128 moved = _mm_add_ps(h, _mm_or_ps(step, _mm_and_ps(sign, d)));
    __m128 reached = _mm_cmpge_ps(step, ad);
    return _mm_or_ps(_mm_and_ps(reached, t), _mm_andnot_ps(reached, moved));
}

static void update_land_sounds();

// Lane i: the largest of the four lanes of the i-th vector, taken as max(max(l0, l1), max(l2, l3)).
static inline __m128 hmax4_of4(__m128 a, __m128 b, __m128 c, __m128 d)
{
    _MM_TRANSPOSE4_PS(a, b, c, d);
    return _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d));
}

enum
{
    RUNS = HMAP_SIZE / 4, // runs of four cells along x
};

// One row of the morph: its cells, which runs are settled and what the sums take from the runs and the row.
struct MorphRow
{
    float *h;
    const float *t;
    const int *still;     // bit i of still[x / 16] set for each settled cell x + i
    const float *runX;    // each run's x as the sums take it
    const float *runXOdd; // the same, in each eight runs the even ones first (0, 2, 4, 6, 1, 3, 5, 7)
    const int *runSide;   // group bit 1 of each run
    const int *runDist;   // each run's distance along x
    int rowSide, rowDist;
    float z, k, dt;
};

// The sums of the land that moved, per group, in scan order: the open group's sum stays in a register.
struct OpenSum
{
    int group;
    __m128 sum;

    void add(const MorphRow &row, int run, __m128 a)
    {
        const int g = row.runSide[run] | row.rowSide | (row.rowDist > row.runDist[run] ? 4 : 0);
        if (g != group)
        {
            land_sound[group].sums = sum;
            group = g;
            sum = land_sound[g].sums;
        }
        sum = _mm_add_ps(sum, a);
    }
};

// The moving runs of a row, four at a time: each one's weight w (its largest gap) and top, its sums (x w, top w,
// z w, w) in order, and its cells moved.
static void morph_row(const MorphRow &row, OpenSum &sums)
{
    OpenSum open = sums;
    const __m128 sign = _mm_set1_ps(-0.f), k = _mm_set1_ps(row.k), dt = _mm_set1_ps(row.dt);
    const float *t = row.t;
    float *h = row.h;
    for (int x = 0; x < HMAP_SIZE; x += 16)
    {
        const int m = row.still[x / 16];
        if (m == 0xFFFF)
            continue;
        const __m128 h0 = _mm_loadu_ps(h + x), h1 = _mm_loadu_ps(h + x + 4);
        const __m128 h2 = _mm_loadu_ps(h + x + 8), h3 = _mm_loadu_ps(h + x + 12);
        auto gap = [&](int i, __m128 hv) { return _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(t + x + i), hv)); };
        const __m128 w = hmax4_of4(gap(0, h0), gap(4, h1), gap(8, h2), gap(12, h3));
        const __m128 top = hmax4_of4(h0, h1, h2, h3);
        __m128 a0 = _mm_mul_ps(_mm_load_ps(row.runX + x / 4), w), a1 = _mm_mul_ps(top, w);
        __m128 a2 = _mm_mul_ps(_mm_set1_ps(row.z), w), a3 = w;
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        auto run = [&](int i, __m128 hv, __m128 add) {
            if ((m >> 4 * i & 0xF) == 0xF)
                return;
            open.add(row, x / 4 + i, add);
            _mm_storeu_ps(h + x + 4 * i, morph4(hv, _mm_loadu_ps(t + x + 4 * i), k, dt));
        };
        run(0, h0, a0);
        run(1, h1, a1);
        run(2, h2, a2);
        run(3, h3, a3);
    }
    sums = open;
}

#pragma GCC push_options
#pragma GCC target("avx2")
// Four 4 x 4 transposes in each half.
static inline void transpose8(__m256 &a, __m256 &b, __m256 &c, __m256 &d)
{
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
    const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
    a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// morph_row eight runs at a time, each run with the same operations: vector i holds runs 2i and 2i + 1, so the
// transposes leave the even runs in the lower halves.
static void morph_row_avx2(const MorphRow &row, OpenSum &sums)
{
    OpenSum open = sums;
    const __m256 sign = _mm256_set1_ps(-0.f), k = _mm256_set1_ps(row.k), dt = _mm256_set1_ps(row.dt);
    const float *t = row.t;
    float *h = row.h;
    for (int x = 0; x < HMAP_SIZE; x += 32)
    {
        const uint32_t m = uint32_t(row.still[x / 16]) | uint32_t(row.still[x / 16 + 1]) << 16;
        if (m == 0xFFFFFFFFu)
            continue;
        __m256 hv[4], tv[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++)
        {
            hv[i] = _mm256_loadu_ps(h + x + 8 * i);
            tv[i] = _mm256_loadu_ps(t + x + 8 * i);
        }
        auto gap = [&](int i) { return _mm256_andnot_ps(sign, _mm256_sub_ps(tv[i], hv[i])); };
        __m256 g0 = gap(0), g1 = gap(1), g2 = gap(2), g3 = gap(3);
        transpose8(g0, g1, g2, g3);
        const __m256 w = _mm256_max_ps(_mm256_max_ps(g0, g1), _mm256_max_ps(g2, g3));
        __m256 e0 = hv[0], e1 = hv[1], e2 = hv[2], e3 = hv[3];
        transpose8(e0, e1, e2, e3);
        const __m256 top = _mm256_max_ps(_mm256_max_ps(e0, e1), _mm256_max_ps(e2, e3));
        __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(row.runXOdd + x / 4), w), a1 = _mm256_mul_ps(top, w);
        __m256 a2 = _mm256_mul_ps(_mm256_set1_ps(row.z), w), a3 = w;
        transpose8(a0, a1, a2, a3);
        const __m256 a[4] = {a0, a1, a2, a3};
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++)
        {
            if ((m >> 4 * i & 0xF) == 0xF)
                continue;
            const __m256 v = a[i / 2];
            open.add(row, x / 4 + i, i & 1 ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
        }
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++)
        {
            const uint32_t pair = m >> 8 * i & 0xFF;
            if (pair == 0xFF)
                continue;
            // morph4's operations on eight cells.
            const __m256 d = _mm256_sub_ps(tv[i], hv[i]);
            const __m256 ad = _mm256_andnot_ps(sign, d);
            const __m256 step = _mm256_add_ps(_mm256_mul_ps(ad, k), dt);
            const __m256 moved = _mm256_add_ps(hv[i], _mm256_or_ps(step, _mm256_and_ps(sign, d)));
            const __m256 reached = _mm256_cmp_ps(step, ad, _CMP_GE_OS);
            const __m256 to = _mm256_or_ps(_mm256_and_ps(reached, tv[i]), _mm256_andnot_ps(reached, moved));
            if ((pair & 0xF) != 0xF)
                _mm_storeu_ps(h + x + 8 * i, _mm256_castps256_ps128(to));
            if ((pair >> 4) != 0xF)
                _mm_storeu_ps(h + x + 8 * i + 4, _mm256_extractf128_ps(to, 1));
        }
    }
    sums = open;
}
#pragma GCC pop_options

static bool avx2_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
static bool morph_avx2 = avx2_available();

bool HeightmapData::setMorphAvx2(bool on)
{
    morph_avx2 = on && avx2_available();
    return morph_avx2;
}

void HeightmapData::updateHmap(float dt)
{
    const __m128 settled = _mm_set1_ps(SETTLED_GAP);
    const __m128 sign = _mm_set1_ps(-0.f);

    vec4f cam = cur_view_itm.row[3];
    const int cx = floorCoord(cam.x() + 0.5f) & HMAP_MASK;
    const int cz = floorCoord(cam.z() + 0.5f) & HMAP_MASK;

    for (LandSoundGroup &g : land_sound)
        g.sums = v_zero();

    alignas(32) float runX[RUNS], runXOdd[RUNS];
    int runSide[RUNS], runDist[RUNS];
    for (int r = 0; r < RUNS; r++)
    {
        const int dx = wrap_offset(r * 4 - cx);
        runX[r] = float(cx + dx);
        runSide[r] = dx < 0 ? 1 : 0;
        runDist[r] = std::abs(dx);
    }
    for (int r = 0; r < RUNS; r++)
        runXOdd[r] = runX[(r & ~7) + (r & 3) * 2 + (r >> 2 & 1)];

    int still[HMAP_SIZE / 16];
    MorphRow row = {nullptr, nullptr, still, runX, runXOdd, runSide, runDist, 0, 0, 0.f, std::min(0.2f * dt, 1.f), dt};
    OpenSum open = {0, land_sound[0].sums};
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        const int dz = wrap_offset(z - cz);
        row.rowSide = dz < 0 ? 2 : 0;
        row.rowDist = std::abs(dz);
        row.z = float(cz + dz);
        row.h = hmap + (z << HMAP_SIZE_SHIFT);
        row.t = target_hmap + (z << HMAP_SIZE_SHIFT);
        const float *h = row.h, *t = row.t;
        // Which cells have a gap under SETTLED_GAP; a run of four such cells is left as it is.
        bool anyMoving = false;
        for (int x = 0; x < HMAP_SIZE; x += 16)
        {
            auto settledLanes = [&](int i) {
                const __m128 gap = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(t + i), _mm_loadu_ps(h + i)));
                return _mm_movemask_ps(_mm_cmplt_ps(gap, settled));
            };
            const int m = settledLanes(x) | settledLanes(x + 4) << 4 | settledLanes(x + 8) << 8 |
                          settledLanes(x + 12) << 12;
            still[x / 16] = m;
            anyMoving |= m != 0xFFFF;
        }
        if (!anyMoving)
            continue;
        if (morph_avx2)
            morph_row_avx2(row, open);
        else
            morph_row(row, open);
    }
    land_sound[open.group].sums = open.sum;

    update_land_sounds();
}

void HeightmapData::morphHmap(float t, float out[HMAP_CELLS])
{
    const __m128 k = _mm_set1_ps(std::min(0.2f * t, 1.f));
    const __m128 vt = _mm_set1_ps(t);
    for (int i = 0; i < HMAP_CELLS; i += 4)
        _mm_storeu_ps(out + i, morph4(_mm_loadu_ps(hmap + i), _mm_loadu_ps(target_hmap + i), k, vt));
}

/*
==============================================================================
LAND SOUNDS

One "land_moving" sound per octant around the camera, placed at the weighted centre of the land that moved
there this tick, louder in range the more land moves, and faded out 50 ms after it stops.
==============================================================================
*/

vec4f land_sound_pos(const LandSoundGroup &g)
{
    const float w = g.sums.w();
    return vec4f(g.sums.x() / w, g.sums.y() / w, g.sums.z() / w, 1.f);
}

float land_sound_min_dist(float weight)
{
    // Past W of about 16800 the minimum would exceed the maximum distance.
    return std::min(10.f * powf(weight, 0.33333f), float(LAND_SOUND_MAX_DIST));
}

// Per group, in order 0..7: W > 0 gets (or keeps) a channel of LAND_SOUND_EVENT, 3D distances
// land_sound_min_dist(W)..LAND_SOUND_MAX_DIST at land_sound_pos with velocity 0, and a newly started channel
// begins at rnd_float(game_rnd_seed) of its sound, slides to volume 1 over 50 ms and plays; W == 0 fades its
// channel out over 50 ms. Every start draws, so the game's random sequence does not depend on having sound.
// A stopped channel goes back to its sample, which may hand it to another group: a group lets go of the channel
// it fades, and never fades one that another group holds.
static void update_land_sounds()
{
    for (LandSoundGroup &g : land_sound)
    {
        const float w = g.sums.w();
        if (!(w > 0.f))
        {
            bool held_elsewhere = false;
            for (const LandSoundGroup &o : land_sound)
                held_elsewhere |= &o != &g && o.channel == g.channel;
            if (!held_elsewhere)
                fade_out_and_stop_sound(g.channel, 50);
            g.channel = 0;
            continue;
        }
        const bool started = !is_sound_playing(g.channel);
        if (started)
            g.channel = get_sound_event_channel(LAND_SOUND_EVENT);
        set_sound_3d_params(g.channel, land_sound_min_dist(w), float(LAND_SOUND_MAX_DIST));
        set_sound_3d_pos(g.channel, land_sound_pos(g), v_zero());
        if (started)
        {
            set_relative_sound_pos(g.channel, float(rnd_float(game_rnd_seed)));
            slide_sound_volume(g.channel, 1.f, 50);
            play_sound(g.channel, true);
        }
    }
}

// Each group's channel faded out over 10 ms; the channels are kept.
void HeightmapData::stopSounds()
{
    for (const LandSoundGroup &g : land_sound)
        fade_out_and_stop_sound(g.channel, 10);
}

/*
==============================================================================
HEIGHT QUERIES
==============================================================================
*/

static inline float lerpf(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Bilinear value of a cell function at (x, z) with the terrain floor.
template <typename CellValue>
static inline float bilinear(float x, float z, CellValue v)
{
    const int i = floorCoord(x), j = floorCoord(z);
    const float fx = x - float(i), fz = z - float(j);
    return lerpf(lerpf(v(i, j), v(i + 1, j), fx), lerpf(v(i, j + 1), v(i + 1, j + 1), fx), fz);
}

float hmap_height_at(float x, float z)
{
    return bilinear(x, z, [](int i, int j) { return hmap[cellIndex(i, j)]; });
}

void HeightmapData::calcHtRange(float &min, float &max)
{
    min = max = hmap[0];
    for (int i = 1; i < HMAP_CELLS; i++)
    {
        const float v = hmap[i];
        if (v < min)
            min = v;
        else if (v > max)
            max = v;
    }
}

// Shifts the land to centre its range on 0; target_hmap is left alone, so it suits a world being generated.
float HeightmapData::recenterHt()
{
    float min, max;
    calcHtRange(min, max);
    const float shift = -((min + max) * 0.5f);
    for (float &h : hmap)
        h += shift;
    return (max - min) * 0.5f;
}

vec4f HeightmapData::calcSquareDepth(vec4f pos, float r, bool withFluid)
{
    auto surf = [withFluid](int i, int j) {
        float h = hmap[cellIndex(i, j)];
        if (withFluid)
            h += fabsf(water[j & HMAP_MASK][i & HMAP_MASK].depth);
        return h;
    };

    const float px0 = pos.x() - r, px1 = pos.x() + r;
    const float pz0 = pos.z() - r, pz1 = pos.z() + r;
    const int x0 = floorCoord(px0), x1 = floorCoord(px1);
    const int z0 = floorCoord(pz0), z1 = floorCoord(pz1);

    // The bilinear surface is linear along every grid line, so its maximum over the square lies at a corner,
    // where an edge crosses a grid line, or on a grid point inside.
    float m = std::max(std::max(bilinear(px0, pz0, surf), bilinear(px1, pz0, surf)),
                       std::max(bilinear(px0, pz1, surf), bilinear(px1, pz1, surf)));

    const float pzs[2] = {pz0, pz1};
    for (float ez : pzs)
    {
        const int j = floorCoord(ez);
        const float fz = ez - float(j);
        for (int x = x0 + 1; x <= x1; x++)
            m = std::max(m, lerpf(surf(x, j), surf(x, j + 1), fz));
    }
    const float pxs[2] = {px0, px1};
    for (float ex : pxs)
    {
        const int i = floorCoord(ex);
        const float fx = ex - float(i);
        for (int z = z0 + 1; z <= z1; z++)
            m = std::max(m, lerpf(surf(i, z), surf(i + 1, z), fx));
    }
    for (int z = z0 + 1; z <= z1; z++)
        for (int x = x0 + 1; x <= x1; x++)
            m = std::max(m, surf(x, z));

    return v_splat(m - pos.y());
}

void HeightmapData::addWaterEverywhere(float amount)
{
    // A plain number: lava cells lose that much lava and no rock forms.
    Water *w = &water[0][0];
    for (int i = 0; i < HMAP_CELLS; i++)
        w[i].depth += amount;
}

/*
==============================================================================
MARKS

marks = (marks & ~clear) | set on the top byte of Surface::bits. Masks are cut to that byte, and every
selection covers at most one wrap of the torus in each direction, so no extent can reach the other fields
or loop for ever; a cell met twice on the torus would get the same result both times.
==============================================================================
*/

static const unsigned MARK_BITS = 0xFF;

static inline void apply_mark(Surface &s, unsigned set, unsigned clear)
{
    s.marks = ((s.marks & ~clear) | set) & MARK_BITS;
}

// Calls visit(cell) for every cell of the inclusive rectangle until it returns false; false if one did.
template <typename Visit>
static bool for_rect(int x0, int z0, int x1, int z1, Visit visit)
{
    if (x1 < x0 || z1 < z0)
        return true;
    const int64_t nx = std::min<int64_t>(int64_t(x1) - x0 + 1, HMAP_SIZE);
    const int64_t nz = std::min<int64_t>(int64_t(z1) - z0 + 1, HMAP_SIZE);
    for (int64_t j = 0; j < nz; j++)
    {
        const unsigned z = (unsigned(z0) + unsigned(j)) & HMAP_MASK;
        for (int64_t i = 0; i < nx; i++)
            if (!visit(int(((unsigned(x0) + unsigned(i)) & HMAP_MASK) | (z << HMAP_SIZE_SHIFT))))
                return false;
    }
    return true;
}

void circle_span(float c, float r, int &lo, int &hi)
{
    lo = ceilCoord(c - r);
    hi = floorCoord(c + r);
    if (!(r < 128.f) || int64_t(hi) - lo + 1 > HMAP_SIZE)
    {
        lo = ceilCoord(c - 128.f);
        hi = lo + (HMAP_SIZE - 1);
    }
}

// Radius up to 1: the nearest cell alone; otherwise the integer corners strictly inside the circle.
template <typename Visit>
static bool for_circle(float x, float z, float radius, Visit visit)
{
    if (radius <= 1.f)
        return visit(cellIndex(roundCoord(x), roundCoord(z)));
    int x0, x1, z0, z1;
    circle_span(x, radius, x0, x1);
    circle_span(z, radius, z0, z1);
    const float r2 = radius * radius;
    for (int cz = z0; cz <= z1; cz++)
    {
        const float dz = float(cz) - z;
        for (int cx = x0; cx <= x1; cx++)
        {
            const float dx = float(cx) - x;
            if (dx * dx + dz * dz < r2 && !visit(cellIndex(cx, cz)))
                return false;
        }
    }
    return true;
}

void mark_rect(int x0, int z0, int x1, int z1, unsigned set, unsigned clear)
{
    for_rect(x0, z0, x1, z1, [&](int c) {
        apply_mark(surface[c], set, clear);
        return true;
    });
}

void mark_circle(float x, float z, float radius, unsigned set, unsigned clear)
{
    for_circle(x, z, radius, [&](int c) {
        apply_mark(surface[c], set, clear);
        return true;
    });
}

void mark_water(float minDepth, unsigned set, unsigned clear)
{
    const Water *w = &water[0][0];
    for (int i = 0; i < HMAP_CELLS; i++)
        if (w[i].depth > minDepth)
            apply_mark(surface[i], set, clear);
}

bool test_rect_mark(int x0, int z0, int x1, int z1, unsigned mask, unsigned value)
{
    return for_rect(x0, z0, x1, z1, [&](int c) { return (surface[c].marks & mask) == value; });
}

bool test_circle_mark(float x, float z, float radius, unsigned mask, unsigned value)
{
    return for_circle(x, z, radius, [&](int c) { return (surface[c].marks & mask) == value; });
}

/*
==============================================================================
RAY TRACING

Samples about one cell apart horizontally, the origin first. A segment shorter than one cell (a vertical
ray among them) still takes one step, so both its ends are tested.
==============================================================================
*/

bool trace_hmap_ray(vec4f origin, vec4f dir, float &t)
{
    if (t < 0.f)
        return false;
    const float len = sqrtf(dir.x() * dir.x() + dir.z() * dir.z());
    // Overflow and NaN convert to INT_MIN and give false here.
    const int n = floorCoord(len * t);
    if (n < 0)
        return false;
    const int steps = std::max(n, 1);
    const float total = t;
    for (int i = 0; i <= steps; i++)
    {
        const float s = float(i) * total / float(steps);
        const vec4f p = origin + dir * s;
        const float ground = get_land_height_at ? get_land_height_at(p) : hmap_height_at(p.x(), p.z());
        if (ground >= p.y())
        {
            t = s;
            return true;
        }
    }
    return false;
}
