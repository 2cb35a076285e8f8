// The sound script: its VM and natives, the 42 sound events, tracked 3D channels on the torus, music chaining.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "misc/vecmath.h"

// What the sound script needs from above, connected by start-up: the terrain's land sounds, which stop with
// every sound, and the centre around which sounds are placed on the torus (the camera at the latest update;
// the origin while unconnected).
struct SoundScriptHooks
{
    void (*stop_land_sounds)() = nullptr;
    vec4f (*wrap_centre)() = nullptr;
};
extern SoundScriptHooks sound_script_hooks;

enum SoundEvent
{
    SE_USE_PORTAL,
    SE_ENTER_WORLD,
    SE_PORTAL_APPEARS,
    SE_PORTAL_LOOP,
    SE_PLAYER_HIT,
    SE_START_COMBAT,
    SE_END_COMBAT,
    SE_SPELL_APPEARS,
    SE_SPELL_LOOP,
    SE_SPELL_DISCHARGE,
    SE_PICK_UP_SPELL,
    SE_GENERIC_CAST,
    SE_GENERIC_MISSILE,
    SE_FIREBALL_CAST,
    SE_FIREBALL_MISSILE,
    SE_FIREBALL_HIT,
    SE_FIREBALL_HIT_WATER,
    SE_METEOR_CAST,
    SE_METEOR_MISSILE,
    SE_METEOR_HIT,
    SE_LIGHTNING_CAST,
    SE_THSTORM_CAST,
    SE_THSTORM_MISSILE,
    SE_THSTORM_LIGHTNING,
    SE_BURN_LOOP,
    SE_TREE_REGROWS,
    SE_LAND_MOVING,
    SE_MANA_IDLE,
    SE_WYVERN_SPAWN,
    SE_WYVERN_IDLE,
    SE_WYVERN_ATTACK,
    SE_WYVERN_HIT,
    SE_CATERPILLAR_SPAWN,
    SE_CATERPILLAR_IDLE,
    SE_CATERPILLAR_ATTACK,
    SE_CATERPILLAR_HIT,
    SE_BIRD_IDLE,
    SE_BIRD_HIT,
    SE_VOLCANO_EXPLOSION,
    SE_VOLCANO_ERUPTION,
    SE_MAIN_MENU,
    SE_UNIVERSE_MAP,
    NUM_SOUND_EVENTS
};

// Index = SoundEvent; the names of the script's event functions.
extern const char *sound_event_name[NUM_SOUND_EVENTS];

// Developer switch: every sound event logged and put in the visual log.
extern bool log_sound_events;
// The script's own generator state ("game_rnd"); taken from game_rnd_seed at init_sound_script, kept by reloads.
extern uint64_t sound_rnd_seed;

// Channels started in 3D by play_sound_event, each once; a channel leaves the list once it has stopped.
extern DynArray<unsigned> tracked_3d_channels;
// Every sample and stream the script loaded in the current (re)load.
extern DynArray<unsigned> sound_samples;
extern DynArray<unsigned> sound_streams;

// Script errors go to the on-screen error; the game goes on with the events that did bind.
void init_sound_script(const char *path);
// When any of the script's files changed: everything it loaded is freed and every file runs again.
void reload_sound_script();
void close_sound_script();

void bind_sound_events();
void clear_sound_events();

// The channel the event's function prepared, 0 for none or an event outside 0 .. 41.
unsigned get_sound_event_channel(int e);
// Gets the event's channel and plays it from the start.
unsigned play_sound_event(int e);
// The same, placed at the nearest copy of pos on the torus around the camera and kept there while it plays.
unsigned play_sound_event(int e, vec4f pos, vec4f vel);
// Moves a channel (0 is ignored) to the nearest copy of pos around the camera.
void update_3d_sound(unsigned channel, vec4f pos, vec4f vel);
// Keeps every tracked channel at the copy of its place nearest to the listener; drops stopped ones.
void update_tracked_3d_sounds(vec4f listener_pos);
// The terrain's sounds and every tracked channel fade out over 10 ms; the tracked list empties.
void stop_all_sounds();
// Passes a chained stream that ended to the script's "do_music_chaining".
void update_music_chaining();
// Plays the event of that name; an unknown name plays nothing.
void play_sound_event_named(const char *name);

// pos with x and z moved by whole multiples of 256 to lie in (-128, 128] around centre.
vec4f wrap_sound_pos(vec4f pos, vec4f centre);
