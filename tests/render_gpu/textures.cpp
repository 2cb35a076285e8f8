// DDS files of every format through the loader to the screen, named textures, locks and the screen capture.
#include "gpuTest.h"

#include <cmath>

#include "ddsWrite.h"
#include "render/texture.h"
#include "support/deathTest.h"

namespace gpu_test
{
namespace
{

// Samples one mip level (vertex c1.x) point-filtered onto a quad.
const char lod_sh[] = R"(
VARYING(0, vec2, v_tex);
#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[0].xy + c[0].zw, 0.5, 1.0);
  v_tex = iTex0.xy;
}
#endif
#ifdef PSH
void psh()
{
  oC0 = textureLod(s0, v_tex, c[0].x);
}
#endif
)";

int max_diff(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs((int)((a >> s) & 255) - (int)((b >> s) & 255)));
    return d;
}

// What each format stores of a pixel, as the GPU returns it.
uint32_t stored(ddsgen::Format f, uint32_t p)
{
    switch (f)
    {
    case ddsgen::Format::XRGB: return p | 0xff000000u;
    case ddsgen::Format::L8:
    {
        uint32_t g = (p >> 8) & 255;
        return 0xff000000u | g << 16 | g << 8 | g;
    }
    default: return p;
    }
}

// The decoded pixels of an encoded level (DXT) or the level itself (uncompressed).
std::vector<uint32_t> expected_level(const ddsgen::Image &img, ddsgen::Format f)
{
    std::vector<uint32_t> out(img.pixels.size());
    if (f != ddsgen::Format::DXT1 && f != ddsgen::Format::DXT3 && f != ddsgen::Format::DXT5)
    {
        for (size_t i = 0; i < out.size(); i++)
            out[i] = stored(f, img.pixels[i]);
        return out;
    }
    std::vector<uint8_t> bytes = ddsgen::encode_level(img, f);
    int bw = (img.width + 3) / 4, bsize = f == ddsgen::Format::DXT1 ? 8 : 16;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
        {
            uint32_t block[16];
            ddsgen::decode_block(f, &bytes[((size_t)(y / 4) * bw + x / 4) * bsize], block);
            out[(size_t)y * img.width + x] = block[(y % 4) * 4 + x % 4];
        }
    return out;
}

class Textures : public Gpu
{
protected:
    Shader *lod = nullptr;

    void SetUp() override
    {
        Gpu::SetUp();
        write_file("lod.sh", lod_sh);
        lod = create_shader("lod.sh", nullptr);
        set_cull_mode(0);
    }

    // Level `level` of the texture drawn 1:1 into the top-left corner of a target.
    std::vector<uint32_t> draw_level(Texture *tex, int level, int w, int h)
    {
        Texture *rt = create_render_texture(W, H, 1);
        set_render_target(rt, 0, false);
        clear_view_color(0);
        set_shader(lod);
        set_texture(0, tex);
        set_texture_filter(0, false);
        float c0[4] = {2.f / W, -2.f / H, -1.f, 1.f};
        set_vs_consts(0, c0, 1);
        float ps0[4] = {(float)level, 0, 0, 0};
        set_ps_consts(0, ps0, 1);
        draw_rect(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0);
        std::vector<uint32_t> all = pixels(rt), out((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out[(size_t)y * w + x] = all[(size_t)y * W + x];
        destroy_texture(rt);
        return out;
    }
};

// An image with colour, alpha (transparent, half and opaque texels) and no symmetry.
ddsgen::Image test_image(int w, int h)
{
    ddsgen::Image img;
    img.width = w, img.height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            uint32_t a = (x + y) % 5 == 0 ? 0 : (x % 3 == 0 ? 0x80 : 0xff);
            img.pixels.push_back(a << 24 | (uint32_t)(x * 15) << 16 | (uint32_t)(y * 30) << 8 | (uint32_t)((x ^ y) * 16 & 255));
        }
    return img;
}

TEST_F(Textures, DdsOfEachFormatRoundTripsAtEveryLevel)
{
    struct Case
    {
        const char *name;
        ddsgen::Format format;
        int tolerance; // DXT decoders may round their interpolated colours differently
    } cases[] = {{"argb", ddsgen::Format::ARGB, 0}, {"xrgb", ddsgen::Format::XRGB, 0}, {"l8", ddsgen::Format::L8, 0},
                 {"dxt1", ddsgen::Format::DXT1, 3}, {"dxt3", ddsgen::Format::DXT3, 3}, {"dxt5", ddsgen::Format::DXT5, 3}};
    const ddsgen::Image img = test_image(16, 8);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string name = std::string(c.name) + ".dds";
        ASSERT_TRUE(ddsgen::write_file(dir + name, ddsgen::encode_dds(img, c.format, true)));
        Texture *t = get_texture(name.c_str(), true);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->levels, 5);
        EXPECT_EQ(t->pool, DEVPOOL_MANAGED);
        ddsgen::Image level = img;
        for (int l = 0; l < 5; l++)
        {
            SCOPED_TRACE(l);
            std::vector<uint32_t> want = expected_level(level, c.format);
            std::vector<uint32_t> got = draw_level(t, l, level.width, level.height);
            for (size_t i = 0; i < want.size(); i++)
            {
                // DXT1 keeps colour under a transparent texel unspecified.
                if (c.format == ddsgen::Format::DXT1 && (want[i] >> 24) == 0)
                    ASSERT_EQ(got[i] >> 24, 0u) << i;
                else
                    ASSERT_LE(max_diff(got[i], want[i]), c.tolerance)
                        << "texel " << i << std::hex << ": got " << got[i] << " want " << want[i];
            }
            level = ddsgen::half_size(level);
        }
        free_texture(t);
    }
    EXPECT_EQ(used_texture_slots(), 0);
}

