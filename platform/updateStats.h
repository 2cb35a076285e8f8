// Update statistics: named timers that measure their share of every fixed update, kept per update in a ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cont/dynArray.h"
#include "misc/utils.h"
#include "misc/vecmath.h"

static const int UPDATE_STATS_RING_SIZE = 100;

/*  One named timer. start/stop pairs add up during an update; at the top of the next update pass the
    total is sampled into the ring (in microseconds) and cleared. A tracker joins update_stats_trackers at
    its first start and keeps its index. Trackers are static objects of the program: the game-object module
    times itself through the program's exported trackers, because a tracker inside the module would dangle
    in the list after a module swap; registration refuses one that lives anywhere but the program's image.
    The layout is shared with the module, so it is fixed below. */
struct UpdateStatsTracker
{
    int index;           // position in update_stats_trackers; -1 until registered, -2 when refused
    int64_t startTime;   // counter value of the last start
    int64_t accumulated; // counter ticks accumulated during the current update
    int ring[UPDATE_STATS_RING_SIZE]; // microseconds per update
    TempString<256> name;             // legend label; 256 characters or more are fatal
    int average;                      // written by the overlay: the rounded mean of the ring
    int maximum;                      // written by the overlay: the largest entry, at least 0
    D3dColor color;                   // written by the overlay: bar and legend colour

    // A null name is "".
    explicit UpdateStatsTracker(const char *tracker_name);

    void start();
    // Adds the ticks since start to the accumulator and returns them.
    int64_t stop();
    void reset() { accumulated = 0; }
    void sample(int slot);
};
static_assert(offsetof(UpdateStatsTracker, index) == 0);
static_assert(offsetof(UpdateStatsTracker, startTime) == 8);
static_assert(offsetof(UpdateStatsTracker, accumulated) == 16);
static_assert(offsetof(UpdateStatsTracker, ring) == 24);
static_assert(offsetof(UpdateStatsTracker, name) == 424);
static_assert(offsetof(UpdateStatsTracker, average) == 680);
static_assert(offsetof(UpdateStatsTracker, maximum) == 684);
static_assert(offsetof(UpdateStatsTracker, color) == 688);
static_assert(sizeof(UpdateStatsTracker) == 696);

// The C library's heap: the registry is the program's for its whole run, so it stays off the shared heap that
// the module uses and whose live blocks the tests count.
struct LibcAllocator
{
    static void *realloc(void *p, size_t size) { return ::realloc(p, size); }
    static void free(void *p) { ::free(p); }
};

// The registered trackers in the order of their first start.
extern DynArray<UpdateStatsTracker *, LibcAllocator> update_stats_trackers;

// Exported. Null is ignored; a registered tracker is left as it is; one outside the program's image is
// refused (logged once); otherwise it is appended and its index set.
void register_update_stats_tracker(UpdateStatsTracker *tracker);
// Start of every update: clears every registered tracker's accumulator.
void reset_update_stats();
// Top of every update pass: every registered tracker stores its accumulated time at slot.
void sample_update_stats(int slot);

// The exported trackers that the module starts and stops around its own work.
extern UpdateStatsTracker worldScriptTiming; // "world script"
extern UpdateStatsTracker gameobjTiming;     // "game objs"
