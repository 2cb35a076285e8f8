// The device's life (creation, reset, loss, frames, present), render targets, copies, clears, transforms and
// render states.
#include "render/d3d_render.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "platform/debug.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "render/d3d_misc.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/font.h"
#include "render/gfxSettings.h"

// Owns the device from creation through loss and reset to destruction, and wraps its drawing
// calls. check_d3d_device answers a device waiting for a reset, or missing scene surfaces, with a
// forced reset_d3d, which releases, resets and rebuilds in a fixed order. render_frame brackets
// the draw_frame hook and present_frame shows the result. The size in d3d_wd and d3d_ht is shared
// with the texture table, which sizes its 0 x 0 textures from it. The render-state functions pass
// values straight to the device and keep no copy, so a state lasts until something sets it again.
bool d3d;
bool d3d_object;
int d3d_wd, d3d_ht;
DevFormat back_buffer_format = DEVFMT_UNKNOWN;
DevSurface *scene_z_surface;
DevSurface *scene_rt_surface;
int scene_msaa_type, scene_msaa_quality;
DevQuery *frame_queries[2];
int frame_query_index;
DevQuery *flush_query;
bool d3d_limit_buffered_frames = true;


// Set when a reset could not make the scene surfaces: the next device check tries again.
static bool scene_targets_missing;

DeviceHooks device_hooks;

static void log_failed(const char *what, DevResult r) { debug("%s (code 0x%08X)", what, (unsigned)r); }

static void make_app_folder(const char *name)
{
    TempString<260> path = make_full_path(name);
    // An empty path makes no folder. The result of mkdir is ignored, so a folder that already
    // exists is no error.
    if (path.str[0])
        mkdir(path.str, 0755);
}

/* ---------------- device life ---------------- */

void fill_present_params(DevPresentParams &params, int &width, int &height)
{
    // Reads isFullscreen, so reset_d3d sets that flag before the call. width and height go both
    // ways: in fullscreen a size below 1 is replaced by that of the current display mode, and the
    // caller sees the change.
    params = DevPresentParams();
    params.windowed = !isFullscreen;
    params.vsync = app_use_vsync;
    DevDisplayMode mode;
    if (!dev_failed(dev_get_display_mode(mode)))
    {
        back_buffer_format = mode.format;
        if (isFullscreen)
        {
            if (width < 1 || height < 1)
                width = mode.width, height = mode.height;
            params.width = width;
            params.height = height;
        }
    }
    uint32_t levels = 0;
    if (!dev_failed(dev_check_multisample(back_buffer_format, params.windowed, &levels)) && app_use_msaa)
    {
        scene_msaa_type = 1;
        // Qualities count from 0, so the highest one is the number of levels less one: 4 levels
        // give quality 3.
        scene_msaa_quality = (int)levels - 1;
        debug("AA quality %d", (int)levels);
    }
    else
        scene_msaa_type = scene_msaa_quality = 0;
}

// If the z-buffer fails, a colour target made just before stays in scene_rt_surface;
// release_scene_targets frees it at the next reset or close. When rendering goes straight to the
// back buffer, no colour target is made.
bool create_scene_targets()
{
    if (!app_render_to_back_buffer)
    {
        DevResult r = dev_create_render_target(d3d_wd, d3d_ht, DEVFMT_A8R8G8B8, &scene_rt_surface);
        if (dev_failed(r))
        {
            scene_rt_surface = nullptr;
            log_failed("FAILED to create scene render target surface", r);
            return false;
        }
    }
    DevResult r = dev_create_depth_stencil(d3d_wd, d3d_ht, DEVFMT_D24S8, &scene_z_surface);
    if (dev_failed(r))
    {
        scene_z_surface = nullptr;
        log_failed("FAILED to create scene z-buffer surface", r);
        return false;
    }
    return true;
}

static void release_scene_targets()
{
    if (scene_z_surface)
        dev_release_surface(scene_z_surface);
    if (scene_rt_surface)
        dev_release_surface(scene_rt_surface);
    scene_z_surface = scene_rt_surface = nullptr;
}

