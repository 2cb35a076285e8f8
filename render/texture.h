// Named textures: DDS files loaded once and shared by reference count, their paths compared without case.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "platform/streams.h"

struct Texture;

struct TextureFile
{
    Texture *tex;
    int refcount;
    char path[260]; // full path
};

extern DynArray<TextureFile> texture_files;

// A MANAGED texture with every level of the file; any failure stops the program with a message naming it.
Texture *load_dds_texture(const char *path);
// The shared texture of a DDS file. A file that cannot be loaded stops the program when must_load is true,
// and gives null (logged) when it is false.
Texture *get_texture(const char *path, bool must_load);
// Gives one reference back; a texture not loaded by name is left alone.
void free_texture(Texture *t);
// Destroys every named texture whatever its references, and empties the cache.
void free_all_textures();
