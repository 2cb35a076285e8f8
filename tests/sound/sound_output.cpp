// Audio output on the headless device: streams and their callbacks, fades, overrides, 3D and the commit.
#include "misc/heap.h"
#include "tests/sound/soundTestUtil.h"

#include <chrono>

#include "misc/utils.h"

using namespace sound_test;

// Drives the game's sound layer on a device that mixes on demand, so a test decides how much time
// passes: render() advances the mix by a number of frames and returns what was heard. Most of the
// cases write a small WAV, load it as a sample or stream, play it, render and then check handles,
// positions or measured levels. Samples hand out channels through get_sound_sample_channel, while
// a stream's handle is played directly. Stream ends arrive in the shared word
// sound_stream_to_chain, which a test reads and clears with exchange(0). The last two tests set up
// the device themselves, one of them on the real clock.
class SoundOutput : public HeadlessSound
{
};

// Converts the channel's byte position with the channel's own format, so a fixture written at 8000
// Hz and one at the mixer's rate can both be compared in seconds.
static double heard_seconds(unsigned ch)
{
    return aud_channel_bytes_to_seconds(ch, aud_channel_get_position(ch));
}

TEST_F(SoundOutput, LoopedStreamGoesOnFromTheLoopPointAndOnceOnlyWithout)
{
    // 15 s at a low rate keeps the fixture small; the mixer resamples it.
    ASSERT_TRUE(write_tone(path("m.wav"), 15.f, 1, 8000));
    // The second argument is the loop point in seconds, and -1 asks for no loop. From 12.5 s to
    // the end at 15 s leaves a lap of 2.5 s.
    unsigned looped = load_sound_stream(path("m.wav").c_str(), 12.5, 0, 0, 0);
    unsigned once = load_sound_stream(path("m.wav").c_str(), -1, 0, 0, 0);
    ASSERT_NE(looped, 0u);
    ASSERT_NE(once, 0u);
    EXPECT_NEAR(aud_channel_bytes_to_seconds(looped, aud_channel_get_length(looped)), 15.0, 1e-6);
    ASSERT_TRUE(play_sound(looped, true));
    ASSERT_TRUE(play_sound(once, true));

    render(ms_frames(14000));
    EXPECT_NEAR(heard_seconds(looped), 14.0, 0.02);
    // In all 16 s have now been mixed from a 15 s file. The looped stream used the extra second
    // from 12.5 s on and stands at 13.5 s, while the other stopped and keeps its end position of
    // 15 s.
    render(ms_frames(2000)); // 1 s past the end
    EXPECT_NEAR(heard_seconds(looped), 13.5, 0.02);
    EXPECT_TRUE(is_sound_playing(looped));
    EXPECT_FALSE(is_sound_playing(once));
    EXPECT_NEAR(heard_seconds(once), 15.0, 1e-6);

    // Round and round: 2.5 s per lap after the first pass.
    render(ms_frames(2500 * 3));
    // Three whole laps are 7.5 s, so the position must come back to the same 13.5 s. An error in
    // the loop length would add up over the laps and show here.
    EXPECT_NEAR(heard_seconds(looped), 13.5, 0.02);
    std::vector<float> tail = render(ms_frames(500));
    EXPECT_GT(level(tail).left, 0.1) << "the loop is heard, not silence";
}

TEST_F(SoundOutput, ChainedStreamPostsEachEndOnce)
{
    // One second of sound makes the times below easy to follow: nothing may be posted after 700
    // ms, and the end must be there after 1200 ms. The gap leaves room for decoding ahead of what
    // is heard.
    ASSERT_TRUE(write_tone(path("c.wav"), 1.f, 2, 8000));
    unsigned once = load_sound_stream(path("c.wav").c_str(), -1, SNDF_CHAINED, 0, 0);
    unsigned lap = load_sound_stream(path("c.wav").c_str(), -1, SNDF_CHAINED | SNDF_LOOP, 0, 0);
    ASSERT_NE(once, 0u);
    ASSERT_NE(lap, 0u);

    // The end is posted when it is decoded, a little before it is heard.
    ASSERT_TRUE(play_sound(once, true));
    render(ms_frames(700));
    EXPECT_EQ(sound_stream_to_chain.load(), 0u);
    render(ms_frames(500));
    // The exchange takes the handle and clears the word in one step. The later load can then tell
    // a second post for the same end from the first one still lying there.
    EXPECT_EQ(sound_stream_to_chain.exchange(0), once);
    render(ms_frames(3000));
    EXPECT_EQ(sound_stream_to_chain.load(), 0u) << "a stream that ended posts nothing more";
    EXPECT_FALSE(is_sound_playing(once));

    ASSERT_TRUE(play_sound(lap, true));
    int ends = 0;
    for (int i = 0; i < 40; i++) // 4 s in steps of 100 ms: four ends
    {
        // Polling every 100 ms is much shorter than the 1 s lap. The word holds one handle, so
        // polling slower than the laps would let a new end overwrite the last and the count would
        // come out too low.
        render(ms_frames(100));
        if (sound_stream_to_chain.exchange(0) == lap)
            ends++;
    }
    EXPECT_EQ(ends, 4);
    EXPECT_TRUE(is_sound_playing(lap));
}

