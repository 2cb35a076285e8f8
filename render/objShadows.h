// Object shadows from occluder spheres at high quality: the spheres are culled, binned into 16 x 9 screen tiles
// in chunks of 8, and each tile is drawn with instanced quads that darken a white shadow target.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "misc/vecmath.h"

enum
{
    SHADOW_TILES_X = 16,
    SHADOW_TILES_Y = 9,
    SHADOW_TILES = SHADOW_TILES_X * SHADOW_TILES_Y,
    SHADOW_CHUNK = 8,
};

struct ShadowTile
{
    int firstChunk; // -1: none
    int lastChunk;
    int moreChunks; // chunks after the first
    int lastCount;  // balls in the last chunk, 1..8
};

struct ShadowChunk
{
    vec4f balls[SHADOW_CHUNK];
};

extern ShadowTile shadow_tiles[SHADOW_TILES];
extern DynArray<ShadowChunk> shadow_chunks;
extern DynArray<int> shadow_chunk_next;
extern DynArray<vec4f> shadow_debug_balls;

// Does nothing unless quality is 1 (high): the declarations, quad buffers and the four shader variants.
void init_shadows(int quality);
void close_shadows();
void start_render_shadows();
void render_shadow_ball(const vec4f &center, float radius);
// Draws every tile into the current render target.
void end_render_shadows();
struct Shader;
struct Texture;
/* The blur of the shadow target (after end_render_shadows), across into scratch and down back into the target,
   with dr_shadow_blur.sh and the steps of a w x h screen. The blur changes only texels within its reach of a
   shadowed one and the target is white beyond the tiles that hold a ball, so each direction is drawn only over
   the tiles' box grown by what the later direction reads (none without a ball), unless whole_target. Leaves the
   target bound. */
void blur_shadows(Shader *blur, Texture *target, Texture *scratch, float w, float h, bool whole_target = false);
// A cross at every recorded ball (black) and its shadow sphere (green), between the debug drawing's start and end.
void render_shadows_debug();

// The instance records of one pass of numvec balls (8, 4, 2 or 1) in tile order; emit(tile x, tile y, balls).
template <class F>
void for_each_shadow_record(int numvec, F &&emit)
{
    for (int t = 0; t < SHADOW_TILES; t++)
    {
        const ShadowTile &tile = shadow_tiles[t];
        if (tile.firstChunk < 0)
            continue;
        const int x = t % SHADOW_TILES_X, y = t / SHADOW_TILES_X;
        const int k = tile.lastCount;
        if (numvec == 8)
        {
            for (int c = tile.firstChunk; c >= 0; c = shadow_chunk_next[c])
                if (c != tile.lastChunk || k == SHADOW_CHUNK)
                    emit(x, y, shadow_chunks[c].balls);
            continue;
        }
        if (k == SHADOW_CHUNK)
            continue;
        const vec4f *last = shadow_chunks[tile.lastChunk].balls;
        if (numvec == 4 && (k & 4))
            emit(x, y, last);
        else if (numvec == 2 && (k & 2))
            emit(x, y, last + (k & 4));
        else if (numvec == 1 && (k & 1))
            emit(x, y, last + (k & 6));
    }
}

// Records that fill the writer before a flush: writer bytes / record bytes.
int shadow_flush_records(int numvec, int writer_bytes);
