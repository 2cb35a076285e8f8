// The sky script and colours: the angle the script receives, failures falling back to the built-in colours
// with one report per reload, the blend between ticks, the derived colours and the reload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "platform/platform.h"
#include "support/deathTest.h"
#include "terrain/sky.h"

namespace
{

struct SkyTest : ::testing::Test
{
    std::string dir;
    char saved[260];

    void SetUp() override
    {
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        dir = std::string(cwd) + "/sky_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        mkdir(dir.c_str(), 0755);
        // The whole array is copied, so saved has to be at least as large as app_path.
        memcpy(saved, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        // A unit vector (0.1 + 0.9 = 1) whose angle from +y is acos(0.316228) = 71.565 degrees,
        // the value the first test expects. Setting all three directions alike leaves no blend
        // over from an earlier test.
        cur_sun_dir = target_sun_dir = start_sun_dir = vec4f(0, 0.316228f, 0.948683f, 0);
    }
    void TearDown() override
    {
        release_sky_script();
        memcpy(app_path, saved, sizeof(app_path));
    }

    // Moves the file's modification time ahead by seconds_ahead. File times are set in whole
    // seconds here, so a rewrite within the same second could otherwise carry the same time and
    // look unchanged to a reload; the reload tests pass 5.
    void write(const std::string &text, int seconds_ahead = 0)
    {
        std::string path = dir + "sky.nut";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fputs(text.c_str(), f);
        fclose(f);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        struct utimbuf t = {st.st_atime, st.st_mtime + seconds_ahead};
        ASSERT_EQ(utime(path.c_str(), &t), 0);
    }

    // Needs a loaded script, since it reads from the script's own virtual machine.
    static float root_float(const char *name)
    {
        return sqbind::getGlobal<float>(sky_script.vm, name);
    }

    // The colour parts get a small tolerance, but w has to be exactly 0.
    static void expect_color(vec4f c, float r, float g, float b, const char *what)
    {
        EXPECT_NEAR(c.x(), r, 1e-5f) << what;
        EXPECT_NEAR(c.y(), g, 1e-5f) << what;
        EXPECT_NEAR(c.z(), b, 1e-5f) << what;
        EXPECT_EQ(c.w(), 0.f) << what;
    }

    // Covers only the colours a script supplies; the derived ones stored after them, such as
    // SKY_SUN_LIGHT, are checked separately.
    static void expect_builtin(const vec4f *c)
    {
        for (int i = 0; i < NUM_SCRIPT_SKY_COLORS; i++)
        {
            vec4f b = sky_builtin_colors[i];
            expect_color(c[i], b.x(), b.y(), b.z(), ("built-in colour " + std::to_string(i)).c_str());
        }
    }

    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            n++;
        return n;
    }
};

// Colour i is (i, 2i, angle) so every entry and the argument can be checked.
const char *recording_script = R"(
last_angle <- -1.0;
function get_sky_colors(a)
{
  ::last_angle = a;
  local out = [];
  for (local i = 0; i < 10; i++)
    out.append([i, 2 * i, a]);
  return out;
}
)";

// The expected angle is the arc cosine of the normalised y: (0, 3, 4) has length 5, so acos(0.6) =
// 53.13 degrees. The 7 in w of that case must affect neither the length nor the stored direction.
TEST_F(SkyTest, ScriptReceivesTheSunAngleFromTheZenith)
{
    write(recording_script);
    init_sky_script();
    // No sun has been set yet, so this value shows that loading the script already calls it once.
    EXPECT_NEAR(root_float("last_angle"), 71.565f, 1e-3f) << "the default sun";

    struct Case
    {
        vec4f dir;
        float angle;
    } cases[] = {
        {vec4f(0, 1, 0, 0), 0.f},
        {vec4f(1, 0, 0, 0), 90.f},
        {vec4f(0, -1, 1, 0), 135.f},
        {vec4f(0, -5, 0, 0), 180.f},
        {vec4f(0, 3, 4, 7), 53.130102f},
        {vec4f(0, 0, 0, 0), 90.f}, // the zero vector stays zero and reads as the horizon
    };
    for (const Case &c : cases)
    {
        set_sun_dir(false, c.dir);
        EXPECT_NEAR(root_float("last_angle"), c.angle, 1e-3f) << c.dir.x() << "," << c.dir.y() << "," << c.dir.z();
        // The recording script puts its argument in the third component, so blue of any script
        // colour shows which call filled the table.
        EXPECT_NEAR(sky_colors[3].z(), c.angle, 1e-3f) << "the colours were taken from this call";
        EXPECT_EQ(cur_sun_dir.w(), 0.f);
    }
    EXPECT_EQ(v_length3_sq(cur_sun_dir).x(), 0.f) << "the zero vector gives the zero vector";
    expect_color(sky_colors[7], 7, 14, 90, "item 7 of the zero-vector call");
}

