// Uncompressed 32-bit TGA images: reading and writing over streams and files.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"

class InputStream;
class OutputStream;

// Reads an image of type 2 at 32 bits per pixel. Pixels are 0xAARRGGBB words in the file's row order (the
// descriptor is not looked at). The image ID and a colour map, when present, are skipped. Throws
// InputStream::Exception: "unsupported TGA format", "zero-sized TGA image", "TGA image too large" (pixel
// data of 2 GB or more) or the stream's own error.
void read_tga(InputStream &stream, int &width, int &height, DynArray<uint32_t> &pixels);
// make_full_path(path), read whole; false when the file cannot be opened or read_tga fails.
bool load_tga(const char *path, int &width, int &height, DynArray<uint32_t> &pixels);

// Writes a type-2, 32-bit image stored bottom-up (descriptor 8) from top-down rows pitch bytes apart.
// Throws OutputStream::Exception, also "TGA image size out of range" for a side outside 1..65535.
void write_tga(OutputStream &stream, const void *pixels, int width, int height, int pitch);
// make_full_path(path); true only when the whole file reached the disk.
bool save_tga(const char *path, const void *pixels, int width, int height, int pitch);
