// The sound script on the headless device: events, errors and reloads, tracked 3D channels, music chaining.
#include "tests/sound/soundTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "misc/rnd.h"
#include "misc/utils.h"
#include "render/visualLog.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"

using namespace sound_test;

// Runs small scripts, written as text by each test, through the real script loader and checks what
// their events play, print and report. init() writes the script, loads it and returns what was
// printed; write_script() followed by reload_sound_script() does the same for a changed file.
// Events are then triggered by number, time passes through render(), and the per-tick updates are
// called by hand. Errors, tracked channels, loaded sounds and the waiting stream end are shared
// globals, so set-up and tear-down put back those that would leak into the next test.
class SoundScript : public HeadlessSound
{
protected:
    // Modification time in seconds for the next script written. It grows by one per write, so a
    // rewritten file looks changed even when both writes happen within the same real second.
    long next_time = 1000000;

    void SetUp() override
    {
        // The base set-up has to come first, since path() and the sound device are used right
        // after it. The terrain's channels are static and would otherwise carry handles over from
        // an earlier test.
        HeadlessSound::SetUp();
        set_error_message(nullptr);
        ASSERT_TRUE(write_tone(path("tone.wav"), 0.3f));
        ASSERT_TRUE(write_tone(path("long.wav"), 1.f));
        ASSERT_TRUE(write_tone(path("music.wav"), 0.5f, 2, 8000));
        for (HeightmapData::LandSoundGroup &g : HeightmapData::land_sound)
            g.channel = 0;
    }
    void TearDown() override
    {
        // The script is closed while the device is still open, because the samples and streams it
        // loaded belong to that device. The base class takes the device down last.
        close_sound_script();
        log_sound_events = false;
        set_error_message(nullptr);
        HeadlessSound::TearDown();
    }

    // Gives the path of a fixture as a quoted string for the script text. Nothing is escaped, so a
    // name with a quote or backslash in it would break the script.
    std::string q(const char *name) const { return "\"" + path(name) + "\""; }

    // Every event answers with a channel of `tone` (3D); then the given code.
    std::string all_events(const std::string &code = "") const
    {
        // The sample gets two channels, so a third sound at the same time has to take one over.
        // The extra code is added last, so it runs when all events exist and can replace or delete
        // one of them.
        std::string s = "tone <- load_sample(" + q("tone.wav") + ", 2, SNDF_3D)\nevents <- {}\nnames <- [";
        for (const char *n : sound_event_name)
            s += std::string("\"") + n + "\",";
        s += "]\nforeach (n in names) events[n] <- function() { return get_channel(::tone) }\n";
        return s + code;
    }

    // Writes the script with a new, explicit modification time.
    void write_script(const std::string &text, const char *name = "sound.nut")
    {
        FILE *f = fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        // utimensat takes two times, for access and for modification, and both get the same value.
        // The nanoseconds are set to zero so that two writes differ by exactly one second.
        struct timespec t[2];
        t[0].tv_sec = t[1].tv_sec = next_time++;
        t[0].tv_nsec = t[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), t, 0), 0);
    }

    // Returns what loading printed and doesn't judge success: a test that needs a working script
    // must check has_error_message() itself.
    std::string init(const std::string &text)
    {
        write_script(text);
        ::testing::internal::CaptureStdout();
        init_sound_script(path("sound.nut").c_str());
        return ::testing::internal::GetCapturedStdout();
    }

    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            n++;
        return n;
    }
};

// Valid events run from 0 to 41. The values just outside, a large one and the smallest int must
// give channel 0, print nothing although logging is on, and raise no error.
TEST_F(SoundScript, EventsOutsideTheRangePlayNothing)
{
    init(all_events());
    ASSERT_FALSE(has_error_message()) << get_error_message();
    log_sound_events = true;
    struct Case
    {
        int e;
        bool sound;
    } cases[] = {{-1, false}, {0, true}, {41, true}, {42, false}, {1000, false}, {int(0x80000000u), false}};
    for (const Case &c : cases)
    {
        ::testing::internal::CaptureStdout();
        unsigned ch = play_sound_event(c.e);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ch != 0, c.sound) << c.e;
        EXPECT_EQ(is_sound_playing(ch), c.sound) << c.e;
        EXPECT_EQ(out.empty(), !c.sound) << c.e << ": " << out;
    }
    EXPECT_FALSE(has_error_message());
}

