// The world script VM: creation, bindings, reload, and the entry points of world generation and world logic.
#include "terrain/worldScript.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "terrain/moduleCalls.h"
#include "misc/rnd.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/visualLog.h"
#include "squirrel/sqMath.h"
#include "squirrel/sqRamps.h"
#include "terrain/hmData.h"
#include "terrain/hmMask.h"
#include "terrain/palettes.h"

using sqbind::SqObject;
using sqbind::SquirrelError;

// The handles below refer to functions inside this VM, so the two live and die together:
// fetch_world_script_funcs binds them once the scripts have run and again after a script reload,
// and both init_world_script and close_world_script release them before an old VM goes.
SqReloadableVM world_script;
sqbind::SqFunc<void> generate_world_func;
sqbind::SqFunc<SqObject> generate_universe_func;
sqbind::SqFunc<SqObject> get_world_tooltip_func;
sqbind::SqFunc<SqObject> get_world_ctx_menu_func;
sqbind::SqFunc<void> process_event_func;
sqbind::SqFunc<void> update_script_func;
sqbind::SqFunc<void> activate_current_world_func;
sqbind::SqFunc<void> set_pal_color_func;

WorldScriptHooks world_script_hooks;

static const char GEN_ERROR[] = "Error in world gen script:\n%s";
static const char SCRIPT_ERROR[] = "Error in world script:\n%s";

// The message is cut to the buffer: a script's own error text may be of any length.
static void show_error(const char *format, const SquirrelError &e)
{
    // A null message becomes empty text, because passing null to %s is undefined.
    char msg[1024];
    snprintf(msg, sizeof(msg), format, e.message ? e.message : "");
    set_error_message(msg);
}

/* ---------------- VM life ---------------- */

void register_int_const(HSQUIRRELVM vm, const char *name, int value)
{
    // The guard takes the constant table off the stack again, on the throw as well as on the
    // normal way out.
    sqbind::StackGuard g(vm);
    sq_pushconsttable(vm);
    sq_pushstring(vm, name, -1);
    sq_pushinteger(vm, value);
    // With the name and value pushed, the constant table sits at -3; sq_newslot pops those two and
    // leaves the table.
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
        throw SquirrelError(vm);
}

// ST_OPEN and ST_NONE share the value 0, so a script cannot tell them apart. The MARK_ values are
// separate bits, and MARK_PLACEMENT is 1 + 2 + 4 = 7: objects, places and houses, but not water
// (8).
static const struct
{
    const char *name;
    int value;
} world_consts[] = {
    {"HMAP_SIZE", 256},    {"HMAP_SIZE_SHIFT", 8}, {"GT_NONE", -1},    {"GT_HOUSE", 0},       {"GT_ROCK", 1},
    {"GT_SAND", 2},        {"GT_SOIL", 3},         {"ST_OPEN", 0},     {"ST_NONE", 0},        {"ST_GRASS", 1},
    {"ST_ASH", 2},         {"ST_SNOW", 3},         {"ST_ROAD", 4},     {"MARK_OBJ", 1},       {"MARK_PLACE", 2},
    {"MARK_HOUSE", 4},     {"MARK_WATER", 8},      {"MARK_PLACEMENT", 7},
};

// The main script must have run first, since running it is what creates these functions. Callers
// test a handle with isNull() before calling it, and each decides whether a missing function is an
// error.
void fetch_world_script_funcs()
{
    HSQUIRRELVM vm = world_script.vm;
    generate_world_func.bindRoot(vm, "generate_world");
    generate_universe_func.bindRoot(vm, "generate_universe");
    get_world_tooltip_func.bindRoot(vm, "get_world_tooltip");
    get_world_ctx_menu_func.bindRoot(vm, "get_world_ctx_menu");
    process_event_func.bindRoot(vm, "process_event");
    update_script_func.bindRoot(vm, "update_script");
    activate_current_world_func.bindRoot(vm, "activate_current_world");
    set_pal_color_func.bindRoot(vm, "set_pal_color");
}

