// libFuzzer entry for the settings store: the bytes are the store's file; every value is read, one is
// written, and the store must then read whole with that value.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "stubs.h"

GD_FUZZ_LOG_STUBS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir;
    if (dir.empty())
    {
        setenv("XDG_CONFIG_HOME", fuzz_scratch().c_str(), 1);
        dir = fuzz_scratch() + "/Quorvant Games";
        mkdir(dir.c_str(), 0700);
    }
    const std::string file = dir + "/Glimmerdeeps.reg";
    fuzz_write_file(file, data, size);
    int v = 0;
    char buf[64];
    for (const char *name : {"screen_wd", "flags", "gfx_quality", "a", ""})
    {
        (void)get_config_int(name, v);
        (void)get_config_str(name, buf, sizeof(buf));
    }
    if (!set_config_int("fuzz_value", 1234567))
        __builtin_trap();
    if (!get_config_int("fuzz_value", v) || v != 1234567)
        __builtin_trap();
    unlink((file + ".bad").c_str());
    return 0;
}
