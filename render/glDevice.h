// The device layer: Direct3D 9's model (device, pools, surfaces, textures, buffers, declarations, registers,
// states, queries, present) over OpenGL 4.5 core. Its .cpp is the only file that includes GL.
#pragma once

#include <cstdint>

/*  Conventions this layer holds for everything drawn through it:
    - clip space as in Direct3D: x, y in -1..1 with y up, z in 0..w (glClipControl zero-to-one; the vertex
      epilogue negates y so the top of the image is row 0 in memory);
    - every image (texture, render target, back buffer, capture) keeps its top row first in memory, so a
      render target sampled as a texture is not flipped; only the present flips onto the window;
    - pixel centres on integer coordinates: each vertex program's position is moved by half a pixel of the
      current viewport, so the half-texel constants written for Direct3D 9 sample texel centres exactly;
    - front faces are clockwise on screen; CULL_CCW removes counter-clockwise triangles;
    - A8R8G8B8 is stored as the bytes B, G, R, A; D3DCOLOR vertex data arrives in the shader as (r, g, b, a);
    - clears cover the viewport only and ignore the write masks;
    - the alpha test is done by every pixel program's epilogue;
    - render states, sampler states and constant registers are device state: they persist across program
      changes and are restored to their defaults by a reset.
    Failures are reported as DevResult codes, logged by the caller as 0x%08X. */

typedef int32_t DevResult;
enum : int32_t
{
    DEV_OK = 0,
    DEV_S_FALSE = 1,
    DEV_E_FAIL = (int32_t)0x80004005,
    DEV_E_OUTOFMEMORY = (int32_t)0x8007000E,
    DEV_E_OUTOFVIDEOMEMORY = (int32_t)0x8876017C,
    DEV_E_NOTAVAILABLE = (int32_t)0x8876086A,
    DEV_E_INVALIDCALL = (int32_t)0x8876086C,
    DEV_E_DEVICELOST = (int32_t)0x88760868,
    DEV_E_DEVICENOTRESET = (int32_t)0x88760869,
};
inline bool dev_failed(DevResult r) { return r < 0; }

enum DevFormat
{
    DEVFMT_UNKNOWN = 0,
    DEVFMT_A8R8G8B8,
    DEVFMT_X8R8G8B8,
    DEVFMT_L8,
    DEVFMT_DXT1,
    DEVFMT_DXT3,
    DEVFMT_DXT5,
    DEVFMT_G16R16,
    DEVFMT_R16F,
    DEVFMT_G16R16F,
    DEVFMT_A16B16G16R16F,
    DEVFMT_R32F,
    DEVFMT_G32R32F,
    DEVFMT_A32B32G32R32F,
    DEVFMT_D24S8,
    DEVFMT_A8B8G8R8, // bytes R, G, B, A in memory: reaches the driver's RGBA storage without a swizzle
    DEVFMT_COUNT
};
const char *dev_format_name(DevFormat f);
bool dev_format_compressed(DevFormat f);
// Bytes per pixel, or per 4x4 block for the compressed formats.
int dev_format_bytes(DevFormat f);
// Bytes of one image level of the format (blocks rounded up).
int dev_level_bytes(DevFormat f, int width, int height);

enum DevPool
{
    DEVPOOL_DEFAULT = 0,
    DEVPOOL_MANAGED = 1,
    DEVPOOL_SYSTEMMEM = 2,
    DEVPOOL_SCRATCH = 3,
};

enum : uint32_t
{
    DEVUSAGE_RENDERTARGET = 0x1,
    DEVUSAGE_DEPTHSTENCIL = 0x2,
    DEVUSAGE_WRITEONLY = 0x8,
    DEVUSAGE_DYNAMIC = 0x200,
    DEVUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x80000,
};

enum : uint32_t
{
    DEVLOCK_READONLY = 0x10,
    DEVLOCK_NOSYSLOCK = 0x800,
    DEVLOCK_NOOVERWRITE = 0x1000,
    DEVLOCK_DISCARD = 0x2000,
};

