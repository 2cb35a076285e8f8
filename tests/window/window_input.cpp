// The game window under a real X server: focus, typed keys, clicks and the wheel from xdotool, activation and priority.
#include "windowFixture.h"

using namespace gd_test;

TEST_F(WindowTest, TypedKeysAndClicksReachTheQueue)
{
  ASSERT_TRUE(focus());
  ASSERT_EQ(sh("xdotool key --delay 30 a shift+b 1 Escape"), 0);
  ASSERT_TRUE(pump_until([&] { return find(INPUT_KEY_UP, VK_ESCAPE) != nullptr; }));

  const struct
  {
    int vk, chr, mods;
  } keys[] = {{'A', 'a', 0}, {'B', 'B', INPUT_MOD_SHIFT}, {'1', '1', 0}, {VK_ESCAPE, 27, 0}};
  for (const auto &k : keys)
  {
    const InputEvent *down = find(INPUT_KEY_DOWN, k.vk);
    ASSERT_NE(down, nullptr) << getKeyName(k.vk);
    EXPECT_EQ(down->chr, k.chr) << getKeyName(k.vk);
    // Lock keys may be on in the server; compare the rest.
    EXPECT_EQ(down->mods & ~(INPUT_MOD_NUM_LOCK | INPUT_MOD_CAPS_LOCK), k.mods) << getKeyName(k.vk);
    EXPECT_NE(find(INPUT_KEY_UP, k.vk), nullptr) << getKeyName(k.vk);
  }
  EXPECT_NE(find(INPUT_KEY_DOWN, VK_SHIFT), nullptr);

  // Edges of the tick: every key typed went down and up.
  EXPECT_TRUE(keyDown('A') && keyUp('A') && keyDown(VK_SHIFT));
  clear_input();
  events.clear();

  ASSERT_EQ(sh("xdotool mousemove --window " + xid + " 50 40 click 1 click 3"), 0);
  ASSERT_TRUE(pump_until([&] { return find(INPUT_BUTTON_UP, 2) != nullptr; }));
  const InputEvent *move = nullptr;
  for (const InputEvent &e : events)
    if (e.type == INPUT_MOUSE_MOVE)
      move = &e;
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->x, 50.0f);
  EXPECT_EQ(move->y, 40.0f);
  const InputEvent *click = find(INPUT_BUTTON_DOWN, 1);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->x, 50.0f);
  EXPECT_EQ(click->y, 40.0f);
  EXPECT_EQ(click->mods & INPUT_MOD_LBUTTON, INPUT_MOD_LBUTTON);
  EXPECT_NE(find(INPUT_BUTTON_UP, 1), nullptr);
  EXPECT_NE(find(INPUT_BUTTON_DOWN, 2), nullptr);
  EXPECT_TRUE(keyDown(VK_LBUTTON) && keyUp(VK_RBUTTON));
  EXPECT_TRUE(isMouseOver());
  float x, y;
  getMousePos(x, y);
  EXPECT_EQ(x, 50.0f);
  EXPECT_EQ(y, 40.0f);

  // The wheel: buttons 4 and 5 are one notch each way.
  events.clear();
  ASSERT_EQ(sh("xdotool click 4 click 4 click 5"), 0);
  ASSERT_TRUE(pump_until([&] { return events.size() >= 3; }));
  int sum = 0;
  for (const InputEvent &e : events)
    if (e.type == INPUT_WHEEL)
    {
      EXPECT_TRUE(e.wheel == 1 || e.wheel == -1);
      EXPECT_EQ(e.x, 50.0f);
      EXPECT_EQ(e.y, 40.0f);
      sum += e.wheel;
    }
  EXPECT_EQ(sum, 1);

  // setMousePos moves the real pointer to the client point.
  setMousePos(10.7f, 20.2f);
  ASSERT_EQ(sh("xdotool getmouselocation --shell > mouse.txt"), 0);
  int ox, oy;
  sdl_get_client_origin(ox, oy);
  FILE *f = fopen("mouse.txt", "r");
  ASSERT_NE(f, nullptr);
  int mx = -1, my = -1;
  char line[64];
  while (fgets(line, sizeof(line), f))
  {
    sscanf(line, "X=%d", &mx);
    sscanf(line, "Y=%d", &my);
  }
  fclose(f);
  EXPECT_EQ(mx, ox + 10);
  EXPECT_EQ(my, oy + 20);
}