// Covers a missing file, offsets at the end, far past it and before the start, a size larger than
// the file, and content that is no sound. Each load must return 0, print exactly one line and
// leave the number of live heap blocks as it was.
TEST_F(SoundOutput, StreamLoadFailuresAreLoggedAndLeaveNothing)
{
    ASSERT_TRUE(write_tone(path("s.wav"), 0.1f, 1));
    // A 44-byte header and 4410 mono frames of two bytes make 8864 bytes. That is the first offset
    // with nothing left to read, so the case using it tests the exact boundary.
    const long long file_len = 44 + 2 * 4410;
    ASSERT_TRUE(write_wav(path("noise.wav"), 10, 1, RATE, [](int, int) { return 0.f; }));
    FILE *f = fopen(path("junk.bin").c_str(), "wb");
    fputs("this is no sound file at all, just text", f);
    fclose(f);

    struct Case
    {
        // The offset is 64 bits wide because one case lies 5000000000 bytes past the end. Cut to
        // 32 bits, it could turn into another offset and the message would show the wrong number.
        const char *file;
        int64_t offset, size;
        std::string log;
    } cases[] = {
        {"missing.wav", 0, 0, "failed to open stream file '%s'"},
        {"s.wav", file_len, 0, "invalid offset " + std::to_string(file_len) + " for '%s'"},
        {"s.wav", file_len + 5000000000LL, 0, "invalid offset " + std::to_string(file_len + 5000000000LL) + " for '%s'"},
        {"s.wav", -4, 100, "invalid offset -4 for '%s'"},
        {"s.wav", 0, file_len + 1, "error reading stream file '%s'"},
        {"junk.bin", 0, 0, "error creating stream from '%s'"},
    };
    // The count is taken after the fixtures are written and before the first load, so a difference
    // inside the loop comes from a failed load that kept its file copy.
    const long long blocks = heap_live_blocks();
    for (const Case &c : cases)
    {
        std::string p = path(c.file);
        ::testing::internal::CaptureStdout();
        unsigned s = load_sound_stream(p.c_str(), -1, 0, c.offset, c.size);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string want = c.log;
        want.replace(want.find("%s"), 2, p);
        EXPECT_EQ(s, 0u) << c.file << " " << c.offset;
        EXPECT_EQ(out, want + "\n") << c.file << " " << c.offset;
        EXPECT_EQ(heap_live_blocks(), blocks) << c.file << " " << c.offset;
    }
}

// A header whose sample rate no sound has (here 1 GHz, as in a damaged file) is refused at once, as sample
// and as stream, instead of sizing buffers and the stream's lead by gigabytes.
TEST_F(SoundOutput, FilesWithAnImpossibleSampleRateAreRefused)
{
    // The values lie on both sides of what is accepted: 999 is too low, 400000 and 1000000000 are
    // too high. The 192000 Hz file after the loop must still load, so an upper limit has to stay
    // between 192000 and 400000.
    for (int rate : {1000000000, 999, 400000})
    {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(write_wav(path("rate.wav"), 4410, 1, rate, [](int i, int) { return (i % 50) / 50.f; }));
        EXPECT_EQ(aud_sample_load(path("rate.wav").c_str(), 0, 0, 1, 0), 0u);
        FILE *f = fopen(path("rate.wav").c_str(), "rb");
        ASSERT_TRUE(f);
        // The whole file, header included, is handed over from memory: 44 + 2 * 4410 bytes. This
        // takes the stream path through the same header that the sample load above has just
        // refused.
        std::vector<unsigned char> bytes(44 + 2 * 4410);
        ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
        EXPECT_EQ(aud_stream_create_memory(bytes.data(), bytes.size(), AUD_SAMPLE_FLOAT | AUD_SAMPLE_LOOP), 0u);
    }
    ASSERT_TRUE(write_wav(path("ok.wav"), 4410, 1, 192000, [](int, int) { return 0.f; }));
    AudHandle s = aud_sample_load(path("ok.wav").c_str(), 0, 0, 1, 0);
    EXPECT_NE(s, 0u) << "a high but real rate";
    aud_sample_free(s);
}

