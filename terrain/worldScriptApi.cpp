// The world script's terrain and noise functions, the circle operations and the fractal noise sums.
#include <cmath>

#include "misc/ramps.h"
#include "misc/utils.h"
#include "squirrel/sqMath.h"
#include "squirrel/sqRamps.h"
#include "terrain/erosion.h"
#include "terrain/hmData.h"
#include "terrain/noise.h"
#include "terrain/worldScript.h"

using namespace HeightmapData;
using sqbind::SqObject;
using sqbind::SquirrelError;

// ---- circle operations ----

// Calls fn(cell, d2 / r2) for the cells strictly inside the circle, wrapping across the map edges; each
// cell once, by its nearest copy (a radius beyond the map covers the whole map once).
template <class F>
static void visit_circle(float x, float z, float r, F fn)
{
    // Distances use the unwrapped c and k, and only cellIndex wraps. With x = 1 and r = 3, column
    // -1 is 2 away and lands on cell column 255, while column -2 is exactly 3 away and is left
    // out.
    float r2 = r * r;
    int x0, x1, z0, z1;
    circle_span(x, r, x0, x1);
    circle_span(z, r, z0, z1);
    for (int k = z0; k <= z1; k++)
    {
        float dz = float(k) - z;
        for (int c = x0; c <= x1; c++)
        {
            float dx = float(c) - x;
            float d2 = dx * dx + dz * dz;
            // The strict test keeps the ratio passed to fn below 1, and with r = 0 no cell passes,
            // so the division never sees a zero r2.
            if (d2 < r2)
                fn(cellIndex(c, k), d2 / r2);
        }
    }
}

void circle_brush(float x, float z, float radius, float amount, float power, float *grid)
{
    // Written as a negated test so that a NaN radius is turned away too.
    if (!(radius > 0))
        return;
    // q is the squared distance ratio, so the full amount applies at the centre and fades to
    // nothing at the rim. Halfway out q is 0.25: an amount of 10 adds 7.5 with power 1 and 9.375
    // with power 2. A power of 0 changes nothing.
    visit_circle(x, z, radius, [&](int cell, float q) { grid[cell] += amount * (1.f - powf(q, power)); });
}

void flatten_circle(float x, float z, float radius, float height, float strength, float power, float *grid)
{
    if (!(radius > 0))
        return;
    // Each cell moves part of the way to height, with the same falloff as circle_brush. With
    // strength 1 and power 1, a cell of 10 halfway out and a target of 20 becomes 10 + 0.75 * 10 =
    // 17.5; a strength above 1 would overshoot near the centre.
    visit_circle(x, z, radius, [&](int cell, float q) {
        float v = grid[cell];
        grid[cell] = v + strength * (1.f - powf(q, power)) * (height - v);
    });
}

static float grid_height_at(const float *grid, float x, float z)
{
    // Rounding down rather than towards zero keeps the fractions in 0..1 for negative positions: x
    // = -0.25 gives x0 = -1 and fx = 0.75. The neighbour at x0 + 1 goes through cellIndex as well,
    // so the last column blends into the first.
    int x0 = floorCoord(x), z0 = floorCoord(z);
    float fx = x - float(x0), fz = z - float(z0);
    float a = grid[cellIndex(x0, z0)] + (grid[cellIndex(x0 + 1, z0)] - grid[cellIndex(x0, z0)]) * fx;
    float b = grid[cellIndex(x0, z0 + 1)] + (grid[cellIndex(x0 + 1, z0 + 1)] - grid[cellIndex(x0, z0 + 1)]) * fx;
    return a + (b - a) * fz;
}

// The centre is sampled from the grid that was passed, so the mean belongs to that grid alone.
float get_average_circle_height(float x, float z, float radius, float *grid)
{
    // visit_circle squares the radius, which would hide a negative sign. At 0 it visits no cell
    // and the result is just the height at the centre.
    if (radius < 0)
        radius = 0;
    // Starting with the centre sample keeps the count at 1 or more, so the division is always
    // valid. Around a whole-numbered centre with radius 1.5, nine cells join it and the mean is
    // over ten values, the centre cell counting twice. The sum is a double because a large circle
    // can add up 65536 cells.
    double sum = grid_height_at(grid, x, z);
    int64_t count = 1;
    visit_circle(x, z, radius, [&](int cell, float) {
        sum += grid[cell];
        count++;
    });
    return float(sum / double(count));
}

