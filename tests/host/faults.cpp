// The game against hostile scripts, settings and data files: endless scripts end on a quit request or
// after the time limit, oversized stored window sizes, a TGA header promising gigabytes, a damaged mesh,
// a damaged settings store with stale temporaries, and the world script's per-update step in play.
#include <regex>

#include "windowPicture.h"

namespace
{

using namespace host_test;

void spit(const std::string &name, const std::string &data)
{
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f << data;
}

void append(const std::string &name, const std::string &data)
{
    std::ofstream f(name, std::ios::binary | std::ios::app);
    f << data;
}

// One settings record of a 32-bit value.
std::string int_record(const std::string &name, int32_t v)
{
    std::string data(4, '\0');
    memcpy(data.data(), &v, 4);
    return "v 4 " + std::to_string(name.size()) + " 4\n" + name + data + "\n";
}

void store_settings(Game &game, const std::string &content)
{
    ASSERT_EQ(sh("mkdir -p '" + game.settings_dir() + "'"), 0);
    spit(game.settings_dir() + "/Glimmerdeeps.reg", content);
}

// The window's client size as xdotool reports it.
void window_size(int &w, int &h)
{
    w = h = -1;
    std::string win = find_window();
    ASSERT_FALSE(win.empty());
    std::string g = run_output("xdotool getwindowgeometry --shell " + win);
    std::smatch m;
    if (std::regex_search(g, m, std::regex("WIDTH=([0-9]+)")))
        w = std::stoi(m[1]);
    if (std::regex_search(g, m, std::regex("HEIGHT=([0-9]+)")))
        h = std::stoi(m[1]);
}

const char ENDLESS_BUILD[] = "\nfunction build_world(biome, kind)\n{\n    print(\"endless build_world\\n\");\n"
                             "    while (true) {}\n}\n";

// A script stuck in an endless loop on the loading screen: a stop signal closes the game in order.
TEST(HostFaults, AStopSignalEndsAnEndlessScript)
{
    const struct
    {
        const char *file, *code, *printed;
        int sig;
    } cases[] = {
        {"gen/main.nut", ENDLESS_BUILD, "endless build_world", SIGTERM},
        {"gen/main.nut", ENDLESS_BUILD, "endless build_world", SIGINT},
        {"sky.nut", "\nprint(\"endless sky\\n\");\nwhile (true) {}\n", "endless sky", SIGTERM},
        {"sound/sound.nut", "\nprint(\"endless sound\\n\");\nwhile (true) { try { while (true) {} } catch (e) {} }\n",
         "endless sound", SIGTERM},
    };
    for (const auto &c : cases)
    {
        const int sig = c.sig;
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(sig));
        Game game;
        append(game.app + "/" + c.file, c.code);
        game.start({"-360"});
        ASSERT_TRUE(game.wait_for(c.printed, 120)) << game.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point sent = Clock::now();
        kill(game.pid, sig);
        EXPECT_EQ(game.wait_exit(30), 0) << game.text();
        const double took = std::chrono::duration<double>(Clock::now() - sent).count();
        printf("[ figures ] signal %d to exit: %.2f s\n", sig, took);
        const std::string text = game.text();
        expect_in_order(text, {c.printed, "script interrupted: the game is closing", "closing...", "closed all systems"});
    }
}

// A call that runs past the time limit (shortened here) is stopped with its file and line on screen, and
// the game goes on.
TEST(HostFaults, AnEndlessWorldScriptIsStoppedAfterTheTimeLimit)
{
    Game game;
    append(game.app + "/gen/main.nut", ENDLESS_BUILD);
    game.env = {"GD_SCRIPT_TIME_LIMIT=2"};
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    const std::string text = game.text();
    EXPECT_TRUE(std::regex_search(
        text, std::regex("ERROR MESSAGE SET: Error in world gen script:\ngen/main\\.nut\\([0-9]+\\): script took too long")))
        << text;
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
}

// A stored size far beyond the desktop opens a window that fits it, without gigabytes of memory.
TEST(HostFaults, AHugeStoredWindowSizeFitsTheDesktop)
{
    Game game;
    store_settings(game, "GDREG 1\n" + int_record("screen_wd", 16384) + int_record("screen_ht", 16384) + "end 2\n");
    game.start();
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    int w, h;
    window_size(w, h);
    EXPECT_GT(w, 0);
    EXPECT_LE(w, 1280);
    EXPECT_GT(h, 0);
    EXPECT_LE(h, 1024);
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    printf("[ figures ] window %d x %d, peak memory %ld MB\n", w, h, game.max_rss_kb / 1024);
    EXPECT_LT(game.max_rss_kb, 1500L * 1024);
}

// An 18-byte font.tga whose header promises 65535 x 8191 pixels is refused without committing its size.
TEST(HostFaults, ATgaHeaderPromisingGigabytesIsRefusedWithoutTheMemory)
{
    Game game;
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x1F, 32, 8};
    spit(game.app + "/font.tga", std::string((const char *)header, sizeof(header)));
    game.start({"-360"});
    EXPECT_EQ(game.wait_exit(90), 100) << game.text();
    expect_in_order(game.text(), {"ERROR: can't load font.tga", "closed all systems"});
    printf("[ figures ] peak memory %ld MB\n", game.max_rss_kb / 1024);
    EXPECT_LT(game.max_rss_kb, 1024L * 1024) << "about 2 GB would show the pixels' allocation";
}

