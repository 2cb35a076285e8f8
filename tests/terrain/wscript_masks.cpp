// Height masks: construction and sampling, the mask makers, the appliers and the whole-land repaints.
#include "terrain/hmMask.h"

#include <cmath>

#include "misc/ramps.h"
#include "misc/rnd.h"
#include "wscript_fixture.h"

using namespace HeightmapData;
using wscript_test::WorldScriptTest;

namespace
{

// Runs the height-mask makers, the appliers and the land repaints, largely as script text in a
// world VM booted with an empty main script. Makers fill one float per cell; appliers combine a
// mask, a script function or both with heights or water depths; repaints and rules rewrite the
// surface records. Expected results are worked out by hand or come from a second path to the same
// result, such as the native generator. Where random numbers are involved, game_rnd_seed is
// rewound between the two paths.
class Masks : public WorldScriptTest
{
protected:
    void SetUp() override
    {
        WorldScriptTest::SetUp();
        start("");
        ASSERT_EQ(message(), "");
    }
};

TEST_F(Masks, ConstructorsAndSampling)
{
    EXPECT_EQ(exec("::m <- HmapMask(2.5); ::mm <- m.calcMinMax();"), "");
    EXPECT_FLOAT_EQ(num("mm[0]"), 2.5f);
    EXPECT_FLOAT_EQ(num("mm[1]"), 2.5f);
    EXPECT_EQ(integer("mm.len()"), 2);

    // The function form visits z outer, x inner and stores cell (x, z) at x + 256 z.
    EXPECT_EQ(exec("::order <- []; ::m <- HmapMask(function(x, z) { if (order.len() < 3) order.append(x * 1000 + z); "
                   "return x + 256 * z; });"),
              "");
    // x * 1000 + z reads 0, 1000, 2000 when x runs innermost; with z innermost it would be 0, 1,
    // 2.
    EXPECT_EQ(integer("order[0]"), 0);
    EXPECT_EQ(integer("order[1]"), 1000);
    EXPECT_EQ(integer("order[2]"), 2000);
    EXPECT_FLOAT_EQ(num("m.getraw(3, 2)"), 515.f);
    EXPECT_FLOAT_EQ(num("m.getraw(256, -1)"), 255.f * 256.f);
    EXPECT_FLOAT_EQ(num("m.get(1.25, 0)"), 1.25f);
    // Between the last column, holding 255, and column 0, holding 0, the sample is their mean;
    // half a row down, 0 and 256 give 128.
    EXPECT_FLOAT_EQ(num("m.get(255.5, 0)"), 127.5f);
    EXPECT_FLOAT_EQ(num("m.get(0, 0.5)"), 128.f);

    for (const char *bad : {"HmapMask(null)", "HmapMask(\"x\")", "HmapMask(function(x, z) { return \"s\"; })"})
    {
        SCOPED_TRACE(bad);
        EXPECT_NE(exec(std::string("::m <- ") + bad + ";"), "");
    }
    // The constructor calls null as if it were a function, so the message is the interpreter's
    // own; "test" is the chunk name exec() compiles under.
    EXPECT_EQ(exec("::m <- HmapMask(null);"), "test(1): attempt to call 'null'");
}

TEST_F(Masks, SlopeOfFlatLandAndOfAPlane)
{
    EXPECT_EQ(exec("::s <- HmapMask.fromSlope().calcMinMax();"), "");
    EXPECT_FLOAT_EQ(num("s[0]"), 1.f);
    EXPECT_FLOAT_EQ(num("s[1]"), 1.f);

    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
            land(x, z) = float(x);
    float out[HMAP_CELLS];
    mask_from_slope(out);
    // A rise of one per cell gives 1 / sqrt(1 + 1) = 0.7071, the upward part of the unit normal,
    // against 1 on flat land.
    EXPECT_NEAR(out[cellIndex(1, 7)], 0.70710678f, 1e-6f);
    EXPECT_NEAR(out[cellIndex(128, 200)], 0.70710678f, 1e-6f);
    EXPECT_NEAR(out[cellIndex(254, 3)], 0.70710678f, 1e-6f);
    // The plane jumps where it wraps.
    EXPECT_LT(out[cellIndex(0, 7)], 0.1f);
    // Columns 255 and 0 are neighbours that differ by 255 in height, so both read as a
    // near-vertical wall.
    EXPECT_LT(out[cellIndex(255, 7)], 0.1f);
}

TEST_F(Masks, VoronoiMakersCheckTheTileAndMatchTheGenerators)
{
    for (int tile : {0, 3, -4, 12})
    {
        SCOPED_TRACE(tile);
        uint64_t seed = game_rnd_seed;
        std::string t = std::to_string(tile);
        EXPECT_EQ(exec("HmapMask.fromVoronoiHills(" + t + ", 0, 1, 1);"), "tile must be power of 2 in fromVoronoiHills()");
        EXPECT_EQ(exec("HmapMask.fromVoronoiFaults(" + t + ", 0, 1, 0.5, 2, 2, 0.3);"),
                  "tile must be power of 2 in fromVoronoiFaults()");
        EXPECT_EQ(game_rnd_seed, seed);
    }

    // Each maker holds what its generator adds, and leaves the land as it was.
    for (int i = 0; i < HMAP_CELLS; i++)
        hmap[i] = float(i % 17);
    static float land0[HMAP_CELLS], mask[HMAP_CELLS], added[HMAP_CELLS];
    memcpy(land0, hmap, sizeof(hmap));
    for (int tile : {1, 16})
    {
        SCOPED_TRACE(tile);
        uint64_t seed = game_rnd_seed;
        mask_from_voronoi_hills(mask, tile, 1.f, 5.f, 0.8f);
        EXPECT_EQ(memcmp(hmap, land0, sizeof(hmap)), 0);
        uint64_t after = game_rnd_seed;
        // Rewinding the seed makes the generator draw the same numbers as the maker; equal seeds
        // afterwards show that both advanced it alike.
        game_rnd_seed = seed;
        addVoronoiHills(tile, 1.f, 5.f, 0.8f);
        EXPECT_EQ(game_rnd_seed, after);
        // The generator adds onto the land, so its contribution is the difference. That
        // subtraction rounds, hence a tolerance in the comparison instead of exact equality.
        for (int i = 0; i < HMAP_CELLS; i++)
            added[i] = hmap[i] - land0[i];
        memcpy(hmap, land0, sizeof(hmap));
        for (int i = 0; i < HMAP_CELLS; i += 97)
            ASSERT_NEAR(mask[i], added[i], 1e-5f) << i;

        seed = game_rnd_seed;
        mask_from_voronoi_faults(mask, tile, 0.f, 4.f, 0.4f, 2, 3, 0.3f);
        EXPECT_EQ(memcmp(hmap, land0, sizeof(hmap)), 0);
        game_rnd_seed = seed;
        genVoronoiFaults(tile, 0.f, 4.f, 0.4f, 2, 3, 0.3f);
        for (int i = 0; i < HMAP_CELLS; i += 97)
            ASSERT_NEAR(mask[i], hmap[i] - land0[i], 1e-5f) << i;
        memcpy(hmap, land0, sizeof(hmap));
    }
}

TEST_F(Masks, SimplexMakerTilesAcrossTheEdges)
{
    static float out[HMAP_CELLS];
    FloatRamp shape(-1.f, 1.f);
    mask_from_simplex_noise(out, 3.f, 4.f, 3, &shape, 0.5f);
    // Bit for bit the fractal sum of the world functions at each cell, times the amplitude.
    for (int i = 0; i < HMAP_CELLS; i += 331)
    {
        int x = i & 255, z = i >> 8;
        // Column 128 of 256 lies at 2 in a tile of 4. Scaling by these powers of two is exact in
        // float, so the coordinates match and the results can be compared without a tolerance.
        float v = tiled_fractal_noise2_n(3, &shape, float(x) * 4.f / 256.f, float(z) * 4.f / 256.f, 4.f, 0.5f);
        ASSERT_EQ(out[i], v * 3.f) << x << "," << z;
    }
    // Neighbours across the wrap differ no more than neighbours inside the map.
    float inside = 0, across = 0;
    for (int z = 0; z < HMAP_SIZE; z++)
    {
        inside = fmaxf(inside, fabsf(out[cellIndex(128, z)] - out[cellIndex(129, z)]));
        across = fmaxf(across, fabsf(out[cellIndex(255, z)] - out[cellIndex(0, z)]));
    }
    // The factor 4 allows for differences between the two places and the small constant for a very
    // smooth interior; noise that did not tile would jump at the seam.
    EXPECT_LT(across, 4.f * inside + 1e-3f);
}

TEST_F(Masks, AppliersOnHeightsAndWater)
{
    struct Case
    {
        const char *code;
        const char *error;
        float cell0, cellLast; // hmap[0] and hmap[65535] afterwards (from 1 everywhere)
    } cases[] = {
        {"apply_height_mask(null, null);", "no mask and no func in apply_height_mask()", 1, 1},
        {"apply_height_mask(HmapMask(2), null);", "", 3, 3},
        {"apply_height_mask(HmapMask(2), function(h, v) { return h * v + 1; });", "", 3, 3},
        {"apply_height_mask(null, function(h) { return h + 10; });", "", 11, 11},
        // A failing function stops the pass at its cell; the cells before it keep their new values.
        {"::n <- 0; apply_height_mask(null, function(h) { ::n += 1; if (::n > 1000) throw \"stop\"; return 5; });", "test(1): stop", 5, 1},
        {"apply_water_mask(null, null);", "no mask and no func in apply_water_mask()", 1, 1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.code);
        // Each case starts from 1: the mask alone adds, 1 + 2 = 3; mask and function give 1 * 2 +
        // 1 = 3; the function alone receives just the height, 1 + 10 = 11.
        fillLand(1.f);
        std::string err = exec(c.code);
        if (*c.error)
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(hmap[0], c.cell0);
        EXPECT_EQ(hmap[HMAP_CELLS - 1], c.cellLast);
    }
    // A thousand calls return 5 and the next one throws, so the counter stops at 1001 and the last
    // cell keeps its 1.
    EXPECT_EQ(integer("::n"), 1001);

    // The water form changes depths only.
    fillLand(1.f);
    // Dry cells go to 0.5, then 0.5 - 2 = -1.5: the depth is stored as computed, without clamping
    // at zero.
    EXPECT_EQ(exec("apply_water_mask(HmapMask(0.5), null); apply_water_mask(HmapMask(2), function(d, v) { return d - v; });"),
              "");
    EXPECT_FLOAT_EQ(waterCell(cellIndex(9, 200)).depth, -1.5f);
    EXPECT_EQ(hmap[cellIndex(9, 200)], 1.f);
    EXPECT_FLOAT_EQ(num("HmapMask.fromWater().getraw(9, 200)"), -1.5f);
}

TEST_F(Masks, RepaintLandResults)
{
    Surface &s = surf(3, 5);
    auto prepare = [&] {
        s.color = 0xFF336699u;
        s.overlay = 0x80FFFFFFu;
        s.surface_type = ST_SNOW;
        s.marks = MARK_HOUSE | MARK_WATER;
    };
    prepare();
    // Colour and overlay arrive as four floats in red, green, blue, alpha order, so c[2] is 0x99 /
    // 255 and o[3] is 0x80 / 255.
    EXPECT_EQ(exec("::seen <- null; repaint_land(function(x, z, c, o) { if (x == 3 && z == 5) ::seen = [c[2], o[3]]; "
                   "return [0xFF112233, GT_SAND]; });"),
              "");
    EXPECT_NEAR(num("seen[0]"), 0x99 / 255.f, 1e-6f);
    EXPECT_NEAR(num("seen[1]"), 0x80 / 255.f, 1e-6f);
    EXPECT_EQ(s.color, 0xFF112233u);
    EXPECT_EQ(s.overlay, 0u);
    EXPECT_EQ(s.ground_type, unsigned(GT_SAND));
    EXPECT_EQ(s.surface_type, 0u);
    EXPECT_EQ(s.marks, unsigned(MARK_HOUSE | MARK_WATER));

    prepare();
    EXPECT_EQ(exec("repaint_land(function(x, z, c, o) { return [vec4f(2, 0.5, -1, 1), GT_ROCK, [0, 0, 1, 0.5], ST_ROAD]; });"),
              "");
    // Components are clamped to 0..1 and scaled to bytes: 2 becomes FF, 0.5 becomes 80, -1 becomes
    // 00.
    EXPECT_EQ(s.color, 0xFFFF8000u);
    EXPECT_EQ(s.overlay, 0x800000FFu);
    EXPECT_EQ(s.ground_type, unsigned(GT_ROCK));
    EXPECT_EQ(s.surface_type, unsigned(ST_ROAD));
    EXPECT_EQ(s.marks, unsigned(MARK_HOUSE | MARK_WATER));

    // A short result stops at the first cell, which keeps its surface.
    prepare();
    uint32_t first = surf(0, 0).color;
    // Three elements fit neither the two-element nor the four-element form, and the error comes
    // before cell (0, 0) is written.
    EXPECT_NE(exec("repaint_land(function(x, z, c, o) { return [0xFF000000, GT_SAND, 0]; });"), "");
    EXPECT_EQ(surf(0, 0).color, first);
    EXPECT_EQ(exec("repaint_land(null);"), "null function in repaint_land()");
}

// The rules paint bit for bit what repaint_land paints with the same chain of ifs, on uneven land and colours.
TEST_F(Masks, SurfaceRulesPaintWhatTheChainOfIfsPaints)
{
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        // Unsigned products wrap, which scatters the bits and gives the cells unlike colours and
        // overlays; the low four index bits vary the marks, which both paints carry through.
        surface[i].color = 0x01000193u * uint32_t(i * 7 + 3);
        surface[i].overlay = uint32_t(i) * 2654435761u;
        surface[i].marks = unsigned(i & 15);
    }
    // The circle around (250.5, 3.25) has radius 19 * 0.8 = 15.2 and crosses two map edges, so its
    // distance must wrap. The masks are filled once here and serve both paints.
    ASSERT_EQ(exec("reseed_noise(); add_simplex_noise(0.0, 12.0, 4, 4, 0.5); recenter_hmap();"
                   "::H <- HmapMask.fromHeight(); ::S <- HmapMask.fromSlope();"
                   "::V <- HmapMask.fromSimplexNoise(1.0, 8.0, 3, null, 0.5);"
                   "::cx <- 250.5; ::cz <- 3.25; ::R <- 19.0; ::ov <- [0.2, 0.7, 0.1, 0.5];"
                   // The world scripts' own helpers.
                   "::clamp <- function(v, lo, hi) { return v < lo ? lo : (v > hi ? hi : v); };"
                   "::torus_dist <- function(ax, az, bx, bz) {"
                   "  local dx = wrap(ax - bx), dz = wrap(az - bz); return sqrt(dx * dx + dz * dz); };"),
              "");
    static Surface before[HMAP_CELLS], byChain[HMAP_CELLS];
    memcpy(before, surface, sizeof(surface));
    ASSERT_EQ(exec("repaint_land(function(x, z, c, o) {"
                   "  local h = H.getraw(x, z), s = S.getraw(x, z), v = V.getraw(x, z);"
                   "  if (h < -2.5) return [c, GT_SAND];"
                   "  if (torus_dist(x, z, cx, cz) < R * 0.8) return [lerpcolor(c, 0xFF8040C0, 0.4), GT_ROCK, ov, ST_ASH];"
                   "  if (s < 0.9) return [lerpcolor(c, [0.5, 0.4, 0.3, 1], 0.6), GT_ROCK];"
                   "  if (h > 3.0 && s > 0.95) return [c, GT_ROCK, 0x80FFFFFF, ST_SNOW];"
                   "  if (v > 0.1 && h < 2.0)"
                   "    return [lerpcolor(c, [0.1, 0.3, 0.1, 1], clamp(v, 0.0, 0.35)), GT_SOIL, ov, ST_GRASS];"
                   "  return [c, GT_SOIL];"
                   "});"),
              "");
    memcpy(byChain, surface, sizeof(surface));
    // Tints mix with the colour already present, so the rules must start from the untouched
    // surface, not from the painted one.
    memcpy(surface, before, sizeof(surface));
    // Rules are tried top down and the first whose conditions all hold takes the cell; the last
    // has none and catches the rest. The tint with four entries takes its weight from mask V held
    // between 0.0 and 0.35, as clamp() does in the script function.
    ASSERT_EQ(exec("apply_surface_rules(["
                   "  {when = [[H, \"<\", -2.5]], ground = GT_SAND},"
                   "  {near = [cx, cz, R * 0.8], tint = [0xFF8040C0, 0.4], ground = GT_ROCK, overlay = ov, surface = ST_ASH},"
                   "  {when = [[S, \"<\", 0.9]], tint = [[0.5, 0.4, 0.3, 1], 0.6], ground = GT_ROCK},"
                   "  {when = [[H, \">\", 3.0], [S, \">\", 0.95]], ground = GT_ROCK, overlay = 0x80FFFFFF, surface = ST_SNOW},"
                   "  {when = [[V, \">\", 0.1], [H, \"<\", 2.0]], tint = [[0.1, 0.3, 0.1, 1], V, 0.0, 0.35], ground = GT_SOIL,"
                   "   overlay = ov, surface = ST_GRASS},"
                   "  {ground = GT_SOIL}"
                   "]);"),
              "");
    int differ = 0, kinds[16] = {};
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        differ += memcmp(&surface[i], &byChain[i], sizeof(Surface)) != 0;
        // Rules that name no surface leave ST_OPEN, so sand, bare rock and plain soil share one
        // counter.
        kinds[surface[i].surface_type]++;
    }
    EXPECT_EQ(differ, 0);
    // Every rule took some cells.
    for (int st : {ST_OPEN, ST_ASH, ST_SNOW, ST_GRASS})
        EXPECT_GT(kinds[st], 50) << st;
}

