// Entry point of the game's executable: start-up in its fixed order, the main loop, the shut-down.
#include "game/connections.h"
#include "game/mainLoop.h"
#include "game/settings.h"
#include "game/startup.h"
#include "misc/rnd.h"
#include "platform/debug.h"
#include "platform/dirWatch.h"
#include "platform/gpuLoad.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/drawStates.h"
#include "render/dynVBWriter.h"
#include "render/font.h"

#include <csignal>
#include <thread>

int main(int argc, char **argv)
{
    // A closed log pipe must end a write with an error, not the process.
    signal(SIGPIPE, SIG_IGN);
    install_stop_signals();
    connect_systems();

    if (!get_exe_path(app_path, sizeof(app_path)))
        app_path[0] = 0;
    debug("app path: '%s'", app_path);

    init_ref_time();
    game_rnd_seed = uint64_t(get_ref_time());
    set_update_rate(20, 5);
    int64_t start_time = get_ref_time();

    register_window_class();
    load_app_settings(argc, argv);

    isFullscreen = app_fullscreen;
    apply_process_priority();

    if (!create_app_window(app_title, app_screen_wd, app_screen_ht, app_fullscreen))
        fatal("can't create the game window");

    int client_wd = 0, client_ht = 0;
    sdl_get_client_size(client_wd, client_ht);
    int width = app_screen_wd > 0 || app_fullscreen ? app_screen_wd : client_wd;
    int height = app_screen_ht > 0 || app_fullscreen ? app_screen_ht : client_ht;

    init_dir_watch();
    init_input(app_hwnd);
    init_d3d(app_hwnd, width, height);
    // Shaders load and compile on up to four other threads while the start-up goes on.
    const int hw = int(std::thread::hardware_concurrency());
    open_shader_workers(hw > 4 ? 4 : hw - 1);
    record_draw_states();
    if (app_fullscreen)
        clip_cursor_to_window(app_hwnd);
    common_vb_writer.create(COMMON_VB_SIZE);
    init_adl();
    init_font();
    show_splash("Loading...", -1);

    init_game_systems();
    check_connections();

    debug("total start-up time: %d ms", get_time_msec(get_ref_time() - start_time));
    debug("free video memory: %u MB", get_free_texmem() >> 20);

    // The shader workers go on with the first frame's draw states meanwhile; they close after its present.
    record_first_frame_states();
    run_main_loop();

    close_all_systems();
    return 0;
}
