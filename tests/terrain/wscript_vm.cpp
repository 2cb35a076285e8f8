// The world script VM: start-up and its failures, constants, the entry points, reload and shut-down.
#include <algorithm>
#include <regex>

#include "game/moduleFuncs.h"
#include "misc/rnd.h"
#include "terrain/palettes.h"
#include "wscript_fixture.h"

using namespace HeightmapData;
using wscript_test::calls;
using wscript_test::captured_stdout;
using wscript_test::WorldScriptTest;

namespace
{

// Prefix of messages from start-up, rebinding, reloading and the two generate calls; LOGIC heads
// those from events, tooltips, menus, palette colours and flag lookups. The tests compare both
// literally, newline included.
const std::string GEN = "Error in world gen script:\n";
const std::string LOGIC = "Error in world script:\n";

// Uses a raw lookup on the root table, so neither the constant table nor a delegate can answer for
// it, and a slot that holds null still counts as present. A hit leaves the table and the value on
// the stack, a miss just the table; both are left to the guard.
bool root_has(HSQUIRRELVM vm, const char *name)
{
    sqbind::StackGuard g(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    return SQ_SUCCEEDED(sq_rawget(vm, -2));
}

// Covers a missing file, a compile error and a throw at run time. In the last case generate_world
// is already defined when the script throws, yet its handle must stay null. The VM itself has to
// survive, because generate_world() is called next and must report the lacking function.
TEST_F(WorldScriptTest, StartupFailuresLeaveNoHandles)
{
    struct Case
    {
        const char *main; // null: no main script at all
        const char *error;
    } cases[] = {
        {nullptr, "main.nut"},
        {"function generate_world(name) {", ""},
        {"function generate_world(name) {}\nthrow \"boom at start\";", "boom at start"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.main ? c.main : "(missing)");
        // The result is ignored because there may be no file to remove. Without this step a null
        // case placed after another one would run that case's script.
        unlink((dir + "/gen/main.nut").c_str());
        if (c.main)
            write("gen/main.nut", c.main);
        // The palette file is valid, so the absence of world_palettes below comes from the
        // script's failure and not from a bad table.
        write("gen/palettes.csv", "name,v\nr,1\n");
        set_error_message(nullptr);
        init_world_script();
        ASSERT_NE(vm(), nullptr);
        // Searching backwards from position 0 can match just at the start, so this is a "starts
        // with" test. The second case has an empty error text, which find() locates in any string,
        // so there this prefix is the real check.
        EXPECT_EQ(message().rfind(GEN, 0), 0u) << message();
        EXPECT_NE(message().find(c.error), std::string::npos) << message();
        EXPECT_TRUE(generate_world_func.isNull());
        EXPECT_TRUE(set_pal_color_func.isNull());
        EXPECT_FALSE(root_has(vm(), "world_palettes"));

        generate_world("game");
        // The start-up error was not cleared, so comparing the whole text also shows that a new
        // error replaces the old one instead of being appended.
        EXPECT_EQ(message(), GEN + "No 'generate_world' function in script");
        close_world_script();
    }
}

// Each binder records which names exist at the moment it runs, which fixes its place in the
// start-up order: the universe binder sees HmapMask but not vec4f, and the game object binder,
// which follows it, sees neither vec4f nor place_house.
TEST_F(WorldScriptTest, BindersRunInOrderAndConstantsReachEveryScript)
{
    // Static so that the lambdas below can reach it without a capture; cleared because a static
    // keeps its contents if the test is repeated in one process.
    static std::vector<std::string> seen;
    seen.clear();
    world_script_hooks.bind_universe = [](HSQUIRRELVM v) {
        seen.push_back(std::string("universe:") + (root_has(v, "HmapMask") ? "mask" : "-") +
                       (root_has(v, "vec4f") ? "vec" : "-"));
    };
    bind_gameobj = [](SQVM *v) {
        seen.push_back(std::string("gameobj:") + (root_has(v, "vec4f") ? "vec" : "-") +
                       (root_has(v, "place_house") ? "world" : "-"));
    };
    start("::consts <- [HMAP_SIZE, HMAP_SIZE_SHIFT, GT_NONE, GT_HOUSE, GT_ROCK, GT_SAND, GT_SOIL, ST_OPEN, ST_NONE,"
          " ST_GRASS, ST_ASH, ST_SNOW, ST_ROAD, MARK_OBJ, MARK_PLACE, MARK_HOUSE, MARK_WATER, MARK_PLACEMENT];");
    EXPECT_EQ(message(), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"universe:mask-", "gameobj:--"}));
    // Same order as the names in the script. HMAP_SIZE and its shift must agree (1 << 8 = 256),
    // ST_OPEN and ST_NONE are both 0, and MARK_PLACEMENT is 1 | 2 | 4 = 7, which leaves out
    // MARK_WATER (8).
    const int expected[] = {256, 8, -1, 0, 1, 2, 3, 0, 0, 1, 2, 3, 4, 1, 2, 4, 8, 7};
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(integer("consts[" + std::to_string(i) + "]"), expected[i]) << i;
    // Constants live in the constant table, not in the root table.
    EXPECT_FALSE(root_has(vm(), "HMAP_SIZE"));
    EXPECT_EQ(integer("world_palettes.row.c"), 1);

