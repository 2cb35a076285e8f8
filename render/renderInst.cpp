// Instanced mesh rendering: the chunk pool, the four record kinds, init, batched drawing through the shared
// writer, shadow balls, and the exported renderers with the house-tile table.
#include "render/renderInst.h"

#include <cmath>
#include <cstring>

#include "misc/heap.h"
#include "platform/debug.h"
#include "render/d3d_misc.h"
#include "render/d3d_shaders.h"
#include "render/dynVBWriter.h"
#include "render/gfxSettings.h"
#include "render/mesh.h"
#include "render/texture.h"

// Draws many copies of a mesh from small records that callers append and that last for one draw.
// addInstance hands out room in chunks from a pool shared by all renderers; render copies those
// chunks into common_vb_writer in batches, draws the mesh once per record and puts the chunks
// back. init must run before render, since it supplies the mesh, declaration and shader. At
// shut-down the renderers return their chunks before the pool frees them.
InstChunkPool inst_chunk_pool;
void (*inst_shadow_ball_func)(const vec4f &center, float radius);

// VDeclElem: offset, stream, type (3 FLOAT3, 4 FLOAT4, 5 D3DCOLOR, 6 SHORT2), usage (2 COLOR, 3 TEXCOORD,
// 4 TANGENT), usage index.
static const VDeclElem simple_elems[] = {
    {0, 1, 5, 3, 4}, {4, 1, 5, 3, 5}, {8, 1, 5, 3, 6}, {12, 1, 3, 3, 7}, {24, 1, 5, 2, 1}};
// Offsets must match MorphInstance, and instanceSize is written separately: the last element
// starts at 28 and takes 4 bytes, which gives 32. A new field needs a change in all three places.
static const VDeclElem morph_elems[] = {
    {0, 1, 5, 3, 4}, {4, 1, 5, 3, 5}, {8, 1, 5, 3, 6}, {12, 1, 3, 3, 7}, {24, 1, 5, 2, 1}, {28, 1, 5, 4, 0}};
// Listed by offset, not by usage: the two up vectors at 48 and 52 come before the two colours at
// 56 and 60, as in SplineInstance.
static const VDeclElem spline_elems[] = {{0, 1, 3, 3, 4},  {12, 1, 3, 3, 5}, {24, 1, 3, 3, 6}, {36, 1, 3, 3, 7},
                                         {48, 1, 5, 4, 0}, {52, 1, 5, 4, 1}, {56, 1, 5, 2, 1}, {60, 1, 5, 4, 2}};
static const VDeclElem building_elems[] = {{0, 1, 6, 3, 4}, {4, 1, 4, 3, 5}, {20, 1, 5, 3, 6}};

/* ---------------- the chunk pool ---------------- */

InstChunkPool::~InstChunkPool() { release(); }

InstChunk *InstChunkPool::take()
{
    InstChunk *c = first;
    if (c)
        first = c->next;
    else
    {
        // Header and data share one allocation, so the single dlfree in release frees both.
        c = (InstChunk *)dlmalloc(sizeof(InstChunk) + INST_CHUNK_BYTES);
        G_ASSERT(c);
        c->data = (uint8_t *)(c + 1);
        c->capacity = INST_CHUNK_BYTES;
    }
    c->used = 0;
    // A recycled chunk still links to the next free one; without this reset a renderer's list
    // would run on into the pool.
    c->next = nullptr;
    return c;
}

// Frees only chunks that are back in the pool, not those still held in a renderer's list. It
// leaves first null, so the destructor may call it again after close_inst_render.
void InstChunkPool::release()
{
    while (first)
    {
        InstChunk *next = first->next;
        dlfree(first);
        first = next;
    }
}

/* ---------------- the kinds ---------------- */

const VDeclElem *SimpleInstRender::instanceElements(int &count) const
{
    count = int(sizeof(simple_elems) / sizeof(simple_elems[0]));
    return simple_elems;
}

const VDeclElem *MorphInstRender::instanceElements(int &count) const
{
    count = int(sizeof(morph_elems) / sizeof(morph_elems[0]));
    return morph_elems;
}

const VDeclElem *SplineInstRender::instanceElements(int &count) const
{
    count = int(sizeof(spline_elems) / sizeof(spline_elems[0]));
    return spline_elems;
}

const VDeclElem *BuildingInstRender::instanceElements(int &count) const
{
    count = int(sizeof(building_elems) / sizeof(building_elems[0]));
    return building_elems;
}

/* ---------------- InstRender ---------------- */

