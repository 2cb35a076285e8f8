// Drawing through the device: pixel conventions, texturing, vertex data, render states, depth, culling,
// viewports and clears, instancing, render-target formats and copies.
#include "gpuTest.h"

#include <cmath>

namespace gpu_test
{
namespace
{

int channel(uint32_t c, int shift) { return (int)((c >> shift) & 255); }

// Per-channel distance of two 0xAARRGGBB colours.
int color_diff(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs(channel(a, s) - channel(b, s)));
    return d;
}

void full_screen_constants(int w, int h)
{
    float c16[4] = {0.5f, -0.5f, 0.5f + 0.5f / w, 0.5f + 0.5f / h};
    set_vs_consts(16, c16, 1);
}

class Draw : public Gpu
{
protected:
    Shader *color_sh = nullptr, *tex_sh = nullptr, *const_sh = nullptr;

    void SetUp() override
    {
        Gpu::SetUp();
        color_sh = create_shader("draw.sh", nullptr);
        tex_sh = create_shader("draw.sh", "TEX\0 1\0");
        const_sh = create_shader("draw.sh", "CONST\0 1\0");
        set_cull_mode(0);
    }

    Texture *target(int kind = 1, int w = W, int h = H, bool z = false)
    {
        Texture *t = create_render_texture(w, h, kind);
        EXPECT_TRUE(t);
        set_render_target(t, 0, z);
        return t;
    }
};

/* ---------------- pixel conventions ---------------- */

// The full-screen pass with the half-texel constant reproduces its source texel for texel, with point and
// with linear filtering, into a render target and into the back buffer, and the top row stays on top.
TEST_F(Draw, FullScreenPassCopiesExactly)
{
    Shader *copy = create_shader("copy.sh", nullptr);
    std::vector<uint32_t> src_px = pattern(W, H);
    Texture *src = make_texture(W, H, src_px);
    Texture *rt = create_render_texture(W, H, 1);
    ASSERT_TRUE(rt);
    for (bool linear : {false, true})
        for (Texture *dst : {rt, (Texture *)nullptr})
        {
            SCOPED_TRACE(std::string(linear ? "linear" : "point") + (dst ? " into a target" : " into the back buffer"));
            if (dst)
                set_render_target(dst, 0, false);
            else
                restore_render_target();
            clear_view_color(0);
            set_shader(copy);
            set_texture(0, src);
            set_texture_filter(0, linear);
            set_texture_address(0, 1, -1, -1);
            full_screen_constants(W, H);
            draw_postfx();
            std::vector<uint32_t> out = pixels(dst);
            int worst = 0, at = -1;
            for (size_t i = 0; i < out.size(); i++)
            {
                int d = color_diff(out[i] | 0xff000000u, src_px[i]);
                if (d > worst)
                    worst = d, at = (int)i;
            }
            // Linear filtering at a texel centre may round by one step; half a texel off would blend neighbours.
            EXPECT_LE(worst, linear ? 1 : 0) << "at pixel " << at % W << "," << at / W;
        }
    // The back buffer still holds the frame after the present, and copies keep its orientation.
    present_frame();
    std::vector<uint32_t> after = pixels();
    EXPECT_EQ(after[0] | 0xff000000u, src_px[0] | 0xff000000u);
    Texture *copy_dst = create_render_texture(W, H, 1);
    ASSERT_TRUE(copy_backbuffer_to_texture(copy_dst));
    std::vector<uint32_t> copied = pixels(copy_dst);
    for (int y : {0, H - 1})
        for (int x : {0, W - 1})
            EXPECT_EQ(copied[y * W + x] | 0xff000000u, after[y * W + x] | 0xff000000u) << x << "," << y;
    copy_texture(copy_dst, rt);
    EXPECT_EQ(pixels(rt), copied);
}

// A quad drawn on pixel edges (Direct3D's -0.5) covers exactly its pixels and samples each texel in blocks.
TEST_F(Draw, TexturedQuadSamplesTheRightTexels)
{
    std::vector<uint32_t> tp = pattern(4, 4);
    Texture *tex = make_texture(4, 4, tp);
    Texture *rt = target();
    clear_view_color(0xff000000);
    set_shader(tex_sh);
    set_texture(0, tex);
    set_texture_filter(0, false);
    pixel_space();
    draw_rect(1.5f, 2.5f, 9.5f, 10.5f, 0xffffffff);
    std::vector<uint32_t> out = pixels(rt);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++)
        {
            bool inside = x >= 2 && x < 10 && y >= 3 && y < 11;
            uint32_t want = inside ? tp[((y - 3) / 2) * 4 + (x - 2) / 2] : 0xff000000u;
            ASSERT_EQ(out[y * W + x], want) << x << "," << y;
        }
}

