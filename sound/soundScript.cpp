// The sound script's VM, its natives, the sound events, tracked 3D channels and music chaining.
#include "sound/soundScript.h"

#include <cstdio>
#include <cstring>

#include "misc/rnd.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "platform/messageStore.h"
#include "sound/audioLayer.h"
#include "sound/sound.h"
#include "squirrel/sqReloadableVM.h"
#include "squirrel/sqbind.h"

// Runs a Squirrel script that loads samples and music, and plays the sound events the script
// defines. init_sound_script creates the VM, registers the natives, runs the script and binds one
// function per event from its "events" table; until then every event yields channel 0. A play call
// asks the event's function for a channel, then places it if a position was given, and starts it.
// Handles loaded by the script collect in shared lists, so that a reload or close can free them.
// Script errors raised while loading, playing or chaining are caught here and shown on screen, and
// the game goes on.
SoundScriptHooks sound_script_hooks;

// The VM is defined before the event handles, so at exit the handles let go of it before it closes.
static SqReloadableVM sound_vm;
// Slot i holds the script function named sound_event_name[i]; a null slot makes the event silent.
static sqbind::SqFunc<int> sound_event_funcs[NUM_SOUND_EVENTS];
// "Can't load sound files:\n" and one line per failed path, always zero-terminated; empty when none failed.
static DynArray<char> sound_load_errors;

DynArray<unsigned> tracked_3d_channels;
DynArray<unsigned> sound_samples;
DynArray<unsigned> sound_streams;
uint64_t sound_rnd_seed;
bool log_sound_events;

// The order must match SoundEvent: functions are bound by name but called by index, so entry 4,
// "player_hit", has to be SE_PLAYER_HIT. The enum fixes the size, so a forgotten name still
// compiles, shifts the names after it and leaves a null pointer at the end, which the name search
// would hand to strcmp.
const char *sound_event_name[NUM_SOUND_EVENTS] = {
    "use_portal",        "enter_world",       "portal_appears",     "portal_loop",       "player_hit",
    "start_combat",      "end_combat",        "spell_appears",      "spell_loop",        "spell_discharge",
    "pick_up_spell",     "generic_cast",      "generic_missile",    "fireball_cast",     "fireball_missile",
    "fireball_hit",      "fireball_hit_water", "meteor_cast",       "meteor_missile",    "meteor_hit",
    "lightning_cast",    "thstorm_cast",      "thstorm_missile",    "thstorm_lightning", "burn_loop",
    "tree_regrows",      "land_moving",       "mana_idle",          "wyvern_spawn",      "wyvern_idle",
    "wyvern_attack",     "wyvern_hit",        "caterpillar_spawn",  "caterpillar_idle",  "caterpillar_attack",
    "caterpillar_hit",   "bird_idle",         "bird_hit",           "volcano_explosion", "volcano_eruption",
    "main_menu",         "universe_map",
};

// The on-screen error "Error in sound script:\n%s"; a long text is cut rather than ending the program.
static void show_sound_script_error(const char *text)
{
    // Static, so the text is still there after the return; the next error overwrites it. The
    // heading takes 23 characters and the terminator one, which leaves 4072 for the script's text.
    static char msg[4096];
    snprintf(msg, sizeof(msg), "Error in sound script:\n%s", text ? text : "");
    set_error_message(msg);
}

static vec4f wrap_centre()
{
    return sound_script_hooks.wrap_centre ? sound_script_hooks.wrap_centre() : vec4f(0.f, 0.f, 0.f, 1.f);
}

// Wraps the offset from centre, not the position itself. y and w go through the subtraction and
// come back as they were. With centre x = 100 and pos x = -120 the offset is -220, which wraps to
// 36 and gives x = 136, the same place one world width of 256 further on.
vec4f wrap_sound_pos(vec4f pos, vec4f centre)
{
    vec4f d = pos - centre;
    return centre + vec4f(wrap_world_delta(d.x()), d.y(), wrap_world_delta(d.z()), d.w());
}

/*
==============================================================================
NATIVES OF THE SOUND VM

Handles travel through the script as 32-bit integers holding their bit pattern.
==============================================================================
*/

