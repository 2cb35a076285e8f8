// The statistics overlay through a recording drawer: the update figures and "other", the stacked graph, the
// frame graph's geometry and colours, hsv_to_rgb and the GPU rows.
#include "game/statsOverlay.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/mainLoop.h"
#include "render/d3d_render.h"
#include "render/font.h"

namespace
{

// Holds the edges as passed to the drawer, not a width and height. y grows upwards, so y0 of 0 is
// the bottom of the screen.
struct Rect
{
    int x0, y0, x1, y1;
    unsigned color;
};
struct Text
{
    // A copy, because the drawer is handed a bare pointer that need not outlive the call.
    std::string text;
    int x, y, h, v;
    unsigned color;
};

// The drawer takes plain functions, which have no object to record into, so the recordings are
// globals that SetUp clears.
std::vector<Rect> rects;
std::vector<Text> texts;

void record_rect(int x0, int y0, int x1, int y1, D3dColor c) { rects.push_back({x0, y0, x1, y1, c}); }
void record_text(const char *s, int, int x, int y, int h, int v, D3dColor c) { texts.push_back({s, x, y, h, v, c}); }
// 256 shifted by 20 is 256 MB in bytes, which the overlay must print as "256 MB".
unsigned texmem() { return 256u << 20; }

UpdateStatsTracker track_a("alpha");
UpdateStatsTracker track_b("beta");

// Returns the first exact match or null. The pointer goes into texts, so it is dangling once texts
// is cleared or grows with another draw.
const Text *find_text(const std::string &s)
{
    for (const Text &t : texts)
        if (t.text == s)
            return &t;
    return nullptr;
}

class StatsOverlay : public ::testing::Test
{
protected:
    // These give round numbers: each of the 200 columns is 4 pixels wide and a graph is 150 high.
    static constexpr int W = 800, H = 600, CELL = 16;
    StatsOverlayDrawer saved_drawer;
    int saved_wd, saved_ht, saved_cell;

