// Vertex and index buffer tables, the vertex-declaration cache, instancing, draw wrappers and the GPU flush.
#include "render/d3d_vbuf.h"

#include <cstring>
#include <sched.h>

#include "platform/debug.h"
#include "platform/platform.h"
#include "render/d3d_render.h"

// Hands out slots from two fixed tables of vertex and index buffers and passes locking, binding
// and drawing on to the device layer. A slot's address is the caller's handle and outlives a
// device reset: release_reset_buffers drops the device buffers of the dynamic slots, and
// recreate_reset_buffers later puts new ones into the same slots. Vertex declarations are shared
// through a third table, which get_vertex_decl fills on demand and release_vertex_decls empties. A
// buffer that cannot be made is logged and yields null, while a failed declaration or draw goes to
// fatal.
static VertexBuffer vbs[MAX_BUFFERS];
static IndexBuffer ibs[MAX_BUFFERS];
static DevDecl *vdecls[MAX_VDECLS];

// These three helpers read the same flag bit and must agree. As in Direct3D 9, a discarding lock
// is meant for dynamic buffers only, and dynamic buffers cannot live in the managed pool.
static uint32_t buffer_usage(int flags) { return (flags & 1) ? DEVUSAGE_WRITEONLY : DEVUSAGE_DYNAMIC | DEVUSAGE_WRITEONLY; }
static DevPool buffer_pool(int flags) { return (flags & 1) ? DEVPOOL_MANAGED : DEVPOOL_DEFAULT; }
// Locking a dynamic buffer discards its old contents, even when only a range is asked for, so the
// caller has to write again whatever it is going to draw.
static uint32_t lock_flags(int flags) { return (flags & 1) ? DEVLOCK_NOSYSLOCK : DEVLOCK_DISCARD | DEVLOCK_NOSYSLOCK; }

/* ---------------- buffers ---------------- */

template <class B>
static B *create_buffer(B *table, int bytes, int flags, bool index)
{
    G_ASSERT(d3d);
    B *b = nullptr;
    for (int i = 0; i < MAX_BUFFERS; i++)
        if (!table[i].used)
        {
            b = &table[i];
            break;
        }
    if (!b)
    {
        debug(index ? "reached MAX_BUFFERS for IB" : "reached MAX_BUFFERS for VB");
        return nullptr;
    }
    // Size and flags are kept because recreate_reset_buffers builds the replacement from them. On
    // a failure below they stay behind, which does no harm: used is still false, so the slot
    // counts as free and the next creation overwrites them.
    b->size = bytes;
    b->flags = flags;
    DevResult r = index ? dev_create_index_buffer(bytes, buffer_usage(flags), buffer_pool(flags), &b->buf)
                        : dev_create_vertex_buffer(bytes, buffer_usage(flags), buffer_pool(flags), &b->buf);
    if (dev_failed(r))
    {
        debug(index ? "error creating IB (code 0x%08X)" : "error creating VB (code 0x%08X)", (unsigned)r);
        b->buf = nullptr;
        return nullptr;
    }
    b->used = true;
    return b;
}

template <class B>
static void destroy_buffer(B *b)
{
    if (!b)
        return;
    if (b->buf)
        dev_release_buffer(b->buf);
    // Clearing buf as well as used makes a second destroy of the same slot harmless and lets
    // release_all_buffers run over slots that were never filled.
    b->buf = nullptr;
    b->used = false;
}

template <class B>
static void *lock_buffer(B *b, int offset, int size)
{
    // A slot can be in use without a device buffer, between the two reset steps or after a failed
    // recreation. Callers therefore have to expect null here; the matching unlock then does
    // nothing.
    if (!b || !b->buf)
        return nullptr;
    void *p = nullptr;
    if (dev_failed(dev_lock_buffer(b->buf, offset, size, lock_flags(b->flags), &p)))
        return nullptr;
    return p;
}

VertexBuffer *create_vb(int size, int flags) { return create_buffer(vbs, size, flags, false); }
void destroy_vb(VertexBuffer *vb) { destroy_buffer(vb); }
void *lock_vb(VertexBuffer *vb, int offset, int size) { return lock_buffer(vb, offset, size); }

void unlock_vb(VertexBuffer *vb)
{
    if (vb && vb->buf)
        dev_unlock_buffer(vb->buf);
}

void set_vb(int stream, VertexBuffer *vb, int offset, int stride)
{
    dev_set_stream_source(stream, vb ? vb->buf : nullptr, offset, stride);
}

// Indices are 16-bit, so the slot stores bytes: 300 indices give a size of 600. lock_ib takes its
// offset and size in bytes too, not in indices.
IndexBuffer *create_ib(int count, int flags) { return create_buffer(ibs, count * 2, flags, true); }
void destroy_ib(IndexBuffer *ib) { destroy_buffer(ib); }
void *lock_ib(IndexBuffer *ib, int offset, int size) { return lock_buffer(ib, offset, size); }

