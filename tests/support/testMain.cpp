// Entry point of every engine test executable: unattended settings, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // No message box may ever wait for a person during a test run.
    setenv("GD_NO_MSGBOX", "1", 0);
#ifdef GD_TEST_SOURCE_DIR
    setenv("GD_TEST_SOURCE_DIR", GD_TEST_SOURCE_DIR, 0);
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
