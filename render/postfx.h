// Post-effects and the post-process anti-aliasing passes, and the screen-sized scratch textures that they
// share with the high-quality scene path.
#pragma once

#include <cstdint>

struct Texture;
struct Shader;

#include "misc/vecmath.h"

// The scene image every world mode renders into (screen-sized A8R8G8B8); start-up creates it, and the
// anti-aliasing passes may exchange it with one of the four below.
extern Texture *scene_image_tex;
// The frame colour of the current frame, read by the final pass.
extern vec4f postfx_frame_color;

// Screen-sized A8R8G8B8 render textures (the names follow their use in the scene path; the anti-aliasing
// passes exchange the pointers, so a name may hold any of the four textures from one frame to the next).
extern Texture *scene_gbuf2_tex; // anti-aliasing edges
extern Texture *scene_gbuf1_tex; // anti-aliasing scratch
extern Texture *scene_copy_tex;  // anti-aliasing row search
extern Texture *scene_color_tex; // anti-aliasing column search
// A16B16G16R16F for the effects layer; null when the device cannot blend into it.
extern Texture *effect_fp16_tex;

extern Shader *postfx_main_shader;
extern Shader *postfx_none_shader;
extern Shader *mlaa_edge_shader;
extern Shader *mlaa_rows_first_shader;
extern Shader *mlaa_rows_shader;
extern Shader *mlaa_cols_first_shader;
extern Shader *mlaa_cols_shader;
extern Shader *mlaa_cols_final_shader;
extern Shader *mlaa_combine_shader;

// Switches (settings globals).
extern bool use_postfx;
extern bool use_ppaa;
extern bool use_wireframe;
// Tests: the anti-aliasing searches on the GPU and the blend over the whole screen (the reference for the run
// lengths counted on the CPU and the blend over the edge rectangles).
extern bool mlaa_whole_screen_searches;

// A rectangle of image pixels, right and bottom exclusive.
struct PostfxRect
{
    int x0, y0, x1, y1;
};
// The run lengths reach the GPU for the 16 x 16 tiles that hold an edge. mlaa_edge_tiles ORs the pixels of
// each tile of an edge texture (w x h, 0xAARRGGBB, rows top first) into tiles (mlaa_tile_count words, tile
// rows top first); mlaa_edge_rects gives the runs of tiles along each tile row that hold a bit of mask, cut at
// the image's edges, or -1 when more than max_rects would be needed.
enum
{
    MLAA_TILE = 16,
};
inline int mlaa_tile_count(int w, int h) { return ((w + MLAA_TILE - 1) / MLAA_TILE) * ((h + MLAA_TILE - 1) / MLAA_TILE); }
void mlaa_edge_tiles(const uint32_t *pixels, int w, int h, uint32_t *tiles);
int mlaa_edge_rects(const uint32_t *tiles, int w, int h, uint32_t mask, PostfxRect *out, int max_rects);
// The run lengths of the anti-aliasing searches from an edge texture (w x h, 0xAARRGGBB, r: an edge at the
// pixel's left, g: at its top): at a pixel with g, the unbroken g pixels next to it on its left (into r of out)
// and right (g); at a pixel with r, the r pixels above it (b) and below it (a); each at most MLAA_MAX_RUN, the
// rest of an edge pixel zero. The blend reads them at edge pixels only: other pixels of the MLAA_TILE tiles that
// hold an edge are zero, those of other tiles are left as they were. The searches read the image clamped at its
// borders, so a line reaching a border counts as going on beyond it. out: rows of pitch bytes, each pixel four
// bytes r, g, b, a; counts: w words of scratch.
enum
{
    MLAA_MAX_RUN = 128,
};
void mlaa_run_lengths(const uint32_t *edges, int w, int h, uint32_t *out, int pitch, uint32_t *counts);
// The blend changes a pixel with an edge, or with a top edge just below it or a left edge just right of it.
// mlaa_blend_blocks marks (1) the MLAA_BLOCK squares of block rows [by0, by1) holding such a pixel, in rows of
// mlaa_block_count's width; mlaa_blend_rects covers the marked squares with rectangles (runs along a block row,
// joined downward while the same run goes on), cut at the image's edges, or gives -1 past max_rects.
enum
{
    MLAA_BLOCK = 4,
};
inline int mlaa_block_count(int w, int h) { return ((w + MLAA_BLOCK - 1) / MLAA_BLOCK) * ((h + MLAA_BLOCK - 1) / MLAA_BLOCK); }
void mlaa_blend_blocks(const uint32_t *edges, int w, int h, int by0, int by1, uint8_t *blocks);
int mlaa_blend_rects(const uint8_t *blocks, int w, int h, PostfxRect *out, int max_rects);

// The device's point-filtered copies from0 -> to0 and from1 -> to1 (each pair of the same sizes, the targets
// smaller) in one pass, pixel for pixel the same. Leaves target 1 unbound, z off and the sources on stages 8
// and 9.
void copy_to_smaller_pair(Texture *from0, Texture *from1, Texture *to0, Texture *to1);

// After the device and scene_image_tex exist. Missing textures are fatal.
void init_postfx();
// Safe when never started.
void release_postfx();
// Smooths scene_image_tex in place (by exchanging it with the result).
void apply_mlaa();
// The last pass of a frame's 3D drawing: anti-aliasing when on, then the scene image into the back buffer.
void render_postfx();
// Vertex c16: full-screen clip position to texel centres of the back-buffer size.
void set_postfx_uv_consts();
