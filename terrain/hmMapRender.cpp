// The world map: surface colours, water and lava blended over them, then the land lighting multiplied in.
#include "terrain/hmMapRender.h"

#include <cmath>

#include "platform/debug.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/texture.h"

using namespace HeightmapData;

namespace HeightmapRenderer
{
// Null until initMap has run and again after releaseMap. renderMap draws into it and never creates
// it.
Texture *mapTex;
}

using namespace HeightmapRenderer;

static DevDecl *map_water_decl;
static VertexBuffer *map_water_vb;
static IndexBuffer *map_water_ib;
static Shader *map_surf_shader, *map_water_shader, *map_light_shader;

// SHORT2 POSITION0 (cell x, z), FLOAT2 TEXCOORD0 (depth, turbulence).
static const VDeclElem map_water_elems[] = {{0, 0, 6, 0, 0}, {4, 0, 2, 3, 0}, {0, 0xff, 0, 0, 0}};

// Rows 254 and 255 start a second list at this base vertex, so every index stays within 16 bits.
enum
{
    // With 257 vertices to a row, the quads of row 253 reach vertex 254 * 257 + 256 = 65534, the
    // last one that fits. Row 254 would already need 255 * 257 + 256 = 65791.
    MAP_SPLIT_ROW = 254,
    MAP_SECOND_BASE = MAP_SPLIT_ROW * MAP_GRID,
};

void HeightmapRenderer::initMap()
{
    map_water_decl = get_vertex_decl(map_water_elems);
    mapTex = create_render_texture(MAP_SIZE, MAP_SIZE, 1);
    if (!mapTex)
        fatal("can't create world map texture");
    // The grid has one more row and column than there are cells, so the picture's far edges have
    // vertices of their own.
    map_water_vb = create_vb(MAP_GRID * MAP_GRID * (int)sizeof(MapWaterVertex), 0);
    if (!map_water_vb)
        fatal("Can't create map water VB");
    map_water_ib = create_ib(MAP_IB_INDICES, 0);
    if (!map_water_ib)
        fatal("Can't create map water IB");
    map_surf_shader = create_shader("map_surf.sh", nullptr);
    map_water_shader = create_shader("map_water.sh", nullptr);
    // This choice has to agree with the texture renderMap binds for the light pass, which tests
    // gfx_quality in the same way.
    map_light_shader = create_shader(gfx_quality == 1 ? "map_light.sh" : "map_light_low.sh", nullptr);
}

void HeightmapRenderer::releaseMap()
{
    destroy_shader(map_surf_shader);
    destroy_shader(map_water_shader);
    destroy_shader(map_light_shader);
    map_surf_shader = map_water_shader = map_light_shader = nullptr;
    destroy_vb(map_water_vb);
    map_water_vb = nullptr;
    destroy_ib(map_water_ib);
    map_water_ib = nullptr;
    destroy_texture(mapTex);
    mapTex = nullptr;
    map_water_decl = nullptr;
}

// A negative depth counts as wet too, as only the magnitude is compared. The masks wrap the
// coordinates, so 256 reads cell 0.
static inline bool map_wet(int x, int z) { return fabsf(water[z & HMAP_MASK][x & HMAP_MASK].depth) > 0.01f; }

// Writes both lists back to back into out: first_quads * 6 indices, then those of the second list.
// A fully wet world needs room for 6 indices per cell.
void HeightmapRenderer::buildMapWaterIndices(uint16_t *out, int &first_quads, int &second_quads)
{
    // Per cell wetness once; a quad is wet when any of its four corner cells is.
    static bool wet[HMAP_CELLS];
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
            wet[x | z << HMAP_SIZE_SHIFT] = map_wet(x, z);
    first_quads = second_quads = 0;
    uint16_t *o = out;
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        // The row below the last one is row 0, since the world wraps.
        const bool *r0 = wet + (z << HMAP_SIZE_SHIFT), *r1 = wet + (((z + 1) & HMAP_MASK) << HMAP_SIZE_SHIFT);
        // Second-list rows count from the split: z = 255 gives (255 - 254) * 257 = 257, and the
        // draw call adds MAP_SECOND_BASE back.
        const int row_base = z < MAP_SPLIT_ROW ? z * MAP_GRID : (z - MAP_SPLIT_ROW) * MAP_GRID;
        // z only grows, so the first list is complete before a quad of the second is written.
        int &count = z < MAP_SPLIT_ROW ? first_quads : second_quads;
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const int x1 = (x + 1) & HMAP_MASK;
            if (!(r0[x] || r0[x1] || r1[x] || r1[x1]))
                continue;
            // Wetness is looked up at the wrapped x1, but the index uses a + 1 unwrapped. At x =
            // 255 that is the extra column 256; a wrapped index would stretch the quad back across
            // the whole map.
            const int a = row_base + x;
            o[0] = uint16_t(a);
            o[1] = uint16_t(a + 1);
            o[2] = uint16_t(a + MAP_GRID);
            o[3] = uint16_t(a + 1);
            o[4] = uint16_t(a + MAP_GRID + 1);
            o[5] = uint16_t(a + MAP_GRID);
            o += 6;
            count++;
        }
    }
}

