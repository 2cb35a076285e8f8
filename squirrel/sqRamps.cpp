// The script classes "ColorRamp" and "FloatRamp": script-owned ramps on the shared heap.
#include "squirrel/sqRamps.h"

#include <new>

#include "misc/heap.h"

using sqbind::ColorArg;
using sqbind::SqObject;

// Lets scripts build lookup tables of colours or numbers over 0 to 1, from a callback, a constant,
// a straight blend or a fade in and out. Each maker fills a ramp on the stack first, and new_ramp
// then copies it into a heap block, throwing if there is no memory. The constructors tie that
// block to the script instance with a release hook; the static makers return the pointer to the
// binding layer.
template <class R>
static R *new_ramp(const R &src)
{
    void *p = dlmalloc(sizeof(R));
    if (!p)
        throw sqbind::SquirrelError("out of memory");
    return new (p) R(src);
}

// The ramp is filled before anything is allocated, so a failing callback leaks nothing.
static void color_ramp_ctor(HSQUIRRELVM vm, SqObject fn)
{
    sqbind::SqFunc<SqObject> f;
    f.setClosure(vm, fn);
    ColorRamp r;
    // The callback runs 257 times, with i / 256 as its argument, so both ends are sampled exactly:
    // 0 gives 0, 128 gives 0.5 and 256 gives 1.
    for (int i = 0; i <= 256; i++)
        r.e[i] = color_to_vec4f(f.call(float(i) / 256.f));
    sqbind::init_instance(new_ramp(r), vm, sqbind::release_instance);
}

static ColorRamp *color_fade_in_out(ColorArg c0, ColorArg c1, ColorArg c2, float fadeIn, float fadeOut)
{
    return new_ramp(ColorRamp(c0.v, c1.v, c2.v, fadeIn, fadeOut));
}

static ColorRamp *color_const_ramp(ColorArg c)
{
    ColorRamp r;
    for (int i = 0; i <= 256; i++)
        r.e[i] = c.v;
    return new_ramp(r);
}

static ColorRamp *color_linear(ColorArg c0, ColorArg c1)
{
    ColorRamp r;
    // Entry 0 is exactly c0; entry 64 lies a quarter of the way, so a channel going from 0 to 8
    // holds 2 there.
    for (int i = 0; i <= 256; i++)
        r.e[i] = c0.v + (c1.v - c0.v) * (float(i) / 256.f);
    return new_ramp(r);
}

static float number_value(const SqObject &o)
{
    // Integers and floats both carry the numeric bit. Without the test, sq_objtofloat would
    // quietly turn a null or a string returned by the callback into 0.
    if (!(o.type() & SQOBJECT_NUMERIC))
        sqbind::throw_type_error();
    return sq_objtofloat(&o.o);
}

static void float_ramp_ctor(HSQUIRRELVM vm, SqObject fn)
{
    sqbind::SqFunc<SqObject> f;
    f.setClosure(vm, fn);
    FloatRamp r;
    for (int i = 0; i <= 256; i++)
        r.e[i] = number_value(f.call(float(i) / 256.f));
    // Reached only after all 257 calls gave numbers; a throw in the loop leaves just the ramp on
    // the stack.
    sqbind::init_instance(new_ramp(r), vm, sqbind::release_instance);
}

static FloatRamp *float_fade_in_out(float a, float b, float c, float fadeIn, float fadeOut)
{
    return new_ramp(FloatRamp(a, b, c, fadeIn, fadeOut));
}

static FloatRamp *float_const_ramp(float v) { return new_ramp(FloatRamp(v)); }

static FloatRamp *float_linear(float a, float b) { return new_ramp(FloatRamp(a, b)); }

void bind_color_ramp_class(HSQUIRRELVM vm)
{
    // The static functions are called on the class itself, as in ColorRamp.linear(a, b), while get
    // and dump need an instance.
    sqbind::SqClassBinder(vm, "ColorRamp", nullptr, sqbind::class_tag<SqColorRamp>())
        .ctor(color_ramp_ctor)
        .method(&ColorRamp::sample, "get")
        .method(&ColorRamp::dump, "dump")
        .staticFunc(color_fade_in_out, "fadeInOut")
        .staticFunc(color_const_ramp, "constRamp")
        .staticFunc(color_linear, "linear");
}

void bind_float_ramp_class(HSQUIRRELVM vm)
{
    sqbind::SqClassBinder(vm, "FloatRamp", nullptr, sqbind::class_tag<SqFloatRamp>())
        .ctor(float_ramp_ctor)
        .method(&FloatRamp::sample, "get")
        .method(&FloatRamp::dump, "dump")
        .staticFunc(float_fade_in_out, "fadeInOut")
        .staticFunc(float_const_ramp, "constRamp")
        .staticFunc(float_linear, "linear");
}
