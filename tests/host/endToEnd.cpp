// The game executable end to end under Xvfb: start-up and shut-down order, keys, a click and screenshots, closing
// the window and SIGTERM, fatal start-up errors, and the command-line switches.
#include "windowPicture.h"

extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

namespace
{

using namespace host_test;
using namespace host_picture;

// The error bar: the top rows of the window under a translucent dark red.
bool error_bar_shown(const Image &img)
{
    int red = 0, all = 0;
    for (int y = 0; y < 8 && y < img.h; y++)
        for (int x = 0; x < img.w; x += 2, all++)
        {
            const unsigned char *p = img.at(x, y);
            red += p[0] > 70 && p[1] < 70 && p[2] < 70;
        }
    return all > 0 && red * 10 >= all * 9;
}

// The error text's yellow glyph pixels.
bool yellow(const unsigned char *p) { return p[0] > 200 && p[1] > 180 && p[2] < 100; }

const std::vector<std::string> startup_lines = {
    "app path: '", "Graphics quality: high", "game_rnd_seed=", "generated world in", "total start-up time: ",
    "free video memory: "};
// The sound output closes before the device, the device before the end.
const std::vector<std::string> shutdown_lines = {"closing...", "closing BASS", "close d3d", "closed all systems"};

// Each step waits for what it causes: the first world frame, then the help text of each mode (developer mode's
// has one line fewer than the others'), then the click in play mode.
TEST(HostEndToEnd, PlaysThroughMenuDevAndPlayModesThenClosesTheWindow)
{
    Game game;
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 300)) << game.text();
    std::string text = game.text();
    size_t gen = text.find("generated world in ");
    if (gen != std::string::npos)
        printf("[ figures ] main_menu: %s\n", text.substr(gen, text.find('\n', gen) - gen).c_str());
    std::string win = find_window();
    ASSERT_FALSE(win.empty()) << game.text();
    Image img;
    ASSERT_TRUE(wait_for_picture(win, img, 300, world_shown, "1_main_menu")) << colour_count(img);
    printf("[ figures ] start to the first main-menu frame: %.2f s\n", game.seconds_since_start());

    // F1 shows the help of the mode; the menu shows the game's. A busy machine may draw a frame a second or
    // less, so every step waits minutes for what it causes before the next key.
    ASSERT_EQ(press(win, "F1"), 0);
    ASSERT_TRUE(wait_for_picture(win, img, 300, [](const Image &i) { return lowest_white_text_row(i) > 0; },
                                 "2_main_menu_help"));
    const int menu_help = lowest_white_text_row(img);

    const int dev_help = switch_mode_seen(win, menu_help, true, 300, "3_dev_mode");
    ASSERT_GT(dev_help, 0) << "developer mode's help did not appear below " << menu_help;
    ASSERT_GT(switch_mode_seen(win, dev_help, false, 300, "4_play_mode"), 0)
        << "play mode's help did not appear below " << dev_help;
    ASSERT_EQ(sh("xdotool mousemove --window " + win + " 320 200 click 1"), 0);
    // The game goes on drawing world frames after the click.
    ASSERT_TRUE(wait_for_picture(win, img, 300, world_shown, "5_play_mode_click"));

    ASSERT_EQ(press(win, "alt+F4"), 0);
    EXPECT_EQ(game.wait_exit(300), 0) << game.text();
    text = game.text();
    expect_in_order(text, startup_lines);
    expect_in_order(text, shutdown_lines);
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

