// The script maths library: vec4f and its metamethods, vector and colour functions, the shared random generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "misc/heap.h"
#include "misc/utils.h"
#include "misc/rnd.h"
#include "sqTestVm.h"
#include "squirrel/sqMath.h"

using sq_test::ScriptTest;
using sq_test::StdoutCapture;

// Runs script expressions through the bound maths library and compares the printed results with
// expected values. Vector results go through lanes(), which turns the text back into four floats
// so that a tolerance can apply, while scalars and errors are compared as exact strings. The
// random tests also set and read the C++ global game_rnd_seed directly, because script and native
// code share that one state. The last two tests check that vector temporaries do not pile up on
// the heap and that a second binding keeps existing vectors usable.
class ScriptMath : public ScriptTest
{
protected:
    // The four lanes of a vec4f result; false when the result is something else.
    bool lanes(const std::string &expr, float out[4])
    {
        std::string r = eval(expr);
        // Errors and other types lack the v:( prefix, so the count is not 4. The values in out are
        // complete only when this returns true.
        return sscanf(r.c_str(), "v:(%f, %f, %f, %f)", &out[0], &out[1], &out[2], &out[3]) == 4;
    }
};

TEST_F(ScriptMath, Vectors)
{
    // One to three arguments spread the first one over all lanes. An integer colour is packed ARGB
    // while a float fills every lane, so lerpcolor(2, ..., 0) has blue 2/255. mix3colors adds 0.5
    // * (1, 0, 0, 1), 2 * (0, 1, 0, 0) and 0.25 without clamping, which gives (0.75, 2.25, 0.25,
    // 0.75). norm3 takes its length from x, y and z but divides w too: 10 / 5 is 2. The make_dir
    // angles are in turns.
    struct Row
    {
        const char *expr;
        float x, y, z, w;
        // Zero demands equal floats. The norm3a row allows 2e-3 where norm3 allows 1e-6, so its
        // result may be coarser.
        float tol;
    } rows[] = {
        {"vec4f(1, 2, 3, 4)", 1, 2, 3, 4, 0},
        {"vec4f(1, 2)", 1, 1, 1, 1, 0},
        {"vec4f(5)", 5, 5, 5, 5, 0},
        {"make4f(1, 2, 3)", 1, 1, 1, 1, 0},
        {"make4f(1, 2, 3, 4)", 1, 2, 3, 4, 0},
        {"(function() { local v = vec4f(1, 2, 3, 4); v[3] = 5; v[0] = -1; return v; })()", -1, 2, 3, 5, 0},
        {"vec4f(1, 2, 3, 4) * 2", 2, 4, 6, 8, 0},
        {"vec4f(1, 2, 3, 4) + [1, 1, 1, 1]", 2, 3, 4, 5, 0},
        {"vec4f(1, 2, 3, 4) - vec4f(1)", 0, 1, 2, 3, 0},
        {"vec4f(1, 2, 3, 4) / [2, 4, 1, 8]", 0.5f, 0.5f, 3, 0.5f, 0},
        {"-vec4f(1, -2, 3, 0)", -1, 2, -3, 0, 0},
        {"cross(vec4f(1, 0, 0, 7), vec4f(0, 1, 0, 9))", 0, 0, 1, 0, 0},
        {"norm3(vec4f(0, 0, 0, 1))", 0, 0, 0, 0, 0},
        {"norm3(vec4f(3, 0, 4, 10))", 0.6f, 0, 0.8f, 2, 1e-6f},
        {"norm3a(vec4f(3, 0, 4, 10))", 0.6f, 0, 0.8f, 2, 2e-3f},
        {"norm3a(vec4f(0, 0, 0, 0))", 0, 0, 0, 0, 0},
        {"dot3(vec4f(1, 2, 3, 100), vec4f(4, 5, 6, 100))", 32, 32, 32, 32, 0},
        {"len3(vec4f(3, 4, 0, 9))", 5, 5, 5, 5, 0},
        {"len3Sq(vec4f(3, 4, 0, 9))", 25, 25, 25, 25, 0},
        {"make_dir_2d(vec4f(1, 0, 0, 0), vec4f(0, 0, 1, 0), 0.25)", 0, 0, 1, 0, 1e-6f},
        {"make_dir_xz(0.5)", -1, 0, 0, 0, 1e-6f},
        {"lerpcolor(0xFF000000, 0xFFFFFFFF, 0.5)", 0.5f, 0.5f, 0.5f, 1, 1e-6f},
        {"lerpcolor(2, [1, 1, 1, 1], 0)", 0, 0, 2 / 255.f, 0, 1e-6f},
        {"mix3colors(0xFFFF0000, 0.5, [0, 1, 0, 0], 2, 1.0, 0.25)", 0.75f, 2.25f, 0.25f, 0.75f, 1e-6f},
        {"mix4colors(1.0, 1, 1.0, 1, 1.0, 1, 0xFF000000, 1)", 3, 3, 3, 4, 1e-6f},
        {"hsv2rgba(0, 1, 1, 1)", 1, 0, 0, 1, 1e-6f},
        {"hsv2rgba(360, 1, 1, 1)", 1, 0, 0, 1, 1e-6f},
        {"hsv2rgba(120, 1, 1, 0.5)", 0, 1, 0, 0.5f, 1e-5f},
        {"hsv2rgba(-120, 1, 1, 1)", 0, 0, 1, 1, 1e-5f},
        {"hsv2rgba(77, 0, 0.3, 1)", 0.3f, 0.3f, 0.3f, 1, 0},
        {"hsv2rgba(-0.0000001, 1, 1, 1)", 1, 0, 0, 1, 1e-5f},
        {"lch2rgba(100, 0, 0, 1)", 1, 1, 1, 1, 1e-3f},
        {"lch2rgba(0, 0, 0, 1)", 0, 0, 0, 1, 1e-3f},
        {"lch2rgba(53.24, 104.55, 40, 1)", 1, 0, 0, 1, 1e-2f},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.expr);
        float l[4];
        // A failed parse ends the whole test, because l could hold unset values. The second eval
        // runs only then, to show the actual text.
        ASSERT_TRUE(lanes(r.expr, l)) << eval(r.expr);
        EXPECT_NEAR(l[0], r.x, r.tol);
        EXPECT_NEAR(l[1], r.y, r.tol);
        EXPECT_NEAR(l[2], r.z, r.tol);
        EXPECT_NEAR(l[3], r.w, r.tol);
    }
}

