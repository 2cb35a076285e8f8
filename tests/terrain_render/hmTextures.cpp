// The terrain textures read back under the software renderer: contents after a full update, the blend between
// the previous and latest update, the world map, and the land and horizon drawn from above.
#include <array>
#include <cmath>

#include "hmRenderTest.h"

using namespace hm_test;

namespace
{

class HmTextures : public TerrainGpu
{
};

// Packed normal channel (0..255) of a component.
static int packed(float n) { return (int)lroundf((n * 0.5f + 0.5f) * 255.f); }

// A ramp of slope 0.5 along x over cells 100..150, flat elsewhere.
static void make_ramp()
{
    for (int z = 0; z < 256; z++)
        for (int x = 0; x < 256; x++)
            hmap[cellIndex(x, z)] = 0.5f * float(std::min(std::max(x, 100), 150) - 100);
}

// A wall 20 high over columns 60..80.
static void make_wall()
{
    for (int z = 0; z < 256; z++)
        for (int x = 60; x <= 80; x++)
            hmap[cellIndex(x, z)] = 20.f;
}

TEST_F(HmTextures, FullUpdateFillsTheTerrainTextures)
{
    for (int quality : {0, 1})
    {
        SCOPED_TRACE(quality ? "high" : "low");
        reset_world();
        make_ramp();
        make_wall();
        hmap[cellIndex(10, 20)] = 3.5f;
        cell_water(10, 20).depth = 1.25f;
        hmap[cellIndex(200, 7)] = 1.f;
        cell_water(200, 7).depth = -2.f;
        hmap[cellIndex(255, 255)] = -7.f;
        surface[cellIndex(10, 20)].color = 0xFF336699u;
        surface[cellIndex(10, 20)].overlay = 0x80FF0000u;
        surface[cellIndex(0, 0)].color = 0xFF010203u;
        start(quality);
        prepare(0.f);
        EXPECT_FALSE(HR::fullUpdate);

        // Heights: land plus the magnitude of the fluid, texel (x, z) for cell (x, z).
        const std::vector<float> h = texels_float(HR::hmapTex);
        auto height = [&](int x, int z) { return h[(size_t)(z * 256 + x) * 4]; };
        EXPECT_FLOAT_EQ(height(10, 20), 4.75f);
        EXPECT_FLOAT_EQ(height(200, 7), 3.f);
        EXPECT_FLOAT_EQ(height(255, 255), -7.f);
        EXPECT_FLOAT_EQ(height(120, 33), 10.f);
        EXPECT_FLOAT_EQ(height(11, 20), 0.f);

        const std::vector<uint32_t> colr = texels(HR::colrTex), topc = texels(HR::topcTex);
        EXPECT_EQ(colr[20 * 256 + 10], 0xFF336699u);
        EXPECT_EQ(topc[20 * 256 + 10], 0x80FF0000u);
        EXPECT_EQ(colr[0], 0xFF010203u);
        EXPECT_EQ(colr[255 * 256 + 255], 0xFF808080u);
        EXPECT_EQ(topc[0], 0u);

        // Normals: four texels per cell, texel 4k for cell k; the ramp tilts them toward -x.
        const std::vector<uint32_t> n = texels(HR::normNextTex);
        const float inv = 1.f / sqrtf(1.25f);
        const uint32_t slope = n[(size_t)(4 * 40) * 1024 + 4 * 120];
        EXPECT_NEAR(red(slope), packed(-0.5f * inv), 3);
        EXPECT_NEAR(green(slope), packed(inv), 3);
        EXPECT_NEAR(blue(slope), 128, 2);
        const uint32_t flat = n[(size_t)(4 * 200) * 1024 + 4 * 30];
        EXPECT_NEAR(red(flat), 128, 2);
        EXPECT_NEAR(green(flat), 255, 1);

        if (quality == 1)
        {
            EXPECT_TRUE(HR::aperTex && HR::aperPrevTex && HR::aperNextTex && HR::foamTex && HR::lavaTex);
        }
        else
        {
            EXPECT_EQ(HR::aperTex, nullptr);
            EXPECT_EQ(HR::foamTex, nullptr);
            EXPECT_EQ(HR::lavaTex, nullptr);
        }
        HR::release();
    }
}

// Every texel of the heights and colours, bit for bit, after a whole update and after one of a rectangle (which
// leaves the texels outside it as they were).
TEST_F(HmTextures, UpdatesCarryEveryCellExactly)
{
    start(0);
    uint32_t r = 12345;
    auto next = [&r] { return r = r * 1664525u + 1013904223u; };
    auto fill = [&] {
        for (int c = 0; c < HMAP_CELLS; c++)
        {
            hmap[c] = float(int(next() >> 8) - (1 << 23)) / 4096.f;
            (&water[0][0])[c].depth = (next() & 3) ? 0.f : float(int(next() >> 16) - 32768) / 8192.f;
            surface[c].color = next();
            surface[c].overlay = next();
        }
    };
    auto expect_texels = [&](int x0, int z0, int nx, int nz, const std::vector<float> &h0,
                             const std::vector<uint32_t> &c0, const std::vector<uint32_t> &t0) {
        const std::vector<float> h = texels_float(HR::hmapTex);
        const std::vector<uint32_t> colr = texels(HR::colrTex), topc = texels(HR::topcTex);
        int wrong = 0;
        for (int z = 0; z < 256; z++)
            for (int x = 0; x < 256; x++)
            {
                const int c = cellIndex(x, z);
                const bool in = x >= x0 && x < x0 + nx && z >= z0 && z < z0 + nz;
                const float eh = in ? hmap[c] + fabsf(waterCell(c).depth) : h0[(size_t)c * 4];
                const uint32_t ec = in ? surface[c].color : c0[c], et = in ? surface[c].overlay : t0[c];
                float got = h[(size_t)c * 4];
                wrong += memcmp(&got, &eh, sizeof(float)) != 0 || colr[c] != ec || topc[c] != et;
            }
        EXPECT_EQ(wrong, 0);
    };
    fill();
    prepare(0.f);
    expect_texels(0, 0, 256, 256, {}, {}, {});

    const std::vector<float> h0 = texels_float(HR::hmapTex);
    const std::vector<uint32_t> c0 = texels(HR::colrTex), t0 = texels(HR::topcTex);
    fill();
    ASSERT_EQ(dev_begin_scene(), DEV_OK);
    HR::updateHeights(37, 200, 100, 56);
    HR::updateColors(37, 200, 100, 56);
    ASSERT_EQ(dev_end_scene(), DEV_OK);
    expect_texels(37, 200, 100, 56, h0, c0, t0);
}

TEST_F(HmTextures, ApertureHoldsTheHorizonAtEveryShadowQuality)
{
    make_wall();
    start(1);
    // Out-of-range settings are clamped to the shaders that exist.
    for (int q : {0, 1, 2, 7, -3})
    {
        SCOPED_TRACE(q);
        land_shadow_quality = q;
        HR::setFullUpdate();
        prepare(0.f);
        const std::vector<uint32_t> a = texels(HR::aperNextTex);
        // From cell 58 the wall stands high toward +x; toward -x and along the wall (z) the land is open.
        const uint32_t by_wall = a[90 * 256 + 58];
        EXPECT_GT(red(by_wall), 200);
        EXPECT_LT(blue(by_wall), 4);
        EXPECT_LT(green(by_wall), 4);
        EXPECT_LT(alpha(by_wall), 4);
        // Farther away the wall rises less; on its top nothing is higher.
        EXPECT_LT(red(a[90 * 256 + 40]), red(by_wall));
        EXPECT_GT(red(a[90 * 256 + 40]), 40);
        EXPECT_LT(red(a[90 * 256 + 61]), 4);
    }
}

TEST_F(HmTextures, NormalsAndApertureBlendPreviousAndLatestByTheFrameFactor)
{
    start(1);
    prepare(0.f); // flat world: the latest state
    make_ramp();
    make_wall();
    HR::updateFluidMesh(0.05f);

    struct Step
    {
        float t;   // seconds since the update
        float f;   // expected blend of previous (flat) to latest
    } steps[] = {{0.025f, 0.5f}, {0.f, 0.f}, {0.05f, 1.f}, {0.0625f, 1.25f}};
    const float inv = 1.f / sqrtf(1.25f);
    for (const Step &s : steps)
    {
        SCOPED_TRACE(s.f);
        prepare(s.t);
        const uint32_t n = texels(HR::normTex)[(size_t)(4 * 40) * 1024 + 4 * 120];
        const float expect_x = 0.f + (-0.5f * inv - 0.f) * s.f, expect_y = 1.f + (inv - 1.f) * s.f;
        EXPECT_NEAR(red(n), packed(expect_x), 3);
        EXPECT_NEAR(green(n), std::min(packed(expect_y), 255), 3);
        const uint32_t a = texels(HR::aperTex)[90 * 256 + 58];
        const float wall = red(texels(HR::aperNextTex)[90 * 256 + 58]);
        EXPECT_NEAR(red(a), std::min(wall * s.f, 255.f), 3);
        // Heights show the latest state at once.
        EXPECT_FLOAT_EQ(texels_float(HR::hmapTex)[(size_t)(33 * 256 + 120) * 4], 10.f);
    }

    // A rebuild asked from outside (a new world, lost targets) starts both states at the new content: a frame
    // after it blends nothing of the world before.
    reset_world();
    HR::setFullUpdate();
    prepare(0.025f);
    const uint32_t n = texels(HR::normTex)[(size_t)(4 * 40) * 1024 + 4 * 120];
    EXPECT_NEAR(red(n), 128, 2);
    EXPECT_NEAR(green(n), 255, 1);
    EXPECT_LT(red(texels(HR::aperTex)[90 * 256 + 58]), 4);
}

TEST_F(HmTextures, FluidPassesWeighTheFlowLanesByTheResetPhase)
{
    start(1);
    // w is the weight of lanes 2-3: 1 where lanes 0-1 were just reset, 0 where lanes 2-3 were.
    struct Case
    {
        int phase;
        float f, w;
    } cases[] = {{20, 0.f, 1.f}, {19, 1.f, 1.f}, {0, 0.f, 0.f}, {39, 1.f, 0.f}, {10, 0.f, 0.5f}, {30, 0.5f, 0.475f}};
    for (const Case &c : cases)
    {
        HR::flowPhase = c.phase;
        ASSERT_EQ(dev_begin_scene(), DEV_OK);
        HR::renderLava(c.f);
        float lava[8];
        dev_get_ps_constants(12, lava, 2);
        HR::renderWater(c.f);
        float wat[8];
        dev_get_ps_constants(12, wat, 2);
        ASSERT_EQ(dev_end_scene(), DEV_OK);
        EXPECT_NEAR(lava[0], c.w, 1e-6f) << c.phase << " + " << c.f;
        EXPECT_NEAR(wat[0], c.w, 1e-6f) << c.phase << " + " << c.f;
        const float screen[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(lava[4 + k], screen[k]);
    }
}

// The map's pixel for cell (x, z): two map pixels per cell.
static uint32_t map_pixel(const std::vector<uint32_t> &m, int x, int z) { return m[(size_t)(2 * z) * 512 + 2 * x]; }

TEST_F(HmTextures, WorldMapShowsSurfaceWaterAndLava)
{
    for (int quality : {0, 1})
    {
        SCOPED_TRACE(quality ? "high" : "low");
        reset_world();
        for (int z = 0; z < 256; z++)
            for (int x = 0; x < 256; x++)
                surface[cellIndex(x, z)].color = x < 128 ? 0xFFC02020u : 0xFF2020C0u;
        start(quality);
        HR::setMapShown(true);
        prepare(0.f);
        const std::vector<uint32_t> dry = texels(HR::mapTex);
        const uint32_t red_land = map_pixel(dry, 30, 30), blue_land = map_pixel(dry, 220, 30);
        EXPECT_GT(red(red_land), 2 * blue(red_land));
        EXPECT_GT(blue(blue_land), 2 * red(blue_land));
        EXPECT_GT(red(red_land), 60) << "lit, not black";
        // A flat dry world is lit evenly: only the detail texture varies the colour.
        const uint32_t other = map_pixel(dry, 90, 200);
        EXPECT_NEAR(red(other), red(red_land), 40);

        // Fluid in pits, level with the land: the lighting stays as it was, only the fluid draws over it.
        hmap[cellIndex(60, 60)] = -2.f;
        cell_water(60, 60).depth = 2.f;
        hmap[cellIndex(190, 190)] = -1.f;
        cell_water(190, 190).depth = -1.f;
        HR::setFullUpdate();
        prepare(0.f);
        const std::vector<uint32_t> wet = texels(HR::mapTex);
        const uint32_t lake = map_pixel(wet, 60, 60), lake_dry = map_pixel(dry, 60, 60);
        EXPECT_GT(blue(lake), blue(lake_dry) + 40);
        EXPECT_LT(red(lake), red(lake_dry));
        const uint32_t lava = map_pixel(wet, 190, 190), lava_dry = map_pixel(dry, 190, 190);
        EXPECT_GT(red(lava), red(lava_dry) + 60);
        EXPECT_GT(green(lava), green(lava_dry) + 20);
        // Only the four quads around each wet cell change.
        int changed_far = 0;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
            {
                const bool near_lake = abs(x - 120) <= 2 && abs(y - 120) <= 2;
                const bool near_lava = abs(x - 380) <= 2 && abs(y - 380) <= 2;
                if (!near_lake && !near_lava && wet[(size_t)y * 512 + x] != dry[(size_t)y * 512 + x])
                    changed_far++;
            }
        EXPECT_EQ(changed_far, 0);

        // Not shown, the map waits; shown again, it is drawn at once as an update would draw it.
        HR::setMapShown(false);
        cell_water(60, 60).depth = 0.f;
        HR::updateFluidMesh(0.05f);
        prepare(0.f);
        EXPECT_EQ(texels(HR::mapTex), wet);
        HR::setMapShown(true);
        prepare(0.02f);
        const std::vector<uint32_t> shown = texels(HR::mapTex);
        EXPECT_NE(shown, wet);
        HR::setFullUpdate();
        prepare(0.f);
        EXPECT_EQ(texels(HR::mapTex), shown);
        HR::setMapShown(false);
        HR::release();
    }
}

// Normals, aperture and their blends drawn only where the heights changed come out bit for bit as whole rebuilds
// after every update make them: changes across the wrapped edges, scattered cells, updates that change nothing,
// two updates before one frame, a new shadow quality, and frame factors past 1.
TEST_F(HmTextures, ChangedTilesGiveTheTexturesOfWholeRebuilds)
{
    auto hash = [](const std::vector<uint32_t> &v) {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t x : v)
            h = (h ^ x) * 1099511628211ull;
        return h;
    };
    auto run = [&](int quality, bool track) {
        reset_world();
        for (int z = 0; z < 256; z++)
            for (int x = 0; x < 256; x++)
                hmap[cellIndex(x, z)] = 12.f * sinf(float(x) * 0.1f) * cosf(float(z) * 0.07f) + 0.01f * float(x ^ z);
        land_shadow_quality = 2;
        game_rnd_seed = 99;
        start(quality);
        HR::trackChanges = track;
        prepare(0.f);
        std::vector<uint64_t> out;
        uint32_t r = 777;
        auto rnd = [&r](int n) { return int(((r = r * 1664525u + 1013904223u) >> 8) % unsigned(n)); };
        for (int e = 0; e < 7; e++)
        {
            switch (e)
            {
            case 0: // across both wrapped edges
                for (int z = -3; z <= 3; z++)
                    for (int x = -4; x <= 2; x++)
                        hmap[cellIndex(x, z)] += 5.f;
                break;
            case 1: // water and lava on single cells
                cell_water(60, 0).depth = 1.5f;
                cell_water(128, 255).depth = -0.75f;
                break;
            case 3:
                land_shadow_quality = 1;
                hmap[cellIndex(10, 200)] = -20.f;
                break;
            case 4: // two updates before the next frame
                hmap[cellIndex(100, 100)] += 3.f;
                HR::updateFluidMesh(0.05f);
                hmap[cellIndex(180, 40)] -= 3.f;
                break;
            case 5:
                for (int k = 0; k < 40; k++)
                    hmap[cellIndex(rnd(256), rnd(256))] += float(rnd(9) - 4);
                break;
            default: // nothing changes
                break;
            }
            HR::updateFluidMesh(0.05f);
            for (float t : {0.f, 0.02f, 0.04f, 0.06f})
            {
                prepare(t);
                std::vector<Texture *> texs = {HR::normTex, HR::normPrevTex, HR::normNextTex};
                if (quality == 1)
                    texs.insert(texs.end(), {HR::aperTex, HR::aperPrevTex, HR::aperNextTex});
                for (Texture *tex : texs)
                    out.push_back(hash(texels(tex)));
            }
        }
        HR::trackChanges = true;
        HR::release();
        return out;
    };
    for (int quality : {0, 1})
    {
        SCOPED_TRACE(quality ? "high" : "low");
        const std::vector<uint64_t> whole = run(quality, false), tracked = run(quality, true);
        ASSERT_EQ(whole.size(), tracked.size());
        for (size_t i = 0; i < whole.size(); i++)
            EXPECT_EQ(whole[i], tracked[i]) << "texture " << i;
    }
}

TEST_F(HmTextures, HorizonContinuesTheLandWithoutAGap)
{
    reset_world(2.f);
    for (int c = 0; c < HMAP_CELLS; c++)
        surface[c].color = 0xFF60A040u;
    set_sky(vec4f(0, 1, 0, 0), vec4f(0, 0, 0, 0), vec4f(1, 1, 1, 0));
    start(1);
    set_camera(0.3f, 300.f, 0.4f);
    prepare(0.f);

    Texture *target = create_render_texture(0, 0, 1);
    ASSERT_TRUE(target);
    ASSERT_EQ(dev_begin_scene(), DEV_OK);
    set_render_target(target, 0, true);
    clear_view(D3dColor{0u});
    set_view(vec4f(0.3f, 300.f, 0.4f, 1), vec4f(0.3f, 0.f, 0.4f, 1), 110.f, 2000.f, W, H);
    set_zenable(true);
    set_zwrite(true);
    HR::renderLand(0.f);
    HR::renderLava(0.f);
    HR::renderWater(0.f);
    HR::renderHorizon();
    ASSERT_EQ(dev_end_scene(), DEV_OK);
    const std::vector<uint32_t> px = texels(target);
    destroy_texture(target);

    // From above, cell distance r from the camera is r / 298 * (H / 2) / tan(55 deg) pixels from the centre.
    const float scale = (H / 2) / (298.f * tanf(55.f * 3.14159265f / 180.f));
    auto ring_mean = [&](float r0, float r1, int &holes) {
        double sum[3] = {0, 0, 0};
        int n = 0;
        holes = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
            {
                const float r = hypotf(x + 0.5f - W / 2, y + 0.5f - H / 2) / scale;
                if (r < r0 || r >= r1)
                    continue;
                const uint32_t c = px[(size_t)y * W + x];
                if (alpha(c) == 0)
                    holes++;
                sum[0] += red(c), sum[1] += green(c), sum[2] += blue(c);
                n++;
            }
        return std::array<double, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
    };
    int holes_land = 0, holes_join = 0, holes_horizon = 0;
    const auto land = ring_mean(90.f, 118.f, holes_land);
    ring_mean(118.f, 140.f, holes_join);
    const auto horizon = ring_mean(140.f, 250.f, holes_horizon);
    EXPECT_EQ(holes_land + holes_join + holes_horizon, 0) << "sky showing through";
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(horizon[k], land[k], 0.12 * land[k] + 3) << "channel " << k;
    EXPECT_GT(land[1], 100.0);
}

} // namespace
