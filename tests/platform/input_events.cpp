// The input queue fed from SDL events through the window procedure, without a display.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/sdlWindow.h"
#include "platform/window.h"

// Feeds hand-built SDL events to dispatch_sdl_event and checks both ways of reading the input.
// getEvent removes queued events in order, while keyDown, keyUp, getKey, getChar and getMouseWheel
// answer for the current tick until clear_input resets them. These two globals give the
// back-buffer size that limits pointer positions, so the fixture sets them before each case. A
// quit travels separately and is seen through the return value of pump_window_messages.
extern int d3d_wd, d3d_ht;

namespace
{

SDL_Event key_event(bool down, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod, bool repeat = false)
{
  SDL_Event e;
  // SDL_Event is a union; clearing it whole leaves the fields not set below at zero instead of
  // stack garbage.
  memset(&e, 0, sizeof(e));
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event button_event(bool down, Uint8 button, int x, int y)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event motion_event(int x, int y)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

// SDL keeps whole steps in y and the exact amount in preciseY: for 0.25 the cast leaves y at 0, so
// a fine movement is visible in preciseY alone. The fixed position 10, 20 is what the wheel test
// expects back.
SDL_Event wheel_event(float y)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = (Sint32)y;
  e.wheel.preciseY = y;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouseX = 10;
  e.wheel.mouseY = 20;
  return e;
}

// Empties the queue but leaves the key edges and the wheel total, which the tests still read
// afterwards.
std::vector<InputEvent> drain()
{
  std::vector<InputEvent> out;
  InputEvent ev;
  while (getEvent(ev))
    out.push_back(ev);
  return out;
}

// The size is set again for every case because the pointer test changes it to 0. Clearing on both
// sides keeps queued events from passing between cases.
struct InputTest : ::testing::Test
{
  void SetUp() override
  {
    d3d_wd = 800;
    d3d_ht = 600;
    clear_input();
  }
  void TearDown() override
  {
    clear_input();
    pump_window_messages(); // consume a quit some case posted
  }
};

struct Modifier
{
  SDL_Scancode sc;
  SDL_Keycode sym;
  Uint16 mod; // what SDL reports while it is held
};

const Modifier kShift = {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT};
const Modifier kCtrl = {SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL};
const Modifier kAlt = {SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT};

// One row describes a key pressed while the held modifiers are down, and the event it must queue.
// A chr of 0 means that the key gives no character.
struct KeyCase
{
  std::vector<Modifier> held;
  Uint16 locks; // KMOD_CAPS, KMOD_NUM, KMOD_SCROLL
  SDL_Scancode sc;
  SDL_Keycode sym;
  const char *name; // the key-name table's text of the expected code
  int chr;
  int mods;
};

} // namespace

