// The terrain renderer: terrain textures, camera-centred land, water, lava and horizon geometry, the world map.
#pragma once

#include <cstdint>

#include "terrain/hmData.h"

struct BuildingInstRender;
struct Matrix44;

struct Texture;

// Settings global: the land shadow variant (0..2); values outside are clamped where the shader is chosen.
extern int land_shadow_quality;

namespace HeightmapRenderer
{
constexpr int num_house_tiles = 19;
// The building renderer of each house-tile index (Surface bits 11-23).
extern BuildingInstRender *house_tile_info[num_house_tiles];

// A level value meaning "no surface here": the most negative float.
constexpr float NO_LEVEL = -3.4028235e38f;

enum
{
    LAND_IB_INDICES = 365574,
    FLUID_IB_INDICES = 390150,
    HORIZON_SIZE = 192,
    HORIZON_IB_INDICES = 218886,
    PATCH_BLOCK = 64,
    PATCH_FIRST = 95, // first row and column of the patch block in the 256 x 256 grid
    PATCH_LAST = 158,
    PATCH_FINE = 24, // with distance levels, near cells within this many cells of the camera get 5 x 5 vertices
    MAX_PATCH_INSTANCES = PATCH_BLOCK * PATCH_BLOCK,
    LAND_RADIUS_SQ = 67600,  // (2i - 255)^2 + (2j - 255)^2 bound of the drawn circle (260^2)
    HORIZON_HOLE_SQ = 3844,  // (2i - 191)^2 + (2j - 191)^2 lower bound of the horizon ring (62^2)
    MAP_SIZE = 512,
    MAP_GRID = 257,
    MAP_IB_INDICES = 393216,
};

/*  Vertex records. The device binds POSITION0 alone among positions, so the further positions of the land and
    patch formats are declared as TEXCOORD7 (position 1) and TEXCOORD6 (position 2); sizes, offsets and types
    are those of the formats, and the shaders read them as iTex7 and iTex6. */
struct LandVertex // 8 bytes: cell x, z (unwrapped around the camera), height
{
    int16_t x, z;
    float h;
};
struct PatchInstance // 20 bytes: cell x, z, heights of (x, z), (x+1, z), (x, z+1), (x+1, z+1)
{
    int16_t x, z;
    float h[4];
};
// High quality: packed a = turbulence x 256 (water) or lava depth x 1024 (lava), b = speed^2 x 256.
struct FluidVertexHigh // 28 bytes
{
    int16_t x, z;
    float level;
    float flow[4];
    int16_t a, b;
};
struct FluidVertexLow // 12 bytes: turbulence (water) or lava depth (lava)
{
    int16_t x, z;
    float level;
    float value;
};
struct MapWaterVertex // 12 bytes: cell x, z in 0..256, depth, turbulence
{
    int16_t x, z;
    float depth;
    float turbulence;
};
static_assert(sizeof(LandVertex) == 8 && sizeof(PatchInstance) == 20 && sizeof(FluidVertexHigh) == 28 &&
              sizeof(FluidVertexLow) == 12 && sizeof(MapWaterVertex) == 12);

struct FluidLevel
{
    float water;
    float lava;
};

// A house cell met while the frame's lists were built; handed to the module once the terrain target is released.
struct QueuedBuilding
{
    HeightmapData::Surface *cell;
    int x, z;
};

/* ---------------- state ---------------- */

// Heights as drawn this frame.
extern float curh[HMAP_CELLS];
extern FluidLevel fluidLevels[2][HMAP_CELLS];
extern int fluidBuf;
extern FluidLevel frameFluidLevels[HMAP_CELLS];
extern vec4f flowCoords[2][HMAP_CELLS];
extern int flowBuf;
extern int flowPhase;
extern bool fullUpdate;
// True (the default): after an update tick the normals and aperture are redrawn only where the heights changed,
// and the blended textures only where the two states differ. False redraws them whole, as a reference.
extern bool trackChanges;
extern int numLandQuads, numPatchInstances, numWaterQuads, numLavaQuads, numHorizonQuads;
// True (the default): the outer land, water and lava in distance levels; false: one quad per cell. The land
// triangles drawn.
extern bool landLod;
extern int numLandTriangles;
// The triangles the last prepare left out as wholly outside the view it was told (near patches counted by theirs).
extern int numCulledTriangles;

extern Texture *hmapTex, *normTex, *normPrevTex, *normNextTex, *aperTex, *aperPrevTex, *aperNextTex;
extern Texture *colrTex, *topcTex, *detailTex, *foamTex, *lavaTex;
// The 512 x 512 world map, kept up to date for the module's screens.
extern Texture *mapTex;

/* ---------------- life and frame ---------------- */

void init();
void release();
void setFullUpdate();
void updateFluidMesh(float dt);
// The next prepare's view as the scene's view-projection matrix (row vectors): its lists leave out the triangles
// and near patches wholly outside that view, which add nothing to the picture. prepare forgets the view, so a
// prepare not told one builds every list whole.
void setViewCull(const Matrix44 &glob_tm);
// t: seconds since the last update point; the frame factor is 20 t, not clamped.
void prepare(float t);
void renderLand(float t);
void renderLava(float f);
void renderWater(float f);
void renderHorizon();

/* ---------------- texture uploads (rectangles of cells; fatal outside the map or when empty) ---------------- */

void createPatchMesh();
void updateHeights(int x0, int z0, int nx, int nz);
void updateNormals(int x0, int z0, int nx, int nz);
void updateAperture(int x0, int z0, int nx, int nz);
void updateColors(int x0, int z0, int nx, int nz);
void interpTexture(Texture *dst, Texture *prev, Texture *next, float f, int size);

/* ---------------- world map ---------------- */

void initMap();
void renderMap();
// While shown, the map follows every update; while not, it is redrawn on the first frame it is shown again.
void setMapShown(bool shown);
void releaseMap();

/* ---------------- CPU-side list building, used by prepare and renderMap ---------------- */

// The camera cell: round(cam + 0.5) by the terrain floor rule.
void cameraCell(float camx, float camz, int &cx, int &cz);
// frameFluidLevels from the two fluidLevels buffers at factor f.
void interpFluidLevels(float f);
// The 64 x 64 near cells around grid origin (x0, z0); house cells are queued instead. Returns the count.
int buildPatchInstances(int x0, int z0, PatchInstance *out);
void buildLandVertices(int x0, int z0, LandVertex *out);
// The same cells, those within PATCH_FINE of the camera first (their count in fine): the others get 3 x 3 vertices.
int buildPatchInstancesLod(int x0, int z0, float camx, float camz, PatchInstance *out, int &fine);
// Two triangles per outer quad in the circle; house cells are queued instead. Returns the quad count.
int buildLandIndices(int x0, int z0, uint16_t *out);
// The land grid and its triangles in distance levels around the camera at (camx, camz): vertices left out by a
// coarser level slide onto its surface. Returns the triangle count; quads: the cells and coarse quads drawn.
void buildLandVerticesLod(int x0, int z0, float camx, float camz, LandVertex *out);
int buildLandIndicesLod(int x0, int z0, float camx, float camz, uint16_t *out, int &quads);
// The 192 x 192 horizon grid around camera cell (cx, cz) seen from (camx, camz).
void buildHorizonVertices(int cx, int cz, float camx, float camz, LandVertex *out);
int buildHorizonIndices(uint16_t *out);
// The same in distance levels, as the land's in units of 4-cell quads; the indices return their triangle count.
void buildHorizonVerticesLod(int cx, int cz, float camx, float camz, LandVertex *out);
int buildHorizonIndicesLod(int cx, int cz, float camx, float camz, uint16_t *out);
// Fluid grids at the land grid's positions; high: FluidVertexHigh, low: FluidVertexLow.
void buildFluidVertices(int x0, int z0, float f, bool high, void *water_out, void *lava_out);
void buildFluidIndices(int x0, int z0, uint16_t *water_out, uint16_t *lava_out, int &water_quads, int &lava_quads);
// The same in the land's distance levels around the camera at (camx, camz), only where a whole block is wet;
// the indices give their triangle counts.
void buildFluidVerticesLod(int x0, int z0, float camx, float camz, float f, bool high, void *water_out, void *lava_out);
void buildFluidIndicesLod(int x0, int z0, float camx, float camz, uint16_t *water_out, uint16_t *lava_out,
                          int &water_triangles, int &lava_triangles);
// The map's wet quads in two lists (rows 0..253, rows 254..255), the first list's quads first.
void buildMapWaterIndices(uint16_t *out, int &first_quads, int &second_quads);
void buildMapWaterVertices(MapWaterVertex *out);

// House cells queued by the last list building, and the hand-over to the module's render_building.
int queuedBuildingCount();
const QueuedBuilding *queuedBuildings();
void clearBuildingQueue();
void flushBuildingQueue();
} // namespace HeightmapRenderer
