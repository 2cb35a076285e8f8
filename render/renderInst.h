// Instanced mesh rendering: InstRender and its four kinds, the shared chunk pool, the 37 exported renderers and
// the house-tile table of the building renderers.
#pragma once

#include <cstdint>

#include "misc/vecmath.h"
#include "render/d3d_vbuf.h"

struct Mesh;
struct Shader;
struct Texture;

/*  INSTANCE RECORDS
    A renderer draws its mesh once per record. The mesh's own elements come from stream 0; the record's from
    stream 1. The device reads the attributes POSITION0, NORMAL0, COLOR0/1, TEXCOORD0..7 and TANGENT0..3 only,
    so the record fields are declared on the inputs that meshes leave free (meshes use POSITION0, NORMAL0,
    COLOR0 and TEXCOORD0..3): a field's place, size and type are those of the record, its name in the shader
    the one given here.

    SimpleInstRender, 28 bytes                       shader input
      +0  D3DCOLOR  row 0 of the rotation and scale   iTex4
      +4  D3DCOLOR  row 1                             iTex5
      +8  D3DCOLOR  row 2                             iTex6
      +12 FLOAT3    position                          iTex7
      +24 D3DCOLOR  colour                            iColor1
    MorphInstRender, 32 bytes: the same, then
      +28 D3DCOLOR  morph weights                     iTangent0
    SplineInstRender, 64 bytes
      +0  FLOAT3    control point before the segment  iTex4
      +12 FLOAT3    start of the segment              iTex5
      +24 FLOAT3    end of the segment                iTex6
      +36 FLOAT3    control point after the segment   iTex7
      +48 D3DCOLOR  up and scale at the start         iTangent0
      +52 D3DCOLOR  up and scale at the end           iTangent1
      +56 D3DCOLOR  colour at the start               iColor1
      +60 D3DCOLOR  colour at the end                 iTangent2
    BuildingInstRender, 24 bytes
      +0  SHORT2    cell x, z                         iTex4
      +4  FLOAT4    heights of the cell's corners     iTex5
                    (x, z), (x + 1, z), (x, z + 1), (x + 1, z + 1)
      +20 D3DCOLOR  colour and rotation               iTex6

    Meaning, shared by whoever fills the records and the mesh shaders:
    - A packed row is (axis * 0.5 + 0.5, length / INST_MAX_SCALE): the mesh's x, y and z axes in world space.
      A model point p lands at position + p.x * axis0 + p.y * axis1 + p.z * axis2.
    - A colour multiplies the mesh's texture and vertex colour in rgb; its alpha is the share of the surface
      that glows by itself (0 lit by the scene, 1 drawn as it is).
    - Morph weights: x is the blend from the mesh's base shape (0) to its morph target (1).
    - A spline segment is the uniform Catmull-Rom curve from its start to its end; the mesh is modelled along
      +z from 0 to 1 with its cross-section in x (side) and y (up). An up vector is packed as a row is, its
      length being the cross-section's scale; each is made normal to the curve in the shader.
    - A building mesh is modelled in the unit cell 0..1 in x and z with y up from the ground. The ground under a
      point is the bilinear blend of the corner heights, so tiles of neighbouring cells meet (each vertex of
      the mesh names where it samples). The colour's alpha holds the house-tile rotation (0..7) x 32 instead of
      a glow: bit 0 swaps x and z, bit 1 negates x, bit 2 negates z, about the cell centre. Mirrored
      tiles show their back faces, so meshes placed mirrored are modelled two-sided. */

enum
{
    INST_CHUNK_BYTES = 16384,
};
constexpr float INST_MAX_SCALE = 4.f;

// Records back to back; floor(used / instance size) of them are drawn.
struct InstChunk
{
    uint8_t *data;
    int used;     // bytes in use
    int capacity; // bytes at data
    InstChunk *next;
};

// Free chunks shared by every renderer; released to the heap at exit.
struct InstChunkPool
{
    InstChunk *first = nullptr;
    ~InstChunkPool();
    // A chunk from the front of the pool, or a new one of INST_CHUNK_BYTES; its used count is 0.
    InstChunk *take();
    void release();
};

struct InstChunkList
{
    InstChunk *first;
    InstChunk *last; // 0 whenever the list is emptied
    InstChunkPool *pool;
};

extern InstChunkPool inst_chunk_pool;

class InstRender
{
public:
    InstChunkList chunks;
    Mesh *mesh;
    Shader *shader;
    DevDecl *vdecl;
    Texture *texture;

    constexpr InstRender() : chunks{nullptr, nullptr, &inst_chunk_pool}, mesh(), shader(), vdecl(), texture() {}

    // The kind's stream-1 elements; count receives their number.
    virtual const VDeclElem *instanceElements(int &count) const = 0;
    virtual int instanceSize() const = 0;

    // Mesh, declaration, shader of the current graphics quality and texture. A second call gives the first
    // call's shader and texture back.
    void init(const char *mesh_name);
    // Draws every record and empties the list; nothing happens when it is empty.
    void render();
    // The mesh's shadow spheres for one copy placed by world (row vectors), radii times scale.
    void renderShadowBalls(const Matrix44 &world, float scale);

