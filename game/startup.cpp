// Start-up state and the whole shut-down of the game host.
#include "game/startup.h"

#include "platform/dirWatch.h"
#include "platform/debug.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "sound/sound.h"
#include "sound/soundScript.h"

#include <atomic>

const char app_title[] = "Glimmerdeeps 0.19 VESK";

// Set for good by the first shut-down: a close function that ends in fatal or quit_game must not
// run the same failing close again.
static std::atomic<bool> closing_started;

void (*close_all_systems_probe)();

void close_all_systems()
{
    if (closing_started.exchange(true))
        return;
    debug("closing...");
    if (close_all_systems_probe)
        close_all_systems_probe();
    // The last of the game systems: the sound script, then the sound output.
    close_sound_script();
    close_sound();
    close_font();
    close_common_vb_writer();
    close_dir_watch();
    debug("closed all systems");
}
