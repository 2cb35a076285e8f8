// Update statistics: the trackers, their registration and the per-update sampling.
#include "platform/updateStats.h"

#include <dlfcn.h>

#include "platform/debug.h"
#include "platform/platform.h"

// Times named parts of an update. A tracker's start and stop add counter ticks to its total,
// sampling stores that total in one ring slot, and the reset clears it, so sampling must come
// before the reset or the update's time is lost. Both passes walk this list, which a tracker joins
// through its first start.
DynArray<UpdateStatsTracker *, LibcAllocator> update_stats_trackers;

UpdateStatsTracker worldScriptTiming("world script");
UpdateStatsTracker gameobjTiming("game objs");

UpdateStatsTracker::UpdateStatsTracker(const char *tracker_name)
    : index(-1), startTime(0), accumulated(0), ring{}, name(tracker_name), average(0), maximum(0), color(0u)
{
}

void UpdateStatsTracker::start()
{
    if (index < 0)
        register_update_stats_tracker(this);
    // Read after registration, so the time spent registering is not measured.
    startTime = get_ref_time();
}

int64_t UpdateStatsTracker::stop()
{
    int64_t elapsed = get_ref_time() - startTime;
    accumulated += elapsed;
    return elapsed;
}

void UpdateStatsTracker::sample(int slot)
{
    ring[slot] = get_time_usec(accumulated);
}

// True when p lies in the mapped image of the object that holds this function: the executable, never a
// loaded module, the heap or a stack.
static bool in_program_image(const void *p)
{
    Dl_info mine, theirs;
    // An address in no loaded object, such as the heap, makes dladdr fail and counts as outside.
    if (!dladdr((const void *)&in_program_image, &mine) || !dladdr(p, &theirs))
        return false;
    return mine.dli_fbase == theirs.dli_fbase;
}

void register_update_stats_tracker(UpdateStatsTracker *tracker)
{
    if (!tracker || tracker->index == -2)
        return;
    for (UpdateStatsTracker *t : update_stats_trackers)
        if (t == tracker)
            return;
    if (!in_program_image(tracker))
    {
        debug("update stats: tracker '%s' is not the program's own and is not registered", tracker->name.c_str());
        // Later starts still call in here, but -2 returns early, so the message appears once.
        tracker->index = -2;
        return;
    }
    // The size before appending is the new position: with two trackers listed, the third gets 2.
    tracker->index = update_stats_trackers.size();
    update_stats_trackers.append(tracker);
}

void reset_update_stats()
{
    for (UpdateStatsTracker *t : update_stats_trackers)
        t->reset();
}

void sample_update_stats(int slot)
{
    if (slot < 0 || slot >= UPDATE_STATS_RING_SIZE)
        return;
    for (UpdateStatsTracker *t : update_stats_trackers)
        t->sample(slot);
}