// Coordinates from -0.5 to 1.5 over 16 pixels reach texels -2..5 of a 4-texel row.
TEST_F(Draw, AddressModesOutsideTheTexture)
{
    std::vector<uint32_t> tp = pattern(4, 4);
    Texture *tex = make_texture(4, 4, tp);
    struct Case
    {
        const char *name;
        int u, v, w;
        int (*map_u)(int), (*map_v)(int); // texel index, or -1 for the border colour
    } cases[] = {
        {"clamp all", 1, -1, -1, [](int i) { return i < 0 ? 0 : i > 3 ? 3 : i; }, [](int i) { return i < 0 ? 0 : i > 3 ? 3 : i; }},
        {"wrap, border, border", 0, 2, -1, [](int i) { return (i + 4) % 4; }, [](int i) { return i < 0 || i > 3 ? -1 : i; }},
        {"border takes u's mode", 2, -1, -1, [](int i) { return i < 0 || i > 3 ? -1 : i; }, [](int i) { return i < 0 || i > 3 ? -1 : i; }},
    };
    Texture *rt = target();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        clear_view_color(0x12345678);
        set_shader(tex_sh);
        set_texture(0, tex);
        set_texture_filter(0, false);
        set_texture_address(0, c.u, c.v, c.w);
        pixel_space();
        draw_rect(-0.5f, -0.5f, 15.5f, 15.5f, 0xffffffff, -0.5f, -0.5f, 1.5f, 1.5f);
        std::vector<uint32_t> out = pixels(rt);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
            {
                int tu = c.map_u((int)std::floor(-2 + (x + 0.5) / 2)), tv = c.map_v((int)std::floor(-2 + (y + 0.5) / 2));
                uint32_t want = (tu < 0 || tv < 0) ? 0u : tp[tv * 4 + tu];
                ASSERT_EQ(out[y * W + x], want) << x << "," << y;
            }
    }
}

/* ---------------- vertex data ---------------- */

TEST_F(Draw, VertexColoursAndIndexedDraws)
{
    Texture *rt = target();
    clear_view_color(0);
    set_shader(color_sh);
    pixel_space();
    // D3DCOLOR 0xAARRGGBB: 0xFF0000FF is blue, whatever the memory order.
    draw_rect(-0.5f, -0.5f, 3.5f, 3.5f, 0xff0000ffu);
    draw_rect(3.5f, -0.5f, 7.5f, 3.5f, 0x80ff8000u);
    EXPECT_EQ(pixel(1, 1, rt), 0xff0000ffu);
    EXPECT_EQ(pixel(5, 1, rt), 0x80ff8000u);

    // Two rectangles in one buffer written through a lock of size 0 (to the end); the index list names the
    // first one, and the base vertex moves it onto the second.
    VertexBuffer *vb = create_vb(8 * sizeof(Vertex), 1);
    IndexBuffer *ib = create_ib(6, 1);
    ASSERT_TRUE(vb && ib);
    Vertex *v = (Vertex *)lock_vb(vb, 0, 0);
    ASSERT_TRUE(v);
    const float rects[2][2] = {{9.5f, 9.5f}, {19.5f, 9.5f}};
    for (int r = 0; r < 2; r++)
    {
        float x = rects[r][0], y = rects[r][1];
        uint32_t c = r ? 0xff00ff00u : 0xffff0000u;
        v[r * 4 + 0] = {x, y, 0.5f, c, 0, 0};
        v[r * 4 + 1] = {x + 6, y, 0.5f, c, 1, 0};
        v[r * 4 + 2] = {x, y + 6, 0.5f, c, 0, 1};
        v[r * 4 + 3] = {x + 6, y + 6, 0.5f, c, 1, 1};
    }
    unlock_vb(vb);
    uint16_t *idx = (uint16_t *)lock_ib(ib, 0, 0);
    ASSERT_TRUE(idx);
    const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
    memcpy(idx, quad, sizeof(quad));
    unlock_ib(ib);
    set_vertex_decl(get_vertex_decl(vertex_format));
    set_vb(0, vb, 0, sizeof(Vertex));
    set_ib(ib);
    draw_indexed(PT_TRIANGLELIST, 4, 0, 4, 0, 2);
    EXPECT_EQ(pixel(12, 12, rt), 0u) << "the first rectangle must not be drawn";
    EXPECT_EQ(pixel(22, 12, rt), 0xff00ff00u);
    // A primitive count of 0 draws nothing, even with nothing valid bound.
    set_ib(nullptr);
    draw_indexed(PT_TRIANGLELIST, 0, 0, 4, 0, 0);
    draw_prim(PT_TRIANGLELIST, 0, 0);
}