// Each script fails in a different way, some only after several good items. Those good items are
// (5, 5, 5), so finding the built-in colours also proves that a partly read result is not kept.
TEST_F(SkyTest, ABrokenScriptGivesTheBuiltInColoursAndOneReportPerReload)
{
    struct Case
    {
        const char *what;
        const char *script;
    } cases[] = {
        {"nine items", "function get_sky_colors(a) { local o = []; for (local i = 0; i < 9; i++) o.append([1, 1, 1]); "
                       "return o; }"},
        {"an item lacks index 2", "function get_sky_colors(a) { local o = []; for (local i = 0; i < 10; i++) "
                                  "o.append(i == 6 ? [1, 1] : [5, 5, 5]); return o; }"},
        {"a string component", "function get_sky_colors(a) { local o = []; for (local i = 0; i < 10; i++) "
                               "o.append(i == 9 ? [1, \"x\", 1] : [5, 5, 5]); return o; }"},
        {"the script throws", "function get_sky_colors(a) { throw \"no sky today\"; }"},
        {"a compile error", "function get_sky_colors(a) { return [ }"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        write(c.script);
        // Capture starts before loading because the first report comes from there; the single
        // expected report covers the load and the five sun changes together.
        testing::internal::CaptureStdout();
        init_sky_script();
        expect_builtin(sky_colors);
        // The developer's right button sets the sun on every tick: no further reports until a reload.
        for (int i = 0; i < 5; i++)
            set_sun_dir(true, vec4f(0, 1, float(i), 0));
        // Passing true to set_sun_dir fills the target colours, so the fallback is checked there
        // and not in sky_colors.
        expect_builtin(sky_target_colors);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "ERROR: Error in sky script:"), 1) << out;

        // A reload reports again, once.
        write(c.script, 5);
        // The same text was written again with a later time, which is enough to make the reload
        // act. A fresh capture keeps the earlier report out of this count.
        testing::internal::CaptureStdout();
        reload_sky_script();
        set_sun_dir(false, vec4f(1, 1, 0, 0));
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "ERROR: Error in sky script:"), 1) << out;
        expect_builtin(sky_colors);
        // Each case loads anew, so the script is released here. TearDown releases it again after
        // the last case, so a repeated release must be harmless.
        release_sky_script();
    }
}

// Nothing is written to the test's folder, so there is no sky.nut to load. The threadsafe style
// runs the fatal statement in a freshly started copy of the test program.
TEST_F(SkyTest, AMissingScriptFileIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FATAL(init_sky_script(), gd_test::fatal_text("error in sky script"));
}

// Unlike the broken scripts, this one compiles and runs but defines no get_sky_colors. The search
// is for the bare word ERROR, so an error report with any wording fails the test.
TEST_F(SkyTest, AMissingFunctionGivesTheBuiltInColoursSilently)
{
    write("x <- 1;");
    testing::internal::CaptureStdout();
    init_sky_script();
    set_sun_dir(false, vec4f(0, 1, 0, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "ERROR"), 0) << out;
    expect_builtin(sky_colors);
    // Derived colours of the built-in set: c0 + c1 * exp(...) with c1 = 0 equal c0.
    expect_color(sky_colors[SKY_SUN_LIGHT], 1, 1, 1, "sun light");
    expect_color(sky_colors[SKY_SUN_DISC], 1, 1, 1, "sun disc");
}

// Each derived colour is c0 + c1 * exp(-k * c2) per component, with k = 5 for the sun light and k
// = 1 for the disc. Red has c2 = 0.2, giving exp(-1) and exp(-0.2); blue has c2 = 0, so the
// exponential is 1 and the result is 3 in both.
TEST_F(SkyTest, DerivedColoursFollowTheExtinction)
{
    write("function get_sky_colors(a) { return [[0.5, 0.25, 0], [1, 2, 3], [0.2, 1, 0], [0,0,0], [0,0,0], [0,0,0], "
          "[0,0,0], [0,0,0], [0,0,0], [0,0,0]]; }");
    init_sky_script();
    expect_color(sky_colors[SKY_SUN_LIGHT], 0.5f + expf(-1.f), 0.25f + 2.f * expf(-5.f), 3.f, "entry 10");
    expect_color(sky_colors[SKY_SUN_DISC], 0.5f + expf(-0.2f), 0.25f + 2.f * expf(-1.f), 3.f, "entry 11");
}

