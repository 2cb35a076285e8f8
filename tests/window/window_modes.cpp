// The game window with its device: resizing, minimising, the Alt-Enter switch, the cursor rule, fatal errors.
#include "windowFixture.h"

#include "platform/debug.h"

using namespace gd_test;

namespace
{

SDL_Event window_event(Uint8 which)
{
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID((SDL_Window *)app_hwnd);
  e.window.event = which;
  return e;
}

SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym, bool repeat = false)
{
  SDL_Event e = {};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID((SDL_Window *)app_hwnd);
  e.key.repeat = repeat;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = KMOD_LALT;
  return e;
}

struct FullscreenStartTest : WindowTest
{
  void SetUp() override { open(true); }
};

} // namespace

TEST_F(WindowTest, ResizingResetsTheDeviceButMinimisingDoesNot)
{
  ASSERT_TRUE(start_device());
  ASSERT_EQ(d3d_wd, 320);
  ASSERT_TRUE(focus());

  ASSERT_EQ(sh("xdotool windowsize --sync " + xid + " 400 300"), 0);
  EXPECT_TRUE(pump_until([] { return d3d_wd == 400 && d3d_ht == 300; }));

  // No window manager iconifies under Xvfb: the minimise and restore arrive as the X11 layer posts them.
  dispatch_sdl_event(window_event(SDL_WINDOWEVENT_MINIMIZED));
  EXPECT_FALSE(isAppActive);
  ASSERT_EQ(sh("xdotool windowsize --sync " + xid + " 360 280"), 0);
  pump_until([] { return false; }, 200);
  EXPECT_EQ(d3d_wd, 400); // no reset while minimised
  dispatch_sdl_event(window_event(SDL_WINDOWEVENT_RESTORED));
  EXPECT_TRUE(isAppActive);
  EXPECT_EQ(d3d_wd, 360);
  EXPECT_EQ(d3d_ht, 280);
}