void create_gpu_queries()
{
    for (int i = 0; i < 2; i++)
    {
        // A query that cannot be made stays null, and render_frame then skips its wait. One that
        // is made is issued at once, so the first frame to use the slot asks about a query that
        // has been issued.
        if (dev_failed(dev_create_event_query(&frame_queries[i])))
            frame_queries[i] = nullptr;
        else
            dev_issue_query(frame_queries[i]);
    }
    if (dev_failed(dev_create_event_query(&flush_query)))
        flush_query = nullptr;
}

void release_gpu_queries()
{
    dev_release_query(flush_query);
    flush_query = nullptr;
    for (int i = 0; i < 2; i++)
    {
        dev_release_query(frame_queries[i]);
        frame_queries[i] = nullptr;
    }
}

void set_default_samplers()
{
    for (int i = 0; i < 16; i++)
    {
        dev_set_sampler_state(i, SAMP_MAGFILTER, TEXF_LINEAR);
        dev_set_sampler_state(i, SAMP_MINFILTER, TEXF_LINEAR);
        dev_set_sampler_state(i, SAMP_MIPFILTER, TEXF_LINEAR);
        dev_set_sampler_state(i, SAMP_ADDRESSU, TADDRESS_CLAMP);
        dev_set_sampler_state(i, SAMP_ADDRESSV, TADDRESS_CLAMP);
        dev_set_sampler_state(i, SAMP_ADDRESSW, TADDRESS_CLAMP);
    }
}

bool init_d3d(void *window, int width, int height)
{
    // Starts from nothing, so a second call replaces the running device.
    close_d3d();
    if (!window)
        return false;
    d3d_object = true;
    DevPresentParams pp;
    fill_present_params(pp, width, height);
    // The back buffer is made at the size asked for in every mode; 0 x 0 takes the window's size.
    pp.width = width;
    pp.height = height;
    DevResult r = dev_create(window, pp);
    if (dev_failed(r))
    {
        debug("failed HARDWARE_VERTEXPROCESSING, trying software one");
        r = dev_create(window, pp);
        if (dev_failed(r))
        {
            close_d3d();
            return false;
        }
    }
    // Set before the scene surfaces are made, so that close_d3d destroys the device if they fail.
    d3d = true;
    // The size was left to the window or display. The real pixels are read back because the scene
    // surfaces and 0 x 0 textures are sized from d3d_wd and d3d_ht.
    if (width < 1 || height < 1)
        dev_get_back_buffer_size(width, height);
    d3d_wd = width;
    d3d_ht = height;
    back_buffer_format = dev_back_buffer_format();
    debug("starting d3d in %dx%d", d3d_wd, d3d_ht);
    if (!create_scene_targets())
    {
        close_d3d();
        return false;
    }
    scene_targets_missing = false;
    create_gpu_queries();
    frame_query_index = 0;
    set_default_samplers();
    load_shader_compiler();
    make_app_folder("cache");
    make_app_folder("shots");
    debug("init d3d ok (%dx%d)", d3d_wd, d3d_ht);
    return true;
}

/* A refused reset leaves the mode and size as they were (the next check retries with the last ones that
   worked), and the queries and samplers come back even when the scene surfaces do not. */