struct DevTexture;
struct DevSurface;
struct DevBuffer;
struct DevDecl;
struct DevQuery;
struct DevProgram;

/* ---------------- device life ---------------- */

struct DevPresentParams
{
    int width = 0, height = 0; // 0 in windowed mode: the window's drawable size
    bool windowed = true;
    bool vsync = false;
};

struct DevDisplayMode
{
    int width = 0, height = 0, refresh = 0;
    DevFormat format = DEVFMT_UNKNOWN;
};

// Makes the GL context on the window (an SDL_Window*, created with OpenGL support) and the back buffer.
DevResult dev_create(void *window, const DevPresentParams &pp);
// Releases the context and every object the layer still holds. Safe when nothing exists.
void dev_destroy();
bool dev_exists();
// DEV_OK, DEV_E_DEVICELOST (nothing can be done yet) or DEV_E_DEVICENOTRESET (a reset will succeed).
DevResult dev_test_cooperative_level();
// New back-buffer size and mode; refused while DEFAULT-pool objects live. Restores every state to its default.
DevResult dev_reset(const DevPresentParams &pp);
// Shows the back buffer and swaps. While the window's size equals the back buffer's and the window keeps its
// pixels across a swap, the back buffer drawn to alone lives in the window itself and the swap is all; otherwise
// it is copied onto the window (stretched to the drawable size). The back buffer keeps its content either way, so
// it can still be read or copied after the present.
DevResult dev_present();
// Whether the back buffer may live in the window (the default; false keeps it in a texture, for comparisons),
// and whether it is there now.
void dev_set_window_back_buffer(bool allowed);
bool dev_back_buffer_in_window();
void dev_get_back_buffer_size(int &width, int &height);
DevFormat dev_back_buffer_format();

DevResult dev_get_display_mode(DevDisplayMode &mode);
int dev_get_mode_count(DevFormat format);
DevResult dev_enum_mode(DevFormat format, int index, DevDisplayMode &mode);
// Format support for a usage (DEVUSAGE_RENDERTARGET, optionally with QUERY_POSTPIXELSHADER_BLENDING): DEV_OK
// or DEV_E_NOTAVAILABLE. Render-target support is tested on the driver once per format.
DevResult dev_check_format(uint32_t usage, DevFormat format);
// Multisampled scene surfaces are not offered: always DEV_E_NOTAVAILABLE.
DevResult dev_check_multisample(DevFormat format, bool windowed, uint32_t *quality_levels);
// Bytes of texture memory the driver reports free, or the fixed figure of 256 MB when it reports none.
uint32_t dev_available_texture_mem();

DevResult dev_begin_scene();
DevResult dev_end_scene();

/* ---------------- render states ---------------- */

enum DevRenderState
{
    RS_ZENABLE,
    RS_ZWRITEENABLE,
    RS_ZFUNC,
    RS_FILLMODE,
    RS_CULLMODE,
    RS_ALPHABLENDENABLE,
    RS_SRCBLEND,
    RS_DESTBLEND,
    RS_BLENDOP,
    RS_ALPHATESTENABLE,
    RS_ALPHAFUNC,
    RS_ALPHAREF,
    RS_STENCILENABLE,
    RS_STENCILFUNC,
    RS_STENCILREF,
    RS_STENCILMASK,
    RS_STENCILWRITEMASK,
    RS_STENCILFAIL,
    RS_STENCILZFAIL,
    RS_STENCILPASS,
    RS_COLORWRITEENABLE,
    RS_SCISSORTESTENABLE,
    RS_LIGHTING, // recorded only: every draw goes through programs
    RS_COUNT
};