/* ---------------- render states ---------------- */

TEST_F(Draw, BlendModesOverAKnownBackground)
{
    const uint32_t background = 0x80404040u, source = 0x80ff8000u;
    struct Case
    {
        const char *name;
        void (*state)();
        uint32_t want;
    } cases[] = {
        {"none", set_blend_none, 0x80ff8000u},
        {"additive", set_blend_additive, 0xffffc040u},
        {"smooth add", set_blend_smooth_add, 0xc0ffa040u},
        {"alpha", set_blend_alpha, 0x80a06020u},
        {"pre-multiplied alpha", set_blend_prealpha, 0xc0ffa020u},
        {"multiply", set_blend_multiply, 0x40402000u},
    };
    Texture *rt = target();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        set_blend_none();
        clear_view_color(background);
        set_shader(color_sh);
        pixel_space();
        c.state();
        draw_rect(-0.5f, -0.5f, 7.5f, 7.5f, source);
        uint32_t got = pixel(3, 3, rt);
        EXPECT_LE(color_diff(got, c.want), 1) << std::hex << got;
        EXPECT_EQ(pixel(20, 20, rt), background);
    }
}

TEST_F(Draw, AlphaTestPassesAtOrAboveTheReference)
{
    struct Case
    {
        int ref;
        uint32_t alpha;
        bool drawn;
    } cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}, {128, 127, false}, {128, 128, true}, {255, 255, true}, {255, 254, false}};
    Texture *rt = target();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ref " << c.ref << ", alpha " << c.alpha);
        set_atest(0);
        clear_view_color(0xff000000u);
        set_shader(color_sh);
        pixel_space();
        set_atest(c.ref);
        draw_rect(-0.5f, -0.5f, 3.5f, 3.5f, c.alpha << 24 | 0xffffffu);
        EXPECT_EQ(pixel(1, 1, rt), c.drawn ? (c.alpha << 24 | 0xffffffu) : 0xff000000u);
    }
    set_atest(0);
}

TEST_F(Draw, ColourMasksWireframeAndStencil)
{
    Texture *rt = target(1, W, H, true);
    struct Mask
    {
        int mask;
        uint32_t want;
    } masks[] = {{15, 0xffffffffu}, {1 | 4, 0x80ff40ffu}, {8, 0xff404040u}, {0, 0x80404040u}};
    for (const Mask &m : masks)
    {
        SCOPED_TRACE(m.mask);
        set_color_write_mask(15);
        clear_view_color(0x80404040u);
        set_shader(color_sh);
        pixel_space();
        set_color_write_mask(m.mask);
        draw_rect(-0.5f, -0.5f, 3.5f, 3.5f, 0xffffffffu);
        EXPECT_EQ(pixel(1, 1, rt), m.want);
    }
    // A clear ignores the write mask.
    set_color_write_mask(0);
    clear_view_color(0xff0000ffu);
    EXPECT_EQ(pixel(1, 1, rt), 0xff0000ffu);
    set_color_write_mask(15);

    // Wireframe draws the edges of a large quad and leaves its inside alone.
    clear_view_color(0);
    set_wireframe(true);
    draw_rect(3.5f, 3.5f, 40.5f, 40.5f, 0xffffffffu);
    set_wireframe(false);
    EXPECT_EQ(pixel(20, 30, rt), 0u);
    EXPECT_TRUE(pixel(20, 3, rt) == 0xffffffffu || pixel(20, 4, rt) == 0xffffffffu) << "the top edge";

    // Stencil: write 1 under the left quad, then draw only where the stencil holds 1.
    clear_view(0);
    set_stencil_test(0xff, 1, CMP_ALWAYS);
    set_stencil_replace_bits(0xff);
    set_color_write_mask(0);
    draw_rect(-0.5f, -0.5f, 9.5f, 9.5f, 0xffffffffu);
    set_color_write_mask(15);
    set_stencil_replace_bits(0);
    set_stencil_test(0xff, 1, CMP_EQUAL);
    draw_rect(-0.5f, -0.5f, 19.5f, 19.5f, 0xff00ff00u);
    EXPECT_EQ(pixel(5, 5, rt), 0xff00ff00u);
    EXPECT_EQ(pixel(15, 15, rt), 0u);
    // Mask 0 only switches the test off.
    set_stencil_test(0, 1, CMP_EQUAL);
    draw_rect(-0.5f, -0.5f, 19.5f, 19.5f, 0xffff0000u);
    EXPECT_EQ(pixel(15, 15, rt), 0xffff0000u);
}

