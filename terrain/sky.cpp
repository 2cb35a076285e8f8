// The sky: sun direction, the sky script and its colours, the blend between ticks and the sky pass.
#include "terrain/sky.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/sceneView.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "terrain/worldScript.h"

// Keeps the sun direction and sky colours in three states, start, target and current, and draws
// the sky from the current one. set_sun_dir runs the script to fill the target,
// update_sky_transition blends from start to target, and render_sky uploads the result. For a
// smooth change, begin_sky_transition must run before set_sun_dir, because it saves the old target
// as the new start. init_sky has to come first, as it sets the direction at which the script is
// first evaluated. When the script is absent or fails, the built-in colours take its place.
vec4f target_sun_dir;
vec4f start_sun_dir;
vec4f cur_sun_dir;
vec4f sky_target_colors[NUM_SCRIPT_SKY_COLORS];
vec4f sky_start_colors[NUM_SCRIPT_SKY_COLORS];
// The script's entries are copied or blended in, after which calc_sky_extinction must run to
// refresh the two derived ones, SKY_SUN_LIGHT and SKY_SUN_DISC.
vec4f sky_colors[NUM_SKY_COLORS];
float sky_cos20;
SqReloadableVM sky_script;
// Refers to a function inside sky_script's VM, so it is released before that VM is closed.
sqbind::SqFunc<sqbind::SqObject> get_sky_colors_func;

const vec4f sky_builtin_colors[NUM_SCRIPT_SKY_COLORS] = {
    vec4f(1, 1, 1, 0), vec4f(0, 0, 0, 0), vec4f(0.45f, 0.15f, 0.06f, 0), vec4f(0, 0, 0, 0),
    vec4f(1, 0, 0, 0), vec4f(0.346021f, 0, 0, 0), vec4f(1, 0, 0, 0), vec4f(3, 6, 15, 0),
    vec4f(2, 0, 0, 0), vec4f(2, 0, 0, 0),
};

static DevDecl *sky_decl;
static VertexBuffer *sky_vb;
static IndexBuffer *sky_ib;
static Shader *sky_shader;
// A broken script is reported once until the next reload, so a sun that moves every tick raises no stream
// of messages.
static bool sky_error_reported;

static const VDeclElem sky_vdecl[] = {{0, 0, 3, 0, 0}, {0, 0xff, 0, 0, 0}};

/* ---------------- colours ---------------- */

static void report_sky_error(const char *text)
{
    if (sky_error_reported)
        return;
    sky_error_reported = true;
    char buf[1024];
    snprintf(buf, sizeof(buf), "Error in sky script:\n%s", text);
    error_message(buf);
}

// Drops w. The negated test catches a NaN length as well as zero, and both give a zero vector
// instead of a division.
static vec4f norm_xyz(vec4f d)
{
    float x = d.x(), y = d.y(), z = d.z();
    float len = sqrtf(x * x + y * y + z * z);
    if (!(len > 0.f))
        return vec4f(0, 0, 0, 0);
    return vec4f(x / len, y / len, z / len, 0);
}

// Degrees away from straight up: y = 1 gives 0, the horizon 90, straight down 180. The clamp
// matters because rounding can push a unit vector's y slightly past 1, where acos returns NaN.
float sky_sun_angle(vec4f dir)
{
    float y = dir.y();
    y = y < -1.f ? -1.f : (y > 1.f ? 1.f : y);
    return float(acos(double(y)) * 57.29577951308232);
}

// Item index of the container on the stack top, pushed; raises the VM's error when it is missing.
static void push_item(HSQUIRRELVM vm, SQInteger index)
{
    sq_pushinteger(vm, index);
    if (SQ_FAILED(sq_get(vm, -2)))
        throw sqbind::SquirrelError(vm);
}

// The guard drops the pushed item on return, so successive calls find the same container on top.
// Integers and floats are accepted; any other type raises an error that eval_sky_colors turns into
// the built-in colours.
static float item_number(HSQUIRRELVM vm, SQInteger index)
{
    sqbind::StackGuard g(vm);
    push_item(vm, index);
    SQObjectType t = sq_gettype(vm, -1);
    if (t == OT_INTEGER)
    {
        SQInteger i = 0;
        sq_getinteger(vm, -1, &i);
        return float(i);
    }
    if (t != OT_FLOAT)
        throw sqbind::SquirrelError("sky colour component is not a number");
    SQFloat f = 0;
    sq_getfloat(vm, -1, &f);
    return float(f);
}

