// The world update and scene pipeline: update_world, both scene paths, the frame and its overlay, the scene
// grab, and the keys of every mode and of developer mode.
#include "game/scene.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "game/gameModes.h"
#include "game/mainLoop.h"
#include "game/moduleFuncs.h"
#include "game/statsOverlay.h"
#include "gui/guiRuntime.h"
#include "platform/debug.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/commonFx.h"
#include "render/font.h"
#include "render/fxScript.h"
#include "render/objShadows.h"
#include "render/postfx.h"
#include "render/sceneRegs.h"
#include "render/d3d_misc.h"
#include "render/debugVis.h"
#include "render/screenshot.h"
#include "render/texture.h"
#include "render/visualLog.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "terrain/erosion.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

// Advances the world and draws it. render_world fixes the camera, matrices and culling for the
// frame, then takes the deferred or the simple path; both leave the finished scene in
// scene_image_tex. Stencil values stamped while geometry is drawn tell the later full-screen
// passes which pixels belong to the world, the horizon or the sky. draw_frame wraps the current
// mode's 3D and 2D drawing and lays the text on top. Render state and shader constants are global
// and carry over from step to step, so moving a call means checking what the calls before it left
// set.
Texture *low_res_scene_tex[4];
Shader *dr_final_shader;
Shader *dr_calc_light_shader;
Shader *dr_shadow_blur_shader;

bool show_fps;
bool use_fog = true;
bool use_obj_shadows = true;

static const D3dColor WIREFRAME_CLEAR = 0xB4B4B4B4u;

const char dev_help_text[] = "F1: show/hide this\nF9: game/dev mode\nWASD/arrows: move\nShift: move faster\n"
                             "F5: toggle post-effect\nF6: toggle anti-aliasing\nRight mouse: set sun position\n"
                             "G: generate new world\nH: add water everywhere\nR: erode land\nCtrl-M: toggle monsters\n"
                             "PrintScreen: screenshot\nAlt-Enter: toggle fullscreen\nAlt-F4: quit\n";
const char game_help_text[] = "F1: show/hide this\nF9: game/dev mode\nWASD/arrows: move\n"
                              "double-tap forward or backward: dash\nSpace/PgUp: move up\nX/C/PgDn: move down\n"
                              "hold Ctrl: select spells\nLMB/RMB: fire assigned spell\nCtrl-G: generate new world\n"
                              "Ctrl-M: toggle monsters\nCtrl-N: mana cheat\nCtrl-...: other dev-mode keys\n"
                              "PrintScreen: screenshot\nAlt-Enter: toggle fullscreen\nAlt-F4: quit\n";

/* ---------------- world update ---------------- */

void update_world(float dt)
{
    HeightmapData::wakeTerrainThreads();
    hmRendererTiming.start();
    HeightmapRenderer::updateFluidMesh(dt);
    hmRendererTiming.stop();
    hmUpdateTiming.start();
    HeightmapData::updateHmap(dt);
    hmUpdateTiming.stop();
    HeightmapData::simWater(dt);
    fxTiming.start();
    update_common_fx(dt);
    update_fx_script(dt);
    fxTiming.stop();
    // Objects come last, after land, water and effects have advanced by the same dt. The module's
    // functions are pointers that may be null, so each is tested before its call.
    if (update_gameobj)
        update_gameobj(dt);
}

/* ---------------- shared constants ---------------- */

static void set_vs4(int reg, float x, float y, float z, float w)
{
    float c[4] = {x, y, z, w};
    set_vs_consts(reg, c, 1);
}

static void set_ps4(int reg, float x, float y, float z, float w)
{
    float c[4] = {x, y, z, w};
    set_ps_consts(reg, c, 1);
}

// Fog switch, sun and sky colours for the passes that light themselves.
static void set_scene_light_consts()
{
    set_vs4(VSR_FOG, use_fog ? 1.f : 0.f, 0, 0, 0);
    set_vs4(VSR_SUN, cur_sun_dir.x(), cur_sun_dir.y(), cur_sun_dir.z(), sky_cos20);
    set_vs_consts(VSR_SKY_COLORS, (const float *)sky_colors, NUM_SKY_COLORS);
}

