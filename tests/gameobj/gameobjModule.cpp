// The game-object module in a host: linking, objects placed by a script, the player, the click spell, a swap.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "game/connections.h"
#include "game/savedGameFile.h"
#include "game/savedGames.h"
#include "game/universe.h"
#include "gameobj/spellsLayout.h"
#include "game/gameModes.h"
#include "game/gameobjHost.h"
#include "platform/input.h"
#include "platform/messageStore.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "render/commonFx.h"
#include "render/d3d_render.h"
#include "render/renderInst.h"
#include "squirrel/sqSerialize.h"
#include "squirrel/sqbind.h"
#include "terrain/hmData.h"
#include "terrain/worldScript.h"

extern Matrix44 cur_view_itm;

namespace
{
using namespace HeightmapData;

constexpr float ground = 5.f;

void *module = nullptr;
// The built module copied into a private folder: other builds may relink the original meanwhile.
std::string module_dir, module_path;

GameObjBase *new_object(const char *cls, vec4f pos)
{
    auto by_name = (void *(*)(const char *))get_proc_address(module, "get_gameobj_func_by_name");
    auto by_id = (GameObjBase * (*)(int, vec4f)) by_name("new_gameobj_by_id");
    auto id_of = (int (*)(const char *))by_name("gameobj_id_by_name");
    return by_id(id_of(cls), pos);
}

void flat_world()
{
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        hmap[i] = target_hmap[i] = ground;
        water_buf0[i >> 8][i & 255] = water_buf1[i >> 8][i & 255] = Water{};
    }
}

class GameobjModule : public testing::Test
{
protected:
    WindowHooks saved_window_hooks;
    void SetUp() override
    {
        char dir[] = "/tmp/gameobjtestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        module_dir = dir;
        module_path = module_dir + "/gameobj.dll";
        std::filesystem::copy_file(GAMEOBJ_MODULE_PATH, module_path);
        module = load_library(module_path.c_str());
        ASSERT_NE(module, nullptr);
        link_gameobj(module);
        flat_world();
        init_spells_ui();
        init_gameobj();
        // The spells interface lies in a 1280 x 720 back buffer.
        saved_window_hooks = window_hooks;
        window_hooks.get_back_buffer_size = [](int &w, int &h) { w = 1280, h = 720; };
        d3d_wd = 1280, d3d_ht = 720;
        isAppActive = true;
    }
    void TearDown() override
    {
        isAppActive = false;
        window_hooks = saved_window_hooks;
        if (close_spells_ui)
            close_spells_ui();
        if (close_gameobj)
            close_gameobj();
        unlink_gameobj();
        close_common_fx(); // spells spawn effects; the host owns them
        free_library(module);
        module = nullptr;
        std::filesystem::remove_all(module_dir);
    }
};

int list_size(const char *cls)
{
#define LIST_SIZE(c)                                                                                       \
    if (strcmp(cls, #c) == 0)                                                                              \
        return c##_list.size();
    GAMEOBJ_LIST_CLASSES(LIST_SIZE)
#undef LIST_SIZE
    return -1;
}


const char *class_of(Spell *s) { return s ? reinterpret_cast<BaseObject *>(s)->getClassName() : ""; }

// The grid's cells as class names, "" for an empty cell.
std::vector<std::string> grid_classes()
{
    std::vector<std::string> g;
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
            g.push_back(class_of(spell_grid[y][x]));
    return g;
}

int grid_cell_of(const char *cls)
{
    const std::vector<std::string> g = grid_classes();
    for (size_t i = 0; i < g.size(); i++)
        if (g[i] == cls)
            return int(i);
    return -1;
}

// The centre of grid cell i (row by row) or of button slot b.
vec4f cell_centre(int i)
{
    const vec4f r = gom::spell_cell_rect(gom::spells_layout(1280, 720), i % SPELL_GRID_NX, i / SPELL_GRID_NX);
    return vec4f(0.5f * (r.x() + r.z()), 0.5f * (r.y() + r.w()), 0, 0);
}
vec4f slot_centre(int b)
{
    const vec4f r = gom::spells_layout(1280, 720).slot[b];
    return vec4f(0.5f * (r.x() + r.z()), 0.5f * (r.y() + r.w()), 0, 0);
}

// One tick of the spells interface in play over the queued events.
void spells_tick()
{
    GameMode *const was = cur_game_mode;
    cur_game_mode = play_mode;
    update_spells_ui(0.05f);
    cur_game_mode = was;
}

// One tick of the spells interface with the spells key held: a press of button at (x0, y0) released at (x1, y1).
void grid_gesture(int button, float x0, float y0, float x1, float y1)
{
    push_input_event(INPUT_KEY_DOWN, VK_CONTROL, 0, 0, 0, 0);
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, int(x0), int(y0));
    push_input_event(INPUT_BUTTON_DOWN, button, 0, 0, int(x0), int(y0));
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, int(x1), int(y1));
    push_input_event(INPUT_BUTTON_UP, button, 0, 0, int(x1), int(y1));
    spells_tick();
    clear_input();
    EXPECT_TRUE(spells_ui_active);
    push_input_event(INPUT_KEY_UP, VK_CONTROL, 0, 0, 0, 0);
    spells_tick();
    clear_input();
    EXPECT_FALSE(spells_ui_active);
}

