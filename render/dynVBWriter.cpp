// The shared dynamic vertex buffer: locking, flushing through the draw callback, and the two callbacks.
#include "render/dynVBWriter.h"

#include "platform/debug.h"
#include "render/d3d_vbuf.h"

// Streams vertices through one buffer that is either locked for writing or unlocked for drawing,
// and startPtr tells which. A cycle runs start, writes at writePos, flush(false) when the room
// runs out and flush(true) at the end; the callback given to start turns the count into a draw
// call. create has to come before start.
DynVBWriter common_vb_writer;

void DynVBWriter::create(int bytes)
{
    G_ASSERT(!startPtr);
    destroy_vb(vb);
    vb = create_vb(bytes, 0);
    if (!vb)
        fatal("can't create dynamic VB of size %d", bytes);
    size = bytes;
    writePos = startPtr = nullptr;
    numPrims = 0;
    renderFunc = nullptr;
}

void DynVBWriter::release()
{
    G_ASSERT(!startPtr);
    destroy_vb(vb);
    vb = nullptr;
}

void DynVBWriter::start(DynVBRenderFunc func, int param)
{
    G_ASSERT(!startPtr);
    G_ASSERT(vb);
    startPtr = (uint8_t *)lock_vb(vb, 0, 0);
    G_ASSERT(startPtr);
    writePos = startPtr;
    numPrims = 0;
    renderFunc = func;
    renderParam = param;
}

void DynVBWriter::flush(bool final)
{
    // With nothing written, a non-final call keeps the lock, while a final call still goes on to
    // unlock the buffer and end the cycle.
    if (numPrims == 0 && (!final || !startPtr))
        return;
    if (numPrims > 0 && final && !startPtr)
        return;
    G_ASSERT(startPtr && renderFunc);
    // The unlock has to come before the callback, which draws from this buffer.
    unlock_vb(vb);
    writePos = startPtr = nullptr;
    if (numPrims > 0)
        renderFunc(numPrims, renderParam);
    numPrims = 0;
    if (final)
    {
        renderFunc = nullptr;
        return;
    }
    startPtr = (uint8_t *)lock_vb(vb, 0, 0);
    G_ASSERT(startPtr);
    writePos = startPtr;
}

void close_common_vb_writer()
{
    DynVBWriter &w = common_vb_writer;
    if (w.startPtr)
        unlock_vb(w.vb);
    w.writePos = w.startPtr = nullptr;
    w.numPrims = 0;
    w.renderFunc = nullptr;
    w.release();
}

void draw_prim_callback(int count, int param)
{
    draw_prim(param, 0, count);
}

void draw_instanced_callback(int count, int param)
{
    set_instancing(count);
    draw_indexed(PT_TRIANGLELIST, 0, 0, instanced_param_vertices(param), 0, instanced_param_triangles(param));
}

int make_instanced_param(int num_vertices, int num_triangles)
{
    if (num_vertices < 0 || num_vertices > 0xFFFF || num_triangles < 0 || num_triangles > 0xFFFF)
        fatal("instanced geometry of %d vertices and %d triangles does not fit the draw parameter", num_vertices,
              num_triangles);
    // Unsigned arithmetic keeps a count of 32768 or more out of a signed shift; 4 vertices and 2
    // triangles give 0x00040002.
    return int(uint32_t(num_vertices) << 16 | uint32_t(num_triangles));
}
