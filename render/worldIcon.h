// World icons of the universe map: a disc with an edge and an optional ring, drawn by "worldIcon.sh" from the
// quad's coordinates alone (no texture), queued into a render batch in top-left-origin pixels.
#pragma once

#include <cstdint>

#include "misc/vecmath.h"
#include "render/renderBatch.h"

/*  World-icon vertex, 28 bytes: float4 position (screen x, screen y, u, v) at 0, and colours at 16, 20, 24. The
    layout's third colour is declared as COLOR2, which the device layer does not read: it is declared as
    TEXCOORD0 instead (same offset, size and type), and the shader reads it there.
      colour 0 (COLOR0)      the icon's second colour: the disc's fill
      colour 1 (COLOR1)      the first colour's red, green and blue: the disc's edge; its alpha is 765 / size
                             rounded (at most 255), so the shader reads 3 / size: three pixels in (u, v) units
      colour 2 (TEXCOORD0)   the third colour: a ring around the disc, none when 0
    (u, v) is -g .. g across the quad: radius 1 is the disc's edge, at size pixels from the centre. */
struct WorldIconVertex
{
    float x, y, u, v;
    uint32_t color0, color1, color2;
};
static_assert(sizeof(WorldIconVertex) == 28);

extern StdRenderBatchState world_icon_state;

// "worldIcon.sh", the declaration and world_icon_state.
void init_world_icon_render();
void close_world_icon_render();
/*  One icon centred on (x, y) of radius size: quad half size h = size + 1, plus size / 2 when color3 is not 0
    (room for the ring). A size of 0 or less (or not finite) queues nothing, as does a call before
    init_world_icon_render. */
void render_world_icon(RenderBatch &batch, float x, float y, float size, D3dColor color1, D3dColor color2,
                       D3dColor color3);
