// Hydraulic erosion by rain droplets over the world grid, carrying sediment colour and reacting it on deposit.
#include "terrain/erosion.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <thread>

#include "misc/rnd.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/font.h"
#include "terrain/hmThreads.h"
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

// c^e for an integer e > 0, by repeated squaring, lane by lane.
static inline __m128 ipow4(__m128 c, int e)
{
    __m128 r = _mm_set1_ps(1.f);
    while (e)
    {
        if (e & 1)
            r = _mm_mul_ps(r, c);
        c = _mm_mul_ps(c, c);
        e >>= 1;
    }
    return r;
}

static inline __m128 sel(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Four packed colours as four vectors of one component each (red, green, blue, alpha of cells 0..3), the
// values color_to_vec4f gives.
static inline void unpack_colors(__m128i u, __m128 c[4])
{
    const __m128i byte = _mm_set1_epi32(255);
    const __m128 scale = _mm_set1_ps(255.f);
    c[0] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(u, 16), byte)), scale);
    c[1] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(u, 8), byte)), scale);
    c[2] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(u, byte)), scale);
    c[3] = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(u, 24)), scale);
}

// The inverse, as vec4f_to_color: each component saturated (NaN to 1), scaled and rounded.
static inline __m128i pack_colors(const __m128 c[4])
{
    const __m128 one = _mm_set1_ps(1.f), scale = _mm_set1_ps(255.f);
    __m128i b[4];
    for (int k = 0; k < 4; k++)
        b[k] = _mm_cvtps_epi32(_mm_mul_ps(_mm_max_ps(_mm_min_ps(c[k], one), _mm_setzero_ps()), scale));
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(b[0], 16), _mm_slli_epi32(b[1], 8)),
                        _mm_or_si128(b[2], _mm_slli_epi32(b[3], 24)));
}

/*
The droplets' heights and paths never depend on colours, so the erosion runs as two sides: the height side
moves the droplets and changes hmap, and logs in droplet order each step that changes the cells' colours and
overlays; the colour side replays the log on `surface` with the carried colour, on a worker of the terrain pool
while the height side goes on. Both sides take a step's cells and shares from the same functions, and each does
its arithmetic as one loop doing both would, in the same order.
*/
namespace
{
enum : uint32_t
{
    OP_DROPLET, // a new droplet: it carries nothing
    OP_ERODE,   // material taken around the droplet at v = (x, z, amount, what it carried before)
    OP_DEPOSIT, // a deposit on the four cells of cell (ix, iz), moving their colours toward the carried one by v
};

struct ColorOp
{
    uint16_t op;
    int16_t ix, iz; // the droplet's cell, unwrapped
    float v[4];
};

constexpr int CHUNK_OPS = 256, CHUNKS = 16;
// The most one droplet step logs: a pit's deposit, then the step's own (and a droplet's start).
constexpr int STEP_OPS = 3;

// The four cells at the corners of cell (ix, iz).
static inline void corner_cells(int ix, int iz, int cell[4])
{
    const int x1 = (ix + 1) & HMAP_MASK, z1 = (iz + 1) & HMAP_MASK;
    const int x0 = ix & HMAP_MASK, z0 = iz & HMAP_MASK;
    cell[0] = x0 | (z0 << HMAP_SIZE_SHIFT);
    cell[1] = x1 | (z0 << HMAP_SIZE_SHIFT);
    cell[2] = x0 | (z1 << HMAP_SIZE_SHIFT);
    cell[3] = x1 | (z1 << HMAP_SIZE_SHIFT);
}

// The bilinear shares of A over those cells at (px, pz) in cell (ix, iz).
static inline void deposit_shares(int ix, int iz, float px, float pz, float A, float q[4])
{
    const float fx = px - float(ix), fz = pz - float(iz);
    q[0] = A * (1.f - fx) * (1.f - fz);
    q[1] = A * fx * (1.f - fz);
    q[2] = A * (1.f - fx) * fz;
    q[3] = A * fx * fz;
}

// The cells within 2 of (px, pz), in cell (ix, iz), row by row: fn(cell, q, s, mix) for each, with q = k * amount / 2pi at
// k = 1 - d^2 / 4 taken from it and s = S / (q + S) of the carried S; mix is false where q + S is not above 0
// (nothing taken into nothing carried leaves the colour as it was, no 0/0).
template <class F>
static inline void erode_cells(int ix, int iz, float px, float pz, float amount, float S, F fn)
{
    const __m128 ddx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_setr_epi32(ix - 1, ix, ix + 1, ix + 2)), _mm_set1_ps(px));
    const __m128 ddx2 = _mm_mul_ps(ddx, ddx);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f), quarter = _mm_set1_ps(0.25f);
    const __m128 A = _mm_set1_ps(amount), inv2pi = _mm_set1_ps(0.15915494f), Sv = _mm_set1_ps(S);
    const int col[4] = {(ix - 1) & HMAP_MASK, ix & HMAP_MASK, (ix + 1) & HMAP_MASK, (ix + 2) & HMAP_MASK};
    for (int z = iz - 1; z <= iz + 2; z++)
    {
        const float ddz = float(z) - pz;
        const __m128 k = _mm_sub_ps(one, _mm_mul_ps(_mm_add_ps(ddx2, _mm_set1_ps(ddz * ddz)), quarter));
        int lanes = _mm_movemask_ps(_mm_cmpgt_ps(k, zero));
        if (!lanes)
            continue;
        const __m128 q = _mm_mul_ps(_mm_mul_ps(k, A), inv2pi);
        const __m128 qS = _mm_add_ps(q, Sv);
        const int mix = _mm_movemask_ps(_mm_cmpgt_ps(qS, zero));
        alignas(16) float qv[4], sv[4];
        _mm_store_ps(qv, q);
        _mm_store_ps(sv, _mm_div_ps(Sv, qS));
        const int row = (z & HMAP_MASK) << HMAP_SIZE_SHIFT;
        do
        {
            const int i = __builtin_ctz(unsigned(lanes));
            lanes &= lanes - 1;
            fn(col[i] | row, qv[i], sv[i], (mix >> i & 1) != 0);
        } while (lanes);
    }
}

