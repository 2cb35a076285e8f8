// The game window's procedure, the fullscreen switch, cursor confining and hiding, and the process priority.
#include "platform/window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"

bool isAppActive = false;
bool shouldHideMouse = false;
bool isFullscreen = false;
int app_screen_wd = 0, app_screen_ht = 0;
WindowHooks window_hooks;

void get_back_buffer_size(int &width, int &height)
{
  width = height = 0;
  if (window_hooks.get_back_buffer_size)
    window_hooks.get_back_buffer_size(width, height);
}

// Windowed placement remembered when switching to fullscreen (client area in screen coordinates).
static int windowed_client_wd = 0, windowed_client_ht = 0;
static bool windowed_rect_valid = false;
static int windowed_rect[4]; // x, y, width, height
// Wheel distance short of a whole notch, carried to the next message.
static int wheel_remainder = 0;

static int process_priority_level = 0;
// Nice is per thread on this platform, and who 0 names the calling thread: every call here runs on the main
// thread, so the priority set is the main thread's.
static const int start_nice = []() {
  errno = 0;
  int n = getpriority(PRIO_PROCESS, 0);
  return errno ? 0 : n;
}();
static const int IDLE_NICE = 19;

/* ---------------- process priority ---------------- */

static int current_nice()
{
  errno = 0;
  int n = getpriority(PRIO_PROCESS, 0);
  return errno ? start_nice : n;
}

static bool has_cap_sys_nice()
{
  FILE *f = fopen("/proc/self/status", "r");
  if (!f)
    return false;
  char line[256];
  unsigned long long caps = 0;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "CapEff:", 7) == 0)
    {
      caps = strtoull(line + 7, nullptr, 16);
      break;
    }
  fclose(f);
  return (caps >> 23) & 1; // CAP_SYS_NICE
}

// The lowest nice value this process may set itself to.
static int nice_floor()
{
  if (has_cap_sys_nice())
    return -20;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NICE, &rl) != 0)
    return 20;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= 40)
    return -20;
  return 20 - (int)rl.rlim_cur;
}

static void set_main_thread_nice(int target)
{
  int cur = current_nice();
  if (target == cur)
    return;
  if (setpriority(PRIO_PROCESS, 0, target) == 0)
    return;
  int err = errno;
  // Raising the priority is refused: come as close as the limit allows.
  int reachable = nice_floor();
  if (reachable < target)
    reachable = target;
  if (reachable != cur && reachable < cur)
    setpriority(PRIO_PROCESS, 0, reachable);
  static bool reported = false;
  if (!reported)
  {
    reported = true;
    debug("process priority: can't set nice %d (%s), left at %d", target, strerror(err), current_nice());
  }
}

void apply_process_priority()
{
  int level = process_priority_level;
  int target = start_nice;
  if (level == 1)
    target = start_nice - 5;
  else if (level >= 2)
    target = start_nice - 10;
  if (target < -20)
    target = -20;
  set_main_thread_nice(target);
}

void set_process_priority(int level)
{
  process_priority_level = level;
  apply_process_priority();
}

int get_process_priority() { return process_priority_level; }

// Idle while inactive, but only when the priority can be raised back on activation.
static void drop_to_idle_priority()
{
  int cur = current_nice();
  if (cur >= IDLE_NICE)
    return;
  if (cur < nice_floor())
  {
    static bool reported = false;
    if (!reported)
    {
      reported = true;
      debug("process priority: staying at nice %d while inactive (it could not be restored)", cur);
    }
    return;
  }
  setpriority(PRIO_PROCESS, 0, IDLE_NICE);
}

/* ---------------- window ---------------- */

// Without a display SDL would fall back to a window nobody sees: the game stops at once instead.
void register_window_class()
{
  if (!sdl_init_video() || !sdl_has_display())
    fatal("no display: set DISPLAY or run under a desktop session");
}

