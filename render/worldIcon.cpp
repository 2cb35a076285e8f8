// World icons of the universe map: one quad per icon, coloured and shaped by "worldIcon.sh".
#include "render/worldIcon.h"

#include <cmath>
#include <cstring>

#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"

StdRenderBatchState world_icon_state(nullptr, nullptr, int(sizeof(WorldIconVertex)), nullptr);

static Shader *world_icon_shader;

// Program codes: types 4 FLOAT4, 5 D3DCOLOR; usages 0 POSITION, 2 COLOR, 3 TEXCOORD. The third colour is COLOR2
// in the icon's layout; the device layer reads COLOR0 and COLOR1 only, so it is TEXCOORD0 here.
static const VDeclElem world_icon_vdecl[] = {
    {0, 0, 4, 0, 0},  // screen x, y, u, v
    {16, 0, 5, 2, 0}, // second colour
    {20, 0, 5, 2, 1}, // first colour, alpha 765 / size
    {24, 0, 5, 3, 0}, // third colour (COLOR2 remapped)
    {0, 0xff, 0, 0, 0},
};

void init_world_icon_render()
{
    if (!world_icon_shader)
        world_icon_shader = create_shader("worldIcon.sh", nullptr);
    world_icon_state.shader = world_icon_shader;
    world_icon_state.vdecl = get_vertex_decl(world_icon_vdecl);
    world_icon_state.stride = int(sizeof(WorldIconVertex));
    world_icon_state.texture = nullptr;
}

void close_world_icon_render()
{
    world_icon_state.reset();
    destroy_shader(world_icon_shader);
    world_icon_shader = nullptr;
}

void render_world_icon(RenderBatch &batch, float x, float y, float size, D3dColor color1, D3dColor color2,
                       D3dColor color3)
{
    if (!(size > 0.f) || !std::isfinite(size) || !world_icon_state.shader)
        return;
    const float h = size + 1.f + (color3.u ? size * 0.5f : 0.f);
    const float g = h / size;
    // 765 / size rounded; icons under 3 pixels would need more than a byte: they get the widest edge, 255.
    const float a = rintf(765.f / size);
    const uint32_t alpha = a >= 255.f ? 255u : uint32_t(a);
    const uint32_t c1 = (color1.u & 0x00ffffffu) | (alpha << 24);
    const WorldIconVertex lt = {x - h, y - h, -g, -g, color2.u, c1, color3.u};
    const WorldIconVertex rt = {x + h, y - h, g, -g, color2.u, c1, color3.u};
    const WorldIconVertex rb = {x + h, y + h, g, g, color2.u, c1, color3.u};
    const WorldIconVertex lb = {x - h, y + h, -g, g, color2.u, c1, color3.u};
    const WorldIconVertex q[6] = {lt, rt, rb, lt, rb, lb};
    memcpy(batch.add(&world_icon_state, x - h, y - h, x + h, y + h, int(sizeof(q)), 2), q, sizeof(q));
}
