// Meshes: the mesh file reader with its checks, the upload into static buffers and the cache by path.
#include "render/mesh.h"

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "misc/heap.h"
#include "platform/debug.h"
#include "platform/platform.h"

// Loads meshes from files and shares them by path. A request first searches this list; on a miss
// the file's body is read whole into memory, parsed into a new mesh with bounds checks, and its
// vertex and index bytes are copied into device buffers. The parser hands back offsets into the
// body instead of copies, so the body has to outlive the upload. Errors travel as exceptions up to
// load_mesh_file, which reports them and ends the program, so a failed mesh never enters the list.
DynArray<Mesh *> meshes;

// Bytes of one element of each VDeclElem type (1 FLOAT1 .. 7 SHORT4); 0 for types the device does not take.
static int elem_type_bytes(int type)
{
    // The type comes straight from the file, so it is range-checked before it indexes the table.
    static const int bytes[8] = {0, 4, 8, 12, 16, 4, 4, 8};
    return (type >= 1 && type <= 7) ? bytes[type] : 0;
}

/* ---------------- reading ---------------- */

void read_mesh_body(InputStream &s, DynArray<uint8_t> &body)
{
    uint32_t version = 0, n = 0;
    s.read(&version, 4);
    if (version != MESH_FILE_VERSION)
        throw InputStream::Exception("Invalid mesh file version", -1);
    s.read(&n, 4);
    // Keeps the 8 header bytes plus the body within int, so the file offsets in messages cannot
    // overflow.
    if (n > uint32_t(INT_MAX - 8))
        throw InputStream::Exception("Invalid mesh body size", 4);
    body.resize(0);
    const int total = int(n);
    int got = 0;
    while (got < total)
    {
        const int part = total - got < (1 << 20) ? total - got : (1 << 20);
        body.resize(got + part);
        s.read(body.data + got, part);
        got += part;
    }
}

namespace
{
// A cursor over the body that refuses every read past its end; positions in messages are file offsets.
struct BodyReader
{
    const uint8_t *data;
    int size;
    int pos;
    // File offset of the body's first byte; used for messages only, never for access.
    int base;

    [[noreturn]] void fail(const char *msg, int at) const { throw InputStream::Exception(msg, base + at); }

    const uint8_t *take(int64_t n)
    {
        // Compared in 64 bits, so a large product such as stride x vertex count cannot wrap and
        // pass.
        if (n < 0 || n > int64_t(size) - pos)
            fail("Mesh data runs past the end of the body", pos);
        const uint8_t *p = data + pos;
        pos += int(n);
        return p;
    }
    uint8_t u8() { return *take(1); }
    uint32_t u32()
    {
        uint32_t v;
        memcpy(&v, take(4), 4);
        return v;
    }
    // L characters and the NUL that ends them, read together.
    void string(DynArray<char> &out)
    {
        const int at = pos;
        const int len = u8();
        // An empty string still takes one byte here, its NUL.
        const uint8_t *p = take(len + 1);
        if (p[len] != 0)
            fail("Mesh string is not terminated", at);
        out.resize(0);
        out.insert(0, len + 1, (const char *)p);
    }
};
} // namespace

void parse_mesh_body(Mesh &m, const uint8_t *body, int size, int file_offset, int &vertex_offset, int &index_offset)
{
    BodyReader r{body, size, 0, file_offset};
    r.string(m.shaderName);
    r.string(m.hqShaderName);

    const int num_textures = r.u8();
    for (int i = 0; i < num_textures; i++)
    {
        const int at = r.pos;
        const int len = r.u8();
        const char *p = (const char *)r.take(len + 1);
        if (p[len] != 0)
            r.fail("Mesh string is not terminated", at);
        // 63 characters and their NUL are the most a TempString<64> has room for.
        if (len >= 64)
            r.fail("Mesh texture name too long", at);
        TempString<64> name(p, len);
        m.textures.insert(m.textures.size(), 1, &name);
    }

    const int num_spheres = r.u8();
    const uint8_t *sp = r.take(int64_t(num_spheres) * 16);
    m.spheres.resize(num_spheres);
    if (num_spheres)
        memcpy(m.spheres.data, sp, size_t(num_spheres) * 16);

    const int num_elems = r.u8();
    const int elems_at = r.pos;
    const uint8_t *ep = r.take(int64_t(num_elems) * 6);
    m.vsd.resize(num_elems);
    if (num_elems)
        memcpy((void *)m.vsd.data, ep, size_t(num_elems) * 6);

    const int counts_at = r.pos;
    const uint32_t stride = r.u32();
    const uint32_t num_verts = r.u32();
    const uint32_t num_tris = r.u32();
    // These limits make the casts to int below lossless.
    if (stride > 0xFFFF || num_verts > uint32_t(INT_MAX) || num_tris > uint32_t(INT_MAX))
        r.fail("Mesh counts out of range", counts_at);
    // The elements can be checked only now, because the stride follows them in the file. A FLOAT3
    // (12 bytes) at offset 12 needs a stride of at least 24.
    for (int i = 0; i < num_elems; i++)
    {
        const VDeclElem &e = m.vsd[i];
        const int bytes = elem_type_bytes(e.type);
        if (!bytes)
            r.fail("Invalid vertex element type", elems_at + i * 6);
        if (int(e.offset) + bytes > int(stride))
            r.fail("Vertex element lies outside the vertex stride", elems_at + i * 6);
    }
    m.stride = int(stride);
    m.numVerts = int(num_verts);
    m.numTris = int(num_tris);

    vertex_offset = r.pos;
    // Checks the vertex block without copying it. Passing also proves that stride x count fits in
    // an int, which Mesh::read relies on when it multiplies them.
    r.take(int64_t(stride) * num_verts);
    index_offset = r.pos;
    const uint8_t *ip = r.take(int64_t(num_tris) * 6);
    for (int64_t i = 0; i < int64_t(num_tris) * 3; i++)
    {
        uint16_t idx;
        // Copied out because the strings before it can leave the index block at an odd address.
        memcpy(&idx, ip + i * 2, 2);
        // With no vertices every index fails, so such a mesh can have no triangles either.
        if (idx >= num_verts)
            r.fail("Vertex index out of range", index_offset + int(i * 2));
    }
}

