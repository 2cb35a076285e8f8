// The settings globals read from the settings store and the command line at start-up.
#pragma once

#include "render/gfxSettings.h"

// The settings that only the host and the module read; those that lower layers read live with them:
// app_use_vsync / app_use_msaa / app_render_to_back_buffer / gfx_quality (render/gfxSettings.h),
// app_screen_wd / app_screen_ht / isFullscreen (window), use_ppaa (post-effects), use_obj_shadows (scene),
// land_shadow_quality (terrain renderer), invert_mouse_y (camera).
extern bool app_fullscreen;
extern bool left_handed;

static const int NUM_GFX_QUALITIES = 2;
extern const char *const gfx_quality_name[NUM_GFX_QUALITIES];

// Reads the settings store, then applies the switches of argv[1 .. argc-1] in order, and applies the
// process priority. Values that index tables (screen sizes, land shadow quality) outside their range keep
// their defaults.
void load_app_settings(int argc, const char *const *argv);

// The music volume from the settings store (0..10000; 10000 when missing).
int get_music_volume_setting();