bool reset_d3d(int width, int height, bool fullscreen, bool force)
{
    if (!d3d)
        return false;
    // In windowed mode a zero in either dimension means the current size. In fullscreen it passes
    // on, and fill_present_params puts in the display mode's size.
    if ((width == 0 || height == 0) && !fullscreen)
        width = d3d_wd, height = d3d_ht;
    // check_d3d_device has to force its resets: it asks for the size and mode already in place,
    // which would otherwise end here.
    if (!force && width == d3d_wd && height == d3d_ht && fullscreen == isFullscreen)
        return true;
    debug("=== resizing d3d to %dx%d %s", width, height, fullscreen ? "fullscreen" : "windowed");

    // Direct3D 9 refuses a reset while DEFAULT-pool resources exist, so buffers, textures, queries
    // and scene surfaces are let go before dev_reset.
    release_reset_buffers();
    release_reset_textures();
    release_gpu_queries();
    release_scene_targets();

    bool was_fullscreen = isFullscreen;
    isFullscreen = fullscreen;
    DevPresentParams pp;
    fill_present_params(pp, width, height);
    pp.width = width;
    pp.height = height;
    DevResult r = dev_reset(pp);
    if (dev_failed(r))
    {
        // d3d_wd and d3d_ht are still untouched, so with the flag put back all three describe the
        // last setup that worked. What was released above stays released until a later reset
        // succeeds.
        isFullscreen = was_fullscreen;
        debug("Reset failed (code 0x%08X)", (unsigned)r);
        return false;
    }
    // The size is stored before the rebuilding, because recreate_reset_textures and
    // create_scene_targets read it.
    d3d_wd = width;
    d3d_ht = height;
    back_buffer_format = dev_back_buffer_format();

    recreate_reset_textures();
    recreate_reset_buffers();
    bool scene_ok = create_scene_targets();
    // With this flag set, check_d3d_device runs the whole reset again even though the device
    // itself reports no trouble. The after_reset hook waits until such a reset succeeds.
    scene_targets_missing = !scene_ok;
    create_gpu_queries();
    frame_query_index = 0;
    set_default_samplers();
    if (!scene_ok)
    {
        debug("failed to recreate scene RT");
        return false;
    }
    debug("resized d3d to %dx%d %s", d3d_wd, d3d_ht, isFullscreen ? "fullscreen" : "windowed");
    if (device_hooks.after_reset)
        device_hooks.after_reset();
    return true;
}

// True means the device can be drawn with now, if need be after a reset made here. A device that
// is lost and not yet ready for a reset gives false with nothing changed, so the call can simply
// be repeated.
bool check_d3d_device()
{
    if (!d3d)
        return false;
    DevResult r = dev_test_cooperative_level();
    if (r == DEV_OK)
        return scene_targets_missing ? reset_d3d(d3d_wd, d3d_ht, isFullscreen, true) : true;
    if (r == DEV_E_DEVICENOTRESET)
        return reset_d3d(d3d_wd, d3d_ht, isFullscreen, true);
    return false;
}

bool render_frame(float t)
{
    if (!d3d)
        return false;
    // Two queries take turns, so a slot marks the end of the frame drawn two frames before: frame
    // 2 uses slot 0 and asks about frame 0. This bounds how far the CPU runs ahead of the GPU.
    DevQuery *q = frame_queries[frame_query_index];
    if (d3d_limit_buffered_frames && q)
    {
        DevResult r = dev_get_query_data(q, true);
        // Leaves before the index moves, so the next call asks the same query again. Other errors
        // do not stop the frame, which is then drawn without the wait.
        if (r == DEV_S_FALSE || r == DEV_E_DEVICELOST)
            return false;
    }
    if (dev_failed(dev_begin_scene()))
        return false;
    // Only culling, lighting and texture stage 0 are set for each frame. Blending, depth and
    // stencil states carry over from earlier drawing, so the draw_frame hook must set those it
    // depends on.
    dev_set_render_state(RS_CULLMODE, CULL_CCW);
    dev_set_render_state(RS_LIGHTING, 0);
    // Stage 0: colour and alpha are the texture modulated by the diffuse colour (recorded only).
    dev_set_texture_stage_state(0, 1, 4);
    dev_set_texture_stage_state(0, 2, 2);
    dev_set_texture_stage_state(0, 3, 0);
    dev_set_texture_stage_state(0, 4, 4);
    dev_set_texture_stage_state(0, 5, 2);
    dev_set_texture_stage_state(0, 6, 0);
    if (device_hooks.draw_frame)
        device_hooks.draw_frame(t);
    dev_end_scene();
    // Issued after the last draw, so it completes only once the GPU is through the whole frame.
    // This happens even with the limit off, so switching it on later finds queries already issued.
    if (q)
        dev_issue_query(q);
    frame_query_index = (frame_query_index + 1) % 2;
    return true;
}

void present_frame()
{
    if (d3d)
        dev_present();
}

