// The real world script "gen/main.nut": the main menu's world, a game world and a whole universe are built
// without a script error, from every generator, and each is the same again from the same seed.
#include <map>
#include <regex>

#include "misc/rnd.h"
#include "wscript_fixture.h"

using namespace HeightmapData;
using wscript_test::captured_stdout;

namespace
{

// Calls per generator, counted by forwarding closures put in place of the bound natives.
std::map<std::string, int> generator_calls;

// Squirrel places a native closure's free variables after the call's arguments. With two of them,
// top - 2 is the number of arguments including the receiver: a call with three arguments has top
// 6, so slots 1 to 4 are pushed again for the original.
SQInteger counting_forwarder(HSQUIRRELVM v)
{
    SQInteger top = sq_gettop(v);
    const SQChar *name = nullptr;
    sq_getstring(v, top, &name);
    generator_calls[name]++;
    HSQOBJECT original;
    sq_getstackobj(v, top - 1, &original);
    SQInteger nargs = top - 2;
    sq_pushobject(v, original);
    for (SQInteger i = 1; i <= nargs; i++)
        sq_push(v, i);
    // The result is requested even from natives that return nothing, as sq_call then pushes null;
    // returning 1 is therefore right for each of them. A failure is passed on, so the script sees
    // the original's error.
    if (SQ_FAILED(sq_call(v, nargs, SQTrue, SQTrue)))
        return SQ_ERROR;
    return 1;
}

// A name in this list or the next is both wrapped at set-up and required to be called by
// UniverseWorldsUseEveryGenerator, so adding one demands that the script uses it.
const char *const ROOT_GENERATORS[] = {
    "place_house",      "add_fast_noise",    "add_simplex_noise",  "gen_fault",         "gen_crater",
    "gen_droplet_erosion", "add_voronoi_hills", "gen_voronoi_faults", "recenter_hmap",  "set_sun_dir",
    "flatten_circle",   "get_average_circle_height", "mark_rect",  "mark_circle",       "mark_water",
    "test_rect_mark",   "test_circle_mark",  "reseed_noise",       "apply_height_mask", "apply_water_mask",
    "apply_surface_rules", "recolor_by_height", "recolor_land4",
};
const char *const MASK_MAKERS[] = {"fastNoise", "fromHeight", "fromSlope", "fromWater", "fromSimplexNoise",
                                   "fromVoronoiHills", "fromVoronoiFaults"};

void wrap_slot(HSQUIRRELVM vm, bool inClass, const char *name)
{
    sqbind::StackGuard g(vm);
    if (inClass)
    {
        sq_pushroottable(vm);
        sq_pushstring(vm, "HmapMask", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm, -2)));
    }
    else
        sq_pushroottable(vm);
    SQInteger container = sq_gettop(vm);
    // The name is pushed twice: the lookup consumes the second copy, and the first stays below as
    // the key for the final store. The original and a third copy become the closure's two free
    // variables, which leaves key and closure on top, as the store expects.
    sq_pushstring(vm, name, -1);
    sq_pushstring(vm, name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm, container))) << name;
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, counting_forwarder, 2);
    // a class member is replaced through a new slot (assignment to a class member is an error)
    ASSERT_TRUE(SQ_SUCCEEDED(inClass ? sq_newslot(vm, container, SQTrue) : sq_set(vm, container))) << name;
}

struct Snapshot
{
    uint64_t land, surf, fluid;
    bool operator==(const Snapshot &o) const { return land == o.land && surf == o.surf && fluid == o.fluid; }
};

Snapshot snapshot()
{
    return {gen_test::hash_bytes(hmap, sizeof(hmap)), gen_test::hash_bytes(surface, sizeof(surface)),
            gen_test::hash_bytes(water_buf0, sizeof(water_buf0), gen_test::hash_bytes(water_buf1, sizeof(water_buf1)))};
}

struct WorldStats
{
    int houseTiles = 0, wet = 0, lava = 0, rock = 0, grass = 0;
};

// Counts cells, each comparison adding 0 or 1. The sign of the depth separates the liquids: above
// 0 is wet, below 0 is lava, and exactly 0 counts as neither.
WorldStats stats()
{
    WorldStats s;
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        s.houseTiles += surface[i].ground_type == GT_HOUSE;
        s.rock += surface[i].ground_type == GT_ROCK;
        s.grass += surface[i].surface_type == ST_GRASS;
        float d = waterCell(i).depth;
        s.wet += d > 0;
        s.lava += d < 0;
    }
    return s;
}

