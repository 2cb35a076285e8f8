// The DDS file parser.
#include "render/dds.h"

#include <cstring>

// Checks a DDS file held in memory and describes it in a DdsImage without copying the pixels.
// parse_dds reads the header as little-endian words, refuses what the loader does not take, picks
// the device format, and then adds up the level sizes to make sure the data is long enough. The
// output is zeroed first and filled only after the last check, so a refused file leaves it all
// zero.
static uint32_t word(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Built by the same byte reader as the header words, so the two compare equal on any machine;
// "DXT1" becomes 0x31545844.
static uint32_t fourcc(const char *c) { return word((const uint8_t *)c); }

int dds_level_size(DevFormat format, int width, int height)
{
    return dev_level_bytes(format, width, height);
}

bool parse_dds(const uint8_t *bytes, int size, DdsImage &out)
{
    memset(&out, 0, sizeof(out));
    // 128 bytes are the 4-byte magic plus the 124-byte header, so the reads below stay inside the
    // data.
    if (!bytes || size < 128 || memcmp(bytes, "DDS ", 4) != 0)
        return false;
    uint32_t h[31];
    // Word i lies at file offset 4 + 4 * i: h[0] at 4, h[18] at 76, and the last, h[30], at 124.
    for (int i = 0; i < 31; i++)
        h[i] = word(bytes + 4 + i * 4);
    const uint32_t hsize = h[0], flags = h[1], height = h[2], width = h[3], mips = h[6];
    const uint32_t pf_size = h[18], pf_flags = h[19], pf_fourcc = h[20], bits = h[21];
    const uint32_t rmask = h[22], gmask = h[23], bmask = h[24], amask = h[25];
    const uint32_t caps = h[26], caps2 = h[27];

    if (hsize != 124 || pf_size != 32)
        return false;
    // 0x1007 is the caps, height, width and pixel-format flags together; all four must be set.
    if ((flags & 0x1007) != 0x1007 || !(caps & DDSCAPS_TEXTURE) || caps2 != 0)
        return false;
    if ((flags & DDSD_PITCH) && (flags & DDSD_LINEARSIZE))
        return false;
    // The limit also keeps the arithmetic in range: 16384 x 16384 at 4 bytes per pixel is 2^30,
    // which fits an int.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return false;

    // Compared unsigned: a count of 2^31 or more is no negative level count.
    const uint32_t mip_levels = (caps & DDSCAPS_MIPMAP) ? (mips < 1 ? 1 : mips) : 1;
    // The full chain follows the longer side down to 1: 256 x 64 has 9 levels. The longest
    // possible is 15, so the shifts by level further down stay valid.
    uint32_t chain = 1;
    for (uint32_t w = width, hh = height; w > 1 || hh > 1; w >>= 1, hh >>= 1)
        chain++;
    if (mip_levels > chain)
        return false;
    const int levels = int(mip_levels);

    DevFormat format = DEVFMT_UNKNOWN;
    if (pf_flags & DDPF_FOURCC)
    {
        if (pf_fourcc == fourcc("DXT1"))
            format = DEVFMT_DXT1;
        else if (pf_fourcc == fourcc("DXT3"))
            format = DEVFMT_DXT3;
        else if (pf_fourcc == fourcc("DXT5"))
            format = DEVFMT_DXT5;
        else
            return false;
    }
    else if (pf_flags & DDPF_RGB)
    {
        if (rmask != 0x00ff0000 || gmask != 0x0000ff00 || bmask != 0x000000ff || bits != 32)
            return false;
        if (pf_flags & DDPF_ALPHAPIXELS)
        {
            if (amask != 0xff000000)
                return false;
            format = DEVFMT_A8R8G8B8;
        }
        else
            format = DEVFMT_X8R8G8B8;
    }
    else if ((pf_flags & DDPF_LUMINANCE) && bits == 8)
        format = DEVFMT_L8;
    else
        return false;

    // Every level must lie inside the file.
    long long need = 0;
    for (int l = 0; l < levels; l++)
    {
        // The shorter side reaches 0 before the longer one is done and counts as 1: level 7 of 256
        // x 64 is 2 x 1.
        int w = (int)width >> l, hh = (int)height >> l;
        need += dds_level_size(format, w < 1 ? 1 : w, hh < 1 ? 1 : hh);
    }
    if (need > (long long)size - 128)
        return false;

    // Points into the caller's bytes, which must outlive the image.
    out.data = bytes + 128;
    out.first_level_size = dds_level_size(format, (int)width, (int)height);
    out.width = (int)width;
    out.height = (int)height;
    out.levels = levels;
    out.format = format;
    return true;
}
