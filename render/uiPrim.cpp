// UI primitives: rounded boxes with a soft shadow, lines drawn with the same shader, and textured rectangles.
#include "render/uiPrim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/d3d_misc.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"

// Turns boxes, lines and images into six-vertex quads and queues them in a render batch. The init
// functions create each shader once and look up its vertex declaration; the render functions work
// out the corners, hand the batch a state with the bounds of the quad, and fill the memory it
// returns. Boxes and lines share rounded_box_state and queue nothing while it has no shader.
// Images are drawn in a state the caller passes in, normally prepared by init_ui_image_state.
UiImageState ui_image_state(nullptr, nullptr, int(sizeof(UiImageVertex)), nullptr);
StdRenderBatchState rounded_box_state(nullptr, nullptr, int(sizeof(RoundedBoxVertex)), nullptr);

static Shader *rounded_box_shader;
static Shader *ui_image_shader;
static DevDecl *ui_image_decl;

// Program codes: types 1 FLOAT1, 2 FLOAT2, 4 FLOAT4, 5 D3DCOLOR; usages 0 POSITION, 2 COLOR, 3 TEXCOORD.
static const VDeclElem rounded_box_vdecl[] = {
    {0, 0, 2, 0, 0},  // quad corner
    {8, 0, 4, 3, 0},  // box centre and size
    {24, 0, 5, 3, 1}, // radii
    {28, 0, 5, 2, 0}, // fill
    {32, 0, 5, 2, 1}, // shadow colour
    {36, 0, 5, 3, 2}, // packed shadow parameters
    {40, 0, 1, 3, 3}, // shadow blur
    {0, 0xff, 0, 0, 0},
};
static const VDeclElem ui_image_vdecl[] = {
    {0, 0, 2, 0, 0},
    {8, 0, 5, 2, 0},
    {12, 0, 2, 3, 0},
    {0, 0xff, 0, 0, 0},
};

void UiImageState::apply(const BaseRenderBatchState *previous)
{
    // The address is followed when the state is applied, not when the quad is queued. The copy has
    // to come before the base apply, which works with the texture field.
    if (texRef)
        texture = *texRef;
    StdRenderBatchState::apply(previous);
}

void UiImageState::reset()
{
    StdRenderBatchState::reset();
    texRef = nullptr;
}

void init_rounded_box_render()
{
    // A repeated call keeps the existing shader and only fills in the state again.
    if (!rounded_box_shader)
        rounded_box_shader = create_shader("roundedBox.sh", nullptr);
    rounded_box_state.shader = rounded_box_shader;
    rounded_box_state.vdecl = get_vertex_decl(rounded_box_vdecl);
    rounded_box_state.stride = int(sizeof(RoundedBoxVertex));
    rounded_box_state.texture = nullptr;
}

void init_ui_image_render()
{
    if (!ui_image_shader)
        ui_image_shader = create_shader("uiImage.sh", nullptr);
    ui_image_decl = get_vertex_decl(ui_image_vdecl);
}

void init_ui_image_state(StdRenderBatchState &state, Texture *texture, Shader *shader)
{
    // init_ui_image_render must have run before this, since the default shader and the declaration
    // are copied here as they stand.
    state.shader = shader ? shader : ui_image_shader;
    state.vdecl = ui_image_decl;
    state.stride = int(sizeof(UiImageVertex));
    state.texture = texture;
}

void close_ui_primitives()
{
    // The states let go of the shaders before these are destroyed; with no shader in
    // rounded_box_state, later boxes and lines queue nothing.
    rounded_box_state.reset();
    ui_image_state.reset();
    destroy_shader(rounded_box_shader);
    destroy_shader(ui_image_shader);
    rounded_box_shader = ui_image_shader = nullptr;
    ui_image_decl = nullptr;
}

static uint32_t pack4(float r, float g, float b, float a)
{
    return vec4f_to_color(vec4f(r, g, b, a)).u;
}

// Six vertices of one quad from its four corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) in that order.
static void write_quad(RoundedBoxVertex *out, const RoundedBoxVertex c[4])
{
    const RoundedBoxVertex q[6] = {c[0], c[1], c[2], c[0], c[2], c[3]};
    memcpy(out, q, sizeof(q));
}

