// The script maths library: "vec4f" and its metamethods, vector, colour, direction and random functions.
#include "squirrel/sqMath.h"

#include <cmath>

#include "misc/heap.h"
#include "misc/rnd.h"
#include "platform/platform.h"

using sqbind::ColorArg;
using sqbind::D3dColorArg;

// Gives scripts vector arithmetic, colour conversion, directions and random numbers, all
// registered by bind_script_math. A script vector is a heap block made by vec4f_ctor and tied to
// its instance together with a release hook, while the free functions take and return plain
// values. Single lanes are reached by storing the register in an aligned array, and an index
// outside 0 to 3 throws. The random functions share game_rnd_seed with the game, so each draw by a
// script shifts the numbers that later users of that seed receive.
float SqVec4f::get(int index) const
{
    if (index < 0 || index > 3)
        throw sqbind::SquirrelError("vec4f index out of range");
    alignas(16) float f[4];
    _mm_store_ps(f, v.m);
    return f[index];
}

// Stores all four lanes, changes one and loads them back, so the other three keep their values.
// The array must be 16-byte aligned, as _mm_store_ps and _mm_load_ps require it.
void SqVec4f::set(int index, float value)
{
    if (index < 0 || index > 3)
        throw sqbind::SquirrelError("vec4f index out of range");
    alignas(16) float f[4];
    _mm_store_ps(f, v.m);
    f[index] = value;
    v.m = _mm_load_ps(f);
}

// Exactly four arguments give (x, y, z, w); any other count splats the first; none is a failed read.
static vec4f read_vec4f_args(HSQUIRRELVM vm)
{
    // Stack slot 1 holds the call's "this", so arguments start at slot 2. vec4f(1, 2) has a top of
    // 3, hence two arguments, and gives (1, 1, 1, 1).
    SQInteger nargs = sq_gettop(vm) - 1;
    if (nargs == 4)
    {
        float f[4];
        for (int i = 0; i < 4; i++)
            f[i] = sqbind::Conv<float>::get(vm, 2 + i);
        return vec4f(f[0], f[1], f[2], f[3]);
    }
    if (nargs < 1)
        sqbind::throw_type_error();
    return v_splat(sqbind::Conv<float>::get(vm, 2));
}

static SQInteger vec4f_ctor(HSQUIRRELVM vm)
{
    // Arguments are read before the allocation, so one of the wrong type throws while there is
    // nothing to leak.
    vec4f v = read_vec4f_args(vm);
    void *p = dlmalloc(sizeof(SqVec4f));
    if (!p)
        throw sqbind::SquirrelError("out of memory");
    // A byte copy is enough to build the object, as SqVec4f is just its 16-byte vector. From
    // init_instance on, the block belongs to the script instance and its release hook.
    memcpy(p, (const void *)&v, sizeof(v));
    sqbind::init_instance(p, vm, sqbind::release_instance);
    return 0;
}

// Follows the same argument rules as the constructor; the returned 1 tells Squirrel that one value
// is on the stack.
static SQInteger make4f(HSQUIRRELVM vm)
{
    sqbind::Conv<vec4f>::push(vm, read_vec4f_args(vm));
    return 1;
}

static vec4f cross(vec4f a, vec4f b) { return v_cross3(a, b); }

// Divides by the exact length: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). The zero test
// avoids 0 / 0, which would fill the vector with NaN. w is divided too, not cleared.
static vec4f norm3(vec4f v)
{
    vec4f l = v_length3(v);
    if (_mm_cvtss_f32(l.m) == 0.f)
        return v_zero();
    return _mm_div_ps(v.m, l.m);
}

// The estimate-based normalise; a zero vector stays zero instead of becoming NaN.
static vec4f norm3a(vec4f v) { return v_norm3(v); }

// The mask zeroes the w product before the lanes are summed: (1, 2, 3, 9) with (4, 5, 6, 9) gives
// 4 + 10 + 18 = 32, without the 81.
static vec4f dot3(vec4f a, vec4f b) { return v_hadd(_mm_and_ps((a * b).m, v_xyz_mask().m)); }
static vec4f len3(vec4f v) { return v_length3(v); }
static vec4f len3Sq(vec4f v) { return v_length3_sq(v); }
static float getx(vec4f v) { return v.x(); }
static float gety(vec4f v) { return v.y(); }
static float getz(vec4f v) { return v.z(); }

