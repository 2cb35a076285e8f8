// libFuzzer entry for the DDS parser: a file that parses has every level it declares inside its bytes; they
// are copied out level by level as the texture loader does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/dds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    DdsImage img;
    if (!parse_dds(data, int(size), img))
        return 0;
    if (img.width < 1 || img.height < 1 || img.levels < 1 || img.data < data)
        __builtin_trap();
    const uint8_t *p = img.data;
    int w = img.width, h = img.height;
    std::vector<uint8_t> level;
    for (int i = 0; i < img.levels; i++)
    {
        const int n = dds_level_size(img.format, w, h);
        if (n <= 0 || (i == 0 && n != img.first_level_size) || p + n > data + size)
            __builtin_trap();
        level.assign(p, p + n);
        p += n;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return 0;
}