// The first set_sun_dir fixes the start, begin_sky_transition opens the blend, and the second one
// sets only the target. Colours then follow start + k * (target - start) without clamping: blue
// runs from 0 to 90, so k = 1.5 gives 135.
TEST_F(SkyTest, BlendRunsFromStartToTargetAndOvershoots)
{
    write(recording_script);
    init_sky_script();
    set_sun_dir(false, vec4f(0, 1, 0, 0)); // angle 0: colour 3 = (3, 6, 0)
    begin_sky_transition(0.05f);
    set_sun_dir(true, vec4f(1, 0, 0, 0)); // angle 90: colour 3 = (3, 6, 90)
    EXPECT_NEAR(cur_sun_dir.y(), 1.f, 1e-6f) << "a transition does not move the sun at once";

    struct Case
    {
        float k, blue;
    } cases[] = {{0.f, 0.f}, {0.5f, 45.f}, {1.f, 90.f}, {1.5f, 135.f}};
    for (const Case &c : cases)
    {
        update_sky_transition(c.k);
        EXPECT_NEAR(sky_colors[3].z(), c.blue, 1e-4f) << "k " << c.k;
        // The blended direction is normalised again: at k = 0.5 the plain mix (0.5, 0.5, 0) would
        // have a squared length of 0.5.
        EXPECT_NEAR(v_length3_sq(cur_sun_dir).x(), 1.f, 1e-5f) << "k " << c.k;
    }
    // The loop ended beyond the target at k = 1.5, so the blend is put back to exactly 1 before
    // the direction is compared.
    update_sky_transition(1.f);
    EXPECT_NEAR(cur_sun_dir.x(), 1.f, 1e-6f);
    EXPECT_NEAR(cur_sun_dir.y(), 0.f, 1e-6f);

    // Opposite start and target meet at the zero vector halfway, not at NaN.
    set_sun_dir(false, vec4f(0, 1, 0, 0));
    begin_sky_transition(0.05f);
    set_sun_dir(true, vec4f(0, -1, 0, 0));
    update_sky_transition(0.5f);
    EXPECT_EQ(v_length3_sq(cur_sun_dir).x(), 0.f);
    EXPECT_FALSE(std::isnan(cur_sun_dir.x()) || std::isnan(cur_sun_dir.y()));

    // The next tick makes the target the start.
    begin_sky_transition(0.05f);
    // At k = 0 only the start shows, so y = -1 proves that the previous target was taken over.
    update_sky_transition(0.f);
    EXPECT_NEAR(cur_sun_dir.y(), -1.f, 1e-6f);
}

TEST_F(SkyTest, ReloadRerunsTheChangedScriptAndKeepsTheSun)
{
    write(recording_script);
    init_sky_script();
    set_sun_dir(false, vec4f(1, 1, 0, 0));
    vec4f sun = cur_sun_dir;
    reload_sky_script(); // nothing changed: nothing runs
    EXPECT_NEAR(root_float("last_angle"), 45.f, 1e-3f);

    write("function get_sky_colors(a) { local o = []; for (local i = 0; i < 10; i++) o.append([a, 0, 1]); "
          "return o; }",
          5);
    reload_sky_script();
    // The new script returns the angle in red: (1, 1, 0) lies 45 degrees from the zenith. Start
    // and target colours are checked too, since a later blend would otherwise bring back the old
    // script's values.
    EXPECT_NEAR(sky_colors[0].x(), 45.f, 1e-3f) << "evaluated again for the current sun";
    EXPECT_NEAR(sky_start_colors[0].x(), 45.f, 1e-3f);
    EXPECT_NEAR(sky_target_colors[9].z(), 1.f, 1e-6f);
    EXPECT_EQ(cur_sun_dir.x(), sun.x());
    EXPECT_EQ(target_sun_dir.y(), sun.y());
}

// Replaces the test folder with the game's own; TearDown still restores the path saved before
// SetUp changed it.
TEST_F(SkyTest, TheGameSkyScriptGivesDaylightAndNight)
{
    const char *src = getenv("GD_TEST_SOURCE_DIR");
    ASSERT_TRUE(src);
    snprintf(app_path, sizeof(app_path), "%s/bin/", src);
    testing::internal::CaptureStdout();
    init_sky_script();
    set_sun_dir(false, vec4f(0.3f, 1, 0.2f, 0));
    // Copied out because the next set_sun_dir overwrites the table. The day sun stands about 20
    // degrees from the zenith, the night sun about 169, well below the horizon.
    vec4f noon_light = sky_colors[SKY_SUN_LIGHT], noon_zenith = sky_colors[SKY_ZENITH];
    set_sun_dir(false, vec4f(0, -1, 0.2f, 0));
    vec4f night_light = sky_colors[SKY_SUN_LIGHT];
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "ERROR"), 0) << out;
    EXPECT_GT(noon_light.x(), 0.8f);
    EXPECT_GT(noon_zenith.z(), noon_zenith.x()) << "a blue sky by day";
    EXPECT_LT(night_light.x(), 0.05f);
}

} // namespace
