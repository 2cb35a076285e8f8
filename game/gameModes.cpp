// Game modes and the camera: mode switching, the play, developer and in-game menu modes, camera interpolation,
// mouse look, movement and the view matrices.
#include "game/gameModes.h"

#include <cmath>

#include "game/mainLoop.h"
#include "game/moduleFuncs.h"
#include "game/scene.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/postfx.h"
#include "sound/sound.h"
#include "terrain/hmRender.h"
#include "terrain/sky.h"

// The game runs in one current mode at a time, and the modes share a single global camera. An
// update first saves the camera state as the previous one and then changes it, and frames blend
// between the two by the time since that update. Mouse look works per frame instead, changing yaw
// and pitch directly before the world is drawn. The blend assumes updates 0.05 seconds apart.
// Hooks and the local player may be null, so they are tested before use.
static PlayGameMode play_mode_obj;
static DevGameMode dev_mode_obj;
static GameMenuMode game_menu_mode_obj;

GameMode *cur_game_mode;
PlayGameMode *play_mode = &play_mode_obj;
DevGameMode *dev_mode = &dev_mode_obj;
GameMenuMode *game_menu_mode = &game_menu_mode_obj;
GameMode *main_menu_mode;
GameMode *universe_mode;
GameMode *warp_mode;

LocalPlayerControl *local_player;
bool should_close_game_menu;

vec4f camera_pos(0, 0, 0, 1), prev_camera_pos(0, 0, 0, 1);
float camera_yaw, camera_pitch;
float camera_roll, prev_camera_roll;
float camera_zoom = 1.f, prev_camera_zoom = 1.f;
float forward_tap_timer, back_tap_timer;
int dash_dir;
float walk_step_h, prev_walk_step_h;
bool mouse_look_active;
vec4f cur_frame_color, prev_frame_color;

bool invert_mouse_y;

static const double TWO_PI = 6.283185307179586;
static const float HALF_PI_F = 1.5707963267948966f;

/* ---------------- mode switch ---------------- */

void set_game_mode(GameMode *mode)
{
    if (mode == cur_game_mode)
        return;
    // leave() runs while the old mode is still current and enter() once the new one is, so code
    // called from either sees the matching cur_game_mode. Both pointers may be null, as the old
    // one is at the first switch.
    GameMode *old = cur_game_mode;
    if (old)
        old->leave(mode);
    cur_game_mode = mode;
    if (mode)
        mode->enter(old);
}

/* ---------------- controls ---------------- */

// Each movement control reads its key binding; the arrow keys and the help text's other keys (X and Page
// Up/Down) move too, as long as no binding claims them.
static const int control_buttons[NUM_GAME_CONTROLS] = {BUTTON_FORWARD, BUTTON_BACK, BUTTON_LEFT, BUTTON_RIGHT,
                                                       BUTTON_UP,      BUTTON_DOWN, BUTTON_TURBO};
// Rows follow the GameControl order, as control_buttons does, and 0 marks an empty slot.
static const int extra_keys[NUM_GAME_CONTROLS][2] = {
    {VK_UP, 0}, {VK_DOWN, 0}, {VK_LEFT, 0}, {VK_RIGHT, 0}, {VK_PRIOR, 0}, {'X', VK_NEXT}, {0, 0},
};

static bool key_claimed(int key)
{
    // If X is bound to another action, for example, it stops moving the player down through the
    // extra keys.
    for (int k : button_keys)
        if (k == key)
            return true;
    return false;
}

bool control_held(int control)
{
    if (button_state(control_buttons[control]))
        return true;
    for (int k : extra_keys[control])
        if (k && !key_claimed(k) && getKeyState(k))
            return true;
    return false;
}

bool control_pressed(int control)
{
    // Uses the key-down queries where control_held uses the state queries. Double-tap detection
    // depends on this, since a key merely held must not count as a second tap.
    if (button_down(control_buttons[control]))
        return true;
    for (int k : extra_keys[control])
        if (k && !key_claimed(k) && keyDown(k))
            return true;
    return false;
}

/* ---------------- camera state ---------------- */

