// Developer tools through the game: PrintScreen saves the frame that is shown, and F1 shows the statistics
// overlay.
#include "windowPicture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace
{

using namespace host_test;

// An image file's pixels as 0xRRGGBB.
struct Image
{
    int w = 0, h = 0;
    std::vector<uint32_t> px;

    explicit Image(const std::string &path)
    {
        int comps = 0;
        unsigned char *p = stbi_load(path.c_str(), &w, &h, &comps, 4);
        if (!p)
            return;
        px.resize(size_t(w) * h);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = uint32_t(p[i * 4]) << 16 | uint32_t(p[i * 4 + 1]) << 8 | p[i * 4 + 2];
        stbi_image_free(p);
    }
    // Mean brightness (0..255) of a rectangle.
    double mean(int x0, int y0, int x1, int y1) const
    {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
            {
                uint32_t c = px[size_t(y) * w + x];
                sum += ((c >> 16 & 255) + (c >> 8 & 255) + (c & 255)) / 3.0;
            }
        return sum / ((x1 - x0) * (y1 - y0));
    }
    // Share of a rectangle's pixels where some channel differs from another image of the same size by more
    // than 48 levels.
    double changed(const Image &o, int x0, int y0, int x1, int y1) const
    {
        size_t n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
            {
                uint32_t a = px[size_t(y) * w + x], b = o.px[size_t(y) * w + x];
                int d = 0;
                for (int s = 0; s < 24; s += 8)
                    d = std::max(d, std::abs(int(a >> s & 255) - int(b >> s & 255)));
                n += d > 48;
            }
        return double(n) / ((x1 - x0) * (y1 - y0));
    }
};

TEST(HostDevTools, PrintScreenSavesTheShownFrameAndF1ShowsTheStatistics)
{
    Game game;
    game.start({"-360"});
    ASSERT_TRUE(game.wait_for("total start-up time: ", 300)) << game.text();
    std::string win = find_window();
    ASSERT_FALSE(win.empty()) << game.text();
    ASSERT_TRUE(game.wait_for("generated world in", 300));
    // Developer mode: the camera holds still, so the frame on screen stays the frame that was saved. Each step
    // is seen in the window before the next key: the help text (F1) with developer mode's one line fewer, then
    // the help gone again.
    host_picture::Image pic;
    ASSERT_TRUE(host_picture::wait_for_picture(win, pic, 300, host_picture::world_shown));
    ASSERT_EQ(host_picture::press(win, "F1"), 0);
    ASSERT_TRUE(host_picture::wait_for_picture(win, pic, 300, [](const host_picture::Image &i) {
        return host_picture::lowest_white_text_row(i) > 0;
    }));
    ASSERT_GT(host_picture::switch_mode_seen(win, host_picture::lowest_white_text_row(pic), true, 300, ""), 0)
        << "developer mode not reached";
    ASSERT_EQ(host_picture::press(win, "F1"), 0);
    ASSERT_TRUE(host_picture::wait_for_picture(win, pic, 300, [](const host_picture::Image &i) {
        return host_picture::lowest_white_text_row(i) < 0;
    })) << "the help did not go";
    ASSERT_EQ(host_picture::press(win, "Print"), 0);
    ASSERT_TRUE(game.wait_for("screenshot captured to '", 300)) << game.text();
    std::string shown = shot_path("5_frame_at_print");
    ASSERT_EQ(sh("import -window " + win + " " + shown), 0);

    std::string text = game.text();
    size_t at = text.find("screenshot captured to '") + strlen("screenshot captured to '");
    std::string saved = text.substr(at, text.find('\'', at) - at);
    EXPECT_EQ(saved.rfind(game.app + "/shots/shot", 0), 0u) << saved;
    Image png(saved), screen(shown);
    ASSERT_EQ(png.w, 640);
    ASSERT_EQ(png.h, 360);
    ASSERT_EQ(screen.w, png.w);
    ASSERT_EQ(screen.h, png.h);
    // The water moves a little between the two frames; everything else is the same picture.
    size_t close = 0;
    for (size_t i = 0; i < png.px.size(); i++)
    {
        int d = 0;
        for (int s = 0; s < 24; s += 8)
            d = std::max(d, std::abs(int(png.px[i] >> s & 255) - int(screen.px[i] >> s & 255)));
        close += d <= 24;
    }
    EXPECT_GT(double(close) / png.px.size(), 0.9) << "the saved picture is not the frame shown";
    sh("cp '" + saved + "' " + shot_path("5_saved_by_print"));

    // F1: the panel darkens the top right corner; the update graph's coloured bars stand out in the bottom left
    // corner whatever the world behind them.
    const int line = 16; // one cell of the bitmap font at scale 1
    auto panel = [&](const Image &o) {
        return o.mean(640 - 12 * line, 0, 640, 14 * line) < screen.mean(640 - 12 * line, 0, 640, 14 * line) - 8;
    };
    auto graph = [&](const Image &o) { return o.changed(screen, 0, 360 - 90, 300, 360) > 0.01; };
    ASSERT_EQ(host_picture::press(win, "F1"), 0);
    // The overlay is judged in the first picture of the window that shows the help again.
    ASSERT_TRUE(host_picture::wait_for_picture(win, pic, 300, [](const host_picture::Image &i) {
        return host_picture::lowest_white_text_row(i) > 0;
    }, "6_stats_overlay")) << "F1 showed nothing";
    Image overlay(host_test::shot_path("6_stats_overlay"));
    ASSERT_EQ(overlay.w, 640);
    EXPECT_TRUE(panel(overlay));
    EXPECT_TRUE(graph(overlay));

    ASSERT_EQ(host_picture::press(win, "alt+F4"), 0);
    EXPECT_EQ(game.wait_exit(300), 0) << game.text();
}

} // namespace
