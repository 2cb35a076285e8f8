// Loading the game-object module, watching its sources, running the rebuild and swapping in the result.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cont/dynArray.h"

struct GameObjSource
{
    char path[260]; // full path, NUL-terminated
    uint64_t time;  // modification time when recorded
};

extern void *gameobj_module;
extern char gameobj_source_dir[260];
extern char gameobj_root_source[260];
extern DynArray<GameObjSource> gameobj_sources;
extern FILE *gameobj_rebuild_pipe;
extern int64_t gameobj_rebuild_start;
// Set to have the next update reload "gameobj.dll" and rebind the world script.
extern bool force_gameobj_reload;

// Loads and links "gameobj.dll" (fatal when it cannot be loaded) and starts watching sourceDir + rootFile.
void init_gameobj_module(const char *sourceDir, const char *rootFile);
void close_gameobj_module();
// Swaps in "gameobj_new.dll" when present (or reloads "gameobj.dll" when forced); true when the world
// script must be bound to the module again.
bool reload_gameobj(bool force);
// Starts a rebuild when a watched source changed and forwards its output; true while one runs.
bool update_gameobj_rebuild();
bool load_gameobj_module(const char *path);
void unload_gameobj_module();

// Records path and, recursively, the files its "import" lines name.
void scan_gameobj_source(const char *path);
bool gameobj_sources_changed();
int find_gameobj_source(const char *fullPath);
// True when the line holds "error" or "errors" as a whole word, in any letter case.
bool has_error_word(const char *line);
