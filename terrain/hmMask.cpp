// Height masks: the "HmapMask" class with its makers, the mask appliers and the whole-land repaints.
#include "terrain/hmMask.h"

#include <cmath>
#include <cstring>

#include "cont/dynArray.h"
#include "misc/heap.h"
#include "misc/ramps.h"
#include "squirrel/sqMath.h"
#include "squirrel/sqRamps.h"
#include "terrain/hmThreads.h"
#include "terrain/noise.h"
#include "terrain/worldScript.h"

using namespace HeightmapData;
using sqbind::SqObject;
using sqbind::SquirrelError;

// The Voronoi makers run the land generators on a zeroed hmap, so a mask holds exactly what the
// generator would add; the land is kept here meanwhile.
static float saved_hmap[HMAP_CELLS];

// Bilinear: two blends along x, then one along z between them. At x = 3.25, a is v00 plus a
// quarter of the way to v10; at whole coordinates the result is the cell itself.
float HmapMask::get(float x, float z) const
{
    int x0 = floorCoord(x), z0 = floorCoord(z);
    float fx = x - float(x0), fz = z - float(z0);
    float v00 = getraw(x0, z0), v10 = getraw(x0 + 1, z0);
    float v01 = getraw(x0, z0 + 1), v11 = getraw(x0 + 1, z0 + 1);
    float a = v00 + (v10 - v00) * fx;
    float b = v01 + (v11 - v01) * fx;
    return a + (b - a) * fz;
}

// Returns a zero-filled mask on the dlmalloc heap, so it has to be freed with dlfree, as mask_ctor
// does. Running out of memory throws, so callers need no null check.
HmapMask *new_hmap_mask()
{
    void *p = dlmalloc(sizeof(HmapMask));
    if (!p)
        throw SquirrelError("out of memory");
    memset(p, 0, sizeof(HmapMask));
    return static_cast<HmapMask *>(p);
}

// ---- makers ----

void mask_from_slope(float out[HMAP_CELLS])
{
    // At the borders the neighbour coordinates run to -1 and 256, so every read goes through
    // cellIndex.
    auto h = [](int x, int z) { return hmap[cellIndex(x, z)]; };
    // Bands can run side by side because each cell only reads hmap and writes its own place in
    // out. For the same reason out must not be hmap.
    for_row_bands(16, [&](int z0, int z1) {
        for (int z = z0; z < z1; z++)
            for (int x = 0; x < HMAP_SIZE; x++)
            {
                float dx = 2.f * (h(x - 1, z) - h(x + 1, z)) + h(x - 1, z + 1) + h(x - 1, z - 1) - h(x + 1, z + 1) -
                           h(x + 1, z - 1);
                float dz = 2.f * (h(x, z - 1) - h(x, z + 1)) + h(x - 1, z - 1) + h(x + 1, z - 1) - h(x + 1, z + 1) -
                           h(x - 1, z + 1);
                // This is the upward part of the unit surface normal. The weights 1, 2, 1 over a
                // distance of two cells add up to 8, hence the 8 and the 64. Flat land gives 8 / 8
                // = 1; a rise of 1 per cell along x gives dx = -8 and 8 / sqrt(128), about 0.71.
                out[cellIndex(x, z)] = 8.f / sqrtf(dx * dx + 64.f + dz * dz);
            }
    });
}

void mask_from_water(float out[HMAP_CELLS])
{
    for (int i = 0; i < HMAP_CELLS; i++)
        out[i] = waterCell(i).depth;
}

