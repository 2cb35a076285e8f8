// The device layer's draw calls: attribute set-up, instancing and the checks before every draw.
#include "render/glDeviceLocal.h"

using namespace gldev;

/* ---------------- draws ---------------- */

static int vertex_count(int type, int prims)
{
    // Ten triangles take 30 vertices as a list but 12 as a strip or fan. An unknown type yields
    // -1, which the callers' n < 1 test turns into an error.
    switch (type)
    {
    case PT_POINTLIST: return prims;
    case PT_LINELIST: return prims * 2;
    case PT_LINESTRIP: return prims + 1;
    case PT_TRIANGLELIST: return prims * 3;
    case PT_TRIANGLESTRIP:
    case PT_TRIANGLEFAN: return prims + 2;
    default: return -1;
    }
}

static GLenum gl_prim(int type)
{
    switch (type)
    {
    case PT_POINTLIST: return GL_POINTS;
    case PT_LINELIST: return GL_LINES;
    case PT_LINESTRIP: return GL_LINE_STRIP;
    case PT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case PT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    // Triangle lists land here as well; unknown types have already been refused through
    // vertex_count.
    default: return GL_TRIANGLES;
    }
}

static int instance_count()
{
    uint32_t f = streams[0].freq;
    // The count comes from stream 0 alone; without the indexed-data bit the geometry is drawn
    // once.
    return (f & STREAMSOURCE_INDEXEDDATA) ? (int)(f & 0x3fffffffu) : 1;
}

// Instancing is on while stream 0 repeats its geometry, also for a single instance: the per-instance streams
// then advance once per instance, never per vertex.
static bool instancing_on() { return (streams[0].freq & STREAMSOURCE_INDEXEDDATA) != 0; }

// Checks every element's last byte against its buffer; vertices first..last, instances 0..instances-1.
static bool streams_cover(long long first, long long last, int instances)
{
    for (int i = 0; i < cur_decl->count - 1; i++)
    {
        const DevVertexElement &e = cur_decl->el[i];
        const Stream &s = streams[e.stream];
        if (!s.buf)
            return false;
        AttribFormat f;
        // The result needs no test, because dev_create_vertex_decl refuses types that
        // attrib_format does not know.
        attrib_format(e.type, f);
        long long top;
        if (s.freq & STREAMSOURCE_INSTANCEDATA)
        {
            long long div = s.freq & 0x3fffffffu;
            // The division finds the last step reached: 5 instances at 2 per step give (5 - 1) / 2
            // = 2, so the third record is the last one read.
            top = (long long)((instances - 1) / div) * s.stride;
        }
        else
        {
            // A negative base vertex can put the first vertex before the buffer's start.
            if (first < 0)
                return false;
            // Strides are never negative, so the last vertex reaches furthest. With last = 3,
            // stride 32, element offset 12 and 12 bytes, the buffer needs 96 + 12 + 12 = 120 bytes
            // beyond the stream offset.
            top = last * s.stride;
        }
        if (s.offset + e.offset + top + f.bytes > s.buf->size)
            return false;
    }
    return true;
}

static bool prepare_draw(bool indexed)
{
    if (!cur_vs || !cur_ps || !cur_decl)
        return false;
    if (!bind_targets())
        return false;
    // Formats depend on the declaration alone and bindings on the streams, so each part is redone
    // only when its own state changed.
    if (formats_dirty || formats_decl != cur_decl)
    {
        uint32_t want = 0;
        for (int i = 0; i < cur_decl->count - 1; i++)
        {
            const DevVertexElement &e = cur_decl->el[i];
            AttribFormat f;
            attrib_format(e.type, f);
            int loc = dev_attribute_location(e.usage, e.usage_index);
            if (loc < 0)
                continue;
            glVertexArrayAttribFormat(vao, loc, f.size, f.type, f.normalized, e.offset);
            glVertexArrayAttribBinding(vao, loc, e.stream);
            // Position and texture coordinate 0 set bits 0 and 4, so want becomes 0x11.
            want |= 1u << loc;
        }
        // Only locations whose state differs from the last set-up are switched, which relies on
        // enabled_attribs matching the vertex array.
        for (int loc = 0; loc < 16; loc++)
        {
            bool on = (want >> loc) & 1, was = (enabled_attribs >> loc) & 1;
            if (on && !was)
                glEnableVertexArrayAttrib(vao, loc);
            else if (!on && was)
                glDisableVertexArrayAttrib(vao, loc);
        }
        enabled_attribs = want;
        formats_decl = cur_decl;
        formats_dirty = false;
    }
    if (bindings_dirty)
    {
        bool inst = indexed && instancing_on();
        for (int i = 0; i < DEV_MAX_STREAMS; i++)
        {
            const Stream &s = streams[i];
            glVertexArrayVertexBuffer(vao, i, s.buf ? s.buf->id : 0, s.offset, s.stride);
            // Divisor 0 advances a stream per vertex. Since it depends on the draw being indexed,
            // callers must mark the bindings dirty when that changes under instancing.
            GLuint div = (inst && (s.freq & STREAMSOURCE_INSTANCEDATA)) ? (s.freq & 0x3fffffffu) : 0;
            glVertexArrayBindingDivisor(vao, i, div);
        }
        bindings_dirty = false;
    }
    // Registers are uploaded last, once the draw has passed the checks above.
    sync_program(cur_vs, vs_regs, vs_reg_ver);
    sync_program(cur_ps, ps_regs, ps_reg_ver);
    return true;
}

