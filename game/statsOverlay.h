// The statistics overlay shown with the help text: frame and update graphs, the update legend and the panel.
#pragma once

#include "misc/vecmath.h"
#include "platform/updateStats.h"

// The program's own trackers of the update (the fluid simulation's is the terrain's, fluidSimTiming).
extern UpdateStatsTracker hmRendererTiming; // "hm renderer"
extern UpdateStatsTracker hmUpdateTiming;   // "hm update"
extern UpdateStatsTracker fxTiming;         // "fx"
extern UpdateStatsTracker miscTiming;       // "misc"

// What the overlay draws with: the bitmap font's immediate text and rectangles (bottom-left origin, y up)
// and the device's free texture memory. Tests record through their own.
struct StatsOverlayDrawer
{
    void (*rect)(int x0, int y0, int x1, int y1, D3dColor color);
    void (*text)(const char *text, int length, int x, int y, int h_align, int v_align, D3dColor color);
    unsigned (*free_texmem)();
};
extern StatsOverlayDrawer stats_overlay_drawer;

// The whole overlay; between start_draw_text and end_draw_text.
void draw_stats_overlay();
// The update figures, the legend and the stacked update graph.
void calc_update_stats();
void draw_stats_legend(UpdateStatsTracker &tracker, int y);
// One bar graph of a ring: budget a, red from c on, at the right edge or the left.
void draw_stats_graph(const int *ring, int slot, int a, int c, bool right);
// Hexcone conversion; h wraps, s = 0 gives grey; alpha passes through.
vec4f hsv_to_rgb(float h, float s, float v, float alpha);

// "other": the update time that no registered tracker accounts for; made by the first calc_update_stats.
UpdateStatsTracker &other_timing();