// A reaction as the deposits use it: the concentrations it depends on and their exponents, and its delta.
struct CompiledReaction
{
    __m128 delta[4]; // each component splatted
    int count = 0;
    int index[4];
    int exponent[4];
};

// The colour side. Each side's state has cache lines of its own.
struct alignas(64) Painter
{
    const ErosionParams &p;
    Surface *surf = surface;
    DynArray<CompiledReaction> reactions;
    bool reacts;
    vec4f Cs = v_zero();

    explicit Painter(const ErosionParams &params) : p(params)
    {
        for (const ErosionReaction &r : params.reactions)
        {
            CompiledReaction c;
            alignas(16) float d[4];
            _mm_store_ps(d, r.delta.m);
            for (int i = 0; i < 4; i++)
            {
                c.delta[i] = _mm_set1_ps(d[i]);
                if (r.exponents[i] > 0)
                {
                    c.index[c.count] = i;
                    c.exponent[c.count++] = r.exponents[i];
                }
            }
            reactions.append(c);
        }
        reacts = p.reactionTime > 0 && reactions.count > 0;
    }

    // Reactions over four deposited colours at once, one vector per component (r, g, b, a) holding the four
    // cells: rounds of mass action, each ending when the first decreasing component reaches 0 or the time
    // budget runs out. Lane by lane the arithmetic of R[i] += delta[i] * f and c[i] += t * R[i], in the same
    // order; a cell whose budget is spent keeps its colour while the others go on.
    void react(__m128 &cr, __m128 &cg, __m128 &cb, __m128 &ca) const
    {
        const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.f);
        __m128 T = _mm_set1_ps(p.reactionTime);
        __m128 live = _mm_cmpgt_ps(T, zero);
        for (int round = 0; round < 10 && _mm_movemask_ps(live); round++)
        {
            __m128 Rr = zero, Rg = zero, Rb = zero, Ra = zero;
            for (const CompiledReaction &r : reactions)
            {
                const __m128 c[4] = {cr, cg, cb, ca};
                __m128 f = _mm_set1_ps(1.f);
                for (int j = 0; j < r.count; j++)
                {
                    const __m128 ci = c[r.index[j]];
                    f = _mm_mul_ps(f, r.exponent[j] == 1 ? ci : ipow4(ci, r.exponent[j]));
                }
                Rr = _mm_add_ps(Rr, _mm_mul_ps(r.delta[0], f));
                Rg = _mm_add_ps(Rg, _mm_mul_ps(r.delta[1], f));
                Rb = _mm_add_ps(Rb, _mm_mul_ps(r.delta[2], f));
                Ra = _mm_add_ps(Ra, _mm_mul_ps(r.delta[3], f));
            }
            // Per component -c / R where R < 0, else T; then t = ti when ti < t, components in order.
            auto until = [&](__m128 c, __m128 R) {
                return sel(_mm_cmplt_ps(R, zero), _mm_div_ps(_mm_xor_ps(c, sign), R), T);
            };
            __m128 t = _mm_min_ps(until(cr, Rr), T);
            t = _mm_min_ps(until(cg, Rg), t);
            t = _mm_min_ps(until(cb, Rb), t);
            t = _mm_min_ps(until(ca, Ra), t);
            T = sel(live, _mm_sub_ps(T, t), T);
            cr = sel(live, _mm_add_ps(cr, _mm_mul_ps(t, Rr)), cr);
            cg = sel(live, _mm_add_ps(cg, _mm_mul_ps(t, Rg)), cg);
            cb = sel(live, _mm_add_ps(cb, _mm_mul_ps(t, Rb)), cb);
            ca = sel(live, _mm_add_ps(ca, _mm_mul_ps(t, Ra)), ca);
            live = _mm_and_ps(live, _mm_cmpgt_ps(T, zero));
        }
    }

    // Overlays go (kept on grass), and each colour moves toward the carried one and reacts, cell by cell.
    void deposit(const int cell[4], const float e[4]) const
    {
        for (int i = 0; i < 4; i++)
        {
            Surface &s = surf[cell[i]];
            if (s.surface_type != ST_GRASS)
            {
                s.overlay = 0;
                s.surface_type = 0;
            }
        }
        __m128 c[4];
        unpack_colors(_mm_setr_epi32(int(surf[cell[0]].color), int(surf[cell[1]].color), int(surf[cell[2]].color),
                                     int(surf[cell[3]].color)),
                      c);
        const __m128 E = _mm_loadu_ps(e), cs = Cs.m;
        __m128 cr = _mm_add_ps(c[0], _mm_mul_ps(_mm_sub_ps(_mm_shuffle_ps(cs, cs, 0x00), c[0]), E));
        __m128 cg = _mm_add_ps(c[1], _mm_mul_ps(_mm_sub_ps(_mm_shuffle_ps(cs, cs, 0x55), c[1]), E));
        __m128 cb = _mm_add_ps(c[2], _mm_mul_ps(_mm_sub_ps(_mm_shuffle_ps(cs, cs, 0xAA), c[2]), E));
        __m128 ca = _mm_add_ps(c[3], _mm_mul_ps(_mm_sub_ps(_mm_shuffle_ps(cs, cs, 0xFF), c[3]), E));
        if (reacts)
            react(cr, cg, cb, ca);
        c[0] = cr, c[1] = cg, c[2] = cb, c[3] = ca;
        alignas(16) uint32_t out[4];
        _mm_store_si128((__m128i *)out, pack_colors(c));
        for (int i = 0; i < 4; i++)
            surf[cell[i]].color = out[i];
    }

    // The cells a step of the log will touch, fetched ahead.
    void prefetch(const ColorOp &o) const
    {
        if (o.op == OP_DROPLET)
            return;
        const int x0 = (o.ix - 1) & HMAP_MASK, x1 = (o.ix + 2) & HMAP_MASK;
        for (int z = o.iz - 1; z <= o.iz + 2; z++)
        {
            const int row = (z & HMAP_MASK) << HMAP_SIZE_SHIFT;
            _mm_prefetch((const char *)&surf[x0 | row], _MM_HINT_T0);
            _mm_prefetch((const char *)&surf[x1 | row], _MM_HINT_T0);
        }
    }

    void apply(const ColorOp *op, int n)
    {
        constexpr int AHEAD = 8;
        for (int i = 0; i < n && i < AHEAD; i++)
            prefetch(op[i]);
        for (int i = 0; i < n; i++)
        {
            if (i + AHEAD < n)
                prefetch(op[i + AHEAD]);
            const ColorOp &o = op[i];
            if (o.op == OP_DROPLET)
                Cs = v_zero();
            else if (o.op == OP_ERODE)
                erode_cells(o.ix, o.iz, o.v[0], o.v[1], o.v[2], o.v[3], [&](int cell, float, float s, bool mix) {
                    Surface &sf = surf[cell];
                    sf.overlay = 0;
                    sf.surface_type = 0;
                    if (mix)
                        Cs = Cs * s + color_to_vec4f(D3dColor(sf.color)) * (1.f - s);
                });
            else
            {
                int cell[4];
                corner_cells(o.ix, o.iz, cell);
                deposit(cell, o.v);
            }
        }
    }
};