/* ---------------- depth and culling ---------------- */

TEST_F(Draw, DepthRangeAndDepthTest)
{
    Texture *rt = target(1, W, H, true);
    set_shader(color_sh);
    pixel_space();
    set_zenable(true);
    set_zwrite(true);
    struct Case
    {
        bool z;
        uint32_t want;
    } cases[] = {{true, 0xffff0000u}, {false, 0xff00ff00u}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.z);
        set_zenable(true);
        clear_view(0);
        set_zenable(c.z);
        draw_rect(-0.5f, -0.5f, 7.5f, 7.5f, 0xffff0000u, 0, 0, 1, 1, 0.2f);
        draw_rect(-0.5f, -0.5f, 7.5f, 7.5f, 0xff00ff00u, 0, 0, 1, 1, 0.8f);
        EXPECT_EQ(pixel(3, 3, rt), c.want);
    }
    // Clip z runs from 0 to w: below 0 is clipped away, just below 1 is kept.
    set_zenable(false);
    clear_view(0);
    draw_rect(-0.5f, -0.5f, 7.5f, 7.5f, 0xffffffffu, 0, 0, 1, 1, -0.25f);
    draw_rect(9.5f, -0.5f, 17.5f, 7.5f, 0xffffffffu, 0, 0, 1, 1, 0.99f);
    EXPECT_EQ(pixel(3, 3, rt), 0u);
    EXPECT_EQ(pixel(12, 3, rt), 0xffffffffu);
    // The depth buffer holds clip z itself.
    set_zenable(true);
    clear_view(0);
    draw_rect(-0.5f, -0.5f, 7.5f, 7.5f, 0xffffffffu, 0, 0, 1, 1, 0.25f);
    std::vector<float> depth((size_t)W * H * 4);
    ASSERT_EQ(dev_read_surface(scene_z_surface, 0, 0, W, H, DEVREAD_RGBA32F, depth.data()), DEV_OK);
    EXPECT_NEAR(depth[(3 * W + 3) * 4], 0.25f, 1e-5f);
    EXPECT_NEAR(depth[(3 * W + 30) * 4], 1.0f, 1e-6f);
}

TEST_F(Draw, CullingRemovesCounterClockwiseTriangles)
{
    Texture *rt = target();
    set_shader(color_sh);
    pixel_space();
    // Clockwise on screen: top-left, top-right, bottom-left. Counter-clockwise: the same reversed.
    Vertex cw[3] = {{0, 0, 0.5f, 0xffffffffu, 0, 0}, {20, 0, 0.5f, 0xffffffffu, 0, 0}, {0, 20, 0.5f, 0xffffffffu, 0, 0}};
    Vertex ccw[3] = {{30, 0, 0.5f, 0xffffffffu, 0, 0}, {30, 20, 0.5f, 0xffffffffu, 0, 0}, {50, 0, 0.5f, 0xffffffffu, 0, 0}};
    struct Case
    {
        int mode;
        bool cw_drawn, ccw_drawn;
    } cases[] = {{1, true, false}, {7, true, false}, {0, true, true}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.mode);
        clear_view_color(0);
        set_cull_mode(c.mode);
        draw_vertices(cw, 3);
        draw_vertices(ccw, 3);
        EXPECT_EQ(pixel(3, 3, rt) != 0, c.cw_drawn);
        EXPECT_EQ(pixel(33, 3, rt) != 0, c.ccw_drawn);
    }
    // The full-screen quad is drawn with culling on.
    set_cull_mode(1);
    clear_view_color(0);
    set_shader(const_sh);
    float white[4] = {1, 1, 1, 1};
    set_ps_consts(0, white, 1);
    clip_space();
    draw_postfx();
    EXPECT_EQ(pixel(W / 2, H / 2, rt), 0xffffffffu);
}

/* ---------------- viewports and clears ---------------- */

