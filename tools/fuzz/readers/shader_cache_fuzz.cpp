// libFuzzer entry for the compiled-shader cache reader: the bytes are the cache file of one shader; a cache
// that loads holds both stages, made here from their binaries by a stand-in device.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "render/d3d_shaders.h"
#include "stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started;
    if (!started)
    {
        snprintf(app_path, sizeof(app_path), "%s/", fuzz_scratch().c_str());
        mkdir((fuzz_scratch() + "/cache").c_str(), 0700);
        started = true;
    }
    if (size < 1 || size > (1u << 20))
        return 0;
    Shader s;
    memset((void *)&s, 0, sizeof(s)); // all-zero is an empty slot
    strcpy(s.name, "fuzz.sh");
    // The first byte picks a define list, so keys with and without defines are both taken.
    const char defines[] = "QUALITY\0" "1\0";
    if (data[0] & 1)
        memcpy(s.defines, defines, sizeof(defines));
    const std::string path = std::string(get_shader_cache_path(s.name, s.defines));
    fuzz_write_file(path, data + 1, size - 1);
    shader_compiler = (data[0] & 2) != 0;
    if (load_shader_cache(&s))
    {
        if (!s.vs || !s.ps)
            __builtin_trap();
        dev_release_program(s.vs);
        dev_release_program(s.ps);
    }
    return 0;
}