void set_camera_pos(vec4f pos)
{
    // With equal positions the interpolation has nothing to blend, so a teleport shows no sweep
    // across the world.
    camera_pos = prev_camera_pos = pos;
}

void reset_fly_control()
{
    camera_zoom = 1.f;
    forward_tap_timer = back_tap_timer = 0.f;
    dash_dir = 0;
    walk_step_h = prev_walk_step_h = 0.f;
    // Drops any movement still being interpolated. Yaw, pitch and roll are kept.
    prev_camera_pos = camera_pos;
    if (local_player)
        local_player->resetFlyControl();
    mouse_look_active = false;
}

void save_prev_view_state(float dt)
{
    // Must run before the update changes the camera; afterwards both ends of the blend would be
    // equal and motion would advance in visible steps.
    prev_camera_pos = camera_pos;
    prev_camera_roll = camera_roll;
    prev_walk_step_h = walk_step_h;
    prev_camera_zoom = camera_zoom;
    prev_frame_color = cur_frame_color;
    // The strength in w fades by a proportional and a constant part, so it reaches zero instead of
    // only approaching it. With dt 0.05, a w of 1 becomes 0.975 - 0.025 = 0.95. The colour
    // channels do not fade; they are only kept from being negative.
    float a = cur_frame_color.w() * (1.f - dt / 2.f) - dt / 2.f;
    vec4f c = v_max(cur_frame_color, v_zero());
    cur_frame_color = vec4f(c.x(), c.y(), c.z(), a > 0.f ? a : 0.f);
}

// Turns seconds since the update into a blend factor: 0.025 gives 0.5 and 0.05 gives 1.
static float step_k(float t) { return t * 20.f; }

vec4f interp_camera_pos(float t)
{
    float k = step_k(t);
    vec4f d = camera_pos - prev_camera_pos;
    // The world wraps in x and z, so a step across its edge is taken the short way instead of back
    // through the whole map. Height does not wrap.
    float dx = wrap_world_delta(d.x()), dz = wrap_world_delta(d.z());
    return vec4f(prev_camera_pos.x() + dx * k, prev_camera_pos.y() + d.y() * k, prev_camera_pos.z() + dz * k, 1.f);
}

float interp_camera_zoom(float t) { return prev_camera_zoom + (camera_zoom - prev_camera_zoom) * step_k(t); }

vec4f interp_frame_color(float t) { return v_lerp(prev_frame_color, cur_frame_color, step_k(t)); }

static float interp_step_h(float t) { return prev_walk_step_h + (walk_step_h - prev_walk_step_h) * step_k(t); }

Matrix44 calc_view_matrices(float t)
{
    // Roll and position are interpolated, but yaw and pitch are taken as they are, because mouse
    // look already changes them every frame. With all three angles at zero the axes are the
    // world's. A yaw of 90 degrees makes forward (-1, 0, 0), so positive yaw turns left, and
    // positive pitch looks up.
    double r = prev_camera_roll + (camera_roll - prev_camera_roll) * step_k(t);
    double cy = cos(double(camera_yaw)), sy = sin(double(camera_yaw));
    double cp = cos(double(camera_pitch)), sp = sin(double(camera_pitch));
    double cr = cos(r), sr = sin(r);
    // Pitch x Yaw.
    double py[3][3] = {{cy, 0, sy}, {sp * sy, cp, -sp * cy}, {-cp * sy, sp, cp * cy}};
    // Roll x (Pitch x Yaw): rows right, up, forward.
    double m[3][3];
    // Roll mixes the right and up rows only; the forward row, and so the aim, is unaffected.
    double roll[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i][j] = roll[i][0] * py[0][j] + roll[i][1] * py[1][j] + roll[i][2] * py[2][j];
    Matrix44 out;
    for (int i = 0; i < 3; i++)
        out.row[i] = vec4f(float(m[i][0]), float(m[i][1]), float(m[i][2]), 0.f);
    out.row[3] = interp_camera_pos(t);
    return out;
}

