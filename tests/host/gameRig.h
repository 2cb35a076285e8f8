// The rig of the host tests: one run of the game executable from a private copy of the application folder
// with a private settings store, its log, its exit and its peak memory, and the helpers around it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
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

namespace host_test
{

using Clock = std::chrono::steady_clock;

inline std::string slurp(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string run_output(const std::string &cmd)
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

inline int sh(const std::string &cmd) { return system(cmd.c_str()); }

// Shots land in the test's working folder, kept for a person to look at.
inline std::string shot_path(const std::string &name)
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
    long max_rss_kb = -1;         // the peak resident memory of the ended game
    std::vector<std::string> env; // "NAME=value" set for the game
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
            reap(0);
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
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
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
    // The folder of the game's settings store.
    std::string settings_dir() const { return root + "/config/Quorvant Games"; }

    // True once the game has ended (its status and peak memory are then known).
    bool reap(int options)
    {
        rusage ru;
        if (wait4(pid, &status, options, &ru) != pid)
            return false;
        max_rss_kb = ru.ru_maxrss;
        return true;
    }

    // Waits for a line of the log (or the process's end); false on timeout or when the game ended first.
    bool wait_for(const std::string &what, int seconds)
    {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end)
        {
            if (text().find(what) != std::string::npos)
                return true;
            if (status < 0 && reap(WNOHANG))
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
            if (reap(WNOHANG))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (status < 0)
        {
            kill(pid, SIGKILL);
            reap(0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    double seconds_since_start() const { return std::chrono::duration<double>(Clock::now() - started).count(); }
};

inline std::string find_window()
{
    return run_output("timeout 30 xdotool search --sync --onlyvisible --name '^Glimmerdeeps' 2>/dev/null | head -1");
}

// Every needle appears, in this order.
inline void expect_in_order(const std::string &text, const std::vector<std::string> &needles)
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

} // namespace host_test
