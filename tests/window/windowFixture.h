// Test fixture for the game window under a real X server: the window, the message pump and xdotool.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/input.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "platform/window.h"
#include "render/d3d_render.h"

namespace gd_test
{

inline const char *const kTitle = "Glimmerdeeps window test";

inline int sh(const std::string &cmd)
{
  int rc = system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The X id of the game window, found the way an outside tool finds it: by its class.
inline std::string x_id()
{
  FILE *p = popen("xdotool search --sync --limit 1 --class GlimmerdeepsWindow", "r");
  char buf[64] = {0};
  if (p)
  {
    if (!fgets(buf, sizeof(buf), p))
      buf[0] = 0;
    pclose(p);
  }
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

struct WindowTest : ::testing::Test
{
  std::vector<InputEvent> events;

  void SetUp() override { open(false); }

  void open(bool fullscreen)
  {
    register_window_class();
    isFullscreen = fullscreen;
    ASSERT_TRUE(create_app_window(kTitle, 320, 240, fullscreen));
    ASSERT_NE(app_hwnd, nullptr);
    d3d_wd = 320;
    d3d_ht = 240;
    init_input(app_hwnd);
    xid = x_id();
    ASSERT_FALSE(xid.empty()) << "the window is not visible to xdotool by its class";
    pump_until([] { return false; }, 100);
  }
  void TearDown() override
  {
    set_process_priority(0);
    clear_input();
    close_d3d();
    destroy_app_window();
    isAppActive = isFullscreen = shouldHideMouse = false;
    app_screen_wd = app_screen_ht = 0;
  }

  // Starts the device on the window as start-up does.
  bool start_device()
  {
    int w, h;
    sdl_get_client_size(w, h);
    if (isFullscreen)
      w = h = 0;
    return init_d3d(app_hwnd, w, h);
  }

  void window_size(int &w, int &h) { SDL_GetWindowSize((SDL_Window *)app_hwnd, &w, &h); }

  // Pumps messages, collecting the queued events, until cond holds or the time is up.
  bool pump_until(const std::function<bool()> &cond, int ms = 3000)
  {
    for (int waited = 0;; waited += 5)
    {
      quit_seen |= !pump_window_messages();
      InputEvent ev;
      while (getEvent(ev))
        events.push_back(ev);
      if (cond())
        return true;
      if (waited >= ms)
        return false;
      SDL_Delay(5);
    }
  }

  bool focus()
  {
    if (sh("xdotool windowfocus --sync " + xid) != 0)
      return false;
    return pump_until([] { return isAppActive; });
  }

  const InputEvent *find(int type, int key) const
  {
    for (const InputEvent &e : events)
      if (e.type == type && e.key == key)
        return &e;
    return nullptr;
  }

  std::string xid;
  bool quit_seen = false;
};

inline int main_thread_nice() { return getpriority(PRIO_PROCESS, 0); }

} // namespace gd_test