Matrix44 calc_scene_projection(float zoom, float aspect)
{
    // Zoom divides the angle itself: zoom 2 gives 37 degrees.
    float fov = float(1.2915436464758039 / double(zoom));
    float p = 1.f / tanf(fov / 2.f);
    float q = SCENE_FAR / (SCENE_FAR - SCENE_NEAR);
    Matrix44 m;
    m.row[0] = vec4f(p / aspect, 0, 0, 0);
    m.row[1] = vec4f(0, p, 0, 0);
    // The 1 copies view depth into w for the perspective divide. Together with the last row, depth
    // SCENE_NEAR maps to 0 and SCENE_FAR to 1.
    m.row[2] = vec4f(0, 0, q, 1);
    m.row[3] = vec4f(0, 0, -SCENE_NEAR * q, 0);
    return m;
}

static void wrap_yaw()
{
    // Keeps the angle small so that float precision does not suffer as the player keeps turning.
    // One call removes at most one turn.
    if (camera_yaw >= float(TWO_PI))
        camera_yaw = float(double(camera_yaw) - TWO_PI);
    else if (camera_yaw <= -float(TWO_PI))
        camera_yaw = float(double(camera_yaw) + TWO_PI);
}

static void clamp_pitch()
{
    // Stopping at straight up and straight down keeps the view from tipping over backwards.
    if (camera_pitch > HALF_PI_F)
        camera_pitch = HALF_PI_F;
    else if (camera_pitch < -HALF_PI_F)
        camera_pitch = -HALF_PI_F;
}

/* ---------------- developer flight ---------------- */

static int axis(bool minus, bool plus) { return (plus ? 1 : 0) - (minus ? 1 : 0); }

void update_fly_camera(float dt)
{
    if (isAppActive)
    {
        // Only the axes are used here. Side, forward and vup follow the camera's own axes, while
        // wup follows the world's vertical.
        Matrix44 m = calc_view_matrices(0.f);
        int side = axis(control_held(CTRL_LEFT), control_held(CTRL_RIGHT));
        int fwd = axis(control_held(CTRL_BACK), control_held(CTRL_FORWARD));
        int vup = axis(getKeyState('C') || getKeyState(VK_NEXT), getKeyState('E') || getKeyState(VK_PRIOR));
        int wup = axis(getKeyState('Z') || getKeyState(VK_END), getKeyState('Q') || getKeyState(VK_HOME));
        // With dt 0.05 a step is 0.2775 units, or 1.665 with turbo. Directions are added
        // separately, so a diagonal covers more ground than a single axis.
        float step = fly_speed * dt;
        if (control_held(CTRL_FASTER))
            step *= fly_turbo_factor;
        if (side)
            camera_pos += m.row[0] * (step * float(side));
        if (vup)
            camera_pos += m.row[1] * (step * float(vup));
        if (fwd)
            camera_pos += m.row[2] * (step * float(fwd));
        if (wup)
            camera_pos += vec4f(0, 1, 0, 0) * (step * float(wup));
    }
    // Zoom changes by 1 per 0.05-second update, so going from 1 to 8 takes seven. Releasing the
    // button or losing focus eases it back to 1.
    if (isAppActive && getKeyState(VK_MBUTTON))
        camera_zoom = fminf(camera_zoom + zoom_rate * dt, max_camera_zoom);
    else
        camera_zoom = fmaxf(camera_zoom - zoom_rate * dt, 1.f);
}

// The pointer's offset from the centre of the back buffer, the vertical one flipped when asked.
static void mouse_offset(int &dx, int &dy)
{
    float x = 0, y = 0;
    getMousePos(x, y);
    dx = int(x) - d3d_wd / 2;
    dy = int(y) - d3d_ht / 2;
    if (invert_mouse_y)
        dy = -dy;
}

static void recentre_mouse()
{
    // Moving the pointer back makes the next offset measure only the movement since this frame.
    // Setting the flag tells the next call that the offset is meaningful.
    setMousePos(float(d3d_wd / 2), float(d3d_ht / 2));
    mouse_look_active = true;
    shouldHideMouse = true;
}