    // A module that fails to bind is reported; the world script itself is not run again.
    bind_gameobj = [](SQVM *) { throw sqbind::SquirrelError("bad bind"); };
    rebind_gameobj_script();
    EXPECT_EQ(message(), GEN + "bad bind");
    clear_gameobj_funcs();
}

const char WORLD_SCRIPT[] = R"(
::got <- [];
function generate_world(name)
{
    ::got.append(name);
    apply_height_mask(HmapMask(3), null);
    apply_water_mask(HmapMask(-1), null);
    if (name == "boom")
        throw "half way";
    apply_height_mask(HmapMask(1), null);
}
)";

TEST_F(WorldScriptTest, GenerateWorldRunsItsFixedSequence)
{
    start(WORLD_SCRIPT);
    ASSERT_EQ(message(), "");
    remove_all_gameobj = [] { calls().push_back("remove_objects"); };
    const std::vector<std::string> head = {"grab", "splash:Generating new world...", "remove_objects",
                                           "before_world", "stop_sounds"};
    const std::vector<std::string> tail = {"reset_fx", "full_update", "after_world"};
    struct Case
    {
        const char *name;
        // The closing call depends on the name: "main_menu" and null end with stop_sounds, other
        // names such as "game" and "boom" with the enter_world sound.
        const char *last;
        float height;
        const char *error;
    } cases[] = {
        {"game", "sound:enter_world", 4, ""},
        {"main_menu", "stop_sounds", 4, ""},
        {nullptr, "stop_sounds", 4, ""},
        // A failing script keeps what it built, and the sequence still completes.
        {"boom", "sound:enter_world", 3, "gen/main.nut(9): half way"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name ? c.name : "null");
        calls().clear();
        set_error_message(nullptr);
        // Needs more than 32 bits, and more than a double holds exactly, so a log line that
        // narrowed the seed would not match the digits expected below.
        game_rnd_seed = 1234567890123456789ull;
        std::string out = captured_stdout([&] { generate_world(c.name); });
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        expected.push_back(c.last);
        EXPECT_EQ(calls(), expected);
        EXPECT_NE(out.find("game_rnd_seed=1234567890123456789;"), std::string::npos) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("generated world in [0-9]+ ms"))) << out;
        EXPECT_EQ(message(), *c.error ? GEN + c.error : "");
        // The cases share one map, so getting 4 again in the second and third case, not 8 or 12,
        // shows that each generation starts from height 0.
        EXPECT_EQ(hmap[cellIndex(5, 9)], c.height);
        // The copies of the land and the water must match their originals after a failed script
        // too, so the copying cannot depend on the script's success.
        EXPECT_EQ(memcmp(target_hmap, hmap, sizeof(hmap)), 0);
        EXPECT_EQ(memcmp(tmpw, water, sizeof(water_buf0)), 0);
        // The water mask is applied before the throw, so the depth of -1 holds in the failing case
        // as well.
        EXPECT_EQ(waterCell(77).depth, -1.f);
    }
    // The got array lives as long as the VM and gains one entry per case; entry 2 shows that a
    // null C string reaches the script as null, not as an empty string.
    EXPECT_EQ(str("typeof got[2]"), "null");
    EXPECT_EQ(str("got[1]"), "main_menu");
    clear_gameobj_funcs();
}

