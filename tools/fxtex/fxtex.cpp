// fxtex: the effects' textures. Two 512 x 256 particle atlases (texel coordinates as the particles name them)
// and the lightning strip; white colour with the shape in alpha, so that a particle's colour tints it.
//
// glowfx.dds                                   blendfx.dds
//   v 0..64     the trail strip, u along it      (0..512, 0..128)   four smoke puffs of 128
//   (0, 64) 64  the trail cap                    (0..512, 128..256) dust, steam, splash, debris of 128
//   (64..512, 64) 64-texel sprites: dot, star, ring, spark, flare, soft, burst
//   (0..512, 128) 128-texel sprites: glow, star, ring, flame
// lightning.dds 256 x 64: u along the bolt (tiles), v across with the core at 0.5.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ddsWrite.h"
#include "texNoise.h"

using namespace ddsgen;

static float smooth(float e0, float e1, float x)
{
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// A sprite of size s at (x0, y0): shape(dx, dy) with dx, dy in -1..1 gives (brightness, alpha).
template <class F>
static void sprite(Image &img, int x0, int y0, int s, F shape)
{
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++)
        {
            const float dx = (x + 0.5f) / s * 2 - 1, dy = (y + 0.5f) / s * 2 - 1;
            float bright = 1, alpha = 0;
            shape(dx, dy, bright, alpha);
            // Nothing reaches the cell's border, so neighbours never bleed into each other.
            const float edge = smooth(1.f, 0.9f, fmaxf(fabsf(dx), fabsf(dy)));
            img.pixels[(y0 + y) * img.width + x0 + x] = pack(bright, bright, bright, alpha * edge);
        }
}

static float radial(float dx, float dy) { return sqrtf(dx * dx + dy * dy); }

static Image make_glow()
{
    Image img;
    img.width = 512;
    img.height = 256;
    img.pixels.assign(512 * 256, 0);
    // The trail strip: bright along its middle, fading from the head (u 0) to the tail (u 1).
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 512; x++)
        {
            const float across = fabsf((y + 0.5f) / 64.f * 2 - 1);
            const float along = (x + 0.5f) / 512.f;
            const float core = expf(-across * across * 6.f);
            const float flick = 0.85f + 0.15f * value_noise(along, (y + 0.5f) / 64.f, 32, 7);
            const float a = core * (1.f - 0.85f * along) * flick * smooth(1.f, 0.8f, across);
            img.pixels[y * 512 + x] = pack(1, 1, 1, a);
        }
    auto glow = [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = clamp01(expf(-r * r * 3.f) * 1.2f) * smooth(1.f, 0.6f, r);
        b = 1;
    };
    sprite(img, 0, 64, 64, glow); // the cap
    sprite(img, 64, 64, 64, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = smooth(0.6f, 0.2f, r);
        b = 1;
    });
    auto star = [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        const float rays = expf(-fabsf(dx) * 14.f) + expf(-fabsf(dy) * 14.f);
        a = clamp01(expf(-r * r * 6.f) + rays * (1 - r) * 0.8f) * smooth(1.f, 0.8f, r);
        b = 1;
    };
    sprite(img, 128, 64, 64, star);
    sprite(img, 192, 64, 64, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = expf(-(r - 0.65f) * (r - 0.65f) * 60.f);
        b = 1;
    });
    sprite(img, 256, 64, 64, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx * 3.f, dy * 0.6f);
        a = expf(-r * r * 3.f) * smooth(1.f, 0.7f, radial(dx, dy));
        b = 1;
    });
    sprite(img, 320, 64, 64, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = clamp01(expf(-r * 8.f) * 1.5f);
        b = 1;
    });
    sprite(img, 384, 64, 64, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = expf(-r * r * 2.5f) * 0.6f * smooth(1.f, 0.6f, r);
        b = 1;
    });
    sprite(img, 448, 64, 64, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy), ang = atan2f(dy, dx);
        const float rays = powf(fabsf(cosf(ang * 4.f)), 8.f);
        a = clamp01(expf(-r * r * 10.f) + rays * (1 - r)) * smooth(1.f, 0.7f, r);
        b = 1;
    });
    sprite(img, 0, 128, 128, glow);
    sprite(img, 128, 128, 128, star);
    sprite(img, 256, 128, 128, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = expf(-(r - 0.6f) * (r - 0.6f) * 40.f) + expf(-r * r * 8.f) * 0.3f;
        a = clamp01(a);
        b = 1;
    });
    sprite(img, 384, 128, 128, [](float dx, float dy, float &b, float &a) {
        const float n = fractal(dx * 0.5f + 0.5f, dy * 0.5f + 0.5f, 4, 4, 0.5f, 11);
        const float r = radial(dx, dy * (dy < 0 ? 0.7f : 1.2f));
        a = clamp01((1.f - r) * (0.6f + n * 0.8f));
        a *= a;
        b = 1;
    });
    return img;
}