void update_dev_mouse_look(float t)
{
    if (!(isMouseOver() && isAppActive))
    {
        // Clearing the flag makes the first frame after the pointer returns only recentre it;
        // otherwise its distance from the centre would swing the camera.
        mouse_look_active = shouldHideMouse = false;
        return;
    }
    if (mouse_look_active)
    {
        int dx, dy;
        mouse_offset(dx, dy);
        float zoom = interp_camera_zoom(t);
        // Dividing by zoom keeps aiming fine when magnified: 10 pixels turn 0.02 radians at zoom 1
        // and 0.0025 at zoom 8.
        camera_yaw -= dev_mouse_sensitivity * float(dx) / zoom;
        camera_pitch -= dev_mouse_sensitivity * float(dy) / zoom;
        wrap_yaw();
        clamp_pitch();
    }
    recentre_mouse();
}

/* ---------------- play movement ---------------- */

void update_player_movement(float dt)
{
    // The timers and the roll decay run even without focus. At dt 0.05 the roll keeps 0.8 of its
    // value per update.
    forward_tap_timer = fmaxf(forward_tap_timer - dt, 0.f);
    back_tap_timer = fmaxf(back_tap_timer - dt, 0.f);
    camera_roll *= fmaxf(0.f, 1.f - bank_decay * dt);
    if (!isAppActive)
    {
        mouse_look_active = shouldHideMouse = false;
        return;
    }
    Matrix44 m = calc_view_matrices(0.f);
    if (control_pressed(CTRL_BACK))
    {
        // A first press finds the timer at zero and only starts it; a second within 0.2 seconds
        // starts a dash. The dash lasts until the next press of forward or back decides anew, or a
        // reset, not until the key is released.
        dash_dir = back_tap_timer > 0.f ? -1 : 0;
        back_tap_timer = double_tap_time;
    }
    if (control_pressed(CTRL_FORWARD))
    {
        dash_dir = forward_tap_timer > 0.f ? 1 : 0;
        forward_tap_timer = double_tap_time;
    }
    int side = axis(control_held(CTRL_LEFT), control_held(CTRL_RIGHT));
    // Adding the dash keeps the player moving after the key is released. With the key held the sum
    // is 2, which favours forward over sideways once the direction is scaled.
    int fwd = axis(control_held(CTRL_BACK), control_held(CTRL_FORWARD)) + dash_dir;
    int vert = axis(control_held(CTRL_DOWN), control_held(CTRL_UP));
    float step = walk_speed * dt;
    if (dash_dir != 0 || control_held(CTRL_FASTER))
        step *= walk_turbo_factor;
    vec4f dir = m.row[0] * float(side) + m.row[2] * float(fwd) + vec4f(0, float(vert), 0, 0);
    float len = sqrtf(v_length3_sq(dir).x());
    // Scaled to the step length, so diagonals are no faster: at dt 0.05 a move is 0.4 units, or
    // 0.8 with turbo or a dash. Opposite keys cancel to length zero, which must not be divided by.
    vec4f move = len > 0.f ? dir * (step / len) : v_zero();
    move = vec4f(move.x(), move.y(), move.z(), 0.f);
    if (local_player)
    {
        local_player->moveByControls(dt, step, move, m, dash_dir);
        // The camera takes the position the player ended up at, not the one requested. Without a
        // player it stays put.
        camera_pos = local_player->getPos();
    }
    // Horizontal length of the requested move; mouse look scales the banking by it, so turning on
    // the spot does not tilt the view.
    walk_step_h = sqrtf(move.x() * move.x() + move.z() * move.z());
}

/* ---------------- play mode ---------------- */

void PlayGameMode::enter(GameMode *) { reset_fly_control(); }
void PlayGameMode::leave(GameMode *) {}

void PlayGameMode::update(float dt)
{
    save_prev_view_state(dt);
    update_player_movement(dt);
    // Built after movement, at the end of this update, so that the steps below work with the new
    // position.
    cur_view_itm = calc_view_matrices(dt);
    handle_game_keys();
    begin_sky_transition(dt);
    update_world(dt);
    if (update_spells_ui)
        update_spells_ui(dt);
}

