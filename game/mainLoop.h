// The main loop: fixed-rate updates, frames between them, timing rings and the once-a-second reloads.
#pragma once

#include <cstdint>

// Seconds of the current step during an update; during a frame the seconds since the latest
// scheduled update point. Set by the main loop only.
extern float time_dt;
// 1 during an update; during a frame time_dt / step (1 or more only on a forced frame).
extern float time_ik;

static const int MAIN_LOOP_RING_SIZE = 100;

// Schedule state, in counter ticks (get_ref_time_freq per second).
extern int64_t update_step_ticks;
extern int max_catch_up_updates;
// The scheduled point of the latest update: advanced by exactly one step per scheduled update.
extern int64_t last_update_time;
// Set when the window system's quit message was seen; the loop ends at its next check.
extern bool quit_requested;

// Rings for the statistics overlay; positions name the next slot and wrap from 99 to 0.
extern int frame_time_ring[MAIN_LOOP_RING_SIZE]; // render-to-present microseconds
extern int gpu_load_ring[MAIN_LOOP_RING_SIZE];   // GPU activity percent, -1 when unreadable
extern int frame_ring_pos;                       // shared by the two rings above
extern int update_time_ring[MAIN_LOOP_RING_SIZE]; // update_tick microseconds
extern int update_ring_pos;
extern int frames_per_second;

// The calls of the schedule into the parts around it. main_loop_hooks starts as the table of the real parts,
// so the game never runs with one missing; tests put fakes in to run the schedule under a scripted clock and
// put the real table back afterwards. Only the entries marked optional may be null.
struct MainLoopHooks
{
    int64_t (*get_time)() = nullptr;        // the counter
    void (*sleep_msec)(int msec) = nullptr; // sleeps, retrying an interrupted sleep

    // Window layer: removes and handles every queued message, then updates the mouse-over state;
    // true when the quit message was among them or a stop signal arrived.
    bool (*pump_window_messages)() = nullptr;
    // Input layer: drops the tick's queued events and key edges.
    void (*clear_input)() = nullptr;

    // Device layer.
    bool (*render_frame)(float frame_time) = nullptr; // true when a frame now awaits presenting
    void (*present_frame)() = nullptr;
    bool (*check_d3d_device)() = nullptr;                // false while the device is lost
    bool (*get_gpu_activity)(int &percent) = nullptr;    // optional: null counts as no reading

    // Update statistics (optional): store the previous update's tracker times at update_ring_pos; clear them.
    void (*sample_update_stats)() = nullptr;
    void (*reset_update_stats)() = nullptr;

    // One fixed step of the game (update_tick).
    void (*update_tick)(float dt) = nullptr;

    // Once a second after a present.
    void (*reload_shaders)(bool force) = nullptr;
    bool (*reload_gameobj)(bool force) = nullptr; // true when a new module was linked
    void (*rebind_gameobj_script)() = nullptr;
    void (*reload_sky_script)() = nullptr;
    void (*reload_world_script)() = nullptr;
    void (*reload_sound_script)() = nullptr;
    void (*reload_fx_script)() = nullptr;
};
// The table of the real parts (what main_loop_hooks starts as).
MainLoopHooks real_main_loop_hooks();
extern MainLoopHooks main_loop_hooks;

// A rate of 0 or less counts as 1, a negative limit as 0; the step is at least one tick.
void set_update_rate(int updates_per_second, int catch_up_limit);
int get_update_step_usec();
// Restarts the current update's timing (long operations inside an update call it).
void reset_update_time();
void end_update_timing();
void process_window_messages();
void before_update_hook();
// One fixed step: every part of the game's update in the order it runs (see mainLoop.cpp).
void update_tick(float dt);
void check_reloads();
// Runs until quit_requested; presents a pending frame and clears the input before it returns.
void run_main_loop();
// Ends the game from inside a tick or a frame (the module's Quit): the loop stops at its next check and
// the program shuts down after the caller has returned, never while the caller's code is on the stack.
void request_quit();
