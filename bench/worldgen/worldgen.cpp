// Benchmark: the real world script's worlds, "main_menu", "game" and every world of a universe; the generators
// split their row passes over the terrain's worker threads as in the game.
//
//   bench_worldgen [runs] [app-dir]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "misc/rnd.h"
#include "platform/platform.h"
#include "render/visualLog.h"
#include "terrain/hmData.h"
#include "terrain/worldScript.h"

// Times script-driven world generation with seeds 1 to runs, first for two named worlds, then for
// a universe and the worlds in it. generate_universe delivers its table through the set_universe
// hook into bench_universe; main then puts one entry at a time into the script global cur_world
// and calls generate_world. Finished worlds are folded into worlds_hash outside their own timings,
// and script errors end the run with exit code 1.
static sqbind::SqObject bench_universe;

static double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The generation's own log lines go to /dev/null so only the figures show.
struct QuietStdout
{
    int saved;
    QuietStdout()
    {
        // Text buffered so far must leave while descriptor 1 is still the real output, or it would
        // end up in /dev/null.
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        // The generation's buffered text is flushed before descriptor 1 is restored, or it would
        // appear among the figures.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

struct Timing
{
    double best = 1e30, sum = 0;
    int n = 0;
    void add(double ms)
    {
        best = std::min(best, ms);
        sum += ms;
        n++;
    }
};

static void report(const char *name, const Timing &t)
{
    printf("  %-34s best %8.1f ms   mean %8.1f ms   (%d runs)\n", name, t.best, t.sum / t.n, t.n);
}

// Every world built, folded into one hash: a faster generation must build the same worlds.
static uint64_t worlds_hash = 0xCBF29CE484222325ull;

// The hash carries on from world to world, so it depends on their order and number: compare
// results only between equal run counts.
static void hash_bytes(const void *p, size_t n)
{
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        worlds_hash = (worlds_hash ^ b[i]) * 0x100000001B3ull;
}

static void hash_world()
{
    using namespace HeightmapData;
    hash_bytes(hmap, sizeof(hmap));
    hash_bytes(surface, sizeof(surface));
    hash_bytes(water_buf0, sizeof(water_buf0));
    hash_bytes(water_buf1, sizeof(water_buf1));
}

static bool failed()
{
    if (!has_error_message())
        return false;
    fprintf(stderr, "bench_worldgen: %s\n", get_error_message());
    return true;
}

int main(int argc, char **argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    std::string appDir = argc > 2 ? argv[2] : GD_DEFAULT_APP_DIR;
    // atoi gives 0 for text that is not a number, which becomes one run here.
    if (runs < 1)
        runs = 1;
    if (appDir.back() != '/')
        appDir += '/';
    snprintf(app_path, sizeof(app_path), "%s", appDir.c_str());

    {
        QuietStdout q;
        init_world_script();
    }
    if (failed())
        return 1;
    // The hook's lambda captures nothing, so the table is handed over through a static.
    world_script_hooks.set_universe = [](const sqbind::SqObject &u) { bench_universe = u; };
    HSQUIRRELVM vm = get_world_script_vm();

    printf("World generation from gen/main.nut, %d worker threads, %d runs each (seeds 1..%d):\n",
           HeightmapData::terrainThreads(), runs, runs);
    for (const char *name : {"main_menu", "game"})
    {
        Timing t;
        for (int r = 0; r < runs; r++)
        {
            // Both names go through the same seeds, so repeating the benchmark asks for the same
            // worlds.
            game_rnd_seed = uint64_t(r + 1);
            double t0 = now_ms();
            {
                QuietStdout q;
                generate_world(name);
            }
            t.add(now_ms() - t0);
            if (failed())
                return 1;
            hash_world();
        }
        report(name, t);
    }

    // uni and whole get one sample per run, worlds one per world built: 5 runs of 8 worlds give it
    // 40.
    Timing uni, worlds, whole;
    int count = 0;
    for (int r = 0; r < runs; r++)
    {
        game_rnd_seed = uint64_t(r + 1);
        double t0 = now_ms();
        {
            QuietStdout q;
            generate_universe();
        }
        double t1 = now_ms();
        uni.add(t1 - t0);
        if (failed() || bench_universe.isNull())
            return 1;
        sqbind::SqObject list = sqbind::getSlot<sqbind::SqObject>(vm, bench_universe, "worlds");
        {
            // sq_getsize reads from the stack, so the list is pushed first; the guard's scope ends
            // before any world is built.
            sqbind::StackGuard g(vm);
            list.push(vm);
            count = int(sq_getsize(vm, -1));
        }
        for (int i = 0; i < count; i++)
        {
            sqbind::setGlobal(vm, "cur_world", sqbind::getArrayItem<sqbind::SqObject>(vm, list, i));
            double w0 = now_ms();
            {
                QuietStdout q;
                generate_world("game");
            }
            worlds.add(now_ms() - w0);
            if (failed())
                return 1;
            hash_world();
        }
        // Measured from before generate_universe, so this also includes the list lookups and the
        // hashing between worlds.
        whole.add(now_ms() - t0);
    }
    report("universe table", uni);
    report("one universe world", worlds);
    printf("  %-34s best %8.1f ms   mean %8.1f ms   (%d worlds)\n", "universe with all its worlds", whole.best,
           whole.sum / whole.n, count);

    printf("world hash of every world built: %016llx\n", (unsigned long long)worlds_hash);

    // Released while the VM still exists; the static's own destructor runs only after main has
    // returned.
    bench_universe.release();
    close_world_script();
    return 0;
}
