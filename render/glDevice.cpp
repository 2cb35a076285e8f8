// The device layer over OpenGL 4.5 core: every GL call of the program, Direct3D 9's model on top.
#include "render/glDevice.h"

#include <epoxy/gl.h>
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "misc/heap.h"
#include "platform/debug.h"
#include "platform/sdlWindow.h"

/*  Objects hold their GL names; DEFAULT-pool objects (render targets, dynamic buffers and textures, created
    surfaces, queries) are counted so a reset can refuse while any of them lives, as Direct3D does. */

struct DevSurface
{
    enum Kind
    {
        TEXLEVEL,
        RENDERBUFFER,
        OFFSCREEN
    } kind;
    DevTexture *tex;
    int level;
    GLuint rb;
    int width, height;
    DevFormat format;
    uint8_t *mem; // OFFSCREEN: the pixels
    int pitch;
    bool locked;
};

struct DevTexture
{
    GLuint id;
    int width, height, levels;
    uint32_t usage;
    DevFormat format;
    DevPool pool;
    uint32_t written; // levels that received data (a lock of an untouched level skips the read-back)
    uint8_t *lock_mem;
    int lock_level;
    uint32_t lock_flags;
    DevSurface *surfaces; // one per level, made on first request
    bool internal;        // the back buffer: not counted
};

struct DevBuffer
{
    GLuint id;
    int size;
    uint32_t usage;
    DevPool pool;
    bool index;
    bool locked;
};

struct DevDecl
{
    DevVertexElement el[DEV_MAX_DECL_ELEMENTS];
    int count; // with the end element
    bool internal;
};

struct DevQuery
{
    GLsync sync;
    bool held; // issued while queries are held: pending until the hold ends
};

struct DevProgram
{
    GLuint id;
    DevStage stage;
    int reg_count;     // active length of the register array c[]
    GLint *reg_locs;   // location of c[i]
    uint64_t synced;   // register version last uploaded
    GLint loc_halfpix; // vertex programs
    float halfpix[2];
    GLint loc_atest_func, loc_atest_ref; // pixel programs
    int atest_func;
    float atest_ref;
};

/* ---------------- state ---------------- */

static SDL_Window *dev_window;
static SDL_GLContext dev_context;
static DevPresentParams dev_pp;
static int bb_width, bb_height;
static DevTexture *back_buffer;
static GLuint fbo_draw, fbo_read, fbo_write, vao, pipeline, up_vbo;
static GLuint sampler_objs[DEV_MAX_SAMPLERS];
static int max_stages;
static bool in_scene;
static bool has_program_binaries;
static bool compiler_hidden;
static bool compiler_hidden_env_read;

static uint32_t rs[RS_COUNT];
static uint32_t ss[DEV_MAX_SAMPLERS][SAMP_COUNT];
static uint32_t tss[8][33];
static DevSurface *rt[DEV_MAX_RENDER_TARGETS];
static DevSurface *ds;
static bool fbo_dirty = true;
static DevViewport viewport;
static DevRect scissor;
static float transforms[TS_COUNT][16];
static DevTexture *stage_tex[DEV_MAX_STAGES];

struct Stream
{
    DevBuffer *buf;
    int offset, stride;
    uint32_t freq;
};
static Stream streams[DEV_MAX_STREAMS];
static DevBuffer *indices;
static DevDecl *cur_decl;
static DevDecl *xyz_decl;
static bool bindings_dirty = true, formats_dirty = true;
static uint32_t enabled_attribs;
static DevDecl *formats_decl;

static DevProgram *cur_vs, *cur_ps;
static float vs_regs[DEV_VS_REGISTERS][4], ps_regs[DEV_PS_REGISTERS][4];
static uint64_t vs_reg_ver[DEV_VS_REGISTERS], ps_reg_ver[DEV_PS_REGISTERS];
static uint64_t reg_version = 1;

static DevLiveCounts live;
static int rt_format_support[DEVFMT_COUNT]; // 0 unknown, 1 yes, -1 no

static int fault_after[DEVFAULT_COUNT], fault_count[DEVFAULT_COUNT];
static bool device_lost;
static int lost_checks;
static bool queries_held;

/* ---------------- formats ---------------- */

struct FormatInfo
{
    const char *name;
    GLenum internal, format, type;
    int bytes; // per pixel, or per 4x4 block
    bool compressed;
    GLint swizzle[4];
};

