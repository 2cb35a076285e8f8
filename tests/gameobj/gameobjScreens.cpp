// The module's settings screens driven by input events: rebinding through the Controls screen, the Options
// screen's changes stored and applied, the tooltip shown over an element and hidden away from it; and the world
// portals the world script places, entered by flying through them or by the portal spell.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "game/connections.h"
#include "game/gameModes.h"
#include "game/gameobjHost.h"
#include "game/mainMenu.h"
#include "game/scene.h"
#include "game/universe.h"
#include "gameobj/gameobjLocal.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "render/d3d_render.h"
#include "render/gfxSettings.h"
#include "render/postfx.h"
#include "render/sceneView.h"
#include "squirrel/sqbind.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/worldScript.h"

namespace
{

class GameobjScreens : public testing::Test
{
protected:
    void *module = nullptr;
    std::string dir;
    int oldWd = 0, oldHt = 0;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gameobjscreensXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        // A private copy: other builds may relink the original meanwhile.
        std::filesystem::copy_file(GAMEOBJ_MODULE_PATH, dir + "/gameobj.dll");
        module = load_library((dir + "/gameobj.dll").c_str());
        ASSERT_NE(module, nullptr);
        link_gameobj(module);
        // The GUI's tooltip calls and the pointer's clamp to the back buffer go through the connections.
        connect_systems();
        world_script_hooks = WorldScriptHooks();
        init_controls();
        oldWd = d3d_wd, oldHt = d3d_ht;
        d3d_wd = 1280, d3d_ht = 720;
        clear_input();
    }
    void TearDown() override
    {
        clear_input();
        if (close_game_menu)
            close_game_menu();
        unlink_gameobj();
        free_library(module);
        d3d_wd = oldWd, d3d_ht = oldHt;
        unsetenv("XDG_CONFIG_HOME");
        init_controls();
        std::filesystem::remove_all(dir);
    }

    // Opens a screen through its factory as the current one.
    static void open(BaseGuiScreen *&slot, BaseGuiScreen *(*factory)())
    {
        ASSERT_NE(factory, nullptr);
        slot = factory();
        cur_game_screen = slot;
        slot->activate();
    }
    // One menu update over the queued events, as a tick runs it.
    static void tick(float dt = 0.05f)
    {
        update_game_menu(dt);
        clear_input();
    }
    static void move_to(vec4f r)
    {
        push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, int(0.5f * (r.x() + r.z())), int(0.5f * (r.y() + r.w())));
    }
    static void press_button(int key, int mod)
    {
        float x, y;
        getMousePos(x, y);
        push_input_event(INPUT_BUTTON_DOWN, key, 0, mod, int(x), int(y));
        push_input_event(INPUT_BUTTON_UP, key, 0, 0, int(x), int(y));
    }
    static void click(GuiElement *e)
    {
        ASSERT_NE(e, nullptr);
        move_to(e->rect);
        press_button(VK_LBUTTON, INPUT_MOD_LBUTTON);
        tick();
    }
    static void key(int k)
    {
        push_input_event(INPUT_KEY_DOWN, k, 0, 0, 0, 0);
        push_input_event(INPUT_KEY_UP, k, 0, 0, 0, 0);
        tick();
    }
    // The n-th element (depth first) of the current screen with a kind flag. The module's own element class
    // stays unknown here: only the program's GuiElement is read.
    static GuiElement *find(unsigned kind, int n = 0)
    {
        GuiElement *found = nullptr;
        auto walk = [&](auto &self, BaseGuiElement *b) -> void {
            auto *e = static_cast<GuiElement *>(b);
            if (!found && (e->flags & kind) && n-- == 0)
                found = e;
            for (BaseGuiElement *c : b->children)
                self(self, c);
        };
        if (cur_game_screen && cur_game_screen->root)
            walk(walk, cur_game_screen->root);
        return found;
    }
    // The key boxes stand in the order of the buttons.
    static GuiElement *key_box(int button) { return find(gom::MENU_KEYBOX, button); }
    static std::string stored(const char *name)
    {
        char buf[64] = "";
        return get_config_str(name, buf, sizeof(buf)) ? buf : "(none)";
    }
    static int stored_int(const char *name)
    {
        int v = -12345;
        get_config_int(name, v);
        return v;
    }
};

