// The universe handles, IntMap and the universe root functions, leaving a world, the universe mode and the map.
#include "game/universe.h"

#include <cmath>
#include <cstring>

#include "game/moduleApi.h"
#include "game/moduleFuncs.h"
#include "game/savedGames.h"
#include "game/scene.h"
#include "misc/heap.h"
#include "platform/debug.h"
#include "render/d3d_render.h"
#include "render/uiPrim.h"
#include "render/worldIcon.h"
#include "sound/soundScript.h"
#include "terrain/worldScript.h"

using sqbind::SqObject;
using sqbind::SquirrelError;

// Holds the script objects of the current universe and runs the screen on which the player picks a
// world. Worlds are read from the script into a plain list, which fitting, hit testing and drawing
// share by index. The map element converts between map units and pixels by a scale and an offset
// that updateView derives from its centre and zoom. Choosing a world sends an event to the world
// script and raises should_close_game_menu, and UniverseMode::update then generates the world and
// switches to play. Leaving goes through a pending flag that perform_leave_world acts on later.
SqObject universe;
SqObject worlds;
SqObject cur_game_info;

static UniverseMode the_universe_mode;
UniViewerBehavior uni_viewer_behavior;

/* ---------------- universe data ---------------- */

void set_universe(const SqObject &value) { universe = value; }
void set_cur_game_info(const SqObject &value) { cur_game_info = value; }

