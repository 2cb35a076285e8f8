// The statistics overlay: the frame graph on the right, the stacked update graph with its legend on the left,
// and the panel of figures at the top right. Drawing it changes no measurement.
#include "game/statsOverlay.h"

#include <climits>
#include <cmath>

#include "game/mainLoop.h"
#include "render/d3d_render.h"
#include "render/d3d_vbuf.h"
#include "render/font.h"

// Turns rings of recent timings into bar graphs and figures on the screen. draw_stats_overlay sets
// the text scale, draws the frame graph, lets calc_update_stats work out and draw the update side,
// and ends with the panel. Rectangles and text go through stats_overlay_drawer, so replacing its
// functions redirects the output. The ring of the "other" tracker is recomputed on each pass as
// the update time left over by the registered trackers. Averages, maxima and colours are also
// written into the trackers on each pass, and the legend and the stacked bars read them from
// there.
UpdateStatsTracker hmRendererTiming("hm renderer");
UpdateStatsTracker hmUpdateTiming("hm update");
UpdateStatsTracker fxTiming("fx");
UpdateStatsTracker miscTiming("misc");

StatsOverlayDrawer stats_overlay_drawer = {draw_rect, draw_text, get_free_texmem};

// The top byte is the opacity: 0x40 lets about three quarters of the picture show through, 0x20
// about seven eighths.
static const D3dColor BACKGROUND = 0x40000000u;
static const D3dColor BUDGET_BAND = 0x20008000u;
static const D3dColor WHITE = 0xFFFFFFFFu;

static void rect(int x0, int y0, int x1, int y1, D3dColor c) { stats_overlay_drawer.rect(x0, y0, x1, y1, c); }

static void text(const char *s, int x, int y, int h_align, int v_align, D3dColor c)
{
    stats_overlay_drawer.text(s, -1, x, y, h_align, v_align, c);
}

// Bar heights in 64 bits: a frame of several seconds times the graph height does not fit 32.
static int scaled(int64_t v, int64_t height, int64_t scale) { return int(v * height / scale); }

// Adding half the divisor rounds to the nearest for sums from zero up: 149 gives 1 and 150 gives
// 2. The fixed 100 means the ring summed must have a hundred entries.
static int rounded_mean(int64_t sum) { return int((sum + 50) / 100); }

// The age of slot i after the newest (slot - 1): 0 for the oldest, 0.99 for the newest.
static float age_fraction(int i, int slot)
{
    // The second addition and modulo bring a negative difference back into range: with a ring of
    // 100, slot 10 and i 9, -1 becomes 99.
    int d = ((i - slot) % UPDATE_STATS_RING_SIZE + UPDATE_STATS_RING_SIZE) % UPDATE_STATS_RING_SIZE;
    return float(d) / 100.f;
}

// Only red, green and blue are scaled; the alpha stays as given, so old bars turn dark rather than
// transparent.
static D3dColor fade(vec4f c, float g) { return vec4f_to_color(c * vec4f(g, g, g, 1.f)); }

vec4f hsv_to_rgb(float h, float s, float v, float alpha)
{
    if (s == 0.f)
        return vec4f(v, v, v, alpha);
    // The fraction of h picks one of six sectors. For h = 0.3 and s = v = 1, f is 1.8, so i is 1,
    // r is 0.8 and q is 0.2, giving the yellowish green (0.2, 1, 0).
    float f = 6.f * (h - floorf(h));
    int i = int(floorf(f));
    float r = f - float(i);
    float p = v * (1.f - s), q = v * (1.f - s * r), t = v * (1.f - s * (1.f - r));
    switch (i)
    {
    case 0: return vec4f(v, t, p, alpha);
    case 1: return vec4f(q, v, p, alpha);
    case 2: return vec4f(p, v, t, alpha);
    case 3: return vec4f(p, q, v, alpha);
    case 4: return vec4f(t, p, v, alpha);
    default: return vec4f(v, p, q, alpha);
    }
}

UpdateStatsTracker &other_timing()
{
    // Built on the first call and then kept, so its ring and figures live on between frames.
    static UpdateStatsTracker other("other");
    return other;
}

// A hundred bars fill at most half the width once the screen is 200 pixels wide: 1920 gives bars
// of 9 pixels and a graph of 900. Narrower screens still get one pixel per bar.
static int graph_bar_width() { return d3d_wd / 200 > 1 ? d3d_wd / 200 : 1; }