TEST_F(Draw, ClearsStayInTheViewportAndTargetsResetIt)
{
    Texture *rt = target();
    clear_view_color(0);
    set_viewport(8, 4, 16, 12);
    clear_view_color(0xffff0000u);
    EXPECT_EQ(pixel(8, 4, rt), 0xffff0000u);
    EXPECT_EQ(pixel(23, 15, rt), 0xffff0000u);
    EXPECT_EQ(pixel(7, 4, rt), 0u);
    EXPECT_EQ(pixel(24, 15, rt), 0u);
    EXPECT_EQ(pixel(8, 16, rt), 0u);
    // A full-viewport quad fills the viewport alone.
    set_shader(const_sh);
    float green[4] = {0, 1, 0, 1};
    set_ps_consts(0, green, 1);
    clip_space();
    draw_postfx();
    EXPECT_EQ(pixel(8, 4, rt), 0xff00ff00u);
    EXPECT_EQ(pixel(23, 15, rt), 0xff00ff00u);
    EXPECT_EQ(pixel(24, 15, rt), 0u);
    // Setting a target makes the viewport the whole target again.
    Texture *small = create_render_texture(16, 8, 1);
    set_render_target(small, 0, false);
    clear_view_color(0xff0000ffu);
    set_render_target(rt, 0, false);
    clear_view_color(0xffffffffu);
    EXPECT_EQ(pixel(0, 0, rt), 0xffffffffu);
    EXPECT_EQ(pixel(W - 1, H - 1, rt), 0xffffffffu);
    EXPECT_EQ(pixel(15, 7, small), 0xff0000ffu);
}

/* ---------------- instancing ---------------- */