// Creates the slot or overwrites an existing one. A failure is thrown as a SquirrelError, so
// callers that must carry on have to catch it.
static void set_root_slot(HSQUIRRELVM vm, const char *name, const SqObject &value)
{
    sqbind::StackGuard g(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    value.push(vm);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
        throw SquirrelError(vm);
}

// Needs set_universe first. The "worlds" value goes into a local handle, so a missing VM or slot
// throws before the global worlds or the root table is touched.
void fetch_universe_data()
{
    HSQUIRRELVM vm = get_world_script_vm();
    if (!vm)
        throw SquirrelError("no world script VM");
    SqObject w;
    {
        sqbind::StackGuard g(vm);
        universe.push(vm);
        sq_pushstring(vm, "worlds", -1);
        if (universe.isNull() || SQ_FAILED(sq_get(vm, -2)))
            throw SquirrelError("getSlot 'worlds' failed");
        w.fromStack(vm, -1);
    }
    worlds = w;
    set_root_slot(vm, "universe", universe);
}

// Putting null in the root slots drops the script side's references as well. An error there is
// only logged, so the handles below are released and the slot number reset in any case.
void release_universe_data()
{
    if (HSQUIRRELVM vm = get_world_script_vm())
    {
        try
        {
            set_root_slot(vm, "universe", SqObject());
            set_root_slot(vm, "cur_world", SqObject());
        }
        catch (const SquirrelError &e)
        {
            debug("release_universe_data: %s", e.what());
        }
    }
    worlds.release();
    universe.release();
    cur_game_info.release();
    cur_game_slot = -1;
}

/* ---------------- IntMap ---------------- */

SQBIND_SCRIPT_CLASS(IntMap, "IntMap", sqbind::release_instance);

// Accepts a function, called once per cell as f(x, z), or one value for the whole map. The memory
// is raw and has no owner until init_instance, so the failure paths here free it before throwing.
static SQInteger intmap_ctor(HSQUIRRELVM vm)
{
    IntMap *m = static_cast<IntMap *>(dlmalloc(sizeof(IntMap)));
    G_ASSERT(m);
    if (sq_gettop(vm) >= 2 && (sq_gettype(vm, 2) == OT_CLOSURE || sq_gettype(vm, 2) == OT_NATIVECLOSURE))
    {
        for (int z = 0; z < 256; z++)
            for (int x = 0; x < 256; x++)
            {
                // The call needs the function, then the root table as "this", then x and z, which
                // makes three arguments. With 65536 cells, anything left on the stack per round
                // would pile up.
                sq_push(vm, 2);
                sq_pushroottable(vm);
                sq_pushinteger(vm, x);
                sq_pushinteger(vm, z);
                if (SQ_FAILED(sq_call(vm, 3, SQTrue, SQTrue)))
                {
                    dlfree(m);
                    // The error object is built first, while the VM still holds the failure; the
                    // pop then removes the copy of the function that sq_call leaves behind.
                    SquirrelError e(vm);
                    sq_pop(vm, 1);
                    throw e;
                }
                int v;
                try
                {
                    v = sqbind::Conv<int>::get(vm, -1);
                }
                catch (...)
                {
                    dlfree(m);
                    throw;
                }
                // Drops the result and the function copy. The cell index holds z in the high byte
                // and x in the low one: x = 3, z = 2 gives 515.
                sq_pop(vm, 2);
                m->cells[z << 8 | x] = v;
            }
    }
    else
    {
        int v;
        try
        {
            v = sqbind::Conv<int>::get(vm, 2);
        }
        catch (...)
        {
            dlfree(m);
            throw;
        }
        for (int &c : m->cells)
            c = v;
    }
    // From here the script instance owns the map, and release_instance frees it.
    sqbind::init_instance(m, vm, sqbind::release_instance);
    return 0;
}

static SQInteger intmap_get_index(HSQUIRRELVM vm)
{
    IntMap *m = sqbind::getInst<IntMap>(vm, 1);
    // The mask keeps an index inside the 65536 cells by wrapping it: 65536 reads cell 0 and -1
    // reads cell 65535.
    sq_pushinteger(vm, m->cells[sqbind::Conv<int>::get(vm, 2) & 0xFFFF]);
    return 1;
}

// Wraps the index as the getter does, so reads and writes with the same index meet the same cell.
static SQInteger intmap_set_index(HSQUIRRELVM vm)
{
    IntMap *m = sqbind::getInst<IntMap>(vm, 1);
    int index = sqbind::Conv<int>::get(vm, 2);
    m->cells[index & 0xFFFF] = sqbind::Conv<int>::get(vm, 3);
    return 0;
}

// These wrappers give the script binder functions without parameters.
static bool script_save_game() { return save_game(); }
static void script_leave_world() { leave_world(); }

void bind_universe(HSQUIRRELVM vm)
{
    // Squirrel calls _get and _set for keys the class does not define, so map[index] works beside
    // the named methods get and set.
    sqbind::SqClassBinder(vm, "IntMap", nullptr, sqbind::class_tag<IntMap>())
        .method(&IntMap::get, "get")
        .method(&IntMap::set, "set")
        .rawFunc(intmap_get_index, "_get")
        .rawFunc(intmap_set_index, "_set")
        .rawFunc(intmap_ctor, "constructor");
    sqbind::register_global_func(vm, make_map_index, "make_map_index");
    sqbind::register_global_func(vm, map_index_x, "map_index_x");
    sqbind::register_global_func(vm, map_index_z, "map_index_z");
    sqbind::register_global_func(vm, script_save_game, "save_game");
    sqbind::register_global_func(vm, script_leave_world, "leave_world");
}

/* ---------------- leaving a world ---------------- */

static bool leave_world_pending;

// Only records the request, so the caller carries on in the current world; asking twice before it
// is carried out has the same effect as asking once.
void leave_world() { leave_world_pending = true; }

bool leave_world_requested() { return leave_world_pending; }

void perform_leave_world()
{
    if (!leave_world_pending)
        return;
    // Cleared before the switch, so a request made while the mode changes is kept for the next
    // call.
    leave_world_pending = false;
    // With a universe loaded the player returns to its screen; otherwise a new "game" world is
    // generated and play starts again in it.
    if (!universe.isNull() && universe_mode)
    {
        set_game_mode(universe_mode);
        return;
    }
    should_close_game_menu = false;
    reset_fly_control();
    generate_world("game");
    set_game_mode(play_mode);
}

/* ---------------- the universe mode ---------------- */

void init_universe_mode() { universe_mode = &the_universe_mode; }

// The first test matters before start-up has set the modes: two null pointers would otherwise
// compare as equal.
bool in_universe_mode() { return cur_game_mode && cur_game_mode == universe_mode; }

void refresh_universe_screen()
{
    if (universe_screen)
        universe_screen->refresh();
}

// Opening the screen is optional, so the mode also works without the GUI hook set.
void UniverseMode::enter(GameMode *)
{
    stop_all_sounds();
    // A close request of the screen before (the main menu's) must not close this one at once.
    should_close_game_menu = false;
    if (open_universe_gui)
        open_universe_gui();
}

void UniverseMode::leave(GameMode *)
{
    if (close_game_menu)
        close_game_menu();
}

void UniverseMode::update(float dt)
{
    // The menu runs first, so a close request raised in it is handled in the same update. The flag
    // is cleared before the world is generated, so one request starts one world.
    if (update_game_menu)
        update_game_menu(dt);
    if (should_close_game_menu)
    {
        should_close_game_menu = false;
        reset_fly_control();
        generate_world("game");
        set_game_mode(play_mode);
    }
    handle_game_keys();
}

void UniverseMode::render(float)
{
    restore_render_target();
    set_wireframe(false);
    // Nothing else is drawn here: the dark blue is the backdrop, and the menu is painted over it
    // in draw2d.
    clear_view_color(D3dColor(0x00001133u));
}

void UniverseMode::draw2d(float t)
{
    if (draw_game_menu)
        draw_game_menu(t);
}

/* ---------------- the map view ---------------- */

void UniverseMapElement::updateView()
{
    // Zoom is the number of map units across the shorter side, and a pixel is map * scale +
    // offset. For a rectangle of 800 by 600, zoom 300 and centre (100, 50), the scale is 2 and
    // both offsets are 200, so the centre lands at (400, 300). A bad size or zoom falls back to
    // scale 1, which keeps later divisions by the scale valid.
    const float w = rect.z() - rect.x(), h = rect.w() - rect.y();
    const float side = w < h ? w : h;
    const float s = zoom > 0.f && side > 0.f ? side / zoom : 1.f;
    scaleX = scaleY = s;
    offsetX = (rect.x() + rect.z()) * 0.5f - centerX * s;
    offsetY = (rect.y() + rect.w()) * 0.5f - centerY * s;
}

// Frames all worlds with a margin: x from 0 to 400 with a margin of 50 gives -50 to 450, a centre
// of 200 and an extent of 500. The larger extent becomes the zoom, but not less than 160, so a
// single world is not blown up to fill the view.
void UniverseMapElement::fitWorlds(float margin)
{
    DynArray<UniverseMapWorld> list;
    read_universe_map(list);
    if (list.size() > 0)
    {
        minX = maxX = list[0].x;
        minY = maxY = list[0].y;
        for (const UniverseMapWorld &w : list)
        {
            minX = fminf(minX, w.x), maxX = fmaxf(maxX, w.x);
            minY = fminf(minY, w.y), maxY = fmaxf(maxY, w.y);
        }
    }
    minX -= margin, minY -= margin, maxX += margin, maxY += margin;
    centerX = (minX + maxX) * 0.5f;
    centerY = (minY + maxY) * 0.5f;
    zoom = fmaxf(fmaxf(maxX - minX, maxY - minY), 160.f);
    updateView();
}

// Keeps the middle of the view within the extent found by fitWorlds, so the map cannot be dragged
// out of reach.
static void clamp_center(UniverseMapElement *m)
{
    m->centerX = fminf(fmaxf(m->centerX, m->minX), m->maxX);
    m->centerY = fminf(fmaxf(m->centerY, m->minY), m->maxY);
}

void UniViewerBehavior::zoomAt(UniverseMapElement *m, float px, float py, float factor)
{
    const float old = m->zoom;
    // The factor is a relative change, with the multiplier held at 0.1 or more so that the zoom
    // stays positive. The lower limit of 160 is applied last and wins over the upper one on a very
    // small map.
    float z = old * fmaxf(factor + 1.f, 0.1f);
    z = fminf(z, 2.f * fmaxf(m->maxX - m->minX, m->maxY - m->minY));
    z = fmaxf(z, 160.f);
    // The pointed map position must be taken with the old scale and offset, before updateView
    // replaces them. Going from zoom 200 to 250, k is 0.2 and the centre moves away from that
    // position by a fifth of the distance; zooming in moves it closer.
    const float ux = (px - m->offsetX) / m->scaleX, uy = (py - m->offsetY) / m->scaleY;
    const float k = 1.f - old / z;
    m->centerX -= (ux - m->centerX) * k;
    m->centerY -= (uy - m->centerY) * k;
    clamp_center(m);
    m->zoom = z;
    m->updateView();
}

int UniViewerBehavior::handle(NewGuiEvent &event, GuiElement *element, int)
{
    auto *m = static_cast<UniverseMapElement *>(element);
    // Handled ahead of the enabled test, so a disabled map also drops its drag. Below this point
    // the event is cast to an input event, so a kind without input data must be dealt with above
    // the cast.
    if (event.eventMask & GUI_EVENT_RESET)
    {
        m->setPressed(false);
        return GUI_NOT_HANDLED;
    }
    if (!m->isEnabled())
        return GUI_NOT_HANDLED;
    const InputEvent &in = static_cast<NewGuiInputEvent &>(event).input;
    if (event.eventMask & GUI_EVENT_BUTTON_DOWN)
    {
        // Only the first press picks the anchor and the kind of drag; a second button pressed
        // meanwhile changes neither, and releasing either one ends the drag.
        if (!m->getPressed())
        {
            m->dragX = in.x, m->dragY = in.y;
            m->zoomDrag = (in.mods & INPUT_MOD_RBUTTON) != 0;
        }
        m->setPressed(true);
    }
    else if (event.eventMask & GUI_EVENT_BUTTON_UP)
        m->setPressed(false);
    else if (event.eventMask & GUI_EVENT_WHEEL)
        zoomAt(m, in.x, in.y, float(-in.wheel) * 0.2f);

    // Runs for whatever event arrives while pressed, including the press itself, where the
    // distance moved is zero.
    if (m->getPressed())
    {
        // Moving the pointer by -30 in y or by 30 in x gives a factor of -0.3 and zooms in.
        if (m->zoomDrag)
            zoomAt(m, m->dragX, m->dragY, ((in.y - m->dragY) - (in.x - m->dragX)) * 0.01f);
        else
        {
            // Dividing by the scale turns pixels into map units: 10 pixels at scale 2 are 5 units.
            // The centre moves against the pointer, so the map follows it.
            m->centerX -= (in.x - m->dragX) / m->scaleX;
            m->centerY -= (in.y - m->dragY) / m->scaleY;
        }
        clamp_center(m);
        // The anchor moves along, so the next event counts only the distance since this one.
        m->dragX = in.x, m->dragY = in.y;
        m->updateView();
    }
    return GUI_HANDLED;
}

// Clearing the pressed state on both sides keeps a half-finished drag from continuing on an
// element attached later.
void UniViewerBehavior::attach(GuiElement *element) { element->setPressed(false); }
void UniViewerBehavior::detach(GuiElement *element) { element->setPressed(false); }

void init_universe_ui()
{
    register_behavior(&uni_viewer_behavior, "uni_viewer");
    // Released by close_world_icon_render in the shut-down of the game systems.
    init_world_icon_render();
}

/* ---------------- the map's worlds ---------------- */

static float num_slot(HSQUIRRELVM vm, const SqObject &t, const char *name)
{
    sqbind::StackGuard g(vm);
    t.push(vm);
    sq_pushstring(vm, name, -1);
    // A missing slot or a value that is no number reads as 0. The numeric bit is set for both
    // integers and floats.
    if (SQ_FAILED(sq_get(vm, -2)) || !(sq_gettype(vm, -1) & SQOBJECT_NUMERIC))
        return 0.f;
    SQFloat f = 0;
    sq_getfloat(vm, -1, &f);
    return f;
}

// Meant for whole values such as packed colours, which a float could not hold exactly; it treats
// missing slots as num_slot does.
static uint32_t int_slot(HSQUIRRELVM vm, const SqObject &t, const char *name)
{
    sqbind::StackGuard g(vm);
    t.push(vm);
    sq_pushstring(vm, name, -1);
    if (SQ_FAILED(sq_get(vm, -2)) || !(sq_gettype(vm, -1) & SQOBJECT_NUMERIC))
        return 0;
    SQInteger i = 0;
    sq_getinteger(vm, -1, &i);
    return uint32_t(i);
}

void read_universe_map(DynArray<UniverseMapWorld> &out)
{
    // Emptied first, so without a VM or a worlds array the caller gets an empty list rather than
    // old entries.
    out.resize(0);
    HSQUIRRELVM vm = get_world_script_vm();
    if (!vm || worlds.type() != OT_ARRAY)
        return;
    sqbind::StackGuard g(vm);
    worlds.push(vm);
    const SQInteger n = sq_getsize(vm, -1);
    for (SQInteger i = 0; i < n; i++)
    {
        UniverseMapWorld w;
        sq_pushinteger(vm, i);
        // An entry that is not a table is still appended with default values, so list positions
        // match the script's array. Links and the index passed to enter_universe_world depend on
        // that.
        if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_TABLE)
        {
            SqObject t;
            t.fromStack(vm, -1);
            w.x = num_slot(vm, t, "x");
            w.y = num_slot(vm, t, "y");
            w.size = num_slot(vm, t, "size");
            w.color1 = int_slot(vm, t, "color1");
            w.color2 = int_slot(vm, t, "color2");
            w.color3 = int_slot(vm, t, "color3");
            sqbind::StackGuard g2(vm);
            t.push(vm);
            sq_pushstring(vm, "links", -1);
            if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_ARRAY)
            {
                const SQInteger ln = sq_getsize(vm, -1);
                // Stops at eight stored links; any further ones are ignored.
                for (SQInteger j = 0; j < ln && w.numLinks < 8; j++)
                {
                    sq_pushinteger(vm, j);
                    SQInteger link = -1;
                    // On failure sq_get has already removed the key, so only a successful read
                    // leaves something to pop.
                    if (SQ_SUCCEEDED(sq_get(vm, -2)))
                    {
                        if (sq_gettype(vm, -1) & SQOBJECT_NUMERIC)
                            sq_getinteger(vm, -1, &link);
                        sq_pop(vm, 1);
                    }
                    // Every stored link is a valid position in the list, which lets
                    // render_universe_map use it as an index without a check.
                    if (link >= 0 && link < n)
                        w.links[w.numLinks++] = int(link);
                }
            }
        }
        // Leaves only the worlds array on the stack, whichever path was taken, as the next sq_get
        // expects it just below the key.
        sq_settop(vm, g.top + 1);
        out.append(w);
    }
}

