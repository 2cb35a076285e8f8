// A test that passes but leaks a block of its own: under the display rig of a sanitized build the run must fail.
#include <gtest/gtest.h>

int *volatile leak_probe_block;

TEST(LeakProbe, LeaksABlockOfItsOwn)
{
    leak_probe_block = new int[16];
    leak_probe_block = nullptr;
    SUCCEED();
}