bool create_app_window(const char *title, int screen_wd, int screen_ht, bool fullscreen)
{
  int wx = 0, wy = 0, ww = 0, wh = 0;
  if (!sdl_get_work_area(wx, wy, ww, wh))
  {
    wx = wy = 0;
    if (!sdl_get_screen_size(ww, wh))
      ww = wh = 0;
  }
  if (fullscreen)
    return sdl_create_window(title, 0, 0, ww, wh, true, false);
  if (screen_wd > 0 && screen_ht > 0)
    return sdl_create_window(title, wx + (ww - screen_wd) / 2, wy + (wh - screen_ht) / 2, screen_wd, screen_ht,
                             false, false);
  // No configured size: the default size (three quarters of the work area), maximised.
  int dw = ww > 0 ? ww * 3 / 4 : 1024, dh = wh > 0 ? wh * 3 / 4 : 768;
  return sdl_create_window(title, wx + (ww - dw) / 2, wy + (wh - dh) / 2, dw, dh, false, true);
}

void destroy_app_window()
{
  sdl_destroy_window();
  windowed_client_wd = windowed_client_ht = 0;
  windowed_rect_valid = false;
  wheel_remainder = 0;
}

void clip_cursor_to_window(void *window)
{
  if (window)
    sdl_clip_cursor(true);
}

void set_window_pos(int x, int y, int width, int height) { sdl_place_window(x, y, width, height, false); }

void set_fullscreen(bool on)
{
  int w, h;
  bool remembered_now = false;
  int saved_client_wd = windowed_client_wd, saved_client_ht = windowed_client_ht;
  bool saved_rect_valid = windowed_rect_valid;
  int saved_rect[4] = {windowed_rect[0], windowed_rect[1], windowed_rect[2], windowed_rect[3]};
  if (!isFullscreen)
  {
    sdl_get_client_size(windowed_client_wd, windowed_client_ht);
    sdl_get_client_origin(windowed_rect[0], windowed_rect[1]);
    windowed_rect[2] = windowed_client_wd;
    windowed_rect[3] = windowed_client_ht;
    windowed_rect_valid = true;
    remembered_now = true;
    w = h = 0;
  }
  else if (windowed_client_wd && windowed_client_ht)
  {
    w = windowed_client_wd;
    h = windowed_client_ht;
  }
  else if (app_screen_wd && app_screen_ht)
  {
    w = app_screen_wd;
    h = app_screen_ht;
  }
  else
  {
    get_back_buffer_size(w, h);
    w /= 2;
    h /= 2;
  }
  if (on)
  {
    w = app_screen_wd;
    h = app_screen_ht;
  }

  // A refused reset leaves the window as it was, so placement and device mode do not disagree.
  if (!window_hooks.reset_device || !window_hooks.reset_device(w, h, on, true))
  {
    if (remembered_now)
    {
      windowed_client_wd = saved_client_wd;
      windowed_client_ht = saved_client_ht;
      windowed_rect_valid = saved_rect_valid;
      memcpy(windowed_rect, saved_rect, sizeof(windowed_rect));
    }
    debug("can't switch to %s: the device reset failed", on ? "fullscreen" : "windowed");
    return;
  }

  if (on)
  {
    int bw = 0, bh = 0;
    get_back_buffer_size(bw, bh);
    sdl_place_window(0, 0, bw, bh, true);
    clip_cursor_to_window(app_hwnd);
    return;
  }
  int rx = 0, ry = 0, rw = 0, rh = 0;
  get_back_buffer_size(rw, rh);
  if (windowed_rect_valid)
  {
    rx = windowed_rect[0];
    ry = windowed_rect[1];
    rw = windowed_rect[2];
    rh = windowed_rect[3];
  }
  if (app_screen_wd > 0)
  {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    if (!sdl_get_work_area(wx, wy, ww, wh))
    {
      wx = wy = 0;
      sdl_get_screen_size(ww, wh);
    }
    rw = app_screen_wd;
    rh = app_screen_ht;
    rx = wx + (ww - rw) / 2;
    ry = wy + (wh - rh) / 2;
  }
  sdl_place_window(rx, ry, rw, rh, false);
  sdl_clip_cursor(false);
}

/* ---------------- the procedure ---------------- */

static int key_flags(intptr_t lparam) { return (lparam & (1 << 30)) ? INPUT_MOD_REPEAT : 0; }
static int key_scan(intptr_t lparam) { return (int)((lparam >> 16) & 0xFF); }

