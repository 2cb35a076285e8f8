// Start-up and shut-down of the game host: the window title, the game systems in their fixed order, the
// quarter-size scene textures and the device-reset hook, and the whole shut-down.
#pragma once

// The window title, also the caption of the error box.
extern const char app_title[];

// After the device, the font and the splash: every game system in its fixed order, ending in the main menu.
void init_game_systems();
// The game systems' closes in their fixed order; module operations only while the module provides them.
void close_game_systems();

// The whole shut-down: closes every part that exists, each tolerating a part never opened. Run by
// the end of main, quit_game and fatal; a call made while one is running returns at once.
void close_all_systems();

// Start-up's scene resources, after the device: the scene image, and at high quality the quarter-size textures
// and the composition shaders (low quality switches post-effects off); fatal when a texture cannot be made.
void init_scene_targets();
// Their release in shut-down's order; safe when never started.
void release_scene_targets();

// (Re)creates the four quarter-size scene textures; fatal when one cannot be made.
void create_low_res_scene_textures();
// Called by the device layer after every successful reset.
void after_d3d_resize();

// When set, called by close_all_systems among the close functions (tests stand in a failing close with it).
extern void (*close_all_systems_probe)();