// A click makes a key box wait; the next key or button binds, is stored and shown; Esc, a reserved key or a
// click elsewhere does not bind, and a key over a box that was not clicked changes nothing.
TEST_F(GameobjScreens, ControlsRebindThroughKeyBoxes)
{
    open(game_controls_screen, game_controls_screen_Class::createScreen);
    ASSERT_NE(key_box(BUTTON_SPELLS), nullptr);
    struct Case
    {
        const char *what;
        int button;
        void (*input)(GuiElement *box);
        int key;            // the binding afterwards
        const char *store;  // its stored value
    } cases[] = {
        {"key", BUTTON_FORWARD, [](GuiElement *b) { click(b), key('I'); }, 'I', "#73"},
        {"mouse button", BUTTON_LSPELL,
         [](GuiElement *b) { click(b), move_to(b->rect), press_button(VK_RBUTTON, INPUT_MOD_RBUTTON), tick(); },
         VK_RBUTTON, "#2"},
        {"escape", BUTTON_BACK, [](GuiElement *b) { click(b), key(VK_ESCAPE), key('Z'); }, 'S', "(none)"},
        {"reserved then key", BUTTON_UP, [](GuiElement *b) { click(b), key(VK_F9), key('Q'); }, 'Q', "#81"},
        {"click elsewhere", BUTTON_DOWN,
         [](GuiElement *b) { click(b), click(key_box(BUTTON_TURBO)), key(VK_ESCAPE), key('J'); }, 'C', "(none)"},
        {"hover only", BUTTON_MAP, [](GuiElement *b) { move_to(b->rect), tick(), key('K'); }, VK_TAB, "(none)"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        GuiElement *box = key_box(c.button);
        c.input(box);
        EXPECT_EQ(button_keys[c.button], c.key);
        const std::string name = std::string("B_") + (c.button == BUTTON_FORWARD  ? "forward"
                                                      : c.button == BUTTON_LSPELL ? "lspell"
                                                      : c.button == BUTTON_BACK   ? "back"
                                                      : c.button == BUTTON_UP     ? "up"
                                                      : c.button == BUTTON_DOWN   ? "down"
                                                                                  : "map");
        EXPECT_EQ(stored(name.c_str()), c.store);
        EXPECT_FALSE(box->flags & gom::MENU_ARMED);
    }

    // Esc with no box waiting is the screen's Back: outside the main menu that is the game menu.
    key(VK_ESCAPE);
    ASSERT_NE(game_menu_screen, nullptr);
    EXPECT_EQ(cur_game_screen, game_menu_screen);

    // The new binding is what play reads, and a new start loads it.
    push_input_event(INPUT_KEY_DOWN, 'I', 0, 0, 0, 0);
    EXPECT_TRUE(button_down(BUTTON_FORWARD));
    clear_input();
    init_controls();
    EXPECT_EQ(button_keys[BUTTON_FORWARD], 'I');
}

// Each control of the Options screen changes its setting at once and stores it; graphics quality is stored
// for the next start and leaves the running quality alone.
TEST_F(GameobjScreens, OptionsAreStoredAndApplied)
{
    const bool oldInvert = invert_mouse_y, oldObjShadows = use_obj_shadows, oldPpaa = use_ppaa;
    const int oldLand = land_shadow_quality, oldQuality = gfx_quality;
    invert_mouse_y = false, use_obj_shadows = true, use_ppaa = false, land_shadow_quality = 2, gfx_quality = 1;
    open(game_options_screen, game_options_screen_Class::createScreen);

    click(find(gom::MENU_CHECK, 2));
    EXPECT_TRUE(invert_mouse_y);
    EXPECT_EQ(stored_int("invert_mouse_y"), 1);
    click(find(gom::MENU_CHECK, 0));
    EXPECT_FALSE(use_obj_shadows);
    EXPECT_EQ(stored_int("flags"), 4) << "vertical sync kept at its default, object shadows off";
    click(find(gom::MENU_CHECK, 1));
    EXPECT_TRUE(use_ppaa);
    EXPECT_EQ(stored_int("flags"), 6);
    click(find(gom::MENU_CHECK, 2));
    EXPECT_FALSE(invert_mouse_y);
    EXPECT_EQ(stored_int("invert_mouse_y"), 0);

    click(find(gom::MENU_RADIO, 2)); // land shadows
    EXPECT_EQ(land_shadow_quality, 0);
    EXPECT_EQ(stored_int("land_shadows"), 0);
    EXPECT_TRUE(find(gom::MENU_RADIO, 2)->getChecked());
    EXPECT_FALSE(find(gom::MENU_RADIO, 4)->getChecked());
    click(find(gom::MENU_RADIO, 0)); // graphics quality
    EXPECT_EQ(stored("gfx_quality"), "low");
    EXPECT_EQ(gfx_quality, 1);

    // The slider follows a drag along its track: the middle is half the volume.
    GuiElement *slider = find(gom::MENU_SLIDER);
    ASSERT_NE(slider, nullptr);
    const float y = 0.5f * (slider->rect.y() + slider->rect.w());
    const float mid = 0.5f * (slider->rect.x() + slider->rect.z());
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, int(slider->rect.z()) - 4, int(y));
    push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, INPUT_MOD_LBUTTON, int(slider->rect.z()) - 4, int(y));
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, INPUT_MOD_LBUTTON, int(mid), int(y));
    push_input_event(INPUT_BUTTON_UP, VK_LBUTTON, 0, 0, int(mid), int(y));
    tick();
    EXPECT_NEAR(stored_int("music_volume"), 5000, 300);
    EXPECT_NEAR(slider->getValue(), 0.5, 0.03);

    invert_mouse_y = oldInvert, use_obj_shadows = oldObjShadows, use_ppaa = oldPpaa;
    land_shadow_quality = oldLand, gfx_quality = oldQuality;
}

