// The object shadows drawn by dr_shadow.sh: a ball over a flat ground rebuilt from a packed-depth gbuf1 darkens the
// ground on its side away from the sun, and nothing else; without balls the target stays white.
#include "fxTest.h"

#include "render/objShadows.h"

using namespace fx_test;

namespace
{

class ShadowPixels : public FxGpu
{
protected:
    Texture *depth = nullptr, *shadow = nullptr;
    int QW = 0, QH = 0;
    vec4f rays[3];

    void SetUp() override
    {
        FxGpu::SetUp();
        if (HasFatalFailure())
            return;
        init_shadows(1);
        QW = W / 4, QH = H / 4;
        shadow = create_render_texture(QW, QH, 1);
        ASSERT_TRUE(shadow);
        // The far-plane rays of the camera, as the deferred path sets them.
        const float far = 512.f;
        rays[0] = cur_view_itm.row[0] * (far / proj.row[0].x());
        rays[1] = cur_view_itm.row[1] * (far / proj.row[1].y());
        rays[2] = cur_view_itm.row[2] * far;
        // gbuf1 of the ground y = 0: view depth / far of the point each quarter-size pixel sees, in 24 bits.
        depth = create_managed_texture(QW, QH);
        ASSERT_TRUE(depth);
        int pitch = 0;
        uint8_t *bits = (uint8_t *)lock_texture(depth, &pitch, true);
        ASSERT_TRUE(bits);
        for (int y = 0; y < QH; y++)
            for (int x = 0; x < QW; x++)
            {
                const float cx = (x + 0.5f) / QW * 2.f - 1.f, cy = 1.f - (y + 0.5f) / QH * 2.f;
                const vec4f ray = rays[0] * cx + rays[1] * cy + rays[2];
                float d = ray.y() < 0.f ? -eye.y() / ray.y() : 1.f;
                d = d > 1.f ? 1.f : d;
                const uint32_t v = uint32_t(lroundf(d * 16777215.f));
                uint8_t *p = bits + y * pitch + x * 4; // B, G, R, A
                p[0] = uint8_t(v & 255), p[1] = uint8_t((v >> 8) & 255), p[2] = uint8_t(v >> 16), p[3] = 255;
            }
        unlock_texture(depth);
    }

    void TearDown() override
    {
        close_shadows();
        destroy_texture(depth);
        destroy_texture(shadow);
        FxGpu::TearDown();
    }

    std::vector<uint32_t> read(Texture *t)
    {
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_surface_level(t->tex, 0, &s), DEV_OK);
        std::vector<uint32_t> out((size_t)QW * QH);
        EXPECT_EQ(dev_read_surface(s, 0, 0, QW, QH, DEVREAD_BGRA8, out.data()), DEV_OK);
        return out;
    }

    std::vector<uint32_t> draw(bool ball) { return draw_balls(ball ? std::vector<vec4f>{vec4f(0, 1, 0, 1)} : std::vector<vec4f>{}); }

    // Balls of (centre, radius).
    std::vector<uint32_t> draw_balls(const std::vector<vec4f> &balls)
    {
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        set_render_target(shadow, 0, false);
        set_zenable(false);
        set_zwrite(false);
        set_texture(9, depth);
        set_texture_filter(9, false);
        set_texture_address(9, TEX_CLAMP, -1, -1);
        const float uv[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
        set_vs_consts(VSR_CLIP_TO_UV, uv, 1);
        set_vs_consts(VSR_FAR_RIGHT, (const float *)rays, 3);
        const vec4f sun = fx_sun_dir;
        set_ps_consts(PSR_SUN, (const float *)&sun, 1);
        start_render_shadows();
        for (const vec4f &b : balls)
            render_shadow_ball(vec4f(b.x(), b.y(), b.z(), 1), b.w());
        end_render_shadows();
        EXPECT_EQ(dev_end_scene(), DEV_OK);
        set_texture(9, nullptr);
        return read(shadow);
    }

    void quarter_pixel(vec4f p, int &x, int &y) const
    {
        project(p, x, y);
        x /= 4;
        y /= 4;
    }
};

TEST_F(ShadowPixels, ABallDarkensTheGroundAwayFromTheSun)
{
    const std::vector<uint32_t> none = draw(false);
    for (uint32_t c : none)
        ASSERT_EQ(c & 0xffffffu, 0xffffffu) << "no balls: fully lit";

    const std::vector<uint32_t> lit = draw(true);
    // Where the sun's ray through the ball's centre meets the ground; a point well to the sun's side.
    const vec4f sun = fx_sun_dir;
    const vec4f under = vec4f(0, 1, 0, 1) - vec4f(sun.x(), sun.y(), sun.z(), 0) * (1.f / sun.y());
    int x, y;
    quarter_pixel(under, x, y);
    EXPECT_LT(red(lit[size_t(y) * QW + x]), 160) << "the shadow at " << x << "," << y;
    quarter_pixel(vec4f(3, 0, 2, 1), x, y);
    EXPECT_GT(red(lit[size_t(y) * QW + x]), 240) << "lit on the sun's side";
    EXPECT_EQ(red(lit[0]), 255) << "far from the ball";
    int dark = 0;
    for (uint32_t c : lit)
        dark += red(c) < 200;
    EXPECT_GT(dark, 4);
    EXPECT_LT(dark, QW * QH / 4) << "a patch, not the whole ground";
    std::vector<uint32_t> big;
    for (int yy = 0; yy < H; yy++)
        for (int xx = 0; xx < W; xx++)
            big.push_back(lit[size_t(yy / 4) * QW + xx / 4]);
    keep(big, "shadow");
}

// The blur drawn only over the tiles that hold a ball gives the target the blur over the whole of it gives, also
// over a scratch target full of other values, for balls in the middle, at the borders and corners, and none.
TEST_F(ShadowPixels, TheBlurOverTheBallTilesEqualsTheWholeBlur)
{
    Shader *blur = create_shader("dr_shadow_blur.sh", nullptr);
    ASSERT_TRUE(blur);
    Texture *scratch = create_render_texture(QW, QH, 1);
    ASSERT_TRUE(scratch);
    const std::vector<std::vector<vec4f>> cases = {
        {}, {vec4f(0, 1, 0, 1)}, {vec4f(-9, 1, 4, 1.5f), vec4f(9, 1, 4, 1.5f)}, {vec4f(0, 0.5f, 22, 2)}};
    for (size_t c = 0; c < cases.size(); c++)
    {
        SCOPED_TRACE(c);
        std::vector<uint32_t> got[2];
        for (bool whole : {true, false})
        {
            draw_balls(cases[c]);
            set_render_target(scratch, 0, false);
            clear_view_color(0xff123456u);
            EXPECT_EQ(dev_begin_scene(), DEV_OK);
            const float uv[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
            set_vs_consts(VSR_CLIP_TO_UV, uv, 1);
            blur_shadows(blur, shadow, scratch, float(W), float(H), whole);
            EXPECT_EQ(dev_end_scene(), DEV_OK);
            got[whole] = read(shadow);
        }
        EXPECT_EQ(got[0], got[1]);
        int shaded = 0;
        for (uint32_t p : got[1])
            shaded += (p & 0xffffffu) != 0xffffffu;
        EXPECT_EQ(shaded > 0, !cases[c].empty());
    }
    destroy_texture(scratch);
}

} // namespace