static const FormatInfo formats[DEVFMT_COUNT] = {
    {"UNKNOWN", 0, 0, 0, 0, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"A8R8G8B8", GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"X8R8G8B8", GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
    {"L8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, {GL_RED, GL_RED, GL_RED, GL_ONE}},
    {"DXT1", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"DXT3", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"DXT5", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"G16R16", GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
    {"R16F", GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, {GL_RED, GL_ONE, GL_ONE, GL_ONE}},
    {"G16R16F", GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
    {"A16B16G16R16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"R32F", GL_R32F, GL_RED, GL_FLOAT, 4, false, {GL_RED, GL_ONE, GL_ONE, GL_ONE}},
    {"G32R32F", GL_RG32F, GL_RG, GL_FLOAT, 8, false, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
    {"A32B32G32R32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    {"D24S8", GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
};

static bool valid_format(DevFormat f) { return f > DEVFMT_UNKNOWN && f < DEVFMT_COUNT; }
const char *dev_format_name(DevFormat f) { return (f >= 0 && f < DEVFMT_COUNT) ? formats[f].name : "?"; }
bool dev_format_compressed(DevFormat f) { return valid_format(f) && formats[f].compressed; }
int dev_format_bytes(DevFormat f) { return valid_format(f) ? formats[f].bytes : 0; }

int dev_level_bytes(DevFormat f, int width, int height)
{
    if (!valid_format(f) || width < 1 || height < 1)
        return 0;
    long long n = formats[f].compressed ? (long long)((width + 3) / 4) * ((height + 3) / 4) * formats[f].bytes
                                        : (long long)width * height * formats[f].bytes;
    return n > 0x7fffffff ? 0 : (int)n;
}

static int level_pitch(DevFormat f, int width)
{
    return formats[f].compressed ? ((width + 3) / 4) * formats[f].bytes : width * formats[f].bytes;
}

static int level_dim(int size, int level)
{
    int v = size >> level;
    return v < 1 ? 1 : v;
}

/* ---------------- faults and errors ---------------- */

static bool fault_hit(DevFault kind)
{
    if (fault_count[kind] <= 0)
        return false;
    if (fault_after[kind] > 0)
    {
        fault_after[kind]--;
        return false;
    }
    fault_count[kind]--;
    return true;
}

void dev_fault_fail(DevFault kind, int count, int after)
{
    if (kind < 0 || kind >= DEVFAULT_COUNT)
        return;
    fault_count[kind] = count;
    fault_after[kind] = after;
}

void dev_fault_lose_device(int checks)
{
    device_lost = true;
    lost_checks = checks < 0 ? 0 : checks;
}

void dev_fault_hold_queries(bool hold) { queries_held = hold; }

void dev_fault_clear()
{
    memset(fault_after, 0, sizeof(fault_after));
    memset(fault_count, 0, sizeof(fault_count));
    device_lost = false;
    lost_checks = 0;
    queries_held = false;
}

static DevResult gl_result()
{
    GLenum e = glGetError(), first = e;
    while (e != GL_NO_ERROR)
        e = glGetError();
    if (first == GL_NO_ERROR)
        return DEV_OK;
    return first == GL_OUT_OF_MEMORY ? DEV_E_OUTOFVIDEOMEMORY : DEV_E_INVALIDCALL;
}

static void clear_gl_errors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

DevLiveCounts dev_live_counts() { return live; }

/* ---------------- GL state application ---------------- */

static GLenum gl_cmp(uint32_t f)
{
    static const GLenum t[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f <= 8 ? t[f] : GL_ALWAYS;
}

static GLenum gl_blend(uint32_t b)
{
    switch (b)
    {
    case BLEND_ZERO: return GL_ZERO;
    case BLEND_ONE: return GL_ONE;
    case BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA: return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR: return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
    }
}

static GLenum gl_blend_op(uint32_t op)
{
    switch (op)
    {
    case BLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case BLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case BLENDOP_MIN: return GL_MIN;
    case BLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

static GLenum gl_stencil_op(uint32_t op)
{
    switch (op)
    {
    case STENCILOP_ZERO: return GL_ZERO;
    case STENCILOP_REPLACE: return GL_REPLACE;
    case STENCILOP_INCRSAT: return GL_INCR;
    case STENCILOP_DECRSAT: return GL_DECR;
    case STENCILOP_INVERT: return GL_INVERT;
    case STENCILOP_INCR: return GL_INCR_WRAP;
    case STENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

static void apply_color_mask()
{
    uint32_t m = rs[RS_COLORWRITEENABLE];
    glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
}

static void apply_scissor()
{
    if (rs[RS_SCISSORTESTENABLE])
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor.left, scissor.top, scissor.right - scissor.left, scissor.bottom - scissor.top);
    }
    else
        glDisable(GL_SCISSOR_TEST);
}

// Programs negate y after the half-pixel move, so a triangle clockwise on screen is counter-clockwise in GL's
// window space, GL's front face (glFrontFace(GL_CCW) at creation).
static void apply_cull()
{
    switch (rs[RS_CULLMODE])
    {
    case CULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case CULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
}

static void apply_stencil()
{
    if (rs[RS_STENCILENABLE])
        glEnable(GL_STENCIL_TEST);
    else
        glDisable(GL_STENCIL_TEST);
    glStencilFunc(gl_cmp(rs[RS_STENCILFUNC]), (GLint)(rs[RS_STENCILREF] & 0xff), rs[RS_STENCILMASK]);
    glStencilOp(gl_stencil_op(rs[RS_STENCILFAIL]), gl_stencil_op(rs[RS_STENCILZFAIL]), gl_stencil_op(rs[RS_STENCILPASS]));
    glStencilMask(rs[RS_STENCILWRITEMASK]);
}

static void apply_state(DevRenderState s)
{
    switch (s)
    {
    case RS_ZENABLE:
        if (rs[s])
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        break;
    case RS_ZWRITEENABLE: glDepthMask(rs[s] != 0); break;
    case RS_ZFUNC: glDepthFunc(gl_cmp(rs[s])); break;
    case RS_FILLMODE: glPolygonMode(GL_FRONT_AND_BACK, rs[s] == FILL_WIREFRAME ? GL_LINE : rs[s] == FILL_POINT ? GL_POINT : GL_FILL); break;
    case RS_CULLMODE: apply_cull(); break;
    case RS_ALPHABLENDENABLE:
        if (rs[s])
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        break;
    case RS_SRCBLEND:
    case RS_DESTBLEND: glBlendFunc(gl_blend(rs[RS_SRCBLEND]), gl_blend(rs[RS_DESTBLEND])); break;
    case RS_BLENDOP: glBlendEquation(gl_blend_op(rs[s])); break;
    case RS_STENCILENABLE:
    case RS_STENCILFUNC:
    case RS_STENCILREF:
    case RS_STENCILMASK:
    case RS_STENCILWRITEMASK:
    case RS_STENCILFAIL:
    case RS_STENCILZFAIL:
    case RS_STENCILPASS: apply_stencil(); break;
    case RS_COLORWRITEENABLE: apply_color_mask(); break;
    case RS_SCISSORTESTENABLE: apply_scissor(); break;
    default: break; // alpha test goes to the pixel program at the draw; lighting is recorded only
    }
}

static void set_default_states()
{
    rs[RS_ZENABLE] = 0; // no automatic depth-stencil surface
    rs[RS_ZWRITEENABLE] = 1;
    rs[RS_ZFUNC] = CMP_LESSEQUAL;
    rs[RS_FILLMODE] = FILL_SOLID;
    rs[RS_CULLMODE] = CULL_CCW;
    rs[RS_ALPHABLENDENABLE] = 0;
    rs[RS_SRCBLEND] = BLEND_ONE;
    rs[RS_DESTBLEND] = BLEND_ZERO;
    rs[RS_BLENDOP] = BLENDOP_ADD;
    rs[RS_ALPHATESTENABLE] = 0;
    rs[RS_ALPHAFUNC] = CMP_ALWAYS;
    rs[RS_ALPHAREF] = 0;
    rs[RS_STENCILENABLE] = 0;
    rs[RS_STENCILFUNC] = CMP_ALWAYS;
    rs[RS_STENCILREF] = 0;
    rs[RS_STENCILMASK] = 0xffffffff;
    rs[RS_STENCILWRITEMASK] = 0xffffffff;
    rs[RS_STENCILFAIL] = STENCILOP_KEEP;
    rs[RS_STENCILZFAIL] = STENCILOP_KEEP;
    rs[RS_STENCILPASS] = STENCILOP_KEEP;
    rs[RS_COLORWRITEENABLE] = 0xf;
    rs[RS_SCISSORTESTENABLE] = 0;
    rs[RS_LIGHTING] = 1;
    for (int s = 0; s < RS_COUNT; s++)
        apply_state((DevRenderState)s);
    glBlendFunc(GL_ONE, GL_ZERO);
    memset(tss, 0, sizeof(tss));
}

static void apply_sampler(int i)
{
    GLuint s = sampler_objs[i];
    auto wrap = [](uint32_t a) -> GLint {
        switch (a)
        {
        case TADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case TADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case TADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
        }
    };
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(ss[i][SAMP_ADDRESSU]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(ss[i][SAMP_ADDRESSV]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, wrap(ss[i][SAMP_ADDRESSW]));
    uint32_t c = ss[i][SAMP_BORDERCOLOR];
    float border[4] = {((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f, (c >> 24) / 255.f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, ss[i][SAMP_MAGFILTER] == TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    bool lin = ss[i][SAMP_MINFILTER] == TEXF_LINEAR;
    GLint min;
    switch (ss[i][SAMP_MIPFILTER])
    {
    case TEXF_POINT: min = lin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
    case TEXF_LINEAR: min = lin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
    default: min = lin ? GL_LINEAR : GL_NEAREST; break;
    }
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
}

static void set_default_samplers()
{
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        ss[i][SAMP_ADDRESSU] = ss[i][SAMP_ADDRESSV] = ss[i][SAMP_ADDRESSW] = TADDRESS_WRAP;
        ss[i][SAMP_BORDERCOLOR] = 0;
        ss[i][SAMP_MAGFILTER] = ss[i][SAMP_MINFILTER] = TEXF_POINT;
        ss[i][SAMP_MIPFILTER] = TEXF_NONE;
        apply_sampler(i);
    }
}

/* ---------------- device life ---------------- */

bool dev_exists() { return dev_context != nullptr; }

static DevResult make_back_buffer(int w, int h)
{
    DevTexture *t = (DevTexture *)dlmalloc(sizeof(DevTexture));
    memset(t, 0, sizeof(*t));
    glCreateTextures(GL_TEXTURE_2D, 1, &t->id);
    // No alpha channel, like the X8R8G8B8 back buffer: destination alpha reads as one.
    glTextureStorage2D(t->id, 1, GL_RGB8, w, h);
    glTextureParameteri(t->id, GL_TEXTURE_MAX_LEVEL, 0);
    t->width = w, t->height = h, t->levels = 1;
    t->usage = DEVUSAGE_RENDERTARGET;
    t->format = DEVFMT_X8R8G8B8;
    t->pool = DEVPOOL_DEFAULT;
    t->internal = true;
    t->surfaces = (DevSurface *)dlmalloc(sizeof(DevSurface));
    memset(t->surfaces, 0, sizeof(DevSurface));
    t->surfaces[0].kind = DevSurface::TEXLEVEL;
    t->surfaces[0].tex = t;
    t->surfaces[0].width = w, t->surfaces[0].height = h;
    t->surfaces[0].format = DEVFMT_X8R8G8B8;
    DevResult r = gl_result();
    if (dev_failed(r))
    {
        glDeleteTextures(1, &t->id);
        dlfree(t->surfaces);
        dlfree(t);
        return r;
    }
    back_buffer = t;
    bb_width = w, bb_height = h;
    // Start black, as a fresh swap chain shows.
    static const float black[4] = {0, 0, 0, 1};
    glClearTexImage(t->id, 0, GL_RGBA, GL_FLOAT, black);
    return DEV_OK;
}

static void drop_back_buffer()
{
    if (!back_buffer)
        return;
    glDeleteTextures(1, &back_buffer->id);
    dlfree(back_buffer->surfaces);
    dlfree(back_buffer);
    back_buffer = nullptr;
}

static void reset_bindings()
{
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        rt[i] = nullptr;
    rt[0] = &back_buffer->surfaces[0];
    ds = nullptr;
    fbo_dirty = true;
    viewport = DevViewport();
    viewport.width = bb_width, viewport.height = bb_height;
    glViewport(0, 0, bb_width, bb_height);
    glDepthRangef(0.f, 1.f);
    scissor = {0, 0, bb_width, bb_height};
    for (int i = 0; i < DEV_MAX_STAGES; i++)
    {
        stage_tex[i] = nullptr;
        if (i < max_stages)
            glBindTextureUnit(i, 0);
    }
    memset(streams, 0, sizeof(streams));
    for (int i = 0; i < DEV_MAX_STREAMS; i++)
        streams[i].freq = 1;
    indices = nullptr;
    glVertexArrayElementBuffer(vao, 0);
    cur_decl = nullptr;
    bindings_dirty = formats_dirty = true;
    cur_vs = cur_ps = nullptr;
    glUseProgramStages(pipeline, GL_ALL_SHADER_BITS, 0);
    memset(vs_regs, 0, sizeof(vs_regs));
    memset(ps_regs, 0, sizeof(ps_regs));
    reg_version++;
    for (int i = 0; i < DEV_VS_REGISTERS; i++)
        vs_reg_ver[i] = reg_version;
    for (int i = 0; i < DEV_PS_REGISTERS; i++)
        ps_reg_ver[i] = reg_version;
    for (int i = 0; i < TS_COUNT; i++)
        for (int j = 0; j < 16; j++)
            transforms[i][j] = (j % 5) == 0 ? 1.f : 0.f;
    set_default_states();
    set_default_samplers();
}

static void resolve_size(const DevPresentParams &pp, int &w, int &h)
{
    w = pp.width, h = pp.height;
    if (w < 1 || h < 1)
        SDL_GL_GetDrawableSize(dev_window, &w, &h);
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
}

// A machine without the GL this device needs cannot run the game: it stops at once, naming what it found. With
// no context at all (context_error), one of the driver's own choice is made to ask.
[[noreturn]] static void fatal_unsupported_gl(const char *context_error)
{
    char found[512];
    snprintf(found, sizeof(found), "no OpenGL context (%s)", context_error ? context_error : "");
    SDL_GLContext probe = nullptr;
    if (context_error)
    {
        SDL_GL_ResetAttributes();
        probe = SDL_GL_CreateContext(dev_window);
        if (probe)
            SDL_GL_MakeCurrent(dev_window, probe);
    }
    if (probe || !context_error)
    {
        const char *version = (const char *)glGetString(GL_VERSION), *renderer = (const char *)glGetString(GL_RENDERER);
        snprintf(found, sizeof(found), "OpenGL %s on %s%s", version ? version : "?", renderer ? renderer : "?",
                 epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") ? "" : ", without S3TC");
    }
    if (probe)
        SDL_GL_DeleteContext(probe);
    fatal("this game needs OpenGL 4.5 core with S3TC texture compression; found %s", found);
}

DevResult dev_create(void *window, const DevPresentParams &pp)
{
    dev_destroy();
    if (!window)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_CREATE_DEVICE))
        return DEV_E_NOTAVAILABLE;
    dev_window = (SDL_Window *)window;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    dev_context = SDL_GL_CreateContext(dev_window);
    if (!dev_context)
        fatal_unsupported_gl(SDL_GetError());
    SDL_GL_MakeCurrent(dev_window, dev_context);
    if (epoxy_gl_version() < 45 || !epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc"))
        fatal_unsupported_gl(nullptr);
    debug("device: %s, %s", (const char *)glGetString(GL_RENDERER), (const char *)glGetString(GL_VERSION));
    clear_gl_errors();

    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    max_stages = units < DEV_MAX_STAGES ? units : DEV_MAX_STAGES;
    GLint nbin = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &nbin);
    has_program_binaries = nbin > 0;

    /* Depth 0..1 as in Direct3D. The origin stays lower-left and every vertex program negates y instead: image
       row 0 (the top) is then window row 0 all the same, and edges lying on pixel centres follow Direct3D's
       top-left rule (with an upper-left origin the top edge of a full-screen pass loses its first row). */
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CCW);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DITHER);

    glCreateFramebuffers(1, &fbo_draw);
    glCreateFramebuffers(1, &fbo_read);
    glCreateFramebuffers(1, &fbo_write);
    glCreateVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glCreateProgramPipelines(1, &pipeline);
    glBindProgramPipeline(pipeline);
    glCreateBuffers(1, &up_vbo);
    glCreateSamplers(DEV_MAX_SAMPLERS, sampler_objs);
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
        glBindSampler(i, sampler_objs[i]);

    static const DevVertexElement xyz[] = {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
                                           {0xff, 0, DECLTYPE_UNUSED, 0, 0, 0}};
    dev_create_vertex_decl(xyz, &xyz_decl);
    xyz_decl->internal = true;
    live.decls--;

    enabled_attribs = 0;
    formats_decl = nullptr;
    formats_dirty = bindings_dirty = fbo_dirty = true;
    dev_pp = pp;
    int w, h;
    resolve_size(pp, w, h);
    DevResult r = make_back_buffer(w, h);
    if (dev_failed(r))
    {
        dev_destroy();
        return r;
    }
    SDL_GL_SetSwapInterval(pp.vsync ? 1 : 0);
    memset(rt_format_support, 0, sizeof(rt_format_support));
    reset_bindings();
    in_scene = false;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_draw);
    return gl_result();
}

void dev_destroy()
{
    if (!dev_context)
        return;
    if (xyz_decl)
    {
        dlfree(xyz_decl);
        xyz_decl = nullptr;
    }
    drop_back_buffer();
    glDeleteFramebuffers(1, &fbo_draw);
    glDeleteFramebuffers(1, &fbo_read);
    glDeleteFramebuffers(1, &fbo_write);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgramPipelines(1, &pipeline);
    glDeleteBuffers(1, &up_vbo);
    glDeleteSamplers(DEV_MAX_SAMPLERS, sampler_objs);
    fbo_draw = fbo_read = fbo_write = vao = pipeline = up_vbo = 0;
    SDL_GL_MakeCurrent(dev_window, nullptr);
    SDL_GL_DeleteContext(dev_context);
    dev_context = nullptr;
    dev_window = nullptr;
    cur_vs = cur_ps = nullptr;
    cur_decl = nullptr;
    indices = nullptr;
    memset(streams, 0, sizeof(streams));
    memset(rt, 0, sizeof(rt));
    memset(stage_tex, 0, sizeof(stage_tex));
    ds = nullptr;
    device_lost = false;
    lost_checks = 0;
    if (live.default_pool() || live.textures_managed || live.buffers_managed || live.decls || live.programs)
        debug("device: destroyed with objects alive (textures %d+%d, buffers %d+%d, surfaces %d, queries %d, decls %d, programs %d)",
              live.textures_default, live.textures_managed, live.buffers_default, live.buffers_managed,
              live.surfaces, live.queries, live.decls, live.programs);
}

DevResult dev_test_cooperative_level()
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (!device_lost)
        return DEV_OK;
    if (lost_checks > 0)
    {
        lost_checks--;
        return DEV_E_DEVICELOST;
    }
    return DEV_E_DEVICENOTRESET;
}

DevResult dev_reset(const DevPresentParams &pp)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (device_lost && lost_checks > 0)
        return DEV_E_DEVICELOST;
    // A refused reset leaves the device waiting for another one, as a lost device does.
    if (live.default_pool() > 0)
    {
        debug("device: reset refused, DEFAULT-pool objects alive (textures %d, buffers %d, surfaces %d, queries %d)",
              live.textures_default, live.buffers_default, live.surfaces, live.queries);
        device_lost = true;
        return DEV_E_INVALIDCALL;
    }
    if (fault_hit(DEVFAULT_RESET))
    {
        device_lost = true;
        return DEV_E_DEVICELOST;
    }
    if (in_scene)
        in_scene = false;
    int w, h;
    resolve_size(pp, w, h);
    drop_back_buffer();
    DevResult r = make_back_buffer(w, h);
    if (dev_failed(r))
    {
        // Keep a back buffer of the old size so the device stays usable.
        make_back_buffer(bb_width > 0 ? bb_width : 1, bb_height > 0 ? bb_height : 1);
        reset_bindings();
        return r;
    }
    dev_pp = pp;
    SDL_GL_SetSwapInterval(pp.vsync ? 1 : 0);
    reset_bindings();
    device_lost = false;
    return DEV_OK;
}

void dev_get_back_buffer_size(int &width, int &height)
{
    width = bb_width;
    height = bb_height;
}

DevFormat dev_back_buffer_format() { return DEVFMT_X8R8G8B8; }

DevResult dev_present()
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (device_lost)
        return DEV_E_DEVICELOST;
    // The picture fills the window as it is shown (which may differ from the size SDL believes in), at the back
    // buffer's aspect, centred between black bars.
    int dw = 0, dh = 0;
    sdl_get_shown_size(dev_window, dw, dh);
    int x0 = 0, y0 = 0, x1 = dw, y1 = dh;
    if (int64_t(dw) * bb_height > int64_t(dh) * bb_width)
    {
        const int w = int(int64_t(dh) * bb_width / bb_height);
        x0 = (dw - w) / 2, x1 = x0 + w;
    }
    else if (int64_t(dw) * bb_height < int64_t(dh) * bb_width)
    {
        const int h = int(int64_t(dw) * bb_height / bb_width);
        y0 = (dh - h) / 2, y1 = y0 + h;
    }
    glNamedFramebufferTexture(fbo_read, GL_COLOR_ATTACHMENT0, back_buffer->id, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (x1 - x0 != dw || y1 - y0 != dh)
    {
        const GLfloat black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(0, GL_COLOR, 0, black);
    }
    GLenum filter = (x1 - x0 == bb_width && y1 - y0 == bb_height) ? GL_NEAREST : GL_LINEAR;
    // The window's rows run bottom-up: the one flip of the whole pipeline.
    glBlitNamedFramebuffer(fbo_read, 0, 0, 0, bb_width, bb_height, x0, y1, x1, y0, GL_COLOR_BUFFER_BIT, filter);
    SDL_GL_SwapWindow(dev_window);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_draw);
    apply_scissor();
    apply_color_mask();
    return DEV_OK;
}

DevResult dev_begin_scene()
{
    if (!dev_context || in_scene)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_BEGIN_SCENE))
        return DEV_E_INVALIDCALL;
    in_scene = true;
    return DEV_OK;
}

DevResult dev_end_scene()
{
    if (!in_scene)
        return DEV_E_INVALIDCALL;
    in_scene = false;
    return DEV_OK;
}

DevResult dev_get_display_mode(DevDisplayMode &mode)
{
    SDL_DisplayMode m;
    int display = dev_window ? SDL_GetWindowDisplayIndex(dev_window) : 0;
    if (display < 0)
        display = 0;
    if (SDL_GetDesktopDisplayMode(display, &m) != 0)
        return DEV_E_NOTAVAILABLE;
    mode.width = m.w, mode.height = m.h, mode.refresh = m.refresh_rate;
    mode.format = DEVFMT_X8R8G8B8;
    return DEV_OK;
}

int dev_get_mode_count(DevFormat format)
{
    if (format != DEVFMT_X8R8G8B8)
        return 0;
    int n = SDL_GetNumDisplayModes(0);
    return n < 0 ? 0 : n;
}

DevResult dev_enum_mode(DevFormat format, int index, DevDisplayMode &mode)
{
    SDL_DisplayMode m;
    if (format != DEVFMT_X8R8G8B8 || SDL_GetDisplayMode(0, index, &m) != 0)
        return DEV_E_INVALIDCALL;
    mode.width = m.w, mode.height = m.h, mode.refresh = m.refresh_rate;
    mode.format = DEVFMT_X8R8G8B8;
    return DEV_OK;
}

static bool renderable(DevFormat f)
{
    return f == DEVFMT_A8R8G8B8 || f == DEVFMT_X8R8G8B8 || (f >= DEVFMT_G16R16 && f <= DEVFMT_A32B32G32R32F);
}

DevResult dev_check_format(uint32_t usage, DevFormat format)
{
    if (!dev_context || !valid_format(format))
        return DEV_E_NOTAVAILABLE;
    if (!(usage & DEVUSAGE_RENDERTARGET))
        return format == DEVFMT_D24S8 ? (usage & DEVUSAGE_DEPTHSTENCIL ? DEV_OK : DEV_E_NOTAVAILABLE) : DEV_OK;
    if (!renderable(format))
        return DEV_E_NOTAVAILABLE;
    if (!rt_format_support[format])
    {
        // Attach a small texture and ask the driver; blending is then tried on it.
        GLuint tex, fbo;
        clear_gl_errors();
        glCreateTextures(GL_TEXTURE_2D, 1, &tex);
        glTextureStorage2D(tex, 1, formats[format].internal, 4, 4);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex, 0);
        bool ok = glGetError() == GL_NO_ERROR &&
                  glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
        rt_format_support[format] = ok ? 1 : -1;
    }
    return rt_format_support[format] > 0 ? DEV_OK : DEV_E_NOTAVAILABLE;
}

DevResult dev_check_multisample(DevFormat, bool, uint32_t *quality_levels)
{
    if (quality_levels)
        *quality_levels = 0;
    return DEV_E_NOTAVAILABLE;
}

uint32_t dev_available_texture_mem()
{
    // Only some drivers tell; the fixed figure stands in for the others.
    if (dev_context && epoxy_has_gl_extension("GL_NVX_gpu_memory_info"))
    {
        GLint kb = 0;
        glGetIntegerv(0x9049 /* GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX */, &kb);
        clear_gl_errors();
        if (kb > 0)
            return kb >= 4 * 1024 * 1024 ? 0xffffffffu : (uint32_t)kb * 1024u;
    }
    return 256u << 20;
}

/* ---------------- render and stage states ---------------- */

DevResult dev_set_render_state(DevRenderState state, uint32_t value)
{
    if (!dev_context || state < 0 || state >= RS_COUNT)
        return DEV_E_INVALIDCALL;
    rs[state] = value;
    apply_state(state);
    return DEV_OK;
}

uint32_t dev_get_render_state(DevRenderState state)
{
    return (state >= 0 && state < RS_COUNT) ? rs[state] : 0;
}

DevResult dev_set_texture_stage_state(int stage, int type, uint32_t value)
{
    if (stage < 0 || stage >= 8 || type < 0 || type > 32)
        return DEV_E_INVALIDCALL;
    tss[stage][type] = value;
    return DEV_OK;
}

DevResult dev_set_sampler_state(int sampler, DevSamplerState type, uint32_t value)
{
    if (!dev_context || sampler < 0 || sampler >= DEV_MAX_SAMPLERS || type < 0 || type >= SAMP_COUNT)
        return DEV_E_INVALIDCALL;
    ss[sampler][type] = value;
    apply_sampler(sampler);
    return DEV_OK;
}

uint32_t dev_get_sampler_state(int sampler, DevSamplerState type)
{
    if (sampler < 0 || sampler >= DEV_MAX_SAMPLERS || type < 0 || type >= SAMP_COUNT)
        return 0;
    return ss[sampler][type];
}

/* ---------------- textures ---------------- */

static int full_chain(int w, int h)
{
    int n = 1;
    while (w > 1 || h > 1)
        w >>= 1, h >>= 1, n++;
    return n;
}

DevResult dev_create_texture(int width, int height, int levels, uint32_t usage, DevFormat format, DevPool pool,
                             DevTexture **out)
{
    *out = nullptr;
    if (!dev_context || !valid_format(format) || format == DEVFMT_D24S8 || width < 1 || height < 1 || levels < 0 ||
        width > 16384 || height > 16384)
        return DEV_E_INVALIDCALL;
    if (pool != DEVPOOL_DEFAULT && pool != DEVPOOL_MANAGED)
        return DEV_E_INVALIDCALL;
    bool target = (usage & DEVUSAGE_RENDERTARGET) != 0;
    if ((target || (usage & DEVUSAGE_DYNAMIC)) && pool != DEVPOOL_DEFAULT)
        return DEV_E_INVALIDCALL;
    if (target && dev_check_format(DEVUSAGE_RENDERTARGET, format) != DEV_OK)
        return DEV_E_NOTAVAILABLE;
    int chain = full_chain(width, height);
    if (levels == 0 || levels > chain)
        levels = levels == 0 ? chain : -1;
    if (levels < 0)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_TEXTURE))
        return DEV_E_OUTOFVIDEOMEMORY;

    clear_gl_errors();
    GLuint id = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &id);
    glTextureStorage2D(id, levels, formats[format].internal, width, height);
    DevResult r = gl_result();
    if (dev_failed(r))
    {
        glDeleteTextures(1, &id);
        return r;
    }
    glTextureParameteri(id, GL_TEXTURE_BASE_LEVEL, 0);
    glTextureParameteri(id, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTextureParameteriv(id, GL_TEXTURE_SWIZZLE_RGBA, formats[format].swizzle);

    DevTexture *t = (DevTexture *)dlmalloc(sizeof(DevTexture));
    memset(t, 0, sizeof(*t));
    t->id = id;
    t->width = width, t->height = height, t->levels = levels;
    t->usage = usage, t->format = format, t->pool = pool;
    t->lock_level = -1;
    if (target)
    {
        // A new render target reads as zero rather than as whatever the memory held.
        static const float zero[4] = {0, 0, 0, 0};
        glClearTexImage(id, 0, GL_RGBA, GL_FLOAT, zero);
    }
    if (pool == DEVPOOL_DEFAULT)
        live.textures_default++;
    else
        live.textures_managed++;
    *out = t;
    return DEV_OK;
}

static void forget_surface(DevSurface *s)
{
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        if (rt[i] == s)
        {
            rt[i] = i == 0 && back_buffer ? &back_buffer->surfaces[0] : nullptr;
            fbo_dirty = true;
        }
    if (ds == s)
    {
        ds = nullptr;
        fbo_dirty = true;
    }
}

void dev_release_texture(DevTexture *t)
{
    if (!t || !dev_context)
        return;
    for (int i = 0; i < DEV_MAX_STAGES; i++)
        if (stage_tex[i] == t)
            stage_tex[i] = nullptr;
    if (t->surfaces)
    {
        for (int l = 0; l < t->levels; l++)
            forget_surface(&t->surfaces[l]);
        dlfree(t->surfaces);
    }
    glDeleteTextures(1, &t->id);
    dlfree(t->lock_mem);
    if (t->pool == DEVPOOL_DEFAULT)
        live.textures_default--;
    else
        live.textures_managed--;
    dlfree(t);
}

int dev_texture_levels(DevTexture *t) { return t ? t->levels : 0; }

void dev_texture_level_size(DevTexture *t, int level, int &width, int &height)
{
    width = t ? level_dim(t->width, level) : 0;
    height = t ? level_dim(t->height, level) : 0;
}

DevResult dev_lock_texture(DevTexture *t, int level, uint32_t flags, DevLockedRect &rect)
{
    rect = DevLockedRect();
    if (!t || !dev_context || level < 0 || level >= t->levels || t->lock_level >= 0)
        return DEV_E_INVALIDCALL;
    if (t->usage & DEVUSAGE_RENDERTARGET)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_LOCK))
        return DEV_E_INVALIDCALL;
    int w = level_dim(t->width, level), h = level_dim(t->height, level);
    int bytes = dev_level_bytes(t->format, w, h);
    uint8_t *mem = (uint8_t *)dlmalloc(bytes);
    if (!mem)
        return DEV_E_OUTOFMEMORY;
    bool discard = (flags & DEVLOCK_DISCARD) && (t->usage & DEVUSAGE_DYNAMIC);
    if (!discard && (t->written & (1u << level)))
    {
        if (formats[t->format].compressed)
            glGetCompressedTextureImage(t->id, level, bytes, mem);
        else
            glGetTextureImage(t->id, level, formats[t->format].format, formats[t->format].type, bytes, mem);
    }
    else
        memset(mem, 0, bytes);
    t->lock_mem = mem;
    t->lock_level = level;
    t->lock_flags = flags;
    rect.pitch = level_pitch(t->format, w);
    rect.bits = mem;
    return DEV_OK;
}