static float icon_radius(const UniverseMapWorld &w, const UniverseMapElement *m)
{
    // Icons keep a readable size whatever the zoom: the world's size at the default extent, scaled gently.
    float s = w.size * sqrtf(fmaxf(m->scaleX, 0.f));
    // The limits keep tiny worlds clickable and big ones from covering the map. Size 20 gives 40
    // pixels at scale 4, and size 0 still gives 4.
    return fminf(fmaxf(s, 4.f), 64.f);
}

int find_world_at(const UniverseMapElement *m, const DynArray<UniverseMapWorld> &list, float px, float py)
{
    int found = -1;
    // With overlapping icons the last match wins, which is the one drawn on top. The radius leaves
    // out the hover enlargement; -1 means no world is hit.
    for (int i = 0; i < list.size(); i++)
    {
        const float x = list[i].x * m->scaleX + m->offsetX, y = list[i].y * m->scaleY + m->offsetY;
        const float r = icon_radius(list[i], m);
        if ((px - x) * (px - x) + (py - y) * (py - y) <= r * r)
            found = i;
    }
    return found;
}

void render_universe_map(RenderBatch &batch, const UniverseMapElement *m, const DynArray<UniverseMapWorld> &list,
                         int hovered)
{
    // Lines are drawn before the icons, so the icons cover their ends.
    for (int i = 0; i < list.size(); i++)
        for (int k = 0; k < list[i].numLinks; k++)
        {
            const int j = list[i].links[k];
            // A link listed by both worlds is drawn once, from the lower index, so it must be
            // listed there to appear. Links of a world to itself are skipped too.
            if (j <= i)
                continue;
            const vec4f ends(list[i].x * m->scaleX + m->offsetX, list[i].y * m->scaleY + m->offsetY,
                             list[j].x * m->scaleX + m->offsetX, list[j].y * m->scaleY + m->offsetY);
            render_ui_line(batch, ends, 2.f, D3dColor(0xA08090C0u));
        }
    for (int i = 0; i < list.size(); i++)
    {
        const UniverseMapWorld &w = list[i];
        float r = icon_radius(w, m);
        // Applied after the limits, so a hovered icon can reach 80 pixels.
        if (i == hovered)
            r *= 1.25f;
        // The first two colours are made opaque whatever the script gave; the third keeps its own
        // alpha.
        render_world_icon(batch, w.x * m->scaleX + m->offsetX, w.y * m->scaleY + m->offsetY, r,
                          D3dColor(w.color1 | 0xFF000000u), D3dColor(w.color2 | 0xFF000000u), D3dColor(w.color3));
    }
}

void enter_universe_world(int index)
{
    HSQUIRRELVM vm = get_world_script_vm();
    if (!vm)
        return;
    SqObject event;
    {
        sqbind::StackGuard g(vm);
        // Builds the event table with the chosen index in "world". sq_newslot removes key and
        // value, so the table is on top again for fromStack.
        sq_newtable(vm);
        sq_pushstring(vm, "world", -1);
        sq_pushinteger(vm, index);
        sq_newslot(vm, -3, SQFalse);
        event.fromStack(vm, -1);
    }
    // The script hears of the choice before the close request is raised, so it can prepare before
    // UniverseMode::update generates the world.
    world_script_event(event);
    should_close_game_menu = true;
}
