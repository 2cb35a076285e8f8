// DDS writing and the DXT block encoder: endpoints from the block's colour range along its widest axis,
// each pixel given the nearest of the palette's colours.
#include "ddsWrite.h"

#include <cstdio>
#include <cstring>

namespace ddsgen
{

// Matching is exact and case sensitive, so "DXT1" is rejected. On failure out is left unwritten,
// and the caller must not use it.
bool parse_format(const std::string &n, Format &out)
{
    static const struct
    {
        const char *name;
        Format f;
    } names[] = {{"argb", Format::ARGB}, {"xrgb", Format::XRGB}, {"l8", Format::L8},
                 {"dxt1", Format::DXT1}, {"dxt3", Format::DXT3}, {"dxt5", Format::DXT5}};
    for (auto &e : names)
        if (n == e.name)
        {
            out = e.f;
            return true;
        }
    return false;
}

// Returns a signed int so that callers can subtract channels and get negative differences.
static int ch(uint32_t p, int shift) { return (int)((p >> shift) & 255); }

// Needs width and height of at least 1 and width * height pixels. Each side is halved rounding
// down but stays at least 1: a 5 x 1 image gives 2 x 1, built from columns 0 to 3, while its
// single row is read twice.
Image half_size(const Image &img)
{
    Image r;
    r.width = img.width > 1 ? img.width / 2 : 1;
    r.height = img.height > 1 ? img.height / 2 : 1;
    r.pixels.resize((size_t)r.width * r.height);
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++)
        {
            int x0 = x * 2 < img.width ? x * 2 : img.width - 1, y0 = y * 2 < img.height ? y * 2 : img.height - 1;
            // A side of 1 has no second row or column, so the first is used again and the read
            // stays inside the image.
            int x1 = x0 + 1 < img.width ? x0 + 1 : x0, y1 = y0 + 1 < img.height ? y0 + 1 : y0;
            uint32_t p[4] = {img.pixels[(size_t)y0 * img.width + x0], img.pixels[(size_t)y0 * img.width + x1],
                             img.pixels[(size_t)y1 * img.width + x0], img.pixels[(size_t)y1 * img.width + x1]};
            uint32_t out = 0;
            // All four channels, alpha included, are averaged separately. Adding 2 rounds to
            // nearest: 0, 0, 0 and 2 give (2 + 2) / 4 = 1.
            for (int s = 0; s < 32; s += 8)
                out |= (uint32_t)((ch(p[0], s) + ch(p[1], s) + ch(p[2], s) + ch(p[3], s) + 2) / 4) << s;
            r.pixels[(size_t)y * r.width + x] = out;
        }
    return r;
}

/* ---------------- DXT ---------------- */

