// The main-menu mode and its flight over the "main_menu" world, the warp mode, and go_to_main_menu.
#include "game/mainMenu.h"

#include <cmath>

#include "game/moduleFuncs.h"
#include "game/scene.h"
#include "game/universe.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/postfx.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/noise.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

// The prev_ angles hold the values from the start of the latest update, and render() blends from
// them to the current ones.
float menu_yaw, prev_menu_yaw, menu_pitch, prev_menu_pitch;
float menu_yaw_rate, menu_pitch_rate, menu_flight_time;
Shader *warp_effect_shader;

static MainMenuMode the_main_menu_mode;
static WarpMode the_warp_mode;


void init_main_menu_modes()
{
    main_menu_mode = &the_main_menu_mode;
    warp_mode = &the_warp_mode;
    init_universe_mode();
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Into [0, 256).
/* ---------------- main menu ---------------- */

void MainMenuMode::enter(GameMode *)
{
    camera_pos = vec4f(0, 0, 0, 1);
    // The probe needs the terrain in place, so the world must be generated before this mode is
    // entered.
    float rise = HeightmapData::calcSquareDepth(vec4f(0, -5, 0, 1), 5.f, true).x();
    camera_pos = vec4f(camera_pos.x(), camera_pos.y() + rise, camera_pos.z(), 1);
    // Previous and current state start equal, so the first frames have nothing to blend across and
    // the view does not jump.
    prev_camera_pos = camera_pos;
    menu_yaw = prev_menu_yaw = camera_yaw = 0;
    menu_pitch = prev_menu_pitch = camera_pitch = 0;
    camera_roll = 0;
    menu_yaw_rate = menu_pitch_rate = 0;
    menu_flight_time = 0;
    if (open_main_menu)
        open_main_menu();
}

void MainMenuMode::leave(GameMode *)
{
    if (close_game_menu)
        close_game_menu();
}

void MainMenuMode::update(float dt)
{
    save_prev_view_state(dt);
    // render() leaves blended angles in camera_yaw and camera_pitch, so each step first puts the
    // exact ones back.
    prev_menu_yaw = camera_yaw = menu_yaw;
    prev_menu_pitch = camera_pitch = menu_pitch;
    menu_flight_time += dt;

    handle_game_keys();
    // A key switched the mode (F9): the flight must not go on setting the new mode's camera.
    if (cur_game_mode != this)
        return;

    vec4f f = calc_view_matrices(dt).row[2];
    camera_pos = camera_pos + f * v_splat(10.f * dt);

    // Sums six octaves of noise, each at twice the frequency and half the weight of the one before
    // (1, 1/2 ... 1/32). The added 0.5 keeps the octaves from all sampling the same point at time
    // 0.
    float s = menu_flight_time * 0.1f;
    float n = noise1(s);
    float e = 2.f * s + 0.5f, w = 0.5f;
    for (int k = 1; k <= 5; k++, e = 2.f * e + 0.5f, w *= 0.5f)
        n += w * noise1(e);
    float turn = n * 0.04f;

    vec4f a = f * v_splat(10.f);
    float h = HeightmapData::calcSquareDepth(camera_pos + a - vec4f(0, 5, 0, 0), 10.f, true).x();
    float p = 0;
    // A depth from -10 to 0 leaves p at 0, so the pitch rate just fades out. Deeper drops count as
    // -10: in level flight with camera_pitch 0, h = -20 gives atan2f(-10, 10), about -0.785.
    if (h > 0 || h < -10)
    {
        if (h < 0)
            h = -10;
        p = atan2f(h + a.y(), 10.f) - camera_pitch;
    }

    // The rates are radians per step, not per second. With dt = 0.05 the limit is 0.025, so p =
    // -0.785 is cut to -0.025 and a rate of 0 moves a fifth of the way, to -0.005.
    float lim = 0.5f * dt;
    menu_pitch_rate += (clampf(p, -lim, lim) - menu_pitch_rate) * 0.2f;
    menu_pitch += menu_pitch_rate;
    menu_yaw_rate += (clampf(turn, -lim, lim) - menu_yaw_rate) * 0.2f;
    menu_yaw += menu_yaw_rate;
    camera_roll = menu_yaw_rate * -10.f;

    // Only a positive depth moves the camera, so it is lifted but never pulled down.
    float g = HeightmapData::calcSquareDepth(camera_pos - vec4f(0, 0.5f, 0, 0), 0.5f, true).x();
    float y = camera_pos.y() + (g > 0 ? g : 0.f);
    camera_pos = vec4f(wrap_world_coord(camera_pos.x()), y, wrap_world_coord(camera_pos.z()), 1);

    // Taken again because position and roll have changed since f was read.
    cur_view_itm = calc_view_matrices(dt);

    if (update_game_menu)
        update_game_menu(dt);
    HeightmapRenderer::setFullUpdate();
    begin_sky_transition(dt);
    update_world(dt);

    if (should_close_game_menu)
        set_game_mode(universe_mode);
}

void MainMenuMode::render(float t)
{
    // Turns seconds since the update point into a fraction of a step: t = 0.025 gives 0.5. The 20
    // must match the rate given to set_update_rate.
    float k = t * 20.f;
    camera_yaw = prev_menu_yaw + (menu_yaw - prev_menu_yaw) * k;
    camera_pitch = prev_menu_pitch + (menu_pitch - prev_menu_pitch) * k;
    render_world(t);
    render_postfx();
}

void MainMenuMode::draw2d(float t)
{
    if (draw_game_menu)
        draw_game_menu(t);
}

/* ---------------- warp ---------------- */

void WarpMode::enter(GameMode *)
{
    timeLeft = 1.f;
    effectTime = 0;
    lastFrameTime = 0;
    firstFrame = true;
}

void WarpMode::leave(GameMode *) {}

void WarpMode::update(float dt)
{
    // Frame times count from the latest update point, so the last one is shifted along with it:
    // 0.04 becomes -0.01 after a 0.05 step, and a frame at 0.02 then measures 0.03.
    lastFrameTime -= dt;
    timeLeft -= dt;
    if (timeLeft <= 0)
        leave_world();
}

float WarpMode::frameStep(float t)
{
    float d = t - lastFrameTime;
    // Short steps are not lost, since lastFrameTime stays put until they add up: frames at 0.004,
    // 0.008 and 0.012 return 0, 0 and 0.012.
    if (d >= 0.01f)
    {
        lastFrameTime = t;
        effectTime += d;
    }
    else
        d = 0;
    return d;
}

void WarpMode::render(float t)
{
    // The world is drawn just once, and its picture is kept as the texture that the effect's later
    // frames start from.
    if (firstFrame)
    {
        firstFrame = false;
        render_world(0.05f);
        render_postfx();
        copy_backbuffer_to_texture(scene_image_tex);
        return;
    }
    restore_render_target();
    set_wireframe(false);
    set_shader(warp_effect_shader);
    float d = frameStep(t);
    set_texture(0, scene_image_tex);
    set_texture_address(0, TEX_CLAMP, -1, -1);
    float w = float(d3d_wd > 0 ? d3d_wd : 1), h = float(d3d_ht > 0 ? d3d_ht : 1);
    float vc[4] = {0.5f, -0.5f, 0.5f + 0.5f / w, 0.5f + 0.5f / h};
    set_vs_consts(16, vc, 1);
    float pc[4] = {d, effectTime, 0, 0};
    set_ps_consts(1, pc, 1);
    draw_postfx();
    grab_scene_image();
}

void WarpMode::draw2d(float) {}

void init_warp_effect()
{
    if (!warp_effect_shader)
        warp_effect_shader = create_shader("warpEffect.sh", nullptr);
}

void release_warp_effect()
{
    if (warp_effect_shader)
        destroy_shader(warp_effect_shader);
    // Cleared so that a later init_warp_effect() creates the shader again.
    warp_effect_shader = nullptr;
}

/* ---------------- transitions ---------------- */

void go_to_main_menu()
{
    if (close_game_menu)
        close_game_menu();
    // The universe goes, and with it the slot: nothing can be saved over it from the menu.
    release_universe_data();
    // Must come before the mode is entered, because enter() measures this world's ground to place
    // the camera.
    generate_world("main_menu");
    // Entering anew also when the menu mode is current, so its camera resets and the menu opens again.
    if (cur_game_mode == main_menu_mode)
        set_game_mode(nullptr);
    set_game_mode(main_menu_mode);
}
