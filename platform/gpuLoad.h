// GPU load: the kernel's busy figure of the graphics device, where the driver offers one.
#pragma once

/*  The source is the first "card*\/device/gpu_busy_percent" below the DRM class folder that reads as a
    percentage: "/sys/class/drm", or the folder named by $GD_DRM_PATH (a stand-in root for tests and for
    machines whose figure lives elsewhere). Without a source every query fails, and the statistics overlay
    leaves the GPU rows out. */

// True when a source is open (at once when one already is).
bool init_adl();
// The same with an explicit DRM class folder.
bool init_gpu_load_source(const char *drm_dir);
// The current load in percent, stored through percent when that is not null; false without a source or
// when the figure cannot be read this time.
bool get_gpu_activity(int *percent);
// Safe when no source was opened.
void close_adl();
