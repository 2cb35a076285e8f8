// The world script VM: creation, bindings, reload, and the program's entry points into it.
#pragma once

#include <cstdint>

#include "misc/vecmath.h"
#include "squirrel/sqReloadableVM.h"
#include "squirrel/sqbind.h"

struct FloatRamp;

extern SqReloadableVM world_script;
extern sqbind::SqFunc<void> generate_world_func;
extern sqbind::SqFunc<sqbind::SqObject> generate_universe_func;
extern sqbind::SqFunc<sqbind::SqObject> get_world_tooltip_func;
extern sqbind::SqFunc<sqbind::SqObject> get_world_ctx_menu_func;
extern sqbind::SqFunc<void> process_event_func;
extern sqbind::SqFunc<void> update_script_func;
extern sqbind::SqFunc<void> activate_current_world_func;
extern sqbind::SqFunc<void> set_pal_color_func;

// The calls of world generation and reload into the parts that own them, connected by start-up
// (game/connections.cpp, which also lists the entries the running game must have). A null entry is skipped:
// tests and tools set only what they use.
struct WorldScriptHooks
{
    // Loading screen and sky.
    void (*grab_scene_image)() = nullptr;
    void (*show_splash)(const char *text, float progress) = nullptr; // drawn and presented at once
    void (*set_sun_dir)(vec4f dir) = nullptr;                         // at once, without a transition
    // Sound.
    void (*stop_all_sounds)() = nullptr;
    void (*play_sound_event)(const char *name) = nullptr;
    // Effects and the terrain renderer.
    void (*reset_common_fx)() = nullptr;
    void (*set_full_update)() = nullptr;
    // The main loop: a long generation does not count in the update's time.
    void (*reset_update_time)() = nullptr;
    // The module's local player, when there is one.
    void (*player_before_new_world)() = nullptr;
    void (*player_after_new_world)() = nullptr;
    // The universe: binder 4 (IntMap, save_game, leave_world) and the host's universe state.
    void (*bind_universe)(HSQUIRRELVM vm) = nullptr;
    void (*release_universe_data)() = nullptr;
    void (*set_universe)(const sqbind::SqObject &universe) = nullptr;
    void (*set_cur_game_info)(const sqbind::SqObject &info) = nullptr;
    void (*fetch_universe_data)() = nullptr;
    // Game modes: the reload regenerates the universe while its screen is shown.
    bool (*in_universe_mode)() = nullptr;
    void (*refresh_universe_screen)() = nullptr;
};
extern WorldScriptHooks world_script_hooks;

/* ---------------- VM life ---------------- */

void init_world_script();
void close_world_script();
void reload_world_script();
void rebind_gameobj_script();
void fetch_world_script_funcs();
// A 32-bit integer in the VM's constant table, seen by every script compiled afterwards.
void register_int_const(HSQUIRRELVM vm, const char *name, int value);

/* ---------------- entry points ---------------- */

void generate_world(const char *name);
void generate_universe();
// Whether a progress splash may be drawn now: always outside a generation, at most once per 100 ms inside one.
bool generation_splash_due();
void activate_current_world();
void update_world_script(float dt);
bool call_bool_func(sqbind::SqFunc<bool> &func, bool def);
int get_world_script_bool(const char *name, int def);
void world_script_event(const sqbind::SqObject &obj);
void world_script_str_event(const char *text);
sqbind::SqObject get_world_tooltip(const sqbind::SqObject &obj);
sqbind::SqObject get_world_ctx_menu(const sqbind::SqObject &obj);
void set_world_pal_color(const char *name, uint32_t color);
HSQUIRRELVM get_world_script_vm();

/* ---------------- terrain and noise functions ---------------- */

// Registers the 26 world functions, in their fixed order.
void bind_world_script_api(HSQUIRRELVM vm);

// Circle operations on any 256 x 256 grid; the footprint wraps, a cell belongs when d^2 < r^2.
void circle_brush(float x, float z, float radius, float amount, float power, float *grid);
void flatten_circle(float x, float z, float radius, float height, float strength, float power, float *grid);
// Mean of the circle's cells and of the grid's own bilinear height at the centre.
float get_average_circle_height(float x, float z, float radius, float *grid);

// Sums of gain^k times octave k, each octave optionally shaped by the ramp at (n + 1) / 2.
float fractal_noise1_n(int octaves, const FloatRamp *shape, float x, float gain);
float tiled_fractal_noise2_n(int octaves, const FloatRamp *shape, float x, float y, float tile, float gain);
