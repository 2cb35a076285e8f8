// The main loop's schedule, the update tick, the timing rings and the once-a-second work.
#include "game/mainLoop.h"

#include "platform/dirWatch.h"
#include "platform/platform.h"

#include <time.h>

#include <cerrno>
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

MainLoopHooks main_loop_hooks;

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
    return main_loop_hooks.get_time ? main_loop_hooks.get_time() : get_ref_time();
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
    if (main_loop_hooks.pump_window_messages && main_loop_hooks.pump_window_messages())
        quit_requested = true;
}

void request_quit() { quit_requested = true; }

void before_update_hook()
{
}

void update_tick(float dt)
{
    if (main_loop_hooks.update_systems)
        main_loop_hooks.update_systems(dt);
    end_update_timing();
}

void check_reloads()
{
    const MainLoopHooks &h = main_loop_hooks;
    if (h.reload_gameobj && h.reload_gameobj(false) && h.rebind_gameobj_script)
        h.rebind_gameobj_script();
    if (h.reload_sky_script)
        h.reload_sky_script();
    if (h.reload_world_script)
        h.reload_world_script();
    if (h.reload_sound_script)
        h.reload_sound_script();
}

float wrap_world_delta(float d)
{
    float w = (d / 256.f - std::trunc(d / 256.f)) * 256.f;
    if (w > 128.f)
        w -= 256.f;
    if (w <= -128.f)
        w += 256.f;
    return w;
}

static void clear_input()
{
    if (main_loop_hooks.clear_input)
        main_loop_hooks.clear_input();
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
    update_tick(time_dt);
    // An event nobody read during its tick is gone.
    clear_input();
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
    if (t - fps_second_start >= get_ref_time_freq())
    {
        frames_per_second = frames_this_second;
        fps_second_start = t;
        frames_this_second = 0;
        if (h.reload_shaders)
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
    memset(gpu_load_ring, 0, sizeof(gpu_load_ring));
    memset(update_time_ring, 0, sizeof(update_time_ring));
    memset(recent_frame_times, 0, sizeof(recent_frame_times));
    recent_frame_times_sum = 0;

    if (quit_requested)
    {
        clear_input();
        return;
    }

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
                if (h.present_frame)
                    h.present_frame();
                frame_pending = false;
                frame_presented();
            }
            else if (h.check_d3d_device && !h.check_d3d_device())
            {
                // Lost device: nothing is drawn, so let the updates keep their pace by sleeping.
                int64_t since = now() - last_update_time;
                if (since > 0)
                    (h.sleep_msec ? h.sleep_msec : real_sleep_msec)(get_time_msec(since) / 2);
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
            frame_pending = h.render_frame && h.render_frame(time_dt);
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

    if (frame_pending && h.present_frame)
        h.present_frame();
    clear_input();
}