// ---- fractal sums ----

static inline float shaped(const FloatRamp *shape, float n)
{
    // Moves noise from -1..1 to the ramp's 0..1, so 0 reads the middle at 0.5. The ramp's value is
    // used as it is, not moved back to -1..1.
    return shape ? shape->sample((n + 1.f) * 0.5f) : n;
}

// The first octave is taken outside the loop with weight 1, so an octave count of 1 or less still
// gives one octave. The sum is not normalised: three octaves at gain 0.5 weigh 1, 0.5 and 0.25, up
// to 1.75 in total.
float fractal_noise1_n(int octaves, const FloatRamp *shape, float x, float gain)
{
    float r = shaped(shape, noise1(x));
    float w = gain;
    for (int k = 1; k < octaves; k++)
    {
        // Each octave doubles the frequency and shifts by a half, so at x = 0 the octaves sample
        // 0, 0.5 and 1.5 rather than the same point each time.
        x = 2.f * x + 0.5f;
        r += shaped(shape, noise1(x)) * w;
        w *= gain;
    }
    return r;
}

float tiled_fractal_noise2_n(int octaves, const FloatRamp *shape, float x, float y, float tile, float gain)
{
    float r = shaped(shape, tiled_noise2(x, y, tile));
    float w = gain;
    for (int k = 1; k < octaves; k++)
    {
        x = 2.f * x + 0.5f;
        y = 2.f * y + 0.5f;
        // The period has to double with the coordinates, or the sum would not repeat at the
        // original tile. With tile 4, moving x by 4 moves the second octave by 8, which is its own
        // period.
        tile = 2.f * tile;
        r += shaped(shape, tiled_noise2(x, y, tile)) * w;
        w *= gain;
    }
    return r;
}

// ---- script wrappers ----

static void check_tile(int tile, const char *func)
{
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. Zero
    // would pass that test, so it is refused separately together with negative values.
    if (tile <= 0 || (tile & (tile - 1)) != 0)
    {
        TempString<128> msg;
        msg.format("tile must be power of 2 in %s()", func);
        throw SquirrelError(msg.c_str());
    }
}

static void check_heights(float minHt, float maxHt, const char *func)
{
    TempString<128> msg;
    // The negated comparisons also refuse NaN. Equal heights are allowed, and so is a minimum of
    // 0.
    if (!(minHt <= maxHt))
        throw SquirrelError(msg.format("min height above max height in %s()", func));
    if (!(minHt >= 0))
        throw SquirrelError(msg.format("negative min height in %s()", func));
}

static void s_place_house(int x, int z, int type)
{
    placeHouse(x, z, type, hmap, false);
}

static void s_add_fast_noise(float minHt, float maxHt, ColorRamp *ramp, int groundType, int alpha, float roughness)
{
    check_heights(minHt, maxHt, "add_fast_noise");
    addFastNoise(minHt, maxHt, ramp, groundType, alpha, roughness);
}

static void s_add_simplex_noise(float minHt, float maxHt, int tile, int octaves, float gain)
{
    // Both checks come before the call, so a refused argument leaves the map untouched.
    check_heights(minHt, maxHt, "add_simplex_noise");
    check_tile(tile, "add_simplex_noise");
    addSimplexNoise(minHt, maxHt, tile, octaves, gain);
}

static void s_gen_fault(float ox, float oz, float dx, float dz, float height, float bias, float noiseAmp,
                        ColorRamp *ramp, int groundType)
{
    genFault(Point2(ox, oz), Point2(dx, dz), height, bias, noiseAmp, ramp, groundType, 255, hmap);
}

static void s_gen_crater(float x, float z, float radius, float depth)
{
    genCrater(Point2(x, z), radius, depth, hmap);
}

// A lookup that reports presence without an error; a weak reference is followed.
static bool has_slot(HSQUIRRELVM vm, const SqObject &obj, const char *name)
{
    sqbind::StackGuard g(vm);
    obj.push(vm);
    // The referenced object is pushed on top of the weak reference, so the lookup below works on
    // the object itself. A reference that cannot be followed counts as having no slot.
    if (obj.type() == OT_WEAKREF && SQ_FAILED(sq_getweakrefval(vm, -1)))
        return false;
    sq_pushstring(vm, name, -1);
    bool found = SQ_SUCCEEDED(sq_get(vm, -2));
    if (!found)
        sq_reseterror(vm);
    return found;
}

