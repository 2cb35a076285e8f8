// Input events and key state: the queue filled by the window procedure and emptied at the end of every update tick.
#include "platform/input.h"

#include <cstdio>

#include "platform/sdlWindow.h"
#include "platform/window.h"

// Turns window messages into a per-tick event queue and a set of polled values. push_input_event
// allocates an InputNode, appends it and updates key edges, last key, pointer and wheel; getEvent
// takes events from the front, while the other queries consume nothing. clear_input ends the tick
// by freeing the unread nodes and resetting all but pointer and capture. Nothing is locked, so
// these calls belong on one thread.
struct InputNode
{
  InputEvent ev;
  InputNode *next;
};

// FIFO of this tick's events; tail is kept so that appending does not walk the list.
static InputNode *input_head = nullptr;
static InputNode *input_tail = nullptr;
// Per virtual key: bit 0 went down during this tick (first press only), bit 1 went up.
static unsigned char key_edges[256];
// Client pixels. init_input stores the raw position, which can lie outside the window; later
// values come from move events and are clamped.
static float mouse_pos[2];
static int last_key = 0, last_char = 0;
static int wheel_steps = 0;
// Set by a button press and cleared by the release that leaves no mouse button held.
static bool mouse_captured = false;
static bool mouse_over = false;
static void *input_hwnd = nullptr;

// The index is the virtual-key code, so entries must keep their places: "A" sits at 0x41. Unnamed
// codes show as "#" and two hex digits.
static const char *const key_names[256] = {
  "#00", "Left Mouse Button", "Right Mouse Button", "#03", "Middle Mouse Button", "#05", "#06", "#07",
  "Backspace", "Tab", "#0A", "#0B", "#0C", "Enter", "#0E", "#0F",
  "Shift", "Ctrl", "Alt", "Pause", "Caps Lock", "#15", "#16", "#17",
  "#18", "#19", "#1A", "Escape", "#1C", "#1D", "#1E", "#1F",
  "Space", "Page Up", "Page Down", "End", "Home", "Left Arrow", "Up Arrow", "Right Arrow",
  "Down Arrow", "#29", "#2A", "#2B", "#2C", "Insert", "Delete", "#2F",
  "0", "1", "2", "3", "4", "5", "6", "7",
  "8", "9", "#3A", "#3B", "#3C", "#3D", "#3E", "#3F",
  "#40", "A", "B", "C", "D", "E", "F", "G",
  "H", "I", "J", "K", "L", "M", "N", "O",
  "P", "Q", "R", "S", "T", "U", "V", "W",
  "X", "Y", "Z", "Left Win", "Right Win", "Application", "#5E", "#5F",
  "NumPad 0", "NumPad 1", "NumPad 2", "NumPad 3", "NumPad 4", "NumPad 5", "NumPad 6", "NumPad 7",
  "NumPad 8", "NumPad 9", "Multiply", "Add", "#6C", "Subtract", "Decimal", "Divide",
  "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8",
  "F9", "F10", "F11", "F12", "#7C", "#7D", "#7E", "#7F",
  "#80", "#81", "#82", "#83", "#84", "#85", "#86", "#87",
  "#88", "#89", "#8A", "#8B", "#8C", "#8D", "#8E", "#8F",
  "Num Lock", "Scroll Lock", "#92", "#93", "#94", "#95", "#96", "#97",
  "#98", "#99", "#9A", "#9B", "#9C", "#9D", "#9E", "#9F",
  "#A0", "#A1", "#A2", "#A3", "#A4", "#A5", "#A6", "#A7",
  "#A8", "#A9", "#AA", "#AB", "#AC", "#AD", "#AE", "#AF",
  "#B0", "#B1", "#B2", "#B3", "#B4", "#B5", "#B6", "#B7",
  "#B8", "#B9", "Semicolon", "Equals", "Comma", "Minus", "Period", "Slash",
  "Grave", "#C1", "#C2", "#C3", "#C4", "#C5", "#C6", "#C7",
  "#C8", "#C9", "#CA", "#CB", "#CC", "#CD", "#CE", "#CF",
  "#D0", "#D1", "#D2", "#D3", "#D4", "#D5", "#D6", "#D7",
  "#D8", "#D9", "#DA", "Left bracket", "Backslash", "Right bracket", "Apostrophe", "#DF",
  "#E0", "#E1", "#E2", "#E3", "#E4", "#E5", "#E6", "#E7",
  "#E8", "#E9", "#EA", "#EB", "#EC", "#ED", "#EE", "#EF",
  "#F0", "#F1", "#F2", "#F3", "#F4", "#F5", "#F6", "#F7",
  "#F8", "#F9", "#FA", "#FB", "#FC", "#FD", "#FE", "#FF",
};

