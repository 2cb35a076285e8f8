// Debug drawing through common_vb_writer: one vertex format, a flush whenever the primitive type changes or
// the buffer is full, so long runs of one kind go out in few draws.
#include "render/debugVis.h"

#include <cstring>

#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"

DevDecl *debug_vis_decl;
Shader *debug_vis_shader;
int debug_vis_prim_type = PT_TRIANGLELIST;
DynVBRenderFunc debug_vis_draw_func = draw_prim_callback;

static const VDeclElem debug_vis_format[] = {{0, 0, 3, 0, 0}, {12, 0, 5, 2, 0}, {0, 0xFF, 0, 0, 0}};

void init_debug_vis()
{
    debug_vis_decl = get_vertex_decl(debug_vis_format);
    debug_vis_shader = create_shader("debug_vis.sh", nullptr);
}

void close_debug_vis()
{
    if (debug_vis_shader)
        destroy_shader(debug_vis_shader);
    debug_vis_shader = nullptr;
    // The declaration belongs to the device's cache, released with it.
    debug_vis_decl = nullptr;
}

void start_draw_debug_vis()
{
    set_vertex_decl(debug_vis_decl);
    set_vb(0, common_vb_writer.vb, 0, sizeof(DebugVisVertex));
    set_shader(debug_vis_shader);
    set_cull_mode(0);
    debug_vis_prim_type = PT_TRIANGLELIST;
    common_vb_writer.start(debug_vis_draw_func, PT_TRIANGLELIST);
}

void end_draw_debug_vis()
{
    common_vb_writer.flush(true);
    set_cull_mode(1);
}

// Room for one primitive of n vertices of the given type, after a flush on a type change or a full buffer.
static DebugVisVertex *reserve(int type, int n)
{
    DynVBWriter &w = common_vb_writer;
    if (debug_vis_prim_type != type)
    {
        w.flush(true);
        w.start(debug_vis_draw_func, type);
        debug_vis_prim_type = type;
    }
    int bytes = n * int(sizeof(DebugVisVertex));
    if (int(w.writePos - w.startPtr) + bytes > w.size)
        w.flush(false);
    DebugVisVertex *v = (DebugVisVertex *)w.writePos;
    w.writePos += bytes;
    w.numPrims++;
    return v;
}

static DebugVisVertex vertex(vec4f p, D3dColor c) { return DebugVisVertex{p.x(), p.y(), p.z(), c}; }

void draw_debug_vis_tri(vec4f a, vec4f b, vec4f c, D3dColor ca, D3dColor cb, D3dColor cc)
{
    DebugVisVertex v[3] = {vertex(a, ca), vertex(b, cb), vertex(c, cc)};
    memcpy(reserve(PT_TRIANGLELIST, 3), v, sizeof(v));
}

void draw_debug_vis_line(vec4f a, vec4f b, D3dColor ca, D3dColor cb)
{
    DebugVisVertex v[2] = {vertex(a, ca), vertex(b, cb)};
    memcpy(reserve(PT_LINELIST, 2), v, sizeof(v));
}

// Corner i of the box: bit 0 picks x, bit 1 y, bit 2 z from hi (set) or lo (clear).
static vec4f corner(vec4f lo, vec4f hi, int i)
{
    return vec4f(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z(), 1.f);
}

void draw_debug_vis_solid_box(vec4f a, vec4f b, D3dColor c, float grow)
{
    vec4f lo = v_min(a, b) - v_splat(grow), hi = v_max(a, b) + v_splat(grow);
    // Each face as its four corners around the rim; culling is off, so the winding does not matter.
    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const int *f : faces)
    {
        vec4f p0 = corner(lo, hi, f[0]), p1 = corner(lo, hi, f[1]), p2 = corner(lo, hi, f[2]), p3 = corner(lo, hi, f[3]);
        draw_debug_vis_tri(p0, p1, p2, c, c, c);
        draw_debug_vis_tri(p0, p2, p3, c, c, c);
    }
}

void draw_debug_vis_cube(vec4f centre, float size, D3dColor c)
{
    draw_debug_vis_solid_box(centre, centre, c, size);
}

void draw_debug_vis_wire_box(vec4f a, vec4f b, D3dColor c)
{
    vec4f lo = v_min(a, b), hi = v_max(a, b);
    // The edges join corners that differ in one bit.
    for (int i = 0; i < 8; i++)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                draw_debug_vis_line(corner(lo, hi, i), corner(lo, hi, i | bit), c, c);
}

void draw_debug_vis_cross_point(vec4f p, float size, D3dColor c)
{
    draw_debug_vis_line(p - vec4f(size, 0, 0, 0), p + vec4f(size, 0, 0, 0), c, c);
    draw_debug_vis_line(p - vec4f(0, size, 0, 0), p + vec4f(0, size, 0, 0), c, c);
    draw_debug_vis_line(p - vec4f(0, 0, size, 0), p + vec4f(0, 0, size, 0), c, c);
}