// Without a sound card (this rig's SDL_AUDIODRIVER removed) the game starts silently: no sound file fails and no
// error bar is shown.
TEST(HostEndToEnd, StartsWithoutErrorsWhereverSoundGoes)
{
    Game game;
    game.env = {"SDL_AUDIODRIVER="}; // empty: SDL picks the output as without the variable
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    std::string win = find_window();
    ASSERT_FALSE(win.empty()) << game.text();
    Image img;
    ASSERT_TRUE(wait_for_picture(win, img, 90, world_shown, "silent_start"));
    EXPECT_FALSE(error_bar_shown(img));
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    std::string text = game.text();
    for (const char *bad : {"error loading sample", "error creating stream", "ERROR MESSAGE SET", "ALSA lib"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
    expect_in_order(text, {"BASS init OK", "total start-up time: ", "closing BASS", "closed all systems"});
}

// A script error whose report is wider than the screen: the bar shows it whole, wrapped at the screen's width,
// with the script named relative to the application folder.
TEST(HostEndToEnd, ScriptErrorTextStaysOnScreen)
{
    const std::string name = "gen/a_script_with_a_rather_long_name_that_does_not_compile_at_all_in_any_way_whatever_is_tried.nut";
    struct Case
    {
        const char *size;
        int width, height;
    } cases[] = {{"-720", 1280, 720}, {"-360", 640, 360}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.size);
        Game game;
        {
            std::ofstream(game.app + "/" + name) << "local a = 1;\nlocal b = = 2;\n";
            std::ofstream main(game.app + "/gen/main.nut", std::ios::app);
            main << "\ninclude(\"" << name << "\");\n";
        }
        game.start({c.size});
        ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
        std::string text = game.text();
        const std::string report = name + "(2,";
        size_t set = text.find("ERROR MESSAGE SET: ");
        ASSERT_NE(set, std::string::npos) << text;
        EXPECT_NE(text.find(report, set), std::string::npos) << text;
        EXPECT_EQ(text.find("bin/"), std::string::npos) << text;
        EXPECT_EQ(text.find(game.app + "/gen/a_script"), std::string::npos) << text;

        std::string win = find_window();
        ASSERT_FALSE(win.empty());
        Image img;
        auto text_rows = [](const Image &i) {
            int rows = 0;
            for (int y = 0; y < i.h; y++)
                for (int x = 0; x < i.w; x++)
                    if (yellow(i.at(x, y)))
                    {
                        rows++;
                        break;
                    }
            return rows;
        };
        ASSERT_TRUE(wait_for_picture(win, img, 90, [&](const Image &i) { return text_rows(i) > 0; },
                                     std::string("script_error") + c.size));
        ASSERT_EQ(img.w, c.width);
        ASSERT_EQ(img.h, c.height);
        // A line cut off at the edges has glyphs in the outermost columns; a wrapped one stays clear of them.
        int at_edge = 0;
        for (int y = 0; y < img.h; y++)
            for (int x : {0, 1, 2, img.w - 3, img.w - 2, img.w - 1})
                at_edge += yellow(img.at(x, y));
        EXPECT_EQ(at_edge, 0);
        // Two lines of text ("Error in ...:" and the report) became three or more: text bands with gaps between.
        int bands = 0;
        bool in_band = false;
        for (int y = 0; y < img.h; y++)
        {
            bool any = false;
            for (int x = 0; x < img.w && !any; x++)
                any = yellow(img.at(x, y));
            bands += any && !in_band;
            in_band = any;
        }
        EXPECT_GE(bands, 3);
        kill(game.pid, SIGTERM);
        EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    }
}

// The developer key R erodes the live land for seconds; the loading screen shows its progress meanwhile, and
// the world comes back afterwards.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

TEST(HostEndToEnd, ErosionKeyShowsItsProgress)
{
    Game game;
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 300)) << game.text();
    std::string win = find_window();
    ASSERT_FALSE(win.empty()) << game.text();
    Image img;
    ASSERT_TRUE(wait_for_picture(win, img, 300, world_shown));
    // R is a developer key: developer mode is seen reached (by its help text) before R is pressed.
    ASSERT_EQ(press(win, "F1"), 0);
    ASSERT_TRUE(wait_for_picture(win, img, 300, [](const Image &i) { return lowest_white_text_row(i) > 0; }));
    ASSERT_GT(switch_mode_seen(win, lowest_white_text_row(img), true, 300, ""), 0) << "developer mode not reached";
    // Each press erodes once and logs it when done; the bar is looked for meanwhile. A run that ended between
    // two reads of the window is run again (a loaded machine may take longer to read the window than to erode).
    const std::string done = " erosion droplets in ";
    bool seen = false;
    for (int run = 0; run < 8 && !seen; run++)
    {
        const size_t before = count_of(game.text(), done);
        ASSERT_EQ(press(win, "r"), 0);
        auto end = Clock::now() + std::chrono::seconds(300);
        while (!seen && Clock::now() < end)
        {
            const bool ended = count_of(game.text(), done) > before;
            seen = capture(win, img) && progress_bar_shown(img);
            if (ended && !seen)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        printf("[ figures ] erosion run %d: bar %s\n", run + 1, seen ? "seen" : "not seen");
    }
    if (seen)
        keep_picture(img, "erosion_progress");
    EXPECT_TRUE(seen) << game.text();
    EXPECT_TRUE(wait_for_picture(win, img, 300, [](const Image &i) { return world_shown(i) && !progress_bar_shown(i); }));
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(300), 0) << game.text();
}