DevResult dev_unlock_texture(DevTexture *t, int level)
{
    if (!t || t->lock_level != level || !t->lock_mem)
        return DEV_E_INVALIDCALL;
    if (!(t->lock_flags & DEVLOCK_READONLY))
    {
        int w = level_dim(t->width, level), h = level_dim(t->height, level);
        if (formats[t->format].compressed)
            glCompressedTextureSubImage2D(t->id, level, 0, 0, w, h, formats[t->format].internal,
                                          dev_level_bytes(t->format, w, h), t->lock_mem);
        else
            glTextureSubImage2D(t->id, level, 0, 0, w, h, formats[t->format].format, formats[t->format].type, t->lock_mem);
        t->written |= 1u << level;
    }
    dlfree(t->lock_mem);
    t->lock_mem = nullptr;
    t->lock_level = -1;
    return DEV_OK;
}

DevResult dev_set_texture(int stage, DevTexture *t)
{
    if (!dev_context || stage < 0 || stage >= DEV_MAX_STAGES)
        return DEV_E_INVALIDCALL;
    if (stage >= max_stages)
        return t ? DEV_E_INVALIDCALL : DEV_OK;
    stage_tex[stage] = t;
    glBindTextureUnit(stage, t ? t->id : 0);
    return DEV_OK;
}

