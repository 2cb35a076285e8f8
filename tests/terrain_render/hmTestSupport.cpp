// The terrain renderer tests' shared helpers.
#include "hmRenderTest.h"

#include "render/sceneRegs.h"

extern Matrix44 cur_view_itm;
extern vec4f cur_sun_dir;
extern float sky_cos20;
extern vec4f sky_colors[12];

namespace hm_test
{
std::vector<BuildingCall> building_calls;

// Keeps the cell pointer itself, not a copy of the cell, and appends in call order; reset_world
// empties the list.
void record_building(Surface *cell, int x, int z) { building_calls.push_back({x, z, cell}); }

void set_camera(float x, float y, float z)
{
    cur_view_itm = matrix_identity();
    cur_view_itm.row[3] = vec4f(x, y, z, 1.f);
}

// Uploads the sun and sky globals as they stand, so set_sky has to run before it; a later set_sky
// changes only the globals, not the constants.
Matrix44 set_view(vec4f eye, vec4f target, float fov_deg, float far, int w, int h)
{
    const vec4f fwd = v_norm3(target - eye);
    // Looking nearly straight up or down, the y axis is almost parallel to fwd and their cross
    // product shrinks toward zero, leaving nothing to normalise. With fwd (0, -1, 0) the z hint
    // gives right = +x and up = +z.
    const vec4f hint = fabsf(fwd.y()) > 0.99f ? vec4f(0, 0, 1, 0) : vec4f(0, 1, 0, 0);
    const vec4f right = v_norm3(v_cross3(hint, fwd));
    // Already unit length, since fwd and right are perpendicular unit vectors.
    const vec4f up = v_cross3(fwd, right);
    Matrix44 itm;
    itm.row[0] = vec4f(right.x(), right.y(), right.z(), 0.f);
    itm.row[1] = vec4f(up.x(), up.y(), up.z(), 0.f);
    itm.row[2] = vec4f(fwd.x(), fwd.y(), fwd.z(), 0.f);
    itm.row[3] = vec4f(eye.x(), eye.y(), eye.z(), 1.f);
    cur_view_itm = itm;
    const Matrix44 view = matrix_inverse(itm);
    const Matrix44 proj = matrix_perspective(fov_deg * 3.14159265f / 180.f, float(w) / float(h), 0.1f, far);
    const Matrix44 glob = view * proj;
    set_vs_consts(VSR_GLOB_TM, (const float *)&glob, 4);
    set_vs_consts(VSR_VIEW_ITM, (const float *)&itm, 4);
    const float fog[4] = {0, 0, 0, 0};
    set_vs_consts(VSR_FOG, fog, 1);
    // Dotted with a world position (w = 1), this gives view depth as a fraction of far: 298 units
    // ahead with far 2000 yields 0.149.
    const vec4f depth_row = matrix_column(view, 2) * (1.f / far);
    set_vs_consts(VSR_VIEW_DEPTH, (const float *)&depth_row, 1);
    const float sun[4] = {cur_sun_dir.x(), cur_sun_dir.y(), cur_sun_dir.z(), sky_cos20};
    set_vs_consts(VSR_SUN, sun, 1);
    set_vs_consts(VSR_SKY_COLORS, (const float *)sky_colors, 12);
    return glob;
}

void set_sky(vec4f sun_dir, vec4f sun_light, vec4f ambient)
{
    cur_sun_dir = v_norm3(sun_dir);
    // Cosine of 20 degrees.
    sky_cos20 = 0.9396926f;
    // The sun light fills entries 0, 10 and 11 and the ambient light entry 3; the others are fixed
    // whatever the caller passes.
    const vec4f base[12] = {sun_light,
                            vec4f(0, 0, 0, 0),
                            vec4f(0, 0, 0, 0),
                            ambient,
                            vec4f(0.25f, 0.45f, 0.85f, 0),
                            vec4f(0.7f, 0.8f, 0.9f, 0),
                            vec4f(0.3f, 0.25f, 0.1f, 0),
                            vec4f(0.3f, 0.3f, 0.3f, 0),
                            vec4f(0.35f, 0.35f, 0.4f, 0),
                            vec4f(0.45f, 0.6f, 0.8f, 0),
                            sun_light,
                            sun_light};
    for (int i = 0; i < 12; i++)
        sky_colors[i] = base[i];
}
} // namespace hm_test
