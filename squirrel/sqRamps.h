// The script classes "ColorRamp" and "FloatRamp" over the native ramps.
#pragma once

#include "misc/ramps.h"
#include "squirrel/sqbind.h"

// An instance's object is the ramp itself, so script ramps pass to natives taking ColorRamp* / FloatRamp*.
typedef ColorRamp SqColorRamp;
typedef FloatRamp SqFloatRamp;

SQBIND_SCRIPT_CLASS(ColorRamp, "ColorRamp", sqbind::release_instance);
SQBIND_SCRIPT_CLASS(FloatRamp, "FloatRamp", sqbind::release_instance);

// constructor(fn) with fn(x) called for the 257 entries, get(x), dump(name); statics fadeInOut, constRamp, linear.
void bind_color_ramp_class(HSQUIRRELVM vm);
void bind_float_ramp_class(HSQUIRRELVM vm);
