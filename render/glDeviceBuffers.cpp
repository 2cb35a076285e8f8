// The device layer's vertex and index buffers, vertex declarations and streams.
#include "render/glDeviceLocal.h"

using namespace gldev;

/* ---------------- buffers ---------------- */

static DevResult create_buffer(int size, uint32_t usage, DevPool pool, bool index, DevBuffer **out)
{
    *out = nullptr;
    if (!dev_context || size < 1 || (pool != DEVPOOL_DEFAULT && pool != DEVPOOL_MANAGED))
        return DEV_E_INVALIDCALL;
    // Dynamic buffers are accepted only in the default pool; a managed one is refused before
    // anything is created.
    if ((usage & DEVUSAGE_DYNAMIC) && pool != DEVPOOL_DEFAULT)
        return DEV_E_INVALIDCALL;
    // A simulated failure returns before the first GL call, so it leaves nothing to undo.
    if (fault_hit(index ? DEVFAULT_INDEX_BUFFER : DEVFAULT_VERTEX_BUFFER))
        return DEV_E_OUTOFVIDEOMEMORY;
    // Errors left by earlier calls are dropped here, so that gl_result below reports on this
    // buffer's creation alone.
    clear_gl_errors();
    GLuint id = 0;
    glCreateBuffers(1, &id);
    // Storage is allocated without data, so the contents are undefined until a lock writes them.
    glNamedBufferData(id, size, nullptr, (usage & DEVUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    DevResult r = gl_result();
    if (dev_failed(r))
    {
        glDeleteBuffers(1, &id);
        return r;
    }
    DevBuffer *b = (DevBuffer *)dlmalloc(sizeof(DevBuffer));
    memset(b, 0, sizeof(*b));
    b->id = id;
    b->size = size;
    b->usage = usage;
    b->pool = pool;
    b->index = index;
    // The live counts are kept per pool, and dev_release_buffer takes one off the same counter.
    if (pool == DEVPOOL_DEFAULT)
        live.buffers_default++;
    else
        live.buffers_managed++;
    *out = b;
    return DEV_OK;
}

DevResult dev_create_vertex_buffer(int size, uint32_t usage, DevPool pool, DevBuffer **out)
{
    return create_buffer(size, usage, pool, false, out);
}

DevResult dev_create_index_buffer(int size, uint32_t usage, DevPool pool, DevBuffer **out)
{
    return create_buffer(size, usage, pool, true, out);
}

void dev_release_buffer(DevBuffer *b)
{
    if (!b || !dev_context)
        return;
    // One buffer may feed several streams, so the loop clears each match instead of stopping at
    // the first. The dirty flag makes the next draw rebind them.
    for (int i = 0; i < DEV_MAX_STREAMS; i++)
        if (streams[i].buf == b)
        {
            streams[i].buf = nullptr;
            bindings_dirty = true;
        }
    if (indices == b)
    {
        indices = nullptr;
        // The index binding is changed in the vertex array at once; bindings_dirty covers only the
        // vertex streams.
        glVertexArrayElementBuffer(vao, 0);
    }
    if (b->locked)
        glUnmapNamedBuffer(b->id);
    glDeleteBuffers(1, &b->id);
    if (b->pool == DEVPOOL_DEFAULT)
        live.buffers_default--;
    else
        live.buffers_managed--;
    dlfree(b);
}

int dev_buffer_size(DevBuffer *b) { return b ? b->size : 0; }

DevResult dev_lock_buffer(DevBuffer *b, int offset, int size, uint32_t flags, void **out)
{
    *out = nullptr;
    // A buffer can be locked once at a time. An offset equal to the size passes here, but leaves
    // no bytes and fails the range check below.
    if (!b || !dev_context || b->locked || offset < 0 || size < 0 || offset > b->size)
        return DEV_E_INVALIDCALL;
    // Size 0 means the rest of the buffer: offset 64 in a 256-byte buffer maps 192 bytes.
    if (size == 0)
        size = b->size - offset;
    // Comparing with the remaining bytes avoids the sum offset + size, which could overflow an
    // int.
    if (size < 1 || size > b->size - offset)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_LOCK))
        return DEV_E_INVALIDCALL;
    GLbitfield access = GL_MAP_WRITE_BIT;
    // Discard lets the driver drop the old contents instead of waiting for draws that still read
    // them. It wins when both flags are given. Without a wait, under no-overwrite, the caller must
    // keep off bytes that pending draws use.
    if (flags & DEVLOCK_DISCARD)
        access |= GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (flags & DEVLOCK_NOOVERWRITE)
        access |= GL_MAP_UNSYNCHRONIZED_BIT;
    if (!(b->usage & DEVUSAGE_WRITEONLY) && !(flags & DEVLOCK_DISCARD))
        access |= GL_MAP_READ_BIT;
    void *p = glMapNamedBufferRange(b->id, offset, size, access);
    if (!p)
    {
        // The failed map's GL error is consumed here, so a later check does not blame another call
        // for it.
        clear_gl_errors();
        return DEV_E_INVALIDCALL;
    }
    b->locked = true;
    *out = p;
    return DEV_OK;
}