// A looped stream of two frames is fed a bounded number of buffers at a time: its end syncs run tens of
// times per mixed block, not thousands.
TEST_F(SoundOutput, ATinyLoopedStreamIsFedBoundedWork)
{
    ASSERT_TRUE(write_wav(path("tiny.wav"), 2, 1, RATE, [](int i, int) { return i ? 0.5f : -0.5f; }));
    FILE *f = fopen(path("tiny.wav").c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<unsigned char> bytes(44 + 4);
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    AudHandle st = aud_stream_create_memory(bytes.data(), bytes.size(), AUD_SAMPLE_FLOAT | AUD_SAMPLE_LOOP);
    ASSERT_NE(st, 0u);
    // A lambda without captures is needed to pass as a plain callback, so the counter can't be a
    // captured local. Being static it keeps its value between runs in one process, hence the reset
    // on the next line.
    static int ends;
    ends = 0;
    aud_channel_set_sync(st, AUD_SYNC_END | AUD_SYNC_MIXTIME, 0, [](AudHandle, AudHandle, uint32_t, void *) { ends++; },
                         nullptr);
    ASSERT_TRUE(aud_channel_play(st, false));
    render(1024);
    EXPECT_GT(ends, 0);
    EXPECT_LT(ends, 1000) << "end syncs in the first feeds";
    aud_stream_free(st);
}

// Each stream owns one heap block, the copy of its file, for as long as it lives. Two loads add
// two blocks, freeing one takes the count down by one, and closing the device must release the
// other even though its stream is still playing.
TEST_F(SoundOutput, FileCopyIsReleasedByFreeAndByClose)
{
    ASSERT_TRUE(write_tone(path("m.wav"), 0.5f, 2, 22050));
    const long long blocks = heap_live_blocks();
    unsigned a = load_sound_stream(path("m.wav").c_str(), 0.1, SNDF_CHAINED, 0, 0);
    unsigned b = load_sound_stream(path("m.wav").c_str(), -1, 0, 0, 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(heap_live_blocks(), blocks + 2);
    ASSERT_TRUE(play_sound(a, true));
    render(ms_frames(100));
    EXPECT_TRUE(free_sound_stream(a));
    EXPECT_EQ(heap_live_blocks(), blocks + 1);
    EXPECT_FALSE(free_sound_stream(a)) << "a freed handle stays dead";
    EXPECT_FALSE(play_sound(a, true));

    ASSERT_TRUE(play_sound(b, false));
    close_sound();
    EXPECT_EQ(heap_live_blocks(), blocks) << "close frees the streams and with them their copies";
    EXPECT_FALSE(is_sound_playing(b));
    ASSERT_TRUE(init_sound(true)); // for TearDown
}

TEST_F(SoundOutput, FadeStopsOnTime)
{
    ASSERT_TRUE(write_tone(path("t.wav"), 1.f));
    unsigned s = load_sound_sample(path("t.wav").c_str(), 4, SNDF_LOOP, 1, 0, 0);
    ASSERT_NE(s, 0u);

    unsigned now = get_sound_sample_channel(s, false);
    ASSERT_TRUE(play_sound(now, true));
    render(ms_frames(20));
    // A fade of 0 ms stops the channel inside the call. Nothing is rendered before the next check,
    // so a stop left to the mixer would fail it.
    EXPECT_TRUE(fade_out_and_stop_sound(now, 0));
    EXPECT_FALSE(is_sound_playing(now));

    unsigned fade = get_sound_sample_channel(s, false);
    ASSERT_TRUE(play_sound(fade, true));
    render(ms_frames(20));
    ASSERT_TRUE(fade_out_and_stop_sound(fade, 10));
    // One frame less than the fade is rendered, so the channel must still be playing. The single
    // frame rendered further down completes the 10 ms and must stop it, which pins the end of the
    // fade to the exact frame.
    std::vector<float> during = render(ms_frames(10) - 1);
    EXPECT_TRUE(is_sound_playing(fade));
    // The buffer holds left and right in turn, so size() / 2 is its number of frames. The first
    // 100 frames are compared with the last 100, and the level must have dropped to less than a
    // third.
    EXPECT_GT(level(during, 0, 100).left, 3 * level(during, during.size() / 2 - 100).left) << "fading down";
    render(1);
    EXPECT_FALSE(is_sound_playing(fade)) << "stopped exactly 10 ms after the fade began";
    EXPECT_LT(level(render(ms_frames(20))).peak, 1e-4);

    // A slide that does not end in a stop leaves the channel playing at the new volume.
    unsigned slide = get_sound_sample_channel(s, false);
    ASSERT_TRUE(play_sound(slide, true));
    ASSERT_TRUE(slide_sound_volume(slide, 0.25f, 50));
    // The slide takes 50 ms and 60 ms are rendered, so the volume must have arrived at exactly
    // 0.25 rather than be near it.
    render(ms_frames(60));
    float v = 0;
    ASSERT_TRUE(aud_channel_get_attribute(slide, AUD_ATTRIB_VOL, &v));
    EXPECT_FLOAT_EQ(v, 0.25f);
    EXPECT_TRUE(is_sound_playing(slide));
}

// The sample has three channels and all are busy, so the fourth request must take one over or
// fail, depending on the override kind. Kinds 1 and 4 take the farthest in 3D and the oldest in
// 2D, kind 2 the quietest and kind 3 the oldest. Kinds 0 and 5 give 0 and leave all three playing.
TEST_F(SoundOutput, OverrideKinds)
{
    // Three busy channels: A oldest, half volume, 50 away; B middle, quietest, 10 away; C newest, loudest, 100 away.
    ASSERT_TRUE(write_tone(path("t.wav"), 1.f));
    struct Case
    {
        int kind;
        bool is3d;
        int taken; // 0 A, 1 B, 2 C, -1 none
    } cases[] = {
        {1, true, 2}, {1, false, 0}, {2, true, 1}, {2, false, 1}, {3, true, 0},
        {4, true, 2}, {4, false, 0}, {0, true, -1}, {5, false, -1},
    };
    const float vols[3] = {0.5f, 0.1f, 1.f};
    const float dist[3] = {50.f, 10.f, 100.f};
    for (const Case &c : cases)
    {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.is3d ? " 3d" : " 2d"));
        unsigned s = load_sound_sample(path("t.wav").c_str(), 3, SNDF_LOOP | (c.is3d ? SNDF_3D : 0), c.kind, 0, 0);
        ASSERT_NE(s, 0u);
        unsigned ch[3];
        for (int i = 0; i < 3; i++)
        {
            ch[i] = get_sound_sample_channel(s, false);
            ASSERT_NE(ch[i], 0u);
            set_sound_volume(ch[i], vols[i]);
            if (c.is3d)
                set_sound_3d_pos(ch[i], vec4f(dist[i], 0, 0, 1));
            ASSERT_TRUE(play_sound(ch[i], true));
            // A few frames between the starts give the channels different ages. Started in the
            // same instant, they would leave no oldest one for the kinds that choose by age.
            render(64);
        }
        unsigned got = get_sound_sample_channel(s, false);
        if (c.taken < 0)
            EXPECT_EQ(got, 0u);
        else
        {
            ASSERT_NE(got, 0u);
            for (int i = 0; i < 3; i++)
            {
                // Whoever still holds the old handle must not be able to steer the new sound, so a
                // takeover retires that handle. It then reads as not playing, and asking for its
                // position fails.
                EXPECT_NE(got, ch[i]) << "a taken-over channel gets a new handle";
                EXPECT_EQ(is_sound_playing(ch[i]), i != c.taken) << i;
            }
            vec4f p;
            EXPECT_EQ(get_sound_3d_pos(ch[c.taken], p), false);
        }
        EXPECT_TRUE(free_sound_sample(s));
        for (unsigned h : ch)
            EXPECT_FALSE(is_sound_playing(h));
    }
}