// Puts the held spell cls on button b through the grid: a click (left) or a right click on its cell.
void choose_spell(int b, const char *cls)
{
    const int i = grid_cell_of(cls);
    ASSERT_GE(i, 0) << cls;
    const vec4f c = cell_centre(i);
    grid_gesture(b == 0 ? VK_LBUTTON : VK_RBUTTON, c.x(), c.y(), c.x(), c.y());
}

void click(int button)
{
    push_input_event(INPUT_BUTTON_DOWN, button, 0, 0, 640, 360);
    spells_tick();
    clear_input();
}

TEST_F(GameobjModule, LinksEveryFunctionAndDistinctClassTables)
{
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        EXPECT_NE(*s.slot, nullptr) << s.name;
    std::set<void *> tables(linked_gameobj_vtables, linked_gameobj_vtables + NUM_GAMEOBJ_VTABLES);
    tables.erase(nullptr);
    EXPECT_EQ(tables.size(), size_t(NUM_GAMEOBJ_VTABLES));
    ASSERT_NE(local_player, nullptr);
    EXPECT_EQ(Player_list.size(), 1);
    EXPECT_EQ(GameObj_list.size(), 1);
    EXPECT_STREQ(local_player_obj()->getClassName(), "Player");
    // A second link of the same module keeps the player's class table valid.
    link_gameobj(module);
    EXPECT_STREQ(local_player_obj()->getClassName(), "Player");
}

// Runs text in a VM that has the module's bindings; false when the script raised an error.
bool run_script(HSQUIRRELVM vm, const char *text)
{
    SQInteger top = sq_gettop(vm);
    bool ok = sqbind::compile_buffer(vm, text, SQInteger(strlen(text)), "test");
    if (ok)
    {
        sq_pushroottable(vm);
        ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQFalse));
    }
    sq_settop(vm, top);
    return ok;
}

// World generation calls the player through the connections start-up makes: it is placed over the new land.
TEST_F(GameobjModule, ANewWorldPlacesThePlayerOverItsLand)
{
    ASSERT_NE(local_player, nullptr);
    world_script_hooks = WorldScriptHooks();
    connect_systems();
    ASSERT_NE(world_script_hooks.player_before_new_world, nullptr);
    ASSERT_NE(world_script_hooks.player_after_new_world, nullptr);
    local_player_obj()->afterNewWorld();
    const vec4f old_pos = local_player->getPos();
    ASSERT_LT(old_pos.y(), 40.f);

    world_script_hooks.player_before_new_world();
    for (int i = 0; i < HMAP_CELLS; i++)
        hmap[i] = target_hmap[i] = 60.f;
    world_script_hooks.player_after_new_world();
    const vec4f p = local_player->getPos();
    EXPECT_GT(p.y(), 60.f) << "the player stays where the old land put it";
    EXPECT_FLOAT_EQ(p.x(), old_pos.x());
    EXPECT_FLOAT_EQ(p.z(), old_pos.z());

    // Without a player the hooks do nothing.
    LocalPlayerControl *player = local_player;
    local_player = nullptr;
    world_script_hooks.player_before_new_world();
    world_script_hooks.player_after_new_world();
    local_player = player;
    world_script_hooks = WorldScriptHooks();
}