static SQInteger s_gen_droplet_erosion(HSQUIRRELVM vm)
{
    // Registered raw, so it reads the stack itself: index 1 is the script's "this", and the
    // arguments start at 2.
    int count = sqbind::Conv<int>::get(vm, 2);
    SqObject params = sqbind::Conv<SqObject>::get(vm, 3);
    // Tested before the conversion to unsigned below, which would turn -1 into over four billion
    // droplets.
    if (count < 0)
        throw SquirrelError("negative droplet count in gen_droplet_erosion()");
    // Starts with the defaults of ErosionParams. A null params keeps them all, and a table
    // overrides only the keys it holds.
    ErosionParams p;
    if (!params.isNull())
    {
        struct
        {
            const char *name;
            float *value;
        } keys[] = {{"Kq", &p.Kq},
                    {"Kr", &p.Kr},
                    {"Kd", &p.Kd},
                    {"Kw", &p.Kw},
                    {"Ki", &p.Ki},
                    {"minSlope", &p.minSlope},
                    {"g", &p.g},
                    {"depositBlend", &p.depositBlend},
                    {"reactionTime", &p.reactionTime}};
        for (auto &k : keys)
            if (has_slot(vm, params, k.name))
                *k.value = sqbind::getSlot<float>(vm, params, k.name);
        if (has_slot(vm, params, "reactions"))
        {
            SqObject list = sqbind::getSlot<SqObject>(vm, params, "reactions");
            SQInteger n;
            {
                sqbind::StackGuard g(vm);
                list.push(vm);
                n = sq_getsize(vm, -1);
            }
            for (SQInteger i = 0; i < n; i++)
            {
                // Each reaction is an array of three: the source vector, the target vector and the
                // rate. They are appended in the script's order.
                SqObject r = sqbind::getArrayItem<SqObject>(vm, list, i);
                vec4f from = to_vec4f(sqbind::getArrayItem<SqObject>(vm, r, 0));
                vec4f to = to_vec4f(sqbind::getArrayItem<SqObject>(vm, r, 1));
                float rate = sqbind::getArrayItem<float>(vm, r, 2);
                p.reactions.append(ErosionReaction(from, to, rate));
            }
        }
    }
    genDropletErosion(unsigned(count), p);
    // Zero tells Squirrel that the function returns no value.
    return 0;
}

static void s_add_voronoi_hills(int tile, float minHt, float maxHt, float radius)
{
    check_tile(tile, "add_voronoi_hills");
    addVoronoiHills(tile, minHt, maxHt, radius);
}

static void s_gen_voronoi_faults(int tile, float minHt, float maxHt, float warp, int noiseFreq, int octaves,
                                 float sharpness)
{
    check_tile(tile, "gen_voronoi_faults");
    genVoronoiFaults(tile, minHt, maxHt, warp, noiseFreq, octaves, sharpness);
}

static float s_recenter_hmap()
{
    return recenterHt();
}

static void s_set_sun_dir(vec4f dir)
{
    if (world_script_hooks.set_sun_dir)
        world_script_hooks.set_sun_dir(dir);
}

static void s_flatten_circle(float x, float z, float radius, float height, float strength, float power)
{
    flatten_circle(x, z, radius, height, strength, power, hmap);
}

static float s_get_average_circle_height(float x, float z, float radius)
{
    return get_average_circle_height(x, z, radius, hmap);
}

static void s_mark_rect(int x0, int z0, int x1, int z1, int set, int clear)
{
    // Squirrel integers are signed, so the bit masks arrive as int and are converted with their
    // bits kept; -1 selects every bit. The other mark functions do the same.
    mark_rect(x0, z0, x1, z1, unsigned(set), unsigned(clear));
}

static void s_mark_circle(float x, float z, float radius, int set, int clear)
{
    mark_circle(x, z, radius, unsigned(set), unsigned(clear));
}

static void s_mark_water(float minDepth, int set, int clear)
{
    mark_water(minDepth, unsigned(set), unsigned(clear));
}

