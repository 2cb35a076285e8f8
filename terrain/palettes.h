// The palette table "gen/palettes.csv": parsed into the world script VM's root slot `world_palettes`.
#pragma once

#include <cstdint>

#include "squirrel.h"

// Modification time of the file as taken at the start of the latest load; 0 before any.
extern int64_t world_palettes_file_time;

// Replaces `world_palettes` with {row name -> {column name -> value}}; raises sqbind::SquirrelError
// ("can't open %s", "error reading %s") and then leaves the previous table in place.
void load_world_palettes(HSQUIRRELVM vm);
// True when the file's modification time differs from the one of the latest load.
bool world_palettes_changed();
