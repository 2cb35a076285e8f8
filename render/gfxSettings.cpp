// The graphics settings' globals, at the values the settings reader starts from.
#include "render/gfxSettings.h"

bool app_use_vsync = true;
bool app_use_msaa;
bool app_render_to_back_buffer = true;
int gfx_quality = 1;
