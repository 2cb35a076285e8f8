// The shared dynamic vertex buffer that per-frame geometry streams through, and its draw callbacks.
#pragma once

#include <cstdint>

struct VertexBuffer;

// Draws count primitives (or instances) from the buffer's start; param is the one given to start.
typedef void (*DynVBRenderFunc)(int count, int param);

/*  Writing protocol: after start (or a batch state's apply), a writer needing n more bytes calls flush(false)
    when (writePos - startPtr) + n > size, writes the vertices at writePos, advances writePos by n and adds the
    primitives (or instances) written to numPrims; at the end it calls flush(true). */
struct DynVBWriter
{
    uint8_t *writePos = nullptr; // null while unlocked
    int numPrims = 0;
    uint8_t *startPtr = nullptr; // null while unlocked
    VertexBuffer *vb = nullptr;
    int size = 0;
    DynVBRenderFunc renderFunc = nullptr; // null while no writing is active
    int renderParam = 0;

    // (Re)creates the buffer; only while unlocked. A buffer that cannot be made is fatal.
    void create(int size);
    // Only while unlocked; safe without a buffer.
    void release();
    // Locks the whole buffer (discarding its content) for writing.
    void start(DynVBRenderFunc func, int param);
    // Draws what was written; not final: relocks a fresh buffer and goes on with the same callback.
    void flush(bool final);

    int bytesLeft() const { return size - int(writePos - startPtr); }
};

extern DynVBWriter common_vb_writer;

// Shut-down: drops a lock still held (a fatal error may strike mid-frame) without drawing, then releases.
void close_common_vb_writer();

enum
{
    COMMON_VB_SIZE = 65536
};

// draw_prim(param, 0, count): param 4 for triangle lists, 2 for line lists.
void draw_prim_callback(int count, int param);
// count instances of the geometry packed in param (make_instanced_param) from the bound index buffer.
void draw_instanced_callback(int count, int param);

// The param of draw_instanced_callback: vertex count in the high 16 bits, triangle count in the low 16 bits.
// Counts outside 0..65535 do not fit and are fatal.
int make_instanced_param(int num_vertices, int num_triangles);
inline int instanced_param_vertices(int param) { return int(uint32_t(param) >> 16); }
inline int instanced_param_triangles(int param) { return param & 0xFFFF; }