/* ---------------- surfaces ---------------- */

DevResult dev_get_surface_level(DevTexture *t, int level, DevSurface **out)
{
    *out = nullptr;
    if (!t || level < 0 || level >= t->levels)
        return DEV_E_INVALIDCALL;
    if (!t->surfaces)
    {
        t->surfaces = (DevSurface *)dlmalloc(sizeof(DevSurface) * t->levels);
        memset(t->surfaces, 0, sizeof(DevSurface) * t->levels);
        for (int l = 0; l < t->levels; l++)
        {
            DevSurface &s = t->surfaces[l];
            s.kind = DevSurface::TEXLEVEL;
            s.tex = t;
            s.level = l;
            s.width = level_dim(t->width, l);
            s.height = level_dim(t->height, l);
            s.format = t->format;
        }
    }
    *out = &t->surfaces[level];
    return DEV_OK;
}

DevResult dev_get_back_buffer(DevSurface **out)
{
    *out = back_buffer ? &back_buffer->surfaces[0] : nullptr;
    return back_buffer ? DEV_OK : DEV_E_INVALIDCALL;
}

static DevResult create_renderbuffer(int width, int height, DevFormat format, DevSurface **out)
{
    *out = nullptr;
    if (!dev_context || width < 1 || height < 1 || width > 16384 || height > 16384)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_SURFACE))
        return DEV_E_OUTOFVIDEOMEMORY;
    clear_gl_errors();
    GLuint rb = 0;
    glCreateRenderbuffers(1, &rb);
    glNamedRenderbufferStorage(rb, formats[format].internal, width, height);
    DevResult r = gl_result();
    if (dev_failed(r))
    {
        glDeleteRenderbuffers(1, &rb);
        return r;
    }
    DevSurface *s = (DevSurface *)dlmalloc(sizeof(DevSurface));
    memset(s, 0, sizeof(*s));
    s->kind = DevSurface::RENDERBUFFER;
    s->rb = rb;
    s->width = width, s->height = height;
    s->format = format;
    live.surfaces++;
    *out = s;
    return DEV_OK;
}