TEST_F(WindowTest, AltEnterSwitchesOnceAndBack)
{
  ASSERT_TRUE(start_device());
  ASSERT_TRUE(focus());
  int sw = 0, sh_ = 0;
  ASSERT_TRUE(sdl_get_screen_size(sw, sh_));

  // Held Alt-Enter: the key repeats, the mode switches once.
  dispatch_sdl_event(key(true, SDL_SCANCODE_LALT, SDLK_LALT));
  dispatch_sdl_event(key(true, SDL_SCANCODE_RETURN, SDLK_RETURN));
  for (int i = 0; i < 3; i++)
    dispatch_sdl_event(key(true, SDL_SCANCODE_RETURN, SDLK_RETURN, true));
  EXPECT_TRUE(isFullscreen);
  EXPECT_EQ(d3d_wd, sw); // no configured size: the desktop's
  EXPECT_EQ(d3d_ht, sh_);
  dispatch_sdl_event(key(false, SDL_SCANCODE_RETURN, SDLK_RETURN));
  dispatch_sdl_event(key(false, SDL_SCANCODE_LALT, SDLK_LALT));
  pump_until([] { return false; }, 200);

  // A resize while fullscreen does not reset the device.
  int before_w = d3d_wd;
  SDL_Event resized = window_event(SDL_WINDOWEVENT_SIZE_CHANGED);
  resized.window.data1 = 200;
  resized.window.data2 = 100;
  dispatch_sdl_event(resized);
  EXPECT_EQ(d3d_wd, before_w);

  // Back to the window's remembered client size, by the real keys this time.
  events.clear();
  ASSERT_EQ(sh("xdotool key alt+Return"), 0);
  EXPECT_TRUE(pump_until([] { return !isFullscreen; }));
  EXPECT_EQ(d3d_wd, 320);
  EXPECT_EQ(d3d_ht, 240);
  pump_until([] { return false; }, 200);
  int w, h;
  window_size(w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(find(INPUT_KEY_DOWN, VK_RETURN), nullptr);
}

TEST_F(WindowTest, LeavingFullscreenWithAConfiguredSizeCentresIt)
{
  ASSERT_TRUE(start_device());
  app_screen_wd = 400;
  app_screen_ht = 200;
  set_fullscreen(true);
  ASSERT_TRUE(isFullscreen);
  EXPECT_EQ(d3d_wd, 400);
  EXPECT_EQ(d3d_ht, 200);
  set_fullscreen(false);
  ASSERT_FALSE(isFullscreen);
  // The configured size places the window, and the device follows the window's new size.
  EXPECT_TRUE(pump_until([] { return d3d_wd == 400 && d3d_ht == 200; }));
  int w, h, x, y, ax, ay, aw, ah;
  window_size(w, h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 200);
  ASSERT_TRUE(sdl_get_work_area(ax, ay, aw, ah));
  sdl_get_client_origin(x, y);
  EXPECT_EQ(x, ax + (aw - 400) / 2);
  EXPECT_EQ(y, ay + (ah - 200) / 2);
}

TEST_F(FullscreenStartTest, LeavingFullscreenGivesHalfTheDesktop)
{
  ASSERT_TRUE(start_device());
  int sw = 0, sh_ = 0;
  ASSERT_TRUE(sdl_get_screen_size(sw, sh_));
  EXPECT_EQ(d3d_wd, sw);
  EXPECT_EQ(d3d_ht, sh_);
  set_fullscreen(false);
  EXPECT_FALSE(isFullscreen);
  EXPECT_EQ(d3d_wd, sw / 2);
  EXPECT_EQ(d3d_ht, sh_ / 2);
  pump_until([] { return false; }, 200);
  int w, h;
  window_size(w, h);
  EXPECT_EQ(w, sw / 2);
  EXPECT_EQ(h, sh_ / 2);
}

TEST_F(WindowTest, SetCursorConfinesAndHides)
{
  const struct
  {
    bool active, hide, fullscreen;
    int hit;
    bool clipped, shown;
  } cases[] = {
    {false, true, false, HTCLIENT, false, true},  // inactive: never
    {true, false, false, HTCLIENT, false, true},  // nobody asked
    {true, true, false, HTCLIENT, true, false},   // mouse look
    {true, true, false, HTNOWHERE, true, true},   // mouse look, pointer off the client area
    {true, false, true, HTCLIENT, true, true},    // fullscreen confines, shows
    {true, true, true, HTNOWHERE, true, false},   // fullscreen mouse look hides anywhere
  };
  for (const auto &c : cases)
  {
    isAppActive = c.active;
    shouldHideMouse = c.hide;
    isFullscreen = c.fullscreen;
    main_window_proc(app_hwnd, WM_SETCURSOR, 0, make_lparam(c.hit, 0));
    EXPECT_EQ(SDL_GetWindowGrab((SDL_Window *)app_hwnd) == SDL_TRUE, c.clipped)
        << c.active << c.hide << c.fullscreen << c.hit;
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE, c.shown) << c.active << c.hide << c.fullscreen << c.hit;
  }
  isAppActive = shouldHideMouse = isFullscreen = false;
  main_window_proc(app_hwnd, WM_SETCURSOR, 0, make_lparam(HTCLIENT, 0));
}

TEST_F(WindowTest, FatalErrorLogsAndExitsWithoutWaiting)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(start_device());
  EXPECT_EXIT(fatal("device lost for good (%d)", 7), ::testing::ExitedWithCode(100), "device lost for good \\(7\\)");
}

TEST_F(WindowTest, ARefusedResetLeavesTheWindowAsItWas)
{
  ASSERT_TRUE(start_device());
  pump_until([] { return false; }, 100);
  dev_fault_fail(DEVFAULT_RESET, 1);
  set_fullscreen(true);
  dev_fault_clear();
  EXPECT_FALSE(isFullscreen);
  pump_until([] { return false; }, 200);
  int w, h;
  window_size(w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_FALSE(SDL_GetWindowFlags((SDL_Window *)app_hwnd) & SDL_WINDOW_FULLSCREEN);
  // The switch works once the device allows it.
  set_fullscreen(true);
  EXPECT_TRUE(isFullscreen);
  EXPECT_TRUE(SDL_GetWindowFlags((SDL_Window *)app_hwnd) & SDL_WINDOW_FULLSCREEN);
}

// Code that runs long between two pumps (a script) sees a close of the window waiting in the queue, and
// leaves it there for the next pump, which closes the game as always.
TEST_F(WindowTest, AWaitingCloseIsSeenWithoutTakingIt)
{
  ASSERT_TRUE(start_device());
  pump_until([] { return false; }, 100);
  EXPECT_FALSE(window_close_pending());
  SDL_Event e = window_event(SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  EXPECT_TRUE(window_close_pending());
  EXPECT_TRUE(window_close_pending()) << "looking takes nothing from the queue";
  EXPECT_TRUE(pump_until([this] { return quit_seen; }));
}
