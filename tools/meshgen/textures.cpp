// The mesh textures: tiling material images (rock, bark, the tree's bark and leaves, scales, skin, feathers, metal, bricks, roof
// tiles, flagstones) written as DXT1 DDS files with mip chains.
#include "textures.h"

#include <algorithm>
#include <cmath>

#include "ddsWrite.h"
#include "geometry.h"

namespace meshgen
{

// Computes tiling material images from formulas and hands them to the DDS encoder. make_texture
// walks a square grid and asks texel for one colour at a time; texel picks the material by name
// and blends colours by weights taken from noise, cell distances or row patterns. Those patterns
// work on u and v in 0..1, and pack turns the final colour into a 32-bit pixel. A new material
// needs a branch in texel and, to be listed, an entry in texture_names.
static const int SIZE = 128;

static float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

// The clamp keeps a channel from spilling into its neighbour's bits, so callers may pass sums
// above 1. V3(1, 0.5, 0) becomes 0xFFFF8000: 0.5 x 255 = 127.5 rounds to 128, and alpha is fixed
// at 255.
static uint32_t pack(V3 c)
{
    auto b = [](float v) { return uint32_t(std::lround(clamp01(v) * 255.f)); };
    return 0xFF000000u | b(c.x) << 16 | b(c.y) << 8 | b(c.z);
}

// Tiling fractal noise in 0..1 over the unit square, base lattice of `cells`.
static float tnoise(float u, float v, int cells, int seed, int octaves = 4)
{
    return clamp01(0.5f + fbm2(u * cells, v * cells, seed, octaves, cells));
}

// Distance to the nearest jittered cell point, in cell units (tiling).
static float cell_dist(float u, float v, int cells, int seed, float *second = nullptr)
{
    float x = u * cells, y = v * cells, d1 = 9, d2 = 9;
    int cx = int(std::floor(x)), cy = int(std::floor(y));
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++)
        {
            int gx = cx + i, gy = cy + j;
            // The wrapped index feeds only the jitter, while the position keeps gx and gy. With 5
            // cells, gx = -1 wraps to 4, so the point left of the edge has the same offset as the
            // one in the last column and the pattern joins up.
            int wx = ((gx % cells) + cells) % cells, wy = ((gy % cells) + cells) % cells;
            float px = gx + 0.5f + 0.35f * noise2(wx * 7.31f + 0.5f, wy * 3.17f + 0.5f, seed, 0);
            float py = gy + 0.5f + 0.35f * noise2(wx * 5.13f + 0.5f, wy * 9.71f + 0.5f, seed + 1, 0);
            float d = std::hypot(px - x, py - y);
            // The old nearest must move to d2 before d1 is overwritten. Callers use d2 - d1, which
            // falls to 0 midway between two points and so draws the cell borders.
            if (d < d1)
                d2 = d1, d1 = d;
            else if (d < d2)
                d2 = d;
        }
    if (second)
        *second = d2;
    return d1;
}

// The clamp on t lets materials add up weights freely: bricks can reach 0.7 + 0.4 = 1.1 and still
// get the end colour.
static V3 lerp3(V3 a, V3 b, float t) { return a + (b - a) * clamp01(t); }

// Running bond of bricks: rows of `rows`, bricks of `cols` per row; returns mortar factor (0 mortar, 1 brick)
// and the brick's id through id.
static float bricks(float u, float v, int cols, int rows, float mortar, int &id)
{
    float y = v * rows;
    int row = int(std::floor(y));
    // Odd rows shift by half a brick. The row count must be even, or two rows with the same shift
    // would meet at the v edge.
    float x = u * cols + ((row & 1) ? 0.5f : 0.f);
    int col = int(std::floor(x));
    // Wrapping the column gives both halves of a brick cut by the u edge one id: with 4 columns in
    // an odd row, u near 1 gives column 4, which wraps to 0, the column at u = 0. The factor 131
    // keeps rows apart while cols is at most 131.
    id = ((col % cols) + cols) % cols + row * 131;
    float fx = x - col, fy = y - row;
    float e = std::min(std::min(fx, 1 - fx) * cols / rows, std::min(fy, 1 - fy));
    // A short ramp softens the edge: with mortar 0.06, e = 0.06 gives 0, 0.075 gives 0.5 and 0.09
    // or more gives 1.
    return clamp01((e - mortar) / 0.03f);
}

