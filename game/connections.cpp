// Every upward connection of the lower layers, made here in start-up's order, and the list of the required ones.
#include "game/connections.h"

#include "game/gameModes.h"
#include "game/gameobjHost.h"
#include "game/mainLoop.h"
#include "game/scene.h"
#include "game/startup.h"
#include "game/universe.h"
#include "gui/guiRuntime.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/commonFx.h"
#include "render/font.h"
#include "render/objShadows.h"
#include "render/renderInst.h"
#include "sound/soundScript.h"
#include "squirrel/sqWatchdog.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

static void device_size(int &width, int &height)
{
    width = d3d_wd;
    height = d3d_ht;
}

static vec4f camera_at_latest_update() { return prev_camera_pos; }

void connect_systems()
{
    // Fatal errors and quit_game close every system (from the very start).
    debug_hooks.close_all_systems = close_all_systems;
    debug_hooks.app_title = app_title;

    // A script that does not return is stopped when a quit is asked for while it runs.
    sqbind::script_quit_check = [] { return stop_signal_received() || quit_requested || window_close_pending(); };

    // The window and the input reach the device behind the window.
    window_hooks.reset_device = reset_d3d;
    window_hooks.get_back_buffer_size = device_size;

    // The device: the host's work after a reset, and the frame.
    device_hooks.after_reset = after_d3d_resize;
    device_hooks.draw_frame = draw_frame;

    // The GUI runtime's tooltips are the module's.
    gui_tooltip_hooks.show = gui_show_tooltip;
    gui_tooltip_hooks.hide = gui_hide_tooltip;

    // Sound: the terrain's land sounds stop with every sound; 3D sounds wrap around the camera.
    sound_script_hooks.stop_land_sounds = HeightmapData::stopSounds;
    sound_script_hooks.wrap_centre = camera_at_latest_update;

    // World generation and reload.
    WorldScriptHooks &w = world_script_hooks;
    w.grab_scene_image = grab_scene_image;
    w.show_splash = show_splash;
    w.stop_all_sounds = stop_all_sounds;
    w.play_sound_event = play_sound_event_named;
    w.set_sun_dir = [](vec4f dir) { set_sun_dir(false, dir); };
    w.set_full_update = HeightmapRenderer::setFullUpdate;
    w.reset_update_time = reset_update_time;
    w.player_before_new_world = player_before_new_world;
    w.player_after_new_world = player_after_new_world;
    w.bind_universe = bind_universe;
    w.release_universe_data = release_universe_data;
    w.set_universe = set_universe;
    w.set_cur_game_info = set_cur_game_info;
    w.fetch_universe_data = fetch_universe_data;
    w.in_universe_mode = in_universe_mode;
    w.refresh_universe_screen = refresh_universe_screen;
    w.reset_common_fx = reset_common_fx;

    // The effects: bolts displaced by the world's fractal noise, composited over the scene image; the instanced
    // renderers' balls go to the object shadows.
    lightning_noise = fractal_noise1_n;
    fx_scene_image = &scene_image_tex;
    inst_shadow_ball_func = render_shadow_ball;
}

/*
==============================================================================
REQUIRED CONNECTIONS

What the running game needs set once start-up is done. A part that adds a registration the game cannot do
without adds its line here.
==============================================================================
*/

struct RequiredConnection
{
    const char *name;
    bool (*is_set)();
};

#define REQUIRED(table, entry) {#table "." #entry, [] { return table.entry != nullptr; }}

static const RequiredConnection required_connections[] = {
    REQUIRED(debug_hooks, close_all_systems),
    REQUIRED(debug_hooks, app_title),
    {"sqbind::script_quit_check", [] { return sqbind::script_quit_check != nullptr; }},
    REQUIRED(window_hooks, reset_device),
    REQUIRED(window_hooks, get_back_buffer_size),
    REQUIRED(device_hooks, after_reset),
    REQUIRED(device_hooks, draw_frame),
    REQUIRED(gui_tooltip_hooks, show),
    REQUIRED(gui_tooltip_hooks, hide),
    REQUIRED(sound_script_hooks, stop_land_sounds),
    REQUIRED(sound_script_hooks, wrap_centre),
    REQUIRED(world_script_hooks, grab_scene_image),
    REQUIRED(world_script_hooks, show_splash),
    REQUIRED(world_script_hooks, set_sun_dir),
    REQUIRED(world_script_hooks, stop_all_sounds),
    REQUIRED(world_script_hooks, play_sound_event),
    REQUIRED(world_script_hooks, set_full_update),
    REQUIRED(world_script_hooks, reset_update_time),
    REQUIRED(world_script_hooks, player_before_new_world),
    REQUIRED(world_script_hooks, player_after_new_world),
    REQUIRED(world_script_hooks, bind_universe),
    REQUIRED(world_script_hooks, release_universe_data),
    REQUIRED(world_script_hooks, set_universe),
    REQUIRED(world_script_hooks, set_cur_game_info),
    REQUIRED(world_script_hooks, fetch_universe_data),
    REQUIRED(world_script_hooks, in_universe_mode),
    REQUIRED(world_script_hooks, refresh_universe_screen),
    REQUIRED(world_script_hooks, reset_common_fx),
    {"lightning_noise", [] { return lightning_noise != nullptr; }},
    {"fx_scene_image", [] { return fx_scene_image != nullptr; }},
    {"inst_shadow_ball_func", [] { return inst_shadow_ball_func == &render_shadow_ball; }},
    REQUIRED(main_loop_hooks, get_time),
    REQUIRED(main_loop_hooks, sleep_msec),
    REQUIRED(main_loop_hooks, pump_window_messages),
    REQUIRED(main_loop_hooks, clear_input),
    REQUIRED(main_loop_hooks, render_frame),
    REQUIRED(main_loop_hooks, present_frame),
    REQUIRED(main_loop_hooks, check_d3d_device),
    REQUIRED(main_loop_hooks, get_gpu_activity),
    REQUIRED(main_loop_hooks, sample_update_stats),
    REQUIRED(main_loop_hooks, reset_update_stats),
    REQUIRED(main_loop_hooks, update_tick),
    REQUIRED(main_loop_hooks, reload_shaders),
    REQUIRED(main_loop_hooks, reload_gameobj),
    REQUIRED(main_loop_hooks, rebind_gameobj_script),
    REQUIRED(main_loop_hooks, reload_sky_script),
    REQUIRED(main_loop_hooks, reload_world_script),
    REQUIRED(main_loop_hooks, reload_sound_script),
    REQUIRED(main_loop_hooks, reload_fx_script),
};

#undef REQUIRED

const char *find_missing_connection()
{
    for (const RequiredConnection &c : required_connections)
        if (!c.is_set())
            return c.name;
    return nullptr;
}

void check_connections()
{
    if (const char *name = find_missing_connection())
        fatal("missing connection: %s", name);
}
