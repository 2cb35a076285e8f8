// The device layer's shared internals: its objects, its state and the helpers its files share. Only the
// device layer's own files include this (and with it GL and SDL).
#pragma once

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
    GLint loc_vpos; // pixel programs: VPOS.y = x + y * gl_FragCoord.y
    float vpos[2];
};

namespace gldev
{

// One vertex stream's source.
struct Stream
{
    DevBuffer *buf;
    int offset, stride;
    uint32_t freq;
};

// The device's state (glDevice.cpp).
extern SDL_Window *dev_window;
extern SDL_GLContext dev_context;
extern DevPresentParams dev_pp;
extern int bb_width, bb_height;
extern DevTexture *back_buffer;
/* The back buffer may live in the window's own framebuffer, so the present needs no copy: window_ok when the
   window keeps its pixels across a swap and has no alpha; bb_direct while the window's size equals the back
   buffer's; bb_in_window while its pixels are there (it is drawn to alone there, with no depth-stencil surface);
   window_bound while the window is the draw framebuffer (its rows run bottom-up: the upper-left clip origin). */
extern bool window_ok, window_allowed, bb_direct, bb_in_window, window_bound;
extern GLuint fbo_draw, fbo_read, fbo_write, vao, pipeline, up_vbo;
extern GLuint sampler_objs[DEV_MAX_SAMPLERS];
extern int max_stages;
extern bool in_scene;
extern bool has_program_binaries;
extern bool compiler_hidden;
extern bool compiler_hidden_env_read;
extern uint32_t rs[RS_COUNT];
extern uint32_t ss[DEV_MAX_SAMPLERS][SAMP_COUNT];
extern uint32_t tss[8][33];
extern DevSurface *rt[DEV_MAX_RENDER_TARGETS];
extern DevSurface *ds;
extern bool fbo_dirty;
extern DevViewport viewport;
extern DevRect scissor;
extern float transforms[TS_COUNT][16];
extern DevTexture *stage_tex[DEV_MAX_STAGES];
extern Stream streams[DEV_MAX_STREAMS];
extern DevBuffer *indices;
extern DevDecl *cur_decl;
extern DevDecl *xyz_decl;
extern bool bindings_dirty, formats_dirty;
extern uint32_t enabled_attribs;
extern DevDecl *formats_decl;
extern DevProgram *cur_vs, *cur_ps;
extern float vs_regs[DEV_VS_REGISTERS][4], ps_regs[DEV_PS_REGISTERS][4];
extern uint64_t vs_reg_ver[DEV_VS_REGISTERS], ps_reg_ver[DEV_PS_REGISTERS];
extern uint64_t reg_version;
extern DevLiveCounts live;
extern int rt_format_support[DEVFMT_COUNT]; // 0 unknown, 1 yes, -1 no
extern int fault_after[DEVFAULT_COUNT], fault_count[DEVFAULT_COUNT];
extern bool device_lost;
extern int lost_checks;
extern bool queries_held;

struct FormatInfo
{
    const char *name;
    GLenum internal, format, type;
    int bytes; // per pixel, or per 4x4 block
    bool compressed;
    GLint swizzle[4];
};

extern const FormatInfo formats[DEVFMT_COUNT];
// The back buffer's texels: no alpha channel, like an X8R8G8B8 swap chain (destination alpha reads as one).
const GLenum BACK_BUFFER_STORAGE = GL_RGB8;

struct AttribFormat
{
    GLint size;
    GLenum type;
    GLboolean normalized;
    int bytes;
};

// Faults, GL errors and format support (glDevice.cpp).
bool fault_hit(DevFault kind);
DevResult gl_result();
void clear_gl_errors();
bool renderable(DevFormat f);

// Formats and render targets (glDeviceTextures.cpp).
bool valid_format(DevFormat f);
bool bind_targets();
bool is_back_buffer(const DevSurface *s);
// Moves the back buffer's pixels into the window or out of it (a flipped copy) unless they are there already.
void move_back_buffer(bool to_window);
// The GL window-space row of the top-down rows [top, top + height) of the bound target.
int target_row(int top, int height);

// State application (glDeviceState.cpp).
void apply_color_mask();
void apply_scissor();
void apply_viewport();
// The conventions of drawing into the window (true) or into a texture.
void set_window_bound(bool on);
void set_default_states();
void set_default_samplers();
void half_pixel(float out[2]);
// Every render state of the array r to GL; a sampler object's parameters from sampler states st[SAMP_COUNT].
void apply_render_states(const uint32_t *r);
void set_sampler_params(GLuint sampler, const uint32_t *st);

// Draw states (glDeviceWarm.cpp): the sink, and the record of a draw about to be made (kind as in DevDrawState).
extern const DevDrawSink *draw_sink;
void record_draw_state(int kind, int prim);
// The driver lays out the attributes of a vertex array whose buffers change between draws differently (one buffer
// each) from those of a settled one, and its code depends on that layout. Every context's array is made such an
// array before its first draw, so the code one context makes fits the others'. Binds vao and pipeline (the latter
// with no programs) and leaves every attribute of vao off; buffer holds at least 32 bytes.
void make_vertex_array_dynamic(GLuint vao, GLuint pipeline, GLuint buffer);

// Vertex attributes (glDeviceBuffers.cpp).
bool attrib_format(uint8_t type, AttribFormat &f);

// Constant registers (glDevicePrograms.cpp).
void sync_program(DevProgram *p, float (*regs)[4], const uint64_t *ver);

} // namespace gldev
