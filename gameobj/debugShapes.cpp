// The module's debug shapes (B in developer mode or Ctrl-B toggles them): around the camera (the player's eyes in play mode), the
// proximity-bin box of every object and a cross at its position, and the shadow spheres of the objects that cast them when object shadows are on.
#include "gameobj/gameobjLocal.h"

#include "game/gameModes.h"
#include "game/mainLoop.h"
#include "game/proxBins.h"
#include "game/scene.h"
#include "platform/input.h"
#include "render/debugVis.h"
#include "render/mesh.h"
#include "render/renderInst.h"

namespace gom
{

static bool debug_shapes_on;
static const float near_camera = 96.f;

void update_debug_shapes_key()
{
    // A developer key: in developer mode, or with Ctrl held.
    if (keyDown('B') && (getKeyState(VK_CONTROL) || (dev_mode && cur_game_mode == dev_mode)))
        debug_shapes_on = !debug_shapes_on;
}

// The position moved by whole turns of the torus to lie around the camera.
static vec4f around_camera(vec4f p)
{
    const vec4f cam = cur_view_itm.row[3];
    return vec4f(cam.x() + wrap_world_delta(p.x() - cam.x()), p.y(), cam.z() + wrap_world_delta(p.z() - cam.z()),
                 1.f);
}

// The ground rectangle of a bin (min x, min z, max x, max z); false for the overflow bin.
static bool bin_rect(int bin, float r[4])
{
    float size, offset;
    int n, i;
    if (bin >= 0 && bin < PROXIMITY_LEVEL1_FIRST)
        size = 8.f, offset = 0.f, n = 32, i = bin;
    else if (bin >= PROXIMITY_LEVEL1_FIRST && bin < PROXIMITY_OVERFLOW_BIN)
        size = 16.f, offset = -4.f, n = 16, i = bin - PROXIMITY_LEVEL1_FIRST;
    else
        return false;
    r[0] = float(i % n) * size + offset;
    r[1] = float(i / n) * size + offset;
    r[2] = r[0] + size;
    r[3] = r[1] + size;
    return true;
}

void render_debug_shapes(float)
{
    if (!debug_shapes_on)
        return;
    const vec4f centre = cur_view_itm.row[3];
    for (GameObj *o : GameObj_list)
    {
        const vec4f p = around_camera(o->pos);
        const float dx = p.x() - centre.x(), dz = p.z() - centre.z();
        if (dx * dx + dz * dz > near_camera * near_camera)
            continue;
        draw_debug_vis_cross_point(p, 0.5f, 0xFFFFFFFFu);

        // The bin it is in, or the one its footprint would take.
        const float half = 0.5f * o->scale;
        int bin = o->proximityBin >= 0 ? o->proximityBin
                                       : proximity_bin_of_box(vec4f(o->pos.x() - half, o->pos.z() - half,
                                                                    o->pos.x() + half, o->pos.z() + half));
        float r[4];
        if (bin_rect(bin, r))
        {
            // Around the object: the bin's rectangle moved by the same whole turns as its position.
            const float sx = p.x() - o->pos.x(), sz = p.z() - o->pos.z();
            const D3dColor c = bin < PROXIMITY_LEVEL1_FIRST ? 0xFF40FF40u : 0xFFFFFF40u;
            draw_debug_vis_wire_box(vec4f(r[0] + sx, p.y() - 1.f, r[1] + sz, 1.f),
                                    vec4f(r[2] + sx, p.y() + 3.f, r[3] + sz, 1.f), c);
        }

        StaticObject *s = dynamic_cast<StaticObject *>(o);
        if (!use_obj_shadows || !inst_shadow_ball_func || !s || !s->instRender() || !s->instRender()->mesh)
            continue;
        Matrix44 world = matrix_rot_y(o->yaw);
        world.row[0] *= o->scale;
        world.row[1] *= o->scale;
        world.row[2] *= o->scale;
        world.row[3] = p;
        for (const MeshSphere &b : s->instRender()->mesh->spheres)
        {
            const vec4f c = vec4f(b.x, b.y, b.z, 1.f) * world;
            const float rad = b.radius * o->scale;
            draw_debug_vis_wire_box(c - vec4f(rad, rad, rad, 0), c + vec4f(rad, rad, rad, 0), 0xFFFF6060u);
        }
    }
}

} // namespace gom