void PlayGameMode::updateMouseLook(float t)
{
    if (!(isMouseOver() && isAppActive))
    {
        mouse_look_active = shouldHideMouse = false;
        return;
    }
    if (update_spells_ui_mouse && update_spells_ui_mouse(t))
    {
        // The spell interface has taken the mouse. Look resumes with a recentring frame once it
        // lets go.
        mouse_look_active = false;
        return;
    }
    if (mouse_look_active)
    {
        int dx, dy;
        mouse_offset(dx, dy);
        float d = play_mouse_sensitivity * float(dx);
        camera_yaw -= d;
        wrap_yaw();
        camera_pitch -= play_mouse_sensitivity * float(dy);
        clamp_pitch();
        // Turning while walking leans the camera: 50 pixels give 0.1 radians, and with a step of
        // 0.4 the roll grows by 0.1 * 0.4 * 0.2 = 0.008.
        camera_roll += d * interp_step_h(t) * bank_factor;
    }
    recentre_mouse();
}

void PlayGameMode::render(float t)
{
    // Comes before drawing so the frame already shows the latest mouse movement.
    updateMouseLook(t);
    render_world(t);
    render_postfx();
}

void PlayGameMode::draw2d(float t)
{
    if (draw_spells_ui)
        draw_spells_ui(t);
}

/* ---------------- developer mode ---------------- */

void DevGameMode::enter(GameMode *)
{
    // Developer flight never decays roll, so a lean left over from play would otherwise stay.
    camera_roll = 0.f;
    mouse_look_active = false;
}

void DevGameMode::leave(GameMode *) {}

void DevGameMode::update(float dt)
{
    save_prev_view_state(dt);
    update_fly_camera(dt);
    cur_view_itm = calc_view_matrices(dt);
    handle_game_keys();
    begin_sky_transition(dt);
    if (isAppActive && isMouseOver())
    {
        vec4f fwd = calc_view_matrices(0.f).row[2];
        // Tests the held state, so the click hook repeats on every update while the button is
        // down.
        if (getKeyState(VK_LBUTTON) && on_devmode_click)
            on_devmode_click(camera_pos, fwd);
        if (getKeyState(VK_RBUTTON))
            set_sun_dir(true, fwd);
    }
    update_world(dt);
}

void DevGameMode::render(float t)
{
    update_dev_mouse_look(t);
    render_world(t);
    render_postfx();
}

void DevGameMode::draw2d(float t)
{
    if (render_dev_world_map)
        render_dev_world_map(t);
}

/* ---------------- in-game menu ---------------- */

void GameMenuMode::enter(GameMode *prev)
{
    // Remembered so that closing the menu resumes the mode it was opened from.
    returnMode = prev;
    if (open_game_menu)
        open_game_menu();
}

void GameMenuMode::leave(GameMode *)
{
    if (close_game_menu)
        close_game_menu();
}

void GameMenuMode::update(float dt)
{
    // The camera does not move here, so this makes both ends of the blend equal and the view
    // behind the menu stands still.
    save_prev_view_state(dt);
    handle_game_keys();
    cur_view_itm = calc_view_matrices(dt);
    if (update_game_menu)
        update_game_menu(dt);
    HeightmapRenderer::setFullUpdate();
    // The key handling or the menu hook above may already have switched modes; returning then
    // would override that choice.
    if (should_close_game_menu && cur_game_mode == this)
    {
        // Acted on once: left set, the next menu or universe screen would close as soon as it opened.
        should_close_game_menu = false;
        set_game_mode(returnMode);
    }
}

void GameMenuMode::render(float)
{
    // The fixed time is the end of an update, a blend factor of 1, so the frame time is ignored.
    render_world(0.05f);
    render_postfx();
}

void GameMenuMode::draw2d(float t)
{
    if (draw_game_menu)
        draw_game_menu(t);
}

void place_listener(const Matrix44 &cam)
{
    vec4f d = camera_pos - prev_camera_pos;
    vec4f step(wrap_world_delta(d.x()), d.y(), wrap_world_delta(d.z()), 0.f);
    // Times 20 turns a step per 0.05-second update into units per second: 0.4 becomes 8. Without
    // the wrapping above, crossing the world's edge would look like enormous speed.
    set_listener_pos(cam.row[3], step * 20.f, cam.row[2], cam.row[1]);
}