TEST_F(GameobjModule, ScriptPlacesObjectsOnTheLand)
{
    HSQUIRRELVM vm = sqbind::open_vm(1024);
    ASSERT_NE(vm, nullptr);
    bind_gameobj(vm);
    hmap[cellIndex(10, 20)] = 9.f;
    struct Case
    {
        const char *script, *cls;
        bool ok;
    } cases[] = {
        {"place_tree(10, 20);", "TreeObject", true},
        {"place_stone(30.5, 40);", "Stone1StaticObject", true},
        {"place_stone_cup(1, 2, 1.5);", "StoneCup1Object", true},
        {"place_menhir(-3, 300);", "Menhir1StaticObject", true},
        {"place_menhir2(7, 7);", "Menhir2StaticObject", true},
        {"place_castle(128, 128);", "CastleObject", true},
        {"place_tree(\"a\", 1);", "TreeObject", false},
        {"place_tree(1, 1, 0);", "TreeObject", false},
        {"place_tree(1, 1, 100);", "TreeObject", false},
    };
    for (const Case &c : cases)
    {
        const int before = list_size(c.cls), all = GameObj_list.size();
        EXPECT_EQ(run_script(vm, c.script), c.ok) << c.script;
        EXPECT_EQ(list_size(c.cls), before + (c.ok ? 1 : 0)) << c.script;
        EXPECT_EQ(GameObj_list.size(), all + (c.ok ? 1 : 0)) << c.script;
    }
    // Standing on the land, at positions wrapped onto the map.
    GameObjBase *tree = reinterpret_cast<GameObjBase *>(TreeObject_list[0]);
    EXPECT_FLOAT_EQ(tree->getPos().y(), 9.f);
    EXPECT_STREQ(tree->getClassName(), "TreeObject");
    GameObjBase *menhir = reinterpret_cast<GameObjBase *>(Menhir1StaticObject_list[0]);
    EXPECT_FLOAT_EQ(menhir->getPos().x(), 253.f);
    EXPECT_FLOAT_EQ(menhir->getPos().z(), 44.f);
    EXPECT_NE(surface[cellIndex(10, 20)].bits >> 24 & MARK_OBJ, 0u);

    // A new world removes every object but the player.
    remove_all_gameobj();
    EXPECT_EQ(GameObj_list.size(), 1);
    EXPECT_EQ(static_cast<void *>(GameObj_list[0]), static_cast<void *>(local_player_obj()));
    EXPECT_EQ(TreeObject_list.size(), 0);
    EXPECT_EQ(deleted_gameobjs.size(), 0);
    sqbind::close_vm(vm);
}

TEST_F(GameobjModule, PlayerFliesAboveLandAndWater)
{
    ASSERT_NE(local_player, nullptr);
    const Matrix44 view = matrix_identity();
    local_player_obj()->afterNewWorld();
    const vec4f start = local_player->getPos();
    EXPECT_GT(start.y(), ground + 1.5f);
    water[64][100].depth = 2.f; // cell (100, 64)
    struct Case
    {
        vec4f at, move, expect;
    } cases[] = {
        {vec4f(50, 20, 50, 1), vec4f(1, 0, -2, 0), vec4f(51, 20, 48, 1)},
        {vec4f(50, 20, 50, 1), vec4f(0, 3, 0, 0), vec4f(50, 23, 50, 1)},
        {vec4f(50, 20, 50, 1), vec4f(0, -100, 0, 0), vec4f(50, ground + 1.5f, 50, 1)},
        {vec4f(100, 20, 64, 1), vec4f(0, -100, 0, 0), vec4f(100, ground + 2.f + 1.5f, 64, 1)},
    };
    for (const Case &c : cases)
    {
        // Bring the player to the case's start with a free move.
        local_player_obj()->beforeNewWorld();
        const vec4f p = local_player->getPos();
        local_player->moveByControls(0.05f, 1.f, vec4f(c.at.x() - p.x(), 0, c.at.z() - p.z(), 0), view, 0);
        const vec4f q = local_player->getPos();
        local_player->moveByControls(0.05f, 1.f, vec4f(0, c.at.y() - q.y(), 0, 0), view, 0);
        local_player->moveByControls(0.05f, 1.f, c.move, view, 0);
        const vec4f r = local_player->getPos();
        EXPECT_NEAR(r.x(), c.expect.x(), 1e-4f);
        EXPECT_NEAR(r.y(), c.expect.y(), 1e-4f);
        EXPECT_NEAR(r.z(), c.expect.z(), 1e-4f);
    }
    // A move that is not a number leaves the player where it was.
    const vec4f before = local_player->getPos();
    local_player->moveByControls(0.05f, 1.f, vec4f(NAN, 0, 0, 0), view, 0);
    EXPECT_FLOAT_EQ(local_player->getPos().x(), before.x());
}

