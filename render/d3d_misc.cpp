// The texture table, samplers, reset handling of DEFAULT-pool textures and the screen capture.
#include "render/d3d_misc.h"

#include <cstring>

#include "platform/debug.h"
#include "render/d3d_render.h"

// Keeps device textures in a fixed table of slots and hands out pointers into it, so a caller's
// Texture pointer stays the same while the device texture behind it is replaced. Creation stores
// its arguments in the slot; around a device reset, release_reset_textures drops the DEFAULT-pool
// textures and recreate_reset_textures builds them again from those arguments. A slot can thus be
// in use with a null tex, which locking and binding allow for. The screen capture is one separate
// surface, kept locked while its caller reads it.
static Texture textures[MAX_TEXTURES];
static DevSurface *screen_capture_surface;

Texture *create_texture(int width, int height, int levels, uint32_t usage, DevFormat format, DevPool pool)
{
    Texture *t = nullptr;
    for (int i = 0; i < MAX_TEXTURES; i++)
        if (!textures[i].used)
        {
            t = &textures[i];
            break;
        }
    if (!t)
    {
        debug("reached MAX_TEXTURES");
        return nullptr;
    }
    t->width = width;
    t->height = height;
    t->levels = levels;
    t->usage = usage;
    t->format = format;
    t->pool = pool;
    // The slot already holds 0 x 0, so recreate_reset_textures can size the texture again from the
    // new back buffer; only the local copies change here. A single zero is passed on as it is.
    if (width == 0 && height == 0)
        width = d3d_wd, height = d3d_ht;
    DevResult r = dev_create_texture(width, height, levels, usage, format, pool, &t->tex);
    if (dev_failed(r))
    {
        debug("error creating texture (code 0x%08X)", (unsigned)r);
        t->tex = nullptr;
        return nullptr;
    }
    // Set only after success, so a refused creation leaves the slot free for the next call.
    t->used = true;
    return t;
}

Texture *create_managed_texture(int width, int height)
{
    return create_texture(width, height, 1, 0, DEVFMT_A8R8G8B8, DEVPOOL_MANAGED);
}

void destroy_texture(Texture *t)
{
    if (!t)
        return;
    if (t->tex)
        dev_release_texture(t->tex);
    // release_all_textures goes by tex and not by used, so a stale pointer here would be released
    // twice.
    t->tex = nullptr;
    t->used = false;
}

void *lock_texture(Texture *t, int *pitch, bool discard)
{
    if (!t || !t->tex)
        return nullptr;
    uint32_t flags = DEVLOCK_NOSYSLOCK;
    // The usage must equal DYNAMIC exactly; combined with another flag it gets a plain lock.
    if (discard && t->usage == DEVUSAGE_DYNAMIC)
        flags |= DEVLOCK_DISCARD;
    DevLockedRect rect;
    DevResult r = dev_lock_texture(t->tex, 0, flags, rect);
    if (dev_failed(r))
    {
        debug("error locking texture (code 0x%08X)", (unsigned)r);
        return nullptr;
    }
    if (pitch)
        *pitch = rect.pitch;
    return rect.bits;
}

void unlock_texture(Texture *t)
{
    if (t && t->tex)
        dev_unlock_texture(t->tex, 0);
}

void set_texture(int stage, Texture *t)
{
    dev_set_texture(stage, t ? t->tex : nullptr);
}

void set_texture_filter(int stage, bool linear)
{
    uint32_t f = linear ? TEXF_LINEAR : TEXF_POINT;
    dev_set_sampler_state(stage, SAMP_MAGFILTER, f);
    dev_set_sampler_state(stage, SAMP_MINFILTER, f);
    dev_set_sampler_state(stage, SAMP_MIPFILTER, f);
}

static uint32_t address_mode(int code)
{
    return code == 0 ? TADDRESS_WRAP : code == 2 ? TADDRESS_BORDER : TADDRESS_CLAMP;
}

