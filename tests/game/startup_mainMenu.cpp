// The main-menu flight over synthetic height fields, the warp's timing, and its frame step.
#include "game/gameModes.h"
#include "game/mainMenu.h"
#include "game/moduleFuncs.h"
#include "game/universe.h"
#include "terrain/hmData.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace
{

using namespace HeightmapData;

void fill_field(float (*height)(int x, int z))
{
    reset();
    for (int z = 0; z < HMAP_SIZE; z++)
        for (int x = 0; x < HMAP_SIZE; x++)
            hmap[x | z << 8] = target_hmap[x | z << 8] = height(x, z);
}

struct FieldCase
{
    const char *what;
    float (*height)(int x, int z);
};

TEST(MainMenuFlight, StaysClearTurnsGentlyAndBanksAcrossFields)
{
    const FieldCase fields[] = {
        {"flat", [](int, int) { return 0.f; }},
        {"cliff", [](int, int z) { return z >= 8 && z < 128 ? 30.f : 0.f; }},
        {"plateau", [](int, int z) { return z >= 4 && z < 200 ? 60.f : 2.f; }},
        {"ripples", [](int x, int z) { return 8.f * sinf(float(x) * 0.3f) + 6.f * cosf(float(z) * 0.21f); }},
    };
    for (const FieldCase &f : fields)
    {
        SCOPED_TRACE(f.what);
        fill_field(f.height);
        MainMenuMode mode;
        cur_game_mode = &mode;
        mode.enter(nullptr);
        // Five above the highest point within 5 of the origin.
        float start_top = calcSquareDepth(vec4f(0, 0, 0, 1), 5.f, true).x();
        EXPECT_NEAR(camera_pos.y(), start_top + 5.f, 1e-4f);
        for (int i = 0; i < 80; i++)
        {
            float yaw = menu_yaw;
            mode.update(0.05f);
            ASSERT_LE(fabsf(menu_yaw - yaw), 0.025f + 1e-6f) << i;
            ASSERT_FLOAT_EQ(camera_roll, menu_yaw_rate * -10.f);
            // At least 0.5 above the surface around the camera; the wrap into [0, 256) after the rise moves x and
            // z by up to a few ten-thousandths, which a cliff's slope of 30 turns into a few hundredths.
            ASSERT_LE(calcSquareDepth(camera_pos - vec4f(0, 0.5f, 0, 0), 0.5f, true).x(), 0.02f) << i;
            ASSERT_GE(camera_pos.x(), 0.f);
            ASSERT_LT(camera_pos.x(), 256.f);
            ASSERT_GE(camera_pos.z(), 0.f);
            ASSERT_LT(camera_pos.z(), 256.f);
        }
        cur_game_mode = nullptr;
    }
}

TEST(MainMenuFlight, DescendsWhenHighAboveTheGround)
{
    fill_field([](int, int) { return 0.f; });
    MainMenuMode mode;
    cur_game_mode = &mode;
    mode.enter(nullptr);
    camera_pos = prev_camera_pos = vec4f(10, 40, 10, 1);
    float y0 = camera_pos.y();
    for (int i = 0; i < 60; i++)
        mode.update(0.05f);
    EXPECT_LT(menu_pitch, 0.f);
    EXPECT_LT(camera_pos.y(), y0 - 5.f);
    cur_game_mode = nullptr;
}

TEST(WarpTiming, FramesCloserThanAHundredthPassNoStep)
{
    WarpMode warp;
    warp.enter(nullptr);

    struct Step
    {
        float t, d, effect;
    };
    // Frames closer than 0.01 s pass 0 and keep the effect time.
    const Step steps[] = {{0.005f, 0.f, 0.f}, {0.02f, 0.02f, 0.02f}, {0.025f, 0.f, 0.02f}, {0.04f, 0.02f, 0.04f}};
    for (const Step &s : steps)
    {
        EXPECT_FLOAT_EQ(warp.frameStep(s.t), s.d) << s.t;
        EXPECT_FLOAT_EQ(warp.effectTime, s.effect) << s.t;
    }
    // An update moves the reference back by its step: a frame soon after it measures across the update.
    warp.update(0.05f);
    EXPECT_NEAR(warp.frameStep(0.005f), 0.015f, 1e-6f);
}

int menus_opened, menus_closed;

// Without a world script the generation shows its error and leaves a consistent empty world.
TEST(MainMenuTransitions, GoingBackReopensTheMenuAndTheWarpEndsOnTheTwentiethUpdate)
{
    init_main_menu_modes();
    open_main_menu = [] { menus_opened++; };
    close_game_menu = [] { menus_closed++; };

    set_game_mode(dev_mode);
    go_to_main_menu();
    EXPECT_EQ(cur_game_mode, main_menu_mode);
    EXPECT_EQ(menus_opened, 1);

    // Already in the menu: entered anew, so the menu opens again and the flight restarts.
    menu_flight_time = 5.f;
    go_to_main_menu();
    EXPECT_EQ(cur_game_mode, main_menu_mode);
    EXPECT_EQ(menus_opened, 2);
    EXPECT_EQ(menu_flight_time, 0.f);

    set_game_mode(warp_mode);
    for (int i = 0; i < 19; i++)
        cur_game_mode->update(0.05f);
    EXPECT_EQ(cur_game_mode, warp_mode);
    cur_game_mode->update(0.05f);
    // The warp asks to leave; the end of the update leaves (no universe: a new world in play mode).
    EXPECT_TRUE(leave_world_requested());
    EXPECT_EQ(cur_game_mode, warp_mode);
    perform_leave_world();
    EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(play_mode));

    set_game_mode(nullptr);
    open_main_menu = nullptr;
    close_game_menu = nullptr;
}

} // namespace
