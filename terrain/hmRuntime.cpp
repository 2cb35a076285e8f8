// The living terrain between generations: morphing toward the target, land sounds, height queries, marks, rays.
#include "terrain/hmRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

void HeightmapData::updateHmap(float dt)
{
    const __m128 k = _mm_set1_ps(std::min(0.2f * dt, 1.f));
    const __m128 vdt = _mm_set1_ps(dt);
    const __m128 settled = _mm_set1_ps(SETTLED_GAP);
    const __m128 sign = _mm_set1_ps(-0.f);

    vec4f cam = cur_view_itm.row[3];
    const int cx = floorCoord(cam.x() + 0.5f) & HMAP_MASK;
    const int cz = floorCoord(cam.z() + 0.5f) & HMAP_MASK;

    for (LandSoundGroup &g : land_sound)
        g.sums = v_zero();

    // Per run of four cells along x: its x as the sums take it, the group bit of its side and its distance.
    enum
    {
        RUNS = HMAP_SIZE / 4
    };
    alignas(16) float runX[RUNS];
    int runSide[RUNS], runDist[RUNS];
    for (int r = 0; r < RUNS; r++)
    {
        const int dx = wrap_offset(r * 4 - cx);
        runX[r] = float(cx + dx);
        runSide[r] = dx < 0 ? 1 : 0;
        runDist[r] = std::abs(dx);
    }

    // The sum of the group last added to stays in a register; it changes only a few times per row.
    int open_group = 0;
    __m128 open_sum = land_sound[0].sums;
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        const int dz = wrap_offset(z - cz);
        const int rowSide = dz < 0 ? 2 : 0, rowDist = std::abs(dz);
        const __m128 rowZ = _mm_set1_ps(float(cz + dz));
        float *h = hmap + (z << HMAP_SIZE_SHIFT);
        const float *t = target_hmap + (z << HMAP_SIZE_SHIFT);
        // Which of each four runs have a gap of SETTLED_GAP or more (bit i of still[x / 16] clear for run i); the
        // others are left as they are.
        int still[HMAP_SIZE / 16];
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
        for (int x = 0; x < HMAP_SIZE; x += 16)
        {
            const int m = still[x / 16];
            if (m == 0xFFFF)
                continue;
            const __m128 h0 = _mm_loadu_ps(h + x), h1 = _mm_loadu_ps(h + x + 4);
            const __m128 h2 = _mm_loadu_ps(h + x + 8), h3 = _mm_loadu_ps(h + x + 12);
            auto gap = [&](int i, __m128 hv) { return _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(t + x + i), hv)); };

            // Each run's weight w (its largest gap) and top; its sums (x w, top w, z w, w).
            const __m128 w = hmax4_of4(gap(0, h0), gap(4, h1), gap(8, h2), gap(12, h3));
            const __m128 top = hmax4_of4(h0, h1, h2, h3);
            __m128 a0 = _mm_mul_ps(_mm_load_ps(runX + x / 4), w), a1 = _mm_mul_ps(top, w);
            __m128 a2 = _mm_mul_ps(rowZ, w), a3 = w;
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            auto run = [&](int i, __m128 hv, __m128 add) {
                if ((m >> 4 * i & 0xF) == 0xF)
                    return;
                const int r = x / 4 + i;
                const int group = runSide[r] | rowSide | (rowDist > runDist[r] ? 4 : 0);
                if (group != open_group)
                {
                    land_sound[open_group].sums = open_sum;
                    open_group = group;
                    open_sum = land_sound[group].sums;
                }
                open_sum = _mm_add_ps(open_sum, add);
                _mm_storeu_ps(h + x + 4 * i, morph4(hv, _mm_loadu_ps(t + x + 4 * i), k, vdt));
            };
            run(0, h0, a0);
            run(1, h1, a1);
            run(2, h2, a2);
            run(3, h3, a3);
        }
    }
    land_sound[open_group].sums = open_sum;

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