intptr_t main_window_proc(void *window, unsigned msg, uintptr_t wparam, intptr_t lparam)
{
  switch (msg)
  {
  case WM_CREATE:
    return 0;
  case WM_DESTROY:
    isAppActive = false;
    post_quit_message(0);
    return 0;
  case WM_SIZE:
    if (wparam != SIZE_MINIMIZED && !isFullscreen && window_hooks.reset_device)
      window_hooks.reset_device((int)(lparam & 0xFFFF), (int)((lparam >> 16) & 0xFFFF), false, false);
    return 0;
  case WM_ACTIVATE:
  {
    bool active = (wparam & 0xFFFF) != 0 && ((wparam >> 16) & 0xFFFF) == 0;
    if (active != isAppActive)
    {
      isAppActive = active;
      if (active)
        apply_process_priority();
      else
        drop_to_idle_priority();
      if (isFullscreen)
      {
        if (active)
          clip_cursor_to_window(window);
        else
          sdl_clip_cursor(false);
      }
    }
    return 0;
  }
  case WM_PAINT:
    return 0;
  case WM_ERASEBKGND:
    return 1;
  case WM_SETCURSOR:
  {
    int hit = (int)(lparam & 0xFFFF);
    sdl_clip_cursor(isAppActive && (shouldHideMouse || isFullscreen));
    sdl_show_cursor(!(isAppActive && (hit == HTCLIENT || isFullscreen) && shouldHideMouse));
    return 0;
  }
  case WM_SYSKEYDOWN:
    if (wparam == VK_F4)
      return def_window_proc(window, msg, wparam, lparam);
    if (wparam == VK_RETURN)
    {
      // Holding Alt-Enter must not flip the mode on every repeat.
      if (!key_flags(lparam))
        set_fullscreen(!isFullscreen);
      return 0;
    }
    push_input_event(INPUT_KEY_DOWN, (int)wparam, key_scan(lparam), key_flags(lparam), 0, 0);
    return 0;
  case WM_KEYDOWN:
    push_input_event(INPUT_KEY_DOWN, (int)wparam, key_scan(lparam), key_flags(lparam), 0, 0);
    return 0;
  case WM_KEYUP:
  case WM_SYSKEYUP:
    push_input_event(INPUT_KEY_UP, (int)wparam, key_scan(lparam), 0, 0, 0);
    return 0;
  case WM_MOUSEMOVE:
    push_input_event(INPUT_MOUSE_MOVE, 0, 0, 0, lparam_x(lparam), lparam_y(lparam));
    return 0;
  case WM_LBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_MBUTTONDOWN:
    sdl_set_focus();
    push_input_event(INPUT_BUTTON_DOWN, msg == WM_LBUTTONDOWN ? 1 : msg == WM_RBUTTONDOWN ? 2 : 4, 0, 0,
                     lparam_x(lparam), lparam_y(lparam));
    return 0;
  case WM_LBUTTONUP:
  case WM_RBUTTONUP:
  case WM_MBUTTONUP:
    push_input_event(INPUT_BUTTON_UP, msg == WM_LBUTTONUP ? 1 : msg == WM_RBUTTONUP ? 2 : 4, 0, 0,
                     lparam_x(lparam), lparam_y(lparam));
    return 0;
  case WM_MOUSEWHEEL:
  {
    // Fine-grained wheels send less than a notch at a time: carry the rest instead of dropping it,
    // and start afresh when the direction turns.
    int distance = (int16_t)((wparam >> 16) & 0xFFFF);
    if ((wheel_remainder > 0 && distance < 0) || (wheel_remainder < 0 && distance > 0))
      wheel_remainder = 0;
    wheel_remainder += distance;
    int steps = wheel_remainder / WHEEL_DELTA;
    wheel_remainder -= steps * WHEEL_DELTA;
    if (steps)
      push_input_event(INPUT_WHEEL, steps, 0, 0, lparam_x(lparam), lparam_y(lparam));
    return 0;
  }
  default:
    return def_window_proc(window, msg, wparam, lparam);
  }
}