Mesh *Mesh::create()
{
    void *p = dlmalloc(sizeof(Mesh));
    G_ASSERT(p);
    // vb and ib must be null until read creates them, since destroy may run on a mesh abandoned
    // halfway.
    memset(p, 0, sizeof(Mesh));
    Mesh *m = new (p) Mesh();
    m->refcount = 1;
    return m;
}

// Undoes create step by step: explicit destructor, then dlfree, to match the placement new on
// dlmalloc memory. The reference count is not consulted.
void Mesh::destroy()
{
    destroy_vb(vb);
    destroy_ib(ib);
    this->~Mesh();
    dlfree(this);
}

Mesh *Mesh::read(InputStream &s)
{
    DynArray<uint8_t> body;
    // Done before create, so an exception here leaves no mesh to clean up.
    read_mesh_body(s, body);

    Mesh *m = create();
    try
    {
        int vofs = 0, iofs = 0;
        parse_mesh_body(*m, body.data, body.size(), 8, vofs, iofs);

        const int vbytes = m->stride * m->numVerts;
        m->vb = create_vb(vbytes, 1);
        if (!m->vb)
            throw InputStream::Exception("Can't create vertex buffer", -1);
        void *vp = lock_vb(m->vb, 0, 0);
        if (!vp)
            throw InputStream::Exception("Can't lock vertex buffer", -1);
        memcpy(vp, body.data + vofs, size_t(vbytes));
        unlock_vb(m->vb);

        // The buffer is sized in indices and the copy below in bytes: 100 triangles are 300
        // indices and 600 bytes.
        m->ib = create_ib(m->numTris * 3, 1);
        if (!m->ib)
            throw InputStream::Exception("Can't create index buffer", -1);
        void *ip = lock_ib(m->ib, 0, 0);
        if (!ip)
            throw InputStream::Exception("Can't lock index buffer", -1);
        memcpy(ip, body.data + iofs, size_t(m->numTris) * 6);
        unlock_ib(m->ib);
    }
    catch (...)
    {
        // Frees whatever was built so far, then passes the same exception on to the caller.
        m->destroy();
        throw;
    }
    return m;
}

/* ---------------- files and the cache ---------------- */

Mesh *load_mesh_file(const char *full_path)
{
    try
    {
        FileInputStream s;
        if (!s.open(full_path, "rb"))
            throw InputStream::Exception("Can't open file", -1);
        Mesh *m = Mesh::read(s);
        const int len = (int)strlen(full_path);
        // The extra character is the NUL, which the strcasecmp in get_mesh needs.
        m->path.insert(0, len + 1, full_path);
        s.close();
        return m;
    }
    catch (const InputStream::Exception &e)
    {
        fatal("Error reading mesh file '%s':\n%s (offset %d)", full_path, e.message, e.position);
    }
}

Mesh *get_mesh(const char *path)
{
    TempString<260> full = make_full_path(path);
    for (int i = 0; i < meshes.size(); i++)
        if (strcasecmp(meshes[i]->path.data, full) == 0)
        {
            // A hit adds a reference; a newly loaded mesh already has its count at 1 from create.
            meshes[i]->refcount++;
            return meshes[i];
        }
    Mesh *m = load_mesh_file(full);
    meshes.insert(meshes.size(), 1, &m);
    return m;
}

void close_meshes()
{
    // Reference counts are ignored, so pointers still held elsewhere dangle after this.
    for (int i = 0; i < meshes.size(); i++)
        meshes[i]->destroy();
    DynArray<Mesh *> empty;
    meshes = static_cast<DynArray<Mesh *> &&>(empty);
}