TEST_F(SoundOutput, StoppedChannelIsReusedAndFreedOneFails)
{
    ASSERT_TRUE(write_tone(path("t.wav"), 0.05f));
    unsigned s = load_sound_sample(path("t.wav").c_str(), 1, SNDF_3D, 1, 0, 0);
    unsigned a = get_sound_sample_channel(s, false);
    ASSERT_NE(a, 0u);
    ASSERT_TRUE(play_sound(a, true));
    render(ms_frames(100)); // plays out
    EXPECT_FALSE(is_sound_playing(a));
    // A channel that has played out is handed out again under the same handle, unlike one taken
    // over while playing. Code that remembers handles has to expect the same value twice here.
    EXPECT_EQ(get_sound_sample_channel(s, false), a);
    vec4f p;
    EXPECT_TRUE(get_sound_3d_pos(a, p));
    free_sound_sample(s);
    EXPECT_FALSE(get_sound_3d_pos(a, p));
    // Loading the same file with the same settings right after the free is the likeliest way to
    // get an old number back. Both the sample and its channel must still be new, so a stale handle
    // can't reach the new sound.
    unsigned s2 = load_sound_sample(path("t.wav").c_str(), 1, SNDF_3D, 1, 0, 0);
    EXPECT_NE(s2, s);
    EXPECT_NE(get_sound_sample_channel(s2, false), a) << "handles are never handed out twice";
}

