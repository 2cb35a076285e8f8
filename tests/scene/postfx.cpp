// The final pass and the anti-aliasing passes drawn under Xvfb: an exact copy without effects, the frame colour
// of the post-effect, a hard staircase softened while straight edges stay sharp, and the pointer exchanges.
#include "sceneTest.h"

namespace scene_test
{

static std::vector<uint32_t> pattern(int w, int h)
{
    std::vector<uint32_t> px((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px[(size_t)y * w + x] = 0xff000000u | uint32_t(x * 2) << 16 | uint32_t(y * 4) << 8 | uint32_t((x * 7 + y * 3) & 255);
    return px;
}

TEST_F(PostfxTest, WithoutEffectsTheSceneImageIsCopiedExactly)
{
    std::vector<uint32_t> src = pattern(W, H);
    set_scene_image(src);
    Texture *scratch[4] = {scene_gbuf2_tex, scene_gbuf1_tex, scene_copy_tex, scene_color_tex};
    Texture *image = scene_image_tex;

    struct Case
    {
        const char *what;
        bool postfx, wireframe;
    } cases[] = {{"post-effects off", false, false}, {"wireframe forces the plain copy", true, true}};
    for (const Case &c : cases)
    {
        use_postfx = c.postfx;
        use_wireframe = c.wireframe;
        postfx_frame_color = vec4f(1, 0, 0, 1); // the plain copy ignores the frame colour
        std::vector<uint32_t> out = run_postfx();
        int wrong = 0;
        for (size_t i = 0; i < out.size(); i++)
            wrong += (out[i] | 0xff000000u) != src[i];
        EXPECT_EQ(wrong, 0) << c.what << ": no shift, flip or filtering";
        EXPECT_EQ(out[0] & 0xffffff, src[0] & 0xffffff) << c.what;
        EXPECT_EQ(out[(H - 1) * W + W - 1] & 0xffffff, src[(H - 1) * W + W - 1] & 0xffffff) << c.what;
    }
    EXPECT_EQ(scene_image_tex, image) << "no anti-aliasing: nothing exchanged";
    EXPECT_EQ(scene_gbuf2_tex, scratch[0]);
    EXPECT_EQ(scene_gbuf1_tex, scratch[1]);
    EXPECT_EQ(scene_copy_tex, scratch[2]);
    EXPECT_EQ(scene_color_tex, scratch[3]);
}

TEST_F(PostfxTest, PostEffectLaysTheFrameColourOverTheImage)
{
    set_scene_image(std::vector<uint32_t>((size_t)W * H, 0xff808080u));
    use_postfx = true;

    postfx_frame_color = vec4f(0, 0, 1, 1);
    std::vector<uint32_t> out = run_postfx();
    for (uint32_t p : {out[0], out[W / 2 + H / 2 * W], out.back()})
        EXPECT_EQ(p & 0xffffff, 0x0000ffu) << std::hex << p;

    postfx_frame_color = vec4f(0, 0, 0, 0);
    out = run_postfx();
    uint32_t centre = out[W / 2 + H / 2 * W], corner = out[0];
    EXPECT_NEAR(channel(centre, 16), 0x80, 12) << "the effect keeps the image recognisable";
    EXPECT_EQ(channel(centre, 16), channel(centre, 0)) << "grey stays grey";
    EXPECT_LT(channel(corner, 8), channel(centre, 8)) << "vignette";

    postfx_frame_color = vec4f(1, 0, 0, 0.5f);
    out = run_postfx();
    centre = out[W / 2 + H / 2 * W];
    EXPECT_GT(channel(centre, 16), 0xb8);
    EXPECT_LT(channel(centre, 8), 0x48);
}

// White above a staircase of one-pixel steps every four columns, black below; a straight edge across the
// whole width lower down.
static std::vector<uint32_t> staircase(int w, int h)
{
    std::vector<uint32_t> px((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            bool white = y < 44 ? y < 8 + x / 4 : y < 54;
            px[(size_t)y * w + x] = white ? 0xffffffffu : 0xff000000u;
        }
    return px;
}

TEST_F(PostfxTest, AntiAliasingSoftensAStaircaseAndKeepsStraightEdges)
{
    grab_scene_image();
    std::vector<uint32_t> src = staircase(W, H);
    set_scene_image(src);
    Texture *image = scene_image_tex, *gbuf1 = scene_gbuf1_tex;
    use_ppaa = true;
    std::vector<uint32_t> out = run_postfx();

    int softened = 0, changed_far = 0;
    for (int y = 0; y < 44; y++)
        for (int x = 0; x < W; x++)
        {
            int v = channel(out[(size_t)y * W + x], 8);
            int edge_y = 8 + x / 4;
            if (y == edge_y || y == edge_y - 1)
                softened += v > 20 && v < 235;
            else if (y < edge_y - 2 || y > edge_y + 1)
                changed_far += v != channel(src[(size_t)y * W + x], 8);
        }
    EXPECT_GT(softened, 40) << "pixels on both sides of the steps blend";
    EXPECT_EQ(changed_far, 0) << "pixels away from edges are untouched";

    // The middle of the long straight edge stays hard.
    for (int x = 40; x < 88; x++)
    {
        EXPECT_EQ(channel(out[53 * W + x], 8), 255) << x;
        EXPECT_EQ(channel(out[54 * W + x], 8), 0) << x;
    }

    // The smoothed image became the scene image by a pointer exchange with the scratch target...
    EXPECT_EQ(scene_image_tex, gbuf1);
    EXPECT_EQ(scene_gbuf1_tex, image);
    // ...and UI images follow the name, never the scratch texture that the passes draw into next.
    EXPECT_EQ(ui_image_state.currentTexture(), scene_image_tex);
}

} // namespace scene_test