static void record_load_error(const char *path)
{
    static const char heading[] = "Can't load sound files:\n";
    // The count includes the terminator, so it is dropped before appending, or the text would end
    // at the first path. The heading adds 24 characters: a first failed path of 5 characters gives
    // 24 + 5 + 2 = 31, and the next one starts at 30.
    if (sound_load_errors.count > 0)
        sound_load_errors.count--; // the terminator
    else
        sound_load_errors.insert(sound_load_errors.count, int(sizeof(heading) - 1), heading);
    sound_load_errors.insert(sound_load_errors.count, int(strlen(path)), path);
    const char tail[2] = {'\n', 0};
    sound_load_errors.insert(sound_load_errors.count, 2, tail);
}

// A failed load returns 0 to the script and is only noted, so one run of the script collects every
// missing file instead of stopping at the first. Override kind 1 and a zero offset and length are
// fixed here; the script cannot choose them.
static int sq_load_sample(const char *path, int max_channels, int flags)
{
    unsigned s = load_sound_sample(make_full_path(path), max_channels, unsigned(flags), 1, 0, 0);
    if (s)
        sound_samples.append(s);
    else
        record_load_error(path);
    return int(s);
}

// only_new is false, so a channel handed out earlier can come back; play_sound_event relies on its
// own search to avoid tracking it twice.
static int sq_get_channel(int sample)
{
    return int(get_sound_sample_channel(unsigned(sample), false));
}

static bool sq_set_channel_volume(int channel, float volume)
{
    return set_sound_volume(unsigned(channel), volume);
}

static bool sq_set_channel_3d_params(int channel, float min_dist, float max_dist)
{
    return set_sound_3d_params(unsigned(channel), min_dist, max_dist);
}

static bool sq_play_channel(int channel, bool restart)
{
    return play_sound(unsigned(channel), restart);
}

static bool sq_stop_channel(int channel)
{
    return stop_sound(unsigned(channel));
}

static bool sq_fade_out_and_stop(int channel, int ms)
{
    return fade_out_and_stop_sound(unsigned(channel), ms);
}

static bool sq_set_sample_volume(int sample, float volume)
{
    return set_sound_sample_volume(unsigned(sample), volume);
}

static bool sq_set_sample_dist(int sample, float min_dist, float max_dist)
{
    return set_sound_sample_dist(unsigned(sample), min_dist, max_dist);
}

// The mask clears the top bit, so the script gets 0 to 2147483647 and never a negative number.
// Drawing from sound_rnd_seed leaves game_rnd_seed alone, so the number of sounds played does not
// shift the game's own random sequence.
static int sq_game_rnd()
{
    return int(rnd_next(sound_rnd_seed) & 0x7FFFFFFFu);
}

// Both music natives end here. The stream is listed for free_script_sounds, and the noted path is
// the one the script wrote, not the full one.
static int load_music_stream(const char *path, double loop, unsigned flags)
{
    unsigned s = load_sound_stream(make_full_path(path), loop, flags, 0, 0);
    if (s)
        sound_streams.append(s);
    else
        record_load_error(path);
    return int(s);
}

// A loop_seconds of 0 or more restarts from that time; a negative value plays the music once.
static int sq_load_music(const char *path, float loop_seconds)
{
    return load_music_stream(path, loop_seconds, 0);
}

// The loop time of -1 lets the stream really end; that end is posted in sound_stream_to_chain and
// reaches the script through update_music_chaining.
static int sq_load_chained_music(const char *path)
{
    return load_music_stream(path, -1.0, SNDF_CHAINED);
}

// Must run before the script does: its top level already calls the loaders, and Squirrel looks up
// constants while compiling. The names are what scripts call, so renaming one breaks them.
static void register_sound_natives(HSQUIRRELVM vm)
{
    using sqbind::register_global_func;
    register_global_func(vm, sq_load_sample, "load_sample");
    register_global_func(vm, sq_get_channel, "get_channel");
    register_global_func(vm, sq_set_channel_volume, "set_channel_volume");
    register_global_func(vm, sq_set_channel_3d_params, "set_channel_3d_params");
    register_global_func(vm, sq_play_channel, "play_channel");
    register_global_func(vm, sq_stop_channel, "stop_channel");
    register_global_func(vm, sq_fade_out_and_stop, "fade_out_and_stop");
    register_global_func(vm, sq_set_sample_volume, "set_sample_volume");
    register_global_func(vm, sq_set_sample_dist, "set_sample_dist");
    register_global_func(vm, sq_game_rnd, "game_rnd");
    register_global_func(vm, sq_load_music, "load_music");
    register_global_func(vm, sq_load_chained_music, "load_chained_music");

    sqbind::StackGuard g(vm);
    sq_pushconsttable(vm);
    sq_pushstring(vm, "SNDF_3D", -1);
    sq_pushinteger(vm, SNDF_3D);
    // With key and value pushed, the const table lies at -3. sq_newslot pops both, so the table is
    // on top again for the next constant.
    sq_newslot(vm, -3, SQFalse);
    sq_pushstring(vm, "SNDF_LOOP", -1);
    sq_pushinteger(vm, SNDF_LOOP);
    sq_newslot(vm, -3, SQFalse);
}

