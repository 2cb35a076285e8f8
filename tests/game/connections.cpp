// The program's connections: connect_systems sets every one the running game needs, and start-up's check
// stops the program naming the first one missing.
#include "game/connections.h"

#include "game/mainLoop.h"
#include "platform/debug.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "sound/soundScript.h"
#include "support/deathTest.h"
#include "terrain/worldScript.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Every table the connections live in, put back as the test main left them.
struct Connections : ::testing::Test
{
    // Each member copies its global table while the fixture is constructed. Google Test builds a
    // new fixture for each test, so the copies hold the values from before that test changed them.
    DebugHooks debug = debug_hooks;
    WindowHooks window = window_hooks;
    DeviceHooks device = device_hooks;
    SoundScriptHooks sound = sound_script_hooks;
    WorldScriptHooks world = world_script_hooks;
    MainLoopHooks loop = main_loop_hooks;

    // Runs even after a fatal assertion, so a cleared or half-connected table does not leak into
    // the next test.
    void TearDown() override
    {
        debug_hooks = debug;
        window_hooks = window;
        device_hooks = device;
        sound_script_hooks = sound;
        world_script_hooks = world;
        main_loop_hooks = loop;
    }
};

TEST_F(Connections, TheLinkedGameSetsEveryRequiredOne)
{
    debug_hooks = DebugHooks();
    window_hooks = WindowHooks();
    device_hooks = DeviceHooks();
    sound_script_hooks = SoundScriptHooks();
    world_script_hooks = WorldScriptHooks();
    // With these tables cleared together, the answer also fixes the search order: the debug hook
    // is looked at before the window, device, sound and world ones.
    EXPECT_STREQ(find_missing_connection(), "debug_hooks.close_all_systems") << "nothing is set before";
    connect_systems();
    EXPECT_EQ(find_missing_connection(), nullptr);
    // Nothing to compare here: with no connection missing, the call has to return instead of
    // stopping the program.
    check_connections();
}

TEST_F(Connections, AMissingOneStopsStartUpWithItsName)
{
    struct Case
    {
        const char *name;
        void (*remove)();
    } cases[] = {
        {"debug_hooks.close_all_systems", [] { debug_hooks.close_all_systems = nullptr; }},
        {"window_hooks.reset_device", [] { window_hooks.reset_device = nullptr; }},
        {"device_hooks.draw_frame", [] { device_hooks.draw_frame = nullptr; }},
        {"sound_script_hooks.wrap_centre", [] { sound_script_hooks.wrap_centre = nullptr; }},
        {"world_script_hooks.grab_scene_image", [] { world_script_hooks.grab_scene_image = nullptr; }},
        {"main_loop_hooks.update_tick", [] { main_loop_hooks.update_tick = nullptr; }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reconnects everything in each round, so the removed hook is the one gap. Without it the
        // second round would still report debug_hooks.close_all_systems, removed by the first.
        connect_systems();
        c.remove();
        EXPECT_STREQ(find_missing_connection(), c.name);
        EXPECT_FATAL(check_connections(), gd_test::fatal_text(std::string("missing connection: ") + c.name));
    }
}

} // namespace
