// The game executable end to end under Xvfb: start-up and shut-down order, keys, a click and screenshots, closing
// the window and SIGTERM, fatal start-up errors, and the command-line switches.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

namespace
{

using Clock = std::chrono::steady_clock;

std::string slurp(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string run_output(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r"))
    {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

int sh(const std::string &cmd) { return system(cmd.c_str()); }

// Shots land in the test's working folder, kept for a person to look at.
std::string shot_path(const std::string &name)
{
    mkdir("shots", 0755);
    return "shots/" + name + ".png";
}

// One run of the game from a private copy of the application folder and a private settings store.
class Game
{
public:
    std::string root, app, log;
    pid_t pid = -1;
    int status = -1;
    Clock::time_point started;

    explicit Game(const std::vector<std::string> &omit = {})
    {
        char tmpl[] = "/tmp/gd_host_e2e_XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root = tmpl;
        app = root + "/app";
        log = root + "/game.log";
        std::string src = std::string(getenv("GD_TEST_SOURCE_DIR") ? getenv("GD_TEST_SOURCE_DIR") : ".") + "/bin";
        sh("mkdir -p '" + app + "' && cd '" + src + "' && tar cf - --exclude=./glimmerdeeps --exclude=./shots . | tar xf - -C '" +
           app + "'");
        sh("cp '" GD_GAME_EXE "' '" + app + "/glimmerdeeps'");
#ifdef GD_GAME_MODULE
        sh("cp '" GD_GAME_MODULE "' '" + app + "/gameobj.dll'");
#endif
        for (const std::string &o : omit)
            sh("rm -f '" + app + "/" + o + "'");
    }
    ~Game()
    {
        if (pid > 0 && status < 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (!root.empty())
            sh("rm -rf '" + root + "'");
    }

    void start(const std::vector<std::string> &args = {})
    {
        started = Clock::now();
        pid = fork();
        if (pid == 0)
        {
            setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
            setenv("GD_NO_MSGBOX", "1", 1);
            // A sanitized game: the GL driver keeps allocations until exit that the leak check cannot tell apart.
            std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
            setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
            FILE *f = freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(fileno(stdout), 2);
            std::vector<char *> argv;
            std::string exe = app + "/glimmerdeeps";
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }

    std::string text() const { return slurp(log); }

    // Waits for a line of the log (or the process's end); false on timeout or when the game ended first.
    bool wait_for(const std::string &what, int seconds)
    {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end)
        {
            if (text().find(what) != std::string::npos)
                return true;
            if (status < 0 && waitpid(pid, &status, WNOHANG) == pid)
                return text().find(what) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The exit code, or -1 when the game did not end in time (it is then killed).
    int wait_exit(int seconds)
    {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (status < 0 && Clock::now() < end)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (status < 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    double seconds_since_start() const { return std::chrono::duration<double>(Clock::now() - started).count(); }
};

std::string find_window()
{
    return run_output("timeout 30 xdotool search --sync --onlyvisible --name '^Glimmerdeeps' 2>/dev/null | head -1");
}

// Every needle appears, in this order.
void expect_in_order(const std::string &text, const std::vector<std::string> &needles)
{
    size_t at = 0;
    for (const std::string &n : needles)
    {
        size_t p = text.find(n, at);
        EXPECT_NE(p, std::string::npos) << "missing or out of order: '" << n << "'\n" << text;
        if (p == std::string::npos)
            return;
        at = p + n.size();
    }
}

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
