// The script classes ColorRamp and FloatRamp: constructors from callbacks, statics, sampling and failures.
#include <gtest/gtest.h>

#include "misc/heap.h"
#include "misc/utils.h"
#include "sqTestVm.h"
#include "squirrel/sqRamps.h"

using sq_test::ScriptTest;
using sq_test::StdoutCapture;

// Builds ramps from script callbacks and from the static constructors, then checks samples,
// callback order, failures and the text dump. A ramp is filled once, with 257 entries at x = i /
// 256, and get() later reads the stored values without calling the script again. The failure test
// reads the live heap block count around repeated bad constructions, so a native ramp that
// outlived its error would show up there.
class ScriptRamps : public ScriptTest
{
};

TEST_F(ScriptRamps, ConstructionAndSampling)
{
    // Positions below 0 and NaN both read the first entry. In fadeInOut the two last arguments are
    // the widths of the fades: at 0.125, halfway through a fade-in of 0.25, the colour is half of
    // (0, 1, 0, 1). A fade-in of width 0 gives the middle value already at position 0.
    struct Row
    {
        const char *expr, *expect;
    } rows[] = {
        {"ColorRamp(@(x) [1, 0, 0, 1]).get(0.3)", "v:(1, 0, 0, 1)"},
        {"ColorRamp(@(x) 0xFF0000FF).get(0.7)", "v:(0, 0, 1, 1)"},
        {"ColorRamp(@(x) x).get(0.5)", "v:(0.5, 0.5, 0.5, 0.5)"},
        {"ColorRamp(@(x) vec4f(x, 1 - x, 0, 1)).get(0.25)", "v:(0.25, 0.75, 0, 1)"},
        {"ColorRamp(@(x) vec4f(x, 1 - x, 0, 1)).get(-3)", "v:(0, 1, 0, 1)"},
        {"ColorRamp(@(x) vec4f(x, 1 - x, 0, 1)).get(0.0 / 0.0)", "v:(0, 1, 0, 1)"},
        {"ColorRamp.constRamp(0xFF0000FF).get(0.5)", "v:(0, 0, 1, 1)"},
        {"ColorRamp.constRamp([0.5, 0.5, 0.5, 1]).get(1)", "v:(0.5, 0.5, 0.5, 1)"},
        {"ColorRamp.linear(0xFF000000, 0xFFFFFFFF).get(0.5)", "v:(0.5, 0.5, 0.5, 1)"},
        {"ColorRamp.fadeInOut(0, [0, 1, 0, 1], 0xFFFFFFFF, 0.25, 0.25).get(0.5)", "v:(0, 1, 0, 1)"},
        {"ColorRamp.fadeInOut(0, [0, 1, 0, 1], 0xFFFFFFFF, 0.25, 0.25).get(1)", "v:(1, 1, 1, 1)"},
        {"ColorRamp.fadeInOut(0, [0, 1, 0, 1], 0xFFFFFFFF, 0.25, 0.25).get(0.125)", "v:(0, 0.5, 0, 0.5)"},
        {"FloatRamp(@(x) x * 4).get(0.5)", "f:2"},
        {"FloatRamp(@(x) 3).get(0.5)", "f:3"},
        {"FloatRamp.constRamp(7).get(0.1)", "f:7"},
        {"FloatRamp.linear(1, 3).get(0.75)", "f:2.5"},
        {"FloatRamp.fadeInOut(0, 1, 2, 0.25, 0.25).get(1)", "f:2"},
        {"FloatRamp.fadeInOut(0, 1, 2, 0, 0).get(0)", "f:1"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(eval(r.expr), r.expect) << r.expr;
}

// The callback runs with the root table as `this`, once per entry, in order.
TEST_F(ScriptRamps, CallbackCalledForEveryEntry)
{
    ASSERT_EQ(exec("calls <- []; rootk <- 5;\n"
                   "r <- FloatRamp(function(x) { calls.append(x); return this.rootk; });"),
              "");
    // 256 equal steps need 257 entries to include both ends, which puts entry 128 at exactly 0.5.
    EXPECT_EQ(eval("calls.len()"), "i:257");
    EXPECT_EQ(eval("calls[0]"), "f:0");
    EXPECT_EQ(eval("calls[128]"), "f:0.5");
    EXPECT_EQ(eval("calls[256]"), "f:1");
    EXPECT_EQ(eval("r.get(0.3)"), "f:5");
}

// Failing callbacks end the construction with the binding layer's errors and leave no native ramp behind.
TEST_F(ScriptRamps, FailuresLeakNothing)
{
    StdoutCapture quiet;
    // Two rows fail partway, when some entries are already stored: x > 0.5 first holds at entry
    // 129, and x < 0.9 first fails at entry 231.
    struct Row
    {
        const char *expr, *expect;
    } rows[] = {
        {"ColorRamp(@(x) \"red\")", "!getInst: invalid argument type"},
        {"ColorRamp(@(x) x > 0.5 ? {} : 0)", "!getInst: invalid argument type"},
        {"ColorRamp(function(x) { throw \"no\"; })", "!no"},
        {"ColorRamp(5)", "!attempt to call 'integer'"},
        {"FloatRamp(@(x) \"1\")", "!sq_get*() failed (type error)"},
        {"FloatRamp(@(x) [1])", "!sq_get*() failed (type error)"},
        {"FloatRamp(@(x) x < 0.9 ? x : null)", "!sq_get*() failed (type error)"},
        {"ColorRamp.constRamp(\"x\")", "!getInst: invalid argument type"},
        {"ColorRamp.fadeInOut(0, 0, 0, \"a\", 0)", "!sq_get*() failed (type error)"},
        {"FloatRamp.linear(1)", "!sq_get*() failed (type error)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(eval(r.expr), r.expect) << r.expr;
    sq_collectgarbage(vm);
    // The checking pass above has already run each failure once, so lasting VM allocations are in
    // the baseline. Three more passes multiply a leak of even one block per failure.
    long long blocks = heap_live_blocks();
    for (int k = 0; k < 3; k++)
        for (const auto &r : rows)
            eval(r.expr);
    sq_collectgarbage(vm);
    EXPECT_EQ(heap_live_blocks(), blocks);
}

TEST_F(ScriptRamps, DumpFromScript)
{
    // Capture has to start before the script runs, because dump writes to stdout.
    StdoutCapture out;
    ASSERT_EQ(exec("FloatRamp.constRamp(1).dump(\"ones\");"), "");
    std::string text = out.text();
    const std::string head = "\nstatic FloatRamp ones=\n{\n  1,";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    size_t values = 0;
    // p++ steps past the space of the last match, so the next search cannot find the same value
    // again.
    for (size_t p = 0; (p = text.find(" 1,", p)) != std::string::npos; p++)
        values++;
    EXPECT_EQ(values, 257u);
}