TEST_F(Draw, InstancedDrawsRepeatTheGeometry)
{
    Shader *inst = create_shader("draw.sh", "INSTANCED\0 1\0");
    Texture *rt = target();
    clear_view_color(0);
    const VDeclElem inst_format[] = {{0, 0, 3, 0, 0}, {12, 0, 5, 2, 0}, {16, 0, 2, 3, 0}, {0, 1, 2, 3, 1}, {0, 0xff, 0, 0, 0}};
    VertexBuffer *vb = create_vb(4 * sizeof(Vertex), 1);
    VertexBuffer *offsets = create_vb(3 * 8, 1);
    IndexBuffer *ib = create_ib(6, 1);
    Vertex *v = (Vertex *)lock_vb(vb, 0, 0);
    const uint32_t c = 0x40404040u;
    v[0] = {-0.5f, -0.5f, 0.5f, c, 0, 0}, v[1] = {3.5f, -0.5f, 0.5f, c, 0, 0};
    v[2] = {-0.5f, 3.5f, 0.5f, c, 0, 0}, v[3] = {3.5f, 3.5f, 0.5f, c, 0, 0};
    unlock_vb(vb);
    float *o = (float *)lock_vb(offsets, 0, 0);
    // Clip-space offsets of 10, 20 and 30 pixels to the right.
    for (int i = 0; i < 3; i++)
        o[i * 2] = (10.f * (i + 1)) * 2 / W, o[i * 2 + 1] = 0;
    unlock_vb(offsets);
    uint16_t *idx = (uint16_t *)lock_ib(ib, 0, 0);
    const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
    memcpy(idx, quad, sizeof(quad));
    unlock_ib(ib);

    set_shader(inst);
    pixel_space();
    set_vertex_decl(get_vertex_decl(inst_format));
    set_vb(0, vb, 0, sizeof(Vertex));
    set_vb(1, offsets, 0, 8);
    set_ib(ib);
    set_instancing(3);
    draw_indexed(PT_TRIANGLELIST, 0, 0, 4, 0, 2);
    set_instancing(0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(pixel(1 + 10 * i, 1, rt), i == 0 ? 0u : c) << "instance at " << 10 * i;

    // One instance is still instanced: every vertex reads the first record, so the quad keeps its shape.
    clear_view_color(0);
    set_instancing(1);
    draw_indexed(PT_TRIANGLELIST, 0, 0, 4, 0, 2);
    set_instancing(0);
    for (int x : {1, 9, 10, 13, 14, 21})
        EXPECT_EQ(pixel(x, 1, rt), x >= 10 && x <= 13 ? c : 0u) << "single instance, x " << x;
    EXPECT_EQ(pixel(10, 3, rt), c);

    // After set_instancing(0) an indexed draw is drawn once: three additive copies would triple the colour.
    clear_view_color(0);
    set_shader(color_sh);
    set_vertex_decl(get_vertex_decl(vertex_format));
    set_vb(1, nullptr, 0, 0);
    set_blend_additive();
    draw_indexed(PT_TRIANGLELIST, 0, 0, 4, 0, 2);
    set_blend_none();
    EXPECT_EQ(pixel(1, 1, rt), c);
}

/* ---------------- render targets ---------------- */

TEST_F(Draw, RenderTargetsOfEveryOfferedFormat)
{
    struct Kind
    {
        int kind;
        int channels;
        float step; // precision of the stored value
    } kinds[] = {{1, 4, 1 / 255.f}, {2, 2, 1 / 65535.f}, {3, 1, 1e-3f}, {4, 2, 1e-3f},
                 {5, 4, 1e-3f},     {6, 1, 1e-6f},       {7, 2, 1e-6f}, {8, 4, 1e-6f}};
    EXPECT_TRUE(check_rt_format(1));
    EXPECT_FALSE(check_rt_format(0));
    EXPECT_FALSE(check_rt_format(9));
    EXPECT_EQ(create_render_texture(8, 8, 9), nullptr);
    const float value[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (const Kind &k : kinds)
    {
        SCOPED_TRACE(k.kind);
        if (!check_rt_format(k.kind))
        {
            printf("render-target kind %d not offered\n", k.kind);
            continue;
        }
        Texture *rt = create_render_texture(8, 8, k.kind);
        ASSERT_TRUE(rt);
        set_render_target(rt, 0, true);
        clear_view(0);
        set_shader(const_sh);
        set_ps_consts(0, value, 1);
        clip_space();
        draw_postfx();
        std::vector<float> got = pixels_float(rt);
        for (int c = 0; c < k.channels; c++)
            EXPECT_NEAR(got[(3 * 8 + 5) * 4 + c], value[c], k.step) << "channel " << c;
        // Copies keep the format's values.
        Texture *copy = create_render_texture(8, 8, k.kind);
        copy_texture(rt, copy);
        EXPECT_EQ(pixels_float(copy), got);
        destroy_texture(copy);
        destroy_texture(rt);
    }
    // 0 x 0 is the back-buffer size.
    Texture *screen = create_screen_render_texture();
    ASSERT_TRUE(screen);
    EXPECT_EQ(tex_w(screen), W);
    EXPECT_EQ(screen->width, 0);
    // Render targets cannot be locked.
    int pitch = 0;
    EXPECT_EQ(lock_texture(screen, &pitch, false), nullptr);
}

// Rectangle copies between surfaces: unscaled ones keep every texel and leave the rest of the target alone,
// scaled ones pick the nearest texel, and a wider format receives the values converted.
TEST_F(Draw, StretchRectCopiesRectanglesAndScales)
{
    const int S = 8;
    std::vector<uint32_t> src_px = pattern(S, S);
    Texture *src = make_texture(S, S, src_px);
    DevSurface *from = nullptr;
    ASSERT_EQ(dev_get_surface_level(src->tex, 0, &from), DEV_OK);
    struct Case
    {
        const char *name;
        DevRect s, d;
        int kind;
    } cases[] = {{"whole", {0, 0, S, S}, {0, 0, S, S}, 1},
                 {"part to another place", {2, 1, 6, 5}, {0, 3, 4, 7}, 1},
                 {"enlarged twice", {0, 0, 4, 4}, {0, 0, S, S}, 1},
                 {"into half floats", {0, 0, S, S}, {0, 0, S, S}, 5}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture *dst = target(c.kind, S, S);
        clear_view_color(0xff000000u);
        DevSurface *to = nullptr;
        ASSERT_EQ(dev_get_surface_level(dst->tex, 0, &to), DEV_OK);
        ASSERT_EQ(dev_stretch_rect(from, &c.s, to, &c.d, TEXF_POINT), DEV_OK);
        const std::vector<float> got = pixels_float(dst);
        for (int y = 0; y < S; y++)
            for (int x = 0; x < S; x++)
            {
                uint32_t want = 0xff000000u;
                if (x >= c.d.left && x < c.d.right && y >= c.d.top && y < c.d.bottom)
                {
                    const int sx = c.s.left + (x - c.d.left) * (c.s.right - c.s.left) / (c.d.right - c.d.left);
                    const int sy = c.s.top + (y - c.d.top) * (c.s.bottom - c.s.top) / (c.d.bottom - c.d.top);
                    want = src_px[size_t(sy) * S + sx];
                }
                const float *p = &got[(size_t(y) * S + x) * 4];
                const int shifts[4] = {16, 8, 0, 24};
                for (int ch = 0; ch < 4; ch++)
                    ASSERT_NEAR(p[ch], channel(want, shifts[ch]) / 255.f, 1e-3f) << x << "," << y << " channel " << ch;
            }
        destroy_texture(dst);
    }
    restore_render_target();
}

// Up to four targets take the pixel stage's outputs oC0 .. oC3.
TEST_F(Draw, MultipleRenderTargets)
{
    write_file("mrt.sh", R"(
#ifdef VSH
void vsh() { gl_Position = vec4(iPos.xyz, 1.0); }
#endif
#ifdef PSH
void psh() { oC0 = vec4(1, 0, 0, 1); oC1 = vec4(0, 1, 0, 1); oC2 = vec4(0, 0, 1, 1); }
#endif
)");
    Shader *mrt = create_shader("mrt.sh", nullptr);
    Texture *t[3];
    for (int i = 0; i < 3; i++)
    {
        t[i] = create_render_texture(8, 8, 1);
        set_render_target(t[i], i, false);
    }
    clear_view_color(0);
    set_shader(mrt);
    draw_postfx();
    EXPECT_EQ(pixel(2, 2, t[0]), 0xffff0000u);
    EXPECT_EQ(pixel(2, 2, t[1]), 0xff00ff00u);
    EXPECT_EQ(pixel(2, 2, t[2]), 0xff0000ffu);
    // Unbinding target 1 keeps the others.
    set_render_target(nullptr, 1, false);
    clear_view_color(0xffffffffu);
    EXPECT_EQ(pixel(2, 2, t[1]), 0xff00ff00u);
    EXPECT_EQ(pixel(2, 2, t[2]), 0xffffffffu);
}

/* ---------------- the back buffer in the window ---------------- */

// The pixel's own position as its colour.
const char vpos_sh[] = R"(
#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[0].xy + c[0].zw, iPos.z, 1.0);
}
#endif
#ifdef PSH
void psh()
{
  oC0 = vec4(VPOS / 255.0, 0.0, 1.0);
}
#endif
)";

