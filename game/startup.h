// Start-up and shut-down of the game host: the window title and the whole shut-down.
#pragma once

// The window title, also the caption of the error box.
extern const char app_title[];

// The whole shut-down: closes every part that exists, each tolerating a part never opened. Run by
// the end of main, quit_game and fatal; a call made while one is running returns at once.
void close_all_systems();

// When set, called by close_all_systems among the close functions (tests stand in a failing close with it).
extern void (*close_all_systems_probe)();