void draw_stats_graph(const int *ring, int slot, int a, int c, bool right)
{
    const int w = graph_bar_width(), H = d3d_ht / 4;
    const int x0 = right ? d3d_wd - 100 * w : 0;
    rect(x0, 0, x0 + 100 * w, H, BACKGROUND);

    // The graph's full height stands for twice the budget, so a bar at the budget reaches the
    // middle. With a = 10000 and H = 270, a value of 10000 is 135 high, and 50000 would be 675 and
    // is cut to 270. The minimum of 1 avoids a division by zero.
    int64_t b = 2 * int64_t(a);
    if (b < 1)
        b = 1;
    if (c <= b)
        rect(x0, 0, x0 + 100 * w, scaled(c, H, b), BUDGET_BAND);

    // Starts at 0, so in a ring of zeros the first bar still gets a label.
    int m = 0;
    for (int i = 0; i < UPDATE_STATS_RING_SIZE; i++)
        if (ring[i] > m)
            m = ring[i];

    const vec4f green = vec4f(0.f, 0.5f, 0.f, 1.f), red = vec4f(0.5f, 0.f, 0.f, 1.f);
    bool labelled = false;
    int x = x0 + w / 2 + 1;
    for (int i = 0; i < UPDATE_STATS_RING_SIZE; i++, x += w)
    {
        int v = ring[i];
        int h = scaled(v, H, b);
        if (h > H)
            h = H;
        rect(x, 0, x + w, h, fade(v < c ? green : red, age_fraction(i, slot)));
        // Only the first bar that reaches the maximum is labelled; later equal ones are not. The
        // label sits at half the graph's height or higher, so a low peak stays readable.
        if (!labelled && v >= m)
        {
            labelled = true;
            TempString<32> s;
            s.format("%d", v);
            text(s, x + (w - 2) / 2, h > H / 2 ? h : H / 2, right ? 1 : -1, -1, WHITE);
        }
    }
}

void draw_stats_legend(UpdateStatsTracker &tracker, int y)
{
    // Columns are measured in line heights, so the legend widens with the font scale. The
    // tracker's figures and colour must have been computed before this call.
    const int L = font_scale * font_cell_ht;
    TempString<32> s;
    text(s.format("%d", tracker.maximum), 7 * L, y, 1, 1, tracker.color);
    text(s.format("%d", tracker.average), 14 * L, y, 1, 1, tracker.color);
    text(tracker.name, 15 * L, y, -1, 1, tracker.color);
}

void calc_update_stats()
{
    UpdateStatsTracker &other = other_timing();
    const int n = update_stats_trackers.size();

    // The hue restarts at 0.3 on every pass, so a tracker keeps its colour as long as its place in
    // the list does not change. Golden-ratio steps keep neighbours apart: 0.3, 0.918, 0.536,
    // 0.154.
    float hue = 0.3f;
    auto next_color = [&hue]() {
        D3dColor c = vec4f_to_color(hsv_to_rgb(hue, 1.f, 1.f, 1.f));
        float h = hue + 0.618034f;
        hue = h - floorf(h);
        return c;
    };
    // Sums in 64 bits: a hundred entries of many seconds each do not fit 32.
    static DynArray<int64_t> sums; // kept: nothing is allocated per frame once it has grown
    sums.resize(n);
    for (int j = 0; j < n; j++)
    {
        UpdateStatsTracker &t = *update_stats_trackers[j];
        t.average = t.maximum = 0;
        t.color = next_color();
        sums[j] = 0;
    }
    other.average = other.maximum = 0;
    other.color = next_color();

    int64_t total_sum = 0, other_sum = 0;
    int total_max = 0;
    for (int k = 0; k < UPDATE_STATS_RING_SIZE; k++)
    {
        // What remains of the update after subtracting every tracker goes to "other": 9000 with
        // trackers of 4000 and 3000 leaves 2000. It turns negative when the trackers add up to
        // more than the update.
        int64_t u = update_time_ring[k];
        total_sum += u;
        if (update_time_ring[k] > total_max)
            total_max = update_time_ring[k];
        for (int j = 0; j < n; j++)
        {
            UpdateStatsTracker &t = *update_stats_trackers[j];
            sums[j] += t.ring[k];
            if (t.ring[k] > t.maximum)
                t.maximum = t.ring[k];
            u -= t.ring[k];
        }
        int rest = int(u < INT_MIN ? INT_MIN : u > INT_MAX ? INT_MAX : u);
        other.ring[k] = rest;
        other_sum += rest;
        if (rest > other.maximum)
            other.maximum = rest;
    }
    for (int j = 0; j < n; j++)
        update_stats_trackers[j]->average = rounded_mean(sums[j]);
    other.average = rounded_mean(other_sum);
    const int total_mean = rounded_mean(total_sum);

    const int w = graph_bar_width(), H = d3d_ht / 4, L = font_scale * font_cell_ht;

    // One line each, going down: with four trackers they stand at H + 7L to H + 4L, "other" at H +
    // 3L and the total at H + 2L.
    int y = H + (n + 3) * L;
    for (int j = 0; j < n; j++, y -= L)
        draw_stats_legend(*update_stats_trackers[j], y);
    draw_stats_legend(other, y);
    y -= L;
    TempString<32> s;
    text(s.format("%d", total_max), 7 * L, y, 1, 1, WHITE);
    text(s.format("%d", total_mean), 14 * L, y, 1, 1, WHITE);
    text("total", 15 * L, y, -1, 1, WHITE);

    rect(0, 0, 100 * w, H, BACKGROUND);

    // The tallest update fills the graph; an empty ring uses 1 to avoid dividing by zero.
    const int64_t scale = total_max > 0 ? total_max : 1;
    for (int k = 0; k < UPDATE_STATS_RING_SIZE; k++)
    {
        const int x = k * w;
        const float g = age_fraction(k, update_ring_pos);
        int64_t r = other.ring[k];
        int top = scaled(r, H, scale);
        rect(x, 0, x + w, top, fade(color_to_vec4f(other.color), g));
        // Runs backwards so the stack has the legend's order from top to bottom, with "other"
        // lowest. Each edge comes from the running sum, so rounding errors do not add up. For
        // 2000, 3000 and 4000 at a scale of 10000 and H = 270, the edges are 54, 135 and 243.
        for (int j = n - 1; j >= 0; j--)
        {
            UpdateStatsTracker &t = *update_stats_trackers[j];
            r += t.ring[k];
            int next = scaled(r, H, scale);
            rect(x, top, x + w, next, fade(color_to_vec4f(t.color), g));
            top = next;
        }
    }
}

