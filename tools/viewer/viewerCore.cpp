// The viewer's core: start-up of the drawing systems on a window, the world, ticks, frames and screenshots.
#include "viewerCore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "game/connections.h"
#include "game/gameModes.h"
#include "game/startup.h"
#include "game/mainLoop.h"
#include "game/scene.h"
#include "misc/rnd.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "platform/window.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/debugVis.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "render/postfx.h"
#include "render/texture.h"
#include "render/visualLog.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

// True from the moment the window and device exist until viewer_stop() runs. It lets viewer_stop()
// be called after a failed start or a second time without touching systems that were never brought
// up.
static bool started;

const char *viewer_usage()
{
    return "usage: viewer [--app-dir DIR] [--world main_menu|game] [--seed S] [--quality 0|1] [--size WxH]\n"
           "              [--cam X,Y,Z] [--yaw DEG] [--pitch DEG] [--sun X,Y,Z] [--ticks N] [--lava X,Z,R]...\n"
           "              [--postfx 0|1] [--ppaa 0|1] [--wireframe 0|1] [--out FILE.png]\n";
}

// Reads exactly n comma-separated finite numbers, with strtof moving the cursor along. For n = 3,
// "128,40,128" passes, while "128,40" fails at the missing comma and "1,2,3,4" at the final
// end-of-string test. Values read before a failure stay in out, so callers must not use it after
// false.
static bool parse_floats(const char *s, float *out, int n)
{
    for (int i = 0; i < n; i++)
    {
        char *end = nullptr;
        out[i] = strtof(s, &end);
        // No characters consumed means no number was there; the finite test also turns away "nan",
        // "inf" and overflowing values, which strtof accepts.
        if (end == s || !std::isfinite(out[i]))
            return false;
        s = end;
        if (i + 1 < n)
        {
            if (*s != ',')
                return false;
            s++;
        }
    }
    return *s == 0;
}

// Accepts a decimal number in lo..hi with nothing after it, and writes out only on success. A
// number too long for long is clamped by strtol to its limits, which the range test then refuses.
static bool parse_int(const char *s, int lo, int hi, int &out)
{
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || *end || v < lo || v > hi)
        return false;
    out = int(v);
    return true;
}