void unlock_ib(IndexBuffer *ib)
{
    if (ib && ib->buf)
        dev_unlock_buffer(ib->buf);
}

void set_ib(IndexBuffer *ib) { dev_set_indices(ib ? ib->buf : nullptr); }

void release_reset_buffers()
{
    // Unbind the indices and all 16 streams first, so that the device does not go on using a
    // buffer released below.
    dev_set_indices(nullptr);
    for (int i = 0; i < 16; i++)
        dev_set_stream_source(i, nullptr, 0, 0);
    // Only buf is cleared. used, size and flags stay, which keeps the slot reserved for its owner
    // and tells recreate_reset_buffers what to make.
    for (int i = 0; i < MAX_BUFFERS; i++)
        if (vbs[i].buf && !(vbs[i].flags & 1))
        {
            dev_release_buffer(vbs[i].buf);
            vbs[i].buf = nullptr;
        }
    for (int i = 0; i < MAX_BUFFERS; i++)
        if (ibs[i].buf && !(ibs[i].flags & 1))
        {
            dev_release_buffer(ibs[i].buf);
            ibs[i].buf = nullptr;
        }
}

void recreate_reset_buffers()
{
    // Expects release_reset_buffers to have run, since buf is overwritten without a release. The
    // new buffers hold no data, so their owners must fill them again before drawing.
    for (int i = 0; i < MAX_BUFFERS; i++)
        if (vbs[i].used && !(vbs[i].flags & 1))
        {
            DevResult r = dev_create_vertex_buffer(vbs[i].size, DEVUSAGE_DYNAMIC | DEVUSAGE_WRITEONLY, DEVPOOL_DEFAULT,
                                                   &vbs[i].buf);
            if (dev_failed(r))
            {
                debug("error creating VB (code 0x%08X)", (unsigned)r);
                // The slot stays in use with no buffer: locks return null, set_vb binds nothing,
                // and the next reset tries the creation again.
                vbs[i].buf = nullptr;
            }
        }
    for (int i = 0; i < MAX_BUFFERS; i++)
        if (ibs[i].used && !(ibs[i].flags & 1))
        {
            DevResult r = dev_create_index_buffer(ibs[i].size, DEVUSAGE_DYNAMIC | DEVUSAGE_WRITEONLY, DEVPOOL_DEFAULT,
                                                  &ibs[i].buf);
            if (dev_failed(r))
            {
                debug("error creating IB (code 0x%08X)", (unsigned)r);
                ibs[i].buf = nullptr;
            }
        }
}

void release_all_buffers()
{
    for (int i = 0; i < MAX_BUFFERS; i++)
        destroy_buffer(&vbs[i]);
    for (int i = 0; i < MAX_BUFFERS; i++)
        destroy_buffer(&ibs[i]);
}

int used_vb_slots()
{
    int n = 0;
    for (int i = 0; i < MAX_BUFFERS; i++)
        n += vbs[i].used;
    return n;
}

int used_ib_slots()
{
    int n = 0;
    for (int i = 0; i < MAX_BUFFERS; i++)
        n += ibs[i].used;
    return n;
}

/* ---------------- vertex declarations ---------------- */

static uint8_t decl_type(uint8_t t)
{
    // Indexed by the record's type code, so the order is fixed by the stored format; entry 0 only
    // fills the place of a code that has no type.
    static const uint8_t types[8] = {DECLTYPE_UNUSED, DECLTYPE_FLOAT1, DECLTYPE_FLOAT2, DECLTYPE_FLOAT3,
                                     DECLTYPE_FLOAT4, DECLTYPE_D3DCOLOR, DECLTYPE_SHORT2, DECLTYPE_SHORT4};
    return (t >= 1 && t <= 7) ? types[t] : (uint8_t)DECLTYPE_UNUSED;
}

static uint8_t decl_usage(uint8_t u)
{
    static const uint8_t usages[4] = {DECLUSAGE_POSITION, DECLUSAGE_NORMAL, DECLUSAGE_COLOR, DECLUSAGE_TEXCOORD};
    return u < 4 ? usages[u] : (uint8_t)DECLUSAGE_TANGENT;
}

