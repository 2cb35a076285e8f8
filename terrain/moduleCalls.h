// The game-object module's functions that the terrain and the world script call. The module host fills these
// pointers when it links a module (they are slots of its table by name) and clears them when it unlinks it,
// so each is null while no module provides it.
#pragma once

#include "misc/vecmath.h"

struct SQVM;
namespace HeightmapData
{
struct Surface;
}

extern void (*render_building)(HeightmapData::Surface *cell, int x, int z);
extern void (*spawn_water_vapor_fx)(int x, int z, float y, float amount);
extern float (*get_land_height_at)(vec4f pos);
extern void (*remove_all_gameobj)();
extern void (*bind_gameobj)(SQVM *vm);
