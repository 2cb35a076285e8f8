// The device layer over OpenGL 4.5 core, Direct3D 9's model on top: its state, the context and the present,
// loss and fault injection, and the event queries.
#include "render/glDeviceLocal.h"

using namespace gldev;

/* ---------------- state ---------------- */

namespace gldev
{
// Holds the state of a Direct3D 9 style device and carries it out with OpenGL. dev_create makes
// the context, the shared GL objects and a back buffer texture, then sets default bindings;
// dev_reset replaces the back buffer and returns the bindings to those defaults. A frame is drawn
// into that texture or straight into the window, and dev_present copies it if needed, swaps and
// decides where the next frame goes. Loss, failures and slow queries can be injected, so that
// callers' recovery paths can be run.
SDL_Window *dev_window;
SDL_GLContext dev_context;
DevPresentParams dev_pp;
int bb_width, bb_height;
DevTexture *back_buffer;
// window_ok says the window passed the pixel test and window_allowed that the caller permits its
// use. bb_direct tells that the back buffer may live in the window, bb_in_window that its pixels
// are there now.
bool window_ok, window_allowed = true, bb_direct, bb_in_window, window_bound;
// fbo_draw is the framebuffer left bound for drawing, which code that binds another one has to
// restore. fbo_read holds a texture only for the length of a copy.
GLuint fbo_draw, fbo_read, fbo_write, vao, pipeline, up_vbo;
GLuint sampler_objs[DEV_MAX_SAMPLERS];
int max_stages;
bool in_scene;
bool has_program_binaries;
bool compiler_hidden;
bool compiler_hidden_env_read;

uint32_t rs[RS_COUNT];
uint32_t ss[DEV_MAX_SAMPLERS][SAMP_COUNT];
uint32_t tss[8][33];
DevSurface *rt[DEV_MAX_RENDER_TARGETS];
DevSurface *ds;
// Starts dirty, as do the vertex bindings and formats, so the first draw cannot rely on GL state
// that was never set.
bool fbo_dirty = true;
DevViewport viewport;
DevRect scissor;
float transforms[TS_COUNT][16];
DevTexture *stage_tex[DEV_MAX_STAGES];

Stream streams[DEV_MAX_STREAMS];
DevBuffer *indices;
DevDecl *cur_decl;
DevDecl *xyz_decl;
bool bindings_dirty = true, formats_dirty = true;
uint32_t enabled_attribs;
DevDecl *formats_decl;

DevProgram *cur_vs, *cur_ps;
float vs_regs[DEV_VS_REGISTERS][4], ps_regs[DEV_PS_REGISTERS][4];
// A stamp for each register. A reset raises reg_version and writes it to all of them, so a value
// taken under an older stamp can be told to be stale.
uint64_t vs_reg_ver[DEV_VS_REGISTERS], ps_reg_ver[DEV_PS_REGISTERS];
uint64_t reg_version = 1;

// Counts of the objects callers hold. The device's own back buffer and xyz_decl stay out of it, or
// no reset would pass and each shutdown would report a leak.
DevLiveCounts live;
int rt_format_support[DEVFMT_COUNT]; // 0 unknown, 1 yes, -1 no

// For each kind of fault, the calls still to let through and then the calls to fail.
int fault_after[DEVFAULT_COUNT], fault_count[DEVFAULT_COUNT];
bool device_lost;
int lost_checks;
bool queries_held;
} // namespace gldev

/* ---------------- faults and errors ---------------- */

