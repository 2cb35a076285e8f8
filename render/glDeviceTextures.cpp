// The device layer's formats, textures and surfaces (render targets, depth-stencil, off-screen), with the
// render-target binding, copies and read-back.
#include "render/glDeviceLocal.h"

using namespace gldev;

/* ---------------- formats ---------------- */

const FormatInfo gldev::formats[DEVFMT_COUNT] = {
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
    {"A8B8G8R8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
};

// Guards the table lookups, which use the enum value as index; the rows of formats must therefore
// stay in the order of DevFormat.
bool gldev::valid_format(DevFormat f) { return f > DEVFMT_UNKNOWN && f < DEVFMT_COUNT; }
const char *dev_format_name(DevFormat f) { return (f >= 0 && f < DEVFMT_COUNT) ? formats[f].name : "?"; }
bool dev_format_compressed(DevFormat f) { return valid_format(f) && formats[f].compressed; }
// For compressed formats this is the size of a 4x4 block, not of a pixel: 8 for DXT1.
int dev_format_bytes(DevFormat f) { return valid_format(f) ? formats[f].bytes : 0; }

// Compressed sizes are rounded up to whole 4x4 blocks: DXT1 at 10x6 is 3 by 2 blocks of 8 bytes,
// 48 in all, and A8R8G8B8 at that size takes 240. The product is formed in 64 bits, and 0 is
// returned for bad input or a size beyond int.
int dev_level_bytes(DevFormat f, int width, int height)
{
    if (!valid_format(f) || width < 1 || height < 1)
        return 0;
    long long n = formats[f].compressed ? (long long)((width + 3) / 4) * ((height + 3) / 4) * formats[f].bytes
                                        : (long long)width * height * formats[f].bytes;
    return n > 0x7fffffff ? 0 : (int)n;
}

// For compressed formats a row means a row of blocks, so DXT1 at width 10 has a pitch of 3 * 8 =
// 24 bytes.
static int level_pitch(DevFormat f, int width)
{
    return formats[f].compressed ? ((width + 3) / 4) * formats[f].bytes : width * formats[f].bytes;
}

// Halves with rounding down and stops at 1, as GL does for mip levels: a size of 5 gives 2, 1 and
// 1 at levels 1, 2 and 3.
static int level_dim(int size, int level)
{
    int v = size >> level;
    return v < 1 ? 1 : v;
}

/* ---------------- textures ---------------- */

static int full_chain(int w, int h)
{
    // Counts levels until both sides have reached 1, so the longer side decides: 256x64 has 9
    // levels and 1x1 has 1.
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
    // Render targets and dynamic textures are accepted in the default pool only, and a target's
    // format must also pass dev_check_format.
    bool target = (usage & DEVUSAGE_RENDERTARGET) != 0;
    if ((target || (usage & DEVUSAGE_DYNAMIC)) && pool != DEVPOOL_DEFAULT)
        return DEV_E_INVALIDCALL;
    if (target && dev_check_format(DEVUSAGE_RENDERTARGET, format) != DEV_OK)
        return DEV_E_NOTAVAILABLE;
    int chain = full_chain(width, height);
    // Zero asks for the full chain. More levels than the chain holds become -1 and are refused
    // below: 8x8 has 4 levels, so 5 is an error and not quietly shortened.
    if (levels == 0 || levels > chain)
        levels = levels == 0 ? chain : -1;
    if (levels < 0)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_TEXTURE))
        return DEV_E_OUTOFVIDEOMEMORY;

    // Errors left by earlier calls must not be taken for a failed allocation, which gl_result is
    // to report just below.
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
    // The swizzle supplies the channels that the storage lacks. L8 is stored as red alone and
    // reads as red, red, red, 1, and X8R8G8B8 reads alpha as 1 whatever its fourth byte holds.
    glTextureParameteriv(id, GL_TEXTURE_SWIZZLE_RGBA, formats[format].swizzle);

    DevTexture *t = (DevTexture *)dlmalloc(sizeof(DevTexture));
    memset(t, 0, sizeof(*t));
    t->id = id;
    t->width = width, t->height = height, t->levels = levels;
    t->usage = usage, t->format = format, t->pool = pool;
    // Zero is a valid level, so "not locked" needs -1. The memset has already left written at 0,
    // meaning that no level has content yet.
    t->lock_level = -1;
    if (target)
    {
        // A new render target reads as zero rather than as whatever the memory held.
        static const float zero[4] = {0, 0, 0, 0};
        glClearTexImage(id, 0, GL_RGBA, GL_FLOAT, zero);
    }
    // Counted by pool; dev_release_texture reads the same field to lower the matching counter, so
    // pool must not change during the texture's life.
    if (pool == DEVPOOL_DEFAULT)
        live.textures_default++;
    else
        live.textures_managed++;
    *out = t;
    return DEV_OK;
}

