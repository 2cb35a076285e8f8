// worldpng: builds a world from the real world script and writes it as a PNG (shaded colours beside heights).
//
//   worldpng [--world main_menu|game|universe:N] [--seed S] [--scale K] [--app-dir DIR] [--out FILE]
//
// The left half shows the land as seen from above: ground colour, overlays, house tiles, water and lava,
// lit from the north-west; the right half shows the heights from black (lowest) to white (highest).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "misc/rnd.h"
#include "platform/platform.h"
#include "render/visualLog.h"
#include "terrain/hmData.h"
#include "terrain/worldScript.h"

using namespace HeightmapData;

// Filled by the hook in select_universe_world(). It has static storage because the hook is a
// lambda without captures, and it holds a script object, so main() releases it before closing the
// script.
static sqbind::SqObject generated_universe;

// Ends the process with status 2 and never returns, so callers can go on as if the arguments were
// good.
static void usage()
{
    fprintf(stderr, "usage: worldpng [--world main_menu|game|universe:N] [--seed S] [--scale K] [--app-dir DIR] "
                    "[--out FILE]\n");
    exit(2);
}

struct Rgb
{
    float r, g, b;
};

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, scaled to 0..1. The top
// byte is ignored; cell_color() reads it separately as the overlay's opacity.
static Rgb unpack(uint32_t c)
{
    return {float((c >> 16) & 255) / 255.f, float((c >> 8) & 255) / 255.f, float(c & 255) / 255.f};
}

static Rgb mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour of cell (x, z) as the land is drawn from above.
static Rgb cell_color(int x, int z)
{
    // Layers are applied bottom up: ground, overlay, roof, light, then liquid. Liquid comes after
    // the light, so its own colour isn't shaded by the slope beneath.
    const Surface &s = surface[cellIndex(x, z)];
    Rgb c = unpack(s.color);
    // Zero means no overlay. Otherwise the top byte is the blend weight: 0x80 gives 128 / 255,
    // about half.
    if (s.overlay)
        c = mix(c, unpack(s.overlay), float(s.overlay >> 24) / 255.f);
    if (s.ground_type == GT_HOUSE)
    {
        // Roofs: warm tiles with a darker edge pattern by tile index.
        Rgb roof = (s.house_tile % 3 == 0) ? Rgb{0.35f, 0.3f, 0.28f} : Rgb{0.62f, 0.3f, 0.2f};
        c = mix(c, roof, 0.85f);
    }

    // Light from the north-west over the height gradient.
    float hx = hmap[cellIndex(x + 1, z)] - hmap[cellIndex(x - 1, z)];
    float hz = hmap[cellIndex(x, z + 1)] - hmap[cellIndex(x, z - 1)];
    // The height differences span two cells, so halving them gives the slope per cell; (-slope x,
    // 1, -slope z) is the surface normal before the division by len.
    float nx = -hx * 0.5f, ny = 1.f, nz = -hz * 0.5f;
    float len = sqrtf(nx * nx + ny * ny + nz * nz);
    float lx = -0.55f, ly = 0.7f, lz = -0.45f;
    float diffuse = (nx * lx + ny * ly + nz * lz) / len;
    // Slopes turned away from the light keep the 0.35 ambient part. Flat ground gets 0.35 + 0.75 *
    // 0.7 = 0.875, and ground facing the light reaches about 1.1, which to_byte() later clamps.
    float light = 0.35f + 0.75f * (diffuse > 0 ? diffuse : 0);
    c = {c.r * light, c.g * light, c.b * light};

    // One signed depth serves both liquids: above zero is water, below zero is lava, and zero
    // leaves the land bare.
    float d = waterCell(cellIndex(x, z)).depth;
    if (d > 0)
    {
        // Approaches 1 with depth: at depth 2, t is about 0.5, so the colour is midway between
        // shallow and deep at 75% opacity. Even the thinnest water covers 55%.
        float t = 1.f - expf(-d * 0.35f);
        Rgb shallow = {0.25f, 0.55f, 0.6f}, deep = {0.04f, 0.14f, 0.3f};
        c = mix(c, mix(shallow, deep, t), 0.55f + 0.4f * t);
    }
    else if (d < 0)
    {
        // d is negative here, so the exponential still falls with depth: d = -2 gives t of about
        // 0.63. Thin lava is yellow-orange and deep lava dark red.
        float t = 1.f - expf(d * 0.5f);
        c = mix(c, mix(Rgb{1.f, 0.75f, 0.2f}, Rgb{0.75f, 0.12f, 0.02f}, t), 0.9f);
    }
    return c;
}

static unsigned char to_byte(float v)
{
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return (unsigned char)lrintf(v * 255.f);
}