// Returns the shared declaration for a list, creating it on first use. The cache owns the result,
// so callers don't release it and must drop their pointer once release_vertex_decls has run.
DevDecl *get_vertex_decl(const VDeclElem *list)
{
    DevVertexElement elems[MAX_VDECL_LEN];
    int i = 0;
    for (;; i++)
    {
        // The terminator needs a place as well, so a list has at most 31 elements before it.
        G_ASSERT(i<MAX_VDECL_LEN);
        VDeclElem e;
        memcpy(&e, &list[i], sizeof(e));
        if (e.stream == 0xff)
            break;
        elems[i] = {e.stream, e.offset, decl_type(e.type), DECLMETHOD_DEFAULT, decl_usage(e.usage), e.usageIndex};
    }
    elems[i] = {0xff, 0, DECLTYPE_UNUSED, 0, 0, 0};
    // The terminator is counted, as the comparison below covers it too: a position and a colour
    // give a count of 3.
    const int count = i + 1;

    for (int s = 0; s < MAX_VDECLS; s++)
    {
        if (!vdecls[s])
            continue;
        DevVertexElement have[DEV_MAX_DECL_ELEMENTS];
        int n = 0;
        // The device is asked for the elements of each cached declaration, so no copy of the
        // source lists is kept. Both the count and the bytes must match; the same elements in
        // another order make a separate declaration.
        if (!dev_failed(dev_get_declaration(vdecls[s], have, &n)) && n == count &&
            memcmp(have, elems, sizeof(DevVertexElement) * count) == 0)
            return vdecls[s];
    }
    for (int s = 0; s < MAX_VDECLS; s++)
    {
        if (vdecls[s])
            continue;
        DevResult r = dev_create_vertex_decl(elems, &vdecls[s]);
        if (dev_failed(r))
        {
            vdecls[s] = nullptr;
            debug("VSD:");
            // Logs the source records rather than the converted elements, without the terminator,
            // so that the failing list can be recognised in the mesh data.
            for (int j = 0; j < count - 1; j++)
            {
                VDeclElem e;
                memcpy(&e, &list[j], sizeof(e));
                debug("  %4u %2u %2u %2u %2u", e.offset, e.stream, e.type, e.usage, e.usageIndex);
            }
            fatal("failed to create vertex declaration (code 0x%08X)", (unsigned)r);
        }
        return vdecls[s];
    }
    fatal("reached maximum vertex declaration count");
}

void set_vertex_decl(DevDecl *decl) { dev_set_vertex_decl(decl); }

void release_vertex_decls()
{
    for (int s = 0; s < MAX_VDECLS; s++)
    {
        if (vdecls[s])
            dev_release_vertex_decl(vdecls[s]);
        vdecls[s] = nullptr;
    }
}

/* ---------------- instancing and draws ---------------- */

void set_instancing(int n)
{
    if (n > 0)
    {
        // Stream 0 is repeated n times and stream 1 steps once per instance. The setting stays on
        // the device, so a plain draw afterwards needs a call with 0, which sets both frequencies
        // back to 1.
        if (dev_failed(dev_set_stream_source_freq(0, STREAMSOURCE_INDEXEDDATA | (uint32_t)n)) ||
            dev_failed(dev_set_stream_source_freq(1, STREAMSOURCE_INSTANCEDATA | 1u)))
            fatal("failed SetStreamSourceFreq");
        return;
    }
    dev_set_stream_source_freq(0, 1);
    dev_set_stream_source_freq(1, 1);
}

void draw_indexed(int type, int base_vertex, int min_index, int num_vertices, int start_index, int prim_count)
{
    // An empty draw is a normal case for callers and returns before the device, where an error
    // would end in fatal.
    if (prim_count < 1)
        return;
    DevResult r = dev_draw_indexed_primitive(type, base_vertex, min_index, num_vertices, start_index, prim_count);
    if (dev_failed(r))
        fatal("draw_indexed failed (code 0x%08X)", (unsigned)r);
}

void draw_prim(int type, int start_vertex, int prim_count)
{
    if (prim_count < 1)
        return;
    DevResult r = dev_draw_primitive(type, start_vertex, prim_count);
    if (dev_failed(r))
        fatal("draw_prim failed (code 0x%08X)", (unsigned)r);
}

/* Without the query (it could not be made, or a reset failed) the wait falls back to a full finish; a GPU that
   never reports done stops holding the program after a few seconds. */
void flush_gpu()
{
    if (!flush_query)
    {
        dev_finish();
        return;
    }
    dev_issue_query(flush_query);
    int64_t start = get_ref_time();
    // Only DEV_S_FALSE means still pending; any other result, an error included, ends the wait.
    while (dev_get_query_data(flush_query, true) == DEV_S_FALSE)
    {
        // The clock's frequency is its ticks per second, so the limit is five seconds whatever the
        // unit: at 1,000,000 ticks per second it is 5,000,000 ticks.
        if (get_ref_time() - start > get_ref_time_freq() * 5)
        {
            debug("flush_gpu: the GPU did not finish within 5 s");
            return;
        }
        sched_yield();
    }
}

unsigned get_free_texmem()
{
    G_ASSERT(d3d);
    return dev_available_texture_mem();
}