void set_texture_address(int stage, int u, int v, int w)
{
    // v is settled first because w copies the result: u 2, v -1, w -1 gives border on all three
    // axes.
    if (v < 0)
        v = u;
    if (w < 0)
        w = v;
    dev_set_sampler_state(stage, SAMP_ADDRESSU, address_mode(u));
    dev_set_sampler_state(stage, SAMP_ADDRESSV, address_mode(v));
    dev_set_sampler_state(stage, SAMP_ADDRESSW, address_mode(w));
}

void release_all_textures()
{
    for (int i = 0; i < MAX_TEXTURES; i++)
    {
        if (textures[i].tex)
            dev_release_texture(textures[i].tex);
        textures[i].tex = nullptr;
        textures[i].used = false;
    }
    free_screen_capture();
}

void release_reset_textures()
{
    // The stages are emptied first, so that no DEFAULT texture is still bound when it is released.
    for (int stage = 0; stage < 32; stage++)
        dev_set_texture(stage, nullptr);
    for (int i = 0; i < MAX_TEXTURES; i++)
        if (textures[i].tex && textures[i].pool == DEVPOOL_DEFAULT)
        {
            dev_release_texture(textures[i].tex);
            // used stays true: it keeps the slot reserved and tells recreate_reset_textures to
            // fill it.
            textures[i].tex = nullptr;
        }
}

void recreate_reset_textures()
{
    for (int i = 0; i < MAX_TEXTURES; i++)
    {
        Texture &t = textures[i];
        if (!t.used || t.pool != DEVPOOL_DEFAULT)
            continue;
        int w = t.width, h = t.height;
        if (w == 0 && h == 0)
            w = d3d_wd, h = d3d_ht;
        DevResult r = dev_create_texture(w, h, t.levels, t.usage, t.format, t.pool, &t.tex);
        if (dev_failed(r))
        {
            debug("error recreating texture (code 0x%08X)", (unsigned)r);
            // The slot stays in use without a texture, and the next reset tries it again.
            t.tex = nullptr;
        }
    }
}

int used_texture_slots()
{
    int n = 0;
    for (int i = 0; i < MAX_TEXTURES; i++)
        n += textures[i].used;
    return n;
}

/* The capture reads the layer's back buffer, which holds exactly the window's client area: no other window
   can cover it, so the screen clipping of a desktop capture has nothing to cut. */
void *capture_screen(int *width, int *height, int *pitch)
{
    // Ends the life of the previous capture's pointer, even when this call then fails.
    free_screen_capture();
    if (!d3d)
        return nullptr;
    DevDisplayMode mode;
    if (dev_failed(dev_get_display_mode(mode)))
        return nullptr;
    int w = d3d_wd, h = d3d_ht;
    if (w <= 0 || h <= 0)
        return nullptr;
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (dev_failed(dev_create_offscreen_surface(w, h, DEVFMT_A8R8G8B8, &screen_capture_surface)))
    {
        screen_capture_surface = nullptr;
        return nullptr;
    }
    DevLockedRect rect;
    // The lock is tried only after the copy succeeds. Neither failure leaves a lock behind, so the
    // surface is released directly and not through free_screen_capture, which unlocks first.
    if (dev_failed(dev_get_front_buffer_data(screen_capture_surface)) ||
        dev_failed(dev_lock_surface(screen_capture_surface, nullptr, DEVLOCK_READONLY, rect)))
    {
        dev_release_surface(screen_capture_surface);
        screen_capture_surface = nullptr;
        return nullptr;
    }
    if (pitch)
        *pitch = rect.pitch;
    // The surface stays locked on purpose: the bits are readable only until free_screen_capture
    // unlocks it.
    return rect.bits;
}

void free_screen_capture()
{
    if (!screen_capture_surface)
        return;
    dev_unlock_surface(screen_capture_surface);
    dev_release_surface(screen_capture_surface);
    screen_capture_surface = nullptr;
}
