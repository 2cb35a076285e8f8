// Render batches: deferred 2D draw items grouped by batch state, and the batch states.
#pragma once

#include "cont/accumAlloc.h"
#include "cont/dynArray.h"

struct DevDecl;
struct Shader;
struct Texture;

// What a group of batch items is drawn with. Nothing is owned.
class BaseRenderBatchState
{
public:
    Shader *shader;
    DevDecl *vdecl; // from get_vertex_decl
    int stride;     // bytes per vertex
    Texture *texture; // stage 0

    BaseRenderBatchState(Shader *shader, DevDecl *vdecl, int stride, Texture *texture);
    virtual ~BaseRenderBatchState() = default;
    // Shader, declaration and texture become null; the stride is kept.
    virtual void reset();
    // Binds each of shader, declaration and texture unless previous holds the same.
    virtual void apply(const BaseRenderBatchState *previous);
    // A final flush of common_vb_writer.
    virtual void end();
};

// Also binds the writer's buffer on stream 0 and starts it for triangle lists.
class StdRenderBatchState : public BaseRenderBatchState
{
public:
    using BaseRenderBatchState::BaseRenderBatchState;
    void apply(const BaseRenderBatchState *previous) override;
};

/*  Items join the newest group of their state unless a newer group of another state holds an item that
    overlaps them; then they start a new group at the end. So groups are drawn in order and two overlapping
    items of different states keep their order. An item is a 32-byte header followed by its vertex bytes. */
class RenderBatch
{
public:
    struct Item
    {
        float rect[4]; // x0, y0, x1, y1
        int bytes;
        int numPrims;
        Item *next;
    };
    static_assert(sizeof(Item) == 32);

    struct Group
    {
        float bbox[4];
        BaseRenderBatchState *state;
        Item *first;
        Item *last;
    };

    AccumAlloc arena;
    DynArray<Group> groups;

    explicit RenderBatch(unsigned block_size = 32768);
    ~RenderBatch();
    RenderBatch(const RenderBatch &) = delete;
    RenderBatch &operator=(const RenderBatch &) = delete;

    // Room for bytes of vertices (prim_count primitives) that the caller fills, 16-byte aligned.
    void *add(BaseRenderBatchState *state, float x0, float y0, float x1, float y1, int bytes, int prim_count);
    // Draws every group in order through common_vb_writer; the items stay.
    void render();
    // Empties the batch, keeping the group capacity and the arena's blocks.
    void clear();
};

// Overlap of rectangle r with box b: touching b's right or bottom (x1, y1) edge counts, its left or top does not.
inline bool batch_rects_overlap(const float r[4], const float b[4])
{
    return r[0] <= b[2] && r[1] <= b[3] && r[2] > b[0] && r[3] > b[1];
}