// A mesh whose texture name has 64 characters is a damaged mesh with its file and offset named.
TEST(HostFaults, ALongMeshTextureNameIsADamagedMesh)
{
    Game game;
    const std::string path = game.app + "/meshes/bird_body.mesh";
    std::string f = slurp(path);
    ASSERT_GT(f.size(), 64u);
    // version, body size, shader and high-quality shader names, texture count, then the first name.
    size_t at = 8;
    for (int k = 0; k < 2; k++)
        at += 1 + uint8_t(f[at]) + 1;
    ASSERT_GE(uint8_t(f[at]), 1);
    const size_t name_at = at + 1;
    const size_t old_len = uint8_t(f[name_at]);
    const std::string name(64, 'n');
    f.replace(name_at, 1 + old_len, std::string(1, char(name.size())) + name);
    uint32_t body;
    memcpy(&body, &f[4], 4);
    body += uint32_t(name.size() - old_len);
    memcpy(&f[4], &body, 4);
    spit(path, f);
    game.start({"-360"});
    EXPECT_EQ(game.wait_exit(90), 100) << game.text();
    expect_in_order(game.text(), {"Error reading mesh file '", "meshes/bird_body.mesh':\nMesh texture name too long (offset " +
                                                                   std::to_string(name_at) + ")",
                                  "closed all systems"});
    EXPECT_EQ(game.text().find("failed ASSERT"), std::string::npos) << game.text();
}

// A store damaged after its first values keeps them (the window opens at the stored size), is kept beside
// as ".bad", and the temporary files of killed writes are gone.
TEST(HostFaults, ADamagedSettingsStoreKeepsItsValuesAndLosesItsTemporaries)
{
    Game game;
    const std::string damaged = "GDREG 1\n" + int_record("screen_wd", 800) + int_record("screen_ht", 600) + "v 4 x";
    store_settings(game, damaged);
    for (const char *t : {"Ab12Cd", "q9Zx0W"})
        spit(game.settings_dir() + "/Glimmerdeeps.reg." + t, std::string(200000, 'x'));
    game.start();
    ASSERT_TRUE(game.wait_for("total start-up time: ", 120)) << game.text();
    int w, h;
    window_size(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
    const std::string text = game.text();
    EXPECT_NE(text.find("Glimmerdeeps.reg' is damaged at byte"), std::string::npos) << text;
    EXPECT_NE(text.find("2 values before the damage kept"), std::string::npos) << text;
    EXPECT_EQ(slurp(game.settings_dir() + "/Glimmerdeeps.reg.bad"), damaged);
    struct stat st;
    EXPECT_NE(stat((game.settings_dir() + "/Glimmerdeeps.reg.Ab12Cd").c_str(), &st), 0);
    EXPECT_NE(stat((game.settings_dir() + "/Glimmerdeeps.reg.q9Zx0W").c_str(), &st), 0);
    const std::string store = slurp(game.settings_dir() + "/Glimmerdeeps.reg");
    EXPECT_NE(store.find("screen_wd"), std::string::npos) << "the kept values were written again";
}

// The world script's update_script runs on each update in play (not in the main menu), and its errors show.
TEST(HostFaults, TheWorldScriptStepsOnEachUpdateInPlay)
{
    Game game;
    append(game.app + "/gen/main.nut", "\n::steps <- 0;\n::base_update_script <- update_script;\n"
                                       "function update_script(dt)\n{\n    ::base_update_script(dt);\n"
                                       "    ::steps++;\n    if (::steps % 20 == 0) print(\"steps \" + ::steps + \" dt \" + dt + \"\\n\");\n"
                                       "    if (::steps == 60) throw \"step failed\";\n}\n");
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 300)) << game.text();
    std::string win = find_window();
    ASSERT_FALSE(win.empty());
    // Each mode is seen reached by its help text before the next key: two F9 presses read in one update
    // would switch once.
    host_picture::Image img;
    ASSERT_EQ(host_picture::press(win, "F1"), 0);
    ASSERT_TRUE(host_picture::wait_for_picture(win, img, 300, [](const host_picture::Image &i) {
        return host_picture::lowest_white_text_row(i) > 0;
    }));
    // The menu's frames came from its updates: none stepped the world script.
    EXPECT_EQ(game.text().find("steps "), std::string::npos) << "the main menu is no world in play";
    const int dev_help = host_picture::switch_mode_seen(win, host_picture::lowest_white_text_row(img), true, 300, "");
    ASSERT_GT(dev_help, 0) << "developer mode not reached";
    // Frames go on in developer mode while the world script stays still.
    for (int k = 0; k < 3; k++)
    {
        host_picture::Image before = img;
        ASSERT_TRUE(host_picture::wait_for_picture(win, img, 300, [&](const host_picture::Image &i) { return i.rgb != before.rgb; }));
    }
    EXPECT_EQ(game.text().find("steps "), std::string::npos) << "developer mode is no world in play";
    ASSERT_GT(host_picture::switch_mode_seen(win, dev_help, false, 300, ""), 0) << "play mode not reached";
    EXPECT_TRUE(game.wait_for("steps 80 dt 0.05", 300)) << game.text();
    const std::string text = game.text();
    EXPECT_TRUE(std::regex_search(text, std::regex("ERROR MESSAGE SET: Error in world script:\ngen/main\\.nut\\([0-9]+\\): "
                                                   "step failed")))
        << text;
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(60), 0) << game.text();
}

} // namespace
