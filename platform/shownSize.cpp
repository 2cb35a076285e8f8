// The size a window is shown at, asked of the X server itself (its headers stay out of the window layer).
#include "platform/sdlWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

void sdl_get_shown_size(void *window, int &width, int &height)
{
    SDL_Window *w = (SDL_Window *)window;
    width = height = 0;
    if (!w)
        return;
    SDL_GL_GetDrawableSize(w, &width, &height);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11)
    {
        XWindowAttributes a;
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) && a.width > 0 && a.height > 0)
        {
            width = a.width;
            height = a.height;
        }
    }
}
