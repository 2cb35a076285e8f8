// The scene pipeline on a generated world under Xvfb: the sky fills exactly the pixels the world left empty on
// both paths, and screenshots from above and from low over the land at both qualities, with water and lava.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "game/gameModes.h"
#include "platform/platform.h"
#include "game/moduleFuncs.h"
#include "game/scene.h"
#include "render/d3d_render.h"
#include "render/debugVis.h"
#include "render/glDevice.h"
#include "render/postfx.h"
#include "sceneTest.h"
#include "terrain/hmData.h"
#include "terrain/sky.h"
#include "viewerCore.h"

namespace scene_test
{

struct PipelineTest : ::testing::TestWithParam<int>
{
    void TearDown() override { viewer_stop(); }

    static ViewerOptions options(int quality, int w, int h)
    {
        ViewerOptions o;
        o.appDir = game_dir();
        o.quality = quality;
        o.width = w;
        o.height = h;
        o.ticks = 30;
        return o;
    }

    // Puts the camera a little above the highest land around (x, z).
    static void camera_over(float x, float z, float above, float yaw_deg, float pitch_deg)
    {
        float top = -1e9f;
        for (int dz = -6; dz <= 6; dz++)
            for (int dx = -6; dx <= 6; dx++)
                top = fmaxf(top, HeightmapData::hmap[HeightmapData::cellIndex(int(x) + dx, int(z) + dz)]);
        set_camera_pos(vec4f(x, top + above, z, 1));
        camera_yaw = yaw_deg * 0.017453292f;
        camera_pitch = pitch_deg * 0.017453292f;
    }

