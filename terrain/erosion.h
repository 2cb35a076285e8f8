// Droplet erosion: its parameters, colour reactions and the erosion pass over the world grid.
#pragma once

#include "cont/dynArray.h"
#include "misc/vecmath.h"
#include "terrain/hmData.h"

namespace HeightmapData
{
// Deposited colours react like chemicals by mass action: the "from" mix turns into the "to" mix at a rate
// proportional to the product of the four concentrations (r, g, b, a) raised to the exponents.
struct ErosionReaction
{
    vec4f delta;      // rate * (to - from)
    int exponents[4]; // from, rounded to the nearest integers

    ErosionReaction() = default;
    ErosionReaction(vec4f from, vec4f to, float rate);
};

struct ErosionParams
{
    float Kq = 10;              // sediment capacity factor
    float Kw = 0.001f;          // evaporation per step
    float Kr = 0.9f;            // erosion rate
    float Kd = 0.02f;           // deposition rate
    float Ki = 0.1f;            // inertia
    float minSlope = 0.05f;     // lowest slope used for the capacity
    float g = 20;               // gravity
    float depositBlend = 2;     // how fast deposits take over a cell's colour
    float reactionTime = 100;   // time budget of the colour reactions per deposit
    DynArray<ErosionReaction> reactions;
};

// With a chunk number (not -1, the default) the colours of an erosion run are not handed to a worker: its height
// side replays them itself once that many chunks of the log are waiting, as when no worker takes the replay in
// time. For tests.
void setErosionTakeOver(int chunk);

// Progress of a long erosion run, in 0..1; connected to the loading splash once it exists.
void show_erosion_progress(const char *text, float progress);
} // namespace HeightmapData
