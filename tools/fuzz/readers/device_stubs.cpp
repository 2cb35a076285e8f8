// The DDS target links the device layer for its format table (dev_level_bytes); the window calls the device
// makes elsewhere are never reached by the parser.
#include <cstdlib>

#include "platform/sdlWindow.h"

void sdl_get_shown_size(void *, int &, int &) { abort(); }
