// The world grid: heights, surfaces, water and lava buffers, land-sound groups, and the operations on them.
#pragma once

#include "render/gfxSettings.h"

#include <cstdint>
#include <emmintrin.h>

#include "misc/vecmath.h"

struct ColorRamp;

// Every grid is 256 x 256 cells indexed x | z << 8; integer cell coordinates wrap with & 255.
enum
{
    HMAP_SIZE = 256,
    HMAP_SIZE_SHIFT = 8,
    HMAP_CELLS = HMAP_SIZE * HMAP_SIZE,
    HMAP_MASK = HMAP_SIZE - 1,
};

// Ground types (bits 0-3 of Surface::bits); GT_NONE is never stored: callers pass it to leave the type alone.
enum
{
    GT_NONE = -1,
    GT_HOUSE = 0,
    GT_ROCK = 1,
    GT_SAND = 2,
    GT_SOIL = 3,
};

// Surface types (bits 4-7).
enum
{
    ST_OPEN = 0,
    ST_NONE = 0,
    ST_GRASS = 1,
    ST_ASH = 2,
    ST_SNOW = 3,
    ST_ROAD = 4,
};

// Cell marks (bits 24-31).
enum
{
    MARK_OBJ = 1,
    MARK_PLACE = 2,
    MARK_HOUSE = 4,
    MARK_WATER = 8,
    MARK_PLACEMENT = MARK_OBJ | MARK_PLACE | MARK_HOUSE,
};


// Exported for the game-object module; the program neither reads nor writes it.
extern float water_vapor_accum;

namespace HeightmapData
{
// One cell's surface: ground colour, overlay colour (0 = none) and the packed bits word.
struct Surface
{
    uint32_t color;
    uint32_t overlay;
    union
    {
        uint32_t bits;
        struct
        {
            uint32_t ground_type : 4;
            uint32_t surface_type : 4;
            uint32_t house_rot : 3;
            uint32_t house_tile : 13;
            uint32_t marks : 8;
        };
    };

    void setOverlay(uint32_t packed_color, int surf_type)
    {
        overlay = packed_color;
        surface_type = unsigned(surf_type);
    }
    // Moves the overlay toward c by t; from t >= 0.5 on the surface type becomes surf_type.
    void blendOverlay(vec4f c, float t, int surf_type);
    void clearOverlay()
    {
        overlay = 0;
        surface_type = 0;
    }
};
static_assert(sizeof(Surface) == 12, "Surface is three words");

// One cell of fluid: depth > 0 water, < 0 lava of that magnitude, 0 dry; vx/vz are the flows across
// the +x and +z faces; turbulence 0..1.
struct Water
{
    float depth;
    float vx;
    float vz;
    float turbulence;
};
static_assert(sizeof(Water) == 16, "Water is four floats");

struct alignas(16) LandSoundGroup
{
    vec4f sums;       // sum x*w, h*w, z*w, w over the cells that moved this update
    uint32_t channel; // 0 when none
};

enum
{
    NUM_LAND_SOUND_GROUPS = 8,
};

extern float hmap[HMAP_CELLS];
extern float target_hmap[HMAP_CELLS];
extern Surface surface[HMAP_CELLS];
// Indexed [z][x]; `water` is the latest state, `tmpw` the state before the latest simulation step.
extern Water water_buf0[HMAP_SIZE][HMAP_SIZE];
extern Water water_buf1[HMAP_SIZE][HMAP_SIZE];
extern Water (*water)[HMAP_SIZE];
extern Water (*tmpw)[HMAP_SIZE];
extern LandSoundGroup land_sound[NUM_LAND_SOUND_GROUPS];

extern const vec4f lava_ash_color;  // (0.04, 0.04, 0.04, 0.5)
extern const vec4f lava_rock_color; // (0.01, 0.01, 0.01, 0)

inline int cellIndex(int x, int z)
{
    return (x & HMAP_MASK) | ((z & HMAP_MASK) << HMAP_SIZE_SHIFT);
}
inline Water &waterCell(int cell)
{
    return water[cell >> HMAP_SIZE_SHIFT][cell & HMAP_MASK];
}

// Terrain floor and ceiling: round-to-nearest (ties to even) of v -/+ 0.49999988.
inline int floorCoord(float v)
{
    return _mm_cvtss_si32(_mm_set_ss(v - 0.49999988f));
}
inline int ceilCoord(float v)
{
    return _mm_cvtss_si32(_mm_set_ss(v + 0.49999988f));
}
// Round to nearest, ties to even.
inline int roundCoord(float v)
{
    return _mm_cvtss_si32(_mm_set_ss(v));
}

// Packed colour c moved toward v by t per component, clamped to [0, 1] and rounded back to 8 bits.
inline uint32_t lerpColor(uint32_t c, vec4f v, float t)
{
    return vec4f_to_color(v_lerp(color_to_vec4f(D3dColor(c)), v, t)).u;
}

// Empties the world: land sounds faded, heights 0, grey rock everywhere, current water buffer dry.
void reset();
// Raises the land of a cell by amount in hmap and target_hmap and blends it toward solidified lava.
void addRock(int cell, float amount);
// The last blend toward one fixed colour (lava keeps most cells at the same colour and factor, tick after tick);
// one per thread that blends rock colours.
struct BlendMemo
{
    uint32_t from = 0, to = 0;
    float t = -1.f;