enum : uint32_t
{
    CMP_NEVER = 1,
    CMP_LESS = 2,
    CMP_EQUAL = 3,
    CMP_LESSEQUAL = 4,
    CMP_GREATER = 5,
    CMP_NOTEQUAL = 6,
    CMP_GREATEREQUAL = 7,
    CMP_ALWAYS = 8,
};
enum : uint32_t
{
    BLEND_ZERO = 1,
    BLEND_ONE = 2,
    BLEND_SRCCOLOR = 3,
    BLEND_INVSRCCOLOR = 4,
    BLEND_SRCALPHA = 5,
    BLEND_INVSRCALPHA = 6,
    BLEND_DESTALPHA = 7,
    BLEND_INVDESTALPHA = 8,
    BLEND_DESTCOLOR = 9,
    BLEND_INVDESTCOLOR = 10,
};
enum : uint32_t
{
    BLENDOP_ADD = 1,
    BLENDOP_SUBTRACT = 2,
    BLENDOP_REVSUBTRACT = 3,
    BLENDOP_MIN = 4,
    BLENDOP_MAX = 5,
};
enum : uint32_t
{
    CULL_NONE = 1,
    CULL_CW = 2,
    CULL_CCW = 3,
};
enum : uint32_t
{
    FILL_POINT = 1,
    FILL_WIREFRAME = 2,
    FILL_SOLID = 3,
};
enum : uint32_t
{
    STENCILOP_KEEP = 1,
    STENCILOP_ZERO = 2,
    STENCILOP_REPLACE = 3,
    STENCILOP_INCRSAT = 4,
    STENCILOP_DECRSAT = 5,
    STENCILOP_INVERT = 6,
    STENCILOP_INCR = 7,
    STENCILOP_DECR = 8,
};

DevResult dev_set_render_state(DevRenderState state, uint32_t value);
uint32_t dev_get_render_state(DevRenderState state);
// Stage colour and alpha operations of fixed-function drawing: accepted and recorded, without effect.
DevResult dev_set_texture_stage_state(int stage, int type, uint32_t value);

/* ---------------- samplers and textures ---------------- */

enum { DEV_MAX_SAMPLERS = 16, DEV_MAX_STAGES = 32 };

enum DevSamplerState
{
    SAMP_ADDRESSU,
    SAMP_ADDRESSV,
    SAMP_ADDRESSW,
    SAMP_BORDERCOLOR,
    SAMP_MAGFILTER,
    SAMP_MINFILTER,
    SAMP_MIPFILTER,
    SAMP_COUNT
};
enum : uint32_t
{
    TADDRESS_WRAP = 1,
    TADDRESS_MIRROR = 2,
    TADDRESS_CLAMP = 3,
    TADDRESS_BORDER = 4,
};
enum : uint32_t
{
    TEXF_NONE = 0,
    TEXF_POINT = 1,
    TEXF_LINEAR = 2,
};

// Sampler 0..15; other numbers are refused.
DevResult dev_set_sampler_state(int sampler, DevSamplerState type, uint32_t value);
uint32_t dev_get_sampler_state(int sampler, DevSamplerState type);

// levels 0 makes the whole chain. Render targets: one level, DEFAULT pool, a format dev_check_format accepts.
DevResult dev_create_texture(int width, int height, int levels, uint32_t usage, DevFormat format, DevPool pool,
                             DevTexture **out);
void dev_release_texture(DevTexture *t);
int dev_texture_levels(DevTexture *t);
void dev_texture_level_size(DevTexture *t, int level, int &width, int &height);

struct DevLockedRect
{
    int pitch = 0; // bytes per row (per row of 4x4 blocks for compressed formats)
    void *bits = nullptr;
};
// Whole level. The memory holds the level's current content unless DEVLOCK_DISCARD is given; render targets
// cannot be locked. The data reaches the texture at the unlock.
DevResult dev_lock_texture(DevTexture *t, int level, uint32_t flags, DevLockedRect &rect);
DevResult dev_unlock_texture(DevTexture *t, int level);
// Stage 0..31 (samplers 0..15 are the ones programs read); null unbinds.
DevResult dev_set_texture(int stage, DevTexture *t);

/* ---------------- surfaces, render targets, copies ---------------- */

