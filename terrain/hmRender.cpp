// The terrain renderer: terrain textures rebuilt per update, camera-centred land, fluid and horizon lists, passes.
#include "terrain/hmRender.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "render/sceneView.h"
#include "terrain/moduleCalls.h"
#include "misc/rnd.h"
#include "platform/debug.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/dds.h"
#include "render/font.h"
#include "render/renderInst.h"
#include "render/texture.h"
#include "terrain/sky.h"
#include "terrain/hmThreads.h"

using namespace HeightmapData;

int land_shadow_quality = 2;

namespace HeightmapRenderer
{
alignas(16) float curh[HMAP_CELLS];
FluidLevel fluidLevels[2][HMAP_CELLS];
int fluidBuf;
FluidLevel frameFluidLevels[HMAP_CELLS];
vec4f flowCoords[2][HMAP_CELLS];
int flowBuf;
int flowPhase;
bool fullUpdate = true;
int numLandQuads, numPatchInstances, numWaterQuads, numLavaQuads, numHorizonQuads;
bool trackChanges = true;
bool landLod = true;
int numLandTriangles;
int numCulledTriangles;

Texture *hmapTex, *normTex, *normPrevTex, *normNextTex, *aperTex, *aperPrevTex, *aperNextTex;
Texture *colrTex, *topcTex, *detailTex, *foamTex, *lavaTex;
} // namespace HeightmapRenderer

using namespace HeightmapRenderer;

static DevDecl *land_decl, *patch_decl, *fluid_decl;
static Shader *outer_land_shader, *near_land_shader, *water_shader, *lava_shader, *norm_shader, *aper_shaders[3], *interp_shader, *horizon_shader;
static VertexBuffer *land_vb, *horizon_vb, *patch_inst_vb, *water_vb, *lava_vb, *patch_vb;
static IndexBuffer *patch_ib, *land_ib, *horizon_ib, *water_ib, *lava_ib;
// The 3 x 3-vertex patch of the near cells farther from the camera.
static VertexBuffer *coarse_patch_vb;
static IndexBuffer *coarse_patch_ib;
static int num_fine_patches;
// Triangles of the water and lava lists.
static int water_triangles, lava_triangles;
// Triangles of the horizon list, and whether it is rebuilt every frame (distance levels, the view) or holds the
// fixed ring.
static int horizon_triangles;
static bool horizon_ib_levels;

// At most the whole patch block plus every quad of the circle outside it.
enum
{
    MAX_QUEUED_BUILDINGS = MAX_PATCH_INSTANCES + 48652
};
static QueuedBuilding building_queue[MAX_QUEUED_BUILDINGS];
static int num_queued_buildings;

// Set when the previous states are not the update before the latest one (start, a new world, a device reset
// losing the targets, a rebuild asked from outside): the next full update gives both states the latest content,
// so no frame blends toward stale or lost data.
static bool restart_blend = true;

// The world map waits while nothing shows it; stale: an update came after it was drawn.
static bool map_shown, map_stale = true;

static const float TWO_PI = 6.2831853071795864f;

static bool high_quality() { return gfx_quality == 1; }

// Offsets of the eight neighbours of a cell.
static const int NEIGHBOUR_DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
static const int NEIGHBOUR_DZ[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

static inline int16_t pack_short(float v)
{
    // Clamped first: a float outside the short range has no defined conversion.
    v = std::min(std::max(v, -32768.f), 32767.f);
    return (int16_t)roundCoord(v);
}

static inline float lerp_level(float p, float n, float f)
{
    if (p == NO_LEVEL)
        return n;
    if (n == NO_LEVEL)
        return p;
    return p + (n - p) * f;
}

/*
==============================================================================
VERTEX FORMATS AND CREATION
==============================================================================
*/

// VDeclElem types and usages: 1 FLOAT1, 2 FLOAT2, 4 FLOAT4, 5 D3DCOLOR, 6 SHORT2; 0 POSITION, 2 COLOR, 3 TEXCOORD.
static const VDeclElem land_elems[] = {{0, 0, 6, 0, 0}, {4, 0, 1, 3, 7}, {0, 0xff, 0, 0, 0}};
static const VDeclElem patch_elems[] = {{0, 0, 2, 0, 0}, {0, 1, 6, 3, 7}, {4, 1, 4, 3, 6}, {0, 0xff, 0, 0, 0}};
static const VDeclElem fluid_high_elems[] = {
    {0, 0, 6, 0, 0}, {4, 0, 1, 3, 7}, {8, 0, 4, 3, 0}, {24, 0, 6, 3, 1}, {0, 0xff, 0, 0, 0}};
static const VDeclElem fluid_low_elems[] = {{0, 0, 6, 0, 0}, {4, 0, 1, 3, 7}, {8, 0, 1, 3, 1}, {0, 0xff, 0, 0, 0}};

static const char INST_DEFINES[] = "INST\0 1\0";
static const char QUALITY_DEFINES[3][12] = {"QUALITY\0 0\0", "QUALITY\0 1\0", "QUALITY\0 2\0"};

static int fluid_stride() { return high_quality() ? (int)sizeof(FluidVertexHigh) : (int)sizeof(FluidVertexLow); }

static VertexBuffer *must_create_vb(int bytes, int flags, const char *message)
{
    VertexBuffer *vb = create_vb(bytes, flags);
    if (!vb)
        fatal("%s", message);
    return vb;
}

static IndexBuffer *must_create_ib(int count, int flags, const char *message)
{
    IndexBuffer *ib = create_ib(count, flags);
    if (!ib)
        fatal("%s", message);
    return ib;
}

// An n x n-vertex grid over u, v in 0..1, row by row (v outer), and its quads' triangles.
static void fill_patch_mesh(VertexBuffer *vb, IndexBuffer *ib, int n)
{
    float *v = (float *)lock_vb(vb, 0, 0);
    G_ASSERT(v);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
        {
            *v++ = float(i) / float(n - 1);
            *v++ = float(j) / float(n - 1);
        }
    unlock_vb(vb);
    uint16_t *ind = (uint16_t *)lock_ib(ib, 0, 0);
    G_ASSERT(ind);
    for (int j = 0; j < n - 1; j++)
        for (int i = 0; i < n - 1; i++)
        {
            uint16_t a = uint16_t(j * n + i);
            const uint16_t q[6] = {a, uint16_t(a + n), uint16_t(a + 1), uint16_t(a + 1), uint16_t(a + n),
                                   uint16_t(a + n + 1)};
            memcpy(ind, q, sizeof(q));
            ind += 6;
        }
    unlock_ib(ib);
}

void HeightmapRenderer::createPatchMesh()
{
    patch_vb = create_vb(25 * 8, 1);
    patch_ib = create_ib(96, 1);
    coarse_patch_vb = create_vb(9 * 8, 1);
    coarse_patch_ib = create_ib(24, 1);
    if (!patch_vb || !patch_ib || !coarse_patch_vb || !coarse_patch_ib)
        fatal("Can't create land VB");
    fill_patch_mesh(patch_vb, patch_ib, 5);
    fill_patch_mesh(coarse_patch_vb, coarse_patch_ib, 3);
}

static void reset_fluid_state()
{
    for (int b = 0; b < 2; b++)
        for (int c = 0; c < HMAP_CELLS; c++)
        {
            const float x = float(c & HMAP_MASK), z = float(c >> HMAP_SIZE_SHIFT);
            flowCoords[b][c] = vec4f(x, z, z, x);
            fluidLevels[b][c] = {NO_LEVEL, NO_LEVEL};
        }
    for (int c = 0; c < HMAP_CELLS; c++)
        frameFluidLevels[c] = {NO_LEVEL, NO_LEVEL};
    flowBuf = fluidBuf = flowPhase = 0;
}

void HeightmapRenderer::init()
{
    release();
    show_splash("Compiling land shaders", -1);
    const bool high = high_quality();

    land_decl = get_vertex_decl(land_elems);
    patch_decl = get_vertex_decl(patch_elems);
    fluid_decl = get_vertex_decl(high ? fluid_high_elems : fluid_low_elems);

    outer_land_shader = create_shader(high ? "dr_land.sh" : "land.sh", nullptr);
    near_land_shader = create_shader(high ? "dr_land.sh" : "land.sh", INST_DEFINES);
    water_shader = create_shader(high ? "dr_water.sh" : "water.sh", nullptr);
    lava_shader = create_shader(high ? "dr_lava.sh" : "lava.sh", nullptr);
    norm_shader = create_shader(high ? "calc_norm.sh" : "calc_norm_low.sh", nullptr);
    if (high)
        for (int q = 0; q < 3; q++)
            aper_shaders[q] = create_shader("calc_aper.sh", QUALITY_DEFINES[q]);
    interp_shader = create_shader("interp_tex.sh", nullptr);
    horizon_shader = create_shader("horizon.sh", nullptr);

    if (high)
    {
        aperTex = create_render_texture(256, 256, 1);
        aperPrevTex = create_render_texture(256, 256, 1);
        aperNextTex = create_render_texture(256, 256, 1);
        if (!aperTex || !aperPrevTex || !aperNextTex)
            fatal("can't create land textures");
    }
    normTex = create_render_texture(1024, 1024, 1);
    normPrevTex = create_render_texture(1024, 1024, 1);
    normNextTex = create_render_texture(1024, 1024, 1);
    // Filled from the cell arrays through a lock, never drawn into.
    colrTex = create_texture(256, 256, 1, DEVUSAGE_DYNAMIC, render_texture_format(1), DEVPOOL_DEFAULT);
    topcTex = create_texture(256, 256, 1, DEVUSAGE_DYNAMIC, render_texture_format(1), DEVPOOL_DEFAULT);
    hmapTex = create_texture(256, 256, 1, DEVUSAGE_DYNAMIC, render_texture_format(6), DEVPOOL_DEFAULT);
    detailTex = get_texture("detail.dds", true);
    if (high)
    {
        foamTex = get_texture("foam.dds", true);
        lavaTex = get_texture("lava.dds", true);
    }
    if (!normTex || !normPrevTex || !normNextTex || !colrTex || !topcTex || !hmapTex || !detailTex)
        fatal("can't create land textures");

    land_vb = must_create_vb(HMAP_CELLS * (int)sizeof(LandVertex), 0, "Can't create land VB");
    horizon_vb = must_create_vb(HORIZON_SIZE * HORIZON_SIZE * (int)sizeof(LandVertex), 0, "Can't create land VB");
    patch_inst_vb = must_create_vb(MAX_PATCH_INSTANCES * (int)sizeof(PatchInstance), 0, "Can't create land VB");
    water_vb = must_create_vb(HMAP_CELLS * fluid_stride(), 0, "Can't create water VB");
    lava_vb = must_create_vb(HMAP_CELLS * fluid_stride(), 0, "Can't create lava VB");
    createPatchMesh();
    land_ib = must_create_ib(LAND_IB_INDICES, 1, "Can't create land IB");
    horizon_ib = must_create_ib(HORIZON_IB_INDICES, 1, "Can't create land IB");
    uint16_t *hind = (uint16_t *)lock_ib(horizon_ib, 0, 0);
    G_ASSERT(hind);
    numHorizonQuads = buildHorizonIndices(hind);
    unlock_ib(horizon_ib);
    horizon_triangles = 2 * numHorizonQuads;
    horizon_ib_levels = false;
    water_ib = must_create_ib(FLUID_IB_INDICES, 0, "Can't create water IB");
    lava_ib = must_create_ib(FLUID_IB_INDICES, 0, "Can't create lava IB");
    numLandQuads = numLandTriangles = numPatchInstances = num_fine_patches = numWaterQuads = numLavaQuads = water_triangles =
        lava_triangles = 0;

    reset_fluid_state();
    initMap();
    fullUpdate = true;
    restart_blend = true;
}

template <class T> static void release_vb(T *&vb)
{
    destroy_vb(vb);
    vb = nullptr;
}
template <class T> static void release_ib(T *&ib)
{
    destroy_ib(ib);
    ib = nullptr;
}
static void release_shader(Shader *&s)
{
    destroy_shader(s);
    s = nullptr;
}
static void release_texture(Texture *&t)
{
    destroy_texture(t);
    t = nullptr;
}
static void release_named_texture(Texture *&t)
{
    free_texture(t);
    t = nullptr;
}

void HeightmapRenderer::release()
{
    releaseMap();
    release_shader(outer_land_shader);
    release_shader(near_land_shader);
    release_shader(water_shader);
    release_shader(lava_shader);
    release_shader(norm_shader);
    for (Shader *&s : aper_shaders)
        release_shader(s);
    release_shader(interp_shader);
    release_shader(horizon_shader);

    release_texture(aperTex);
    release_texture(aperPrevTex);
    release_texture(aperNextTex);
    release_texture(normTex);
    release_texture(normPrevTex);
    release_texture(normNextTex);
    release_texture(colrTex);
    release_texture(topcTex);
    release_texture(hmapTex);
    release_named_texture(detailTex);
    release_named_texture(foamTex);
    release_named_texture(lavaTex);

    release_vb(land_vb);
    release_vb(horizon_vb);
    release_vb(patch_inst_vb);
    release_vb(water_vb);
    release_vb(lava_vb);
    release_vb(patch_vb);
    release_ib(patch_ib);
    release_vb(coarse_patch_vb);
    release_ib(coarse_patch_ib);
    release_ib(land_ib);
    release_ib(horizon_ib);
    release_ib(water_ib);
    release_ib(lava_ib);
    // Declarations are cached by the device layer and live as long as it does.
    land_decl = patch_decl = fluid_decl = nullptr;
    num_queued_buildings = 0;
}

static void calc_levels(FluidLevel *out, float threshold);

void HeightmapRenderer::setFullUpdate()
{
    fullUpdate = true;
    restart_blend = true;
    // Both level buffers from the grids as they are now, so a new world shows no lakes of the old one.
    calc_levels(fluidLevels[fluidBuf], high_quality() ? 0.01f : 0.1f);
    memcpy(fluidLevels[fluidBuf ^ 1], fluidLevels[fluidBuf], sizeof(fluidLevels[0]));
}

/*
==============================================================================
UPDATE TICK: FLUID LEVELS AND FLOW COORDINATES
==============================================================================
*/

// Water level of a cell: its own surface when wet, else the mean surface of its wet neighbours kept at or
// below its own land, else none. Lava the same with the depth's sign turned.
static void calc_levels(FluidLevel *out, float threshold)
{
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const int c = x | z << HMAP_SIZE_SHIFT;
            const float h = hmap[c];
            const float d = water[z][x].depth;
            float wl = NO_LEVEL, ll = NO_LEVEL;
            if (d > threshold)
                wl = h + d;
            if (d < -threshold)
                ll = h - d;
            if (wl == NO_LEVEL || ll == NO_LEVEL)
            {
                float wsum = 0.f, lsum = 0.f;
                int wn = 0, ln = 0;
                for (int k = 0; k < 8; k++)
                {
                    const int nx = (x + NEIGHBOUR_DX[k]) & HMAP_MASK, nz = (z + NEIGHBOUR_DZ[k]) & HMAP_MASK;
                    const float nd = water[nz][nx].depth;
                    const float nh = hmap[nx | nz << HMAP_SIZE_SHIFT];
                    if (nd > threshold)
                        wsum += nh + nd, wn++;
                    else if (nd < -threshold)
                        lsum += nh - nd, ln++;
                }
                if (wl == NO_LEVEL && wn > 0)
                    wl = std::min(wsum / float(wn), h);
                if (ll == NO_LEVEL && ln > 0)
                    ll = std::min(lsum / float(ln), h);
            }
            out[c] = {wl, ll};
        }
}

