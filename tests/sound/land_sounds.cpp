// The terrain's "land_moving" sounds through the sound script: started where land moves, stopped when it rests.
#include "tests/sound/soundTestUtil.h"

#include <cstring>

#include "render/visualLog.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"

using namespace sound_test;
using namespace HeightmapData;

class LandSounds : public HeadlessSound
{
protected:
    void SetUp() override
    {
        HeadlessSound::SetUp();
        memset(hmap, 0, sizeof(hmap));
        memset(target_hmap, 0, sizeof(target_hmap));
        for (LandSoundGroup &g : land_sound)
            g.sums = v_zero(), g.channel = 0;
        ASSERT_TRUE(write_tone(path("rumble.wav"), 1.f));
        std::string script = "s <- load_sample(\"" + path("rumble.wav") + "\", 8, SNDF_3D | SNDF_LOOP)\n"
                             "events <- { land_moving = function() { return get_channel(::s) } }\n";
        FILE *f = fopen(path("sound.nut").c_str(), "wb");
        fputs(script.c_str(), f);
        fclose(f);
        set_error_message(nullptr);
        ::testing::internal::CaptureStdout(); // the warnings for the other 41 events
        init_sound_script(path("sound.nut").c_str());
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(has_error_message()) << get_error_message();
    }
    void TearDown() override
    {
        close_sound_script();
        memset(hmap, 0, sizeof(hmap));
        memset(target_hmap, 0, sizeof(target_hmap));
        for (LandSoundGroup &g : land_sound)
            g.sums = v_zero(), g.channel = 0;
        HeadlessSound::TearDown();
    }
    // Raises the target of cells x0..x1 of row z (the camera is at the origin here).
    static void raise(int x0, int x1, int z, float h)
    {
        for (int x = x0; x <= x1; x++)
            target_hmap[cellIndex(x, z)] = h;
    }
    static int sounding_groups()
    {
        int n = 0;
        for (const LandSoundGroup &g : land_sound)
            n += is_sound_playing(g.channel);
        return n;
    }
};

TEST_F(LandSounds, MovingLandSoundsFromItsPlaceUntilItSettles)
{
    raise(8, 15, 0, 0.5f); // east of the camera: the group with no bits set
    updateHmap(0.05f);
    ASSERT_NE(land_sound[0].channel, 0u);
    EXPECT_TRUE(is_sound_playing(land_sound[0].channel));
    EXPECT_EQ(sounding_groups(), 1);
    vec4f p;
    ASSERT_TRUE(get_sound_3d_pos(land_sound[0].channel, p));
    EXPECT_FLOAT_EQ(p.x(), 10.f) << "the weighted centre of the two runs of four";
    EXPECT_FLOAT_EQ(p.z(), 0.f);
    const unsigned first = land_sound[0].channel;

    // While it moves it keeps its channel; once it rests, the sound fades out over 50 ms.
    int ticks = 0;
    while (hmap[cellIndex(8, 0)] != 0.5f && ticks++ < 100)
    {
        updateHmap(0.05f);
        render(ms_frames(50));
        EXPECT_EQ(land_sound[0].channel, first);
    }
    updateHmap(0.05f);
    EXPECT_TRUE(is_sound_playing(first)) << "fading";
    render(ms_frames(50));
    EXPECT_FALSE(is_sound_playing(first));

    // West and south of the camera: another group, its own channel.
    // It may well be given the channel the first group had: the first group must not stop it on later ticks.
    raise(-20, -17, -3, 2.f);
    for (int i = 0; i < 3; i++)
    {
        updateHmap(0.05f);
        render(ms_frames(50));
        EXPECT_EQ(sounding_groups(), 1);
        EXPECT_TRUE(is_sound_playing(land_sound[1 | 2].channel)) << "tick " << i;
    }
}

TEST_F(LandSounds, ResettingTheWorldAndStoppingAllSoundsSilenceThem)
{
    raise(8, 15, 0, 3.f);
    raise(0, 3, 40, 3.f);
    updateHmap(0.05f);
    EXPECT_EQ(sounding_groups(), 2);
    stop_all_sounds();
    render(ms_frames(10));
    EXPECT_EQ(sounding_groups(), 0);

    updateHmap(0.05f); // still moving: started again
    EXPECT_EQ(sounding_groups(), 2);
    unsigned ch = land_sound[0].channel;
    HeightmapData::reset();
    for (const LandSoundGroup &g : land_sound)
        EXPECT_EQ(g.channel, 0u);
    render(ms_frames(10));
    EXPECT_FALSE(is_sound_playing(ch));
}
