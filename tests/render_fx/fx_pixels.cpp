// Effects drawn by the game's shaders: particles, trails and bolts over a known background, both effects paths.
#include "fxTest.h"

using namespace fx_test;

namespace
{

// Draws real effects into the scene image and judges the pixels by thresholds, because exact
// blended values depend on textures and rounding. Effects are added first, then drawn by frame,
// and the picture is read afterwards. The last test bypasses frame and drives the vertex writer
// itself to count instances.
class FxPixels : public FxGpu
{
};

TEST_F(FxPixels, GlowParticleLightsTheScene)
{
    add_glow_particle(vec4f(0, 0, 0, 1), v_zero(), v_zero(), 1.f, 0.f, 2.f, D3dColor(0xffff4020u), 0, 128, 128, 0,
                      0, nullptr, nullptr, nullptr);
    frame(0xff202020u);
    std::vector<uint32_t> px = pixels();
    keep(px, "glow");
    int x, y;
    project(vec4f(0, 0, 0, 1), x, y);
    const uint32_t c = at(px, x, y);
    // The particle is orange-red over dark grey, so red must climb from 0x20 to above 200 while
    // blue stays low. The corner pixel shows that the rest is left alone.
    EXPECT_GT(red(c), 200) << std::hex << c;
    EXPECT_LT(blue(c), 120) << std::hex << c;
    EXPECT_EQ(at(px, 5, 5), 0xff202020u);
}

TEST_F(FxPixels, BothEffectsPathsGiveTheSamePicture)
{
    add_glow_particle(vec4f(-3, 1, 0, 1), v_zero(), v_zero(), 1.f, 0.f, 3.f, D3dColor(0xffffa040u), 0, 128, 128, 0, 0,
                      nullptr, nullptr, nullptr);
    add_blend_particle(vec4f(3, 1, 0, 1), v_zero(), v_zero(), 1.f, 0.f, 3.f, D3dColor(0xc0202020u), 0, 0, 128, 0, 0,
                       nullptr, nullptr, nullptr);
    // The returned handle ties the six later points to this trail, which then runs from (-6, -3)
    // to (6, -1.2).
    const int t = add_trail_fx(vec4f(-6, -3, 0, 1), v_zero(), vec4f(0, 0.4f, 0, 0), 0.6f, D3dColor(0xff40ff80u));
    for (int i = 1; i <= 6; i++)
        add_trail_point(t, vec4f(-6.f + 2.f * float(i), -3.f + 0.3f * float(i), 0, 1), v_zero(), vec4f(0, 0.4f, 0, 0));
    add_lightning_fx(vec4f(0, 6, 0, 1), vec4f(1, -1, 0, 1), v_zero(), 0.3f, 1.f, 0.f, 1.f, D3dColor(0xffc0d0ffu), 12);
    for (int i = 0; i < 8; i++)
        update_lightning_fx(0.05f); // the bolt's lit window half way along

    frame(0xff406080u, 0.025f);
    const std::vector<uint32_t> one = pixels();
    // Background and time are the same as in the first frame, so the path is the intended
    // difference. TearDown resets the flag.
    fx_force_two_targets = true;
    frame(0xff406080u, 0.025f);
    const std::vector<uint32_t> two = pixels();
    keep(one, "paths_single");
    keep(two, "paths_two");

    int changed = 0, worst = 0;
    for (size_t i = 0; i < one.size(); i++)
    {
        changed += one[i] != 0xff406080u;
        for (int shift : {0, 8, 16})
        {
            // Compares blue, green and red one by one; alpha is left out.
            const int d = abs(int((one[i] >> shift) & 255) - int((two[i] >> shift) & 255));
            worst = d > worst ? d : worst;
        }
    }
    // Two empty pictures would also match, so this makes sure that something was drawn.
    EXPECT_GT(changed, 2000) << "the effects cover part of the picture";
    EXPECT_LE(worst, 4) << "the two paths differ by rounding only";
    // The blend particle darkens (coverage), the glow brightens.
    int x, y;
    project(vec4f(3, 1, 0, 1), x, y);
    // The background's red is 0x40, so the dark particle must fall below it and the glow rise well
    // above.
    EXPECT_LT(red(at(one, x, y)), 0x40);
    project(vec4f(-3, 1, 0, 1), x, y);
    EXPECT_GT(red(at(one, x, y)), 0xa0);
}

static std::vector<int> flushed;
// Takes the place of the draw callback: it notes the count and draws nothing.
static void count_instances(int count, int) { flushed.push_back(count); }

TEST_F(FxPixels, InstancesFlushEvery1638)
{
    for (int i = 0; i < 2000; i++)
        add_glow_particle(vec4f(0, 0, 0, 1), v_zero(), v_zero(), 1.f, 0.f, 1.f, D3dColor(~0u), 0, 128, 128, 0, 0,
                          nullptr, nullptr, nullptr);
    ASSERT_EQ(dev_begin_scene(), DEV_OK);
    flushed.clear();
    common_vb_writer.start(count_instances, 0);
    glow_particles.render(0.f, 0.f);
    // Sends the last, partly filled batch of 2000 - 1638 = 362 instances, which no full buffer
    // would have triggered.
    common_vb_writer.flush(true);
    ASSERT_EQ(dev_end_scene(), DEV_OK);
    EXPECT_EQ(flushed, (std::vector<int>{1638, 362}));
}

} // namespace
