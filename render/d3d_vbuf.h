// Vertex and index buffer tables, vertex declarations from the program's element records, instancing and draws.
#pragma once

#include <cstdint>

#include "render/glDevice.h"

// One slot of a table of MAX_BUFFERS. Dynamic buffers (flags bit 0 clear) lose their device buffer at a reset and
// get an empty one of the same size after it.
struct VertexBuffer
{
    DevBuffer *buf;
    int size;
    int flags;
    bool used;
};

// The same for 16-bit indices; size is the index count x 2.
struct IndexBuffer
{
    DevBuffer *buf;
    int size;
    int flags;
    bool used;
};

enum
{
    MAX_BUFFERS = 1000,
    MAX_VDECL_LEN = 32,
    MAX_VDECLS = 64,
};

// The program's vertex-element record, as stored in mesh files: 6 bytes, little-endian, packed. Types 1 FLOAT1,
// 2 FLOAT2, 3 FLOAT3, 4 FLOAT4, 5 D3DCOLOR, 6 SHORT2, 7 SHORT4; usages 0 POSITION, 1 NORMAL, 2 COLOR, 3 TEXCOORD,
// others TANGENT. A list ends with a record whose stream is 0xFF.
struct __attribute__((packed)) VDeclElem
{
    uint16_t offset;
    uint8_t stream;
    uint8_t type;
    uint8_t usage;
    uint8_t usageIndex;
};
static_assert(sizeof(VDeclElem) == 6);

VertexBuffer *create_vb(int size, int flags);
void destroy_vb(VertexBuffer *vb);
// size 0 reaches to the end of the buffer.
void *lock_vb(VertexBuffer *vb, int offset, int size);
void unlock_vb(VertexBuffer *vb);
void set_vb(int stream, VertexBuffer *vb, int offset, int stride);

IndexBuffer *create_ib(int count, int flags);
void destroy_ib(IndexBuffer *ib);
void *lock_ib(IndexBuffer *ib, int offset, int size);
void unlock_ib(IndexBuffer *ib);
void set_ib(IndexBuffer *ib);

void release_reset_buffers();
void recreate_reset_buffers();
void release_all_buffers();
// Slots in use (for leak checks).
int used_vb_slots();
int used_ib_slots();

DevDecl *get_vertex_decl(const VDeclElem *list);
void set_vertex_decl(DevDecl *decl);
void release_vertex_decls();

// n above 0: n instances of stream 0's geometry with stream 1 read once per instance; otherwise plain draws.
void set_instancing(int n);
void draw_indexed(int type, int base_vertex, int min_index, int num_vertices, int start_index, int prim_count);
void draw_prim(int type, int start_vertex, int prim_count);
void flush_gpu();
unsigned get_free_texmem();
