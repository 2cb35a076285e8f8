// Effects drawn by the game's shaders: particles, trails and bolts over a known background, both effects paths.
#include "fxTest.h"

using namespace fx_test;

namespace
{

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
    EXPECT_GT(red(c), 200) << std::hex << c;
    EXPECT_LT(blue(c), 120) << std::hex << c;
    EXPECT_EQ(at(px, 5, 5), 0xff202020u);
}

} // namespace
