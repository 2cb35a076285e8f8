// The game-object module's functions as seen by the program: one pointer per function, null while unlinked.
#pragma once

#include "misc/vecmath.h"
#include "terrain/moduleCalls.h"

// Keeps one macro list of the module's functions and expands it wherever the program needs them.
// Here each entry becomes an extern pointer; game/moduleFuncs.cpp expands the same list into the
// pointer definitions, which start as null, and into the name table gameobj_func_slots. A name in
// that table leads to the pointer's own address, so one loop can set or clear the whole set, as
// clear_gameobj_funcs does. Because the declarations, definitions and table come from a single
// list, they keep the same names and order. Code that calls through a pointer needs the module
// linked at that moment.
struct SQVM;
namespace HeightmapData
{
// Only a pointer to it appears, in the parameters of render_building, so the incomplete type is
// enough and the terrain data header need not be included here.
struct Surface;
}

// Functions the program never calls keep an opaque type: only their presence matters.
typedef void (*GameobjOpaqueFunc)();

// Every module function in lookup order: F(name, result, parameter list). Opaque entries use O(name). T marks
// a pointer that a lower layer owns and declares (terrain/moduleCalls.h); it is defined there, not here.
#define GAMEOBJ_FUNCS(F, O) GAMEOBJ_FUNCS_T(F, O, F)
// Each parameter list keeps its own parentheses, so its commas stay inside one macro argument.
// GAMEOBJ_FUNCS passes F for T as well, so a T entry is declared here and gets a table slot like
// an F entry; game/moduleFuncs.cpp passes an empty macro for T when it defines the pointers, which
// avoids a second definition. The table reaches the pointers through void **, which carries no
// signature, so the compiler cannot compare an F or T signature with the module's function: change
// both sides together. A new entry also needs NUM_GAMEOBJ_FUNCS raised.
#define GAMEOBJ_FUNCS_T(F, O, T)                                           \
    F(toggle_mana_cheat, void, ())                                         \
    O(add_source_water)                                                    \
    O(add_water_source)                                                    \
    O(simulate_water)                                                      \
    O(carve_crack)                                                         \
    O(volcano_cone)                                                        \
    O(add_source_lava)                                                     \
    O(add_magic_volcano)                                                   \
    O(pick_lightning_target)                                               \
    O(cast_lightning)                                                      \
    O(apply_fireball)                                                      \
    O(add_water_globe)                                                     \
    O(create_hill)                                                         \
    O(add_spell_to_grid)                                                   \
    F(save_spells, void, ())                                               \
    F(load_spells, void, ())                                               \
    O(pick_up_spell)                                                       \
    O(find_spell_in_grid)                                                  \
    O(player_has_spell)                                                    \
    O(add_initial_spells)                                                  \
    O(add_all_spells)                                                      \
    O(init_spell_grid)                                                     \
    O(remove_all_monsters)                                                 \
    F(toggle_monster_spawn, void, ())                                      \
    F(init_inst_render, void, ())                                          \
    O(do_inst_render)                                                      \
    F(render_gameobj_shadow, void, (float t))                              \
    T(render_building, void, (HeightmapData::Surface * cell, int x, int z)) \
    O(spawn_fireball_fx)                                                   \
    O(fireball_explode_fx)                                                 \
    O(spawn_waterball_missile_fx)                                          \
    O(spawn_magic_missile_fx)                                              \
    O(spawn_water_source_fx)                                               \
    O(spawn_water_sink_fx)                                                 \
    O(spawn_meteor_fx)                                                     \
    O(meteor_explode_fx)                                                   \
    O(wyvern_death_fx)                                                     \
    O(spawn_spellobj_fx)                                                   \
    O(lightning_hit_fx)                                                    \
    T(spawn_water_vapor_fx, void, (int x, int z, float y, float amount))   \
    O(spawn_volcano_smoke_fx)                                              \
    O(init_fx_data)                                                        \
    F(hide_tooltip, void, ())                                              \
    F(show_tooltip, void, (const char *text))                              \
    O(update_tooltip)                                                      \
    O(render_tooltip)                                                      \
    O(init_tooltip)                                                        \
    O(set_radio)                                                           \
    O(get_radio)                                                           \
    O(set_slider)                                                          \
    O(place_popup)                                                         \
    F(init_new_gui, void, ())                                              \
    O(render_world_map)                                                    \
    F(render_dev_world_map, void, (float t))                               \
    O(init_map_ui)                                                         \
    F(init_spells_ui, void, ())                                            \
    F(close_spells_ui, void, ())                                           \
    F(spells_ui_after_resize, void, ())                                    \
    O(start_spell_pick_up_anim)                                            \
    O(show_screen_message)                                                 \
    F(draw_spells_ui, void, (float t))                                     \
    F(update_spells_ui, void, (float dt))                                  \
    F(update_spells_ui_mouse, bool, (float dt))                            \
    O(safely_close_game_menu)                                              \
    O(reset_game_ui_screen)                                                \
    O(set_game_ui_screen)                                                  \
    F(open_game_menu, void, ())                                            \
    F(open_main_menu, void, ())                                            \
    F(open_cheat_menu, void, ())                                           \
    F(close_game_menu, void, ())                                           \
    F(update_game_menu, void, (float dt))                                  \
    F(draw_game_menu, void, (float t))                                     \
    O(set_world_icon_params)                                               \
    F(open_universe_gui, void, ())                                         \
    O(get_local_player)                                                    \
    F(get_land_height, float, (float x, float z))                          \
    T(get_land_height_at, float, (vec4f pos))                              \
    O(get_land_pos_at)                                                     \
    O(get_land_change)                                                     \
    O(get_land_change_at)                                                  \
    O(get_water)                                                           \
    O(get_water_at)                                                        \
    O(calc_land_norm)                                                      \
    O(calc_land_norm_at)                                                   \
    O(are_any_monsters_alive)                                              \
    F(update_gameobj, void, (float dt))                                    \
    F(render_gameobj, void, (float t))                                     \
    F(render_debug_vis_gameobj, void, (float t))                           \
    T(remove_all_gameobj, void, ())                                        \
    F(init_gameobj, void, ())                                              \
    F(close_gameobj, void, ())                                             \
    F(on_devmode_click, void, (vec4f origin, vec4f dir))                   \
    O(delete_gameobj)                                                      \
    O(new_gameobj_by_id)                                                   \
    O(gameobj_id_by_name)                                                  \
    T(bind_gameobj, void, (SQVM * vm))

