// The interface showcase: a panel with a soft shadow, text at three sizes and in bold, lines, the icon set and
// world icons, queued into gui_batch and rendered into the back buffer.
#pragma once

#include "render/d3d_render.h"
#include "render/distFont.h"
#include "render/uiPrim.h"
#include "render/worldIcon.h"

namespace ui_scene
{

inline void draw_showcase(DistFont &bold)
{
    const float W = float(d3d_wd), H = float(d3d_ht);
    restore_render_target();
    clear_view_color(0xff1d2a3a);
    start_dist_font_render();
    gui_batch.clear();
    // Stripes behind the panel show its translucency.
    for (int i = 0; i < 6; i++)
        render_rounded_box(gui_batch, vec4f(0, 90.f + 110.f * i, W, 130.f + 110.f * i), v_zero(),
                           i & 1 ? 0xff3a6a4a : 0xff6a3a4a, 0, 0, 0, 0, 0, -1);
    render_rounded_box(gui_batch, vec4f(60, 40, W - 60, H - 40), v_splat(24), 0xe0303848, 0, 8, 10, 2, 0xa0000000,
                       16);
    default_font.renderText(gui_batch, vec4f(100, 60, W - 100, 160), 1 | 4, 0xffffffff, 72, "AVATAR Wavy Tower", -1,
                            0, 4, 4, 4, 0x80000000);
    default_font.renderText(gui_batch, vec4f(100, 160, W - 100, 210), 1 | 4, 0xffe0e0e0, 32,
                            "The quick brown fox jumps over the lazy dog. 0123456789", -1, 0, 0, 0, 0, 0);
    default_font.renderText(gui_batch, vec4f(100, 215, W - 100, 240), 1 | 4, 0xffe0e0e0, 16,
                            "Small text stays crisp: Glimmerdeeps 0.19, caf\xe9 \xfc" "ber \xa9 1.5\xb0 (kerning AV Ta To)",
                            -1, 0, 0, 0, 0, 0);
    bold.renderText(gui_batch, vec4f(100, 250, W - 100, 300), 1 | 4, 0xffffd070, 32, "Bold: Spell of Fireball", -1, 0,
                    4, 4, 3, 0xc0000000);
    default_font.renderText(gui_batch, vec4f(100, 250, W - 100, 300), 2 | 4, 0xff90c0ff, 24, "right-aligned\ntwo lines",
                            -1, 1.5f, 0, 0, 0, 0);
    render_ui_line(gui_batch, vec4f(100, 330, W - 100, 330), 2, 0xffc0c0c0);
    render_ui_line(gui_batch, vec4f(100, 640, 400, 560), 4, 0xffff8040);
    render_rounded_box(gui_batch, vec4f(460, 560, 700, 640), vec4f(0, 20, 40, 10), 0xff4070c0, 1, 0, 0, 0, 0, -1);

    // Every icon in a row; then a few larger with an outline, a rim, a glow and turns.
    for (int i = 0; i < ui_icons.icons.size(); i++)
        ui_icons.renderIcon(gui_batch, vec4f(130.f + 53.f * float(i), 380, 1, 0), 0.75f, i, 0, 2, 2, 2, 0xffe8d070,
                            0x90000000, 0xff402000, 0, 0);
    const int arrow = ui_icons.getIconId("dot_arrow");
    for (int i = 0; i < 6; i++)
    {
        const float a = float(i) * 0.6f;
        ui_icons.renderIcon(gui_batch, vec4f(140.f + 90.f * float(i), 480, cosf(a), sinf(a)), 1.2f, arrow, 0, 0, 0, 0,
                            0xff60d0ff, 0, 0xff003060, 0x80ffffff, 0);
    }
    ui_icons.renderIcon(gui_batch, vec4f(720, 480, 1, 0), 1.5f, ui_icons.getIconId("portal"), 0, 0, 0, 0, 0xffc080ff,
                        0, 0, 0xffffffff, 0xc08040ff);
    ui_icons.renderIcon(gui_batch, vec4f(860, 480, 1, 0), 1.5f, ui_icons.getIconId("fireball"), 2, 4, 4, 6, 0xffff6020,
                        0xa0000000, 0xff601000, 0xffffe080, 0);

    // World icons at two sizes, with and without a ring.
    render_world_icon(gui_batch, 800, 600, 10, 0xffffffff, 0xff3080ff, 0);
    render_world_icon(gui_batch, 850, 600, 10, 0xffffffff, 0xff30c060, 0xc0ffd040);
    render_world_icon(gui_batch, 930, 600, 24, 0xff202020, 0xffe04040, 0);
    render_world_icon(gui_batch, 1030, 600, 24, 0xffffffff, 0xffa040e0, 0xffffffff);
    gui_batch.render();
    end_dist_font_render();
}

} // namespace ui_scene