TEST_F(InputTest, SdlKeysBecomeVirtualKeysCharactersAndModifiers)
{
  // Shift and Caps Lock cancel each other for letters. Ctrl turns a character into its control
  // code, C into 3 and the left bracket into 0x1B, but Ctrl with Alt gives none. Without Num Lock
  // the keypad acts as navigation keys, so KP_7 is Home; with it the same key is NumPad 7 with the
  // character '7'.
  const KeyCase cases[] = {
    {{}, 0, SDL_SCANCODE_A, SDLK_a, "A", 'a', 0},
    {{kShift}, 0, SDL_SCANCODE_A, SDLK_a, "A", 'A', INPUT_MOD_SHIFT},
    {{}, KMOD_CAPS, SDL_SCANCODE_A, SDLK_a, "A", 'A', INPUT_MOD_CAPS_LOCK},
    {{kShift}, KMOD_CAPS, SDL_SCANCODE_Z, SDLK_z, "Z", 'z', INPUT_MOD_SHIFT | INPUT_MOD_CAPS_LOCK},
    {{kCtrl}, 0, SDL_SCANCODE_C, SDLK_c, "C", 3, INPUT_MOD_CTRL},
    {{kAlt}, 0, SDL_SCANCODE_X, SDLK_x, "X", 'x', INPUT_MOD_ALT},
    {{kCtrl, kAlt}, 0, SDL_SCANCODE_E, SDLK_e, "E", 0, INPUT_MOD_CTRL | INPUT_MOD_ALT},
    // A layout that puts 'a' where the Q key sits: the code follows the layout.
    {{}, 0, SDL_SCANCODE_Q, SDLK_a, "A", 'a', 0},
    {{}, 0, SDL_SCANCODE_1, SDLK_1, "1", '1', 0},
    {{kShift}, 0, SDL_SCANCODE_2, SDLK_2, "2", '@', INPUT_MOD_SHIFT},
    {{kShift}, 0, SDL_SCANCODE_0, SDLK_0, "0", ')', INPUT_MOD_SHIFT},
    {{}, 0, SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, "Semicolon", ';', 0},
    {{kShift}, 0, SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, "Semicolon", ':', INPUT_MOD_SHIFT},
    {{kShift}, 0, SDL_SCANCODE_EQUALS, SDLK_EQUALS, "Equals", '+', INPUT_MOD_SHIFT},
    {{}, 0, SDL_SCANCODE_COMMA, SDLK_COMMA, "Comma", ',', 0},
    {{kShift}, 0, SDL_SCANCODE_MINUS, SDLK_MINUS, "Minus", '_', INPUT_MOD_SHIFT},
    {{}, 0, SDL_SCANCODE_PERIOD, SDLK_PERIOD, "Period", '.', 0},
    {{kShift}, 0, SDL_SCANCODE_SLASH, SDLK_SLASH, "Slash", '?', INPUT_MOD_SHIFT},
    {{kShift}, 0, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, "Grave", '~', INPUT_MOD_SHIFT},
    {{}, 0, SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, "Left bracket", '[', 0},
    {{kCtrl}, 0, SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, "Left bracket", 0x1B, INPUT_MOD_CTRL},
    {{}, 0, SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, "Backslash", '\\', 0},
    {{kShift}, 0, SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, "Right bracket", '}', INPUT_MOD_SHIFT},
    {{kShift}, 0, SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, "Apostrophe", '"', INPUT_MOD_SHIFT},
    {{}, 0, SDL_SCANCODE_RETURN, SDLK_RETURN, "Enter", '\r', 0},
    {{}, 0, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, "Enter", '\r', 0},
    {{}, 0, SDL_SCANCODE_SPACE, SDLK_SPACE, "Space", ' ', 0},
    {{}, 0, SDL_SCANCODE_TAB, SDLK_TAB, "Tab", '\t', 0},
    {{}, 0, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, "Backspace", 8, 0},
    {{}, 0, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, "Escape", 27, 0},
    {{}, 0, SDL_SCANCODE_F1, SDLK_F1, "F1", 0, 0},
    {{}, 0, SDL_SCANCODE_F12, SDLK_F12, "F12", 0, 0},
    {{}, 0, SDL_SCANCODE_LEFT, SDLK_LEFT, "Left Arrow", 0, 0},
    {{}, 0, SDL_SCANCODE_UP, SDLK_UP, "Up Arrow", 0, 0},
    {{}, 0, SDL_SCANCODE_RIGHT, SDLK_RIGHT, "Right Arrow", 0, 0},
    {{}, 0, SDL_SCANCODE_DOWN, SDLK_DOWN, "Down Arrow", 0, 0},
    {{}, 0, SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, "Page Up", 0, 0},
    {{}, 0, SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, "Page Down", 0, 0},
    {{}, 0, SDL_SCANCODE_HOME, SDLK_HOME, "Home", 0, 0},
    {{}, 0, SDL_SCANCODE_END, SDLK_END, "End", 0, 0},
    {{}, 0, SDL_SCANCODE_INSERT, SDLK_INSERT, "Insert", 0, 0},
    {{}, 0, SDL_SCANCODE_DELETE, SDLK_DELETE, "Delete", 0, 0},
    {{}, 0, SDL_SCANCODE_PAUSE, SDLK_PAUSE, "Pause", 0, 0},
    {{}, 0, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, "Shift", 0, INPUT_MOD_SHIFT},
    {{}, 0, SDL_SCANCODE_RCTRL, SDLK_RCTRL, "Ctrl", 0, INPUT_MOD_CTRL},
    {{}, 0, SDL_SCANCODE_LGUI, SDLK_LGUI, "Left Win", 0, 0},
    {{}, 0, SDL_SCANCODE_RGUI, SDLK_RGUI, "Right Win", 0, 0},
    {{}, 0, SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, "Application", 0, 0},
    {{}, KMOD_CAPS, SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, "Caps Lock", 0, INPUT_MOD_CAPS_LOCK},
    {{}, KMOD_NUM, SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, "Num Lock", 0, INPUT_MOD_NUM_LOCK},
    {{}, KMOD_SCROLL, SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, "Scroll Lock", 0, INPUT_MOD_SCROLL_LOCK},
    {{}, KMOD_NUM, SDL_SCANCODE_KP_7, SDLK_KP_7, "NumPad 7", '7', INPUT_MOD_NUM_LOCK},
    {{}, KMOD_NUM, SDL_SCANCODE_KP_0, SDLK_KP_0, "NumPad 0", '0', INPUT_MOD_NUM_LOCK},
    {{}, 0, SDL_SCANCODE_KP_7, SDLK_KP_7, "Home", 0, 0},
    {{}, 0, SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, "Delete", 0, 0},
    {{}, KMOD_NUM, SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, "Decimal", '.', INPUT_MOD_NUM_LOCK},
    {{}, 0, SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, "Multiply", '*', 0},
    {{}, 0, SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, "Add", '+', 0},
    {{}, 0, SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, "Subtract", '-', 0},
    {{}, 0, SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, "Divide", '/', 0},
  };
  for (const KeyCase &c : cases)
  {
    SCOPED_TRACE(std::string("key ") + c.name + " scancode " + std::to_string(c.sc));
    Uint16 mod = c.locks;
    for (const Modifier &m : c.held)
    {
      // The bit is added before the dispatch because SDL's modifier state already includes the key
      // going down. With Ctrl and Alt held, the second event carries both bits.
      mod |= m.mod;
      dispatch_sdl_event(key_event(true, m.sc, m.sym, mod));
    }
    // A key that is itself a modifier reports its own bit.
    Uint16 own = c.sc == SDL_SCANCODE_RSHIFT ? KMOD_RSHIFT : c.sc == SDL_SCANCODE_RCTRL ? KMOD_RCTRL : 0;
    dispatch_sdl_event(key_event(true, c.sc, c.sym, mod | own));
    std::vector<InputEvent> evs = drain();
    // Each held modifier queues an event of its own ahead of the tested key, so Ctrl+Alt+E gives
    // three and the last one is examined.
    ASSERT_EQ(evs.size(), c.held.size() + 1);
    const InputEvent &ev = evs.back();
    EXPECT_EQ(ev.type, INPUT_KEY_DOWN);
    // The code is compared through its name; keys that share a code, such as the two Enter keys,
    // share the name too.
    EXPECT_STREQ(getKeyName(ev.key), c.name);
    EXPECT_EQ(ev.chr, c.chr);
    EXPECT_EQ(ev.mods, c.mods);
    EXPECT_TRUE(keyDown(ev.key));

    dispatch_sdl_event(key_event(false, c.sc, c.sym, mod));
    // The modifiers are released in reverse order, each bit removed before its event, so the next
    // row starts with nothing held.
    for (auto it = c.held.rbegin(); it != c.held.rend(); ++it)
    {
      mod &= ~it->mod;
      dispatch_sdl_event(key_event(false, it->sc, it->sym, mod));
    }
    clear_input();
  }
}