// Octave by octave over the grid: the circles of tiled_noise2 are taken once per coordinate, and every
// cell gets bit for bit what tiled_fractal_noise2_n gives at (x * tile / 256, z * tile / 256).
void mask_from_simplex_noise(float out[HMAP_CELLS], float amplitude, float tile, int octaves, const FloatRamp *shape,
                             float gain)
{
    alignas(16) float pos[HMAP_SIZE], rc[HMAP_SIZE], rs[HMAP_SIZE];
    // The grid spans tile noise units: with tile = 8, cell 32 lies at 1.0.
    for (int k = 0; k < HMAP_SIZE; k++)
        pos[k] = float(k) * tile / 256.f;
    float period = tile, weight = 1.f;
    int n = octaves < 1 ? 1 : octaves;
    for (int o = 0; o < n; o++)
    {
        if (o)
        {
            // Position and period double together, so each octave still repeats exactly once
            // across the grid. The added 0.5 shifts both ends alike and leaves that span
            // unchanged.
            for (int k = 0; k < HMAP_SIZE; k++)
                pos[k] = 2.f * pos[k] + 0.5f;
            period = 2.f * period;
        }
        for (int k = 0; k < HMAP_SIZE; k++)
            tiled_noise2_circle(pos[k], period, rc[k], rs[k]);
        // Every cell on its own: the rows are split over the terrain's threads.
        for_row_bands(16, [&](int z0, int z1) {
            for (int z = z0; z < z1; z++)
            {
                // Four neighbouring x are computed per call, and they share one z, so its circle
                // values are repeated in all four lanes.
                float cz[4] = {rc[z], rc[z], rc[z], rc[z]}, sz[4] = {rs[z], rs[z], rs[z], rs[z]};
                float *row = out + (z << HMAP_SIZE_SHIFT);
                for (int x = 0; x < HMAP_SIZE; x += 4)
                {
                    float v[4];
                    noise4_x4(&rc[x], cz, &rs[x], sz, v);
                    for (int q = 0; q < 4; q++)
                    {
                        // The ramp is sampled over 0..1, so the noise is moved there from -1..1
                        // first: -0.5 samples at 0.25. Without a ramp the signed noise is used as
                        // it is.
                        float s = shape ? shape->sample((v[q] + 1.f) * 0.5f) : v[q];
                        // The first octave overwrites the cell, so out need not be cleared
                        // beforehand.
                        row[x + q] = o ? row[x + q] + s * weight : s;
                    }
                }
            }
        });
        // Octave weights run 1, gain, gain squared and so on: a gain of 0.5 gives 1, 0.5, 0.25.
        // The sum is not normalised, so more octaves widen the range.
        if (o)
            weight *= gain;
        else
            weight = gain;
    }
    for (int i = 0; i < HMAP_CELLS; i++)
        out[i] *= amplitude;
}

// A power of two has a single bit set, so it shares none with the number below it: 8 & 7 is 0,
// while 12 & 11 is 8 and throws. Zero would pass the bit test and is caught by the first
// comparison.
static void check_tile(int tile, const char *message)
{
    if (tile <= 0 || (tile & (tile - 1)) != 0)
        throw SquirrelError(message);
}

template <class F>
static void generate_on_zero_land(float out[HMAP_CELLS], F gen)
{
    // There is one shared save buffer, so calls must not nest or run at the same time. gen has to
    // return normally, as the land is copied back only after it, and out must not be hmap.
    memcpy(saved_hmap, hmap, sizeof(hmap));
    memset(hmap, 0, sizeof(hmap));
    gen();
    memcpy(out, hmap, sizeof(hmap));
    memcpy(hmap, saved_hmap, sizeof(hmap));
}

void mask_from_voronoi_hills(float out[HMAP_CELLS], int tile, float minHt, float maxHt, float radius)
{
    check_tile(tile, "tile must be power of 2 in fromVoronoiHills()");
    generate_on_zero_land(out, [&] { addVoronoiHills(tile, minHt, maxHt, radius); });
}

void mask_from_voronoi_faults(float out[HMAP_CELLS], int tile, float minHt, float maxHt, float warp, int noiseFreq,
                              int octaves, float sharpness)
{
    check_tile(tile, "tile must be power of 2 in fromVoronoiFaults()");
    generate_on_zero_land(out, [&] { genVoronoiFaults(tile, minHt, maxHt, warp, noiseFreq, octaves, sharpness); });
}

// ---- repaints ----

// Recolouring un-houses nothing: a house tile's ground type is what makes it a house.
static inline bool is_house(const Surface &s)
{
    return s.ground_type == GT_HOUSE;
}

// Overlay and surface type are cleared together with the colour, so nothing of the former ground
// shows through the new soil.
static inline void set_soil(Surface &s, uint32_t color)
{
    s.color = color;
    s.overlay = 0;
    s.ground_type = GT_SOIL;
    s.surface_type = 0;
}