// Walks the arguments in name and value pairs, writing straight into opt, so after false opt may
// be half filled. The "--out" pair is skipped here because the program's main() reads it itself.
bool viewer_parse_args(int argc, char **argv, ViewerOptions &opt)
{
    for (int i = 1; i < argc; i += 2)
    {
        const char *a = argv[i];
        if (i + 1 >= argc)
        {
            fprintf(stderr, "viewer: %s needs a value\n", a);
            return false;
        }
        const char *v = argv[i + 1];
        bool ok = true;
        int flag = 0;
        if (!strcmp(a, "--app-dir"))
            opt.appDir = v;
        else if (!strcmp(a, "--world"))
        {
            opt.world = v;
            ok = opt.world == "main_menu" || opt.world == "game";
        }
        else if (!strcmp(a, "--seed"))
        {
            char *end = nullptr;
            // Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8.
            opt.seed = strtoull(v, &end, 0);
            ok = end != v && !*end;
        }
        else if (!strcmp(a, "--quality"))
            ok = parse_int(v, 0, 1, opt.quality);
        else if (!strcmp(a, "--size"))
            ok = sscanf(v, "%dx%d", &opt.width, &opt.height) == 2 && opt.width >= 16 && opt.height >= 16 &&
                 opt.width <= 8192 && opt.height <= 8192;
        else if (!strcmp(a, "--cam"))
            ok = parse_floats(v, opt.cam, 3);
        else if (!strcmp(a, "--yaw"))
            ok = parse_floats(v, &opt.yawDeg, 1);
        else if (!strcmp(a, "--pitch"))
            ok = parse_floats(v, &opt.pitchDeg, 1) && fabsf(opt.pitchDeg) <= 90.f;
        else if (!strcmp(a, "--sun"))
            ok = opt.hasSun = parse_floats(v, opt.sun, 3);
        else if (!strcmp(a, "--ticks"))
            ok = parse_int(v, 0, 100000, opt.ticks);
        else if (!strcmp(a, "--lava"))
        {
            float f[3];
            // The radius must be above 0 and at most 64, which also bounds the square that
            // pour_lava() scans. Repeating the option adds another disc.
            ok = parse_floats(v, f, 3) && f[2] > 0.f && f[2] <= 64.f;
            if (ok)
                opt.lava.push_back({f[0], f[1], f[2]});
        }
        else if (!strcmp(a, "--postfx") && (ok = parse_int(v, 0, 1, flag)))
            opt.postfx = flag;
        else if (!strcmp(a, "--ppaa") && (ok = parse_int(v, 0, 1, flag)))
            opt.ppaa = flag;
        else if (!strcmp(a, "--wireframe") && (ok = parse_int(v, 0, 1, flag)))
            opt.wireframe = flag;
        else if (!strcmp(a, "--postfx") || !strcmp(a, "--ppaa") || !strcmp(a, "--wireframe"))
            ok = false;
        else if (!strcmp(a, "--out"))
            continue;
        else
        {
            fprintf(stderr, "viewer: unknown option %s\n", a);
            return false;
        }
        if (!ok)
        {
            fprintf(stderr, "viewer: bad value for %s: '%s'\n", a, v);
            return false;
        }
    }
    // Paths are formed by appending to this folder, so it gets a trailing slash. An empty folder
    // stays empty, since a lone "/" would mean the file system root.
    if (!opt.appDir.empty() && opt.appDir.back() != '/')
        opt.appDir += '/';
    return true;
}

// Scans the square around the centre and fills the cells whose distance is within the radius. The
// amount falls linearly from 1.5 in the middle: with radius 2 it is 1.0 one cell out and 0.5 at
// the rim, while the corner at (2, 2) has d2 = 8 > 4 and is skipped. Dividing by radius + 1 keeps
// the rim above zero.
static void pour_lava(const ViewerLava &l)
{
    int r = int(ceilf(l.radius));
    for (int dz = -r; dz <= r; dz++)
        for (int dx = -r; dx <= r; dx++)
        {
            float d2 = float(dx * dx + dz * dz);
            if (d2 > l.radius * l.radius)
                continue;
            int cell = HeightmapData::cellIndex(int(l.x) + dx, int(l.z) + dz);
            HeightmapData::addLavaToCell(cell, 1.5f * (1.f - sqrtf(d2) / (l.radius + 1.f)));
        }
}

