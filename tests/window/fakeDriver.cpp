// Stands in for a display driver library that keeps a block until exit but is unloaded before it: the block's
// allocation then has a frame of no module.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void fake_driver_keep_block()
{
    static void *kept;
    kept = realloc(kept, 128);
}