void eval_sky_colors(vec4f out[NUM_SCRIPT_SKY_COLORS], vec4f dir)
{
    float angle = sky_sun_angle(dir);
    if (get_sky_colors_func.isNull() || !sky_script.vm)
    {
        for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
            out[i] = sky_builtin_colors[i];
        return;
    }
    try
    {
        sqbind::SqObject result = get_sky_colors_func.call(angle);
        HSQUIRRELVM vm = sky_script.vm;
        sqbind::StackGuard g(vm);
        result.push(vm);
        for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
        {
            // The colour triple stays on the stack while its three components are read, then is
            // popped so that the outer array is on top for the next index.
            push_item(vm, i);
            float r = item_number(vm, 0), gr = item_number(vm, 1), b = item_number(vm, 2);
            sq_pop(vm, 1);
            out[i] = vec4f(r, gr, b, 0);
        }
    }
    catch (const sqbind::SquirrelError &e)
    {
        report_sky_error(e.message);
        // Rewrites every entry, since the failure may come halfway and leave some script colours
        // already stored.
        for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
            out[i] = sky_builtin_colors[i];
    }
}

void calc_sky_extinction()
{
    vec4f c0 = sky_colors[SKY_SUN_BASE], c1 = sky_colors[SKY_SUN_TINT], c2 = sky_colors[SKY_SUN_EXTINCTION];
    float e10[3], e11[3];
    float c2v[3] = {c2.x(), c2.y(), c2.z()};
    for (int i = 0; i < 3; i++)
    {
        // Dividing by 0.2 makes the path five times as long as for the disc. An extinction of
        // 0.346 leaves about 0.177 of the tint in the light but 0.708 in the disc, and zero leaves
        // it whole in both.
        e10[i] = expf(-c2v[i] / 0.2f);
        e11[i] = expf(-c2v[i]);
    }
    sky_colors[SKY_SUN_LIGHT] = c0 + c1 * vec4f(e10[0], e10[1], e10[2], 0);
    sky_colors[SKY_SUN_DISC] = c0 + c1 * vec4f(e11[0], e11[1], e11[2], 0);
}

// The target colours become the current and start colours.
static void apply_target_colors()
{
    // Setting the start colours too means a later blend stays at these colours until a new target
    // arrives.
    for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
        sky_colors[i] = sky_start_colors[i] = sky_target_colors[i];
    calc_sky_extinction();
}

void bind_sky_script_funcs()
{
    // Released first, so that a missing function or an error leaves it null and the built-in
    // colours are used, not a function from before the reload.
    get_sky_colors_func.release();
    if (!sky_script.vm)
        return;
    try
    {
        sqbind::StackGuard g(sky_script.vm);
        sq_pushroottable(sky_script.vm);
        sq_pushstring(sky_script.vm, "get_sky_colors", -1);
        if (SQ_FAILED(sq_rawget(sky_script.vm, -2)))
            return; // no function: the built-in colours, silently
        get_sky_colors_func.bindRoot(sky_script.vm, "get_sky_colors");
    }
    catch (const sqbind::SquirrelError &e)
    {
        report_sky_error(e.message);
    }
}

/* ---------------- life ---------------- */

void init_sky_script()
{
    sky_error_reported = false;
    if (!sky_script.create(1024))
        fatal("error creating sky script VM");
    // A missing file is a broken installation; a script that fails to compile or run is reported like a failed
    // reload and the sky goes on with the built-in colours.
    if (!sky_script.include("sky.nut"))
    {
        if (get_file_time(make_full_path("sky.nut")) == 0)
            fatal("error in sky script");
        report_sky_error(sqbind::SquirrelError(sky_script.vm).message);
    }
    bind_sky_script_funcs();
    eval_sky_colors(sky_target_colors, cur_sun_dir);
    apply_target_colors();
}

void release_sky_script()
{
    get_sky_colors_func.release();
    sky_script.close();
    sky_script.files.resize(0);
}