// Forward pressed twice in quick succession dashes: the player moves along the view and the camera follows.
TEST_F(GameobjModule, ControlsMoveThePlayerAndTheCameraFollows)
{
    isAppActive = true;
    camera_yaw = camera_pitch = 0.f;
    const vec4f start = local_player->getPos();
    for (int tap = 0; tap < 2; tap++)
    {
        push_input_event(INPUT_KEY_DOWN, 'W', 0, 0, 0, 0);
        update_player_movement(0.05f);
        clear_input();
    }
    const vec4f p = local_player->getPos();
    const vec4f fwd = calc_view_matrices(0.f).row[2];
    const vec4f d = p - start;
    EXPECT_GT(d.x() * fwd.x() + d.y() * fwd.y() + d.z() * fwd.z(), 0.3f);
    EXPECT_FLOAT_EQ(camera_pos.x(), p.x());
    EXPECT_FLOAT_EQ(camera_pos.y(), p.y());
    EXPECT_FLOAT_EQ(camera_pos.z(), p.z());
    isAppActive = false;
}

void look_down_at(float x, float z)
{
    cur_view_itm = matrix_identity();
    cur_view_itm.row[0] = vec4f(1, 0, 0, 0);
    cur_view_itm.row[1] = vec4f(0, 0, 1, 0);
    cur_view_itm.row[2] = vec4f(0, -1, 0, 0);
    cur_view_itm.row[3] = vec4f(x, 40, z, 1);
}

// Spells fly as missiles from the player: 4 s of objects' updates see every one land.
void let_missiles_land()
{
    for (int i = 0; i < 80; i++)
        update_gameobj(0.05f);
}

TEST_F(GameobjModule, LeftClickShapesTheLandAndAddsWater)
{
    look_down_at(100, 60);
    const int centre = cellIndex(100, 60), rim = cellIndex(107, 60), far = cellIndex(130, 60);

    spells_tick(); // no click, no change
    let_missiles_land();
    EXPECT_EQ(target_hmap[centre], ground);
    EXPECT_EQ(waterCell(centre).depth, 0.f);

    push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 0, 0);
    spells_tick();
    clear_input();
    let_missiles_land();
    EXPECT_LT(target_hmap[centre], ground - 2.f);
    EXPECT_GT(target_hmap[rim], ground);
    EXPECT_EQ(target_hmap[far], ground);
    EXPECT_GT(waterCell(centre).depth, 1.f);
    EXPECT_EQ(hmap[centre], ground); // the land follows its target on the ticks after

    // Held without a new press: one click, one spell.
    const float after = target_hmap[centre];
    spells_tick();
    let_missiles_land();
    EXPECT_EQ(target_hmap[centre], after);

    for (int i = 0; i < 10; i++)
        updateHmap(0.05f);
    EXPECT_LT(hmap[centre], ground);

    // Looking at the sky casts nothing.
    cur_view_itm.row[2] = vec4f(0, 1, 0, 0);
    push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 0, 0);
    spells_tick();
    clear_input();
    let_missiles_land();
    EXPECT_EQ(target_hmap[centre], after);
}

// One click of each land spell on flat ground, put on the left button through the grid, seen at the cell under the view.
TEST_F(GameobjModule, EachLandSpellChangesLandWaterOrLava)
{
    enum Fluid { DRY, WATER, LAVA };
    struct Case
    {
        const char *cls;
        float minRise, maxRise; // of the centre's target height
        Fluid fluid;
    } cases[] = {
        {"WaterSourceSpell", -10.f, -2.f, WATER}, {"HillSpell", 3.f, 10.f, DRY},
        {"PitSpell", -10.f, -2.f, DRY},           {"WaterballSpell", 0.f, 0.f, WATER},
        {"FireballSpell", -3.f, -0.5f, LAVA},     {"FaultSpell", -10.f, -0.5f, DRY},
        {"VolcanoSpell", 5.f, 20.f, LAVA},        {"MeteorSpell", -10.f, -2.f, LAVA},
    };
    const int centre = cellIndex(100, 60);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.cls);
        close_gameobj();
        flat_world();
        init_gameobj();
        ((void (*)())add_all_spells)();
        choose_spell(0, c.cls);
        look_down_at(100, 60);
        click(VK_LBUTTON);
        let_missiles_land();
        const float rise = target_hmap[centre] - ground, depth = waterCell(centre).depth;
        EXPECT_GE(rise, c.minRise);
        EXPECT_LE(rise, c.maxRise);
        EXPECT_EQ(hmap[centre], ground);
        switch (c.fluid)
        {
        case DRY: EXPECT_EQ(depth, 0.f); break;
        case WATER: EXPECT_GT(depth, 0.5f); break;
        case LAVA: EXPECT_LT(depth, 0.f); break;
        }
        EXPECT_EQ(target_hmap[cellIndex(160, 60)], ground) << "beyond its reach the land stays";
    }
}

