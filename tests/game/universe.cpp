// The universe: IntMap, the universe handles, leaving a world, the map's zoom and pan, and the saved games.
#include "game/universe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "game/gameModes.h"
#include "game/mainMenu.h"
#include "game/moduleFuncs.h"
#include "game/savedGames.h"
#include "platform/messageStore.h"
#include "squirrel/sqSerialize.h"
#include "terrain/wscript_fixture.h"

namespace
{

using wscript_test::calls;

// The C++ side calls these functions by name. World i sits at (100 * i, -50 * i), so the three are
// at (0, 0), (100, -50) and (200, -100); world 0 links to 1 and the others link back to i - 1.
// generate_world and process_event just record their argument, which lets a test read what was
// asked for. cur_world is the same table as w[0], not a copy.
const char UNIVERSE_SCRIPT[] = R"(
::generated <- [];
::events <- [];
function generate_world(name) { ::generated.append(name); }
function generate_universe() {
    local w = [];
    for (local i = 0; i < 3; i++)
        w.append({index = i, x = i * 100.0, y = -i * 50.0, size = 16, links = [i > 0 ? i - 1 : 1],
                  color1 = 0xFF40A040, color2 = 0xFFC0B080, color3 = i == 0 ? 0xFFFFD040 : 0});
    ::cur_world <- w[0];
    return {name = "Test cluster", seed = 7, start = 0, version = 1, worlds = w};
}
function process_event(ev) { ::events.append(ev); }
)";

// Fixture that hooks the game's own universe functions into the script test base and sends saved
// games to a folder under the test's directory, so cases can save and load without touching the
// user's data.
class UniverseTest : public wscript_test::WorldScriptTest
{
public:
    // The table's cases act through a reference to the fixture.
    using WorldScriptTest::exec;
    using WorldScriptTest::integer;
    using WorldScriptTest::num;
    using WorldScriptTest::str;
    using WorldScriptTest::value;

    std::string dataDir;
    std::string savedXdg;
    // Tells a variable that was not set from one set to an empty text, because TearDown has to
    // unset it in the first case and put the text back in the second.
    bool hadXdg = false;

    void SetUp() override
    {
        // The base comes first because dir, used below for the data folder, belongs to it. The
        // hooks and the environment are then in place before start() runs the script.
        WorldScriptTest::SetUp();
        WorldScriptHooks &h = world_script_hooks;
        h.bind_universe = bind_universe;
        h.release_universe_data = release_universe_data;
        h.set_universe = set_universe;
        h.set_cur_game_info = set_cur_game_info;
        h.fetch_universe_data = fetch_universe_data;
        // The text is copied into savedXdg before setenv() replaces the variable, since the
        // pointer from getenv() may no longer be good after that.
        if (const char *x = getenv("XDG_DATA_HOME"))
            hadXdg = true, savedXdg = x;
        dataDir = dir + "/data";
        ASSERT_EQ(mkdir(dataDir.c_str(), 0755), 0);
        setenv("XDG_DATA_HOME", dataDir.c_str(), 1);
        init_main_menu_modes();
        start(UNIVERSE_SCRIPT);
        // A script that fails to start is reported here rather than as a puzzling failure inside a
        // test body.
        ASSERT_EQ(message(), "");
    }
    void TearDown() override
    {
        // The step hook goes first so that a test which ended early cannot leave its throwing hook
        // to the next one. The universe handles refer to script objects, so they are released
        // before the base's TearDown.
        saved_game_step_hook = nullptr;
        set_game_mode(nullptr);
        release_universe_data();
        if (hadXdg)
            setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        WorldScriptTest::TearDown();
    }

