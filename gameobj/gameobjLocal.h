// Declarations shared by the module's sources: its object classes, land queries and the spell.
#pragma once

#include "game/moduleApi.h"
#include "misc/vecmath.h"

class DistFont;
class InstRender;

namespace gom
{
// Screen slots, in the order of the program's screen list.
enum
{
    SCREEN_TOOLTIP,
    SCREEN_SPELLS_GUI,
    SCREEN_CHEAT_MENU,
    SCREEN_GAME_CONTROLS,
    SCREEN_GAME_OPTIONS,
    SCREEN_GAME_SLOT,
    SCREEN_NEW_GAME_NOTE,
    SCREEN_MAIN_MENU,
    SCREEN_CREDITS,
    SCREEN_GAME_MENU,
    SCREEN_ENTER_WORLD,
    SCREEN_UNIVERSE,
};

// Slot roles of the menu elements (the program reads none of them).
enum
{
    SLOT_FILL = 3,   // colour
    SLOT_RADIUS = 4, // float, layout units
    SLOT_TEXT = 10,  // colour
    SLOT_SIZE = 11,  // float: text size in layout units
    SLOT_EDGE = 12,  // colour of the soft shadow
};

// Kinds of menu elements (GuiElement::flags).
enum : unsigned
{
    MENU_ROOT = 1,
    MENU_PANEL = 2,
    MENU_TITLE = 4,
    MENU_LABEL = 8,
    MENU_BUTTON = 16,
    MENU_LEFT = 32,   // text aligned left
    MENU_HIDDEN = 64, // not drawn
    MENU_DIM = 128,   // greyed text (an empty slot to load)
    MENU_MAP = 256,   // the universe map (a UniverseMapElement)
    MENU_KEYBOX = 512, // a key binding's box (ref: the button)
    // 1024 is GUI_FLAG_SLIDER_KNOB: a slider's knob
    MENU_CHECK = 2048,   // a check box with its label
    MENU_RADIO = 4096,   // a radio button; its siblings with the same behaviour form the group
    MENU_SLIDER = 8192,  // a slider's track (ref: the setting)
    MENU_ARMED = 16384,  // a key box waiting for its key
    MENU_TOOLTIP = 32768, // the tooltip's box
    MENU_NOTE = 65536,   // small dim text
};

// An element of the menus: its box in layout units around its parent's centre (the root fills the screen),
// its text and its kind in flags.
class MenuElement : public GuiElement
{
public:
    vec4f box = vec4f(0, 0, 0, 0);
    char text[256] = {};
    int ref = -1;       // what the element stands for: a key box's button, a setting
    float alpha = 1.f;  // fades the element's colours (the tooltip fading in)