// The test passes everywhere and value is its reference, so whatever is drawn until the next
// change stamps value into its pixels, in all eight bits.
static void stencil_write(int value)
{
    set_stencil_test(0xff, value, CMP_ALWAYS);
    set_stencil_replace_bits(0xff);
}

// Clears the write mask along with the test; otherwise later draws would go on stamping pixels.
static void stencil_off()
{
    set_stencil_test(0, 0, CMP_ALWAYS);
    set_stencil_replace_bits(0);
}

// The module's debugging shapes, with the scene's matrices set and depth on.
static void render_debug_vis(float t)
{
    start_draw_debug_vis();
    if (render_debug_vis_gameobj)
        render_debug_vis_gameobj(t);
    end_draw_debug_vis();
}

// For screen-sized inputs read texel by texel: filtering would blend stored values of neighbouring
// pixels, and wrapping would bring in the opposite edge.
static void point_clamp(int stage, Texture *t)
{
    set_texture(stage, t);
    set_texture_filter(stage, false);
    set_texture_address(stage, TEX_CLAMP, -1, -1);
}

/* ---------------- frame ---------------- */

void render_world(float t)
{
    float k = t * 20.f;
    // itm takes camera space to world space, with the camera position in row 3; its inverse tm
    // takes the world into view.
    Matrix44 itm = calc_view_matrices(t);
    Matrix44 tm = matrix_inverse(itm);
    cur_view_itm = itm;
    cur_view_tm = tm;
    place_listener(itm);
    update_music_chaining();
    apply_3d_sound();

    // A height of 0 would divide by zero, so the aspect falls back to 1.
    float aspect = d3d_ht > 0 ? float(d3d_wd) / float(d3d_ht) : 1.f;
    Matrix44 proj = calc_scene_projection(interp_camera_zoom(t), aspect);

    update_sky_transition(k);
    // The land's lists leave out what this frame's camera cannot see.
    HeightmapRenderer::setViewCull(tm * proj);
    HeightmapRenderer::prepare(t);
    postfx_frame_color = interp_frame_color(t);
    // Set again so that cur_glob_tm is built from this frame's camera, whatever the calls since
    // the first assignment left in these globals.
    cur_view_itm = itm;
    cur_view_tm = tm;

    cur_glob_tm = cur_view_tm * proj;
    // Sums the absolute values of rows 0 to 2, which gives how far a cube of half-size 1 reaches
    // along each clip coordinate. With x entries 1.2, 0 and -0.5 the sum is 1.7, so a cube of
    // half-size 2 reaches 3.4 in clip x. Row 3 is left out: it moves the centre and does not
    // change the reach.
    vec4f rk = v_zero();
    for (int i = 0; i < 3; i++)
        rk += v_max(cur_glob_tm.row[i], v_zero() - cur_glob_tm.row[i]);
    cur_glob_rk = rk;
    fx_sun_dir = cur_sun_dir;

    // Both paths draw with these matrices, so they are set before the choice between them.
    set_vs_consts(VSR_GLOB_TM, (const float *)&cur_glob_tm, 4);
    set_vs_consts(VSR_VIEW_ITM, (const float *)&cur_view_itm, 4);

    if (gfx_quality == 1 && dr_final_shader)
        render_world_deferred(t, k, SCENE_FAR, proj);
    else
        render_world_simple(t, k);
}

void render_world_simple(float t, float k)
{
    set_scene_light_consts();
    set_render_target(scene_image_tex, 0, true);
    set_zenable(true);
    set_zwrite(true);
    // Wireframe leaves gaps and draws no sky, so the colour must be cleared. Otherwise the sky
    // pass fills each pixel the world leaves open, and clearing the colour would be wasted.
    if (use_wireframe)
    {
        clear_view(WIREFRAME_CLEAR);
        set_wireframe(true);
    }
    else
        clear_view_z();

    stencil_write(STENCIL_WORLD);
    HeightmapRenderer::renderLand(t);
    if (render_gameobj)
        render_gameobj(t);
    HeightmapRenderer::renderLava(k);
    HeightmapRenderer::renderWater(k);

    stencil_off();
    set_wireframe(false);
    set_zenable(false);
    set_zwrite(false);
    if (!use_wireframe)
    {
        // Nothing here stamps STENCIL_SKY, so only pixels no geometry touched pass. Drawing the
        // sky after the world spares filling pixels that would be covered.
        set_stencil_test(0xff, STENCIL_SKY, CMP_EQUAL);
        render_sky();
    }

    stencil_off();
    // Depth is back on so that land hides the shapes and effects behind it. The stencil test had
    // to go first, or they would show only against the sky.
    set_zenable(true);
    set_zwrite(true);
    set_wireframe(use_wireframe);
    render_debug_vis(t);
    render_common_fx(t, k);
}