static uint16_t to565(int r, int g, int b)
{
    // Adding 127 before dividing by 255 rounds to the nearest step: red 200 gives (6200 + 127) /
    // 255 = 24, which from565 expands to 197.
    return (uint16_t)(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

static void from565(uint16_t c, int &r, int &g, int &b)
{
    r = ((c >> 11) & 31) * 255 / 31;
    g = ((c >> 5) & 63) * 255 / 63;
    b = (c & 31) * 255 / 31;
}

// Shared by encode_colors and decode_block, so the encoder measures its errors against the very
// colours the decoder will produce. Entries 2 and 3 lie at one third and two thirds between the
// endpoints; in the other mode entry 2 is the midpoint and entry 3 is black.
static void palette(uint16_t c0, uint16_t c1, bool four, int pal[4][3])
{
    from565(c0, pal[0][0], pal[0][1], pal[0][2]);
    from565(c1, pal[1][0], pal[1][1], pal[1][2]);
    for (int k = 0; k < 3; k++)
    {
        if (four)
        {
            pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
            pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
        }
        else
        {
            pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
            pal[3][k] = 0;
        }
    }
}

// The colour part of a block: 8 bytes. With allow_transparent, pixels whose alpha is below 128 take index 3 of
// the three-colour mode.
static void encode_colors(const uint32_t px[16], bool allow_transparent, uint8_t out[8])
{
    bool transparent = false;
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = 0; i < 16; i++)
    {
        // Transparent pixels are kept out of the range, so their hidden colours can't stretch the
        // endpoints of the visible ones.
        if (allow_transparent && ch(px[i], 24) < 128)
        {
            transparent = true;
            continue;
        }
        for (int k = 0; k < 3; k++)
        {
            int v = ch(px[i], 16 - 8 * k);
            lo[k] = v < lo[k] ? v : lo[k];
            hi[k] = v > hi[k] ? v : hi[k];
        }
    }
    // lo stays above hi only when no pixel was counted. Zeroing both keeps the to565 inputs
    // ordered.
    if (lo[0] > hi[0])
        lo[0] = lo[1] = lo[2] = hi[0] = hi[1] = hi[2] = 0; // every pixel transparent
    uint16_t a = to565(hi[0], hi[1], hi[2]), b = to565(lo[0], lo[1], lo[2]);
    bool four = !transparent;
    // Four colours need c0 > c1, three (with transparency) c0 <= c1.
    if (four && a == b)
    {
        four = false; // one colour: index 0 only
    }
    // The order of the endpoints is itself the mode flag in DXT1, so it has to follow four. In the
    // transparent case the smaller value goes first, which makes index 3 available for
    // transparency.
    uint16_t c0 = four ? (a > b ? a : b) : (a < b ? a : b);
    uint16_t c1 = four ? (a > b ? b : a) : (a < b ? b : a);
    int pal[4][3];
    // The mode is taken from the stored order, as a DXT1 decoder does. With equal endpoints the
    // first three entries are the same colour, and the strict comparison below leaves every opaque
    // pixel at index 0, which reads the same in either mode.
    palette(c0, c1, c0 > c1, pal);
    uint32_t idx = 0;
    for (int i = 0; i < 16; i++)
    {
        int best = 0;
        if (allow_transparent && ch(px[i], 24) < 128)
            best = 3;
        else
        {
            int best_d = 1 << 30;
            // In three-colour mode the search stops before entry 3, otherwise a dark opaque pixel
            // could pick it and decode as transparent.
            for (int j = 0; j < (c0 > c1 ? 4 : 3); j++)
            {
                int d = 0;
                for (int k = 0; k < 3; k++)
                {
                    int e = ch(px[i], 16 - 8 * k) - pal[j][k];
                    d += e * e;
                }
                if (d < best_d)
                    best_d = d, best = j;
            }
        }
        // Two bits per pixel, with pixel 0 in the lowest bits; decode_block unpacks in the same
        // order.
        idx |= (uint32_t)best << (2 * i);
    }
    // Both endpoints and the indices are copied in the machine's own byte order, and decode_block
    // reads them back the same way.
    memcpy(out, &c0, 2);
    memcpy(out + 2, &c1, 2);
    memcpy(out + 4, &idx, 4);
}

static void encode_alpha5(const uint32_t px[16], uint8_t out[8])
{
    int lo = 255, hi = 0;
    for (int i = 0; i < 16; i++)
    {
        int a = ch(px[i], 24);
        lo = a < lo ? a : lo;
        hi = a > hi ? a : hi;
    }
    // Placing the maximum first selects the mode with six values in between. For alphas from 0 to
    // 255 the entries are 255, 0, 218, 182, 145, 109, 72 and 36. A block of one alpha has a0 == a1
    // and takes the other branch, where index 0 is already exact.
    int a0 = hi, a1 = lo;
    int pal[8];
    pal[0] = a0, pal[1] = a1;
    if (a0 > a1)
        for (int j = 1; j < 7; j++)
            pal[j + 1] = ((7 - j) * a0 + j * a1) / 7;
    else
    {
        for (int j = 1; j < 5; j++)
            pal[j + 1] = ((5 - j) * a0 + j * a1) / 5;
        pal[6] = 0, pal[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++)
    {
        int a = ch(px[i], 24), best = 0, best_d = 1 << 30;
        for (int j = 0; j < 8; j++)
        {
            int d = (a - pal[j]) * (a - pal[j]);
            if (d < best_d)
                best_d = d, best = j;
        }
        // Sixteen 3-bit indices fill 48 bits, hence the 64-bit accumulator and the six bytes
        // written after the two endpoints.
        bits |= (uint64_t)best << (3 * i);
    }
    out[0] = (uint8_t)a0;
    out[1] = (uint8_t)a1;
    for (int i = 0; i < 6; i++)
        out[2 + i] = (uint8_t)(bits >> (8 * i));
}

static void encode_alpha3(const uint32_t px[16], uint8_t out[8])
{
    // The loop ORs two pixels into each byte, so the bytes must start at zero.
    memset(out, 0, 8);
    for (int i = 0; i < 16; i++)
    {
        // Rounds to the nearest of 16 steps: alpha 128 gives (1920 + 127) / 255 = 8, which decodes
        // as 8 * 17 = 136. Even pixels take the low half of the byte.
        int a4 = (ch(px[i], 24) * 15 + 127) / 255;
        out[i / 2] |= (uint8_t)(a4 << (4 * (i & 1)));
    }
}

void decode_block(Format format, const uint8_t *block, uint32_t out[16])
{
    // DXT3 and DXT5 blocks hold 8 bytes of alpha before the colour part, matching the order in
    // which encode_level writes them.
    const uint8_t *c = format == Format::DXT1 ? block : block + 8;
    uint16_t c0, c1;
    uint32_t idx;
    memcpy(&c0, c, 2);
    memcpy(&c1, c + 2, 2);
    memcpy(&idx, c + 4, 4);
    int pal[4][3];
    // Only DXT1 reads a mode from the endpoint order; the other two formats use four colours
    // whatever the order.
    bool four = format != Format::DXT1 || c0 > c1;
    palette(c0, c1, four, pal);
    for (int i = 0; i < 16; i++)
    {
        int j = (idx >> (2 * i)) & 3;
        uint32_t a = 255;
        if (format == Format::DXT1 && !four && j == 3)
            a = 0;
        out[i] = a << 24 | (uint32_t)pal[j][0] << 16 | (uint32_t)pal[j][1] << 8 | (uint32_t)pal[j][2];
    }
    if (format == Format::DXT3)
        for (int i = 0; i < 16; i++)
        {
            // Multiplying by 17 spreads 0 to 15 over the full range, with 15 becoming 255.
            uint32_t a4 = (block[i / 2] >> (4 * (i & 1))) & 15;
            out[i] = (out[i] & 0xffffff) | (a4 * 17) << 24;
        }
    else if (format == Format::DXT5)
    {
        int a0 = block[0], a1 = block[1], pal5[8];
        pal5[0] = a0, pal5[1] = a1;
        if (a0 > a1)
            for (int j = 1; j < 7; j++)
                pal5[j + 1] = ((7 - j) * a0 + j * a1) / 7;
        else
        {
            for (int j = 1; j < 5; j++)
                pal5[j + 1] = ((5 - j) * a0 + j * a1) / 5;
            pal5[6] = 0, pal5[7] = 255;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 6; i++)
            bits |= (uint64_t)block[2 + i] << (8 * i);
        for (int i = 0; i < 16; i++)
            out[i] = (out[i] & 0xffffff) | (uint32_t)pal5[(bits >> (3 * i)) & 7] << 24;
    }
}

// The pixel count must equal width * height: buffers are sized from one and loops run over the
// other.
std::vector<uint8_t> encode_level(const Image &img, Format format)
{
    std::vector<uint8_t> out;
    if (format == Format::ARGB || format == Format::XRGB)
    {
        out.resize((size_t)img.width * img.height * 4);
        for (size_t i = 0; i < img.pixels.size(); i++)
        {
            uint32_t p = img.pixels[i];
            if (format == Format::XRGB)
                p |= 0xff000000u;
            out[i * 4] = (uint8_t)p, out[i * 4 + 1] = (uint8_t)(p >> 8);
            out[i * 4 + 2] = (uint8_t)(p >> 16), out[i * 4 + 3] = (uint8_t)(p >> 24);
        }
        return out;
    }
    if (format == Format::L8)
    {
        out.resize(img.pixels.size());
        for (size_t i = 0; i < img.pixels.size(); i++)
            out[i] = (uint8_t)(img.pixels[i] >> 8);
        return out;
    }
    // Partial blocks count as whole ones: a 5 x 5 image takes 2 x 2 blocks.
    int bw = (img.width + 3) / 4, bh = (img.height + 3) / 4;
    int bsize = format == Format::DXT1 ? 8 : 16;
    out.resize((size_t)bw * bh * bsize);
    for (int by = 0; by < bh; by++)
        for (int bx = 0; bx < bw; bx++)
        {
            uint32_t px[16];
            for (int i = 0; i < 16; i++)
            {
                int x = bx * 4 + (i & 3), y = by * 4 + i / 4;
                // Positions past the right or bottom edge repeat the last column or row, so
                // padding adds no new colours to a block's range.
                x = x < img.width ? x : img.width - 1;
                y = y < img.height ? y : img.height - 1;
                px[i] = img.pixels[(size_t)y * img.width + x];
            }
            uint8_t *b = &out[((size_t)by * bw + bx) * bsize];
            if (format == Format::DXT1)
                encode_colors(px, true, b);
            else
            {
                if (format == Format::DXT3)
                    encode_alpha3(px, b);
                else
                    encode_alpha5(px, b);
                encode_colors(px, false, b + 8);
            }
        }
    return out;
}

static void put32(std::vector<uint8_t> &v, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        v.push_back((uint8_t)(w >> (8 * i)));
}

// Each put32 appends to the file, so the order of the calls is the header layout. The 31 words
// after the magic make up the 124 bytes stated in the first of them, and each pixel format branch
// must complete its own 8 words, 32 bytes.
std::vector<uint8_t> encode_dds(const Image &img, Format format, bool mips)
{
    int levels = 1;
    // Counts until both sides reach 1, in step with half_size: 8 x 2 gives 4 levels, 8 x 2, 4 x 1,
    // 2 x 1 and 1 x 1.
    if (mips)
        for (int w = img.width, h = img.height; w > 1 || h > 1; w >>= 1, h >>= 1)
            levels++;
    bool compressed = format == Format::DXT1 || format == Format::DXT3 || format == Format::DXT5;
    std::vector<uint8_t> v = {'D', 'D', 'S', ' '};
    uint32_t flags = 0x1007 | (compressed ? 0x80000u : 0x8u) | (levels > 1 ? 0x20000u : 0u);
    int bsize = format == Format::DXT1 ? 8 : 16;
    // For DXT this is the size of the whole top level, otherwise that of one row: 10 x 10 in DXT1
    // gives 3 * 3 * 8 = 72, in L8 it gives 10.
    uint32_t pitch = compressed ? (uint32_t)(((img.width + 3) / 4) * ((img.height + 3) / 4) * bsize)
                                : (uint32_t)(img.width * (format == Format::L8 ? 1 : 4));
    put32(v, 124);
    put32(v, flags);
    put32(v, (uint32_t)img.height);
    put32(v, (uint32_t)img.width);
    put32(v, pitch);
    put32(v, 0);
    put32(v, (uint32_t)levels);
    for (int i = 0; i < 11; i++)
        put32(v, 0);
    // Pixel format.
    put32(v, 32);
    if (compressed)
    {
        put32(v, 0x4);
        const char *cc = format == Format::DXT1 ? "DXT1" : format == Format::DXT3 ? "DXT3" : "DXT5";
        v.insert(v.end(), cc, cc + 4);
        for (int i = 0; i < 5; i++)
            put32(v, 0);
    }
    else if (format == Format::L8)
    {
        put32(v, 0x20000);
        put32(v, 0);
        put32(v, 8);
        put32(v, 0xff);
        put32(v, 0);
        put32(v, 0);
        put32(v, 0);
    }
    else
    {
        put32(v, format == Format::ARGB ? 0x41u : 0x40u);
        put32(v, 0);
        put32(v, 32);
        put32(v, 0x00ff0000);
        put32(v, 0x0000ff00);
        put32(v, 0x000000ff);
        put32(v, format == Format::ARGB ? 0xff000000u : 0u);
    }
    put32(v, 0x1000 | (levels > 1 ? 0x400008u : 0u));
    for (int i = 0; i < 4; i++)
        put32(v, 0);
    Image level = img;
    for (int l = 0; l < levels; l++)
    {
        std::vector<uint8_t> bytes = encode_level(level, format);
        v.insert(v.end(), bytes.begin(), bytes.end());
        // Each level is made from the unencoded pixels of the one before, so compression errors
        // don't build up down the chain.
        if (l + 1 < levels)
            level = half_size(level);
    }
    return v;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // The data goes to a temporary name first, so a failed write leaves whatever was at path
    // untouched.
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered data may fail only at that point.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
    {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace ddsgen