// Alt-Enter with a configured size on a larger screen: the window keeps its size (no window manager here grants
// the fullscreen request), and the picture still fills it whole: the help text's first line sits where it sat.
TEST(HostEndToEnd, AltEnterWithAConfiguredSizeShowsTheWholeFrame)
{
    Game game;
    game.start({"-720"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 300)) << game.text();
    std::string win = find_window();
    ASSERT_FALSE(win.empty()) << game.text();
    Image img;
    ASSERT_TRUE(wait_for_picture(win, img, 300, world_shown));
    // The main menu's white text lies lower than the help text: wait for a row above it.
    const int menu_top = highest_white_text_row(img);
    ASSERT_EQ(press(win, "F1"), 0);
    ASSERT_TRUE(wait_for_picture(win, img, 300, [menu_top](const Image &i) {
        const int r = highest_white_text_row(i);
        return r > 0 && (menu_top <= 0 || r < menu_top - 4);
    }));
    const int help_top = highest_white_text_row(img);
    ASSERT_EQ(press(win, "alt+Return"), 0);
    ASSERT_TRUE(game.wait_for("resized d3d to 1280x720 fullscreen", 300)) << game.text();
    // Two new world frames after the reset (the menu's camera flies on, so each frame differs), then the
    // judgement. The window's contents while the mode switches (cleared, or the old frame) are no frame.
    for (int k = 0; k < 2; k++)
    {
        Image before = img;
        ASSERT_TRUE(wait_for_picture(win, img, 300, [&](const Image &i) { return i.rgb != before.rgb && world_shown(i); }));
    }
    keep_picture(img, "alt_enter_720");
    EXPECT_NEAR(highest_white_text_row(img), help_top, 1) << "the help text moved: the frame is cut or stretched";
    EXPECT_EQ(img.w, 1280);
    EXPECT_EQ(img.h, 720);
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(300), 0) << game.text();
}

TEST(HostEndToEnd, SigtermShutsDownInOrder)
{
    Game game;
    game.start();
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    std::string text = game.text();
    expect_in_order(text, startup_lines);
    expect_in_order(text, shutdown_lines);
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

// A first start (no cache folder: every shader compiles on the shader workers) at each quality: the workers draw
// the kept states of their shaders without a refusal, the start up to the first menu frame draws none the
// shipped list lacks, and the menu shows as usual.
TEST(HostEndToEnd, FirstStartPreparesTheFirstFrameStatesOnTheShaderWorkers)
{
    for (const char *quality : {"-gfx-high", "-gfx-low"})
    {
        SCOPED_TRACE(quality);
        Game game;
        sh("rm -rf '" + game.app + "/cache'");
        game.start({"-360", quality});
        ASSERT_TRUE(game.wait_for("first frame: ", 300)) << game.text();
        std::string win = find_window();
        ASSERT_FALSE(win.empty()) << game.text();
        Image img;
        ASSERT_TRUE(wait_for_picture(win, img, 300, world_shown, std::string("first_start") + quality));
        kill(game.pid, SIGTERM);
        EXPECT_EQ(game.wait_exit(60), 0) << game.text();
        const std::string text = game.text();
        int states = -1, missing = -1;
        const size_t at = text.find("first frame: ");
        ASSERT_EQ(sscanf(text.c_str() + at, "first frame: %d draw states since the start, %d not kept", &states, &missing), 2);
        EXPECT_GT(states, 5);
        EXPECT_EQ(missing, 0) << "bin/first_frame.states lacks states this build's first frame draws: remake it "
                                 "with tools/first_frame_states.sh";
        EXPECT_EQ(text.find("kept draw states refused"), std::string::npos) << text;
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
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

// Without a display, or with a GL below what the device needs, the game stops at once with one message saying
// what is missing.
TEST(HostEndToEnd, NoDisplayOrTooOldOpenGlStopsAtOnce)
{
    struct Case
    {
        std::vector<std::string> env;
        const char *message;
    } cases[] = {
        {{"DISPLAY=", "WAYLAND_DISPLAY="}, "no display: set DISPLAY or run under a desktop session"},
        // Mesa's software renderer then offers no 4.5 context.
        {{"MESA_GL_VERSION_OVERRIDE=3.3"}, "this game needs OpenGL 4.5 core with S3TC texture compression; found "},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.message);
        Game game;
        game.env = c.env;
        game.start({"-360"});
        const int rc = game.wait_exit(90);
        std::string text = game.text();
        if (c.env[0].rfind("MESA_", 0) == 0 && text.find("init d3d ok") != std::string::npos)
        {
            printf("[ skipped ] this GL driver ignores MESA_GL_VERSION_OVERRIDE\n");
            continue;
        }
        EXPECT_EQ(rc, 100) << text;
        // The fatal line of the log (standard error repeats the bare message).
        const std::string logged = std::string("ERROR: ") + c.message;
        size_t at = text.find(logged);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos)
        {
            EXPECT_EQ(text.find(logged, at + 1), std::string::npos) << "said once\n" << text;
        }
        EXPECT_EQ(text.find("failed ASSERT"), std::string::npos) << text;
        EXPECT_EQ(text.find("trying software"), std::string::npos) << text;
        EXPECT_EQ(text.find("total start-up time"), std::string::npos) << text;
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
