// Directory watch: changes anywhere below the application directory are read and dropped, never waited for.
#include "platform/dirWatch.h"

#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

// Points app_path at a temporary tree and follows one watch from init through polls to close, then
// tries an empty path. The subfolder is created before init_dir_watch, and the old path is put
// back at the end because app_path is shared with the rest of the program.
TEST(DirWatch, DrainsChangesOfTheTreeWithoutWaiting)
{
    char saved[260];
    memcpy(saved, app_path, sizeof(saved));
    char tmpl[] = "/tmp/gd_watch_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string root = tmpl;
    ASSERT_EQ(mkdir((root + "/gen").c_str(), 0700), 0);
    snprintf(app_path, sizeof(app_path), "%s/", root.c_str());

    init_dir_watch();
    EXPECT_EQ(poll_dir_watch(), 0) << "nothing changed yet";
    FILE *f = fopen((root + "/gen/main.nut").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("// changed\n", f);
    fclose(f);
    EXPECT_GT(poll_dir_watch(), 0) << "a change in a subfolder is seen";
    EXPECT_EQ(poll_dir_watch(), 0) << "and dropped";
    close_dir_watch();
    // This change comes after the close, so a result of 0 means that no watch is left; the second
    // close must be harmless.
    f = fopen((root + "/top.txt").c_str(), "w");
    fclose(f);
    EXPECT_EQ(poll_dir_watch(), 0) << "closed";
    close_dir_watch();

    app_path[0] = 0;
    init_dir_watch();
    EXPECT_EQ(poll_dir_watch(), 0) << "no application directory, no watch";
    close_dir_watch();

    memcpy(app_path, saved, sizeof(saved));
    ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}