TEST_F(WindowTest, KeysAreLiveWhileHeld)
{
  ASSERT_TRUE(focus());
  ASSERT_EQ(sh("xdotool keydown ctrl"), 0);
  ASSERT_TRUE(pump_until([&] { return find(INPUT_KEY_DOWN, VK_CONTROL) != nullptr; }));
  EXPECT_TRUE(getKeyState(VK_CONTROL));
  EXPECT_TRUE(getKeyState(VK_LCONTROL));
  EXPECT_FALSE(getKeyState(VK_RCONTROL));
  EXPECT_FALSE(getKeyState('A'));
  ASSERT_EQ(sh("xdotool keyup ctrl"), 0);
  ASSERT_TRUE(pump_until([&] { return find(INPUT_KEY_UP, VK_CONTROL) != nullptr; }));
  EXPECT_FALSE(getKeyState(VK_CONTROL));
}

TEST_F(WindowTest, ActivationFollowsFocusAndDropsThePriority)
{
  const int start = main_thread_nice();
  set_process_priority(2);
  EXPECT_EQ(get_process_priority(), 2);
  EXPECT_EQ(main_thread_nice(), start - 10); // the tests run as root, which may raise it

  ASSERT_TRUE(focus());
  EXPECT_EQ(main_thread_nice(), start - 10);

  // Another window takes the focus: the game goes idle.
  SDL_Window *other = SDL_CreateWindow("other", 400, 0, 100, 100, SDL_WINDOW_SHOWN);
  ASSERT_NE(other, nullptr);
  std::string other_id;
  {
    FILE *p = popen("xdotool search --sync --limit 1 --name '^other$'", "r");
    char buf[64] = {0};
    ASSERT_NE(p, nullptr);
    if (!fgets(buf, sizeof(buf), p))
      buf[0] = 0;
    pclose(p);
    other_id = buf;
  }
  ASSERT_EQ(sh("xdotool windowfocus --sync " + other_id), 0);
  EXPECT_TRUE(pump_until([] { return !isAppActive; }));
  EXPECT_EQ(main_thread_nice(), 19);
  // The other window's keys are not ours.
  events.clear();
  ASSERT_EQ(sh("xdotool key q"), 0);
  pump_until([] { return false; }, 200);
  EXPECT_EQ(find(INPUT_KEY_DOWN, 'Q'), nullptr);

  ASSERT_TRUE(focus());
  EXPECT_EQ(main_thread_nice(), start - 10);
  SDL_DestroyWindow(other);
  set_process_priority(0);
  EXPECT_EQ(main_thread_nice(), start);
}

TEST_F(WindowTest, MinimiseDeactivatesAndRestoreReactivates)
{
  // Xvfb has no window manager to iconify a window, so its events are posted as the X11 layer would post them.
  ASSERT_TRUE(focus());
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID((SDL_Window *)app_hwnd);
  e.window.event = SDL_WINDOWEVENT_MINIMIZED;
  dispatch_sdl_event(e);
  EXPECT_FALSE(isAppActive);
  e.window.event = SDL_WINDOWEVENT_RESTORED;
  dispatch_sdl_event(e);
  EXPECT_TRUE(isAppActive);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheLoop)
{
  ASSERT_TRUE(focus());
  ASSERT_EQ(sh("xdotool key alt+F4"), 0);
  EXPECT_TRUE(pump_until([&] { return quit_seen; }));
  EXPECT_FALSE(isAppActive);
  EXPECT_EQ(find(INPUT_KEY_DOWN, VK_F4), nullptr);
}
