// The error message box over SDL2, shown only when a person can answer it.
#include "platform/platform.h"

#include "platform/debug.h"

#include <SDL2/SDL.h>

#include <cstdlib>

// Shows a modal SDL error box when a display variable is non-empty and GD_NO_MSGBOX is absent;
// even an empty GD_NO_MSGBOX suppresses it.
void show_error_message_box(const char *caption, const char *text)
{
    const char *display = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    if (getenv("GD_NO_MSGBOX") || !((display && display[0]) || (wayland && wayland[0])))
        return;
    bool started_video = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        {
            debug("message box not shown: %s", SDL_GetError());
            return;
        }
        started_video = true;
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) != 0)
    {
        debug("message box not shown: %s", SDL_GetError());
    }
    // Stop video only if this call started it; a game already running keeps its own.
    if (started_video)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