DevResult dev_create_render_target(int width, int height, DevFormat format, DevSurface **out)
{
    if (!renderable(format))
    {
        *out = nullptr;
        return DEV_E_INVALIDCALL;
    }
    return create_renderbuffer(width, height, format, out);
}

DevResult dev_create_depth_stencil(int width, int height, DevFormat format, DevSurface **out)
{
    if (format != DEVFMT_D24S8)
    {
        *out = nullptr;
        return DEV_E_INVALIDCALL;
    }
    return create_renderbuffer(width, height, format, out);
}

DevResult dev_create_offscreen_surface(int width, int height, DevFormat format, DevSurface **out)
{
    *out = nullptr;
    if (format != DEVFMT_A8R8G8B8 || width < 1 || height < 1 || width > 16384 || height > 16384)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_SURFACE))
        return DEV_E_OUTOFMEMORY;
    uint8_t *mem = (uint8_t *)dlmalloc((size_t)width * height * 4);
    if (!mem)
        return DEV_E_OUTOFMEMORY;
    memset(mem, 0, (size_t)width * height * 4);
    DevSurface *s = (DevSurface *)dlmalloc(sizeof(DevSurface));
    memset(s, 0, sizeof(*s));
    s->kind = DevSurface::OFFSCREEN;
    s->width = width, s->height = height;
    s->format = format;
    s->mem = mem;
    s->pitch = width * 4;
    live.offscreen++;
    *out = s;
    return DEV_OK;
}

void dev_release_surface(DevSurface *s)
{
    if (!s || s->kind == DevSurface::TEXLEVEL)
        return;
    forget_surface(s);
    if (s->kind == DevSurface::RENDERBUFFER && dev_context)
        glDeleteRenderbuffers(1, &s->rb);
    if (s->kind == DevSurface::OFFSCREEN)
        live.offscreen--;
    else
        live.surfaces--;
    dlfree(s->mem);
    dlfree(s);
}

void dev_get_surface_size(DevSurface *s, int &width, int &height)
{
    width = s ? s->width : 0;
    height = s ? s->height : 0;
}

DevFormat dev_surface_format(DevSurface *s) { return s ? s->format : DEVFMT_UNKNOWN; }

static void attach(GLuint fbo, GLenum point, DevSurface *s)
{
    if (!s)
        glNamedFramebufferTexture(fbo, point, 0, 0);
    else if (s->kind == DevSurface::RENDERBUFFER)
        glNamedFramebufferRenderbuffer(fbo, point, GL_RENDERBUFFER, s->rb);
    else
        glNamedFramebufferTexture(fbo, point, s->tex->id, s->level);
}

static bool is_gpu_surface(DevSurface *s) { return s && s->kind != DevSurface::OFFSCREEN; }

DevResult dev_set_render_target(int index, DevSurface *s)
{
    if (!dev_context || index < 0 || index >= DEV_MAX_RENDER_TARGETS)
        return DEV_E_INVALIDCALL;
    if (index == 0 && !s)
        return DEV_E_INVALIDCALL;
    if (s && (!is_gpu_surface(s) || s->format == DEVFMT_D24S8 ||
              (s->kind == DevSurface::TEXLEVEL && !(s->tex->usage & DEVUSAGE_RENDERTARGET))))
        return DEV_E_INVALIDCALL;
    rt[index] = s;
    fbo_dirty = true;
    if (index == 0)
    {
        DevViewport vp;
        vp.width = s->width, vp.height = s->height;
        dev_set_viewport(vp);
    }
    return DEV_OK;
}

DevSurface *dev_get_render_target(int index)
{
    return (index >= 0 && index < DEV_MAX_RENDER_TARGETS) ? rt[index] : nullptr;
}

DevResult dev_set_depth_stencil(DevSurface *s)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (s && (!is_gpu_surface(s) || s->format != DEVFMT_D24S8))
        return DEV_E_INVALIDCALL;
    ds = s;
    fbo_dirty = true;
    return DEV_OK;
}

DevSurface *dev_get_depth_stencil() { return ds; }