// The log between the two sides: a ring of chunks, filled by the height side and replayed in order.
struct ColorLog
{
    ColorOp ops[CHUNKS][CHUNK_OPS];
    int counts[CHUNKS];
    alignas(64) std::atomic<unsigned> produced{0};
    std::atomic<bool> done{false};
    alignas(64) std::atomic<unsigned> consumed{0};
    alignas(64) Painter *painter = nullptr;
    std::thread::id heightSide;
    // The colour side runs on the height side's thread, right as each chunk is full: no workers, or none
    // took the replay in time.
    bool direct = false;

    // Replays every chunk published and not yet replayed.
    void drain()
    {
        unsigned c = consumed.load(std::memory_order_relaxed);
        for (const unsigned p = produced.load(std::memory_order_acquire); c != p; c++)
        {
            painter->apply(ops[c % CHUNKS], counts[c % CHUNKS]);
            consumed.store(c + 1, std::memory_order_release);
        }
    }

    // The replay as a piece of the terrain pool: until the height side is done. Taken by the height side's own
    // thread (waiting for room), it replays what is there and leaves the rest to be replayed directly.
    static void replay(void *ctx, int)
    {
        ColorLog &log = *static_cast<ColorLog *>(ctx);
        if (std::this_thread::get_id() == log.heightSide)
        {
            log.drain();
            log.direct = true;
            return;
        }
        for (int idle = 0;;)
        {
            const unsigned c = log.consumed.load(std::memory_order_relaxed);
            if (c != log.produced.load(std::memory_order_acquire))
            {
                log.drain();
                idle = 0;
                continue;
            }
            if (log.done.load(std::memory_order_acquire) && c == log.produced.load(std::memory_order_acquire))
                return;
            if (++idle < 256)
                _mm_pause();
            else
                std::this_thread::yield();
        }
    }
};