// Spreads the ramp over the range of src: with values from 10 to 30, a cell of 15 samples the ramp
// at 0.25. A null src means the land's own heights.
void recolor_by_height(const ColorRamp &ramp, const float *src)
{
    if (!src)
        src = hmap;
    // The range is taken over all cells, houses included, although houses are not repainted. It
    // has to be complete before the bands start, as they all share it.
    float lo = src[0], hi = src[0];
    for (int i = 1; i < HMAP_CELLS; i++)
    {
        lo = src[i] < lo ? src[i] : lo;
        hi = src[i] > hi ? src[i] : hi;
    }
    float range = hi - lo;
    for_row_bands(16, [&](int z0, int z1) {
        for (int i = z0 << HMAP_SIZE_SHIFT; i < z1 << HMAP_SIZE_SHIFT; i++)
        {
            Surface &s = surface[i];
            if (is_house(s))
                continue;
            // On a level grid the range is 0, so every cell takes the start of the ramp instead of
            // dividing by zero.
            float t = range > 0 ? (src[i] - lo) / range : 0.f;
            set_soil(s, vec4f_to_color(ramp.sample(t)).u);
        }
    });
}

// Each cell's present colour serves as four blend weights: x for c0, y for c1, z for c2 and w for
// c3. Running it a second time therefore blends by the new colours, not by the original weights.
void recolor_land4(vec4f c0, vec4f c1, vec4f c2, vec4f c3)
{
    for_row_bands(16, [&](int z0, int z1) {
        for (int i = z0 << HMAP_SIZE_SHIFT; i < z1 << HMAP_SIZE_SHIFT; i++)
        {
            Surface &s = surface[i];
            if (is_house(s))
                continue;
            vec4f w = color_to_vec4f(D3dColor(s.color));
            // With all four channels zero there is nothing to divide by. The colour then stays,
            // but the cell still becomes soil.
            float sum = v_hadd(w).x();
            uint32_t color = s.color;
            if (sum > 0)
            {
                // Dividing by the sum makes the weights add up to 1: channels of 0.5, 0.5, 0, 0
                // give the plain average of c0 and c1.
                vec4f c = c0 * v_splat_x(w) + c1 * v_splat_y(w) + c2 * v_splat_z(w) + c3 * w.w();
                color = vec4f_to_color(_mm_div_ps(c.m, _mm_set1_ps(sum))).u;
            }
            set_soil(s, color);
        }
    });
}

// ---- script side ----

static void mask_ctor(HSQUIRRELVM vm, SqObject v)
{
    HmapMask *m = new_hmap_mask();
    try
    {
        // A number fills the whole mask; anything else is taken as a function and called with (x,
        // z) for each cell.
        if (v.type() & SQOBJECT_NUMERIC)
        {
            float f = sq_objtofloat(&v.o);
            for (float &c : m->data)
                c = f;
        }
        else
        {
            sqbind::SqFunc<float> fn;
            fn.setClosure(vm, v);
            for (int z = 0; z < HMAP_SIZE; z++)
                for (int x = 0; x < HMAP_SIZE; x++)
                    m->data[cellIndex(x, z)] = fn.call(x, z);
        }
    }
    catch (...)
    {
        // No script instance holds the mask yet, so an error in the callback has to free it here.
        dlfree(m);
        throw;
    }
    // From here on the script instance holds the mask, with release_instance as its release hook.
    sqbind::init_instance(m, vm, sqbind::release_instance);
}

