// terraintex: the land detail, water foam and lava surface textures, generated as tiling images with mip chains.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ddsWrite.h"
#include "texNoise.h"

using namespace ddsgen;

static const int SIZE = 256;

// Distances to the nearest and second nearest of one jittered point per cell (tiling), in cell units.
static void cells_distance(float u, float v, int cells, uint32_t seed, float &d1, float &d2)
{
    const float x = u * cells, y = v * cells;
    const int cx = (int)floorf(x), cy = (int)floorf(y);
    d1 = d2 = 1e9f;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++)
        {
            const int gx = cx + i, gy = cy + j;
            const uint32_t h = hash(wrap(gx, cells), wrap(gy, cells), seed);
            const float px = gx + 0.15f + 0.7f * unit(h), py = gy + 0.15f + 0.7f * unit(h >> 8 ^ h * 31u);
            const float d = sqrtf((px - x) * (px - x) + (py - y) * (py - y));
            if (d < d1)
                d2 = d1, d1 = d;
            else if (d < d2)
                d2 = d;
        }
}

template <class F> static Image make(F pixel)
{
    Image img;
    img.width = img.height = SIZE;
    img.pixels.resize(SIZE * SIZE);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++)
            img.pixels[y * SIZE + x] = pixel((x + 0.5f) / SIZE, (y + 0.5f) / SIZE);
    return img;
}

// Land detail: grey around 0.5 (the shaders multiply by twice it), fine grain over broad patches; alpha holds
// an independent coarser layer.
static uint32_t detail_pixel(float u, float v)
{
    const float grain = fractal(u, v, 32, 3, 0.5f, 11) - 0.5f;
    const float broad = fractal(u, v, 4, 3, 0.55f, 23) - 0.5f;
    float d1, d2;
    cells_distance(u, v, 16, 37, d1, d2);
    const float pebbles = clamp01((d2 - d1) * 3.f) - 0.5f;
    const float g = 0.5f + grain * 0.45f + broad * 0.35f + pebbles * 0.12f;
    const float a = fractal(u, v, 8, 4, 0.5f, 41);
    return pack(g, g, g, a);
}

// Foam: white, alpha is the coverage of bubbly cells and streaks.
static uint32_t foam_pixel(float u, float v)
{
    float d1, d2;
    cells_distance(u, v, 24, 53, d1, d2);
    const float rims = clamp01(1.f - (d2 - d1) * 4.f);
    const float streaks = fractal(u, v, 8, 4, 0.6f, 59);
    const float a = clamp01(rims * 0.8f * (0.4f + streaks) + (streaks - 0.55f) * 1.5f);
    return pack(1.f, 1.f, 1.f, a);
}

// Lava: dark crust plates with glowing cracks; alpha is the heat (1 in the cracks).
static uint32_t lava_pixel(float u, float v)
{
    float d1, d2;
    cells_distance(u, v, 8, 71, d1, d2);
    const float crack = clamp01(1.f - (d2 - d1) * 3.5f);
    const float n = fractal(u, v, 16, 4, 0.55f, 73);
    const float heat = clamp01(crack * crack * 1.2f + (n - 0.6f) * 1.2f);
    const float r = 0.12f + heat * 0.95f, g = 0.05f + heat * heat * 0.6f, b = 0.03f + heat * heat * heat * 0.15f;
    return pack(r, g, b, heat);
}

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: terraintex OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    struct
    {
        const char *name;
        uint32_t (*pixel)(float, float);
    } textures[] = {{"detail.dds", detail_pixel}, {"foam.dds", foam_pixel}, {"lava.dds", lava_pixel}};
    for (auto &t : textures)
    {
        const std::string path = dir + t.name;
        if (!ddsgen::write_file(path, ddsgen::encode_dds(make(t.pixel), ddsgen::Format::ARGB, true)))
        {
            fprintf(stderr, "terraintex: can't write '%s'\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