// Removes a surface from the bindings before its memory goes. Target 0 falls back to the back
// buffer if there is one, since dev_set_render_target allows no empty slot 0. fbo_dirty makes
// bind_targets attach the targets again.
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
    // Stages hold plain pointers without a reference count, so they are cleared here before the
    // texture is freed.
    for (int i = 0; i < DEV_MAX_STAGES; i++)
        if (stage_tex[i] == t)
            stage_tex[i] = nullptr;
    if (t->surfaces)
    {
        // The level surfaces belong to the texture and die with it. Any pointer obtained from
        // dev_get_surface_level is invalid after this.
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

// Hands out a heap copy of the level, which dev_unlock_texture uploads. One level may be locked at
// a time, and render targets are refused.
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
    // Discard is honoured for dynamic textures only. On others the old texels are still read back,
    // so a caller that writes just part of the level doesn't lose the rest.
    bool discard = (flags & DEVLOCK_DISCARD) && (t->usage & DEVUSAGE_DYNAMIC);
    // A level without its written bit has no content worth fetching, so it starts as zeros and the
    // slow read from GL is avoided.
    if (!discard && (t->written & (1u << level)))
    {
        if (formats[t->format].compressed)
            glGetCompressedTextureImage(t->id, level, bytes, mem);
        else
            glGetTextureImage(t->id, level, formats[t->format].format, formats[t->format].type, bytes, mem);
    }
    else
        memset(mem, 0, bytes);
    // The lock is recorded only after everything has succeeded, so a failed call leaves the
    // texture unlocked.
    t->lock_mem = mem;
    t->lock_level = level;
    t->lock_flags = flags;
    rect.pitch = level_pitch(t->format, w);
    rect.bits = mem;
    return DEV_OK;
}

DevResult dev_unlock_texture(DevTexture *t, int level)
{
    // The level must be the one that was locked; otherwise the copy would be uploaded to a level
    // of another size.
    if (!t || t->lock_level != level || !t->lock_mem)
        return DEV_E_INVALIDCALL;
    // A read-only lock throws the copy away, so changes made to it don't reach the texture.
    if (!(t->lock_flags & DEVLOCK_READONLY))
    {
        int w = level_dim(t->width, level), h = level_dim(t->height, level);
        if (formats[t->format].compressed)
            glCompressedTextureSubImage2D(t->id, level, 0, 0, w, h, formats[t->format].internal,
                                          dev_level_bytes(t->format, w, h), t->lock_mem);
        else
            glTextureSubImage2D(t->id, level, 0, 0, w, h, formats[t->format].format, formats[t->format].type, t->lock_mem);
        // From now on a lock without discard reads this level back from GL.
        t->written |= 1u << level;
    }
    dlfree(t->lock_mem);
    t->lock_mem = nullptr;
    t->lock_level = -1;
    return DEV_OK;
}