static void release_world_script_funcs()
{
    generate_world_func.release();
    generate_universe_func.release();
    get_world_tooltip_func.release();
    get_world_ctx_menu_func.release();
    process_event_func.release();
    update_script_func.release();
    activate_current_world_func.release();
    set_pal_color_func.release();
}

// Binders and constants go in first, then the main script runs, then its functions and the
// palettes are fetched. A script error at any step skips the remaining ones and is shown as a
// message, but the VM stays open, so reload_world_script can still work on it.
void init_world_script()
{
    // Handles into an older VM are let go before it closes.
    release_world_script_funcs();
    if (!world_script.create(1024))
        fatal("error creating world gen script VM");
    world_script.includeErrorFormat = GEN_ERROR;
    HSQUIRRELVM vm = world_script.vm;
    try
    {
        // The binders in their fixed order; 4 and 5 belong to the universe and the module.
        bind_color_ramp_class(vm);
        bind_float_ramp_class(vm);
        bind_hmap_mask(vm);
        if (world_script_hooks.bind_universe)
            world_script_hooks.bind_universe(vm);
        if (bind_gameobj)
            bind_gameobj(vm);
        bind_script_math(vm);
        bind_world_script_api(vm);
        // Squirrel resolves constants while compiling, so these have to be in place before
        // gen/main.nut is included.
        for (const auto &c : world_consts)
            register_int_const(vm, c.name, c.value);

        if (!world_script.include("gen/main.nut"))
            throw SquirrelError(vm);
        fetch_world_script_funcs();
        load_world_palettes(vm);
    }
    catch (const SquirrelError &e)
    {
        show_error(GEN_ERROR, e);
    }
}

// The order matters: the universe state was handed script objects by generate_universe, so it and
// the function handles are let go while the VM still exists.
void close_world_script()
{
    if (world_script_hooks.release_universe_data)
        world_script_hooks.release_universe_data();
    release_world_script_funcs();
    world_script.close();
}

void reload_world_script()
{
    if (!world_script.vm)
        return;
    // Both checks run up front, so a change to the scripts does not keep the palettes from being
    // checked in the same call.
    bool scripts = world_script.changed();
    bool palettes = world_palettes_changed();
    if (!scripts && !palettes)
        return;
    // Clears the message of an earlier failure; if this reload fails too, the handler below sets a
    // new one.
    set_error_message(nullptr);
    try
    {
        if (scripts)
        {
            // A failure here jumps past both the fetch and the palette load, so the handles keep
            // what they were bound to before.
            if (!world_script.reload(true))
                throw SquirrelError(world_script.vm);
            fetch_world_script_funcs();
        }
        if (palettes)
            load_world_palettes(world_script.vm);
    }
    catch (const SquirrelError &e)
    {
        show_error(GEN_ERROR, e);
    }
    // Reached after a failed reload as well: the world or universe is generated again with
    // whatever functions are bound.
    if (world_script_hooks.in_universe_mode && world_script_hooks.in_universe_mode())
    {
        generate_universe();
        if (world_script_hooks.refresh_universe_screen)
            world_script_hooks.refresh_universe_screen();
    }
    else
        generate_world("game");
}

// Runs the game object binder again on the open VM, without rerunning the scripts or fetching the
// handles. Does nothing when there is no VM or no binder.
void rebind_gameobj_script()
{
    if (!world_script.vm || !bind_gameobj)
        return;
    try
    {
        bind_gameobj(world_script.vm);
    }
    catch (const SquirrelError &e)
    {
        show_error(GEN_ERROR, e);
    }
}

HSQUIRRELVM get_world_script_vm()
{
    return world_script.vm;
}

/* ---------------- world generation ---------------- */

static void log_seed()
{
    // Both generators call this before their script function, so the seed is in the log even when
    // generation fails.
    debug("game_rnd_seed=%" PRIu64 ";", game_rnd_seed);
}

static void full_gc()
{
    // Squirrel counts references, which never frees objects that refer to each other in a cycle;
    // the collector finds those left over from generation.
    sq_collectgarbage(world_script.vm);
}

