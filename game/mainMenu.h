// The main-menu mode with its automatic flight, the warp mode, and the way back to the main menu.
#pragma once

#include "game/gameModes.h"

struct Shader;

class MainMenuMode : public GameMode
{
public:
    void enter(GameMode *prev) override;
    void leave(GameMode *next) override;
    void update(float dt) override;
    void render(float t) override;
    void draw2d(float t) override;
};

class WarpMode : public GameMode
{
public:
    float timeLeft = 0.f;
    float effectTime = 0.f;
    float lastFrameTime = 0.f;
    bool firstFrame = true;

    void enter(GameMode *prev) override;
    void leave(GameMode *next) override;
    void update(float dt) override;
    void render(float t) override;
    void draw2d(float t) override;

    // The shader's time step for a frame at t: t - lastFrameTime, or 0 when below 0.01 s (the effect time then
    // stays); advances lastFrameTime and effectTime otherwise.
    float frameStep(float t);
};

// Flight state of the main-menu mode.
extern float menu_yaw, prev_menu_yaw, menu_pitch, prev_menu_pitch;
extern float menu_yaw_rate, menu_pitch_rate, menu_flight_time;

extern Shader *warp_effect_shader;

// Points main_menu_mode and warp_mode at this part's modes, universe_mode at the universe mode.
void init_main_menu_modes();
// Compiles "warpEffect.sh" once.
void init_warp_effect();
void release_warp_effect();
// Closes the module's menu, drops the universe (and cur_game_slot), generates "main_menu" and (re-)enters the main-menu mode.
void go_to_main_menu();
