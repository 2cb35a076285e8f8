// ColorRamp and FloatRamp construction and listing, and the built-in effect ramps.
#include "misc/ramps.h"

#include "platform/debug.h"

// Fills lookup tables of 257 entries, where entry i stands for t = i / 256, so the last one lies
// exactly at t = 1. Three-value ramps of both kinds share fade3, while two-value float ramps are
// linear. The dump methods print a table as source text for a static array.
ColorRamp glow_std_fade_anim(D3dColor(0x00000000), D3dColor(0xffffffff), D3dColor(0x00000000), 0.1f, 0.9f);
ColorRamp blend_std_fade_anim(D3dColor(0x00ffffff), D3dColor(0xffffffff), D3dColor(0x00ffffff), 0.1f, 0.9f);
ColorRamp blend_end_fade_anim(D3dColor(0x00ffffff), D3dColor(0xffffffff), D3dColor(0x00ffffff), 0.1f, 0.1f);
ColorRamp blend_rev_fade_anim(D3dColor(0x00ffffff), D3dColor(0xffffffff), D3dColor(0x00ffffff), 0.9f, 0.1f);
FloatRamp size_05_2_anim(0.5f, 2.f);
FloatRamp size_05_4_anim(0.5f, 4.f);
FloatRamp std_roll_anim;

// Entry at t = i/256: c0 to c1 by smoothstep while t < fadeIn, c1 to c2 while t > 1 - fadeOut, else c1.
// The fade-in wins where the two overlap.
template <class T>
static T fade3(T c0, T c1, T c2, float fadeIn, float fadeOut, int i)
{
    float t = float(i) / 256.f;
    // A zero fadeIn never enters this branch, so the division is safe from zero.
    if (t < fadeIn)
    {
        float s = t / fadeIn;
        float w = (3.f - 2.f * s) * s * s;
        return c0 + (c1 - c0) * w;
    }
    // With fadeIn 0.1 and fadeOut 0.9 there is no plateau: entries 0 to 25 fade in and 26 onwards
    // fade out. With 0.1 and 0.1, entries 26 to 230 hold c1.
    if (t > 1.f - fadeOut)
    {
        // The divisor repeats the rounded 1 - fadeOut, so s is exactly 1 at the last entry.
        float s = (t - (1.f - fadeOut)) / (1.f - (1.f - fadeOut));
        float w = (3.f - 2.f * s) * s * s;
        return c1 + (c2 - c1) * w;
    }
    return c1;
}

ColorRamp::ColorRamp(vec4f c0, vec4f c1, vec4f c2, float fadeIn, float fadeOut)
{
    for (int i = 0; i <= 256; i++)
        e[i] = fade3(c0, c1, c2, fadeIn, fadeOut, i);
}

ColorRamp::ColorRamp(D3dColor c0, D3dColor c1, D3dColor c2, float fadeIn, float fadeOut)
    : ColorRamp(color_to_vec4f(c0), color_to_vec4f(c1), color_to_vec4f(c2), fadeIn, fadeOut)
{
}

void ColorRamp::dump(const char *name) const
{
    debug_("\nstatic ColorRamp %s=\n{\n ", name);
    for (int i = 0; i <= 256; i++)
    {
        // _mm_store_ps requires a 16-byte aligned target.
        alignas(16) float f[4];
        _mm_store_ps(f, e[i].m);
        debug_(" make4f(%g, %g, %g, %g),", f[0], f[1], f[2], f[3]);
        if ((i & 3) == 3)
            debug_("\n ");
    }
    debug("\n};\n");
}

FloatRamp::FloatRamp(float a, float b)
{
    // From 0.5 to 2, entry 128 is 1.25 and entry 256 is 2.
    for (int i = 0; i <= 256; i++)
        e[i] = a + (b - a) * (float(i) / 256.f);
}

FloatRamp::FloatRamp(float v)
{
    for (int i = 0; i <= 256; i++)
        e[i] = v;
}

FloatRamp::FloatRamp(float a, float b, float c, float fadeIn, float fadeOut)
{
    for (int i = 0; i <= 256; i++)
        e[i] = fade3(a, b, c, fadeIn, fadeOut, i);
}

void FloatRamp::dump(const char *name) const
{
    debug_("\nstatic FloatRamp %s=\n{\n ", name);
    for (int i = 0; i <= 256; i++)
    {
        debug_(" %g,", e[i]);
        if ((i & 7) == 7)
            debug_("\n ");
    }
    debug("\n};\n");
}