// The level's surface; it lives as long as its texture (dev_release_surface ignores it).
DevResult dev_get_surface_level(DevTexture *t, int level, DevSurface **out);
// The back buffer's surface; it lives as long as the device.
DevResult dev_get_back_buffer(DevSurface **out);
DevResult dev_create_render_target(int width, int height, DevFormat format, DevSurface **out);
DevResult dev_create_depth_stencil(int width, int height, DevFormat format, DevSurface **out);
// Memory-only A8R8G8B8 surface (SCRATCH) that captures and read-backs fill.
DevResult dev_create_offscreen_surface(int width, int height, DevFormat format, DevSurface **out);
// Releases a created surface; surfaces of textures and the back buffer are left alone.
void dev_release_surface(DevSurface *s);
void dev_get_surface_size(DevSurface *s, int &width, int &height);
DevFormat dev_surface_format(DevSurface *s);

enum { DEV_MAX_RENDER_TARGETS = 4 };
// Index 0 cannot be unbound. Setting target 0 makes the viewport the whole new target.
DevResult dev_set_render_target(int index, DevSurface *s);
DevSurface *dev_get_render_target(int index);
// Null unbinds the depth-stencil surface.
DevResult dev_set_depth_stencil(DevSurface *s);
DevSurface *dev_get_depth_stencil();

struct DevRect
{
    int left, top, right, bottom;
};
// Writes a rectangle of a level from memory rows pitch bytes apart (a multiple of the texel size), leaving the
// rest as it is; render targets and compressed formats are refused. Fails as a lock under DEVFAULT_LOCK.
DevResult dev_update_texture(DevTexture *t, int level, const DevRect &rect, const void *bits, int pitch);
enum : uint32_t
{
    TEXF_STRETCH_POINT = TEXF_POINT,
    TEXF_STRETCH_LINEAR = TEXF_LINEAR,
};
// Colour copy between GPU surfaces; null rectangles mean the whole surface.
DevResult dev_stretch_rect(DevSurface *src, const DevRect *src_rect, DevSurface *dst, const DevRect *dst_rect,
                           uint32_t filter);
// The last presented frame (the back buffer's content) into an offscreen surface of at least its size.
DevResult dev_get_front_buffer_data(DevSurface *dst);
// Offscreen surfaces only.
DevResult dev_lock_surface(DevSurface *s, const DevRect *rect, uint32_t flags, DevLockedRect &out);
DevResult dev_unlock_surface(DevSurface *s);

enum DevReadFormat
{
    DEVREAD_BGRA8,   // 4 bytes per pixel
    DEVREAD_RGBA32F, // 16 bytes per pixel; depth-stencil surfaces give depth in red
    DEVREAD_RGBA8,   // 4 bytes per pixel, red first: the driver's own order of 8-bit targets, read without a swap
};
// Reads a GPU surface's pixels (rows top first, tightly packed) for captures and checks.
DevResult dev_read_surface(DevSurface *s, int x, int y, int width, int height, DevReadFormat format, void *out);

/* ---------------- clears, viewport, transforms ---------------- */

enum : uint32_t
{
    CLEAR_TARGET = 1,
    CLEAR_ZBUFFER = 2,
    CLEAR_STENCIL = 4,
};
// Clears the current viewport of every bound target (colour 0xAARRGGBB), whatever the write masks.
DevResult dev_clear(uint32_t flags, uint32_t color, float z, uint32_t stencil);

struct DevViewport
{
    int x = 0, y = 0, width = 0, height = 0;
    float min_z = 0.f, max_z = 1.f;
};
DevResult dev_set_viewport(const DevViewport &vp);
DevViewport dev_get_viewport();
DevResult dev_set_scissor_rect(const DevRect &r);
DevRect dev_get_scissor_rect();

enum DevTransform
{
    TS_VIEW,
    TS_PROJECTION,
    TS_WORLD,
    TS_COUNT
};
// 16 floats, four rows; kept for reading back, programs take their matrices from constant registers.
DevResult dev_set_transform(DevTransform which, const float *m);
DevResult dev_get_transform(DevTransform which, float *m);

/* ---------------- buffers, declarations, streams, draws ---------------- */

