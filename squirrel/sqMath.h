// The script maths library: the "vec4f" class, vector and colour functions and the game's random generator.
#pragma once

#include "squirrel/sqbind.h"

// The object of a "vec4f" instance: one 16-byte vector on the shared heap, freed by the release hook.
// Every operation returns a new vector; only set changes the instance.
struct SqVec4f
{
    vec4f v;

    float get(int index) const;       // _get: lane 0..3, else "vec4f index out of range"
    void set(int index, float value); // _set
    vec4f add(sqbind::VecArg o) const { return v + o.v; }
    vec4f sub(sqbind::VecArg o) const { return v - o.v; }
    vec4f mul(sqbind::VecArg o) const { return v * o.v; }
    vec4f div(sqbind::VecArg o) const { return _mm_div_ps(v.m, o.v.m); }
    vec4f unm() const { return v_zero() - v; }
};
static_assert(sizeof(SqVec4f) == 16);

SQBIND_SCRIPT_CLASS(SqVec4f, "vec4f", sqbind::release_instance);

// Registers the class "vec4f" (an existing one is reused) and the root maths functions.
void bind_script_math(HSQUIRRELVM vm);

// The colour functions, also for native callers.
vec4f hsv2rgba(float h, float s, float v, float alpha);
vec4f lch2rgba(float L, float C, float h, float alpha);
