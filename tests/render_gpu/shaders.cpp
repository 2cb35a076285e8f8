// Shaders on the device: defines, sharing, includes, the compiled cache with and without the compiler, and
// live reload with its error reporting.
#include "gpuTest.h"

#include <fstream>
#include <set>
#include <sstream>

#include "game/mainLoop.h"
#include "render/gfxSettings.h"
#include "render/visualLog.h"
#include "support/deathTest.h"

namespace gpu_test
{
namespace
{

// Writes the colour (RED, GREEN, BLUE) given by defines or by an included file.
const char color_sh[] = R"(
#ifndef RED
#define RED 0.0
#endif
#ifndef GREEN
#define GREEN 0.0
#endif
#ifndef BLUE
#define BLUE 0.0
#endif
#ifdef VSH
void vsh() { gl_Position = vec4(iPos.xyz, 1.0); }
#endif
#ifdef PSH
void psh() { oC0 = vec4(RED, GREEN, BLUE, 1.0); }
#endif
)";

const char with_include_sh[] = R"(#include "parts/common.shi"
#ifdef VSH
void vsh() { gl_Position = vec4(iPos.xyz, 1.0); }
#endif
#ifdef PSH
void psh() { oC0 = the_colour(); }
#endif
)";

template <class F>
std::string logged(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Shaders : public Gpu
{
protected:
    void SetUp() override
    {
        // The message store keeps one block once it held a message: it is there before the heap count starts.
        set_error_message("start");
        set_error_message(nullptr);
        Gpu::SetUp();
        write_file("color.sh", color_sh);
        mkdir((dir + "parts").c_str(), 0755);
        write_file("parts/common.shi", "vec4 the_colour() { return vec4(0.0, 0.0, 1.0, 1.0); }\n");
        write_file("inc.sh", with_include_sh);
        set_error_message(nullptr);
    }

    // The colour a shader writes over the whole back buffer.
    uint32_t colour_of(Shader *s)
    {
        restore_render_target();
        clear_view_color(0xff808080u);
        set_shader(s);
        draw_postfx();
        return pixel(W / 2, H / 2) | 0xff000000u;
    }

    // Starts the device again, with or without the compiler; the cache folder stays.
    void restart(bool compiler)
    {
        close_d3d();
        dev_set_compiler_hidden(!compiler);
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
    }

    bool binaries() { return dev_has_program_binaries(); }
};

TEST_F(Shaders, DefinesChooseTheCodeAndShaderAreShared)
{
    Shader *red = create_shader("color.sh", "RED\0 1.0\0");
    Shader *green = create_shader("color.sh", "GREEN\0 1.0\0");
    EXPECT_NE(red, green);
    EXPECT_EQ(colour_of(red), 0xffff0000u);
    EXPECT_EQ(colour_of(green), 0xff00ff00u);
    EXPECT_EQ(create_shader("color.sh", "RED\0 1.0\0"), red);
    EXPECT_EQ(red->refcount, 2);
    // No defines: null and the empty list are the same list.
    Shader *plain = create_shader("color.sh", nullptr);
    EXPECT_EQ(create_shader("color.sh", ""), plain);
    EXPECT_EQ(colour_of(plain), 0xff000000u);
    // A name differing in case is another file and another shader.
    write_file("Color.sh", color_sh);
    Shader *other = create_shader("Color.sh", nullptr);
    EXPECT_NE(other, plain);
    int used = used_shader_slots();
    destroy_shader(other);
    EXPECT_EQ(used_shader_slots(), used - 1);
    destroy_shader(red);
    EXPECT_EQ(used_shader_slots(), used - 1);
    destroy_shader(red);
    EXPECT_EQ(used_shader_slots(), used - 2);
    destroy_shader(nullptr);
    // Includes are read relative to the application folder.
    EXPECT_EQ(colour_of(create_shader("inc.sh", nullptr)), 0xff0000ffu);
}

TEST_F(Shaders, VertexAndPixelConventionsInPrograms)
{
    // VPOS is the integer pixel position from the top left; registers keep their values across programs.
    write_file("vpos.sh", R"(
#ifdef VSH
void vsh() { gl_Position = vec4(iPos.xyz, 1.0); }
#endif
#ifdef PSH
void psh() { oC0 = vec4(VPOS.x / 255.0, VPOS.y / 255.0, c[3].x, 1.0); }
#endif
)");
    Shader *vpos = create_shader("vpos.sh", nullptr);
    float c3[4] = {1, 0, 0, 0};
    set_ps_consts(3, c3, 1);
    create_shader("color.sh", nullptr); // another program in between
    restore_render_target();
    set_shader(vpos);
    draw_postfx();
    EXPECT_EQ(pixel(5, 7) | 0xff000000u, 0xff0507ffu);
    EXPECT_EQ(pixel(W - 1, 0) | 0xff000000u, 0xff3f00ffu);
}

// Includes a preprocessor would skip (switched-off groups, a block comment) are neither opened nor recorded:
// here they name files that do not exist.
TEST_F(Shaders, IncludesTheCompilerSkipsAreNotRead)
{
    write_file("skip.sh", R"(#ifdef NOT_GIVEN
#include "parts/missing_a.shi"
#endif
#if 0
#include "parts/missing_b.shi"
#elif defined(NUMVEC)
#include "parts/common.shi"
#else
#include "parts/missing_c.shi"
#endif
#ifndef NUMVEC
#include "parts/missing_d.shi"
#endif
/* the old way:
#include "parts/missing_e.shi"
*/
#ifdef VSH
void vsh() { gl_Position = vec4(iPos.xyz, 1.0); }
#endif
#ifdef PSH
void psh() { oC0 = the_colour(); }
#endif
)");
    Shader *s = create_shader("skip.sh", "NUMVEC\0 8\0");
    ASSERT_TRUE(s && s->vs && s->ps) << get_error_message();
    EXPECT_EQ(colour_of(s), 0xff0000ffu);
    std::set<std::string> deps;
    for (const ShaderDependency &d : s->deps)
        deps.insert(d.path);
    EXPECT_EQ(deps, (std::set<std::string>{"skip.sh", "parts/common.shi"}));
}

TEST_F(Shaders, CacheFileHoldsDependenciesOfBothStages)
{
    if (!binaries())
        GTEST_SKIP() << "the driver offers no program binary format: no cache is written";
    create_shader("inc.sh", "NUMVEC\0 8\0");
    std::string bytes = read_all(dir + "cache/inc.sh@NUMVEC@_8.cache");
    ASSERT_GE(bytes.size(), 16u);
    uint32_t head[4];
    memcpy(head, bytes.data(), 16);
    EXPECT_EQ(head[0], 0x20100715u);
    const std::string deps("inc.sh\0parts/common.shi\0inc.sh\0parts/common.shi\0\0", 49);
    ASSERT_EQ(head[1], deps.size());
    EXPECT_EQ(bytes.substr(16, head[1]), deps);
    EXPECT_EQ(16u + head[1] + head[2] + head[3], bytes.size());
    // No defines: the plain name.
    create_shader("color.sh", nullptr);
    EXPECT_FALSE(read_all(dir + "cache/color.sh.cache").empty());
}

TEST_F(Shaders, WarmCacheStartsWithoutTheCompiler)
{
    if (!binaries())
        GTEST_SKIP() << "no program binary format";
    EXPECT_EQ(colour_of(create_shader("color.sh", "RED\0 1.0\0")), 0xffff0000u);
    restart(false);
    EXPECT_FALSE(shader_compiler);
    // Sources newer than the cache, or gone altogether, do not matter without the compiler.
    touch("color.sh", 100);
    Shader *s = nullptr;
    std::string log = logged([&] { s = create_shader("color.sh", "RED\0 1.0\0"); });
    EXPECT_NE(log.find("loaded shader 'color.sh' from cache"), std::string::npos) << log;
    EXPECT_EQ(colour_of(s), 0xffff0000u);
    EXPECT_FALSE(s->isOutdated());
    restart(false);
    remove((dir + "color.sh").c_str());
    EXPECT_EQ(colour_of(create_shader("color.sh", "RED\0 1.0\0")), 0xffff0000u);
    reload_shaders(); // nothing to do without a compiler
}

TEST_F(Shaders, ColdCacheWithoutTheCompilerStops)
{
    restart(false);
    EXPECT_FATAL(create_shader("color.sh", nullptr), gd_test::fatal_text("can't create shader from cache for 'color.sh'"));
}

// With the compiler, a cache that is stale, cut short, foreign or made for another define list is rebuilt.
TEST_F(Shaders, UnusableCachesAreRebuilt)
{
    if (!binaries())
        GTEST_SKIP() << "no program binary format";
    create_shader("color.sh", "RED\0 1.0\0");
    const std::string cache = dir + "cache/color.sh@RED@_1_0.cache";
    const std::string good = read_all(cache);
    ASSERT_FALSE(good.empty());
    struct Case
    {
        const char *name;
        std::string content;
        int touch_source;
    } cases[] = {
        {"fresh", good, 0},
        {"source newer", good, 100},
        {"cut short", good.substr(0, 40), 0},
        {"cut inside the pixel stage", good.substr(0, good.size() - 9), 0},
        {"other magic", "XXXX" + good.substr(4), 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        restart(true);
        write_file("cache/color.sh@RED@_1_0.cache", c.content);
        if (c.touch_source)
            touch("color.sh", c.touch_source);
        Shader *s = nullptr;
        std::string log = logged([&] { s = create_shader("color.sh", "RED\0 1.0\0"); });
        bool from_cache = log.find("from cache") != std::string::npos;
        EXPECT_EQ(from_cache, c.content == good && !c.touch_source) << log;
        EXPECT_EQ(colour_of(s), 0xffff0000u);
        EXPECT_GE(read_all(cache).size(), 16u) << "written again";
    }
    // " 1.0" and "-1.0" share the cache name; the stored define list keeps them apart.
    restart(true);
    EXPECT_EQ(colour_of(create_shader("color.sh", "RED\0-1.0\0")), 0xff000000u);
    restart(false);
    EXPECT_EQ(colour_of(create_shader("color.sh", "RED\0-1.0\0")), 0xff000000u);
    EXPECT_FATAL(create_shader("color.sh", "RED\0 1.0\0"), gd_test::fatal_text("can't create shader from cache for 'color.sh'"));
}

TEST_F(Shaders, ChangedSourcesAreReloaded)
{
    Shader *s = create_shader("color.sh", "RED\0 1.0\0");
    Shader *inc = create_shader("inc.sh", nullptr);
    EXPECT_FALSE(s->isOutdated());
    reload_shaders();
    EXPECT_FALSE(has_error_message());

    // An edit is compiled at the next check; users keep their pointer.
    std::string green(color_sh);
    green.replace(green.find("oC0 = vec4(RED, GREEN, BLUE, 1.0)"), 33, "oC0 = vec4(0.0, 1.0, 0.0, 1.0)");
    write_file("color.sh", green);
    touch("color.sh", 2);
    EXPECT_TRUE(s->isOutdated());
    std::string log = logged(reload_shaders);
    EXPECT_NE(log.find("reloaded shader 'color.sh'"), std::string::npos) << log;
    EXPECT_EQ(log.find("reloaded shader 'inc.sh'"), std::string::npos);
    EXPECT_EQ(colour_of(s), 0xff00ff00u);

    // A broken edit keeps the old shader and shows the compiler's text and the failure.
    write_file("color.sh", std::string(color_sh) + "\nthis is not glsl;\n");
    touch("color.sh", 4);
    reload_shaders();
    ASSERT_TRUE(has_error_message());
    std::string msg = get_error_message();
    EXPECT_NE(msg.find("HLSL 'color.sh', func 'vsh':"), std::string::npos) << msg;
    EXPECT_NE(msg.find("color.sh:"), std::string::npos) << "messages name the file: " << msg;
    EXPECT_NE(msg.find("FAILED to reload shader 'color.sh'"), std::string::npos) << msg;
    EXPECT_EQ(colour_of(s), 0xff00ff00u);
    // Not retried until a file changes again.
    EXPECT_FALSE(s->isOutdated());
    log = logged(reload_shaders);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(has_error_message());

    // The fix clears the message.
    write_file("color.sh", color_sh);
    touch("color.sh", 6);
    reload_shaders();
    EXPECT_FALSE(has_error_message());
    EXPECT_EQ(colour_of(s), 0xffff0000u);

    // Touching an include reloads the shaders that read it; an error in it names the include.
    write_file("parts/common.shi", "vec4 the_colour() { return vec4(1.0, 1.0, 0.0, 1.0); }\n");
    touch("parts/common.shi", 8);
    EXPECT_TRUE(inc->isOutdated());
    EXPECT_FALSE(s->isOutdated());
    reload_shaders();
    EXPECT_EQ(colour_of(inc), 0xffffff00u);
    write_file("parts/common.shi", "\n\nvec4 the_colour() { return oops; }\n");
    touch("parts/common.shi", 10);
    reload_shaders();
    msg = get_error_message();
    EXPECT_NE(msg.find("parts/common.shi:3"), std::string::npos) << msg;
    EXPECT_EQ(colour_of(inc), 0xffffff00u);

    // A deleted include makes the shader out of date; the failed reload keeps the old one.
    remove((dir + "parts/common.shi").c_str());
    EXPECT_TRUE(inc->isOutdated());
    reload_shaders();
    EXPECT_NE(std::string(get_error_message()).find("can't open 'parts/common.shi'"), std::string::npos);
    EXPECT_EQ(colour_of(inc), 0xffffff00u);
}

// The main loop's check after a present, once a second of its clock, reloads a changed source.
TEST_F(Shaders, MainLoopChecksOnceASecond)
{
    Shader *s = create_shader("color.sh", "RED\0 1.0\0");
    std::string green(color_sh);
    green.replace(green.find("oC0 = vec4(RED, GREEN, BLUE, 1.0)"), 33, "oC0 = vec4(0.0, 1.0, 0.0, 1.0)");
    write_file("color.sh", green);
    touch("color.sh", 2);
    ASSERT_TRUE(main_loop_hooks.reload_shaders) << "the device set its hooks";
    static int64_t fake_now;
    fake_now = get_ref_time();
    static const int64_t end = fake_now + get_ref_time_freq() * 3 / 2;
    MainLoopHooks saved = main_loop_hooks;
    main_loop_hooks.get_time = [] { return fake_now += get_ref_time_freq() / 1000; };
    main_loop_hooks.sleep_msec = [](int) {};
    main_loop_hooks.pump_window_messages = [] { return fake_now >= end; };
    quit_requested = false;
    std::string log = logged(run_main_loop);
    main_loop_hooks = saved;
    EXPECT_NE(log.find("reloaded shader 'color.sh'"), std::string::npos);
    EXPECT_EQ(colour_of(s), 0xff00ff00u);
}

TEST_F(Shaders, StartUpCompileErrorsStopTheProgram)
{
    write_file("broken.sh", "#ifdef VSH\nvoid vsh() { nope }\n#endif\n");
    write_file("deep.sh", "#include \"deep.sh\"\n");
    gd_test::expect_fatal_cases({
        {"compile error", [] { create_shader("broken.sh", nullptr); }, gd_test::fatal_text("can't create shader from 'broken.sh'")},
        {"missing file", [] { create_shader("absent.sh", nullptr); }, gd_test::fatal_text("can't create shader from 'absent.sh'")},
        {"includes itself", [] { create_shader("deep.sh", nullptr); }, gd_test::fatal_text("can't create shader from 'deep.sh'")},
    });
    std::string log = logged([] { EXPECT_EQ(compile_hlsl("vs_3_0", "deep.sh", "vsh", nullptr), nullptr); });
    EXPECT_NE(log.find("includes nested more than 16 deep"), std::string::npos) << log;
    EXPECT_NE(log.find("FAILED to compile HLSL shader 'deep.sh', func 'vsh'"), std::string::npos) << log;
}

// While the start-up's workers are open, shaders are compiled on other threads (after a restart they load from
// the cache at once): each draws the colour of its defines on the device's own context, a second request shares
// the one under way, and closing the workers finishes those nobody used.
TEST_F(Shaders, StartUpWorkersMakeTheShadersTheirFirstUseWaitsFor)
{
    struct Case
    {
        const char *defines;
        uint32_t colour;
    };
    static const Case cases[] = {{"RED\0 1.0\0", 0xffff0000u},
                                 {"GREEN\0 1.0\0", 0xff00ff00u},
                                 {"BLUE\0 1.0\0", 0xff0000ffu},
                                 {"RED\0 1.0\0GREEN\0 1.0\0", 0xffffff00u},
                                 {nullptr, 0xff000000u}};
    for (bool from_cache : {false, true})
    {
        SCOPED_TRACE(from_cache ? "from the cache" : "compiled");
        if (from_cache)
            restart(true);
        const std::string log = logged([&] {
            open_shader_workers(3);
            Shader *made[5];
            for (int i = 0; i < 5; i++)
                made[i] = create_shader("color.sh", cases[i].defines);
            EXPECT_EQ(create_shader("color.sh", cases[0].defines), made[0]);
            EXPECT_EQ(made[0]->refcount, 2);
            Shader *unused = create_shader("inc.sh", nullptr);
            for (int i = 4; i >= 0; i--)
                EXPECT_EQ(colour_of(made[i]), cases[i].colour) << i;
            close_shader_workers();
            EXPECT_TRUE(unused->vs && unused->ps);
            EXPECT_EQ(colour_of(unused), 0xff0000ffu);
            // Closed: made at once again.
            Shader *later = create_shader("color.sh", "BLUE\0 0.5\0");
            EXPECT_TRUE(later->vs && later->ps);
            destroy_shader(made[0]);
            EXPECT_EQ(made[0]->refcount, 1);
        });
        if (binaries())
        {
            EXPECT_EQ(log.find("loaded shader 'color.sh' from cache") != std::string::npos, from_cache) << log;
            // Whole lines from every thread.
            std::istringstream lines(log);
            size_t loaded = 0;
            for (std::string line; std::getline(lines, line);)
                loaded += line == "loaded shader 'color.sh' from cache" || line == "loaded shader 'inc.sh' from cache";
            EXPECT_EQ(loaded, from_cache ? 7u : 0u) << log;
            EXPECT_EQ(access(get_shader_cache_path("color.sh", cases[3].defines).str, F_OK), 0);
        }
    }
}

// A shader the workers cannot make stops the program at its first use, or when the workers close if nothing
// used it; the device's close gives up the queued ones without a word.
TEST_F(Shaders, StartUpWorkersStopTheProgramAtABrokenShader)
{
    write_file("broken.sh", "#ifdef VSH\nvoid vsh() { nope }\n#endif\n");
    gd_test::expect_fatal_cases({
        {"used", [] {
             open_shader_workers(2);
             set_shader(create_shader("broken.sh", nullptr));
         },
         gd_test::fatal_text("can't create shader from 'broken.sh'")},
        {"never used", [] {
             open_shader_workers(2);
             create_shader("broken.sh", nullptr);
             close_shader_workers();
         },
         gd_test::fatal_text("can't create shader from 'broken.sh'")},
    });
    open_shader_workers(2);
    for (int i = 0; i < 8; i++)
    {
        char def[32];
        int n = snprintf(def, sizeof(def), "RED%c %d.0%c", 0, i, 0);
        def[n] = 0;
        ASSERT_TRUE(create_shader("color.sh", def));
    }
    create_shader("broken.sh", nullptr);
    restart(true);
    EXPECT_EQ(used_shader_slots(), 0);
}

// A first start compiles the shaders its kept draw states name on the workers before anything asks for them,
// those of the graphics quality in use only; one nothing asked for is given up when the workers close, even one
// that did not compile.
TEST_F(Shaders, StartUpWorkersMakeTheKeptShadersAhead)
{
    write_file("broken.sh", "#ifdef VSH\nvoid vsh() { nope }\n#endif\n");
    auto hex = [](const char *defines) {
        std::string out;
        char b[3];
        for (int i = 0; i < define_list_length(defines); i++)
            out += (snprintf(b, sizeof(b), "%02x", (unsigned char)defines[i]), b);
        return out;
    };
    // No words: a state the workers refuse to draw, which does not matter here.
    write_file("first_frame.states", "draw states 1 " + std::to_string(sizeof(DevDrawState)) + "\n" +
                                         "color.sh " + hex("RED\0 1.0\0") + " q2\n" + "color.sh - q1\n" +
                                         "broken.sh - q2\n" + "inc.sh -\n");
    const int saved_quality = gfx_quality;
    struct Case
    {
        int quality;
        const char *asked; // defines of color.sh asked for
        uint32_t colour;
        int made;
    };
    // The second start finds inc.sh in the cache the first wrote: create_shader loads that.
    const Case cases[] = {{1, "RED\0 1.0\0", 0xffff0000u, 3}, {0, nullptr, 0xff000000u, binaries() ? 1 : 2}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.quality);
        gfx_quality = c.quality;
        const std::string log = logged([&] {
            open_shader_workers(2);
            EXPECT_EQ(used_shader_slots(), c.made);
            Shader *s = create_shader("color.sh", c.asked);
            EXPECT_EQ(used_shader_slots(), c.made);
            EXPECT_EQ(s->refcount, 1);
            EXPECT_EQ(colour_of(s), c.colour);
            close_shader_workers();
            EXPECT_EQ(used_shader_slots(), 1);
            destroy_shader(s);
        });
        EXPECT_FALSE(HasFailure()) << log;
        EXPECT_EQ(used_shader_slots(), 0);
    }
    gfx_quality = saved_quality;
}

TEST_F(Shaders, TableHoldsSixtyFour)
{
    int used = used_shader_slots();
    for (int i = used; i < MAX_SHADERS; i++)
    {
        char def[32];
        int n = snprintf(def, sizeof(def), "RED%c %d.0%c", 0, i, 0);
        def[n] = 0;
        ASSERT_TRUE(create_shader("color.sh", def));
    }
    EXPECT_FATAL(create_shader("color.sh", "GREEN\0 1.0\0"), gd_test::fatal_text("reached maximum shader count!"));
}

} // namespace
} // namespace gpu_test
