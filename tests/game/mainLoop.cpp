// The main loop's schedule under a fake clock: catch-up, forced frames, input clearing, rings, reloads, quit.
#include "game/mainLoop.h"

#include "misc/vecmath.h"
#include "platform/platform.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

static const int64_t MS = 10000; // ticks per millisecond of the 10 MHz counter

// A scripted world around the loop. Every call out is logged as one letter:
// U update, C clear input, R render, P present, S sleep, h shaders, g module, b rebind, k sky, w world, s sound.
struct Fake
{
    int64_t t = 0;
    int64_t auto_advance = 0; // added at every clock reading
    int64_t update_cost = 0;
    std::vector<int64_t> render_costs; // per rendered frame, the last one repeats
    int64_t present_cost = 0;
    bool can_render = true;
    bool device_ok = true;
    int gpu_percent = -1;     // -1: no reading
    bool module_rebuilt = false;
    int quit_after_updates = 1000000;
    int64_t quit_at = INT64_MAX; // clock time from which the pump reports the quit message
    int pumps = 0;
    int event_at_pump = -1;   // pump call that queues one input event
    int request_quit_in_update = -1; // update (counted from 1) whose game systems ask to quit

    std::string log;
    int updates = 0, renders = 0;
    std::vector<float> render_dt, render_ik;
    std::vector<int64_t> render_elapsed_plus_mean; // what the due test saw when it chose to draw
    std::vector<int64_t> presents;                 // render-to-present durations
    std::vector<int> sleeps;
    std::vector<int> fps_at_reload;
    std::vector<int64_t> last_update_at_update;
    std::vector<int> queue, events_seen_by_tick;
    int64_t render_start = 0;
    std::string counts_file; // read at every tick when set: the loop's counts as a rig sees them
    std::vector<std::vector<uint64_t>> counts_at_tick;
    std::vector<size_t> presents_at_tick;
};

static std::vector<uint64_t> read_counts(const std::string &path)
{
    std::vector<uint64_t> c(2, ~uint64_t(0));
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char *>(c.data()), 16);
    return f ? c : std::vector<uint64_t>();
}
static Fake fk;

static int64_t mean_of_last_five()
{
    int64_t sum = 0;
    size_t n = fk.presents.size();
    for (size_t i = n > 5 ? n - 5 : 0; i < n; i++)
        sum += fk.presents[i];
    return sum / 5;
}

static void install_fake()
{
    MainLoopHooks h;
    h.get_time = [] {
        fk.t += fk.auto_advance;
        return fk.t;
    };
    h.sleep_msec = [](int ms) {
        EXPECT_EQ(ms, get_time_msec(fk.t - last_update_time) / 2) << "half the time since the update point";
        fk.log += 'S';
        fk.sleeps.push_back(ms);
        fk.t += ms * MS;
    };
    h.pump_window_messages = [] {
        if (fk.pumps++ == fk.event_at_pump)
            fk.queue.push_back(fk.pumps);
        return fk.updates >= fk.quit_after_updates || fk.t >= fk.quit_at;
    };
    h.clear_input = [] {
        fk.log += 'C';
        fk.queue.clear();
    };
    h.render_frame = [](float dt) {
        fk.log += 'R';
        fk.render_dt.push_back(dt);
        fk.render_ik.push_back(time_ik);
        fk.render_elapsed_plus_mean.push_back(int64_t(std::llround(double(dt) * 1e7)) + mean_of_last_five());
        fk.render_start = fk.t;
        size_t i = size_t(fk.renders++);
        fk.t += fk.render_costs.empty() ? 0 : fk.render_costs[std::min(i, fk.render_costs.size() - 1)];
        return fk.can_render;
    };
    h.present_frame = [] {
        fk.log += 'P';
        fk.t += fk.present_cost;
        fk.presents.push_back(fk.t - fk.render_start);
    };
    h.check_d3d_device = [] { return fk.device_ok; };
    h.get_gpu_activity = [](int &p) {
        p = fk.gpu_percent;
        return fk.gpu_percent >= 0;
    };
    h.update_tick = [](float dt) {
        fk.log += 'U';
        EXPECT_FLOAT_EQ(dt, get_time_sec(update_step_ticks));
        EXPECT_EQ(time_ik, 1.f);
        fk.updates++;
        fk.last_update_at_update.push_back(last_update_time);
        fk.events_seen_by_tick.insert(fk.events_seen_by_tick.end(), fk.queue.begin(), fk.queue.end());
        if (!fk.counts_file.empty())
        {
            fk.counts_at_tick.push_back(read_counts(fk.counts_file));
            fk.presents_at_tick.push_back(fk.presents.size());
        }
        fk.t += fk.update_cost;
        if (fk.updates == fk.request_quit_in_update)
        {
            request_quit();
            fk.log += 'q'; // the caller goes on after asking
        }
        end_update_timing();
    };
    h.reload_shaders = [](bool force) {
        EXPECT_FALSE(force);
        fk.log += 'h';
        fk.fps_at_reload.push_back(frames_per_second);
    };
    h.reload_gameobj = [](bool force) {
        EXPECT_FALSE(force);
        fk.log += 'g';
        return fk.module_rebuilt;
    };
    h.rebind_gameobj_script = [] { fk.log += 'b'; };
    h.reload_sky_script = [] { fk.log += 'k'; };
    h.reload_world_script = [] { fk.log += 'w'; };
    h.reload_sound_script = [] { fk.log += 's'; };
    h.reload_fx_script = [] { fk.log += 'x'; };
    main_loop_hooks = h;
}

class MainLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fk = Fake();
        fk.t = 1000 * MS; // an arbitrary start
        install_fake();
        init_ref_time();
        set_update_rate(20, 5);
        quit_requested = false;
        frames_per_second = 0;
    }
    void TearDown() override
    {
        main_loop_hooks = real_main_loop_hooks();
        quit_requested = false;
        set_update_rate(20, 5);
    }
    // The letters of the schedule only (updates, frames, presents).
    static std::string schedule()
    {
        std::string s;
        for (char c : fk.log)
            if (c == 'U' || c == 'R' || c == 'P')
                s += c;
        return s;
    }
};

TEST_F(MainLoop, StepIsTwentiethOfASecond)
{
    EXPECT_EQ(update_step_ticks, 500000);
    EXPECT_EQ(max_catch_up_updates, 5);
    EXPECT_EQ(get_update_step_usec(), 50000);
    set_update_rate(0, -3);
    EXPECT_EQ(update_step_ticks, get_ref_time_freq());
    EXPECT_EQ(max_catch_up_updates, 0);
    set_update_rate(100000000, 2);
    EXPECT_EQ(update_step_ticks, 1) << "at least one tick";
}

TEST_F(MainLoop, FirstUpdateRunsAtOnceAndUpdateRingStartsWithZero)
{
    fk.update_cost = 3 * MS;
    fk.render_costs = {10 * MS};
    fk.quit_after_updates = 3;
    run_main_loop();
    EXPECT_EQ(fk.log.substr(0, 2), "UC");
    EXPECT_EQ(update_time_ring[0], 0);
    EXPECT_EQ(update_time_ring[1], 3000) << "each slot holds the update before it";
    EXPECT_EQ(update_time_ring[2], 3000);
    EXPECT_EQ(update_ring_pos, 3);
}

// One very slow frame (a world being generated): six updates back to back, then a forced frame that
// drops the backlog, then one update at once.
TEST_F(MainLoop, SlowFrameCatchesUpSixTicksThenForcesAFrame)
{
    fk.render_costs = {400 * MS, 1 * MS};
    fk.quit_after_updates = 9;
    run_main_loop();
    EXPECT_EQ(schedule().substr(0, 12), "URPUUUUUURUP");
    // The forced frame came 100 ms after the sixth catch-up point: dt 0.1 s, ik 2.
    ASSERT_GE(fk.render_dt.size(), 2u);
    EXPECT_FLOAT_EQ(fk.render_dt[1], 0.1f);
    EXPECT_FLOAT_EQ(fk.render_ik[1], 2.f);
    // The six catch-up updates advanced the clock by exactly one step each.
    for (int i = 1; i <= 6; i++)
        EXPECT_EQ(fk.last_update_at_update[size_t(i)], 1000 * MS + i * 50 * MS);
    // Backlog dropped: the update after the forced frame starts from the reading taken after it.
    EXPECT_EQ(fk.last_update_at_update[7], 1401 * MS);
}

TEST_F(MainLoop, CatchUpLimitZeroAllowsOneUpdateBetweenFrames)
{
    set_update_rate(0, -3);
    fk.auto_advance = 100 * MS;
    fk.render_costs = {2000 * MS};
    fk.quit_after_updates = 6;
    run_main_loop();
    std::string s = schedule();
    EXPECT_EQ(s.find("UU"), std::string::npos) << s;
    EXPECT_GE(fk.updates, 6);
}

