// Render benchmark: a generated world flown over at 1280 x 720, N frames at each graphics quality, with one update
// tick every third frame (60 frames for 20 updates a second). Prints frames per second, the main thread's CPU time
// per frame and the share of the frame spent preparing the scene on the CPU (camera, sky, terrain lists).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "game/gameModes.h"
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

static bool run(int quality, int frames, int width, int height)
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

    printf("%s quality: %d frames at %dx%d: %.1f fps (%.2f ms a frame), main-thread CPU %.2f ms a frame (%.0f%%), "
           "scene preparation %.2f ms a frame (%.0f%%); update tick %.2f ms; the frame after a tick %.2f ms, the "
           "others %.2f ms\n",
           quality ? "high" : "low", frames, width, height, frames / wall, wall * 1000 / frames, cpu * 1000 / frames,
           100 * cpu / wall, prep * 1000 / frames, 100 * prep / wall, tick ? tick_time * 1000 / tick : 0.0,
           after_tick * 1000 / ((frames + 2) / 3), (wall - after_tick) * 1000 / (frames - (frames + 2) / 3));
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
        if (!run(q, frames, width, height))
            return 1;
    return 0;
}