    void layout(vec4f rect, float scale) override;
    MenuElement *add(unsigned kind, vec4f box, const char *text);
    // A button whose click runs action with arg once the screen's input step has returned.
    MenuElement *addButton(vec4f box, const char *text, void (*action)(int), int arg = 0);
};

// The module's screens draw their element trees with the menu style; the universe screen also its map, where
// a click without a drag on a world picks it.
class MenuScreen : public BaseGuiScreen
{
public:
    GuiElement *map = nullptr; // a UniverseMapElement on the universe screen
    float downX = 0.f, downY = 0.f;
    MenuElement *armed = nullptr; // the key box waiting for a key (Controls)
    MenuElement *popup = nullptr; // the universe map's context menu for popupWorld, while open
    int popupWorld = -1;
    bool swallowUp = false; // the press that closed the context menu: its release goes nowhere
    void (*escape)(int) = nullptr; // what Esc does: the screen's Back or Resume button
    int escapeArg = 0;
    void draw(float t) override;
    void processInputEvent(NewGuiInputEvent &event, GuiElement *target) override;
};

// Module functions live in their own namespace: the program's pointers of the same names are visible here.
float get_land_height(float x, float z);
float get_land_height_at(vec4f pos);
vec4f get_land_pos_at(vec4f pos);
float get_land_change(float x, float z);
float get_land_change_at(vec4f pos);
float get_water(float x, float z);
float get_water_at(vec4f pos);
vec4f calc_land_norm(float x, float z);
vec4f calc_land_norm_at(vec4f pos);
void cast_land_spell(float cx, float cz, float radius, float depth, float water_amount);

// Object layer (objects.cpp).
void render_shadows();
void render_objects(float t);
void render_house_tile(HeightmapData::Surface *cell, int x, int z);
// Deletes the destroyed objects queued in deleted_gameobjs.
void flush_deleted();
void update_objects(float dt);
void remove_objects(bool keep_player);
void create_player();
// Debug shapes (debugShapes.cpp): B in developer mode or Ctrl-B toggles them; drawn between the scene's debug-drawing calls.
void update_debug_shapes_key();
void render_debug_shapes(float t);

// Effects (effects.cpp): the spawns the module's objects start, each through the effects script, trails or bolts.
void init_fx_data();
void spawn_fireball_fx(vec4f pos, vec4f vel);
void fireball_explode_fx(vec4f pos);
void spawn_waterball_missile_fx(vec4f pos, vec4f vel);
void spawn_magic_missile_fx(vec4f pos, vec4f vel);
void spawn_water_source_fx(vec4f pos);
void spawn_water_sink_fx(vec4f pos);
void spawn_meteor_fx(vec4f pos, vec4f vel);
void meteor_explode_fx(vec4f pos);
void wyvern_death_fx(vec4f pos);
void spawn_spellobj_fx(vec4f pos, vec4f color);
void lightning_hit_fx(vec4f from, vec4f to);
void spawn_water_vapor_fx(int x, int z, float y, float amount);
void spawn_volcano_smoke_fx(vec4f pos);
// The spells' own: a ring of light where one lands, dust of moving land over a radius, the healing glow,
// a storm's cloud and rain over a radius, a volcano's blast.
void spell_burst_fx(vec4f pos, vec4f color);
void land_dust_fx(vec4f pos, float radius);
void healing_fx(vec4f pos);
void storm_cloud_fx(vec4f pos, float radius);
void rain_fx(vec4f pos, float radius);
void volcano_explosion_fx(vec4f pos);
// The side vector of a trail along vel, half_width long and level with the land.
vec4f trail_side(vec4f vel, float half_width);
// A spell of class spell_cls ("FireballSpell") lying in the world at pos, floating over the land (spellsUi.cpp);
// null when the class is no spell.
GameObj *drop_spell_object(vec4f pos, const char *spell_cls);
// A new game: the held spells are the initial ones again, on the buttons, and the mana is full.
void reset_spells();

// Spells (spells.cpp). The table of every spell kind: its name, its Spell class ("FireballSpell"), mana, cast
// sound event and what it does at the land point hit (dir: the view). A row with a missile class casts by
// launching that missile from the player towards hit; `cast` runs where the missile lands.
struct LandSpell
{
    const char *name;
    const char *cls;
    float mana;
    int sound;
    void (*cast)(vec4f hit, vec4f dir);
    const char *missile = nullptr; // listed class of the missile, null: cast at once
    float speed = 0.f;             // of the missile
    int missileSound = -1;         // played at launch and moved with the missile
    int hitSound = -1;             // where it lands
    float aboveLand = 0.f;         // the missile stops this high over the land point (a storm's cloud)
    uint32_t color = 0xffffffffu;  // of its trail
    void (*flyFx)(vec4f pos, vec4f vel) = nullptr; // the missile's effect, each tick of its flight
    bool strikesCreatures = false;                  // the missile lands on a creature in its way
};
constexpr int NUM_LAND_SPELLS = 16;
constexpr float max_mana = 100.f, mana_regen = 6.f; // per second
extern const LandSpell land_spells[NUM_LAND_SPELLS];
// The row of a Spell class, null when no spell has it.
const LandSpell *find_land_spell(const char *cls);
// The land point a ray from origin along dir meets within 512 units (through trace_hmap_ray), false for none.
bool trace_spell_target(vec4f origin, vec4f dir, vec4f &hit);
// Casts row n at hit: spends its mana (false, and nothing happens, without enough) and plays its cast sound.
bool cast_spell_at(int n, vec4f hit, vec4f dir);
float &player_mana();
void toggle_mana_cheat();
// Fluid added to one cell (water above 0, lava below).
void add_source_water(int x, int z, float amount);
void add_source_lava(int x, int z, float amount);
// Objects that keep adding water (a spring) or lava (an erupting volcano) where they stand.
GameObj *add_water_source(vec4f pos);
GameObj *add_magic_volcano(vec4f pos);
void simulate_water(float dt);
// Target heights raised (lowered: apply_fireball) over a disc, smoothly or as a cone.
void create_hill(float x, float z, float r, float h);
void volcano_cone(float x, float z, float r, float h);
void apply_fireball(float x, float z, float r, float depth);
void add_water_globe(float x, float z, float r, float amount);
void carve_crack(float x, float z, vec4f dir, float len, float depth);
// The creature nearest to pos on the torus within radius, null for none; a bolt striking it (or the land).
GameObj *pick_lightning_target(vec4f pos, float radius);
void cast_lightning(GameObj *target);
// Water taken from the cells within radius r, at most amount from each; returns what was taken.
float drain_water(float x, float z, float r, float amount);
// A bolt from the sky (from) to the land or object at to, with its sound, and what it hits.
void strike_lightning(vec4f from, vec4f to);

// The player flies at least this far above land and water.
constexpr float player_min_clearance = 1.5f;
// Creatures and trees (creatures.cpp).
enum : unsigned
{
    IMPACT_FIRE = 1,
    IMPACT_WATER = 2,
    IMPACT_LIGHTNING = 4,
    IMPACT_LAND = 8,
};
// Where a spell lands: the creatures within radius are hit by damage, less towards the edge; fire and
// lightning set the trees there burning, water puts them out. kind is a set of IMPACT_* bits.
void spell_impact(vec4f pos, float radius, float damage, unsigned kind);
// Whether a live creature's body is within reach of pos: a missile flying there strikes it.
bool creature_at(vec4f pos, float reach);
// The local player's health, 0 .. max_health; a dummy without a player.
constexpr float max_health = 100.f;
float &player_health();
// The creatures' shadow balls for the shadow pass.
void render_creature_shadows();
// The health bar over the mana bar (rect bar, u pixels per layout unit) and the red of a strike, into gui_batch.
void draw_player_health(vec4f bar, float u, float wd, float ht);
// Spawning while monster spawn is on, and the combat sounds; once per object update.
void update_creatures(float dt);
void remove_all_monsters();
void toggle_monster_spawn();
bool are_any_monsters_alive();
// Puts an object into the proximity bin of the square of half-size radius around it.
void update_bins(GameObj *o, float radius);
// The copy of a torus position that lies within (-128, 128] of the camera in x and z.
vec4f nearest_to_camera(vec4f p);

// Screens (screens.cpp): the style sheets filled at every link, building a screen's tree, the current
// screen's update and drawing.
void fill_menu_style();
void build_screen(int n, BaseGuiScreen *s);
void update_menu_screen(float dt);
void draw_menu_screen(float t);
// Queues an element tree of the menus into gui_batch.
void draw_menu_tree(BaseGuiElement *root);
// text, or when it is wider than width pixels at size (one line only) the start that fits ended by "...",
// written to out.
const char *fit_text(const DistFont &font, const char *text, float width, float size, char *out, int out_size);
// The tooltip screen: one box, hidden until a text is shown.
void build_tooltip(BaseGuiScreen *s);
// A screen's root element with the menu style; the builders add the rest.
MenuElement *new_root(BaseGuiScreen *s);
// Back to the menu the screen came from: the game menu while a world is played, else the main menu.
void act_back(int);
// Settings screens (screenSettings.cpp): Controls, Options and the cheat menu.
void build_controls(BaseGuiScreen *s);
void build_options(BaseGuiScreen *s);
void build_cheats(BaseGuiScreen *s);
// A key-down or a button-down for the key box waiting on the Controls screen; true when taken.
bool controls_take_key(MenuScreen *s, MenuElement *target, int key);
// The module's menu functions (screens.cpp).
void init_new_gui();
void close_game_menu();
void safely_close_game_menu();
void reset_game_ui_screen();
void set_game_ui_screen(BaseGuiScreen *s);
void open_game_menu();
void open_main_menu();
void open_cheat_menu();
void open_universe_gui();
void update_game_menu(float dt);
void draw_game_menu(float t);
void set_world_icon_params();
// Tooltip, screen message and popups (screenPopups.cpp).
void init_tooltip();
void show_tooltip(const char *text);
void hide_tooltip();
void update_tooltip(float dt);
void render_tooltip(float t);
// The box of size (w, h) next to the point (x, y), moved to lie on the screen.
vec4f place_popup(float x, float y, float w, float h);
void show_screen_message(const char *text);
void update_screen_message(float dt);
// The message's pill, its lower edge bottom layout units (1/1000 of the height) above the screen's.
void draw_screen_message(float bottom);
// The world map and the crosshair (worldMap.cpp): whether the map shows, worked out on each update; queueing
// either into gui_batch on a screen of wd x ht pixels; the map drawn on its own.
void update_world_map();
void queue_world_map(float wd, float ht);
void queue_crosshair(float wd, float ht);
void render_world_map(float t);
// Radio groups and sliders of the module's screens: the checked child's index (-1 for none), and a
// slider's value in [0, 1] with its knob following.
void set_radio(GuiElement *group, int index);
int get_radio(GuiElement *group);
void set_slider(GuiElement *slider, float v);
// Sets an element's tooltip text (slot 0) and gives it the tooltip_box behaviour.
void set_tooltip_text(GuiElement *e, const char *text);
// The world script's tooltip for world index of the universe ("" when none).
void world_tooltip_text(int index, char *out, int size);
// The name of world index of the universe ("" when none).
void universe_world_name(int index, char *out, int size);
// The texts of the world script's context menu for world index (up to max, in order); the count.
int world_menu_texts(int index, char (*texts)[64], int max);
// Runs entry i of that menu: a {world = n} event travels there as the enter screen does, any other event
// goes to the world script.
void choose_world_menu_entry(int index, int i);
// module.cpp: closes the current screen and opens screen n as the current one.
void open_screen_by_id(int n);
// The menu closes at the end of the mode's update (Resume, New game).
void safely_close_game_menu_now();
void act_new_game(int);
void act_load(int);
void act_save(int);
void act_controls(int);
void act_options(int);
} // namespace gom