static void mark_targets_written()
{
    // The bit of each texture level bound as a target is set, so a later lock knows that the level
    // holds data to read back.
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        if (rt[i] && rt[i]->kind == DevSurface::TEXLEVEL)
            rt[i]->tex->written |= 1u << rt[i]->level;
}

DevResult dev_draw_primitive(int type, int start_vertex, int prim_count)
{
    int n = vertex_count(type, prim_count);
    if (!dev_context || n < 1 || start_vertex < 0)
        return DEV_E_INVALIDCALL;
    // Instancing applies to indexed draws only.
    bool had_inst = instancing_on();
    // An indexed draw may have left divisors in the vertex array; the rebind in prepare_draw
    // resets them to 0.
    if (had_inst)
        bindings_dirty = true;
    // prepare_draw must come first: it refuses a missing declaration, which streams_cover
    // dereferences.
    if (!prepare_draw(false) || !streams_cover(start_vertex, (long long)start_vertex + n - 1, 1))
        return DEV_E_INVALIDCALL;
    if (draw_sink)
        record_draw_state(0, type);
    glDrawArrays(gl_prim(type), start_vertex, n);
    // The divisors are now 0, so the next indexed draw has to set them again.
    if (had_inst)
        bindings_dirty = true;
    mark_targets_written();
    return DEV_OK;
}

DevResult dev_draw_indexed_primitive(int type, int base_vertex, int min_index, int num_vertices, int start_index,
                                     int prim_count)
{
    int n = vertex_count(type, prim_count);
    if (!dev_context || n < 1 || start_index < 0 || min_index < 0 || num_vertices < 1 || !indices)
        return DEV_E_INVALIDCALL;
    // Indices are 16-bit: starting at 6 and reading 36 needs (6 + 36) * 2 = 84 bytes.
    if ((long long)(start_index + (long long)n) * 2 > indices->size)
        return DEV_E_INVALIDCALL;
    int inst = instance_count();
    // The vertex range is the one the caller declares; the indices themselves are not read to
    // verify it.
    long long first = (long long)base_vertex + min_index;
    if (!prepare_draw(true) || !streams_cover(first, first + num_vertices - 1, inst))
        return DEV_E_INVALIDCALL;
    // With an index buffer bound, GL takes this pointer as a byte offset into it.
    const void *offset = (const void *)(uintptr_t)(start_index * 2);
    if (draw_sink)
        record_draw_state(instancing_on() ? 2 : 1, type);
    if (instancing_on())
        glDrawElementsInstancedBaseVertex(gl_prim(type), n, GL_UNSIGNED_SHORT, offset, inst, base_vertex);
    else
        glDrawElementsBaseVertex(gl_prim(type), n, GL_UNSIGNED_SHORT, offset, base_vertex);
    mark_targets_written();
    return DEV_OK;
}

DevResult dev_draw_primitive_up(int type, int prim_count, const void *vertices, int stride)
{
    int n = vertex_count(type, prim_count);
    if (!dev_context || n < 1 || !vertices || stride < 1 || stride > 2048)
        return DEV_E_INVALIDCALL;
    if (!cur_vs || !cur_ps || !cur_decl)
        return DEV_E_INVALIDCALL;
    // The caller's data is a single block, so each element must come from stream 0 and end within
    // one stride.
    for (int i = 0; i < cur_decl->count - 1; i++)
    {
        AttribFormat f;
        attrib_format(cur_decl->el[i].type, f);
        if (cur_decl->el[i].stream != 0 || cur_decl->el[i].offset + f.bytes > stride)
            return DEV_E_INVALIDCALL;
    }
    // The upload holds exactly n vertices of stride bytes, so streams_cover is not needed here.
    glNamedBufferData(up_vbo, (GLsizeiptr)n * stride, vertices, GL_STREAM_DRAW);
    // Only stream 0 is read (checked above), so the other bindings may stay as they are for this draw.
    streams[0] = {nullptr, 0, stride, 1};
    // The flag must be off during prepare_draw, or it would rebind stream 0 from its null buffer
    // and undo the two calls below.
    bindings_dirty = false;
    glVertexArrayVertexBuffer(vao, 0, up_vbo, 0, stride);
    glVertexArrayBindingDivisor(vao, 0, 0);
    bool ok = prepare_draw(false);
    if (ok)
    {
        if (draw_sink)
            record_draw_state(0, type);
        glDrawArrays(gl_prim(type), 0, n);
        mark_targets_written();
    }
    // Stream 0 is left unbound, so a later draw cannot lean on these vertices.
    streams[0].stride = 0;
    // This runs after a failed prepare_draw too, so the next draw replaces the temporary binding
    // with the recorded streams.
    bindings_dirty = true;
    return ok ? DEV_OK : DEV_E_INVALIDCALL;
}