void init_sky()
{
    cur_sun_dir = vec4f(0, 0.316228f, 0.948683f, 0);
    sky_cos20 = float(cos(0.3490658402442932));
    target_sun_dir = start_sun_dir = cur_sun_dir;

    sky_decl = get_vertex_decl(sky_vdecl);
    sky_vb = create_vb(4 * 12, 0);
    sky_ib = create_ib(6, 1);
    G_ASSERT(sky_vb && sky_ib);
    uint16_t *idx = (uint16_t *)lock_ib(sky_ib, 0, 0);
    G_ASSERT(idx);
    // Two triangles sharing the edge 1-2. They rely on render_sky's corner numbering, where bit 0
    // selects the right side and bit 1 the top.
    static const uint16_t order[6] = {0, 2, 1, 1, 2, 3};
    memcpy(idx, order, sizeof(order));
    unlock_ib(sky_ib);
    sky_shader = create_shader("sky.sh", nullptr);

    init_sky_script();
}

void release_sky()
{
    release_sky_script();
    if (sky_shader)
        destroy_shader(sky_shader);
    if (sky_vb)
        destroy_vb(sky_vb);
    if (sky_ib)
        destroy_ib(sky_ib);
    sky_shader = nullptr;
    sky_vb = nullptr;
    sky_ib = nullptr;
    sky_decl = nullptr;
}

void reload_sky_script()
{
    if (!sky_script.vm || !sky_script.changed())
        return;
    sky_error_reported = false;
    if (!sky_script.reload(false))
        report_sky_error(sqbind::SquirrelError(sky_script.vm).message);
    // Done even after a failed reload, so the handle reflects what the VM holds now. The new
    // colours then apply at once, without a blend.
    bind_sky_script_funcs();
    eval_sky_colors(sky_target_colors, cur_sun_dir);
    apply_target_colors();
}

/* ---------------- sun and blend ---------------- */

void set_sun_dir(bool transition, vec4f dir)
{
    target_sun_dir = norm_xyz(dir);
    eval_sky_colors(sky_target_colors, target_sun_dir);
    if (!transition)
    {
        // Start, target and current all become equal, so a following update_sky_transition has
        // nothing left to move.
        cur_sun_dir = start_sun_dir = target_sun_dir;
        apply_target_colors();
    }
}

void begin_sky_transition(float)
{
    for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
        sky_start_colors[i] = sky_target_colors[i];
    start_sun_dir = target_sun_dir;
}

void update_sky_transition(float k)
{
    // A straight blend shortens the vector, so it is normalized again: halfway between (0,1,0) and
    // (0,0,1) is (0,0.5,0.5), which becomes (0,0.707,0.707). k is not clamped here; 0 gives the
    // start and 1 the target.
    cur_sun_dir = norm_xyz(start_sun_dir + (target_sun_dir - start_sun_dir) * k);
    for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
        sky_colors[i] = sky_start_colors[i] + (sky_target_colors[i] - sky_start_colors[i]) * k;
    // Recomputed from the blended inputs because the exponentials do not blend linearly.
    calc_sky_extinction();
}

/* ---------------- drawing ---------------- */

void render_sky()
{
    if (!sky_vb || !sky_shader)
        return;
    float *v = (float *)lock_vb(sky_vb, 0, 4 * 12);
    G_ASSERT(v);
    float aspect = float(d3d_wd) / float(d3d_ht);
    for (int i = 0; i < 4; i++)
    {
        // Half the height equals the depth of 10, so the quad covers views up to 90 degrees tall;
        // the width follows the screen, about 17.8 each way at 16:9. The corners go through the
        // view matrix, so they must be rebuilt whenever the camera moves.
        float sx = (i & 1) ? 10.f * aspect : -10.f * aspect;
        float sy = (i & 2) ? 10.f : -10.f;
        vec4f p = vec4f(sx, sy, 10.f, 1.f) * cur_view_itm;
        v[i * 3 + 0] = p.x();
        v[i * 3 + 1] = p.y();
        v[i * 3 + 2] = p.z();
    }
    unlock_vb(sky_vb);

    set_vertex_decl(sky_decl);
    set_ib(sky_ib);
    set_vb(0, sky_vb, 0, 12);
    set_shader(sky_shader);
    alignas(16) float c0[4] = {cur_sun_dir.x(), cur_sun_dir.y(), cur_sun_dir.z(), sky_cos20};
    set_ps_consts(PSR_SUN, c0, 1);
    // The cast relies on vec4f being four packed floats, one shader constant per colour.
    set_ps_consts(PSR_SKY_COLORS, (const float *)sky_colors, NUM_SKY_COLORS);
    draw_indexed(PT_TRIANGLELIST, 0, 0, 4, 0, 2);
}
