// Debug drawing: an immediate drawer of coloured world-space triangles and lines for the game objects'
// debugging shapes, bracketed by start_draw_debug_vis and end_draw_debug_vis inside a frame whose view and
// projection constants are set.
#pragma once

#include "misc/vecmath.h"
#include "render/dynVBWriter.h"

struct DevDecl;
struct Shader;

// {float x, y, z; D3dColor colour}
struct DebugVisVertex
{
    float x, y, z;
    D3dColor color;
};
static_assert(sizeof(DebugVisVertex) == 16);

extern DevDecl *debug_vis_decl;
extern Shader *debug_vis_shader;
// The primitive type being collected: 4 triangle list, 2 line list.
extern int debug_vis_prim_type;

// The writer's draw callback (draw_prim_callback); tests count the draws through their own.
extern DynVBRenderFunc debug_vis_draw_func;

void init_debug_vis();
// Safe when never opened.
void close_debug_vis();
void start_draw_debug_vis();
void end_draw_debug_vis();

void draw_debug_vis_tri(vec4f a, vec4f b, vec4f c, D3dColor ca, D3dColor cb, D3dColor cc);
void draw_debug_vis_line(vec4f a, vec4f b, D3dColor ca, D3dColor cb);
// The box between the corners a and b (either order), grown by grow on every side: 12 triangles.
void draw_debug_vis_solid_box(vec4f a, vec4f b, D3dColor c, float grow);
// A cube reaching size from the centre in every direction.
void draw_debug_vis_cube(vec4f centre, float size, D3dColor c);
// The 12 edges of the box between a and b.
void draw_debug_vis_wire_box(vec4f a, vec4f b, D3dColor c);
// Three lines through p, 2 x size long, along x, y and z.
void draw_debug_vis_cross_point(vec4f p, float size, D3dColor c);