// Mana: each cast pays, a spell without enough mana does nothing, time brings mana back.
TEST_F(GameobjModule, SpellsSpendAndRegainMana)
{
    ((void (*)())add_all_spells)();
    choose_spell(1, "VolcanoSpell");
    look_down_at(100, 60);
    const int centre = cellIndex(100, 60);
    auto cast_volcano = [&] {
        click(VK_RBUTTON);
    };
    cast_volcano();
    let_missiles_land();
    const float one = target_hmap[centre] - ground;
    ASSERT_GT(one, 1.f);
    cast_volcano(); // 100 - 40 + 24 regained: two more, not three
    cast_volcano();
    cast_volcano();
    let_missiles_land();
    EXPECT_NEAR(target_hmap[centre] - ground, 3.f * one, 0.01f);
    for (int i = 0; i < 80; i++)
        update_gameobj(0.05f); // 4 s more regain 24 mana
    cast_volcano();
    let_missiles_land();
    EXPECT_NEAR(target_hmap[centre] - ground, 4.f * one, 0.01f);
}

// The grid with the spells key held: a right click puts a spell on the right button, a drag onto a slot on that
// button, a drag onto a cell moves it; clicks in the grid cast nothing. A new world keeps the held spells.
TEST_F(GameobjModule, GridSpellsGoOnTheButtonsAndOutliveANewWorld)
{
    const std::vector<std::string> initial = grid_classes();
    EXPECT_EQ(std::vector<std::string>(initial.begin(), initial.begin() + 4),
              (std::vector<std::string>{"WaterSourceSpell", "HillSpell", "PitSpell", ""}));
    const int centre = cellIndex(100, 60);
    auto cast = [&](int button) {
        remove_all_gameobj(); // a spring of the water source keeps flowing
        flat_world();
        local_player_obj()->afterNewWorld();
        look_down_at(100, 60);
        click(button);
        let_missiles_land();
        return target_hmap[centre] - ground;
    };
    EXPECT_LT(cast(VK_LBUTTON), -2.f) << "left: the pond of the water source";
    EXPECT_GT(cast(VK_RBUTTON), 3.f) << "right: the hill";

    flat_world();
    choose_spell(1, "PitSpell");
    let_missiles_land();
    EXPECT_EQ(target_hmap[centre], ground) << "clicks in the grid cast nothing";
    EXPECT_LT(cast(VK_RBUTTON), -2.f);
    EXPECT_EQ(waterCell(centre).depth, 0.f) << "a pit, no pond";

    const vec4f hill = cell_centre(grid_cell_of("HillSpell")), left = slot_centre(0);
    grid_gesture(VK_LBUTTON, hill.x(), hill.y(), left.x(), left.y());
    EXPECT_GT(cast(VK_LBUTTON), 3.f) << "the hill dragged onto the left slot";

    const vec4f pit = cell_centre(grid_cell_of("PitSpell")), far = cell_centre(20);
    grid_gesture(VK_LBUTTON, pit.x(), pit.y(), far.x(), far.y());
    EXPECT_EQ(grid_cell_of("PitSpell"), 20);
    EXPECT_EQ(grid_classes()[2], "");
    EXPECT_LT(cast(VK_RBUTTON), -2.f) << "the moved spell keeps its button";

    // A new world and a module swap keep the held spells and their buttons.
    const std::vector<std::string> before = grid_classes();
    remove_all_gameobj();
    unlink_gameobj();
    link_gameobj(module);
    EXPECT_EQ(grid_classes(), before);
    EXPECT_EQ(Spell_list.size(), 3);
    EXPECT_GT(cast(VK_LBUTTON), 3.f);
    EXPECT_LT(cast(VK_RBUTTON), -2.f);
}