/*
While a world or universe is generated, the loading screen is drawn at most once per 100 ms after its first
frame: each frame costs several milliseconds, and generation steps follow each other faster than that.
*/
static bool generating = false;
static int64_t last_splash_time = 0;

// Marks a generation as running for the life of the object. The destructor clears the flag on
// every way out of the generating function, so progress drawing cannot stay throttled afterwards.
struct GenerationSplash
{
    explicit GenerationSplash(const char *text)
    {
        if (world_script_hooks.show_splash)
            world_script_hooks.show_splash(text, -1.f);
        // Stamped after the first frame is drawn, so the time spent drawing it does not count
        // towards the 100 ms.
        last_splash_time = get_ref_time();
        generating = true;
    }
    ~GenerationSplash() { generating = false; }
};

// A true answer inside a generation uses up the slot, so ask only when ready to draw. With the
// last stamp at 0 ms, a call at 60 is refused and leaves the stamp alone; one at 130 is granted
// and moves it, and the next can pass at 230.
bool generation_splash_due()
{
    if (!generating)
        return true;
    const int64_t now = get_ref_time();
    if (get_time_msec(now - last_splash_time) < 100)
        return false;
    last_splash_time = now;
    return true;
}

void generate_world(const char *name)
{
    WorldScriptHooks &h = world_script_hooks;
    // Grabbed before the splash, which is presented at once, replaces the scene on the screen.
    if (h.grab_scene_image)
        h.grab_scene_image();
    GenerationSplash splash("Generating new world...");
    // Taken after the splash, so the logged duration leaves out the image grab and the first
    // loading frame.
    int64_t start = get_ref_time();
    if (remove_all_gameobj)
        remove_all_gameobj();
    if (h.player_before_new_world)
        h.player_before_new_world();
    if (h.stop_all_sounds)
        h.stop_all_sounds();
    HeightmapData::reset();

    try
    {
        log_seed();
        // Thrown inside the try, so a missing function is reported like a script error and the
        // clean-up below still runs.
        if (generate_world_func.isNull())
            throw SquirrelError("No 'generate_world' function in script");
        // A null name reaches the script as a Squirrel null, so generate_world always gets one
        // argument.
        if (name)
            generate_world_func.call(name);
        else
            generate_world_func.call(SqObject());
        full_gc();
    }
    catch (const SquirrelError &e)
    {
        show_error(GEN_ERROR, e);
    }

    // Whatever the script did, the world is consistent: nothing morphs and both fluid buffers agree.
    memcpy(HeightmapData::target_hmap, HeightmapData::hmap, sizeof(HeightmapData::hmap));
    memcpy(HeightmapData::tmpw, HeightmapData::water, sizeof(HeightmapData::water_buf0));
    if (h.reset_common_fx)
        h.reset_common_fx();
    if (h.set_full_update)
        h.set_full_update();
    if (h.reset_update_time)
        h.reset_update_time();
    if (h.player_after_new_world)
        h.player_after_new_world();
    // A named world other than "main_menu" gets the entry sound, including the "game" world of a
    // reload. The main menu and a null name get silence instead.
    if (name && strcmp(name, "main_menu") != 0)
    {
        if (h.play_sound_event)
            h.play_sound_event("enter_world");
    }
    else if (h.stop_all_sounds)
        h.stop_all_sounds();
    debug("generated world in %d ms", get_time_msec(get_ref_time() - start));
}

// The start text in the "C" locale's date and time forms (month/day/two-digit year, 24-hour time).
static void format_start_text(char *buf, size_t size)
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[64];
    // The stamp has 17 characters and the whole text 39, well inside both buffers.
    strftime(stamp, sizeof(stamp), "%m/%d/%y %H:%M:%S", &t);
    snprintf(buf, size, "Started %s in v0.19 VESK", stamp);
}

