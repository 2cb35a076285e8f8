// Update statistics trackers and the GPU load source: registration, sampling, refusal of foreign trackers,
// and the kernel busy figure read from an injected DRM folder.
#include "platform/updateStats.h"
#include "platform/gpuLoad.h"
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/deathTest.h"

namespace
{

// These trackers are static because registration accepts only trackers inside the program image.
// The list they join is process-wide, so a tracker stays listed after its test ends. Take care
// when starting one in another test: first_tracker must still be unstarted when the first test
// expects index -1.
UpdateStatsTracker first_tracker("first");
UpdateStatsTracker second_tracker("second");
UpdateStatsTracker idle_tracker("idle");

// Compares addresses, so two trackers with the same name would still count as different.
bool listed(const UpdateStatsTracker &t)
{
    for (UpdateStatsTracker *p : update_stats_trackers)
        if (p == &t)
            return true;
    return false;
}

TEST(UpdateStats, RegistersInFirstStartOrderOnceAndIgnoresNull)
{
    // Other trackers in the program may already be listed, so positions are checked relative to
    // this starting size.
    const int base = update_stats_trackers.size();
    EXPECT_EQ(first_tracker.index, -1);
    second_tracker.start();
    second_tracker.stop();
    first_tracker.start();
    first_tracker.stop();
    // second_tracker is already listed by its first start. Neither this call nor the later start
    // may add it again, and null adds nothing, so the size grows by exactly 2.
    register_update_stats_tracker(&second_tracker);
    register_update_stats_tracker(nullptr);
    second_tracker.start();
    second_tracker.stop();

    ASSERT_EQ(update_stats_trackers.size(), base + 2);
    EXPECT_EQ(update_stats_trackers[base], &second_tracker);
    EXPECT_EQ(update_stats_trackers[base + 1], &first_tracker);
    EXPECT_EQ(second_tracker.index, base);
    EXPECT_EQ(first_tracker.index, base + 1);
    EXPECT_FALSE(listed(idle_tracker)) << "a tracker never started is never listed";
}

TEST(UpdateStats, SamplesTheAccumulatedTimeAtTheSlotAndResetClearsIt)
{
    // The first start puts the tracker in the list, without which sampling would not reach it. The
    // time measured here is then overwritten with a known value: 5 ms in ticks, which must be
    // sampled as 5000.
    idle_tracker.start();
    idle_tracker.stop();
    // The sample is the update's accumulated time in microseconds.
    idle_tracker.accumulated = 5 * (get_ref_time_freq() / 1000);
    sample_update_stats(42);
    EXPECT_EQ(idle_tracker.ring[42], 5000);
    // Reset clears the running total but not the history, so slot 42 still holds 5000 afterwards.
    reset_update_stats();
    EXPECT_EQ(idle_tracker.accumulated, 0);
    sample_update_stats(43);
    EXPECT_EQ(idle_tracker.ring[43], 0);
    EXPECT_EQ(idle_tracker.ring[42], 5000);
    // Out of the ring: nothing written.
    sample_update_stats(100);
    sample_update_stats(-1);

    // Pairs within one update add up.
    idle_tracker.start();
    // stop() returns the time of its own pair. The total is still 0 from the reset above, so it
    // must equal the exact sum of the two.
    int64_t first = idle_tracker.stop();
    idle_tracker.start();
    int64_t second = idle_tracker.stop();
    EXPECT_GE(first, 0);
    EXPECT_EQ(idle_tracker.accumulated, first + second);
}

// A tracker on the heap (as one inside a module would be after a swap) would dangle in the list.
TEST(UpdateStats, RefusesTrackersOutsideTheProgramImage)
{
    const int base = update_stats_trackers.size();
    auto heap_tracker = std::make_unique<UpdateStatsTracker>("heap");
    heap_tracker->start();
    heap_tracker->stop();
    heap_tracker->start();
    EXPECT_EQ(update_stats_trackers.size(), base);
    // A refused tracker is marked -2, distinct from the -1 of one that was never started, and
    // starting it again does not list it.
    EXPECT_EQ(heap_tracker->index, -2);
    UpdateStatsTracker on_stack("stack");
    register_update_stats_tracker(&on_stack);
    EXPECT_EQ(update_stats_trackers.size(), base);
}

TEST(UpdateStats, ConstructorAndNameLimit)
{
    UpdateStatsTracker unnamed(nullptr);
    EXPECT_STREQ(unnamed.name.c_str(), "");
    EXPECT_EQ(unnamed.index, -1);
    EXPECT_EQ(unsigned(unnamed.color), 0u);
    // 255 characters is the longest name that fits; one more ends the process with code 100, hence
    // the child process.
    std::string ok(255, 'n');
    UpdateStatsTracker longest(ok.c_str());
    EXPECT_EQ(std::string(longest.name.c_str()), ok);
    std::string too_long(256, 'n');
    EXPECT_EXIT(UpdateStatsTracker t(too_long.c_str()), ::testing::ExitedWithCode(100), "failed ASSERT");
}

/* ---------------- GPU load ---------------- */

class GpuLoad : public ::testing::Test
{
protected:
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array.
        char tmpl[] = "/tmp/gd_gpuload_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        // The open source is process-wide, so one left by an earlier test is closed first.
        close_adl();
    }
    void TearDown() override
    {
        close_adl();
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    // A null busy makes a card folder without the figure file.
    void card(const std::string &name, const char *busy)
    {
        std::string d = dir + "/" + name + "/device";
        (void)!system(("mkdir -p '" + d + "'").c_str());
        if (busy)
        {
            FILE *f = fopen((d + "/gpu_busy_percent").c_str(), "w");
            fputs(busy, f);
            fclose(f);
        }
    }
    // Rewrites the figure of a folder that card() has already made.
    void set_busy(const std::string &name, const char *busy)
    {
        FILE *f = fopen((dir + "/" + name + "/device/gpu_busy_percent").c_str(), "w");
        fputs(busy, f);
        fclose(f);
    }
};

TEST_F(GpuLoad, NoSourceMeansNoReading)
{
    EXPECT_FALSE(init_gpu_load_source((dir + "/missing").c_str()));
    card("card0", nullptr);
    card("card0-DP-1", "50\n");
    EXPECT_FALSE(init_gpu_load_source(dir.c_str()));
    int v = 7;
    // A failed query must leave the caller's value untouched, hence the 7. The connector folder
    // card0-DP-1 has a figure but must not count as a card.
    EXPECT_FALSE(get_gpu_activity(&v));
    EXPECT_EQ(v, 7);
    close_adl();
    close_adl();
}

TEST_F(GpuLoad, ReadsTheFirstCardWithAFigureAndFollowsIt)
{
    card("card0", nullptr);
    card("card1", "37\n");
    card("card2", "90\n");
    ASSERT_TRUE(init_gpu_load_source(dir.c_str()));
    int v = -1;
    ASSERT_TRUE(get_gpu_activity(&v));
    EXPECT_EQ(v, 37);
    // With a null output the call only tells whether a reading is available.
    EXPECT_TRUE(get_gpu_activity(nullptr));
    set_busy("card1", "81\n");
    ASSERT_TRUE(get_gpu_activity(&v));
    EXPECT_EQ(v, 81);
    // A figure that is not a percentage fails that query only.
    set_busy("card1", "garbage\n");
    EXPECT_FALSE(get_gpu_activity(&v));
    set_busy("card1", "101\n");
    EXPECT_FALSE(get_gpu_activity(&v));
    set_busy("card1", "0\n");
    ASSERT_TRUE(get_gpu_activity(&v));
    EXPECT_EQ(v, 0);
    close_adl();
    EXPECT_FALSE(get_gpu_activity(&v));
}

TEST_F(GpuLoad, TheEnvironmentNamesTheFolder)
{
    card("card0", "12\n");
    setenv("GD_DRM_PATH", dir.c_str(), 1);
    EXPECT_TRUE(init_adl());
    // Unset at once so later tests don't inherit it; the opened source keeps working without it.
    unsetenv("GD_DRM_PATH");
    int v = 0;
    ASSERT_TRUE(get_gpu_activity(&v));
    EXPECT_EQ(v, 12);
}

} // namespace
