// The device: creation, reset and loss, the frame bracket, render targets, copies, clears, transforms and the
// render-state functions.
#pragma once

#include "cont/dynArray.h"
#include "misc/vecmath.h"
#include "render/glDevice.h"

struct Texture;

// True while the device exists (tested by the "d3d" assertions of the buffer and texture code).
extern bool d3d;
// The adapter side: true between a successful start of init_d3d and close_d3d.
extern bool d3d_object;
extern int d3d_wd, d3d_ht;
extern DevFormat back_buffer_format;
extern DevSurface *scene_z_surface;
extern DevSurface *scene_rt_surface;
extern int scene_msaa_type, scene_msaa_quality;
extern DevQuery *frame_queries[2];
extern int frame_query_index;
extern DevQuery *flush_query;
// When true a frame is skipped while the GPU has not finished the frame issued two frames earlier.
extern bool d3d_limit_buffered_frames;

struct D3dMode
{
    int width;
    int height;
};

/* ---------------- device life ---------------- */

bool init_d3d(void *window, int width, int height);
bool reset_d3d(int width, int height, bool fullscreen, bool force);
bool check_d3d_device();
bool render_frame(float t);
void present_frame();
void draw_splash_frame();
void close_d3d();
void get_d3d_modes(DynArray<D3dMode> &modes);

void fill_present_params(DevPresentParams &params, int &width, int &height);
bool create_scene_targets();
void create_gpu_queries();
void release_gpu_queries();
void set_default_samplers();

/* ---------------- render targets and copies ---------------- */

// Kinds 1 A8R8G8B8, 2 G16R16, 3 R16F, 4 G16R16F, 5 A16B16G16R16F, 6 R32F, 7 G32R32F, 8 A32B32G32R32F.
DevFormat render_texture_format(int kind);
// 0 x 0 is the back-buffer size, following every reset.
Texture *create_render_texture(int width, int height, int kind);
Texture *create_screen_render_texture();
bool check_rt_format(int kind);
void set_render_target(Texture *tex, int index, bool use_scene_z);
void restore_render_target();
void copy_texture(Texture *from, Texture *to);
bool copy_backbuffer_to_texture(Texture *tex);

/* ---------------- clears, viewport, transforms ---------------- */

void clear_view(D3dColor c);
void clear_view_color(D3dColor c);
void clear_view_z();
void set_viewport(int x, int y, int width, int height);
void set_view_tm(const Matrix44 &m);
void set_proj_tm(const Matrix44 &m);
// Left-handed perspective, vertical fov in radians, clip z from 0 to 1.
void set_proj_tm(float fov, float aspect, float znear, float zfar);
// VIEW x PROJECTION as read back from the device.
void get_glob_tm(Matrix44 &out);
// The full-screen quad (-1..1, z 0) with the current shader, as a 12-byte-stride strip.
void draw_postfx();

/* ---------------- render states ---------------- */

void set_blend_none();
void set_blend_additive();
void set_blend_smooth_add();
void set_blend_alpha();
void set_blend_prealpha();
void set_blend_multiply();
// ref below 1 switches the test off; otherwise alpha >= ref passes.
void set_atest(int ref);
void set_cull_mode(int on);
void set_zenable(bool on);
void set_zwrite(bool on);
void set_color_write_mask(int mask);
void set_wireframe(bool on);
// mask 0 only disables the test; func is a CMP_ value.
void set_stencil_test(int mask, int ref, int func);
void set_stencil_replace_bits(int bits);

/* ---------------- calls out ---------------- */

// The calls of the device into the host, connected by start-up: after every successful reset, and the
// frame's drawing between the begin and end of the scene. A null entry is skipped (a device without a host).
struct DeviceHooks
{
    void (*after_reset)() = nullptr;
    void (*draw_frame)(float t) = nullptr;
};
extern DeviceHooks device_hooks;