TEST_F(Textures, LevelThatCannotBeLockedStopsTheLoad)
{
    ASSERT_TRUE(ddsgen::write_file(dir + "t.dds", ddsgen::encode_dds(test_image(8, 8), ddsgen::Format::DXT5, true)));
    dev_fault_fail(DEVFAULT_LOCK, 1, 2);
    EXPECT_FATAL(get_texture("t.dds", true), gd_test::fatal_text("error loading texture '" + dir + "t.dds' (code 0x8876086C)"));
    dev_fault_clear();
    dev_fault_fail(DEVFAULT_LOCK, 1, 2);
    EXPECT_EQ(get_texture("t.dds", false), nullptr);
    EXPECT_EQ(used_texture_slots(), 0) << "the half-loaded texture is given back";
}

TEST_F(Textures, NamedTexturesAreSharedWithoutRegardToCase)
{
    ASSERT_TRUE(ddsgen::write_file(dir + "shared.dds", ddsgen::encode_dds(test_image(4, 4), ddsgen::Format::ARGB, false)));
    Texture *a = get_texture("shared.dds", true);
    Texture *b = get_texture("SHARED.DDS", true);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    ASSERT_EQ(texture_files.size(), 1);
    EXPECT_EQ(texture_files[0].refcount, 2);
    EXPECT_EQ(std::string(texture_files[0].path), dir + "shared.dds");
    // A texture that was not loaded by name is not touched.
    Texture *other = create_managed_texture(2, 2);
    free_texture(other);
    EXPECT_TRUE(other->used);
    free_texture(a);
    EXPECT_TRUE(a->used);
    free_texture(a);
    EXPECT_FALSE(a->used);
    EXPECT_EQ(texture_files.size(), 0);
    free_texture(a);
    EXPECT_EQ(used_texture_slots(), 1);
    get_texture("shared.dds", true);
    get_texture("shared.dds", true);
    free_all_textures();
    EXPECT_EQ(texture_files.size(), 0);
    EXPECT_EQ(used_texture_slots(), 1);
}

// Locks give the level's content back and keep what is not written; DYNAMIC textures may discard.
TEST_F(Textures, LocksKeepContent)
{
    std::vector<uint32_t> px = pattern(8, 8);
    Texture *t = make_texture(8, 8, px);
    int pitch = 0;
    uint32_t *bits = (uint32_t *)lock_texture(t, &pitch, false);
    ASSERT_TRUE(bits);
    EXPECT_EQ(pitch, 32);
    EXPECT_EQ(bits[9], px[9]);
    bits[9] = 0xff123456u;
    unlock_texture(t);
    std::vector<uint32_t> want = px;
    want[9] = 0xff123456u;
    EXPECT_EQ(draw_level(t, 0, 8, 8), want);

    Texture *dyn = create_texture(4, 4, 1, DEVUSAGE_DYNAMIC, DEVFMT_A8R8G8B8, DEVPOOL_DEFAULT);
    ASSERT_TRUE(dyn);
    uint32_t *d = (uint32_t *)lock_texture(dyn, &pitch, true);
    ASSERT_TRUE(d);
    for (int i = 0; i < 16; i++)
        d[i] = 0xff00ff00u;
    unlock_texture(dyn);
    EXPECT_EQ(draw_level(dyn, 0, 4, 4), std::vector<uint32_t>(16, 0xff00ff00u));
    // L8 locks are one byte per pixel and sample as grey with full alpha.
    Texture *l8 = create_texture(4, 2, 1, 0, DEVFMT_L8, DEVPOOL_MANAGED);
    uint8_t *l = (uint8_t *)lock_texture(l8, &pitch, false);
    ASSERT_TRUE(l);
    EXPECT_EQ(pitch, 4);
    for (int i = 0; i < 8; i++)
        l[i] = (uint8_t)(i * 30);
    unlock_texture(l8);
    std::vector<uint32_t> grey = draw_level(l8, 0, 4, 2);
    EXPECT_EQ(grey[5], 0xff969696u);
}