    static std::vector<uint32_t> draw_scene(int &w, int &h)
    {
        dev_begin_scene();
        render_world(0.05f);
        render_postfx();
        dev_end_scene();
        return read_pixels(nullptr, w, h);
    }
};

// The sky drawn in one colour, the land lit grey and unfogged: a pixel shows the sky exactly where nothing
// was drawn (depth still at the clear value), on the simple path (0) and the deferred path (1).
TEST_P(PipelineTest, SkyFillsOnlyThePixelsTheWorldLeftEmpty)
{
    ViewerOptions o = options(GetParam(), 320, 180);
    o.ppaa = o.postfx = false;
    o.hasSun = true;
    o.sun[0] = 0.f, o.sun[1] = 0.6f, o.sun[2] = -1.f; // behind the camera
    ASSERT_TRUE(viewer_start(o));
    camera_over(128, 40, 8, 0, 0);
    const vec4f magenta(1, 0, 1, 0), grey(0.5f, 0.5f, 0.5f, 0);
    vec4f colors[NUM_SCRIPT_SKY_COLORS] = {grey, v_zero(), v_zero(), grey, magenta, magenta,
                                           v_zero(), v_zero(), magenta, v_zero()};
    for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
        sky_start_colors[i] = sky_target_colors[i] = colors[i];

    int w = 0, h = 0;
    std::vector<uint32_t> px = draw_scene(w, h);
    std::vector<float> depth((size_t)w * h * 4);
    ASSERT_EQ(dev_read_surface(scene_z_surface, 0, 0, w, h, DEVREAD_RGBA32F, depth.data()), DEV_OK);

    int sky = 0, world = 0, sky_wrong = 0, world_wrong = 0;
    for (size_t i = 0; i < px.size(); i++)
    {
        bool is_magenta = (px[i] & 0xffffff) == 0xff00ff;
        if (depth[i * 4] >= 1.f)
            sky++, sky_wrong += !is_magenta;
        else
            world++, world_wrong += is_magenta;
    }
    EXPECT_GT(sky, w * h / 10) << "the upper part is open sky";
    EXPECT_GT(world, w * h / 4) << "the lower part is land";
    EXPECT_EQ(sky_wrong, 0) << "empty pixels not covered by the sky";
    EXPECT_EQ(world_wrong, 0) << "the sky drawn over the world";
    // Depth test, depth writes and stencil as the later passes expect.
    EXPECT_NE(dev_get_render_state(RS_ZENABLE), 0u);
    EXPECT_EQ(dev_get_render_state(RS_STENCILENABLE), 0u);
}

// The module's debug shapes are drawn on both paths into the finished scene: a red box in front of the camera
// shows red at the centre of the frame.
TEST_P(PipelineTest, DebugShapesShowOnTheScene)
{
    ViewerOptions o = options(GetParam(), 320, 180);
    o.ppaa = o.postfx = false;
    ASSERT_TRUE(viewer_start(o));
    camera_over(128, 40, 8, 0, 0);
    auto saved = render_debug_vis_gameobj;
    render_debug_vis_gameobj = [](float) {
        vec4f c = cur_view_itm.row[3] + cur_view_itm.row[2] * 4.f;
        draw_debug_vis_cube(c, 0.5f, 0xFFFF0000u);
    };
    int w = 0, h = 0;
    std::vector<uint32_t> px = draw_scene(w, h);
    render_debug_vis_gameobj = saved;
    EXPECT_EQ(px[size_t(h / 2) * w + w / 2] & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(px[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(dev_get_render_state(RS_CULLMODE), uint32_t(CULL_CCW)) << "culling back on after the shapes";
}

// In wireframe the scene is cleared to grey first and no sky is drawn.
TEST_P(PipelineTest, WireframeClearsToGreyAndDrawsNoSky)
{
    ViewerOptions o = options(GetParam(), 320, 180);
    o.ppaa = o.postfx = false;
    o.wireframe = true;
    ASSERT_TRUE(viewer_start(o));
    camera_over(128, 40, 8, 0, 0);
    dev_begin_scene();
    render_world(0.05f);
    EXPECT_EQ(dev_get_render_state(RS_FILLMODE), uint32_t(FILL_WIREFRAME)) << "the scene path leaves wireframe on";
    render_postfx();
    EXPECT_EQ(dev_get_render_state(RS_FILLMODE), uint32_t(FILL_SOLID)) << "the final pass draws solid";
    dev_end_scene();
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_pixels(nullptr, w, h);
    std::vector<float> depth((size_t)w * h * 4);
    ASSERT_EQ(dev_read_surface(scene_z_surface, 0, 0, w, h, DEVREAD_RGBA32F, depth.data()), DEV_OK);
    int empty = 0, not_grey = 0, lines = 0;
    for (size_t i = 0; i < px.size(); i++)
        if (depth[i * 4] >= 1.f)
            empty++, not_grey += (px[i] & 0xffffff) != 0xb4b4b4;
        else
            lines++;
    EXPECT_GT(empty, w * h / 2);
    EXPECT_GT(lines, 100) << "the land drawn as lines";
    EXPECT_EQ(not_grey, 0);
    use_wireframe = false;
}

// The run lengths counted on the CPU and the blend over the rectangles around the edges give the image of the
// searches on the GPU and the blend over the whole screen, pixel for pixel (tolerance 0): on a world frame with
// edges in some tiles and open sky in others, and on a drawn picture whose lines run longer than the longest
// count, reach the image's borders, cross, and stand alone; when the counts fail, the searches on the GPU
// take over with the same image.
TEST_P(PipelineTest, AntiAliasingWithRunsCountedOnTheCpuGivesTheImageOfTheGpuSearches)
{
    const int W = 320, H = 180;
    ViewerOptions o = options(GetParam(), W, H);
    o.postfx = o.ppaa = false;
    ASSERT_TRUE(viewer_start(o));
    camera_over(128, 40, 8, 30, -5);
    int w = 0, h = 0;
    const std::vector<uint32_t> plain = draw_scene(w, h);
    Texture *world = create_screen_render_texture(), *drawn = create_managed_texture(W, H);
    ASSERT_TRUE(world && drawn);
    copy_texture(scene_image_tex, world);
    std::vector<uint32_t> pattern(size_t(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
        {
            const bool bar = (y >= 20 && y < 26) || (x >= 300 && x < 304); // border to border, crossing
            const bool stairs = x > 40 && x < 260 && y > 40 && y < 100 && (x - 40) / 7 > y - 40;
            const bool long_steps = x >= 10 && x < 310 && y >= 125 + (x - 10) / 150 && y < 160; // 150-pixel runs
            const bool dot = (x / 9 + y / 9) % 7 == 0 && x % 9 < 3 && y % 9 < 3;
            const bool corner = x < 5 && y > H - 5;
            pattern[size_t(y) * W + x] = bar      ? 0xfff0f0f0u
                                         : stairs ? 0xff2040c0u
                                         : long_steps ? 0xffe0a040u
                                         : dot    ? 0xffc0c020u
                                         : corner ? 0xffffffffu
                                                  : 0xff101010u;
        }
    int pitch = 0;
    uint8_t *bits = (uint8_t *)lock_texture(drawn, &pitch, true);
    ASSERT_TRUE(bits);
    for (int y = 0; y < H; y++)
        memcpy(bits + size_t(y) * pitch, &pattern[size_t(y) * W], size_t(W) * 4);
    unlock_texture(drawn);

    // The same scene image through both kinds of search, and through the counts on the CPU failing at their
    // upload (the searches on the GPU after the edges were drawn for the counts).
    auto smooth = [&](Texture *frame, bool whole, bool upload_fails = false) {
        copy_texture(frame, scene_image_tex);
        use_ppaa = true;
        mlaa_whole_screen_searches = whole;
        if (upload_fails)
            dev_fault_fail(DEVFAULT_LOCK, 1);
        dev_begin_scene();
        render_postfx();
        dev_end_scene();
        dev_fault_clear();
        mlaa_whole_screen_searches = false;
        use_ppaa = false;
        return read_pixels(nullptr, w, h);
    };
    for (Texture *frame : {world, drawn})
    {
        SCOPED_TRACE(frame == world ? "world" : "drawn");
        // First, so that the stencil holds no marks of this frame from an earlier search.
        const std::vector<uint32_t> fallback = smooth(frame, false, true);
        const std::vector<uint32_t> gpu = smooth(frame, true);
        // The other frame between them, so that no target still holds this frame's image from the searches.
        smooth(frame == world ? drawn : world, true);
        const std::vector<uint32_t> cpu = smooth(frame, false);
        EXPECT_EQ(fallback, gpu) << "the searches on the GPU after a failed upload";
        const std::vector<uint32_t> &before = frame == world ? plain : pattern;
        int smoothed = 0, different = 0;
        for (size_t i = 0; i < gpu.size(); i++)
        {
            smoothed += (gpu[i] & 0xffffff) != (before[i] & 0xffffff);
            different += (cpu[i] & 0xffffff) != (gpu[i] & 0xffffff);
        }
        EXPECT_GT(smoothed, 200) << "the frame has edges to smooth";
        EXPECT_EQ(different, 0);
    }
    destroy_texture(world);
    destroy_texture(drawn);
}

// Both point-filtered copies into smaller targets in one pass give the device's copies pixel for pixel: from
// images with no two texels alike, into sizes the screen's is no whole multiple of, again after a reset remade
// the targets.
TEST_P(PipelineTest, SmallerPairCopiesGiveTheDeviceCopiesPixels)
{
    const int W = 322, H = 183;
    ASSERT_TRUE(viewer_start(options(GetParam(), W, H)));
    Texture *src[2] = {create_managed_texture(W, H), create_managed_texture(W, H)};
    for (int k = 0; k < 2; k++)
    {
        ASSERT_TRUE(src[k]);
        int pitch = 0;
        uint8_t *bits = (uint8_t *)lock_texture(src[k], &pitch, true);
        ASSERT_TRUE(bits);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ((uint32_t *)(bits + size_t(y) * pitch))[x] = uint32_t(x * 0x010305 + y * 0x0b0701) ^ (k ? 0x5a000000u : 0u);
        unlock_texture(src[k]);
    }
    for (int round = 0; round < 2; round++)
    {
        if (round)
        {
            // The second round's maps come from the cache the first wrote; a damaged one is made again.
            for (auto [dw, dh] : {std::pair{W / 4, H / 4}, std::pair{97, 31}})
            {
                char rel[64];
                snprintf(rel, sizeof(rel), "cache/quarter_map_%dx%d", dw, dh);
                struct stat st;
                ASSERT_EQ(stat(make_full_path(rel), &st), 0) << rel;
                EXPECT_GT(st.st_size, dw * dh * 4);
                if (dw == 97)
                {
                    ASSERT_EQ(truncate(make_full_path(rel), st.st_size - 1), 0);
                }
            }
            ASSERT_TRUE(reset_d3d(W, H, false, true));
        }
        for (auto [dw, dh] : {std::pair{W / 4, H / 4}, std::pair{97, 31}})
        {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << dw << " x " << dh);
            Texture *device[2], *pair[2];
            for (int k = 0; k < 2; k++)
            {
                device[k] = create_render_texture(dw, dh, 1);
                pair[k] = create_render_texture(dw, dh, 1);
                ASSERT_TRUE(device[k] && pair[k]);
                copy_texture(src[k], device[k]);
            }
            dev_begin_scene();
            copy_to_smaller_pair(src[0], src[1], pair[0], pair[1]);
            dev_end_scene();
            for (int k = 0; k < 2; k++)
            {
                int w = 0, h = 0, w2 = 0, h2 = 0;
                const std::vector<uint32_t> a = read_pixels(device[k], w, h), b = read_pixels(pair[k], w2, h2);
                EXPECT_EQ(w, dw);
                EXPECT_EQ(a, b) << "target " << k;
                destroy_texture(device[k]);
                destroy_texture(pair[k]);
            }
        }
    }
    destroy_texture(src[0]);
    destroy_texture(src[1]);
}

// The rectangles of the searches: the runs of 16 x 16 tiles along each tile row that hold a pixel with a bit of
// the mask, cut at the image's edges.
TEST(MlaaEdgeRects, RunsOfTilesHoldingAnEdge)
{
    const int W = 70, H = 40;
    struct Case
    {
        const char *what;
        std::vector<std::pair<int, int>> pixels; // set to 0x0000ff00
        uint32_t mask;
        std::vector<PostfxRect> expect;
    } cases[] = {
        {"no edge", {}, 0xff00, {}},
        {"one pixel", {{17, 3}}, 0xff00, {{16, 0, 32, 16}}},
        {"other channel only", {{17, 3}}, 0xff0000, {}},
        {"neighbouring tiles make one run", {{15, 20}, {16, 31}, {40, 17}}, 0xff00, {{0, 16, 48, 32}}},
        {"a gap splits the run", {{1, 1}, {40, 2}}, 0xff00, {{0, 0, 16, 16}, {32, 0, 48, 16}}},
        {"cut at the right and bottom", {{69, 39}, {64, 33}}, 0xff00, {{64, 32, 70, 40}}},
    };
    for (const Case &c : cases)
    {
        std::vector<uint32_t> px(size_t(W) * H, 0xff000000u); // alpha alone is no edge
        for (auto [x, y] : c.pixels)
            px[size_t(y) * W + x] |= 0x0000ff00u;
        std::vector<uint32_t> tiles(mlaa_tile_count(W, H));
        mlaa_edge_tiles(px.data(), W, H, tiles.data());
        PostfxRect out[16];
        const int n = mlaa_edge_rects(tiles.data(), W, H, c.mask, out, 16);
        ASSERT_EQ(n, int(c.expect.size())) << c.what;
        for (int i = 0; i < n; i++)
        {
            EXPECT_EQ(out[i].x0, c.expect[i].x0) << c.what;
            EXPECT_EQ(out[i].y0, c.expect[i].y0) << c.what;
            EXPECT_EQ(out[i].x1, c.expect[i].x1) << c.what;
            EXPECT_EQ(out[i].y1, c.expect[i].y1) << c.what;
        }
    }
    // A chequer of tiles needs more rectangles than given: -1, and the caller searches the whole screen.
    std::vector<uint32_t> px(size_t(W) * H, 0);
    for (int y = 0; y < H; y += 16)
        for (int x = (y / 16 % 2) * 16; x < W; x += 32)
            px[size_t(y) * W + x] = 0xff00;
    std::vector<uint32_t> tiles(mlaa_tile_count(W, H));
    mlaa_edge_tiles(px.data(), W, H, tiles.data());
    PostfxRect out[3];
    EXPECT_EQ(mlaa_edge_rects(tiles.data(), W, H, 0xff00, out, 3), -1);
}

// The blend's squares and rectangles: a square is marked exactly when the blend may change one of its pixels
// (an edge at it, a top edge just below it, a left edge just right of it, reads clamped at the borders), and
// the rectangles cover the marked squares' pixels once each and nothing else; on an image whose size is no
// multiple of the square, with lone edges at the borders and corners and random ones of several densities.
TEST(MlaaBlendRects, CoverThePixelsTheBlendMayChangeOnce)
{
    const int W = 23, H = 18, B = MLAA_BLOCK, BW = (W + B - 1) / B, BH = (H + B - 1) / B;
    const uint32_t L = 0x00ff0000u, T = 0x0000ff00u;
    uint32_t seed = 7;
    auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int density : {0, 1, 5, 30, 100})
    {
        SCOPED_TRACE(density);
        std::vector<uint32_t> px(size_t(W) * H, 0xff000000u);
        for (uint32_t &p : px)
            if (int(rnd() % 100) < density)
                p |= rnd() % 3 == 0 ? L : rnd() % 2 ? T : L | T;
        if (density == 1)
            px[0] |= L | T, px[W - 1] |= L, px[size_t(H - 1) * W] |= T, px[size_t(H) * W - 1] |= L | T;
        std::vector<uint8_t> want(mlaa_block_count(W, H), 0), blocks(mlaa_block_count(W, H), 0xcc);
        auto at = [&](int x, int y) { return px[size_t(y < H ? y : H - 1) * W + (x < W ? x : W - 1)]; };
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if ((at(x, y) & (L | T)) || (at(x, y + 1) & T) || (at(x + 1, y) & L))
                    want[size_t(y / B) * BW + x / B] = 1;
        mlaa_blend_blocks(px.data(), W, H, 0, 2, blocks.data());
        mlaa_blend_blocks(px.data(), W, H, 2, BH, blocks.data());
        EXPECT_EQ(blocks, want);

        PostfxRect rects[64];
        const int n = mlaa_blend_rects(want.data(), W, H, rects, 64);
        ASSERT_GE(n, 0);
        std::vector<int> covered(size_t(W) * H, 0);
        for (int i = 0; i < n; i++)
            for (int y = rects[i].y0; y < rects[i].y1; y++)
                for (int x = rects[i].x0; x < rects[i].x1; x++)
                    covered[size_t(y) * W + x]++;
        int wrong = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                wrong += covered[size_t(y) * W + x] != want[size_t(y / B) * BW + x / B];
        EXPECT_EQ(wrong, 0);
        if (density == 100)
        {
            EXPECT_EQ(n, 1) << "a full image is one rectangle";
        }
    }
    // Past max_rects: -1, and the caller blends the whole screen.
    std::vector<uint8_t> chequer(mlaa_block_count(W, H));
    for (int i = 0; i < int(chequer.size()); i++)
        chequer[i] = (i / BW + i % BW) % 2;
    PostfxRect out[3];
    EXPECT_EQ(mlaa_blend_rects(chequer.data(), W, H, out, 3), -1);
}

// The run lengths at every edge pixel equal a count along the row and the column from that pixel, capped, with a
// line reaching the border counted as going on beyond it; on an image whose size is no multiple of a tile, with
// tiles without any edge among others and the output full of old values.
TEST(MlaaRunLengths, CountTheLinesAtEveryEdgePixel)
{
    const int W = 75, H = 41;
    const uint32_t L = 0x00ff0000u, T = 0x0000ff00u;
    uint32_t seed = 11;
    auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int density : {0, 3, 40, 90})
    {
        SCOPED_TRACE(density);
        // By tile column: both kinds of edge, none, left edges only, none, top edges only; none in the top tile row.
        const uint32_t kinds[5] = {L | T, 0, L, 0, T};
        std::vector<uint32_t> px(size_t(W) * H, 0);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
            {
                const uint32_t kind = density == 90 ? L | T : y < MLAA_TILE ? 0 : kinds[x / MLAA_TILE];
                if (int(rnd() % 100) < density)
                    px[size_t(y) * W + x] = kind & (rnd() % 3 == 0 ? L : rnd() % 2 ? T : L | T);
            }
        // Long lines to the borders, beyond the cap.
        if (density == 90)
            for (int k = 0; k < W; k++)
                px[size_t(H - 1) * W + k] |= T;
        std::vector<uint32_t> out(size_t(W) * H, 0xdeadbeefu), counts(W);
        mlaa_run_lengths(px.data(), W, H, out.data(), W * 4, counts.data());
        auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
        auto line = [&](int x, int y, int dx, int dy, uint32_t bit) {
            int n = 0;
            for (x += dx, y += dy; x >= 0 && y >= 0 && x < W && y < H && (at(x, y) & bit); x += dx, y += dy)
                n++;
            const bool border = x < 0 || y < 0 || x >= W || y >= H;
            return uint32_t(border ? MLAA_MAX_RUN : n < MLAA_MAX_RUN ? n : MLAA_MAX_RUN);
        };
        int wrong = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
            {
                const uint32_t e = at(x, y);
                if (!(e & (L | T)))
                    continue;
                uint32_t want = 0;
                if (e & T)
                    want |= line(x, y, -1, 0, T) | line(x, y, 1, 0, T) << 8;
                if (e & L)
                    want |= line(x, y, 0, -1, L) << 16 | line(x, y, 0, 1, L) << 24;
                wrong += out[size_t(y) * W + x] != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Quality, PipelineTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param ? "High" : "Low"; });

struct ShotStats
{
    double luminance = 0;
    size_t colors = 0;
    double water = 0, lava = 0; // shares of the image
    int sky_r = 0, sky_b = 0;   // mean of the top rows
};

static ShotStats stats(const std::vector<uint32_t> &px, int w, int h)
{
    ShotStats s;
    std::set<uint32_t> distinct;
    long long sum = 0, water = 0, lava = 0, sr = 0, sb = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            uint32_t p = px[(size_t)y * w + x];
            int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
            sum += (r * 3 + g * 6 + b) / 10;
            distinct.insert(p & 0xfcfcfc);
            if (y > h * 2 / 5) // below the sky
            {
                water += b > r + 12 && g > r;
                lava += r > g + 60 && r > b + 80;
            }
            if (y < h / 20)
                sr += r, sb += b;
        }
    s.luminance = double(sum) / (double(w) * h);
    s.colors = distinct.size();
    s.water = double(water) / (double(w) * h);
    s.lava = double(lava) / (double(w) * h);
    int top = w * (h / 20);
    s.sky_r = int(sr / top), s.sky_b = int(sb / top);
    return s;
}

struct Shot
{
    const char *name;
    int quality;
    bool above;
};

void PrintTo(const Shot &s, std::ostream *os)
{
    *os << s.name;
}

struct ScreenshotTest : ::testing::TestWithParam<Shot>
{
    void TearDown() override { viewer_stop(); }
};

TEST_P(ScreenshotTest, GeneratedWorldWithWaterAndLava)
{
    const Shot &shot = GetParam();
    ViewerOptions o = PipelineTest::options(shot.quality, 1280, 720);
    o.ticks = 40;
    if (shot.above)
        o.lava = {{150, 150, 8}, {110, 100, 6}};
    else
        o.lava = {{128, 122, 7}};
    ASSERT_TRUE(viewer_start(o));
    if (shot.above)
        PipelineTest::camera_over(128, 128, 110, 0, -80);
    else
        PipelineTest::camera_over(128, 84, 12, 0, -16);
    viewer_tick();
    ASSERT_TRUE(viewer_frame(0.05f));
    ASSERT_TRUE(viewer_frame(0.03f));
    mkdir("shots", 0755);
    std::string path = std::string("shots/") + shot.name + ".png";
    ASSERT_TRUE(viewer_save_png(path.c_str()));

    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(viewer_capture(px, w, h));
    ShotStats s = stats(px, w, h);
    printf("%s: luminance %.1f, %zu colours, water %.2f%%, lava %.3f%%, sky top r %d b %d\n", path.c_str(),
           s.luminance, s.colors, s.water * 100, s.lava * 100, s.sky_r, s.sky_b);
    EXPECT_GT(s.luminance, 40.0) << "not a black frame";
    EXPECT_GT(s.colors, 2000u) << "not a flat or garbled frame";
    EXPECT_GT(s.water, 0.01) << "water in view";
    EXPECT_GT(s.lava, 0.0005) << "lava in view";
    if (!shot.above)
    {
        EXPECT_GT(s.sky_b, s.sky_r) << "a blue daytime sky along the top";
    }
}

INSTANTIATE_TEST_SUITE_P(World, ScreenshotTest,
                         ::testing::Values(Shot{"low_quality_above", 0, true}, Shot{"low_quality_low", 0, false},
                                           Shot{"high_quality_above", 1, true},
                                           Shot{"high_quality_low", 1, false}),
                         [](const ::testing::TestParamInfo<Shot> &i) { return std::string(i.param.name); });

} // namespace scene_test