// The parenthesised parameter list is pasted in as it stands: the get_land_height entry becomes
// extern float(*get_land_height) (float x, float z). Callers can then write get_land_height(x, z)
// as for an ordinary function, but the call reads the pointer each time and so follows a module
// swap.
#define GAMEOBJ_DECLARE_FUNC(name, result, params) extern result(*name) params;
// The shared type takes no arguments and returns nothing, whatever the real function looks like.
// Before the program calls such an entry, turn it into an F entry with its true signature, since a
// call through a mismatched pointer type is undefined.
#define GAMEOBJ_DECLARE_OPAQUE(name) extern GameobjOpaqueFunc name;
// The T entries are declared a second time here, next to terrain/moduleCalls.h. C++ accepts a
// repeated extern declaration only when the types agree, so a signature changed in just one of the
// two headers stops the build.
GAMEOBJ_FUNCS(GAMEOBJ_DECLARE_FUNC, GAMEOBJ_DECLARE_OPAQUE)
#undef GAMEOBJ_DECLARE_FUNC
#undef GAMEOBJ_DECLARE_OPAQUE

enum
{
    // Sizes the slot table and must equal the number of list entries. The static_assert in
    // game/moduleFuncs.cpp turns every entry into +1 and compares the sum, so adding or dropping
    // an entry without changing this number does not compile. A number that was too large would
    // otherwise leave slots with a null name and a null address at the end of the table.
    NUM_GAMEOBJ_FUNCS = 96,
};

// A pointer's name and the address of the pointer itself, for linking by name.
struct GameobjFuncSlot
{
    // Made from the list entry by the preprocessor's # operator, so it is spelled exactly like the
    // pointer variable, for example "get_land_height". Renaming an entry therefore also changes
    // the name used for the lookup. It is a string literal and is never freed.
    const char *name;
    // Points at the pointer variable, not at the function: writing *slot changes what the program
    // calls next. The table is const, yet the pointers it leads to stay writable.
    void **slot;
};

// The 96 slots in lookup order.
extern const GameobjFuncSlot gameobj_func_slots[NUM_GAMEOBJ_FUNCS];

// Sets all 96 pointers to null.
void clear_gameobj_funcs();