DevResult dev_create_vertex_buffer(int size, uint32_t usage, DevPool pool, DevBuffer **out);
// 16-bit indices; size in bytes.
DevResult dev_create_index_buffer(int size, uint32_t usage, DevPool pool, DevBuffer **out);
void dev_release_buffer(DevBuffer *b);
int dev_buffer_size(DevBuffer *b);
// size 0 reaches to the end. DISCARD gives fresh memory (the old content is dropped); otherwise the range
// keeps its content where the rest is written.
DevResult dev_lock_buffer(DevBuffer *b, int offset, int size, uint32_t flags, void **out);
DevResult dev_unlock_buffer(DevBuffer *b);

enum : uint8_t
{
    DECLTYPE_FLOAT1 = 0,
    DECLTYPE_FLOAT2 = 1,
    DECLTYPE_FLOAT3 = 2,
    DECLTYPE_FLOAT4 = 3,
    DECLTYPE_D3DCOLOR = 4,
    DECLTYPE_UBYTE4 = 5,
    DECLTYPE_SHORT2 = 6,
    DECLTYPE_SHORT4 = 7,
    DECLTYPE_UBYTE4N = 8,
    DECLTYPE_SHORT2N = 9,
    DECLTYPE_SHORT4N = 10,
    DECLTYPE_USHORT2N = 11,
    DECLTYPE_USHORT4N = 12,
    DECLTYPE_FLOAT16_2 = 15,
    DECLTYPE_FLOAT16_4 = 16,
    DECLTYPE_UNUSED = 17,
};
enum : uint8_t
{
    DECLUSAGE_POSITION = 0,
    DECLUSAGE_NORMAL = 3,
    DECLUSAGE_TEXCOORD = 5,
    DECLUSAGE_TANGENT = 6,
    DECLUSAGE_COLOR = 10,
};
enum : uint8_t
{
    DECLMETHOD_DEFAULT = 0
};

// One vertex element; a list ends with {0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0}.
struct DevVertexElement
{
    uint16_t stream;
    uint16_t offset;
    uint8_t type;
    uint8_t method;
    uint8_t usage;
    uint8_t usage_index;
};
static_assert(sizeof(DevVertexElement) == 8);
enum { DEV_MAX_DECL_ELEMENTS = 64 };

/*  Attribute locations by usage: POSITION0 0, NORMAL0 1, COLOR0 2, COLOR1 3, TEXCOORD0..7 4..11,
    TANGENT0..3 12..15; other elements are accepted and read by no program. A declaration with a bad type, a
    stream above 15 or a usage and index pair named twice is refused. */
int dev_attribute_location(uint8_t usage, uint8_t usage_index);
DevResult dev_create_vertex_decl(const DevVertexElement *elements, DevDecl **out);
void dev_release_vertex_decl(DevDecl *d);
// Copies the elements with the end element; count receives their number (end included).
DevResult dev_get_declaration(DevDecl *d, DevVertexElement *elements, int *count);
DevResult dev_set_vertex_decl(DevDecl *d);

enum : uint32_t
{
    FVF_XYZ = 0x002
};
// Only FVF_XYZ (one float3 POSITION0 at offset 0); it replaces the current declaration.
DevResult dev_set_fvf(uint32_t fvf);

enum { DEV_MAX_STREAMS = 16 };
DevResult dev_set_stream_source(int stream, DevBuffer *b, int offset, int stride);
enum : uint32_t
{
    STREAMSOURCE_INDEXEDDATA = 1u << 30,
    STREAMSOURCE_INSTANCEDATA = 2u << 30,
};
// 1 (default), INDEXEDDATA | n on stream 0 for n instances, INSTANCEDATA | k for per-instance data.
DevResult dev_set_stream_source_freq(int stream, uint32_t setting);
DevResult dev_set_indices(DevBuffer *b);

enum : int
{
    PT_POINTLIST = 1,
    PT_LINELIST = 2,
    PT_LINESTRIP = 3,
    PT_TRIANGLELIST = 4,
    PT_TRIANGLESTRIP = 5,
    PT_TRIANGLEFAN = 6,
};
// Refused (DEV_E_INVALIDCALL) without both programs, a declaration, the streams it names or an index buffer,
// or when the draw would read past a buffer.
DevResult dev_draw_primitive(int type, int start_vertex, int prim_count);
DevResult dev_draw_indexed_primitive(int type, int base_vertex, int min_index, int num_vertices, int start_index,
                                     int prim_count);
