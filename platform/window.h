// The game window and its procedure: activation, resizing, the fullscreen switch, the cursor and the process priority.
#pragma once

#include <cstdint>

// The window is active and not minimised; keys, mouse look and developer clicks act only while it is set.
extern bool isAppActive;
// Mouse look wants the cursor hidden and confined (set every frame by the camera).
extern bool shouldHideMouse;
// The current display mode; reset_d3d sets it.
extern bool isFullscreen;
// Configured back-buffer size from the settings (0 = automatic).
extern int app_screen_wd, app_screen_ht;

// The device behind the window, connected by start-up: a resize and the fullscreen switch reset it, and its
// back-buffer size places the fullscreen window and bounds the pointer's coordinates.
struct WindowHooks
{
  bool (*reset_device)(int width, int height, bool fullscreen, bool force) = nullptr;
  void (*get_back_buffer_size)(int &width, int &height) = nullptr;
};
extern WindowHooks window_hooks;

// The back buffer's size; 0 x 0 while no device is connected.
void get_back_buffer_size(int &width, int &height);

/* ---------------- window messages ----------------
   The procedure speaks the platform's public message numbers; the SDL layer (platform/sdlWindow.h) makes them. */

enum : unsigned
{
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_SETCURSOR = 0x0020,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MOUSEWHEEL = 0x020A,
};

// WM_SIZE wparam, WM_ACTIVATE low word, WM_SETCURSOR hit code, one wheel notch.
enum
{
  SIZE_RESTORED = 0,
  SIZE_MINIMIZED = 1,
  SIZE_MAXIMIZED = 2,
  WA_INACTIVE = 0,
  WA_ACTIVE = 1,
  WA_CLICKACTIVE = 2,
  HTNOWHERE = 0,
  HTCLIENT = 1,
  WHEEL_DELTA = 120,
};

// Key messages: lparam bits 16-23 scan code, bit 24 extended key, bit 29 Alt down, bit 30 key already down,
// bit 31 released. Pointer messages: signed 16-bit x and y in the low and high words (client coordinates;
// screen coordinates for the wheel, whose wparam high word is the signed distance, WHEEL_DELTA per notch).
inline intptr_t make_lparam(int lo, int hi) { return (intptr_t)(uint32_t)((uint16_t)lo | ((uint32_t)(uint16_t)hi << 16)); }
inline int lparam_x(intptr_t lp) { return (int16_t)(lp & 0xFFFF); }
inline int lparam_y(intptr_t lp) { return (int16_t)((lp >> 16) & 0xFFFF); }

/* ---------------- window ---------------- */

// Starts the window system; when it cannot start the process ends at once with exit code 0.
void register_window_class();
// Creates the game window as start-up does and stores it in app_hwnd (an SDL_Window* able to take an OpenGL
// context). Fullscreen: over the whole display. Windowed: the client area of screen_wd x screen_ht centred in
// the desktop work area (the whole screen when that cannot be read); with no configured size, the system's
// default size, maximised. False when the window cannot be made.
bool create_app_window(const char *title, int screen_wd, int screen_ht, bool fullscreen);
// Destroys the window after the device is closed; safe when there is none.
void destroy_app_window();

intptr_t main_window_proc(void *window, unsigned msg, uintptr_t wparam, intptr_t lparam);

// The main loop's message pass: every pending window-system event goes through main_window_proc, then isMouseOver
// is refreshed (update_mouse_over). Returns false when the quit message, posted when the window is destroyed, was
// retrieved in this pass (it is reported once). The tick's input is cleared afterwards by clear_input (input.h).
bool pump_window_messages();
// True when a quit or the window's close waits in the event queue; nothing is taken from the queue, so
// the next pump_window_messages still sees it. For code that runs long between two pumps.
bool window_close_pending();

// Switches between fullscreen and windowed through a forced device reset. When the reset fails the window keeps
// its placement.
void set_fullscreen(bool on);
// Moves and sizes the window (client area), not top-most.
void set_window_pos(int x, int y, int width, int height);
void clip_cursor_to_window(void *window);

/* ---------------- process priority ----------------
   Levels: 0 or less normal, 1 above normal, 2 or more high, applied to the main thread's nice value relative to
   the one the process started with (normal = start, above normal = start - 5, high = start - 10). An unprivileged
   process may lower its priority but not raise it again, so applying is best effort (the stored level is kept
   exactly), and the drop to idle (nice 19) while the window is inactive is made only where it can be undone. */

void set_process_priority(int level);
int get_process_priority();
void apply_process_priority();