bool gldev::fault_hit(DevFault kind)
{
    // With after = 3 and count = 2, three calls pass, the fourth and fifth fail, and those that
    // follow pass again. Asking uses up the count, so a call site should ask once for each
    // attempt.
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
    // The number of checks that still answer "lost" before the device says it can be reset.
    // Negative values count as none.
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

DevResult gldev::gl_result()
{
    // The first error decides the result and the rest are drained, so they are not blamed on a
    // later call. Errors left from before would be reported here too, which is why clear_gl_errors
    // comes ahead of a probe.
    GLenum e = glGetError(), first = e;
    while (e != GL_NO_ERROR)
        e = glGetError();
    if (first == GL_NO_ERROR)
        return DEV_OK;
    return first == GL_OUT_OF_MEMORY ? DEV_E_OUTOFVIDEOMEMORY : DEV_E_INVALIDCALL;
}

void gldev::clear_gl_errors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

DevLiveCounts dev_live_counts() { return live; }

/* ---------------- device life ---------------- */

bool dev_exists() { return dev_context != nullptr; }

static DevResult make_back_buffer(int w, int h)
{
    DevTexture *t = (DevTexture *)dlmalloc(sizeof(DevTexture));
    // The memory comes uninitialised, so the fields not set below must be zeroed.
    memset(t, 0, sizeof(*t));
    glCreateTextures(GL_TEXTURE_2D, 1, &t->id);
    glTextureStorage2D(t->id, 1, BACK_BUFFER_STORAGE, w, h);
    glTextureParameteri(t->id, GL_TEXTURE_MAX_LEVEL, 0);
    t->width = w, t->height = h, t->levels = 1;
    t->usage = DEVUSAGE_RENDERTARGET;
    t->format = DEVFMT_X8R8G8B8;
    t->pool = DEVPOOL_DEFAULT;
    // Marks the texture as the device's own; it is not added to the live counts.
    t->internal = true;
    t->surfaces = (DevSurface *)dlmalloc(sizeof(DevSurface));
    memset(t->surfaces, 0, sizeof(DevSurface));
    t->surfaces[0].kind = DevSurface::TEXLEVEL;
    t->surfaces[0].tex = t;
    t->surfaces[0].width = w, t->surfaces[0].height = h;
    t->surfaces[0].format = DEVFMT_X8R8G8B8;
    // The globals change only after this check. When it fails, bb_width and bb_height still hold
    // the old size, which dev_reset uses to fall back.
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

// rt[0] may still point at the surface freed here. dev_reset therefore calls reset_bindings
// afterwards, and dev_destroy clears the targets.
static void drop_back_buffer()
{
    if (!back_buffer)
        return;
    glDeleteTextures(1, &back_buffer->id);
    dlfree(back_buffer->surfaces);
    dlfree(back_buffer);
    back_buffer = nullptr;
}

// Returns the device's bindings, registers and transforms to their starting values, as a new or
// reset device has them. Needs a back buffer, since rt[0] is pointed at its surface.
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
        // Stages past the driver's limit exist only in the table and have no GL unit to unbind.
        if (i < max_stages)
            glBindTextureUnit(i, 0);
    }
    memset(streams, 0, sizeof(streams));
    // A frequency of 1 is a plain stream without instancing.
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
    // Raised before the stamps are written, so the zeroed registers count as newer than anything
    // taken earlier.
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

static bool window_matches_back_buffer()
{
    int dw = 0, dh = 0;
    // Compares with the size the window is shown at: any difference needs a scaling copy, which
    // rules out drawing straight into it.
    sdl_get_shown_size(dev_window, dw, dh);
    return window_ok && window_allowed && dw == bb_width && dh == bb_height;
}

/* Whether the window can hold the back buffer: 8-bit colour without alpha (destination alpha reads as one), and
   pixels that a swap leaves in place, as two swaps of a near-black pixel show. Leaves the window black. */
static bool window_keeps_pixels()
{
    GLint type = GL_NONE, bits[4] = {0, 0, 0, 0};
    glGetNamedFramebufferAttachmentParameteriv(0, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // The sizes are asked only when the window has a back buffer. Otherwise the bits stay 0 and
    // the test below says no.
    if (type == GL_FRAMEBUFFER_DEFAULT)
    {
        const GLenum sizes[4] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                                 GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE};
        for (int i = 0; i < 4; i++)
            glGetNamedFramebufferAttachmentParameteriv(0, GL_BACK_LEFT, sizes[i], &bits[i]);
    }
    if (gl_result() != DEV_OK || bits[0] != 8 || bits[1] != 8 || bits[2] != 8 || bits[3] != 0)
        return false;
    // The two test swaps should not wait for the display. dev_create sets the wanted interval
    // afterwards.
    SDL_GL_SetSwapInterval(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glNamedFramebufferReadBuffer(0, GL_BACK);
    static const float black[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(0, GL_COLOR, 0, black);
    bool kept = true;
    // Whole clears: the driver makes a scissored one by a draw, whose code it compiles on every start.
    glDisable(GL_SCISSOR_TEST);
    for (int i = 1; i <= 2 && kept; i++)
    {
        const float c[4] = {0, 0, float(i) / 255.f, 1};
        glClearNamedFramebufferfv(0, GL_COLOR, 0, c);
        SDL_GL_SwapWindow(dev_window);
        // Starts with values that cannot pass, so a read that writes nothing counts as pixels
        // lost.
        uint8_t px[4] = {9, 9, 9, 9};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        // The blue level is 1 in the first round and 2 in the second, so a buffer that returns
        // with an older picture is noticed.
        kept = px[0] == 0 && px[1] == 0 && px[2] == i;
    }
    glClearNamedFramebufferfv(0, GL_COLOR, 0, black);
    glDisable(GL_SCISSOR_TEST);
    // Nothing of this is left pending for the frames' first queries.
    glFinish();
    return kept && gl_result() == DEV_OK;
}

static void resolve_size(const DevPresentParams &pp, int &w, int &h)
{
    w = pp.width, h = pp.height;
    // A missing size means that of the window. Both sides are then kept at 1 or more, since an
    // empty texture cannot be made.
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
        // Drops the request for 4.5 core, so the driver may give whatever version it has. If that
        // fails too, the text with SDL's error stays in place.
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
    // Any earlier device is torn down first, so a second call starts from a clean state and at
    // most one context exists.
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
    // Checked before the 4.5 calls below, which an older context does not have. 45 stands for
    // version 4.5.
    if (epoxy_gl_version() < 45 || !epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc"))
        fatal_unsupported_gl(nullptr);
    debug("device: %s, %s", (const char *)glGetString(GL_RENDERER), (const char *)glGetString(GL_VERSION));
    // Leaves the error queue empty, so that the result of make_back_buffer speaks for its own
    // calls.
    clear_gl_errors();

    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // The smaller of the driver's limit and the size of the tables, so a stage below it has both a
    // unit and an entry.
    max_stages = units < DEV_MAX_STAGES ? units : DEV_MAX_STAGES;
    GLint nbin = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &nbin);
    has_program_binaries = nbin > 0;

    /* Depth 0..1 as in Direct3D. The origin stays lower-left and every vertex program negates y instead: image
       row 0 (the top) is then window row 0 all the same, and edges lying on pixel centres follow Direct3D's
       top-left rule (with an upper-left origin the top edge of a full-screen pass loses its first row). */
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CCW);
    // Rows of pixels are packed without padding. Under GL's default of 4, a row of 5 bytes would
    // be read as 8.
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
    glNamedBufferData(up_vbo, 32, nullptr, GL_STREAM_DRAW);
    make_vertex_array_dynamic(vao, pipeline, up_vbo);
    glCreateSamplers(DEV_MAX_SAMPLERS, sampler_objs);
    // The sampler objects stay bound for the life of the context, and a sampler's state is changed
    // in the object.
    for (int i = 0; i < DEV_MAX_SAMPLERS; i++)
        glBindSampler(i, sampler_objs[i]);

    static const DevVertexElement xyz[] = {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
                                           {0xff, 0, DECLTYPE_UNUSED, 0, 0, 0}};
    dev_create_vertex_decl(xyz, &xyz_decl);
    xyz_decl->internal = true;
    // Takes the device's own declaration out of the count again; dev_destroy frees it directly.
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
        // The shared objects exist by now and the back buffer pointer is still null, so the
        // ordinary teardown copes with this half-made device.
        dev_destroy();
        return r;
    }
    window_bound = false;
    // Leaves the swap interval at 0 and framebuffer 0 bound, so both are set again further down.
    window_ok = window_keeps_pixels();
    // Both black, so the pixels are where the window holds them.
    bb_direct = bb_in_window = window_matches_back_buffer();
    SDL_GL_SetSwapInterval(pp.vsync ? 1 : 0);
    // The answers belong to the driver's context, so a new one has to be asked afresh.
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
    // Done while the main context still exists and is current, ahead of the deletes that need it.
    dev_close_worker_contexts();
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
    // Zeroed so that the names are not taken for live objects once the context is gone.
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
    // window_allowed is left alone: it is the caller's choice and holds for the next device as
    // well.
    window_ok = bb_direct = bb_in_window = window_bound = false;
    // Only reports the leak. The counts are kept, as callers may still release these objects
    // later.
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
    // With lost_checks at 2, two calls answer DEVICELOST and those after them DEVICENOTRESET,
    // until a reset succeeds. This follows Direct3D 9, where a lost device can be reset only after
    // a while.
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
    // Only dev_test_cooperative_level counts the checks down, so a caller that retries the reset
    // alone stays lost.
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
    // The old back buffer goes before the new one is made, so the two never take up video memory
    // together.
    drop_back_buffer();
    // The first frame after a reset is copied to the window, whose own size the driver takes up at a swap.
    bb_direct = bb_in_window = false;
    DevResult r = make_back_buffer(w, h);
    if (dev_failed(r))
    {
        // Keep a back buffer of the old size so the device stays usable.
        make_back_buffer(bb_width > 0 ? bb_width : 1, bb_height > 0 ? bb_height : 1);
        reset_bindings();
        // The error is returned although a back buffer of the old size is in place; dev_pp and the
        // swap interval stay as they were.
        return r;
    }
    dev_pp = pp;
    SDL_GL_SetSwapInterval(pp.vsync ? 1 : 0);
    reset_bindings();
    // Cleared only here, on full success, so any refusal above keeps a lost device lost.
    device_lost = false;
    return DEV_OK;
}

void dev_get_back_buffer_size(int &width, int &height)
{
    width = bb_width;
    height = bb_height;
}

DevFormat dev_back_buffer_format() { return DEVFMT_X8R8G8B8; }

static void copy_to_window(int dw, int dh);

DevResult dev_present()
{
    if (!dev_context)
        return DEV_E_INVALIDCALL;
    if (device_lost)
        return DEV_E_DEVICELOST;
    // The size the window is shown at, which may differ from the size SDL believes in.
    int dw = 0, dh = 0;
    sdl_get_shown_size(dev_window, dw, dh);
    // At equal sizes the copy is exact, pixel for pixel, and only then can the window stand for
    // the back buffer afterwards.
    const bool same_size = dw == bb_width && dh == bb_height;
    // Drawn into the window already: the swap alone shows it.
    if (bb_in_window && !same_size)
        move_back_buffer(false);
    if (!bb_in_window)
        copy_to_window(dw, dh);
    SDL_GL_SwapWindow(dev_window);
    // A swap leaves the window's pixels (window_ok), so after a copy of the same size they are the back buffer's.
    bb_direct = window_ok && window_allowed && same_size;
    if (bb_direct)
        bb_in_window = true;
    else
        move_back_buffer(false);
    // The copy unbinds the drawing framebuffer and switches off the scissor and the colour mask,
    // so all three are put back.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_draw);
    apply_scissor();
    apply_color_mask();
    if (draw_sink && draw_sink->presented)
        draw_sink->presented();
    return DEV_OK;
}

// The back buffer copied into the window, filling it at its aspect, centred between black bars.
static void copy_to_window(int dw, int dh)
{
    int x0 = 0, y0 = 0, x1 = dw, y1 = dh;
    // Cross products compare the two aspects without rounding, in 64 bits so they cannot overflow.
    // A 1280 by 720 picture in a 2560 by 1080 window becomes 1920 wide, from x = 320 to 2240, with
    // bars at the sides.
    if (int64_t(dw) * bb_height > int64_t(dh) * bb_width)
    {
        const int w = int(int64_t(dh) * bb_width / bb_height);
        x0 = (dw - w) / 2, x1 = x0 + w;
    }
    else if (int64_t(dw) * bb_height < int64_t(dh) * bb_width)
    {
        // A window taller than the picture gets bars above and below: 1280 by 720 in 1920 by 1200
        // is drawn 1080 high, from y = 60 to 1140.
        const int h = int(int64_t(dw) * bb_height / bb_width);
        y0 = (dh - h) / 2, y1 = y0 + h;
    }
    glNamedFramebufferTexture(fbo_read, GL_COLOR_ATTACHMENT0, back_buffer->id, 0);
    // A scissor left by the game would cut both the clear and the copy, and its colour mask would
    // hold back parts of the clear.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The clear is needed only when bars are left; otherwise the copy covers the whole window.
    if (x1 - x0 != dw || y1 - y0 != dh)
    {
        const GLfloat black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(0, GL_COLOR, 0, black);
    }
    // At the same size each pixel is taken as it is; smoothing is for scaled pictures only.
    GLenum filter = (x1 - x0 == bb_width && y1 - y0 == bb_height) ? GL_NEAREST : GL_LINEAR;
    // The window's rows run bottom-up.
    glBlitNamedFramebuffer(fbo_read, 0, 0, 0, bb_width, bb_height, x0, y1, x1, y0, GL_COLOR_BUFFER_BIT, filter);
    // Detached again, so the read framebuffer does not hold on to a texture that a reset deletes.
    glNamedFramebufferTexture(fbo_read, GL_COLOR_ATTACHMENT0, 0, 0);
}

void dev_set_window_back_buffer(bool allowed)
{
    // Kept even without a device, so the choice can be made before dev_create.
    window_allowed = allowed;
    if (!dev_context)
        return;
    // Only gives leave to draw into the window. Pixels that are there now are taken out at once if
    // the leave is gone.
    bb_direct = window_matches_back_buffer();
    if (!bb_direct)
        move_back_buffer(false);
}

bool dev_back_buffer_in_window() { return bb_in_window; }

DevResult dev_begin_scene()
{
    // Scenes do not nest: a second begin fails until the first scene is ended.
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
    // Works without a device too, and then asks for display 0. SDL's negative answer on failure is
    // treated the same way.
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
    // The one format that dev_get_display_mode reports; any other has no modes.
    if (format != DEVFMT_X8R8G8B8)
        return 0;
    int n = SDL_GetNumDisplayModes(0);
    return n < 0 ? 0 : n;
}

DevResult dev_enum_mode(DevFormat format, int index, DevDisplayMode &mode)
{
    SDL_DisplayMode m;
    // Uses display 0, as dev_get_mode_count does, so the indexes below its count belong to the
    // same list.
    if (format != DEVFMT_X8R8G8B8 || SDL_GetDisplayMode(0, index, &m) != 0)
        return DEV_E_INVALIDCALL;
    mode.width = m.w, mode.height = m.h, mode.refresh = m.refresh_rate;
    mode.format = DEVFMT_X8R8G8B8;
    return DEV_OK;
}

bool gldev::renderable(DevFormat f)
{
    // The range leans on the order of the DevFormat values, so a format placed between its two
    // ends becomes renderable as well.
    return f == DEVFMT_A8R8G8B8 || f == DEVFMT_X8R8G8B8 || (f >= DEVFMT_G16R16 && f <= DEVFMT_A32B32G32R32F);
}

DevResult dev_check_format(uint32_t usage, DevFormat format)
{
    if (!dev_context || !valid_format(format))
        return DEV_E_NOTAVAILABLE;
    // Without the render target bit the driver is not asked. D24S8 passes only as a depth surface.
    if (!(usage & DEVUSAGE_RENDERTARGET))
        return format == DEVFMT_D24S8 ? (usage & DEVUSAGE_DEPTHSTENCIL ? DEV_OK : DEV_E_NOTAVAILABLE) : DEV_OK;
    if (!renderable(format))
        return DEV_E_NOTAVAILABLE;
    // The driver is asked once for each format and the answer kept; 0 means not asked yet.
    if (!rt_format_support[format])
    {
        // Attach a small texture and ask the driver; blending is then tried on it.
        GLuint tex, fbo;
        // An error left from earlier calls would make a good format look unsupported.
        clear_gl_errors();
        glCreateTextures(GL_TEXTURE_2D, 1, &tex);
        glTextureStorage2D(tex, 1, formats[format].internal, 4, 4);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex, 0);
        // The format counts as supported when storage and attachment raise no error and the
        // framebuffer is complete.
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
    // No format offers multisampling here, and the caller's level count is zeroed to match the
    // refusal.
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
        // The query may raise an error even where the extension is listed, and that must not reach
        // a later gl_result.
        clear_gl_errors();
        if (kb > 0)
            return kb >= 4 * 1024 * 1024 ? 0xffffffffu : (uint32_t)kb * 1024u;
    }
    return 256u << 20;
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
    // A query that was never issued has no fence, and dev_get_query_data reports it as done.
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
    // Without a context the fence has gone with it, and only the memory is left to free.
    if (q->sync && dev_context)
        glDeleteSync(q->sync);
    dlfree(q);
    live.queries--;
}

