// Saved games: the current game's info table and the universe, written to "info" and "uni" in a numbered slot
// folder under the user's data folder ("Glimmerdeeps/saves/<slot>/").
#pragma once

#include "game/savedGameFile.h"
#include "misc/utils.h"

// The current game's slot; -1 for none (at start, after the universe is released, during a load). A new game
// sets it after generate_universe (which releases the old universe).
extern int cur_game_slot;

// Saves cur_game_info (with "world" = the index of ::cur_world, the module's save_spells adding its part) and the
// universe into cur_game_slot: both files are written as "info.tmp" and "uni.tmp",
// flushed to disk and renamed into place last, so a failed or interrupted save leaves the previous save whole.
// Failures show "Error saving the game:\n..." (or "No slot selected for the saved game", "No game to save")
// and give false. Also the world script's "save_game".
bool save_game();
// Reads and checks both files of the slot first; only then releases the running game and installs the saved
// one, ::cur_world again the saved world (the module's load_spells reads its part). A damaged save leaves the running game as it was and shows
// "Error loading the game:\n...". cur_game_slot = slot on success.
bool load_saved_game(int slot);
// The "name" of the slot's info table, "" when the slot is empty, damaged or below 0; cut to 259 characters.
// It reads the whole info file: callers cache it (a screen reads it when it opens, not every frame).
TempString<260> get_saved_game_name(int slot);
// The data folder + "Glimmerdeeps/saves/<slot>/<file>"; "" when that is 260 characters or more.
TempString<260> get_saved_game_path(const char *file, int slot);

// Test hook: called at the numbered points of a save (see SAVE_STEP_*); a test throws from it to stop the
// writer there as a killed process would. Null in the game.
enum
{
    SAVE_STEP_INFO_OPENED,   // info.tmp created, nothing written
    SAVE_STEP_INFO_HEADER,   // inside info.tmp: the version words written
    SAVE_STEP_INFO_CLOSED,   // info.tmp complete on disk
    SAVE_STEP_UNI_HEADER,    // inside uni.tmp: the version word written
    SAVE_STEP_UNI_CLOSED,    // uni.tmp complete on disk
    SAVE_STEP_UNI_RENAMED,   // "uni" replaced, "info" not yet
    NUM_SAVE_STEPS,
};
extern void (*saved_game_step_hook)(int step);