TEST_F(InputTest, KeyNames)
{
  // Codes from 0 to 255 without a name read as # and two upper-case hex digits, 10 as #0A. Codes
  // outside that range read as "?". Mouse buttons share the numbering with keys.
  const struct
  {
    int code;
    const char *name;
  } cases[] = {
    {0, "#00"}, {1, "Left Mouse Button"}, {3, "#03"}, {10, "#0A"}, {13, "Enter"}, {65, "A"}, {112, "F1"},
    {160, "#A0"}, {186, "Semicolon"}, {222, "Apostrophe"}, {255, "#FF"}, {256, "?"}, {300, "?"}, {-1, "?"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(getKeyName(c.code), c.name) << c.code;
  int unnamed = 0;
  for (int i = 0; i < 256; i++)
  {
    const char *n = getKeyName(i);
    if (n[0] == '#')
    {
      // Room for #, two digits and the terminator.
      char want[4];
      snprintf(want, sizeof(want), "#%02X", i);
      EXPECT_STREQ(n, want);
      unnamed++;
    }
  }
  // 256 - 154 leaves 102 named codes; naming another one lowers this count.
  EXPECT_EQ(unnamed, 154);
}

TEST_F(InputTest, KeyEdgesLiveOneTick)
{
  // Pressed and released within one tick: both edges.
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_W, SDLK_w, 0));
  dispatch_sdl_event(key_event(false, SDL_SCANCODE_W, SDLK_w, 0));
  // The release doesn't cancel the press: both edges stay set until clear_input, so a tap shorter
  // than a tick is not lost.
  EXPECT_TRUE(keyDown('W'));
  EXPECT_TRUE(keyUp('W'));
  EXPECT_EQ(getKey(), 'W');
  EXPECT_EQ(getChar(), 'w');
  std::vector<InputEvent> evs = drain();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].type, INPUT_KEY_UP);
  EXPECT_EQ(evs[1].mods, 0);
  clear_input();
  EXPECT_FALSE(keyDown('W'));
  EXPECT_FALSE(keyUp('W'));
  EXPECT_EQ(getKey(), 0);
  EXPECT_FALSE(getEvent(evs[0]));

  // A held key: the first press sets the edge, repeats queue events flagged 0x40 and set no edge.
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_D, SDLK_d, 0));
  // Drops the edge of the first press, so the check after the repeats would notice an edge set by
  // them.
  clear_input();
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_D, SDLK_d, 0, true));
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_D, SDLK_d, 0, true));
  EXPECT_FALSE(keyDown('D'));
  evs = drain();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].mods, INPUT_MOD_REPEAT);
  EXPECT_EQ(evs[1].mods, INPUT_MOD_REPEAT);
  dispatch_sdl_event(key_event(false, SDL_SCANCODE_D, SDLK_d, 0));
  EXPECT_TRUE(keyUp('D'));

  // Codes outside 0 to 255 must answer false rather than index past the key state.
  EXPECT_FALSE(keyDown(-1));
  EXPECT_FALSE(keyDown(256));
  EXPECT_FALSE(keyUp(1000));
}