static Image make_blend()
{
    Image img;
    img.width = 512;
    img.height = 256;
    img.pixels.assign(512 * 256, 0);
    for (int i = 0; i < 4; i++)
        sprite(img, 128 * i, 0, 128, [i](float dx, float dy, float &b, float &a) {
            const float n = fractal(dx * 0.5f + 0.5f, dy * 0.5f + 0.5f, 4, 5, 0.5f, 100 + i * 17);
            const float r = radial(dx, dy) + (n - 0.5f) * 0.5f;
            a = clamp01(smooth(0.95f, 0.2f, r) * (0.55f + 0.6f * n));
            b = 0.75f + 0.25f * n;
        });
    // Dust: grainy; steam: very soft; splash: a bright-rimmed drop; debris: dark specks.
    sprite(img, 0, 128, 128, [](float dx, float dy, float &b, float &a) {
        const float n = fractal(dx * 0.5f + 0.5f, dy * 0.5f + 0.5f, 8, 4, 0.5f, 300);
        a = clamp01(smooth(1.f, 0.1f, radial(dx, dy)) * n * 1.2f);
        b = 0.8f;
    });
    sprite(img, 128, 128, 128, [](float dx, float dy, float &b, float &a) {
        const float n = fractal(dx * 0.5f + 0.5f, dy * 0.5f + 0.5f, 3, 4, 0.5f, 400);
        a = clamp01(expf(-radial(dx, dy) * radial(dx, dy) * 3.f) * (0.4f + 0.5f * n));
        b = 1;
    });
    sprite(img, 256, 128, 128, [](float dx, float dy, float &b, float &a) {
        const float r = radial(dx, dy);
        a = smooth(0.85f, 0.6f, r) * (0.5f + 0.5f * smooth(0.3f, 0.8f, r));
        b = 0.9f + 0.1f * smooth(0.5f, 0.8f, r);
    });
    sprite(img, 384, 128, 128, [](float dx, float dy, float &b, float &a) {
        const float n = fractal(dx * 0.5f + 0.5f, dy * 0.5f + 0.5f, 16, 2, 0.5f, 500);
        a = clamp01(smooth(0.9f, 0.5f, radial(dx, dy)) * smooth(0.55f, 0.7f, n));
        b = 0.35f;
    });
    return img;
}

static Image make_lightning()
{
    Image img;
    img.width = 256;
    img.height = 64;
    img.pixels.assign(256 * 64, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 256; x++)
        {
            const float u = (x + 0.5f) / 256.f, across = fabsf((y + 0.5f) / 64.f * 2 - 1);
            const float flick = 0.7f + 0.3f * value_noise(u, 0.5f, 16, 21);
            const float core = expf(-across * across * 60.f);
            const float halo = expf(-across * across * 6.f) * 0.45f;
            const float a = clamp01((core + halo) * flick) * smooth(1.f, 0.85f, across);
            // The core is white, the halo bluish.
            const float blue = clamp01(core * 2.f);
            img.pixels[y * 256 + x] = pack(0.7f + 0.3f * blue, 0.8f + 0.2f * blue, 1.f, a);
        }
    return img;
}

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: fxtex <output folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    struct Out
    {
        const char *name;
        Image img;
    } outs[] = {{"blendfx.dds", make_blend()}, {"glowfx.dds", make_glow()}, {"lightning.dds", make_lightning()}};
    for (const Out &o : outs)
        if (!ddsgen::write_file(dir + o.name, ddsgen::encode_dds(o.img, ddsgen::Format::ARGB, true)))
        {
            fprintf(stderr, "fxtex: cannot write %s%s\n", dir.c_str(), o.name);
            return 1;
        }
    return 0;
}
