// Binding to the game-object module: the lists, state globals and screen slots it keeps, link and unlink.
#include "game/gameobjHost.h"

#include "platform/debug.h"
#include "platform/platform.h"
#include "terrain/worldScript.h"

#define GAMEOBJ_DEFINE_LIST(c) DynArray<c *> c##_list;
GAMEOBJ_LIST_CLASSES(GAMEOBJ_DEFINE_LIST)
#undef GAMEOBJ_DEFINE_LIST

#define GAMEOBJ_DEFINE_TAG(c) template int sqbind::ClassTag<c>::uniqueTag;
GAMEOBJ_LIST_CLASSES(GAMEOBJ_DEFINE_TAG)
#undef GAMEOBJ_DEFINE_TAG

#define GAMEOBJ_DEFINE_SCREEN(s)                                                                           \
    BaseGuiScreen *s = nullptr;                                                                            \
    BaseGuiScreen *(*s##_Class::createScreen)() = nullptr;
GAMEOBJ_SCREENS(GAMEOBJ_DEFINE_SCREEN)
#undef GAMEOBJ_DEFINE_SCREEN

bool spells_ui_active = false;
bool force_dev_map = false;
bool need_game_restart = false;
int crosshair_type = 0;
BaseGuiScreen *cur_game_screen = nullptr;
Spell *spell_grid[SPELL_GRID_NY][SPELL_GRID_NX] = {};
int spell_grid_nx = SPELL_GRID_NX, spell_grid_ny = SPELL_GRID_NY;
int dot_icon = -1, dot_arrow_icon = -1, portal_icon = -1;

void *linked_gameobj_vtables[NUM_GAMEOBJ_VTABLES] = {};

// An address inside the linked module's image: behaviours it registered are dropped when it is unlinked.
static const void *linked_module_address = nullptr;

void GameObjBase::beforeNewWorld() {}
void GameObjBase::afterNewWorld() {}

// World generation reaches the player through these while the module has one.
void player_before_new_world()
{
    if (GameObjBase *p = local_player_obj())
        p->beforeNewWorld();
}

void player_after_new_world()
{
    if (GameObjBase *p = local_player_obj())
        p->afterNewWorld();
}

void gui_show_tooltip(const char *text)
{
    if (show_tooltip)
        show_tooltip(text);
}

void gui_hide_tooltip()
{
    if (hide_tooltip)
        hide_tooltip();
}

// Every listed object in list order, as its BaseObject (at offset 0 of every listed class).
template <class F>
static void for_each_listed(F &&f)
{
#define GAMEOBJ_WALK_LIST(c)                                                                               \
    for (c * o : c##_list)                                                                                 \
        f(reinterpret_cast<BaseObject *>(o));
    GAMEOBJ_LIST_CLASSES(GAMEOBJ_WALK_LIST)
#undef GAMEOBJ_WALK_LIST
}

static void *&class_table_of(BaseObject *o) { return *reinterpret_cast<void **>(o); }

static int find_linked_vtable(void *vt)
{
    for (int k = 1; k < NUM_GAMEOBJ_VTABLES; k++)
        if (linked_gameobj_vtables[k] == vt)
            return k;
    return -1;
}

// Nothing changes until every check has passed: a refused module leaves the pointers, the objects and
// the stored class tables as they were, so shut-down never calls into it.
void link_gameobj(void *module)
{
    auto by_name = (GetGameobjFuncByName)get_proc_address(module, "get_gameobj_func_by_name");
    auto vtables = (GetGameobjVtables)get_proc_address(module, "get_gameobj_vtables");
    if (!by_name || !vtables)
        fatal("invalid gameobj.dll");

    void *funcs[NUM_GAMEOBJ_FUNCS];
    for (int i = 0; i < NUM_GAMEOBJ_FUNCS; i++)
        if (!(funcs[i] = by_name(gameobj_func_slots[i].name)))
            fatal("no \"%s\" function in gameobj.dll", gameobj_func_slots[i].name);

    int count = 0;
    void *const *table = vtables(&count);
    if (count != NUM_GAMEOBJ_VTABLES || !table)
        fatal("gameobj classes changed, need restart");

    auto link_gui = (void (*)())by_name("link_gui");
    if (!link_gui)
        fatal("no \"%s\" function in gameobj.dll", "link_gui");

    // Check every listed object before touching any.
    for_each_listed([](BaseObject *o) {
        if (find_linked_vtable(class_table_of(o)) < 0)
            fatal("cannot find object vtable");
    });

    // Re-point each object once, however many lists hold it; the old tables are compared, never read.
    for_each_listed([table](BaseObject *o) {
        if (o->flags & GAMEOBJ_LINK_MARK)
            return;
        o->flags |= GAMEOBJ_LINK_MARK;
        class_table_of(o) = table[find_linked_vtable(class_table_of(o))];
    });
    for_each_listed([](BaseObject *o) { o->flags &= ~uint32_t(GAMEOBJ_LINK_MARK); });

    for (int k = 0; k < NUM_GAMEOBJ_VTABLES; k++)
        linked_gameobj_vtables[k] = table[k];
    for (int i = 0; i < NUM_GAMEOBJ_FUNCS; i++)
        *gameobj_func_slots[i].slot = funcs[i];

    linked_module_address = (const void *)by_name;
    link_gui();
}

void unlink_gameobj()
{
    clear_gameobj_funcs();
    // A destroyed screen's pointers are cleared too: they would dangle once the module is freed.
#define GAMEOBJ_UNLINK_SCREEN(s)                                                                           \
    if (s)                                                                                                 \
    {                                                                                                      \
        if (cur_game_screen == s)                                                                          \
            cur_game_screen = nullptr;                                                                     \
        s->destroy();                                                                                      \
        s = nullptr;                                                                                       \
    }                                                                                                      \
    s##_Class::createScreen = nullptr;
    GAMEOBJ_SCREENS(GAMEOBJ_UNLINK_SCREEN)
#undef GAMEOBJ_UNLINK_SCREEN
    // Delete what the screens queued while the module's code is still loaded, then forget everything of
    // the module that the GUI runtime holds: its style sheets and its registered behaviours.
    destroy_queued_gui_elements();
    tooltip_style.clear();
    spells_style.clear();
    common_style.clear();
    if (linked_module_address)
        unregister_behaviors_in_library(linked_module_address);
    linked_module_address = nullptr;
}