    void SetUp() override
    {
        saved_drawer = stats_overlay_drawer;
        stats_overlay_drawer = {record_rect, record_text, texmem};
        saved_wd = d3d_wd, saved_ht = d3d_ht, saved_cell = font_cell_ht;
        d3d_wd = W, d3d_ht = H, font_cell_ht = CELL, font_scale = 1;
        update_stats_trackers.resize(0);
        for (UpdateStatsTracker *t : {&track_a, &track_b})
        {
            // The trackers outlive the tests while the list is emptied, so their index is put back
            // to -1 and their ring cleared before a test registers them again.
            t->index = -1;
            memset(t->ring, 0, sizeof(t->ring));
        }
        memset(update_time_ring, 0, sizeof(update_time_ring));
        memset(frame_time_ring, 0, sizeof(frame_time_ring));
        // -1 marks an entry with no reading; 0 would be a real load of nothing.
        for (int &g : gpu_load_ring)
            g = -1;
        update_ring_pos = frame_ring_pos = 0;
        rects.clear();
        texts.clear();
    }
    void TearDown() override
    {
        stats_overlay_drawer = saved_drawer;
        d3d_wd = saved_wd, d3d_ht = saved_ht, font_cell_ht = saved_cell;
        update_stats_trackers.resize(0);
    }
};

TEST_F(StatsOverlay, OtherIsTheUpdateTimeNoTrackerAccountsFor)
{
    register_update_stats_tracker(&track_a);
    register_update_stats_tracker(&track_b);
    for (int k = 0; k < 100; k++)
    {
        // Beta's k cancels the k added here, so "other" is 1000 - 300 = 700 in each slot but 7.
        // There the 5000 set below leaves 5000 - 300 - 7 = 4693, which is also the maximum.
        update_time_ring[k] = 1000 + k;
        track_a.ring[k] = 300;
        track_b.ring[k] = k;
    }
    update_time_ring[7] = 5000;
    calc_update_stats();
    const UpdateStatsTracker &other = other_timing();
    EXPECT_EQ(other.ring[0], 700);
    EXPECT_EQ(other.ring[99], 700);
    EXPECT_EQ(other.ring[7], 5000 - 300 - 7);
    EXPECT_EQ(track_a.average, 300);
    // 0 to 99 add up to 4950. The added 50 rounds to nearest, giving 50 where plain division would
    // give 49.
    EXPECT_EQ(track_b.average, (4950 + 50) / 100);
    EXPECT_EQ(track_b.maximum, 99);
    EXPECT_EQ(other.maximum, 4693);

    // Legend: trackers in registration order, then "other", then "total", a line apart from the top down.
    const Text *a = find_text("alpha"), *b = find_text("beta"), *o = find_text("other"), *t = find_text("total");
    ASSERT_TRUE(a && b && o && t);
    const int graph_h = H / 4;
    // Five lines of 16 above the graph's 150 puts alpha at 230; the others follow at 214, 198 and
    // 182.
    EXPECT_EQ(a->y, graph_h + (2 + 3) * CELL);
    EXPECT_EQ(b->y, a->y - CELL);
    EXPECT_EQ(o->y, b->y - CELL);
    EXPECT_EQ(t->y, o->y - CELL);
    EXPECT_EQ(a->x, 15 * CELL);
    EXPECT_EQ(a->color, track_a.color);

    // Golden-ratio hues from 0.3: distinct colours, opaque.
    EXPECT_NE(track_a.color, track_b.color);
    EXPECT_NE(track_b.color, other.color);
    EXPECT_EQ(track_a.color >> 24, 0xFFu);

    // The stack of slot 7 is other, then beta, then alpha, ending at the top of the scale (the maximum).
    const int w = W / 200;
    // Slot 7 covers x from 28 to 32. Matching both edges leaves out the wider background and panel
    // rectangles.
    std::vector<Rect> slot7;
    for (const Rect &r : rects)
        if (r.x0 == 7 * w && r.x1 == 8 * w)
            slot7.push_back(r);
    ASSERT_EQ(slot7.size(), 3u);
    EXPECT_EQ(slot7[0].y0, 0);
    EXPECT_EQ(slot7[1].y0, slot7[0].y1);
    EXPECT_EQ(slot7[2].y0, slot7[1].y1);
    // Slot 7 has the largest total, so its stack fills the whole 150. A gap or overlap between its
    // parts would show in the checks above.
    EXPECT_EQ(slot7[2].y1, graph_h);
}

TEST_F(StatsOverlay, WithoutTrackersAndWithZeroRingsTheStackIsFlat)
{
    calc_update_stats();
    EXPECT_TRUE(find_text("other"));
    EXPECT_TRUE(find_text("total"));
    EXPECT_FALSE(find_text("alpha"));
    int stacked = 0;
    // Without trackers each slot has just the "other" part, so 100 rectangles are expected. The
    // filter takes those 4 wide, standing on the bottom and within the first 400 pixels.
    for (const Rect &r : rects)
        if (r.y0 == 0 && r.x1 - r.x0 == W / 200 && r.x1 <= 100 * (W / 200))
        {
            stacked++;
            EXPECT_EQ(r.y1, 0) << "scale 1 over zero times gives zero heights";
        }
    EXPECT_EQ(stacked, 100);
}

TEST(HsvToRgb, SixSectorsGreyAndWrap)
{
    struct Case
    {
        float h, s, v;
        float r, g, b;
    };
    // Hue runs from 0 to 1 over six sectors. 7/12 is 3.5 sectors: red is 0, blue is the full value
    // 0.5, and green is halfway down at 0.25. Zero saturation gives grey whatever the hue. 1.25
    // and -0.75 both wrap to 0.25, so negative hues must wrap upwards.
    const Case cases[] = {
        {0.f, 1, 1, 1, 0, 0},          {1.f / 6, 1, 1, 1, 1, 0},      {2.f / 6, 1, 1, 0, 1, 0},
        {3.f / 6, 1, 1, 0, 1, 1},      {4.f / 6, 1, 1, 0, 0, 1},      {5.f / 6, 1, 1, 1, 0, 1},
        {1.f / 12, 1, 1, 1, 0.5f, 0}, {7.f / 12, 1, 0.5f, 0, 0.25f, 0.5f}, {0.3f, 0, 0.4f, 0.4f, 0.4f, 0.4f},
        {1.25f, 1, 1, 0.5f, 1, 0},     {-0.75f, 1, 1, 0.5f, 1, 0},
    };
    for (const Case &c : cases)
    {
        vec4f out = hsv_to_rgb(c.h, c.s, c.v, 0.25f);
        SCOPED_TRACE(c.h);
        EXPECT_NEAR(out.x(), c.r, 1e-5f);
        EXPECT_NEAR(out.y(), c.g, 1e-5f);
        EXPECT_NEAR(out.z(), c.b, 1e-5f);
        // The fourth argument is passed through as alpha, so it is compared exactly.
        EXPECT_EQ(out.w(), 0.25f);
    }
}

TEST_F(StatsOverlay, FrameGraphGeometryBandColoursAndLabel)
{
    // The budget of 50000 reaches half of the 150 pixels, so the scale ends at 100000 and 3 * a is
    // cut.
    const int a = 50000, w = W / 200, graph_h = H / 4;
    int ring[100] = {};
    ring[10] = a - 1;      // under budget: green
    ring[20] = a;          // at budget: red
    ring[30] = 3 * a;      // over the scale: cut at the graph's height
    ring[40] = 3 * a;      // the same maximum again: no second label
    ring[50] = 2000000000; // an eight-hour frame must not overflow into a negative bar
    draw_stats_graph(ring, 0, a, a, true);

    const int x0 = W - 100 * w;
    // The background and the budget band come first, then one bar for each of the 100 entries. The
    // fixed indices below rely on that order, and the ASSERT keeps them in range.
    ASSERT_GE(rects.size(), 102u);
    EXPECT_EQ(rects[0].x0, x0);
    EXPECT_EQ(rects[0].x1, x0 + 100 * w);
    EXPECT_EQ(rects[0].y1, graph_h);
    EXPECT_EQ(rects[0].color, 0x40000000u);
    EXPECT_EQ(rects[1].y1, graph_h / 2) << "the budget band reaches half the height";
    EXPECT_EQ(rects[1].color, 0x20008000u);

    const Rect *bars = &rects[2];
    EXPECT_EQ(bars[0].x0, x0 + w / 2 + 1);
    EXPECT_EQ(bars[99].x1, x0 + 100 * w + w / 2 + 1);
    // Drops the alpha byte at the top, leaving red, green and blue from high to low.
    auto rgb = [](unsigned c) { return c & 0xFFFFFF; };
    EXPECT_EQ(rgb(bars[10].color) & 0xFF0000, 0u);
    EXPECT_NE(rgb(bars[10].color) & 0x00FF00, 0u);
    EXPECT_NE(rgb(bars[20].color) & 0xFF0000, 0u);
    EXPECT_EQ(rgb(bars[20].color) & 0x00FF00, 0u);
    EXPECT_EQ(bars[30].y1, graph_h);
    EXPECT_EQ(bars[50].y1, graph_h);
    EXPECT_EQ(bars[0].color, 0xFF000000u) << "the oldest entry is faded to black";
    EXPECT_EQ(bars[99].color >> 24, 0xFFu);

    // Only the largest entry is labelled, centred over its bar: slot 50 here, although slots 30
    // and 40 are cut at the same height.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "2000000000");
    EXPECT_EQ(texts[0].h, 1);
    EXPECT_EQ(texts[0].v, -1);
    EXPECT_EQ(texts[0].x, bars[50].x0 + (w - 2) / 2);
    EXPECT_EQ(texts[0].y, graph_h);

    // On the left the bars are the same; with slot 50 the entry at 50 is the oldest.
    rects.clear();
    texts.clear();
    // The second argument is the ring position, where the oldest entry lies. The fade moves with
    // it to bar 50 while the bars keep their places, and the label's alignment is mirrored.
    draw_stats_graph(ring, 50, a, a, false);
    EXPECT_EQ(rects[0].x0, 0);
    EXPECT_EQ(rects[2 + 50].color, 0xFF000000u);
    EXPECT_EQ(texts[0].h, -1);
}

TEST_F(StatsOverlay, GpuRowsOnlyWithASource)
{
    for (int i = 0; i < 100; i++)
        frame_time_ring[i] = update_time_ring[i] = 20000;
    draw_stats_overlay();
    EXPECT_TRUE(find_text("tex\nmem"));
    EXPECT_TRUE(find_text("256 MB"));
    // The GPU rows depend on the ring alone: a single reading other than -1 is enough to bring
    // them up in the second half.
    EXPECT_FALSE(find_text("GPU\nload")) << "all -1: no source";
    const Text *fps = find_text("FPS");
    ASSERT_TRUE(fps);
    EXPECT_EQ(fps->x, W - 11 * CELL);
    EXPECT_EQ(fps->y, H);
    // The panel is the last rectangle, at the top right.
    EXPECT_EQ(rects.back().x0, W - 12 * CELL);
    EXPECT_EQ(rects.back().y0, H - 14 * CELL);

    // Clears the first drawing's texts, so the searches below see only the second. fps points into
    // this vector and must not be used after this.
    texts.clear();
    // Two readings and 98 entries of -1 add up to 2; with 50 for rounding, 52 / 100 gives 0. The
    // maximum is 60 and the minimum -1.
    gpu_load_ring[3] = 60;
    gpu_load_ring[4] = 40;
    draw_stats_overlay();
    EXPECT_TRUE(find_text("GPU\nload"));
    EXPECT_TRUE(find_text(" 60%"));
    EXPECT_TRUE(find_text(" -1%")) << "unread entries count in the minimum";
    EXPECT_TRUE(find_text("  0%")) << "mean (100 - 98 + 50) / 100";
}

} // namespace
