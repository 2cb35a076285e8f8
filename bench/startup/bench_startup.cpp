// Start-up benchmark: each game given is started in turn, round after round, with an empty settings and data
// folder, and the root window of the X server is read until it shows the first frame of the main menu (a world
// frame has hundreds of colours; the loading screen is one flat colour with a line of text and a bar). Every round
// times each game twice: cold, as on a first start (the driver's shader cache empty, the game's own cache folder
// absent: the game runs from a copy of its folder without it), and warm, as on a later start (a driver cache of
// the game's own and the game's cache folder, both filled by one untimed start before the first round). Prints
// the time from the start of the process to that frame for every run, the best of the runs and the ratios of the
// first game's best to the others'. The games are stopped with SIGTERM once their frame was seen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <spawn.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static double now_sec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct ScreenReader
{
    Display *dpy = nullptr;
    Window root = 0;
    int w = 0, h = 0;
    XImage *img = nullptr;
    XShmSegmentInfo shm{};
    bool use_shm = false;

    bool open()
    {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return false;
        root = DefaultRootWindow(dpy);
        w = DisplayWidth(dpy, DefaultScreen(dpy));
        h = DisplayHeight(dpy, DefaultScreen(dpy));
        if (XShmQueryExtension(dpy))
        {
            img = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), unsigned(DefaultDepth(dpy, DefaultScreen(dpy))),
                                  ZPixmap, nullptr, &shm, unsigned(w), unsigned(h));
            if (img)
            {
                shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
                shm.shmaddr = img->data = (char *)shmat(shm.shmid, nullptr, 0);
                shm.readOnly = False;
                use_shm = shm.shmaddr != (char *)-1 && XShmAttach(dpy, &shm);
                shmctl(shm.shmid, IPC_RMID, nullptr);
                if (!use_shm)
                {
                    img->data = nullptr;
                    XDestroyImage(img);
                    img = nullptr;
                }
            }
        }
        return true;
    }

    void close()
    {
        if (use_shm)
        {
            XShmDetach(dpy, &shm);
            shmdt(shm.shmaddr);
            img->data = nullptr;
            XDestroyImage(img);
        }
        if (dpy)
            XCloseDisplay(dpy);
    }

    // The distinct colours (4 bits a channel) of every other pixel of every other row of the screen.
    int colours()
    {
        XImage *im = img;
        if (use_shm)
        {
            if (!XShmGetImage(dpy, root, img, 0, 0, AllPlanes))
                return 0;
        }
        else if (!(im = XGetImage(dpy, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap)))
            return 0;
        static bool seen[4096];
        memset(seen, 0, sizeof(seen));
        int n = 0;
        for (int y = 0; y < h; y += 2)
            for (int x = 0; x < w; x += 2)
            {
                const unsigned long p = XGetPixel(im, x, y);
                const int k = int((p >> 12 & 0xf00) | (p >> 8 & 0xf0) | (p >> 4 & 0xf));
                if (!seen[k])
                    seen[k] = true, n++;
            }
        if (im != img)
            XDestroyImage(im);
        return n;
    }
};

struct Game
{
    std::string name, path;
    std::string warm_cache; // the driver's cache folder of this game's warm starts
    std::vector<double> cold, warm;
};

extern char **environ;

