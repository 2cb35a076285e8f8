// Shaders: vertex and pixel programs compiled from "*.sh" files, shared by name and define list, cached
// compiled in "cache/", reloaded live when a source file changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "cont/dynArray.h"
#include "misc/utils.h"
#include "render/glDevice.h"

/*  THE SHADER FILE FORMAT

    A shader file ("postfx_main.sh") holds both stages in GLSL 4.50. It is compiled twice: for the vertex
    stage with VSH defined as 1, for the pixel stage with PSH defined as 1. Each stage's text is:

        #version 450 core
        the device layer's prologue for the stage (below)
        #define NAME VALUE          one line per pair of the shader's define list, in order
        #define VSH 1               (or PSH)
        the file, each line `#include "name"` (or <name>) replaced by that file's text
        the layer's main(), which calls the entry and then applies the device conventions

    Include names, like shader names, are relative to the application folder (not to the including file);
    includes nest up to 16 deep and are expanded also inside #if blocks. Every file read, the shader's own
    first, is a dependency of the stage; a change to any of them reloads the shader. Compiler messages name
    the file: "gen/x.sh:12(5): error: ...".

    Vertex stage: the file defines `void vsh()`, which writes gl_Position (also named oPos) in Direct3D clip
    space: y up, z from 0 to w. The layer then moves the position by half a pixel, so constants written for
    Direct3D 9's pixel centres (a half-texel offset of 0.5 / width) sample texel centres exactly.
      inputs (vec4; missing components read 0, 0, 0, 1): iPos (POSITION0), iNormal (NORMAL0),
        iColor0, iColor1 (COLOR0/1: a D3DCOLOR arrives as r, g, b, a in 0..1), iTex0 .. iTex7 (TEXCOORD0..7),
        iTangent0 .. iTangent3 (TANGENT0..3);
      uniform vec4 c[256]: the float constant registers c0 .. c255 (set_vs_consts);
      uniform sampler2D s0 .. s15: the samplers of texture stages 0 .. 15 (vertex texture reads allowed).
    Pixel stage: the file defines `void psh()`, which writes vec4 oC0 (oC1 .. oC3 for more render targets).
    The layer's alpha test (set_atest) then discards on oC0.a.
      uniform vec4 c[224]: the pixel constant registers c0 .. c223 (set_ps_consts);
      uniform sampler2D s0 .. s15; VPOS: the pixel's position, integer at pixel centres, (0, 0) top left.
    Between the stages: declare `VARYING(location, type, name);` once outside the VSH / PSH sections; it is
    an output of the vertex stage and the matching input of the pixel stage.

    Matrices: the program's matrices multiply row vectors (p x M). Written row by row into c[i] .. c[i+3],
    `mat4(c[i], c[i + 1], c[i + 2], c[i + 3]) * p` computes p x M.

    Texture coordinates: (0, 0) is the top-left corner of the image and of every render target, as in
    Direct3D; a full-screen pass maps clip (x, y) to (0.5 x + 0.5, -0.5 y + 0.5) plus the half texel.

    THE CACHE FILE "cache/<name><suffix>.cache" (u32 little-endian; path separators of the name become '_')
      0      magic 0x20100715
      4      D: bytes of the dependency block
      8      V: bytes of the vertex stage
      12     P: bytes of the pixel stage
      16     D bytes: each dependency path with its NUL, in recording order (both stages), then one NUL
      16+D   V bytes: the vertex stage: u32 'GDSB' tag, u32 stage (0), u32 key length K, K bytes of key (the
             shader name, a NUL, the define list through its ending NUL), then the driver's program binary
             (u32 binary format word, binary)
      16+D+V P bytes: the pixel stage, the same with stage 1
    The key makes two define lists that share a suffix (" 8" and "_8") unable to load each other's programs.
    When the driver offers no program binary format the cache is not written. */

struct ShaderDependency
{
    char path[260];
    int64_t time; // modification time when recorded; 0 when the compiler is absent
};

// One slot of a table of 64; a slot with no vs and no build under way is free.
struct Shader
{
    DevProgram *vs;
    DevProgram *ps;
    char name[260];
    char defines[512];
    DynArray<ShaderDependency> deps;
    int refcount;
    std::atomic<int> building; // handed to the shader workers and not finished (queued, under way or failed)

    void release();
    bool isOutdated();
    void addDependency(const char *path);
    bool empty() const { return !building && vs == nullptr; }
};

enum
{
    MAX_SHADERS = 64
};

// The include handler of one compilation; results are the device codes (DEV_OK, DEV_E_INVALIDCALL,
// DEV_E_OUTOFMEMORY).
struct MyShaderInclude
{
    Shader *shader;

    DevResult Open(int type, const char *file_name, const void *parent, const void **data, unsigned *size);
    DevResult Close(const void *data);
};

// True when the compiler is present (the device layer does not hide it); read by load_shader_compiler.
extern bool shader_compiler;
extern bool shader_reload_active;

void load_shader_compiler();
// Start-up: while the workers are open, create_shader still loads a cached shader at once but hands a compile
// to threads with worker contexts of the device (started with the first compile) and returns; the first use of
// the shader (set_shader, destroy_shader) waits for it, and a shader that does not compile stops the game there,
// with the message create_shader gives. Without worker contexts everything is made on the calling thread.
void open_shader_workers(int count);
// Waits for every shader handed over (the first frame's draw states still queued are dropped); after it
// create_shader makes each at once again. The game closes the workers once its first frame is presented.
void close_shader_workers();
// Ends the workers at once, giving up the shaders still queued and the first frame's draw states: at shut-down,
// before the parts whose shaders a worker may be drawing release them.
void cancel_shader_workers();
// Waits for the shader's build when it is under way (or does it here when no worker took it yet).
void finish_shader(Shader *s);
// defines: NUL-terminated name and value pairs, ended by one more NUL; null is the empty list.
Shader *create_shader(const char *name, const char *defines);
void destroy_shader(Shader *s);
void set_shader(Shader *s);
void set_vs_consts(int first_register, const float *data, int count);
void set_ps_consts(int first_register, const float *data, int count);
void reload_shaders();
void close_shaders();

Shader *find_shader(const char *name, const char *defines);
// The shader whose programs these are, or null.
Shader *shader_of_programs(DevProgram *vs, DevProgram *ps);
Shader *alloc_shader();
// Full path of the shader's cache file ("" when it does not fit).
TempString<260> get_shader_cache_path(const char *name, const char *defines);
// Compiles one stage: target "vs_3_0" or "ps_3_0", entry "vsh" or "psh".
DevProgram *compile_hlsl(const char *target, const char *file, const char *entry, Shader *shader);
bool compile_shader(Shader *shader);
bool load_shader_cache(Shader *shader);
// Bytes of a define list through its ending NUL (1 for null or empty).
int define_list_length(const char *defines);
// Slots in use (for leak checks).
int used_shader_slots();