// During a generation the script's progress splashes after the first frame are drawn at most once per 100 ms;
// outside one every call is drawn.
TEST_F(WorldScriptTest, GenerationDrawsAtMostOneSplashPer100Ms)
{
    start("function generate_world(name) { for (local i = 0; i < 2000; i++) show_splash(\"step\", 0.5); }");
    ASSERT_EQ(message(), "");
    calls().clear();
    const int64_t t0 = get_ref_time();
    captured_stdout([] { generate_world("game"); });
    // The clock starts before the generation and stops after it, so the measured time is never
    // shorter than the drawing period. With 250 ms the limit is 250 / 100 + 1 = 3 splashes. It is
    // just an upper limit, so a fast or slow machine does not break the test.
    const int elapsed = get_time_msec(get_ref_time() - t0);
    const int steps = int(std::count(calls().begin(), calls().end(), "splash:step"));
    EXPECT_EQ(calls()[1], "splash:Generating new world...");
    EXPECT_LE(steps, elapsed / 100 + 1) << elapsed << " ms";

    calls().clear();
    EXPECT_EQ(exec("for (local i = 0; i < 5; i++) show_splash(\"idle\", -1);"), "");
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "splash:idle"), 5);
}

const char LOGIC_SCRIPT[] = R"(
::log <- [];
function generate_world(name) {}
function generate_universe() { return {worlds = [1, 2, 3]}; }
function get_world_tooltip(obj) { return "tip " + obj; }
function get_world_ctx_menu(obj) { return [obj, obj]; }
function process_event(ev) { if (typeof ev == "string" && ev.len() > 100) throw ev; ::log.append(ev); }
function update_script(dt) { ::log.append(dt); }
function activate_current_world() { ::log.append("activate"); }
function set_pal_color(name, color) { ::log.append(name); ::log.append(color); }
::flag_zero <- 0;
::flag_text <- "x";
::flag_float <- 0.0;
::flag_null <- null;
::flag_true <- true;
)";

TEST_F(WorldScriptTest, WorldLogicEntryPoints)
{
    start(LOGIC_SCRIPT);
    ASSERT_EQ(message(), "");
    update_world_script(0.05f);
    activate_current_world();
    world_script_str_event("hello");
    world_script_event(value("{kind = \"boom\"}"));
    // 4278255360 is 0xFF00FF00; script integers are signed, so the same 32 bits arrive as
    // 4278255360 - 4294967296 = -16711936.
    set_world_pal_color("grass", 4278255360u);
    EXPECT_EQ(message(), "");
    EXPECT_NEAR(num("log[0]"), 0.05f, 1e-7f);
    EXPECT_EQ(str("log[1]"), "activate");
    EXPECT_EQ(str("log[2]"), "hello");
    EXPECT_EQ(str("log[3].kind"), "boom");
    EXPECT_EQ(str("log[4]"), "grass");
    EXPECT_EQ(integer("log[5]"), -16711936);

    sqbind::SqObject tip = get_world_tooltip(value("7"));
    EXPECT_EQ(std::string(sq_objtostring(&tip.o)), "tip 7");
    EXPECT_EQ(get_world_ctx_menu(value("1")).type(), OT_ARRAY);

    // The default counts just for a missing slot, which is also reported. A slot that exists is
    // judged by Squirrel's own truth rules: 0, 0.0 and null are false, a string is true. Its
    // default here is the opposite of the result, so a wrongly used default would show.
    struct Flag
    {
        const char *name;
        int def, result;
        bool error;
    } flags[] = {
        {"flag_missing", 1, 1, true}, {"flag_missing", 0, 0, true}, {"flag_zero", 1, 0, false},
        {"flag_text", 0, 1, false},   {"flag_float", 1, 0, false},  {"flag_null", 1, 0, false},
        {"flag_true", 0, 1, false},
    };
    for (const Flag &f : flags)
    {
        SCOPED_TRACE(f.name);
        set_error_message(nullptr);
        EXPECT_EQ(get_world_script_bool(f.name, f.def), f.result);
        EXPECT_EQ(has_error_message(), f.error);
        if (f.error)
        {
            EXPECT_EQ(message().rfind(LOGIC, 0), 0u);
        }
    }

    // Errors of any length are shown, cut to the message buffer.
    set_error_message(nullptr);
    world_script_str_event(std::string(3000, 'e').c_str());
    // The prefix takes 23 characters and the file position 17, so 983 of the 3000 letters remain
    // in the 1023 that are kept.
    EXPECT_EQ(message(), (LOGIC + "gen/main.nut(7): " + std::string(3000, 'e')).substr(0, 1023));
    set_error_message(nullptr);
    EXPECT_EQ(get_world_script_bool(std::string(3000, 'n').c_str(), 0), 0);
    EXPECT_EQ(message().rfind(LOGIC, 0), 0u);
    EXPECT_LE(message().size(), 1023u);

    // The universe: its table and the new game's info go to their owners.
    static sqbind::SqObject universe, info;
    // These statics outlive the test while their contents belong to the VM, so they are registered
    // for release before it closes.
    wscript_test::held_objects() = {&universe, &info};
    world_script_hooks.set_universe = [](const sqbind::SqObject &u) { universe = u; };
    world_script_hooks.set_cur_game_info = [](const sqbind::SqObject &i) { info = i; };
    calls().clear();
    std::string out = captured_stdout([] { generate_universe(); });
    EXPECT_EQ(calls(), (std::vector<std::string>{"grab", "splash:Generating new universe...", "stop_sounds",
                                                 "release_universe"}));
    EXPECT_TRUE(std::regex_search(out, std::regex("generated universe in [0-9]+ ms"))) << out;
    EXPECT_EQ(universe.type(), OT_TABLE);
    EXPECT_EQ(sqbind::getSlot<sqbind::SqObject>(vm(), universe, "worlds").type(), OT_ARRAY);
    std::string name = sqbind::getSlot<const char *>(vm(), info, "name");
    EXPECT_TRUE(std::regex_match(name, std::regex("Started [0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} in "
                                                  "v0\\.19 VESK")))
        << name;
}