static void advect_flow(float dt)
{
    const vec4f *prev = flowCoords[flowBuf ^ 1];
    vec4f *cur = flowCoords[flowBuf];
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        const int zu = (z - 1) & HMAP_MASK;
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const int xl = (x - 1) & HMAP_MASK;
            const float sx = float(x) - (water[z][xl].vx + water[z][x].vx) * dt;
            const float sz = float(z) - (water[zu][x].vz + water[z][x].vz) * dt;
            const int ix = (int)floorf(sx), iz = (int)floorf(sz);
            const float fx = sx - float(ix), fz = sz - float(iz);
            const vec4f p00 = prev[cellIndex(ix, iz)], p10 = prev[cellIndex(ix + 1, iz)];
            const vec4f p01 = prev[cellIndex(ix, iz + 1)], p11 = prev[cellIndex(ix + 1, iz + 1)];
            cur[x | z << HMAP_SIZE_SHIFT] = v_lerp(v_lerp(p00, p10, fx), v_lerp(p01, p11, fx), fz);
        }
    }
}

// A new pair of flow coordinates in lanes `lane` and `lane + 1`: the grid turned by a random angle and moved by a
// random offset, relative to the camera so the seam of the new coordinates lies opposite it.
static void reset_flow_lanes(int lane)
{
    int cx, cz;
    const vec4f cam = cur_view_itm.row[3];
    cameraCell(cam.x(), cam.z(), cx, cz);
    const float a = float(rnd_float(game_rnd_seed)) * TWO_PI;
    const float ou = float(rnd_float(game_rnd_seed)) * 256.f;
    const float ov = float(rnd_float(game_rnd_seed)) * 256.f;
    const float ca = cosf(a), sa = sinf(a);
    vec4f *cur = flowCoords[flowBuf];
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        const float rz = float((z - cz + 128) & HMAP_MASK);
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const float rx = float((x - cx + 128) & HMAP_MASK);
            vec4f &v = cur[x | z << HMAP_SIZE_SHIFT];
            alignas(16) float l[4];
            _mm_store_ps(l, v.m);
            l[lane] = rx * ca + rz * sa + ou;
            l[lane + 1] = -rx * sa + rz * ca + ov;
            v = _mm_load_ps(l);
        }
    }
}

void HeightmapRenderer::updateFluidMesh(float dt)
{
    flowBuf ^= 1;
    fluidBuf ^= 1;
    const bool high = high_quality();
    calc_levels(fluidLevels[fluidBuf], high ? 0.01f : 0.1f);
    if (high)
    {
        advect_flow(dt);
        flowPhase++;
        if (flowPhase == 20)
            reset_flow_lanes(0);
        else if (flowPhase >= 40)
        {
            flowPhase = 0;
            reset_flow_lanes(2);
        }
    }
    fullUpdate = true;
}

/*
==============================================================================
FRAME LISTS (CPU SIDE)
==============================================================================
*/

// An exact floor: the rounding form of the terrain floor gives n - 1 for odd whole numbers n >= 3.
void HeightmapRenderer::cameraCell(float camx, float camz, int &cx, int &cz)
{
    cx = (int)floorf(camx + 0.5f);
    cz = (int)floorf(camz + 0.5f);
}

void HeightmapRenderer::interpFluidLevels(float f)
{
    const FluidLevel *p = fluidLevels[fluidBuf ^ 1], *n = fluidLevels[fluidBuf];
    for (int c = 0; c < HMAP_CELLS; c++)
        frameFluidLevels[c] = {lerp_level(p[c].water, n[c].water, f), lerp_level(p[c].lava, n[c].lava, f)};
}

static inline void queue_building(int x, int z)
{
    G_ASSERT(num_queued_buildings < MAX_QUEUED_BUILDINGS);
    building_queue[num_queued_buildings++] = {&surface[cellIndex(x, z)], x, z};
}

static inline bool is_house(int x, int z) { return surface[cellIndex(x, z)].ground_type == GT_HOUSE; }

// The patch of cell (x, z) with its four corner heights.
static PatchInstance patch_at(int x, int z)
{
    PatchInstance p;
    p.x = int16_t(x);
    p.z = int16_t(z);
    p.h[0] = curh[cellIndex(x, z)];
    p.h[1] = curh[cellIndex(x + 1, z)];
    p.h[2] = curh[cellIndex(x, z + 1)];
    p.h[3] = curh[cellIndex(x + 1, z + 1)];
    return p;
}

int HeightmapRenderer::buildPatchInstances(int x0, int z0, PatchInstance *out)
{
    int n = 0;
    for (int r = PATCH_FIRST; r <= PATCH_LAST; r++)
        for (int c = PATCH_FIRST; c <= PATCH_LAST; c++)
        {
            const int x = x0 + c, z = z0 + r;
            if (is_house(x, z))
            {
                queue_building(x, z);
                continue;
            }
            out[n++] = patch_at(x, z);
        }
    return n;
}

int HeightmapRenderer::buildPatchInstancesLod(int x0, int z0, float camx, float camz, PatchInstance *out, int &fine)
{
    // Cells whose centre lies within PATCH_FINE of the camera first, then the others.
    const float r2 = float(PATCH_FINE * PATCH_FINE);
    int n = 0;
    for (int pass = 0; pass < 2; pass++)
    {
        for (int r = PATCH_FIRST; r <= PATCH_LAST; r++)
            for (int c = PATCH_FIRST; c <= PATCH_LAST; c++)
            {
                const int x = x0 + c, z = z0 + r;
                const float dx = float(x) + 0.5f - camx, dz = float(z) + 0.5f - camz;
                if ((dx * dx + dz * dz < r2) != (pass == 0))
                    continue;
                if (is_house(x, z))
                {
                    queue_building(x, z);
                    continue;
                }
                out[n++] = patch_at(x, z);
            }
        if (pass == 0)
            fine = n;
    }
    return n;
}

void HeightmapRenderer::buildLandVertices(int x0, int z0, LandVertex *out)
{
    for (int j = 0; j < HMAP_SIZE; j++)
    {
        const int z = z0 + j;
        const float *row = curh + ((z & HMAP_MASK) << HMAP_SIZE_SHIFT);
        for (int i = 0; i < HMAP_SIZE; i++)
            out[j << HMAP_SIZE_SHIFT | i] = {int16_t(x0 + i), int16_t(z), row[(x0 + i) & HMAP_MASK]};
    }
}

// Columns lo..hi of grid row j whose quads lie in the circle (2i - n)^2 + (2j - n)^2 <= r2; false when none.
static bool circle_span(int j, int n, int r2, int &lo, int &hi)
{
    const int dz = 2 * j - n;
    const int rem = r2 - dz * dz;
    if (rem < 0)
        return false;
    int half = (int)sqrtf((float)rem);
    while (half * half > rem)
        half--;
    while ((half + 1) * (half + 1) <= rem)
        half++;
    // |2i - n| <= half
    lo = std::max(0, (n - half + 1) / 2);
    hi = std::min(n - 1, (n + half) / 2);
    return lo <= hi;
}

static inline uint16_t *emit_quad(uint16_t *o, int a, int row)
{
    o[0] = uint16_t(a);
    o[1] = uint16_t(a + row);
    o[2] = uint16_t(a + 1);
    o[3] = uint16_t(a + 1);
    o[4] = uint16_t(a + row);
    o[5] = uint16_t(a + row + 1);
    return o + 6;
}

int HeightmapRenderer::buildLandIndices(int x0, int z0, uint16_t *out)
{
    int quads = 0;
    uint16_t *o = out;
    for (int j = 0; j < HMAP_SIZE - 1; j++)
    {
        int lo, hi;
        if (!circle_span(j, HMAP_SIZE - 1, LAND_RADIUS_SQ, lo, hi))
            continue;
        const bool patch_row = j >= PATCH_FIRST && j <= PATCH_LAST;
        for (int i = lo; i <= hi; i++)
        {
            if (patch_row && i >= PATCH_FIRST && i <= PATCH_LAST)
            {
                i = PATCH_LAST;
                continue;
            }
            if (is_house(x0 + i, z0 + j))
            {
                queue_building(x0 + i, z0 + j);
                continue;
            }
            o = emit_quad(o, j * HMAP_SIZE + i, HMAP_SIZE);
            quads++;
        }
    }
    return quads;
}