/*  The object classes. Single inheritance from GameObjBase, so the class-table pointer is the first word; an
    object holds no pointer into the module (its code is swapped), only its class table, which the program
    re-points. Every object lives on the program's heap (BaseObject's operator new). */
class GameObj : public GameObjBase
{
public:
    vec4f pos = vec4f(0, 0, 0, 1);
    float yaw = 0.f;
    float scale = 1.f;

    void beforeNewWorld() override {}
    void afterNewWorld() override {}
    void moveByControls(float, float, vec4f, const Matrix44 &, int) override {}
    vec4f getPos() override { return pos; }
    void resetFlyControl() override {}
    const char *getClassName() override { return "GameObj"; }

    virtual void update(float) {}
    virtual void render(float) {}
    // Adds or removes the object in the lists of its class chain (GameObj_list included).
    virtual void listSelf(bool add);
};

// Objects of the world that stand on the land and are drawn by one instanced renderer.
class StaticObject : public GameObj
{
public:
    // Keeps standing on the land as it moves.
    void update(float dt) override;
    void render(float t) override;
    virtual InstRender *instRender() = 0;
};

// A spell's missile: flies from the player to its target with its effect and sound, and casts its row's spell
// where it lands (at the target, or earlier where it meets the land).
class SpellMissile : public GameObj
{
public:
    vec4f vel = vec4f(0, 0, 0, 0);
    vec4f target = vec4f(0, 0, 0, 1);
    vec4f dir = vec4f(0, 0, 1, 0); // the caster's view, for spells that go along it
    float timeLeft = 0.f;
    int spell = -1; // row of land_spells
    int trail = -1;
    unsigned channel = 0;