// What the back buffer shows and holds, drawn wherever it lives.
struct BackBufferFrame
{
    std::vector<uint32_t> drawn, copied, part, presented, captured;
};

// With the window as large as the back buffer, the back buffer is drawn in the window itself and the present
// copies nothing; every picture, copy and read-back is the same as with the back buffer in a texture: edges on
// pixel centres, culling, viewports, scissored clears, destination alpha, depth and stencil states without a
// depth-stencil surface, pixel positions, and a depth-stencil surface bound beside it for a while.
TEST_F(Draw, TheBackBufferInTheWindowDrawsAsInATexture)
{
    write_file("vpos.sh", vpos_sh);
    Shader *vpos = create_shader("vpos.sh", nullptr);
    ASSERT_TRUE(vpos);
    Texture *copy = create_render_texture(W, H, 1);
    ASSERT_TRUE(copy);
    auto frame = [&](bool in_window) {
        BackBufferFrame f;
        restore_render_target();
        clear_view_color(0xff203040u);
        set_shader(color_sh);
        pixel_space();
        set_cull_mode(1);
        // Clockwise, then counter-clockwise (culled); corners on pixel centres.
        const Vertex tris[6] = {{3, 2, 0.5f, 0xffc08040u, 0, 0},  {40.5f, 7, 0.5f, 0xff40c080u, 0, 0},
                                {9, 30.5f, 0.5f, 0xff8040c0u, 0, 0}, {50, 2, 0.5f, 0xffffffffu, 0, 0},
                                {50, 20, 0.5f, 0xffffffffu, 0, 0},   {62, 2, 0.5f, 0xffffffffu, 0, 0}};
        draw_vertices(tris, 6);
        set_cull_mode(0);
        draw_rect(0, 0, 17, 1, 0xffff0000u);
        draw_rect(5, H - 1, 30, H, 0xff00ff00u);
        set_viewport(5, 7, 30, 20);
        pixel_space(30, 20);
        draw_rect(0, 0, 15, 10, 0xff0000ffu);
        set_viewport(0, 0, W, H);
        pixel_space();
        dev_set_scissor_rect({20, 30, 50, 40});
        dev_set_render_state(RS_SCISSORTESTENABLE, 1);
        clear_view_color(0xff808000u);
        draw_rect(0, 0, 40, 35, 0xff00ffffu);
        dev_set_render_state(RS_SCISSORTESTENABLE, 0);
        dev_set_render_state(RS_ALPHABLENDENABLE, 1);
        dev_set_render_state(RS_SRCBLEND, BLEND_INVDESTALPHA);
        dev_set_render_state(RS_DESTBLEND, BLEND_DESTALPHA);
        draw_rect(30, 10, 45, 25, 0xffffffffu);
        set_blend_none();
        set_zenable(true);
        set_zwrite(true);
        set_stencil_test(0xff, 1, CMP_NEVER);
        draw_rect(44, 30, 60, 44, 0xffff00ffu);
        set_stencil_test(0, 0, CMP_ALWAYS);
        set_zenable(false);
        set_shader(vpos);
        draw_rect(52, 20, 64, 48, 0);
        EXPECT_EQ(dev_back_buffer_in_window(), in_window);
        // A depth-stencil surface beside it moves the back buffer out of the window and back.
        set_shader(color_sh);
        dev_set_depth_stencil(scene_z_surface);
        set_zenable(true);
        clear_view_z();
        draw_rect(10, 36, 26, 46, 0xff404040u, 0, 0, 1, 1, 0.25f);
        EXPECT_FALSE(dev_back_buffer_in_window());
        dev_set_depth_stencil(nullptr);
        set_zenable(false);
        draw_rect(20, 40, 36, 48, 0xffa0a0a0u);
        EXPECT_EQ(dev_back_buffer_in_window(), in_window);
        f.drawn = pixels();
        EXPECT_TRUE(copy_backbuffer_to_texture(copy));
        f.copied = pixels(copy);
        DevSurface *bb = nullptr, *to = nullptr;
        EXPECT_EQ(dev_get_back_buffer(&bb), DEV_OK);
        EXPECT_EQ(dev_get_surface_level(copy->tex, 0, &to), DEV_OK);
        const DevRect part{3, 2, 40, 31}, at{10, 12, 47, 41};
        EXPECT_EQ(dev_stretch_rect(bb, &part, to, &at, TEXF_POINT), DEV_OK);
        f.part = pixels(copy);
        present_frame();
        EXPECT_EQ(dev_back_buffer_in_window(), in_window);
        f.presented = pixels();
        int w = 0, h = 0, pitch = 0;
        const uint8_t *bits = (const uint8_t *)capture_screen(&w, &h, &pitch);
        EXPECT_TRUE(bits);
        for (int y = 0; bits && y < h; y++)
            f.captured.insert(f.captured.end(), (const uint32_t *)(bits + size_t(y) * pitch),
                              (const uint32_t *)(bits + size_t(y) * pitch) + w);
        free_screen_capture();
        return f;
    };
    ASSERT_TRUE(dev_back_buffer_in_window()) << "the window cannot hold the back buffer here";
    const BackBufferFrame in_window = frame(true);
    dev_set_window_back_buffer(false);
    const BackBufferFrame in_texture = frame(false);
    EXPECT_EQ(in_window.drawn, in_texture.drawn);
    EXPECT_EQ(in_window.copied, in_texture.copied);
    EXPECT_EQ(in_window.part, in_texture.part);
    EXPECT_NE(in_window.part, in_window.copied);
    EXPECT_EQ(in_window.presented, in_texture.drawn);
    EXPECT_EQ(in_window.captured, in_texture.drawn);
    EXPECT_EQ(in_texture.presented, in_texture.drawn);
    // A few anchors: the top row, the culled triangle, a pixel position.
    EXPECT_EQ(in_window.drawn[3] | 0xff000000u, 0xffff0000u);
    EXPECT_EQ(in_window.drawn[5 * W + 55] | 0xff000000u, 0xff203040u);
    EXPECT_EQ(in_window.drawn[30 * W + 60] & 0xffff00u, uint32_t(60 << 16 | 30 << 8));
    // Back into the window: the picture moves with it.
    dev_set_window_back_buffer(true);
    restore_render_target();
    draw_rect(0, 0, 1, 1, 0xff102030u);
    EXPECT_TRUE(dev_back_buffer_in_window());
    std::vector<uint32_t> moved = pixels();
    EXPECT_EQ(moved[0] | 0xff000000u, 0xff102030u);
    moved[0] = in_texture.drawn[0];
    EXPECT_EQ(moved, in_texture.drawn);
}

// While the sizes differ the back buffer stays in a texture and the present copies it; once they match again
// it goes back into the window after a present, keeping its picture.
TEST_F(Draw, TheBackBufferLeavesTheWindowWhileTheSizesDiffer)
{
    ASSERT_TRUE(reset_d3d(W / 2, H / 2, false, true));
    EXPECT_FALSE(dev_back_buffer_in_window());
    restore_render_target();
    clear_view_color(0xff336699u);
    present_frame();
    EXPECT_FALSE(dev_back_buffer_in_window());
    EXPECT_EQ(pixel(3, 3) | 0xff000000u, 0xff336699u);
    ASSERT_TRUE(reset_d3d(W, H, false, true));
    restore_render_target();
    clear_view_color(0xff996633u);
    EXPECT_FALSE(dev_back_buffer_in_window());
    present_frame();
    EXPECT_TRUE(dev_back_buffer_in_window());
    for (uint32_t p : pixels())
        ASSERT_EQ(p | 0xff000000u, 0xff996633u);
}

} // namespace
} // namespace gpu_test