// Uploads a rectangle straight from the caller's memory, where bits points to the rectangle's
// first pixel and pitch separates its rows. It is refused while a level is locked, because the
// unlock would overwrite the result with its older copy.
DevResult dev_update_texture(DevTexture *t, int level, const DevRect &r, const void *bits, int pitch)
{
    if (!t || !dev_context || !bits || level < 0 || level >= t->levels || t->lock_level >= 0 ||
        (t->usage & DEVUSAGE_RENDERTARGET) || formats[t->format].compressed)
        return DEV_E_INVALIDCALL;
    const int w = level_dim(t->width, level), h = level_dim(t->height, level), bytes = formats[t->format].bytes;
    // GL measures the row length in pixels, so the pitch must be a multiple of the pixel size:
    // 1024 bytes at 4 bytes a pixel is 256. It must also span at least the rectangle's width, and
    // empty rectangles are refused.
    if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.left >= r.right || r.top >= r.bottom ||
        pitch % bytes || pitch / bytes < r.right - r.left)
        return DEV_E_INVALIDCALL;
    if (fault_hit(DEVFAULT_LOCK))
        return DEV_E_INVALIDCALL;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / bytes);
    glTextureSubImage2D(t->id, level, r.left, r.top, r.right - r.left, r.bottom - r.top, formats[t->format].format,
                        formats[t->format].type, bits);
    // The row length is context state. Left set, it would skew later uploads such as the one in
    // dev_unlock_texture, which expects tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    t->written |= 1u << level;
    return gl_result();
}

DevResult dev_set_texture(int stage, DevTexture *t)
{
    if (!dev_context || stage < 0 || stage >= DEV_MAX_STAGES)
        return DEV_E_INVALIDCALL;
    // Stages that the layer knows but this device lacks accept null, so a loop that clears every
    // stage succeeds; binding a texture there fails.
    if (stage >= max_stages)
        return t ? DEV_E_INVALIDCALL : DEV_OK;
    // The pointer is kept without taking ownership. dev_release_texture clears it if the texture
    // is released while bound.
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
    // The first request creates the surfaces of all levels in one block. The block isn't moved
    // afterwards, so a level has the same address on every call and pointers can be compared, as
    // forget_surface does.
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

// The back buffer is itself a texture, and the surface returned is its level 0. It belongs to that
// texture, and dev_release_surface ignores it.
DevResult dev_get_back_buffer(DevSurface **out)
{
    *out = back_buffer ? &back_buffer->surfaces[0] : nullptr;
    return back_buffer ? DEV_OK : DEV_E_INVALIDCALL;
}

// Doesn't check the format, which is used as a table index, so the callers have to validate it
// first.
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
    // A failed allocation deletes the GL name again, so nothing is left behind and *out stays
    // null.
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
    // D24S8 is the only depth format, which lets other functions recognise a depth surface by
    // comparing with it.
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
    // An off-screen surface is plain memory without a GL object, so it can be created, locked and
    // released without a context.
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
    // Texture levels are freed with their texture, so releasing one does nothing and callers may
    // treat all kinds of surface alike.
    if (!s || s->kind == DevSurface::TEXLEVEL)
        return;
    forget_surface(s);
    if (s->kind == DevSurface::RENDERBUFFER && dev_context)
        glDeleteRenderbuffers(1, &s->rb);
    if (s->kind == DevSurface::OFFSCREEN)
        live.offscreen--;
    else
        live.surfaces--;
    // Only off-screen surfaces own memory; for a renderbuffer this is the null from the memset,
    // which dlfree accepts.
    dlfree(s->mem);
    dlfree(s);
}

void dev_get_surface_size(DevSurface *s, int &width, int &height)
{
    width = s ? s->width : 0;
    height = s ? s->height : 0;
}

DevFormat dev_surface_format(DevSurface *s) { return s ? s->format : DEVFMT_UNKNOWN; }

// Null detaches whatever was at the point, texture or renderbuffer, because texture 0 clears an
// attachment of either kind.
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

// The back buffer's storage is BACK_BUFFER_STORAGE and not its format's table entry. Comparing the
// format fields alone could therefore call two surfaces equal that GL stores differently.
static GLenum stored_format(const DevSurface *s)
{
    return s->kind == DevSurface::TEXLEVEL && s->tex == back_buffer ? BACK_BUFFER_STORAGE : formats[s->format].internal;
}

