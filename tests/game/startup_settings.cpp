// Settings reading: store values and command-line switches into the settings globals, as one table.
#include "game/gameModes.h"
#include "game/scene.h"
#include "game/settings.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "render/postfx.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// isString picks which of number and text is stored; the other is ignored, so text may be null for
// a number. Storing a value under the wrong type is how the cases test that it counts as missing.
struct StoreValue
{
    const char *name;
    bool isString;
    int number;
    const char *text;
};

// The initial values are the outcome of an empty store without arguments, so a case states only
// what differs. A width and height of 0 stand for the automatic size.
struct Expected
{
    int wd = 0, ht = 0;
    bool fullscreen = false, ppaa = false, vsync = true, objShadows = true, leftHanded = false;
    int landShadows = 2;
    bool invert = false;
    int quality = 1;
    int priority = 0;
};

struct SettingsCase
{
    const char *what;
    std::vector<StoreValue> store;
    std::vector<const char *> args;
    Expected expected;
};

// Takes a plain function pointer, so the lambdas in the table must not capture anything.
static Expected with(void (*edit)(Expected &))
{
    Expected e;
    edit(e);
    return e;
}

class StartupSettings : public ::testing::Test
{
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gd_host_settings_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        // The settings store is found through this variable, so it must be set before the first
        // read or write; otherwise a test would touch the user's own settings.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    void TearDown() override
    {
        // The priority belongs to the whole process and would carry over into the tests that
        // follow.
        set_process_priority(0);
        unsetenv("XDG_CONFIG_HOME");
        ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    }
    // Globals that the reader keeps when their value is missing start at their defaults, as in a new process.
    static void reset_globals()
    {
        use_obj_shadows = true;
        left_handed = false;
        land_shadow_quality = 2;
        gfx_quality = 1;
        // This and invert_mouse_y start at true although an empty store must give false. A reader
        // that left them alone when their value is missing would fail the first case.
        use_ppaa = true;
        invert_mouse_y = true;
    }
};