TEST_F(SoundScript, LoggedEventsGoToStdoutAndTheVisualLog)
{
    init(all_events());
    // The log is shared by the whole process, so it is emptied first and the count of exactly one
    // line means something. The same text goes to both places, with a newline on stdout and
    // without one in the log.
    clear_visual_log();
    log_sound_events = true;
    ::testing::internal::CaptureStdout();
    play_sound_event(SE_BIRD_IDLE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "sound event 'bird_idle'\n");
    ASSERT_EQ(visual_log_count(), 1);
    EXPECT_STREQ(visual_log_line(0), "sound event 'bird_idle'");
}

TEST_F(SoundScript, MissingEventWarnsOncePerBindAndStaysSilent)
{
    std::string out = init(all_events("delete events.bird_hit\n"));
    // The first count uses the start of the message and shows that no other event was warned
    // about. The second one shows that the single warning names the deleted event.
    EXPECT_EQ(count(out, "warning: no sound for event"), 1) << out;
    EXPECT_EQ(count(out, "warning: no sound for event 'bird_hit'\n"), 1) << out;
    EXPECT_EQ(play_sound_event(SE_BIRD_HIT), 0u);
    EXPECT_NE(play_sound_event(SE_BIRD_IDLE), 0u);
    EXPECT_FALSE(has_error_message());

    ::testing::internal::CaptureStdout();
    // Binding again repeats the warning, once more and not twice. A missing event is therefore
    // reported when the events are bound, and playing it gives 0 without an error.
    bind_sound_events();
    EXPECT_EQ(count(::testing::internal::GetCapturedStdout(), "warning: no sound for event 'bird_hit'\n"), 1);
}

