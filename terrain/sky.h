// The sky: the sun direction, the sky colours that "sky.nut" gives for it, blended between update ticks, and
// the sky pass. The meaning of each colour is fixed in render/sceneRegs.h.
#pragma once

#include "misc/vecmath.h"
#include "render/sceneRegs.h"
#include "squirrel/sqReloadableVM.h"
#include "squirrel/sqbind.h"

// Sun directions: normalised x, y, z (y up), w 0.
extern vec4f target_sun_dir;
extern vec4f start_sun_dir;
extern vec4f cur_sun_dir;
// Colours 0..9 from the script; sky_colors 10 and 11 are derived from 0, 1 and 2 (calc_sky_extinction).
extern vec4f sky_target_colors[NUM_SCRIPT_SKY_COLORS];
extern vec4f sky_start_colors[NUM_SCRIPT_SKY_COLORS];
extern vec4f sky_colors[NUM_SKY_COLORS];
extern float sky_cos20;
extern SqReloadableVM sky_script;
extern sqbind::SqFunc<sqbind::SqObject> get_sky_colors_func;
// Used when get_sky_colors is missing or fails.
extern const vec4f sky_builtin_colors[NUM_SCRIPT_SKY_COLORS];

// Before the terrain renderer. Needs the device for the draw resources.
void init_sky();
// Safe when the sky was never started.
void release_sky();
// Once a second: reruns the changed files of the script, then evaluates the colours again for cur_sun_dir.
void reload_sky_script();
// transition false: at once; true: the target of the blend that runs until the next begin_sky_transition.
void set_sun_dir(bool transition, vec4f dir);
// At the start of every update tick of the world modes; the argument has no effect.
void begin_sky_transition(float dt);
// Once per frame with the frame's interpolation factor (not clamped).
void update_sky_transition(float k);
// The sky quad 10 units in front of the camera; the caller sets the stencil test.
void render_sky();

// The script part of init_sky (no device needed): the VM, "sky.nut" and the colours for cur_sun_dir.
void init_sky_script();
// Closes the VM and forgets the function, leaving the draw resources.
void release_sky_script();
// The sun's angle from the zenith in degrees, as the script receives it.
float sky_sun_angle(vec4f dir);
void eval_sky_colors(vec4f out[NUM_SCRIPT_SKY_COLORS], vec4f dir);
void calc_sky_extinction();
void bind_sky_script_funcs();
