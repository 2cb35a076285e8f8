// The game executable end to end under Xvfb: start-up and shut-down order, keys, a click and screenshots, closing
// the window and SIGTERM, fatal start-up errors, and the command-line switches.
#include "gameRig.h"

extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

namespace
{

using namespace host_test;

const std::vector<std::string> startup_lines = {
    "app path: '", "Graphics quality: high", "game_rnd_seed=", "generated world in", "total start-up time: ",
    "free video memory: "};
// The sound output closes before the device, the device before the end.
const std::vector<std::string> shutdown_lines = {"closing...", "closing BASS", "close d3d", "closed all systems"};

TEST(HostEndToEnd, PlaysThroughMenuDevAndPlayModesThenClosesTheWindow)
{
    Game game;
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    std::string text = game.text();
    size_t gen = text.find("generated world in ");
    if (gen != std::string::npos)
        printf("[ figures ] main_menu: %s\n", text.substr(gen, text.find('\n', gen) - gen).c_str());
    std::string win = find_window();
    ASSERT_FALSE(win.empty()) << game.text();
    sh("xdotool windowfocus --sync " + win + " 2>/dev/null");
    // The splash is a flat screen with a line of text; the first world frame makes the shot many times larger.
    std::string first = shot_path("1_main_menu");
    bool world_shown = false;
    while (!world_shown && game.seconds_since_start() < 90)
    {
        ASSERT_EQ(sh("import -window root " + first), 0);
        struct stat st;
        world_shown = stat(first.c_str(), &st) == 0 && st.st_size > 100000;
    }
    ASSERT_TRUE(world_shown);
    printf("[ figures ] start to the first main-menu frame: %.2f s\n", game.seconds_since_start());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(sh("import -window root " + shot_path("2_main_menu_later")), 0);

    ASSERT_EQ(sh("xdotool key F9"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(sh("import -window root " + shot_path("3_dev_mode")), 0);

    ASSERT_EQ(sh("xdotool key F9"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(sh("xdotool mousemove --window " + win + " 320 200 click 1"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(sh("import -window root " + shot_path("4_play_mode_click")), 0);

    ASSERT_EQ(sh("xdotool key alt+F4"), 0);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    text = game.text();
    expect_in_order(text, startup_lines);
    expect_in_order(text, shutdown_lines);
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

TEST(HostEndToEnd, SigtermShutsDownInOrder)
{
    Game game;
    game.start();
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    std::string text = game.text();
    expect_in_order(text, startup_lines);
    expect_in_order(text, shutdown_lines);
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

TEST(HostEndToEnd, FatalStartupErrorsExit100WithTheirMessage)
{
    struct Case
    {
        const char *omit;
        const char *message;
    };
    const Case cases[] = {
        {"sky.nut", "ERROR: error in sky script"},
        {"gameobj.dll", "ERROR: can't load gameobj.dll"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.omit);
        Game game({c.omit});
        game.start();
        EXPECT_EQ(game.wait_exit(90), 100) << game.text();
        std::string text = game.text();
        expect_in_order(text, {c.message, "closing...", "closed all systems"});
        EXPECT_EQ(text.find("total start-up time"), std::string::npos);
    }
}

TEST(HostEndToEnd, CommandLineSwitchesTable)
{
    struct Case
    {
        std::vector<std::string> args;
        int width, height;  // the window's size, 0 = not checked
        const char *logged; // a line the start-up logs, or null
    };
    const Case cases[] = {
        {{"-720"}, 1280, 720, "Graphics quality: high"},
        {{"-720", "-360"}, 640, 360, nullptr},
        {{"-1024", "-gfx-low"}, 1280, 1024, "Graphics quality: low"},
        {{"-fullscr", "-win", "-360", "-gfx-low", "-gfx-high"}, 640, 360, "Graphics quality: high"},
    };
    for (const Case &c : cases)
    {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Game game;
        game.start(c.args);
        ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
        std::string win = find_window();
        ASSERT_FALSE(win.empty());
        std::string geometry = run_output("xdotool getwindowgeometry --shell " + win);
        if (c.width)
        {
            EXPECT_NE(geometry.find("WIDTH=" + std::to_string(c.width) + "\n"), std::string::npos) << geometry;
            EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(c.height)), std::string::npos) << geometry;
        }
        if (c.logged)
        {
            EXPECT_NE(game.text().find(c.logged), std::string::npos) << game.text();
        }
        kill(game.pid, SIGTERM);
        EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    }
}

} // namespace
