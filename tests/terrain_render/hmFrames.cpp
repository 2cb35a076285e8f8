// Whole terrain frames of a hilly world with a lake and a lava pit, at both qualities, from above and from low
// over the land: the picture holds land, water and lava, and is neither black nor noise. With HM_SHOT_DIR set
// the frames are also written there as PNG files.
#include <array>
#include <cmath>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "hmRenderTest.h"
#include "render/sceneRegs.h"

using namespace hm_test;

namespace
{

// Lights the G-buffer the way the deferred scene does in outline: albedo by sun and sky where lit, as it is
// elsewhere, the sky where nothing was drawn.
const char compose_sh[] = R"(
#include "sceneRegs.inc"
VARYING(0, vec2, v_uv);
#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy, 0.0, 1.0);
  v_uv = iPos.xy * c[16].xy + c[16].zw;
}
#endif
#ifdef PSH
void psh()
{
  vec4 a = texture(s8, v_uv), g1 = texture(s9, v_uv), g2 = texture(s10, v_uv);
  vec3 n = normalize(g2.rgb * 2.0 - 1.0);
  vec3 l = scene_light(n, c[PSR_SUN].xyz, g2.a, g1.a, PS_SKY(SKY_SUN_LIGHT), PS_SKY(SKY_AMBIENT));
  vec3 col = a.rgb * mix(vec3(1.0), l, a.a);
  oC0 = vec4(g1.r == 1.0 && g1.g == 1.0 && g1.b == 1.0 ? PS_SKY(SKY_ZENITH) : col, 1.0);
}
#endif
)";

struct View
{
    const char *name;
    vec4f eye, target;
    bool water, lava; // expected in the picture
};

class HmFrames : public TerrainGpu
{
protected:
    // Tell prepare the view, so its lists leave out what the view cannot see.
    bool cull = false;

    void prepare_view(const View &v)
    {
        set_camera(v.eye.x(), v.eye.y(), v.eye.z());
        if (cull)
            HR::setViewCull(set_view(v.eye, v.target, 70.f, 512.f, W, H));
        HR::prepare(0.025f);
    }

    void write_compose_shader()
    {
        FILE *f = fopen((dir + "test_compose.sh").c_str(), "wb");
        ASSERT_TRUE(f);
        fputs(compose_sh, f);
        fclose(f);
    }

    static float land_height(int x, int z)
    {
        float h = 10.f + 5.f * sinf(x / 9.f) * cosf(z / 11.f) + 3.f * sinf((x + 2.f * z) / 23.f);
        h -= 12.f * expf(-((x - 128.f) * (x - 128.f) + (z - 150.f) * (z - 150.f)) / 400.f);
        h -= 16.f * expf(-((x - 170.f) * (x - 170.f) + (z - 120.f) * (z - 120.f)) / 120.f);
        return h;
    }

    void make_world()
    {
        for (int z = 0; z < 256; z++)
            for (int x = 0; x < 256; x++)
            {
                const int c = cellIndex(x, z);
                const float h = land_height(x, z);
                hmap[c] = target_hmap[c] = HR::curh[c] = h;
                Surface &s = surface[c];
                s = rock_cell(h < 7.f ? 0xFFC8B478u : h < 13.f ? 0xFF4A8A3Au : 0xFF8A8070u);
                if (h > 15.5f)
                    s.overlay = 0xC0F0F0F8u;
                const float lava_r = hypotf(x - 170.f, z - 120.f);
                Water &w = water[z][x];
                const float lake_r = hypotf(x - 128.f, z - 150.f);
                if (lava_r < 14.f && h < 3.f)
                    w.depth = -(3.f - h);
                else if (lava_r >= 16.f && lake_r < 45.f && h < 6.5f)
                    w.depth = 6.5f - h;
                if (w.depth > 0.f)
                    w.turbulence = std::max(0.f, 0.1f + 0.3f * sinf(x * 0.37f + z * 0.23f) - 0.1f * w.depth);
                tmpw[z][x] = w;
            }
        // A house tile, handed to the module.
        surface[cellIndex(140, 130)].ground_type = GT_HOUSE;
    }

