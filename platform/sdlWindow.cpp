// SDL2 stand-in for the window system: SDL events become the window messages, virtual keys and characters
// that the window procedure and the input queue expect.
#include "platform/sdlWindow.h"

#include <SDL.h>
#include <cmath>
#include <cstring>

#include "platform/input.h"
#include "platform/platform.h"
#include "platform/window.h"

// Turns SDL events into direct calls of main_window_proc. pump_window_messages drains the SDL
// queue through dispatch_sdl_event, whose helpers first update the shared key, focus and minimised
// state and then send the message, so the procedure sees state that matches it. A close handled by
// def_window_proc hides the window and sends the destroy message, while post_quit_message sets a
// flag that the pump reports once by returning false. sdl_create_window starts video when needed
// and resets the per-window state; sdl_destroy_window ends both and clears the flags.
static SDL_Window *sdl_window = nullptr;
// Set only by a successful sdl_init_video. Functions that need the display test it first, and
// sdl_destroy_window stops the subsystem only when it is set.
static bool video_started = false;
// The window procedure has seen its destroy message; the SDL window lives on (hidden) until sdl_destroy_window,
// so the device's context stays valid until the device is closed.
static bool window_destroyed = false;
// One-shot: pump_window_messages clears it when reporting the quit, while window_close_pending
// only looks at it.
static bool quit_posted = false;
// Keyboard state as of the message being dispatched (0x80 down, 0x01 toggled), by virtual-key code.
static unsigned char key_state[256];
// Activation as last reported to the procedure.
static bool has_focus = false, minimised = false;
// All bits set is a value send_activate cannot build, so the first activation after a window is
// created is never taken for a repeat.
static uintptr_t last_activate = ~(uintptr_t)0;
// Inputs of the set-cursor rule when it was last applied, so that a change without pointer motion re-applies it.
static bool cursor_rule_active = false, cursor_rule_hide = false, cursor_rule_fullscreen = false;
// The last requested clip and visibility, letting sdl_clip_cursor and sdl_show_cursor skip calls
// that change nothing.
static bool cursor_clipped = false, cursor_shown = true;

/* ---------------- the key table ----------------
   SDL scancode (the key's position) to virtual-key code and set-1 scan code. Letters, digits and punctuation
   take their code from the layout's keycode when it gives one, as the platform's codes follow the layout. */

struct KeyRow
{
  SDL_Scancode sc;
  unsigned char vk;
  unsigned char scan;
  // Tells apart keys that share a scan code: Enter and keypad Enter are both 0x1C, and only the
  // keypad one is extended. It becomes bit 24 of a key message's lparam.
  bool ext;
};