TEST_F(SoundOutput, ASeekBeforePlayIsWhereItStarts)
{
    // The land sounds start at a random point: a seek on a stopped channel holds through a restarting play.
    ASSERT_TRUE(write_tone(path("t.wav"), 2.f));
    unsigned s = load_sound_sample(path("t.wav").c_str(), 1, SNDF_3D | SNDF_LOOP, 1, 0, 0);
    // The same rules are checked on a sample's channel and on a stream, since the seek has to hold
    // for both kinds.
    unsigned channels[2] = {get_sound_sample_channel(s, false), load_sound_stream(path("t.wav").c_str(), -1, 0, 0, 0)};
    for (unsigned ch : channels)
    {
        ASSERT_TRUE(set_relative_sound_pos(ch, 0.5f));
        ASSERT_TRUE(play_sound(ch, true));
        render(ms_frames(10));
        // Half of the 2 s file is 1.0 s, and the 10 ms rendered make 1.01 s. Had the restarting
        // play dropped the seek, the position would be 0.01 s, as it is after the second play.
        EXPECT_NEAR(heard_seconds(ch), 1.01, 0.002) << ch;
        ASSERT_TRUE(play_sound(ch, true)); // while playing, a restart is from the start
        render(ms_frames(10));
        EXPECT_NEAR(heard_seconds(ch), 0.01, 0.002) << ch;
        EXPECT_FALSE(set_relative_sound_pos(ch, 1.f)) << "the end is no place to be";
    }
}

TEST_F(SoundOutput, ThreeDChangesWaitForTheCommit)
{
    ASSERT_TRUE(write_tone(path("t.wav"), 1.f));
    unsigned s = load_sound_sample(path("t.wav").c_str(), 1, SNDF_3D | SNDF_LOOP, 1, 0, 0);
    unsigned ch = get_sound_sample_channel(s, false);
    set_listener_pos(vec4f(0, 0, 0, 1), v_zero(), vec4f(0, 0, 1, 0), vec4f(0, 1, 0, 0));
    // The listener is committed before the channel is set up. The channel's own position needs no
    // commit for its first sound, because the play below already uses it.
    apply_3d_sound();
    set_sound_3d_params(ch, 1.f, 1000.f);
    set_sound_3d_pos(ch, vec4f(10, 0, 0, 1));
    ASSERT_TRUE(play_sound(ch, true)); // a channel that starts is heard where it was put
    render(ms_frames(30));
    Level right = level(render(ms_frames(50)));
    EXPECT_GT(right.right, 2 * right.left);

    set_sound_3d_pos(ch, vec4f(-10, 0, 0, 1));
    // The first 30 ms after a change are rendered and dropped, so the 50 ms that are measured hold
    // the settled level and not the passage from the old one.
    render(ms_frames(30));
    Level still = level(render(ms_frames(50)));
    EXPECT_GT(still.right, 2 * still.left) << "not moved before the commit";
    vec4f p;
    ASSERT_TRUE(get_sound_3d_pos(ch, p));
    EXPECT_EQ(p.x(), -10.f) << "reads give what was set";

    apply_3d_sound();
    render(ms_frames(30));
    Level left = level(render(ms_frames(50)));
    EXPECT_GT(left.left, 2 * left.right);

    // Listener changes wait too; then distance lowers the level.
    set_listener_pos(vec4f(-10, 0, -200, 1), v_zero(), vec4f(0, 0, 1, 0), vec4f(0, 1, 0, 0));
    // The source is at x = -10, so the new listener place puts it straight ahead, 200 away instead
    // of 10. Until the commit the left level must stay within a tenth of what it was. After it,
    // less than a fifth may remain.
    render(ms_frames(30));
    EXPECT_NEAR(level(render(ms_frames(50))).left, left.left, left.left * 0.1);
    apply_3d_sound();
    render(ms_frames(30));
    EXPECT_LT(level(render(ms_frames(50))).left, left.left * 0.2);
}