// A cell no rule takes keeps its surface; malformed rules are script errors that change nothing.
TEST_F(Masks, SurfaceRulesLeaveOtherCellsAndRefuseBadRules)
{
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        surface[i].color = 0xFF000000u | uint32_t(i);
        surface[i].overlay = 0x11223344u;
        // Clears the packed fields first; done later, it would wipe the surface type and marks.
        // Ground type stays 0, which reads as GT_HOUSE in the checks.
        surface[i].bits = 0;
        surface[i].surface_type = ST_ROAD;
        surface[i].marks = MARK_OBJ;
    }
    ASSERT_EQ(exec("::X <- HmapMask(function(x, z) { return x; });"), "");
    ASSERT_EQ(exec("apply_surface_rules([{when = [[X, \"<\", 2]], ground = GT_SAND}]);"), "");
    for (int x = 0; x < 4; x++)
    {
        const Surface &c = surf(x, 9);
        // The rule has no tint, so even the cells it takes keep their colour, while their overlay
        // and surface type are reset.
        EXPECT_EQ(c.color, 0xFF000000u | uint32_t(cellIndex(x, 9))) << x;
        EXPECT_EQ(c.overlay, x < 2 ? 0u : 0x11223344u) << x;
        EXPECT_EQ(c.ground_type, unsigned(x < 2 ? GT_SAND : GT_HOUSE)) << x;
        EXPECT_EQ(c.surface_type, unsigned(x < 2 ? ST_OPEN : ST_ROAD)) << x;
        EXPECT_EQ(c.marks, unsigned(MARK_OBJ)) << x;
    }

    static Surface saved[HMAP_CELLS];
    memcpy(saved, surface, sizeof(surface));
    struct Case
    {
        // Among the refused forms are a tint of three entries, where two or four are accepted, and
        // an overlay or a surface type given without the other.
        const char *rules, *error;
    } cases[] = {
        {"null", "rules must be an array in apply_surface_rules()"},
        {"[{}]", "bad rule in apply_surface_rules()"},
        {"[{ground = GT_SOIL}, 3]", "bad rule in apply_surface_rules()"},
        {"[{when = [[X, \"<=\", 2]], ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
        {"[{when = [[null, \"<\", 2]], ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
        {"[{when = [[X, \"<\"]], ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
        {"[{near = [1, 2], ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
        {"[{tint = [0xFF000000, X, 0.0], ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
        {"[{overlay = 0xFF000000, ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
        {"[{surface = ST_ASH, ground = GT_SOIL}]", "bad rule in apply_surface_rules()"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(exec(std::string("apply_surface_rules(") + c.rules + ");"), c.error) << c.rules;
        // A valid rule ahead of a bad one must not have painted, so the list is checked whole
        // before the first cell changes.
        EXPECT_EQ(memcmp(surface, saved, sizeof(surface)), 0) << c.rules;
    }
}

TEST_F(Masks, RecolouringByWeightsAndByHeight)
{
    Surface &red = surf(10, 10), &blank = surf(11, 10), &house = surf(12, 10);
    red.color = 0xFFFF0000u;
    blank.color = 0;
    house.ground_type = GT_HOUSE;
    house.house_tile = 5;
    house.color = 0xFF0000FFu;
    // The four channels of a cell's colour weigh the four target colours in turn. Opaque red
    // averages the blue c0 and the white c3 to (0.5, 0.5, 1), that is 8080FF.
    EXPECT_EQ(exec("recolor_land4(0xFF0000FF, 0xFF00FF00, 0xFFFF0000, [1, 1, 1, 1]);"), "");
    // Red and alpha weigh c0 and c3 equally.
    EXPECT_EQ(red.color, 0xFF8080FFu);
    EXPECT_EQ(red.ground_type, unsigned(GT_SOIL));
    // No weight at all: the cell keeps its colour.
    EXPECT_EQ(blank.color, 0u);
    // House tiles stay houses.
    EXPECT_EQ(house.ground_type, unsigned(GT_HOUSE));
    EXPECT_EQ(house.house_tile, 5u);
    EXPECT_EQ(house.color, 0xFF0000FFu);

    // A source without range paints the ramp's first entry.
    EXPECT_EQ(exec("recolor_by_height(ColorRamp.linear(0xFF102030, 0xFFFFFFFF), null);"), "");
    EXPECT_EQ(red.color, 0xFF102030u);
    EXPECT_EQ(house.color, 0xFF0000FFu);
    land(7, 7) = 1.f;
    EXPECT_EQ(exec("recolor_by_height(ColorRamp.linear(0xFF000000, 0xFFFFFFFF), HmapMask.fromHeight());"), "");
    // Heights now span 0 to 1, so the raised cell takes the ramp's last entry and the flat land
    // its first.
    EXPECT_EQ(surf(7, 7).color, 0xFFFFFFFFu);
    EXPECT_EQ(surf(8, 7).color, 0xFF000000u);
    EXPECT_EQ(exec("recolor_by_height(null, null);"), "null ramp in recolor_by_height()");
}

} // namespace
