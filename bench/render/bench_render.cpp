// Render benchmark: a generated world flown over at 1280 x 720, N frames at each graphics quality, with one update
// tick every third frame (60 frames for 20 updates a second). Prints frames per second, the main thread's CPU time
// per frame and the share of the frame spent preparing the scene on the CPU (camera, sky, terrain lists). Each
// quality runs twice: without effects, and with a scene of particles, trails and object-shadow spheres; then the
// terrain's work is set beside the way it was done before (whole texture rebuilds, no distance levels).
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "game/gameModes.h"
#include "game/moduleFuncs.h"
#include "render/commonFx.h"
#include "render/objShadows.h"
#include "render/d3d_vbuf.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/sky.h"
#include "viewerCore.h"

static double now_sec(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

static void fly(int tick)
{
    float x = 128.f + 0.4f * float(tick), z = 60.f + 0.7f * float(tick);
    float ground = HeightmapData::hmap[HeightmapData::cellIndex(int(x), int(z))];
    camera_pos = vec4f(x, ground + 30.f, z, 1.f);
}

static bool bench_ppaa = true;

/* The effects scene: 5000 particles (half blend, half glow) and 50 trails of 16 points in a block ahead of the
   camera path, and 200 occluder spheres reported in the shadow pass. */
enum
{
    FX_PARTICLES = 5000,
    FX_TRAILS = 50,
    FX_BALLS = 200,
};

static float bench_ground(float x, float z) { return HeightmapData::hmap[HeightmapData::cellIndex(int(x), int(z))]; }

static void add_fx_scene()
{
    uint32_t h = 12345;
    auto rnd = [&] {
        h = h * 1664525u + 1013904223u;
        return float(h >> 8) * (1.f / 16777216.f);
    };
    for (int i = 0; i < FX_PARTICLES; i++)
    {
        const float x = 130.f + rnd() * 60.f, z = 90.f + rnd() * 80.f;
        const vec4f p(x, bench_ground(x, z) + 2.f + rnd() * 10.f, z, 1.f);
        const vec4f v(rnd() - 0.5f, rnd(), rnd() - 0.5f, 0.f);
        (i & 1 ? add_glow_particle : add_blend_particle)(p, v, v_zero(), 1e6f, 0.f, 0.5f + rnd() * 1.5f,
                                                         D3dColor(i & 1 ? 0xffffa040u : 0x80a0a0a0u), 0.f, 128.f,
                                                         128.f, 0.f, 0.f, nullptr, nullptr, nullptr);
    }
    for (int t = 0; t < FX_TRAILS; t++)
    {
        const float x = 130.f + rnd() * 60.f, z = 90.f + rnd() * 80.f, y = bench_ground(x, z) + 6.f;
        const int tr = add_trail_fx(vec4f(x, y, z, 1), v_zero(), vec4f(0, 0.3f, 0, 0), 0.5f, D3dColor(0xff80c0ffu));
        for (int k = 1; k < TRAIL_POINTS; k++)
            add_trail_point(tr, vec4f(x + 0.8f * float(k), y + 0.2f * float(k), z, 1), v_zero(), vec4f(0, 0.3f, 0, 0));
    }
}

static void bench_shadow_balls(float)
{
    for (int i = 0; i < FX_BALLS; i++)
    {
        const float x = 130.f + float(i % 20) * 3.f, z = 90.f + float(i / 20) * 8.f;
        render_shadow_ball(vec4f(x, bench_ground(x, z) + 1.f, z, 1.f), 0.6f);
    }
}

static bool run(int quality, int frames, int width, int height, bool fx)
{
    ViewerOptions o;
    o.ppaa = bench_ppaa;
    o.appDir = GD_DEFAULT_APP_DIR;
    o.quality = quality;
    o.width = width;
    o.height = height;
    o.ticks = 20;
    o.pitchDeg = -25.f;
    o.lava = {{140, 110, 6}};
    if (!viewer_start(o))
        return false;
    if (fx)
    {
        init_common_fx();
        init_shadows(quality);
        add_fx_scene();
        render_gameobj_shadow = bench_shadow_balls;
    }
    fly(0);
    camera_pos = prev_camera_pos = camera_pos;
    viewer_frame(0.f); // the first frame uploads the whole terrain
    flush_gpu();

    double wall = 0, cpu = 0, tick_time = 0, after_tick = 0;
    int tick = 0;
    for (int f = 0; f < frames; f++)
    {
        if (f % 3 == 0)
        {
            double t0 = now_sec(CLOCK_MONOTONIC);
            viewer_tick();
            fly(++tick);
            tick_time += now_sec(CLOCK_MONOTONIC) - t0;
        }
        double w0 = now_sec(CLOCK_MONOTONIC), c0 = now_sec(CLOCK_THREAD_CPUTIME_ID);
        viewer_frame(0.05f * float(f % 3) / 3.f);
        cpu += now_sec(CLOCK_THREAD_CPUTIME_ID) - c0;
        double d = now_sec(CLOCK_MONOTONIC) - w0;
        wall += d;
        if (f % 3 == 0)
            after_tick += d;
    }
    double w0 = now_sec(CLOCK_MONOTONIC);
    flush_gpu();
    wall += now_sec(CLOCK_MONOTONIC) - w0;

    // The scene preparation alone, for the same camera path, without drawing.
    double prep = 0;
    for (int f = 0; f < frames; f++)
    {
        if (f % 3 == 0)
            fly(tick - frames / 3 + f / 3);
        double p0 = now_sec(CLOCK_MONOTONIC);
        float t = 0.05f * float(f % 3) / 3.f;
        cur_view_itm = calc_view_matrices(t);
        update_sky_transition(t * 20.f);
        HeightmapRenderer::prepare(t);
        prep += now_sec(CLOCK_MONOTONIC) - p0;
    }
    flush_gpu();

    printf("%s quality%s: %d frames at %dx%d: %.1f fps (%.2f ms a frame), main-thread CPU %.2f ms a frame (%.0f%%), "
           "scene preparation %.2f ms a frame (%.0f%%); update tick %.2f ms; the frame after a tick %.2f ms, the "
           "others %.2f ms\n",
           quality ? "high" : "low", fx ? " with effects (5000 particles, 50 trails, 200 shadow spheres)" : "", frames,
           width, height, frames / wall, wall * 1000 / frames, cpu * 1000 / frames,
           100 * cpu / wall, prep * 1000 / frames, 100 * prep / wall, tick ? tick_time * 1000 / tick : 0.0,
           after_tick * 1000 / ((frames + 2) / 3), (wall - after_tick) * 1000 / (frames - (frames + 2) / 3));
    if (fx)
    {
        render_gameobj_shadow = nullptr;
        close_shadows();
        close_common_fx();
    }
    viewer_stop();
    return true;
}

/* The terrain's own work against the way it was done before, side by side in one run: every derived texture
   redrawn whole after a tick and blended whole every frame, the world map drawn after every tick, one quad per
   land cell, the full patch grid and the full horizon ring. The two take turns in blocks of ten ticks; the first
   tick of a block is left out (switching starts it with a whole rebuild). */
static bool run_terrain_peer(int quality, int width, int height)
{
    ViewerOptions o;
    o.ppaa = bench_ppaa;
    o.appDir = GD_DEFAULT_APP_DIR;
    o.quality = quality;
    o.width = width;
    o.height = height;
    o.ticks = 20;
    o.pitchDeg = -25.f;
    o.lava = {{140, 110, 6}};
    if (!viewer_start(o))
        return false;
    fly(0);
    camera_pos = prev_camera_pos = camera_pos;
    viewer_frame(0.f);
    flush_gpu();
    const int ROUNDS = 3, TICKS = 10;
    double best_frame[2] = {1e9, 1e9}, best_after[2] = {1e9, 1e9};
    int tick = 0;
    for (int r = 0; r < ROUNDS; r++)
        for (int side = 0; side < 2; side++)
        {
            const bool now = side == 1;
            HeightmapRenderer::trackChanges = now;
            HeightmapRenderer::landLod = now;
            HeightmapRenderer::setMapShown(!now);
            double wall = 0, after = 0;
            for (int f = 0; f < 3 * TICKS; f++)
            {
                if (f % 3 == 0)
                {
                    viewer_tick();
                    fly(++tick);
                }
                const double w0 = now_sec(CLOCK_MONOTONIC);
                viewer_frame(0.05f * float(f % 3) / 3.f);
                flush_gpu();
                const double d = now_sec(CLOCK_MONOTONIC) - w0;
                if (f < 3)
                    continue;
                wall += d;
                if (f % 3 == 0)
                    after += d;
            }
            const int n = 3 * (TICKS - 1);
            best_frame[side] = std::min(best_frame[side], wall * 1000 / n);
            best_after[side] = std::min(best_after[side], after * 1000 / (TICKS - 1));
        }
    HeightmapRenderer::trackChanges = true;
    HeightmapRenderer::landLod = true;
    HeightmapRenderer::setMapShown(false);
    printf("%s quality terrain against its former work, best of %d blocks: %.2f ms a frame, former %.2f (%.2f x); "
           "the frame after a tick %.2f ms, former %.2f (%.2f x)\n",
           quality ? "high" : "low", ROUNDS, best_frame[1], best_frame[0], best_frame[0] / best_frame[1],
           best_after[1], best_after[0], best_after[0] / best_after[1]);
    viewer_stop();
    return true;
}

int main(int argc, char **argv)
{
    int frames = 300, width = 1280, height = 720;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!strcmp(argv[i], "--frames"))
            frames = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--size") && sscanf(argv[i + 1], "%dx%d", &width, &height) == 2)
            continue;
        else if (!strcmp(argv[i], "--ppaa"))
            bench_ppaa = atoi(argv[i + 1]) != 0;
        else
        {
            fprintf(stderr, "usage: bench_render [--frames N] [--size WxH] [--ppaa 0|1]\n");
            return 2;
        }
    }
    if (frames < 3 || width < 16 || height < 16)
        return 2;
    printf("bench_render: %u cores, software rendering (llvmpipe) under the X server given by DISPLAY\n",
           std::thread::hardware_concurrency());
    for (int q : {0, 1})
        for (bool fx : {false, true})
            if (!run(q, frames, width, height, fx))
                return 1;
    for (int q : {0, 1})
        if (!run_terrain_peer(q, width, height))
            return 1;
    return 0;
}