DevResult dev_unlock_buffer(DevBuffer *b)
{
    if (!b || !b->locked)
        return DEV_E_INVALIDCALL;
    glUnmapNamedBuffer(b->id);
    b->locked = false;
    return DEV_OK;
}

/* ---------------- declarations and streams ---------------- */

int dev_attribute_location(uint8_t usage, uint8_t usage_index)
{
    // The ranges fill locations 0 to 15 without overlap: texture coordinate 3 gets 4 + 3 = 7,
    // colour 1 gets 3. A result of -1 means the element is skipped when prepare_draw sets up the
    // attributes.
    switch (usage)
    {
    case DECLUSAGE_POSITION: return usage_index == 0 ? 0 : -1;
    case DECLUSAGE_NORMAL: return usage_index == 0 ? 1 : -1;
    case DECLUSAGE_COLOR: return usage_index < 2 ? 2 + usage_index : -1;
    case DECLUSAGE_TEXCOORD: return usage_index < 8 ? 4 + usage_index : -1;
    case DECLUSAGE_TANGENT: return usage_index < 4 ? 12 + usage_index : -1;
    default: return -1;
    }
}

bool gldev::attrib_format(uint8_t type, AttribFormat &f)
{
    // Each entry gives component count, GL type, normalization and size in bytes. The byte size is
    // what the draw checks use to find an element's end, so it must agree with the first two.
    switch (type)
    {
    case DECLTYPE_FLOAT1: f = {1, GL_FLOAT, GL_FALSE, 4}; return true;
    case DECLTYPE_FLOAT2: f = {2, GL_FLOAT, GL_FALSE, 8}; return true;
    case DECLTYPE_FLOAT3: f = {3, GL_FLOAT, GL_FALSE, 12}; return true;
    case DECLTYPE_FLOAT4: f = {4, GL_FLOAT, GL_FALSE, 16}; return true;
    // GL_BGRA stands in the place of the component count: it makes GL read four bytes stored blue
    // first and deliver them as RGBA. GL allows this with normalized data only.
    case DECLTYPE_D3DCOLOR: f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    // Not normalized, so a byte of 255 reaches the program as 255.0; the UBYTE4N entry below turns
    // it into 1.0.
    case DECLTYPE_UBYTE4: f = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
    case DECLTYPE_SHORT2: f = {2, GL_SHORT, GL_FALSE, 4}; return true;
    case DECLTYPE_SHORT4: f = {4, GL_SHORT, GL_FALSE, 8}; return true;
    case DECLTYPE_UBYTE4N: f = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case DECLTYPE_SHORT2N: f = {2, GL_SHORT, GL_TRUE, 4}; return true;
    case DECLTYPE_SHORT4N: f = {4, GL_SHORT, GL_TRUE, 8}; return true;
    case DECLTYPE_USHORT2N: f = {2, GL_UNSIGNED_SHORT, GL_TRUE, 4}; return true;
    case DECLTYPE_USHORT4N: f = {4, GL_UNSIGNED_SHORT, GL_TRUE, 8}; return true;
    case DECLTYPE_FLOAT16_2: f = {2, GL_HALF_FLOAT, GL_FALSE, 4}; return true;
    case DECLTYPE_FLOAT16_4: f = {4, GL_HALF_FLOAT, GL_FALSE, 8}; return true;
    default: return false;
    }
}