TEST_F(SoundOutput, SidesFollowTheGameHandedness)
{
    // Left-handed: facing +z, +x is right; facing +x, -z is right; facing -z, +x is left.
    ASSERT_TRUE(write_tone(path("t.wav"), 1.f));
    unsigned s = load_sound_sample(path("t.wav").c_str(), 1, SNDF_3D | SNDF_LOOP, 1, 0, 0);
    unsigned ch = get_sound_sample_channel(s, false);
    struct Case
    {
        vec4f front, src;
        bool right;
    } cases[] = {
        {vec4f(0, 0, 1, 0), vec4f(5, 0, 0, 1), true},
        {vec4f(0, 0, 1, 0), vec4f(-5, 0, 0, 1), false},
        {vec4f(1, 0, 0, 0), vec4f(0, 0, -5, 1), true},
        {vec4f(1, 0, 0, 0), vec4f(0, 0, 5, 1), false},
        {vec4f(0, 0, -1, 0), vec4f(5, 0, 0, 1), false},
    };
    ASSERT_TRUE(play_sound(ch, true));
    for (const Case &c : cases)
    {
        set_listener_pos(v_zero(), v_zero(), c.front, vec4f(0, 1, 0, 0));
        set_sound_3d_pos(ch, c.src);
        apply_3d_sound();
        render(ms_frames(30));
        Level l = level(render(ms_frames(50)));
        // The two checks together also refuse a sound in the middle: there neither side is twice
        // as loud as the other, so both comparisons are false and one of them misses its expected
        // value.
        EXPECT_EQ(l.right > 2 * l.left, c.right) << c.front.x() << "," << c.front.z() << " / " << c.src.x() << ","
                                                 << c.src.z();
        EXPECT_EQ(l.left > 2 * l.right, !c.right);
    }
}

TEST_F(SoundOutput, MusicVolumeScalesStreamsOnly)
{
    ASSERT_TRUE(write_tone(path("t.wav"), 2.f));
    unsigned s = load_sound_sample(path("t.wav").c_str(), 1, SNDF_LOOP, 1, 0, 0);
    unsigned ch = get_sound_sample_channel(s, false);
    unsigned m = load_sound_stream(path("t.wav").c_str(), 0, 0, 0, 0);
    ASSERT_TRUE(play_sound(ch, true));
    render(ms_frames(30));
    const double sample_only = level(render(ms_frames(100))).left;
    // The stream starts 130 ms after the sample. They add up only while whole periods of the tone
    // fit into that time, so changing the lengths rendered before this can break the phase and
    // with it the check on the sum.
    ASSERT_TRUE(play_sound(m, true));
    render(ms_frames(30));
    const double both = level(render(ms_frames(100))).left;
    EXPECT_GT(both, sample_only * 1.5) << "in phase, the two add up";

    // With the streams silenced, the level must fall back to that of the sample alone. The sample
    // volume of 5000 then halves it, which makes 10000 the full value, whereas the master volume
    // is a plain factor.
    set_global_stream_volume(0);
    EXPECT_EQ(get_global_stream_volume(), 0);
    render(ms_frames(30));
    EXPECT_NEAR(level(render(ms_frames(100))).left, sample_only, sample_only * 0.05);
    set_global_sample_volume(5000);
    render(ms_frames(30));
    EXPECT_NEAR(level(render(ms_frames(100))).left, sample_only * 0.5, sample_only * 0.05);
    set_master_volume(0.f);
    EXPECT_EQ(get_master_volume(), 0.f);
    render(ms_frames(30));
    EXPECT_LT(level(render(ms_frames(100))).peak, 1e-4);
}

