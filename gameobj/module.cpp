// The module's entry points: its 96 functions and link_gui by name, its 82 class tables, screens and bindings.
#include "gameobj/gameobjLocal.h"
#include "gameobj/spellsUi.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "game/gameModes.h"
#include "game/universe.h"
#include "misc/rnd.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "platform/updateStats.h"
#include "sound/soundScript.h"
#include "render/d3d_render.h"
#include "render/distFont.h"
#include "render/renderInst.h"
#include "render/uiPrim.h"
#include "terrain/hmData.h"
#include "terrain/worldScript.h"

// Module-local state, lost at a swap: what must survive one lives in the program.
static void *vtables[NUM_GAMEOBJ_VTABLES]; // filled on the first request

/* ---------------- screens ---------------- */

static BaseGuiScreen **const screen_slots[NUM_GAMEOBJ_SCREENS] = {
#define SCREEN_SLOT(s) &s,
    GAMEOBJ_SCREENS(SCREEN_SLOT)
#undef SCREEN_SLOT
};

// One class per screen slot; a screen empties its slot (and the current-screen pointer) when destroyed.
// Deletion waits for the end of the tick: a button of the screen may be closing it.
template <int N>
class ModuleScreen : public gom::MenuScreen
{
public:
    void destroy() override
    {
        if (*screen_slots[N] == this)
            *screen_slots[N] = nullptr;
        if (cur_game_screen == this)
            cur_game_screen = nullptr;
        queue_destruction(this);
    }
    static BaseGuiScreen *create()
    {
        BaseGuiScreen *s = new ModuleScreen<N>;
        gom::build_screen(N, s);
        return s;
    }
};


template <int... N>
static void set_factories(std::integer_sequence<int, N...>)
{
    BaseGuiScreen *(**const factories[])() = {
#define SCREEN_FACTORY(s) &s##_Class::createScreen,
        GAMEOBJ_SCREENS(SCREEN_FACTORY)
#undef SCREEN_FACTORY
    };
    ((*factories[N] = &ModuleScreen<N>::create), ...);
}

// Opens the screen of a slot (once) and makes it the current one.
static void open_screen(int n, BaseGuiScreen *(*factory)())
{
    BaseGuiScreen *&slot = *screen_slots[n];
    if (!slot && factory)
        slot = factory();
    cur_game_screen = slot;
}

static BaseGuiScreen *(**const screen_factories[NUM_GAMEOBJ_SCREENS])() = {
#define SCREEN_FACTORY_SLOT(s) &s##_Class::createScreen,
    GAMEOBJ_SCREENS(SCREEN_FACTORY_SLOT)
#undef SCREEN_FACTORY_SLOT
};

void gom::open_screen_by_id(int n)
{
    if (n < 0 || n >= NUM_GAMEOBJ_SCREENS)
        return;
    if (cur_game_screen && cur_game_screen != *screen_slots[n])
        cur_game_screen->destroy();
    open_screen(n, *screen_factories[n]);
    if (cur_game_screen)
        cur_game_screen->activate();
}

void gom::safely_close_game_menu_now() { should_close_game_menu = true; }

/* ---------------- class tables ---------------- */

// Entries after the screens keep the table at its fixed size while later classes take them over.
template <int N>
class ReservedClass : public GameObj
{
public:
    const char *getClassName() override { return "ReservedClass"; }
};

enum
{
    FIRST_SCREEN_CLASS = 1 + NUM_GAMEOBJ_LISTS,
    FIRST_RESERVED_CLASS = FIRST_SCREEN_CLASS + NUM_GAMEOBJ_SCREENS,
};

// A class table as objects hold it: the first word of an instance.
template <class T>
static void *vtable_of()
{
    T *probe = new T;
    void *vt = *(void **)probe;
    delete probe;
    return vt;
}
template <class T>
static void *screen_vtable_of()
{
    BaseGuiScreen *probe = new T;
    void *vt = *(void **)probe;
    delete probe;
    return vt;
}

