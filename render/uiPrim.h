// UI primitives queued into render batches: rounded boxes with a soft shadow, lines, and textured rectangles.
// Coordinates are pixels with the origin at the top-left corner, y downwards (start_dist_font_render's
// transform, which the caller sets before rendering the batch). Shaders output pre-multiplied colour.
#pragma once

#include <cstdint>

#include "misc/vecmath.h"
#include "render/renderBatch.h"

struct Texture;
struct Shader;

/*  Rounded-box vertex, 44 bytes, declaration in this order:
      position           2 floats   quad corner
      texture coord 0    4 floats   box centre x, centre y, width, height
      texture coord 1    D3DCOLOR   corner radii in pixels, each clamped to 0..255: red top-left, green top-right,
                                    blue bottom-right, alpha bottom-left
      colour 0           D3DCOLOR   fill
      colour 1           D3DCOLOR   shadow colour
      texture coord 2    D3DCOLOR   packed (shadow dx / 255 + 0.5, dy / 255 + 0.5, spread / 255 + 0.5,
                                    softness / 255): offsets and spread beyond +-127.5 pixels are clamped
      texture coord 3    float      shadow blur (negative: no shadow)
    Six vertices per quad: (x0, y0), (x1, y0), (x1, y1), (x0, y0), (x1, y1), (x0, y1). */
struct RoundedBoxVertex
{
    float x, y;
    float cx, cy, w, h;
    uint32_t radii, fill, shadow, params;
    float blur;
};
static_assert(sizeof(RoundedBoxVertex) == 44);

// UI-image vertex, 20 bytes: position, colour (colour 0), texture coordinate.
struct UiImageVertex
{
    float x, y;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(UiImageVertex) == 20);

/*  The state of UI images drawn from a texture global that the anti-aliasing exchanges with scratch targets:
    it holds the global's address, and its apply binds whatever the global points at, so it never stays on a
    scratch texture. Without an address it binds its own texture. */
class UiImageState : public StdRenderBatchState
{
public:
    Texture **texRef = nullptr;

    using StdRenderBatchState::StdRenderBatchState;
    Texture *currentTexture() const { return texRef ? *texRef : texture; }
    void apply(const BaseRenderBatchState *previous) override;
    void reset() override;
};

// The loading screen's background (the last frame grabbed before world generation); filled at start-up.
extern UiImageState ui_image_state;
// The rounded-box state ("roundedBox.sh", stride 44, no texture).
extern StdRenderBatchState rounded_box_state;

// "roundedBox.sh" and the rounded-box declaration.
void init_rounded_box_render();
/*  A box (x0, y0, x1, y1) with corner radii (top-left, top-right, bottom-right, bottom-left), fill, edge
    softness (at least 0.5 pixel), and a shadow: the box moved by (dx, dy), grown by spread and blurred by blur
    pixels; a negative blur draws no shadow. Nothing is queued before init_rounded_box_render. */
void render_rounded_box(RenderBatch &batch, vec4f rect, vec4f radii, D3dColor fill, float softness, float shadow_dx,
                        float shadow_dy, float shadow_spread, D3dColor shadow_color, float shadow_blur);
// A segment (ax, ay, bx, by) of the given width. A segment of zero length (or not finite) queues nothing.
void render_ui_line(RenderBatch &batch, vec4f ends, float width, D3dColor color);

// "uiImage.sh" and the UI-image declaration.
void init_ui_image_render();
// shader: the given one or "uiImage.sh"; the UI-image declaration; stride 20; the texture.
void init_ui_image_state(StdRenderBatchState &state, Texture *texture, Shader *shader);
// The texture rectangle (u0, v0, u1, v1) onto rect in the given state; the texture is taken as pre-multiplied
// (or opaque) and modulated by the colour.
void render_ui_image(RenderBatch &batch, StdRenderBatchState &state, vec4f rect, D3dColor color, vec4f tex_rect);

// Drops both shaders and empties the states (safe when never started).
void close_ui_primitives();
