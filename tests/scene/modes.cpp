// Game modes and the camera: the switch protocol, the camera matrix and projection, interpolation across the
// world's edge, the frame colour fade, the play dash and the in-game menu's return.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/gameModes.h"
#include "game/moduleFuncs.h"
#include "platform/input.h"
#include "platform/window.h"

namespace
{

// Shared log of mode callbacks in the order they ran. SetUp empties it for each test and the
// switch test empties it again before each step, so a comparison sees the calls of one switch
// only.
std::vector<std::string> calls;

float dot3(vec4f a, vec4f b) { return a.x() * b.x() + a.y() * b.y() + a.z() * b.z(); }

struct RecordingMode : GameMode
{
    const char *name;
    explicit RecordingMode(const char *n) : name(n) {}
    // dynamic_cast gives null both for a null pointer and for a mode of another type, so m itself
    // is tested again to tell "null" from "other".
    static const char *nm(GameMode *m)
    {
        RecordingMode *r = dynamic_cast<RecordingMode *>(m);
        return r ? r->name : m ? "other" : "null";
    }
    void enter(GameMode *prev) override { calls.push_back(std::string(name) + ".enter(" + nm(prev) + ")"); }
    void leave(GameMode *next) override { calls.push_back(std::string(name) + ".leave(" + nm(next) + ")"); }
    void update(float) override {}
    void render(float) override {}
    void draw2d(float) override {}
};

struct ModesTest : ::testing::Test
{
    void SetUp() override
    {
        calls.clear();
        // Written directly instead of through set_game_mode, so no leave() runs on whatever mode
        // was current before.
        cur_game_mode = nullptr;
        camera_yaw = camera_pitch = camera_roll = prev_camera_roll = 0.f;
        camera_zoom = prev_camera_zoom = 1.f;
        set_camera_pos(vec4f(0, 0, 0, 1));
        isAppActive = true;
        clear_input();
    }
    void TearDown() override
    {
        // The switch test ends with its local mode b still current, and b is already destroyed
        // when TearDown runs. Calling set_game_mode(nullptr) here would call leave() on a dead
        // object.
        cur_game_mode = nullptr;
        isAppActive = false;
        clear_input();
        clear_gameobj_funcs();
    }
};

TEST_F(ModesTest, SwitchCallsLeaveThenEnterWithTheNeighbours)
{
    RecordingMode a("a"), b("b");
    struct Step
    {
        GameMode *to;
        std::vector<std::string> expected;
    } steps[] = {
        {&a, {"a.enter(null)"}},
        {&a, {}}, // already current: nothing
        {&b, {"a.leave(b)", "b.enter(a)"}},
        {nullptr, {"b.leave(null)"}},
        {nullptr, {}},
        {&b, {"b.enter(null)"}},
    };
    // The steps form a chain: each starts from the mode the one before it left current, so
    // reordering them changes the expected calls.
    for (const Step &s : steps)
    {
        calls.clear();
        set_game_mode(s.to);
        EXPECT_EQ(calls, s.expected);
        EXPECT_EQ(cur_game_mode, s.to);
    }
}

TEST_F(ModesTest, CameraMatrixRowsAreRightUpForward)
{
    struct Case
    {
        float yaw, pitch, roll;
    } cases[] = {{0, 0, 0}, {0.7f, 0, 0}, {0, 0.4f, 0}, {-2.f, -1.1f, 0}, {1.f, 0.5f, 0.3f}};
    for (const Case &c : cases)
    {
        camera_yaw = c.yaw;
        camera_pitch = c.pitch;
        // Both ends of the roll are set alike, so blending between them can only give c.roll.
        camera_roll = prev_camera_roll = c.roll;
        Matrix44 m = calc_view_matrices(0.f);
        vec4f f = m.row[2];
        // Right stays level only without roll, so these closed forms are limited to such cases.
        // For yaw 0.7 and pitch 0 forward is about (-0.644, 0, 0.765). The checks below run for
        // the rolled case too.
        if (c.roll == 0.f)
        {
            EXPECT_NEAR(f.x(), -sinf(c.yaw) * cosf(c.pitch), 1e-6f);
            EXPECT_NEAR(f.y(), sinf(c.pitch), 1e-6f);
            EXPECT_NEAR(f.z(), cosf(c.yaw) * cosf(c.pitch), 1e-6f);
            EXPECT_NEAR(m.row[0].y(), 0.f, 1e-6f) << "no roll: right stays level";
        }
        // Orthonormal, right-handed as right x up = forward in this left-handed frame.
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(v_length3_sq(m.row[i]).x(), 1.f, 1e-5f);
            for (int j = i + 1; j < 3; j++)
                EXPECT_NEAR(dot3(m.row[i], m.row[j]), 0.f, 1e-5f);
        }
        vec4f cross = v_cross3(m.row[0], m.row[1]);
        // For unit vectors a dot product of 1 means the same direction; a mirrored basis would
        // give -1.
        EXPECT_NEAR(dot3(cross, f), 1.f, 1e-5f);
    }
    camera_yaw = camera_pitch = camera_roll = prev_camera_roll = 0.f;
    Matrix44 m = calc_view_matrices(0.f);
    EXPECT_EQ(m.row[0].x(), 1.f);
    EXPECT_EQ(m.row[1].y(), 1.f);
    EXPECT_EQ(m.row[2].z(), 1.f);
}

