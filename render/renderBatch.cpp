// Render batches: grouping of items by state and screen overlap, drawing through the shared vertex writer.
#include "render/renderBatch.h"

#include <cstring>

#include "platform/debug.h"
#include "render/d3d_misc.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/dynVBWriter.h"

/* ---------------- batch states ---------------- */

BaseRenderBatchState::BaseRenderBatchState(Shader *s, DevDecl *d, int st, Texture *t)
    : shader(s), vdecl(d), stride(st), texture(t)
{
}

// Leaves stride as it was; only the three pointers are cleared.
void BaseRenderBatchState::reset()
{
    shader = nullptr;
    vdecl = nullptr;
    texture = nullptr;
}

// Sets only what differs from the state applied just before; a null previous, as for the first
// group of a render, sets all three. Stride is not compared here.
void BaseRenderBatchState::apply(const BaseRenderBatchState *previous)
{
    if (!previous || previous->shader != shader)
        set_shader(shader);
    if (!previous || previous->vdecl != vdecl)
        set_vertex_decl(vdecl);
    if (!previous || previous->texture != texture)
        set_texture(0, texture);
}

void BaseRenderBatchState::end()
{
    common_vb_writer.flush(true);
}

void StdRenderBatchState::apply(const BaseRenderBatchState *previous)
{
    BaseRenderBatchState::apply(previous);
    // Bound on every apply because the base comparison does not cover the stride. The writer must
    // be started here too, since render asserts on it before copying an item.
    set_vb(0, common_vb_writer.vb, 0, stride);
    common_vb_writer.start(draw_prim_callback, PT_TRIANGLELIST);
}

/* ---------------- batches ---------------- */

RenderBatch::RenderBatch(unsigned block_size) : arena(block_size, 0)
{
}

RenderBatch::~RenderBatch()
{
    groups = DynArray<Group>();
    arena.freeAll();
}

void *RenderBatch::add(BaseRenderBatchState *state, float x0, float y0, float x1, float y1, int bytes,
                       int prim_count)
{
    G_ASSERT(bytes>=0);
    Item *ne = (Item *)arena.alloc(size_t(bytes) + sizeof(Item), 4);
    G_ASSERT(ne);
    ne->rect[0] = x0, ne->rect[1] = y0, ne->rect[2] = x1, ne->rect[3] = y1;
    ne->bytes = bytes;
    ne->numPrims = prim_count;
    ne->next = nullptr;

    // Searches from the newest group back for one with the same state pointer. Joining an older
    // group draws the item before all later groups, so it may pass only groups whose items it does
    // not overlap. With groups A, B, a new A item clear of B's items joins A; if it overlaps one,
    // a third group is opened.
    for (int gi = groups.size() - 1; gi >= 0; gi--)
    {
        Group &g = groups[gi];
        if (g.state == state)
        {
            if (x0 < g.bbox[0]) g.bbox[0] = x0;
            if (y0 < g.bbox[1]) g.bbox[1] = y0;
            if (x1 > g.bbox[2]) g.bbox[2] = x1;
            if (y1 > g.bbox[3]) g.bbox[3] = y1;
            g.last->next = ne;
            g.last = ne;
            return ne + 1;
        }
        // The group's box is a cheap first test; it may cover gaps between items, so a hit is
        // checked item by item.
        if (!batch_rects_overlap(ne->rect, g.bbox))
            continue;
        bool blocked = false;
        for (Item *it = g.first; it && !blocked; it = it->next)
            blocked = batch_rects_overlap(ne->rect, it->rect);
        if (blocked)
            break;
    }

    Group g = {{x0, y0, x1, y1}, state, ne, ne};
    groups.append(g);
    // The payload lies right behind the header; the caller fills it before render copies it.
    return ne + 1;
}

void RenderBatch::render()
{
    DynVBWriter &w = common_vb_writer;
    const BaseRenderBatchState *previous = nullptr;
    for (int gi = 0; gi < groups.size(); gi++)
    {
        Group &g = groups[gi];
        g.state->apply(previous);
        for (Item *it = g.first; it; it = it->next)
        {
            // A state whose apply does not start the writer cannot take items.
            G_ASSERT(w.startPtr);
            if (it->bytes > w.bytesLeft())
            {
                // An item is never split: the buffer is flushed first, and one that still does not
                // fit is fatal.
                w.flush(false);
                if (it->bytes > w.bytesLeft())
                    fatal("batch vertex buffer is not large enough");
            }
            memcpy(w.writePos, it + 1, size_t(it->bytes));
            w.writePos += it->bytes;
            w.numPrims += it->numPrims;
        }
        g.state->end();
        previous = g.state;
    }
}

void RenderBatch::clear()
{
    // Groups point into the arena, so both are emptied together; pointers returned by add end
    // here.
    groups.resize(0);
    arena.rewind();
}
