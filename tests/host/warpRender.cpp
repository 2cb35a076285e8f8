// The warp effect drawn under Xvfb: a frame without a time step leaves the last frame as it was; later frames
// swirl it and fade it towards white.
#include "scene/sceneTest.h"

#include "game/mainMenu.h"
#include "render/d3d_shaders.h"

// The GL driver keeps allocations the leak checker cannot trace; the fixture checks the shared heap instead.
extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

namespace scene_test
{

TEST_F(PostfxTest, WarpFramesDistortThePreviousFrame)
{
    std::vector<uint32_t> src((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            src[(size_t)y * W + x] = (x / 8 + y / 8) % 2 ? 0xff2040c0u : 0xff102010u;
    set_scene_image(src);
    init_warp_effect();
    ASSERT_TRUE(warp_effect_shader);

    WarpMode warp;
    warp.enter(nullptr);
    warp.firstFrame = false; // the first frame draws the world; here the scene image stands in for it

    auto frame = [&](float t) {
        dev_begin_scene();
        warp.render(t);
        dev_end_scene();
        int w, h;
        return read_pixels(nullptr, w, h);
    };
    auto brightness = [](const std::vector<uint32_t> &px) {
        double sum = 0;
        for (uint32_t p : px)
            sum += channel(p, 16) + channel(p, 8) + channel(p, 0);
        return sum / double(px.size());
    };

    // Closer than 0.01 s to the reference: no step, the image stays.
    std::vector<uint32_t> out = frame(0.005f);
    int changed = 0;
    for (size_t i = 0; i < out.size(); i++)
        changed += (out[i] | 0xff000000u) != src[i];
    EXPECT_EQ(changed, 0);

    double before = brightness(src);
    for (int update = 0; update < 10; update++)
    {
        out = frame(0.03f);
        warp.update(0.05f);
    }
    changed = 0;
    for (size_t i = 0; i < out.size(); i++)
        changed += (out[i] | 0xff000000u) != src[i];
    EXPECT_GT(changed, int(out.size()) / 4);
    EXPECT_GT(brightness(out), before + 20.0);
    EXPECT_GT(warp.effectTime, 0.2f);

    release_warp_effect();
}

} // namespace scene_test
