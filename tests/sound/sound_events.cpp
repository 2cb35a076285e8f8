// Every sound event played once through the game's own sound script and sounds, recorded to a WAV and measured.
#include "tests/sound/soundTestUtil.h"

#include "platform/platform.h"
#include "render/visualLog.h"
#include "sound/soundScript.h"

using namespace sound_test;

namespace
{

struct Segment
{
    int event;
    size_t from, to; // frames of the recording
};

// dB of the loudest 100 ms window and of the first 200 ms, over both channels.
struct Measure
{
    double loudest_db, onset_db, peak;
};

Measure measure(const std::vector<float> &st, const Segment &s)
{
    const size_t win = size_t(ms_frames(100));
    Measure m = {-200, -200, 0};
    for (size_t a = s.from; a + win <= s.to; a += win / 2)
    {
        Level l = level(st, a, a + win);
        m.loudest_db = std::max(m.loudest_db, 20 * log10(std::max(l.left, l.right) + 1e-12));
    }
    Level on = level(st, s.from, s.from + size_t(ms_frames(200)));
    m.onset_db = 20 * log10(std::max(on.left, on.right) + 1e-12);
    m.peak = level(st, s.from, s.to).peak;
    return m;
}

class SoundEvents : public HeadlessSound
{
protected:
    char saved_app_path[260];

    void SetUp() override
    {
        HeadlessSound::SetUp();
        memcpy(saved_app_path, app_path, sizeof(app_path));
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        snprintf(app_path, sizeof(app_path), "%s/bin/", src);
        set_error_message(nullptr);
    }
    void TearDown() override
    {
        close_sound_script();
        memcpy(app_path, saved_app_path, sizeof(app_path));
        HeadlessSound::TearDown();
    }

    // A game's update ticks of sound while ms pass.
    void ticks(int ms)
    {
        for (int t = 0; t < ms; t += 50)
        {
            render(ms_frames(50));
            update_tracked_3d_sounds(vec4f(0, 0, 0, 1));
            update_music_chaining();
            apply_3d_sound();
        }
    }
};

} // namespace

TEST_F(SoundEvents, EveryEventSoundsAtASaneLevelWithoutClipping)
{
    const std::string wav = path("events.wav");
    ASSERT_TRUE(aud_set_wav_output(wav.c_str()));
    set_listener_3d_factors(1, 1, 1);
    set_listener_pos(vec4f(0, 0, 0, 1), v_zero(), vec4f(0, 0, 1, 0), vec4f(0, 1, 0, 0));
    apply_3d_sound();
    init_sound_script("sound/sound.nut");
    ASSERT_FALSE(has_error_message()) << get_error_message();
    ASSERT_EQ(sound_streams.count, 3) << "three music tracks";
    ASSERT_EQ(sound_samples.count, NUM_SOUND_EVENTS - 1) << "a sample for every event but the menu's music";

    // The effects alone: the music plays on, unheard.
    set_global_stream_volume(0);
    std::vector<Segment> segs;
    for (int e = 0; e < NUM_SOUND_EVENTS; e++)
    {
        if (e == SE_MAIN_MENU)
            continue;
        const size_t from = size_t(aud_get_mix_clock());
        // In front of the listener, inside every sample's full-volume distance.
        unsigned ch = play_sound_event(e, vec4f(0, 1, 2.5f, 1), v_zero());
        EXPECT_NE(ch, 0u) << sound_event_name[e];
        apply_3d_sound();
        ticks(3000);
        stop_all_sounds();
        fade_out_and_stop_sound(ch, 10);
        segs.push_back({e, from, size_t(aud_get_mix_clock())});
        ticks(300);
    }

    // The menu brings back its own piece: move the music on to the next one first, as its end would.
    set_global_stream_volume(10000);
    sound_stream_to_chain.store(sound_streams[0]);
    ticks(2500);
    const size_t from = size_t(aud_get_mix_clock());
    unsigned menu = play_sound_event(SE_MAIN_MENU);
    EXPECT_EQ(menu, sound_streams[0]);
    ticks(4000);
    segs.push_back({SE_MAIN_MENU, from, size_t(aud_get_mix_clock())});
    EXPECT_TRUE(is_sound_playing(menu));
    EXPECT_FALSE(has_error_message()) << get_error_message();
    ASSERT_TRUE(aud_set_wav_output(nullptr));

    int chans = 0, rate = 0;
    std::vector<float> rec = read_float_wav(wav, &chans, &rate);
    ASSERT_EQ(chans, 2);
    ASSERT_EQ(rate, RATE);
    ASSERT_GE(rec.size() / 2, segs.back().to);
    for (const Segment &s : segs)
    {
        Measure m = measure(rec, s);
        const char *name = sound_event_name[s.event];
        printf("  %-20s loudest %6.1f dB, first 200 ms %6.1f dB, peak %.3f\n", name, m.loudest_db, m.onset_db, m.peak);
        EXPECT_GT(m.loudest_db, -30.0) << name << " is hardly heard";
        EXPECT_LT(m.loudest_db, -3.0) << name << " is too loud";
        EXPECT_GT(m.onset_db, -50.0) << name << " does not start when played";
        EXPECT_LT(m.peak, 1.0) << name << " clips";
    }
}
