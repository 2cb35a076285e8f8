// The world update and the scene pipeline: update_world, render_world with its simple and deferred paths, the
// frame with its overlay, the grab of the last frame, and the keys of every mode and of developer mode.
#pragma once

#include "render/uiPrim.h"

struct Texture;
struct Shader;

#include "render/postfx.h"
#include "render/sceneView.h"

// The four quarter-size textures of the deferred path and its three composition shaders (the scene image
// itself: render/postfx.h).
extern Texture *low_res_scene_tex[4];
extern Shader *dr_final_shader;
extern Shader *dr_calc_light_shader;
extern Shader *dr_shadow_blur_shader;

// Settings globals read here.
extern bool show_fps;
extern bool use_fog;
extern bool use_obj_shadows;
// When set, every sound event is also logged by name.
extern bool log_sound_events;

// ui_image_state (render/uiPrim.h) holds the address of scene_image_tex once the last frame was grabbed.

extern const char dev_help_text[];
extern const char game_help_text[];

void update_world(float dt);
void render_world(float t);
void render_world_simple(float t, float k);
struct Matrix44;
void render_world_deferred(float t, float k, float far_plane, const Matrix44 &proj);
void grab_scene_image();
void draw_frame(float t);
void handle_game_keys();
void handle_dev_keys();
