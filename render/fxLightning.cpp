// Lightning bolts: jagged camera-facing strips along a displaced quadratic curve, lit by a window that sweeps
// along the bolt over its life.
#include <cmath>
#include <cstring>

#include "misc/heap.h"
#include "misc/rnd.h"
#include "platform/debug.h"
#include "render/commonFx.h"
#include "render/dynVBWriter.h"

// Keeps a list of live bolts, each owning a heap array of points that is worked out once when the
// bolt is added. Updating ages the bolts and frees the finished ones; rendering widens the points
// into camera-facing triangles in a scratch array and copies them into the shared writer.
// Rendering neither starts nor ends the writer, so the caller has to do both around it.
DynArray<LightningBolt> lightning_bolts;
// One bolt's vertices before they go into the writer segment by segment.
static DynArray<RibbonVertex> strip;
float (*lightning_noise)(int octaves, const FloatRamp *shape, float x, float gain);

// Widths and wavelengths below this are taken as it, so a bolt never divides by zero.
static const float MIN_BOLT_SIZE = 1e-3f;

// Advances the game's shared random state, so each bolt added shifts the numbers that later users
// of the seed get.
static float draw_unit() { return float(rnd_next(game_rnd_seed)) * (1.f / 4294967296.f); }

static void build_lightning_bolt(LightningBolt &b, vec4f from, vec4f to, vec4f dir, float width, float wavelength,
                                 float jitter, float lifetime, D3dColor color, int count)
{
    b.age = 0.f;
    b.lifetime = lifetime;
    b.width = width;
    // Both end points are made black below, so with fewer than three points nothing would be lit;
    // it also keeps n - 1 above zero.
    const int n = count > 3 ? count : 3;
    b.points = (LightningPoint *)dlmalloc(sizeof(LightningPoint) * size_t(n));
    G_ASSERT(b.points);
    b.count = n;
    const float r = draw_unit();
    const float ox = (2.f * draw_unit() - 1.f) * 1000.f;
    const float oy = (2.f * draw_unit() - 1.f) * 1000.f;
    const float oz = (2.f * draw_unit() - 1.f) * 1000.f;
    // With this term the curve leaves from along dir and still reaches to at t = 1. From the
    // origin to (10, 0, 0) with dir (0, 4, 0), its middle is (2.5, 1, 0).
    const vec4f bend = to - from - dir;
    const float w = width > MIN_BOLT_SIZE ? width : MIN_BOLT_SIZE;
    const float wl = wavelength > MIN_BOLT_SIZE ? wavelength : MIN_BOLT_SIZE;
    float uPrev = r;
    vec4f prev = from;
    for (int i = 0; i < n; i++)
    {
        const float t = float(i) / float(n - 1);
        // u grows by 1 for each 16 widths of length, so this turns it back into distance, counted
        // in wavelengths. The noise thus follows the length covered, whatever the number of
        // points.
        const float s = uPrev * 16.f * w / wl;
        vec4f p = from + dir * t + bend * (t * t);
        if (lightning_noise)
        {
            // The factor is 0 at both ends and 1 in the middle, so the jitter never moves the
            // bolt's end points.
            const float k = 4.f * jitter * t * (1.f - t);
            p = p + vec4f(lightning_noise(4, nullptr, s + ox, 0.5f), lightning_noise(4, nullptr, s + oy, 0.5f),
                          lightning_noise(4, nullptr, s + oz, 0.5f), 0.f) * k;
        }
        LightningPoint &lp = b.points[i];
        lp.pos = p;
        lp.color = color.u;
        lp.u = i == 0 ? r : uPrev + v_length3(p - prev).x() * 0.0625f / w;
        uPrev = lp.u;
        prev = p;
    }
    b.points[0].color = 0;
    b.points[n - 1].color = 0;
}

void add_lightning_fx(vec4f from, vec4f to, vec4f dir, float width, float wavelength, float jitter, float lifetime,
                      D3dColor color, int count)
{
    LightningBolt blank = {};
    lightning_bolts.append(blank);
    to = to + fx_wrap_offset(to, from);
    build_lightning_bolt(lightning_bolts.back(), from, to, dir, width, wavelength, jitter, lifetime, color, count);
}

void update_lightning_fx(float dt)
{
    // The index stays put after a removal, since another bolt may then be in that place and needs
    // its update too.
    for (int i = 0; i < lightning_bolts.count;)
    {
        LightningBolt &b = lightning_bolts[i];
        b.age += dt;
        // A lifetime of 0 or less (or NaN) lasts one tick.
        if (b.age >= b.lifetime || !(b.lifetime > 0.f))
        {
            dlfree(b.points);
            lightning_bolts.fastRemove(i, 1);
        }
        else
            i++;
    }
}