static uint32_t texel(const std::string &name, float u, float v)
{
    if (name == "rock")
    {
        float n = tnoise(u, v, 4, 11, 5), d2, d = cell_dist(u, v, 5, 3, &d2);
        // Dark cracks follow the cell borders; full brightness returns once the two distances
        // differ by 1/6 of a cell.
        float crack = clamp01((d2 - d) * 6.f);
        V3 c = lerp3(V3(0.42f, 0.41f, 0.39f), V3(0.66f, 0.64f, 0.60f), n);
        c = c * (0.55f + 0.45f * crack);
        // Green patches appear only where the noise passes 0.62 and are complete at 0.87.
        c = lerp3(c, V3(0.36f, 0.44f, 0.27f), clamp01((tnoise(u, v, 3, 7) - 0.62f) * 4));
        return pack(c);
    }
    if (name == "bark")
    {
        float streak = tnoise(u * 6, v * 0.5f, 2, 21, 3);
        float n = tnoise(u, v, 8, 23, 3);
        // The power below 1 lifts small values, so grooves stay narrow between broad ridges: 0.1
        // becomes about 0.4.
        float groove = std::pow(std::fabs(std::sin((u * 10 + streak * 2.5f) * PI)), 0.4f);
        V3 c = lerp3(V3(0.20f, 0.13f, 0.08f), V3(0.46f, 0.33f, 0.22f), groove * (0.6f + 0.5f * n));
        return pack(c);
    }
    // Each half holds a whole material squeezed to half width: u = 0.25 reads bark at 0.5, u =
    // 0.75 reads leaves at 0.5. The image repeats across u only as a bark and leaves pair.
    if (name == "tree")
        return u < 0.5f ? texel("bark", u * 2.f, v) : texel("leaves", u * 2.f - 1.f, v);
    if (name == "leaves")
    {
        float d2, d = cell_dist(u, v, 12, 31, &d2);
        float leaf = clamp01(1.2f - d * 1.6f), n = tnoise(u, v, 4, 33);
        V3 c = lerp3(V3(0.10f, 0.25f, 0.07f), V3(0.36f, 0.60f, 0.18f), leaf * (0.6f + 0.6f * n));
        c = c * (0.7f + 0.3f * clamp01((d2 - d) * 4));
        return pack(c);
    }
    if (name == "scales")
    {
        // Offset rows of round scales, each darker at its lower rim.
        float y = v * 16, row = std::floor(y);
        float x = u * 16 + (int(row) & 1) * 0.5f;
        float fx = x - std::floor(x) - 0.5f, fy = y - row;
        float r = std::hypot(fx, fy * 0.9f);
        float n = tnoise(u, v, 4, 41);
        V3 c = lerp3(V3(0.16f, 0.30f, 0.12f), V3(0.42f, 0.62f, 0.26f), (1.f - r) * 0.8f + n * 0.3f);
        // Full brightness holds up to r = 0.495 and drops to 0.65 of it at r = 0.62.
        return pack(c * (0.65f + 0.35f * clamp01((0.62f - r) * 8)));
    }
    if (name == "skin")
    {
        // A whole number of cosine periods, four over v, makes the bands meet at the edge.
        float n = tnoise(u, v, 6, 51), band = 0.5f + 0.5f * std::cos(v * 2 * PI * 4);
        float d = cell_dist(u, v, 10, 53);
        V3 c = lerp3(V3(0.50f, 0.62f, 0.18f), V3(0.78f, 0.82f, 0.32f), n);
        c = lerp3(c, V3(0.30f, 0.38f, 0.10f), band * 0.45f);
        c = lerp3(c, V3(0.95f, 0.70f, 0.15f), clamp01((0.18f - d) * 10));
        return pack(c);
    }
    if (name == "feathers")
    {
        float y = v * 10, row = std::floor(y);
        float x = u * 8 + (int(row) & 1) * 0.5f;
        float fx = x - std::floor(x), fy = y - row;
        float vane = 1.f - std::fabs(fx - 0.5f) * 2.f, shaft = clamp01(1.f - std::fabs(fx - 0.5f) * 30.f);
        float n = tnoise(u, v, 8, 61);
        V3 c = lerp3(V3(0.30f, 0.22f, 0.16f), V3(0.62f, 0.50f, 0.36f), vane * (0.5f + 0.5f * fy) + 0.2f * n);
        return pack(lerp3(c, V3(0.85f, 0.80f, 0.70f), shaft * 0.5f));
    }
    if (name == "metal")
    {
        // Riveted plates of tarnished copper.
        float px = u * 4, py = v * 4;
        float fx = px - std::floor(px), fy = py - std::floor(py);
        // The seam is dark at the plate's border and gone 1/25 = 0.04 of a plate inside it, short
        // of the rivets, which start at about 0.12 - 0.056.
        float seam = clamp01(std::min(std::min(fx, 1 - fx), std::min(fy, 1 - fy)) * 25);
        float rivet = 0;
        for (float cx : {0.12f, 0.88f})
            for (float cy : {0.12f, 0.88f})
                rivet = std::max(rivet, clamp01(1.f - std::hypot(fx - cx, fy - cy) * 18));
        float n = tnoise(u, v, 8, 71);
        V3 c = lerp3(V3(0.55f, 0.33f, 0.18f), V3(0.80f, 0.55f, 0.32f), n);
        c = lerp3(c, V3(0.25f, 0.55f, 0.45f), clamp01((tnoise(u, v, 4, 73) - 0.6f) * 3));
        // Rivets are added after the seam darkening, so it doesn't dim them. Red can reach 0.80 +
        // 0.25 = 1.05 here, which pack clamps.
        c = c * (0.6f + 0.4f * seam) + V3(0.25f, 0.22f, 0.18f) * rivet;
        return pack(c);
    }
    if (name == "bricks")
    {
        int id;
        float m = bricks(u, v, 4, 8, 0.06f, id);
        // Noise is sampled by id rather than by position, giving one tone to a whole brick.
        float tone = 0.5f + 0.5f * noise2(float(id) * 0.37f, 0.5f, 81, 0);
        float n = tnoise(u, v, 8, 83);
        V3 stone = lerp3(V3(0.50f, 0.47f, 0.42f), V3(0.74f, 0.70f, 0.62f), tone * 0.7f + n * 0.4f);
        return pack(lerp3(V3(0.30f, 0.29f, 0.27f), stone, m));
    }
    if (name == "roof")
    {
        // Overlapping rows of rounded clay tiles, darker at each row's lower edge.
        float y = v * 8, row = std::floor(y);
        float x = u * 8 + (int(row) & 1) * 0.5f;
        float fx = x - std::floor(x), fy = y - row;
        float round_ = std::sin(fx * PI);
        float n = tnoise(u, v, 8, 91);
        V3 c = lerp3(V3(0.38f, 0.12f, 0.08f), V3(0.72f, 0.28f, 0.16f), round_ * 0.7f + n * 0.3f);
        return pack(c * (0.55f + 0.45f * fy));
    }
    if (name == "flagstones")
    {
        float d2, d = cell_dist(u, v, 4, 101, &d2);
        float joint = clamp01((d2 - d) * 8), n = tnoise(u, v, 8, 103);
        V3 c = lerp3(V3(0.45f, 0.43f, 0.40f), V3(0.64f, 0.61f, 0.56f), n + 0.3f * d);
        return pack(lerp3(V3(0.25f, 0.24f, 0.22f), c, joint));
    }
    // An unknown name isn't an error: it yields opaque magenta, so make_texture returns a plain
    // magenta image for it.
    return 0xFFFF00FFu;
}

const std::vector<std::string> &texture_names()
{
    // "leaves" isn't listed, though texel knows it, because it is used as the right half of
    // "tree".
    static const std::vector<std::string> names = {"rock", "bark",  "tree",   "scales", "skin",
                                                   "feathers", "metal", "bricks", "roof", "flagstones"};
    return names;
}

std::vector<uint8_t> make_texture(const std::string &name)
{
    ddsgen::Image img;
    img.width = img.height = SIZE;
    img.pixels.resize(SIZE * SIZE);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++)
            img.pixels[y * SIZE + x] = texel(name, (x + 0.5f) / SIZE, (y + 0.5f) / SIZE);
    return ddsgen::encode_dds(img, ddsgen::Format::DXT1, true);
}

} // namespace meshgen
