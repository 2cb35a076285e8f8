// The settings globals and their reading from the settings store and the command line.
#include "game/settings.h"

#include <cstring>
#include <strings.h>

#include "game/gameModes.h"
#include "game/scene.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "platform/window.h"
#include "render/commonFx.h"
#include "render/postfx.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"

bool app_fullscreen;
bool left_handed;

const char *const gfx_quality_name[NUM_GFX_QUALITIES] = {"low", "high"};

// Larger sizes than any display gives are taken as a damaged value.
static const int MAX_SCREEN_SIZE = 16384;

static void read_screen_size(const char *name, int &value)
{
    int v;
    if (get_config_int(name, v) && v >= 0 && v <= MAX_SCREEN_SIZE)
        value = v;
}

// A stored size larger than the desktop (the work area for a window, the screen in fullscreen) is
// reduced to fit it, as a fresh start's size is; without a desktop to measure it is kept.
static void fit_stored_size_to_desktop()
{
    int x = 0, y = 0, w = 0, h = 0;
    bool known = !app_fullscreen && sdl_get_work_area(x, y, w, h);
    if (!known)
        known = sdl_get_screen_size(w, h);
    if (!known || w <= 0 || h <= 0)
        return;
    if (app_screen_wd > w)
        app_screen_wd = w;
    if (app_screen_ht > h)
        app_screen_ht = h;
}

struct SizeSwitch
{
    const char *name;
    int width, height;
};
static const SizeSwitch size_switches[] = {{"-720", 1280, 720}, {"-360", 640, 360}, {"-1024", 1280, 1024}};

struct FlagSwitch
{
    const char *name;
    bool *flag;
    bool value;
};

static void apply_switch(const char *arg)
{
    for (const SizeSwitch &s : size_switches)
        if (strcmp(arg, s.name) == 0)
        {
            app_screen_wd = s.width;
            app_screen_ht = s.height;
            return;
        }
    const FlagSwitch flag_switches[] = {
        {"-aa", &use_ppaa, true},        {"-noaa", &use_ppaa, false},       {"-vs", &app_use_vsync, true},
        {"-novs", &app_use_vsync, false}, {"-fullscr", &app_fullscreen, true}, {"-win", &app_fullscreen, false},
        // Developer switch: effects through the two-target path even when the floating-point buffer exists.
        {"-fx-two-targets", &fx_force_two_targets, true},
    };
    for (const FlagSwitch &s : flag_switches)
        if (strcmp(arg, s.name) == 0)
        {
            *s.flag = s.value;
            return;
        }
    if (strcmp(arg, "-gfx-high") == 0)
        gfx_quality = 1;
    else if (strcmp(arg, "-gfx-low") == 0)
        gfx_quality = 0;
}

void load_app_settings(int argc, const char *const *argv)
{
    app_fullscreen = false;
    app_screen_wd = app_screen_ht = 0;
    app_use_msaa = false;
    app_use_vsync = true;
    use_ppaa = false;

    read_screen_size("screen_wd", app_screen_wd);
    read_screen_size("screen_ht", app_screen_ht);
    app_render_to_back_buffer = true;

    int flags;
    if (get_config_int("flags", flags))
    {
        app_fullscreen = (flags & 1) != 0;
        use_ppaa = (flags & 2) != 0;
        app_use_vsync = (flags & 4) != 0;
        use_obj_shadows = (flags & 8) != 0;
        left_handed = (flags & 16) != 0;
    }
    fit_stored_size_to_desktop();

    int shadows;
    if (get_config_int("land_shadows", shadows) && shadows >= 0 && shadows <= 2)
        land_shadow_quality = shadows;

    int invert;
    invert_mouse_y = get_config_int("invert_mouse_y", invert) && invert != 0;

    char quality[32];
    if (get_config_str("gfx_quality", quality, sizeof(quality)))
        for (int i = 0; i < NUM_GFX_QUALITIES; i++)
            if (strcasecmp(quality, gfx_quality_name[i]) == 0)
            {
                gfx_quality = i;
                break;
            }

    int priority = 0;
    get_config_int("process_priority", priority);
    set_process_priority(priority);

    for (int i = 1; i < argc; i++)
        if (argv[i])
            apply_switch(argv[i]);
}

int get_music_volume_setting()
{
    int volume = 10000;
    get_config_int("music_volume", volume);
    return volume < 0 ? 0 : volume > 10000 ? 10000 : volume;
}