    void save(const std::string &name, const std::vector<uint32_t> &px)
    {
        const char *dir = getenv("HM_SHOT_DIR");
        if (!dir)
            return;
        std::vector<uint8_t> rgba(px.size() * 4);
        for (size_t i = 0; i < px.size(); i++)
        {
            rgba[i * 4 + 0] = uint8_t(red(px[i]));
            rgba[i * 4 + 1] = uint8_t(green(px[i]));
            rgba[i * 4 + 2] = uint8_t(blue(px[i]));
            rgba[i * 4 + 3] = 255;
        }
        const std::string path = std::string(dir) + "/" + name + ".png";
        EXPECT_TRUE(stbi_write_png(path.c_str(), W, H, 4, rgba.data(), W * 4)) << path;
    }

    // The frame's content: counts of water-like, lava-like and land pixels, and the brightness spread.
    static void check_frame(const std::vector<uint32_t> &px, bool expect_water, bool expect_lava)
    {
        int water_px = 0, lava_px = 0, dark = 0;
        double sum = 0, sum2 = 0;
        for (uint32_t c : px)
        {
            const int r = red(c), g = green(c), b = blue(c);
            if (b > r + 20 && b > g - 10 && b > 60)
                water_px++;
            if (r > 150 && r > g + 50 && g > b)
                lava_px++;
            if (r + g + b < 30)
                dark++;
            const double l = (r + g + b) / 3.0;
            sum += l, sum2 += l * l;
        }
        const double n = double(px.size());
        const double mean = sum / n, dev = sqrt(sum2 / n - mean * mean);
        EXPECT_GT(mean, 50.0) << "too dark";
        EXPECT_LT(mean, 235.0) << "washed out";
        EXPECT_GT(dev, 8.0) << "flat picture";
        EXPECT_LT(dark, (int)px.size() / 10) << "black holes";
        if (expect_water)
        {
            EXPECT_GT(water_px, 150) << "no water seen";
        }
        if (expect_lava)
        {
            EXPECT_GT(lava_px, 25) << "no lava seen";
        }
        // Noise check: neighbouring pixels mostly alike.
        int jumps = 0;
        for (int y = 0; y < H; y++)
            for (int x = 1; x < W; x++)
            {
                const uint32_t a = px[(size_t)y * W + x], b = px[(size_t)y * W + x - 1];
                if (abs(green(a) - green(b)) > 60)
                    jumps++;
            }
        EXPECT_LT(jumps, W * H / 20) << "garbled";
    }

    std::vector<uint32_t> render_low(const View &v)
    {
        Texture *target = create_render_texture(0, 0, 1);
        EXPECT_TRUE(target);
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        prepare_view(v);
        set_render_target(target, 0, true);
        clear_view(D3dColor{0xFF6090D0u});
        set_view(v.eye, v.target, 70.f, 512.f, W, H);
        const float fog[4] = {1, 0, 0, 0};
        set_vs_consts(VSR_FOG, fog, 1);
        set_zenable(true);
        set_zwrite(true);
        HR::renderLand(0.025f);
        HR::renderLava(0.5f);
        HR::renderWater(0.5f);
        EXPECT_EQ(dev_end_scene(), DEV_OK);
        std::vector<uint32_t> px = texels(target);
        destroy_texture(target);
        return px;
    }

