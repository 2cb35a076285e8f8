// ddsgen: writes DDS textures (A8R8G8B8, X8R8G8B8, L8, DXT1/3/5, optional mip chain) from generated images
// or from uncompressed TGA files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ddsWrite.h"

using ddsgen::Image;

static void usage()
{
    fprintf(stderr,
            "usage: ddsgen OUTPUT.dds FORMAT [--mips] SOURCE ...\n"
            "  FORMAT: argb xrgb l8 dxt1 dxt3 dxt5\n"
            "  SOURCE (colours are hex 0xAARRGGBB):\n"
            "    solid W H COLOR\n"
            "    checker W H CELL COLOR1 COLOR2\n"
            "    gradient W H COLOR_TOP COLOR_BOTTOM\n"
            "    radial W H COLOR_CENTRE COLOR_EDGE POWER      (falloff to the edge circle)\n"
            "    noise W H SEED OCTAVES COLOR_LOW COLOR_HIGH   (tileable fractal value noise)\n"
            "    tga FILE.tga                                  (uncompressed 24 or 32 bit)\n");
}

// Blends alpha like the other channels. Clamping t keeps each result within 0 to 255, so no
// channel spills into the next when shifted.
static uint32_t lerp_color(uint32_t a, uint32_t b, float t)
{
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    uint32_t r = 0;
    for (int s = 0; s < 32; s += 8)
    {
        float va = (float)((a >> s) & 255), vb = (float)((b >> s) & 255);
        r |= (uint32_t)lroundf(va + (vb - va) * t) << s;
    }
    return r;
}

static uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Value noise on a lattice of `cells` per side, wrapping so the image tiles.
static float value_noise(float x, float y, int cells, uint32_t seed)
{
    int x0 = (int)floorf(x), y0 = (int)floorf(y);
    float fx = x - x0, fy = y - y0;
    // Smoothstep weights flatten the slope at lattice points, hiding the grid: 0.25 becomes
    // 0.15625, while 0 and 1 stay put.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    auto v = [&](int ix, int iy) {
        // Adding cells before the second remainder handles negative positions: with 4 cells, -1
        // becomes 3 and 4 becomes 0. The last cell thus blends into the first.
        ix = ((ix % cells) + cells) % cells;
        iy = ((iy % cells) + cells) % cells;
        return (hash((uint32_t)ix, (uint32_t)iy, seed) & 0xffff) / 65535.f;
    };
    float a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * fx;
    float b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * fx;
    return a + (b - a) * fy;
}

static bool read_tga(const char *path, Image &img)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t h[18];
    // Accepts only uncompressed true-colour files without a colour map. The checks are chained, so
    // a failure skips the later seek and pixel read while still reaching fclose.
    bool ok = fread(h, 1, 18, f) == 18 && h[1] == 0 && h[2] == 2 && (h[16] == 24 || h[16] == 32);
    int w = h[12] | h[13] << 8, hh = h[14] | h[15] << 8, bpp = h[16] / 8;
    // The first header byte is the length of an optional ID field that sits before the pixels.
    ok = ok && w > 0 && hh > 0 && fseek(f, h[0], SEEK_CUR) == 0;
    std::vector<uint8_t> data;
    if (ok)
    {
        data.resize((size_t)w * hh * bpp);
        ok = fread(data.data(), 1, data.size(), f) == data.size();
    }
    fclose(f);
    if (!ok)
        return false;
    // Without this bit the file stores its bottom row first, and the row index is flipped below
    // because Image keeps the top row first.
    bool top_first = (h[17] & 0x20) != 0;
    img.width = w, img.height = hh;
    img.pixels.resize((size_t)w * hh);
    for (int y = 0; y < hh; y++)
        for (int x = 0; x < w; x++)
        {
            const uint8_t *p = &data[((size_t)(top_first ? y : hh - 1 - y) * w + x) * bpp];
            uint32_t a = bpp == 4 ? p[3] : 255;
            img.pixels[(size_t)y * w + x] = a << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
        }
    return true;
}

