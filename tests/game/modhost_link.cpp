// Linking and unlinking the game-object module: refusals, re-pointing of live objects, screens and state.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include "game/gameobjHost.h"
#include "platform/input.h"
#include "platform/platform.h"

// Loads test builds of the game-object module and checks linking, refusal and hot swapping against
// the program's global state. link_gameobj fills the function pointers in gameobj_func_slots,
// copies the module's class tables into linked_gameobj_vtables and re-points listed objects;
// unlink_gameobj clears the pointers and destroys screens but keeps the tables, which the next
// link needs to recognise old objects. A swap therefore runs unlink, free, load, link. The fixture
// owns the library handles and undoes the shared state after each test.
extern void (*close_all_systems_probe)();
extern int d3d_wd, d3d_ht;

namespace
{
std::string module_path(const char *variant) { return std::string(GD_TEST_MODULE_DIR) + "/gamemod_" + variant + ".so"; }

// F must be the exact function pointer type of the export: the cast compiles whatever the real
// signature is.
template <class F>
F sym(void *lib, const char *name)
{
    return (F)get_proc_address(lib, name);
}

// Counts list entries, not objects: one that stands in several class lists counts once for each. A
// lone player gives 2.
int listed_objects()
{
    int n = 0;
#define COUNT_LIST(c) n += c##_list.size();
    GAMEOBJ_LIST_CLASSES(COUNT_LIST)
#undef COUNT_LIST
    return n;
}

// Printed by the fatal path's shut-down, so a death test can check what the refused link left behind.
void report_state()
{
    // Goes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
    fprintf(stderr, "[state funcs=%s vt1=%s]\n", toggle_mana_cheat || bind_gameobj ? "set" : "null",
            linked_gameobj_vtables[1] ? "set" : "null");
}

class ModuleLink : public ::testing::Test
{
protected:
    // Handles to free in TearDown. A test that frees one itself must null its entry, or it would
    // be freed twice.
    std::vector<void *> libs;

