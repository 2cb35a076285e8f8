// Tiling value noise and pixel packing shared by the texture tools.
#pragma once

#include <cmath>
#include <cstdint>

namespace ddsgen
{

inline uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x27d4eb2du ^ y * 0x165667b1u ^ seed * 0x9e3779b9u;
    h ^= h >> 15;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

inline float unit(uint32_t h) { return (h & 0xffffff) / 16777215.f; }
inline int wrap(int v, int n) { return ((v % n) + n) % n; }
inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Smooth value noise on a lattice of `cells` per side; u, v in 0..1 tile.
inline float value_noise(float u, float v, int cells, uint32_t seed)
{
    const float x = u * cells, y = v * cells;
    const int x0 = (int)floorf(x), y0 = (int)floorf(y);
    float fx = x - x0, fy = y - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    auto at = [&](int ix, int iy) { return unit(hash(wrap(ix, cells), wrap(iy, cells), seed)); };
    const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return a + (b - a) * fy;
}

// Fractal sum of value noise, normalised to 0..1.
inline float fractal(float u, float v, int base_cells, int octaves, float gain, uint32_t seed)
{
    float sum = 0, amp = 1, total = 0;
    for (int o = 0, cells = base_cells; o < octaves; o++, cells *= 2, amp *= gain)
    {
        sum += value_noise(u, v, cells, seed + o * 101) * amp;
        total += amp;
    }
    return sum / total;
}

// 0..1 channels to A8R8G8B8.
inline uint32_t pack(float r, float g, float b, float a)
{
    auto c = [](float v) { return uint32_t(lroundf(clamp01(v) * 255.f)); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

} // namespace ddsgen