// Stands apart from render_frame: it skips the frame queries and the draw_frame hook, and presents
// by itself, even when the scene could not begin.
void draw_splash_frame()
{
    if (!d3d)
        return;
    if (!dev_failed(dev_begin_scene()))
    {
        dev_set_render_state(RS_CULLMODE, CULL_CCW);
        draw_loading_screen();
        dev_end_scene();
    }
    dev_present();
}

// init_d3d also calls this before a device exists and after a failed start, hence the test of d3d
// before dev_destroy. Resources are released first because they belong to the device.
void close_d3d()
{
    debug("close d3d");
    release_gpu_queries();
    release_all_textures();
    release_all_buffers();
    release_vertex_decls();
    close_shaders();
    release_scene_targets();
    if (d3d)
        dev_destroy();
    d3d = false;
    d3d_object = false;
    scene_targets_missing = false;
}

void get_d3d_modes(DynArray<D3dMode> &modes)
{
    DevDisplayMode desk;
    DevFormat format = dev_failed(dev_get_display_mode(desk)) ? DEVFMT_X8R8G8B8 : desk.format;
    int n = dev_get_mode_count(format);
    for (int i = 0; i < n; i++)
    {
        DevDisplayMode m;
        if (dev_failed(dev_enum_mode(format, i, m)))
            continue;
        // The device can list one size several times, for example once per refresh rate, so a size
        // is added only once. Entries already in modes at the call are kept and count as known.
        bool known = false;
        for (int j = 0; j < modes.size() && !known; j++)
            known = modes[j].width == m.width && modes[j].height == m.height;
        if (known)
            continue;
        D3dMode dm = {m.width, m.height};
        modes.insert(modes.size(), 1, &dm);
    }
}

/* ---------------- render targets and copies ---------------- */

DevFormat render_texture_format(int kind)
{
    // Entry 0 is a filler that lets kind serve as the index directly. Kinds outside 1 to 8 give
    // UNKNOWN.
    static const DevFormat kinds[9] = {DEVFMT_UNKNOWN, DEVFMT_A8R8G8B8, DEVFMT_G16R16, DEVFMT_R16F, DEVFMT_G16R16F,
                                       DEVFMT_A16B16G16R16F, DEVFMT_R32F, DEVFMT_G32R32F, DEVFMT_A32B32G32R32F};
    return (kind >= 1 && kind <= 8) ? kinds[kind] : DEVFMT_UNKNOWN;
}

Texture *create_render_texture(int width, int height, int kind)
{
    // Being in the DEFAULT pool, the texture loses its contents at a reset and comes back empty,
    // so whatever was drawn into it must be drawn again.
    return create_texture(width, height, 1, DEVUSAGE_RENDERTARGET, render_texture_format(kind), DEVPOOL_DEFAULT);
}

Texture *create_screen_render_texture() { return create_render_texture(0, 0, 1); }

bool check_rt_format(int kind)
{
    // Asks for blending as well, so a format that can be drawn to but not blended counts as
    // unsupported.
    return dev_check_format(DEVUSAGE_RENDERTARGET | DEVUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                            render_texture_format(kind)) == DEV_OK;
}

void set_render_target(Texture *tex, int index, bool use_scene_z)
{
    if (!tex || !tex->tex)
    {
        // Target 0 always has a surface: the device refuses to unbind it and the old one stays.
        if (index == 0)
            debug("set_render_target: target 0 cannot be unbound");
        dev_set_render_target(index, nullptr);
        return;
    }
    DevSurface *s = nullptr;
    if (dev_failed(dev_get_surface_level(tex->tex, 0, &s)))
        return;
    dev_set_render_target(index, s);
    // Target 0 alone decides the depth surface; further targets leave it as it is. Direct3D 9
    // wants a depth surface at least as large as the target, and scene_z_surface has the back
    // buffer's size, so use_scene_z suits targets no larger than that.
    if (index == 0)
        dev_set_depth_stencil(use_scene_z ? scene_z_surface : nullptr);
}

void restore_render_target()
{
    DevSurface *bb = nullptr;
    if (dev_failed(dev_get_back_buffer(&bb)))
        return;
    dev_set_render_target(0, bb);
    // The depth surface is unbound too, so drawing that needs depth must bind it again through
    // set_render_target.
    dev_set_depth_stencil(nullptr);
}