TEST_F(ModesTest, ProjectionFollowsZoomAndAspect)
{
    struct Case
    {
        float zoom, aspect;
    } cases[] = {{1, 16.f / 9.f}, {8, 16.f / 9.f}, {1, 1.f}, {2.5f, 4.f / 3.f}};
    for (const Case &c : cases)
    {
        Matrix44 p = calc_scene_projection(c.zoom, c.aspect);
        // Zoom divides the full vertical angle, not its tangent. At zoom 1 the half angle is about
        // 0.646, so P is about 1.327, and at 16:9 the x scale is about 0.746. At zoom 8 P grows to
        // about 12.4, which is why the tolerances scale with it.
        float P = 1.f / tanf(1.2915436f / c.zoom / 2.f);
        EXPECT_NEAR(p.row[1].y(), P, P * 1e-5f);
        EXPECT_NEAR(p.row[0].x(), P / c.aspect, P * 1e-5f);
        // A point on the near plane maps to depth 0, one on the far plane to 1.
        vec4f n = vec4f(0, 0, 0.1f, 1) * p, f = vec4f(0, 0, 512, 1) * p;
        EXPECT_NEAR(n.z() / n.w(), 0.f, 1e-6f);
        EXPECT_NEAR(f.z() / f.w(), 1.f, 1e-6f);
    }
}

TEST_F(ModesTest, InterpolationTakesTheShortWayAcrossTheEdge)
{
    // The expected values imply a world 256 units wide in x and z. From x 255.5 to 0.5 the short
    // way is +1, not -255, and from z 3 to 253 it is -6, not +250. Height has no wrap and goes
    // plainly from 10 to 12.
    prev_camera_pos = vec4f(255.5f, 10, 3, 1);
    camera_pos = vec4f(0.5f, 12, 253, 1);
    struct Case
    {
        // t is in seconds within a 0.05 s update, so 0.025 is halfway. The results run on past the
        // edge, to 256.5 and -3, instead of being wrapped back into the world.
        float t, x, y, z;
    } cases[] = {{0.f, 255.5f, 10, 3}, {0.025f, 256.f, 11, 0.f}, {0.05f, 256.5f, 12, -3.f}};
    for (const Case &c : cases)
    {
        vec4f p = calc_view_matrices(c.t).row[3];
        EXPECT_NEAR(p.x(), c.x, 1e-4f) << c.t;
        EXPECT_NEAR(p.y(), c.y, 1e-4f) << c.t;
        EXPECT_NEAR(p.z(), c.z, 1e-4f) << c.t;
        EXPECT_EQ(p.w(), 1.f);
    }
}

TEST_F(ModesTest, FrameColourAlphaFadesEveryUpdate)
{
    cur_frame_color = vec4f(0.5f, -1.f, 2.f, 1.f);
    save_prev_view_state(0.05f);
    // With a 0.05 s step the alpha goes from 1 to 0.975 - 0.025 = 0.95.
    EXPECT_NEAR(cur_frame_color.w(), 1.f * (1 - 0.025f) - 0.025f, 1e-6f);
    EXPECT_EQ(cur_frame_color.y(), 0.f) << "colour clamped at 0";
    // The previous colour keeps the alpha from before this update's fade.
    EXPECT_EQ(prev_frame_color.w(), 1.f);
    // Each update maps alpha a to 0.975a - 0.025, which reaches zero after 28 updates from 1. The
    // 41 made here go well past that, so the exact 0 also proves the clamp.
    for (int i = 0; i < 40; i++)
        save_prev_view_state(0.05f);
    EXPECT_EQ(cur_frame_color.w(), 0.f);
}

