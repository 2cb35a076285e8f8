// Sound test support: WAV fixtures written and read by hand, the headless device, levels of rendered audio.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sound/audioLayer.h"
#include "sound/sound.h"

namespace sound_test
{

// Frames per second, used as the default for tones and for turning milliseconds into frames.
static const int RATE = 44100;

// Low byte first, as WAV requires, whatever the byte order of the machine: 0x1234 becomes 34 12.
inline void put16(std::vector<unsigned char> &b, unsigned v)
{
    b.push_back(v & 255);
    b.push_back((v >> 8) & 255);
}
inline void put32(std::vector<unsigned char> &b, unsigned v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 16-bit PCM WAV of frames x chans; gen(frame, channel) gives -1 .. 1.
inline bool write_wav(const std::string &path, int frames, int chans, int rate,
                      const std::function<float(int, int)> &gen)
{
    std::vector<unsigned char> b;
    const unsigned data = unsigned(frames * chans * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The size field counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk and 8 of the
    // data chunk's header, then the samples.
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, unsigned(chans));
    put32(b, unsigned(rate));
    // Bytes per second, followed by bytes per frame; mono at 44100 gives 88200 and 2.
    put32(b, unsigned(rate * chans * 2));
    put16(b, unsigned(chans * 2));
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < chans; c++)
        {
            float v = gen(i, c);
            // Clamped before scaling so that the result fits 16 bits; the range is -32767 to
            // 32767.
            v = v > 1.f ? 1.f : (v < -1.f ? -1.f : v);
            put16(b, unsigned(int16_t(lrintf(v * 32767.f))) & 0xFFFF);
        }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool good = fwrite(b.data(), 1, b.size(), f) == b.size();
    // The file is closed even after a short write, and a failed close counts as failure because
    // buffered data may only reach the disk then.
    return fclose(f) == 0 && good;
}

// A steady tone of the given seconds.
inline bool write_tone(const std::string &path, float seconds, int chans = 1, int rate = RATE, float freq = 440.f,
                       float amp = 0.5f)
{
    // A fraction of a frame is dropped: 0.5 s at 44100 gives 22050 frames.
    return write_wav(path, int(seconds * rate), chans, rate, [&](int i, int) {
        return amp * sinf(2.f * float(M_PI) * freq * float(i) / float(rate));
    });
}

// The samples of a 32-bit float WAV as the layer writes it (interleaved); empty when it is not one.
inline std::vector<float> read_float_wav(const std::string &path, int *chans = nullptr, int *rate = nullptr)
{
    std::vector<float> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    auto u16 = [&](size_t p) { return unsigned(b[p] | (b[p + 1] << 8)); };
    auto u32 = [&](size_t p) { return u16(p) | (u16(p + 2) << 16); };
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4))
        return out;
    int ch = 0, rt = 0, bits = 0;
    // Walks the chunks, each an 8-byte header and its contents. The data chunk is taken only once
    // a fmt chunk has announced 32 bits, so fmt has to come first.
    for (size_t p = 12; p + 8 <= b.size();)
    {
        unsigned len = u32(p + 4);
        if (!memcmp(b.data() + p, "fmt ", 4) && p + 24 <= b.size())
        {
            // Contents begin at p + 8; channels, rate and bits lie 2, 4 and 14 bytes into them.
            ch = int(u16(p + 10));
            rt = int(u32(p + 12));
            bits = int(u16(p + 22));
        }
        else if (!memcmp(b.data() + p, "data", 4) && bits == 32)
        {
            // Limits the stated length to the bytes really present, so a cut-off file gives the
            // whole samples it still holds.
            size_t count = std::min<size_t>(len, b.size() - p - 8) / 4;
            out.resize(count);
            memcpy(out.data(), b.data() + p + 8, count * 4);
        }
        // Chunks are padded to an even length: one of 5 bytes advances by 8 + 5 + 1 = 14.
        p += 8 + len + (len & 1);
    }
    // Reached only for a RIFF/WAVE file; on the earlier returns the caller's variables keep their
    // values.
    if (chans)
        *chans = ch;
    if (rate)
        *rate = rt;
    return out;
}

// Stereo frames from the headless device.
inline std::vector<float> render(int frames)
{
    // One frame is a left and a right sample, so the buffer holds twice as many floats as frames.
    std::vector<float> out(size_t(frames) * 2);
    EXPECT_TRUE(aud_render(out.data(), frames));
    return out;
}

// Rounds to the nearest frame; 50 ms is 2205 frames.
inline int ms_frames(double ms)
{
    return int(lround(ms * RATE / 1000.0));
}

struct Level
{
    double left, right; // RMS
    double peak;
};

// The range counts frames, not floats, and excludes to. The default end is cut to the buffer's
// length, and an empty range returns zeros, which avoids dividing by zero below.
inline Level level(const std::vector<float> &st, size_t from = 0, size_t to = SIZE_MAX)
{
    Level l = {0, 0, 0};
    const size_t frames = st.size() / 2;
    to = std::min(to, frames);
    if (to <= from)
        return l;
    for (size_t i = from; i < to; i++)
    {
        l.left += double(st[2 * i]) * st[2 * i];
        l.right += double(st[2 * i + 1]) * st[2 * i + 1];
        l.peak = std::max({l.peak, double(fabsf(st[2 * i])), double(fabsf(st[2 * i + 1]))});
    }
    l.left = sqrt(l.left / double(to - from));
    l.right = sqrt(l.right / double(to - from));
    return l;
}

// mkdtemp replaces the X characters in place, so the template must be a writable array. Failure
// gives an empty string.
inline std::string make_temp_dir()
{
    char tmpl[] = "/tmp/gd-sound.XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

// The length test refuses an empty name and anything as short as "/tmp/", so a failed
// make_temp_dir removes nothing.
inline void remove_tree(const std::string &dir)
{
    if (dir.size() > 5)
        (void)!system(("rm -rf '" + dir + "'").c_str());
}

// The headless device opened through init_sound, a temporary folder for fixtures.
class HeadlessSound : public ::testing::Test
{
protected:
    std::string dir;

    // Headless mode has to be chosen before init_sound opens the device. A derived fixture must
    // call this first, since path() depends on dir.
    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        aud_set_headless(true);
        ASSERT_TRUE(init_sound(true));
        sound_stream_to_chain.store(0);
    }
    // GoogleTest runs this even when SetUp failed. The sound is closed before headless mode is
    // switched off and the folder removed.
    void TearDown() override
    {
        close_sound();
        aud_set_headless(false);
        remove_tree(dir);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

} // namespace sound_test