    // Room for one record at the end of the list (taken from the pool when the last chunk is full).
    void *addInstance();
    // Every chunk back to the front of the pool, used counts 0; the list's words become 0.
    void clear();
    // Gives the mesh, shader and texture references back and empties the list (shut-down).
    void release();
};

class SimpleInstRender : public InstRender
{
public:
    const VDeclElem *instanceElements(int &count) const override;
    int instanceSize() const override { return 28; }
};

class MorphInstRender : public InstRender
{
public:
    const VDeclElem *instanceElements(int &count) const override;
    int instanceSize() const override { return 32; }
};

class SplineInstRender : public InstRender
{
public:
    const VDeclElem *instanceElements(int &count) const override;
    int instanceSize() const override { return 64; }
};

class BuildingInstRender : public InstRender
{
public:
    const VDeclElem *instanceElements(int &count) const override;
    int instanceSize() const override { return 24; }
};

// Record layouts of the four kinds (see above).
struct SimpleInstance
{
    uint32_t row[3];
    float pos[3];
    uint32_t color;
};
struct MorphInstance
{
    uint32_t row[3];
    float pos[3];
    uint32_t color;
    uint32_t morph;
};
struct SplineInstance
{
    float p[4][3];
    uint32_t up[2];
    uint32_t color[2];
};
struct BuildingInstance
{
    int16_t x, z;
    float h[4];
    uint32_t color;
};
static_assert(sizeof(SimpleInstance) == 28 && sizeof(MorphInstance) == 32 && sizeof(SplineInstance) == 64 &&
              sizeof(BuildingInstance) == 24);

// The packed rotation and scale rows of a matrix whose rows 0..2 are the mesh axes in world space.
void pack_inst_rows(const Matrix44 &m, uint32_t rows[3]);
// A packed up vector or row: (v / |v| * 0.5 + 0.5, |v| / INST_MAX_SCALE).
uint32_t pack_inst_axis(vec4f v);

/*  Walks the records of a chunk list in batches of at most limit records: copy(src, n) for each run of n
    records that joins the current batch (a chunk may be split across batches), and flush() between a full
    batch and the records after it. The last batch is left for the caller's final flush. A chunk's bytes past
    its last whole record are skipped. */
template <class Copy, class Flush>
void split_inst_batches(const InstChunk *chunk, int inst_size, int limit, Copy copy, Flush flush)
{
    int in_batch = 0;
    for (; chunk; chunk = chunk->next)
    {
        const uint8_t *src = chunk->data;
        int left = chunk->used / inst_size;
        while (left > 0)
        {
            if (in_batch == limit)
            {
                flush();
                in_batch = 0;
            }
            const int n = left < limit - in_batch ? left : limit - in_batch;
            copy(src, n);
            src += size_t(n) * inst_size;
            left -= n;
            in_batch += n;
        }
    }
}

// The declaration of a renderer: the mesh's elements, the kind's instance elements, the end record. Fatal when
// they are MAX_VDECL_LEN or more, or when the mesh's vertex or triangle count does not fit the instanced draw.
// Returns the element count without the end record.
int make_inst_decl(const Mesh *mesh, const InstRender &kind, VDeclElem out[MAX_VDECL_LEN]);

void init_inst_render_internals();
// Releases every exported renderer (shut-down and tests); tolerates renderers never initialised.
void close_inst_render();

extern SimpleInstRender stone1_inst, menhir1_inst, menhir2_inst, stone_cup1_inst, tree1_inst, tree1f_inst,
    wyvern_head_inst, wyvern_tail_inst, ctrplr_head_inst, ctrplr_tail_inst;
extern MorphInstRender bird_body_inst;
extern SplineInstRender wyvern_body_inst, ctrplr_body01_inst, ctrplr_body02_inst, ctrplr_body03_inst,
    ctrplr_body04_inst;
extern MorphInstRender gatherer_body_inst;
extern SimpleInstRender gatherer_eye_inst;
extern BuildingInstRender roof_corner_inst, tower_corner_inst, tower_wall1_inst, tower_wall2_inst, castle_walk_inst,
    merlon_top_inst, merlon_corner_inst, merlon_wall1_inst, merlon_wall2_inst, castle_wall1_inst, castle_wall2_inst,
    castle_wall3_inst, castle_wall4_inst, castle_slant1_inst, castle_slant2_inst, castle_slant3_inst,
    castle_slant4_inst, castle_corner1_inst, castle_corner2_inst;

// The 37 renderers in construction order, with their names (without "_inst"), for tools and tests.
struct InstRenderEntry
{
    const char *name;
    InstRender *render;
};
enum
{
    NUM_INST_RENDERS = 37,
};
extern const InstRenderEntry inst_renders[NUM_INST_RENDERS];

// Where renderShadowBalls sends each ball: the object shadows register their render_shadow_ball here; null
// means no shadow. Tests put their own recorder here.
extern void (*inst_shadow_ball_func)(const vec4f &center, float radius);