int make_inst_decl(const Mesh *mesh, const InstRender &kind, VDeclElem *out)
{
    int inum = 0;
    const VDeclElem *ie = kind.instanceElements(inum);
    // The comparison is strict because the end record needs one more slot in out.
    G_ASSERT(mesh->vsd.size()+inum<MAX_VDECL_LEN);
    // The instanced draw takes both counts packed into 16 bits each.
    if (mesh->numVerts > 0xFFFF || mesh->numTris > 0xFFFF)
        fatal("mesh '%s' has %d vertices and %d triangles: instanced drawing takes at most 65535 of each",
              mesh->path.data ? mesh->path.data : "", mesh->numVerts, mesh->numTris);
    const int mnum = mesh->vsd.size();
    if (mnum)
        memcpy((void *)out, mesh->vsd.data, sizeof(VDeclElem) * mnum);
    memcpy((void *)(out + mnum), ie, sizeof(VDeclElem) * inum);
    // Stream 0xFF marks the end of a Direct3D vertex declaration.
    out[mnum + inum] = {0, 0xFF, 0, 0, 0};
    return mnum + inum;
}

void InstRender::init(const char *mesh_name)
{
    if (shader)
        destroy_shader(shader);
    // On a first init the texture is still null here, so free_texture has to accept null.
    free_texture(texture);
    shader = nullptr;
    texture = nullptr;

    mesh = get_mesh(mesh_name);
    VDeclElem list[MAX_VDECL_LEN];
    make_inst_decl(mesh, *this, list);
    vdecl = get_vertex_decl(list);

    // Only a gfx_quality of exactly 1 picks the high-quality shader. The choice is made here, so a
    // later change of quality has no effect until init runs again.
    shader = create_shader(gfx_quality == 1 ? mesh->hqShaderName.data : mesh->shaderName.data, nullptr);
    if (mesh->textures.size() > 0)
        texture = get_texture(mesh->textures[0], true);
}

void InstRender::render()
{
    if (!chunks.first)
        return;
    set_vertex_decl(vdecl);
    set_ib(mesh->ib);
    set_shader(shader);
    if (texture)
        set_texture(0, texture);

    DynVBWriter &w = common_vb_writer;
    const int n = instanceSize();
    // Whole records only, so that none is split between two flushes: 1000 bytes would hold 35
    // records of 28. The buffer must hold at least one record, because with a limit of 0 the walk
    // would copy nothing and never end.
    const int limit = w.size / n;
    set_vb(0, mesh->vb, 0, mesh->stride);
    set_vb(1, w.vb, 0, n);
    w.start(draw_instanced_callback, make_instanced_param(mesh->numVerts, mesh->numTris));
    // Chunk and batch borders are independent: with a limit of 1000, two chunks of 585 records
    // become a batch of 585 + 415 and a last one of 170, which the final flush draws.
    split_inst_batches(
        chunks.first, n, limit,
        [&](const uint8_t *src, int k) {
            memcpy(w.writePos, src, size_t(k) * n);
            w.writePos += k * n;
            w.numPrims += k;
        },
        [&] { w.flush(false); });
    w.flush(true);
    // Device state outlives this call, so instancing and stream 1 are switched off for the draws
    // that follow.
    set_instancing(0);
    set_vb(1, nullptr, 0, 0);
    clear();
}

void InstRender::renderShadowBalls(const Matrix44 &world, float scale)
{
    if (!mesh || !inst_shadow_ball_func)
        return;
    // With w = 1 the translation row of world applies to the centre. The radius does not take its
    // size from world, so a caller whose matrix scales must pass the same factor in scale.
    for (const MeshSphere &s : mesh->spheres)
        inst_shadow_ball_func(vec4f(s.x, s.y, s.z, 1.f) * world, s.radius * scale);
}

void *InstRender::addInstance()
{
    const int n = instanceSize();
    InstChunk *c = chunks.last;
    // A record never spans two chunks. With 28-byte records a chunk takes 585 of them (16380
    // bytes); the 4 bytes left are too few, so the next record opens a new chunk.
    if (!c || c->capacity - c->used < n)
    {
        c = chunks.pool->take();
        if (chunks.last)
            chunks.last->next = c;
        else
            chunks.first = c;
        chunks.last = c;
    }
    // The room is not cleared and may hold an old record, so the caller must fill every field. The
    // pointer is good only until render or clear, after which another renderer may get the chunk.
    void *p = c->data + c->used;
    c->used += n;
    return p;
}

void InstRender::clear()
{
    InstChunk *c = chunks.first;
    while (c)
    {
        // Read before the chunk is relinked, as c->next is about to point into the pool.
        InstChunk *next = c->next;
        c->used = 0;
        c->next = chunks.pool->first;
        chunks.pool->first = c;
        c = next;
    }
    chunks.first = nullptr;
    chunks.last = nullptr;
}

// Also works on a renderer that was never initialised or is already released, as its list and
// pointers are then null. init is needed before it can draw again.
void InstRender::release()
{
    clear();
    if (shader)
        destroy_shader(shader);
    free_texture(texture);
    shader = nullptr;
    texture = nullptr;
    vdecl = nullptr;
    mesh = nullptr;
}

/* ---------------- packing helpers ---------------- */

