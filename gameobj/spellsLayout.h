// Where the spells interface lies on the screen: the grid shown while the spells key is held, the two mouse
// button slots either side of the mana bar. Plain geometry, so tests can aim at it.
#pragma once

#include <cmath>

#include "game/moduleApi.h"
#include "misc/vecmath.h"

namespace gom
{
constexpr int SPELL_BUTTONS = 2; // left, right

/*  Layout of the spells interface in back-buffer pixels: the grid's cells (spell_grid[y][x]) in the middle of
    the screen, the two button slots either side of the mana bar at the bottom. */
struct SpellsLayout
{
    float u = 1.f;              // pixels per layout unit (1280 x 720 units fill the screen)
    float gridX0 = 0, gridY0 = 0; // top left of cell (0, 0)
    float cell = 0, gap = 0;
    vec4f bar, slot[SPELL_BUTTONS];
};
inline SpellsLayout spells_layout(int wd, int ht)
{
    SpellsLayout l;
    const float w = float(wd > 1 ? wd : 1), h = float(ht > 1 ? ht : 1);
    l.u = fminf(w / 1280.f, h / 720.f);
    l.cell = 64.f * l.u;
    l.gap = 8.f * l.u;
    l.gridX0 = 0.5f * w - 0.5f * (float(SPELL_GRID_NX) * l.cell + float(SPELL_GRID_NX - 1) * l.gap);
    l.gridY0 = 0.5f * h - 0.5f * (float(SPELL_GRID_NY) * l.cell + float(SPELL_GRID_NY - 1) * l.gap);
    const float bw = 180.f * l.u, by = h - 40.f * l.u;
    l.bar = vec4f(0.5f * w - bw, by - 9.f * l.u, 0.5f * w + bw, by + 9.f * l.u);
    const float s = 64.f * l.u, sy = by - 0.5f * s;
    l.slot[0] = vec4f(l.bar.x() - 16.f * l.u - s, sy, l.bar.x() - 16.f * l.u, sy + s);
    l.slot[1] = vec4f(l.bar.z() + 16.f * l.u, sy, l.bar.z() + 16.f * l.u + s, sy + s);
    return l;
}
inline vec4f spell_cell_rect(const SpellsLayout &l, int x, int y)
{
    const float x0 = l.gridX0 + float(x) * (l.cell + l.gap), y0 = l.gridY0 + float(y) * (l.cell + l.gap);
    return vec4f(x0, y0, x0 + l.cell, y0 + l.cell);
}
inline bool in_rect(vec4f r, float x, float y) { return x >= r.x() && x < r.z() && y >= r.y() && y < r.w(); }
// What lies under the point: a grid cell y * SPELL_GRID_NX + x, SPELLS_HIT_SLOT + b for button slot b, or -1.
constexpr int SPELLS_HIT_SLOT = 100;
inline int spells_ui_hit(const SpellsLayout &l, float px, float py)
{
    for (int b = 0; b < SPELL_BUTTONS; b++)
        if (in_rect(l.slot[b], px, py))
            return SPELLS_HIT_SLOT + b;
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
            if (in_rect(spell_cell_rect(l, x, y), px, py))
                return y * SPELL_GRID_NX + x;
    return -1;
}
} // namespace gom
