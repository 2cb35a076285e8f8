// The world script's terrain and noise functions: circle operations, fractal sums, hashes, argument checks, erosion.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "misc/ramps.h"
#include "misc/rnd.h"
#include "render/font.h"
#include "terrain/erosion.h"
#include "terrain/noise.h"
#include "wscript_fixture.h"

using namespace HeightmapData;
using wscript_test::WorldScriptTest;

namespace
{

// Exercises the terrain and noise functions from two sides. Plain TEST cases call the native code
// on static grids of their own, while cases on this fixture run script text through exec() in the
// world VM and read the results from root-table slots or the world arrays. SetUp boots that VM
// with an empty main script, so the land stays as the base fixture left it. The erosion case joins
// both sides: the same work runs once from script and once natively, from one saved state.
class WorldApi : public WorldScriptTest
{
protected:
    void SetUp() override
    {
        // The base class makes the temporary directory that start() writes its script and palette
        // into, so it has to run first.
        WorldScriptTest::SetUp();
        start("");
        ASSERT_EQ(message(), "");
    }
};

// Splits a cell index into column and row: 2570 gives 2570 & 255 = 10 and 2570 >> 8 = 10. A
// nonzero height counts as a change, so callers clear the grid first.
std::set<std::pair<int, int>> changed_cells(const float *grid)
{
    std::set<std::pair<int, int>> s;
    for (int i = 0; i < HMAP_CELLS; i++)
        if (grid[i] != 0)
            s.insert({i & 255, i >> 8});
    return s;
}

TEST(CircleOps, FootprintWrapsAndExcludesTheRim)
{
    static float grid[HMAP_CELLS];
    struct Case
    {
        float x, z, r;
        // Expected (x, z) cells. At radius 1 the four neighbours sit exactly on the rim and stay
        // out; from (10.3, 10.3) the cell (10, 10) is 0.42 away, inside 0.5, while (11, 10) is
        // 0.76 away.
        std::set<std::pair<int, int>> cells;
    } cases[] = {
        {10, 10, 0, {}},
        {10, 10, -2, {}},
        {10, 10, 1, {{10, 10}}},
        {10.3f, 10.3f, 0.5f, {{10, 10}}},
    };
    for (const Case &c : cases)
    {
        memset(grid, 0, sizeof(grid));
        circle_brush(c.x, c.z, c.r, 1.f, 1.f, grid);
        EXPECT_EQ(changed_cells(grid), c.cells) << c.x << "," << c.z << " r " << c.r;
    }

    // Radius 3 at (1, 1): the 5 x 5 block of columns and rows 255, 0..3; 254 and 4 lie on the rim.
    memset(grid, 0, sizeof(grid));
    circle_brush(1, 1, 3, 1.f, 1.f, grid);
    // The square is full: its corner (3, 3) is sqrt(8) = 2.83 from the centre, still under 3, and
    // 255 stands for -1, two cells away.
    std::set<std::pair<int, int>> block;
    for (int z : {255, 0, 1, 2, 3})
        for (int x : {255, 0, 1, 2, 3})
            block.insert({x, z});
    EXPECT_EQ(changed_cells(grid), block);
}

TEST(CircleOps, BrushFlattenAndAverage)
{
    static float grid[HMAP_CELLS];
    memset(grid, 0, sizeof(grid));
    circle_brush(10, 10, 4, 2.5f, 2.f, grid);
    EXPECT_FLOAT_EQ(grid[cellIndex(10, 10)], 2.5f);
    EXPECT_GT(grid[cellIndex(13, 10)], 0.f);
    EXPECT_LT(grid[cellIndex(13, 10)], grid[cellIndex(12, 10)]);

    for (float &v : grid)
        v = 1.f;
    flatten_circle(10, 10, 4, 5.f, 0.5f, 1.f, grid);
    // Strength 0.5 moves the centre half the way from 1 to 5; the cell at distance 4 is on the rim
    // and keeps its 1.
    EXPECT_FLOAT_EQ(grid[cellIndex(10, 10)], 3.f);
    EXPECT_EQ(grid[cellIndex(14, 10)], 1.f);

    // The centre is the grid's own height there; a negative radius leaves it alone.
    memset(grid, 0, sizeof(grid));
    grid[cellIndex(10, 10)] = 4.f;
    EXPECT_FLOAT_EQ(get_average_circle_height(10, 10, -5, grid), 4.f);
    EXPECT_FLOAT_EQ(get_average_circle_height(10.5f, 10, 0, grid), 2.f);
    // Radius 1.5 takes in the 3 x 3 block, diagonals being 1.41 away: nine cells summing to 4,
    // plus the centre height 4, over ten samples.
    EXPECT_FLOAT_EQ(get_average_circle_height(10, 10, 1.5f, grid), 8.f / 10.f);
}

// Radii beyond the map cover every cell once, by its nearest copy, and return at once whatever their size.
TEST(CircleOps, RadiiBeyondTheMapCoverItOnce)
{
    static float grid[HMAP_CELLS];
    for (float r : {100000.f, 3e38f, INFINITY})
    {
        SCOPED_TRACE(r);
        memset(grid, 0, sizeof(grid));
        circle_brush(7.5f, 3.f, r, 1.f, 1.f, grid);
        float lo = 2, hi = -1;
        for (float v : grid)
            lo = std::min(lo, v), hi = std::max(hi, v);
        // The farthest cell is about 181 away, next to nothing against these radii, so the brush
        // hardly fades; a cell brushed through two of its copies would pass 1.
        EXPECT_GT(lo, 0.99f);
        EXPECT_LE(hi, 1.f);

        for (int i = 0; i < HMAP_CELLS; i++)
            grid[i] = float(i & 7);
        // The mean of the map's cells (3.5) and of the centre's own height (7 at cell 7).
        EXPECT_NEAR(get_average_circle_height(7, 0, r, grid), (3.5 * double(HMAP_CELLS) + 7) / double(HMAP_CELLS + 1), 1e-4);
        flatten_circle(7, 0, r, 10.f, 1.f, 1.f, grid);
        EXPECT_NEAR(grid[cellIndex(100, 200)], 10.f, 0.01f);
    }
    // Just past half the map the nearest copies alone are inside.
    memset(grid, 0, sizeof(grid));
    circle_brush(0, 0, 130, 1.f, 1.f, grid);
    EXPECT_GT(grid[cellIndex(128, 0)], 0.f);
    EXPECT_EQ(grid[cellIndex(128, 128)], 0.f) << "181 cells from the centre";
}

TEST_F(WorldApi, HugeCircleQueriesReturnPromptly)
{
    // Both queries store their answers before the marking and flattening change the world, so the
    // checks see height 0 and an unmarked circle.
    EXPECT_EQ(exec("::h <- get_average_circle_height(5, 5, 100000);"
                   "::t <- test_circle_mark(5, 5, 100000, MARK_HOUSE, 0);"
                   "mark_circle(5, 5, 1e30, MARK_HOUSE, 0);"
                   "flatten_circle(5, 5, 1e9, 1.0, 1.0, 1.0);"),
              "");
    EXPECT_FLOAT_EQ(num("::h"), 0.f);
    EXPECT_EQ(integer("::t ? 1 : 0"), 1);
}

TEST(FractalNoise, OctavesShapeAndPeriod)
{
    FloatRamp identity(-1.f, 1.f), square;
    for (int i = 0; i <= 256; i++)
        square.e[i] = float(i * i) / 65536.f;
    for (float x : {0.3f, 7.9f, -12.25f})
    {
        float n = noise1(x);
        for (int octaves : {0, 1})
        {
            // Zero octaves count as one, which is plain noise1().
            EXPECT_EQ(fractal_noise1_n(octaves, nullptr, x, 0.5f), n);
            // The ramp is sampled at the noise moved from -1..1 to 0..1: noise 0 reads position
            // 0.5, where the square ramp holds 0.25.
            EXPECT_EQ(fractal_noise1_n(octaves, &square, x, 0.5f), square.sample((n + 1.f) * 0.5f));
        }
        EXPECT_NEAR(fractal_noise1_n(4, &identity, x, 0.6f), fractal_noise1_n(4, nullptr, x, 0.6f), 1e-5f);
        EXPECT_NE(fractal_noise1_n(4, nullptr, x, 0.6f), fractal_noise1_n(1, nullptr, x, 0.6f));
    }
    for (float tile : {4.f, 16.f})
        for (int octaves : {1, 3, 5})
            for (float x : {0.37f, 2.5f, 11.1f})
            {
                float y = x * 0.7f + 1.f;
                EXPECT_NEAR(tiled_fractal_noise2_n(octaves, nullptr, x, y, tile, 0.5f),
                            tiled_fractal_noise2_n(octaves, nullptr, x + tile, y, tile, 0.5f), 1e-3f)
                    << tile << " " << octaves << " " << x;
                // Here the shift goes down y, and with tile 16 it makes the coordinate negative,
                // so the period has to hold below zero too.
                EXPECT_NEAR(tiled_fractal_noise2_n(octaves, &square, x, y, tile, 0.5f),
                            tiled_fractal_noise2_n(octaves, &square, x, y - tile, tile, 0.5f), 1e-3f);
            }
}

TEST_F(WorldApi, HashesMaskTheirArguments)
{
    // -1 masks to 255 and 300 to 44; the table entry of the second argument is added to the first
    // to form the index.
    EXPECT_EQ(integer("get_noise_hash2(-1, 300)"), int(noise_perm[255 + noise_perm[44]]));
    EXPECT_EQ(integer("get_noise_hash1(-1)"), int(noise_perm[255]));
    EXPECT_EQ(integer("get_noise_hash1(256 + 7)"), int(noise_perm[7]));
    EXPECT_NEAR(num("tiled_fractal_noise2(2.5, 1.5, 16, 3, null, 0.5)"),
                num("tiled_fractal_noise2(18.5, 1.5, 16, 3, null, 0.5)"), 1e-3f);
}

TEST_F(WorldApi, BadArgumentsRaiseScriptErrors)
{
    struct Case
    {
        // An empty error text accepts whatever message comes, as long as there is one.
        const char *code, *error;
    } cases[] = {
        {"noise1();", "sq_get*() failed (type error)"},
        {"noise1(\"x\");", "sq_get*() failed (type error)"},
        {"gen_crater(1, 2, 3);", "sq_get*() failed (type error)"},
        {"add_fast_noise(0, 1, FloatRamp.constRamp(1), GT_NONE, 255, 0.5);", "getInst: invalid argument type"},
        {"set_sun_dir([0, 1, 0, 0]);", "getInst: invalid argument type"},
        {"add_fast_noise(5, 2, null, GT_NONE, 255, 0.5);", "min height above max height in add_fast_noise()"},
        {"add_simplex_noise(-1, 2, 4, 2, 0.5);", "negative min height in add_simplex_noise()"},
        {"add_simplex_noise(0, 1, 0, 2, 0.5);", "tile must be power of 2 in add_simplex_noise()"},
        {"add_voronoi_hills(3, 0, 1, 1);", "tile must be power of 2 in add_voronoi_hills()"},
        {"gen_voronoi_faults(-8, 0, 1, 0.2, 2, 2, 0.3);", "tile must be power of 2 in gen_voronoi_faults()"},
        {"gen_droplet_erosion(-1, null);", "negative droplet count in gen_droplet_erosion()"},
        {"gen_droplet_erosion(10, {reactions = [[1, 2]]});", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.code);
        // A call refused for its arguments must fail before it draws random numbers, or whatever
        // is generated afterwards would come out differently.
        uint64_t seed = game_rnd_seed;
        std::string err = exec(c.code);
        if (*c.error)
        {
            EXPECT_EQ(err, c.error);
            EXPECT_EQ(game_rnd_seed, seed);
        }
        else
            EXPECT_NE(err, "");
    }
    // Floats where ints are asked for and the reverse are converted.
    EXPECT_EQ(exec("mark_rect(1.7, 2, 3, 4.2, MARK_OBJ, 0);"), "");
    // 1.7 is cut to 1, not rounded to 2, so column 1 carries the mark and the rectangle test that
    // follows finds it.
    EXPECT_EQ(surf(1, 2).marks, unsigned(MARK_OBJ));
    EXPECT_FALSE(test_rect_mark(1, 2, 3, 4, MARK_OBJ, 0));
}

// The parameter table reaches the erosion as the same parameters built natively.
TEST_F(WorldApi, ErosionReadsItsParameterTable)
{
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
        {
            land(x, z) = 6.f * sinf(float(x) * 0.11f) * cosf(float(z) * 0.07f) + float(x % 7) * 0.1f;
            surf(x, z).color = 0xFF000000u | unsigned(x) << 16 | unsigned(z);
        }
    static float land0[HMAP_CELLS], scripted[HMAP_CELLS];
    static Surface surf0[HMAP_CELLS], scriptedSurf[HMAP_CELLS];
    memcpy(land0, hmap, sizeof(hmap));
    memcpy(surf0, surface, sizeof(surface));
    // Land, surface and seed form the starting state; the native run needs all three back or its
    // droplets would take other paths.
    uint64_t seed = game_rnd_seed;

    // Only g, Kd and the reactions are given, the rest staying at defaults. The plain 0.5 in the
    // third reaction stands for four equal components, matched by v_splat() in the native
    // parameters.
    ASSERT_EQ(exec("gen_droplet_erosion(3000, {g = 5, Kd = 0.05, reactions = [[[1, 0, 0, 0], [0, 1, 0, 0], 0.1], "
                   "[[0, 1, 0, 0], [0, 0, 1, 0], 0.2], [0.5, [0, 0, 0, 1], 0.3]]});"),
              "");
    memcpy(scripted, hmap, sizeof(hmap));
    memcpy(scriptedSurf, surface, sizeof(surface));
    uint64_t after = game_rnd_seed;

    memcpy(hmap, land0, sizeof(hmap));
    memcpy(surface, surf0, sizeof(surface));
    game_rnd_seed = seed;
    ErosionParams p;
    p.g = 5;
    p.Kd = 0.05f;
    p.reactions.append(ErosionReaction(vec4f(1, 0, 0, 0), vec4f(0, 1, 0, 0), 0.1f));
    p.reactions.append(ErosionReaction(vec4f(0, 1, 0, 0), vec4f(0, 0, 1, 0), 0.2f));
    p.reactions.append(ErosionReaction(v_splat(0.5f), vec4f(0, 0, 0, 1), 0.3f));
    genDropletErosion(3000, p);
    EXPECT_EQ(game_rnd_seed, after);
    EXPECT_EQ(memcmp(hmap, scripted, sizeof(hmap)), 0);
    EXPECT_EQ(memcmp(surface, scriptedSurf, sizeof(surface)), 0);
    // Without real erosion the equalities above would hold trivially.
    EXPECT_NE(memcmp(hmap, land0, sizeof(hmap)), 0);
}

TEST_F(WorldApi, SunAndSplashReachTheirOwners)
{
    static vec4f sun;
    world_script_hooks.set_sun_dir = [](vec4f d) { sun = d; };
    EXPECT_EQ(exec("set_sun_dir(vec4f(0, 1, 0.5, 0)); show_splash(\"Hello\", 0.5);"), "");
    EXPECT_EQ(sun.z(), 0.5f);
    ASSERT_FALSE(wscript_test::calls().empty());
    EXPECT_EQ(wscript_test::calls().back(), "splash:Hello");
    world_script_hooks = WorldScriptHooks();
    EXPECT_EQ(exec("set_sun_dir(vec4f(0, 1, 0, 0)); show_splash(\"x\", -1);"), "");

    // A script's long text reaches the real loading screen cut to what it holds (without a device it is
    // only stored), instead of ending the game.
    world_script_hooks.show_splash = show_splash;
    // Indexing a string yields a character code, so tochar() turns it back into text; the loop
    // builds 300 alternating letters.
    EXPECT_EQ(exec("local s = \"\"; for (local i = 0; i < 300; i++) s += \"ab\"[i % 2].tochar(); show_splash(s, 0.5);"),
              "");
    EXPECT_EQ(strlen(splash_text.str), 255u);
    EXPECT_EQ(std::string(splash_text.str, 4), "abab");
    world_script_hooks = WorldScriptHooks();
}

} // namespace
