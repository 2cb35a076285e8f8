// The device layer's draw states: the record of a draw's state for a sink, and the same draw made again on a
// worker context with stand-in objects of the state's formats.
#include "render/glDeviceLocal.h"

using namespace gldev;

const DevDrawSink *gldev::draw_sink;

// Only the pointer is kept, so the sink must outlive its use. record_draw_state calls through it
// with no null test, so one has to be set before a draw is recorded.
void dev_set_draw_sink(const DevDrawSink *sink) { draw_sink = sink; }

// Empty draws with no programs and a changing buffer offset: the driver counts them, and nothing is compiled.
void gldev::make_vertex_array_dynamic(GLuint vao, GLuint pipeline, GLuint buffer)
{
    glUseProgramStages(pipeline, GL_ALL_SHADER_BITS, 0);
    glBindProgramPipeline(pipeline);
    glBindVertexArray(vao);
    glVertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(vao, 0, 0);
    glEnableVertexArrayAttrib(vao, 0);
    // The offset goes 0, 16, 0, 16 and so on, so every draw follows a real change of binding. The
    // vertex count of 0 means the buffer is never read.
    for (int i = 0; i < 8; i++)
    {
        glVertexArrayVertexBuffer(vao, 0, buffer, (i & 1) * 16, 16);
        glDrawArrays(GL_POINTS, 0, 0);
    }
    // Attribute 0 and its buffer are let go again, but the vertex array and the pipeline stay
    // bound.
    glDisableVertexArrayAttrib(vao, 0);
    glVertexArrayVertexBuffer(vao, 0, 0, 0, 0);
    clear_gl_errors();
}

// n & (n - 1) drops the lowest set bit: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass that test,
// hence n > 0.
static bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

static uint8_t texture_code(const DevTexture *t) { return t == back_buffer ? (uint8_t)DEV_BACK_BUFFER_CODE : (uint8_t)t->format; }

// A texture level takes its texture's code, so a level of the back buffer is told apart from a
// plain surface of the same format. Null gives DEVFMT_UNKNOWN, which the replay takes as nothing
// attached.
static uint8_t surface_code(const DevSurface *s)
{
    if (!s)
        return DEVFMT_UNKNOWN;
    return s->kind == DevSurface::TEXLEVEL ? texture_code(s->tex) : (uint8_t)s->format;
}

void gldev::record_draw_state(int kind, int prim)
{
    DevDrawState d;
    // Slots skipped below must read as zero: a stream_group of 0 means an unused stream, here and
    // in the replay.
    memset(&d, 0, sizeof(d));
    d.kind = (uint8_t)kind;
    d.prim = (uint8_t)prim;
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        const DevTexture *t = stage_tex[i];
        if (!t)
            continue;
        d.tex_format[i] = texture_code(t);
        d.tex_levels[i] = (uint8_t)t->levels;
        // A 256 x 100 texture records 256 and 0. Every other size becomes 0, so 1280 x 720 and
        // 1920 x 1080 look alike.
        d.tex_width[i] = power_of_two(t->width) ? (uint16_t)t->width : 0;
        d.tex_height[i] = power_of_two(t->height) ? (uint16_t)t->height : 0;
        memcpy(d.samplers[i], ss[i], sizeof(d.samplers[i]));
    }
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        d.rt_format[i] = surface_code(rt[i]);
    d.ds_format = surface_code(ds);
    memcpy(d.rs, rs, sizeof(d.rs));
    // The last element of the declaration is left out of the count, and at most 16 are copied.
    const int n = cur_decl->count - 1;
    d.decl_count = (uint8_t)(n < 16 ? n : 16);
    memcpy(d.decl, cur_decl->el, sizeof(DevVertexElement) * d.decl_count);
    // Streams that read one buffer share a group number, counted from 1 in order of first use.
    // With streams 0 and 2 on one buffer and stream 1 on another, used in the order 0, 1, 2, the
    // groups are 1, 2, 1.
    int groups = 0;
    for (int i = 0; i < d.decl_count; i++)
    {
        const int st = d.decl[i].stream;
        d.stride[st] = (uint16_t)streams[st].stride;
        if (kind == 2)
            d.freq[st] = streams[st].freq;
        if (d.stream_group[st])
            continue;
        // A draw from memory reads the device's own buffer (streams[0].buf is null then).
        int g = 0;
        for (int j = 0; j < DEV_MAX_STREAMS && !g; j++)
            if (j != st && d.stream_group[j] && streams[j].buf == streams[st].buf)
                g = d.stream_group[j];
        d.stream_group[st] = (uint8_t)(g ? g : ++groups);
    }
    // Offsets are kept relative to the lowest in the group: 4096 and 4108 in one buffer become 0
    // and 12. The distance between interleaved streams survives, while the place in a large buffer
    // does not.
    for (int st = 0; st < DEV_MAX_STREAMS; st++)
    {
        if (!d.stream_group[st])
            continue;
        int low = streams[st].offset;
        for (int j = 0; j < DEV_MAX_STREAMS; j++)
            if (d.stream_group[j] == d.stream_group[st] && streams[j].offset < low)
                low = streams[j].offset;
        d.stream_offset[st] = (uint32_t)(streams[st].offset - low);
    }
    // Replaces the instance count copied above, so draws that differ only in it record the same
    // value. The replay draws one instance.
    if (kind == 2)
        d.freq[0] = STREAMSOURCE_INDEXEDDATA | 1;
    d.min_z = viewport.min_z;
    d.max_z = viewport.max_z;
    // The record is a local of this call, so a sink that keeps it needs its own copy.
    draw_sink->draw(d, cur_vs, cur_ps);
}

