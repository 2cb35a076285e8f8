// Entry point of the game's executable: finds the application directory, starts the clock and shuts down.
#include "game/mainLoop.h"
#include "game/startup.h"
#include "misc/rnd.h"
#include "platform/debug.h"
#include "platform/dirWatch.h"
#include "platform/platform.h"

#include <csignal>

int main(int, char **)
{
    // A closed log pipe must end a write with an error, not the process.
    signal(SIGPIPE, SIG_IGN);

    if (!get_exe_path(app_path, sizeof(app_path)))
        app_path[0] = 0;
    debug("app path: '%s'", app_path);

    init_ref_time();
    game_rnd_seed = uint64_t(get_ref_time());
    set_update_rate(20, 5);

    init_dir_watch();

    debug("%s", app_title);
    debug("built so far: containers, maths, streams, clock, paths, settings store, logging and fatal errors, "
          "on-screen error and visual log stores, main loop schedule, directory watch");
    debug("the game host is not built yet: no window, device, sound, world or game mode is started; exiting");

    close_all_systems();
    return 0;
}