/* Distance levels of the outer land. The grid is cut into 4 x 4-cell blocks aligned to world coordinates that are
   multiples of 4; a block whose centre lies LOD_MID or more from the camera is drawn as one quad (level 2), from
   LOD_NEAR as four 2 x 2-cell quads (level 1), nearer as cells. Blocks holding a house cell, a patch cell or a cell
   outside the circle, and the cells at the grid's edges outside whole blocks, are drawn cell by cell as before.
   No pop: the vertices that a coarser level leaves out slide onto the coarser surface (the mean of their two
   neighbours along the edge or along the quad's rising diagonal, the one every quad is cut along) over
   LOD_MORPH cells before the blocks around them switch, so the switch changes no triangle's place. No crack: a
   quad next to a finer one is drawn as a fan from its centre through every vertex of the finer side. Cells
   under water, lava or a house keep their corners' heights and their blocks stay cells, so shores and
   buildings meet the land as before; the blocks beside them go no coarser than four quads. The land measures
   its distances along the larger of the two axes, so its levels and slides keep clear of the square patch
   block, whose far edge lies under 33.5 cells from the camera; water and lava measure them straight. Under deep water
   the land takes the levels too: a block whose highest land vertex lies LOD_DEEP or more below the lowest
   water level of its vertices cannot rise through the water, since every drawn height in a block is a mean of
   its own vertices' heights and the water's surface a mean of their levels. */
enum
{
    LOD_NEAR = 49,
    LOD_MID = 64,
    LOD_MORPH = 12,
    LOD_BLOCK = 4,
    LOD_BLOCKS = HMAP_SIZE / LOD_BLOCK, // blocks along a grid side, at most
};
// A vertex of a block lies within 2 sqrt(2) < 3 cells of the block's centre.
static const float LOD_SLACK = 3.f;
static const float LOD_DEEP = 0.5f;

static inline float land_lod_distance(float dx, float dz) { return std::max(fabsf(dx), fabsf(dz)); }

// 0 nearer than level_distance - LOD_SLACK - width, 1 from level_distance - LOD_SLACK on.
static inline float lod_morph(float d, float level_distance, float width = float(LOD_MORPH))
{
    const float t = (d - (level_distance - LOD_SLACK - width)) / width;
    return std::min(std::max(t, 0.f), 1.f);
}

static inline float mid_height(int ax, int az, int bx, int bz)
{
    return 0.5f * (curh[cellIndex(ax, az)] + curh[cellIndex(bx, bz)]);
}

// World blocks (4 x 4 cells from multiples of 4) whose land lies deep under the water this frame.
static bool land_block_deep[LOD_BLOCKS][LOD_BLOCKS];

static void find_deep_land_blocks()
{
    for (int bz = 0; bz < LOD_BLOCKS; bz++)
        for (int bx = 0; bx < LOD_BLOCKS; bx++)
        {
            float land = -INFINITY, level = INFINITY;
            for (int k = 0; k < (LOD_BLOCK + 1) * (LOD_BLOCK + 1); k++)
            {
                const int c = cellIndex(bx * LOD_BLOCK + k % (LOD_BLOCK + 1), bz * LOD_BLOCK + k / (LOD_BLOCK + 1));
                land = std::max(land, curh[c]);
                level = std::min(level, frameFluidLevels[c].water);
            }
            // NO_LEVEL is the lowest float, so a vertex without water fails the test.
            land_block_deep[bz][bx] = land + LOD_DEEP <= level;
        }
}

// A cell drawn as it is at every distance: it is a house tile, it has a lava level this frame, or a water level
// and its block is not deep.
static inline bool lod_pinned(int c)
{
    if (frameFluidLevels[c].lava != NO_LEVEL || surface[c].ground_type == GT_HOUSE)
        return true;
    if (frameFluidLevels[c].water == NO_LEVEL)
        return false;
    return !land_block_deep[(c >> HMAP_SIZE_SHIFT) / LOD_BLOCK][(c & HMAP_MASK) / LOD_BLOCK];
}

static bool lod_pinned_cells[HMAP_CELLS];

// A corner of a pinned cell keeps its height.
static inline bool corner_pinned(int x, int z)
{
    return lod_pinned_cells[cellIndex(x, z)] || lod_pinned_cells[cellIndex(x - 1, z)] ||
           lod_pinned_cells[cellIndex(x, z - 1)] || lod_pinned_cells[cellIndex(x - 1, z - 1)];
}

// Height of world vertex (x, z) on the level-1 grid (even x and z), slid toward the level-2 surface.
static float lod_height1(int x, int z, float camx, float camz)
{
    const float h = curh[cellIndex(x, z)];
    const int mx = x & 3, mz = z & 3;
    if ((mx == 0 && mz == 0) || corner_pinned(x, z))
        return h;
    const float m = lod_morph(land_lod_distance(float(x) - camx, float(z) - camz), float(LOD_MID));
    if (m == 0.f)
        return h;
    const float c = mz == 0 ? mid_height(x - 2, z, x + 2, z) : mx == 0 ? mid_height(x, z - 2, x, z + 2)
                                                                  : mid_height(x + 2, z - 2, x - 2, z + 2);
    return h + (c - h) * m;
}

void HeightmapRenderer::buildLandVerticesLod(int x0, int z0, float camx, float camz, LandVertex *out)
{
    find_deep_land_blocks();
    for (int c = 0; c < HMAP_CELLS; c++)
        lod_pinned_cells[c] = lod_pinned(c);
    for (int j = 0; j < HMAP_SIZE; j++)
    {
        const int z = z0 + j;
        const float dz = float(z) - camz;
        for (int i = 0; i < HMAP_SIZE; i++)
        {
            const int x = x0 + i;
            const float d = land_lod_distance(float(x) - camx, dz);
            float h;
            if (d < float(LOD_NEAR) - LOD_SLACK - float(LOD_MORPH) || corner_pinned(x, z))
                h = curh[cellIndex(x, z)];
            else if (((x | z) & 1) == 0)
                h = lod_height1(x, z, camx, camz);
            else
            {
                h = curh[cellIndex(x, z)];
                const float m = lod_morph(d, float(LOD_NEAR));
                if (m > 0.f)
                {
                    const bool ox = x & 1, oz = z & 1;
                    float c;
                    if (ox && oz)
                        c = 0.5f * (lod_height1(x + 1, z - 1, camx, camz) + lod_height1(x - 1, z + 1, camx, camz));
                    else if (ox)
                        c = 0.5f * (lod_height1(x - 1, z, camx, camz) + lod_height1(x + 1, z, camx, camz));
                    else
                        c = 0.5f * (lod_height1(x, z - 1, camx, camz) + lod_height1(x, z + 1, camx, camz));
                    h += (c - h) * m;
                }
            }
            out[j << HMAP_SIZE_SHIFT | i] = {int16_t(x), int16_t(z), h};
        }
    }
}

static inline bool quad_in_circle(int i, int j)
{
    const int di = 2 * i - (HMAP_SIZE - 1), dj = 2 * j - (HMAP_SIZE - 1);
    return di * di + dj * dj <= LAND_RADIUS_SQ;
}

static inline bool in_patch_block(int i, int j)
{
    return i >= PATCH_FIRST && i <= PATCH_LAST && j >= PATCH_FIRST && j <= PATCH_LAST;
}

// A quad of s x s cells with top-left vertex (i, j) of a grid with rows of L; steps[e]: the spacing of the vertices on its edges
// x = 0, z = s, x = s, z = 0 (s: the corners only). Two triangles cut like a cell's, or a fan from the centre.
static uint16_t *emit_lod_quad(uint16_t *o, int i, int j, int s, const int steps[4], int &triangles, int L)
{
    const int a = j * L + i;
    if (steps[0] == s && steps[1] == s && steps[2] == s && steps[3] == s)
    {
        const uint16_t q[6] = {uint16_t(a), uint16_t(a + s * L), uint16_t(a + s), uint16_t(a + s),
                               uint16_t(a + s * L), uint16_t(a + s * L + s)};
        memcpy(o, q, sizeof(q));
        triangles += 2;
        return o + 6;
    }
    const uint16_t c = uint16_t(a + (s / 2) * L + s / 2);
    // The boundary from (0, 0) along x = 0 to (0, s), along z = s to (s, s), back along x = s and z = 0.
    int prev = a;
    auto to = [&](int v) {
        o[0] = c;
        o[1] = uint16_t(prev);
        o[2] = uint16_t(v);
        o += 3;
        triangles++;
        prev = v;
    };
    for (int k = steps[0]; k <= s; k += steps[0])
        to(a + k * L);
    for (int k = steps[1]; k <= s; k += steps[1])
        to(a + s * L + k);
    for (int k = s - steps[2]; k >= 0; k -= steps[2])
        to(a + k * L + s);
    for (int k = s - steps[3]; k >= 0; k -= steps[3])
        to(a + k);
    return o;
}

// The coarse blocks of a grid with rows of L vertices: nbx x nbz blocks of LOD_BLOCK quads from quad (bi, bj),
// levels[kz * stride + kx] (0: drawn by the caller, 1: four quads of two, 2: one of four), blocks outside counting
// as level 0. An edge is cut at the spacing of the finer side. Adds the triangles and, when given, the quads.
static uint16_t *emit_coarse_blocks(uint16_t *o, const int8_t *levels, int stride, int nbx, int nbz, int bi, int bj,
                                    int L, int &triangles, int *quads = nullptr)
{
    static const int SIZE_OF_LEVEL[3] = {1, 2, 4};
    auto block_level = [&](int kx, int kz) -> int {
        return kx >= 0 && kz >= 0 && kx < nbx && kz < nbz ? levels[kz * stride + kx] : 0;
    };
    int n = 0;
    for (int kz = 0; kz < nbz; kz++)
        for (int kx = 0; kx < nbx; kx++)
        {
            const int lv = levels[kz * stride + kx];
            if (lv == 0)
                continue;
            const int i = bi + kx * LOD_BLOCK, j = bj + kz * LOD_BLOCK;
            const int side[4] = {block_level(kx - 1, kz), block_level(kx, kz + 1), block_level(kx + 1, kz),
                                 block_level(kx, kz - 1)};
            if (lv == 2)
            {
                int steps[4];
                for (int e = 0; e < 4; e++)
                    steps[e] = SIZE_OF_LEVEL[std::min(2, side[e])];
                o = emit_lod_quad(o, i, j, 4, steps, triangles, L);
                n++;
                continue;
            }
            for (int q = 0; q < 4; q++)
            {
                const int qx = q & 1, qz = q >> 1;
                // Edges inside the block meet a quad of the same size.
                const int steps[4] = {qx == 0 ? SIZE_OF_LEVEL[std::min(1, side[0])] : 2,
                                      qz == 1 ? SIZE_OF_LEVEL[std::min(1, side[1])] : 2,
                                      qx == 1 ? SIZE_OF_LEVEL[std::min(1, side[2])] : 2,
                                      qz == 0 ? SIZE_OF_LEVEL[std::min(1, side[3])] : 2};
                o = emit_lod_quad(o, i + 2 * qx, j + 2 * qz, 2, steps, triangles, L);
                n++;
            }
        }
    if (quads)
        *quads += n;
    return o;
}