TEST_F(MainLoop, SteadyFastFramesNeverStartAFrameThatWouldReachTheUpdate)
{
    fk.render_costs = {7 * MS};
    fk.present_cost = 1 * MS;
    fk.quit_after_updates = 60;
    run_main_loop();
    ASSERT_GT(fk.renders, 200);
    for (size_t i = 0; i < fk.render_elapsed_plus_mean.size(); i++)
    {
        EXPECT_LT(fk.render_elapsed_plus_mean[i], update_step_ticks) << "frame " << i;
        EXPECT_GE(fk.render_dt[i], 0.f) << "an update point ahead counts as no time elapsed";
        EXPECT_LT(fk.render_ik[i], 1.f);
    }
}

// Whatever the frame time, the simulation keeps its rate: an update that the frame estimate brought
// forward does not move the update points.
TEST_F(MainLoop, UpdateRateHoldsForSteadyFrameTimes)
{
    const double frame_ms[] = {1, 7, 16.667, 20, 30, 45, 60, 100};
    for (double ms : frame_ms)
    {
        SCOPED_TRACE(ms);
        SetUp();
        fk.render_costs = {int64_t(ms * MS)};
        fk.quit_at = fk.t + 10000 * MS;
        run_main_loop();
        EXPECT_GE(fk.updates, 200);
        EXPECT_LE(fk.updates, 202);
    }
    // Frames slower than the catch-up allows: the backlog is dropped and the game slows down instead.
    SetUp();
    fk.render_costs = {500 * MS};
    fk.quit_at = fk.t + 10000 * MS;
    run_main_loop();
    EXPECT_LT(fk.updates, 200);
}

TEST_F(MainLoop, InputIsClearedAfterItsTick)
{
    fk.render_costs = {20 * MS};
    fk.event_at_pump = 4; // arrives during a frame pass
    fk.quit_after_updates = 5;
    run_main_loop();
    // Every update is followed by the clearing, and nothing else clears except the final one.
    std::string s;
    for (char c : fk.log)
        if (c == 'U' || c == 'C')
            s += c;
    EXPECT_EQ(s, "UCUCUCUCUCC");
    ASSERT_EQ(fk.events_seen_by_tick.size(), 1u) << "seen by exactly one tick";
    EXPECT_TRUE(fk.queue.empty());
}

TEST_F(MainLoop, RingsGainOneEntryPerPresentAndPerUpdate)
{
    fk.render_costs = {10 * MS};
    fk.gpu_percent = 42;
    fk.quit_after_updates = 4;
    run_main_loop();
    // The frame presented on the way out is not measured.
    int presents = int(fk.presents.size()) - (fk.log.substr(fk.log.size() - 2) == "PC" ? 1 : 0);
    ASSERT_GT(presents, 0);
    EXPECT_EQ(frame_ring_pos, presents % MAIN_LOOP_RING_SIZE);
    EXPECT_EQ(frame_time_ring[0], 10000);
    EXPECT_EQ(gpu_load_ring[0], 42);
    EXPECT_EQ(update_ring_pos, fk.updates);

    // Skipped frames (the GPU is behind) present nothing and add no entry; no GPU reading gives -1.
    SetUp();
    fk.render_costs = {10 * MS};
    fk.can_render = false;
    fk.quit_after_updates = 3;
    run_main_loop();
    EXPECT_EQ(fk.log.find('P'), std::string::npos);
    EXPECT_EQ(frame_ring_pos, 0);
    EXPECT_GT(fk.renders, 0);

    SetUp();
    fk.render_costs = {10 * MS};
    fk.quit_after_updates = 2;
    run_main_loop();
    EXPECT_EQ(gpu_load_ring[0], -1);
}