// The pointer resting on an element with a tooltip shows it after a moment; moving off hides it.
TEST_F(GameobjScreens, TooltipShowsAndHides)
{
    open(game_options_screen, game_options_screen_Class::createScreen);
    auto tip = []() -> GuiElement * {
        if (!tooltip_screen || !tooltip_screen->root || tooltip_screen->root->children.count == 0)
            return nullptr;
        return static_cast<GuiElement *>(tooltip_screen->root->children[0]);
    };
    move_to(find(gom::MENU_CHECK, 2)->rect);
    tick(0.05f);
    ASSERT_NE(tip(), nullptr);
    EXPECT_TRUE(tip()->flags & gom::MENU_HIDDEN) << "not at once";
    for (int i = 0; i < 10; i++)
        tick(0.05f);
    EXPECT_FALSE(tip()->flags & gom::MENU_HIDDEN);

    // Over an element without a tooltip (the title) it goes.
    move_to(find(gom::MENU_TITLE)->rect);
    tick(0.05f);
    EXPECT_TRUE(tip()->flags & gom::MENU_HIDDEN);

    // Closing the menu takes it away too.
    move_to(find(gom::MENU_CHECK, 0)->rect);
    for (int i = 0; i < 10; i++)
        tick(0.05f);
    EXPECT_FALSE(tip()->flags & gom::MENU_HIDDEN);
    close_game_menu();
    tick(0.05f);
    EXPECT_TRUE(tip()->flags & gom::MENU_HIDDEN);
}