int HeightmapRenderer::buildLandIndicesLod(int x0, int z0, float camx, float camz, uint16_t *out, int &quads)
{
    // Blocks start where the world coordinate is a multiple of 4; each lies inside the grid's 255 x 255 quads.
    const int bi = (-x0) & 3, bj = (-z0) & 3;
    const int nbx = (HMAP_SIZE - 1 - bi) / LOD_BLOCK, nbz = (HMAP_SIZE - 1 - bj) / LOD_BLOCK;
    static int8_t level[LOD_BLOCKS][LOD_BLOCKS];
    static bool pinned[LOD_BLOCKS][LOD_BLOCKS];
    find_deep_land_blocks();
    for (int kz = 0; kz < nbz; kz++)
        for (int kx = 0; kx < nbx; kx++)
        {
            const int i = bi + kx * LOD_BLOCK, j = bj + kz * LOD_BLOCK;
            bool pin = false;
            for (int c = 0; !pin && c < LOD_BLOCK * LOD_BLOCK; c++)
                pin = lod_pinned(cellIndex(x0 + i + (c & 3), z0 + j + (c >> 2)));
            pinned[kz][kx] = pin;
            const float d = land_lod_distance(float(x0 + i + 2) - camx, float(z0 + j + 2) - camz);
            int8_t lv = d < float(LOD_NEAR) ? 0 : d < float(LOD_MID) ? 1 : 2;
            if (lv > 0)
            {
                const int i1 = i + LOD_BLOCK - 1, j1 = j + LOD_BLOCK - 1;
                const bool whole = quad_in_circle(i, j) && quad_in_circle(i1, j) && quad_in_circle(i, j1) &&
                                   quad_in_circle(i1, j1) && !(i1 >= PATCH_FIRST && i <= PATCH_LAST &&
                                                               j1 >= PATCH_FIRST && j <= PATCH_LAST);
                if (!whole || pin)
                    lv = 0;
            }
            level[kz][kx] = lv;
        }
    /* Beside a block of cells with pinned vertices on their common edge, one quad would be a fan from its centre
       and four quads fans from theirs: the two surfaces differ inside, so the block would jump when it changes
       between them. Such a block stays at four quads, which it is anyway while it is nearer than LOD_MID. */
    for (int kz = 0; kz < nbz; kz++)
        for (int kx = 0; kx < nbx; kx++)
            if (level[kz][kx] == 2 && ((kx > 0 && pinned[kz][kx - 1]) || (kx + 1 < nbx && pinned[kz][kx + 1]) ||
                                       (kz > 0 && pinned[kz - 1][kx]) || (kz + 1 < nbz && pinned[kz + 1][kx])))
                level[kz][kx] = 1;
    auto block_level = [&](int kx, int kz) -> int {
        return kx >= 0 && kz >= 0 && kx < nbx && kz < nbz ? level[kz][kx] : 0;
    };
    auto cell_block_level = [&](int i, int j) -> int {
        if (i < bi || j < bj)
            return 0;
        return block_level((i - bi) / LOD_BLOCK, (j - bj) / LOD_BLOCK);
    };

    int triangles = 0;
    quads = 0;
    uint16_t *o = out;
    // Cells outside coarse blocks, by the rules of the full grid.
    for (int j = 0; j < HMAP_SIZE - 1; j++)
    {
        int lo, hi;
        if (!circle_span(j, HMAP_SIZE - 1, LAND_RADIUS_SQ, lo, hi))
            continue;
        for (int i = lo; i <= hi; i++)
        {
            if (in_patch_block(i, j) || cell_block_level(i, j) > 0)
                continue;
            if (is_house(x0 + i, z0 + j))
            {
                queue_building(x0 + i, z0 + j);
                continue;
            }
            o = emit_quad(o, j * HMAP_SIZE + i, HMAP_SIZE);
            triangles += 2;
            quads++;
        }
    }
    o = emit_coarse_blocks(o, &level[0][0], LOD_BLOCKS, nbx, nbz, bi, bj, HMAP_SIZE, triangles, &quads);
    return triangles;
}

// The horizon's height at world vertex (x, z): the top of land or fluid, curved down with the distance.
static inline float horizon_height(int x, int z, float camx, float camz)
{
    const int c = cellIndex(x, z);
    float h = std::max(curh[c], std::max(frameFluidLevels[c].water, frameFluidLevels[c].lava));
    const float dx = float(x) - camx, dz = float(z) - camz;
    const float e = (sqrtf(dx * dx + dz * dz) - 128.f) / 256.f;
    if (e > 0.f)
        h -= 128.f * e * e;
    return h;
}

void HeightmapRenderer::buildHorizonVertices(int cx, int cz, float camx, float camz, LandVertex *out)
{
    const int hx0 = (cx - 383) & ~3, hz0 = (cz - 383) & ~3;
    for (int j = 0; j < HORIZON_SIZE; j++)
        for (int i = 0; i < HORIZON_SIZE; i++)
        {
            const int x = hx0 + 4 * i, z = hz0 + 4 * j;
            out[j * HORIZON_SIZE + i] = {int16_t(x), int16_t(z), horizon_height(x, z, camx, camz)};
        }
}

int HeightmapRenderer::buildHorizonIndices(uint16_t *out)
{
    int quads = 0;
    uint16_t *o = out;
    for (int j = 0; j < HORIZON_SIZE - 1; j++)
        for (int i = 0; i < HORIZON_SIZE - 1; i++)
        {
            const int di = 2 * i - (HORIZON_SIZE - 1), dj = 2 * j - (HORIZON_SIZE - 1);
            if (di * di + dj * dj < HORIZON_HOLE_SQ)
                continue;
            o = emit_quad(o, j * HORIZON_SIZE + i, HORIZON_SIZE);
            quads++;
        }
    return quads;
}

/* The horizon in distance levels, as the land in units of its 4-cell quads: blocks of 4 x 4 quads aligned to
   world multiples of 16 cells, one quad from HORIZON_MID quads away, four from HORIZON_NEAR, quads nearer. */
enum
{
    HORIZON_NEAR = 44, // its slides start beyond the inner edge, under 32.5 quads from the camera
    HORIZON_MID = 60,
    HORIZON_MORPH = 8,
};

static inline bool horizon_quad_in_ring(int i, int j)
{
    const int di = 2 * i - (HORIZON_SIZE - 1), dj = 2 * j - (HORIZON_SIZE - 1);
    return di * di + dj * dj >= HORIZON_HOLE_SQ;
}

void HeightmapRenderer::buildHorizonVerticesLod(int cx, int cz, float camx, float camz, LandVertex *out)
{
    // Heights of the grid and a border of three vertices around it, which the vertices at its edge slide toward
    // (an odd vertex at the edge reads the level-1 vertex outside, which reads two farther).
    enum
    {
        B = 3,
        E = HORIZON_SIZE + 2 * B,
    };
    static float base[E * E];
    const int hx0 = (cx - 383) & ~3, hz0 = (cz - 383) & ~3;
    for (int j = 0; j < E; j++)
        for (int i = 0; i < E; i++)
            base[j * E + i] = horizon_height(hx0 + 4 * (i - B), hz0 + 4 * (j - B), camx, camz);
    const float gx = (camx - float(hx0)) * 0.25f, gz = (camz - float(hz0)) * 0.25f;
    const int wx0 = hx0 >> 2, wz0 = hz0 >> 2; // world coordinates in quads of the grid's first vertex
    auto at = [](int i, int j) { return base[(j + B) * E + i + B]; };
    auto dist = [&](int i, int j) { return hypotf(float(i) - gx, float(j) - gz); };
    // Vertices of even world coordinates (in quads), slid toward the coarsest level.
    auto height1 = [&](int i, int j) {
        const float h = at(i, j);
        const int mx = (wx0 + i) & 3, mz = (wz0 + j) & 3;
        if (mx == 0 && mz == 0)
            return h;
        const float c = mz == 0 ? 0.5f * (at(i - 2, j) + at(i + 2, j))
                        : mx == 0 ? 0.5f * (at(i, j - 2) + at(i, j + 2))
                                  : 0.5f * (at(i + 2, j - 2) + at(i - 2, j + 2));
        return h + (c - h) * lod_morph(dist(i, j), float(HORIZON_MID), float(HORIZON_MORPH));
    };
    for (int j = 0; j < HORIZON_SIZE; j++)
        for (int i = 0; i < HORIZON_SIZE; i++)
        {
            const bool ox = (wx0 + i) & 1, oz = (wz0 + j) & 1;
            float h;
            if (!ox && !oz)
                h = height1(i, j);
            else
            {
                h = at(i, j);
                const float m = lod_morph(dist(i, j), float(HORIZON_NEAR), float(HORIZON_MORPH));
                if (m > 0.f)
                {
                    const float c = ox && oz ? 0.5f * (height1(i + 1, j - 1) + height1(i - 1, j + 1))
                                    : ox     ? 0.5f * (height1(i - 1, j) + height1(i + 1, j))
                                             : 0.5f * (height1(i, j - 1) + height1(i, j + 1));
                    h += (c - h) * m;
                }
            }
            out[j * HORIZON_SIZE + i] = {int16_t(hx0 + 4 * i), int16_t(hz0 + 4 * j), h};
        }
}

int HeightmapRenderer::buildHorizonIndicesLod(int cx, int cz, float camx, float camz, uint16_t *out)
{
    const int S = HORIZON_SIZE, n = HORIZON_SIZE - 1;
    const int hx0 = (cx - 383) & ~3, hz0 = (cz - 383) & ~3;
    const float gx = (camx - float(hx0)) * 0.25f, gz = (camz - float(hz0)) * 0.25f;
    const int bi = (-(hx0 >> 2)) & 3, bj = (-(hz0 >> 2)) & 3;
    const int nbx = (n - bi) / LOD_BLOCK, nbz = (n - bj) / LOD_BLOCK;
    static int8_t level[int(HORIZON_SIZE) / int(LOD_BLOCK)][int(HORIZON_SIZE) / int(LOD_BLOCK)];
    for (int kz = 0; kz < nbz; kz++)
        for (int kx = 0; kx < nbx; kx++)
        {
            const int i = bi + kx * LOD_BLOCK, j = bj + kz * LOD_BLOCK;
            const float d = hypotf(float(i + 2) - gx, float(j + 2) - gz);
            int8_t lv = d < float(HORIZON_NEAR) ? 0 : d < float(HORIZON_MID) ? 1 : 2;
            for (int c = 0; lv > 0 && c < LOD_BLOCK * LOD_BLOCK; c++)
                if (!horizon_quad_in_ring(i + (c & 3), j + (c >> 2)))
                    lv = 0;
            level[kz][kx] = lv;
        }
    auto block_level = [&](int kx, int kz) -> int {
        return kx >= 0 && kz >= 0 && kx < nbx && kz < nbz ? level[kz][kx] : 0;
    };
    int triangles = 0;
    uint16_t *o = out;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
        {
            if (!horizon_quad_in_ring(i, j))
                continue;
            if (i >= bi && j >= bj && block_level((i - bi) / LOD_BLOCK, (j - bj) / LOD_BLOCK) > 0)
                continue;
            o = emit_quad(o, j * S + i, S);
            triangles += 2;
        }
    o = emit_coarse_blocks(o, &level[0][0], int(HORIZON_SIZE) / int(LOD_BLOCK), nbx, nbz, bi, bj, S, triangles);
    return triangles;
}

/* The values of each fluid's vertices before they are packed: level, flow coordinates, turbulence (water) or
   depth (lava), speed squared; grid order. */
enum
{
    FV_LEVEL,
    FV_FLOW,
    FV_VALUE = FV_FLOW + 4,
    FV_SPEED,
    FLUID_VALUES,
};
struct FluidValues
{
    float v[FLUID_VALUES];
};
static FluidValues fluid_values[2][HMAP_CELLS]; // water, lava