// Vertices from memory; stream 0 is unbound afterwards.
DevResult dev_draw_primitive_up(int type, int prim_count, const void *vertices, int stride);

/* ---------------- programs and constant registers ---------------- */

enum DevStage
{
    DEVSTAGE_VERTEX,
    DEVSTAGE_PIXEL
};
enum { DEV_VS_REGISTERS = 256, DEV_PS_REGISTERS = 224 };

// The text the layer puts before a stage's source (after "#version") and the entry call after it; a program's
// source is its prologue, the caller's text, then the epilogue. Documented with the file format in d3d_shaders.h.
const char *dev_program_prologue(DevStage stage);

// False when the compiler is hidden (dev_set_compiler_hidden, or the environment variable
// GD_HIDE_SHADER_COMPILER=1), so only stored binaries can make programs.
bool dev_has_compiler();
void dev_set_compiler_hidden(bool hidden);
// False when the driver offers no program binary format (nothing can be stored then).
bool dev_has_program_binaries();
// The driver's renderer and version ("" without a device): what a result kept from its work depends on.
const char *dev_driver_name();

// Compiles and links one separable stage from GLSL text without "#version" (the layer adds it and the
// prologue). On failure out is null; log receives the driver's messages either way (may be empty).
struct DevMessages
{
    char *text = nullptr; // on the shared heap, owned by the caller (dev_free_messages)
    int length = 0;
};
void dev_free_messages(DevMessages &m);
DevResult dev_compile_program(DevStage stage, const char *source, int length, DevProgram **out, DevMessages &log);
// The linked program as stored bytes (format word, then the driver's binary); a heap block for dlfree.
DevResult dev_get_program_binary(DevProgram *p, void **data, int *size);
// A program from those bytes; fails when the driver no longer accepts them.
DevResult dev_create_program_from_binary(DevStage stage, const void *data, int size, DevProgram **out);
void dev_release_program(DevProgram *p);
DevStage dev_program_stage(DevProgram *p);
// Contexts sharing the device's objects, so that other threads can make programs while the device works on.
// Opened and closed on the device's thread (count at most DEV_MAX_WORKER_CONTEXTS; returns how many opened);
// each worker thread binds one, makes programs with the calls above, ends each with dev_worker_finish (what it
// made is then complete for the device) and unbinds before the contexts close. dev_destroy closes them too.
enum { DEV_MAX_WORKER_CONTEXTS = 8 };
int dev_open_worker_contexts(int count);
bool dev_bind_worker_context(int index);
void dev_worker_finish();
void dev_unbind_worker_context();
void dev_close_worker_contexts();

/*  Draw states: what a draw gives the driver besides its programs and data (render and sampler states, the
    formats of its textures, targets and vertex elements). The driver builds code for each distinct state it
    meets, per context, and keeps that code in its disk cache; a worker context that makes a draw in the same
    state first leaves the code there, so the device's own draw only loads it. Every byte of a state is set
    (unused fields zero), so states compare and store as bytes. */