    uint32_t blend(uint32_t c, vec4f v, float f)
    {
        if (c != from || f != t)
        {
            from = c;
            t = f;
            to = lerpColor(c, v, f);
        }
        return to;
    }
};
struct RockBlendMemo
{
    BlendMemo ash, rock;
};
// The colour half of addRock: overlay toward lava_ash_color, ground toward lava_rock_color by min(100 amount, 1),
// ST_ASH from 0.5 on.
void blendRockColors(Surface &s, float amount, RockBlendMemo &memo);
void addLavaToCell(int cell, float amount);
void addWaterToCell(int cell, float amount);
// Steam over cell (x, z) at height y through the module, at high graphics quality only.
void water_vapor_fx(int x, int z, float y, float amount);

// Runtime: morphing, land sounds, height queries.
void updateHmap(float dt);
void morphHmap(float t, float out[HMAP_CELLS]);
void stopSounds();
void calcHtRange(float &min, float &max);
float recenterHt();
vec4f calcSquareDepth(vec4f pos, float halfSize, bool withFluid);
void addWaterEverywhere(float amount);

// Water and lava simulation: one update step, timed by fluidSimTiming ("fluid sim").
void simWater(float dt);
// Worker threads of the fluid step and the generators beside the calling one (negative: the default, one fewer
// than the hardware threads, at most 7); no result depends on it. closeTerrainThreads ends them (tolerating
// none started); the next pass that splits its rows starts them again.
void setTerrainThreads(int workers);
int terrainThreads();
void closeTerrainThreads();
// Wakes the workers ahead of a step that is about to come (simWater), so it does not wait for them to wake.
void wakeTerrainThreads();

// Generators; grids are 256 x 256 floats indexed x | z << 8.
void placeHouse(int x, int z, int type, float *heights, bool subtractTemplate);
void makeFastNoise(float out[HMAP_CELLS], float amplitude, float roughness);
void addFastNoise(float minHt, float maxHt, ColorRamp *ramp, int groundType, int alpha, float roughness);
void genCrater(Point2 centre, float radius, float depth, float *grid);
void genFault(Point2 origin, Point2 direction, float height, float bias, float noiseAmp, ColorRamp *ramp,
              int groundType, int alpha, float *grid);
void addSimplexNoise(float minHt, float maxHt, int tile, int octaves, float gain);
void addVoronoiHills(int tile, float minHt, float maxHt, float radius);
void genVoronoiFaults(int tile, float minHt, float maxHt, float warp, int noiseFreq, int octaves,
                      float sharpness);

// Droplet erosion (parameters in terrain/erosion.h).
struct ErosionParams;
void genDropletErosion(unsigned count, ErosionParams &params);
} // namespace HeightmapData

// Cell marks over rectangles (inclusive, wrapped), circles and wet cells.
void mark_rect(int x0, int z0, int x1, int z1, unsigned set, unsigned clear);
// Integer corners lo..hi of one axis of a circle around c. From one wrap on (or when the span overflows)
// only the 256 corners nearest c are kept: of the copies of a wrapped cell the nearest is the one most inside,
// so a walk over the span meets each cell at most once, whatever the radius.
void circle_span(float c, float r, int &lo, int &hi);
void mark_circle(float x, float z, float radius, unsigned set, unsigned clear);
void mark_water(float minDepth, unsigned set, unsigned clear);
bool test_rect_mark(int x0, int z0, int x1, int z1, unsigned mask, unsigned value);
bool test_circle_mark(float x, float z, float radius, unsigned mask, unsigned value);
// First entry of the segment origin + s*dir, 0 <= s <= t, into the land; t is set to the hit.
bool trace_hmap_ray(vec4f origin, vec4f dir, float &t);

// ---- Runtime and simulation: further declarations below this line. ----