static void fill_fluid_values(int x0, int z0, float f, bool high)
{
    const vec4f *gp = flowCoords[flowBuf ^ 1], *gn = flowCoords[flowBuf];
    for (int j = 0; j < HMAP_SIZE; j++)
    {
        const int wz = (z0 + j) & HMAP_MASK;
        for (int i = 0; i < HMAP_SIZE; i++)
        {
            const int wx = (x0 + i) & HMAP_MASK;
            const int c = wx | wz << HMAP_SIZE_SHIFT;
            const int v = j << HMAP_SIZE_SHIFT | i;
            const Water &wc = water[wz][wx], &wp = tmpw[wz][wx];
            FluidValues &w = fluid_values[0][v], &l = fluid_values[1][v];
            w.v[FV_LEVEL] = frameFluidLevels[c].water;
            l.v[FV_LEVEL] = frameFluidLevels[c].lava;
            w.v[FV_VALUE] = wp.turbulence + (wc.turbulence - wp.turbulence) * f;
            l.v[FV_VALUE] = std::max(0.f, l.v[FV_LEVEL] - curh[c]);
            if (high)
            {
                const float sp = wp.vx * wp.vx + wp.vz * wp.vz;
                w.v[FV_SPEED] = l.v[FV_SPEED] = sp + (wc.vx * wc.vx + wc.vz * wc.vz - sp) * f;
                const vec4f g = v_lerp(gp[c], gn[c], f);
                _mm_storeu_ps(w.v + FV_FLOW, g.m);
                _mm_storeu_ps(l.v + FV_FLOW, g.m);
            }
        }
    }
}

static inline void pack_fluid_vertex(const FluidValues &src, int x, int z, bool high, bool lava, void *out, int v)
{
    if (high)
    {
        FluidVertexHigh &o = ((FluidVertexHigh *)out)[v];
        o.x = int16_t(x);
        o.z = int16_t(z);
        o.level = src.v[FV_LEVEL];
        memcpy(o.flow, src.v + FV_FLOW, sizeof(o.flow));
        o.a = pack_short(src.v[FV_VALUE] * (lava ? 1024.f : 256.f));
        o.b = pack_short(src.v[FV_SPEED] * 256.f);
    }
    else
        ((FluidVertexLow *)out)[v] = {int16_t(x), int16_t(z), src.v[FV_LEVEL], src.v[FV_VALUE]};
}

void HeightmapRenderer::buildFluidVertices(int x0, int z0, float f, bool high, void *water_out, void *lava_out)
{
    fill_fluid_values(x0, z0, f, high);
    for (int v = 0; v < HMAP_CELLS; v++)
    {
        const int x = x0 + (v & (HMAP_SIZE - 1)), z = z0 + (v >> HMAP_SIZE_SHIFT);
        pack_fluid_vertex(fluid_values[0][v], x, z, high, false, water_out, v);
        pack_fluid_vertex(fluid_values[1][v], x, z, high, true, lava_out, v);
    }
}

// Vertex (i, j) stands on cell (x0 + i, z0 + j): a quad is wet when the four cells under it have a level.
static inline bool wet_quad(const FluidLevel *r0, const FluidLevel *r1, int xa, int xb, bool lava)
{
    return lava ? r0[xa].lava != NO_LEVEL && r0[xb].lava != NO_LEVEL && r1[xa].lava != NO_LEVEL &&
                      r1[xb].lava != NO_LEVEL
                : r0[xa].water != NO_LEVEL && r0[xb].water != NO_LEVEL && r1[xa].water != NO_LEVEL &&
                      r1[xb].water != NO_LEVEL;
}

static inline const FluidLevel *fluid_row(int z) { return frameFluidLevels + ((z & HMAP_MASK) << HMAP_SIZE_SHIFT); }

// The wet quads of one fluid in the land's circle, row by row, but those skip(i, j) leaves to coarser blocks;
// counts them.
template <class Skip>
static uint16_t *emit_wet_quads(int x0, int z0, bool lava, uint16_t *o, int &quads, Skip skip)
{
    for (int j = 0; j < HMAP_SIZE - 1; j++)
    {
        int lo, hi;
        if (!circle_span(j, HMAP_SIZE - 1, LAND_RADIUS_SQ, lo, hi))
            continue;
        const FluidLevel *r0 = fluid_row(z0 + j), *r1 = fluid_row(z0 + j + 1);
        for (int i = lo; i <= hi; i++)
            if (wet_quad(r0, r1, (x0 + i) & HMAP_MASK, (x0 + i + 1) & HMAP_MASK, lava) && !skip(i, j))
            {
                o = emit_quad(o, j * HMAP_SIZE + i, HMAP_SIZE);
                quads++;
            }
    }
    return o;
}

void HeightmapRenderer::buildFluidIndices(int x0, int z0, uint16_t *water_out, uint16_t *lava_out, int &water_quads,
                                          int &lava_quads)
{
    water_quads = lava_quads = 0;
    auto none = [](int, int) { return false; };
    emit_wet_quads(x0, z0, false, water_out, water_quads, none);
    emit_wet_quads(x0, z0, true, lava_out, lava_quads, none);
}

/* Water and lava in distance levels, by the land's blocks and distances. A block is wet when all its 16 quads
   are; a vertex slides toward the coarser surface as the land's heights do (each of its values: level, flow,
   turbulence or depth, speed) only when every block holding it is wet, so every vertex near a shore keeps its
   values; a block may be coarse (in the circle) only when it and its eight neighbours are wet, so every vertex
   it leaves out or keeps along a finer neighbour slides as the land's do. Whether a vertex slides depends on
   the world alone, never on the camera, so nothing jumps when the circle or the grid moves on. */
enum
{
    WORLD_BLOCKS = LOD_BLOCKS,
};
static bool fluid_block_wet[2][WORLD_BLOCKS][WORLD_BLOCKS]; // water, lava; world blocks
static int8_t fluid_block_level[2][LOD_BLOCKS][LOD_BLOCKS];  // the grid's blocks drawn coarse

static void find_wet_fluid_blocks()
{
    for (int bz = 0; bz < WORLD_BLOCKS; bz++)
        for (int bx = 0; bx < WORLD_BLOCKS; bx++)
        {
            bool wet[2] = {true, true};
            for (int c = 0; c < (LOD_BLOCK + 1) * (LOD_BLOCK + 1) && (wet[0] || wet[1]); c++)
            {
                const FluidLevel &l = frameFluidLevels[cellIndex(bx * LOD_BLOCK + c % (LOD_BLOCK + 1),
                                                                 bz * LOD_BLOCK + c / (LOD_BLOCK + 1))];
                wet[0] = wet[0] && l.water != NO_LEVEL;
                wet[1] = wet[1] && l.lava != NO_LEVEL;
            }
            fluid_block_wet[0][bz][bx] = wet[0];
            fluid_block_wet[1][bz][bx] = wet[1];
        }
}

// Every world block holding world vertex (x, z) is wet.
static inline bool fluid_vertex_free(int k, int x, int z)
{
    const int bx = (x >> 2) & (WORLD_BLOCKS - 1), bz = (z >> 2) & (WORLD_BLOCKS - 1);
    const int bx0 = (x & 3) ? bx : (bx - 1) & (WORLD_BLOCKS - 1), bz0 = (z & 3) ? bz : (bz - 1) & (WORLD_BLOCKS - 1);
    const bool(*w)[WORLD_BLOCKS] = fluid_block_wet[k];
    return w[bz][bx] && w[bz][bx0] && w[bz0][bx] && w[bz0][bx0];
}

// Grid vertex (i, j), wrapped: the values belong to the world cell, which the grid's other side also shows.
static inline int fluid_vertex(int i, int j) { return (j & HMAP_MASK) << HMAP_SIZE_SHIFT | (i & HMAP_MASK); }

// The values of grid vertex (i, j) of a level-1 vertex (even world x and z), slid toward the level-2 surface.
static void fluid_values1(const FluidValues *in, int k, int x0, int z0, int i, int j, float camx, float camz,
                          float *out)
{
    const FluidValues &own = in[fluid_vertex(i, j)];
    memcpy(out, own.v, sizeof(own.v));
    const int x = x0 + i, z = z0 + j, mx = x & 3, mz = z & 3;
    if ((mx == 0 && mz == 0) || !fluid_vertex_free(k, x, z))
        return;
    const float dx = float(x) - camx, dz = float(z) - camz;
    const float m = lod_morph(sqrtf(dx * dx + dz * dz), float(LOD_MID));
    if (m == 0.f)
        return;
    const int a = mz == 0 ? fluid_vertex(i - 2, j) : mx == 0 ? fluid_vertex(i, j - 2) : fluid_vertex(i + 2, j - 2);
    const int b = mz == 0 ? fluid_vertex(i + 2, j) : mx == 0 ? fluid_vertex(i, j + 2) : fluid_vertex(i - 2, j + 2);
    for (int e = 0; e < FLUID_VALUES; e++)
        out[e] += (0.5f * (in[a].v[e] + in[b].v[e]) - out[e]) * m;
}

void HeightmapRenderer::buildFluidVerticesLod(int x0, int z0, float camx, float camz, float f, bool high,
                                              void *water_out, void *lava_out)
{
    fill_fluid_values(x0, z0, f, high);
    find_wet_fluid_blocks();
    const float near = float(LOD_NEAR) - LOD_SLACK - float(LOD_MORPH);
    for (int k = 0; k < 2; k++)
    {
        const FluidValues *in = fluid_values[k];
        void *out = k ? lava_out : water_out;
        for (int j = 0; j < HMAP_SIZE; j++)
        {
            const int z = z0 + j;
            const float dz = float(z) - camz;
            for (int i = 0; i < HMAP_SIZE; i++)
            {
                const int x = x0 + i, v = j * HMAP_SIZE + i;
                const float dx = float(x) - camx;
                const float d = sqrtf(dx * dx + dz * dz);
                if (d < near || !fluid_vertex_free(k, x, z))
                {
                    pack_fluid_vertex(in[v], x, z, high, k == 1, out, v);
                    continue;
                }
                FluidValues r;
                if (((x | z) & 1) == 0)
                    fluid_values1(in, k, x0, z0, i, j, camx, camz, r.v);
                else
                {
                    r = in[v];
                    const float m = lod_morph(d, float(LOD_NEAR));
                    if (m > 0.f)
                    {
                        const bool ox = x & 1, oz = z & 1;
                        float a[FLUID_VALUES], b[FLUID_VALUES];
                        if (ox && oz)
                        {
                            fluid_values1(in, k, x0, z0, i + 1, j - 1, camx, camz, a);
                            fluid_values1(in, k, x0, z0, i - 1, j + 1, camx, camz, b);
                        }
                        else if (ox)
                        {
                            fluid_values1(in, k, x0, z0, i - 1, j, camx, camz, a);
                            fluid_values1(in, k, x0, z0, i + 1, j, camx, camz, b);
                        }
                        else
                        {
                            fluid_values1(in, k, x0, z0, i, j - 1, camx, camz, a);
                            fluid_values1(in, k, x0, z0, i, j + 1, camx, camz, b);
                        }
                        for (int e = 0; e < FLUID_VALUES; e++)
                            r.v[e] += (0.5f * (a[e] + b[e]) - r.v[e]) * m;
                    }
                }
                pack_fluid_vertex(r, x, z, high, k == 1, out, v);
            }
        }
    }
}