void render_rounded_box(RenderBatch &batch, vec4f rect, vec4f radii, D3dColor fill, float softness, float shadow_dx,
                        float shadow_dy, float shadow_spread, D3dColor shadow_color, float shadow_blur)
{
    if (!rounded_box_state.shader)
        return;
    // The negated test also turns a NaN softness into 0.5.
    if (!(softness > 0.5f))
        softness = 0.5f;
    const float rx0 = rect.x(), ry0 = rect.y(), rx1 = rect.z(), ry1 = rect.w();
    float x0 = rx0 - softness, y0 = ry0 - softness, x1 = rx1 + softness, y1 = ry1 + softness;
    if (shadow_blur >= 0.f)
    {
        // The quad must cover both the softened box and its shadow. For x from 10 to 110, softness
        // 0.5, dx 4, spread 2 and blur 6, g is 8: x0 = min(9.5, 10 + 4 - 8) = 6 and x1 =
        // max(110.5, 110 + 4 + 8) = 122.
        const float g = shadow_spread + shadow_blur;
        x0 = std::min(x0, rx0 + shadow_dx - g);
        y0 = std::min(y0, ry0 + shadow_dy - g);
        x1 = std::max(x1, rx1 + shadow_dx + g);
        y1 = std::max(y1, ry1 + shadow_dy + g);
    }
    // Radii in whole pixels 0..255, one per byte.
    const uint32_t r = pack4(radii.x() / 255.f, radii.y() / 255.f, radii.z() / 255.f, radii.w() / 255.f);
    // Adding 0.5 lets signed values fit an unsigned channel: a dx of -20 is stored as about 0.42,
    // and 0 as 0.5. Softness is not negative, so it goes without the shift.
    const uint32_t params = pack4(shadow_dx / 255.f + 0.5f, shadow_dy / 255.f + 0.5f, shadow_spread / 255.f + 0.5f,
                                  softness / 255.f);
    // Centre and size describe the box itself, not the enlarged quad. They are the same at all
    // four corners, so interpolation leaves them constant over the quad.
    const float cx = 0.5f * (rx0 + rx1), cy = 0.5f * (ry0 + ry1), w = rx1 - rx0, h = ry1 - ry0;
    RoundedBoxVertex c[4];
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; i++)
        c[i] = {xs[i], ys[i], cx, cy, w, h, r, fill.u, shadow_color.u, params, shadow_blur};
    write_quad((RoundedBoxVertex *)batch.add(&rounded_box_state, x0, y0, x1, y1, 6 * int(sizeof(RoundedBoxVertex)), 2),
               c);
}

void render_ui_line(RenderBatch &batch, vec4f ends, float width, D3dColor color)
{
    if (!rounded_box_state.shader)
        return;
    const float ax = ends.x(), ay = ends.y(), bx = ends.z(), by = ends.w();
    const float cx = 0.5f * (ax + bx), cy = 0.5f * (ay + by);
    // Half the segment, from its centre to an end; len is therefore half the length.
    const float hx = 0.5f * (bx - ax), hy = 0.5f * (by - ay);
    const float len = sqrtf(hx * hx + hy * hy);
    // No direction: nothing to draw (and NaN bounds would upset the batch's grouping).
    if (!(len > 0.f) || !std::isfinite(len) || !std::isfinite(width))
        return;
    // (px, py) is the half segment turned by 90 degrees and scaled to half the width. From (0, 0)
    // to (6, 8) with width 2: half segment (3, 4), len 5, k 0.2, giving (-0.8, 0.6), which is 1
    // pixel long.
    const float k = width * 0.5f / len;
    const float px = -hy * k, py = hx * k;
    // Half extents of the upright rectangle around the slanted quad: 3.8 and 4.6 in the same
    // example.
    const float ex = fabsf(hx) + fabsf(px), ey = fabsf(hy) + fabsf(py);
    // Neutral parameters: 0.5 stands for no offset and no spread, and the softness is half a
    // pixel.
    const uint32_t params = pack4(0.5f, 0.5f, 0.5f, 0.5f / 255.f);
    RoundedBoxVertex c[4];
    const float xs[4] = {ax - px, bx - px, bx + px, ax + px}, ys[4] = {ay - py, by - py, by + py, ay + py};
    // The box passed on reaches 1.5 times the half extents from the centre, so the slanted quad
    // lies wholly inside it and the line gets its shape from the quad's corners, not from the
    // box's edges.
    for (int i = 0; i < 4; i++)
        c[i] = {xs[i], ys[i], cx, cy, 3.f * ex, 3.f * ey, 0u, color.u, 0u, params, 0.f};
    write_quad((RoundedBoxVertex *)batch.add(&rounded_box_state, cx - ex - 0.5f, cy - ey - 0.5f, cx + ex + 0.5f,
                                             cy + ey + 0.5f, 6 * int(sizeof(RoundedBoxVertex)), 2),
               c);
}

void render_ui_image(RenderBatch &batch, StdRenderBatchState &state, vec4f rect, D3dColor color, vec4f tex_rect)
{
    const float x0 = rect.x(), y0 = rect.y(), x1 = rect.z(), y1 = rect.w();
    const float u0 = tex_rect.x(), v0 = tex_rect.y(), u1 = tex_rect.z(), v1 = tex_rect.w();
    // The corners run a, b, c, d around the rectangle and split along a-c, as in write_quad.
    // Swapping u0 with u1, or v0 with v1, mirrors the image.
    const UiImageVertex a = {x0, y0, color.u, u0, v0}, b = {x1, y0, color.u, u1, v0};
    const UiImageVertex c = {x1, y1, color.u, u1, v1}, d = {x0, y1, color.u, u0, v1};
    const UiImageVertex q[6] = {a, b, c, a, c, d};
    memcpy(batch.add(&state, x0, y0, x1, y1, int(sizeof(q)), 2), q, sizeof(q));
}
