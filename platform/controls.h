// Key bindings: the eleven player controls, each bound to one virtual-key code kept in the settings store.
#pragma once

#include "misc/utils.h"

enum
{
    BUTTON_FORWARD,
    BUTTON_BACK,
    BUTTON_LEFT,
    BUTTON_RIGHT,
    BUTTON_UP,
    BUTTON_DOWN,
    BUTTON_TURBO,
    BUTTON_LSPELL,
    BUTTON_RSPELL,
    BUTTON_MAP,
    BUTTON_SPELLS,
    NUM_BUTTONS,
};

// The virtual-key code bound to each button.
extern int button_keys[NUM_BUTTONS];

// Loads every binding from its value "B_<name>" ("#" + decimal code); a missing or malformed value, or a
// code outside the key table (0..255), keeps the default. Nothing is written.
void init_controls();

// Edge and state queries of the bound key; false for a button outside 0..10.
bool button_down(int button);
bool button_up(int button);
bool button_state(int button);

// Display name, null outside 0..10.
const char *get_button_ui_name(int button);
// Name of the bound key, "" outside 0..10.
TempString<260> get_button_key_name(int button);
// Binds and stores "#<code>"; does nothing for a button outside 0..10.
void set_button_key(int button, int key);