static SQInteger mask_calc_min_max(HSQUIRRELVM vm)
{
    const HmapMask *m = sqbind::getInst<HmapMask>(vm, 1);
    float lo = m->data[0], hi = m->data[0];
    for (float v : m->data)
    {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    // Builds the array [lowest, highest]. Each sq_arrayappend takes the value on top of the stack
    // and adds it to the array just below, at -2.
    sq_newarray(vm, 0);
    sq_pushfloat(vm, lo);
    sq_arrayappend(vm, -2);
    sq_pushfloat(vm, hi);
    sq_arrayappend(vm, -2);
    return 1;
}

static HmapMask *mask_fast_noise(float amplitude, float roughness)
{
    HmapMask *m = new_hmap_mask();
    makeFastNoise(m->data, amplitude, roughness);
    return m;
}

static HmapMask *mask_from_height()
{
    HmapMask *m = new_hmap_mask();
    // A snapshot: later changes to the land do not reach the mask.
    memcpy(m->data, hmap, sizeof(m->data));
    return m;
}

static HmapMask *mask_slope()
{
    HmapMask *m = new_hmap_mask();
    mask_from_slope(m->data);
    return m;
}

static HmapMask *mask_water()
{
    HmapMask *m = new_hmap_mask();
    mask_from_water(m->data);
    return m;
}

static HmapMask *mask_simplex(float amplitude, float tile, int octaves, FloatRamp *shape, float gain)
{
    HmapMask *m = new_hmap_mask();
    mask_from_simplex_noise(m->data, amplitude, tile, octaves, shape, gain);
    return m;
}

// The tile is checked before the mask is allocated.
static HmapMask *mask_hills(int tile, float minHt, float maxHt, float radius)
{
    // Throwing at this point leaves no mask behind to be freed.
    check_tile(tile, "tile must be power of 2 in fromVoronoiHills()");
    HmapMask *m = new_hmap_mask();
    mask_from_voronoi_hills(m->data, tile, minHt, maxHt, radius);
    return m;
}

static HmapMask *mask_faults(int tile, float minHt, float maxHt, float warp, int noiseFreq, int octaves,
                             float sharpness)
{
    check_tile(tile, "tile must be power of 2 in fromVoronoiFaults()");
    HmapMask *m = new_hmap_mask();
    mask_from_voronoi_faults(m->data, tile, minHt, maxHt, warp, noiseFreq, octaves, sharpness);
    return m;
}

// Every value v of a grid becomes f(v, mask) or f(v), or v + mask without a function.
template <class Cell>
static void apply_mask(HSQUIRRELVM vm, const HmapMask *mask, const SqObject &f, Cell cell, const char *message)
{
    // The cell accessor returns a reference, so heights and water depths share this code. Having
    // neither function nor mask is an error, because there would be nothing to apply.
    if (f.isNull())
    {
        if (!mask)
            throw SquirrelError(message);
        for (int i = 0; i < HMAP_CELLS; i++)
            cell(i) += mask->data[i];
        return;
    }
    // The function gets values only, no coordinates. Results are stored cell by cell, so a
    // function that reads the grid itself sees earlier cells already changed, and an error midway
    // leaves them changed.
    sqbind::SqFunc<float> fn;
    fn.setClosure(vm, f);
    if (mask)
        for (int i = 0; i < HMAP_CELLS; i++)
            cell(i) = fn.call(cell(i), mask->data[i]);
    else
        for (int i = 0; i < HMAP_CELLS; i++)
            cell(i) = fn.call(cell(i));
}

static SQInteger apply_height_mask_native(HSQUIRRELVM vm)
{
    // Slot 1 holds the call's environment object, so the script's arguments begin at slot 2.
    HmapMask *mask = sqbind::Conv<HmapMask *>::get(vm, 2);
    SqObject f = sqbind::Conv<SqObject>::get(vm, 3);
    apply_mask(vm, mask, f, [](int i) -> float & { return hmap[i]; }, "no mask and no func in apply_height_mask()");
    return 0;
}

static SQInteger apply_water_mask_native(HSQUIRRELVM vm)
{
    HmapMask *mask = sqbind::Conv<HmapMask *>::get(vm, 2);
    SqObject f = sqbind::Conv<SqObject>::get(vm, 3);
    apply_mask(vm, mask, f, [](int i) -> float & { return waterCell(i).depth; },
               "no mask and no func in apply_water_mask()");
    return 0;
}

// The per-cell callback of repaint_land, called with its arguments pushed by hand: the pass makes 65536
// calls, so the colour instances come from the class held here and the result is read off the stack.
struct CellCall : sqbind::SqFuncBase
{
    HSQUIRRELVM v;
    HSQOBJECT vecClass;

    CellCall(HSQUIRRELVM vm, const SqObject &f) : v(vm)
    {
        setClosure(vm, f);
        // Left on the stack below every call for the whole pass, which keeps the class referenced.
        sq_pushregistrytable(vm);
        sq_pushuserpointer(vm, sqbind::class_tag<SqVec4f>());
        if (SQ_FAILED(sq_rawget(vm, -2)) || sq_gettype(vm, -1) != OT_CLASS)
            throw SquirrelError("can't get script class");
        // The handle is copied without adding a reference. It stays valid only while the class
        // lies on the stack, so the stack must not be cut below this point during the pass.
        sq_getstackobj(vm, -1, &vecClass);
    }
    ~CellCall() { release(); }

    void pushVec(vec4f value)
    {
        // The new instance lands above the class; removing the class at -2 leaves only the
        // instance, in the place where the call expects its argument.
        sq_pushobject(v, vecClass);
        if (SQ_FAILED(sq_createinstance(v, -1)))
            throw SquirrelError("can't create script instance");
        sq_remove(v, -2);
        // The instance needs a heap copy of its own, since a script may keep the colour after the
        // call. Until sq_setinstanceup succeeds nothing else refers to the copy, so the failure
        // path frees it.
        void *p = dlmalloc(sizeof(vec4f));
        if (!p)
            throw SquirrelError("out of memory");
        memcpy(p, (const void *)&value, sizeof(vec4f));
        if (SQ_FAILED(sq_setinstanceup(v, -1, p)))
        {
            dlfree(p);
            throw SquirrelError("can't set instance user pointer");
        }
        sq_setreleasehook(v, -1, sqbind::release_instance);
    }

    // f(x, z, colour, overlay); the result stays on the stack.
    void call(int x, int z, uint32_t color, uint32_t overlay)
    {
        // Arguments must be pushed in the order the function takes them. The 5 passed to invoke
        // counts the environment object and the four arguments.
        prepareCall();
        sq_pushinteger(v, x);
        sq_pushinteger(v, z);
        pushVec(color_to_vec4f(D3dColor(color)));
        pushVec(color_to_vec4f(D3dColor(overlay)));
        invoke(5);
    }
};

// Item index of the array at the stack slot, pushed; the VM's error when it is missing.
static void push_item(HSQUIRRELVM vm, SQInteger arr, int index)
{
    // sq_get replaces the key with the item. arr must be an absolute slot, because pushing the key
    // shifts negative ones: -1 would then name the key itself.
    sq_pushinteger(vm, index);
    if (SQ_FAILED(sq_get(vm, arr)))
        throw SquirrelError(vm);
}

static uint32_t color_item(HSQUIRRELVM vm, SQInteger arr, int index)
{
    push_item(vm, arr, index);
    // An integer is taken as the packed colour bit for bit; any other type goes through the colour
    // conversion.
    uint32_t c = sq_gettype(vm, -1) == OT_INTEGER ? uint32_t(sqbind::Conv<int>::get(vm, -1))
                                                   : color_to_d3dcolor(vm, -1).u;
    sq_poptop(vm);
    return c;
}

static int int_item(HSQUIRRELVM vm, SQInteger arr, int index)
{
    push_item(vm, arr, index);
    int i = sqbind::Conv<int>::get(vm, -1);
    sq_poptop(vm);
    return i;
}

static SQInteger repaint_land_native(HSQUIRRELVM vm)
{
    SqObject f = sqbind::Conv<SqObject>::get(vm, 2);
    if (f.isNull())
        throw SquirrelError("null function in repaint_land()");
    // Declared before fn so that it is destroyed after it: the class that fn relies on stays on
    // the stack for as long as fn exists.
    sqbind::StackGuard guard(vm);
    CellCall fn(vm, f);
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            Surface &s = surface[cellIndex(x, z)];
            // Drops the result and anything else left by this cell; without it the stack would
            // grow with each of the 65536 calls.
            sqbind::StackGuard cellGuard(vm);
            fn.call(x, z, s.color, s.overlay);
            // Taken as an absolute slot, since push_item moves the top while the items are read.
            SQInteger res = sq_gettop(vm);
            if (sq_gettype(vm, res) != OT_ARRAY)
                sqbind::throw_type_error();
            SQInteger size = sq_getsize(vm, res);
            // All items are read before the cell is written, so a bad result leaves this cell
            // whole. Cells already passed keep their new values.
            uint32_t color = color_item(vm, res, 0);
            int ground = int_item(vm, res, 1);
            uint32_t overlay = 0;
            int surf = 0;
            // Two items mean colour and ground type only, with overlay and surface type reset to
            // 0. Any other size must supply items 2 and 3, or push_item throws.
            if (size != 2)
            {
                overlay = color_item(vm, res, 2);
                surf = int_item(vm, res, 3);
            }
            s.color = color;
            s.overlay = overlay;
            // Only the low four bits are kept, so a ground type of 17 is stored as 1.
            s.ground_type = unsigned(ground & 15);
            s.surface_type = unsigned(surf & 15);
        }
    return 0;
}