// A right click on a world of the universe map opens the world script's context menu by it: its entries in
// order up to one without text, a {world = n} entry travels as the enter screen does, any other goes to the script as an event; a
// press outside or Esc closes it without touching the map, and a world without entries opens nothing.
TEST_F(GameobjScreens, UniverseMapContextMenu)
{
    HSQUIRRELVM vm = sqbind::open_vm(1024);
    ASSERT_NE(vm, nullptr);
    world_script.vm = vm;
    const char *script = R"(
        ::events <- [];
        function get_world_ctx_menu(w) {
            if (w.index == 1) return null;
            return [{text = "Travel to " + w.name, event = {world = w.index}}, {text = "Look", event = "look"},
                    {event = "no text ends the list"}, {text = "Hidden", event = "hidden"}];
        }
        function process_event(ev) { ::events.append(typeof ev == "table" ? "world " + ev.world : ev); }
        function get_world_tooltip(w) { return null; }
        ::universe <- {worlds = [{index = 0, name = "Ash", x = -200.0, y = 0.0, size = 40.0},
                                 {index = 1, name = "Brine", x = 200.0, y = 0.0, size = 40.0}]};
    )";
    ASSERT_TRUE(sqbind::compile_buffer(vm, script, SQInteger(strlen(script)), "test"));
    sq_pushroottable(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQFalse)));
    sq_pop(vm, 1);
    fetch_world_script_funcs();
    sq_pushroottable(vm);
    sq_pushstring(vm, "universe", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm, -2)));
    sqbind::SqObject uni;
    uni.fromStack(vm, -1);
    sq_pop(vm, 2);
    set_universe(uni);
    uni.release();
    fetch_universe_data();
    auto events = [&] {
        std::string out;
        sq_pushroottable(vm);
        sq_pushstring(vm, "events", -1);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_get(vm, -2)));
        for (SQInteger i = 0; i < sq_getsize(vm, -1); i++)
        {
            sq_pushinteger(vm, i);
            const SQChar *t = "";
            if (SQ_SUCCEEDED(sq_get(vm, -2)))
                sq_getstring(vm, -1, &t), sq_pop(vm, 1);
            out += std::string(out.empty() ? "" : ", ") + t;
        }
        sq_pop(vm, 2);
        return out;
    };

    open(universe_screen, universe_screen_Class::createScreen);
    auto *map = static_cast<UniverseMapElement *>(find(gom::MENU_MAP));
    ASSERT_NE(map, nullptr);
    auto right_click_world = [&](float wx) {
        push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, int(wx * map->scaleX + map->offsetX), int(map->offsetY));
        press_button(VK_RBUTTON, INPUT_MOD_RBUTTON);
        tick();
    };
    // The menu's entries: the buttons besides the screen's own.
    auto entries = [&] {
        int n = 0;
        while (find(gom::MENU_BUTTON, n))
            n++;
        return n - 1;
    };
    auto entry = [&](int i) { return find(gom::MENU_BUTTON, i + 1); }; // after the screen's own button

    right_click_world(200.f);
    EXPECT_EQ(entries(), 0) << "Brine has no menu";
    right_click_world(-200.f);
    EXPECT_EQ(entries(), 2) << "an entry without text ends the list";
    const vec4f box = entry(0)->rect;
    EXPECT_GE(box.x(), 0.f);
    EXPECT_LE(box.z(), 1280.f);

    click(entry(1));
    EXPECT_EQ(events(), "look");
    EXPECT_EQ(entries(), 0) << "an entry closes the menu";
    EXPECT_EQ(cur_game_screen, universe_screen);

    // A press outside closes it and picks nothing, even on a world.
    right_click_world(-200.f);
    ASSERT_EQ(entries(), 2);
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, int(200.f * map->scaleX + map->offsetX), int(map->offsetY));
    press_button(VK_LBUTTON, INPUT_MOD_LBUTTON);
    tick();
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(cur_game_screen, universe_screen) << "the press went nowhere";
    right_click_world(-200.f);
    key(VK_ESCAPE);
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(cur_game_screen, universe_screen) << "Esc closed only the menu";

    should_close_game_menu = false;
    right_click_world(-200.f);
    click(entry(0));
    EXPECT_EQ(events(), "look, world 0");
    EXPECT_TRUE(should_close_game_menu) << "travelling enters the world";
    should_close_game_menu = false;

    close_game_menu();
    release_universe_data();
    for (auto *f : {&get_world_tooltip_func, &get_world_ctx_menu_func, &generate_universe_func})
        f->release();
    for (auto *f : {&generate_world_func, &process_event_func, &update_script_func, &activate_current_world_func,
                    &set_pal_color_func})
        f->release();
    world_script.vm = nullptr;
    sqbind::close_vm(vm);
}

class GameobjPortals : public GameobjScreens
{
protected:
    GameMode *oldMode = nullptr;
    HSQUIRRELVM vm = nullptr;