// Binds the draw framebuffer with the current targets; false when the driver refuses the combination.
static bool bind_targets()
{
    static bool complete = true;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_draw);
    if (!fbo_dirty)
        return complete;
    GLenum bufs[DEV_MAX_RENDER_TARGETS];
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
    {
        attach(fbo_draw, GL_COLOR_ATTACHMENT0 + i, rt[i]);
        bufs[i] = rt[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    glNamedFramebufferDrawBuffers(fbo_draw, DEV_MAX_RENDER_TARGETS, bufs);
    attach(fbo_draw, GL_DEPTH_STENCIL_ATTACHMENT, ds);
    GLenum st = glCheckNamedFramebufferStatus(fbo_draw, GL_DRAW_FRAMEBUFFER);
    complete = st == GL_FRAMEBUFFER_COMPLETE;
    if (!complete)
        debug("device: render targets refused by the driver (status 0x%04X)", st);
    fbo_dirty = false;
    return complete;
}

DevResult dev_stretch_rect(DevSurface *src, const DevRect *src_rect, DevSurface *dst, const DevRect *dst_rect,
                           uint32_t filter)
{
    if (!dev_context || !is_gpu_surface(src) || !is_gpu_surface(dst) || src->format == DEVFMT_D24S8 ||
        dst->format == DEVFMT_D24S8)
        return DEV_E_INVALIDCALL;
    DevRect s = src_rect ? *src_rect : DevRect{0, 0, src->width, src->height};
    DevRect d = dst_rect ? *dst_rect : DevRect{0, 0, dst->width, dst->height};
    if (s.left < 0 || s.top < 0 || s.right > src->width || s.bottom > src->height || s.left >= s.right ||
        s.top >= s.bottom || d.left < 0 || d.top < 0 || d.right > dst->width || d.bottom > dst->height ||
        d.left >= d.right || d.top >= d.bottom)
        return DEV_E_INVALIDCALL;
    if (src == dst)
        return DEV_E_INVALIDCALL;
    attach(fbo_read, GL_COLOR_ATTACHMENT0, src);
    attach(fbo_write, GL_COLOR_ATTACHMENT0, dst);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    glBlitNamedFramebuffer(fbo_read, fbo_write, s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                           GL_COLOR_BUFFER_BIT, filter == TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    apply_scissor();
    apply_color_mask();
    attach(fbo_read, GL_COLOR_ATTACHMENT0, nullptr);
    attach(fbo_write, GL_COLOR_ATTACHMENT0, nullptr);
    if (dst->kind == DevSurface::TEXLEVEL)
        dst->tex->written |= 1u << dst->level;
    return gl_result();
}

DevResult dev_read_surface(DevSurface *s, int x, int y, int width, int height, DevReadFormat format, void *out)
{
    if (!dev_context || !is_gpu_surface(s) || !out || x < 0 || y < 0 || width < 1 || height < 1 ||
        x + width > s->width || y + height > s->height)
        return DEV_E_INVALIDCALL;
    bool depth = s->format == DEVFMT_D24S8;
    if (depth && format != DEVREAD_RGBA32F)
        return DEV_E_INVALIDCALL;
    attach(fbo_read, depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0, s);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_read);
    glReadBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
    if (depth)
    {
        float *f = (float *)out;
        glReadPixels(x, y, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, f);
        // Spread to four floats per pixel, from the end so nothing is overwritten before it is read.
        for (int i = width * height - 1; i >= 0; i--)
        {
            float v = f[i];
            f[i * 4] = v, f[i * 4 + 1] = 0, f[i * 4 + 2] = 0, f[i * 4 + 3] = 1;
        }
    }
    else if (format == DEVREAD_BGRA8)
        glReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
    else
        glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, out);
    attach(fbo_read, depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return gl_result();
}

DevResult dev_get_front_buffer_data(DevSurface *dst)
{
    if (!dev_context || !dst || dst->kind != DevSurface::OFFSCREEN || dst->width < bb_width ||
        dst->height < bb_height || dst->locked)
        return DEV_E_INVALIDCALL;
    if (device_lost)
        return DEV_E_DEVICELOST;
    uint8_t *tmp = (uint8_t *)dlmalloc((size_t)bb_width * bb_height * 4);
    if (!tmp)
        return DEV_E_OUTOFMEMORY;
    DevResult r = dev_read_surface(&back_buffer->surfaces[0], 0, 0, bb_width, bb_height, DEVREAD_BGRA8, tmp);
    if (!dev_failed(r))
        for (int y = 0; y < bb_height; y++)
            memcpy(dst->mem + (size_t)y * dst->pitch, tmp + (size_t)y * bb_width * 4, (size_t)bb_width * 4);
    dlfree(tmp);
    return r;
}

DevResult dev_lock_surface(DevSurface *s, const DevRect *rect, uint32_t, DevLockedRect &out)
{
    out = DevLockedRect();
    if (!s || s->kind != DevSurface::OFFSCREEN || s->locked)
        return DEV_E_INVALIDCALL;
    DevRect r = rect ? *rect : DevRect{0, 0, s->width, s->height};
    if (r.left < 0 || r.top < 0 || r.right > s->width || r.bottom > s->height || r.left >= r.right || r.top >= r.bottom)
        return DEV_E_INVALIDCALL;
    s->locked = true;
    out.pitch = s->pitch;
    out.bits = s->mem + (size_t)r.top * s->pitch + (size_t)r.left * 4;
    return DEV_OK;
}

DevResult dev_unlock_surface(DevSurface *s)
{
    if (!s || s->kind != DevSurface::OFFSCREEN || !s->locked)
        return DEV_E_INVALIDCALL;
    s->locked = false;
    return DEV_OK;
}

/* ---------------- clears, viewport, transforms ---------------- */

DevResult dev_clear(uint32_t flags, uint32_t color, float z, uint32_t stencil)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (!bind_targets())
        return DEV_E_INVALIDCALL;
    DevRect r = {viewport.x, viewport.y, viewport.x + viewport.width, viewport.y + viewport.height};
    if (rs[RS_SCISSORTESTENABLE])
    {
        r.left = r.left > scissor.left ? r.left : scissor.left;
        r.top = r.top > scissor.top ? r.top : scissor.top;
        r.right = r.right < scissor.right ? r.right : scissor.right;
        r.bottom = r.bottom < scissor.bottom ? r.bottom : scissor.bottom;
        if (r.right <= r.left || r.bottom <= r.top)
            return DEV_OK;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (flags & CLEAR_TARGET)
    {
        glColorMask(1, 1, 1, 1);
        float c[4] = {((color >> 16) & 255) / 255.f, ((color >> 8) & 255) / 255.f, (color & 255) / 255.f,
                      (color >> 24) / 255.f};
        for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
            if (rt[i])
                glClearBufferfv(GL_COLOR, i, c);
        apply_color_mask();
    }
    // Absent depth or stencil planes are left alone instead of failing the whole clear.
    if (ds && (flags & (CLEAR_ZBUFFER | CLEAR_STENCIL)))
    {
        glDepthMask(GL_TRUE);
        glStencilMask(0xff);
        if ((flags & CLEAR_ZBUFFER) && (flags & CLEAR_STENCIL))
            glClearBufferfi(GL_DEPTH_STENCIL, 0, z, (GLint)(stencil & 0xff));
        else if (flags & CLEAR_ZBUFFER)
            glClearBufferfv(GL_DEPTH, 0, &z);
        else
        {
            GLint sv = (GLint)(stencil & 0xff);
            glClearBufferiv(GL_STENCIL, 0, &sv);
        }
        glDepthMask(rs[RS_ZWRITEENABLE] != 0);
        glStencilMask(rs[RS_STENCILWRITEMASK]);
    }
    apply_scissor();
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
        if (rt[i] && rt[i]->kind == DevSurface::TEXLEVEL)
            rt[i]->tex->written |= 1u << rt[i]->level;
    return DEV_OK;
}

static void half_pixel(float out[2])
{
    // Moves the position by half a pixel right and down: Direct3D 9's pixel centres.
    out[0] = viewport.width > 0 ? 1.f / viewport.width : 0.f;
    out[1] = viewport.height > 0 ? -1.f / viewport.height : 0.f;
}

DevResult dev_set_viewport(const DevViewport &vp)
{
    if (!dev_context || vp.width < 0 || vp.height < 0)
        return DEV_E_INVALIDCALL;
    viewport = vp;
    glViewport(vp.x, vp.y, vp.width, vp.height);
    glDepthRangef(vp.min_z, vp.max_z);
    return DEV_OK;
}

DevViewport dev_get_viewport() { return viewport; }

DevResult dev_set_scissor_rect(const DevRect &r)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    scissor = r;
    apply_scissor();
    return DEV_OK;
}

DevResult dev_set_transform(DevTransform which, const float *m)
{
    if (which < 0 || which >= TS_COUNT || !m)
        return DEV_E_INVALIDCALL;
    memcpy(transforms[which], m, sizeof(transforms[which]));
    return DEV_OK;
}

DevResult dev_get_transform(DevTransform which, float *m)
{
    if (!dev_context || which < 0 || which >= TS_COUNT || !m)
        return DEV_E_INVALIDCALL;
    memcpy(m, transforms[which], sizeof(transforms[which]));
    return DEV_OK;
}

/* ---------------- buffers ---------------- */

static DevResult create_buffer(int size, uint32_t usage, DevPool pool, bool index, DevBuffer **out)
{
    *out = nullptr;
    if (!dev_context || size < 1 || (pool != DEVPOOL_DEFAULT && pool != DEVPOOL_MANAGED))
        return DEV_E_INVALIDCALL;
    if ((usage & DEVUSAGE_DYNAMIC) && pool != DEVPOOL_DEFAULT)
        return DEV_E_INVALIDCALL;
    if (fault_hit(index ? DEVFAULT_INDEX_BUFFER : DEVFAULT_VERTEX_BUFFER))
        return DEV_E_OUTOFVIDEOMEMORY;
    clear_gl_errors();
    GLuint id = 0;
    glCreateBuffers(1, &id);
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
    for (int i = 0; i < DEV_MAX_STREAMS; i++)
        if (streams[i].buf == b)
        {
            streams[i].buf = nullptr;
            bindings_dirty = true;
        }
    if (indices == b)
    {
        indices = nullptr;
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
    if (!b || !dev_context || b->locked || offset < 0 || size < 0 || offset > b->size)
        return DEV_E_INVALIDCALL;
    if (size == 0)
        size = b->size - offset;
    if (size < 1 || size > b->size - offset)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_LOCK))
        return DEV_E_INVALIDCALL;
    GLbitfield access = GL_MAP_WRITE_BIT;
    if (flags & DEVLOCK_DISCARD)
        access |= GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (flags & DEVLOCK_NOOVERWRITE)
        access |= GL_MAP_UNSYNCHRONIZED_BIT;
    if (!(b->usage & DEVUSAGE_WRITEONLY) && !(flags & DEVLOCK_DISCARD))
        access |= GL_MAP_READ_BIT;
    void *p = glMapNamedBufferRange(b->id, offset, size, access);
    if (!p)
    {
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

struct AttribFormat
{
    GLint size;
    GLenum type;
    GLboolean normalized;
    int bytes;
};

static bool attrib_format(uint8_t type, AttribFormat &f)
{
    switch (type)
    {
    case DECLTYPE_FLOAT1: f = {1, GL_FLOAT, GL_FALSE, 4}; return true;
    case DECLTYPE_FLOAT2: f = {2, GL_FLOAT, GL_FALSE, 8}; return true;
    case DECLTYPE_FLOAT3: f = {3, GL_FLOAT, GL_FALSE, 12}; return true;
    case DECLTYPE_FLOAT4: f = {4, GL_FLOAT, GL_FALSE, 16}; return true;
    case DECLTYPE_D3DCOLOR: f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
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
    while (n < DEV_MAX_DECL_ELEMENTS - 1 && elements[n].stream != 0xff)
    {
        const DevVertexElement &e = elements[n];
        AttribFormat f;
        if (e.stream >= DEV_MAX_STREAMS || !attrib_format(e.type, f) || e.offset > 2047 || e.usage > 13)
            return DEV_E_INVALIDCALL;
        for (int j = 0; j < n; j++)
            if (elements[j].usage == e.usage && elements[j].usage_index == e.usage_index)
                return DEV_E_INVALIDCALL;
        n++;
    }
    if (elements[n].stream != 0xff)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_DECL))
        return DEV_E_OUTOFMEMORY;
    DevDecl *d = (DevDecl *)dlmalloc(sizeof(DevDecl));
    memset(d, 0, sizeof(*d));
    memcpy(d->el, elements, sizeof(DevVertexElement) * n);
    d->el[n] = {0xff, 0, DECLTYPE_UNUSED, 0, 0, 0};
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
    if (formats_decl == d)
        formats_decl = nullptr, formats_dirty = true;
    live.decls--;
    dlfree(d);
}

