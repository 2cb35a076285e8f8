// Binding the program to the loaded game-object module: link and unlink, object lists, module state, screen slots.
#pragma once

#include "game/moduleApi.h"

// Binds a module file that was just loaded; every failure is fatal and leaves the old binding state.
void link_gameobj(void *module);
// Clears the 96 pointers, destroys the live screens, clears the factories, runs the GUI deletion queue,
// empties the three styles and drops the behaviours the module registered.
void unlink_gameobj();
// The GUI runtime's tooltip calls (connected by start-up): the module's show_tooltip and hide_tooltip while
// a module provides them.
void gui_show_tooltip(const char *text);
void gui_hide_tooltip();
// World generation's before- and after-new-world calls (connected by start-up): the module's local player's,
// while there is one.
void player_before_new_world();
void player_after_new_world();