    void update(float dt) override;
    void onDestroy() override;
    // At the end of the flight: casts the spell and goes.
    virtual void arrive();
};

// The water sink's missile stays where it lands and drains the water around for a while.
class SinkMissile : public SpellMissile
{
public:
    float drainLeft = 0.f;
    float fxTime = 0.f;
    void update(float dt) override;
    void arrive() override;
};

// A spring or a lava vent: adds its fluid where it stands until its time runs out.
class FluidSource : public GameObj
{
public:
    float timeLeft = 20.f;
    float rate = 1.f; // fluid per second; lava below 0
    float fxTime = 0.f;
    void update(float dt) override;
};

// A volcano erupting: lava from its crater, smoke, and now and then an explosion that throws glowing rocks.
class VolcanoObject : public GameObj
{
public:
    float timeLeft = 30.f;
    float fxTime = 0.f;
    float blastTime = 2.f;
    void update(float dt) override;
};

// The watchman of a guard tower: throws fireballs at the creatures that come near.
class TowerObject : public GameObj
{
public:
    float reload = 0.f;
    void update(float dt) override;
};
namespace gom
{
void tower_shoot(GameObj &tower);
}

// A storm cloud over the land: rain, and lightning striking below it for a while.
class StormObject : public GameObj
{
public:
    float timeLeft = 15.f;
    float strikeTime = 0.5f;
    float fxTime = 0.f;
    void update(float dt) override;
};