ColorLog color_log;
int take_over_chunk = -1;

// Whether this thread may run on one processor only: a worker would share it, so both sides run here.
bool one_processor()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) == 1;
}

// The height side: droplets over hmap, logging the colour side's work.
struct alignas(64) Eroder
{
    float *hm = hmap;
    ColorLog &log = color_log;
    ColorOp *out;
    int slot = 0, n = 0;
    bool parallel, handed;
    float blend;

    explicit Eroder(Painter &painter) : blend(painter.p.depositBlend)
    {
        log.painter = &painter;
        log.heightSide = std::this_thread::get_id();
        log.produced.store(0, std::memory_order_relaxed);
        log.consumed.store(0, std::memory_order_relaxed);
        log.done.store(false, std::memory_order_relaxed);
        log.direct = terrain_pool.workers() == 0 || one_processor();
        parallel = !log.direct;
        handed = parallel && take_over_chunk < 0;
        out = log.ops[0];
        if (handed)
            terrain_pool.begin(ColorLog::replay, &log, 1);
    }

    void push(uint32_t op, int ix, int iz, float a, float b, float c, float d)
    {
        out[n++] = ColorOp{uint16_t(op), int16_t(ix), int16_t(iz), {a, b, c, d}};
    }

    // Room for one more step.
    void reserve()
    {
        if (n > CHUNK_OPS - STEP_OPS)
            publish();
    }