TEST_F(MainLoop, OnceASecondAfterAPresent)
{
    fk.render_costs = {10 * MS};
    fk.quit_at = fk.t + 2500 * MS;
    run_main_loop();
    size_t first = fk.log.find('h');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(fk.log.substr(first - 1, 7), "Phgkwsx") << "shaders, module, sky, world, sound, effects; no rebind";
    size_t n = 0;
    for (char c : fk.log)
        n += c == 'h';
    EXPECT_EQ(n, 2u);
    // The frames of the first whole second: every present up to the one before the first reload.
    int p = 0;
    for (size_t i = 0; i < first; i++)
        p += fk.log[i] == 'P';
    ASSERT_EQ(fk.fps_at_reload.size(), 2u);
    EXPECT_EQ(fk.fps_at_reload[0], p);
    EXPECT_GT(p, 50);

    SetUp();
    fk.render_costs = {10 * MS};
    fk.module_rebuilt = true;
    fk.quit_after_updates = 30;
    run_main_loop();
    EXPECT_NE(fk.log.find("Phgbkwsx"), std::string::npos) << "a new module gets its script bindings again";
}

TEST_F(MainLoop, LostDeviceSleepsHalfTheElapsedTimeAndSkipsTheSecondWork)
{
    fk.can_render = false;
    fk.device_ok = false;
    fk.auto_advance = 1 * MS;
    fk.quit_after_updates = 60; // 3 s
    run_main_loop();
    EXPECT_EQ(fk.log.find_first_of("Phgkwsx"), std::string::npos);
    EXPECT_EQ(frames_per_second, 0);
    ASSERT_FALSE(fk.sleeps.empty());
    EXPECT_NEAR(double(fk.t - 1000 * MS) / MS, 59 * 50, 60) << "updates keep their pace";
}

TEST_F(MainLoop, QuitDuringAFramePassPresentsThePendingFrameThenClearsInput)
{
    fk.render_costs = {10 * MS};
    fk.quit_after_updates = 2;
    run_main_loop();
    // The quit was seen by the pump of a frame pass after the second update: one more frame, its
    // present, then the input is cleared last.
    ASSERT_GE(fk.log.size(), 3u);
    EXPECT_EQ(fk.log.substr(fk.log.size() - 3), "RPC");
    EXPECT_EQ(fk.updates, 2);
}

TEST_F(MainLoop, QuitAskedInsideATickEndsTheLoopAfterTheTick)
{
    fk.render_costs = {10 * MS};
    fk.request_quit_in_update = 3;
    run_main_loop();
    // The tick's own input clear, then the loop's last one: no frame, no further tick.
    ASSERT_GE(fk.log.size(), 4u);
    EXPECT_EQ(fk.log.substr(fk.log.size() - 4), "UqCC");
    EXPECT_EQ(fk.updates, 3);
}

TEST_F(MainLoop, QuitAlreadySetOnlyClearsInput)
{
    quit_requested = true;
    run_main_loop();
    EXPECT_EQ(fk.log, "C");
}

// GD_LOOP_COUNTS: the file holds the updates run and the frames presented so far, kept current while the
// loop runs (each tick sees the ticks and presents before it), the last present included.
TEST_F(MainLoop, CountsOfUpdatesAndPresentsGoToTheNamedFile)
{
    const std::string path = ::testing::TempDir() + "loop_counts";
    fk.counts_file = path;
    fk.render_costs = {20 * MS, 70 * MS, 10 * MS};
    fk.quit_after_updates = 7;
    setenv("GD_LOOP_COUNTS", path.c_str(), 1);
    run_main_loop();
    unsetenv("GD_LOOP_COUNTS");
    ASSERT_EQ(fk.counts_at_tick.size(), size_t(fk.updates));
    for (size_t k = 0; k < fk.counts_at_tick.size(); k++)
        EXPECT_EQ(fk.counts_at_tick[k], (std::vector<uint64_t>{k, fk.presents_at_tick[k]})) << "tick " << k;
    EXPECT_EQ(read_counts(path), (std::vector<uint64_t>{uint64_t(fk.updates), fk.presents.size()}));
    EXPECT_GT(fk.presents.size(), 2u);
    remove(path.c_str());
}

TEST(WrapWorldDelta, Table)
{
    struct Case
    {
        float d, w;
    } cases[] = {
        {0.1f - 255.9f, 0.2f}, // across the world's edge: +4 units per second at 20 updates
        {255.9f - 0.1f, -0.2f},
        {128.f, 128.f},
        {-128.f, 128.f},
        {127.5f, 127.5f},
        {-127.5f, -127.5f},
        {512.f + 3.f, 3.f},
        {0.f, 0.f},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.d);
        EXPECT_NEAR(wrap_world_delta(c.d), c.w, 1e-4f);
    }
    EXPECT_NEAR(wrap_world_delta(0.1f - 255.9f) * 20.f, 4.f, 1e-3f);
}