void HeightmapRenderer::buildFluidIndicesLod(int x0, int z0, float camx, float camz, uint16_t *water_out,
                                             uint16_t *lava_out, int &water_triangles, int &lava_triangles)
{
    find_wet_fluid_blocks();
    const int bi = (-x0) & 3, bj = (-z0) & 3;
    const int nbx = (HMAP_SIZE - 1 - bi) / LOD_BLOCK, nbz = (HMAP_SIZE - 1 - bj) / LOD_BLOCK;
    const int wbx = (x0 + bi) >> 2, wbz = (z0 + bj) >> 2; // the world block of the grid's first
    for (int kz = 0; kz < nbz; kz++)
        for (int kx = 0; kx < nbx; kx++)
        {
            const int i = bi + kx * LOD_BLOCK, j = bj + kz * LOD_BLOCK;
            const int i1 = i + LOD_BLOCK - 1, j1 = j + LOD_BLOCK - 1;
            const bool in_circle =
                quad_in_circle(i, j) && quad_in_circle(i1, j) && quad_in_circle(i, j1) && quad_in_circle(i1, j1);
            const float dx = float(x0 + i + 2) - camx, dz = float(z0 + j + 2) - camz;
            const float d = sqrtf(dx * dx + dz * dz);
            const int8_t lv = !in_circle || d < float(LOD_NEAR) ? 0 : d < float(LOD_MID) ? 1 : 2;
            for (int k = 0; k < 2; k++)
            {
                // Its neighbours wet too: then every vertex of the block slides.
                bool wet = true;
                for (int n = 0; n < 9 && wet; n++)
                    wet = fluid_block_wet[k][(wbz + kz + n / 3 - 1) & (WORLD_BLOCKS - 1)]
                                         [(wbx + kx + n % 3 - 1) & (WORLD_BLOCKS - 1)];
                fluid_block_level[k][kz][kx] = wet ? lv : 0;
            }
        }
    for (int k = 0; k < 2; k++)
    {
        auto coarse = [&](int i, int j) {
            return i >= bi && j >= bj && (i - bi) / LOD_BLOCK < nbx && (j - bj) / LOD_BLOCK < nbz &&
                   fluid_block_level[k][(j - bj) / LOD_BLOCK][(i - bi) / LOD_BLOCK] > 0;
        };
        int &triangles = k ? lava_triangles : water_triangles;
        int quads = 0;
        uint16_t *o = emit_wet_quads(x0, z0, k == 1, k ? lava_out : water_out, quads, coarse);
        triangles = 2 * quads;
        emit_coarse_blocks(o, &fluid_block_level[k][0][0], LOD_BLOCKS, nbx, nbz, bi, bj, HMAP_SIZE, triangles);
    }
}

int HeightmapRenderer::queuedBuildingCount() { return num_queued_buildings; }
const QueuedBuilding *HeightmapRenderer::queuedBuildings() { return building_queue; }
void HeightmapRenderer::clearBuildingQueue() { num_queued_buildings = 0; }

void HeightmapRenderer::flushBuildingQueue()
{
    if (render_building)
        for (int i = 0; i < num_queued_buildings; i++)
            render_building(building_queue[i].cell, building_queue[i].x, building_queue[i].z);
    num_queued_buildings = 0;
}

/*
==============================================================================
TEXTURE UPLOADS AND DERIVED TEXTURES
==============================================================================
*/

// Render states of the texture passes, put back afterwards: the frame's own passes expect theirs untouched.
struct TexturePassStates
{
    uint32_t z, zwrite, blend, stencil, fill, cull, atest, colorwrite, scissor;
    DevRect scissor_rect;

    TexturePassStates()
    {
        scissor = dev_get_render_state(RS_SCISSORTESTENABLE);
        scissor_rect = dev_get_scissor_rect();
        dev_set_render_state(RS_SCISSORTESTENABLE, 0);
        z = dev_get_render_state(RS_ZENABLE);
        zwrite = dev_get_render_state(RS_ZWRITEENABLE);
        blend = dev_get_render_state(RS_ALPHABLENDENABLE);
        stencil = dev_get_render_state(RS_STENCILENABLE);
        fill = dev_get_render_state(RS_FILLMODE);
        cull = dev_get_render_state(RS_CULLMODE);
        atest = dev_get_render_state(RS_ALPHATESTENABLE);
        colorwrite = dev_get_render_state(RS_COLORWRITEENABLE);
        dev_set_render_state(RS_ZENABLE, 0);
        dev_set_render_state(RS_ZWRITEENABLE, 0);
        dev_set_render_state(RS_ALPHABLENDENABLE, 0);
        dev_set_render_state(RS_STENCILENABLE, 0);
        dev_set_render_state(RS_FILLMODE, FILL_SOLID);
        dev_set_render_state(RS_CULLMODE, CULL_NONE);
        dev_set_render_state(RS_ALPHATESTENABLE, 0);
        dev_set_render_state(RS_COLORWRITEENABLE, 0xF);
    }
    ~TexturePassStates()
    {
        dev_set_render_state(RS_ZENABLE, z);
        dev_set_render_state(RS_ZWRITEENABLE, zwrite);
        dev_set_render_state(RS_ALPHABLENDENABLE, blend);
        dev_set_render_state(RS_STENCILENABLE, stencil);
        dev_set_render_state(RS_FILLMODE, fill);
        dev_set_render_state(RS_CULLMODE, cull);
        dev_set_render_state(RS_ALPHATESTENABLE, atest);
        dev_set_render_state(RS_COLORWRITEENABLE, colorwrite);
        dev_set_scissor_rect(scissor_rect);
        dev_set_render_state(RS_SCISSORTESTENABLE, scissor);
    }
};

static void check_rect(int x0, int z0, int nx, int nz)
{
    G_ASSERT(nx>0 && nz>0);
    G_ASSERT(x0>=0 && z0>=0 && x0+nx<=HMAP_SIZE && z0+nz<=HMAP_SIZE);
}

static void set_vs4(int reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    set_vs_consts(reg, v, 1);
}

static void set_ps4(int reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    set_ps_consts(reg, v, 1);
}

static void set_wrap(int stage) { set_texture_address(stage, 0, 0, 0); }

// One value per cell of the rectangle written into the texture's memory, texel (x, z) for cell (x, z); the rest
// of the texture keeps its content (a whole-world update skips reading it back).
template <class T, class F> static void upload_rect(Texture *tex, int x0, int z0, int nx, int nz, F value)
{
    int pitch = 0;
    uint8_t *bits = (uint8_t *)lock_texture(tex, &pitch, nx == HMAP_SIZE && nz == HMAP_SIZE);
    if (!bits)
        return;
    for (int z = z0; z < z0 + nz; z++)
    {
        T *row = (T *)(bits + (size_t)z * pitch);
        for (int x = x0; x < x0 + nx; x++)
            row[x] = value(x | z << HMAP_SIZE_SHIFT);
    }
    unlock_texture(tex);
}

/*
==============================================================================
CHANGE TRACKING
==============================================================================
*/

// Sets of 4 x 4-cell tiles, a 64-bit mask per row of tiles: bit tx of rows[tz] covers cells 4 tx.., 4 tz...
enum
{
    TILE_SHIFT = 2,
    TILE_CELLS = 1 << TILE_SHIFT,
    TILES = HMAP_SIZE >> TILE_SHIFT,
};
static_assert(TILES == 64, "a row of tiles is one 64-bit mask");

namespace
{
struct TileSet
{
    uint64_t rows[TILES] = {};

    static TileSet all()
    {
        TileSet t;
        for (uint64_t &r : t.rows)
            r = ~0ull;
        return t;
    }
    bool empty() const
    {
        for (uint64_t r : rows)
            if (r)
                return false;
        return true;
    }
    bool full() const
    {
        for (uint64_t r : rows)
            if (r != ~0ull)
                return false;
        return true;
    }
    TileSet &operator|=(const TileSet &o)
    {
        for (int i = 0; i < TILES; i++)
            rows[i] |= o.rows[i];
        return *this;
    }
};
} // namespace

// The tiles within one tile of a set (wrapped): normals read the heights at most two cells away.
static TileSet grow_by_tile(const TileSet &s)
{
    uint64_t wide[TILES];
    for (int i = 0; i < TILES; i++)
        wide[i] = s.rows[i] | std::rotl(s.rows[i], 1) | std::rotr(s.rows[i], 1);
    TileSet out;
    for (int i = 0; i < TILES; i++)
        out.rows[i] = wide[(i + TILES - 1) % TILES] | wide[i] | wide[(i + 1) % TILES];
    return out;
}

// The aperture of a cell looks along its row and its column as far as the shader's steps go: the whole rows and
// columns of tiles within one tile of a set.
static TileSet grow_along_axes(const TileSet &s)
{
    const TileSet near = grow_by_tile(s);
    uint64_t columns = 0;
    for (uint64_t r : near.rows)
        columns |= r;
    TileSet out;
    for (int i = 0; i < TILES; i++)
    {
        const bool row = s.rows[(i + TILES - 1) % TILES] | s.rows[i] | s.rows[(i + 1) % TILES];
        out.rows[i] = row ? ~0ull : columns;
    }
    return out;
}

// Rectangles (in tiles) covering a set: runs along a row, grown down over the rows that hold the same run.
template <class F> static void for_each_rect(TileSet set, F f)
{
    for (int z = 0; z < TILES; z++)
        while (set.rows[z])
        {
            const int x = std::countr_zero(set.rows[z]);
            const int n = std::countr_one(set.rows[z] >> x);
            const uint64_t run = (n == TILES ? ~0ull : (1ull << n) - 1) << x;
            int z1 = z + 1;
            while (z1 < TILES && (set.rows[z1] & run) == run)
                set.rows[z1++] &= ~run;
            set.rows[z] &= ~run;
            f(x, z, n, z1 - z);
        }
}

// The full-target quad drawn only over the tiles of a set, on a target of `scale` texels per cell: each texel
// inside comes out as a whole draw makes it.
static void draw_postfx_tiles(const TileSet &tiles, int scale)
{
    if (tiles.full())
    {
        draw_postfx();
        return;
    }
    dev_set_render_state(RS_SCISSORTESTENABLE, 1);
    const int k = TILE_CELLS * scale;
    for_each_rect(tiles, [k](int x, int z, int nx, int nz) {
        dev_set_scissor_rect({x * k, z * k, (x + nx) * k, (z + nz) * k});
        draw_postfx();
    });
    dev_set_render_state(RS_SCISSORTESTENABLE, 0);
}

// The heights as hmapTex holds them, to find what an update changed.
static float shown_heights[HMAP_CELLS];

static inline float texture_height(int c) { return hmap[c] + fabsf(waterCell(c).depth); }

// Tiles holding a cell whose texture height differs (bit for bit) from what hmapTex shows.
static TileSet changed_height_tiles()
{
    TileSet t;
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        const int row = z << HMAP_SIZE_SHIFT;
        uint64_t bits = 0;
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const float v = texture_height(row | x);
            if (memcmp(&v, &shown_heights[row | x], sizeof(float)) != 0)
                bits |= 1ull << (x >> TILE_SHIFT);
        }
        t.rows[z >> TILE_SHIFT] |= bits;
    }
    return t;
}

void HeightmapRenderer::updateHeights(int x0, int z0, int nx, int nz)
{
    check_rect(x0, z0, nx, nz);
    upload_rect<float>(hmapTex, x0, z0, nx, nz, [](int c) { return shown_heights[c] = texture_height(c); });
}

void HeightmapRenderer::updateColors(int x0, int z0, int nx, int nz)
{
    check_rect(x0, z0, nx, nz);
    upload_rect<uint32_t>(colrTex, x0, z0, nx, nz, [](int c) { return surface[c].color; });
    upload_rect<uint32_t>(topcTex, x0, z0, nx, nz, [](int c) { return surface[c].overlay; });
}

// A full-target quad fitted onto the rectangle, reading hmapTex, into the new `next` of a prev/next pair.
static void derive_from_heights(Texture *&prev, Texture *&next, Shader *shader, int x0, int z0, int nx, int nz,
                                const TileSet *tiles = nullptr, int scale = 1)
{
    check_rect(x0, z0, nx, nz);
    std::swap(prev, next);
    TexturePassStates states;
    set_render_target(next, 0, false);
    set_shader(shader);
    set_texture(0, hmapTex);
    set_wrap(0);
    set_vs4(17, 0.5f, -0.5f, 0.5f + 0.5f / 256.f, 0.5f + 0.5f / 256.f);
    set_ps4(0, 1.f / 256.f, 1.f / 256.f, 0.f, 0.f);
    set_vs4(16, float(nx) / 256.f, float(nz) / 256.f, float(2 * x0 - 256 + nx) / 256.f,
            -float(2 * z0 - 256 + nz) / 256.f);
    if (tiles)
        draw_postfx_tiles(*tiles, scale);
    else
        draw_postfx();
}

