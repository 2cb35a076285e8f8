// The effects script "test/fx.nut": a VM of its own in which particle effects are script functions that spawn
// blend and glow particles from tables of parameters, started by name from the game objects.
#pragma once

#include "misc/vecmath.h"

// Calls the script's root function name(a, b, c, f); a missing function or a script error is shown on screen as
// "Error in fx script:\n%s" and spawns nothing more.
void call_fx_script(const char *name, vec4f a, vec4f b, vec4f c, float f);
// Creates the VM (fatal "error creating fx script VM" when it cannot), binds the ramps, the script maths and the
// two particle functions, and runs the script.
void init_fx_script();
// The script's update_fx(dt) when it has one.
void update_fx_script(float dt);
// When a file of the script changed: clears the on-screen error, empties the particle stores (trails and bolts
// belong to live objects and stay), runs every file again and binds update_fx afresh.
void reload_fx_script();
void close_fx_script();
bool fx_script_loaded();