class RealWorlds : public wscript_test::WorldScriptTest
{
protected:
    void SetUp() override
    {
        // Calls the base of WorldScriptTest directly, because this class points app_path at the
        // source tree's scripts and starts the VM itself. The old path is saved before it is
        // overwritten, so that TearDown can put it back.
        gen_test::GenWorld::SetUp();
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        memcpy(savedAppPath, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s/bin/", src);
        wscript_test::calls().clear();
        wscript_test::record_hooks();
        set_error_message(nullptr);
        captured_stdout([] { init_world_script(); });
        ASSERT_EQ(message(), "");
        // Wrapping comes after start-up, so calls made while the script loads are not counted. It
        // still takes effect, because Squirrel looks up global names when a function runs, not
        // when it is compiled.
        generator_calls.clear();
        for (const char *n : ROOT_GENERATORS)
            wrap_slot(vm(), false, n);
        for (const char *n : MASK_MAKERS)
            wrap_slot(vm(), true, n);
    }
    void TearDown() override
    {
        // Objects held by the tests refer into the VM, so they are released before it closes; the
        // hooks are reset after that, so they are still in place during the close.
        wscript_test::release_held_objects();
        close_world_script();
        world_script_hooks = WorldScriptHooks();
        memcpy(app_path, savedAppPath, sizeof(app_path));
        set_error_message(nullptr);
        gen_test::GenWorld::TearDown();
    }

    // Builds a world from a seed; no error may show and the time must be logged.
    Snapshot build(const char *name, uint64_t seed)
    {
        game_rnd_seed = seed;
        std::string out = captured_stdout([&] { generate_world(name); });
        EXPECT_EQ(message(), "") << name;
        EXPECT_TRUE(std::regex_search(out, std::regex("generated world in [0-9]+ ms"))) << out;
        EXPECT_EQ(memcmp(target_hmap, hmap, sizeof(hmap)), 0);
        return snapshot();
    }
};

TEST_F(RealWorlds, MenuAndGameWorldsReproduceFromTheSeed)
{
    Snapshot menu = build("main_menu", 777);
    WorldStats ms = stats();
    EXPECT_GE(ms.houseTiles, 264) << "a castle stands in the menu's world";
    EXPECT_GT(ms.wet, 0);
    EXPECT_GT(ms.rock, 0);

    Snapshot game = build("game", 778);
    EXPECT_FALSE(game == menu);
    EXPECT_GT(stats().grass, 0);
    Snapshot other = build("main_menu", 9001);
    EXPECT_FALSE(other == menu);

    // Other worlds were built in between, so equal hashes show that nothing left over from an
    // earlier world leaks into the next. A null name must give the same world as "game".
    EXPECT_TRUE(build("main_menu", 777) == menu);
    EXPECT_TRUE(build("game", 778) == game);
    EXPECT_TRUE(build(nullptr, 778) == game);
}

// The game's own site search with a radius far beyond the map returns at once.
TEST_F(RealWorlds, FindSiteWithAHugeRadiusReturnsPromptly)
{
    build("main_menu", 777);
    EXPECT_EQ(exec("::site <- find_site({sea = -1000.0, snowH = 1000.0}, HmapMask.fromSlope(), HmapMask(0), 100000.0, 0.0, 8);"),
              "");
    EXPECT_EQ(message(), "");
}

TEST_F(RealWorlds, UniverseWorldsUseEveryGenerator)
{
    static sqbind::SqObject universe;
    wscript_test::held_objects() = {&universe};
    world_script_hooks.set_universe = [](const sqbind::SqObject &u) { universe = u; };
    // Flattens name, seeds, biomes, positions and links into one string, so that two universes can
    // be compared by content and not by identity.
    const char *describe = "function describe_universe(u) { local s = u.name; foreach (w in u.worlds) { "
                           "s += \";\" + w.name + \",\" + w.seed + \",\" + w.biome + \",\" + w.x + \",\" + w.y; "
                           "foreach (l in w.links) s += \",\" + l; } return s; }";
    ASSERT_EQ(exec(describe), "");

    game_rnd_seed = 4242;
    captured_stdout([] { generate_universe(); });
    ASSERT_EQ(message(), "");
    ASSERT_EQ(universe.type(), OT_TABLE);
    sqbind::setGlobal(vm(), "test_uni", universe);
    std::string first = str("describe_universe(test_uni)");
    game_rnd_seed = 4242;
    captured_stdout([] { generate_universe(); });
    sqbind::setGlobal(vm(), "test_uni", universe);
    EXPECT_EQ(str("describe_universe(test_uni)"), first);
    game_rnd_seed = 4243;
    captured_stdout([] { generate_universe(); });
    // Stored under a second name so that test_uni keeps the universe of seed 4242, from which the
    // loops below take their worlds.
    sqbind::setGlobal(vm(), "test_uni2", universe);
    EXPECT_NE(str("describe_universe(test_uni2)"), first);

    int count = integer("test_uni.worlds.len()");
    ASSERT_GE(count, 8);
    std::vector<Snapshot> worlds;
    int lavaWorlds = 0, houseWorlds = 0, wetWorlds = 0;
    for (int i = 0; i < count; i++)
    {
        SCOPED_TRACE(str("test_uni.worlds[" + std::to_string(i) + "].biome"));
        ASSERT_EQ(exec("::cur_world <- test_uni.worlds[" + std::to_string(i) + "];"), "");
        // The world comes from its own seed, whatever the game's seed is.
        worlds.push_back(build("game", 1000 + i));
        WorldStats s = stats();
        lavaWorlds += s.lava > 0;
        houseWorlds += s.houseTiles > 0;
        wetWorlds += s.wet > 0;
        EXPECT_GT(s.rock, 0);
    }
    EXPECT_GT(lavaWorlds, 0);
    // Some worlds may lack water or houses: of 8 worlds at least 5 must be wet and 6 must have
    // house tiles.
    EXPECT_GE(wetWorlds, count - 3);
    EXPECT_GE(houseWorlds, count - 2);
    for (int i : {0, count / 2})
    {
        ASSERT_EQ(exec("::cur_world <- test_uni.worlds[" + std::to_string(i) + "];"), "");
        EXPECT_TRUE(build("game", 5) == worlds[i]) << i;
    }
    for (int i = 1; i < count; i++)
        EXPECT_FALSE(worlds[i] == worlds[0]) << i;

    // The counters have been adding up since set-up, so a generator used by any of the worlds,
    // this last menu world included, passes. A name that was not called reads as 0, because the
    // map's operator[] creates the entry.
    build("main_menu", 31337);
    for (const char *n : ROOT_GENERATORS)
        EXPECT_GT(generator_calls[n], 0) << n;
    for (const char *n : MASK_MAKERS)
        EXPECT_GT(generator_calls[n], 0) << "HmapMask." << n;
}

} // namespace