    // A universe and game info as a new game makes them, in the given slot.
    void newGame(int slot)
    {
        // The slot is set after the universe is made. The ASSERT here leaves just this helper, not
        // the test that called it. Calling it again replaces the running game, which some cases
        // use to get a good universe back after saving a bad one.
        generate_universe();
        ASSERT_FALSE(universe.isNull());
        cur_game_slot = slot;
    }
    static std::string slotFile(int slot, const char *name)
    {
        return get_saved_game_path(name, slot).str;
    }
    static std::string fileBytes(const std::string &path)
    {
        // A file that cannot be opened gives an empty string, not an error. Binary mode keeps the
        // bytes exact, which the cases that damage a file rely on.
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void writeBytes(const std::string &path, const std::string &bytes)
    {
        // Replaces the whole file. The stream closes when the function returns, so the bytes are
        // written out before the caller loads the slot.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
};

/* ---------------- IntMap ---------------- */

TEST_F(UniverseTest, IntMapCellsIndicesConstructorsAndErrors)
{
    struct Case
    {
        const char *expr;
        int value;
    };
    // Coordinates wrap to 0..255 and a cell's index is z * 256 + x. So (300, 2) becomes x = 44 and
    // 2 * 256 + 44 = 556, while (-1, -1) becomes (255, 255), which is 65535. An index wraps too:
    // 70000 - 65536 = 4464 = 17 * 256 + 112, the cell (112, 17).
    const Case cases[] = {
        {"make_map_index(300, 2)", 556},
        {"make_map_index(-1, -1)", 65535},
        {"map_index_x(556)", 44},
        {"map_index_z(65535)", 255},
        {"map_index_z(-1)", 255},
        {"IntMap(7).get(200, 9)", 7},
        {"IntMap(function(x, z) { return x; }).get(77, 3)", 77},
        {"IntMap(function(x, z) { return z; }).get(77, 3)", 3},
        {"IntMap(0).get(-1, 256)", 0},
        // set wraps; _get / _set reach the same cell by its index.
        {"(function() { local m = IntMap(0); m.set(257, -1, 5); return m[make_map_index(1, 255)]; })()", 5},
        {"(function() { local m = IntMap(0); m[70000] = 9; return m.get(70000 & 255, (70000 >> 8) & 255); })()", 9},
        // The function runs z outer, x inner: the third call is (2, 0), the 257th (0, 1).
        {"(function() { local n = []; IntMap(function(x, z) { n.append(z * 1000 + x); return 0; }); "
         "return n[2] * 10000 + n[256]; })()",
         2 * 10000 + 1000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(integer(c.expr), c.value) << c.expr;

    // exec() returns the error text, empty on success. A wrong argument type and a wrong result
    // from the filling function give the same type error, and a script's own throw comes out of
    // the constructor with its text kept.
    EXPECT_NE(exec("IntMap(0).get(\"a\", 1);").find("sq_get*() failed (type error)"), std::string::npos);
    EXPECT_NE(exec("IntMap(function(x, z) { return \"no\"; });").find("sq_get*() failed (type error)"),
              std::string::npos);
    EXPECT_NE(exec("IntMap(function(x, z) { if (x == 5) throw \"stop here\"; return 0; });").find("stop here"),
              std::string::npos);
    // Here get is called with a plain table as its object. That has to end in a script error,
    // whatever its text, and not in reading the table as if it were a map.
    EXPECT_NE(exec("local m = IntMap(0); m.get.call({}, 1, 2);"), "");
    // Instances made and dropped in numbers: each 256 KB block goes back with its instance (ASan checks leaks).
    EXPECT_EQ(exec("for (local i = 0; i < 50; i++) IntMap(i);"), "");
}

/* ---------------- universe data and leaving ---------------- */

TEST_F(UniverseTest, FetchNeedsWorldsAndReleaseClearsEverything)
{
    // A slot other than -1, so that the reset of cur_game_slot checked at the end is a visible
    // change.
    newGame(2);
    EXPECT_EQ(worlds.type(), OT_ARRAY);
    EXPECT_EQ(str("typeof ::universe"), "table");
    EXPECT_EQ(str("::universe.name"), "Test cluster");
    EXPECT_EQ(str("typeof ::cur_world"), "table");

    // Swaps in a universe that lacks the slot fetch_universe_data() reads. The call must throw, so
    // reaching the line after it counts as a failure.
    set_universe(value("{name = \"no worlds\"}"));
    try
    {
        fetch_universe_data();
        ADD_FAILURE() << "no error";
    }
    catch (const sqbind::SquirrelError &e)
    {
        EXPECT_STREQ(e.what(), "getSlot 'worlds' failed");
    }

    release_universe_data();
    EXPECT_TRUE(universe.isNull());
    EXPECT_TRUE(worlds.isNull());
    EXPECT_TRUE(cur_game_info.isNull());
    EXPECT_EQ(cur_game_slot, -1);
    // Reading a missing global is an error in Squirrel, so the answer "null" shows that the names
    // still exist and hold null. Scripts can therefore test them after a release.
    EXPECT_EQ(str("typeof ::universe"), "null");
    EXPECT_EQ(str("typeof ::cur_world"), "null");
}

TEST_F(UniverseTest, LeaveWorldWaitsForTheEndOfTheUpdateAndPicksByTheUniverse)
{
    // No universe: a new world "game" in play mode, even from the warp.
    set_game_mode(warp_mode);
    // leave_world() just records a request; perform_leave_world() does the work once the update is
    // over. Changing the world inside the call would pull it away from the script that is still
    // running.
    EXPECT_EQ(exec("leave_world();"), "");
    EXPECT_EQ(cur_game_mode, warp_mode) << "nothing happens inside the script's call";
    EXPECT_EQ(integer("::generated.len()"), 0);
    perform_leave_world();
    EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(play_mode));
    EXPECT_EQ(str("::generated.top()"), "game");
    EXPECT_FALSE(leave_world_requested());
    perform_leave_world();
    EXPECT_EQ(integer("::generated.len()"), 1) << "a request is carried out once";

    // With a universe: the universe map.
    newGame(0);
    // The same two calls now lead to the universe map, because a universe exists. No world is
    // generated on the way, so the count stays at 1.
    leave_world();
    perform_leave_world();
    EXPECT_EQ(cur_game_mode, universe_mode);
    EXPECT_TRUE(in_universe_mode());
    EXPECT_EQ(integer("::generated.len()"), 1);

    // A click on a world: the script hears the pick, the mode generates "game" and plays.
    enter_universe_world(2);
    EXPECT_EQ(integer("::events.top().world"), 2);
    // The pick has already reached process_event by now; one update of the universe mode then
    // carries it through to play mode.
    cur_game_mode->update(0.05f);
    EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(play_mode));
    EXPECT_EQ(str("::generated.top()"), "game");
    EXPECT_FALSE(should_close_game_menu);
}

TEST_F(UniverseTest, MapWorldsAreReadAndHitAtTheirIcons)
{
    newGame(0);
    DynArray<UniverseMapWorld> list;
    read_universe_map(list);
    ASSERT_EQ(list.size(), 3);
    // The expected numbers follow from the script's formulas: x = 1 * 100 for world 1 and y = -2 *
    // 50 for world 2.
    EXPECT_FLOAT_EQ(list[1].x, 100.f);
    EXPECT_FLOAT_EQ(list[2].y, -100.f);
    EXPECT_EQ(list[0].numLinks, 1);
    EXPECT_EQ(list[0].links[0], 1);
    EXPECT_EQ(list[0].color3, 0xFFFFD040u);

    UniverseMapElement map;
    map.rect = vec4f(0, 0, 800, 600);
    // The worlds span x from 0 to 200, so fitting them puts the centre at 100. The rect has to be
    // set before this, as the scale depends on the element's size.
    map.fitWorlds();
    EXPECT_FLOAT_EQ(map.centerX, 100.f);
    for (int i = 0; i < 3; i++)
    {
        // The way from universe to pixels is coordinate * scale + offset, on each axis. The hit is
        // then tried two pixels off the centre, since an icon covers an area and not a single
        // point.
        const float x = list[i].x * map.scaleX + map.offsetX, y = list[i].y * map.scaleY + map.offsetY;
        EXPECT_GT(x, 0.f);
        EXPECT_LT(x, 800.f);
        EXPECT_EQ(find_world_at(&map, list, x + 2, y - 2), i);
    }
    // Close to the corner there is no icon, and the answer for that is -1, which is not a valid
    // world index.
    EXPECT_EQ(find_world_at(&map, list, 2, 2), -1);
}

/* ---------------- the map's zoom and pan ---------------- */

struct MapCase
{
    const char *what;
    // The pointer in pixels and the relative change of the zoom: negative goes in, positive goes
    // out.
    float px, py, factor;
    // The expected zoom, in universe units across the map's width, so a smaller number is a closer
    // view, and the expected centre in universe units.
    float zoom, cx, cy;
};

// The new zoom is the old one times 1 + factor, with limits. From 800, a factor of -0.2 gives 640
// and 0.25 gives 1000. A factor of 10 would give 8800 and is held at twice the 800 units of the
// bounds, 1600. For -5 the multiplier would be negative, so 0.1 is used instead; that gives 80,
// which is raised to 160.
TEST(UniViewer, ZoomAtKeepsThePointAndClamps)
{
    // 800 x 800 pixels showing 800 units: one unit per pixel, universe (0, 0) at (400, 400).
    const MapCase cases[] = {
        {"in at the centre", 400, 400, -0.2f, 640, 0, 0},
        {"in right of the centre", 600, 400, -0.2f, 640, 50, 0},
        {"out above the centre", 400, 200, 0.25f, 1000, 0, 40},
        {"never beyond twice the bounds", 400, 400, 10.f, 1600, 0, 0},
        {"never below 160", 400, 400, -0.95f, 160, 0, 0},
        {"the factor's floor is 0.1", 400, 400, -5.f, 160, 0, 0},
        {"the centre stays in the bounds", 0, 0, -0.9f, 160, -400, -400},
    };
    for (const MapCase &c : cases)
    {
        SCOPED_TRACE(c.what);
        UniverseMapElement map;
        map.rect = vec4f(0, 0, 800, 800);
        // The bounds and the rect come before updateView(), and that before zoomAt(), which needs
        // the scale and offset of the current view to place the pointer in the universe.
        map.minX = map.minY = -400, map.maxX = map.maxY = 400;
        map.updateView();
        UniViewerBehavior::zoomAt(&map, c.px, c.py, c.factor);
        EXPECT_NEAR(map.zoom, c.zoom, 1e-3f);
        EXPECT_NEAR(map.centerX, c.cx, 1e-3f);
        EXPECT_NEAR(map.centerY, c.cy, 1e-3f);
        // Pixels per unit: at a zoom of 640 it is 800 / 640 = 1.25. This shows that zoomAt()
        // refreshes the view itself, with no further updateView() from the caller.
        EXPECT_NEAR(map.scaleX, 800.f / c.zoom, 1e-5f) << "the view follows";
    }
}

InputEvent input(int type, float x, float y, int mods = 0, int wheel = 0)
{
    // The braces zero the fields not set below, so an event carries no stray values.
    InputEvent e{};
    e.type = type, e.x = x, e.y = y, e.mods = mods, e.wheel = wheel;
    return e;
}

TEST(UniViewer, EventsPanZoomAndRelease)
{
    UniverseMapElement map;
    map.rect = vec4f(0, 0, 800, 800);
    map.minX = map.minY = -400, map.maxX = map.maxY = 400;
    map.updateView();
    map.addBehavior(&uni_viewer_behavior);

    // A wheel notch forward zooms in by a fifth at the pointer.
    NewGuiInputEvent wheel(GUI_EVENT_WHEEL, input(INPUT_WHEEL, 600, 400, 0, 1));
    EXPECT_EQ(map.deliverEvent(wheel, GUI_SEND_SINGLE), GUI_HANDLED);
    // The numbers of the table's second case: one notch at (600, 400) acts as a factor of -0.2.
    EXPECT_NEAR(map.zoom, 640.f, 1e-3f);
    EXPECT_NEAR(map.centerX, 50.f, 1e-3f);

    // Dragging with the left button: the map follows the pointer.
    const float cx = map.centerX, s = map.scaleX;
    NewGuiInputEvent down(GUI_EVENT_BUTTON_DOWN, input(INPUT_BUTTON_DOWN, 100, 100, INPUT_MOD_LBUTTON));
    map.deliverEvent(down, GUI_SEND_SINGLE);
    EXPECT_TRUE(map.getPressed());
    NewGuiInputEvent move(GUI_EVENT_MOVE, input(INPUT_MOUSE_MOVE, 150, 100, INPUT_MOD_LBUTTON));
    map.deliverEvent(move, GUI_SEND_SINGLE);
    // The pointer went 50 pixels right. At 1.25 pixels per unit that is 40 units, and the centre
    // moves the other way, from 50 to 10, so the land stays under the pointer. cx and s were taken
    // before the press because the move changes the centre.
    EXPECT_NEAR(map.centerX, cx - 50.f / s, 1e-3f);
    NewGuiInputEvent up(GUI_EVENT_BUTTON_UP, input(INPUT_BUTTON_UP, 150, 100));
    map.deliverEvent(up, GUI_SEND_SINGLE);
    EXPECT_FALSE(map.getPressed());

    // Dragging with the right button down and left zooms out around the start.
    const float z = map.zoom;
    NewGuiInputEvent rdown(GUI_EVENT_BUTTON_DOWN, input(INPUT_BUTTON_DOWN, 400, 400, INPUT_MOD_RBUTTON));
    map.deliverEvent(rdown, GUI_SEND_SINGLE);
    // Ten pixels left and twenty down add up to 30, which makes the zoom 1.3 times as large: 640
    // becomes 832. The factor applies to the zoom at the start of the drag.
    NewGuiInputEvent rmove(GUI_EVENT_MOVE, input(INPUT_MOUSE_MOVE, 390, 420, INPUT_MOD_RBUTTON));
    map.deliverEvent(rmove, GUI_SEND_SINGLE);
    EXPECT_NEAR(map.zoom, z * 1.3f, 1e-2f);

    // A reset drops the press without consuming the event.
    NewGuiNotifyEvent reset(GUI_EVENT_RESET, 0);
    // No button-up followed the right drag, so there is still a press to drop. Answering "not
    // handled" leaves the reset to others that need it as well.
    EXPECT_EQ(map.deliverEvent(reset, GUI_SEND_SINGLE), GUI_NOT_HANDLED);
    EXPECT_FALSE(map.getPressed());
}

/* ---------------- saved games ---------------- */

struct Killed
{
    // Thrown by the step hook to stand for the program dying in the middle of a save. A type of
    // its own keeps it apart from the errors that save_game() reports by its result.
    int step;
};
// The hook's lambda captures nothing, so it reads the step to stop at from here. Steps count from
// 0, so -1 matches none.
int kill_at = -1;

// What a slot holds: both files' bytes.
std::string slot_state(int slot)
{
    // Both files go into one string with a bar between them, so a change in either file shows in a
    // single comparison.
    std::string a = get_saved_game_path("info", slot).str, b = get_saved_game_path("uni", slot).str;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::stringstream s;
    s << fa.rdbuf() << "|" << fb.rdbuf();
    return s.str();
}

TEST_F(UniverseTest, SavedGamesTable)
{
    struct Case
    {
        const char *what;
        // Prepares the slot and the game; returns the slot to act on.
        std::function<int(UniverseTest &)> setup;
        // 0 save, 1 load, 2 name.
        int op;
        // What the operation returns; for op 2 it is whether the slot has a name at all. Besides
        // the ops listed above, 3 calls save_game through the script.
        bool result;
        std::string message;
        // Checked afterwards.
        std::function<void(UniverseTest &)> check;
    };
    // Saves a game holding a bool, a float, a null, an empty-handed flag and text beyond ASCII.
    // The current world is moved to world 2, away from the start world, so that a load which
    // merely fell back to the start would be noticed.
    auto save_ok = [](UniverseTest &t, int slot) {
        t.newGame(slot);
        EXPECT_EQ(t.exec("::universe.worlds[1].visited <- true; ::universe.ratio <- 0.25; ::universe.flag <- false;"
                         "::universe.nothing <- null; ::universe.text <- \"\\u00e9t\\u00e9\"; ::cur_world <- ::universe.worlds[2];"),
                  "");
        EXPECT_TRUE(save_game());
    };
    // A local copy, because a lambda cannot capture a class member by its name. The checks hold it
    // by value.
    const std::string data = dataDir;
    const Case cases[] = {
        {"round trip keeps every value type", [&](UniverseTest &t) { save_ok(t, 1); release_universe_data(); return 1; },
         1, true, "",
         [](UniverseTest &t) {
             EXPECT_EQ(cur_game_slot, 1);
             EXPECT_EQ(t.str("typeof ::universe.worlds[1].visited"), "bool");
             EXPECT_EQ(t.str("typeof ::universe.ratio"), "float");
             // 0.25 has an exact binary form, so an exact comparison is right here.
             EXPECT_EQ(t.num("::universe.ratio"), 0.25f);
             EXPECT_EQ(t.str("typeof ::universe.seed"), "integer");
             EXPECT_EQ(t.str("typeof ::universe.nothing"), "null");
             EXPECT_EQ(t.str("::universe.text"), "\u00e9t\u00e9");
             EXPECT_EQ(t.integer("::universe.worlds[2].links[0]"), 1);
             EXPECT_EQ(worlds.type(), OT_ARRAY);
             // Squirrel compares tables by reference. The loaded cur_world must be the very table
             // inside worlds; an equal copy would fail, and changes made through one would not
             // show in the other.
             EXPECT_EQ(t.integer("::cur_world == ::universe.worlds[2] ? 1 : 0"), 1) << "the current world comes back";
             EXPECT_EQ(std::string(get_saved_game_name(1).str).substr(0, 8), "Started ");
         }},
        {"the three folder levels are made", [](UniverseTest &t) { t.newGame(4); return 4; }, 0, true, "",
         [data](UniverseTest &) {
             struct stat st;
             EXPECT_EQ(stat((data + "/Glimmerdeeps/saves/4/info").c_str(), &st), 0);
             EXPECT_EQ(stat((data + "/Glimmerdeeps/saves/4/uni").c_str(), &st), 0);
             // The data is written under a temporary name and then renamed, so a finished save
             // leaves the final names alone.
             EXPECT_NE(stat((data + "/Glimmerdeeps/saves/4/info.tmp").c_str(), &st), 0) << "no temporary left";
         }},
        {"a data folder that does not exist yet is made with every level below it",
         [data](UniverseTest &t) {
             setenv("XDG_DATA_HOME", (data + "/fresh/share").c_str(), 1);
             t.newGame(2);
             return 2; },
         0, true, "",
         [data](UniverseTest &) {
             struct stat st;
             EXPECT_EQ(stat((data + "/fresh/share/Glimmerdeeps/saves/2/info").c_str(), &st), 0);
             EXPECT_EQ(stat((data + "/fresh/share/Glimmerdeeps/saves/2/uni").c_str(), &st), 0);
             // Puts the usual folder back, as the cases that follow share this test's environment.
             setenv("XDG_DATA_HOME", data.c_str(), 1);
         }},
        {"no slot", [](UniverseTest &t) { t.newGame(-1); return -1; }, 0, false, "No slot selected for the saved game",
         [data](UniverseTest &) {
             struct stat st;
             EXPECT_NE(stat((data + "/Glimmerdeeps/saves/-1").c_str(), &st), 0) << "nothing written";
         }},
        {"nothing to save after the main menu",
         [](UniverseTest &t) {
             t.newGame(3);
             release_universe_data();
             EXPECT_EQ(cur_game_slot, -1) << "the slot goes with the universe";
             // Releasing cleared the slot, and save_game() would stop at that. Setting it by hand
             // takes the call on to the check for a missing universe.
             cur_game_slot = 3;
             return 3; },
         0, false, "No game to save", nullptr},
        {"the script's save_game without a slot", [](UniverseTest &t) { t.newGame(-1); return -2; }, 3, false,
         "No slot selected for the saved game", nullptr},
        {"loading no slot", [](UniverseTest &) { return -1; }, 1, false, "No slot selected for loading the game",
         nullptr},
        {"a bad version", [&](UniverseTest &t) {
             save_ok(t, 5);
             std::string b = fileBytes(slotFile(5, "info"));
             // Flipping one bit is sure to change the byte. The version stands at the start of the
             // file, so this reaches the version check and leaves the rest as it was.
             b[0] ^= 1;
             writeBytes(slotFile(5, "info"), b);
             return 5; },
         1, false, "Error loading the game:\nUnsupported saved game version",
         [](UniverseTest &) {
             EXPECT_EQ(get_saved_game_name(5).str[0], 0);
             // The game was not released before the load. A failed load must leave its slot and
             // universe in place, so the new data may replace them just when both files have been
             // read.
             EXPECT_EQ(cur_game_slot, 5) << "the running game stays";
             EXPECT_FALSE(universe.isNull());
         }},
        {"a bad version in uni", [&](UniverseTest &t) {
             save_ok(t, 5);
             // info stays intact here, so the version error can come from uni alone: the two files
             // are checked separately.
             std::string b = fileBytes(slotFile(5, "uni"));
             b[3] = 0;
             writeBytes(slotFile(5, "uni"), b);
             return 5; },
         1, false, "Error loading the game:\nUnsupported saved game version", nullptr},
        {"uni missing", [&](UniverseTest &t) { save_ok(t, 6); unlink(slotFile(6, "uni").c_str()); return 6; }, 1,
         false, "Error loading the game:\nCan't open input file",
         [](UniverseTest &) {
             EXPECT_EQ(cur_game_slot, 6);
             EXPECT_FALSE(universe.isNull());
         }},
        {"info truncated", [&](UniverseTest &t) {
             save_ok(t, 7);
             // Cutting the last three bytes leaves the version readable and breaks the value after
             // it. Reading the name uses the same file, so it comes back empty.
             std::string b = fileBytes(slotFile(7, "info"));
             writeBytes(slotFile(7, "info"), b.substr(0, b.size() - 3));
             return 7; },
         1, false, "Error loading the game:\n", [](UniverseTest &) { EXPECT_EQ(get_saved_game_name(7).str[0], 0); }},
        {"uni truncated", [&](UniverseTest &t) {
             save_ok(t, 7);
             std::string b = fileBytes(slotFile(7, "uni"));
             writeBytes(slotFile(7, "uni"), b.substr(0, b.size() / 2));
             return 7; },
         1, false, "Error loading the game:\n", [](UniverseTest &) { EXPECT_EQ(cur_game_slot, 7); }},
        {"uni garbled", [&](UniverseTest &t) {
             save_ok(t, 8);
             std::string b = fileBytes(slotFile(8, "uni"));
             // Starts at 4 to leave the version bytes alone; otherwise the load would stop there
             // and the reader of the values would not be tried on bad data.
             for (size_t i = 4; i < b.size(); i += 3)
                 b[i] = char(0xEE);
             writeBytes(slotFile(8, "uni"), b);
             return 8; },
         1, false, "Error loading the game:\n", [](UniverseTest &) { EXPECT_EQ(cur_game_slot, 8); }},
        {"info with bytes after its value", [&](UniverseTest &t) {
             save_ok(t, 8);
             // The value itself reads well, and the one byte left over is what makes the file
             // invalid.
             writeBytes(slotFile(8, "info"), fileBytes(slotFile(8, "info")) + "x");
             return 8; },
         1, false, "Error loading the game:\nUnexpected data after the saved value", nullptr},
        {"uni without worlds", [&](UniverseTest &t) {
             t.newGame(9);
             // Saving does not ask for worlds, loading does. The second newGame() then puts a good
             // game in memory, so the error must come from what was read and not from the running
             // universe.
             set_universe(t.value("{name = \"empty\"}"));
             EXPECT_TRUE(save_game());
             t.newGame(9);
             return 9; },
         1, false, "Error loading the game:\ngetSlot 'worlds' failed", nullptr},
        {"a name of 300 characters is cut", [&](UniverseTest &t) {
             t.newGame(10);
             set_cur_game_info(
                 t.value("(function() { local s = \"\"; for (local i = 0; i < 300; i++) s += \"n\"; return {name = s}; })()"));
             EXPECT_TRUE(save_game());
             return 10; },
         2, true, "", [](UniverseTest &) { EXPECT_EQ(strlen(get_saved_game_name(10).str), 259u); }},
        {"a value that cannot be saved keeps the old save", [&](UniverseTest &t) {
             save_ok(t, 11);
             EXPECT_EQ(t.exec("::universe.bad <- function() {};"), "");
             return 11; },
         0, false, "Error saving the game:\nunsupported Squirrel data type",
         [](UniverseTest &) {
             // Drops the universe in memory, so what loads next can come from the files alone. It
             // shows that the failed save stopped before it replaced them.
             release_universe_data();
             EXPECT_TRUE(load_saved_game(11));
             EXPECT_EQ(cur_game_slot, 11);
         }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cleared before the setup and again after it, since a setup may save or run scripts and
        // leave a message. What is read later then belongs to the operation under test.
        set_error_message(nullptr);
        int slot = c.setup(*this);
        set_error_message(nullptr);
        bool r = false;
        if (c.op == 0)
            r = save_game();
        else if (c.op == 1)
            r = load_saved_game(slot);
        else if (c.op == 2)
            r = get_saved_game_name(slot).str[0] != 0;
        else
            r = integer("save_game() ? 1 : 0") != 0;
        EXPECT_EQ(r, c.result);
        // The expected text is a prefix, so an empty one puts no condition on the message. Texts
        // ending in a line break give just the heading; the reason's wording is left open, but
        // there must be one.
        EXPECT_EQ(message().substr(0, c.message.size()), c.message);
        if (!c.message.empty() && c.message.back() == '\n')
        {
            EXPECT_GT(message().size(), c.message.size()) << "the reason follows";
        }
        if (c.check)
            c.check(*this);
        // Comes after the check, which still reads the loaded universe, and gives the next case a
        // start with no game and no slot.
        release_universe_data();
    }
    // Neither an invalid slot nor one that was not saved is an error for the name: both give an
    // empty text.
    EXPECT_EQ(get_saved_game_name(-1).str[0], 0);
    EXPECT_EQ(get_saved_game_name(99).str[0], 0);
}

TEST_F(UniverseTest, ASaveStoppedAtAnyPointLeavesThePreviousSaveLoadable)
{
    newGame(3);
    // Marks the first save with -1, a value no later round writes, as those store their step
    // number from 0 up.
    ASSERT_EQ(exec("::universe.worlds[0].visited <- -1;"), "");
    ASSERT_TRUE(save_game());
    int expect = -1;
    for (int stop = 0; stop < NUM_SAVE_STEPS; stop++)
    {
        SCOPED_TRACE(stop);
        const std::string before = slot_state(3);
        kill_at = stop;
        saved_game_step_hook = [](int s) {
            if (s == kill_at)
                throw Killed{s};
        };
        // The game in memory now differs from the saved one by the step number, so the value found
        // after loading tells which of the two saves survived.
        EXPECT_EQ(exec("::universe.worlds[0].visited <- " + std::to_string(stop) + ";"), "");
        bool killed = false;
        try
        {
            save_game();
        }
        catch (const Killed &)
        {
            killed = true;
        }
        // Removed before anything else is done, since the whole save at the end of the round would
        // otherwise be stopped as well.
        saved_game_step_hook = nullptr;
        EXPECT_TRUE(killed);
        // The slot loads, and up to the last rename it is the previous save byte for byte.
        if (stop < SAVE_STEP_UNI_RENAMED)
        {
            EXPECT_EQ(slot_state(3), before);
        }
        release_universe_data();
        EXPECT_TRUE(load_saved_game(3)) << get_error_message();
        EXPECT_EQ(get_saved_game_name(3).str[0] != 0, true);
        // Up to the universe's rename the old game, after it the new universe.
        if (stop >= SAVE_STEP_UNI_RENAMED)
            expect = stop;
        // While stops come before the universe's rename, the load brings back -1, and the whole
        // save below stores that -1 again for the next round. From the rename on, the load finds
        // the number of the current step.
        EXPECT_EQ(integer("::universe.worlds[0].visited"), expect);
        // A later whole save replaces the leftovers.
        ASSERT_TRUE(save_game());
    }
}

} // namespace