// Runs a program with its arguments, no shell between; true when it ended with 0.
static bool run(std::vector<const char *> args)
{
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, (char *const *)args.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static bool remove_tree(const std::string &dir) { return run({"rm", "-rf", "--", dir.c_str()}); }

static std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/') + 1); }

// One start: the seconds to the first menu frame, or a negative value when it did not come within the deadline
// or the game ended first. A cold start runs a copy of the game's folder without its "cache" folder, with an
// empty driver cache; a warm one runs the game where it is, with the game's own driver cache.
static double run_once(ScreenReader &screen, const Game &g, bool cold, const char *size_switch, double deadline)
{
    char tmpl[] = "/tmp/gd-bench-startup.XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    const std::string home = tmpl;
    std::string path = g.path, cache = g.warm_cache;
    if (cold)
    {
        const std::string copy = home + "/game";
        if (!run({"cp", "-a", "--", folder_of(g.path).c_str(), copy.c_str()}) || !remove_tree(copy + "/cache"))
        {
            remove_tree(home);
            return -1;
        }
        path = copy + "/" + g.path.substr(g.path.rfind('/') + 1);
        cache = home + "/driver-cache";
    }
    const std::string dir = folder_of(path);
    fflush(stdout);
    const double t0 = now_sec();
    const pid_t pid = fork();
    if (pid == 0)
    {
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        // The driver's shader cache goes under XDG_CACHE_HOME unless a folder of its own is named.
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        unsetenv("MESA_SHADER_CACHE_DIR");
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(127);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        execl(path.c_str(), path.c_str(), size_switch, (char *)nullptr);
        _exit(127);
    }
    if (pid < 0)
        return -1;
    double seen = -1;
    int status = 0;
    bool exited = false;
    while (now_sec() - t0 < deadline)
    {
        const double t = now_sec();
        if (screen.colours() >= 200)
        {
            seen = t - t0;
            break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            exited = true;
            break;
        }
        usleep(2000);
    }
    if (!exited)
    {
        kill(pid, SIGTERM);
        const double stop = now_sec();
        while (waitpid(pid, &status, WNOHANG) != pid)
        {
            if (now_sec() - stop > 30)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    remove_tree(home);
    // Let the screen go back to the empty root before the next start.
    for (int i = 0; i < 200 && screen.colours() >= 200; i++)
        usleep(10000);
    return seen;
}

int main(int argc, char **argv)
{
    int runs = 5;
    const char *size_switch = "-720";
    std::vector<Game> games;
    for (int i = 1; i < argc; i++)
    {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--size") && i + 1 < argc)
        {
            const std::string s = argv[++i];
            size_switch = s == "640x360" ? "-360" : s == "1280x1024" ? "-1024" : s == "1280x720" ? "-720" : nullptr;
            if (!size_switch)
            {
                fprintf(stderr, "bench_startup: --size takes 640x360, 1280x720 or 1280x1024\n");
                return 2;
            }
        }
        else if (const char *eq = strchr(argv[i], '='))
            games.push_back({std::string(argv[i], size_t(eq - argv[i])), eq + 1, {}, {}, {}});
        else
        {
            fprintf(stderr, "usage: bench_startup [--runs N] [--size WxH] NAME=GAME...\n");
            return 2;
        }
    }
    if (games.empty() || runs < 1)
    {
        fprintf(stderr, "usage: bench_startup [--runs N] [--size WxH] NAME=GAME...\n");
        return 2;
    }
    for (const Game &g : games)
        if (access(g.path.c_str(), X_OK) != 0)
        {
            fprintf(stderr, "bench_startup: %s: %s\n", g.path.c_str(), strerror(errno));
            return 2;
        }
    ScreenReader screen;
    if (!screen.open())
    {
        fprintf(stderr, "bench_startup: no X server (DISPLAY)\n");
        return 2;
    }
    if (screen.colours() >= 200)
    {
        fprintf(stderr, "bench_startup: the screen already shows a picture; it needs a server of its own\n");
        return 2;
    }
    for (Game &g : games)
    {
        char tmpl[] = "/tmp/gd-bench-startup-cache.XXXXXX";
        if (!mkdtemp(tmpl))
        {
            fprintf(stderr, "bench_startup: can't make a cache folder: %s\n", strerror(errno));
            return 2;
        }
        g.warm_cache = tmpl;
    }
    printf("bench_startup: start to the first main-menu frame on a %dx%d screen, %d rounds, games in turn, each "
           "cold and warm; audio output as the environment gives it (SDL_AUDIODRIVER=%s)\n",
           screen.w, screen.h, runs, getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "");
    // Fills each game's caches for its warm starts.
    for (const Game &g : games)
        run_once(screen, g, false, size_switch, 120);
    for (int r = 1; r <= runs; r++)
    {
        printf("  round %d:", r);
        for (Game &g : games)
            for (bool cold : {true, false})
            {
                const double t = run_once(screen, g, cold, size_switch, 120);
                if (t >= 0)
                {
                    (cold ? g.cold : g.warm).push_back(t);
                    printf("  %s %s %.3f s", g.name.c_str(), cold ? "cold" : "warm", t);
                }
                else
                    printf("  %s %s no menu frame", g.name.c_str(), cold ? "cold" : "warm");
                fflush(stdout);
            }
        printf("  (load %s)\n", [] {
            static char buf[64] = "?";
            if (FILE *f = fopen("/proc/loadavg", "r"))
            {
                if (fscanf(f, "%63s", buf) != 1)
                    strcpy(buf, "?");
                fclose(f);
            }
            return buf;
        }());
    }
    screen.close();
    int failed = 0;
    for (bool cold : {true, false})
    {
        double first = -1;
        for (Game &g : games)
        {
            const std::vector<double> &times = cold ? g.cold : g.warm;
            const char *kind = cold ? "cold" : "warm";
            if (times.empty())
            {
                printf("start to the first menu frame, %s, %s: no run showed the menu\n", kind, g.name.c_str());
                failed = 1;
                continue;
            }
            double best = times[0];
            for (double t : times)
                best = t < best ? t : best;
            if (&g == &games[0])
                first = best;
            printf("start to the first menu frame, %s, %s: best %.1f ms", kind, g.name.c_str(), best * 1000);
            if (&g != &games[0] && first > 0)
                printf(", ratio %s/%s %.2f", games[0].name.c_str(), g.name.c_str(), first / best);
            printf("\n");
        }
    }
    for (const Game &g : games)
        remove_tree(g.warm_cache);
    return failed;
}
