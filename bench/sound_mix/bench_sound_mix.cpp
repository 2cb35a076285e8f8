// Mixing cost: 64 looping 3D channels moving around the listener, mixed on the headless device at 44100 Hz.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "misc/rnd.h"
#include "sound/audioLayer.h"
#include "sound/sound.h"

// Writes a two-second loop to a temporary WAV file, plays it on 64 channels circling the listener
// and measures the CPU time this takes. Each of the 400 ticks has two timed spans: moving the
// listener and channels with the commit, then rendering the tick's samples. The clock counts the
// calling thread alone, so waiting and work on other threads stay out of both figures. The file
// and its folder are removed after the sound system is closed.
static double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

static void put(std::vector<unsigned char> &b, unsigned v, int bytes)
{
    // Lowest byte first, as WAV fields are little-endian: 44100 (0xAC44) in 4 bytes becomes 44 AC
    // 00 00.
    for (int i = 0; i < bytes; i++)
        b.push_back((v >> (8 * i)) & 255);
}

// Two seconds of mono noise and tone, 16-bit, so every voice has real work to resample and pan.
static bool write_fixture(const std::string &path)
{
    const int rate = 44100, n = rate * 2;
    std::vector<unsigned char> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 36 of header plus 176400 of samples gives
    // 176436.
    put(b, 36 + n * 2, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(b, 16, 4), put(b, 1, 2), put(b, 1, 2), put(b, rate, 4), put(b, rate * 2, 4), put(b, 2, 2), put(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(b, n * 2, 4);
    uint64_t seed = 1;
    for (int i = 0; i < n; i++)
    {
        float v = 0.3f * sinf(2.f * 3.14159265f * 220.f * float(i) / rate) + 0.2f * float(rnd_signed(seed));
        put(b, unsigned(int(v * 32767.f)) & 0xFFFF, 2);
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first in the test, so the file is closed even after a short write, and a failed
    // final flush also returns false.
    return fclose(f) == 0 && ok;
}

int main()
{
    const int channels = 64, rate = 44100, seconds = 20, tick = rate / 20;
    char dir[] = "/tmp/gd-sound-bench.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string path = std::string(dir) + "/loop.wav";
    if (!write_fixture(path))
        return 1;

    aud_set_headless(true);
    if (!init_sound(true))
        return 1;
    set_listener_3d_factors(1, 1, 1);
    unsigned s = load_sound_sample(path.c_str(), channels, SNDF_3D | SNDF_LOOP, 1, 0, 0);
    std::vector<unsigned> ch;
    uint64_t seed = 7;
    for (int i = 0; i < channels; i++)
    {
        unsigned c = get_sound_sample_channel(s, false);
        set_sound_3d_params(c, 4.f, 256.f);
        set_relative_sound_pos(c, float(rnd_float(seed)));
        play_sound(c, true);
        ch.push_back(c);
    }

    // Two floats for each of the tick's 2205 frames; 400 such ticks make the 20 seconds.
    std::vector<float> out(size_t(tick) * 2);
    double mix = 0, updates = 0;
    for (int t = 0; t < seconds * 20; t++)
    {
        // One update tick: every channel moves on its circle, the listener turns, then the commit.
        double u0 = thread_seconds();
        float a = float(t) * 0.05f;
        set_listener_pos(v_zero(), v_zero(), vec4f(sinf(a * 0.2f), 0, cosf(a * 0.2f), 0), vec4f(0, 1, 0, 0));
        for (int i = 0; i < channels; i++)
        {
            // Radii run from 5 to 99.5 and the angular factor from 0.2 to 0.83, so the channels
            // keep changing places relative to each other.
            float r = 5.f + float(i) * 1.5f, w = a * (0.2f + 0.01f * float(i)) + float(i);
            set_sound_3d_pos(ch[size_t(i)], vec4f(r * cosf(w), 2.f, r * sinf(w), 1), vec4f(-r * sinf(w), 0, r * cosf(w), 0));
        }
        apply_3d_sound();
        // One reading ends the update span and starts the mixing span.
        double m0 = thread_seconds();
        aud_render(out.data(), tick);
        double m1 = thread_seconds();
        updates += m0 - u0;
        mix += m1 - m0;
    }
    int playing = 0;
    for (unsigned c : ch)
        playing += is_sound_playing(c);
    close_sound();
    unlink(path.c_str());
    rmdir(dir);

    printf("sound mix: %d of %d 3D channels playing, %d s of 44100 Hz stereo\n", playing, channels, seconds);
    // 0.1 s of CPU over the 20 s would print as 5.00 ms and 0.50%.
    printf("  mixing:  %.2f ms per second of sound = %.2f%% of one core\n", mix * 1000.0 / seconds,
           mix * 100.0 / seconds);
    printf("  3D updates and commits at 20 per second: %.3f ms per second = %.3f%% of one core\n",
           updates * 1000.0 / seconds, updates * 100.0 / seconds);
    return 0;
}