TEST_F(InputTest, PointerEventsAreClampedAndQueuedInOrder)
{
  dispatch_sdl_event(motion_event(-5, 3000));
  dispatch_sdl_event(motion_event(100, 200));
  dispatch_sdl_event(button_event(true, SDL_BUTTON_LEFT, 101, 201));
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_SPACE, SDLK_SPACE, 0));
  std::vector<InputEvent> evs = drain();
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0].type, INPUT_MOUSE_MOVE);
  EXPECT_EQ(evs[0].x, 0.0f);
  // The limit is the last pixel, so 3000 becomes 600 - 1 = 599, and -5 above becomes 0.
  EXPECT_EQ(evs[0].y, 599.0f);
  EXPECT_EQ(evs[1].x, 100.0f);
  EXPECT_EQ(evs[2].type, INPUT_BUTTON_DOWN);
  EXPECT_EQ(evs[2].key, 1);
  // The press carries its own position but doesn't store it: the key event after it still reports
  // 100, 200 from the last motion.
  EXPECT_EQ(evs[2].x, 101.0f);
  EXPECT_EQ(evs[2].mods, INPUT_MOD_LBUTTON);
  // Key events carry the last known pointer position.
  EXPECT_EQ(evs[3].x, 100.0f);
  EXPECT_EQ(evs[3].y, 200.0f);
  EXPECT_EQ(evs[3].mods, INPUT_MOD_LBUTTON);
  EXPECT_TRUE(keyDown(VK_LBUTTON));
  // The space bar is reported although the mouse button went down first in the same tick.
  EXPECT_EQ(getKey(), VK_SPACE);

  // The button-up snaps back to the last moved-to position, wherever it was reported.
  dispatch_sdl_event(button_event(false, SDL_BUTTON_LEFT, 400, 300));
  evs = drain();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].type, INPUT_BUTTON_UP);
  EXPECT_EQ(evs[0].x, 100.0f);
  EXPECT_EQ(evs[0].y, 200.0f);
  // The button's bit is already gone from the event that reports its release.
  EXPECT_EQ(evs[0].mods, 0);

  // The pointer survives the end of the tick.
  clear_input();
  // clear_input ends the edges of the tick, but the stored position must outlive it.
  float x, y;
  getMousePos(x, y);
  EXPECT_EQ(x, 100.0f);
  EXPECT_EQ(y, 200.0f);

  // Before the device exists the back buffer is empty: positions become 0.
  d3d_wd = d3d_ht = 0;
  // With a size of 0 the last pixel would be -1; the result must still be 0 and not negative.
  dispatch_sdl_event(motion_event(50, 60));
  evs = drain();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].x, 0.0f);
  EXPECT_EQ(evs[0].y, 0.0f);
}