// Ctrl is both the spells key and the developer keys' modifier. A click in the tick Ctrl is let go goes to the
// grid; a chord (Ctrl with a key no control has) hides the grid until Ctrl is let go and its clicks cast
// nothing; a menu opened by a key of the tick (Esc, Ctrl-F12) closes the grid and casts nothing, and after it
// the grid waits for a new press.
TEST_F(GameobjModule, CtrlChordsAndMenusNeitherCastNorLeaveTheGridOpen)
{
    enum Step { CTRL_DOWN, CTRL_UP, CHORD, CLICK, MENU };
    struct Tick
    {
        std::vector<Step> steps;
        bool grid, cast;
    };
    struct Case
    {
        const char *what;
        std::vector<Tick> ticks;
    } cases[] = {
        {"a click as Ctrl is let go", {{{CTRL_DOWN}, true, false}, {{CLICK, CTRL_UP}, false, false}, {{CLICK}, false, true}}},
        {"a chord",
         {{{CTRL_DOWN}, true, false},
          {{CHORD}, false, false},
          {{CLICK}, false, false},
          {{CTRL_UP}, false, false},
          {{CTRL_DOWN}, true, false},
          {{CTRL_UP}, false, false},
          {{CLICK}, false, true}}},
        {"a chord and a click in one tick", {{{CTRL_DOWN, CHORD, CLICK}, false, false}, {{CTRL_UP}, false, false}}},
        {"Ctrl-F12, Ctrl let go in the menu",
         {{{CTRL_DOWN}, true, false}, {{CHORD, MENU, CLICK}, false, false}, {{}, false, false}, {{CLICK}, false, true}}},
        {"Esc with a click", {{{MENU, CLICK}, false, false}, {{CLICK}, false, true}}},
    };
    const int centre = cellIndex(100, 60);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        close_gameobj();
        flat_world();
        init_gameobj();
        ((void (*)())add_all_spells)();
        choose_spell(0, "HillSpell");
        look_down_at(100, 60);
        for (size_t t = 0; t < c.ticks.size(); t++)
        {
            SCOPED_TRACE(t);
            GameMode *mode = play_mode;
            for (Step s : c.ticks[t].steps)
                switch (s)
                {
                case CTRL_DOWN: push_input_event(INPUT_KEY_DOWN, VK_CONTROL, 0, 0, 0, 0); break;
                case CTRL_UP: push_input_event(INPUT_KEY_UP, VK_CONTROL, 0, 0, 0, 0); break;
                case CHORD: push_input_event(INPUT_KEY_DOWN, VK_F12, 0, INPUT_MOD_CTRL, 0, 0); break;
                case CLICK: push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 640, 150); break; // off the grid
                case MENU: mode = game_menu_mode; break;
                }
            const float before = target_hmap[centre];
            cur_game_mode = mode;
            update_spells_ui(0.05f);
            cur_game_mode = nullptr;
            clear_input();
            let_missiles_land();
            EXPECT_EQ(spells_ui_active, c.ticks[t].grid);
            EXPECT_EQ(target_hmap[centre] > before, c.ticks[t].cast);
        }
    }
}

// Spells placed in the world float over the land until the player flies close: the first of a kind goes into
// the grid, one of a kind already held is taken without a second copy.
TEST_F(GameobjModule, SpellsFoundInTheWorldArePickedUp)
{
    HSQUIRRELVM vm = sqbind::open_vm(1024);
    ASSERT_NE(vm, nullptr);
    bind_gameobj(vm);
    EXPECT_TRUE(run_script(vm, "place_spell(100, 60, \"FireballSpell\"); place_spell(30, 200, \"HillSpell\");"));
    EXPECT_FALSE(run_script(vm, "place_spell(1, 1, \"TreeObject\");"));
    EXPECT_FALSE(run_script(vm, "place_spell(1, 1, \"NoSuchSpell\");"));
    ASSERT_EQ(SpellObject_list.size(), 2);
    GameObjBase *found = reinterpret_cast<GameObjBase *>(SpellObject_list[0]);
    EXPECT_GT(found->getPos().y(), ground + 1.f);

    auto fly_to = [&](float x, float y, float z) {
        const vec4f p = local_player->getPos();
        local_player->moveByControls(0.05f, 1.f, vec4f(x - p.x(), y - p.y(), z - p.z(), 0), matrix_identity(), 0);
        update_gameobj(0.05f);
    };
    fly_to(100, ground + 12.f, 60);
    EXPECT_EQ(SpellObject_list.size(), 2) << "too far above it";
    EXPECT_TRUE(run_script(vm, "if (player_has_spell(\"FireballSpell\")) throw \"has it\";"));
    fly_to(101, ground + 2.5f, 61);
    EXPECT_EQ(SpellObject_list.size(), 1);
    EXPECT_EQ(grid_cell_of("FireballSpell"), 3) << "the first free cell";
    EXPECT_TRUE(run_script(vm, "if (!player_has_spell(\"FireballSpell\")) throw \"lacks it\";"));

    // A copy of the torus further on: (286, 200) is (30, 200).
    fly_to(286.f, ground + 2.5f, 200.f);
    EXPECT_EQ(SpellObject_list.size(), 0);
    EXPECT_EQ(Spell_list.size(), 4) << "the hill was held already";

    // A new world takes the spells lying in it away, not the held ones.
    EXPECT_TRUE(run_script(vm, "place_spell(10, 10, \"MeteorSpell\");"));
    remove_all_gameobj();
    EXPECT_EQ(SpellObject_list.size(), 0);
    EXPECT_EQ(Spell_list.size(), 4);
    sqbind::close_vm(vm);
}

