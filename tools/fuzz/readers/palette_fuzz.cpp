// libFuzzer entry for the palette table: the bytes are "gen/palettes.csv", loaded into a script VM's
// `world_palettes`; failures are script errors, and the table is walked after a load.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "squirrel/sqbind.h"
#include "stubs.h"
#include "terrain/palettes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static HSQUIRRELVM vm;
    if (!vm)
    {
        snprintf(app_path, sizeof(app_path), "%s/", fuzz_scratch().c_str());
        mkdir((fuzz_scratch() + "/gen").c_str(), 0700);
        vm = sq_open(1024);
    }
    if (size > (1u << 20))
        return 0;
    fuzz_write_file(fuzz_scratch() + "/gen/palettes.csv", data, size);
    try
    {
        load_world_palettes(vm);
    }
    catch (const sqbind::SquirrelError &)
    {
    }
    sq_pushroottable(vm);
    sq_pushstring(vm, "world_palettes", -1);
    if (SQ_SUCCEEDED(sq_get(vm, -2)))
    {
        sq_pushnull(vm);
        while (SQ_SUCCEEDED(sq_next(vm, -2)))
            sq_pop(vm, 2);
        sq_pop(vm, 2);
    }
    sq_pop(vm, 1);
    sq_collectgarbage(vm);
    return 0;
}