    void SetUp() override
    {
        GameobjScreens::SetUp();
        using namespace HeightmapData;
        for (int i = 0; i < HMAP_CELLS; i++)
        {
            hmap[i] = target_hmap[i] = 5.f;
            water_buf0[i >> 8][i & 255] = water_buf1[i >> 8][i & 255] = Water{};
        }
        init_gameobj();
        local_player_obj()->afterNewWorld();
        init_main_menu_modes();
        oldMode = cur_game_mode;
        cur_game_mode = play_mode;
        vm = sqbind::open_vm(1024);
        bind_gameobj(vm);
    }
    void TearDown() override
    {
        sqbind::close_vm(vm);
        cur_game_mode = oldMode;
        close_gameobj();
        GameobjScreens::TearDown();
    }
    bool run(const char *text)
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
    // The player moved to p by its controls (it keeps above the land).
    static void fly_to(vec4f p)
    {
        const vec4f q = local_player->getPos();
        local_player->moveByControls(0.05f, 1.f, p - q, matrix_identity(), 0);
    }
};

TEST_F(GameobjPortals, PlacedByScriptEnteredByFlyingThroughOrBySpell)
{
    struct Placement
    {
        const char *script;
        bool ok;
    } placements[] = {
        {"place_portal(100, 60, 3);", true},
        {"place_portal(100, 60, -1);", false},
        {"place_portal(100, 60, \"a\");", false},
        {"place_portal(1e30 * 1e30, 60, 2);", false},
    };
    for (const Placement &c : placements)
        EXPECT_EQ(run(c.script), c.ok) << c.script;
    ASSERT_EQ(WorldPortal_list.size(), 1);
    update_gameobj(0.05f);
    const vec4f at = reinterpret_cast<GameObjBase *>(WorldPortal_list[0])->getPos();
    EXPECT_FLOAT_EQ(at.x(), 100.f);
    EXPECT_FLOAT_EQ(at.y(), 10.f) << "over the land";

    struct Step
    {
        const char *what;
        vec4f to;
        GameMode *expect;
    } steps[] = {
        {"far away", vec4f(100, 20, 100, 1), play_mode},
        {"through it", at, warp_mode},
        {"still inside after the warp", at + vec4f(1, 0, 0, 0), play_mode},
        {"away", vec4f(130, 20, 60, 1), play_mode},
        {"beside it, out of reach", at + vec4f(6, 0, 0, 0), play_mode},
        {"through it again, from across the seam", at + vec4f(-256 + 2, 1, 0, 0), warp_mode},
    };
    for (const Step &s : steps)
    {
        SCOPED_TRACE(s.what);
        cur_game_mode = play_mode;
        fly_to(s.to);
        update_gameobj(0.05f);
        EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(s.expect));
    }

    // The portal spell, found lying in the world and picked up (on the left button of an empty grid), cast
    // while looking down near the portal from far above it.
    cur_game_mode = play_mode;
    ASSERT_TRUE(run("place_spell(160, 160, \"UsePortalSpell\");"));
    fly_to(vec4f(160, 8, 160, 1));
    update_gameobj(0.05f);
    fly_to(vec4f(100, 40, 75, 1));
    update_gameobj(0.05f);
    cur_view_itm = matrix_identity();
    cur_view_itm.row[1] = vec4f(0, 0, 1, 0);
    cur_view_itm.row[2] = vec4f(0, -1, 0, 0);
    cur_view_itm.row[3] = vec4f(100, 40, 68, 1);
    push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, INPUT_MOD_LBUTTON, 0, 0);
    update_spells_ui(0.05f);
    clear_input();
    EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(warp_mode));
    // Aimed far from any portal it does nothing.
    cur_game_mode = play_mode;
    cur_view_itm.row[3] = vec4f(30, 40, 200, 1);
    fly_to(vec4f(30, 40, 200, 1));
    push_input_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, INPUT_MOD_LBUTTON, 0, 0);
    update_spells_ui(0.05f);
    clear_input();
    EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(play_mode));

    // A new world takes its portals away with the other objects.
    remove_all_gameobj();
    EXPECT_EQ(WorldPortal_list.size(), 0);
}

} // namespace