void HeightmapRenderer::updateNormals(int x0, int z0, int nx, int nz)
{
    derive_from_heights(normPrevTex, normNextTex, norm_shader, x0, z0, nx, nz);
}

static int shadow_quality() { return std::min(std::max(land_shadow_quality, 0), 2); }

void HeightmapRenderer::updateAperture(int x0, int z0, int nx, int nz)
{
    const int q = shadow_quality();
    derive_from_heights(aperPrevTex, aperNextTex, aper_shaders[q], x0, z0, nx, nz);
}

static void interp_tiles(Texture *dst, Texture *prev, Texture *next, float f, int size, const TileSet &tiles)
{
    TexturePassStates states;
    set_render_target(dst, 0, false);
    set_shader(interp_shader);
    set_texture(0, prev);
    set_texture(1, next);
    set_wrap(0);
    set_wrap(1);
    set_vs4(16, 0.5f, -0.5f, 0.5f + 0.5f / float(size), 0.5f + 0.5f / float(size));
    set_ps4(0, f, f, f, f);
    draw_postfx_tiles(tiles, size / HMAP_SIZE);
}

void HeightmapRenderer::interpTexture(Texture *dst, Texture *prev, Texture *next, float f, int size)
{
    interp_tiles(dst, prev, next, f, size, TileSet::all());
}

/* The derived textures follow the heights by the tiles they changed. For each prev/next pair, `diff` holds the
   tiles where the two may differ; an update swaps the pair, so the new next (two updates old) is redrawn over the
   tiles the update changed and over `diff`. The blended texture is redrawn each frame over `diff`, and on the
   first frame after an update also over the tiles where it still holds the blend of the update before. */
namespace
{
struct DerivedPair
{
    TileSet diff;
    TileSet blend_extra = TileSet::all();
    float blended_f = NAN;

    // After a whole rebuild; `same`: prev was made equal to next.
    void rebuilt(bool same)
    {
        diff = same ? TileSet() : TileSet::all();
        blend_extra = TileSet::all();
        blended_f = NAN;
    }
    // The tiles to redraw in the new next after an update that changed `changed`.
    TileSet updated(const TileSet &changed)
    {
        TileSet redo = changed;
        redo |= diff;
        blend_extra |= diff;
        diff = changed;
        blended_f = NAN;
        return redo;
    }
    void blend(Texture *dst, Texture *prev, Texture *next, float f, int size)
    {
        TileSet tiles = diff;
        tiles |= blend_extra;
        if (f == blended_f && blend_extra.empty())
            return;
        blend_extra = TileSet();
        blended_f = f;
        if (!tiles.empty())
            interp_tiles(dst, prev, next, f, size, tiles);
    }
};
} // namespace

static DerivedPair norm_pair, aper_pair;
static int aper_quality = -1;

// The terrain textures after an update: heights and colours whole, normals and aperture over what changed (whole
// after a rebuild asked from outside).
static void update_terrain_textures(bool high)
{
    const bool whole = restart_blend || !trackChanges;
    if (whole)
    {
        updateHeights(0, 0, HMAP_SIZE, HMAP_SIZE);
        updateNormals(0, 0, HMAP_SIZE, HMAP_SIZE);
        if (high)
            updateAperture(0, 0, HMAP_SIZE, HMAP_SIZE);
        updateColors(0, 0, HMAP_SIZE, HMAP_SIZE);
        if (restart_blend)
        {
            copy_texture(normNextTex, normPrevTex);
            if (high)
                copy_texture(aperNextTex, aperPrevTex);
        }
        norm_pair.rebuilt(restart_blend);
        aper_pair.rebuilt(restart_blend);
        aper_quality = shadow_quality();
        restart_blend = false;
        return;
    }
    const TileSet changed = changed_height_tiles();
    updateHeights(0, 0, HMAP_SIZE, HMAP_SIZE);
    const TileSet norm_redo = norm_pair.updated(grow_by_tile(changed));
    derive_from_heights(normPrevTex, normNextTex, norm_shader, 0, 0, HMAP_SIZE, HMAP_SIZE, &norm_redo,
                        1024 / HMAP_SIZE);
    if (high)
    {
        const int q = shadow_quality();
        const TileSet aper_redo = aper_pair.updated(q == aper_quality ? grow_along_axes(changed) : TileSet::all());
        aper_quality = q;
        derive_from_heights(aperPrevTex, aperNextTex, aper_shaders[q], 0, 0, HMAP_SIZE, HMAP_SIZE, &aper_redo);
    }
    updateColors(0, 0, HMAP_SIZE, HMAP_SIZE);
}

void HeightmapRenderer::setMapShown(bool shown) { map_shown = shown; }

/*
==============================================================================
VIEW CULLING
==============================================================================
*/

/* A triangle whose three corners lie outside one side of the clip volume (x < -w, x > w, y < -w, y > w) or
   behind the eye (w < 0) lies wholly outside that side, so it covers no pixel: the lists leave such triangles
   out when prepare was told the view. The near and far planes are not used. */
static bool cull_view;
static Matrix44 cull_sides; // p x cull_sides = (w + x, w - x, w + y, w - y) of the clip position of p
static vec4f cull_w;        // dot with (x, y, z, 1): the clip position's w

void HeightmapRenderer::setViewCull(const Matrix44 &glob_tm)
{
    for (int i = 0; i < 4; i++)
    {
        const vec4f r = glob_tm.row[i];
        cull_sides.row[i] = vec4f(r.w() + r.x(), r.w() - r.x(), r.w() + r.y(), r.w() - r.y());
    }
    cull_w = vec4f(glob_tm.row[0].w(), glob_tm.row[1].w(), glob_tm.row[2].w(), glob_tm.row[3].w());
    cull_view = true;
}

// Bit k: outside side k; bit 4: behind the eye.
static inline unsigned view_outcode(float x, float y, float z)
{
    const vec4f p(x, y, z, 1.f);
    const vec4f sides = p * cull_sides;
    const vec4f w = p * cull_w;
    const float wsum = w.x() + w.y() + w.z() + w.w();
    return unsigned(_mm_movemask_ps(_mm_cmplt_ps(sides.m, _mm_setzero_ps()))) | (wsum < 0.f ? 16u : 0u);
}

// Codes of n vertex records that start with int16 x, z and a float height, stride bytes apart.
static void code_vertices(uint8_t *codes, const void *vertices, int n, int stride)
{
    const uint8_t *p = (const uint8_t *)vertices;
    for (int k = 0; k < n; k++, p += stride)
    {
        int16_t xz[2];
        float h;
        memcpy(xz, p, sizeof(xz));
        memcpy(&h, p + 4, sizeof(h));
        codes[k] = uint8_t(view_outcode(float(xz[0]), h, float(xz[1])));
    }
}

// The triangles of `in` not wholly outside the view, in order, into out; returns their count and adds the others
// to culled.
static int keep_seen_triangles(const uint8_t *codes, const uint16_t *in, int triangles, uint16_t *out, int &culled)
{
    int kept = 0;
    for (int t = 0; t < triangles; t++, in += 3)
        if (!(codes[in[0]] & codes[in[1]] & codes[in[2]]))
        {
            memcpy(out, in, 3 * sizeof(uint16_t));
            out += 3;
            kept++;
        }
    culled += triangles - kept;
    return kept;
}

// The patches of in[begin, end) whose cell box may be seen, in order, into out; returns their count and adds the
// triangles of the others to culled.
static int keep_seen_patches(const PatchInstance *in, int begin, int end, PatchInstance *out, int triangles_each,
                             int &culled)
{
    int kept = 0;
    for (int k = begin; k < end; k++)
    {
        const PatchInstance &p = in[k];
        const float lo = std::min(std::min(p.h[0], p.h[1]), std::min(p.h[2], p.h[3]));
        const float hi = std::max(std::max(p.h[0], p.h[1]), std::max(p.h[2], p.h[3]));
        unsigned all = 31;
        for (int c = 0; c < 8 && all; c++)
            all &= view_outcode(float(p.x + (c & 1)), c & 4 ? hi : lo, float(p.z + ((c >> 1) & 1)));
        if (!all)
            out[kept++] = p;
    }
    culled += (end - begin - kept) * triangles_each;
    return kept;
}

/* The frame's lists are built by three independent pieces on the terrain's workers while the calling thread
   redraws the textures: near patches and land (the only ones that queue buildings, in that order), horizon,
   water and lava. Each writes the device's mapped buffers, through its own scratch copies when the view culls. */
namespace
{
struct FrameLists
{
    int x0, z0, cx, cz;
    float camx, camz, f;
    bool high, cull, horizon_indices;
    PatchInstance *inst;
    LandVertex *land_v, *horizon_v;
    uint16_t *land_i, *horizon_i, *water_i, *lava_i;
    void *water_v, *lava_v;
    // Results.
    int patches, fine_patches, land_triangles, land_quads, horizon_triangles, water_triangles, lava_triangles,
        water_quads, lava_quads;
    int culled[3];
};
} // namespace
static FrameLists frame_lists;

enum
{
    SCRATCH_LAND,
    SCRATCH_HORIZON,
    SCRATCH_WATER,
    SCRATCH_LAVA,
    SCRATCH_LISTS,
};
static uint8_t vertex_codes[SCRATCH_LISTS][HMAP_CELLS];
static uint16_t index_scratch[SCRATCH_LISTS][FLUID_IB_INDICES];
static LandVertex land_scratch[HMAP_CELLS], horizon_scratch[HORIZON_SIZE * HORIZON_SIZE];
static uint8_t fluid_scratch[2][HMAP_CELLS * sizeof(FluidVertexHigh)];
static PatchInstance patch_scratch[MAX_PATCH_INSTANCES];
static_assert(FLUID_IB_INDICES >= LAND_IB_INDICES && FLUID_IB_INDICES >= HORIZON_IB_INDICES);

static void build_land_lists(FrameLists &L)
{
    PatchInstance *pi = L.cull ? patch_scratch : L.inst;
    if (landLod)
        L.patches = buildPatchInstancesLod(L.x0, L.z0, L.camx, L.camz, pi, L.fine_patches);
    else
        L.fine_patches = L.patches = buildPatchInstances(L.x0, L.z0, pi);
    if (L.cull)
    {
        const int fine = keep_seen_patches(pi, 0, L.fine_patches, L.inst, 32, L.culled[0]);
        L.patches = fine + keep_seen_patches(pi, L.fine_patches, L.patches, L.inst + fine, 8, L.culled[0]);
        L.fine_patches = fine;
    }

    LandVertex *lv = L.cull ? land_scratch : L.land_v;
    if (landLod)
        buildLandVerticesLod(L.x0, L.z0, L.camx, L.camz, lv);
    else
        buildLandVertices(L.x0, L.z0, lv);
    if (L.cull)
    {
        memcpy(L.land_v, lv, sizeof(land_scratch));
        code_vertices(vertex_codes[SCRATCH_LAND], lv, HMAP_CELLS, sizeof(LandVertex));
    }
    uint16_t *li = L.cull ? index_scratch[SCRATCH_LAND] : L.land_i;
    if (landLod)
        L.land_triangles = buildLandIndicesLod(L.x0, L.z0, L.camx, L.camz, li, L.land_quads);
    else
        L.land_triangles = 2 * (L.land_quads = buildLandIndices(L.x0, L.z0, li));
    if (L.cull)
        L.land_triangles =
            keep_seen_triangles(vertex_codes[SCRATCH_LAND], li, L.land_triangles, L.land_i, L.culled[0]);
}