void render_world_deferred(float t, float k, float far_plane, const Matrix44 &proj)
{
    float w = float(d3d_wd), h = float(d3d_ht);
    // Column 2 of the view matrix yields view depth for a row vector; dividing by the far plane
    // scales it to 0..1. With a far plane of 1000, a point 250 ahead gets 0.25.
    vec4f depth_row = matrix_column(cur_view_tm, 2) * (1.f / far_plane);
    set_vs_consts(VSR_VIEW_DEPTH, (const float *)&depth_row, 1);
    set_scene_light_consts();

    // G-buffer.
    set_render_target(scene_color_tex, 0, true);
    set_render_target(scene_gbuf1_tex, 1, false);
    set_render_target(scene_gbuf2_tex, 2, false);
    set_zenable(true);
    set_zwrite(true);
    set_wireframe(use_wireframe);
    // Every bound target takes the clear colour; the passes below read only pixels that were drawn.
    clear_view(SCENE_GBUF_CLEAR);
    stencil_write(STENCIL_WORLD);
    HeightmapRenderer::renderLand(t);
    if (render_gameobj)
        render_gameobj(t);
    HeightmapRenderer::renderLava(k);

    // Water reads the scene behind it.
    copy_texture(scene_color_tex, scene_copy_tex);
    // A texture cannot be read while it is the render target, so the water samples the copy and
    // draws into the original.
    point_clamp(SCENE_S_COLOR, scene_copy_tex);
    // With the third target unbound, scene_gbuf2_tex keeps what land, objects and lava wrote, also
    // under water.
    set_render_target(nullptr, 2, false);
    HeightmapRenderer::renderWater(k);

    // Unbound as a target because the passes below read it as a texture.
    set_render_target(nullptr, 1, false);
    point_clamp(SCENE_S_GBUF2, scene_gbuf2_tex);
    // Relies on the stage numbers from SCENE_S_GBUF1 to SCENE_S_SHADOW being consecutive; a stage
    // added between them is set up here too.
    for (int s = SCENE_S_GBUF1; s <= SCENE_S_SHADOW; s++)
    {
        set_texture_filter(s, false);
        set_texture_address(s, TEX_CLAMP, -1, -1);
    }
    set_wireframe(false);
    stencil_off();

    // Quarter-size copies for the shadow pass, both in one pass.
    copy_to_smaller_pair(scene_color_tex, scene_gbuf1_tex, low_res_scene_tex[2], low_res_scene_tex[3]);
    // Of the four small textures, 2 and 3 hold the reduced colour and G-buffer, 0 gathers the
    // shadows and 1 is the blur's second buffer.
    point_clamp(SCENE_S_COLOR, low_res_scene_tex[2]);
    point_clamp(SCENE_S_GBUF1, low_res_scene_tex[3]);
    set_zenable(false);
    set_zwrite(false);

    set_render_target(low_res_scene_tex[0], 0, false);
    set_ps4(PSR_SUN, cur_sun_dir.x(), cur_sun_dir.y(), cur_sun_dir.z(), sky_cos20);
    set_postfx_uv_consts();
    // One texel of the quarter-size textures in texture coordinates: at 1280 x 720 they are 320 x
    // 180, and 4 / 1280 is 1 / 320.
    set_vs4(VSR_QUARTER_TEXEL, 4.f / w, 4.f / h, 0, 0);
    set_ps4(PSR_QUARTER, float(d3d_wd / 4), float(d3d_ht / 4), 4.f / w, 4.f / h);
    // Vectors from the camera axis to the right and upper screen edges at the far plane, and
    // straight ahead to it. A pixel at x, y in -1..1 with scaled depth d lies at camera + d *
    // (ahead + x * right + y * up). With proj.row[0].x() = 2 and a far plane of 1000, the right
    // vector is 500 long.
    vec4f rays[3] = {cur_view_itm.row[0] * (far_plane / proj.row[0].x()),
                     cur_view_itm.row[1] * (far_plane / proj.row[1].y()), cur_view_itm.row[2] * far_plane};
    set_vs_consts(VSR_FAR_RIGHT, (const float *)rays, 3);

    // Object shadows: the buffer starts fully lit and the balls darken it.
    start_render_shadows();
    // Only the drawing of the balls depends on the setting. The start and end calls run
    // regardless, because the blur and the lighting read this texture in any case.
    if (use_obj_shadows && render_gameobj_shadow)
        render_gameobj_shadow(t);
    end_render_shadows();

    // Blur, horizontal then vertical, over the shadowed tiles.
    blur_shadows(dr_shadow_blur_shader, low_res_scene_tex[0], low_res_scene_tex[1], w, h);

    // Lighting of every drawn pixel into scene_copy_tex.
    point_clamp(SCENE_S_COLOR, scene_color_tex);
    point_clamp(SCENE_S_GBUF1, scene_gbuf1_tex);
    // The blur has to leave its final result in texture 0, since that is the one the lighting
    // reads.
    point_clamp(SCENE_S_SHADOW, low_res_scene_tex[0]);
    point_clamp(SCENE_S_QUARTER_COLOR, low_res_scene_tex[2]);
    point_clamp(SCENE_S_QUARTER_GBUF1, low_res_scene_tex[3]);
    // scene_copy_tex served as the background of the water and is free for reuse once the water is
    // drawn.
    set_render_target(scene_copy_tex, 0, true);
    set_stencil_test(0xff, STENCIL_SKY, CMP_NOTEQUAL);
    set_ps_consts(PSR_SKY_COLORS, (const float *)sky_colors, NUM_SKY_COLORS);
    set_shader(dr_calc_light_shader);
    draw_postfx();

    // Horizon ring, then the sky.
    set_render_target(scene_image_tex, 0, true);
    if (use_wireframe)
    {
        clear_view_color(WIREFRAME_CLEAR);
        set_wireframe(true);
    }
    set_zenable(true);
    set_zwrite(true);
    // The ring gets its own value so that neither the sky pass, which wants STENCIL_SKY, nor the
    // composition, which wants STENCIL_WORLD, paints over it. Together the three cover the whole
    // image, which is why it is not cleared outside wireframe.
    stencil_write(STENCIL_HORIZON);
    HeightmapRenderer::renderHorizon();
    set_wireframe(false);
    set_zenable(false);
    set_zwrite(false);
    // Stops the stamping only; the sky and the composition each set their own test before drawing.
    set_stencil_replace_bits(0);
    if (!use_wireframe)
    {
        set_stencil_test(0xff, STENCIL_SKY, CMP_EQUAL);
        render_sky();
    }

    // Composition of the lit world with fog.
    point_clamp(SCENE_S_LIT, scene_copy_tex);
    // Set a second time because the horizon and sky draws in between may have put other values
    // into these registers.
    set_postfx_uv_consts();
    set_vs_consts(VSR_FAR_RIGHT, (const float *)rays, 3);
    set_ps_consts(PSR_CAMERA_POS, (const float *)&cur_view_itm.row[3], 1);
    set_ps4(PSR_FOG, use_fog ? 1.f : 0.f, 0, 0, 0);
    set_ps_consts(PSR_SKY_COLORS, (const float *)sky_colors, NUM_SKY_COLORS);
    set_shader(dr_final_shader);
    set_stencil_test(0xff, STENCIL_WORLD, CMP_EQUAL);
    draw_postfx();
    stencil_off();

    // Debug shapes and effects are drawn over the composed image and miss the lighting pass, so
    // they need the constants of the self-lit passes.
    set_scene_light_consts();
    set_zenable(true);
    set_zwrite(true);
    set_wireframe(use_wireframe);
    render_debug_vis(t);
    render_common_fx(t, k);
}