/* ---------------- the same draw on a worker context ---------------- */

namespace
{

const int STANDIN_SIZE = 8;
const int MAX_STANDINS = 48;
const int STANDIN_BUFFER = 65536;

// The key holds the sizes and levels after standin() has adjusted them. The target flag keeps an 8
// x 8 sampled texture from being the very object that is attached for drawing.
struct Standin
{
    uint8_t code, levels;
    uint16_t width, height;
    bool target;
    GLuint id;
};

// A worker context's own objects (containers are not shared between contexts) and its stand-ins.
struct WarmObjects
{
    GLuint fbo, vao, pipeline, ibo, rb;
    GLuint vbo[DEV_MAX_STREAMS]; // one a stream group
    GLuint samplers[DEV_MAX_SAMPLERS];
    Standin standins[MAX_STANDINS];
    int standin_count;
};

// Null until the thread's first replay. The names in it mean something only in the context that
// was current then.
thread_local WarmObjects *warm;

// The back buffer's code is no index into formats, so it has to be caught first.
GLenum stored_internal(uint8_t code) { return code == DEV_BACK_BUFFER_CODE ? BACK_BUFFER_STORAGE : formats[code].internal; }

// A texture of the code's format made as the device makes its own: the same storage, levels and swizzle. A size
// recorded as 0 (not a power of two) becomes one that is not either and holds every level.
GLuint standin(uint8_t code, int levels, int width, int height, bool target)
{
    // Targets ignore the asked size: attachments and the depth renderbuffer all share one size.
    if (target)
        width = height = STANDIN_SIZE, levels = 1;
    else
    {
        // 12: not a power of two, and whole 4 x 4 blocks for compressed formats.
        levels = levels < 1 ? 1 : levels > 14 ? 14 : levels;
        // Remembered before width is overwritten, since only a side with no recorded size should
        // grow.
        const bool wide = !width;
        if (!width)
            width = 12;
        if (!height)
            height = 12;
        // A chain of levels needs one side of at least 1 << (levels - 1). With no size and 5
        // levels, 12 is short of 16, so the width becomes 12 << 4 = 192. A recorded width of 16
        // with 6 levels stays, and the height becomes 384. From 12 levels on, 3 replaces 12 to
        // keep the side smaller: 3 << 11 is 6144.
        const int need = 1 << (levels - 1);
        if (width < need && height < need)
            (wide ? width : height) = levels <= 11 ? 12 << (levels - 1) : 3 << (levels - 1);
    }
    for (int i = 0; i < warm->standin_count; i++)
    {
        const Standin &s = warm->standins[i];
        if (s.code == code && s.levels == levels && s.width == width && s.height == height && s.target == target)
            return s.id;
    }
    // Entries are never evicted. When the table is full the caller gets 0 and binds no texture in
    // that place.
    if (warm->standin_count == MAX_STANDINS)
        return 0;
    GLuint id = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &id);
    glTextureStorage2D(id, levels, stored_internal(code), width, height);
    glTextureParameteri(id, GL_TEXTURE_BASE_LEVEL, 0);
    glTextureParameteri(id, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (code != DEV_BACK_BUFFER_CODE)
        glTextureParameteriv(id, GL_TEXTURE_SWIZZLE_RGBA, formats[code].swizzle);
    warm->standins[warm->standin_count++] = {code, (uint8_t)levels, (uint16_t)width, (uint16_t)height, target, id};
    return id;
}

// The one depth renderbuffer is D24S8, so depth is that or none. For colour, the range is tested
// before valid_format sees the code, and DEVFMT_UNKNOWN fails, so callers test for an empty slot
// first.
bool valid_code(uint8_t code, bool depth)
{
    if (depth)
        return code == DEVFMT_UNKNOWN || code == DEVFMT_D24S8;
    return code == DEV_BACK_BUFFER_CODE ||
           (code > DEVFMT_UNKNOWN && code < DEVFMT_COUNT && code != DEVFMT_D24S8 && valid_format((DevFormat)code));
}

void open_warm_objects()
{
    warm = (WarmObjects *)dlmalloc(sizeof(WarmObjects));
    memset(warm, 0, sizeof(*warm));
    // The device's fixed conventions (glDevice.cpp's creation), which the driver's code depends on too.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CCW);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DITHER);
    glCreateFramebuffers(1, &warm->fbo);
    glCreateVertexArrays(1, &warm->vao);
    glCreateProgramPipelines(1, &warm->pipeline);
    glCreateSamplers(DEV_MAX_SAMPLERS, warm->samplers);
    // Zeros: every vertex of a draw lands on the same point, so nothing is rasterized.
    void *zeros = dlmalloc(STANDIN_BUFFER);
    memset(zeros, 0, STANDIN_BUFFER);
    glCreateBuffers(DEV_MAX_STREAMS, warm->vbo);
    for (GLuint b : warm->vbo)
        glNamedBufferData(b, STANDIN_BUFFER, zeros, GL_STATIC_DRAW);
    glCreateBuffers(1, &warm->ibo);
    // 64 bytes are 32 short indices, all 0; a replayed draw reads at most 3.
    glNamedBufferData(warm->ibo, 64, zeros, GL_STATIC_DRAW);
    dlfree(zeros);
    glCreateRenderbuffers(1, &warm->rb);
    glNamedRenderbufferStorage(warm->rb, formats[DEVFMT_D24S8].internal, STANDIN_SIZE, STANDIN_SIZE);
    // Comes last because it needs the vertex array, the pipeline and a buffer to exist.
    make_vertex_array_dynamic(warm->vao, warm->pipeline, warm->vbo[0]);
}


} // namespace

