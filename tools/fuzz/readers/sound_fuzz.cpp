// libFuzzer entry for the sound-file readers of the audio layer on its headless device: the bytes as a sample
// file (read at a first-byte-chosen offset, in 2D or 3D) and as a looped memory stream; whatever loads is
// played and mixed for a while, then freed.
#include <cstdint>
#include <string>
#include <vector>

#include "sound/audioLayer.h"
#include "stubs.h"

GD_FUZZ_LOG_STUBS

static void mix(int blocks)
{
    static std::vector<float> out(2 * 1024);
    for (int i = 0; i < blocks; i++)
        aud_render(out.data(), 1024);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started;
    if (!started)
    {
        aud_set_headless(true);
        if (!aud_init(AUD_DEVICE_HEADLESS, 44100, AUD_INIT_3D))
            abort();
        started = true;
    }
    if (size < 1 || size > (1u << 20))
        return 0;
    const std::string path = fuzz_scratch() + "/sound.bin";
    fuzz_write_file(path, data, size);
    const uint64_t offset = data[0] & 3;
    const uint32_t flags = (data[0] & 4) ? AUD_SAMPLE_3D : 0;
    if (AudHandle s = aud_sample_load(path.c_str(), offset, 0, 2, flags | AUD_SAMPLE_VAM))
    {
        if (AudHandle c = aud_sample_get_channel(s, false))
        {
            aud_channel_play(c, true);
            mix(3);
            aud_channel_set_position(c, aud_channel_get_length(c) / 2);
            mix(1);
        }
        aud_sample_free(s);
    }
    // The stream reads the caller's memory while it lives.
    std::vector<uint8_t> copy(data, data + size);
    if (AudHandle st = aud_stream_create_memory(copy.data(), copy.size(), AUD_SAMPLE_FLOAT | AUD_SAMPLE_LOOP))
    {
        aud_channel_play(st, false);
        mix(4);
        aud_channel_set_position(st, 0);
        mix(1);
        aud_stream_free(st);
    }
    return 0;
}
