// The module pointers the terrain owns; null until the module host links a module.
#include "terrain/moduleCalls.h"

void (*render_building)(HeightmapData::Surface *cell, int x, int z);
void (*spawn_water_vapor_fx)(int x, int z, float y, float amount);
float (*get_land_height_at)(vec4f pos);
void (*remove_all_gameobj)();
void (*bind_gameobj)(SQVM *vm);