DevResult dev_issue_query(DevQuery *q)
{
    if (!q || !dev_context)
        return DEV_E_INVALIDCALL;
    // Issuing again replaces the old fence, so a query tells only of its latest issue.
    if (q->sync)
        glDeleteSync(q->sync);
    q->sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Noted at issue time, so holding affects the queries issued while it is on; earlier ones
    // finish normally.
    q->held = queries_held;
    return DEV_OK;
}

DevResult dev_get_query_data(DevQuery *q, bool flush)
{
    if (!q || !dev_context)
        return DEV_E_INVALIDCALL;
    if (device_lost)
        return DEV_E_DEVICELOST;
    // Ends as soon as the hold is lifted, after which the real fence answers. The flush is still
    // done, so the caller's commands go out as they would without the hold.
    if (queries_held && q->held)
    {
        if (flush)
            glFlush();
        return DEV_S_FALSE;
    }
    if (!q->sync)
        return DEV_OK;
    // A timeout of 0 makes this a poll that does not block. Without the flush bit, a fence still
    // waiting in the command queue may not be signalled however often it is asked.
    GLenum r = glClientWaitSync(q->sync, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
    if (r == GL_TIMEOUT_EXPIRED)
        return DEV_S_FALSE;
    if (r == GL_WAIT_FAILED)
        return DEV_E_INVALIDCALL;
    return DEV_OK;
}

void dev_finish()
{
    // Waits until the GPU has done all the work sent so far, and does nothing when there is no
    // device.
    if (dev_context)
        glFinish();
}