// Returns true only if the draw was issued and GL raised no error. Everything up to the opening of
// the objects is checking, so a refused record changes no GL state; a later failure leaves part of
// the new state bound.
bool dev_warm_draw(const DevDrawState &d, DevProgram *vs, DevProgram *ps)
{
    if (!vs || !ps || vs->stage != DEVSTAGE_VERTEX || ps->stage != DEVSTAGE_PIXEL || d.decl_count > 16)
        return false;
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        if (d.rt_format[i] && !valid_code(d.rt_format[i], false))
            return false;
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
        if (d.tex_format[i] && !valid_code(d.tex_format[i], false))
            return false;
    if (!d.rt_format[0] || !valid_code(d.ds_format, true))
        return false;
    for (int i = 0; i < d.decl_count; i++)
    {
        AttribFormat f;
        // The order matters: the stream is checked before it is used as an index, and
        // attrib_format fills f before f.bytes is read. A draw reaches vertex 2 at most, hence two
        // strides: stream offset 12, element offset 16, 12 bytes and stride 32 end at 104. The
        // group must be at least 1, as it picks vbo[g - 1].
        if (d.decl[i].stream >= DEV_MAX_STREAMS || !attrib_format(d.decl[i].type, f) ||
            d.stream_offset[d.decl[i].stream] + d.decl[i].offset + f.bytes + 2 * d.stride[d.decl[i].stream] >
                STANDIN_BUFFER ||
            !d.stream_group[d.decl[i].stream] || d.stream_group[d.decl[i].stream] > DEV_MAX_STREAMS)
            return false;
    }
    if (!warm)
        open_warm_objects();
    // Errors left from before would otherwise be taken for this draw's at the end.
    clear_gl_errors();

    // The back buffer drawn to alone is the window (glDeviceTextures.cpp's bind_targets): this context's own.
    bool window = window_ok && d.rt_format[0] == DEV_BACK_BUFFER_CODE && !d.ds_format;
    for (int i = 1; i < DEV_MAX_RENDER_TARGETS; i++)
        window = window && !d.rt_format[i];
    glClipControl(window ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    GLenum bufs[DEV_MAX_RENDER_TARGETS];
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS && !window; i++)
    {
        // The framebuffer is reused, so an empty slot is detached explicitly; otherwise the
        // previous record's target would stay.
        GLuint t = d.rt_format[i] ? standin(d.rt_format[i], 1, 0, 0, true) : 0;
        glNamedFramebufferTexture(warm->fbo, GL_COLOR_ATTACHMENT0 + i, t, 0);
        bufs[i] = t ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    if (window)
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    else
    {
        glNamedFramebufferDrawBuffers(warm->fbo, DEV_MAX_RENDER_TARGETS, bufs);
        if (d.ds_format)
            glNamedFramebufferRenderbuffer(warm->fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, warm->rb);
        else
            glNamedFramebufferRenderbuffer(warm->fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, warm->fbo);
        if (glCheckNamedFramebufferStatus(warm->fbo, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
    }
    glViewport(0, 0, STANDIN_SIZE, STANDIN_SIZE);
    glDepthRangef(d.min_z, d.max_z);

    glBindProgramPipeline(warm->pipeline);
    glUseProgramStages(warm->pipeline, GL_VERTEX_SHADER_BIT, vs->id);
    glUseProgramStages(warm->pipeline, GL_FRAGMENT_SHADER_BIT, ps->id);

    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        GLuint t = d.tex_format[i] ? standin(d.tex_format[i], d.tex_levels[i], d.tex_width[i], d.tex_height[i], false) : 0;
        glBindTextureUnit(i, t);
        set_sampler_params(warm->samplers[i], d.samplers[i]);
        glBindSampler(i, warm->samplers[i]);
    }

    // One bit per attribute in use: locations 0 and 3 give 9. The loop after it also disables the
    // rest, which an earlier record may have enabled.
    uint32_t want = 0;
    for (int i = 0; i < d.decl_count; i++)
    {
        const DevVertexElement &e = d.decl[i];
        AttribFormat f;
        attrib_format(e.type, f);
        int loc = dev_attribute_location(e.usage, e.usage_index);
        if (loc < 0)
            continue;
        glVertexArrayAttribFormat(warm->vao, loc, f.size, f.type, f.normalized, e.offset);
        glVertexArrayAttribBinding(warm->vao, loc, e.stream);
        want |= 1u << loc;
    }
    for (int loc = 0; loc < 16; loc++)
    {
        if ((want >> loc) & 1)
            glEnableVertexArrayAttrib(warm->vao, loc);
        else
            glDisableVertexArrayAttrib(warm->vao, loc);
    }
    for (int i = 0; i < DEV_MAX_STREAMS; i++)
    {
        const int g = d.stream_group[i];
        glVertexArrayVertexBuffer(warm->vao, i, g ? warm->vbo[g - 1] : 0, g ? d.stream_offset[i] : 0, d.stride[i]);
        const uint32_t f = d.freq[i];
        // The mask strips the flag bits and leaves the step rate: STREAMSOURCE_INSTANCEDATA | 1
        // gives a divisor of 1. Other streams are reset to 0, advancing by vertex.
        glVertexArrayBindingDivisor(warm->vao, i, d.kind == 2 && (f & STREAMSOURCE_INSTANCEDATA) ? (f & 0x3fffffffu) : 0);
    }
    glVertexArrayElementBuffer(warm->vao, warm->ibo);
    glBindVertexArray(warm->vao);

    apply_render_states(d.rs);
    // Has to follow apply_render_states, which could turn these tests on again.
    if (window)
    {
        // The window's depth and stencil planes are never the back buffer's.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
    }

    GLenum prim;
    int n;
    // n is the fewest vertices that make one primitive. None exceeds 3, which the bounds check on
    // the streams relies on.
    switch (d.prim)
    {
    case PT_POINTLIST: prim = GL_POINTS, n = 1; break;
    case PT_LINELIST: prim = GL_LINES, n = 2; break;
    case PT_LINESTRIP: prim = GL_LINE_STRIP, n = 2; break;
    case PT_TRIANGLESTRIP: prim = GL_TRIANGLE_STRIP, n = 3; break;
    case PT_TRIANGLEFAN: prim = GL_TRIANGLE_FAN, n = 3; break;
    default: prim = GL_TRIANGLES, n = 3; break;
    }
    if (d.kind == 2)
        glDrawElementsInstancedBaseVertex(prim, n, GL_UNSIGNED_SHORT, nullptr, 1, 0);
    else if (d.kind == 1)
        glDrawElementsBaseVertex(prim, n, GL_UNSIGNED_SHORT, nullptr, 0);
    else
        glDrawArrays(prim, 0, n);
    return glGetError() == GL_NO_ERROR;
}

// Call it on the thread that made the draws, with the same context current. The shader programs
// belong to the caller and are not deleted. With nothing open it returns at once, and a later
// dev_warm_draw opens a new set.
void dev_release_warm_objects()
{
    if (!warm)
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glBindProgramPipeline(0);
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        glBindTextureUnit(i, 0);
        glBindSampler(i, 0);
    }
    for (int i = 0; i < warm->standin_count; i++)
        glDeleteTextures(1, &warm->standins[i].id);
    glDeleteFramebuffers(1, &warm->fbo);
    glDeleteVertexArrays(1, &warm->vao);
    glDeleteProgramPipelines(1, &warm->pipeline);
    glDeleteSamplers(DEV_MAX_SAMPLERS, warm->samplers);
    glDeleteBuffers(DEV_MAX_STREAMS, warm->vbo);
    glDeleteBuffers(1, &warm->ibo);
    glDeleteRenderbuffers(1, &warm->rb);
    dlfree(warm);
    warm = nullptr;
}