static void build_horizon_lists(FrameLists &L)
{
    LandVertex *hv = L.cull ? horizon_scratch : L.horizon_v;
    if (landLod)
        buildHorizonVerticesLod(L.cx, L.cz, L.camx, L.camz, hv);
    else
        buildHorizonVertices(L.cx, L.cz, L.camx, L.camz, hv);
    if (L.cull)
    {
        memcpy(L.horizon_v, hv, sizeof(horizon_scratch));
        code_vertices(vertex_codes[SCRATCH_HORIZON], hv, HORIZON_SIZE * HORIZON_SIZE, sizeof(LandVertex));
    }
    if (!L.horizon_indices)
        return;
    uint16_t *hi = L.cull ? index_scratch[SCRATCH_HORIZON] : L.horizon_i;
    L.horizon_triangles = landLod ? buildHorizonIndicesLod(L.cx, L.cz, L.camx, L.camz, hi) : 2 * buildHorizonIndices(hi);
    if (L.cull)
        L.horizon_triangles = keep_seen_triangles(vertex_codes[SCRATCH_HORIZON], hi, L.horizon_triangles,
                                                  L.horizon_i, L.culled[1]);
}

static void build_fluid_lists(FrameLists &L)
{
    void *wv = L.cull ? fluid_scratch[0] : L.water_v, *lav = L.cull ? fluid_scratch[1] : L.lava_v;
    if (landLod)
        buildFluidVerticesLod(L.x0, L.z0, L.camx, L.camz, L.f, L.high, wv, lav);
    else
        buildFluidVertices(L.x0, L.z0, L.f, L.high, wv, lav);
    const int stride = fluid_stride();
    if (L.cull)
    {
        memcpy(L.water_v, wv, size_t(HMAP_CELLS) * stride);
        memcpy(L.lava_v, lav, size_t(HMAP_CELLS) * stride);
        code_vertices(vertex_codes[SCRATCH_WATER], wv, HMAP_CELLS, stride);
        code_vertices(vertex_codes[SCRATCH_LAVA], lav, HMAP_CELLS, stride);
    }
    uint16_t *wi = L.cull ? index_scratch[SCRATCH_WATER] : L.water_i;
    uint16_t *lai = L.cull ? index_scratch[SCRATCH_LAVA] : L.lava_i;
    L.water_quads = L.lava_quads = 0;
    if (landLod)
        buildFluidIndicesLod(L.x0, L.z0, L.camx, L.camz, wi, lai, L.water_triangles, L.lava_triangles);
    else
    {
        buildFluidIndices(L.x0, L.z0, wi, lai, L.water_quads, L.lava_quads);
        L.water_triangles = 2 * L.water_quads;
        L.lava_triangles = 2 * L.lava_quads;
    }
    if (L.cull)
    {
        L.water_triangles =
            keep_seen_triangles(vertex_codes[SCRATCH_WATER], wi, L.water_triangles, L.water_i, L.culled[2]);
        L.lava_triangles =
            keep_seen_triangles(vertex_codes[SCRATCH_LAVA], lai, L.lava_triangles, L.lava_i, L.culled[2]);
    }
}

static void build_lists_piece(void *ctx, int piece)
{
    FrameLists &L = *static_cast<FrameLists *>(ctx);
    if (piece == 0)
        build_land_lists(L);
    else if (piece == 1)
        build_fluid_lists(L);
    else
        build_horizon_lists(L);
}

/*
==============================================================================
FRAME
==============================================================================
*/

void HeightmapRenderer::prepare(float t)
{
    const float f = 20.f * t;
    const bool high = high_quality();
    // The camera matrix as it stands when prepare runs: the scene stores the frame's camera only after it.
    const vec4f cam = cur_view_itm.row[3];
    int cx, cz;
    cameraCell(cam.x(), cam.z(), cx, cz);
    const int x0 = cx - 128, z0 = cz - 128;

    // The lists first: they read the frame's heights and levels, which the texture work below does not touch.
    morphHmap(t, curh);
    interpFluidLevels(f);
    clearBuildingQueue();

    FrameLists &L = frame_lists;
    L = FrameLists{};
    L.x0 = x0, L.z0 = z0, L.cx = cx, L.cz = cz;
    L.camx = cam.x(), L.camz = cam.z(), L.f = f;
    L.high = high;
    L.cull = cull_view;
    cull_view = false;
    // The horizon's index list is built each frame unless it holds the whole ring, which never changes.
    L.horizon_indices = high && (landLod || L.cull || horizon_ib_levels);
    L.inst = (PatchInstance *)lock_vb(patch_inst_vb, 0, 0);
    L.land_v = (LandVertex *)lock_vb(land_vb, 0, 0);
    L.land_i = (uint16_t *)lock_ib(land_ib, 0, 0);
    L.water_v = lock_vb(water_vb, 0, 0);
    L.lava_v = lock_vb(lava_vb, 0, 0);
    L.water_i = (uint16_t *)lock_ib(water_ib, 0, 0);
    L.lava_i = (uint16_t *)lock_ib(lava_ib, 0, 0);
    G_ASSERT(L.inst && L.land_v && L.land_i && L.water_v && L.lava_v && L.water_i && L.lava_i);
    if (high)
    {
        L.horizon_v = (LandVertex *)lock_vb(horizon_vb, 0, 0);
        G_ASSERT(L.horizon_v);
        if (L.horizon_indices)
        {
            L.horizon_i = (uint16_t *)lock_ib(horizon_ib, 0, 0);
            G_ASSERT(L.horizon_i);
        }
    }
    terrain_pool.begin(build_lists_piece, &L, high ? 3 : 2);

    if (fullUpdate)
    {
        update_terrain_textures(high);
        map_stale = true;
        fullUpdate = false;
    }
    if (map_shown && map_stale)
    {
        renderMap();
        map_stale = false;
    }
    if (high)
        aper_pair.blend(aperTex, aperPrevTex, aperNextTex, f, 256);
    norm_pair.blend(normTex, normPrevTex, normNextTex, f, 1024);
    // The module may draw when it is handed a building; the terrain textures must not be the target then.
    restore_render_target();

    terrain_pool.finish();
    unlock_vb(patch_inst_vb);
    unlock_vb(land_vb);
    unlock_ib(land_ib);
    unlock_vb(water_vb);
    unlock_vb(lava_vb);
    unlock_ib(water_ib);
    unlock_ib(lava_ib);
    if (high)
    {
        unlock_vb(horizon_vb);
        if (L.horizon_indices)
        {
            unlock_ib(horizon_ib);
            horizon_triangles = L.horizon_triangles;
            horizon_ib_levels = landLod || L.cull;
        }
    }
    numPatchInstances = L.patches;
    num_fine_patches = L.fine_patches;
    numLandTriangles = L.land_triangles;
    numLandQuads = L.land_quads;
    water_triangles = L.water_triangles;
    lava_triangles = L.lava_triangles;
    numWaterQuads = L.water_quads;
    numLavaQuads = L.lava_quads;
    numCulledTriangles = L.culled[0] + L.culled[1] + L.culled[2];

    flushBuildingQueue();
}

/*
==============================================================================
PASSES
==============================================================================
*/

static void set_sky_consts()
{
    set_ps4(PSR_SUN, cur_sun_dir.x(), cur_sun_dir.y(), cur_sun_dir.z(), sky_cos20);
    set_ps_consts(PSR_SKY_COLORS, (const float *)sky_colors, NUM_SKY_COLORS);
}

void HeightmapRenderer::renderLand(float)
{
    if (high_quality())
        set_texture(0, aperTex);
    set_texture(1, normTex);
    set_texture(2, colrTex);
    set_texture(3, topcTex);
    set_texture(4, detailTex);
    for (int s = 0; s <= 4; s++)
        set_wrap(s);
    set_vs4(16, 1.f / 256.f, 1.f / 256.f, 1.f / 512.f, 1.f / 2048.f);
    set_sky_consts();

    // With no instance the instanced draw would read the instance stream as vertices: skip it.
    const int coarse = numPatchInstances - num_fine_patches;
    if (num_fine_patches > 0 || coarse > 0)
    {
        set_vertex_decl(patch_decl);
        set_shader(near_land_shader);
        if (num_fine_patches > 0)
        {
            set_vb(0, patch_vb, 0, 8);
            set_vb(1, patch_inst_vb, 0, (int)sizeof(PatchInstance));
            set_instancing(num_fine_patches);
            set_ib(patch_ib);
            draw_indexed(PT_TRIANGLELIST, 0, 0, 25, 0, 32);
        }
        if (coarse > 0)
        {
            set_vb(0, coarse_patch_vb, 0, 8);
            set_vb(1, patch_inst_vb, num_fine_patches * (int)sizeof(PatchInstance), (int)sizeof(PatchInstance));
            set_instancing(coarse);
            set_ib(coarse_patch_ib);
            draw_indexed(PT_TRIANGLELIST, 0, 0, 9, 0, 8);
        }
        set_instancing(0);
        set_vb(1, nullptr, 0, 0);
    }

    set_vertex_decl(land_decl);
    set_shader(outer_land_shader);
    set_ib(land_ib);
    set_vb(0, land_vb, 0, (int)sizeof(LandVertex));
    draw_indexed(PT_TRIANGLELIST, 0, 0, HMAP_CELLS, 0, numLandTriangles);
}

static void set_fluid_consts(float f)
{
    const float w = 1.f - fabsf((float(flowPhase) + f - 20.f) * 0.05f);
    set_ps4(12, w, 0.f, 0.f, 0.f);
    set_ps4(13, 0.5f, -0.5f, 0.5f + 0.5f / float(d3d_wd), 0.5f + 0.5f / float(d3d_ht));
}

static void draw_fluid(Shader *shader, IndexBuffer *ib, VertexBuffer *vb, int triangles)
{
    set_vertex_decl(fluid_decl);
    set_shader(shader);
    set_ib(ib);
    set_vb(0, vb, 0, fluid_stride());
    draw_indexed(PT_TRIANGLELIST, 0, 0, HMAP_CELLS, 0, triangles);
}

void HeightmapRenderer::renderLava(float f)
{
    if (high_quality())
    {
        set_texture(0, aperTex);
        set_texture(3, detailTex);
        set_texture(4, lavaTex);
        set_wrap(0);
        set_wrap(3);
        set_wrap(4);
        set_fluid_consts(f);
    }
    draw_fluid(lava_shader, lava_ib, lava_vb, lava_triangles);
}

void HeightmapRenderer::renderWater(float f)
{
    const bool high = high_quality();
    if (high)
    {
        set_texture(0, aperTex);
        set_texture(4, foamTex);
        set_wrap(0);
        set_wrap(4);
        set_fluid_consts(f);
        draw_fluid(water_shader, water_ib, water_vb, water_triangles);
        set_texture(1, hmapTex);
        set_wrap(1);
        return;
    }
    // Without a copy of the scene behind it, low-quality water is blended over the land.
    set_blend_alpha();
    draw_fluid(water_shader, water_ib, water_vb, water_triangles);
    set_blend_none();
}

void HeightmapRenderer::renderHorizon()
{
    // The horizon grid is filled by prepare at high quality only.
    if (!high_quality())
        return;
    set_vertex_decl(land_decl);
    set_shader(horizon_shader);
    set_ib(horizon_ib);
    set_vb(0, horizon_vb, 0, (int)sizeof(LandVertex));
    draw_indexed(PT_TRIANGLELIST, 0, 0, HORIZON_SIZE * HORIZON_SIZE, 0, horizon_triangles);
}

/* ---------------- house tiles ---------------- */

BuildingInstRender *HeightmapRenderer::house_tile_info[HeightmapRenderer::num_house_tiles] = {
    &roof_corner_inst,   &tower_corner_inst,  &tower_wall1_inst,   &tower_wall2_inst,   &castle_walk_inst,
    &merlon_top_inst,    &merlon_corner_inst, &merlon_wall1_inst,  &merlon_wall2_inst,  &castle_wall1_inst,
    &castle_wall2_inst,  &castle_wall3_inst,  &castle_wall4_inst,  &castle_slant1_inst, &castle_slant2_inst,
    &castle_slant3_inst, &castle_slant4_inst, &castle_corner1_inst, &castle_corner2_inst,
};