// save_spells and load_spells through a saved game's files: the grid's cells, both buttons and the mana come back;
// damaged spell data loads what is sound, and a game saved without spells starts with the initial ones.
TEST_F(GameobjModule, SpellsRoundTripThroughASavedGame)
{
    char dir[] = "/tmp/gameobjsaveXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char *old_xdg = getenv("XDG_DATA_HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    setenv("XDG_DATA_HOME", dir, 1);
    HSQUIRRELVM vm = sqbind::open_vm(1024);
    ASSERT_NE(vm, nullptr);
    world_script.vm = vm;
    auto value = [&](const std::string &text) {
        sqbind::SqObject o;
        const std::string code = "return " + text;
        EXPECT_TRUE(sqbind::compile_buffer(vm, code.c_str(), SQInteger(code.size()), "test"));
        sq_pushroottable(vm);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse)));
        o.fromStack(vm, -1);
        sq_pop(vm, 2);
        return o;
    };
    // A saved game whose info holds the given spells value, written as the game writes it.
    auto write_info = [&](const std::string &spells) {
        FileOutputStream f;
        ASSERT_TRUE(f.open(get_saved_game_path("info", 2).str, "wb"));
        write_saved_game_header(f, 2);
        save_data(value("{name = \"Spells\"" + (spells.empty() ? "" : ", spells = " + spells) + "}"), f);
        ASSERT_TRUE(f.close());
    };
    set_universe(value("{worlds = [{index = 0}]}"));
    fetch_universe_data();
    set_cur_game_info(value("{name = \"Spells\"}"));
    cur_game_slot = 2;

    // Whether a click of the button cast a spell: its missile sets off. No time passes, so no mana comes back.
    auto cast = [&](int button) {
        const int before = GameObj_list.size();
        look_down_at(100, 60);
        click(button);
        return GameObj_list.size() > before;
    };
    ((void (*)())add_all_spells)();
    choose_spell(0, "MeteorSpell");
    choose_spell(1, "VolcanoSpell");
    const vec4f fire = cell_centre(grid_cell_of("FireballSpell")), last = cell_centre(29);
    grid_gesture(VK_LBUTTON, fire.x(), fire.y(), last.x(), last.y());
    EXPECT_TRUE(cast(VK_LBUTTON)); // a meteor: 65 mana left
    const std::vector<std::string> grid = grid_classes();
    ASSERT_TRUE(save_game()) << get_error_message();

    // Another game's spells meanwhile; the load brings the saved ones back.
    close_spells_ui();
    init_spells_ui();
    ASSERT_TRUE(load_saved_game(2)) << get_error_message();
    EXPECT_EQ(grid_classes(), grid);
    EXPECT_EQ(grid_cell_of("FireballSpell"), 29);
    EXPECT_TRUE(cast(VK_RBUTTON)) << "the volcano on the right: 25 mana left";
    EXPECT_FALSE(cast(VK_LBUTTON)) << "too little mana for the meteor on the left";

    write_info("{grid = [\"HillSpell\", 3, \"TreeObject\", \"HillSpell\", null, \"PitSpell\"], left = 5, right = 99,"
               " mana = \"x\"}");
    ASSERT_TRUE(load_saved_game(2)) << get_error_message();
    std::vector<std::string> expect(SPELL_GRID_NX * SPELL_GRID_NY);
    expect[0] = "HillSpell", expect[5] = "PitSpell";
    EXPECT_EQ(grid_classes(), expect);
    EXPECT_EQ(Spell_list.size(), 2);
    EXPECT_TRUE(cast(VK_LBUTTON)) << "the pit of cell 5";
    EXPECT_EQ(PitMissile_list.size(), 1);
    EXPECT_FALSE(cast(VK_RBUTTON)) << "no spell on the right";

    write_info("");
    ASSERT_TRUE(load_saved_game(2)) << get_error_message();
    EXPECT_EQ(grid_classes()[0], "WaterSourceSpell");
    EXPECT_EQ(Spell_list.size(), 3);

    release_universe_data();
    world_script.vm = nullptr;
    sqbind::close_vm(vm);
    if (old_xdg)
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

TEST_F(GameobjModule, LandHeightBlendsCellsAcrossTheSeam)
{
    hmap[cellIndex(255, 0)] = 1.f;
    hmap[cellIndex(0, 0)] = 3.f;
    hmap[cellIndex(255, 1)] = 5.f;
    hmap[cellIndex(0, 1)] = 7.f;
    struct Case
    {
        float x, z, h;
    } cases[] = {
        {255.f, 0.f, 1.f}, {255.5f, 0.f, 2.f}, {-0.5f, 0.f, 2.f}, {511.5f, 256.f, 2.f},
        {255.5f, 0.5f, 4.f}, {0.f, 1.f, 7.f}, {100.f, 100.f, ground}, {NAN, 0.f, 0.f},
    };
    for (const Case &c : cases)
    {
        EXPECT_FLOAT_EQ(get_land_height(c.x, c.z), c.h) << c.x << "," << c.z;
        EXPECT_FLOAT_EQ(get_land_height_at(vec4f(c.x, 50.f, c.z, 1.f)), c.h) << c.x << "," << c.z;
    }
}