// A script may fail to compile, fail while running, or define no events table, and each must end
// in a message on screen. Missing sound files are gentler: the loads don't stop the script, the
// names are gathered in the order of loading, and the events still work.
TEST_F(SoundScript, ErrorsAreShownAndTheGameGoesOn)
{
    struct Case
    {
        const char *what;
        std::string script;
        std::string shown; // the start of the on-screen message
    } cases[] = {
        {"compile error", "events <- { use_portal = function() { return 1 + } }\n", "Error in sound script:\n"},
        {"runtime error", "local x = null; x.y = 1\n", "Error in sound script:\n"},
        {"no events table", "tone <- 0\n", "Error in sound script:\n"},
        {"files missing",
         all_events("load_sample(\"nowhere/a.wav\", 1, 0)\nload_music(\"nowhere/m.ogg\", 1.5)\n"
                    "load_chained_music(\"nowhere/c.ogg\")\n"),
         "Error in sound script:\nCan't load sound files:\nnowhere/a.wav\nnowhere/m.ogg\nnowhere/c.ogg\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        set_error_message(nullptr);
        init(c.script);
        ASSERT_TRUE(has_error_message());
        EXPECT_EQ(std::string(get_error_message()).substr(0, c.shown.size()), c.shown) << get_error_message();
        close_sound_script();
    }
    // The missing-files script still binds its events.
    init(cases[3].script);
    // Here the whole message is compared, not just its start, so anything shown after the third
    // file name would fail.
    EXPECT_EQ(std::string(get_error_message()), cases[3].shown);
    EXPECT_NE(play_sound_event(SE_USE_PORTAL), 0u);

    // No script at all names the file.
    close_sound_script();
    set_error_message(nullptr);
    init_sound_script(path("absent.nut").c_str());
    EXPECT_EQ(std::string(get_error_message()), "Error in sound script:\ncan't read '" + path("absent.nut") + "'");
    EXPECT_EQ(play_sound_event(SE_USE_PORTAL), 0u);
}

// Both ways an event can fail give channel 0 and a message: throwing, and returning something that
// is no number. Other events of the same script still play afterwards.
TEST_F(SoundScript, FailingEventShowsItsErrorAndPlaysNothing)
{
    init(all_events("events.use_portal <- function() { throw \"portal broke\" }\n"
                    "events.enter_world <- function() { return null }\n"));
    ASSERT_FALSE(has_error_message()) << get_error_message();
    EXPECT_EQ(play_sound_event(SE_USE_PORTAL), 0u);
    EXPECT_EQ(std::string(get_error_message()).rfind("Error in sound script:\n", 0), 0u) << get_error_message();
    // Cleared so that the next check sees the error of the second event and not the one left from
    // the first.
    set_error_message(nullptr);
    EXPECT_EQ(play_sound_event(SE_ENTER_WORLD), 0u);
    EXPECT_TRUE(has_error_message()) << "a null result is a type error, not a channel";
    EXPECT_NE(play_sound_event(SE_BIRD_HIT), 0u);
}

TEST_F(SoundScript, ManyMissingFilesAreCutNotFatal)
{
    std::string code;
    // The 300 names come to about 14000 characters. The message may be cut anywhere after the
    // first name begins, but it has to start correctly and the script must still bind its events.
    for (int i = 0; i < 300; i++)
        code += "load_sample(\"missing/folder/with/a/long/name/sample_" + std::to_string(i) + ".wav\", 1, 0)\n";
    init(all_events(code));
    ASSERT_TRUE(has_error_message());
    std::string shown = get_error_message();
    EXPECT_EQ(shown.rfind("Error in sound script:\nCan't load sound files:\nmissing/folder", 0), 0u);
    EXPECT_NE(play_sound_event(SE_USE_PORTAL), 0u);
}

TEST_F(SoundScript, ReloadRunsTheScriptAgainOnlyWhenChanged)
{
    init("x = 1 +\n");
    ASSERT_TRUE(has_error_message());
    EXPECT_EQ(play_sound_event(SE_USE_PORTAL), 0u);

    // The file still has its old modification time, so the script isn't run again. The message
    // stays because the cause is still there; a later successful reload is what clears it.
    reload_sound_script(); // unchanged: nothing happens, the error stays
    EXPECT_TRUE(has_error_message());

    write_script(all_events("m <- load_chained_music(" + q("music.wav") + ")\n"));
    reload_sound_script();
    EXPECT_FALSE(has_error_message()) << get_error_message();
    unsigned ch = play_sound_event(SE_USE_PORTAL);
    EXPECT_NE(ch, 0u);
    ASSERT_EQ(sound_samples.count, 1);
    ASSERT_EQ(sound_streams.count, 1);
    // The handles are kept to prove that the reload made new ones. The counts alone would also be
    // 1 if it had done nothing at all.
    const unsigned old_sample = sound_samples[0], old_stream = sound_streams[0];

    // A reload frees what the last run loaded and drops a chained end waiting, which may name a freed stream.
    sound_stream_to_chain.store(old_stream);
    write_script(all_events("m <- load_chained_music(" + q("music.wav") + ")\n"));
    reload_sound_script();
    EXPECT_EQ(sound_stream_to_chain.load(), 0u);
    ASSERT_EQ(sound_samples.count, 1);
    ASSERT_EQ(sound_streams.count, 1);
    EXPECT_NE(sound_samples[0], old_sample);
    EXPECT_FALSE(free_sound_sample(old_sample)) << "already freed";
    EXPECT_FALSE(free_sound_stream(old_stream)) << "already freed";
    EXPECT_FALSE(is_sound_playing(ch)) << "its sample was freed";

    // A reload that fails leaves its own error.
    write_script("events <- 5 +\n");
    reload_sound_script();
    EXPECT_TRUE(has_error_message());
}

// The expected list holds 128 draws from one seed. The first run must produce numbers 0 to 63 and
// the run after the reload 64 to 127, so starting over on a reload would fail. The script sees
// each number with the top bit cleared, which keeps it from being negative.
TEST_F(SoundScript, ScriptRandomNumbersAreItsOwnAndSurviveAReload)
{
    const uint64_t saved = game_rnd_seed;
    const uint64_t start = 0xFFFFFFFFFFFFFFFFull;
    uint64_t seed = start;
    std::vector<unsigned> expected;
    bool high_bit_seen = false;
    for (int i = 0; i < 128; i++)
    {
        unsigned v = rnd_next(seed);
        high_bit_seen |= (v & 0x80000000u) != 0;
        expected.push_back(v & 0x7FFFFFFFu);
    }
    // Guards the test itself: if no draw had the top bit set, the masking would make no difference
    // and its absence would go unnoticed.
    ASSERT_TRUE(high_bit_seen) << "the top bit must be seen cleared";
    // A script that draws 64 numbers and answers use_portal with 1 when they are expected[from ..].
    auto script = [&](int from) {
        std::string e = "expected <- [";
        for (int i = from; i < from + 64; i++)
            e += std::to_string(expected[size_t(i)]) + ",";
        return all_events(e + "]\nok <- 1\nfor (local i = 0; i < 64; i++) { local d = game_rnd()\n"
                              "  if (d != expected[i] || d < 0) ok = 0 }\n"
                              "events.use_portal <- function() { return ::ok }\n");
    };
    game_rnd_seed = start;
    init(script(0));
    ASSERT_FALSE(has_error_message()) << get_error_message();
    // The event returns a plain 1 or 0 as its channel. get_sound_event_channel passes that number
    // on without playing it, which lets a test read a result out of the script.
    EXPECT_EQ(get_sound_event_channel(SE_USE_PORTAL), 1u);
    EXPECT_EQ(game_rnd_seed, start) << "the game's generator is not touched";

    write_script(script(64));
    reload_sound_script();
    ASSERT_FALSE(has_error_message()) << get_error_message();
    EXPECT_EQ(get_sound_event_channel(SE_USE_PORTAL), 1u) << "a reload draws on where the last run stopped";
    // The generator's seed is a global of the game, so the value from before the test is put back
    // for the tests that follow.
    game_rnd_seed = saved;
}

// The world repeats every 256 units in x and z, and the copy nearest to the centre is chosen. With
// centre 250, position 5 becomes 261, which is 11 away instead of 245. At exactly half the period
// the positive side wins: -128 around 0 gives 128. Several periods also work, as 300 around -300
// gives 300 - 512 = -212.
TEST(SoundWrap, NearestCopyOnTheTorus)
{
    struct Case
    {
        float centre, pos, placed;
    } cases[] = {
        {250, 5, 261}, {10, 138, 138}, {10, 139, -117}, {0, 256, 0},    {0, -128, 128},
        {0, 128, 128}, {-10, 250, -6}, {0, 512.5f, 0.5f}, {100, 100, 100}, {-300, 300, -300 + 88},
    };
    for (const Case &c : cases)
    {
        vec4f p = wrap_sound_pos(vec4f(c.pos, 7, c.pos, 1), vec4f(c.centre, 3, c.centre, 1));
        EXPECT_FLOAT_EQ(p.x(), c.placed) << c.centre << " " << c.pos;
        EXPECT_FLOAT_EQ(p.z(), c.placed) << c.centre << " " << c.pos;
        EXPECT_FLOAT_EQ(p.y(), 7) << "height is never wrapped";
        EXPECT_FLOAT_EQ(p.w(), 1);
    }
}

TEST_F(SoundScript, SoundAcrossTheEdgeIsHeardFromTheNearSide)
{
    init("tone <- load_sample(" + q("long.wav") + ", 2, SNDF_3D | SNDF_LOOP)\n"
         "events <- { bird_idle = function() { return get_channel(::tone) } }\n");
    const vec4f listener(250, 0, 40, 1);
    set_listener_pos(listener, v_zero(), vec4f(0, 0, 1, 0), vec4f(0, 1, 0, 0));
    unsigned across = play_sound_event(SE_BIRD_IDLE, vec4f(5, 0, 40, 1), v_zero());
    ASSERT_NE(across, 0u);
    // The tick moves the channel to the nearest copy and the commit makes that audible, so the
    // order matters. Reading the position afterwards gives the wrapped place, not the one passed
    // to the event.
    update_tracked_3d_sounds(listener);
    apply_3d_sound();
    vec4f p;
    ASSERT_TRUE(get_sound_3d_pos(across, p));
    EXPECT_FLOAT_EQ(p.x(), 261.f);
    render(ms_frames(30));
    Level heard = level(render(ms_frames(100)));
    // Stopped before the reference is played; otherwise both would be mixed together and the
    // reference level would be too high.
    stop_sound(across);

    // The same sound really placed 11 units to the right.
    unsigned near = play_sound_event(SE_BIRD_IDLE, vec4f(261, 0, 40, 1), v_zero());
    update_tracked_3d_sounds(listener);
    apply_3d_sound();
    render(ms_frames(30));
    Level ref = level(render(ms_frames(100)));
    EXPECT_GT(heard.right, 2 * heard.left) << "from the right, not from 245 units to the left";
    EXPECT_NEAR(heard.right, ref.right, ref.right * 0.05);
    // The tolerance for the left side is taken from the right level, because the left one is small
    // here and five percent of it would be too strict.
    EXPECT_NEAR(heard.left, ref.left, ref.right * 0.05);
    stop_sound(near);
}

TEST_F(SoundScript, TrackedChannelsAreKeptOnceAndLeaveWhenStopped)
{
    init(all_events());
    // One sample with two channels, played on every tick: the same channel is listed once, and one taken
    // over (it gets a new handle) leaves at the next tick, so the list never outgrows the channels.
    for (int i = 0; i < 50; i++)
    {
        // With both channels busy, a new play retires one handle and adds another, so the list may
        // hold three entries until the next tick drops the dead one. The fifty steps of 64 frames
        // last well under the 0.3 s of the tone, so the channels stay busy throughout.
        play_sound_event(SE_FIREBALL_HIT, vec4f(float(i), 0, 0, 1), v_zero());
        EXPECT_LE(tracked_3d_channels.count, 3);
        render(64);
        update_tracked_3d_sounds(vec4f(0, 0, 0, 1));
        EXPECT_LE(tracked_3d_channels.count, 2);
    }
    // Played again while it is stopped, the same channel is not listed twice.
    render(ms_frames(400));
    unsigned again = 0;
    for (int i = 0; i < 3; i++)
    {
        unsigned ch = play_sound_event(SE_FIREBALL_HIT, vec4f(0, 0, 0, 1), v_zero());
        stop_sound(ch);
        // A stopped channel comes back under the same handle, which is the case where a list that
        // simply appends would hold it twice.
        EXPECT_TRUE(again == 0 || again == ch);
        again = ch;
    }
    // Drops the stopped channel first, so the count of 2 below comes from the two plays that
    // follow.
    update_tracked_3d_sounds(vec4f(0, 0, 0, 1));
    play_sound_event(SE_FIREBALL_HIT, vec4f(0, 0, 0, 1), v_zero());
    play_sound_event(SE_FIREBALL_HIT, vec4f(0, 0, 0, 1), v_zero());
    EXPECT_EQ(tracked_3d_channels.count, 2);
    render(ms_frames(400)); // the 0.3 s tone ends
    update_tracked_3d_sounds(vec4f(0, 0, 0, 1));
    EXPECT_EQ(tracked_3d_channels.count, 0);

    // A channel whose sample went away (a reload frees them) drops out too.
    play_sound_event(SE_FIREBALL_HIT, vec4f(0, 0, 0, 1), v_zero());
    EXPECT_EQ(tracked_3d_channels.count, 1);
    write_script(all_events());
    reload_sound_script();
    update_tracked_3d_sounds(vec4f(0, 0, 0, 1));
    EXPECT_EQ(tracked_3d_channels.count, 0);
}

TEST_F(SoundScript, StopAllSoundsFadesTrackedAndTerrainSounds)
{
    init("tone <- load_sample(" + q("long.wav") + ", 4, SNDF_3D | SNDF_LOOP)\n"
         "events <- { land_moving = function() { return get_channel(::tone) },\n"
         "            burn_loop = function() { return get_channel(::tone) } }\n");
    // Nothing tracked: the terrain's own sounds still stop.
    unsigned land = get_sound_event_channel(SE_LAND_MOVING);
    play_sound(land, true);
    HeightmapData::land_sound[3].channel = land;
    stop_all_sounds();
    render(ms_frames(10));
    EXPECT_FALSE(is_sound_playing(land));

    unsigned a = play_sound_event(SE_BURN_LOOP, vec4f(1, 0, 0, 1), v_zero());
    unsigned b = play_sound_event(SE_BURN_LOOP, vec4f(2, 0, 0, 1), v_zero());
    EXPECT_EQ(tracked_3d_channels.count, 2);
    stop_all_sounds();
    // The list is emptied at once although the channels still sound. The fade runs on in the mixer
    // and ends them within the 10 ms rendered next, without further ticks.
    EXPECT_EQ(tracked_3d_channels.count, 0);
    EXPECT_TRUE(is_sound_playing(a)) << "fading";
    render(ms_frames(10));
    EXPECT_FALSE(is_sound_playing(a));
    EXPECT_FALSE(is_sound_playing(b));
    HeightmapData::land_sound[3].channel = 0;
}

// The script notes each end it is told about, and its event answers 1 if there was exactly one and
// it was the music's own handle. The 0.5 s track ends once within the second of ticks, so a second
// call for the same end would make the answer 0.
TEST_F(SoundScript, ChainedEndReachesTheScriptOnce)
{
    init(all_events("ended <- []\nm <- load_chained_music(" + q("music.wav") + ")\nplay_channel(m, true)\n"
                    "function do_music_chaining(s) { ::ended.append(s) }\n"
                    "events.use_portal <- function() { return ::ended.len() == 1 && ::ended[0] == ::m ? 1 : 0 }\n"));
    ASSERT_FALSE(has_error_message()) << get_error_message();
    for (int i = 0; i < 20; i++) // 1 s of ticks
    {
        render(ms_frames(50));
        update_music_chaining();
    }
    EXPECT_EQ(sound_stream_to_chain.load(), 0u);
    EXPECT_EQ(get_sound_event_channel(SE_USE_PORTAL), 1u);

    // Without the function the word is only cleared.
    write_script(all_events("m <- load_chained_music(" + q("music.wav") + ")\nplay_channel(m, true)\n"));
    reload_sound_script();
    // 600 ms are more than the 0.5 s track, so its end is waiting when update_music_chaining runs.
    // No tick is made in between, which lets the next check see the word before it is cleared.
    render(ms_frames(600));
    EXPECT_NE(sound_stream_to_chain.load(), 0u);
    update_music_chaining();
    EXPECT_EQ(sound_stream_to_chain.load(), 0u);
    EXPECT_FALSE(has_error_message());

    // A failing chaining function shows its error.
    write_script(all_events("m <- load_chained_music(" + q("music.wav") + ")\nplay_channel(m, true)\n"
                            "function do_music_chaining(s) { throw \"no next track\" }\n"));
    reload_sound_script();
    render(ms_frames(600));
    update_music_chaining();
    // The thrown text comes after the usual heading, so just the start of the message is compared.
    // The error is raised during a tick, not while the script loads.
    EXPECT_EQ(std::string(get_error_message()).rfind("Error in sound script:\n", 0), 0u);
}