// The cast turns a negative code into a huge one, so a single comparison rejects both ends: -1
// becomes 4294967295.
static bool valid_key(int key) { return (unsigned)key < 256u; }

// Clamped into the back buffer; an empty back buffer (before the device exists) gives 0.
static float clamp_to(int v, int size)
{
  // The upper limit goes first: size 0 gives -1 here, which the second test lifts to 0. With size
  // 1920, 2000 becomes 1919.
  if (v > size - 1)
    v = size - 1;
  if (v < 0)
    v = 0;
  return (float)v;
}

// In a state byte 0x80 means held and 0x01 means toggled on, so the three lock modifiers report
// the lock and not a finger on its key.
static int modifier_bits(const unsigned char state[256])
{
  int m = 0;
  if (state[VK_SHIFT] & 0x80)
    m |= INPUT_MOD_SHIFT;
  if (state[VK_CONTROL] & 0x80)
    m |= INPUT_MOD_CTRL;
  if (state[VK_MENU] & 0x80)
    m |= INPUT_MOD_ALT;
  if (state[VK_CAPITAL] & 0x01)
    m |= INPUT_MOD_CAPS_LOCK;
  if (state[VK_SCROLL] & 0x01)
    m |= INPUT_MOD_SCROLL_LOCK;
  if (state[VK_NUMLOCK] & 0x01)
    m |= INPUT_MOD_NUM_LOCK;
  if (state[VK_LBUTTON] & 0x80)
    m |= INPUT_MOD_LBUTTON;
  if (state[VK_RBUTTON] & 0x80)
    m |= INPUT_MOD_RBUTTON;
  if (state[VK_MBUTTON] & 0x80)
    m |= INPUT_MOD_MBUTTON;
  return m;
}

/* ---------------- queries ---------------- */

bool getEvent(InputEvent &ev)
{
  InputNode *n = input_head;
  if (!n)
    return false;
  ev = n->ev;
  input_head = n->next;
  // Without this the next push would link its node to the one deleted below.
  if (!input_head)
    input_tail = nullptr;
  delete n;
  return true;
}

// Edges last until clear_input, so a quick tap within one tick leaves the value 3 and both keyDown
// and keyUp are true.
bool keyDown(int key) { return valid_key(key) && (key_edges[key] & 1); }
bool keyUp(int key) { return valid_key(key) && (key_edges[key] & 2); }
bool getKeyState(int key) { return valid_key(key) && sdl_get_async_key_state(key); }
int getKey() { return last_key; }
int getChar() { return last_char; }
int getMouseWheel() { return wheel_steps; }

void getMousePos(float &x, float &y)
{
  x = mouse_pos[0];
  y = mouse_pos[1];
}

// mouse_pos is not touched here; getMousePos follows only when a move event has been pushed.
void setMousePos(float x, float y)
{
  int sx = (int)x, sy = (int)y;
  int ox, oy;
  sdl_get_client_origin(ox, oy);
  sdl_set_cursor_pos(sx + ox, sy + oy);
}

bool isMouseOver() { return mouse_over; }

const char *getKeyName(int key) { return valid_key(key) ? key_names[key] : "?"; }

/* ---------------- internal ---------------- */

void init_input(void *window)
{
  input_hwnd = window;
  int cx, cy, ox, oy;
  sdl_get_cursor_pos(cx, cy);
  sdl_get_client_origin(ox, oy);
  mouse_pos[0] = (float)(cx - ox);
  mouse_pos[1] = (float)(cy - oy);
  for (unsigned char &e : key_edges)
    e = 0;
}

