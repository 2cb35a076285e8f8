// The keys of every mode and the developer keys on a real window: each case presses one key (Ctrl held through
// the X server when the case asks for it) in one mode and checks what changed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "game/gameModes.h"
#include "game/mainMenu.h"
#include "game/moduleFuncs.h"
#include "game/scene.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "platform/window.h"
#include "render/postfx.h"
#include "render/visualLog.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/worldScript.h"

namespace
{

// A mode that does nothing when entered, updated or drawn. The key cases only compare mode
// pointers, so they can be in the main menu or the universe without the work of the real modes.
struct StandInMode : GameMode
{
    void enter(GameMode *) override {}
    void leave(GameMode *) override {}
    void update(float) override {}
    void render(float) override {}
    void draw2d(float) override {}
};

StandInMode main_menu_stand_in, universe_stand_in;
// The first two count sound hooks, not worlds: generations goes up for each "enter_world" sound,
// main_menu_generations for each request to stop all sounds. A game world therefore shows as 1 and
// 1, the menu world as 0 and 2.
int generations, main_menu_generations, monster_toggles, mana_toggles, cheat_menus;

// Gives the command's exit code, or -1 when it did not exit normally, so comparing with 0 covers
// both kinds of failure.
int sh(const std::string &cmd)
{
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The --sync option makes xdotool wait until a window of that class exists. The result is empty
// when the command can't start or prints nothing; otherwise the trailing newline is cut off, so
// that the id can be put into another command line.
std::string window_id()
{
    FILE *p = popen("xdotool search --sync --limit 1 --class GlimmerdeepsWindow", "r");
    char buf[64] = {0};
    if (p)
    {
        if (!fgets(buf, sizeof(buf), p))
            buf[0] = 0;
        pclose(p);
    }
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// One row of the key table. ctrl is held for real through the X server, while active is only
// written to isAppActive around the key handling. check runs with Ctrl still down and isAppActive
// true again.
struct KeyCase
{
    const char *name;
    GameMode *mode;
    int key;
    bool ctrl;
    bool active;
    std::function<void()> check;
};

struct KeysTest : ::testing::Test
{
    std::string xid;

    void SetUp() override
    {
        register_window_class();
        ASSERT_TRUE(create_app_window("Glimmerdeeps scene keys", 320, 240, false));
        init_input(app_hwnd);
        xid = window_id();
        ASSERT_FALSE(xid.empty());
        ASSERT_EQ(sh("xdotool windowfocus --sync " + xid), 0);
        // Focus arrives as a window message, so messages are pumped until the program itself has
        // noticed it.
        ASSERT_TRUE(pump_until([] { return isAppActive; }));

        main_menu_mode = &main_menu_stand_in;
        universe_mode = &universe_stand_in;
        world_script_hooks.stop_all_sounds = [] { main_menu_generations++; };
        world_script_hooks.play_sound_event = [](const char *name) { generations += !strcmp(name, "enter_world"); };
        toggle_monster_spawn = [] { monster_toggles++; };
        toggle_mana_cheat = [] { mana_toggles++; };
        open_cheat_menu = [] { cheat_menus++; };
    }

    void TearDown() override
    {
        // Released unconditionally: the X server outlives the test, and a case that stopped early
        // would otherwise leave Ctrl down for the next one.
        sh("xdotool keyup ctrl");
        set_game_mode(nullptr);
        main_menu_mode = universe_mode = nullptr;
        world_script_hooks = WorldScriptHooks();
        clear_gameobj_funcs();
        clear_input();
        destroy_app_window();
        isAppActive = false;
    }

    // Pumps messages before each look at cond, so even ms = 0 gives one try. Only the 5 ms sleeps
    // are counted: the default of 3000 allows 601 looks, and the real time can be longer if
    // pumping or cond is slow.
    static bool pump_until(const std::function<bool()> &cond, int ms = 3000)
    {
        for (int waited = 0;; waited += 5)
        {
            pump_window_messages();
            if (cond())
                return true;
            if (waited >= ms)
                return false;
            SDL_Delay(5);
        }
    }

    // The X server delivers the key some time after xdotool returns, so this waits until
    // getKeyState agrees with what was asked.
    void hold_ctrl(bool on)
    {
        ASSERT_EQ(sh(std::string("xdotool ") + (on ? "keydown" : "keyup") + " ctrl"), 0);
        ASSERT_TRUE(pump_until([on] { return getKeyState(VK_CONTROL) == on; })) << "Ctrl " << on;
    }

    void run(const KeyCase &c)
    {
        SCOPED_TRACE(c.name);
        // All rows share one window and one set of globals, so everything a check looks at is
        // reset here. Without that, a toggle left on by one row would be switched off by the next.
        show_fps = use_postfx = use_ppaa = log_sound_events = false;
        generations = main_menu_generations = monster_toggles = mana_toggles = cheat_menus = 0;
        game_menu_mode->returnMode = nullptr;
        clear_visual_log();
        set_game_mode(c.mode);
        hold_ctrl(c.ctrl);
        // Drops whatever arrived while hold_ctrl pumped messages, so that the key pushed next is
        // the only event in the queue.
        clear_input();
        push_input_event(INPUT_KEY_DOWN, c.key, 0, 0, 0, 0);
        // Set after the last pumping, since window messages also change this flag.
        isAppActive = c.active;
        handle_game_keys();
        isAppActive = true;
        clear_input();
        c.check();
        hold_ctrl(false);
        set_error_message(nullptr);
    }
};

// The mode is not covered, so rows where it could change compare cur_game_mode themselves. One sum
// is enough for the counters, as they start at zero and only grow.
void nothing_changed()
{
    EXPECT_FALSE(show_fps || use_postfx || use_ppaa || log_sound_events);
    EXPECT_EQ(generations + main_menu_generations + monster_toggles + mana_toggles + cheat_menus, 0);
}

TEST_F(KeysTest, KeyTable)
{
    GameMode *play = play_mode, *dev = dev_mode, *menu = game_menu_mode;
    GameMode *main = &main_menu_stand_in, *uni = &universe_stand_in;
    const KeyCase cases[] = {
        {"F1 shows help and statistics", play, VK_F1, false, true, [] { EXPECT_TRUE(show_fps); }},
        {"nothing while the window is inactive", play, VK_F1, false, false, [play] {
             nothing_changed();
             EXPECT_EQ(cur_game_mode, play);
         }},
        {"inactive: not even F9", dev, VK_F9, true, false, [dev] { EXPECT_EQ(cur_game_mode, dev); }},
        {"F5 toggles post-effects", dev, VK_F5, false, true, [] { EXPECT_TRUE(use_postfx); }},
        {"F6 toggles anti-aliasing", play, VK_F6, false, true, [] { EXPECT_TRUE(use_ppaa); }},
        {"F9 from play", play, VK_F9, false, true, [dev] { EXPECT_EQ(cur_game_mode, dev); }},
        {"F9 from developer mode", dev, VK_F9, false, true, [play] { EXPECT_EQ(cur_game_mode, play); }},
        {"F9 from the main menu", main, VK_F9, false, true, [dev] { EXPECT_EQ(cur_game_mode, dev); }},
        {"Esc from play opens the menu", play, VK_ESCAPE, false, true, [menu, play] {
             EXPECT_EQ(cur_game_mode, menu);
             EXPECT_EQ(game_menu_mode->returnMode, play);
         }},
        {"Esc in the menu changes nothing", menu, VK_ESCAPE, false, true, [menu] {
             EXPECT_EQ(cur_game_mode, menu);
             EXPECT_EQ(game_menu_mode->returnMode, nullptr) << "not entered again";
         }},
        {"Esc in the main menu does nothing", main, VK_ESCAPE, false, true, [main] { EXPECT_EQ(cur_game_mode, main); }},
        {"Esc in the universe opens the menu", uni, VK_ESCAPE, false, true, [menu, uni] {
             EXPECT_EQ(cur_game_mode, menu);
             EXPECT_EQ(game_menu_mode->returnMode, uni);
         }},
        {"G in play needs Ctrl", play, 'G', false, true, [] { nothing_changed(); }},
        {"Ctrl-G in play makes a game world", play, 'G', true, true, [] { EXPECT_EQ(generations, 1); }},
        {"G in developer mode makes a game world", dev, 'G', false, true, [] {
             EXPECT_EQ(generations, 1);
             EXPECT_EQ(main_menu_generations, 1) << "sounds stopped once, before generating";
         }},
        {"Ctrl-G in the main menu makes the menu world", main, 'G', true, true, [main] {
             EXPECT_EQ(generations, 0);
             EXPECT_EQ(main_menu_generations, 2) << "sounds stopped before and instead of the entry sound";
             EXPECT_EQ(cur_game_mode, main);
         }},
        {"H floods the land", dev, 'H', false, true, [] {
             // Two cells far apart stand for the whole flooded grid.
             EXPECT_FLOAT_EQ(HeightmapData::water[7][9].depth, 1.f);
             EXPECT_FLOAT_EQ(HeightmapData::water[200][100].depth, 1.f);
         }},
        {"H in play needs Ctrl", play, 'H', false, true, [] { EXPECT_EQ(HeightmapData::water[7][9].depth, 0.f); }},
        {"Ctrl-M toggles monsters", play, 'M', true, true, [] { EXPECT_EQ(monster_toggles, 1); }},
        {"M needs Ctrl also in developer mode", dev, 'M', false, true, [] { EXPECT_EQ(monster_toggles, 0); }},
        {"Ctrl-N toggles the mana cheat", dev, 'N', true, true, [] { EXPECT_EQ(mana_toggles, 1); }},
        {"Ctrl-F12 opens the cheat menu", play, VK_F12, true, true, [menu, play] {
             EXPECT_EQ(cur_game_mode, menu);
             EXPECT_EQ(game_menu_mode->returnMode, play);
             EXPECT_EQ(cheat_menus, 1);
         }},
        {"Ctrl-F3 logs sound events", play, VK_F3, true, true, [] {
             EXPECT_TRUE(log_sound_events);
             ASSERT_EQ(visual_log_count(), 1);
             EXPECT_STREQ(visual_log_line(0), "logging sound events");
         }},
    };
    for (const KeyCase &c : cases)
    {
        // Dry land before every row: the flood of one row would otherwise break the later check
        // that H without Ctrl leaves the depth at 0.
        for (auto &row : HeightmapData::water_buf0)
            for (auto &w : row)
                w = HeightmapData::Water{0, 0, 0, 0};
        // water is a pointer, so it is aimed back at the buffer just cleared, whichever one it was
        // left on.
        HeightmapData::water = HeightmapData::water_buf0;
        run(c);
    }
}

TEST_F(KeysTest, CtrlF3AgainStopsLoggingAndEmptiesTheLog)
{
    set_game_mode(dev_mode);
    log_sound_events = true;
    // An entry is needed beforehand, or the final count of 0 would not show that the key emptied
    // the log.
    visual_log("sound event 'enter_world'");
    hold_ctrl(true);
    push_input_event(INPUT_KEY_DOWN, VK_F3, 0, 0, 0, 0);
    handle_game_keys();
    EXPECT_FALSE(log_sound_events);
    EXPECT_EQ(visual_log_count(), 0);
}

TEST_F(KeysTest, RErodesAndMorphsFromTheOldLand)
{
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        // A sawtooth of 32 columns, 0 to 31, raised by 0.1 a row. Cell 1000 is row 3, column 232,
        // so its height is 232 % 32 + 0.3 = 8.3. The flat target of 3 is easy to tell from it,
        // which lets the checks below see which land ended up where.
        HeightmapData::hmap[i] = float((i & 255) % 32) + float(i >> 8) * 0.1f;
        HeightmapData::target_hmap[i] = 3.f;
    }
    set_game_mode(dev_mode);
    // Cleared first, so that finding it true afterwards shows that the key asked for the update.
    HeightmapRenderer::fullUpdate = false;
    push_input_event(INPUT_KEY_DOWN, 'R', 0, 0, 0, 0);
    handle_game_keys();
    for (int i : {0, 1000, 40000, 65535})
        EXPECT_EQ(HeightmapData::hmap[i], 3.f) << "the land shown is the old target, morphing to the eroded one";
    int eroded = 0;
    for (int i = 0; i < HMAP_CELLS; i++)
        eroded += HeightmapData::target_hmap[i] != float((i & 255) % 32) + float(i >> 8) * 0.1f;
    EXPECT_GT(eroded, 1000) << "the target is the eroded land";
    EXPECT_TRUE(HeightmapRenderer::fullUpdate);
}


// Records the move it is given instead of carrying it out. When no move is passed on, lastMove
// keeps the zero set before the update, which reads as standing still.
struct MovePlayer : LocalPlayerControl
{
    vec4f lastMove = v_zero();
    void moveByControls(float, float, vec4f move, const Matrix44 &, int) override { lastMove = move; }
    vec4f getPos() override { return vec4f(0, 0, 0, 1); }
    void resetFlyControl() override {}
};

// Movement reads the key bindings, in play and in developer flight: a Forward stored as "#73" moves on I and
// no longer on W; an arrow key moves as an extra default until a binding claims it.
TEST_F(KeysTest, MovementFollowsTheKeyBindings)
{
    int saved[NUM_BUTTONS];
    memcpy(saved, button_keys, sizeof(saved));
    MovePlayer player;
    local_player = &player;
    struct Case
    {
        const char *what, *xkey;
        int vk;
        int forward; // +1 forward, -1 back, 0 still
    } cases[] = {
        {"rebound Forward", "i", 'I', 1},
        {"the old Forward key", "w", 'W', 0},
        {"an unclaimed arrow", "Up", VK_UP, 1},
        {"an arrow bound to Back", "Up", VK_UP, -1},
    };
    // 73 is the code of 'I'. Back is left alone until the last row, which needs the rows in this
    // order: the arrow has to be tried unclaimed before it is bound.
    button_keys[BUTTON_FORWARD] = 73;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.forward < 0)
            button_keys[BUTTON_BACK] = VK_UP;
        // With no yaw, pitch or roll, forward is along +z, so the sign of z alone tells the
        // direction for both the player and the camera.
        camera_yaw = camera_pitch = camera_roll = 0.f;
        // Rows press the same direction again shortly after one another, so nothing of an earlier
        // tap may carry over into this one.
        forward_tap_timer = back_tap_timer = 0.f;
        dash_dir = 0;
        ASSERT_EQ(sh(std::string("xdotool keydown ") + c.xkey), 0);
        // The key is pressed for real, and movement is updated only once the key state shows it.
        ASSERT_TRUE(pump_until([&] { return getKeyState(c.vk); }));
        player.lastMove = v_zero();
        update_player_movement(0.05f);
        // Starting from the origin, the camera's z after one update is the distance flown, and its
        // sign the direction.
        set_camera_pos(vec4f(0, 0, 0, 1));
        update_fly_camera(0.05f);
        const float fly = camera_pos.z();
        ASSERT_EQ(sh(std::string("xdotool keyup ") + c.xkey), 0);
        // The last two rows use the same key. Without waiting for the release, the next row could
        // take the old press for its own.
        ASSERT_TRUE(pump_until([&] { return !getKeyState(c.vk); }));
        clear_input();
        // The difference of the two comparisons is the sign: z = 0.4 gives 1 - 0 = 1, z = -0.4
        // gives 0 - 1 = -1, and zero gives 0.
        EXPECT_EQ((player.lastMove.z() > 0) - (player.lastMove.z() < 0), c.forward) << player.lastMove.z();
        EXPECT_EQ((fly > 0) - (fly < 0), c.forward) << fly;
    }
    // player lives on this function's stack, so the global pointer must not outlast it.
    local_player = nullptr;
    memcpy(button_keys, saved, sizeof(saved));
}

// F9 in the main menu leaves for developer mode, whose camera keeps no roll from the menu's flight.
TEST_F(KeysTest, F9FromTheMainMenuLeavesNoRoll)
{
    init_main_menu_modes();
    GameMode *menu = main_menu_mode;
    ASSERT_NE(menu, &main_menu_stand_in);
    set_game_mode(menu);
    // 100 steps of 0.05 are five seconds of flight, enough to be in a turn. The roll must be
    // non-zero here, or the zero expected at the end would prove nothing.
    for (int i = 0; i < 100; i++)
        menu->update(0.05f);
    ASSERT_NE(camera_roll, 0.f) << "the flight banks in its turns";
    clear_input();
    push_input_event(INPUT_KEY_DOWN, VK_F9, 0, 0, 0, 0);
    // The key goes through the menu's own update rather than a direct call of handle_game_keys, so
    // a roll written later in that same update would also be caught.
    menu->update(0.05f);
    clear_input();
    EXPECT_EQ(cur_game_mode, dev_mode);
    EXPECT_EQ(camera_roll, 0.f);
    set_game_mode(nullptr);
}

} // namespace
