// Hydraulic erosion by rain droplets over the world grid, carrying sediment colour and reacting it on deposit.
#include "terrain/erosion.h"

#include <cinttypes>
#include <cmath>

#include "misc/rnd.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/font.h"
#include "terrain/worldScript.h"

using namespace HeightmapData;

static const int MAX_DROPLET_STEPS = 1024;
static const unsigned PROGRESS_INTERVAL = 16384;

HeightmapData::ErosionReaction::ErosionReaction(vec4f from, vec4f to, float rate)
{
    delta = (to - from) * rate;
    exponents[0] = roundCoord(from.x());
    exponents[1] = roundCoord(from.y());
    exponents[2] = roundCoord(from.z());
    exponents[3] = roundCoord(from.w());
}

// Erosion runs for seconds on the main thread: the loading screen shows how far it got.
void HeightmapData::show_erosion_progress(const char *text, float progress)
{
    if (generation_splash_due())
        show_splash(text, progress);
}

// c^e for an integer e > 0, by repeated squaring.
static inline float ipow(float c, int e)
{
    float r = 1.f;
    while (e)
    {
        if (e & 1)
            r *= c;
        c *= c;
        e >>= 1;
    }
    return r;
}

static inline __m128 sel(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

namespace
{
// A reaction as the deposits use it: the concentrations it depends on and their exponents, and its delta.
struct CompiledReaction
{
    __m128 delta;
    int count = 0;
    int index[4];
    int exponent[4];
};

struct Eroder
{
    const ErosionParams &p;
    float *hm = hmap;
    Surface *surf = surface;
    DynArray<CompiledReaction> reactions;

    explicit Eroder(const ErosionParams &params) : p(params)
    {
        for (const ErosionReaction &r : params.reactions)
        {
            CompiledReaction c;
            c.delta = r.delta.m;
            for (int i = 0; i < 4; i++)
                if (r.exponents[i] > 0)
                {
                    c.index[c.count] = i;
                    c.exponent[c.count++] = r.exponents[i];
                }
            reactions.append(c);
        }
    }

    // Reactions over a deposited colour c (four concentrations): rounds of mass action, each ending when the
    // first decreasing component reaches 0 or the time budget runs out. Lane by lane the arithmetic of
    // R[i] += delta[i] * f and c[i] += t * R[i], in the same order.
    void react(float c[4]) const
    {
        float T = p.reactionTime;
        __m128 cv = _mm_loadu_ps(c);
        for (int round = 0; round < 10 && T > 0; round++)
        {
            __m128 R = _mm_setzero_ps();
            for (const CompiledReaction &r : reactions)
            {
                float f = 1.f;
                for (int j = 0; j < r.count; j++)
                {
                    const float ci = c[r.index[j]];
                    f *= r.exponent[j] == 1 ? ci : ipow(ci, r.exponent[j]);
                }
                R = _mm_add_ps(R, _mm_mul_ps(r.delta, _mm_set1_ps(f)));
            }
            // Per component -c / R where R < 0, else T; then t = ti when ti < t, components in order (minss).
            const __m128 Tv = _mm_set1_ps(T);
            const __m128 neg = _mm_cmplt_ps(R, _mm_setzero_ps());
            const __m128 ti = sel(neg, _mm_div_ps(_mm_xor_ps(cv, _mm_set1_ps(-0.f)), R), Tv);
            __m128 t = _mm_min_ss(ti, Tv);
            t = _mm_min_ss(_mm_shuffle_ps(ti, ti, _MM_SHUFFLE(1, 1, 1, 1)), t);
            t = _mm_min_ss(_mm_shuffle_ps(ti, ti, _MM_SHUFFLE(2, 2, 2, 2)), t);
            t = _mm_min_ss(_mm_shuffle_ps(ti, ti, _MM_SHUFFLE(3, 3, 3, 3)), t);
            const float tt = _mm_cvtss_f32(t);
            T -= tt;
            cv = _mm_add_ps(cv, _mm_mul_ps(_mm_set1_ps(tt), R));
            _mm_storeu_ps(c, cv);
        }
    }

    void depositCell(int cell, float q, vec4f Cs) const
    {
        hm[cell] += q;
        Surface &s = surf[cell];
        if (s.surface_type != ST_GRASS)
        {
            s.overlay = 0;
            s.surface_type = 0;
        }
        vec4f c = color_to_vec4f(D3dColor(s.color));
        c = c + (Cs - c) * (1.f - expf(-q * p.depositBlend));
        if (p.reactionTime > 0 && reactions.count > 0)
        {
            alignas(16) float cc[4];
            _mm_store_ps(cc, c.m);
            react(cc);
            c = _mm_load_ps(cc);
        }
        s.color = vec4f_to_color(c).u;
    }

    // Bilinear shares of A over the four cells of (ix, iz) at fractions (fx, fz).
    void deposit(int ix, int iz, float fx, float fz, float A, vec4f Cs) const
    {
        int x1 = (ix + 1) & HMAP_MASK, z1 = (iz + 1) & HMAP_MASK;
        int x0 = ix & HMAP_MASK, z0 = iz & HMAP_MASK;
        depositCell(x0 | (z0 << HMAP_SIZE_SHIFT), A * (1.f - fx) * (1.f - fz), Cs);
        depositCell(x1 | (z0 << HMAP_SIZE_SHIFT), A * fx * (1.f - fz), Cs);
        depositCell(x0 | (z1 << HMAP_SIZE_SHIFT), A * (1.f - fx) * fz, Cs);
        depositCell(x1 | (z1 << HMAP_SIZE_SHIFT), A * fx * fz, Cs);
    }

    void corners(int ix, int iz, float h[4]) const
    {
        int x0 = ix & HMAP_MASK, x1 = (ix + 1) & HMAP_MASK;
        int r0 = (iz & HMAP_MASK) << HMAP_SIZE_SHIFT, r1 = ((iz + 1) & HMAP_MASK) << HMAP_SIZE_SHIFT;
        h[0] = hm[x0 | r0];
        h[1] = hm[x1 | r0];
        h[2] = hm[x0 | r1];
        h[3] = hm[x1 | r1];
    }
};
} // namespace

void HeightmapData::genDropletErosion(unsigned count, ErosionParams &params)
{
    int64_t startTime = get_ref_time();
    uint64_t totalSteps = 0, longPaths = 0, randomDirs = 0;
    Eroder er{params};
    float *hm = hmap;
    const float Kq = params.Kq, Kw = params.Kw, Kr = params.Kr, Kd = params.Kd, Ki = params.Ki;
    const float minSlope = params.minSlope, g2 = params.g * 2.f;

    for (unsigned n = 0; n < count; n++)
    {
        if (n && n % PROGRESS_INTERVAL == 0)
            show_erosion_progress("Calculating erosion", (float(n) + 0.5f) / float(count));

        unsigned rx = rnd_next(game_rnd_seed);
        unsigned rz = rnd_next(game_rnd_seed);
        int ix = int(rx & HMAP_MASK), iz = int(rz & HMAP_MASK);
        float px = float(ix), pz = float(iz), fx = 0, fz = 0;
        float hc[4];
        er.corners(ix, iz, hc);
        float h = hm[cellIndex(ix, iz)];
        float dx = 0, dz = 0, v = 0, w = 1.f, S = 0;
        vec4f Cs = v_zero();
        int steps = 0;

        while (steps < MAX_DROPLET_STEPS)
        {
            float gx = hc[0] + hc[2] - hc[1] - hc[3];
            float gz = hc[0] + hc[1] - hc[2] - hc[3];
            dx = gx + (dx - gx) * Ki;
            dz = gz + (dz - gz) * Ki;
            float len = sqrtf(dx * dx + dz * dz);
            if (len > 1.1920929e-7f)
            {
                dx /= len;
                dz /= len;
            }
            else
            {
                float angle = float(rnd_float(game_rnd_seed)) * 6.2831855f;
                dx = cosf(angle);
                dz = sinf(angle);
                randomDirs++;
            }

            float npx = px + dx, npz = pz + dz;
            int nix = floorCoord(npx), niz = floorCoord(npz);
            float nfx = npx - float(nix), nfz = npz - float(niz);
            float nc[4];
            er.corners(nix, niz, nc);
            float nh = (nc[0] * (1.f - nfx) + nc[1] * nfx) * (1.f - nfz) + (nc[2] * (1.f - nfx) + nc[3] * nfx) * nfz;

            if (h <= nh)
            {
                // Pit: fill it up to just above the next position, or drop everything and stop.
                float need = nh - h + 0.001f;
                if (S <= need)
                {
                    er.deposit(ix, iz, fx, fz, S, Cs);
                    break;
                }
                er.deposit(ix, iz, fx, fz, need, Cs);
                S -= need;
                h += need;
                v = 0;
            }

            float dh = h - nh;
            float capacity = (dh > minSlope ? dh : minSlope) * v * w * Kq;
            float c = S - capacity;
            if (c < 0)
            {
                float amount = -c * Kr;
                if (amount > 0.99f * dh)
                    amount = 0.99f * dh;
                for (int z = iz - 1; z <= iz + 2; z++)
                {
                    float ddz = float(z) - pz;
                    int row = (z & HMAP_MASK) << HMAP_SIZE_SHIFT;
                    for (int x = ix - 1; x <= ix + 2; x++)
                    {
                        float ddx = float(x) - px;
                        float k = 1.f - (ddx * ddx + ddz * ddz) * 0.25f;
                        if (!(k > 0))
                            continue;
                        int cell = (x & HMAP_MASK) | row;
                        float q = k * amount * 0.15915494f;
                        hm[cell] -= q;
                        Surface &sf = surface[cell];
                        sf.overlay = 0;
                        sf.surface_type = 0;
                        // Nothing taken into nothing carried leaves the colour as it was (no 0/0).
                        if (q + S > 0)
                        {
                            float s = S / (q + S);
                            Cs = Cs * s + color_to_vec4f(D3dColor(sf.color)) * (1.f - s);
                        }
                    }
                }
                dh -= amount;
                S += amount;
            }
            else
            {
                float amount = c * Kd;
                er.deposit(ix, iz, fx, fz, amount, Cs);
                dh += amount;
                S -= amount;
            }

            // Negative gravity would take the root of a negative number: the droplet stops instead.
            float v2 = dh * g2 + v * v;
            v = v2 > 0 ? sqrtf(v2) : 0.f;
            w = w * (1.f - Kw);
            steps++;

            px = npx, pz = npz, ix = nix, iz = niz, fx = nfx, fz = nfz;
            hc[0] = nc[0], hc[1] = nc[1], hc[2] = nc[2], hc[3] = nc[3];
            h = nh;
        }

        if (steps >= MAX_DROPLET_STEPS)
        {
            debug("droplet #%d path is too long!", int(n));
            longPaths++;
        }
        totalSteps += unsigned(steps);
    }

    int64_t elapsed = get_ref_time() - startTime;
    float secs = get_time_sec(elapsed);
    debug("computed %7d erosion droplets in %6u ms, %.0f droplets/s", int(count), unsigned(get_time_msec(elapsed)),
          secs > 0 ? double(count) / secs : 0.0);
    debug("  %.2f average path length, %" PRIu64 " long paths cut, %" PRIu64 " random directions picked",
          count ? double(totalSteps) / count : 0.0, longPaths, randomDirs);
}