class Player : public GameObj
{
public:
    vec4f vel = vec4f(0, 0, 0, 0);
    bool placed = false;
    float mana = 100.f; // 0 .. max_mana, regained over time
    bool manaCheat = false; // spells cost nothing
    float health = 100.f; // 0 .. max_health, regained over time
    float hurt = 0.f;     // time left of the hit flash
    bool monsterSpawn = true;
    bool inCombat = false; // a creature is closing in on the player
    float spawnWait = 6.f; // until the next creature may appear; a new world gives a calm start

    void beforeNewWorld() override;
    void afterNewWorld() override;
    void moveByControls(float dt, float step, vec4f move, const Matrix44 &camera, int dashDir) override;
    void resetFlyControl() override;
    void update(float dt) override;
    const char *getClassName() override { return "Player"; }
    void listSelf(bool add) override;
};

// Adds or removes obj in one object list.
template <class T>
void list_edit(DynArray<T *> &list, GameObj *obj, bool add)
{
    T *p = static_cast<T *>(obj);
    if (add)
    {
        list.append(p);
        return;
    }
    for (int i = 0; i < list.size(); i++)
        if (list[i] == p)
        {
            list.remove(i, 1);
            return;
        }
}

// Creates an object of a listed class by its position in the lists (0 = GameObj), at pos; null when the
// index is out of range.
GameObj *new_listed_object(int id, vec4f pos);
// The list index of a class name, -1 when unknown.
int listed_class_id(const char *name);
// Class tables 0 (a class never listed) and 1..53 (the listed classes in list order), as objects hold them.
void fill_listed_vtables(void **out);

// A portal to a linked world of the universe (portals.cpp): a swirling ring over the land. Flying into it, or
// casting the portal spell near it, warps into that world.
class WorldPortal : public GameObj
{
public:
    int target = -1;    // the linked world's index in the universe
    float age = 0.f;    // seconds since it appeared
    bool armed = false; // the player has been clear of it since it appeared
    unsigned loop = 0;  // its SE_PORTAL_LOOP channel

    ~WorldPortal() override;
    void update(float dt) override;
    const char *getClassName() override { return "WorldPortal"; }
    void listSelf(bool add) override;
};

namespace gom
{
// Warps through a portal into its world; false outside play or without a destination.
bool use_portal(WorldPortal *p);
// The destination a portal's warp left for the universe screen to enter, once (-1 when none).
int take_portal_destination();
// The nearest portal within radius of pos across the map (on the torus), or null.
WorldPortal *find_portal_near(vec4f pos, float radius);
// The portal spell: the portal nearest the point aimed at, or the player, is used.
void cast_use_portal(vec4f hit, vec4f dir);
// place_portal(x, z, world) for the world script.
void bind_portals(SQVM *vm);
} // namespace gom