void copy_texture(Texture *from, Texture *to)
{
    DevTexture *fromTex = from ? from->tex : nullptr;
    DevTexture *toTex = to ? to->tex : nullptr;
    G_ASSERT(fromTex);
    G_ASSERT(toTex);
    DevSurface *src = nullptr, *dst = nullptr;
    if (dev_failed(dev_get_surface_level(fromTex, 0, &src)) || dev_failed(dev_get_surface_level(toTex, 0, &dst)))
        return;
    // Null rectangles take both surfaces whole, so a difference in size scales the image; point
    // filtering picks single texels and blends none.
    dev_stretch_rect(src, nullptr, dst, nullptr, TEXF_POINT);
}

bool copy_backbuffer_to_texture(Texture *tex)
{
    if (!tex || !tex->tex)
        return false;
    DevSurface *bb = nullptr, *dst = nullptr;
    if (dev_failed(dev_get_back_buffer(&bb)) || dev_failed(dev_get_surface_level(tex->tex, 0, &dst)))
        return false;
    dev_stretch_rect(bb, nullptr, dst, nullptr, TEXF_POINT);
    return true;
}

/* ---------------- clears, viewport, transforms ---------------- */

void clear_view(D3dColor c) { dev_clear(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, c.u, 1.f, 0); }
void clear_view_color(D3dColor c) { dev_clear(CLEAR_TARGET, c.u, 1.f, 0); }
// Depth is cleared to 1, the far end of the range used by set_viewport and set_proj_tm, and colour
// is left alone.
void clear_view_z() { dev_clear(CLEAR_ZBUFFER | CLEAR_STENCIL, 0, 1.f, 0); }

void set_viewport(int x, int y, int width, int height)
{
    DevViewport vp;
    vp.x = x, vp.y = y, vp.width = width, vp.height = height;
    vp.min_z = 0.f, vp.max_z = 1.f;
    dev_set_viewport(vp);
}

void set_view_tm(const Matrix44 &m) { dev_set_transform(TS_VIEW, (const float *)&m); }
void set_proj_tm(const Matrix44 &m) { dev_set_transform(TS_PROJECTION, (const float *)&m); }

void set_proj_tm(float fov, float aspect, float znear, float zfar)
{
    // The scale that puts the edge of the field of view at 1: a fov of 90 degrees gives c = 1, and
    // an aspect of 2 then scales x by 0.5. fov and aspect must not be zero.
    float c = 1.f / tanf(fov / 2.f);
    // Maps znear to 0 and zfar to 1 after the divide by w. With 1 and 101, q is 1.01: z 1 gives
    // (1.01 - 1.01) / 1 = 0, and z 101 gives (102.01 - 1.01) / 101 = 1. Equal planes would divide
    // by zero.
    float q = zfar / (zfar - znear);
    Matrix44 m;
    m.row[0] = vec4f(c / aspect, 0, 0, 0);
    m.row[1] = vec4f(0, c, 0, 0);
    // The last 1 copies view z into clip w, and the divide by w then makes distant things smaller.
    m.row[2] = vec4f(0, 0, q, 1);
    m.row[3] = vec4f(0, 0, -znear * q, 0);
    set_proj_tm(m);
}

void get_glob_tm(Matrix44 &out)
{
    // Points are row vectors, so view stands on the left and is applied first. Starting from
    // identity keeps the product defined even if a read leaves its matrix unwritten.
    Matrix44 view = matrix_identity(), proj = matrix_identity();
    dev_get_transform(TS_VIEW, (float *)&view);
    dev_get_transform(TS_PROJECTION, (float *)&proj);
    out = view * proj;
}

void draw_postfx()
{
    static float quad[12];
    static bool filled;
    if (!filled)
    {
        // Bottom left, top left, bottom right, top right: in this order four corners make the two
        // triangles of the strip. They are already clip-space positions, so a shader that passes
        // them through covers the whole viewport.
        static const float v[12] = {-1, -1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0};
        memcpy(quad, v, sizeof(quad));
        filled = true;
    }
    dev_set_fvf(FVF_XYZ);
    dev_draw_primitive_up(PT_TRIANGLESTRIP, 2, quad, 12);
}