DevResult dev_get_declaration(DevDecl *d, DevVertexElement *elements, int *count)
{
    if (!d || !count)
        return DEV_E_INVALIDCALL;
    if (elements)
        memcpy(elements, d->el, sizeof(DevVertexElement) * d->count);
    *count = d->count;
    return DEV_OK;
}

DevResult dev_set_vertex_decl(DevDecl *d)
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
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
    uint32_t kind = setting & (3u << 30), n = setting & 0x3fffffffu;
    if (kind == (3u << 30) || n == 0 || (kind == STREAMSOURCE_INDEXEDDATA && stream != 0))
        return DEV_E_INVALIDCALL;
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

/* ---------------- programs ---------------- */

static const char vs_prologue[] =
    "out gl_PerVertex { vec4 gl_Position; float gl_PointSize; };\n"
    "uniform vec4 c[256];\n"
    "uniform sampler2D s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;\n"
    "uniform vec2 gd_half_pixel;\n"
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 1) in vec4 iNormal;\n"
    "layout(location = 2) in vec4 iColor0;\n"
    "layout(location = 3) in vec4 iColor1;\n"
    "layout(location = 4) in vec4 iTex0;\n"
    "layout(location = 5) in vec4 iTex1;\n"
    "layout(location = 6) in vec4 iTex2;\n"
    "layout(location = 7) in vec4 iTex3;\n"
    "layout(location = 8) in vec4 iTex4;\n"
    "layout(location = 9) in vec4 iTex5;\n"
    "layout(location = 10) in vec4 iTex6;\n"
    "layout(location = 11) in vec4 iTex7;\n"
    "layout(location = 12) in vec4 iTangent0;\n"
    "layout(location = 13) in vec4 iTangent1;\n"
    "layout(location = 14) in vec4 iTangent2;\n"
    "layout(location = 15) in vec4 iTangent3;\n"
    "#define VARYING(n, type, name) layout(location = n) out type name\n"
    "#define oPos gl_Position\n";

static const char vs_epilogue[] =
    "\nvoid main()\n{\n  vsh();\n  gl_Position.xy += gd_half_pixel * gl_Position.w;\n  gl_Position.y = -gl_Position.y;\n}\n";

static const char ps_prologue[] =
    "uniform vec4 c[224];\n"
    "uniform sampler2D s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;\n"
    "uniform int gd_atest_func;\n"
    "uniform float gd_atest_ref;\n"
    "layout(location = 0) out vec4 oC0;\n"
    "layout(location = 1) out vec4 oC1;\n"
    "layout(location = 2) out vec4 oC2;\n"
    "layout(location = 3) out vec4 oC3;\n"
    "#define VARYING(n, type, name) layout(location = n) in type name\n"
    "#define VPOS (gl_FragCoord.xy - 0.5)\n";

// The alpha test on the written alpha as an 8-bit value, with the device's comparison and reference.
static const char ps_epilogue[] =
    "\nvoid main()\n{\n  psh();\n"
    "  if (gd_atest_func != 0)\n  {\n"
    "    float a = floor(clamp(oC0.a, 0.0, 1.0) * 255.0 + 0.5);\n"
    "    bool pass = true;\n"
    "    switch (gd_atest_func)\n    {\n"
    "    case 1: pass = false; break;\n"
    "    case 2: pass = a < gd_atest_ref; break;\n"
    "    case 3: pass = a == gd_atest_ref; break;\n"
    "    case 4: pass = a <= gd_atest_ref; break;\n"
    "    case 5: pass = a > gd_atest_ref; break;\n"
    "    case 6: pass = a != gd_atest_ref; break;\n"
    "    case 7: pass = a >= gd_atest_ref; break;\n"
    "    }\n"
    "    if (!pass)\n      discard;\n"
    "  }\n}\n";

static const char glsl_version[] = "#version 450 core\n";

const char *dev_program_prologue(DevStage stage) { return stage == DEVSTAGE_VERTEX ? vs_prologue : ps_prologue; }

bool dev_has_compiler()
{
    if (!compiler_hidden_env_read)
    {
        compiler_hidden_env_read = true;
        const char *e = getenv("GD_HIDE_SHADER_COMPILER");
        if (e && *e && strcmp(e, "0") != 0)
            compiler_hidden = true;
    }
    return !compiler_hidden;
}

void dev_set_compiler_hidden(bool hidden)
{
    compiler_hidden_env_read = true;
    compiler_hidden = hidden;
}

bool dev_has_program_binaries() { return dev_context && has_program_binaries; }

void dev_free_messages(DevMessages &m)
{
    dlfree(m.text);
    m.text = nullptr;
    m.length = 0;
}

static void append_messages(DevMessages &m, const char *text, int len)
{
    if (len <= 0)
        return;
    char *p = (char *)dlrealloc(m.text, m.length + len + 1);
    if (!p)
        return;
    memcpy(p + m.length, text, len);
    m.length += len;
    p[m.length] = 0;
    m.text = p;
}

static void append_info_log(DevMessages &m, GLuint obj, bool program)
{
    GLint len = 0;
    if (program)
        glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &len);
    if (len <= 1)
        return;
    char *buf = (char *)dlmalloc(len);
    GLsizei got = 0;
    if (program)
        glGetProgramInfoLog(obj, len, &got, buf);
    else
        glGetShaderInfoLog(obj, len, &got, buf);
    append_messages(m, buf, got);
    dlfree(buf);
}

// Register locations, sampler units and the layer's own uniforms of a linked program.
static DevProgram *wrap_program(GLuint id, DevStage stage)
{
    DevProgram *p = (DevProgram *)dlmalloc(sizeof(DevProgram));
    memset(p, 0, sizeof(*p));
    p->id = id;
    p->stage = stage;
    int regs = stage == DEVSTAGE_VERTEX ? DEV_VS_REGISTERS : DEV_PS_REGISTERS;
    GLint count = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++)
    {
        char name[64];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(id, i, sizeof(name), nullptr, &size, &type, name);
        if (!strcmp(name, "c[0]") || !strcmp(name, "c"))
            p->reg_count = size < regs ? size : regs;
    }
    if (p->reg_count > 0)
    {
        p->reg_locs = (GLint *)dlmalloc(sizeof(GLint) * p->reg_count);
        for (int i = 0; i < p->reg_count; i++)
        {
            char name[16];
            snprintf(name, sizeof(name), "c[%d]", i);
            p->reg_locs[i] = glGetUniformLocation(id, name);
        }
    }
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
    {
        char name[16];
        snprintf(name, sizeof(name), "s%d", i);
        GLint loc = glGetUniformLocation(id, name);
        if (loc >= 0)
            glProgramUniform1i(id, loc, i);
    }
    p->loc_halfpix = glGetUniformLocation(id, "gd_half_pixel");
    p->loc_atest_func = glGetUniformLocation(id, "gd_atest_func");
    p->loc_atest_ref = glGetUniformLocation(id, "gd_atest_ref");
    p->halfpix[0] = p->halfpix[1] = 0.f;
    p->atest_func = 0;
    p->atest_ref = 0.f;
    live.programs++;
    return p;
}

DevResult dev_compile_program(DevStage stage, const char *source, int length, DevProgram **out, DevMessages &log)
{
    *out = nullptr;
    if (!dev_context || !source)
        return DEV_E_INVALIDCALL;
    if (!dev_has_compiler())
        return DEV_E_NOTAVAILABLE;
    GLenum type = stage == DEVSTAGE_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    const char *parts[4] = {glsl_version, dev_program_prologue(stage), source,
                            stage == DEVSTAGE_VERTEX ? vs_epilogue : ps_epilogue};
    GLint lens[4] = {-1, -1, length < 0 ? (GLint)strlen(source) : length, -1};
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 4, parts, lens);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    append_info_log(log, sh, false);
    if (!ok)
    {
        glDeleteShader(sh);
        return DEV_E_FAIL;
    }
    GLuint prog = glCreateProgram();
    glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glProgramParameteri(prog, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glAttachShader(prog, sh);
    glLinkProgram(prog);
    glDetachShader(prog, sh);
    glDeleteShader(sh);
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    append_info_log(log, prog, true);
    if (!ok)
    {
        glDeleteProgram(prog);
        return DEV_E_FAIL;
    }
    *out = wrap_program(prog, stage);
    return DEV_OK;
}

DevResult dev_get_program_binary(DevProgram *p, void **data, int *size)
{
    *data = nullptr;
    *size = 0;
    if (!p || !dev_context || !has_program_binaries)
        return DEV_E_NOTAVAILABLE;
    GLint len = 0;
    glGetProgramiv(p->id, GL_PROGRAM_BINARY_LENGTH, &len);
    if (len <= 0)
        return DEV_E_NOTAVAILABLE;
    uint8_t *buf = (uint8_t *)dlmalloc(len + 4);
    if (!buf)
        return DEV_E_OUTOFMEMORY;
    GLenum fmt = 0;
    GLsizei got = 0;
    glGetProgramBinary(p->id, len, &got, &fmt, buf + 4);
    if (got <= 0 || gl_result() != DEV_OK)
    {
        dlfree(buf);
        return DEV_E_NOTAVAILABLE;
    }
    uint32_t f = fmt;
    memcpy(buf, &f, 4);
    *data = buf;
    *size = got + 4;
    return DEV_OK;
}

