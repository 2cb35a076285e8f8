// Game modes and the camera: the mode interface and switch, the play, developer and in-game menu modes, the
// camera state with its interpolation, mouse look, movement and view matrices.
#pragma once

#include "misc/vecmath.h"
#include "render/postfx.h"
#include "render/sceneView.h"

/* ---------------- modes ---------------- */

// The active mode receives the fixed updates and draws the frames. Slot order: enter, leave, update,
// render, draw2d, reserved.
class GameMode
{
public:
    virtual void enter(GameMode *prev) = 0;
    virtual void leave(GameMode *next) = 0;
    virtual void update(float dt) = 0;
    // t: seconds since the latest update.
    virtual void render(float t) = 0;
    virtual void draw2d(float t) = 0;
    virtual void reserved() {}

protected:
    ~GameMode() = default;
};

class PlayGameMode : public GameMode
{
public:
    void enter(GameMode *prev) override;
    void leave(GameMode *next) override;
    void update(float dt) override;
    void render(float t) override;
    void draw2d(float t) override;
    void updateMouseLook(float t);
};

class DevGameMode : public GameMode
{
public:
    void enter(GameMode *prev) override;
    void leave(GameMode *next) override;
    void update(float dt) override;
    void render(float t) override;
    void draw2d(float t) override;
};

class GameMenuMode : public GameMode
{
public:
    GameMode *returnMode = nullptr;

    void enter(GameMode *prev) override;
    void leave(GameMode *next) override;
    void update(float dt) override;
    void render(float t) override;
    void draw2d(float t) override;
};

extern GameMode *cur_game_mode;
extern PlayGameMode *play_mode;
extern DevGameMode *dev_mode;
extern GameMenuMode *game_menu_mode;
// Set by the parts that own these modes; null while they do not exist.
extern GameMode *main_menu_mode;
extern GameMode *universe_mode;
extern GameMode *warp_mode;

// Nothing when mode is already current; otherwise leave(mode) on the old, the switch, enter(old) on the new.
void set_game_mode(GameMode *mode);

/* ---------------- the module's side ---------------- */

// What the camera asks of the module's local player. The module's player class derives from this one
// declaration, so both sides agree on the calls whatever the compiler's table layout.
class LocalPlayerControl
{
public:
    // One update of movement: the step length, the move vector, the camera matrix and the dash direction.
    virtual void moveByControls(float dt, float step, vec4f move, const Matrix44 &view, int dash_dir) = 0;
    virtual vec4f getPos() = 0;
    virtual void resetFlyControl() = 0;

protected:
    ~LocalPlayerControl() = default;
};

// Module state kept by the program (null / false while no module is linked).
extern LocalPlayerControl *local_player;
extern bool should_close_game_menu;

/* ---------------- camera ---------------- */

extern vec4f camera_pos, prev_camera_pos;
extern float camera_yaw, camera_pitch;
extern float camera_roll, prev_camera_roll;
extern float camera_zoom, prev_camera_zoom;
extern float forward_tap_timer, back_tap_timer;
extern int dash_dir;
extern float walk_step_h, prev_walk_step_h;
extern bool mouse_look_active;
extern vec4f cur_frame_color, prev_frame_color;

// Settings global: look up and down reversed.
extern bool invert_mouse_y;

constexpr float fly_speed = 5.55f;
constexpr float fly_turbo_factor = 6.f;
constexpr float dev_mouse_sensitivity = 0.002f;
constexpr float max_camera_zoom = 8.f;
constexpr float zoom_rate = 20.f;
constexpr float walk_speed = 8.f;
constexpr float walk_turbo_factor = 2.f;
constexpr float play_mouse_sensitivity = 0.002f;
constexpr float double_tap_time = 0.2f;
constexpr float bank_factor = 0.2f;
constexpr float bank_decay = 4.f;

void set_camera_pos(vec4f pos);
void reset_fly_control();
void save_prev_view_state(float dt);
// The camera-to-world matrix at t seconds into the latest update (t = 0: its start, t = 0.05: its end).
Matrix44 calc_view_matrices(float t);
// The 3D listener at a camera matrix (position row 3, front row 2, up row 1), moving by the camera's step over
// the latest update (x and z wrapped on the torus) times 20.
void place_listener(const Matrix44 &cam);
// Interpolated values at t.
vec4f interp_camera_pos(float t);
float interp_camera_zoom(float t);
vec4f interp_frame_color(float t);
// The scene projection: 74 degrees / zoom vertically, near 0.1, far 512, left-handed, depth 0..1.
Matrix44 calc_scene_projection(float zoom, float aspect);

void update_fly_camera(float dt);
void update_dev_mouse_look(float t);
void update_player_movement(float dt);

/* ---------------- controls ----------------
   The movement controls. Until key bindings are configurable they are the default keys: W / Up, S / Down,
   A / Left, D / Right, Space / Page Up (up), X / C / Page Down (down), Shift (go faster). */

enum GameControl
{
    CTRL_FORWARD,
    CTRL_BACK,
    CTRL_LEFT,
    CTRL_RIGHT,
    CTRL_UP,
    CTRL_DOWN,
    CTRL_FASTER,
    NUM_GAME_CONTROLS,
};

// Held now / pressed during this tick.
bool control_held(int control);
bool control_pressed(int control);