    void publish()
    {
        if (n == 0)
            return;
        if (log.direct)
        {
            log.painter->apply(out, n);
            n = 0;
            return;
        }
        log.counts[slot] = n;
        const unsigned p = log.produced.load(std::memory_order_relaxed) + 1;
        log.produced.store(p, std::memory_order_release);
        if (!handed && (int(p) > take_over_chunk || p >= unsigned(CHUNKS)))
            ColorLog::replay(&log, 0);
        // The next chunk must be replayed before it is written again: a short spin, then the processor is left to
        // others (the colour side may share it). A replay no worker has taken after a while runs here instead.
        const auto start = std::chrono::steady_clock::now();
        bool yielding = false, asked = false;
        for (int spin = 1; !log.direct && p - log.consumed.load(std::memory_order_acquire) >= unsigned(CHUNKS); spin++)
        {
            if (yielding)
                std::this_thread::yield();
            else
                _mm_pause();
            if (spin % 64 == 0 && !asked)
            {
                const auto waited = std::chrono::steady_clock::now() - start;
                yielding = waited > std::chrono::microseconds(20);
                if (waited > std::chrono::milliseconds(2))
                {
                    asked = true;
                    terrain_pool.helpBelow(1);
                }
            }
        }
        slot = int(p % CHUNKS);
        out = log.ops[slot];
        n = 0;
    }

    // Waits for the colour side to replay everything.
    void finish()
    {
        publish();
        if (!parallel)
            return;
        log.done.store(true, std::memory_order_release);
        if (handed)
            terrain_pool.finish();
        else
            log.drain();
    }

    // The deposit's height here, and how far it moves each cell's colour (1 - e^(-q * depositBlend)) for the
    // colour side.
    void deposit(int ix, int iz, float px, float pz, float A)
    {
        int cell[4];
        float q[4], e[4];
        corner_cells(ix, iz, cell);
        deposit_shares(ix, iz, px, pz, A, q);
        for (int i = 0; i < 4; i++)
        {
            hm[cell[i]] += q[i];
            const float x = -q[i] * blend;
            e[i] = x == 0 ? 0.f : 1.f - expf(x);
        }
        push(OP_DEPOSIT, ix, iz, e[0], e[1], e[2], e[3]);
    }

    void erode(int ix, int iz, float px, float pz, float amount, float S)
    {
        erode_cells(ix, iz, px, pz, amount, S, [&](int cell, float q, float, bool) { hm[cell] -= q; });
        push(OP_ERODE, ix, iz, px, pz, amount, S);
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

void HeightmapData::setErosionTakeOver(int chunk)
{
    take_over_chunk = chunk;
}

void HeightmapData::genDropletErosion(unsigned count, ErosionParams &params)
{
    int64_t startTime = get_ref_time();
    uint64_t totalSteps = 0, longPaths = 0, randomDirs = 0;
    Painter painter{params};
    Eroder er{painter};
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
        float px = float(ix), pz = float(iz);
        float hc[4];
        er.corners(ix, iz, hc);
        float h = hm[cellIndex(ix, iz)];
        float dx = 0, dz = 0, v = 0, w = 1.f, S = 0;
        er.reserve();
        er.push(OP_DROPLET, 0, 0, 0, 0, 0, 0);
        int steps = 0;

        while (steps < MAX_DROPLET_STEPS)
        {
            er.reserve();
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
                    er.deposit(ix, iz, px, pz, S);
                    break;
                }
                er.deposit(ix, iz, px, pz, need);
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
                er.erode(ix, iz, px, pz, amount, S);
                dh -= amount;
                S += amount;
            }
            else
            {
                float amount = c * Kd;
                er.deposit(ix, iz, px, pz, amount);
                dh += amount;
                S -= amount;
            }

            // Negative gravity would take the root of a negative number: the droplet stops instead.
            float v2 = dh * g2 + v * v;
            v = v2 > 0 ? sqrtf(v2) : 0.f;
            w = w * (1.f - Kw);
            steps++;

            px = npx, pz = npz, ix = nix, iz = niz;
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

    er.finish();
    int64_t elapsed = get_ref_time() - startTime;
    float secs = get_time_sec(elapsed);
    debug("computed %7d erosion droplets in %6u ms, %.0f droplets/s", int(count), unsigned(get_time_msec(elapsed)),
          secs > 0 ? double(count) / secs : 0.0);
    debug("  %.2f average path length, %" PRIu64 " long paths cut, %" PRIu64 " random directions picked",
          count ? double(totalSteps) / count : 0.0, longPaths, randomDirs);
}
