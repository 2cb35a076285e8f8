// Entry point of every engine test executable: unattended settings, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#ifdef GD_ENGINE_LINKED
#include "game/connections.h"
#include "terrain/worldScript.h"
#endif

int main(int argc, char **argv)
{
    // No message box may ever wait for a person during a test run.
    setenv("GD_NO_MSGBOX", "1", 0);
    // No script call is cut off for the time it takes on a loaded machine or in a sanitized build; the tests of
    // the limit set their own.
    setenv("GD_SCRIPT_TIME_LIMIT", "0", 0);
#ifdef GD_TEST_SOURCE_DIR
    setenv("GD_TEST_SOURCE_DIR", GD_TEST_SOURCE_DIR, 0);
#endif
    // The program's own connections, as its start-up makes them: fatal errors close every system, the window
    // resets the device, the device calls the host after a reset and for the frame. The world script's calls
    // are left to the fixtures that generate worlds, which set what they use.
#ifdef GD_ENGINE_LINKED
    connect_systems();
    world_script_hooks = WorldScriptHooks();
#endif
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The display rig reads the result here when the leak check at exit replaces the exit code.
    if (const char *status = getenv("GD_TEST_STATUS_FILE"))
        if (FILE *f = fopen(status, "w"))
        {
            fprintf(f, "%d\n", result);
            fclose(f);
        }
    return result;
}