void grab_scene_image()
{
    if (!copy_backbuffer_to_texture(scene_image_tex))
        debug("error: scene image grab failed!");
    // Keeps the address of the pointer, not its value, so a scene texture created anew is picked
    // up without another grab.
    ui_image_state.texRef = &scene_image_tex;
}

// One frame, between the begin and end of the scene, every step in the order it runs: the mode's 3D, the
// back buffer again, the mode's 2D, then the text overlay. A part that draws in the frame adds its call here.
void draw_frame(float t)
{
    if (cur_game_mode)
        cur_game_mode->render(t);
    restore_render_target();
    if (cur_game_mode)
        cur_game_mode->draw2d(t);

    start_draw_text();
    draw_error_message();
    draw_visual_log();
    int line = font_cell_ht * font_scale;
    if (show_fps)
    {
        draw_text(cur_game_mode == dev_mode ? dev_help_text : game_help_text, -1, line, d3d_ht - line, -1, 1,
                  0xFFFFFFFFu);
        draw_stats_overlay();
    }
    else
        draw_text("F1: help/stats", -1, 2, d3d_ht - 3 * line, -1, 1, 0x66FFFFFFu);
    if (cur_game_mode == dev_mode && getKeyState(VK_RBUTTON) && isAppActive && isMouseOver())
    {
        char buf[16];
        // Rounds to the nearest degree, where a plain cast would cut: 44.6 shows as 45, not 44.
        snprintf(buf, sizeof(buf), "%3d", int(lround(sky_sun_angle(cur_sun_dir))));
        draw_text(buf, -1, 0, d3d_ht, -1, 1, 0xFFFFFFFFu);
    }
    end_draw_text();
}