// Menus open their screen through the factory link_gui set; closing empties the slot and the current screen.
TEST_F(GameobjModule, MenuScreensOpenAndClose)
{
    ASSERT_NE(main_menu_screen_Class::createScreen, nullptr);
    open_main_menu();
    ASSERT_NE(main_menu_screen, nullptr);
    EXPECT_EQ(cur_game_screen, main_menu_screen);
    open_main_menu(); // already open: the same screen
    EXPECT_EQ(cur_game_screen, main_menu_screen);
    close_game_menu();
    EXPECT_EQ(main_menu_screen, nullptr);
    EXPECT_EQ(cur_game_screen, nullptr);
    close_game_menu(); // nothing open
    // A screen still open when the module is unlinked is destroyed by the unlink (TearDown).
    open_game_menu();
    EXPECT_NE(game_menu_screen, nullptr);
}

// Without mesh files the renderers stay empty: objects and house tiles are skipped, never queued.
TEST_F(GameobjModule, DrawingWithoutMeshesQueuesNothing)
{
    ASSERT_EQ(tree1_inst.mesh, nullptr);
    new_object("TreeObject", vec4f(10, ground, 10, 1));
    Surface cell = {};
    for (unsigned tile : {0u, 18u, 19u, 0x1FFFu})
    {
        cell.bits = tile << 11 | 3u << 8;
        render_building(&cell, 10, 10);
    }
    render_building(nullptr, 0, 0);
    render_gameobj_shadow(0.f);
    render_gameobj(0.f);
    for (const InstRenderEntry &e : inst_renders)
        EXPECT_EQ(e.render->chunks.first, nullptr) << e.name;
}

TEST_F(GameobjModule, SwapRepointsLiveObjects)
{
    GameObjBase *tree = new_object("TreeObject", vec4f(3, 4, 5, 1));
    ASSERT_NE(tree, nullptr);
    unlink_gameobj();
    ASSERT_TRUE(free_library(module));
    // The module really unloads (no unique symbols hold it).
    EXPECT_EQ(dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    const std::string copy = module_dir + "/gameobj_new.dll";
    std::filesystem::copy_file(GAMEOBJ_MODULE_PATH, copy);
    module = load_library(copy.c_str());
    ASSERT_NE(module, nullptr);
    link_gameobj(module);

    EXPECT_EQ(*(void **)tree, linked_gameobj_vtables[35]);
    EXPECT_STREQ(tree->getClassName(), "TreeObject");
    EXPECT_FLOAT_EQ(tree->getPos().z(), 5.f);
    EXPECT_STREQ(local_player_obj()->getClassName(), "Player");
    local_player->moveByControls(0.05f, 1.f, vec4f(0, 1, 0, 0), matrix_identity(), 0);
}

// A spell in flight and the spring it leaves go on through a swap: the missile lands, the spring keeps adding water.
TEST_F(GameobjModule, SpellsGoOnThroughASwap)
{
    look_down_at(100, 60);
    const int centre = cellIndex(100, 60);
    push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 0, 0);
    spells_tick();
    clear_input();
    for (int i = 0; i < 5; i++)
        update_gameobj(0.05f);
    ASSERT_EQ(list_size("WaterSourceMissile"), 1);

    unlink_gameobj();
    ASSERT_TRUE(free_library(module));
    const std::string copy = module_dir + "/gameobj_new.dll";
    std::filesystem::copy_file(GAMEOBJ_MODULE_PATH, copy);
    module = load_library(copy.c_str());
    ASSERT_NE(module, nullptr);
    link_gameobj(module);

    let_missiles_land();
    EXPECT_EQ(list_size("WaterSourceMissile"), 0);
    EXPECT_EQ(list_size("WaterSource"), 1);
    EXPECT_LT(target_hmap[centre], ground - 2.f);
    const float water = waterCell(centre).depth;
    EXPECT_GT(water, 1.f);
    for (int i = 0; i < 20; i++)
        update_gameobj(0.05f);
    EXPECT_GT(waterCell(centre).depth, water + 1.f) << "the spring runs on";
}

} // namespace