// One play update with Forward pressed (edge only) on the given ticks; the dash shows in the step length.
TEST_F(ModesTest, DoubleTapStartsADashWithinFourUpdates)
{
    struct Case
    {
        int gap; // updates between the two presses
        bool dash;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {8, false}};
    for (const Case &c : cases)
    {
        // Without this reset the last press of one case could count as the first tap of the next,
        // and a dash already running would hide a failed start.
        forward_tap_timer = back_tap_timer = 0.f;
        dash_dir = 0;
        // Both ends are included, so gap + 1 updates run and the last one is that of the second
        // press. The results are read straight after it.
        for (int tick = 0; tick <= c.gap; tick++)
        {
            if (tick == 0 || tick == c.gap)
                push_input_event(INPUT_KEY_DOWN, 'W', 0, 0, 0, 0);
            update_player_movement(0.05f);
            // Drops the press so that the next update does not see it again.
            clear_input();
        }
        EXPECT_EQ(dash_dir, c.dash ? 1 : 0) << "gap " << c.gap;
        // A dash moves forward with no key held, at twice the walking step.
        EXPECT_NEAR(walk_step_h, c.dash ? 0.8f : 0.f, 1e-6f) << "gap " << c.gap;
    }
    // A single press of Back ends a running dash.
    for (int k : {'W', 'W'})
    {
        push_input_event(INPUT_KEY_DOWN, k, 0, 0, 0, 0);
        update_player_movement(0.05f);
        clear_input();
    }
    // Stops here if no dash is running, since the check that Back ends it would then pass without
    // proving anything.
    ASSERT_EQ(dash_dir, 1);
    // Makes the S press a lone tap, not the second of a pair.
    back_tap_timer = 0.f;
    push_input_event(INPUT_KEY_DOWN, 'S', 0, 0, 0, 0);
    update_player_movement(0.05f);
    clear_input();
    EXPECT_EQ(dash_dir, 0);
    EXPECT_NEAR(walk_step_h, 0.f, 1e-6f);
}

TEST_F(ModesTest, PlayMovementIgnoresAnInactiveWindow)
{
    forward_tap_timer = 0.f;
    isAppActive = false;
    mouse_look_active = true;
    push_input_event(INPUT_KEY_DOWN, 'W', 0, 0, 0, 0);
    update_player_movement(0.05f);
    // A timer still at 0 shows that the press was not remembered as a first tap.
    EXPECT_EQ(forward_tap_timer, 0.f);
    EXPECT_FALSE(mouse_look_active);
}

struct FakePlayer : LocalPlayerControl
{
    vec4f pos = vec4f(5, 6, 7, 1);
    vec4f lastMove;
    int moves = 0, resets = 0;
    void moveByControls(float, float, vec4f move, const Matrix44 &, int) override
    {
        moves++;
        lastMove = move;
        pos += move;
    }
    vec4f getPos() override { return pos; }
    void resetFlyControl() override { resets++; }
};

TEST_F(ModesTest, ThePlayerMovesTheCameraAndEnteringPlayResetsIt)
{
    FakePlayer p;
    // Must be set before entering play mode, which calls resetFlyControl() on it. It points at a
    // local object.
    local_player = &p;
    dash_dir = 1;
    set_game_mode(play_mode);
    EXPECT_EQ(p.resets, 1);
    EXPECT_EQ(dash_dir, 0) << "entering play mode ends a dash";
    // A quarter turn makes forward point along -x, so an unexpected step would show in x. The
    // camera started at the origin, so reading 5 and 7 shows that it took the player's position.
    camera_yaw = 1.5707964f;
    push_input_event(INPUT_KEY_DOWN, 'W', 0, 0, 0, 0);
    update_player_movement(0.05f);
    clear_input();
    EXPECT_EQ(p.moves, 1);
    EXPECT_NEAR(camera_pos.x(), 5.f, 1e-6f) << "a single press without a held key does not move";
    EXPECT_EQ(camera_pos.z(), 7.f);
    // The fixture does not clear this pointer, so it has to be dropped before p goes out of scope.
    local_player = nullptr;
    set_game_mode(nullptr);
}

// At namespace scope so that the lambdas below can count without capturing anything.
int menu_opens, menu_closes;

TEST_F(ModesTest, MenuReturnsToThePreviousModeOnceAndClearsTheRequest)
{
    open_game_menu = [] { menu_opens++; };
    close_game_menu = [] { menu_closes++; };
    menu_opens = menu_closes = 0;
    RecordingMode universe("universe");
    set_game_mode(&universe);
    set_game_mode(game_menu_mode);
    EXPECT_EQ(game_menu_mode->returnMode, &universe);
    EXPECT_EQ(menu_opens, 1);
    game_menu_mode->update(0.05f);
    EXPECT_EQ(cur_game_mode, game_menu_mode) << "stays until the module asks";
    should_close_game_menu = true;
    game_menu_mode->update(0.05f);
    EXPECT_EQ(cur_game_mode, &universe);
    EXPECT_EQ(menu_closes, 1);
    EXPECT_FALSE(should_close_game_menu) << "a request left set would close the next menu at once";
    // Opens the menu a second time to show that the request which closed it before does not carry
    // over.
    set_game_mode(game_menu_mode);
    game_menu_mode->update(0.05f);
    EXPECT_EQ(cur_game_mode, game_menu_mode);
    set_game_mode(nullptr);
}

} // namespace