void push_input_event(int type, int key, int scan_code, int flags, int x, int y)
{
  InputNode *n = new InputNode;
  n->next = nullptr;
  InputEvent &ev = n->ev;
  ev.type = type;
  ev.key = 0;
  ev.chr = 0;
  ev.wheel = 0;

  unsigned char state[256];
  // Taken for every event type, since the modifiers below need it as well as the character
  // translation.
  sdl_get_keyboard_state(state);

  switch (type)
  {
  case INPUT_KEY_DOWN:
    // An auto-repeat sets no edge, yet it is still queued and still becomes the last key.
    if (!(flags & INPUT_MOD_REPEAT) && valid_key(key))
      key_edges[key] |= 1;
    ev.chr = sdl_translate_char(key, scan_code, state);
    ev.key = key;
    break;
  case INPUT_KEY_UP:
    if (valid_key(key))
      key_edges[key] |= 2;
    ev.chr = sdl_translate_char(key, scan_code, state);
    ev.key = key;
    break;
  case INPUT_BUTTON_DOWN:
    // Button codes 1, 2 and 4 equal VK_LBUTTON, VK_RBUTTON and VK_MBUTTON, so buttons share the
    // edge and name tables with keys.
    ev.key = key;
    if (valid_key(key))
      key_edges[key] |= 1;
    sdl_set_capture(true);
    mouse_captured = true;
    break;
  case INPUT_BUTTON_UP:
  {
    ev.key = key;
    if (valid_key(key))
      key_edges[key] |= 2;
    int ox, oy;
    sdl_get_client_origin(ox, oy);
    // A release is reported at the last stored pointer position, not at the x and y passed in, and
    // the system cursor is moved to the same point.
    sdl_set_cursor_pos((int)mouse_pos[0] + ox, (int)mouse_pos[1] + oy);
    x = (int)mouse_pos[0];
    y = (int)mouse_pos[1];
    // The capture stays while another button is still held, so a drag keeps its events outside the window.
    if (!(state[VK_LBUTTON] & 0x80) && !(state[VK_RBUTTON] & 0x80) && !(state[VK_MBUTTON] & 0x80))
    {
      sdl_set_capture(false);
      mouse_captured = false;
    }
    break;
  }
  case INPUT_MOUSE_MOVE:
    break;
  case INPUT_WHEEL:
  {
    // For wheel events the key parameter carries the steps, and ev.key stays 0.
    ev.wheel = key;
    int ox, oy;
    sdl_get_client_origin(ox, oy);
    // Screen to client: x 1000 with the client origin at 200 becomes 800.
    x -= ox;
    y -= oy;
    break;
  }
  default:
    break;
  }

  // The repeat bit can come only from the caller, as the key state does not hold it.
  ev.mods = flags | modifier_bits(state);

  if (type == INPUT_KEY_DOWN || type == INPUT_KEY_UP)
  {
    // The x and y arguments are ignored for key events, which take the stored pointer instead.
    ev.x = mouse_pos[0];
    ev.y = mouse_pos[1];
  }
  else
  {
    int bw = 0, bh = 0;
    get_back_buffer_size(bw, bh);
    ev.x = clamp_to(x, bw);
    ev.y = clamp_to(y, bh);
  }

  if (input_tail)
    input_tail->next = n;
  else
    input_head = n;
  input_tail = n;

  if (type == INPUT_KEY_DOWN || type == INPUT_BUTTON_DOWN)
  {
    // A button press counts too: it makes last_key 1, 2 or 4 and resets last_char to 0.
    last_key = ev.key;
    last_char = ev.chr;
  }
  else if (type == INPUT_MOUSE_MOVE)
  {
    mouse_pos[0] = ev.x;
    mouse_pos[1] = ev.y;
  }
  else if (type == INPUT_WHEEL)
    wheel_steps += ev.wheel;
}

void update_mouse_over()
{
  // During a drag or in fullscreen the pointer counts as over the window wherever it is; otherwise
  // init_input must have supplied a window before the cursor is tested.
  mouse_over = mouse_captured || isFullscreen || (input_hwnd && sdl_is_cursor_over_window());
}

void clear_input()
{
  for (unsigned char &e : key_edges)
    e = 0;
  while (input_head)
  {
    InputNode *n = input_head;
    input_head = n->next;
    delete n;
  }
  input_tail = nullptr;
  last_key = last_char = 0;
  wheel_steps = 0;
}