TEST_F(ScriptMath, ScalarsAndErrors)
{
    StdoutCapture quiet;
    struct Row
    {
        // The expected text starts with the result's type, or with ! and the error message. wrap
        // brings a value into (-128, 128] by steps of 256: 300 gives 44, 129 gives -127 and -128
        // gives 128. tocolor clamps the lanes and returns a signed integer, so (2, 0.5, -1, 1)
        // becomes 0xFFFF8000, printed as -32768.
        const char *expr, *expect;
    } rows[] = {
        {"vec4f(1, 2, 3, 4)[2]", "f:3"},
        {"getx(dot3(vec4f(1, 2, 3, 0), vec4f(1, 1, 1, 0)))", "f:6"},
        {"gety(vec4f(1, 2, 3, 4))", "f:2"},
        {"getz(vec4f(1, 2, 3, 4))", "f:3"},
        {"wrap(128)", "f:128"},
        {"wrap(-128)", "f:128"},
        {"wrap(300)", "f:44"},
        {"wrap(-300)", "f:-44"},
        {"wrap(0)", "f:0"},
        {"wrap(256)", "f:0"},
        {"wrap(129)", "f:-127"},
        {"tocolor(0x80FF0000)", "i:-2130771968"},
        {"tocolor(vec4f(2, 0.5, -1, 1))", "i:-32768"},
        {"tocolor([0, 0, 1, 1])", "i:-16776961"},
        {"tocolor(1.0)", "i:-1"},
        {"vec4f(1)[4]", "!vec4f index out of range"},
        {"vec4f(1)[-1]", "!vec4f index out of range"},
        {"(function() { local v = vec4f(1); v[4] = 1; })()", "!vec4f index out of range"},
        {"vec4f()", "!sq_get*() failed (type error)"},
        {"vec4f(\"a\")", "!sq_get*() failed (type error)"},
        {"make4f()", "!sq_get*() failed (type error)"},
        {"make4f(1, 2, 3, \"w\")", "!sq_get*() failed (type error)"},
        {"norm3(5)", "!getInst: invalid argument type"},
        {"cross(vec4f(1), [1, 2, 3, 4])", "!getInst: invalid argument type"},
        {"vec4f(1) + {}", "!getInst: invalid argument type"},
        {"vec4f(1) * null", "!getInst: invalid argument type"},
        {"tocolor(\"x\")", "!getInst: invalid argument type"},
        {"rndf(1)", "!sq_get*() failed (type error)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(eval(r.expr), r.expect) << r.expr;
    // A member access is not a lane index.
    EXPECT_EQ(eval("vec4f(1).x")[0], '!');
    // Arithmetic dispatches on the left operand: a number cannot take a vector.
    EXPECT_EQ(eval("2 * vec4f(1)")[0], '!');
}

TEST_F(ScriptMath, RandomFunctionsShareTheGameGenerator)
{
    ASSERT_EQ(exec("set_rnd_seed(-1);"), "");
    // The script's -1 must be sign-extended to all 64 bits, not just fill the low 32.
    EXPECT_EQ(game_rnd_seed, 0xFFFFFFFFFFFFFFFFull);

    // The first draws after seed 7.
    ASSERT_EQ(exec("set_rnd_seed(7);"), "");
    EXPECT_EQ(eval("irnd()"), "i:2118330556");
    EXPECT_EQ(eval("irnd()"), "i:1957042815");
    EXPECT_EQ(eval("hmrnd()"), "i:98");
    // Back to the same seed, so frnd maps the draw that irnd returned first: 2118330556 / 2^32 is
    // 0.493212.
    game_rnd_seed = 7;
    EXPECT_EQ(eval("frnd()"), "f:0.493212");

    // The seed whose next draw is 0xFFFFFFFF reaches the closed top of every range.
    const uint64_t top_seed = 0xd8fdc62eeeb52770ull;
    struct Top
    {
        const char *expr, *expect;
    } tops[] = {
        {"frnd()", "f:1"}, {"hmfrnd()", "f:256"}, {"srnd()", "f:1"}, {"hmsrnd()", "f:128"},
        {"hmrnd()", "i:255"}, {"irnd()", "i:2147483647"}, {"rndf(2, 4)", "f:4"},
    };
    for (const Top &t : tops)
    {
        game_rnd_seed = top_seed;
        EXPECT_EQ(eval(t.expr), t.expect) << t.expr;
        // Exactly one draw each.
        uint64_t s = top_seed;
        // Advances a local copy by one step. A script function that drew twice, or kept a state of
        // its own, would leave the global seed at another value.
        rnd_next(s);
        EXPECT_EQ(game_rnd_seed, s) << t.expr;
    }
    game_rnd_seed = 0;
    EXPECT_EQ(eval("srnd()"), "f:-0.843583") << "zero seed: one step gives the increment";

    ASSERT_EQ(exec("randomize_rnd_seed();"), "");
    EXPECT_NE(game_rnd_seed, 0u);
}

TEST_F(ScriptMath, TemporariesAreCollected)
{
    const char loop[] = "local a = vec4f(1, 2, 3, 4); for (local i = 0; i < 20000; i++) "
                        "a = norm3(a * 2 + [1, 0, 0, 0] - vec4f(0.5)) / 3;";
    ASSERT_EQ(exec(loop), "");
    sq_collectgarbage(vm);
    // The baseline is taken after a full run, so that allocations the VM keeps from its first pass
    // do not count as leaks. An identical second run must then return to the same number of
    // blocks.
    long long blocks = heap_live_blocks();
    ASSERT_EQ(exec(loop), "");
    sq_collectgarbage(vm);
    EXPECT_EQ(heap_live_blocks(), blocks);
}

TEST_F(ScriptMath, ClassReusedWhenBoundAgain)
{
    ASSERT_EQ(exec("keep <- vec4f(1, 2, 3, 4);"), "");
    // keep was made before this second binding, so it must still pass the type check of the
    // operators and norm3, and new results must belong to the class now found under the global
    // name.
    bind_script_math(vm);
    EXPECT_EQ(eval("keep + 1"), "v:(2, 3, 4, 5)");
    EXPECT_EQ(eval("norm3(keep) instanceof vec4f"), "b:true");
}
