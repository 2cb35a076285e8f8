// The script watchdog: quit requests and the time limit of a call, checked from inside the VM's loop.
#include "squirrel/sqWatchdog.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace sqbind
{

const char SCRIPT_QUIT_TEXT[] = "script interrupted: the game is closing";
const char SCRIPT_TOO_LONG_TEXT[] = "script took too long";

bool (*script_quit_check)();

// Backward jumps and tail calls between two looks at the clock: far below a millisecond of script time.
static const SQUnsignedInteger WATCH_INTERVAL = 64;
static const int64_t QUIT_POLL_NS = 50 * 1000000LL;
// A call is asked about a quit only once it has run this long, so the quit check (which may look at the
// window system's queue) stays out of the game's ordinary script calls.
static const int64_t QUIT_AFTER_NS = 100 * 1000000LL;

static int call_depth;
static int64_t call_start_ns;
static int64_t next_quit_poll_ns;
static bool limit_read;
static double limit_sec = 30;

static int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double script_time_limit()
{
    if (!limit_read)
    {
        limit_read = true;
        if (const char *e = getenv("GD_SCRIPT_TIME_LIMIT"))
        {
            char *end = nullptr;
            double v = strtod(e, &end);
            if (end != e && v >= 0)
                limit_sec = v;
        }
    }
    return limit_sec;
}

void set_script_time_limit(double seconds)
{
    limit_read = true;
    limit_sec = seconds < 0 ? 0 : seconds;
}

static const char *script_watchdog(HSQUIRRELVM)
{
    const int64_t t = now_ns();
    if (script_quit_check && call_depth > 0 && t - call_start_ns >= QUIT_AFTER_NS && t >= next_quit_poll_ns)
    {
        next_quit_poll_ns = t + QUIT_POLL_NS;
        if (script_quit_check())
        {
            // Asked at once again until the script gives up.
            next_quit_poll_ns = 0;
            return SCRIPT_QUIT_TEXT;
        }
    }
    const double limit = script_time_limit();
    if (call_depth > 0 && limit > 0 && double(t - call_start_ns) > limit * 1e9)
        return SCRIPT_TOO_LONG_TEXT;
    return nullptr;
}

void install_script_watchdog(HSQUIRRELVM vm)
{
    sq_setwatchdog(vm, script_watchdog, WATCH_INTERVAL);
}

ScriptCallScope::ScriptCallScope()
{
    if (call_depth++ == 0)
        call_start_ns = now_ns();
}

ScriptCallScope::~ScriptCallScope()
{
    call_depth--;
}

} // namespace sqbind
