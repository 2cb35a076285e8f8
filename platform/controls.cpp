// Key bindings: the button table, loading and storing bindings, and the button queries.
#include "platform/controls.h"

#include <cctype>
#include <cstdio>

#include "platform/input.h"
#include "platform/platform.h"

// Maps button numbers to rebindable virtual-key codes. init_controls gives each entry of
// button_keys its default, then lets a stored text such as "#87" replace it; set_button_key
// changes an entry and stores it in that same form. The state queries look the code up on every
// call, so a rebinding takes effect at once. The button table and button_keys share one index, the
// button enum, so their rows must keep its order.
struct ButtonInfo
{
    const char *valueName;
    int defaultKey;
    const char *uiName;
};

static const ButtonInfo buttons[NUM_BUTTONS] = {
    {"B_forward", 'W', "Forward"},
    {"B_back", 'S', "Backward"},
    {"B_left", 'A', "Left"},
    {"B_right", 'D', "Right"},
    {"B_up", VK_SPACE, "Up"},
    {"B_down", 'C', "Down"},
    {"B_turbo", VK_SHIFT, "Go faster"},
    {"B_lspell", VK_LBUTTON, "Left spell"},
    {"B_rspell", VK_RBUTTON, "Right spell"},
    {"B_map", VK_TAB, "Show map"},
    {"B_spells", VK_CONTROL, "Select spells"},
};

// Repeats the default keys of the table above, so queries work before init_controls runs; change a
// default in both places.
int button_keys[NUM_BUTTONS] = {'W', 'S', 'A', 'D', VK_SPACE, 'C', VK_SHIFT, VK_LBUTTON, VK_RBUTTON, VK_TAB, VK_CONTROL};

static const int NUM_KEY_CODES = 256;

// The cast turns a negative number into a huge one (-1 becomes 4294967295), so one comparison
// rejects both ends.
static bool valid_button(int button) { return unsigned(button) < unsigned(NUM_BUTTONS); }

// "#" then optional blanks and sign, then digits (none gives 0); false when the text is no binding or the
// code lies outside the key table.
static bool parse_binding(const char *text, int &key)
{
    if (text[0] != '#')
        return false;
    const char *p = text + 1;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long value = 0;
    for (; isdigit((unsigned char)*p); p++)
    {
        value = value * 10 + (*p - '0');
        // Tested after every digit, so value never passes 2559 (255 * 10 + 9) and a long run of
        // digits cannot overflow.
        if (value >= NUM_KEY_CODES)
            return false;
    }
    // "#-0" still gives 0, while "#-5" is refused.
    if (negative && value != 0)
        return false;
    key = int(value);
    return true;
}

void init_controls()
{
    for (int i = 0; i < NUM_BUTTONS; i++)
    {
        button_keys[i] = buttons[i].defaultKey;
        char text[64];
        int key;
        // The order matters: text is uninitialised until the lookup succeeds.
        if (get_config_str(buttons[i].valueName, text, sizeof(text)) && parse_binding(text, key))
            button_keys[i] = key;
    }
}

bool button_down(int button) { return valid_button(button) && keyDown(button_keys[button]); }
bool button_up(int button) { return valid_button(button) && keyUp(button_keys[button]); }
bool button_state(int button) { return valid_button(button) && getKeyState(button_keys[button]); }

const char *get_button_ui_name(int button) { return valid_button(button) ? buttons[button].uiName : nullptr; }

TempString<260> get_button_key_name(int button)
{
    if (!valid_button(button))
        return TempString<260>();
    return TempString<260>(getKeyName(button_keys[button]));
}

void set_button_key(int button, int key)
{
    if (!valid_button(button))
        return;
    button_keys[button] = key;
    char text[16];
    // The longest int takes 11 characters, so "#", the number and the terminator need at most 13
    // of the 16 bytes.
    snprintf(text, sizeof(text), "#%d", key);
    set_config_str(buttons[button].valueName, text, -1);
}