// Several rows may share a virtual-key code, as both Shift keys do, but a scancode should have one
// row, since the lookup keeps just the first. A scan of 0 is passed on as 0 in the key message.
static const KeyRow key_rows[] = {
  {SDL_SCANCODE_A, 'A', 0x1E, false}, {SDL_SCANCODE_B, 'B', 0x30, false}, {SDL_SCANCODE_C, 'C', 0x2E, false},
  {SDL_SCANCODE_D, 'D', 0x20, false}, {SDL_SCANCODE_E, 'E', 0x12, false}, {SDL_SCANCODE_F, 'F', 0x21, false},
  {SDL_SCANCODE_G, 'G', 0x22, false}, {SDL_SCANCODE_H, 'H', 0x23, false}, {SDL_SCANCODE_I, 'I', 0x17, false},
  {SDL_SCANCODE_J, 'J', 0x24, false}, {SDL_SCANCODE_K, 'K', 0x25, false}, {SDL_SCANCODE_L, 'L', 0x26, false},
  {SDL_SCANCODE_M, 'M', 0x32, false}, {SDL_SCANCODE_N, 'N', 0x31, false}, {SDL_SCANCODE_O, 'O', 0x18, false},
  {SDL_SCANCODE_P, 'P', 0x19, false}, {SDL_SCANCODE_Q, 'Q', 0x10, false}, {SDL_SCANCODE_R, 'R', 0x13, false},
  {SDL_SCANCODE_S, 'S', 0x1F, false}, {SDL_SCANCODE_T, 'T', 0x14, false}, {SDL_SCANCODE_U, 'U', 0x16, false},
  {SDL_SCANCODE_V, 'V', 0x2F, false}, {SDL_SCANCODE_W, 'W', 0x11, false}, {SDL_SCANCODE_X, 'X', 0x2D, false},
  {SDL_SCANCODE_Y, 'Y', 0x15, false}, {SDL_SCANCODE_Z, 'Z', 0x2C, false},
  {SDL_SCANCODE_1, '1', 0x02, false}, {SDL_SCANCODE_2, '2', 0x03, false}, {SDL_SCANCODE_3, '3', 0x04, false},
  {SDL_SCANCODE_4, '4', 0x05, false}, {SDL_SCANCODE_5, '5', 0x06, false}, {SDL_SCANCODE_6, '6', 0x07, false},
  {SDL_SCANCODE_7, '7', 0x08, false}, {SDL_SCANCODE_8, '8', 0x09, false}, {SDL_SCANCODE_9, '9', 0x0A, false},
  {SDL_SCANCODE_0, '0', 0x0B, false},
  {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false}, {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
  {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false}, {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
  {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
  {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false}, {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false},
  {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false}, {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false},
  {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false}, {SDL_SCANCODE_NONUSHASH, VK_OEM_5, 0x2B, false},
  {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false}, {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false},
  {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false}, {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false},
  {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false}, {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false},
  {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false},
  {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
  {SDL_SCANCODE_F1, VK_F1, 0x3B, false}, {SDL_SCANCODE_F2, VK_F2, 0x3C, false}, {SDL_SCANCODE_F3, VK_F3, 0x3D, false},
  {SDL_SCANCODE_F4, VK_F4, 0x3E, false}, {SDL_SCANCODE_F5, VK_F5, 0x3F, false}, {SDL_SCANCODE_F6, VK_F6, 0x40, false},
  {SDL_SCANCODE_F7, VK_F7, 0x41, false}, {SDL_SCANCODE_F8, VK_F8, 0x42, false}, {SDL_SCANCODE_F9, VK_F9, 0x43, false},
  {SDL_SCANCODE_F10, VK_F10, 0x44, false}, {SDL_SCANCODE_F11, VK_F11, 0x57, false},
  {SDL_SCANCODE_F12, VK_F12, 0x58, false},
  {SDL_SCANCODE_F13, VK_F13, 0x64, false}, {SDL_SCANCODE_F14, VK_F14, 0x65, false},
  {SDL_SCANCODE_F15, VK_F15, 0x66, false}, {SDL_SCANCODE_F16, VK_F16, 0x67, false},
  {SDL_SCANCODE_F17, VK_F17, 0x68, false}, {SDL_SCANCODE_F18, VK_F18, 0x69, false},
  {SDL_SCANCODE_F19, VK_F19, 0x6A, false}, {SDL_SCANCODE_F20, VK_F20, 0x6B, false},
  {SDL_SCANCODE_F21, VK_F21, 0x6C, false}, {SDL_SCANCODE_F22, VK_F22, 0x6D, false},
  {SDL_SCANCODE_F23, VK_F23, 0x6E, false}, {SDL_SCANCODE_F24, VK_F24, 0x76, false},
  {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true}, {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false},
  {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
  {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true}, {SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
  {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true}, {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
  {SDL_SCANCODE_END, VK_END, 0x4F, true}, {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
  {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true}, {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
  {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true}, {SDL_SCANCODE_UP, VK_UP, 0x48, true},
  {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true},
  {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true}, {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
  {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false}, {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false},
  {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
  {SDL_SCANCODE_KP_1, VK_NUMPAD1, 0x4F, false}, {SDL_SCANCODE_KP_2, VK_NUMPAD2, 0x50, false},
  {SDL_SCANCODE_KP_3, VK_NUMPAD3, 0x51, false}, {SDL_SCANCODE_KP_4, VK_NUMPAD4, 0x4B, false},
  {SDL_SCANCODE_KP_5, VK_NUMPAD5, 0x4C, false}, {SDL_SCANCODE_KP_6, VK_NUMPAD6, 0x4D, false},
  {SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47, false}, {SDL_SCANCODE_KP_8, VK_NUMPAD8, 0x48, false},
  {SDL_SCANCODE_KP_9, VK_NUMPAD9, 0x49, false}, {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false},
  {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false}, {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR, 0x7E, false},
  {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true}, {SDL_SCANCODE_MENU, VK_APPS, 0x5D, true},
  {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false}, {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false},
  {SDL_SCANCODE_LALT, VK_MENU, 0x38, false}, {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
  {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true}, {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false},
  {SDL_SCANCODE_RALT, VK_MENU, 0x38, true}, {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true},
  {SDL_SCANCODE_HELP, VK_HELP, 0, false}, {SDL_SCANCODE_SELECT, VK_SELECT, 0, false},
  {SDL_SCANCODE_EXECUTE, VK_EXECUTE, 0, false}, {SDL_SCANCODE_CANCEL, VK_CANCEL, 0, false},
  {SDL_SCANCODE_CLEAR, VK_CLEAR, 0, false}, {SDL_SCANCODE_SLEEP, VK_SLEEP, 0x5F, true},
  {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK, 0x19, true}, {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK, 0x10, true},
  {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP, 0x24, true}, {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE, 0x22, true},
  {SDL_SCANCODE_AUDIOMUTE, VK_VOLUME_MUTE, 0x20, true}, {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, 0x20, true},
  {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, 0x30, true}, {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, 0x2E, true},
  {SDL_SCANCODE_MAIL, VK_LAUNCH_MAIL, 0x6C, true}, {SDL_SCANCODE_MEDIASELECT, VK_LAUNCH_MEDIA_SELECT, 0x6D, true},
  {SDL_SCANCODE_CALCULATOR, VK_LAUNCH_APP2, 0x21, true}, {SDL_SCANCODE_COMPUTER, VK_LAUNCH_APP1, 0x6B, true},
  {SDL_SCANCODE_AC_SEARCH, VK_BROWSER_SEARCH, 0x65, true}, {SDL_SCANCODE_AC_HOME, VK_BROWSER_HOME, 0x32, true},
  {SDL_SCANCODE_AC_BACK, VK_BROWSER_BACK, 0x6A, true}, {SDL_SCANCODE_AC_FORWARD, VK_BROWSER_FORWARD, 0x69, true},
  {SDL_SCANCODE_AC_STOP, VK_BROWSER_STOP, 0x68, true}, {SDL_SCANCODE_AC_REFRESH, VK_BROWSER_REFRESH, 0x67, true},
  {SDL_SCANCODE_AC_BOOKMARKS, VK_BROWSER_FAVORITES, 0x66, true},
};

// Null for a scancode without a row; sdl_key_to_vk then answers with code 0.
static const KeyRow *row_by_scancode[SDL_NUM_SCANCODES];

static void build_key_lookup()
{
  static bool built = false;
  if (built)
    return;
  built = true;
  // The first row for a scancode wins, so a later duplicate would have no effect on key messages.
  for (const KeyRow &r : key_rows)
    if (!row_by_scancode[r.sc])
      row_by_scancode[r.sc] = &r;
}

// Punctuation characters and the codes the layout-following keys take for them.
static int vk_for_char(int c)
{
  // SDL keycodes for letters are lower case, while virtual-key codes are the upper-case ASCII
  // values: 'q' (113) gives 'Q' (81).
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 'A';
  if (c >= '0' && c <= '9')
    return c;
  switch (c)
  {
  case ';': return VK_OEM_1;
  case '=': return VK_OEM_PLUS;
  case ',': return VK_OEM_COMMA;
  case '-': return VK_OEM_MINUS;
  case '.': return VK_OEM_PERIOD;
  case '/': return VK_OEM_2;
  case '`': return VK_OEM_3;
  case '[': return VK_OEM_4;
  case '\\': return VK_OEM_5;
  case ']': return VK_OEM_6;
  case '\'': return VK_OEM_7;
  // 0 tells the caller to keep the code of the key's position. On a French layout the 2 key yields
  // an accented letter, so it stays '2'.
  default: return 0;
  }
}

// Depends on the numeric order of the codes: VK_OEM_1 to VK_OEM_3 also spans plus, comma, minus,
// period and VK_OEM_2. Keypad keys fall outside these ranges and so never follow the layout.
static bool is_layout_key(const KeyRow &r)
{
  return (r.vk >= 'A' && r.vk <= 'Z') || (r.vk >= '0' && r.vk <= '9') || (r.vk >= VK_OEM_1 && r.vk <= VK_OEM_3) ||
         (r.vk >= VK_OEM_4 && r.vk <= VK_OEM_7) || r.vk == VK_OEM_102;
}

// Starts from the table row for the key's position, then replaces only the virtual-key code by
// layout or Num Lock; scan code and extended flag stay those of the position. On a French layout
// the key at SDL_SCANCODE_Q has keycode 'a', so it gives code 'A' with scan 0x10. A keycode of 0
// leaves the table's code in place.
SdlKeyCode sdl_key_to_vk(int sdl_scancode, int sdl_keycode, int sdl_mods)
{
  build_key_lookup();
  SdlKeyCode k = {0, 0, false};
  // The range test must come before the lookup, as it guards the array index. Callers take a code
  // of 0 as "no such key".
  if (sdl_scancode <= 0 || sdl_scancode >= SDL_NUM_SCANCODES || !row_by_scancode[sdl_scancode])
    return k;
  const KeyRow &r = *row_by_scancode[sdl_scancode];
  k.vk = r.vk;
  k.scan = r.scan;
  k.extended = r.ext;
  if (is_layout_key(r))
  {
    int vk = vk_for_char(sdl_keycode);
    if (vk)
      k.vk = vk;
  }
  // With Num Lock off the keypad's digit keys are the navigation keys they are labelled with.
  if (!(sdl_mods & KMOD_NUM))
    switch (sdl_scancode)
    {
    // The extended flag stays false here, so keypad 4 as VK_LEFT has scan 0x4B without the flag,
    // while the arrow key has 0x4B with it.
    case SDL_SCANCODE_KP_0: k.vk = VK_INSERT; break;
    case SDL_SCANCODE_KP_1: k.vk = VK_END; break;
    case SDL_SCANCODE_KP_2: k.vk = VK_DOWN; break;
    case SDL_SCANCODE_KP_3: k.vk = VK_NEXT; break;
    case SDL_SCANCODE_KP_4: k.vk = VK_LEFT; break;
    case SDL_SCANCODE_KP_5: k.vk = VK_CLEAR; break;
    case SDL_SCANCODE_KP_6: k.vk = VK_RIGHT; break;
    case SDL_SCANCODE_KP_7: k.vk = VK_HOME; break;
    case SDL_SCANCODE_KP_8: k.vk = VK_UP; break;
    case SDL_SCANCODE_KP_9: k.vk = VK_PRIOR; break;
    case SDL_SCANCODE_KP_PERIOD: k.vk = VK_DELETE; break;
    default: break;
    }
  return k;
}

/* ---------------- characters ---------------- */

int sdl_translate_char(int vk, int, const unsigned char state[256])
{
  // The modifiers come from the caller's snapshot, not from key_state, so the result depends on
  // the arguments alone. The characters are those of a US keyboard; another layout shows only
  // through the virtual-key code.
  bool shift = state[VK_SHIFT] & 0x80, ctrl = state[VK_CONTROL] & 0x80, alt = state[VK_MENU] & 0x80;
  // Caps Lock counts by its toggle bit, not by whether the key is held.
  bool caps = state[VK_CAPITAL] & 0x01;
  // Ctrl with Alt is the third-level shift, which produces nothing on this layout.
  if (ctrl && alt)
    return 0;
  if (vk >= 'A' && vk <= 'Z')
  {
    // Ctrl with a letter gives control codes 1 to 26, whatever Shift and Caps Lock say: Ctrl+C is
    // 67 - 65 + 1 = 3.
    if (ctrl)
      return vk - 'A' + 1;
    // Shift and Caps Lock cancel each other, so with both active the letter is lower case. Caps
    // Lock affects letters only.
    return (shift != caps) ? vk : vk - 'A' + 'a';
  }
  if (vk >= '0' && vk <= '9')
  {
    // Indexed by the digit, hence ')' for 0 comes first; Shift+2 takes index 2, '@'.
    static const char shifted[] = ")!@#$%^&*(";
    if (ctrl)
      return 0;
    return shift ? shifted[vk - '0'] : vk;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
    return ctrl ? 0 : '0' + vk - VK_NUMPAD0;
  struct Pair
  {
    int vk;
    // In the control column 0 means that Ctrl with this key gives no character.
    char plain, shifted, control;
  };
  static const Pair pairs[] = {
    {VK_OEM_1, ';', ':', 0}, {VK_OEM_PLUS, '=', '+', 0}, {VK_OEM_COMMA, ',', '<', 0},
    {VK_OEM_MINUS, '-', '_', 0}, {VK_OEM_PERIOD, '.', '>', 0}, {VK_OEM_2, '/', '?', 0},
    {VK_OEM_3, '`', '~', 0}, {VK_OEM_4, '[', '{', 0x1B}, {VK_OEM_5, '\\', '|', 0x1C},
    {VK_OEM_6, ']', '}', 0x1D}, {VK_OEM_7, '\'', '"', 0}, {VK_OEM_102, '\\', '|', 0x1C},
    {VK_MULTIPLY, '*', '*', 0}, {VK_ADD, '+', '+', 0}, {VK_SUBTRACT, '-', '-', 0},
    {VK_DECIMAL, '.', '.', 0}, {VK_DIVIDE, '/', '/', 0},
    {VK_SPACE, ' ', ' ', ' '}, {VK_RETURN, '\r', '\r', '\n'}, {VK_BACK, 8, 8, 0x7F},
    {VK_TAB, '\t', '\t', 0}, {VK_ESCAPE, 0x1B, 0x1B, 0x1B}, {VK_CANCEL, 3, 3, 3},
  };
  // Ctrl outranks Shift, so Ctrl+Shift+[ gives 0x1B just as Ctrl+[ does. A key that is not in the
  // table gives 0.
  for (const Pair &p : pairs)
    if (p.vk == vk)
      return (unsigned char)(ctrl ? p.control : shift ? p.shifted : p.plain);
  return 0;
}

/* ---------------- keyboard state ---------------- */

static void set_down(int vk, bool down)
{
  // Keeps the toggle bit: a lock key at 0x81 becomes 0x01 when released. The code must lie in 0 to
  // 255.
  key_state[vk] = (unsigned char)((key_state[vk] & 0x01) | (down ? 0x80 : 0));
}

// Must run after dispatch_key has stored the event under the generic code. With both Shift keys
// held, releasing one has just marked VK_SHIFT as up; this marks it down again because the other
// side is still held.
static void update_modifier_state(SDL_Scancode sc, bool down)
{
  int side = -1, generic = 0;
  switch (sc)
  {
  case SDL_SCANCODE_LSHIFT: side = VK_LSHIFT; generic = VK_SHIFT; break;
  case SDL_SCANCODE_RSHIFT: side = VK_RSHIFT; generic = VK_SHIFT; break;
  case SDL_SCANCODE_LCTRL: side = VK_LCONTROL; generic = VK_CONTROL; break;
  case SDL_SCANCODE_RCTRL: side = VK_RCONTROL; generic = VK_CONTROL; break;
  case SDL_SCANCODE_LALT: side = VK_LMENU; generic = VK_MENU; break;
  case SDL_SCANCODE_RALT: side = VK_RMENU; generic = VK_MENU; break;
  default: return;
  }
  set_down(side, down);
  // The generic code is down while either side is.
  int other = (side & 1) ? side - 1 : side + 1;
  // The left and right codes are neighbours, the left one even: 0xA0 and 0xA1 for Shift. That is
  // why the other side is found by stepping one down from an odd code and one up from an even one.
  set_down(generic, (key_state[side] | key_state[other]) & 0x80);
}

// Takes the lock states from SDL's modifiers instead of counting presses, so a lock changed while
// another window had the keyboard is put right by the next recognised key event. The down bits are
// kept.
static void set_toggles(int sdl_mods)
{
  key_state[VK_CAPITAL] = (unsigned char)((key_state[VK_CAPITAL] & 0x80) | ((sdl_mods & KMOD_CAPS) ? 1 : 0));
  key_state[VK_NUMLOCK] = (unsigned char)((key_state[VK_NUMLOCK] & 0x80) | ((sdl_mods & KMOD_NUM) ? 1 : 0));
  key_state[VK_SCROLL] = (unsigned char)((key_state[VK_SCROLL] & 0x80) | ((sdl_mods & KMOD_SCROLL) ? 1 : 0));
}

// A snapshot that moves only as messages are dispatched; sdl_get_async_key_state asks SDL for its
// current state instead.
void sdl_get_keyboard_state(unsigned char state[256]) { memcpy(state, key_state, sizeof(key_state)); }

// Answers from SDL's own keyboard and pointer state, not key_state. Each table row whose key
// currently means vk is tried until one is down, so VK_SHIFT is satisfied by either Shift key and
// VK_RETURN by either Enter. A code outside 0 to 255 counts as up.
bool sdl_get_async_key_state(int vk)
{
  if (vk < 0 || vk > 255)
    return false;
  if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2)
  {
    // Without video no pointer state can be asked for, so every button counts as up.
    Uint32 b = video_started ? SDL_GetGlobalMouseState(nullptr, nullptr) : 0;
    int bit = vk == VK_LBUTTON ? SDL_BUTTON_LEFT : vk == VK_RBUTTON ? SDL_BUTTON_RIGHT : vk == VK_MBUTTON ? SDL_BUTTON_MIDDLE
              : vk == VK_XBUTTON1 ? SDL_BUTTON_X1 : SDL_BUTTON_X2;
    return b & SDL_BUTTON(bit);
  }
  int n = 0;
  const Uint8 *keys = SDL_GetKeyboardState(&n);
  // The bound n keeps a scancode beyond SDL's array from being read.
  auto down = [&](SDL_Scancode sc) { return sc > 0 && sc < n && keys[sc]; };
  switch (vk)
  {
  case VK_LSHIFT: return down(SDL_SCANCODE_LSHIFT);
  case VK_RSHIFT: return down(SDL_SCANCODE_RSHIFT);
  case VK_LCONTROL: return down(SDL_SCANCODE_LCTRL);
  case VK_RCONTROL: return down(SDL_SCANCODE_RCTRL);
  case VK_LMENU: return down(SDL_SCANCODE_LALT);
  case VK_RMENU: return down(SDL_SCANCODE_RALT);
  default: break;
  }
  // Layout keys are found through the layout; the rest by the table.
  for (const KeyRow &r : key_rows)
  {
    SDL_Scancode sc = r.sc;
    if (is_layout_key(r))
    {
      // The same choice as in sdl_key_to_vk: the layout's code, or the table's when the layout's
      // character has none. Asking for 'A' on a French layout therefore tests the key at
      // SDL_SCANCODE_Q.
      SDL_Keycode kc = SDL_GetKeyFromScancode(sc);
      int lvk = vk_for_char((int)kc);
      if ((lvk ? lvk : r.vk) != vk)
        continue;
    }
    else
    {
      // Goes through the translation because Num Lock changes the keypad: with it off, VK_LEFT is
      // met by keypad 4 as well as by the arrow key.
      SdlKeyCode k = sdl_key_to_vk(sc, 0, SDL_GetModState());
      if (k.vk != vk)
        continue;
    }
    if (down(sc))
      return true;
  }
  return false;
}

/* ---------------- window ---------------- */

bool sdl_init_video()
{
  // Repeated calls are harmless: video is started once, until sdl_destroy_window ends it.
  if (video_started)
    return true;
  // The window class name, which X11 tools see as the window's class.
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", "GlimmerdeepsWindow", 0);
  // Both names are set before video starts so that they are in place when the driver comes up. The
  // 0 in the call above keeps a class name already present in the environment.
  SDL_SetHint(SDL_HINT_APP_NAME, "Glimmerdeeps");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
  {
    // video_started stays false here, so a later call tries again.
    fprintf(stderr, "can't start video: %s\n", SDL_GetError());
    return false;
  }
  video_started = true;
  // Key messages carry characters themselves; no text-input method is needed.
  SDL_StopTextInput();
  return true;
}

bool sdl_has_display()
{
  // Null until video has been started, so before sdl_init_video the answer is false.
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver)
    return false;
  // The off-screen and dummy drivers show nothing; they count only when asked for by name.
  if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0)
    return true;
  // The whole value must equal the driver's name. An unset variable means SDL chose this driver by
  // itself, which does not count as a display.
  const char *asked = SDL_getenv("SDL_VIDEODRIVER");
  return asked && strcmp(asked, driver) == 0;
}

// With a window already open this returns true and ignores the arguments. Otherwise the shared
// state is reset before WM_CREATE goes out, so the procedure starts with nothing left from an
// earlier window. The result of WM_CREATE is not examined.
bool sdl_create_window(const char *title, int x, int y, int width, int height, bool fullscreen, bool maximised)
{
  if (!video_started && !sdl_init_video())
    return false;
  if (sdl_window)
    return true;
  // OpenGL support has to be requested at creation, before a context can be made for the window.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (fullscreen)
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALWAYS_ON_TOP;
  else
    flags |= SDL_WINDOW_RESIZABLE | (maximised ? SDL_WINDOW_MAXIMIZED : 0);
  // A width or height of zero or less is raised to 1, so SDL is never asked for an empty window.
  if (width < 1)
    width = 1;
  if (height < 1)
    height = 1;
  sdl_window = SDL_CreateWindow(title, x, y, width, height, flags);
  if (!sdl_window)
  {
    fprintf(stderr, "can't create the window: %s\n", SDL_GetError());
    return false;
  }
  // Published before WM_CREATE, so code run by that message already finds the window through
  // get_app_hwnd.
  app_hwnd = sdl_window;
  window_destroyed = false;
  has_focus = minimised = false;
  last_activate = ~(uintptr_t)0;
  cursor_clipped = false;
  cursor_shown = true;
  // Keys held before the window existed count as up. The lock states are read right after, because
  // no key event has supplied them yet.
  memset(key_state, 0, sizeof(key_state));
  set_toggles(SDL_GetModState());
  // Sent directly, while SDL's events for the new window wait in its queue, so WM_CREATE reaches
  // the procedure ahead of them.
  main_window_proc(sdl_window, WM_CREATE, 0, 0);
  return true;
}

// Releases grab and capture while the window still exists, then ends the window before the video
// subsystem. No message is sent. It also works when only video was started or nothing was, and a
// quit that was posted but not yet reported is dropped.
void sdl_destroy_window()
{
  if (sdl_window)
  {
    SDL_SetWindowGrab(sdl_window, SDL_FALSE);
    SDL_CaptureMouse(SDL_FALSE);
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    app_hwnd = nullptr;
  }
  if (video_started)
  {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
  }
  window_destroyed = false;
  quit_posted = false;
}

void sdl_get_client_size(int &width, int &height)
{
  width = height = 0;
  if (sdl_window)
    SDL_GetWindowSize(sdl_window, &width, &height);
}

void sdl_get_client_origin(int &x, int &y)
{
  // SDL gives the position of the client area, without the frame, in screen coordinates; 0, 0
  // without a window.
  x = y = 0;
  if (sdl_window)
    SDL_GetWindowPosition(sdl_window, &x, &y);
}

// Asks SDL directly, so it can already differ from the minimised variable, which changes only when
// the event is dispatched.
bool sdl_is_minimised() { return sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_MINIMIZED); }

void sdl_place_window(int x, int y, int width, int height, bool fullscreen)
{
  if (!sdl_window)
    return;
  if (fullscreen)
  {
    // Desktop fullscreen takes the display's own size, so the position and size passed in are not
    // used.
    SDL_SetWindowAlwaysOnTop(sdl_window, SDL_TRUE);
    SDL_SetWindowFullscreen(sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  // Fullscreen is left first so that the size and position below apply to the ordinary window. A
  // width or height of zero or less keeps the current size but still moves the window.
  SDL_SetWindowFullscreen(sdl_window, 0);
  SDL_SetWindowAlwaysOnTop(sdl_window, SDL_FALSE);
  if (width > 0 && height > 0)
    SDL_SetWindowSize(sdl_window, width, height);
  SDL_SetWindowPosition(sdl_window, x, y);
}

// Uses the display holding the window, or display 0 before there is one. The area leaves out space
// the desktop reserves, such as panels. On failure the outputs are left untouched.
bool sdl_get_work_area(int &x, int &y, int &width, int &height)
{
  SDL_Rect r;
  int display = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : 0;
  if (!video_started || display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0)
    return false;
  x = r.x;
  y = r.y;
  width = r.w;
  height = r.h;
  return true;
}

// The full bounds of the display, including what sdl_get_work_area leaves out. On failure the
// outputs are left untouched.
bool sdl_get_screen_size(int &width, int &height)
{
  SDL_Rect r;
  int display = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : 0;
  if (!video_started || display < 0 || SDL_GetDisplayBounds(display, &r) != 0)
    return false;
  width = r.w;
  height = r.h;
  return true;
}

/* ---------------- cursor ---------------- */

void sdl_set_capture(bool on)
{
  if (video_started)
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

void sdl_get_cursor_pos(int &x, int &y)
{
  x = y = 0;
  if (video_started)
    SDL_GetGlobalMouseState(&x, &y);
}

void sdl_set_cursor_pos(int x, int y)
{
  if (video_started)
    SDL_WarpMouseGlobal(x, y);
}

bool sdl_is_cursor_over_window()
{
  // The focus test rules out a point where another window lies on top; the rectangle test below
  // rules out the frame.
  if (!sdl_window || SDL_GetMouseFocus() != sdl_window)
    return false;
  int cx, cy, ox, oy, w, h;
  sdl_get_cursor_pos(cx, cy);
  sdl_get_client_origin(ox, oy);
  sdl_get_client_size(w, h);
  // The right and bottom edges are exclusive: an origin of 100 and a width of 800 cover 100 to
  // 899.
  return cx >= ox && cy >= oy && cx < ox + w && cy < oy + h;
}

void sdl_clip_cursor(bool on)
{
  if (!sdl_window || on == cursor_clipped)
    return;
  cursor_clipped = on;
  SDL_SetWindowGrab(sdl_window, on ? SDL_TRUE : SDL_FALSE);
}

void sdl_show_cursor(bool show)
{
  if (!video_started || show == cursor_shown)
    return;
  cursor_shown = show;
  SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void sdl_set_focus()
{
  // Focus is requested only when the window lacks it, so calling this repeatedly costs no further
  // requests.
  if (sdl_window && !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS))
    SDL_SetWindowInputFocus(sdl_window);
}

/* ---------------- messages ---------------- */

void post_quit_message(int) { quit_posted = true; }

intptr_t def_window_proc(void *window, unsigned msg, uintptr_t wparam, intptr_t lparam)
{
  switch (msg)
  {
  case WM_CLOSE:
    if (!window_destroyed)
    {
      // Set before the destroy message is sent, so a second close, even one raised while that
      // message is handled, does nothing.
      window_destroyed = true;
      if (sdl_window)
        SDL_HideWindow(sdl_window);
      main_window_proc(window, WM_DESTROY, 0, 0);
    }
    return 0;
  case WM_SYSKEYDOWN:
    // Bit 29 says that Alt was held. Alt+F4 goes back through main_window_proc as a close, so the
    // procedure can deal with it before the default does.
    if (wparam == VK_F4 && (lparam & (1 << 29)))
      main_window_proc(window, WM_CLOSE, 0, 0);
    return 0;
  default:
    return 0;
  }
}

static intptr_t send(unsigned msg, uintptr_t wparam, intptr_t lparam)
{
  return main_window_proc(sdl_window, msg, wparam, lparam);
}

// The low word of wparam holds the activation and the high word the minimised flag: 1 is active,
// 0x10001 is minimised with focus still held, 0x10000 is minimised without it. An unchanged value
// is not sent again.
static void send_activate()
{
  uintptr_t wp = (uintptr_t)(has_focus ? WA_ACTIVE : WA_INACTIVE) | ((uintptr_t)(minimised ? 1 : 0) << 16);
  if (wp == last_activate)
    return;
  // Stored before sending, so a nested call with the same state stops at the test above.
  last_activate = wp;
  send(WM_ACTIVATE, wp, 0);
}

static void send_set_cursor(int hit)
{
  // Recorded before the message goes out: if the procedure changes one of these while handling it,
  // the next pump sees a difference and applies the rule again.
  cursor_rule_active = isAppActive;
  cursor_rule_hide = shouldHideMouse;
  cursor_rule_fullscreen = isFullscreen;
  send(WM_SETCURSOR, 0, make_lparam(hit, 0));
}

// Button bits of pointer messages' wparam.
static uintptr_t pointer_wparam()
{
  // Built from key_state, so callers must store a button's new state first. Left button with Ctrl
  // held gives 0x0001 | 0x0008 = 0x0009; the X buttons have no bit here.
  uintptr_t w = 0;
  if (key_state[VK_LBUTTON] & 0x80)
    w |= 0x0001;
  if (key_state[VK_RBUTTON] & 0x80)
    w |= 0x0002;
  if (key_state[VK_SHIFT] & 0x80)
    w |= 0x0004;
  if (key_state[VK_CONTROL] & 0x80)
    w |= 0x0008;
  if (key_state[VK_MBUTTON] & 0x80)
    w |= 0x0010;
  return w;
}

static void dispatch_key(const SDL_KeyboardEvent &e)
{
  bool down = e.type == SDL_KEYDOWN;
  SdlKeyCode k = sdl_key_to_vk(e.keysym.scancode, e.keysym.sym, e.keysym.mod);
  // An unknown key is dropped whole, before any key or lock state is touched.
  if (!k.vk)
    return;
  // An auto-repeat changes no key state, as the key is already down, but it is still sent as a
  // message.
  if (!e.repeat)
  {
    set_down(k.vk, down);
    update_modifier_state(e.keysym.scancode, down);
  }
  set_toggles(e.keysym.mod);
  // Read after the update, so these include the event's own effect. When the only held Alt is
  // released, alt is already false and bit 29 stays clear; the VK_MENU case below still makes it a
  // system key.
  bool alt = key_state[VK_MENU] & 0x80, ctrl = key_state[VK_CONTROL] & 0x80;
  // System keys: anything with Alt (but not Ctrl-Alt), Alt itself, and F10.
  bool sys = (k.vk == VK_MENU) ? !ctrl : ((alt && !ctrl) || k.vk == VK_F10);
  // The repeat count is always 1 and the scan code sits in bits 16 to 23. For the A key without
  // Alt, the first press gives 0x001E0001 and the release 0xC01E0001.
  intptr_t lp = 1 | ((intptr_t)k.scan << 16);
  if (k.extended)
    lp |= (intptr_t)1 << 24;
  if (alt)
    lp |= (intptr_t)1 << 29;
  // Bit 30 means the key was down before this message, which holds for a repeat and for a release.
  if (!down || e.repeat)
    lp |= (intptr_t)1 << 30;
  if (!down)
    lp |= (intptr_t)1 << 31;
  // Keeps the value to 32 bits. In a 64-bit intptr_t a release is therefore still positive, so it
  // must be recognised by testing bit 31, not by the sign.
  lp &= 0xFFFFFFFF;
  unsigned msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  send(msg, (uintptr_t)k.vk, lp);
}

static void dispatch_button(const SDL_MouseButtonEvent &e)
{
  bool down = e.type == SDL_MOUSEBUTTONDOWN;
  unsigned msg;
  int vk;
  switch (e.button)
  {
  case SDL_BUTTON_LEFT: vk = VK_LBUTTON; msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
  case SDL_BUTTON_RIGHT: vk = VK_RBUTTON; msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
  case SDL_BUTTON_MIDDLE: vk = VK_MBUTTON; msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
  // The X buttons are recorded in key_state only; the procedure gets no message for them.
  case SDL_BUTTON_X1: set_down(VK_XBUTTON1, down); return;
  case SDL_BUTTON_X2: set_down(VK_XBUTTON2, down); return;
  default: return;
  }
  // Must come before pointer_wparam: a left press then carries its own bit (0x0001), and its
  // release no longer does.
  set_down(vk, down);
  send(msg, pointer_wparam(), make_lparam(e.x, e.y));
}

static void dispatch_wheel(const SDL_MouseWheelEvent &e)
{
  if (e.which == SDL_TOUCH_MOUSEID)
    return;
  float y = e.preciseY;
  // SDL reports a flipped direction with the sign reversed; this restores the usual one.
  if (e.direction == SDL_MOUSEWHEEL_FLIPPED)
    y = -y;
  // One notch is WHEEL_DELTA, 120, and fine scrolling gives parts of it: 0.25 becomes 30. Movement
  // that rounds to 0 is dropped, not saved up.
  int distance = (int)lroundf(y * (float)WHEEL_DELTA);
  if (distance == 0)
    return;
  // The distance has to fit a signed 16-bit half of wparam.
  if (distance > 32767)
    distance = 32767;
  if (distance < -32768)
    distance = -32768;
  int ox, oy;
  sdl_get_client_origin(ox, oy);
  // The 16-bit cast stops a negative distance from spreading its sign into the higher bits: -120
  // becomes 0xFF88, giving 0xFF880000 plus the button bits.
  uintptr_t wp = pointer_wparam() | ((uintptr_t)(uint16_t)distance << 16);
  // Wheel messages carry screen coordinates, unlike the button and move messages, so the client
  // origin is added.
  send(WM_MOUSEWHEEL, wp, make_lparam(e.mouseX + ox, e.mouseY + oy));
}

static void dispatch_window_event(const SDL_WindowEvent &e)
{
  switch (e.event)
  {
  case SDL_WINDOWEVENT_CLOSE:
    send(WM_CLOSE, 0, 0);
    break;
  case SDL_WINDOWEVENT_SIZE_CHANGED:
    // While minimised the procedure has been told SIZE_MINIMIZED; a size change now would
    // contradict that. The real size is sent on restore.
    if (!minimised)
    {
      bool maximised = sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_MAXIMIZED);
      send(WM_SIZE, maximised ? SIZE_MAXIMIZED : SIZE_RESTORED, make_lparam(e.data1, e.data2));
    }
    break;
  case SDL_WINDOWEVENT_MINIMIZED:
    minimised = true;
    send(WM_SIZE, SIZE_MINIMIZED, 0);
    send_activate();
    break;
  case SDL_WINDOWEVENT_RESTORED:
  case SDL_WINDOWEVENT_MAXIMIZED:
  {
    // Cleared before sending, so send_activate reports the window as no longer minimised. The
    // event has no size of its own, so SDL is asked for it.
    minimised = false;
    int w, h;
    sdl_get_client_size(w, h);
    send(WM_SIZE, e.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED, make_lparam(w, h));
    send_activate();
    break;
  }
  case SDL_WINDOWEVENT_FOCUS_GAINED:
    has_focus = true;
    send_activate();
    break;
  case SDL_WINDOWEVENT_FOCUS_LOST:
    has_focus = false;
    send_activate();
    break;
  case SDL_WINDOWEVENT_EXPOSED:
    send(WM_PAINT, 0, 0);
    send(WM_ERASEBKGND, 0, 0);
    break;
  default:
    break;
  }
}

// Events of other windows (a test's helper window, say) are not the game window's messages.
static bool for_other_window(Uint32 id) { return sdl_window && id != SDL_GetWindowID(sdl_window); }

void dispatch_sdl_event(const SDL_Event &event)
{
  Uint32 id;
  switch (event.type)
  {
  case SDL_WINDOWEVENT: id = event.window.windowID; break;
  case SDL_KEYDOWN:
  case SDL_KEYUP: id = event.key.windowID; break;
  case SDL_MOUSEMOTION: id = event.motion.windowID; break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP: id = event.button.windowID; break;
  case SDL_MOUSEWHEEL: id = event.wheel.windowID; break;
  // 0 stands for an event tied to no window, such as SDL_QUIT; it passes the filter below.
  default: id = 0; break;
  }
  if (id && for_other_window(id))
    return;
  switch (event.type)
  {
  case SDL_QUIT:
    // A quit takes the same path as the window's close button, and is ignored once the window has
    // seen its destroy message.
    if (sdl_window && !window_destroyed)
      send(WM_CLOSE, 0, 0);
    break;
  case SDL_WINDOWEVENT:
    dispatch_window_event(event.window);
    break;
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    dispatch_key(event.key);
    break;
  case SDL_MOUSEMOTION:
  {
    const SDL_MouseMotionEvent &m = event.motion;
    // SDL also makes mouse events out of touches; these are skipped here, as they are for buttons
    // and the wheel.
    if (m.which == SDL_TOUCH_MOUSEID)
      break;
    int w, h;
    sdl_get_client_size(w, h);
    // The cursor rule goes ahead of the move. A captured pointer can report positions outside the
    // client area, such as x = -5, which count as HTNOWHERE.
    send_set_cursor(m.x >= 0 && m.y >= 0 && m.x < w && m.y < h ? HTCLIENT : HTNOWHERE);
    send(WM_MOUSEMOVE, pointer_wparam(), make_lparam(m.x, m.y));
    break;
  }
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    if (event.button.which != SDL_TOUCH_MOUSEID)
      dispatch_button(event.button);
    break;
  case SDL_MOUSEWHEEL:
    dispatch_wheel(event.wheel);
    break;
  default:
    break;
  }
}

bool pump_window_messages()
{
  SDL_Event e;
  // Empties the whole queue in one pass, including events added while earlier ones are handled.
  if (video_started)
    while (SDL_PollEvent(&e))
      dispatch_sdl_event(e);
  if (sdl_window && !window_destroyed &&
      (cursor_rule_active != isAppActive || cursor_rule_hide != shouldHideMouse || cursor_rule_fullscreen != isFullscreen))
    send_set_cursor(sdl_is_cursor_over_window() ? HTCLIENT : HTNOWHERE);
  // Runs on every pass, after the events, so it works with the newest window state even when
  // nothing was queued.
  update_mouse_over();
  if (quit_posted)
  {
    // Cleared so that the quit is reported once; the remaining work of this pass is already done
    // by then.
    quit_posted = false;
    return false;
  }
  return true;
}

// Looks ahead for a close without dispatching anything. Events are peeked at and stay queued, so
// pump_window_messages still handles them later.
bool window_close_pending()
{
  if (quit_posted)
    return true;
  if (!video_started)
    return false;
  // Peeking does not collect new input by itself, so pending system events are first moved into
  // SDL's queue.
  SDL_PumpEvents();
  SDL_Event events[64];
  if (SDL_PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0)
    return true;
  // Looks at no more than the first 64 queued window events. On an error n is negative and the
  // loop does not run.
  int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < n; i++)
    if (events[i].window.event == SDL_WINDOWEVENT_CLOSE)
      return true;
  return false;
}