/* ---------------- render states ---------------- */

void set_blend_none() { dev_set_render_state(RS_ALPHABLENDENABLE, 0); }

// The result is source times src plus target times dst. Both factors are set on each call, because
// set_blend_none only switches blending off and leaves the old ones in place.
static void set_blend(uint32_t src, uint32_t dst)
{
    dev_set_render_state(RS_ALPHABLENDENABLE, 1);
    dev_set_render_state(RS_SRCBLEND, src);
    dev_set_render_state(RS_DESTBLEND, dst);
}

void set_blend_additive() { set_blend(BLEND_ONE, BLEND_ONE); }
// Gives source + target * (1 - source): 0.5 over 0.5 makes 0.75, where set_blend_additive makes 1.
// Bright areas approach white without being cut off.
void set_blend_smooth_add() { set_blend(BLEND_ONE, BLEND_INVSRCCOLOR); }
void set_blend_alpha() { set_blend(BLEND_SRCALPHA, BLEND_INVSRCALPHA); }
// The source colour must already be multiplied by its alpha. A pixel with colour but alpha 0 is
// purely added, since the target keeps its full weight.
void set_blend_prealpha() { set_blend(BLEND_ONE, BLEND_INVSRCALPHA); }
// Source times target: white leaves the target unchanged and black turns it black.
void set_blend_multiply() { set_blend(BLEND_DESTCOLOR, BLEND_ZERO); }

void set_atest(int ref)
{
    // A ref of 0 would pass all alpha values, so switching the test off gives the same picture.
    // ref is on the 0 to 255 scale: 128 keeps pixels from about half opacity up.
    if (ref < 1)
    {
        dev_set_render_state(RS_ALPHATESTENABLE, 0);
        return;
    }
    dev_set_render_state(RS_ALPHATESTENABLE, 1);
    dev_set_render_state(RS_ALPHAFUNC, CMP_GREATEREQUAL);
    dev_set_render_state(RS_ALPHAREF, (uint32_t)ref);
}

// render_frame puts CCW culling back at the start of each frame, so switching it off lasts for the
// current frame at most.
void set_cull_mode(int on) { dev_set_render_state(RS_CULLMODE, on ? CULL_CCW : CULL_NONE); }
void set_zenable(bool on) { dev_set_render_state(RS_ZENABLE, on); }
void set_zwrite(bool on) { dev_set_render_state(RS_ZWRITEENABLE, on); }
void set_color_write_mask(int mask) { dev_set_render_state(RS_COLORWRITEENABLE, (uint32_t)mask); }
void set_wireframe(bool on) { dev_set_render_state(RS_FILLMODE, on ? FILL_WIREFRAME : FILL_SOLID); }

void set_stencil_test(int mask, int ref, int func)
{
    if (mask == 0)
    {
        dev_set_render_state(RS_STENCILENABLE, 0);
        return;
    }
    dev_set_render_state(RS_STENCILENABLE, 1);
    // The mask is applied to both ref and the stored value before they are compared: with mask 15,
    // a ref of 19 compares as 3. It does not limit writing, which has its own mask in
    // set_stencil_replace_bits.
    dev_set_render_state(RS_STENCILMASK, (uint32_t)mask);
    dev_set_render_state(RS_STENCILREF, (uint32_t)ref);
    dev_set_render_state(RS_STENCILFUNC, (uint32_t)func);
}

// The value written is the ref given to set_stencil_test, limited to these bits: bits 15 and ref
// 19 turn a stored 160 into 163. The stencil test must be enabled for any write to happen, so mask
// 0 there stops this as well.
void set_stencil_replace_bits(int bits)
{
    dev_set_render_state(RS_STENCILWRITEMASK, (uint32_t)bits);
    dev_set_render_state(RS_STENCILFAIL, STENCILOP_KEEP);
    dev_set_render_state(RS_STENCILZFAIL, STENCILOP_KEEP);
    dev_set_render_state(RS_STENCILPASS, bits ? STENCILOP_REPLACE : STENCILOP_KEEP);
}
