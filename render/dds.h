// The DDS file parser: header checks, format, level count and the bytes each level needs.
#pragma once

#include <cstdint>

#include "render/glDevice.h"

struct DdsImage
{
    const uint8_t *data; // the first level's bytes, right after the header
    int first_level_size;
    int width, height;
    int levels;
    DevFormat format; // DXT1, DXT3, DXT5, A8R8G8B8, X8R8G8B8 or L8
};

enum : uint32_t
{
    DDSD_CAPS = 0x1,
    DDSD_HEIGHT = 0x2,
    DDSD_WIDTH = 0x4,
    DDSD_PITCH = 0x8,
    DDSD_PIXELFORMAT = 0x1000,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDSD_LINEARSIZE = 0x80000,
    DDPF_ALPHAPIXELS = 0x1,
    DDPF_FOURCC = 0x4,
    DDPF_RGB = 0x40,
    DDPF_LUMINANCE = 0x20000,
    DDSCAPS_COMPLEX = 0x8,
    DDSCAPS_TEXTURE = 0x1000,
    DDSCAPS_MIPMAP = 0x400000,
};

/*  True when the bytes are a DDS file the loader takes and hold every level it declares. Refused: a wrong magic
    or header, cube maps and volumes, other pixel formats, zero or oversized dimensions, a mip count longer
    than the chain, and data shorter than its levels. A mip count of 0 with the MIPMAP cap counts as 1. The
    header's pitch or linear-size word is not trusted: level sizes always come from the dimensions. */
bool parse_dds(const uint8_t *bytes, int size, DdsImage &out);

// Bytes of one level of a DDS format at the given size (blocks for DXT, 4 or 1 bytes per pixel otherwise).
int dds_level_size(DevFormat format, int width, int height);