/*
==============================================================================
LOADING, RELOADING, CLOSING
==============================================================================
*/

static void free_script_sounds()
{
    for (unsigned s : sound_samples)
        free_sound_sample(s);
    for (unsigned s : sound_streams)
        free_sound_stream(s);
    sound_samples.resize(0);
    sound_streams.resize(0);
    // A chained end still waiting may name a stream just freed.
    sound_stream_to_chain.store(0);
}

static void raise_load_errors()
{
    // The list ends in a zero, so its data can be passed as a plain string.
    if (sound_load_errors.count > 0)
        throw sqbind::SquirrelError(sound_load_errors.data);
}

// A file that could not be read leaves no error of its own in the VM: name it rather than show a stale one.
static void raise_run_error(const char *path)
{
    HSQUIRRELVM vm = sound_vm.vm;
    SQInteger top = sq_gettop(vm);
    sq_getlasterror(vm);
    // The callers reset the last error before running the script, so anything but a string here
    // means the VM itself reported nothing.
    bool has_text = sq_gettop(vm) > top && sq_gettype(vm, -1) == OT_STRING;
    // The stack is put back before either throw, since nothing after them would do it.
    sq_settop(vm, top);
    if (has_text)
        throw sqbind::SquirrelError(vm);
    char text[400];
    snprintf(text, sizeof(text), "can't read '%s'", path);
    throw sqbind::SquirrelError(text);
}

void clear_sound_events()
{
    for (sqbind::SqFunc<int> &f : sound_event_funcs)
        f.release();
}

void bind_sound_events()
{
    // Dropping the old functions first makes an event that was removed from the script fall silent
    // rather than keep its earlier function.
    clear_sound_events();
    HSQUIRRELVM vm = sound_vm.vm;
    sqbind::SqObject events = sqbind::getGlobal<sqbind::SqObject>(vm, "events");
    for (int i = 0; i < NUM_SOUND_EVENTS; i++)
        sound_event_funcs[i].bindSlot(vm, events, sound_event_name[i]);
    // A missing function is only logged; the other events stay usable.
    for (int i = 0; i < NUM_SOUND_EVENTS; i++)
        if (sound_event_funcs[i].isNull())
            debug("warning: no sound for event '%s'", sound_event_name[i]);
}

// World generation names its events.
void play_sound_event_named(const char *name)
{
    for (int i = 0; i < NUM_SOUND_EVENTS; i++)
        if (strcmp(sound_event_name[i], name) == 0)
        {
            play_sound_event(i);
            return;
        }
}

void init_sound_script(const char *path)
{
    // Set before the script runs, because its top level may already call game_rnd.
    sound_rnd_seed = game_rnd_seed;
    if (!sound_vm.create(1024))
        fatal("error creating sound script VM");
    sound_vm.includeErrorFormat = "Error in sound script:\n%s";
    register_sound_natives(sound_vm.vm);
    try
    {
        sound_load_errors.resize(0);
        sq_reseterror(sound_vm.vm);
        if (!sound_vm.include(path))
            raise_run_error(path);
        // Binding comes before the load errors are raised, so a missing sound file is reported
        // while the events still work. If the script itself fails, raise_run_error throws first
        // and nothing is bound.
        bind_sound_events();
        raise_load_errors();
    }
    catch (const sqbind::SquirrelError &e)
    {
        show_sound_script_error(e.message);
    }
}

void reload_sound_script()
{
    if (!sound_vm.vm || !sound_vm.changed())
        return;
    // Takes down the message of the previous run, which the edited script may have cured.
    set_error_message(nullptr);
    // Must come before the files run again: the new run appends its handles to the same lists, and
    // freeing later would release the new sounds too.
    free_script_sounds();
    try
    {
        sound_load_errors.resize(0);
        sq_reseterror(sound_vm.vm);
        if (!sound_vm.reload(true))
            raise_run_error(sound_vm.files.count ? sound_vm.files[0].path : "");
        bind_sound_events();
        raise_load_errors();
    }
    catch (const sqbind::SquirrelError &e)
    {
        show_sound_script_error(e.message);
    }
}