DevResult dev_set_render_target(int index, DevSurface *s)
{
    if (!dev_context || index < 0 || index >= DEV_MAX_RENDER_TARGETS)
        return DEV_E_INVALIDCALL;
    if (index == 0 && !s)
        return DEV_E_INVALIDCALL;
    // Off-screen and depth surfaces can't be colour targets, and a texture must have been created
    // with the render-target usage.
    if (s && (!is_gpu_surface(s) || s->format == DEVFMT_D24S8 ||
              (s->kind == DevSurface::TEXLEVEL && !(s->tex->usage & DEVUSAGE_RENDERTARGET))))
        return DEV_E_INVALIDCALL;
    rt[index] = s;
    // The framebuffer isn't touched here. bind_targets attaches everything when it is next needed,
    // so several changes in a row cost one update.
    fbo_dirty = true;
    if (index == 0)
    {
        // Target 0 resets the viewport to its full size, so a caller that wants a smaller one must
        // set it after the target.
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

// Goes by address: only the level 0 surface inside back_buffer counts, not another surface of
// equal size or format.
bool gldev::is_back_buffer(const DevSurface *s) { return s && back_buffer && s == &back_buffer->surfaces[0]; }

void gldev::move_back_buffer(bool to_window)
{
    // bb_in_window tells where the current image is, in the texture or in the window's
    // framebuffer. A request for the place it is already in costs nothing.
    if (to_window == bb_in_window || !back_buffer)
        return;
    bb_in_window = to_window;
    glNamedFramebufferTexture(fbo_read, GL_COLOR_ATTACHMENT0, back_buffer->id, 0);
    // The scissor test also crops blits, so it must be off for the whole image to move;
    // apply_scissor restores it at the end.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    const int w = bb_width, h = bb_height;
    // The window's range runs from h to 0, which turns the image over. With a height of 600,
    // texture row 0 lands in window row 599, the top one, and the way back reverses this.
    if (to_window)
        glBlitNamedFramebuffer(fbo_read, 0, 0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    else
        glBlitNamedFramebuffer(0, fbo_read, 0, h, w, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glNamedFramebufferTexture(fbo_read, GL_COLOR_ATTACHMENT0, 0, 0);
    apply_scissor();
    apply_color_mask();
}

// Binds the draw framebuffer with the current targets; false when the driver refuses the combination. The
// back buffer drawn to alone is the window's own framebuffer while it lives there.
bool gldev::bind_targets()
{
    // Remembers the verdict for the attached combination, so a refused one keeps failing without
    // another check until the targets change.
    static bool complete = true;
    if (is_back_buffer(rt[0]) && bb_direct)
    {
        // The window's framebuffer can't take attachments of ours, so a depth surface or a second
        // target forces drawing into the texture.
        const bool alone = !ds && !rt[1] && !rt[2] && !rt[3];
        // The image has to be moved before drawing goes on, or the new place would show old
        // contents.
        move_back_buffer(alone);
        if (alone)
        {
            // fbo_dirty is left as it is: fbo_draw hasn't been updated, and pending changes must
            // still be attached when it is used again.
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            set_window_bound(true);
            return true;
        }
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_draw);
    set_window_bound(false);
    if (!fbo_dirty)
        return complete;
    GLenum bufs[DEV_MAX_RENDER_TARGETS];
    for (int i = 0; i < DEV_MAX_RENDER_TARGETS; i++)
    {
        attach(fbo_draw, GL_COLOR_ATTACHMENT0 + i, rt[i]);
        // Slot i keeps draw buffer i even with gaps, so the shader output at location i reaches
        // target i. Output to an empty slot is dropped through GL_NONE.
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
    // A null rectangle means the whole surface. Rectangles are not clipped: one that is empty,
    // reversed or reaches outside is an error.
    DevRect s = src_rect ? *src_rect : DevRect{0, 0, src->width, src->height};
    DevRect d = dst_rect ? *dst_rect : DevRect{0, 0, dst->width, dst->height};
    if (s.left < 0 || s.top < 0 || s.right > src->width || s.bottom > src->height || s.left >= s.right ||
        s.top >= s.bottom || d.left < 0 || d.top < 0 || d.right > dst->width || d.bottom > dst->height ||
        d.left >= d.right || d.top >= d.bottom)
        return DEV_E_INVALIDCALL;
    if (src == dst)
        return DEV_E_INVALIDCALL;
    const int w = s.right - s.left, h = s.bottom - s.top;
    // An image living in the window can't be reached through its texture, so both sides are
    // checked for that before a way of copying is chosen.
    const bool src_window = is_back_buffer(src) && bb_in_window, dst_window = is_back_buffer(dst) && bb_in_window;
    const bool unscaled = w == d.right - d.left && h == d.bottom - d.top;
    uint8_t *pixels = nullptr;
    // The allocation is the last condition on purpose: if it fails, the test is false and the blit
    // at the end does the copy instead.
    if (unscaled && src_window && dst->kind == DevSurface::TEXLEVEL && !dst_window &&
        formats[dst->format].internal == GL_RGBA8 && (pixels = (uint8_t *)dlmalloc(size_t(w) * h * 4)))
    {
        // Read back and written in the texture's own byte order, turned over: the texels of a flipped blit, without
        // the driver's blit program (never kept in its disk cache, so compiled again on every start).
        const FormatInfo &f = formats[dst->format];
        // dev_read_surface has already put the top row first, so the pixels can be uploaded as
        // they are. The read format follows the texture's own upload format, which keeps red and
        // blue in place.
        const DevResult r = dev_read_surface(src, s.left, s.top, w, h,
                                             f.format == GL_BGRA ? DEVREAD_BGRA8 : DEVREAD_RGBA8, pixels);
        if (!dev_failed(r))
            glTextureSubImage2D(dst->tex->id, dst->level, d.left, d.top, w, h, f.format, f.type, pixels);
        dlfree(pixels);
        if (dev_failed(r))
            return r;
    }
    else if (unscaled && stored_format(src) == stored_format(dst) && !src_window && !dst_window)
    {
        // Unscaled between equal stored formats the blit copies texels unfiltered: copying them gives the same
        // without the driver's blit program (compiled on first use, a full-screen pass in a software renderer).
        const bool src_rb = src->kind == DevSurface::RENDERBUFFER, dst_rb = dst->kind == DevSurface::RENDERBUFFER;
        glCopyImageSubData(src_rb ? src->rb : src->tex->id, src_rb ? GL_RENDERBUFFER : GL_TEXTURE_2D,
                           src_rb ? 0 : src->level, s.left, s.top, 0, dst_rb ? dst->rb : dst->tex->id,
                           dst_rb ? GL_RENDERBUFFER : GL_TEXTURE_2D, dst_rb ? 0 : dst->level, d.left, d.top, 0, w, h,
                           1);
    }
    else
    {
        // The window's rows run bottom-up.
        if (src_window)
            s.top = bb_height - s.top, s.bottom = bb_height - s.bottom;
        else
            attach(fbo_read, GL_COLOR_ATTACHMENT0, src);
        // Rows 10 to 110 of a window 600 high become 590 to 490. The reversed ends are what makes
        // the blit turn the image over, so they must not be sorted.
        if (dst_window)
            d.top = bb_height - d.top, d.bottom = bb_height - d.bottom;
        else
            attach(fbo_write, GL_COLOR_ATTACHMENT0, dst);
        // The caller's scissor box would otherwise crop the destination; it is applied again after
        // the blit.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(1, 1, 1, 1);
        glBlitNamedFramebuffer(src_window ? 0 : fbo_read, dst_window ? 0 : fbo_write, s.left, s.top, s.right,
                               s.bottom, d.left, d.top, d.right, d.bottom, GL_COLOR_BUFFER_BIT,
                               filter == TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        apply_scissor();
        apply_color_mask();
        // Detaching leaves no surface on the helper framebuffers, so one that is deleted later
        // isn't kept alive by them.
        attach(fbo_read, GL_COLOR_ATTACHMENT0, nullptr);
        attach(fbo_write, GL_COLOR_ATTACHMENT0, nullptr);
    }
    // Without this bit a later lock of the level would return zeros instead of the copied texels.
    if (dst->kind == DevSurface::TEXLEVEL)
        dst->tex->written |= 1u << dst->level;
    return gl_result();
}

// Fills out with tightly packed rows, top row first. The buffer needs 4 bytes a pixel for the
// 8-bit formats and 16 for DEVREAD_RGBA32F, for depth as well.
DevResult dev_read_surface(DevSurface *s, int x, int y, int width, int height, DevReadFormat format, void *out)
{
    if (!dev_context || !is_gpu_surface(s) || !out || x < 0 || y < 0 || width < 1 || height < 1 ||
        x + width > s->width || y + height > s->height)
        return DEV_E_INVALIDCALL;
    bool depth = s->format == DEVFMT_D24S8;
    // Depth can be read as floats only. The range test relies on DEVREAD_BGRA8 being the first
    // value of the enum and DEVREAD_RGBA8 the last.
    if ((depth && format != DEVREAD_RGBA32F) || format < DEVREAD_BGRA8 || format > DEVREAD_RGBA8)
        return DEV_E_INVALIDCALL;
    const GLenum gl_format = format == DEVREAD_BGRA8 ? GL_BGRA : GL_RGBA;
    const GLenum gl_type = format == DEVREAD_BGRA8 ? GL_UNSIGNED_INT_8_8_8_8_REV
                           : format == DEVREAD_RGBA8 ? GL_UNSIGNED_BYTE
                                                     : GL_FLOAT;
    if (is_back_buffer(s) && bb_in_window)
    {
        // The window's rows run bottom-up: read them so and turn them over.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        const size_t row = size_t(width) * (format == DEVREAD_RGBA32F ? 16 : 4);
        // GL wants the lowest row of the block: for y 10 and height 100 in a window 600 high that
        // is 600 - 10 - 100 = 490.
        glReadPixels(x, bb_height - y - height, width, height, gl_format, gl_type, out);
        uint8_t *p = (uint8_t *)out, *tmp = (uint8_t *)dlmalloc(row);
        if (!tmp)
            return DEV_E_OUTOFMEMORY;
        // Swaps rows from both ends towards the middle; with an odd height the middle row is
        // already in place.
        for (int a = 0, b = height - 1; a < b; a++, b--)
        {
            memcpy(tmp, p + a * row, row);
            memcpy(p + a * row, p + b * row, row);
            memcpy(p + b * row, tmp, row);
        }
        dlfree(tmp);
        return gl_result();
    }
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
            // The value is taken out first because for pixel 0 the source and the destination are
            // the same float. Depth ends up in the first channel, followed by 0, 0 and 1.
            float v = f[i];
            f[i * 4] = v, f[i * 4 + 1] = 0, f[i * 4 + 2] = 0, f[i * 4 + 3] = 1;
        }
    }
    else
        glReadPixels(x, y, width, height, gl_format, gl_type, out);
    attach(fbo_read, depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return gl_result();
}

DevResult dev_get_front_buffer_data(DevSurface *dst)
{
    // The destination may be larger than the back buffer but not smaller, and it must not be
    // locked, since its memory is written directly.
    if (!dev_context || !dst || dst->kind != DevSurface::OFFSCREEN || dst->width < bb_width ||
        dst->height < bb_height || dst->locked)
        return DEV_E_INVALIDCALL;
    if (device_lost)
        return DEV_E_DEVICELOST;
    // The read delivers tight rows, while the surface may be wider. For a 640 wide back buffer and
    // an 800 wide surface the source advances 2560 bytes a row and the destination 3200; pixels
    // beyond the image are left alone.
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

// Gives direct access to the surface's memory, so no copy is made and the pitch is that of the
// full surface even for a partial rectangle. The flags have no effect.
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
    // With a pitch of 400, a rectangle at left 2 and top 3 starts at byte 3 * 400 + 2 * 4 = 1208.
    out.bits = s->mem + (size_t)r.top * s->pitch + (size_t)r.left * 4;
    return DEV_OK;
}

DevResult dev_unlock_surface(DevSurface *s)
{
    if (!s || s->kind != DevSurface::OFFSCREEN || !s->locked)
        return DEV_E_INVALIDCALL;
    // Nothing is uploaded, as the caller wrote into the surface itself; clearing the flag allows
    // the next lock and dev_get_front_buffer_data again.
    s->locked = false;
    return DEV_OK;
}