    void *open(const char *variant)
    {
        void *lib = load_library(module_path(variant).c_str());
        // This does not stop the test, so callers still assert the returned handle before using
        // it.
        EXPECT_TRUE(lib) << module_path(variant);
        libs.push_back(lib);
        return lib;
    }
    void TearDown() override
    {
        // Objects are deleted through the module that owns their class table, before it goes.
#define CLEAR_LIST(c) c##_list.resize(0);
        for (GameObj *o : GameObj_list)
            delete reinterpret_cast<BaseObject *>(o);
        // Empties all the lists, since an object deleted above may stand in more than one and
        // would leave a dangling pointer there.
        GAMEOBJ_LIST_CLASSES(CLEAR_LIST)
#undef CLEAR_LIST
        unlink_gameobj();
        // Only after the unlink, which still runs module code to destroy its screens.
        for (void *lib : libs)
            if (lib)
                free_library(lib);
        // Unlinking keeps these tables, so without this the next test would start with addresses
        // from a freed library.
        for (void *&v : linked_gameobj_vtables)
            v = nullptr;
        close_all_systems_probe = nullptr;
    }
};

TEST_F(ModuleLink, FirstLinkSetsEveryPointerAndStoresTheClassTables)
{
    void *lib = open("a");
    ASSERT_TRUE(lib);
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        ASSERT_EQ(*s.slot, nullptr) << s.name;
    link_gameobj(lib);
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        EXPECT_NE(*s.slot, nullptr) << s.name;
    int count = 0;
    void *const *table = sym<GetGameobjVtables>(lib, "get_gameobj_vtables")(&count);
    for (int k = 0; k < NUM_GAMEOBJ_VTABLES; k++)
        EXPECT_EQ(linked_gameobj_vtables[k], table[k]) << k;
    // Linking must call the module's link_gui exactly once.
    EXPECT_EQ(sym<int (*)()>(lib, "test_module_link_gui_calls")(), 1);
    EXPECT_NE(tooltip_screen_Class::createScreen, nullptr) << "link_gui fills the factories";
}

// A refused module dies with its message and leaves no pointer or class table of its own behind.
TEST_F(ModuleLink, RefusedModulesChangeNothing)
{
    // Each case breaks one thing and keeps the rest acceptable. The counts 81 and 83 lie on both
    // sides of 82, so the class count has to match exactly, not merely be large enough.
    struct Case
    {
        const char *variant;
        int classes;
        bool linkGui;
        const char *message;
    } cases[] = {
        {"lacking", 82, true, "no \"render_building\" function in gameobj.dll"},
        {"a", 81, true, "gameobj classes changed, need restart"},
        {"a", 83, true, "gameobj classes changed, need restart"},
        {"a", 82, false, "no \"link_gui\" function in gameobj.dll"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.message);
        void *lib = open(c.variant);
        ASSERT_TRUE(lib);
        // Set before the death test, so that the child process links a module already prepared
        // this way.
        sym<void (*)(int, bool)>(lib, "test_module_set")(c.classes, c.linkGui);
        // The statement runs in a child process, so neither the probe nor the failed link touches
        // this one. The pattern wants the message first and the state line somewhere after it,
        // across line breaks.
        EXPECT_EXIT(
            {
                close_all_systems_probe = report_state;
                link_gameobj(lib);
            },
            ::testing::ExitedWithCode(100), std::string(c.message) + "(.|\n)*\\[state funcs=null vt1=null\\]");
        // Cases share variant "a" and its handles stay open until TearDown, so the settings go
        // back to the accepted ones.
        sym<void (*)(int, bool)>(lib, "test_module_set")(82, true);
    }
}

TEST_F(ModuleLink, ModuleWithoutEntryPointsIsInvalid)
{
    // The program itself exports neither entry point.
    void *exe = dlopen(nullptr, RTLD_NOW);
    EXPECT_EXIT(link_gameobj(exe), ::testing::ExitedWithCode(100), "invalid gameobj.dll");
}

TEST_F(ModuleLink, SwapRepointsEveryListedObjectOnce)
{
    void *a = open("a");
    ASSERT_TRUE(a);
    link_gameobj(a);
    auto make = sym<BaseObject *(*)(int)>(a, "test_module_new_object");
    BaseObject *plain = make(1), *player = make(2), *tree = make(3);
    ASSERT_STREQ(player->getClassName(), "Player A");
    // Three objects give five entries, because some stand in more than one list.
    ASSERT_EQ(listed_objects(), 5);

    // Unlink must come before the free. The three objects stay alive, but their class tables point
    // into unmapped memory until the next link.
    unlink_gameobj();
    free_library(a);
    libs[0] = nullptr;
    void *b = open("b");
    ASSERT_TRUE(b);
    link_gameobj(b);

    // The old module is gone: these calls only work through the new class tables.
    EXPECT_STREQ(plain->getClassName(), "GameObj B");
    EXPECT_STREQ(player->getClassName(), "Player B");
    EXPECT_STREQ(tree->getClassName(), "TreeObject B");
    EXPECT_EQ(player->getPos().x(), 1.f) << "player calls go through the re-pointed table";
    // Leftover flags would do harm: destroy() ignores an object whose flags are not zero.
    for (BaseObject *o : {plain, player, tree})
        EXPECT_EQ(o->flags, 0u) << "link mark cleared";
    EXPECT_EQ(listed_objects(), 5);
}

TEST_F(ModuleLink, UnknownClassTableIsFatal)
{
    void *a = open("a");
    ASSERT_TRUE(a);
    link_gameobj(a);
    BaseObject *o = sym<BaseObject *(*)(int)>(a, "test_module_new_object")(1);
    // The first word of an object is its class table pointer. It is saved and put back at the end
    // because TearDown deletes the object through it.
    void *own = *reinterpret_cast<void **>(o);
    // Two kinds of bad value: the entry in slot 0, refused although it comes from the table list
    // itself, and an address that is no class table at all.
    for (void *bad : {linked_gameobj_vtables[0], (void *)&listed_objects})
    {
        *reinterpret_cast<void **>(o) = bad;
        EXPECT_EXIT(link_gameobj(a), ::testing::ExitedWithCode(100), "cannot find object vtable");
    }
    *reinterpret_cast<void **>(o) = own;
}

TEST_F(ModuleLink, UnlinkDestroysScreensAndKeepsModuleState)
{
    unlink_gameobj(); // nothing linked, no screens: harmless
    void *a = open("a");
    ASSERT_TRUE(a);
    link_gameobj(a);
    // Two globals name the same screen, yet the module must count a single destruction below.
    tooltip_screen = cur_game_screen = tooltip_screen_Class::createScreen();
    sym<BaseObject *(*)(int)>(a, "test_module_new_object")(2);
    BaseObject *player = reinterpret_cast<BaseObject *>(Player_list[0]);
    local_player = player;
    should_close_game_menu = true;

    unlink_gameobj();
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        EXPECT_EQ(*s.slot, nullptr) << s.name;
    // The module is unlinked but still loaded, so its counter can be read.
    EXPECT_EQ(sym<int (*)()>(a, "test_module_screens_destroyed")(), 1);
    EXPECT_EQ(tooltip_screen, nullptr);
    EXPECT_EQ(cur_game_screen, nullptr);
    EXPECT_EQ(tooltip_screen_Class::createScreen, nullptr);
    // The player pointer and the menu flag must survive, so that a swap does not interrupt the
    // game.
    EXPECT_EQ(local_player, player);
    EXPECT_TRUE(should_close_game_menu);
    EXPECT_EQ(listed_objects(), 2);
    EXPECT_NE(linked_gameobj_vtables[1], nullptr) << "kept for the next link";
    // TearDown does not reset these globals, and the player is about to be deleted.
    local_player = nullptr;
    should_close_game_menu = false;
}

// A swap with a screen open: the screen, its elements, the module's behaviour and style sheet are gone
// before the old module is freed, and the new module registers its own again.
TEST_F(ModuleLink, HotSwapWithAScreenOpenLeavesNothingOfTheOldModule)
{
    d3d_wd = 800;
    d3d_ht = 600;
    // Supplies "button", a behaviour owned by the program, to show that unlinking removes just the
    // module's own.
    register_std_behaviors();
    void *a = open("a");
    ASSERT_TRUE(a);
    link_gameobj(a);
    BaseGuiScreen *s = sym<BaseGuiScreen *(*)()>(a, "test_module_open_screen")();
    EXPECT_EQ(get_behavior("test_press"), sym<NewGuiEventHandler *(*)()>(a, "test_module_behavior")());
    EXPECT_EQ(common_style.sheets.count, 1);
    // Both events are queued at the same point and handled by one processInput call: the move sets
    // the hovered element, the press captures it.
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, 150, 120);
    push_input_event(INPUT_BUTTON_DOWN, 1, 0, INPUT_MOD_LBUTTON, 150, 120);
    s->processInput();
    // Empties the queue, so the second screen will see only its own two events.
    clear_input();
    ASSERT_NE(s->hovered, nullptr);
    EXPECT_EQ(s->captured, s->hovered);
    EXPECT_EQ(sym<int (*)()>(a, "test_module_presses")(), 1);

    unlink_gameobj();
    // The unlink has destroyed the screen, so s dangles from here until it is assigned again.
    EXPECT_EQ(live_gui_screens.count, 0);
    EXPECT_EQ(tooltip_screen, nullptr);
    EXPECT_EQ(get_behavior("test_press"), nullptr);
    EXPECT_EQ(common_style.sheets.count, 0);
    EXPECT_NE(get_behavior("button"), nullptr) << "the program's own behaviours stay";
    free_library(a);
    libs[0] = nullptr;

    void *b = open("b");
    ASSERT_TRUE(b);
    link_gameobj(b);
    // The same name now has to resolve to the handler inside the new module.
    EXPECT_EQ(get_behavior("test_press"), sym<NewGuiEventHandler *(*)()>(b, "test_module_behavior")());
    s = sym<BaseGuiScreen *(*)()>(b, "test_module_open_screen")();
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, 150, 120);
    push_input_event(INPUT_BUTTON_DOWN, 1, 0, INPUT_MOD_LBUTTON, 150, 120);
    s->processInput();
    clear_input();
    // One press, not two: the new module has its own counter.
    EXPECT_EQ(sym<int (*)()>(b, "test_module_presses")(), 1);
}
} // namespace