void close_sound_script()
{
    // The functions refer to objects inside the VM, so they are released before it closes.
    clear_sound_events();
    free_script_sounds();
    tracked_3d_channels.resize(0);
    sound_load_errors.resize(0);
    sound_vm.close();
}

/*
==============================================================================
EVENTS AND TRACKED 3D CHANNELS
==============================================================================
*/

unsigned get_sound_event_channel(int e)
{
    // The unsigned comparison covers both ends: -1 becomes 4294967295 and is refused just like 42.
    if (unsigned(e) >= unsigned(NUM_SOUND_EVENTS))
        return 0;
    if (log_sound_events)
    {
        debug("sound event '%s'", sound_event_name[e]);
        visual_log("sound event '%s'", sound_event_name[e]);
    }
    sqbind::SqFunc<int> &f = sound_event_funcs[e];
    // The VM check lets events be requested before start-up or after closing; they then give
    // channel 0.
    if (!sound_vm.vm || f.isNull())
        return 0;
    try
    {
        return unsigned(f.call());
    }
    catch (const sqbind::SquirrelError &err)
    {
        show_sound_script_error(err.message);
        return 0;
    }
}

unsigned play_sound_event(int e)
{
    unsigned ch = get_sound_event_channel(e);
    if (ch)
        play_sound(ch, true);
    return ch;
}

unsigned play_sound_event(int e, vec4f pos, vec4f vel)
{
    unsigned ch = get_sound_event_channel(e);
    if (!ch)
        return 0;
    // A sample hands out the same channel again once it has stopped: it is tracked once.
    bool tracked = false;
    for (unsigned t : tracked_3d_channels)
        if (t == ch)
            tracked = true;
    // A channel that is not 3D is appended as well; update_tracked_3d_sounds drops it, since
    // get_sound_3d_pos fails for it.
    if (!tracked)
        tracked_3d_channels.append(ch);
    // Placed before it starts, so that the first audible moment already comes from the right spot.
    set_sound_3d_pos(ch, wrap_sound_pos(pos, wrap_centre()), vel);
    play_sound(ch, true);
    return ch;
}

void update_3d_sound(unsigned channel, vec4f pos, vec4f vel)
{
    if (channel)
        set_sound_3d_pos(channel, wrap_sound_pos(pos, wrap_centre()), vel);
}

void update_tracked_3d_sounds(vec4f listener_pos)
{
    // i advances only when a channel is kept; after a removal the same slot is looked at again, so
    // no entry is skipped.
    for (int i = 0; i < tracked_3d_channels.count;)
    {
        unsigned ch = tracked_3d_channels[i];
        vec4f cur;
        // Gone, or stopped: a stopped channel may be handed out again and would then be tracked anew.
        if (!get_sound_3d_pos(ch, cur) || aud_channel_is_active(ch) == AUD_ACTIVE_STOPPED)
        {
            tracked_3d_channels.fastRemove(i, 1);
            continue;
        }
        // Needed because the listener moves even when the sound does not. A sound at x = -120 is
        // nearest as it stands for a listener at 0; once the listener reaches 10 the offset is
        // -130, which wraps to 126 and moves the sound to 136.
        vec4f p = wrap_sound_pos(cur, listener_pos);
        if (p.x() != cur.x() || p.y() != cur.y() || p.z() != cur.z() || p.w() != cur.w())
            set_sound_3d_pos(ch, p);
        i++;
    }
}

void stop_all_sounds()
{
    if (sound_script_hooks.stop_land_sounds)
        sound_script_hooks.stop_land_sounds();
    // Channels started without a position are not in this list, so this loop does not reach them,
    // nor the music.
    for (unsigned ch : tracked_3d_channels)
        fade_out_and_stop_sound(ch, 10);
    tracked_3d_channels.resize(0);
}

void update_music_chaining()
{
    // Reading and clearing in one step matters: with a separate load and store, an end posted by
    // the mixing thread in between would be wiped out unseen.
    unsigned s = sound_stream_to_chain.exchange(0);
    if (!s || !sound_vm.vm)
        return;
    try
    {
        sqbind::SqFunc<void> chain;
        // Looked up at each end rather than kept, so a reloaded script's function is used at once;
        // a script without one simply gets no chaining.
        chain.bindRoot(sound_vm.vm, "do_music_chaining");
        if (!chain.isNull())
            chain.call(int(s));
    }
    catch (const sqbind::SquirrelError &e)
    {
        show_sound_script_error(e.message);
    }
}
