// Text, rectangles, frames, the error bar, the visual log and the loading screen as they land on screen.
#include "textTest.h"

#include "render/visualLog.h"

namespace text_test
{
namespace
{

const uint32_t GREY = 0xff808080u;

// A glyph with its shadow lands texel for texel at scale 1 and in 2 x 2 blocks at scale 2, with every
// alignment of the block.
TEST_F(Text, GlyphsLandOnExpectedPixels)
{
    struct Case
    {
        const char *text;
        int scale, x, y, h_align, v_align;
    } cases[] = {
        {"A", 1, 40, 50, -1, -1}, {"AB", 1, 100, 100, 0, 0}, {"BA", 2, 300, 200, 1, 1}, {"A", 2, 7, 3, -1, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " scale " + std::to_string(c.scale));
        font_scale = c.scale;
        int w, h;
        calc_text_size(c.text, -1, w, h);
        const int left = c.x - (c.h_align + 1) * w / 2, bottom = c.y - (c.v_align + 1) * h / 2;
        std::vector<uint32_t> want = filled(GREY);
        model_line(want, c.text, left, bottom, c.scale, 0xffffffffu);
        std::vector<uint32_t> got = frame(GREY, [&] {
            start_draw_text();
            draw_text(c.text, -1, c.x, c.y, c.h_align, c.v_align, 0xffffffffu);
            end_draw_text();
        });
        EXPECT_EQ(differences(got, want), "");
    }
}

// Batched text and rectangles draw the same pixels as immediate drawing.
TEST_F(Text, BatchedTextMatchesImmediate)
{
    font_scale = 2;
    auto scene = [](auto text, auto rect) {
        rect(10, 10, 60, 30, 0x800000ffu);
        text("AB", 20, 20, -1, -1, 0xc0ffff00u);
        rect(200, 150, 260, 170, 0xff00ff00u);
        text("BA\nA", 150, 120, 0, 0, 0xffffffffu);
    };
    std::vector<uint32_t> immediate = frame(GREY, [&] {
        start_draw_text();
        scene([](const char *t, int x, int y, int h, int v, uint32_t c) { draw_text(t, -1, x, y, h, v, c); },
              [](int x0, int y0, int x1, int y1, uint32_t c) { draw_rect(x0, y0, x1, y1, c); });
        end_draw_text();
    });
    RenderBatch batch;
    std::vector<uint32_t> batched = frame(GREY, [&] {
        scene([&](const char *t, int x, int y, int h, int v, uint32_t c) { batch_text(batch, t, -1, x, y, h, v, c); },
              [&](int x0, int y0, int x1, int y1, uint32_t c) { batch_rect(batch, x0, y0, x1, y1, c); });
        batch.render();
    });
    EXPECT_EQ(differences(batched, immediate), "");
    EXPECT_EQ(common_vb_writer.startPtr, nullptr);
}

// A translucent frame shows every outline pixel blended exactly once and nothing inside or outside.
TEST_F(Text, BoxOutlineIsExact)
{
    struct Case
    {
        int x0, y0, x1, y1;
    } cases[] = {{10, 10, 30, 20}, {50, 40, 51, 41}, {70, 40, 90, 40}, {100, 40, 100, 60}, {120, 40, 120, 40}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0) + " - " + std::to_string(c.x1) + "," +
                     std::to_string(c.y1));
        const uint32_t color = 0x80ffffffu;
        std::vector<uint32_t> want = filled(0xff000000u);
        for (int y = c.y0; y <= c.y1; y++)
            for (int x = c.x0; x <= c.x1; x++)
                if (x == c.x0 || x == c.x1 || y == c.y0 || y == c.y1)
                    model_rect(want, x, y, x + 1, y + 1, color);
        std::vector<uint32_t> got = frame(0xff000000u, [&] {
            start_draw_text();
            draw_box(c.x0, c.y0, c.x1, c.y1, color);
            end_draw_text();
        });
        EXPECT_EQ(differences(got, want), "");
    }
}

// The bar covers the top 12 cell heights; the message is centred across with its top half a line below the
// top edge, at scale 2; without a message nothing is drawn.
TEST_F(Text, ErrorBarAndMessage)
{
    font_scale = 1;
    auto draw = [] {
        start_draw_text();
        draw_error_message();
        end_draw_text();
    };
    set_error_message(nullptr);
    EXPECT_EQ(differences(frame(0xff000000u, draw), filled(0xff000000u)), "");

    set_error_message("AB\nA");
    std::vector<uint32_t> want = filled(0xff000000u);
    model_rect(want, 0, H - 12 * 16, W, H, 0xcc660000u);
    font_scale = 2;
    int w, h;
    calc_text_size("AB\nA", -1, w, h);
    const int left = W / 2 - w / 2, bottom = (H - 16) - h;
    model_line(want, "AB", left, bottom + 32, 2, 0xffffee00u);
    model_line(want, "A", left, bottom, 2, 0xffffee00u);
    font_scale = 1;
    EXPECT_EQ(differences(frame(0xff000000u, draw), want), "");
    EXPECT_EQ(font_scale, 1);
    set_error_message(nullptr);
}

// The newest line sits two cell heights above the bottom, older ones a text line higher each, at x = 32.
TEST_F(Text, VisualLogStacksUpwards)
{
    clear_visual_log();
    visual_log("A");
    visual_log("%s", "AB");
    visual_log("B");
    std::vector<uint32_t> want = filled(0xff000000u);
    model_line(want, "A", 32, 96, 2, 0xffffffffu);
    model_line(want, "AB", 32, 64, 2, 0xffffffffu);
    model_line(want, "B", 32, 32, 2, 0xffffffffu);
    std::vector<uint32_t> got = frame(0xff000000u, [] {
        start_draw_text();
        draw_visual_log();
        end_draw_text();
    });
    EXPECT_EQ(differences(got, want), "");
    EXPECT_EQ(font_scale, 1);
    clear_visual_log();
}

// The bitmap loading screen: message centred at a quarter of the height, and the progress track and bar
// below it; a negative progress hides both. show_splash presents the frame at once.
TEST_F(Text, LoadingScreen)
{
    const uint32_t bg = 0xff000a28u;
    const int L = 3 * 16, x0 = (W - W / 4) / 2, y0 = H / 4 - L;
    struct Case
    {
        float progress;
        int bar; // green pixels, -1 for no track
    } cases[] = {{-1.f, -1}, {0.f, 0}, {0.5f, 40}, {1.f, 80}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.progress);
        show_splash("AB", c.progress);
        EXPECT_STREQ(splash_text.str, "AB");
        std::vector<uint32_t> want = filled(bg);
        int w, h;
        calc_text_size("AB", -1, w, h);
        model_line(want, "AB", W / 2 - w / 2, H / 4 - h / 2, 1, 0xffffffffu);
        if (c.bar >= 0)
        {
            model_rect(want, x0, y0, x0 + W / 4, y0 + L / 2, 0xff000000u);
            model_rect(want, x0, y0, x0 + c.bar, y0 + L / 2, 0xff32960au);
        }
        EXPECT_EQ(differences(screen(), want), "");
    }
}

} // namespace
} // namespace text_test