// The per-frame update and the activation stay silent when the script lacks their function; the
// other entry points report it and return a null object where they return one.
TEST_F(WorldScriptTest, MissingFunctionsAndDeadHandles)
{
    start("function generate_world(name) {}\n::calls <- 0;\n::holder <- {f = function() { ::calls += 1; return true; }};");
    ASSERT_EQ(message(), "");
    update_world_script(0.05f);
    activate_current_world();
    EXPECT_EQ(message(), "");

    struct Case
    {
        void (*call)();
        const char *missing;
    } cases[] = {
        {[] { world_script_str_event("x"); }, "process_event"},
        {[] { world_script_event(sqbind::SqObject()); }, "process_event"},
        {[] { EXPECT_TRUE(get_world_tooltip(sqbind::SqObject()).isNull()); }, "get_world_tooltip"},
        {[] { EXPECT_TRUE(get_world_ctx_menu(sqbind::SqObject()).isNull()); }, "get_world_ctx_menu"},
        {[] { set_world_pal_color("x", 1); }, "set_pal_color"},
        {[] { generate_universe(); }, "generate_universe"},
    };
    for (const Case &c : cases)
    {
        set_error_message(nullptr);
        c.call();
        std::string prefix = std::string(c.missing) == "generate_universe" ? GEN : LOGIC;
        EXPECT_EQ(message(), prefix + "No '" + c.missing + "' function in script");
    }

    // A handle whose table has died gives the default without a call.
    sqbind::SqFunc<bool> f;
    // The object passed in is a temporary, so afterwards the script's holder slot is what keeps
    // the table alive. Once that slot is null and garbage is collected, the handle must notice
    // that its table is gone.
    f.bindSlot(vm(), sqbind::getGlobal<sqbind::SqObject>(vm(), "holder"), "f");
    EXPECT_TRUE(call_bool_func(f, false));
    EXPECT_EQ(integer("::calls"), 1);
    EXPECT_EQ(exec("::holder = null;"), "");
    sq_collectgarbage(vm());
    EXPECT_FALSE(call_bool_func(f, false));
    // Asking again with the opposite default shows that the result is the default itself and not
    // the function's earlier true; the unchanged counter shows that no call took place.
    EXPECT_TRUE(call_bool_func(f, true));
    EXPECT_EQ(integer("::calls"), 1);
    f.release();
}

class WorldReload : public WorldScriptTest
{
protected:
    static bool universeMode;