/*
==============================================================================
SURFACE RULES

apply_surface_rules(rules) gives every cell the effect of the first rule that holds there, as a repaint_land
function written as a chain of ifs would. Each rule is a table:
  when     [[mask, "<" or ">", value], ...]  the mask's value at the cell compared with value (all must hold)
  near     [x, z, radius]                    the cell's torus distance to (x, z) below radius
  tint     [colour, t] or [colour, mask, lo, hi]
                                             the colour moved toward colour by t, or by the mask's value
                                             clamped to lo..hi (lerpcolor); no tint keeps the colour
  ground   ground type (required)
  overlay, surface                           overlay colour and surface type; without them both are 0
A cell that no rule matches is left as it is. The arithmetic is the script's, in single precision.
==============================================================================
*/

namespace
{
// The mask pointer leads into a script-owned HmapMask and is not freed here. The rules array on
// the script stack keeps those masks referenced while the native call runs.
struct RuleTest
{
    const float *mask;
    bool below;
    float value;
};

// The defaults describe a rule with no conditions, no tint and zero overlay and surface. A null
// tintMask means that the fixed tintT is used; otherwise tintLo and tintHi limit the mask's value.
struct SurfaceRule
{
    RuleTest tests[8];
    int numTests = 0;
    bool near = false;
    float nearX = 0, nearZ = 0, nearR = 0;
    bool tint = false;
    vec4f tintColor = v_zero();
    const float *tintMask = nullptr;
    float tintT = 0, tintLo = 0, tintHi = 0;
    int ground = 0;
    uint32_t overlay = 0;
    int surface = 0;
};

const char *const BAD_RULE = "bad rule in apply_surface_rules()";

// Pushes slot key of the table at idx; false (nothing pushed) when there is none.
bool push_slot(HSQUIRRELVM vm, SQInteger idx, const char *key)
{
    sq_pushstring(vm, key, -1);
    // Pushing the key moves everything below it by one, so a negative index is corrected: the
    // table at -1 is found at -2.
    if (SQ_FAILED(sq_get(vm, idx < 0 ? idx - 1 : idx)))
        return false;
    // A slot that holds null counts as absent, so a script can switch off an optional part by
    // setting it to null.
    if (sq_gettype(vm, -1) == OT_NULL)
    {
        sq_poptop(vm);
        return false;
    }
    return true;
}

// Unlike the other item readers, this leaves the item on the stack and returns its absolute slot;
// the caller pops it or lets a StackGuard do so.
SQInteger array_item(HSQUIRRELVM vm, SQInteger arr, int index)
{
    push_item(vm, arr, index);
    return sq_gettop(vm);
}

float float_item(HSQUIRRELVM vm, SQInteger arr, int index)
{
    push_item(vm, arr, index);
    const SQObjectType t = sq_gettype(vm, -1);
    // Integers are accepted and converted, so a script may write 1 for 1.0. Strings, booleans and
    // null are refused.
    if (t != OT_FLOAT && t != OT_INTEGER)
        throw SquirrelError(BAD_RULE);
    float f = sqbind::Conv<float>::get(vm, -1);
    sq_poptop(vm);
    return f;
}

const float *mask_item(HSQUIRRELVM vm, SQInteger arr, int index)
{
    push_item(vm, arr, index);
    HmapMask *m = sqbind::Conv<HmapMask *>::get(vm, -1);
    sq_poptop(vm);
    // The pointer returned is into the mask's own data and lives no longer than that mask.
    if (!m)
        throw SquirrelError(BAD_RULE);
    return m->data;
}

SQInteger array_size(HSQUIRRELVM vm, SQInteger idx)
{
    if (sq_gettype(vm, idx) != OT_ARRAY)
        throw SquirrelError(BAD_RULE);
    return sq_getsize(vm, idx);
}

// Turns one script table into plain data, so the pass over the cells runs without touching the VM.
// t must be an absolute slot, as the stack grows while the parts are read.
SurfaceRule read_rule(HSQUIRRELVM vm, SQInteger t)
{
    SurfaceRule r;
    // Restores the stack on every way out, so the error paths below can throw without popping
    // first.
    sqbind::StackGuard guard(vm);
    if (sq_gettype(vm, t) != OT_TABLE)
        throw SquirrelError(BAD_RULE);
    if (push_slot(vm, t, "when"))
    {
        const SQInteger when = sq_gettop(vm);
        const SQInteger n = array_size(vm, when);
        // Checked before the loop, because tests has a fixed size and numTests is not compared
        // with it again.
        if (n > SQInteger(sizeof(r.tests) / sizeof(r.tests[0])))
            throw SquirrelError(BAD_RULE);
        for (int i = 0; i < int(n); i++)
        {
            const SQInteger test = array_item(vm, when, i);
            if (array_size(vm, test) != 3)
                throw SquirrelError(BAD_RULE);
            RuleTest &rt = r.tests[r.numTests++];
            rt.mask = mask_item(vm, test, 0);
            push_item(vm, test, 1);
            const SQChar *op = nullptr;
            if (sq_gettype(vm, -1) != OT_STRING || SQ_FAILED(sq_getstring(vm, -1, &op)) ||
                (strcmp(op, "<") != 0 && strcmp(op, ">") != 0))
                throw SquirrelError(BAD_RULE);
            // The operator is known to be exactly one of the two by now, so its first character
            // decides.
            rt.below = op[0] == '<';
            sq_poptop(vm);
            rt.value = float_item(vm, test, 2);
            sq_poptop(vm);
        }
        sq_poptop(vm);
    }
    if (push_slot(vm, t, "near"))
    {
        const SQInteger a = sq_gettop(vm);
        if (array_size(vm, a) != 3)
            throw SquirrelError(BAD_RULE);
        r.near = true;
        r.nearX = float_item(vm, a, 0);
        r.nearZ = float_item(vm, a, 1);
        r.nearR = float_item(vm, a, 2);
        sq_poptop(vm);
    }
    if (push_slot(vm, t, "tint"))
    {
        const SQInteger a = sq_gettop(vm);
        const SQInteger n = array_size(vm, a);
        // Two items give a fixed amount, four give a mask with its limits. [colour, 0.3] moves
        // each matching cell 30 percent of the way toward colour.
        if (n != 2 && n != 4)
            throw SquirrelError(BAD_RULE);
        r.tint = true;
        push_item(vm, a, 0);
        r.tintColor = color_to_vec4f(vm, sq_gettop(vm));
        sq_poptop(vm);
        if (n == 2)
            r.tintT = float_item(vm, a, 1);
        else
        {
            r.tintMask = mask_item(vm, a, 1);
            r.tintLo = float_item(vm, a, 2);
            r.tintHi = float_item(vm, a, 3);
        }
        sq_poptop(vm);
    }
    // The type test runs only when push_slot has pushed a value, so it never looks at an unrelated
    // stack entry.
    if (!push_slot(vm, t, "ground") || sq_gettype(vm, -1) != OT_INTEGER)
        throw SquirrelError(BAD_RULE);
    r.ground = sqbind::Conv<int>::get(vm, -1);
    sq_poptop(vm);
    const bool hasOverlay = push_slot(vm, t, "overlay");
    if (hasOverlay)
    {
        r.overlay = sq_gettype(vm, -1) == OT_INTEGER ? uint32_t(sqbind::Conv<int>::get(vm, -1))
                                                      : color_to_d3dcolor(vm, sq_gettop(vm)).u;
        sq_poptop(vm);
    }
    if (push_slot(vm, t, "surface"))
    {
        // Overlay and surface must come as a pair: this refuses a surface without an overlay, and
        // the else branch below refuses the reverse.
        if (!hasOverlay || sq_gettype(vm, -1) != OT_INTEGER)
            throw SquirrelError(BAD_RULE);
        r.surface = sqbind::Conv<int>::get(vm, -1);
        sq_poptop(vm);
    }
    else if (hasOverlay)
        throw SquirrelError(BAD_RULE);
    return r;
}

// All conditions must hold, and the first that fails ends the check. A rule with neither tests nor
// near holds everywhere, so it can close the list as the default.
bool rule_holds(const SurfaceRule &r, int x, int z, int i)
{
    for (int k = 0; k < r.numTests; k++)
    {
        const RuleTest &t = r.tests[k];
        const float v = t.mask[i];
        // Both comparisons are strict: a mask value equal to the limit fails "<" as well as ">".
        if (!(t.below ? v < t.value : v > t.value))
            return false;
    }
    if (r.near)
    {
        // The difference is taken the short way round the world: on 256 cells, x = 250 and nearX =
        // 2 are 8 apart, not 248.
        const float dx = wrap_world_delta(float(x) - r.nearX), dz = wrap_world_delta(float(z) - r.nearZ);
        // The script's sqrt: in double, rounded to single precision.
        const float d = float(std::sqrt(double(dx * dx + dz * dz)));
        // A cell exactly at the radius is outside, so a radius of 0 matches nothing.
        if (!(d < r.nearR))
            return false;
    }
    return true;
}

void apply_rule(const SurfaceRule &r, Surface &s, int i)
{
    vec4f c = color_to_vec4f(D3dColor(s.color));
    if (r.tint)
    {
        float t = r.tintT;
        if (r.tintMask)
        {
            const float v = r.tintMask[i];
            // The mask's value is used directly as the blend amount once clamped: with limits 0.2
            // and 0.6, a value of 0.9 gives 0.6.
            t = v < r.tintLo ? r.tintLo : (v > r.tintHi ? r.tintHi : v);
        }
        // t = 0 keeps the cell's colour and t = 1 gives tintColor; 0.25 goes a quarter of the way.
        c = c + (r.tintColor - c) * t;
    }
    s.color = vec4f_to_color(c).u;
    s.overlay = r.overlay;
    s.ground_type = unsigned(r.ground & 15);
    s.surface_type = unsigned(r.surface & 15);
}
} // namespace