// Each draws exactly once from the game's generator; scaled in double, returned as float.
static int hmrnd() { return int(rnd_next(game_rnd_seed) & 255); }
static float hmfrnd() { return float(rnd_float(game_rnd_seed) * 256.0); }
// A draw of 0.25 gives (0.5 - 1) x 128 = -64.
static float hmsrnd() { return float((rnd_float(game_rnd_seed) * 2.0 - 1.0) * 128.0); }
// The mask keeps the result from being negative.
static int irnd() { return int(rnd_next(game_rnd_seed) & 0x7FFFFFFF); }
static float frnd() { return float(rnd_float(game_rnd_seed)); }
static float srnd() { return float(rnd_float(game_rnd_seed) * 2.0 - 1.0); }
// A draw of 0.25 between 2 and 10 gives 4. The bounds may come in either order, as the step b - a
// may be negative.
static float rndf(float a, float b) { return float(double(a) + rnd_float(game_rnd_seed) * (double(b) - double(a))); }

// t is not clamped: 0 gives a, 1 gives b, and values outside that range run past the two colours.
static vec4f lerpcolor(ColorArg a, ColorArg b, float t) { return a.v + (b.v - a.v) * t; }

// Turns lightness, chroma and a hue in degrees into a and b, then XYZ, linear RGB and finally
// gamma-encoded sRGB. L = 100 with C = 0 gives XYZ of about (0.95, 1, 1.09) and so roughly white.
// Nothing is clamped: a strong chroma can push components below 0 or above 1. alpha passes through
// unchanged.
vec4f lch2rgba(float L, float C, float h, float alpha)
{
    float angle = float(double(h) * 0.017453292519943295);
    float as = C * float(cos(double(angle)));
    float bs = C * float(sin(double(angle)));
    float fy = (L + 16.f) * 0.00862069f;
    float fx = fy + as * 0.002f;
    float fz = fy - bs * 0.005f;
    // Cubes its input except near black, where a straight line takes over; L = 0 gives f =
    // 0.137931 and so about 0.
    auto g = [](float f) {
        float c = float(pow(double(f), 3.0));
        return c > 0.008856f ? c : (f - 0.137931f) * 0.128419f;
    };
    float X = g(fx) * 95.047f * 0.01f;
    float Y = g(fy) * 100.f * 0.01f;
    float Z = g(fz) * 108.883f * 0.01f;
    float rgb[3] = {
        float(3.2406 * X - 1.5372 * Y - 0.4986 * Z),
        float(-0.9689 * X + 1.8758 * Y + 0.0415 * Z),
        float(0.0557 * X - 0.204 * Y + 1.057 * Z),
    };
    // The straight branch also takes the negative components of colours outside sRGB; powf would
    // return NaN for them.
    for (float &c : rgb)
        c = c > 0.0031308f ? 1.055f * powf(c, 0.41666666f) - 0.055f : 12.92f * c;
    return vec4f(rgb[0], rgb[1], rgb[2], alpha);
}

// h is in degrees and may be any number of turns, negative ones included, because subtracting the
// floor leaves only the fraction of a turn. For h = 90 and s = v = 1 the fraction 0.25 becomes
// 1.5: sector 1, halfway through, so q = 0.5, p = 0 and the colour is (0.5, 1, 0).
vec4f hsv2rgba(float h, float s, float v, float alpha)
{
    if (s == 0.f)
        return vec4f(v, v, v, alpha);
    float f = h * 0.0027777778f;
    f -= floorf(f);
    f *= 6.f;
    int i = int(floorf(f));
    // A hue just below a whole turn can round up to 6: sector 5 at its end is the same colour.
    if (i > 5)
        i = 5;
    if (i < 0)
        i = 0;
    float r = f - float(i);
    float p = v * (1.f - s), q = v * (1.f - s * r), t = v * (1.f - s * (1.f - r));
    switch (i)
    {
    case 0: return vec4f(v, t, p, alpha);
    case 1: return vec4f(q, v, p, alpha);
    case 2: return vec4f(p, v, t, alpha);
    case 3: return vec4f(p, q, v, alpha);
    case 4: return vec4f(t, p, v, alpha);
    default: return vec4f(v, p, q, alpha);
    }
}