uint32_t pack_inst_axis(vec4f v)
{
    const float len = v_length3(v).x();
    // A zero vector has no direction; the test avoids a division by zero and packs it as (0.5,
    // 0.5, 0.5, 0).
    const vec4f d = len > 0.f ? v * (1.f / len) : v_zero();
    // For example (2, 0, 0) has length 2 and packs as (1, 0.5, 0.5, 0.5). Lengths above
    // INST_MAX_SCALE would exceed 1, the top of a colour channel.
    return vec4f_to_color(vec4f(d.x() * 0.5f + 0.5f, d.y() * 0.5f + 0.5f, d.z() * 0.5f + 0.5f, len / INST_MAX_SCALE));
}

// Row 3, the position, is not packed; the caller stores it in the record as floats.
void pack_inst_rows(const Matrix44 &m, uint32_t rows[3])
{
    for (int i = 0; i < 3; i++)
        rows[i] = pack_inst_axis(m.row[i]);
}

/* ---------------- the exported renderers ---------------- */

void init_inst_render_internals() {}

// Defined in construction order.
SimpleInstRender stone1_inst;
SimpleInstRender menhir1_inst;
SimpleInstRender menhir2_inst;
SimpleInstRender stone_cup1_inst;
SimpleInstRender tree1_inst;
SimpleInstRender tree1f_inst;
SimpleInstRender wyvern_head_inst;
SimpleInstRender wyvern_tail_inst;
SimpleInstRender ctrplr_head_inst;
SimpleInstRender ctrplr_tail_inst;
MorphInstRender bird_body_inst;
SplineInstRender wyvern_body_inst;
SplineInstRender ctrplr_body01_inst;
SplineInstRender ctrplr_body02_inst;
SplineInstRender ctrplr_body03_inst;
SplineInstRender ctrplr_body04_inst;
MorphInstRender gatherer_body_inst;
SimpleInstRender gatherer_eye_inst;
BuildingInstRender roof_corner_inst;
BuildingInstRender tower_corner_inst;
BuildingInstRender tower_wall1_inst;
BuildingInstRender tower_wall2_inst;
BuildingInstRender castle_walk_inst;
BuildingInstRender merlon_top_inst;
BuildingInstRender merlon_corner_inst;
BuildingInstRender merlon_wall1_inst;
BuildingInstRender merlon_wall2_inst;
BuildingInstRender castle_wall1_inst;
BuildingInstRender castle_wall2_inst;
BuildingInstRender castle_wall3_inst;
BuildingInstRender castle_wall4_inst;
BuildingInstRender castle_slant1_inst;
BuildingInstRender castle_slant2_inst;
BuildingInstRender castle_slant3_inst;
BuildingInstRender castle_slant4_inst;
BuildingInstRender castle_corner1_inst;
BuildingInstRender castle_corner2_inst;

// Must have exactly NUM_INST_RENDERS rows: a missing one would leave a null render pointer that
// close_inst_render calls through.
const InstRenderEntry inst_renders[NUM_INST_RENDERS] = {
    {"stone1", &stone1_inst},
    {"menhir1", &menhir1_inst},
    {"menhir2", &menhir2_inst},
    {"stone_cup1", &stone_cup1_inst},
    {"tree1", &tree1_inst},
    {"tree1f", &tree1f_inst},
    {"wyvern_head", &wyvern_head_inst},
    {"wyvern_tail", &wyvern_tail_inst},
    {"ctrplr_head", &ctrplr_head_inst},
    {"ctrplr_tail", &ctrplr_tail_inst},
    {"bird_body", &bird_body_inst},
    {"wyvern_body", &wyvern_body_inst},
    {"ctrplr_body01", &ctrplr_body01_inst},
    {"ctrplr_body02", &ctrplr_body02_inst},
    {"ctrplr_body03", &ctrplr_body03_inst},
    {"ctrplr_body04", &ctrplr_body04_inst},
    {"gatherer_body", &gatherer_body_inst},
    {"gatherer_eye", &gatherer_eye_inst},
    {"roof_corner", &roof_corner_inst},
    {"tower_corner", &tower_corner_inst},
    {"tower_wall1", &tower_wall1_inst},
    {"tower_wall2", &tower_wall2_inst},
    {"castle_walk", &castle_walk_inst},
    {"merlon_top", &merlon_top_inst},
    {"merlon_corner", &merlon_corner_inst},
    {"merlon_wall1", &merlon_wall1_inst},
    {"merlon_wall2", &merlon_wall2_inst},
    {"castle_wall1", &castle_wall1_inst},
    {"castle_wall2", &castle_wall2_inst},
    {"castle_wall3", &castle_wall3_inst},
    {"castle_wall4", &castle_wall4_inst},
    {"castle_slant1", &castle_slant1_inst},
    {"castle_slant2", &castle_slant2_inst},
    {"castle_slant3", &castle_slant3_inst},
    {"castle_slant4", &castle_slant4_inst},
    {"castle_corner1", &castle_corner1_inst},
    {"castle_corner2", &castle_corner2_inst},
};

void close_inst_render()
{
    for (const InstRenderEntry &e : inst_renders)
        e.render->release();
    // Comes last because each release above hands its chunks to this pool.
    inst_chunk_pool.release();
}
