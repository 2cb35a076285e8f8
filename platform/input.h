// Input events and key state: the per-tick event queue, key edges, pointer, wheel and key names.
#pragma once

// One queued input record. Its layout is shared with the game-object module: seven 32-bit fields in this order.
struct InputEvent
{
  int type;   // INPUT_KEY_DOWN ... INPUT_WHEEL
  int key;    // virtual-key code (key events), button code 1, 2 or 4 (button events), else 0
  int mods;   // INPUT_MOD_* bits
  int chr;    // key events: up to two 8-bit characters in the low 16 bits, else 0
  int wheel;  // wheel events: steps, positive forwards, else 0
  float x, y; // pointer position in client pixels
};
static_assert(sizeof(InputEvent) == 28, "InputEvent is seven 32-bit fields");

enum
{
  INPUT_KEY_DOWN = 1,
  INPUT_KEY_UP = 2,
  INPUT_BUTTON_DOWN = 3,
  INPUT_BUTTON_UP = 4,
  INPUT_MOUSE_MOVE = 5,
  INPUT_WHEEL = 6,
};

enum
{
  INPUT_MOD_SHIFT = 0x1,
  INPUT_MOD_CTRL = 0x2,
  INPUT_MOD_ALT = 0x4,
  INPUT_MOD_CAPS_LOCK = 0x8,
  INPUT_MOD_SCROLL_LOCK = 0x10,
  INPUT_MOD_NUM_LOCK = 0x20,
  INPUT_MOD_REPEAT = 0x40,
  INPUT_MOD_LBUTTON = 0x80,
  INPUT_MOD_RBUTTON = 0x100,
  INPUT_MOD_MBUTTON = 0x200,
};

// Virtual-key codes (the public numbering that key bindings store as "#" + decimal code).
enum
{
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04, VK_XBUTTON1 = 0x05, VK_XBUTTON2 = 0x06,
  VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
  VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
  VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_SELECT = 0x29, VK_PRINT = 0x2A, VK_EXECUTE = 0x2B, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F,
  // '0'..'9' are 0x30..0x39, 'A'..'Z' are 0x41..0x5A
  VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_SLEEP = 0x5F,
  VK_NUMPAD0 = 0x60, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4, VK_NUMPAD5, VK_NUMPAD6, VK_NUMPAD7, VK_NUMPAD8, VK_NUMPAD9,
  VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
  VK_F1 = 0x70, VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10, VK_F11, VK_F12,
  VK_F13, VK_F14, VK_F15, VK_F16, VK_F17, VK_F18, VK_F19, VK_F20, VK_F21, VK_F22, VK_F23, VK_F24,
  VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
  VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
  VK_BROWSER_BACK = 0xA6, VK_BROWSER_FORWARD = 0xA7, VK_BROWSER_REFRESH = 0xA8, VK_BROWSER_STOP = 0xA9,
  VK_BROWSER_SEARCH = 0xAA, VK_BROWSER_FAVORITES = 0xAB, VK_BROWSER_HOME = 0xAC,
  VK_VOLUME_MUTE = 0xAD, VK_VOLUME_DOWN = 0xAE, VK_VOLUME_UP = 0xAF,
  VK_MEDIA_NEXT_TRACK = 0xB0, VK_MEDIA_PREV_TRACK = 0xB1, VK_MEDIA_STOP = 0xB2, VK_MEDIA_PLAY_PAUSE = 0xB3,
  VK_LAUNCH_MAIL = 0xB4, VK_LAUNCH_MEDIA_SELECT = 0xB5, VK_LAUNCH_APP1 = 0xB6, VK_LAUNCH_APP2 = 0xB7,
  VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
  VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
  VK_OEM_102 = 0xE2,
};

/* ---------------- queries (exported) ---------------- */

// Removes the oldest queued event into ev; false when the queue is empty.
bool getEvent(InputEvent &ev);
// The key went down (first press, not auto-repeat) / up during this tick; false outside 0..255.
bool keyDown(int key);
bool keyUp(int key);
// The key or button is down now.
bool getKeyState(int key);
// Key and character of the tick's latest key-down or button-down event.
int getKey();
int getChar();
// Wheel steps accumulated during this tick.
int getMouseWheel();
void getMousePos(float &x, float &y);
// Moves the system cursor to the client point (x, y), each truncated to an integer.
void setMousePos(float x, float y);
bool isMouseOver();
// "Left Mouse Button", "F1", "#0A", ...; "?" for a code outside 0..255.
const char *getKeyName(int key);

/* ---------------- internal ---------------- */

// Remembers the window (an SDL_Window*), takes the cursor's client position, clears the key edges.
void init_input(void *window);
// Queues one event from the window procedure. flags carries INPUT_MOD_REPEAT for an auto-repeated key-down.
// Wheel positions arrive in screen coordinates, all others in client coordinates.
void push_input_event(int type, int key, int scan_code, int flags, int x, int y);
// Refreshes isMouseOver; run after every pass of window messages.
void update_mouse_over();
// End of an update tick: key edges, queued events, last key and character, wheel steps. Pointer and capture persist.
void clear_input();