// A rectangle update writes that rectangle from rows of the given pitch and keeps the rest; A8B8G8R8 takes its
// bytes in R, G, B, A order; bad rectangles, pitches and render targets are refused.
TEST_F(Textures, RectangleUpdatesKeepTheRest)
{
    std::vector<uint32_t> px = pattern(8, 8);
    Texture *t = make_texture(8, 8, px);
    const uint32_t rows[2 * 5] = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0}; // 3 x 2, pitch 5 pixels
    uint32_t src[10];
    for (int i = 0; i < 10; i++)
        src[i] = 0xff000000u | rows[i] * 0x010203u;
    ASSERT_FALSE(dev_failed(dev_update_texture(t->tex, 0, DevRect{2, 3, 5, 5}, src, 20)));
    std::vector<uint32_t> want = px;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            want[(3 + y) * 8 + 2 + x] = src[y * 5 + x];
    EXPECT_EQ(draw_level(t, 0, 8, 8), want);

    Texture *rgba = create_texture(2, 1, 1, DEVUSAGE_DYNAMIC, DEVFMT_A8B8G8R8, DEVPOOL_DEFAULT);
    ASSERT_TRUE(rgba);
    const uint8_t bytes[8] = {0xff, 0x20, 0x10, 0xff, 0x01, 0x02, 0x03, 0x80};
    ASSERT_FALSE(dev_failed(dev_update_texture(rgba->tex, 0, DevRect{0, 0, 2, 1}, bytes, 8)));
    EXPECT_EQ(draw_level(rgba, 0, 2, 1), (std::vector<uint32_t>{0xffff2010u, 0x80010203u}));

    Texture *target = create_render_texture(8, 8, 1);
    ASSERT_TRUE(target);
    const struct
    {
        DevTexture *tex;
        DevRect r;
        int pitch;
    } refused[] = {
        {t->tex, {6, 0, 9, 1}, 32},   // past the right
        {t->tex, {0, 7, 1, 9}, 32},   // past the bottom
        {t->tex, {3, 0, 3, 1}, 32},   // empty
        {t->tex, {0, 0, 4, 1}, 12},   // rows shorter than the rectangle
        {t->tex, {0, 0, 1, 1}, 6},    // not whole texels
        {target->tex, {0, 0, 1, 1}, 32},
    };
    for (const auto &c : refused)
        EXPECT_TRUE(dev_failed(dev_update_texture(c.tex, 0, c.r, src, c.pitch))) << c.r.left << "," << c.r.top;
    EXPECT_EQ(draw_level(t, 0, 8, 8), want);
}

TEST_F(Textures, CaptureReadsThePresentedFrameTopRowFirst)
{
    restore_render_target();
    clear_view_color(0xff0000ffu);
    set_viewport(0, 0, W, 1);
    clear_view_color(0xffff0000u);
    present_frame();
    int w = 0, h = 0, pitch = 0;
    uint8_t *p = (uint8_t *)capture_screen(&w, &h, &pitch);
    ASSERT_TRUE(p);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_GE(pitch, W * 4);
    // B, G, R, A bytes; the red top row first.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[(size_t)pitch * 1 + 0], 255);
    EXPECT_EQ(p[(size_t)pitch * 1 + 2], 0);
    // The capture is held until given back, and a second capture replaces it.
    EXPECT_TRUE(capture_screen(&w, &h, &pitch));
    EXPECT_EQ(dev_live_counts().offscreen, 1);
    free_screen_capture();
    EXPECT_EQ(dev_live_counts().offscreen, 0);
    free_screen_capture();
}

} // namespace
} // namespace gpu_test