// Replaces the state used by the whole game, not only by scripts; the same seed repeats the same
// draws. A negative seed is sign-extended, so -1 sets all 64 bits.
static void set_rnd_seed(int i) { game_rnd_seed = uint64_t(int64_t(i)); }
static void randomize_rnd_seed() { game_rnd_seed = uint64_t(get_ref_time()); }

// The weights are used as given: unless they add up to 1, the sum brightens or darkens, and alpha
// scales with it.
static vec4f mix3colors(ColorArg c0, float w0, ColorArg c1, float w1, ColorArg c2, float w2)
{
    return c0.v * w0 + c1.v * w1 + c2.v * w2;
}

static vec4f mix4colors(ColorArg c0, float w0, ColorArg c1, float w1, ColorArg c2, float w2, ColorArg c3, float w3)
{
    return c0.v * w0 + c1.v * w1 + c2.v * w2 + c3.v * w3;
}

// Angles in turns, the angle and its cosine and sine taken in double.
static void turn_cos_sin(float a, float &c, float &s)
{
    float ang = float(double(a) * 6.283185307179586);
    c = float(cos(double(ang)));
    s = float(sin(double(ang)));
}

// a = 0 gives u and a = 0.25 gives v. The result has unit length only if u and v are perpendicular
// unit vectors.
static vec4f make_dir_2d(vec4f u, vec4f v, float a)
{
    float c, s;
    turn_cos_sin(a, c, s);
    return u * c + v * s;
}

static vec4f make_dir_xz(float a)
{
    float c, s;
    turn_cos_sin(a, c, s);
    return vec4f(c, 0.f, s, 0.f);
}

// Squirrel gets the packed colour's bits as a signed integer, so a colour with its top bit set
// reads as negative.
static int tocolor(D3dColorArg c) { return int(c.c.u); }

void bind_script_math(HSQUIRRELVM vm)
{
    // Squirrel fixes the underscore names: it calls them for indexing and for the operators. The
    // constructor is bound raw, like make4f below, because it accepts a varying number of
    // arguments.
    sqbind::SqClassBinder(vm, "vec4f", nullptr, sqbind::class_tag<SqVec4f>())
        .rawFunc(vec4f_ctor, "constructor")
        .method(&SqVec4f::get, "_get")
        .method(&SqVec4f::set, "_set")
        .method(&SqVec4f::add, "_add")
        .method(&SqVec4f::sub, "_sub")
        .method(&SqVec4f::mul, "_mul")
        .method(&SqVec4f::div, "_div")
        .method(&SqVec4f::unm, "_unm");

    using sqbind::register_global_func;
    sqbind::register_global_raw(vm, make4f, "make4f");
    register_global_func(vm, cross, "cross");
    register_global_func(vm, norm3, "norm3");
    register_global_func(vm, norm3a, "norm3a");
    register_global_func(vm, dot3, "dot3");
    register_global_func(vm, len3, "len3");
    register_global_func(vm, len3Sq, "len3Sq");
    register_global_func(vm, getx, "getx");
    register_global_func(vm, gety, "gety");
    register_global_func(vm, getz, "getz");
    register_global_func(vm, hmrnd, "hmrnd");
    register_global_func(vm, hmfrnd, "hmfrnd");
    register_global_func(vm, hmsrnd, "hmsrnd");
    register_global_func(vm, irnd, "irnd");
    register_global_func(vm, frnd, "frnd");
    register_global_func(vm, srnd, "srnd");
    register_global_func(vm, rndf, "rndf");
    register_global_func(vm, lerpcolor, "lerpcolor");
    register_global_func(vm, lch2rgba, "lch2rgba");
    register_global_func(vm, hsv2rgba, "hsv2rgba");
    register_global_func(vm, wrap_world_delta, "wrap");
    register_global_func(vm, set_rnd_seed, "set_rnd_seed");
    register_global_func(vm, randomize_rnd_seed, "randomize_rnd_seed");
    register_global_func(vm, mix3colors, "mix3colors");
    register_global_func(vm, mix4colors, "mix4colors");
    register_global_func(vm, make_dir_2d, "make_dir_2d");
    register_global_func(vm, make_dir_xz, "make_dir_xz");
    register_global_func(vm, tocolor, "tocolor");
}
