// libFuzzer entry for the TGA reader: read_tga over the bytes; an image that reads holds width x height pixels.
#include <cstdint>

#include "platform/streams.h"
#include "platform/tga.h"
#include "stubs.h"

GD_FUZZ_LOG_STUBS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    MemoryInputStream s(data, int(size));
    DynArray<uint32_t> px;
    int w = 0, h = 0;
    try
    {
        read_tga(s, w, h, px);
        if (px.size() != w * h)
            __builtin_trap();
        volatile uint32_t sum = 0;
        for (uint32_t v : px)
            sum = sum + v;
    }
    catch (const InputStream::Exception &)
    {
    }
    return 0;
}