/* ---------------- keys ---------------- */

void handle_game_keys()
{
    if (!isAppActive)
        return;
    if (keyUp(VK_SNAPSHOT))
        take_screenshot();
    if (keyDown(VK_F1))
        show_fps = !show_fps;
    if (keyDown(VK_F5))
        use_postfx = !use_postfx;
    if (keyDown(VK_F6))
        use_ppaa = !use_ppaa;
    // From any mode but dev_mode the key enters dev_mode, and from there it goes to play_mode, not
    // to the mode before. The cast gives both branches of the ?: one pointer type.
    if (keyDown(VK_F9))
        set_game_mode(cur_game_mode == dev_mode ? static_cast<GameMode *>(play_mode) : dev_mode);
    // main_menu_mode is tested for null first; with both pointers null the comparison alone would
    // hold and swallow Escape.
    if (keyDown(VK_ESCAPE) && !(main_menu_mode && cur_game_mode == main_menu_mode))
        set_game_mode(game_menu_mode);
    handle_dev_keys();
}

// In dev_mode G, H and R work bare; in other modes they need Ctrl. The keys after the second ctrl
// test need it in every mode, so a bare M does nothing even in dev_mode.
void handle_dev_keys()
{
    bool ctrl = getKeyState(VK_CONTROL);
    if (!(ctrl || cur_game_mode == dev_mode))
        return;
    if (keyDown('G'))
        generate_world(main_menu_mode && cur_game_mode == main_menu_mode ? "main_menu" : "game");
    if (keyDown('H'))
        HeightmapData::addWaterEverywhere(1.f);
    if (keyDown('R'))
    {
        HeightmapData::ErosionParams p;
        p.Kq = 0.1f;
        p.Kd = 0.9f;
        HeightmapData::genDropletErosion(92160, p);
        // The swap replaces the whole current height map at once, so the renderer is told to
        // rebuild everything, not just changed spots.
        std::swap(HeightmapData::hmap, HeightmapData::target_hmap);
        HeightmapRenderer::setFullUpdate();
        reset_update_time();
    }
    if (!ctrl)
        return;
    if (keyDown('M') && toggle_monster_spawn)
        toggle_monster_spawn();
    if (keyDown('N') && toggle_mana_cheat)
        toggle_mana_cheat();
    if (keyDown(VK_F12))
    {
        // The menu mode is entered first, so that the cheat menu opens on top of it.
        set_game_mode(game_menu_mode);
        if (open_cheat_menu)
            open_cheat_menu();
    }
    if (keyDown(VK_F3))
    {
        // Switching off also clears the visual log, so old event names do not stay on the screen.
        log_sound_events = !log_sound_events;
        if (log_sound_events)
            visual_log("logging sound events");
        else
            clear_visual_log();
    }
}