static bool s_test_rect_mark(int x0, int z0, int x1, int z1, int mask, int value)
{
    return test_rect_mark(x0, z0, x1, z1, unsigned(mask), unsigned(value));
}

static bool s_test_circle_mark(float x, float z, float radius, int mask, int value)
{
    return test_circle_mark(x, z, radius, unsigned(mask), unsigned(value));
}

static void s_reseed_noise()
{
    reseed_noise();
}

static float s_noise1(float x)
{
    return noise1(x);
}

static float s_fractal_noise1(float x, int octaves, FloatRamp *shape, float gain)
{
    // The script passes x first, while the C++ function takes the octaves and the ramp first. The
    // tiled version below reorders its arguments likewise.
    return fractal_noise1_n(octaves, shape, x, gain);
}

static float s_tiled_noise2(float x, float y, float tile)
{
    return tiled_noise2(x, y, tile);
}

static float s_tiled_fractal_noise2(float x, float y, int tile, int octaves, FloatRamp *shape, float gain)
{
    return tiled_fractal_noise2_n(octaves, shape, x, y, float(tile), gain);
}

static int s_get_noise_hash1(int i)
{
    // The mask wraps any integer into 0..255, negative ones too: -1 becomes 255.
    return noise_perm[i & 255];
}

static int s_get_noise_hash2(int i, int j)
{
    // The inner entry is added to an index of up to 255, so noise_perm must hold entries past 255.
    // Swapping i and j generally gives another value.
    return noise_perm[(i & 255) + noise_perm[j & 255]];
}

// A script's text is cut to what the loading screen holds; the program's own callers keep the limit's assertion.
static void s_show_splash(const char *text, float progress)
{
    // The hook is tested first, so the 100 ms slot is used up only when something can be drawn.
    if (!world_script_hooks.show_splash || !generation_splash_due())
        return;
    char cut[256];
    snprintf(cut, sizeof(cut), "%s", text ? text : "");
    world_script_hooks.show_splash(cut, progress);
}

static void s_debug_object(SqObject value)
{
    sq_debug_object(value);
}

// The typed wrappers fix each function's script arguments by their C++ signatures, so changing a
// wrapper's parameters changes what scripts must pass. Only gen_droplet_erosion is registered raw,
// as it reads its own arguments.
void bind_world_script_api(HSQUIRRELVM vm)
{
    using sqbind::register_global_func;
    register_global_func(vm, s_place_house, "place_house");
    register_global_func(vm, s_add_fast_noise, "add_fast_noise");
    register_global_func(vm, s_add_simplex_noise, "add_simplex_noise");
    register_global_func(vm, s_gen_fault, "gen_fault");
    register_global_func(vm, s_gen_crater, "gen_crater");
    sqbind::register_global_raw(vm, s_gen_droplet_erosion, "gen_droplet_erosion");
    register_global_func(vm, s_add_voronoi_hills, "add_voronoi_hills");
    register_global_func(vm, s_gen_voronoi_faults, "gen_voronoi_faults");
    register_global_func(vm, s_recenter_hmap, "recenter_hmap");
    register_global_func(vm, s_set_sun_dir, "set_sun_dir");
    register_global_func(vm, s_flatten_circle, "flatten_circle");
    register_global_func(vm, s_get_average_circle_height, "get_average_circle_height");
    register_global_func(vm, s_mark_rect, "mark_rect");
    register_global_func(vm, s_mark_circle, "mark_circle");
    register_global_func(vm, s_mark_water, "mark_water");
    register_global_func(vm, s_test_rect_mark, "test_rect_mark");
    register_global_func(vm, s_test_circle_mark, "test_circle_mark");
    register_global_func(vm, s_reseed_noise, "reseed_noise");
    register_global_func(vm, s_noise1, "noise1");
    register_global_func(vm, s_fractal_noise1, "fractal_noise1");
    register_global_func(vm, s_tiled_noise2, "tiled_noise2");
    register_global_func(vm, s_tiled_fractal_noise2, "tiled_fractal_noise2");
    register_global_func(vm, s_get_noise_hash1, "get_noise_hash1");
    register_global_func(vm, s_get_noise_hash2, "get_noise_hash2");
    register_global_func(vm, s_show_splash, "show_splash");
    register_global_func(vm, s_debug_object, "debug_object");
}