DevResult dev_create_program_from_binary(DevStage stage, const void *data, int size, DevProgram **out)
{
    *out = nullptr;
    if (!dev_context || !data || size <= 4 || !has_program_binaries)
        return DEV_E_INVALIDCALL;
    uint32_t fmt;
    memcpy(&fmt, data, 4);
    clear_gl_errors();
    GLuint prog = glCreateProgram();
    glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glProgramBinary(prog, fmt, (const uint8_t *)data + 4, size - 4);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    clear_gl_errors();
    if (!ok)
    {
        glDeleteProgram(prog);
        return DEV_E_INVALIDCALL;
    }
    *out = wrap_program(prog, stage);
    return DEV_OK;
}

void dev_release_program(DevProgram *p)
{
    if (!p)
        return;
    if (cur_vs == p)
    {
        cur_vs = nullptr;
        if (dev_context)
            glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, 0);
    }
    if (cur_ps == p)
    {
        cur_ps = nullptr;
        if (dev_context)
            glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, 0);
    }
    if (dev_context)
        glDeleteProgram(p->id);
    dlfree(p->reg_locs);
    dlfree(p);
    live.programs--;
}

DevStage dev_program_stage(DevProgram *p) { return p ? p->stage : DEVSTAGE_VERTEX; }

DevResult dev_set_vertex_program(DevProgram *p)
{
    if (!dev_context || (p && p->stage != DEVSTAGE_VERTEX))
        return DEV_E_INVALIDCALL;
    if (cur_vs != p)
        glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, p ? p->id : 0);
    cur_vs = p;
    return DEV_OK;
}

DevResult dev_set_pixel_program(DevProgram *p)
{
    if (!dev_context || (p && p->stage != DEVSTAGE_PIXEL))
        return DEV_E_INVALIDCALL;
    if (cur_ps != p)
        glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, p ? p->id : 0);
    cur_ps = p;
    return DEV_OK;
}

static DevResult set_regs(float (*regs)[4], uint64_t *ver, int total, int first, const float *data, int count)
{
    if (first < 0 || count < 0 || count > total - first || (count && !data))
        return DEV_E_INVALIDCALL;
    if (count == 0)
        return DEV_OK;
    reg_version++;
    memcpy(regs[first], data, sizeof(float) * 4 * count);
    for (int i = first; i < first + count; i++)
        ver[i] = reg_version;
    return DEV_OK;
}

DevResult dev_set_vs_constants(int first, const float *data, int count)
{
    return set_regs(vs_regs, vs_reg_ver, DEV_VS_REGISTERS, first, data, count);
}

DevResult dev_set_ps_constants(int first, const float *data, int count)
{
    return set_regs(ps_regs, ps_reg_ver, DEV_PS_REGISTERS, first, data, count);
}

static DevResult get_regs(float (*regs)[4], int total, int first, float *data, int count)
{
    if (first < 0 || count < 0 || count > total - first || (count && !data))
        return DEV_E_INVALIDCALL;
    memcpy(data, regs[first], sizeof(float) * 4 * count);
    return DEV_OK;
}

DevResult dev_get_vs_constants(int first, float *data, int count)
{
    return get_regs(vs_regs, DEV_VS_REGISTERS, first, data, count);
}

DevResult dev_get_ps_constants(int first, float *data, int count)
{
    return get_regs(ps_regs, DEV_PS_REGISTERS, first, data, count);
}

// Brings a program's registers and the layer's uniforms up to the device state.
static void sync_program(DevProgram *p, float (*regs)[4], const uint64_t *ver)
{
    if (p->synced < reg_version)
    {
        int i = 0;
        while (i < p->reg_count)
        {
            if (ver[i] <= p->synced || p->reg_locs[i] < 0)
            {
                i++;
                continue;
            }
            int j = i + 1;
            while (j < p->reg_count && ver[j] > p->synced)
                j++;
            glProgramUniform4fv(p->id, p->reg_locs[i], j - i, regs[i]);
            i = j;
        }
        p->synced = reg_version;
    }
    if (p->stage == DEVSTAGE_VERTEX && p->loc_halfpix >= 0)
    {
        float hp[2];
        half_pixel(hp);
        if (hp[0] != p->halfpix[0] || hp[1] != p->halfpix[1])
        {
            glProgramUniform2fv(p->id, p->loc_halfpix, 1, hp);
            p->halfpix[0] = hp[0], p->halfpix[1] = hp[1];
        }
    }
    if (p->stage == DEVSTAGE_PIXEL && p->loc_atest_func >= 0)
    {
        int func = rs[RS_ALPHATESTENABLE] ? (int)rs[RS_ALPHAFUNC] : 0;
        if (func == CMP_ALWAYS || func < 0 || func > 8)
            func = 0;
        float ref = (float)(rs[RS_ALPHAREF] & 0xff);
        if (func != p->atest_func || ref != p->atest_ref)
        {
            glProgramUniform1i(p->id, p->loc_atest_func, func);
            if (p->loc_atest_ref >= 0)
                glProgramUniform1f(p->id, p->loc_atest_ref, ref);
            p->atest_func = func, p->atest_ref = ref;
        }
    }
}

/* ---------------- draws ---------------- */

static int vertex_count(int type, int prims)
{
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
    default: return GL_TRIANGLES;
    }
}

static int instance_count()
{
    uint32_t f = streams[0].freq;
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
        attrib_format(e.type, f);
        long long top;
        if (s.freq & STREAMSOURCE_INSTANCEDATA)
        {
            long long div = s.freq & 0x3fffffffu;
            top = (long long)((instances - 1) / div) * s.stride;
        }
        else
        {
            if (first < 0)
                return false;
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
            want |= 1u << loc;
        }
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
            GLuint div = (inst && (s.freq & STREAMSOURCE_INSTANCEDATA)) ? (s.freq & 0x3fffffffu) : 0;
            glVertexArrayBindingDivisor(vao, i, div);
        }
        bindings_dirty = false;
    }
    sync_program(cur_vs, vs_regs, vs_reg_ver);
    sync_program(cur_ps, ps_regs, ps_reg_ver);
    return true;
}

static void mark_targets_written()
{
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
    if (had_inst)
        bindings_dirty = true;
    if (!prepare_draw(false) || !streams_cover(start_vertex, (long long)start_vertex + n - 1, 1))
        return DEV_E_INVALIDCALL;
    glDrawArrays(gl_prim(type), start_vertex, n);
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
    if ((long long)(start_index + (long long)n) * 2 > indices->size)
        return DEV_E_INVALIDCALL;
    int inst = instance_count();
    long long first = (long long)base_vertex + min_index;
    if (!prepare_draw(true) || !streams_cover(first, first + num_vertices - 1, inst))
        return DEV_E_INVALIDCALL;
    const void *offset = (const void *)(uintptr_t)(start_index * 2);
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
    for (int i = 0; i < cur_decl->count - 1; i++)
    {
        AttribFormat f;
        attrib_format(cur_decl->el[i].type, f);
        if (cur_decl->el[i].stream != 0 || cur_decl->el[i].offset + f.bytes > stride)
            return DEV_E_INVALIDCALL;
    }
    glNamedBufferData(up_vbo, (GLsizeiptr)n * stride, vertices, GL_STREAM_DRAW);
    // Only stream 0 is read (checked above), so the other bindings may stay as they are for this draw.
    streams[0] = {nullptr, 0, stride, 1};
    bindings_dirty = false;
    glVertexArrayVertexBuffer(vao, 0, up_vbo, 0, stride);
    glVertexArrayBindingDivisor(vao, 0, 0);
    bool ok = prepare_draw(false);
    if (ok)
    {
        glDrawArrays(gl_prim(type), 0, n);
        mark_targets_written();
    }
    // Stream 0 is left unbound, so a later draw cannot lean on these vertices.
    streams[0].stride = 0;
    bindings_dirty = true;
    return ok ? DEV_OK : DEV_E_INVALIDCALL;
}

/* ---------------- queries ---------------- */

DevResult dev_create_event_query(DevQuery **out)
{
    *out = nullptr;
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_QUERY))
        return DEV_E_NOTAVAILABLE;
    DevQuery *q = (DevQuery *)dlmalloc(sizeof(DevQuery));
    q->sync = nullptr;
    q->held = false;
    live.queries++;
    *out = q;
    return DEV_OK;
}

void dev_release_query(DevQuery *q)
{
    if (!q)
        return;
    if (q->sync && dev_context)
        glDeleteSync(q->sync);
    dlfree(q);
    live.queries--;
}

DevResult dev_issue_query(DevQuery *q)
{
    if (!q || !dev_context)
        return DEV_E_INVALIDCALL;
    if (q->sync)
        glDeleteSync(q->sync);
    q->sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    q->held = queries_held;
    return DEV_OK;
}

DevResult dev_get_query_data(DevQuery *q, bool flush)
{
    if (!q || !dev_context)
        return DEV_E_INVALIDCALL;
    if (device_lost)
        return DEV_E_DEVICELOST;
    if (queries_held && q->held)
    {
        if (flush)
            glFlush();
        return DEV_S_FALSE;
    }
    if (!q->sync)
        return DEV_OK;
    GLenum r = glClientWaitSync(q->sync, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
    if (r == GL_TIMEOUT_EXPIRED)
        return DEV_S_FALSE;
    if (r == GL_WAIT_FAILED)
        return DEV_E_INVALIDCALL;
    return DEV_OK;
}

void dev_finish()
{
    if (dev_context)
        glFinish();
}
