// The interface shared by the program and the game-object module: layout, lists, state, screens, entry points.
#pragma once

#include <stdint.h>

#include "cont/dynArray.h"
#include "game/baseObject.h"
#include "game/moduleFuncs.h"
#include "game/proxBins.h"
#include "gui/guiRuntime.h"
#include "terrain/hmData.h"
#include "misc/vecmath.h"
#include "squirrel/sqbind.h"

// Exported from the module (-fvisibility=hidden there); the program finds them by these names.
#define GAMEOBJ_EXPORT extern "C" __attribute__((visibility("default")))

// Module entry points: a function's address by its name, or null; the module's class-table addresses.
typedef void *(*GetGameobjFuncByName)(const char *name);
typedef void *const *(*GetGameobjVtables)(int *count);

enum
{
    // Entries of the module's class-table list; entry k names the same class in every build.
    NUM_GAMEOBJ_VTABLES = 82,
    NUM_GAMEOBJ_LISTS = 53,
    NUM_GAMEOBJ_SCREENS = 12,
    SPELL_GRID_NX = 15,
    SPELL_GRID_NY = 2,
};

// The part of every game object the program relies on: the bin index right after BaseObject. The
// module's GameObj derives from it and its Player overrides the player calls (BaseObject's and these);
// every listed class has BaseObject at offset 0 (single inheritance), so its class table is the first word.
class GameObjBase : public BaseObject
{
public:
    int proximityBin = -1; // bin in proximity[], -1 for none

    // A new world is about to be generated / has been generated.
    virtual void beforeNewWorld();
    virtual void afterNewWorld();
};

// The module's player behind local_player, for the calls GameObjBase adds.
inline GameObjBase *local_player_obj()
{
    return local_player ? static_cast<GameObjBase *>(static_cast<BaseObject *>(local_player)) : nullptr;
}

// The module's classes that have an object list, in the order linking walks the lists.
#define GAMEOBJ_LIST_CLASSES(X)                                                                            \
    X(GameObj) X(Player) X(WaterSource) X(LavaSource) X(NaturalVolcano) X(SpellObject) X(ThunderstormObject) \
    X(Fireball) X(Waterball) X(FaultMissile) X(HouseMissile) X(MeteorMissile) X(ThunderstormMissile)         \
    X(HillMissile) X(PitMissile) X(VolcanoMissile) X(WaterSourceMissile) X(WaterSinkMissile) X(Spell)        \
    X(FireballSpell) X(WaterballSpell) X(FaultSpell) X(HouseSpell) X(MeteorSpell) X(HillSpell) X(PitSpell)   \
    X(VolcanoSpell) X(WaterSourceSpell) X(WaterSinkSpell) X(ThunderstormSpell) X(HealingSpell)              \
    X(LightningSpell) X(WyvernMonster) X(BurnEffect) X(TreeObject) X(StoneCup1Object) X(Stone1StaticObject) \
    X(Menhir1StaticObject) X(Menhir2StaticObject) X(ManaGatherer) X(CastleObject) X(CastleMissile)          \
    X(CastleSpell) X(ManaBall) X(WorldPortal) X(UsePortalSpell) X(BirdMonster) X(LandMonster)               \
    X(TimeTrigger) X(Sensor) X(GuardTower) X(GuardTowerMissile) X(GuardTowerSpell)

#define GAMEOBJ_DECLARE_CLASS(c) class c;
GAMEOBJ_LIST_CLASSES(GAMEOBJ_DECLARE_CLASS)
#undef GAMEOBJ_DECLARE_CLASS

// Object lists: filled by the module only; one object may sit in several.
#define GAMEOBJ_DECLARE_LIST(c) extern DynArray<c *> c##_list;
GAMEOBJ_LIST_CLASSES(GAMEOBJ_DECLARE_LIST)
#undef GAMEOBJ_DECLARE_LIST

// Script class tags: defined once in the program, so every module build shares the same addresses.
namespace sqbind
{
#define GAMEOBJ_DECLARE_TAG(c) extern template int ClassTag<c>::uniqueTag;
GAMEOBJ_LIST_CLASSES(GAMEOBJ_DECLARE_TAG)
#undef GAMEOBJ_DECLARE_TAG
} // namespace sqbind

// Screen slots, in the order unlinking treats them: the screen and its class's factory, both set by the
// module. Unlinking clears every factory and any screen pointer whose screen it destroyed.
#define GAMEOBJ_SCREENS(X)                                                                                 \
    X(tooltip_screen) X(spells_gui_screen) X(cheat_menu_screen) X(game_controls_screen)                   \
    X(game_options_screen) X(game_slot_screen) X(new_game_note_screen) X(main_menu_screen)                \
    X(credits_screen) X(game_menu_screen) X(enter_world_screen) X(universe_screen)

#define GAMEOBJ_DECLARE_SCREEN(s)                                                                          \
    extern BaseGuiScreen *s;                                                                               \
    struct s##_Class                                                                                       \
    {                                                                                                      \
        static BaseGuiScreen *(*createScreen)();                                                           \
    };
GAMEOBJ_SCREENS(GAMEOBJ_DECLARE_SCREEN)
#undef GAMEOBJ_DECLARE_SCREEN

// Module state kept in the program so that it survives a swap; linking and unlinking leave it alone.
extern bool spells_ui_active;
extern bool force_dev_map;
extern bool need_game_restart;
// should_close_game_menu and local_player (a BaseObject of the module's Player) live in game/gameModes.h,
// water_vapor_accum in terrain/hmData.h.
extern int crosshair_type;
extern BaseGuiScreen *cur_game_screen;
extern Spell *spell_grid[SPELL_GRID_NY][SPELL_GRID_NX];
extern int spell_grid_nx, spell_grid_ny;
extern int dot_icon, dot_arrow_icon, portal_icon;

// Class tables of the linked module, in its order; kept after unlinking for the next link to match against.
extern void *linked_gameobj_vtables[NUM_GAMEOBJ_VTABLES];