// Row and column 256 repeat the water of row and column 0 but keep their own positions, which
// closes the map at its far edges.
void HeightmapRenderer::buildMapWaterVertices(MapWaterVertex *out)
{
    for (int z = 0; z < MAP_GRID; z++)
        for (int x = 0; x < MAP_GRID; x++)
        {
            const Water &w = water[z & HMAP_MASK][x & HMAP_MASK];
            out[z * MAP_GRID + x] = {int16_t(x), int16_t(z), w.depth, w.turbulence};
        }
}

// The order of the passes matters: the surface pass overwrites the target, water blends over it,
// and the light multiplies what both left. The render target, shaders and textures are not put
// back here, only the render states read below.
void HeightmapRenderer::renderMap()
{
    const uint32_t z = dev_get_render_state(RS_ZENABLE), zw = dev_get_render_state(RS_ZWRITEENABLE);
    const uint32_t cull = dev_get_render_state(RS_CULLMODE), fill = dev_get_render_state(RS_FILLMODE);
    const uint32_t stencil = dev_get_render_state(RS_STENCILENABLE);
    dev_set_render_state(RS_ZENABLE, 0);
    dev_set_render_state(RS_ZWRITEENABLE, 0);
    dev_set_render_state(RS_FILLMODE, FILL_SOLID);
    dev_set_render_state(RS_STENCILENABLE, 0);

    set_render_target(mapTex, 0, false);
    set_shader(map_surf_shader);
    set_texture(0, colrTex);
    set_texture(1, topcTex);
    set_texture(2, detailTex);
    for (int s = 0; s < 3; s++)
        set_texture_address(s, 0, 0, 0);
    const float c17[4] = {0.5f, -0.5f, 0.5f + 0.5f / 256.f, 0.5f + 0.5f / 256.f};
    const float c16[4] = {1.f, 1.f, 0.f, 0.f};
    set_vs_consts(17, c17, 1);
    set_vs_consts(16, c16, 1);
    set_blend_none();
    draw_postfx();

    // Indices are built first because their counts decide whether vertices are needed at all: a
    // dry world skips the vertex fill and both draws.
    uint16_t *ind = (uint16_t *)lock_ib(map_water_ib, 0, 0);
    G_ASSERT(ind);
    int first = 0, second = 0;
    buildMapWaterIndices(ind, first, second);
    unlock_ib(map_water_ib);
    if (first > 0 || second > 0)
    {
        MapWaterVertex *v = (MapWaterVertex *)lock_vb(map_water_vb, 0, 0);
        G_ASSERT(v);
        buildMapWaterVertices(v);
        unlock_vb(map_water_vb);
        set_vertex_decl(map_water_decl);
        set_shader(map_water_shader);
        set_blend_alpha();
        set_ib(map_water_ib);
        set_vb(0, map_water_vb, 0, (int)sizeof(MapWaterVertex));
        if (first > 0)
            draw_indexed(PT_TRIANGLELIST, 0, 0, MAP_GRID * MAP_GRID, 0, 2 * first);
        // The second list starts after the 6 * first indices of the first one. It spans three
        // vertex rows, 254 to 256, because two rows of quads have three rows of corners.
        if (second > 0)
            draw_indexed(PT_TRIANGLELIST, MAP_SECOND_BASE, 0, 3 * MAP_GRID, 6 * first, 2 * second);
    }

    set_shader(map_light_shader);
    set_texture(0, gfx_quality == 1 ? aperNextTex : normNextTex);
    set_blend_multiply();
    draw_postfx();
    set_blend_none();

    dev_set_render_state(RS_ZENABLE, z);
    dev_set_render_state(RS_ZWRITEENABLE, zw);
    dev_set_render_state(RS_CULLMODE, cull);
    dev_set_render_state(RS_FILLMODE, fill);
    dev_set_render_state(RS_STENCILENABLE, stencil);
}