    void SetUp() override
    {
        WorldScriptTest::SetUp();
        // A static keeps its value between tests, so a test that switched to universe mode would
        // otherwise affect the next one.
        universeMode = false;
        world_script_hooks.in_universe_mode = [] { return universeMode; };
        world_script_hooks.refresh_universe_screen = [] { calls().push_back("refresh"); };
        write("gen/part.nut", "::runs += \",part\";\n");
        start(mainScript("A"), "name,v\nr,1\n");
        ASSERT_EQ(message(), "");
        EXPECT_EQ(str("runs"), "main,part");
    }
    // A main script that includes a part and records its runs and the worlds it builds, tagged.
    static std::string mainScript(const std::string &tag)
    {
        // The built string is created once and grows over reloads, while runs restarts with each
        // run of the main script. So runs describes the latest run, and built lists each
        // generation with the tag of the script version that did it.
        return "if (!(\"built\" in getroottable())) { ::built <- \"\"; ::runs <- \"\"; }\n"
               "::runs <- \"main\";\n"
               "include(\"gen/part.nut\");\n"
               "function generate_world(name) { ::built += \"" + tag + ":\" + name + \";\"; }\n"
               "function generate_universe() { ::built += \"" + tag + ":universe;\"; return {worlds = []}; }\n";
    }
    void reload()
    {
        calls().clear();
        captured_stdout([] { reload_world_script(); });
    }
};
bool WorldReload::universeMode = false;

TEST_F(WorldReload, NothingChanged)
{
    set_error_message("earlier");
    reload();
    EXPECT_EQ(message(), "earlier");
    EXPECT_EQ(str("built"), "");
    EXPECT_EQ(str("runs"), "main,part");
}

TEST_F(WorldReload, ScriptChangeRunsAllFilesAndRegenerates)
{
    // Only the included file changes; the main script runs again and includes it in its natural order.
    write("gen/part.nut", "::runs += \",part2\";\n");
    set_error_message("earlier");
    reload();
    EXPECT_EQ(message(), "");
    EXPECT_EQ(str("runs"), "main,part2");
    EXPECT_EQ(str("built"), "A:game;");
    EXPECT_EQ(integer("world_palettes.r.v"), 1);

    write("gen/main.nut", mainScript("B"));
    universeMode = true;
    reload();
    // In universe mode the reload builds a universe in place of the world, with the new script's
    // function, and refreshes the screen as its last step.
    EXPECT_EQ(str("built"), "A:game;B:universe;");
    EXPECT_EQ(calls().back(), "refresh");
}

TEST_F(WorldReload, PaletteChangeReloadsOnlyThePalettes)
{
    // A run of the main script would overwrite this marker, so finding it intact proves that the
    // scripts were left alone, although the world is still generated again.
    EXPECT_EQ(exec("::runs <- \"none\";"), "");
    write("gen/palettes.csv", "name,v\nr,2\n");
    reload();
    EXPECT_EQ(str("runs"), "none");
    EXPECT_EQ(integer("world_palettes.r.v"), 2);
    EXPECT_EQ(str("built"), "A:game;");
}

TEST_F(WorldReload, FailingReloadLeavesItsErrorAndRegeneratesWithTheOldHandles)
{
    // The new generate_world replaces the root slot before the throw. The old handle must still be
    // the one called: it adds "A:game;", the new function would add "C". The regeneration that
    // follows must not wipe the reload error.
    write("gen/main.nut", "function generate_world(name) { ::built += \"C\"; }\nthrow \"reload broke\";\n");
    reload();
    EXPECT_NE(message().find("reload broke"), std::string::npos) << message();
    EXPECT_EQ(message().rfind(GEN, 0), 0u);
    EXPECT_EQ(str("built"), "A:game;");
}

TEST_F(WorldScriptTest, CloseReleasesEverything)
{
    start("function generate_world(name) {}");
    ASSERT_NE(get_world_script_vm(), nullptr);
    calls().clear();
    close_world_script();
    EXPECT_EQ(calls(), (std::vector<std::string>{"release_universe"}));
    EXPECT_EQ(get_world_script_vm(), nullptr);
    EXPECT_TRUE(generate_world_func.isNull());
    // With no VM left, a second close and a reload must simply return; the test passes if neither
    // crashes.
    close_world_script();
    reload_world_script();
}

} // namespace
