// SDL2 stand-in for the window system: the window, its message pump, keyboard state, cursor and capture.
// The only files that include SDL for windows and input are this pair.
#pragma once

#include <cstdint>

union SDL_Event;

/* ---------------- window ---------------- */

// Starts the video system; false when it cannot start.
bool sdl_init_video();
// The size the window is shown at: on X11 the server's own, which SDL's may not follow when a fullscreen request
// is not granted (no window manager); elsewhere the GL drawable's.
void sdl_get_shown_size(void *window, int &width, int &height);
// False when video runs on a driver that shows nothing (off-screen, dummy) that was not asked for by name.
bool sdl_has_display();
// Creates the OpenGL-capable window and stores it in app_hwnd. The size is the client size; fullscreen covers the
// whole display and stays above other windows; maximised asks the window manager to maximise it.
bool sdl_create_window(const char *title, int x, int y, int width, int height, bool fullscreen, bool maximised);
// Destroys the window (app_hwnd becomes null) and shuts the video system down. Safe when nothing is open.
void sdl_destroy_window();

// Client size in pixels; 0 x 0 without a window.
void sdl_get_client_size(int &width, int &height);
// Client area's top-left corner in screen coordinates; 0, 0 without a window.
void sdl_get_client_origin(int &x, int &y);
bool sdl_is_minimised();
// Places the window: fullscreen over its display above other windows, or windowed with the client area at (x, y).
void sdl_place_window(int x, int y, int width, int height, bool fullscreen);
// The usable desktop area (without panels); false when it cannot be read.
bool sdl_get_work_area(int &x, int &y, int &width, int &height);
// The whole screen of the window's display.
bool sdl_get_screen_size(int &width, int &height);

/* ---------------- messages ---------------- */

// Queues the quit message that pump_window_messages (platform/window.h) reports.
void post_quit_message(int code);
// Translates one SDL event into window messages and dispatches them (the pump's step; tests feed it directly).
void dispatch_sdl_event(const SDL_Event &event);
// Default handling of the messages the window procedure leaves alone: close destroys the window, Alt-F4 closes it.
intptr_t def_window_proc(void *window, unsigned msg, uintptr_t wparam, intptr_t lparam);

/* ---------------- keyboard ---------------- */

// The keyboard state as of the message being handled, by virtual-key code: 0x80 down, 0x01 toggled on
// (Caps Lock, Num Lock, Scroll Lock). Mouse buttons appear under their codes 1, 2, 4, 5, 6.
void sdl_get_keyboard_state(unsigned char state[256]);
// The key or button is down right now.
bool sdl_get_async_key_state(int vk);
// The character(s) a key produces under the given keyboard state (low 16 bits: up to two 8-bit characters), 0 for
// none. US layout, no dead keys.
int sdl_translate_char(int vk, int scan_code, const unsigned char state[256]);
// Virtual-key code, scan code (low byte) and extended-key flag of an SDL key; vk 0 when the key has no code.
struct SdlKeyCode
{
  int vk;
  int scan;
  bool extended;
};
SdlKeyCode sdl_key_to_vk(int sdl_scancode, int sdl_keycode, int sdl_mods);

/* ---------------- cursor ---------------- */

void sdl_set_capture(bool on);
// Screen position of the cursor.
void sdl_get_cursor_pos(int &x, int &y);
void sdl_set_cursor_pos(int x, int y);
// The cursor lies inside the client area and the window is the one under it.
bool sdl_is_cursor_over_window();
// Confines the cursor to the window (on) or frees it.
void sdl_clip_cursor(bool on);
void sdl_show_cursor(bool show);
// Gives the window the keyboard focus.
void sdl_set_focus();
