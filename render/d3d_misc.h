// The texture table: slots of device textures that survive resets, locks, stages, samplers and screen capture.
#pragma once

#include <cstdint>

#include "render/glDevice.h"

// One slot. DEFAULT-pool textures lose their device texture at a reset and get an empty one after it;
// a texture created at 0 x 0 follows the back-buffer size.
struct Texture
{
    DevTexture *tex;
    int width;
    int height;
    int levels;
    uint32_t usage;
    DevFormat format;
    DevPool pool;
    bool used;
};

enum
{
    MAX_TEXTURES = 1000
};

// First free slot; null (logged) when the table is full or the device refuses.
Texture *create_texture(int width, int height, int levels, uint32_t usage, DevFormat format, DevPool pool);
// One level, A8R8G8B8, MANAGED.
Texture *create_managed_texture(int width, int height);
void destroy_texture(Texture *t);
// Level 0 whole; *pitch receives the row pitch. discard takes effect for DYNAMIC textures only.
void *lock_texture(Texture *t, int *pitch, bool discard);
void unlock_texture(Texture *t);
void set_texture(int stage, Texture *t);
void set_texture_filter(int stage, bool linear);
// Address codes of set_texture_address: any code other than wrap and border clamps.
enum
{
    TEX_WRAP = 0,
    TEX_BORDER = 2,
    TEX_CLAMP = 3,
};
// Codes 0 wrap, 2 border, anything else clamp; a negative v takes u's mode, then a negative w takes v's.
void set_texture_address(int stage, int u, int v, int w);

void release_all_textures();
void release_reset_textures();
void recreate_reset_textures();
// Slots in use (for leak checks).
int used_texture_slots();

// The last presented frame, top row first, 4 bytes per pixel (B, G, R, A); null when it cannot be read.
// Held until free_screen_capture or the next capture.
void *capture_screen(int *width, int *height, int *pitch);
void free_screen_capture();