// Sum, minimum and maximum of one ring.
struct RingFigures
{
    int64_t sum = 0;
    // The extreme starting values let the first entry set both limits, even a negative one.
    int min = INT_MAX, max = INT_MIN;

    explicit RingFigures(const int *ring)
    {
        for (int i = 0; i < MAIN_LOOP_RING_SIZE; i++)
        {
            sum += ring[i];
            if (ring[i] < min)
                min = ring[i];
            if (ring[i] > max)
                max = ring[i];
        }
    }
};

void draw_stats_overlay()
{
    // The spacing and scale below are shared text settings. A return added before the matching pop
    // would leave the style stack unbalanced.
    push_text_style();
    line_spacing = char_spacing = 0;
    const int cell = font_cell_ht > 0 ? font_cell_ht : 1;
    // Fits about forty lines on the screen: a height of 1080 with a 12-pixel cell gives scale 2. A
    // cell height of 0 counts as 1, so the division holds without a font.
    font_scale = d3d_ht / (cell * 40);
    if (font_scale < 1)
        font_scale = 1;
    const int L = font_scale * font_cell_ht, L2 = font_scale * (font_cell_ht / 2);

    RingFigures frame(frame_time_ring), update(update_time_ring), gpu(gpu_load_ring);

    const int step = get_update_step_usec();
    // Budget and red limit are the same update step, so the band covers the lower half and a frame
    // that takes a full step or longer turns red.
    draw_stats_graph(frame_time_ring, frame_ring_pos, step, step, true);
    // Must follow the font scale set above, since the legend is laid out with it.
    calc_update_stats();

    const int W = d3d_wd, T = d3d_ht;
    rect(W - 12 * L, T - 14 * L, W, T, BACKGROUND);

    TempString<32> s;
    text(s.format("%d", frames_per_second), W, T, 1, 1, WHITE);
    text("FPS", W - 11 * L, T, -1, 1, WHITE);
    text("frame\ntime", W - 11 * L, T - 3 * L, -1, 0, WHITE);
    text("update\ntime", W - 11 * L, T - 6 * L - L2, -1, 0, WHITE);
    text("tex\nmem", W - 11 * L, T - 9 * L, -1, 0, WHITE);
    text(s.format("%02d", frame.max), W, T - L - L2, 1, 1, WHITE);
    text(s.format("%02d", rounded_mean(frame.sum)), W, T - 2 * L - L2, 1, 1, WHITE);
    text(s.format("%02d", frame.min), W, T - 3 * L - L2, 1, 1, WHITE);
    text(s.format("%02d", update.max), W, T - 5 * L, 1, 1, WHITE);
    text(s.format("%02d", rounded_mean(update.sum)), W, T - 6 * L, 1, 1, WHITE);
    text(s.format("%02d", update.min), W, T - 7 * L, 1, 1, WHITE);
    // The shift by 20 turns bytes into megabytes: 536870912 becomes 512.
    text(s.format("%3d MB", int(stats_overlay_drawer.free_texmem() >> 20)), W, T - 8 * L - L2, 1, 1, WHITE);
    // The GPU rows are left out while the ring holds nothing but negative entries.
    if (gpu.max >= 0)
    {
        text("GPU\nload", W - 11 * L, T - 11 * L - L2, -1, 0, WHITE);
        text(s.format("%3d%%", gpu.max), W, T - 10 * L, 1, 1, WHITE);
        text(s.format("%3d%%", rounded_mean(gpu.sum)), W, T - 11 * L, 1, 1, WHITE);
        text(s.format("%3d%%", gpu.min), W, T - 12 * L, 1, 1, WHITE);
    }
    pop_text_style();
}
