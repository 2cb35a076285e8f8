// The graphics settings read by the device, the meshes and the terrain; load_app_settings fills them.
#pragma once

// Present with vertical sync.
extern bool app_use_vsync;
// Multisampled scene target and depth surface (never the back buffer).
extern bool app_use_msaa;
// The scene is drawn straight into the back buffer.
extern bool app_render_to_back_buffer;
// 0 low, 1 high: the high-quality shaders, scene path and effects.
extern int gfx_quality;
