// ColorRamp and FloatRamp: 257-entry tables sampled over [0, 1], and the built-in effect ramps.
#pragma once

#include "misc/vecmath.h"

// Entry i is the value at x = i/256. A plain fixed-size value: copying a ramp copies its table.
struct ColorRamp
{
    vec4f e[257];

    ColorRamp() = default;
    // Fades c0 into c1 over [0, fadeIn) and c1 into c2 over (1 - fadeOut, 1] by smoothstep; c1 between.
    ColorRamp(vec4f c0, vec4f c1, vec4f c2, float fadeIn, float fadeOut);
    ColorRamp(D3dColor c0, D3dColor c1, D3dColor c2, float fadeIn, float fadeOut);

    // Clamped to the end entries, linear between entries; NaN gives entry 0.
    vec4f sample(float x) const
    {
        float t = x * 256.f;
        if (!(t > 0.f))
            return e[0];
        if (t >= 256.f)
            return e[256];
        int i = int(t);
        return v_lerp(e[i], e[i + 1], t - float(i));
    }

    // Logs the table as a static table definition under name.
    void dump(const char *name) const;
};

struct FloatRamp
{
    float e[257];

    FloatRamp() : e() {}
    // a + (b - a)·i/256
    FloatRamp(float a, float b);
    explicit FloatRamp(float v);
    FloatRamp(float a, float b, float c, float fadeIn, float fadeOut);

    float sample(float x) const
    {
        float t = x * 256.f;
        if (!(t > 0.f))
            return e[0];
        if (t >= 256.f)
            return e[256];
        int i = int(t);
        return e[i] + (e[i + 1] - e[i]) * (t - float(i));
    }

    void dump(const char *name) const;
};

// Built-in ramps of the effects, exported for the game-object module.
extern ColorRamp glow_std_fade_anim;
extern ColorRamp blend_std_fade_anim;
extern ColorRamp blend_end_fade_anim;
extern ColorRamp blend_rev_fade_anim;
extern FloatRamp size_05_2_anim;
extern FloatRamp size_05_4_anim;
// Never filled by the program: all entries 0.
extern FloatRamp std_roll_anim;