// Order matters throughout: the window comes before the device, the device before the drawing
// systems, and the world before the sun, lava, camera and ticks that act on it. After false the
// caller still calls viewer_stop().
bool viewer_start(const ViewerOptions &opt)
{
    connect_systems();
    // Set before the systems start, as shaders, scripts and textures live under this folder.
    // snprintf cuts an overlong path to the buffer and keeps it terminated.
    snprintf(app_path, sizeof(app_path), "%s", opt.appDir.c_str());
    init_ref_time();
    gfx_quality = opt.quality;
    if (!sdl_create_window("viewer", 0, 0, opt.width, opt.height, false, false) ||
        !init_d3d(app_hwnd, opt.width, opt.height))
    {
        fprintf(stderr, "viewer: no window or device\n");
        return false;
    }
    // Set before the remaining systems start, so a later script or world error still gets the full
    // teardown.
    started = true;
    // No window messages are pumped: the viewer is never active, so no key or pointer moves the camera.
    isAppActive = false;
    d3d_limit_buffered_frames = false;
    common_vb_writer.create(COMMON_VB_SIZE);
    init_font();

    init_scene_targets();
    init_sky();
    HeightmapRenderer::init();
    init_postfx();
    init_debug_vis();
    // Post-processing needs both the option and quality 1; with the default quality 0 it stays off
    // even though opt.postfx defaults to true.
    use_postfx = opt.quality == 1 && opt.postfx;
    use_ppaa = opt.ppaa;
    use_wireframe = opt.wireframe;

    init_world_script();
    // Script failures are reported through the stored error message, not a return value, so it is
    // checked after loading and again after generation.
    if (has_error_message())
    {
        fprintf(stderr, "viewer: %s\n", get_error_message());
        return false;
    }
    // Assigned after the script has loaded and right before generation, so random draws made while
    // loading can't shift the world's sequence.
    game_rnd_seed = opt.seed;
    generate_world(opt.world.c_str());
    if (has_error_message())
    {
        fprintf(stderr, "viewer: %s\n", get_error_message());
        return false;
    }
    if (opt.hasSun)
        set_sun_dir(false, vec4f(opt.sun[0], opt.sun[1], opt.sun[2], 0));
    for (const ViewerLava &l : opt.lava)
        pour_lava(l);
    // Done after the pouring, so tmpw starts out equal to water with the lava's changes included.
    memcpy(HeightmapData::tmpw, HeightmapData::water, sizeof(HeightmapData::water_buf0));

    set_camera_pos(vec4f(opt.cam[0], opt.cam[1], opt.cam[2], 1.f));
    // Degrees to radians (pi / 180): a yaw of 30 becomes about 0.5236.
    camera_yaw = opt.yawDeg * 0.017453292f;
    camera_pitch = opt.pitchDeg * 0.017453292f;
    // The mode is set before the loop so that the settling ticks already run in it.
    set_game_mode(dev_mode);
    for (int i = 0; i < opt.ticks; i++)
        viewer_tick();
    return true;
}

// Advances the world by one fixed step of 0.05 s, a twentieth of a second, with time_ik at a full
// tick.
void viewer_tick()
{
    time_dt = 0.05f;
    time_ik = 1.f;
    update_tick(time_dt);
}

bool viewer_frame(float t)
{
    time_dt = t;
    // Time as a fraction of the 0.05 s tick: t = 0.025 gives 0.5 and t = 0.05 gives 1.
    time_ik = t * 20.f;
    if (!render_frame(t))
        return false;
    present_frame();
    return true;
}

bool viewer_capture(std::vector<uint32_t> &pixels, int &width, int &height)
{
    int pitch = 0;
    // The captured bits are only borrowed: they are copied out below before free_screen_capture()
    // lets them go.
    const uint8_t *bits = (const uint8_t *)capture_screen(&width, &height, &pitch);
    if (!bits)
        return false;
    pixels.resize(size_t(width) * height);
    // Copied row by row because pitch, the byte distance between source rows, may exceed width *
    // 4, while the result is tightly packed.
    for (int y = 0; y < height; y++)
        memcpy(&pixels[size_t(y) * width], bits + size_t(y) * pitch, size_t(width) * 4);
    free_screen_capture();
    return true;
}

bool viewer_save_png(const char *path)
{
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!viewer_capture(px, w, h))
        return false;
    // The PNG gets three bytes per pixel and alpha is dropped. Shifting picks the channels by
    // value, so 0xFF336699 is stored as 33, 66, 99 whatever the machine's byte order.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); i++)
    {
        rgb[i * 3 + 0] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    return stbi_write_png(path, w, h, 3, rgb.data(), w * 3) != 0;
}

// Takes things down roughly in reverse of viewer_start(): the mode and script first, then the
// drawing systems and textures while the device still exists, then the device, and the window
// last.
void viewer_stop()
{
    if (!started)
        return;
    started = false;
    set_game_mode(nullptr);
    close_world_script();
    close_debug_vis();
    release_postfx();
    HeightmapRenderer::release();
    release_sky();
    release_scene_targets();
    close_font();
    close_common_vb_writer();
    free_all_textures();
    close_d3d();
    sdl_destroy_window();
}