// The high 16 bits of the version must be 0x0204 and the low 16 are ignored, so 0x0204FFFF passes.
// A neighbour in either byte is refused, newer versions included.
TEST(SoundDevice, VersionMustBeTwoFour)
{
    aud_set_headless(true);
    struct Case
    {
        uint32_t version;
        bool ok;
    } cases[] = {{0x02040000, true}, {0x0204FFFF, true}, {0x02030000, false}, {0x02050000, false},
                 {0x03040000, false}, {0x01040000, false}};
    for (const Case &c : cases)
    {
        // The version has to be set before init_sound, which reads it while starting. The device
        // is closed after each case, refused ones too, so that every case starts from a closed
        // device.
        aud_set_reported_version(c.version);
        ::testing::internal::CaptureStdout();
        bool ok = init_sound(true);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok) << std::hex << c.version;
        EXPECT_EQ(out, c.ok ? "BASS init OK, 3d mode\n" : "Incorrect BASS version\n") << std::hex << c.version;
        close_sound();
    }
    aud_set_reported_version(0);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(init_sound(false));
    close_sound();
    close_sound(); // a second close is harmless
    // Two closes print one closing line, so the second one finds nothing open and does no work.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "BASS init OK, 2d mode\nclosing BASS\n");
    aud_set_headless(false);
}

// The real clock drives both the output of SDL's dummy driver (a device without a sound card) and the silent
// device the layer falls back to when SDL can open no output (an unknown driver fails as a machine without a
// card does). Either way samples and streams load and play, and a stream's end is posted by the mixing thread.
TEST(SoundDevice, RealClockOutputsMixOnTheirOwnThread)
{
    struct Case
    {
        const char *driver;
        bool silent;
    } cases[] = {{"dummy", false}, {"no_such_output", true}};
    // The value is copied into a string because the pointer from getenv need not stay valid once
    // the environment is changed. The variable must be unset here, or the device would be headless
    // and have no clock of its own.
    std::string had = getenv("GD_AUDIO_HEADLESS") ? getenv("GD_AUDIO_HEADLESS") : "";
    unsetenv("GD_AUDIO_HEADLESS");
    std::string dir = make_temp_dir();
    ASSERT_TRUE(write_tone(dir + "/c.wav", 0.2f, 2, 22050));
    ASSERT_TRUE(write_tone(dir + "/s.wav", 0.1f, 1, 22050));
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.driver);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(init_sound(true));
        // The output opens on its own thread; the mix runs meanwhile.
        EXPECT_EQ(aud_wait_for_output(), !c.silent);
        std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("no audio output (") != std::string::npos, c.silent) << log;
        EXPECT_NE(log.find("BASS init OK, 3d mode"), std::string::npos) << log;
        EXPECT_FALSE(aud_is_headless());
        EXPECT_FALSE(aud_render(nullptr, 16)) << "only the headless device is mixed on demand";

        unsigned sample = load_sound_sample((dir + "/s.wav").c_str(), 2, 0, 0, 0, 0);
        ASSERT_NE(sample, 0u);
        unsigned sc = get_sound_sample_channel(sample, false);
        ASSERT_NE(sc, 0u);
        EXPECT_TRUE(play_sound(sc, true));
        unsigned s = load_sound_stream((dir + "/c.wav").c_str(), -1, SNDF_CHAINED, 0, 0);
        ASSERT_NE(s, 0u);
        ASSERT_TRUE(play_sound(s, true));
        // The main thread keeps calling in while the mixer runs; the deadline only bounds a broken mixer.
        unsigned posted = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; !posted && std::chrono::steady_clock::now() < deadline; i++)
        {
            // Volume, listener and commit change about every 10 ms while the other thread mixes,
            // which exercises calls from two threads at once. The stream lasts 0.2 s, so its end
            // is normally posted after some twenty passes.
            set_sound_volume(s, float(i % 10) / 10.f);
            set_listener_pos(vec4f(float(i), 0, 0, 1), v_zero(), vec4f(0, 0, 1, 0), vec4f(0, 1, 0, 0));
            apply_3d_sound();
            usleep(10000);
            posted = sound_stream_to_chain.exchange(0);
        }
        EXPECT_EQ(posted, s);
        while (is_sound_playing(sc) && std::chrono::steady_clock::now() < deadline)
            usleep(10000);
        EXPECT_FALSE(is_sound_playing(sc)) << "the 0.1 s sample ends on the same clock";
        close_sound();
    }
    remove_tree(dir);
    unsetenv("SDL_AUDIODRIVER");
    if (!had.empty())
        setenv("GD_AUDIO_HEADLESS", had.c_str(), 1);
}