TEST_F(StartupSettings, StoreAndCommandLineTable)
{
    // Each row holds the description, stored values, switches and expected result. Flags are bits:
    // 31 sets all five switches, while 1 sets only fullscreen, so with -win that goes too and
    // vsync and object shadows stay off. Switches beat stored values, and among switches the later
    // wins: -720 then -360 gives 640 by 360. Out-of-range numbers fall back instead of being
    // clamped, so land_shadows 3 and -1 both give 2.
    const SettingsCase cases[] = {
        {"empty store, no arguments", {}, {}, Expected()},
        {"flags 0 turns vsync and object shadows off", {{"flags", false, 0, nullptr}}, {},
         with([](Expected &e) { e.vsync = false, e.objShadows = false; })},
        {"flags 31 sets all five switches", {{"flags", false, 31, nullptr}}, {},
         with([](Expected &e) { e.fullscreen = e.ppaa = e.vsync = e.objShadows = e.leftHanded = true; })},
        {"flags stored as a string counts as missing", {{"flags", true, 0, "0"}}, {}, Expected()},
        {"-win overrides flags 1", {{"flags", false, 1, nullptr}}, {"-win"},
         with([](Expected &e) { e.vsync = false, e.objShadows = false; })},
        {"later size switch wins", {}, {"-720", "-360"}, with([](Expected &e) { e.wd = 640, e.ht = 360; })},
        {"-1024 over stored sizes", {{"screen_wd", false, 800, nullptr}, {"screen_ht", false, 600, nullptr}},
         {"-1024"}, with([](Expected &e) { e.wd = 1280, e.ht = 1024; })},
        {"stored sizes", {{"screen_wd", false, 800, nullptr}, {"screen_ht", false, 600, nullptr}}, {},
         with([](Expected &e) { e.wd = 800, e.ht = 600; })},
        {"negative and huge sizes keep automatic", {{"screen_wd", false, -5, nullptr}, {"screen_ht", false, 1 << 30, nullptr}},
         {}, Expected()},
        {"switches are case-sensitive and unknown ones ignored", {}, {"-AA", "-Win", "--720", "x"}, Expected()},
        {"anti-aliasing, vsync and fullscreen switches", {}, {"-aa", "-novs", "-fullscr"},
         with([](Expected &e) { e.ppaa = true, e.vsync = false, e.fullscreen = true; })},
        {"switch pairs: the later one wins", {}, {"-noaa", "-aa", "-noaa", "-vs", "-novs", "-vs"}, Expected()},
        {"gfx quality LOW in capitals", {{"gfx_quality", true, 0, "LOW"}}, {}, with([](Expected &e) { e.quality = 0; })},
        {"gfx quality not in the list keeps high", {{"gfx_quality", true, 0, "medium"}}, {}, Expected()},
        {"gfx quality as a number counts as missing", {{"gfx_quality", false, 0, nullptr}}, {}, Expected()},
        {"-gfx-low over stored high", {{"gfx_quality", true, 0, "High"}}, {"-gfx-low"},
         with([](Expected &e) { e.quality = 0; })},
        {"-gfx-high over stored low", {{"gfx_quality", true, 0, "low"}}, {"-gfx-high"}, Expected()},
        {"land shadows in range", {{"land_shadows", false, 0, nullptr}}, {}, with([](Expected &e) { e.landShadows = 0; })},
        {"land shadows out of range keep 2", {{"land_shadows", false, 3, nullptr}}, {}, Expected()},
        {"land shadows negative keep 2", {{"land_shadows", false, -1, nullptr}}, {}, Expected()},
        {"invert mouse: any non-zero", {{"invert_mouse_y", false, 7, nullptr}}, {}, with([](Expected &e) { e.invert = true; })},
        {"invert mouse 0", {{"invert_mouse_y", false, 0, nullptr}}, {}, Expected()},
        {"priority 1", {{"process_priority", false, 1, nullptr}}, {}, with([](Expected &e) { e.priority = 1; })},
        {"priority 7", {{"process_priority", false, 7, nullptr}}, {}, with([](Expected &e) { e.priority = 7; })},
        {"priority -1", {{"process_priority", false, -1, nullptr}}, {}, with([](Expected &e) { e.priority = -1; })},
    };
    int n = 0;
    for (const SettingsCase &c : cases)
    {
        // Names the row in every failure below, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        // Each case in a store of its own.
        setenv("XDG_CONFIG_HOME", (root + "/config" + std::to_string(n++)).c_str(), 1);
        // ASSERT and not EXPECT: if a value could not be stored, the row would be tested against
        // the wrong input. It ends the whole table, not just this row.
        for (const StoreValue &v : c.store)
            ASSERT_TRUE(v.isString ? set_config_str(v.name, v.text, -1) : set_config_int(v.name, v.number));
        // Must come before the load. Values that the reader leaves alone would otherwise still be
        // those of the previous row.
        reset_globals();
        // The program's own name takes the first place, as in main, so the switches begin at index
        // 1.
        std::vector<const char *> argv = {"glimmerdeeps"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        load_app_settings(int(argv.size()), argv.data());

        const Expected &e = c.expected;
        EXPECT_EQ(app_screen_wd, e.wd);
        EXPECT_EQ(app_screen_ht, e.ht);
        EXPECT_EQ(app_fullscreen, e.fullscreen);
        EXPECT_EQ(use_ppaa, e.ppaa);
        EXPECT_EQ(app_use_vsync, e.vsync);
        EXPECT_EQ(use_obj_shadows, e.objShadows);
        EXPECT_EQ(left_handed, e.leftHanded);
        EXPECT_EQ(land_shadow_quality, e.landShadows);
        EXPECT_EQ(invert_mouse_y, e.invert);
        EXPECT_EQ(gfx_quality, e.quality);
        // The priority is asked for through its getter, so this checks that loading applied the
        // value and did not merely read it. 7 and -1 come back unchanged.
        EXPECT_EQ(get_process_priority(), e.priority);
        // These two are the same for every row: no stored value or switch in the table alters
        // them.
        EXPECT_FALSE(app_use_msaa);
        EXPECT_TRUE(app_render_to_back_buffer);
    }
}

TEST_F(StartupSettings, MusicVolume)
{
    // The fixture's store is still empty here, so this is the default.
    EXPECT_EQ(get_music_volume_setting(), 10000);
    ASSERT_TRUE(set_config_int("music_volume", 2500));
    EXPECT_EQ(get_music_volume_setting(), 2500);
    // 20000 is above the range and gives 10000. As that is also the default, the test does not
    // tell clamping from falling back.
    ASSERT_TRUE(set_config_int("music_volume", 20000));
    EXPECT_EQ(get_music_volume_setting(), 10000);
    // The string replaces the number stored before. 10000 and not 5 shows that a volume stored as
    // text counts as missing.
    ASSERT_TRUE(set_config_str("music_volume", "5", -1));
    EXPECT_EQ(get_music_volume_setting(), 10000);
}

} // namespace