DevResult dev_create_vertex_decl(const DevVertexElement *elements, DevDecl **out)
{
    *out = nullptr;
    if (!dev_context || !elements)
        return DEV_E_INVALIDCALL;
    // Elements no program input reads (no attribute location) are valid and left unbound; a usage and index
    // pair may appear once.
    int n = 0;
    // The scan stops one short of the array's capacity, which keeps room for the end element in
    // the copy.
    while (n < DEV_MAX_DECL_ELEMENTS - 1 && elements[n].stream != 0xff)
    {
        const DevVertexElement &e = elements[n];
        AttribFormat f;
        // 2047 is the largest relative attribute offset that GL guarantees to accept.
        if (e.stream >= DEV_MAX_STREAMS || !attrib_format(e.type, f) || e.offset > 2047 || e.usage > 13)
            return DEV_E_INVALIDCALL;
        for (int j = 0; j < n; j++)
            if (elements[j].usage == e.usage && elements[j].usage_index == e.usage_index)
                return DEV_E_INVALIDCALL;
        n++;
    }
    // The scan also ends when the list is too long; without an end element at this position the
    // declaration is refused.
    if (elements[n].stream != 0xff)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_DECL))
        return DEV_E_OUTOFMEMORY;
    DevDecl *d = (DevDecl *)dlmalloc(sizeof(DevDecl));
    memset(d, 0, sizeof(*d));
    memcpy(d->el, elements, sizeof(DevVertexElement) * n);
    d->el[n] = {0xff, 0, DECLTYPE_UNUSED, 0, 0, 0};
    // The count includes the end element, so loops over the real elements run to count - 1.
    d->count = n + 1;
    live.decls++;
    *out = d;
    return DEV_OK;
}

void dev_release_vertex_decl(DevDecl *d)
{
    if (!d || d->internal)
        return;
    if (cur_decl == d)
        cur_decl = nullptr;
    // prepare_draw recognizes the last applied declaration by its address. A new one allocated at
    // the same address would pass for it and keep the old formats, so the pointer is cleared.
    if (formats_decl == d)
        formats_decl = nullptr, formats_dirty = true;
    live.decls--;
    dlfree(d);
}

DevResult dev_get_declaration(DevDecl *d, DevVertexElement *elements, int *count)
{
    if (!d || !count)
        return DEV_E_INVALIDCALL;
    // A null elements pointer asks for the count alone, so a caller can size its array first; that
    // count includes the end element.
    if (elements)
        memcpy(elements, d->el, sizeof(DevVertexElement) * d->count);
    *count = d->count;
    return DEV_OK;
}

DevResult dev_set_vertex_decl(DevDecl *d)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    // Setting the same declaration again costs no new attribute set-up. Null is accepted too, but
    // draws are refused until a declaration is set.
    if (cur_decl != d)
        formats_dirty = true;
    cur_decl = d;
    return DEV_OK;
}

DevResult dev_set_fvf(uint32_t fvf)
{
    if (!dev_context || fvf != FVF_XYZ)
        return DEV_E_INVALIDCALL;
    return dev_set_vertex_decl(xyz_decl);
}

DevResult dev_set_stream_source(int stream, DevBuffer *b, int offset, int stride)
{
    // Only the form of the arguments is checked; whether the buffer is long enough is tested at
    // draw time, when the vertex range is known.
    if (!dev_context || stream < 0 || stream >= DEV_MAX_STREAMS || offset < 0 || stride < 0 || stride > 2048 ||
        (b && b->index))
        return DEV_E_INVALIDCALL;
    streams[stream].buf = b;
    streams[stream].offset = b ? offset : 0;
    streams[stream].stride = b ? stride : 0;
    bindings_dirty = true;
    return DEV_OK;
}

DevResult dev_set_stream_source_freq(int stream, uint32_t setting)
{
    if (!dev_context || stream < 0 || stream >= DEV_MAX_STREAMS)
        return DEV_E_INVALIDCALL;
    // The top two bits select the kind, the low 30 hold a count: instances to draw for indexed
    // data, instances per step for instance data.
    uint32_t kind = setting & (3u << 30), n = setting & 0x3fffffffu;
    if (kind == (3u << 30) || n == 0 || (kind == STREAMSOURCE_INDEXEDDATA && stream != 0))
        return DEV_E_INVALIDCALL;
    // Without a kind bit, 1 is the only valid setting, which is plain per-vertex reading.
    if (kind == 0 && n != 1)
        return DEV_E_INVALIDCALL;
    streams[stream].freq = setting;
    bindings_dirty = true;
    return DEV_OK;
}

DevResult dev_set_indices(DevBuffer *b)
{
    if (!dev_context || (b && !b->index))
        return DEV_E_INVALIDCALL;
    indices = b;
    glVertexArrayElementBuffer(vao, b ? b->id : 0);
    return DEV_OK;
}