template <int... N>
static void fill_screen_vtables(std::integer_sequence<int, N...>)
{
    ((vtables[FIRST_SCREEN_CLASS + N] = screen_vtable_of<ModuleScreen<N>>()), ...);
}
template <int... N>
static void fill_reserved_vtables(std::integer_sequence<int, N...>)
{
    ((vtables[FIRST_RESERVED_CLASS + N] = vtable_of<ReservedClass<N>>()), ...);
}

static void fill_vtables()
{
    if (vtables[1])
        return;
    fill_listed_vtables(vtables);
    fill_screen_vtables(std::make_integer_sequence<int, NUM_GAMEOBJ_SCREENS>());
    fill_reserved_vtables(std::make_integer_sequence<int, int(NUM_GAMEOBJ_VTABLES) - int(FIRST_RESERVED_CLASS)>());
}


/* ---------------- the 96 functions ---------------- */

namespace gom
{
using namespace HeightmapData;


/* instanced renderers */

// Every renderer whose mesh file is present gets its mesh: "meshes/<name>.mesh".
static void init_inst_render()
{
    for (const InstRenderEntry &e : inst_renders)
    {
        TempString<260> path;
        path.format("meshes/%s.mesh", e.name);
        if (get_file_time(make_full_path(path.str).str) != 0)
            e.render->init(path.str);
    }
}
static void do_inst_render(InstRender *r)
{
    if (r && r->mesh)
        r->render();
    else if (r)
        r->clear();
}
static void render_gameobj_shadow(float) { render_shadows(); }
static void render_building(HeightmapData::Surface *cell, int x, int z) { render_house_tile(cell, x, z); }


/* maps */
static void render_dev_world_map(float t) { render_world_map(t); }
static void init_map_ui() {}


/* objects */
static GameObjBase *get_local_player() { return local_player_obj(); }
// While a world is played the world script takes its step after the objects' update, timed as
// "world script" in the update statistics.
static void update_world_logic(float dt)
{
    if (!cur_game_mode || cur_game_mode != play_mode)
        return;
    worldScriptTiming.start();
    update_world_script(dt);
    worldScriptTiming.stop();
}

// Timed by the program's exported tracker: one of the module's own would dangle after a swap.
static void update_gameobj(float dt)
{
    gameobjTiming.start();
    update_debug_shapes_key();
    update_objects(dt);
    update_creatures(dt);
    update_world_map();
    gameobjTiming.stop();
    update_world_logic(dt);
}
static void render_gameobj(float t) { render_objects(t); }
static void render_debug_vis_gameobj(float t) { render_debug_shapes(t); }
static void remove_all_gameobj() { remove_objects(true); }
static void init_gameobj()
{
    init_fx_data();
    create_player();
}
static void close_gameobj()
{
    remove_objects(false);
    remove_held_spells();
    local_player = nullptr;
}
// A click in developer mode shapes the land like the play-mode spell, without water.
static void on_devmode_click(vec4f origin, vec4f dir)
{
    float t = 512.f;
    if (!trace_hmap_ray(origin, dir, t))
        return;
    const vec4f hit = origin + dir * t;
    create_hill(hit.x(), hit.z(), 4.f, 0.05f);
}
static void delete_gameobj(GameObj *o)
{
    if (o)
        o->destroy();
}
static GameObj *new_gameobj_by_id(int id, vec4f pos) { return new_listed_object(id, pos); }
static int gameobj_id_by_name(const char *name) { return listed_class_id(name); }

/* script bindings */

static SQInteger place_object(HSQUIRRELVM vm, const char *cls)
{
    SQFloat x = 0, z = 0, scale = 1;
    sq_getfloat(vm, 2, &x);
    sq_getfloat(vm, 3, &z);
    if (sq_gettop(vm) >= 4)
        sq_getfloat(vm, 4, &scale);
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(scale) || scale <= 0.f || scale > INST_MAX_SCALE)
        return sq_throwerror(vm, "invalid object placement");
    const float wx = x - 256.f * floorf(x / 256.f), wz = z - 256.f * floorf(z / 256.f);
    GameObj *o = new_listed_object(listed_class_id(cls), vec4f(wx, 0, wz, 1));
    o->pos = vec4f(wx, get_land_height(wx, wz), wz, 1.f);
    o->scale = scale;
    o->yaw = float(rnd_next(game_rnd_seed) & 0xFFFF) * (6.2831853f / 65536.f);
    update_bins(o, scale);
    mark_circle(wx, wz, 1.f, MARK_OBJ, 0);
    return 0;
}
static SQInteger sq_place_tree(HSQUIRRELVM vm) { return place_object(vm, "TreeObject"); }
static SQInteger sq_place_stone(HSQUIRRELVM vm) { return place_object(vm, "Stone1StaticObject"); }
static SQInteger sq_place_stone_cup(HSQUIRRELVM vm) { return place_object(vm, "StoneCup1Object"); }
static SQInteger sq_place_menhir(HSQUIRRELVM vm) { return place_object(vm, "Menhir1StaticObject"); }
static SQInteger sq_place_menhir2(HSQUIRRELVM vm) { return place_object(vm, "Menhir2StaticObject"); }
static SQInteger sq_place_castle(HSQUIRRELVM vm) { return place_object(vm, "CastleObject"); }

