// Reading and writing uncompressed 32-bit TGA images.
#include "platform/tga.h"

#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "platform/streams.h"

// Converts between TGA data and 32-bit pixel words in memory. The reader checks the header, skips
// what precedes the pixels and grows the caller's array block by block; the writer emits a header
// and then the rows. Both stream functions report failure by throwing, and the two path functions
// around them turn that into false.
enum
{
    TGA_HEADER_SIZE = 18,
    TGA_TRUE_COLOR = 2,
};

static int get_u16(const uint8_t *p) { return p[0] | p[1] << 8; }

static void put_u16(uint8_t *p, int v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static void skip_bytes(InputStream &stream, int n)
{
    // Skipping by reading works at any stream position and throws if the data ends early; 600
    // bytes go as 256, 256 and 88.
    uint8_t buf[256];
    while (n > 0)
    {
        int k = n < int(sizeof(buf)) ? n : int(sizeof(buf));
        stream.read(buf, k);
        n -= k;
    }
}

void read_tga(InputStream &stream, int &width, int &height, DynArray<uint32_t> &pixels)
{
    uint8_t h[TGA_HEADER_SIZE];
    stream.read(h, sizeof(h));
    const int pos = stream.tell();
    if (h[2] != TGA_TRUE_COLOR || h[16] != 32)
        throw InputStream::Exception("unsupported TGA format", pos);
    const int w = get_u16(h + 12), ht = get_u16(h + 14);
    if (w == 0 || ht == 0)
        throw InputStream::Exception("zero-sized TGA image", pos);
    // The image ID and a colour map sit between the header and the pixels.
    const int map_bytes = h[1] ? get_u16(h + 5) * ((h[7] + 7) / 8) : 0;
    // Widened first, because 65535 x 65535 x 4 overflows an int. Passing the check also keeps w *
    // ht and every byte count below within int.
    const long long bytes = (long long)w * ht * 4;
    if (bytes > INT_MAX)
        throw InputStream::Exception("TGA image too large", pos);
    // A 10-byte ID and 256 map entries of 15 bits, (15 + 7) / 8 = 2 bytes each, skip 10 + 512
    // bytes.
    skip_bytes(stream, h[0] + map_bytes);

    // The buffer grows as the bytes arrive, so a header that promises more than the file holds costs
    // no more memory than the file's own pixels.
    const int total = w * ht;
    const int chunk = 1 << 18;
    pixels.resize(0);
    for (int got = 0; got < total;)
    {
        const int part = total - got < chunk ? total - got : chunk;
        if (got + part > pixels.capacity)
        {
            // 2 * got cannot overflow: total is at most a quarter of INT_MAX.
            int want = 2 * got > got + part ? 2 * got : got + part; // doubling keeps the copies linear
            pixels.reserve(want < total ? want : total);
        }
        pixels.resize(got + part);
        stream.read(pixels.data + got, part * 4);
        got += part;
    }
    // Set last, so a throw leaves the caller's width and height unchanged, though pixels may
    // already hold part of the image.
    width = w;
    height = ht;
}

bool load_tga(const char *path, int &width, int &height, DynArray<uint32_t> &pixels)
{
    FileInputStream f;
    if (!f.open(make_full_path(path), "rb"))
        return false;
    try
    {
        read_tga(f, width, height, pixels);
    }
    catch (const InputStream::Exception &)
    {
        f.close();
        return false;
    }
    f.close();
    return true;
}

void write_tga(OutputStream &stream, const void *pixels, int width, int height, int pitch)
{
    // The header's 16-bit fields cannot hold other sizes.
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        throw OutputStream::Exception("TGA image size out of range", stream.tell());
    uint8_t h[TGA_HEADER_SIZE] = {};
    h[2] = TGA_TRUE_COLOR;
    put_u16(h + 12, width);
    put_u16(h + 14, height);
    h[16] = 32;
    // Eight alpha bits; the clear origin bit means bottom-up, hence the last row is written first.
    h[17] = 8;
    stream.write(h, sizeof(h));
    for (int y = height - 1; y >= 0; y--)
        stream.write((const uint8_t *)pixels + (ptrdiff_t)y * pitch, width * 4);
}

bool save_tga(const char *path, const void *pixels, int width, int height, int pitch)
{
    FileOutputStream f;
    if (!f.open(make_full_path(path), "wb"))
        return false;
    bool ok = true;
    try
    {
        write_tga(f, pixels, width, height, pitch);
    }
    catch (const OutputStream::Exception &)
    {
        ok = false;
    }
    // close() stands first so that it runs even after a failed write.
    return f.close() && ok;
}
