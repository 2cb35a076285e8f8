// The world map (the terrain's picture of the whole world, framed in the middle of the screen with the player's
// place and heading) while the map key is held in play, and in developer mode also while it is forced; and the
// crosshair at the centre of the play view, where the spells go.
#include "gameobj/gameobjLocal.h"

#include <cmath>

#include "game/gameModes.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/distFont.h"
#include "render/sceneView.h"
#include "render/uiPrim.h"
#include "terrain/hmRender.h"

namespace gom
{

// Worked out again on every update: lost at a swap, the next update has it back.
static bool map_shown = false;

void update_world_map()
{
    const int key = button_keys[BUTTON_MAP];
    const bool held = isAppActive && (getKeyState(key) || keyDown(key));
    bool shown = false;
    if (cur_game_mode && cur_game_mode == play_mode)
        shown = held && !spells_ui_active;
    else if (cur_game_mode && cur_game_mode == dev_mode)
        shown = held || force_dev_map;
    map_shown = shown;
    // The terrain draws its map only while someone looks at it.
    HeightmapRenderer::setMapShown(shown);
}

// The square of the map on a screen of wd x ht pixels, a little above the middle: clear of the button slots.
static vec4f map_rect(float wd, float ht)
{
    const float side = 0.74f * fminf(wd, ht), cy = 0.46f * ht;
    return vec4f(0.5f * (wd - side), cy - 0.5f * side, 0.5f * (wd + side), cy + 0.5f * side);
}

void queue_world_map(float wd, float ht)
{
    if (!map_shown || !HeightmapRenderer::mapTex)
        return;
    if (map_state.texture != HeightmapRenderer::mapTex || !map_state.shader)
        init_ui_image_state(map_state, HeightmapRenderer::mapTex, nullptr);
    const vec4f r = map_rect(wd, ht);
    const float u = 0.001f * ht, side = r.z() - r.x();
    render_rounded_box(gui_batch, r + vec4f(-14 * u, -14 * u, 14 * u, 14 * u), v_splat(18.f * u), 0xf0101828u, 1.f, 0,
                       6.f * u, 2.f * u, 0x90000000u, 18.f * u);
    // The texture holds z downwards; seen from above (x to the right of a view along z), z runs up the screen.
    render_ui_image(gui_batch, map_state, r, 0xffffffffu, vec4f(0, 1, 1, 0));
    if (!local_player)
        return;
    // The player's cell on the map, the arrow (drawn pointing along x) turned to where the view looks.
    const vec4f p = local_player->getPos(), fwd = cur_view_itm.row[2];
    const float px = p.x() - 256.f * floorf(p.x() / 256.f), pz = p.z() - 256.f * floorf(p.z() / 256.f);
    const float len = sqrtf(fwd.x() * fwd.x() + fwd.z() * fwd.z());
    const float dx = len > 1e-4f ? fwd.x() / len : 1.f, dz = len > 1e-4f ? fwd.z() / len : 0.f;
    const int id = dot_arrow_icon >= 0 ? dot_arrow_icon : dot_icon;
    if (id < 0)
        return;
    const float w = ui_icons.getOrgW(id), size = 44.f * u;
    ui_icons.renderIcon(gui_batch, vec4f(r.x() + px / 256.f * side, r.w() - pz / 256.f * side, dx, -dz),
                        size / (w > 0.f ? w : 64.f), id, 1.f, 2.f, 3.f, 3.f, 0xffffd040u, 0x90000000u, 0xc0101018u,
                        0x50ffffffu, 0x80ffb020u);
}

// A small dot, bright where a spell would land, faint where the view finds no land (a click there casts nothing).
void queue_crosshair(float wd, float ht)
{
    if (spells_ui_active || map_shown)
        return;
    vec4f hit;
    crosshair_type = trace_spell_target(cur_view_itm.row[3], cur_view_itm.row[2], hit) ? 1 : 0;
    const bool land = crosshair_type != 0;
    const float r = fmaxf(3.5f * 0.001f * ht, 2.f), cx = 0.5f * wd, cy = 0.5f * ht;
    render_rounded_box(gui_batch, vec4f(cx - r, cy - r, cx + r, cy + r), v_splat(r), land ? 0xe0ffffffu : 0x50ffffffu,
                       1.f, 0.f, 0.f, 1.5f, land ? 0xa0000000u : 0x40000000u, 1.5f);
}

void render_world_map(float)
{
    if (!map_shown || d3d_wd <= 0 || d3d_ht <= 0)
        return;
    restore_render_target();
    start_dist_font_render();
    gui_batch.clear();
    queue_world_map(float(d3d_wd), float(d3d_ht));
    gui_batch.render();
    end_dist_font_render();
}

} // namespace gom
