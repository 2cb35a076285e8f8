// Proximity bins: a fixed two-level grid over the 256 x 256 torus plus one overflow bin.
#pragma once

#include "cont/dynArray.h"
#include "misc/vecmath.h"

class GameObjBase;

enum
{
    PROXIMITY_LEVEL1_FIRST = 1024,
    PROXIMITY_OVERFLOW_BIN = 1280,
    NUM_PROXIMITY_BINS = 1281,
};

struct ProximityBin
{
    DynArray<GameObjBase *> objects; // unordered
};

// Level 0: 32 x 32 cells of 8 units; level 1: 16 x 16 cells of 16 units with edges at -4, 12, 28...
extern ProximityBin proximity[NUM_PROXIMITY_BINS];

// A box is (min x, min z, max x, max z) in world units.
struct ProximityQuery
{
    DynArray<int> bins;
    int binPos = 0;
    int objPos = -1;

    // Lists the non-empty bins that can hold objects overlapping box; bin 1280 unless noOverflow.
    void proximityQuery(vec4f box, bool noOverflow);
};

// The bin a box belongs to.
int proximity_bin_of_box(vec4f box);
// Moves obj into the bin of box (nothing happens when it is already there).
void update_proximity(GameObjBase *obj, vec4f box);
// Takes obj out of its bin; null or an object without a bin is ignored.
void remove_proximity_object(GameObjBase *obj);