static SQInteger apply_surface_rules_native(HSQUIRRELVM vm)
{
    if (sq_gettype(vm, 2) != OT_ARRAY)
        throw SquirrelError("rules must be an array in apply_surface_rules()");
    const SQInteger n = sq_getsize(vm, 2);
    // All rules are read before the first cell is touched, so a malformed rule throws with the
    // land unchanged.
    DynArray<SurfaceRule> rules;
    for (int k = 0; k < int(n); k++)
    {
        // Each rule's table is dropped from the stack once it has been copied, so the stack does
        // not grow with the number of rules.
        sqbind::StackGuard guard(vm);
        rules.append(read_rule(vm, array_item(vm, 2, k)));
    }
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            const int i = cellIndex(x, z);
            // The order of the rules is their priority: the first match is applied and the rest
            // are skipped. Conditions read only masks and coordinates, never the surface, so cells
            // painted earlier do not influence later ones.
            for (int k = 0; k < rules.count; k++)
                if (rule_holds(rules.data[k], x, z, i))
                {
                    apply_rule(rules.data[k], surface[i], i);
                    break;
                }
        }
    return 0;
}

static void recolor_by_height_native(ColorRamp *ramp, HmapMask *mask)
{
    if (!ramp)
        throw SquirrelError("null ramp in recolor_by_height()");
    // Without a mask the null passes through, and recolor_by_height falls back to the land's
    // heights.
    recolor_by_height(*ramp, mask ? mask->data : nullptr);
}

