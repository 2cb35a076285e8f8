// The universe: the host's handles on the world script's universe table, the script class IntMap and the
// universe root functions, leaving a world, the universe mode and the universe map's "uni_viewer" behaviour.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "game/gameModes.h"
#include "gui/guiRuntime.h"
#include "squirrel/sqbind.h"

/* ---------------- universe data ---------------- */

// Counted references into the world script VM; null while no universe exists (the main menu, a single world).
extern sqbind::SqObject universe;      // the table of generate_universe or of a loaded game
extern sqbind::SqObject worlds;        // its slot "worlds"
extern sqbind::SqObject cur_game_info; // the current game's table; its slot "name" names the game

void set_universe(const sqbind::SqObject &value);
void set_cur_game_info(const sqbind::SqObject &value);
// worlds = universe.worlds (a missing slot throws SquirrelError "getSlot 'worlds' failed"); the world VM's root
// slot "universe" = universe.
void fetch_universe_data();
// The root slots "universe" and "cur_world" become null, the three handles are released, and cur_game_slot
// becomes -1 (a new game sets its slot after generate_universe).
void release_universe_data();

// Binder 4 of the world script: the class IntMap, make_map_index, map_index_x, map_index_z and the root
// functions "save_game" and "leave_world".
void bind_universe(HSQUIRRELVM vm);

// IntMap: 256 x 256 int32 cells, cell (x, z) at (z & 255) * 256 + (x & 255), on the program's heap.
struct IntMap
{
    int32_t cells[65536];

    int get(int x, int z) const { return cells[(z & 255) << 8 | (x & 255)]; }
    void set(int x, int z, int value) { cells[(z & 255) << 8 | (x & 255)] = value; }
};
inline int make_map_index(int x, int z) { return ((z << 8) | (x & 255)) & 0xFFFF; }
inline int map_index_x(int index) { return index & 255; }
inline int map_index_z(int index) { return (index >> 8) & 255; }

/* ---------------- leaving a world ---------------- */

// Records the request; the end of the update carries it out (script and module callbacks call this from inside
// the world's step, which must not be regenerated under them). Also the world script's "leave_world".
void leave_world();
bool leave_world_requested();
// Carries out a recorded request: with a universe the universe mode, otherwise reset_fly_control, a new world
// "game" and play mode. Nothing without a request. update_tick calls it last.
void perform_leave_world();

/* ---------------- the universe mode ---------------- */

class UniverseMode : public GameMode
{
public:
    void enter(GameMode *prev) override;
    void leave(GameMode *next) override;
    void update(float dt) override;
    void render(float t) override;
    void draw2d(float t) override;
};

// Points universe_mode at this part's mode.
void init_universe_mode();
bool in_universe_mode();
// The module's universe_screen (game/moduleApi.h) when it is open: its refresh (after a reload of the world script).
void refresh_universe_screen();

/* ---------------- the universe map ---------------- */

/*  The universe map element: the module's map derives from it. Screen = universe * scale + offset. The view is
    centred on center with the extent zoom; updateView (called after every change) derives scale and offset
    from them and the element's rect; a module may override it. */
class UniverseMapElement : public GuiElement
{
public:
    float scaleX = 1.f, scaleY = 1.f;
    float offsetX = 0.f, offsetY = 0.f;
    float minX = -400.f, minY = -400.f, maxX = 400.f, maxY = 400.f; // the view bounds, universe units
    float centerX = 0.f, centerY = 0.f;
    float zoom = 800.f; // the view's extent, universe units across the element's smaller side
    float dragX = 0.f, dragY = 0.f;
    bool zoomDrag = false;

    // scale = min(width, height) / zoom on both axes (y down on screen); the centre at the rect's centre.
    virtual void updateView();

    // Bounds around the worlds' positions with a margin of margin units, the view centred on them showing
    // all; then updateView.
    void fitWorlds(float margin = 60.f);
};

// "uni_viewer": drag pans, right-drag and the wheel zoom at the pointer (event mask 0x7F0).
class UniViewerBehavior : public NewGuiEventHandler
{
public:
    UniViewerBehavior() : NewGuiEventHandler(0x7F0) {}
    int handle(NewGuiEvent &event, GuiElement *element, int kind) override;
    void attach(GuiElement *element) override;
    void detach(GuiElement *element) override;
    // Zooms by max(factor + 1, 0.1) keeping the universe point under (px, py) in place, the extent held in
    // [160, 2 * the bounds' larger side] and the centre in the bounds.
    static void zoomAt(UniverseMapElement *map, float px, float py, float factor);
};
extern UniViewerBehavior uni_viewer_behavior;

// Registers "uni_viewer" and prepares the world icons (init_world_icon_render). Called by the module.
void init_universe_ui();

// One world of the universe as the map shows it (read from worlds[i]: x, y, size, color1..3, links).
struct UniverseMapWorld
{
    float x = 0, y = 0, size = 0;
    uint32_t color1 = 0, color2 = 0, color3 = 0;
    int links[8] = {};
    int numLinks = 0; // links beyond eight are not shown
};
// The worlds of the current universe; empty without one. Entries that are not tables give zeros.
void read_universe_map(DynArray<UniverseMapWorld> &out);
// The world whose icon contains the screen point (the last drawn wins), or -1.
int find_world_at(const UniverseMapElement *map, const DynArray<UniverseMapWorld> &list, float px, float py);
// The portal links as lines (each once), then the icons, into the batch; the hovered world (or -1) is drawn a
// quarter larger.
struct RenderBatch;
void render_universe_map(RenderBatch &batch, const UniverseMapElement *map, const DynArray<UniverseMapWorld> &list,
                         int hovered);
// Picks world index in the world script (event {world = index}) and asks the universe mode to enter it.
void enter_universe_world(int index);
