// The main loop's schedule, the update tick, the timing rings and the once-a-second work.
#include "game/mainLoop.h"

#include "game/devServer.h"
#include "game/gameModes.h"
#include "game/statsOverlay.h"
#include "game/moduleRebuild.h"
#include "game/universe.h"
#include "gui/guiRuntime.h"
#include "platform/dirWatch.h"
#include "platform/gpuLoad.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/updateStats.h"
#include "platform/window.h"
#include "render/fxScript.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>

static const int RECENT_FRAMES = 5;

static void real_sleep_msec(int msec)
{
    if (msec <= 0)
        return;
    timespec ts = {msec / 1000, long(msec % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

static bool pump_messages_for_loop()
{
    return !pump_window_messages() || stop_signal_received();
}

MainLoopHooks real_main_loop_hooks()
{
    MainLoopHooks h;
    h.get_time = get_ref_time;
    h.sleep_msec = real_sleep_msec;
    h.pump_window_messages = pump_messages_for_loop;
    h.clear_input = ::clear_input;
    h.render_frame = render_frame;
    h.present_frame = present_frame;
    h.check_d3d_device = check_d3d_device;
    h.get_gpu_activity = [](int &percent) { return get_gpu_activity(&percent); };
    h.sample_update_stats = [] { sample_update_stats(update_ring_pos); };
    h.reset_update_stats = reset_update_stats;
    h.update_tick = update_tick;
    h.reload_shaders = [](bool) { reload_shaders(); };
    h.reload_gameobj = reload_gameobj;
    h.rebind_gameobj_script = rebind_gameobj_script;
    h.reload_sky_script = reload_sky_script;
    h.reload_world_script = reload_world_script;
    h.reload_sound_script = reload_sound_script;
    h.reload_fx_script = reload_fx_script;
    return h;
}

MainLoopHooks main_loop_hooks = real_main_loop_hooks();

float time_dt;
float time_ik = 1.f;

int64_t update_step_ticks = 10000000 / 20;
int max_catch_up_updates = 5;
int64_t last_update_time;
bool quit_requested;

int frame_time_ring[MAIN_LOOP_RING_SIZE];
int gpu_load_ring[MAIN_LOOP_RING_SIZE];
int frame_ring_pos;
int update_time_ring[MAIN_LOOP_RING_SIZE];
int update_ring_pos;
int frames_per_second;

static int64_t update_start_time;
static int64_t last_update_duration;
static int64_t render_start_time;
static int64_t recent_frame_times[RECENT_FRAMES]; // oldest first
static int64_t recent_frame_times_sum;
static int frames_this_second;
static int64_t fps_second_start;

static int64_t now()
{
    return main_loop_hooks.get_time();
}

void set_update_rate(int updates_per_second, int catch_up_limit)
{
    if (updates_per_second <= 0)
        updates_per_second = 1;
    max_catch_up_updates = catch_up_limit < 0 ? 0 : catch_up_limit;
    update_step_ticks = get_ref_time_freq() / updates_per_second;
    if (update_step_ticks < 1)
        update_step_ticks = 1;
}

int get_update_step_usec()
{
    return get_time_usec(update_step_ticks);
}

void reset_update_time()
{
    update_start_time = now();
}

void end_update_timing()
{
    last_update_duration = now() - update_start_time;
}

void process_window_messages()
{
    if (main_loop_hooks.pump_window_messages())
        quit_requested = true;
}

void request_quit() { quit_requested = true; }

void before_update_hook()
{
}

/*
==============================================================================
ONE UPDATE

Every part of the game's fixed step, top to bottom in the order it runs. A part that joins the update
adds its call here, at its place in this order.
==============================================================================
*/

void update_tick(float dt)
{
    update_dev_server();

    // The current mode: its camera and controls, and in the world modes the world's step.
    if (cur_game_mode)
        cur_game_mode->update(dt);

    miscTiming.start();

    // Sound follows the camera as it stood at the start of this step.
    place_listener(calc_view_matrices(0.f));
    update_tracked_3d_sounds(prev_camera_pos);
    update_music_chaining();
    apply_3d_sound();

    destroy_queued_gui_elements();

    miscTiming.stop();

    // A world left from inside the step (a script, the module, the warp) is left here, outside every callback.
    perform_leave_world();

    // The module asked to be rebuilt and swapped.
    if (force_gameobj_reload)
    {
        force_gameobj_reload = false;
        reload_gameobj(true);
        rebind_gameobj_script();
    }

    end_update_timing();
}

void check_reloads()
{
    const MainLoopHooks &h = main_loop_hooks;
    if (h.reload_gameobj(false))
        h.rebind_gameobj_script();
    h.reload_sky_script();
    h.reload_world_script();
    h.reload_sound_script();
    h.reload_fx_script();
}

static void clear_loop_input()
{
    main_loop_hooks.clear_input();
}

/* ---------------- the loop's counts for a test rig ---------------- */

// With GD_LOOP_COUNTS naming a file, the loop keeps in it the number of updates run and of frames presented
// (two 64-bit words, shared with whoever maps the file), so a rig that drives the window can wait until the
// game has read what it sent and drawn the outcome. Off (nothing mapped) when the variable is not set.
static uint64_t *loop_counts;

static void open_loop_counts()
{
    const char *path = getenv("GD_LOOP_COUNTS");
    if (!path || !path[0])
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    const size_t size = 2 * sizeof(uint64_t);
    void *p = ftruncate(fd, off_t(size)) == 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (p != MAP_FAILED)
        loop_counts = static_cast<uint64_t *>(p);
}

static void close_loop_counts()
{
    if (loop_counts)
        munmap(loop_counts, 2 * sizeof(uint64_t));
    loop_counts = nullptr;
}

static void count_loop(int which)
{
    if (loop_counts)
        __atomic_add_fetch(&loop_counts[which], 1, __ATOMIC_RELEASE);
}

/* ---------------- the schedule ---------------- */

static void run_update()
{
    const MainLoopHooks &h = main_loop_hooks;
    before_update_hook();
    update_time_ring[update_ring_pos] = get_time_usec(last_update_duration);
    if (h.sample_update_stats)
        h.sample_update_stats();
    update_ring_pos = (update_ring_pos + 1) % MAIN_LOOP_RING_SIZE;
    process_window_messages();
    update_start_time = now();
    if (h.reset_update_stats)
        h.reset_update_stats();
    time_dt = get_time_sec(update_step_ticks);
    time_ik = 1.f;
    h.update_tick(time_dt);
    // An event nobody read during its tick is gone.
    clear_loop_input();
    count_loop(0);
}

// Records the frame that was just presented and runs the once-a-second work.
static void frame_presented()
{
    const MainLoopHooks &h = main_loop_hooks;
    int64_t t = now();
    int64_t d = t - render_start_time;
    frame_time_ring[frame_ring_pos] = get_time_usec(d);
    recent_frame_times_sum += d - recent_frame_times[0];
    memmove(recent_frame_times, recent_frame_times + 1, sizeof(recent_frame_times[0]) * (RECENT_FRAMES - 1));
    recent_frame_times[RECENT_FRAMES - 1] = d;
    int load = 0;
    gpu_load_ring[frame_ring_pos] = (h.get_gpu_activity && h.get_gpu_activity(load)) ? load : -1;
    frame_ring_pos = (frame_ring_pos + 1) % MAIN_LOOP_RING_SIZE;
    frames_this_second++;
    count_loop(1);
    if (t - fps_second_start >= get_ref_time_freq())
    {
        frames_per_second = frames_this_second;
        fps_second_start = t;
        frames_this_second = 0;
        h.reload_shaders(false);
        check_reloads();
    }
}

// Updates follow each other while a frame of the recent mean length would end at or after the next
// update point; after six in a row a frame is forced and the backlog dropped.
void run_main_loop()
{
    const MainLoopHooks &h = main_loop_hooks;
    int catch_up = 0;
    bool frame_pending = false;

    last_update_time = fps_second_start = now();
    frames_this_second = 0;
    last_update_duration = 0;
    frame_ring_pos = update_ring_pos = 0;
    memset(frame_time_ring, 0, sizeof(frame_time_ring));
    // Not read yet: a load of 0 % that was never measured would show the GPU rows without a source.
    for (int &g : gpu_load_ring)
        g = -1;
    memset(update_time_ring, 0, sizeof(update_time_ring));
    memset(recent_frame_times, 0, sizeof(recent_frame_times));
    recent_frame_times_sum = 0;

    if (quit_requested)
    {
        clear_loop_input();
        return;
    }
    open_loop_counts();

    for (;;)
    {
        run_update();
        if (quit_requested)
            break;

        // Frame passes until one hands over to the next update.
        for (;;)
        {
            poll_dir_watch();
            if (frame_pending)
            {
                h.present_frame();
                frame_pending = false;
                frame_presented();
            }
            else if (!h.check_d3d_device())
            {
                // Lost device: nothing is drawn, so let the updates keep their pace by sleeping.
                int64_t since = now() - last_update_time;
                if (since > 0)
                    h.sleep_msec(get_time_msec(since) / 2);
            }
            process_window_messages();

            // The update point may lie ahead (an update ran early because of the frame estimate). It
            // stays where it is: pulling it back to now would let the estimate pull every update
            // early, and the simulation would run faster than its rate (30 a second at 60 frames).
            int64_t t = now();
            int64_t elapsed = t - last_update_time;
            bool due = elapsed + recent_frame_times_sum / RECENT_FRAMES >= update_step_ticks;
            if (elapsed < 0)
                elapsed = 0;
            if (due && ++catch_up <= max_catch_up_updates)
            {
                last_update_time += update_step_ticks;
                break;
            }

            time_dt = get_time_sec(elapsed);
            time_ik = time_dt / get_time_sec(update_step_ticks);
            frame_pending = h.render_frame(time_dt);
            if (frame_pending)
                render_start_time = t;

            if (catch_up > max_catch_up_updates)
            {
                // Forced frame: the update clock restarts now and one update runs at once.
                catch_up = 0;
                last_update_time = now();
                break;
            }
            catch_up = -1;
            if (quit_requested)
                break;
        }
        if (quit_requested)
            break;
    }

    if (frame_pending)
    {
        h.present_frame();
        count_loop(1);
    }
    clear_loop_input();
    close_loop_counts();
}