enum : uint8_t { DEV_BACK_BUFFER_CODE = 255 };
struct DevDrawState
{
    uint8_t kind; // 0 arrays (also from memory), 1 indexed, 2 indexed and instanced
    uint8_t prim; // PT_*
    uint8_t decl_count;
    uint8_t pad;
    // Per sampler: the format (DEVFMT_UNKNOWN: none; DEV_BACK_BUFFER_CODE: the back buffer's texels), the size
    // where it is a power of two (0 otherwise: the driver tells only these apart) and the levels.
    uint8_t tex_format[DEV_MAX_SAMPLERS];
    uint8_t tex_levels[DEV_MAX_SAMPLERS];
    uint16_t tex_width[DEV_MAX_SAMPLERS], tex_height[DEV_MAX_SAMPLERS];
    uint32_t samplers[DEV_MAX_SAMPLERS][SAMP_COUNT];
    uint8_t rt_format[DEV_MAX_RENDER_TARGETS]; // as tex_format
    uint8_t ds_format;
    uint8_t pad2[3];
    uint32_t rs[RS_COUNT];
    DevVertexElement decl[16];
    uint16_t stride[DEV_MAX_STREAMS];
    uint32_t freq[DEV_MAX_STREAMS];
    // Streams reading one buffer share a group (1, 2, ...; 0: unused), with their offsets from the group's
    // lowest: the driver joins such streams into one.
    uint8_t stream_group[DEV_MAX_STREAMS];
    uint32_t stream_offset[DEV_MAX_STREAMS];
    float min_z, max_z;
};
// While a sink is set every draw that reaches the driver is handed to it with its programs, on the device's
// thread; presented runs at each present (it may clear the sink).
struct DevDrawSink
{
    void (*draw)(const DevDrawState &state, DevProgram *vs, DevProgram *ps);
    void (*presented)();
};
void dev_set_draw_sink(const DevDrawSink *sink);
// On a thread with a bound worker context: one draw of no area in the state with these programs, to stand-in
// targets, textures and buffers of the state's formats. dev_release_warm_objects frees the stand-ins (before
// the context is unbound).
bool dev_warm_draw(const DevDrawState &state, DevProgram *vs, DevProgram *ps);
void dev_release_warm_objects();
// Null unbinds the stage; draws need both.
DevResult dev_set_vertex_program(DevProgram *p);
DevResult dev_set_pixel_program(DevProgram *p);
// count float4 registers from first; a range past the register file is refused.
DevResult dev_set_vs_constants(int first, const float *data, int count);
DevResult dev_set_ps_constants(int first, const float *data, int count);
DevResult dev_get_vs_constants(int first, float *data, int count);
DevResult dev_get_ps_constants(int first, float *data, int count);

/* ---------------- event queries ---------------- */

DevResult dev_create_event_query(DevQuery **out);
void dev_release_query(DevQuery *q);
// Marks the end of all commands given so far.
DevResult dev_issue_query(DevQuery *q);
// DEV_OK once the GPU passed the mark (or for a query never issued), DEV_S_FALSE while pending, DEV_E_DEVICELOST
// while the device is lost. flush pushes the commands to the GPU first.
DevResult dev_get_query_data(DevQuery *q, bool flush);
// Blocks until the GPU has finished every command given so far.
void dev_finish();

/* ---------------- counts and fault injection ---------------- */

struct DevLiveCounts
{
    int textures_default, textures_managed;
    int buffers_default, buffers_managed;
    int surfaces;  // created render targets and depth-stencils
    int offscreen; // memory-only surfaces: they do not hold a reset back
    int queries, decls, programs;
    int default_pool() const { return textures_default + buffers_default + surfaces + queries; }
};
DevLiveCounts dev_live_counts();

enum DevFault
{
    DEVFAULT_CREATE_DEVICE,
    DEVFAULT_RESET,
    DEVFAULT_TEXTURE,
    DEVFAULT_VERTEX_BUFFER,
    DEVFAULT_INDEX_BUFFER,
    DEVFAULT_SURFACE,
    DEVFAULT_QUERY,
    DEVFAULT_DECL,
    DEVFAULT_LOCK,
    DEVFAULT_BEGIN_SCENE,
    DEVFAULT_COUNT
};
// The next `count` operations of the kind fail, after `after` of them have succeeded.
void dev_fault_fail(DevFault kind, int count, int after = 0);
// Loses the device: dev_test_cooperative_level reports DEV_E_DEVICELOST `lost_checks` times, then
// DEV_E_DEVICENOTRESET until a reset succeeds. Queries report the loss meanwhile; a present shows nothing.
void dev_fault_lose_device(int lost_checks);
// While held, queries issued during the hold report DEV_S_FALSE (the GPU seems busy with the work since).
void dev_fault_hold_queries(bool hold);
// Ends every injected fault.
void dev_fault_clear();