// Here argv[0] is the source kind and its parameters follow. False covers bad arguments as well as
// an unreadable TGA, and img may already have been resized by then.
static bool make_image(int argc, char **argv, Image &img)
{
    if (argc < 1)
        return false;
    std::string kind = argv[0];
    // Base 0 also accepts 0x and octal numbers; colours are read as hex with or without the 0x.
    auto num = [&](int i) { return (int)strtol(argv[i], nullptr, 0); };
    auto col = [&](int i) { return (uint32_t)strtoul(argv[i], nullptr, 16); };
    if (kind == "tga")
        return argc == 2 && read_tga(argv[1], img);
    if (argc < 3)
        return false;
    img.width = num(1), img.height = num(2);
    if (img.width < 1 || img.height < 1 || img.width > 16384 || img.height > 16384)
        return false;
    img.pixels.resize((size_t)img.width * img.height);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
        {
            uint32_t &p = img.pixels[(size_t)y * img.width + x];
            // Samples pixel centres: a width of 4 gives u = 0.125, 0.375, 0.625 and 0.875, so a
            // gradient's end pixels come close to its end colours without quite reaching them.
            float u = (x + 0.5f) / img.width, v = (y + 0.5f) / img.height;
            if (kind == "solid" && argc == 4)
                p = col(3);
            else if (kind == "checker" && argc == 6)
            {
                int cell = num(3) > 0 ? num(3) : 1;
                p = ((x / cell + y / cell) & 1) ? col(5) : col(4);
            }
            else if (kind == "gradient" && argc == 5)
                p = lerp_color(col(3), col(4), v);
            else if (kind == "radial" && argc == 6)
            {
                // Distance is 0 at the centre and 1 where the edges are met halfway along. Corners
                // lie further out and are held at 1, the edge colour.
                float dx = u * 2 - 1, dy = v * 2 - 1, d = sqrtf(dx * dx + dy * dy);
                float power = (float)atof(argv[5]);
                p = lerp_color(col(3), col(4), powf(d < 1 ? d : 1, power > 0 ? power : 1));
            }
            else if (kind == "noise" && argc == 7)
            {
                uint32_t seed = (uint32_t)num(3);
                int octaves = num(4) < 1 ? 1 : num(4) > 10 ? 10 : num(4);
                float sum = 0, amp = 0.5f, total = 0;
                int cells = 4;
                // Each octave doubles the lattice and halves the weight. Cells stay whole numbers,
                // so every octave tiles, and dividing by total restores the 0 to 1 range: two
                // octaves weigh 0.5 + 0.25 = 0.75.
                for (int o = 0; o < octaves; o++, cells *= 2, amp *= 0.5f)
                {
                    sum += amp * value_noise(u * cells, v * cells, cells, seed + o);
                    total += amp;
                }
                p = lerp_color(col(5), col(6), sum / total);
            }
            else
                return false;
        }
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 4)
    {
        usage();
        return 2;
    }
    ddsgen::Format format;
    if (!ddsgen::parse_format(argv[2], format))
    {
        fprintf(stderr, "ddsgen: unknown format '%s'\n", argv[2]);
        return 2;
    }
    int first = 3;
    bool mips = false;
    // With --mips and no source after it, make_image receives a count of 0 and fails, which leads
    // to the usage text.
    if (strcmp(argv[first], "--mips") == 0)
        mips = true, first++;
    Image img;
    if (!make_image(argc - first, argv + first, img))
    {
        usage();
        return 2;
    }
    // The file is fully encoded in memory before the output is opened. Exit code 1 means the write
    // failed, 2 means bad arguments or source.
    if (!ddsgen::write_file(argv[1], ddsgen::encode_dds(img, format, mips)))
    {
        fprintf(stderr, "ddsgen: can't write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