    std::vector<uint32_t> render_high(const View &v)
    {
        Texture *color = create_render_texture(0, 0, 1), *gbuf1 = create_render_texture(0, 0, 1),
                *gbuf2 = create_render_texture(0, 0, 1), *copy = create_render_texture(0, 0, 1),
                *final_tex = create_render_texture(0, 0, 1);
        EXPECT_TRUE(color && gbuf1 && gbuf2 && copy && final_tex);
        Shader *compose = create_shader("test_compose.sh", nullptr);
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        prepare_view(v);
        set_view(v.eye, v.target, 70.f, 512.f, W, H);
        set_render_target(color, 0, true);
        set_render_target(gbuf1, 1, false);
        set_render_target(gbuf2, 2, false);
        dev_clear(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, SCENE_GBUF_CLEAR, 1.f, 0);
        set_zenable(true);
        set_zwrite(true);
        HR::renderLand(0.025f);
        HR::renderLava(0.5f);
        copy_texture(color, copy);
        set_texture(8, copy);
        set_texture_address(8, 1, 1, 1);
        set_render_target(nullptr, 2, false);
        HR::renderWater(0.5f);
        set_render_target(nullptr, 1, false);

        set_render_target(final_tex, 0, true);
        set_zenable(false);
        set_zwrite(false);
        set_texture(8, color);
        set_texture(9, gbuf1);
        set_texture(10, gbuf2);
        for (int s = 8; s <= 10; s++)
        {
            set_texture_address(s, 1, 1, 1);
            set_texture_filter(s, false);
        }
        const float uv[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
        set_vs_consts(16, uv, 1);
        set_shader(compose);
        draw_postfx();
        set_zenable(true);
        set_zwrite(true);
        HR::renderHorizon();
        EXPECT_EQ(dev_end_scene(), DEV_OK);
        std::vector<uint32_t> px = texels(final_tex);
        for (int s = 8; s <= 10; s++)
            set_texture(s, nullptr);
        destroy_shader(compose);
        for (Texture *t : {color, gbuf1, gbuf2, copy, final_tex})
            destroy_texture(t);
        return px;
    }
};

const View views[] = {
    {"above", vec4f(150, 150, 40, 1), vec4f(150, 0, 135, 1), true, true},
    {"low", vec4f(100, 22, 100, 1), vec4f(160, 4, 135, 1), true, true},
    {"lava", vec4f(172, 22, 95, 1), vec4f(170, 4, 120, 1), false, true},
};

TEST_F(HmFrames, LowQualityFramesShowLandWaterAndLava)
{
    make_world();
    set_sky(vec4f(0.4f, 0.8f, 0.3f, 0), vec4f(1.0f, 0.95f, 0.85f, 0), vec4f(0.35f, 0.4f, 0.5f, 0));
    start(0);
    HR::updateFluidMesh(0.05f);
    HR::updateFluidMesh(0.05f);
    for (const View &v : views)
    {
        SCOPED_TRACE(v.name);
        building_calls.clear();
        const std::vector<uint32_t> px = render_low(v);
        save(std::string("terrain_low_") + v.name, px);
        check_frame(px, v.water, v.lava);
        ASSERT_EQ(building_calls.size(), 1u);
        EXPECT_EQ(building_calls[0].x, 140);
    }
}

TEST_F(HmFrames, HighQualityFramesShowLandWaterLavaAndHorizon)
{
    write_compose_shader();
    make_world();
    set_sky(vec4f(0.4f, 0.8f, 0.3f, 0), vec4f(1.0f, 0.95f, 0.85f, 0), vec4f(0.35f, 0.4f, 0.5f, 0));
    start(1);
    HR::updateFluidMesh(0.05f);
    HR::updateFluidMesh(0.05f);
    for (const View &v : views)
    {
        SCOPED_TRACE(v.name);
        const std::vector<uint32_t> px = render_high(v);
        save(std::string("terrain_high_") + v.name, px);
        check_frame(px, v.water, v.lava);
    }
}

// The land in distance levels against one quad per cell, low over the land toward the far edge and from a flying
// camera: the pictures differ little (the far land is a little smoother, its outline a little lower), no sky
// shows through the land, and while the camera moves no frame changes more than with the cells (no pop).
TEST_F(HmFrames, DistanceLevelsLookLikeTheFullGrid)
{
    // Mean difference of a channel (0..255) over the picture; pixels off by more than BIG in a channel.
    const double MEAN_TOLERANCE = 0.75;
    const int BIG = 48, BIG_TOLERANCE = W * H / 400;
    struct Diff
    {
        double mean;
        int big, holes;
    };
    auto diff = [](const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, uint32_t sky) {
        Diff d = {0, 0, 0};
        for (size_t i = 0; i < a.size(); i++)
        {
            const int dr = abs(red(a[i]) - red(b[i])), dg = abs(green(a[i]) - green(b[i])),
                      db = abs(blue(a[i]) - blue(b[i]));
            d.mean += (dr + dg + db) / 3.0;
            d.big += std::max({dr, dg, db}) > BIG;
            // Sky under land is seen through it; sky over land is the outline of the far hills.
            d.holes += a[i] == sky && b[i] != sky && i >= (size_t)W && a[i - W] != sky;
        }
        d.mean /= double(a.size());
        return d;
    };
    write_compose_shader();
    make_world();
    set_sky(vec4f(0.4f, 0.8f, 0.3f, 0), vec4f(1.0f, 0.95f, 0.85f, 0), vec4f(0.35f, 0.4f, 0.5f, 0));
    const View lod_views[] = {
        {"far", vec4f(60, 28, 40, 1), vec4f(200, 8, 190, 1), false, false},
        {"flying", vec4f(128, 45, 60, 1), vec4f(128, 20, 110, 1), false, false},
        {"near", vec4f(105, 19, 108, 1), vec4f(125, 9, 128, 1), false, false},
    };
    for (int quality : {0, 1})
    {
        SCOPED_TRACE(quality ? "high" : "low");
        start(quality);
        HR::updateFluidMesh(0.05f);
        HR::updateFluidMesh(0.05f);
        auto render = [&](const View &v, bool lod) {
            HR::landLod = lod;
            return quality ? render_high(v) : render_low(v);
        };
        const uint32_t sky = render(lod_views[0], false)[0];
        for (const View &v : lod_views)
        {
            SCOPED_TRACE(v.name);
            const std::vector<uint32_t> cells = render(v, false), lod = render(v, true);
            save(std::string("lod_") + (quality ? "high_" : "low_") + v.name + "_cells", cells);
            save(std::string("lod_") + (quality ? "high_" : "low_") + v.name, lod);
            const Diff d = diff(lod, cells, sky);
            EXPECT_LT(d.mean, MEAN_TOLERANCE);
            EXPECT_LT(d.big, BIG_TOLERANCE);
            EXPECT_EQ(d.holes, 0) << "sky through the land";
        }
        // A flight of 0.3 cells a frame across level borders and camera cells.
        double worst_cells = 0, worst_lod = 0;
        std::vector<uint32_t> prev_cells, prev_lod;
        for (int k = 0; k <= 12; k++)
        {
            View v = lod_views[0];
            v.eye = v.eye + vec4f(0.3f * float(k), 0, 0.2f * float(k), 0);
            v.target = v.target + vec4f(0.3f * float(k), 0, 0.2f * float(k), 0);
            const std::vector<uint32_t> cells = render(v, false), lod = render(v, true);
            EXPECT_LT(diff(lod, cells, sky).mean, MEAN_TOLERANCE) << k;
            if (k > 0)
            {
                worst_cells = std::max(worst_cells, diff(cells, prev_cells, sky).mean);
                worst_lod = std::max(worst_lod, diff(lod, prev_lod, sky).mean);
            }
            prev_cells = cells, prev_lod = lod;
        }
        EXPECT_LT(worst_lod, 1.1 * worst_cells + 0.2) << "a frame jumps";
        HR::landLod = true;
        HR::release();
    }
}

// The lists told the view leave out triangles and near patches, and the pictures stay the same to the bit: looking
// down, along the ground, up at the sky past a hill, from a camera inside the near patches, with and without
// distance levels.
TEST_F(HmFrames, ListsToldTheViewLeaveOutOnlyWhatItCannotSee)
{
    write_compose_shader();
    make_world();
    set_sky(vec4f(0.4f, 0.8f, 0.3f, 0), vec4f(1.0f, 0.95f, 0.85f, 0), vec4f(0.35f, 0.4f, 0.5f, 0));
    const View cull_views[] = {
        {"down", vec4f(128, 60, 128, 1), vec4f(129, 0, 131, 1), false, false},
        {"along", vec4f(100, 16, 100, 1), vec4f(200, 12, 110, 1), false, false},
        {"up", vec4f(150, 12, 140, 1), vec4f(120, 40, 200, 1), false, false},
        {"lake", vec4f(128, 9, 150, 1), vec4f(110, 5, 170, 1), false, false},
        {"edge", vec4f(30, 25, 240, 1), vec4f(10, 0, 250, 1), false, false},
    };
    for (int quality : {0, 1})
    {
        start(quality);
        HR::updateFluidMesh(0.05f);
        HR::updateFluidMesh(0.05f);
        // The first high-quality frame after start shades a few pixels a level or two apart from the frames after
        // it at the same time, views told or not; the comparison starts after it.
        (void)(quality ? render_high(cull_views[0]) : render_low(cull_views[0]));
        for (bool lod : {true, false})
        {
            HR::landLod = lod;
            for (const View &v : cull_views)
            {
                SCOPED_TRACE(std::string(quality ? "high " : "low ") + (lod ? "levels " : "cells ") + v.name);
                cull = false;
                const std::vector<uint32_t> whole = quality ? render_high(v) : render_low(v);
                EXPECT_EQ(HR::numCulledTriangles, 0);
                cull = true;
                const std::vector<uint32_t> seen = quality ? render_high(v) : render_low(v);
                EXPECT_GT(HR::numCulledTriangles, 10000);
                int differ = 0;
                for (size_t i = 0; i < whole.size(); i++)
                    differ += whole[i] != seen[i];
                EXPECT_EQ(differ, 0);
            }
        }
        cull = false;
        HR::landLod = true;
        HR::release();
    }
}

} // namespace