float lightning_brightness(float f, int i, int n)
{
    // Lights the points whose place along the bolt lies between 2f - 1 and 2f: none at f = 0, the
    // full length at 0.5, none again at 1. The edges are smoothed over a twentieth of the length:
    // at f = 0.25, a point at 0.475 gives 0.025 * 20 = 0.5, and a brightness of 0.5.
    float b = (0.5f - fabsf(2.f * f - float(i) / float(n - 1) - 0.5f)) * 20.f;
    b = b < 0.f ? 0.f : b > 1.f ? 1.f : b;
    return b * b * (3.f - 2.f * b);
}

// The strip's half-width vector at p for the direction d, facing the camera; a direction seen end-on (or a
// point at the camera) has no side and gives the camera's right axis instead of a NaN.
static vec4f edge_offset(vec4f p, vec4f d, vec4f cam, float width)
{
    const vec4f c = v_cross3(p - cam, d);
    const float l2 = v_length3_sq(c).x();
    if (!(l2 > 1e-12f) || !std::isfinite(l2))
        return cur_view_itm.row[0] * width;
    return c * (width / sqrtf(l2));
}

int write_lightning_bolt(const LightningBolt &b, float t, vec4f cam, RibbonVertex *out)
{
    const int n = b.count;
    if (n < 2)
        return 0;
    float f = b.lifetime > 0.f ? (b.age + t) / b.lifetime : 1.f;
    // Written as a negation so that NaN also becomes 1, where the bolt is dark.
    if (!(f < 1.f))
        f = 1.f;
    // One offset, taken from the first point, moves the whole bolt; an offset per point could tear
    // it apart.
    const vec4f o = fx_wrap_offset(b.points[0].pos, cam);
    const vec4f p0 = b.points[0].pos + o;
    RibbonVertex *start = out;
    vec4f A = p0, SA = edge_offset(p0, b.points[1].pos - b.points[0].pos, cam, b.width);
    uint32_t colA = b.points[0].color;
    float uA = b.points[0].u;
    for (int i = 1; i < n; i++)
    {
        const LightningPoint &lp = b.points[i];
        const vec4f B = lp.pos + o;
        // The side is taken from the direction since the bolt's start, not from the single
        // segment, so jitter turns the strip less. It is handed on as SA, so neighbouring segments
        // share their edge without a gap.
        const vec4f SB = edge_offset(B, B - p0, cam, b.width);
        const float k = lightning_brightness(f, i, n);
        const uint32_t colB = vec4f_to_color(color_to_vec4f(D3dColor(lp.color)) * k).u;
        const vec4f Ap = A + SA, Am = A - SA, Bp = B + SB, Bm = B - SB;
        *out++ = {Ap.x(), Ap.y(), Ap.z(), colA, uA, 0.f};
        *out++ = {Am.x(), Am.y(), Am.z(), colA, uA, 1.f};
        *out++ = {Bp.x(), Bp.y(), Bp.z(), colB, lp.u, 0.f};
        *out++ = {Am.x(), Am.y(), Am.z(), colA, uA, 1.f};
        *out++ = {Bm.x(), Bm.y(), Bm.z(), colB, lp.u, 1.f};
        *out++ = {Bp.x(), Bp.y(), Bp.z(), colB, lp.u, 0.f};
        A = B;
        SA = SB;
        colA = colB;
        uA = lp.u;
    }
    return int(out - start);
}

void render_lightning_fx(float t)
{
    DynVBWriter &w = common_vb_writer;
    const vec4f cam = cur_view_itm.row[3];
    const int seg_bytes = 6 * int(sizeof(RibbonVertex));
    for (const LightningBolt &b : lightning_bolts)
    {
        strip.resize(b.count > 1 ? (b.count - 1) * 6 : 0);
        const int nv = write_lightning_bolt(b, t, cam, strip.data);
        // Whole segments of six vertices are copied, so a flush never splits a triangle between
        // two buffers.
        for (int v = 0; v < nv; v += 6)
        {
            if (w.bytesLeft() < seg_bytes)
                w.flush(false);
            memcpy(w.writePos, &strip[v], seg_bytes);
            w.writePos += seg_bytes;
            w.numPrims += 2;
        }
    }
}

void reset_lightning_fx()
{
    for (LightningBolt &b : lightning_bolts)
        dlfree(b.points);
    lightning_bolts.resize(0);
}

void close_lightning_fx()
{
    // The points are freed first, while the bolts still hold their addresses.
    reset_lightning_fx();
    lightning_bolts = DynArray<LightningBolt>();
    strip = DynArray<RibbonVertex>();
}