TEST_F(InputTest, ButtonsMapToTheirCodesAndHoldTheCaptureUntilTheLastIsUp)
{
  // The middle button has code 4, not 3, as in the Windows virtual-key numbering.
  struct
  {
    Uint8 button;
    int code, mod;
  } buttons[] = {{SDL_BUTTON_LEFT, 1, INPUT_MOD_LBUTTON}, {SDL_BUTTON_RIGHT, 2, INPUT_MOD_RBUTTON},
                 {SDL_BUTTON_MIDDLE, 4, INPUT_MOD_MBUTTON}};
  for (const auto &b : buttons)
  {
    dispatch_sdl_event(button_event(true, b.button, 5, 5));
    std::vector<InputEvent> evs = drain();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].key, b.code);
    // The earlier buttons are still down, so only this button's bit is tested: the right press
    // also carries the left bit.
    EXPECT_EQ(evs[0].mods & b.mod, b.mod);
    EXPECT_TRUE(keyDown(b.code));
  }
  // isMouseOver returns what the last update found, so an update precedes each query.
  update_mouse_over();
  EXPECT_TRUE(isMouseOver()); // captured
  dispatch_sdl_event(button_event(false, SDL_BUTTON_LEFT, 5, 5));
  dispatch_sdl_event(button_event(false, SDL_BUTTON_MIDDLE, 5, 5));
  update_mouse_over();
  EXPECT_TRUE(isMouseOver()); // the right button still holds the capture
  dispatch_sdl_event(button_event(false, SDL_BUTTON_RIGHT, 5, 5));
  update_mouse_over();
  // With the last button up there is no capture to keep the answer true.
  EXPECT_FALSE(isMouseOver());
  EXPECT_TRUE(keyUp(1) && keyUp(2) && keyUp(4));
}

TEST_F(InputTest, WheelStepsAccumulate)
{
  const struct
  {
    std::vector<float> notches;
    std::vector<int> events; // steps of the queued events
    int total;
  } cases[] = {
    // In order: a case may leave a remainder for the next.
    {{1.0f}, {1}, 1},
    {{-1.0f}, {-1}, -1},
    {{3.0f}, {3}, 3},
    {{0.25f, 0.25f, 0.25f, 0.25f}, {1}, 1},    // a fine-grained wheel
    {{0.5f, 0.75f, 0.75f}, {1, 1}, 2},         // the remainder carries on
    {{0.9f, -1.0f}, {-1}, -1},                 // turning back starts afresh
    {{0.5f, -0.25f, 0.5f}, {}, 0},
  };
  // In the fifth row 0.5 + 0.75 = 1.25 gives a step and leaves 0.25, and the next 0.75 completes
  // the second. In the sixth the turn drops the 0.9, so -1 counts in full. In the last row each
  // turn drops what was gathered, so no step is reached.
  for (const auto &c : cases)
  {
    for (float n : c.notches)
      dispatch_sdl_event(wheel_event(n));
    std::vector<InputEvent> evs = drain();
    // A wrong count must stop the test here, as the loop below indexes the expected steps by
    // event.
    ASSERT_EQ(evs.size(), c.events.size());
    for (size_t i = 0; i < evs.size(); i++)
    {
      EXPECT_EQ(evs[i].type, INPUT_WHEEL);
      EXPECT_EQ(evs[i].wheel, c.events[i]);
      EXPECT_EQ(evs[i].key, 0);
      EXPECT_EQ(evs[i].x, 10.0f);
      EXPECT_EQ(evs[i].y, 20.0f);
    }
    // Draining the queue doesn't consume the total, which is the sum of the tick's steps until
    // clear_input.
    EXPECT_EQ(getMouseWheel(), c.total);
    clear_input();
    EXPECT_EQ(getMouseWheel(), 0);
  }
}

TEST_F(InputTest, AltEnterQueuesNoEventAndAltF4Quits)
{
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT));
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT));
  dispatch_sdl_event(key_event(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, true));
  std::vector<InputEvent> evs = drain();
  ASSERT_EQ(evs.size(), 1u); // the Alt key alone
  EXPECT_STREQ(getKeyName(evs[0].key), "Alt");
  // The combination leaves no key edge either, so code that polls keys doesn't see Enter.
  EXPECT_FALSE(keyDown(VK_RETURN));
  dispatch_sdl_event(key_event(false, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT));
  // True means that no quit is waiting: Alt+Enter must not end the program.
  EXPECT_TRUE(pump_window_messages());

  dispatch_sdl_event(key_event(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT));
  EXPECT_FALSE(keyDown(VK_F4));
  // Alt+F4 also marks the application inactive, before the quit is pumped.
  EXPECT_FALSE(isAppActive);
  EXPECT_FALSE(pump_window_messages()); // the quit message
  EXPECT_TRUE(pump_window_messages());  // reported once
  // Releases both keys, Alt last, so none is left held for a later test.
  dispatch_sdl_event(key_event(false, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT));
  dispatch_sdl_event(key_event(false, SDL_SCANCODE_LALT, SDLK_LALT, 0));
}