static void bind_func(HSQUIRRELVM vm, SQFUNCTION f, const char *name)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, f, 0);
    sq_setparamscheck(vm, -3, ".nnn");
    sq_setnativeclosurename(vm, -1, name);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
    {
        sq_pop(vm, 1);
        throw sqbind::SquirrelError("cannot bind game objects");
    }
    sq_pop(vm, 1);
}

// place_*(x, z [, scale]): an object standing on the land at (x, z).
static void bind_gameobj(SQVM *vm)
{
    if (!vm)
        return;
    bind_func(vm, sq_place_tree, "place_tree");
    bind_func(vm, sq_place_stone, "place_stone");
    bind_func(vm, sq_place_stone_cup, "place_stone_cup");
    bind_func(vm, sq_place_menhir, "place_menhir");
    bind_func(vm, sq_place_menhir2, "place_menhir2");
    bind_func(vm, sq_place_castle, "place_castle");
    bind_spells(vm);
    bind_portals(vm);
}

static void link_gui()
{
    set_factories(std::make_integer_sequence<int, NUM_GAMEOBJ_SCREENS>());
    fill_menu_style();
}


struct NamedFunc
{
    const char *name;
    void *addr;
};
static const NamedFunc funcs[] = {
#define FUNC_ENTRY(name, result, params) {#name, (void *)&name},
#define OPAQUE_ENTRY(name) {#name, (void *)&name},
    GAMEOBJ_FUNCS(FUNC_ENTRY, OPAQUE_ENTRY)
#undef FUNC_ENTRY
#undef OPAQUE_ENTRY
    {"link_gui", (void *)&link_gui},
    // Found by name for hosts and tests; the program never looks them up.
    {"spell_impact", (void *)&spell_impact},
    {"player_health", (void *)&player_health},
    {"creature_at", (void *)&creature_at},
};
static_assert(sizeof(funcs) / sizeof(funcs[0]) == NUM_GAMEOBJ_FUNCS + 4);

// The called functions keep the types the program's pointers have.
#define FUNC_TYPE_CHECK(name, result, params) static_assert(std::is_same_v<decltype(&name), result(*) params>);
#define OPAQUE_NO_CHECK(name)
GAMEOBJ_FUNCS(FUNC_TYPE_CHECK, OPAQUE_NO_CHECK)
#undef FUNC_TYPE_CHECK
#undef OPAQUE_NO_CHECK

} // namespace gom

GAMEOBJ_EXPORT void *get_gameobj_func_by_name(const char *name)
{
    if (!name)
        return nullptr;
    for (const gom::NamedFunc &f : gom::funcs)
        if (strcmp(f.name, name) == 0)
            return f.addr;
    return nullptr;
}

GAMEOBJ_EXPORT void *const *get_gameobj_vtables(int *count)
{
    fill_vtables();
    if (count)
        *count = NUM_GAMEOBJ_VTABLES;
    return vtables;
}
