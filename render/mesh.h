// Meshes: static models read from mesh files into MANAGED buffers, shared by path.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "misc/utils.h"
#include "platform/streams.h"
#include "render/d3d_vbuf.h"

/*  THE MESH FILE (little-endian, packed, no padding)
      0   u32 version 0x12040900
      4   u32 N: bytes of the body
      8   the body:
            shader name               u8 L, L characters, NUL
            high-quality shader name  u8 L, L characters, NUL
            u8 T, T texture names     each u8 L (below 64), L characters, NUL
            u8 S, S shadow spheres    each float x, y, z, radius
            u8 E, E vertex elements   each a 6-byte VDeclElem, no end record
            u32 stride, u32 vertex count V, u32 triangle count F
            stride x V bytes of vertices, F x 3 u16 indices
    Every field must lie inside the body and every index must be below V; anything else is refused. */

enum : uint32_t
{
    MESH_FILE_VERSION = 0x12040900u,
};

struct MeshSphere
{
    float x, y, z, radius;
};

struct Mesh
{
    VertexBuffer *vb;
    IndexBuffer *ib; // numTris x 3 indices
    int stride;
    int numVerts;
    int numTris;
    DynArray<VDeclElem> vsd; // without an end record
    DynArray<char> shaderName;   // below high graphics quality; NUL-terminated
    DynArray<char> hqShaderName; // at gfx_quality 1
    DynArray<TempString<64>> textures; // the first is the one used
    DynArray<char> path;               // full path it was loaded from
    DynArray<MeshSphere> spheres;      // shadow spheres in mesh space
    int refcount;

    // Parses a mesh file from the stream and uploads its buffers; throws InputStream::Exception on any error.
    static Mesh *read(InputStream &s);
    // A new empty mesh on the shared heap (refcount 1).
    static Mesh *create();
    // Frees the buffers, the lists and the mesh itself.
    void destroy();
};

// Loaded meshes in loading order.
extern DynArray<Mesh *> meshes;

// The shared mesh of a file (path relative to the application folder, compared without case); a file that
// cannot be loaded stops the program.
Mesh *get_mesh(const char *path);
// Opens and reads one file; any error stops the program with "Error reading mesh file '%s':\n%s (offset %d)".
Mesh *load_mesh_file(const char *full_path);
// Destroys every loaded mesh and empties the cache (shut-down; the renderers must drop their meshes first).
void close_meshes();

/* ---------------- the reading steps (used by Mesh::read, and by tools and tests without a device) ---------------- */

// Reads the version and the body. The body grows as its bytes arrive, so a size word larger than the stream
// allocates no more than the stream holds before the stream's own read error is thrown.
void read_mesh_body(InputStream &s, DynArray<uint8_t> &body);
// Fills m's names, spheres, elements and counts from a body read from a file at file_offset (positions in the
// exceptions are file offsets); vertex_offset and index_offset receive where the vertex and index bytes start
// in the body. Throws InputStream::Exception when a field runs past the body or an index is not below V.
void parse_mesh_body(Mesh &m, const uint8_t *body, int size, int file_offset, int &vertex_offset, int &index_offset);