void generate_universe()
{
    WorldScriptHooks &h = world_script_hooks;
    if (h.grab_scene_image)
        h.grab_scene_image();
    GenerationSplash splash("Generating new universe...");
    int64_t start = get_ref_time();
    if (h.stop_all_sounds)
        h.stop_all_sounds();
    // The old universe goes before the script runs, so after a failure the host has none rather
    // than an outdated one.
    if (h.release_universe_data)
        h.release_universe_data();

    try
    {
        log_seed();
        if (generate_universe_func.isNull())
            throw SquirrelError("No 'generate_universe' function in script");
        SqObject universe = generate_universe_func.call();
        // The host receives the universe first, then the game info, and fetches its data last; an
        // error skips the steps that remain.
        if (h.set_universe)
            h.set_universe(universe);

        char text[260];
        format_start_text(text, sizeof(text));
        HSQUIRRELVM vm = world_script.vm;
        // Declared outside the block so that it keeps the table after the guard has restored the
        // stack.
        SqObject info;
        {
            sqbind::StackGuard g(vm);
            sq_newtable(vm);
            sq_pushstring(vm, "name", -1);
            sq_pushstring(vm, text, -1);
            if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
                throw SquirrelError(vm);
            info.fromStack(vm, -1);
        }
        if (h.set_cur_game_info)
            h.set_cur_game_info(info);
        if (h.fetch_universe_data)
            h.fetch_universe_data();
        full_gc();
    }
    catch (const SquirrelError &e)
    {
        show_error(GEN_ERROR, e);
    }
    debug("generated universe in %d ms", get_time_msec(get_ref_time() - start));
}

/* ---------------- world logic ---------------- */

void activate_current_world()
{
    // The function is optional: a script without it is no error, unlike process_event below.
    if (activate_current_world_func.isNull())
        return;
    try
    {
        activate_current_world_func.call();
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
    }
}

// An error is shown but does not unbind the function, so the next update calls it again.
void update_world_script(float dt)
{
    if (update_script_func.isNull())
        return;
    try
    {
        update_script_func.call(dt);
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
    }
}

// def stands for both a missing function and one that throws; only the second shows a message.
bool call_bool_func(sqbind::SqFunc<bool> &func, bool def)
{
    if (func.isNull())
        return def;
    try
    {
        return func.call();
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
        return def;
    }
}

int get_world_script_bool(const char *name, int def)
{
    HSQUIRRELVM vm = world_script.vm;
    if (!vm)
        return def;
    try
    {
        // A successful read gives 0 or 1, while def is returned unchanged, so a caller can pass -1
        // to tell "not available" from false.
        return sqbind::getGlobal<bool>(vm, name) ? 1 : 0;
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
        return def;
    }
}

void world_script_event(const SqObject &obj)
{
    try
    {
        if (process_event_func.isNull())
            throw SquirrelError("No 'process_event' function in script");
        process_event_func.call(obj);
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
    }
}

// Calls the same process_event as world_script_event, so the script's function has to accept a
// plain string as well as an object.
void world_script_str_event(const char *text)
{
    try
    {
        if (process_event_func.isNull())
            throw SquirrelError("No 'process_event' function in script");
        process_event_func.call(text);
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
    }
}

// Shared by the tooltip and the context menu. Every failure shows a message and gives a null
// object, so callers must be ready for null.
static SqObject call_object_func(sqbind::SqFunc<SqObject> &func, const char *missing, const SqObject &obj)
{
    try
    {
        if (func.isNull())
            throw SquirrelError(missing);
        return func.call(obj);
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
        return SqObject();
    }
}

SqObject get_world_tooltip(const SqObject &obj)
{
    return call_object_func(get_world_tooltip_func, "No 'get_world_tooltip' function in script", obj);
}

SqObject get_world_ctx_menu(const SqObject &obj)
{
    return call_object_func(get_world_ctx_menu_func, "No 'get_world_ctx_menu' function in script", obj);
}

void set_world_pal_color(const char *name, uint32_t color)
{
    try
    {
        if (set_pal_color_func.isNull())
            throw SquirrelError("No 'set_pal_color' function in script");
        // The colour keeps its 32 bits but becomes signed: 0xFF00FF00 reaches the script as
        // -16711936.
        set_pal_color_func.call(name, int(int32_t(color)));
    }
    catch (const SquirrelError &e)
    {
        show_error(SCRIPT_ERROR, e);
    }
}