// Finds the height range first, then paints each cell as a scale by scale block in both halves of
// the image.
static bool write_png(const char *path, int scale)
{
    float lo = hmap[0], hi = hmap[0];
    for (float h : hmap)
    {
        lo = h < lo ? h : lo;
        hi = h > hi ? h : hi;
    }
    // On a completely flat map the range would be 0; using 1 avoids the division by zero and makes
    // the height half black.
    float range = hi > lo ? hi - lo : 1.f;
    int w = 2 * HMAP_SIZE * scale, h = HMAP_SIZE * scale;
    std::vector<unsigned char> img(size_t(w) * h * 3);
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            Rgb c = cell_color(x, z);
            unsigned char g = to_byte((hmap[cellIndex(x, z)] - lo) / range);
            for (int dy = 0; dy < scale; dy++)
                for (int dx = 0; dx < scale; dx++)
                {
                    // North (z = 255) at the top.
                    size_t row = size_t(HMAP_SIZE - 1 - z) * scale + dy;
                    // Rows are flipped in whole blocks, so z = 0 fills the bottom one. With 256
                    // cells a side and scale 2, q lies 512 pixels to the right of p on the same
                    // row.
                    unsigned char *p = &img[(row * w + size_t(x) * scale + dx) * 3];
                    p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b);
                    unsigned char *q = p + size_t(HMAP_SIZE) * scale * 3;
                    q[0] = q[1] = q[2] = g;
                }
        }
    return stbi_write_png(path, w, h, 3, img.data(), w * 3) != 0;
}

// Points the root slot "cur_world" at entry index of the generated universe's worlds.
static bool select_universe_world(int index)
{
    HSQUIRRELVM vm = get_world_script_vm();
    // The hook must be in place before generate_universe(), which hands over its result through
    // it. An object that is still null afterwards means no universe was delivered.
    world_script_hooks.set_universe = [](const sqbind::SqObject &u) { generated_universe = u; };
    generate_universe();
    if (generated_universe.isNull())
        return false;
    // Failed script lookups arrive as SquirrelError, so a bad index or a missing slot becomes a
    // message and false instead of ending the program.
    try
    {
        sqbind::SqObject worlds = sqbind::getSlot<sqbind::SqObject>(vm, generated_universe, "worlds");
        sqbind::SqObject w = sqbind::getArrayItem<sqbind::SqObject>(vm, worlds, index);
        sqbind::setGlobal(vm, "cur_world", w);
        debug("universe world %d: %s (%s)", index, sqbind::getSlot<const char *>(vm, w, "name"),
              sqbind::getSlot<const char *>(vm, w, "biome"));
    }
    catch (const sqbind::SquirrelError &e)
    {
        fprintf(stderr, "worldpng: no universe world %d: %s\n", index, e.message);
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    std::string world = "main_menu", out = "world.png", appDir = GD_DEFAULT_APP_DIR;
    uint64_t seed = 12345;
    int scale = 2;
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        // Each option takes a value, so this one check covers every argv[++i] below.
        if (i + 1 >= argc)
            usage();
        if (a == "--world")
            world = argv[++i];
        else if (a == "--seed")
            seed = strtoull(argv[++i], nullptr, 0);
        else if (a == "--scale")
            scale = atoi(argv[++i]);
        else if (a == "--app-dir")
            appDir = argv[++i];
        else if (a == "--out")
            out = argv[++i];
        else
            usage();
    }
    // atoi() gives 0 for text that isn't a number, so that is refused here too. The upper limit
    // keeps the image at 4096 by 2048 for 256 cells a side.
    if (scale < 1 || scale > 8)
        usage();
    if (!appDir.empty() && appDir.back() != '/')
        appDir += '/';
    snprintf(app_path, sizeof(app_path), "%s", appDir.c_str());

    init_world_script();
    // Failures from here on set status instead of returning, so the cleanup at the end runs on
    // every path.
    int status = 0;
    if (has_error_message())
    {
        fprintf(stderr, "worldpng: %s\n", get_error_message());
        status = 1;
    }
    else
    {
        // Set ahead of both the universe and the world, so the draws of either start from the
        // requested seed.
        game_rnd_seed = seed;
        const char *name = world.c_str();
        // rfind() with position 0 tests for a prefix. For "universe:3" the number starts at offset
        // 9, entry 3 becomes cur_world, and the world is then generated under the name "game".
        if (world.rfind("universe:", 0) == 0)
        {
            if (!select_universe_world(atoi(world.c_str() + 9)))
                status = 1;
            name = "game";
        }
        if (!status)
        {
            generate_world(name);
            if (has_error_message())
            {
                fprintf(stderr, "worldpng: %s\n", get_error_message());
                status = 1;
            }
            else if (!write_png(out.c_str(), scale))
            {
                fprintf(stderr, "worldpng: can't write %s\n", out.c_str());
                status = 1;
            }
            else
                printf("wrote %s\n", out.c_str());
        }
    }
    // The reference has to go while the script machine that owns the object is still open.
    generated_universe.release();
    close_world_script();
    return status;
}
