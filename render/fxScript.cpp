// The effects script's VM, its two particle natives and its entry points.
#include "render/fxScript.h"

#include <cstdio>

#include "platform/debug.h"
#include "render/commonFx.h"
#include "render/visualLog.h"
#include "squirrel/sqMath.h"
#include "squirrel/sqRamps.h"
#include "squirrel/sqReloadableVM.h"
#include "squirrel/sqWatchdog.h"
#include "squirrel/sqbind.h"

// Runs the script that spawns particles and turns its parameter tables into calls on the particle
// stores. init_fx_script creates the VM, registers the natives and runs the script; after that the
// game can call script functions by name, tick the script and reload it when its files change.
// Script errors are caught at each entry point and shown on screen, and the VM stays open after
// them. Particles hold plain pointers to the script's ramps, so the stores are emptied before a
// reload or a close.
static const char FX_SCRIPT_PATH[] = "test/fx.nut";

// The VM is defined before the handle, so at exit the handle lets go of it before it closes.
static SqReloadableVM fx_script;
// Empty when the script has no update_fx, or after a load that failed.
static sqbind::SqFunc<void> update_fx_func;

// A long text is cut rather than ending the program.
static void show_fx_error(const char *text)
{
    static char msg[4096];
    snprintf(msg, sizeof(msg), "Error in fx script:\n%s", text ? text : "");
    set_error_message(msg);
}

/* ---------------- natives ---------------- */

typedef void (*AddParticleFunc)(vec4f, vec4f, vec4f, float, float, float, D3dColor, float, float, float, float, float,
                                const ColorRamp *, const FloatRamp *, const FloatRamp *);

// The params table's keys in the order they are read; every one must be present.
static void add_particle_from_table(AddParticleFunc add, vec4f pos, vec4f vel, const sqbind::SqObject &params)
{
    using namespace sqbind;
    // The natives can only be called from this VM, so the table is read through it.
    HSQUIRRELVM vm = fx_script.vm;
    const vec4f accel = getSlot<VecArg>(vm, params, "accel").v;
    const float life = getSlot<float>(vm, params, "life");
    const float delay = getSlot<float>(vm, params, "delay");
    const float size = getSlot<float>(vm, params, "size");
    const float mapU = getSlot<float>(vm, params, "mapU");
    const float mapV = getSlot<float>(vm, params, "mapV");
    const float mapSize = getSlot<float>(vm, params, "mapSize");
    const float startRoll = getSlot<float>(vm, params, "startRoll");
    const float rollScale = getSlot<float>(vm, params, "rollScale");
    ColorRamp *colorAnim = getSlot<ColorRamp *>(vm, params, "colorAnim");
    FloatRamp *sizeAnim = getSlot<FloatRamp *>(vm, params, "sizeAnim");
    FloatRamp *rollAnim = getSlot<FloatRamp *>(vm, params, "rollAnim");
    const D3dColor color = getSlot<D3dColorArg>(vm, params, "color").c;
    // The add comes after all the reads, so a table that fails part-way leaves no half-filled
    // particle behind.
    add(pos, vel, accel, life, delay, size, color, mapU, mapV, mapSize, startRoll, rollScale, colorAnim, sizeAnim,
        rollAnim);
}

static void sq_add_blend_particle(sqbind::VecArg pos, sqbind::VecArg vel, sqbind::SqObject params)
{
    add_particle_from_table(add_blend_particle, pos.v, vel.v, params);
}

static void sq_add_glow_particle(sqbind::VecArg pos, sqbind::VecArg vel, sqbind::SqObject params)
{
    add_particle_from_table(add_glow_particle, pos.v, vel.v, params);
}

/* ---------------- entry points ---------------- */

// Once the game is closing a script would only be stopped at its first loop: no effect starts then.
static bool closing() { return sqbind::script_quit_check && sqbind::script_quit_check(); }

bool fx_script_loaded() { return fx_script.vm != nullptr; }

static void bind_update_fx()
{
    // The old function is let go first. If the new script has none, the handle ends up empty,
    // which update_fx_script takes as nothing to do.
    update_fx_func.release();
    update_fx_func.bindRoot(fx_script.vm, "update_fx");
    if (update_fx_func.isNull())
        update_fx_func.release();
}

void init_fx_script()
{
    if (!fx_script.create(1024))
        fatal("error creating fx script VM");
    fx_script.includeErrorFormat = "Error in fx script:\n%s";
    HSQUIRRELVM vm = fx_script.vm;
    try
    {
        // The classes and natives are registered before the script is included, because its root
        // code may use them as soon as it runs.
        bind_color_ramp_class(vm);
        bind_float_ramp_class(vm);
        bind_script_math(vm);
        sqbind::register_global_func(vm, sq_add_blend_particle, "add_blend_particle");
        sqbind::register_global_func(vm, sq_add_glow_particle, "add_glow_particle");
        // Drops any earlier error, so that the exception below reports the one from this run.
        sq_reseterror(vm);
        if (!fx_script.include(FX_SCRIPT_PATH))
            throw sqbind::SquirrelError(vm);
        bind_update_fx();
    }
    catch (const sqbind::SquirrelError &e)
    {
        // The VM is kept after a failed script, so that reload_fx_script can pick up a corrected
        // file.
        show_fx_error(e.message);
    }
}

void update_fx_script(float dt)
{
    if (!fx_script.vm || update_fx_func.isNull() || closing())
        return;
    try
    {
        update_fx_func.call(dt);
    }
    catch (const sqbind::SquirrelError &e)
    {
        show_fx_error(e.message);
    }
}

void reload_fx_script()
{
    if (!fx_script.vm || !fx_script.changed())
        return;
    set_error_message(nullptr);
    // Done before the files run again, since live particles may point at ramps that the old script
    // owns.
    reset_particles();
    // Released ahead of the reload: if that fails, the handle stays empty and the updates stop
    // until a later reload succeeds.
    update_fx_func.release();
    try
    {
        sq_reseterror(fx_script.vm);
        if (!fx_script.reload(true))
            throw sqbind::SquirrelError(fx_script.vm);
        bind_update_fx();
    }
    catch (const sqbind::SquirrelError &e)
    {
        show_fx_error(e.message);
    }
}

void close_fx_script()
{
    // The handle refers to the VM, so it is released first and the VM is closed last.
    update_fx_func.release();
    // Particles may hold the script's ramps.
    reset_particles();
    fx_script.close();
}

// Looks the function up at each call, so a reloaded script's new version is used at once and no
// handle has to be kept.
void call_fx_script(const char *name, vec4f a, vec4f b, vec4f c, float f)
{
    if (!fx_script.vm)
    {
        show_fx_error("the effects script is not loaded");
        return;
    }
    // Comes after the test for a VM, so a missing script is reported even while the game is
    // closing.
    if (closing())
        return;
    try
    {
        sqbind::SqFunc<void> fn;
        fn.bindRoot(fx_script.vm, name ? name : "");
        if (fn.isNull())
        {
            char text[300];
            snprintf(text, sizeof(text), "No '%s' function in script", name ? name : "");
            // Thrown so that a missing function takes the same way to the screen as an error
            // inside the script.
            throw sqbind::SquirrelError(text);
        }
        fn.call(a, b, c, f);
    }
    catch (const sqbind::SquirrelError &e)
    {
        show_fx_error(e.message);
    }
}