static void recolor_land4_native(sqbind::ColorArg c0, sqbind::ColorArg c1, sqbind::ColorArg c2, sqbind::ColorArg c3)
{
    recolor_land4(c0.v, c1.v, c2.v, c3.v);
}

void bind_hmap_mask(HSQUIRRELVM vm)
{
    // The typed functions have their arguments converted by the binder. Those bound as raw take
    // the VM and read the stack themselves, because they accept several argument types or build
    // their own result.
    sqbind::SqClassBinder(vm, "HmapMask", nullptr, sqbind::class_tag<HmapMask>())
        .method(&HmapMask::getraw, "getraw")
        .method(&HmapMask::get, "get")
        .rawFunc(mask_calc_min_max, "calcMinMax")
        .staticFunc(mask_fast_noise, "fastNoise")
        .staticFunc(mask_from_height, "fromHeight")
        .staticFunc(mask_slope, "fromSlope")
        .staticFunc(mask_water, "fromWater")
        .staticFunc(mask_simplex, "fromSimplexNoise")
        .staticFunc(mask_hills, "fromVoronoiHills")
        .staticFunc(mask_faults, "fromVoronoiFaults")
        .ctor(mask_ctor);
    sqbind::register_global_raw(vm, apply_height_mask_native, "apply_height_mask");
    sqbind::register_global_raw(vm, apply_water_mask_native, "apply_water_mask");
    sqbind::register_global_raw(vm, repaint_land_native, "repaint_land");
    sqbind::register_global_raw(vm, apply_surface_rules_native, "apply_surface_rules");
    sqbind::register_global_func(vm, recolor_by_height_native, "recolor_by_height");
    sqbind::register_global_func(vm, recolor_land4_native, "recolor_land4");
}
