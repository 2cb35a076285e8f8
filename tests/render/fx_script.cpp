// The effects script: the params table's keys and their errors, colour forms, missing functions, reloads that
// keep trails, calls without a VM, and the shipped script's effects.
#include "render/fxScript.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "render/commonFx.h"
#include "render/visualLog.h"

namespace
{

// Runs the effects script from a temporary test/fx.nut and checks what it leaves in the particle
// stores, the trail pool and the on-screen error. SetUp points the global app_path at a fresh
// directory and clears those three; a test then writes or copies a script there before
// init_fx_script loads it, and runs its functions through call_fx_script and update_fx_script.
// TearDown closes the script, restores app_path and deletes the directory.
struct FxScript : ::testing::Test
{
    char saved_app_path[260];
    std::string dir;

    void SetUp() override
    {
        memcpy(saved_app_path, app_path, sizeof(app_path));
        char tmpl[] = "/tmp/gd_fxscript_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = std::string(tmpl) + "/";
        ASSERT_EQ(mkdir((dir + "test").c_str(), 0700), 0);
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        reset_particles();
        reset_trails();
        set_error_message(nullptr);
    }
    void TearDown() override
    {
        close_fx_script();
        reset_trails();
        set_error_message(nullptr);
        memcpy(app_path, saved_app_path, sizeof(app_path));
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    // Replaces the whole script. A nonzero stamp sets the file's time in seconds since the epoch,
    // so that rewrites within one quick test still have times well apart. A failed ASSERT in here
    // returns only from write(), not from the test calling it.
    void write(const std::string &text, long long stamp = 0)
    {
        const std::string path = dir + "test/fx.nut";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(text.c_str(), f);
        fclose(f);
        if (stamp)
        {
            const std::string cmd = "touch -d @" + std::to_string(stamp) + " '" + path + "'";
            ASSERT_EQ(system(cmd.c_str()), 0);
        }
    }
    static std::string error() { return get_error_message(); }
};

// A table with every key; `drop` leaves one out, `color` replaces the colour.
const char *const script_head = R"(
function params(drop, color)
{
  local p = {accel = 1, life = 1.0, delay = 0.0, size = 2.0, mapU = 0, mapV = 128, mapSize = 128,
             startRoll = 0.0, rollScale = 0.0, colorAnim = null, sizeAnim = null, rollAnim = null, color = color};
  if (drop != null)
    delete p[drop];
  return p;
}
function glow(a, b, c, f) { add_glow_particle(a, b, params(null, 0x80ff0000)); }
function glow_array(a, b, c, f) { add_glow_particle(a, b, params(null, [1, 0.5, 0, 2])); }
function no_roll(a, b, c, f) { add_blend_particle(a, b, params("rollAnim", 0xffffffff)); }
function bad_life(a, b, c, f) { local p = params(null, 0xffffffff); p.life = "long"; add_blend_particle(a, b, p); }
function bad_ramp(a, b, c, f) { local p = params(null, 0xffffffff); p.colorAnim = 3; add_blend_particle(a, b, p); }
function half(a, b, c, f) { add_blend_particle(a, b, params(null, 0xffffffff)); throw "stopped half way"; }
function long_error(a, b, c, f) { local s = "x"; for (local i = 0; i < 13; i++) s += s; throw s; }
ticks <- 0;
function update_fx(dt) { ticks++; }
)";

TEST_F(FxScript, ParticlesFromTablesAndTheirErrors)
{
    write(script_head);
    init_fx_script();
    ASSERT_TRUE(fx_script_loaded());
    ASSERT_EQ(error(), "");

    // glow_array gives red, green, blue and alpha as numbers: 1 becomes 0xff, 0.5 becomes 0x80,
    // and the 2 for alpha is clamped to 0xff, which makes 0xffff8000. A bad or missing parameter
    // must leave both stores empty, with no half-filled particle behind.
    struct Case
    {
        const char *fn;
        int blend, glow;
        uint32_t color;        // of the glow particle made
        const char *errorPart; // in the on-screen error, or null for none
    } cases[] = {
        {"glow", 0, 1, 0x80ff0000u, nullptr},
        {"glow_array", 0, 1, 0xffff8000u, nullptr},
        {"no_roll", 0, 0, 0, "rollAnim"},
        {"bad_life", 0, 0, 0, "Error in fx script:\n"},
        {"bad_ramp", 0, 0, 0, "getInst: invalid argument type"},
        {"half", 1, 0, 0, "Error in fx script:\n"}, // the particle made before the error stays
        {"missing", 0, 0, 0, "Error in fx script:\nNo 'missing' function in script"},
    };
    for (const Case &c : cases)
    {
        reset_particles();
        set_error_message(nullptr);
        call_fx_script(c.fn, vec4f(1, 2, 3, 1), vec4f(0, 1, 0, 0.5f), v_zero(), 1.f);
        EXPECT_EQ(blend_particles.alive(), c.blend) << c.fn;
        EXPECT_EQ(glow_particles.alive(), c.glow) << c.fn;
        if (c.glow)
        {
            EXPECT_EQ(glow_particles.parts[0].color, c.color) << c.fn;
            EXPECT_EQ(glow_particles.parts[0].accel.w(), 1.f) << "a number fills all four lanes";
            // The particle has no delay, so it is stepped once by 0.05 as it is added: 0.5 + 1 *
            // 0.05 = 0.55.
            EXPECT_FLOAT_EQ(glow_particles.parts[0].vel.w(), 0.55f) << "vel.w is the drag, changed by accel.w";
        }
        if (c.errorPart)
            EXPECT_NE(error().find(c.errorPart), std::string::npos) << c.fn << ": " << error();
        else
            EXPECT_EQ(error(), "") << c.fn;
    }

    // A very long error text is cut, not fatal.
    call_fx_script("long_error", v_zero(), v_zero(), v_zero(), 0.f);
    // The script doubles one character 13 times and throws all 8192; the cut must keep the
    // 20-character heading and lose the tail.
    EXPECT_EQ(error().compare(0, 20, "Error in fx script:\n"), 0);
    EXPECT_LT(error().size(), 4096u);

    // The same VM is used again after all these errors, since a failed call must not stop later
    // ones from running.
    update_fx_script(0.05f);
    update_fx_script(0.05f);
    call_fx_script("glow", v_zero(), v_zero(), v_zero(), 0.f);
}

TEST_F(FxScript, ReloadDropsParticlesKeepsTrailsAndRebinds)
{
    write(script_head, 1000000000);
    init_fx_script();
    call_fx_script("glow", v_zero(), v_zero(), v_zero(), 0.f);
    const int trail = add_trail_fx(vec4f(1, 1, 1, 1), v_zero(), v_zero(), 1.f, D3dColor(~0u));
    reload_fx_script(); // unchanged: nothing happens
    EXPECT_EQ(glow_particles.alive(), 1);

    write(std::string(script_head) + "function extra(a, b, c, f) { add_glow_particle(a, b, params(null, 0xff00ff00)); }\n",
          1000000100);
    set_error_message("old error");
    reload_fx_script();
    EXPECT_EQ(error(), "") << "a reload clears the message";
    EXPECT_EQ(glow_particles.alive(), 0);
    EXPECT_EQ(trail_pool[trail].count, 1) << "trails belong to live objects";
    // Only the new text defines extra, so its particle shows that the new script is the one
    // running.
    call_fx_script("extra", v_zero(), v_zero(), v_zero(), 0.f);
    EXPECT_EQ(glow_particles.alive(), 1);
    // The index taken before the reload must still name the same trail, which grows from one point
    // to two.
    add_trail_point(trail, vec4f(2, 1, 1, 1), v_zero(), v_zero());
    EXPECT_EQ(trail_pool[trail].count, 2);

    // A broken reload leaves its error on screen.
    write("function broken( {", 1000000200);
    reload_fx_script();
    EXPECT_EQ(error().compare(0, 20, "Error in fx script:\n"), 0) << error();
}

TEST_F(FxScript, CallsWithoutTheVmShowAnError)
{
    // init_fx_script has not run in this test, so each call has to return without a VM;
    // close_fx_script in TearDown meets the same state.
    call_fx_script("glow", v_zero(), v_zero(), v_zero(), 0.f);
    EXPECT_EQ(error(), "Error in fx script:\nthe effects script is not loaded");
    update_fx_script(0.05f);
    reload_fx_script();
    EXPECT_EQ(glow_particles.alive(), 0);
}

TEST_F(FxScript, TheShippedScriptRunsEveryEffectTheModuleStarts)
{
    const char *src = getenv("GD_TEST_SOURCE_DIR");
    ASSERT_TRUE(src);
    const std::string cmd = "cp '" + std::string(src) + "/bin/test/fx.nut' '" + dir + "test/fx.nut'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    init_fx_script();
    ASSERT_EQ(error(), "");
    // Effects are looked up by name at run time, so a renamed or removed one shows up only when it
    // is called; a new effect started by the module needs its name added here.
    for (const char *fn : {"fireball_fx", "fireball_explosion", "waterball_fx", "magic_missile_fx", "water_source_fx",
                           "water_sink_fx", "meteor_fx", "meteor_explosion", "wyvern_death", "spellobj_fx",
                           "lightning_hit", "water_vapor", "volcano_smoke", "spell_burst", "land_dust", "healing",
                           "storm_cloud", "rain", "volcano_explosion"})
    {
        reset_particles();
        call_fx_script(fn, vec4f(100, 10, 100, 1), vec4f(5, 0, 0, 0), vec4f(1, 0.5f, 0.2f, 1), 1.f);
        // The loop does not clear the message between effects, so one error can be reported for
        // later names too; the first name reported is the one to look at.
        EXPECT_EQ(error(), "") << fn;
        // Counts records, freed ones included, which is enough to show that the effect added
        // something after the reset.
        EXPECT_GT(blend_particles.parts.count + glow_particles.parts.count, 0) << fn;
    }
    update_fx_script(0.05f);
    EXPECT_EQ(error(), "");
}

} // namespace
