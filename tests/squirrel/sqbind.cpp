// The binding layer: argument conversions, calls and their stack discipline, error reports, classes and hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "misc/heap.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "sqTestVm.h"
#include "squirrel/sqMath.h"
#include "squirrel/sqRamps.h"
#include "support/deathTest.h"

using sqbind::SqObject;
using sqbind::SquirrelError;
using sq_test::ScriptTest;
using sq_test::StdoutCapture;

namespace
{

float n_float(float f) { return f; }
int n_int(int i) { return i; }
bool n_bool(bool b) { return b; }
const char *n_str(const char *s) { return s; }
SqObject n_obj(SqObject o) { return o; }
// Doubling shows that the value went in and a computed one came out.
vec4f n_vec(vec4f v) { return v * 2.f; }
// Tells a null pointer from a real one, since null is a valid argument for a pointer parameter.
int n_ramp(ColorRamp *r) { return r ? 1 : 0; }
// Weighted so that swapped arguments show: (1, 2) gives 12, while the reverse order would give 21.
float n_two(float a, int b) { return a * 10 + b; }
// A number fills all four components, an array gives its first four items, and a vec4f passes as
// it is.
vec4f n_tovec(sqbind::VecArg a) { return a.v; }
// Unlike VecArg, an integer is read as a packed colour with alpha in the top byte, then red, green
// and blue: 0x80FF0000 gives (1, 0, 0, 128/255), printed as 0.501961. A float is still spread over
// all components.
vec4f n_colvec(sqbind::ColorArg a) { return a.v; }
// The packed colour is returned as a signed int, hence negative results at full alpha. vec4f(2,
// 0.5, -1, 1) is clamped to 0..1 and packed as 0xFFFF8000, which is -32768.
int n_d3d(sqbind::D3dColorArg a) { return int(a.c.u); }
ColorRamp *n_make_ramp() { return new (dlmalloc(sizeof(ColorRamp))) ColorRamp(v_splat(1.f), v_splat(1.f), v_splat(1.f), 0.f, 0.f); }

class Binding : public ScriptTest
{
protected:
    void SetUp() override
    {
        // The base set-up opens the VM, so it must run before anything is registered in it.
        ScriptTest::SetUp();
        using sqbind::register_global_func;
        register_global_func(vm, n_float, "n_float");
        register_global_func(vm, n_int, "n_int");
        register_global_func(vm, n_bool, "n_bool");
        register_global_func(vm, n_str, "n_str");
        register_global_func(vm, n_obj, "n_obj");
        register_global_func(vm, n_vec, "n_vec");
        register_global_func(vm, n_ramp, "n_ramp");
        register_global_func(vm, n_two, "n_two");
        register_global_func(vm, n_tovec, "n_tovec");
        register_global_func(vm, n_colvec, "n_colvec");
        register_global_func(vm, n_d3d, "n_d3d");
        register_global_func(vm, n_make_ramp, "n_make_ramp");
    }
};

// Both texts start with the "!" that eval puts before an error, and carry no place because eval
// strips it.
const char type_error[] = "!sq_get*() failed (type error)";
const char inst_error[] = "!getInst: invalid argument type";

} // namespace

// Each native type's argument read and result push; a failed read reaches the boundary with its own text.
TEST_F(Binding, ArgumentConversions)
{
    // Missing arguments are covered too: n_float() fails as a type error, while n_bool() reads as
    // false. n_bool follows the script's own truth rules, where 0, 0.0 and null are false but an
    // empty string or array is true. n_int drops the fraction, so 3.75 gives 3.
    struct Row
    {
        const char *expr, *expect;
    } rows[] = {
        {"n_float(2.5)", "f:2.5"},
        {"n_float(2)", "f:2"},
        {"n_float(\"2\")", type_error},
        {"n_float(null)", type_error},
        {"n_float()", type_error},
        {"n_int(3)", "i:3"},
        {"n_int(3.75)", "i:3"},
        {"n_int(true)", type_error},
        {"n_bool(0)", "b:false"},
        {"n_bool(null)", "b:false"},
        {"n_bool(0.0)", "b:false"},
        {"n_bool(\"\")", "b:true"},
        {"n_bool([])", "b:true"},
        {"n_bool()", "b:false"},
        {"n_str(\"abc\")", "s:abc"},
        {"n_str(1)", type_error},
        {"n_str(null)", type_error},
        {"n_obj([1, 2])", "array"},
        {"n_obj(null)", "null"},
        {"n_obj(7)", "i:7"},
        {"n_vec(vec4f(1, 2, 3, 4))", "v:(2, 4, 6, 8)"},
        {"n_vec(1)", inst_error},
        {"n_vec([1, 2, 3, 4])", inst_error},
        {"n_vec(ColorRamp.constRamp(1))", inst_error},
        {"n_ramp(null)", "i:0"},
        {"n_ramp(ColorRamp.constRamp(1))", "i:1"},
        {"n_ramp(FloatRamp.constRamp(1))", inst_error},
        {"n_ramp(vec4f(1))", inst_error},
        {"n_ramp(5)", inst_error},
        {"n_make_ramp().get(1)", "v:(1, 1, 1, 1)"},
        {"n_two(1, 2)", "f:12"},
        {"n_two(1, \"x\")", type_error},
        {"n_two(\"x\", 1)", type_error},
        // Flexible vector and colour arguments.
        {"n_tovec(2)", "v:(2, 2, 2, 2)"},
        {"n_tovec(0.5)", "v:(0.5, 0.5, 0.5, 0.5)"},
        {"n_tovec([1, 2, 3, 4])", "v:(1, 2, 3, 4)"},
        {"n_tovec([1, 2, 3, 4, 5])", "v:(1, 2, 3, 4)"},
        {"n_tovec(vec4f(1, 2, 3, 4))", "v:(1, 2, 3, 4)"},
        {"n_tovec(\"x\")", inst_error},
        {"n_tovec([1, 2, 3, \"w\"])", type_error},
        {"n_tovec({})", inst_error},
        {"n_colvec(0xFF0000FF)", "v:(0, 0, 1, 1)"},
        {"n_colvec(0x80FF0000)", "v:(1, 0, 0, 0.501961)"},
        {"n_colvec(1.0)", "v:(1, 1, 1, 1)"},
        {"n_colvec([0, 1, 0, 1])", "v:(0, 1, 0, 1)"},
        {"n_d3d(0xFF00FF00)", "i:-16711936"},
        {"n_d3d([1, 0, 0, 1])", "i:-65536"},
        {"n_d3d(vec4f(2, 0.5, -1, 1))", "i:-32768"},
        {"n_d3d(\"x\")", inst_error},
    };
    // Script errors print a report, which would otherwise flood the test output.
    StdoutCapture quiet;
    for (const Row &r : rows)
        EXPECT_EQ(eval(r.expr), r.expect) << r.expr;

    // A missing array index raises the VM's own error for it.
    std::string e = eval("n_tovec([1, 2])");
    EXPECT_EQ(e[0], '!');
    // The index 2 is the first one missing from a two-item array, so the error has to mention it.
    EXPECT_NE(e.find('2'), std::string::npos) << e;
}

// Every call path leaves the stack top where it was, also when it fails, and a failure repeated every
// tick does not grow the stack.
TEST_F(Binding, StackTopRestoredOnEveryPath)
{
    // The line breaks matter: "exec(2): boom" and "exec(4): ..." below name the lines of fails and
    // conv in this text. A line added above them shifts those numbers.
    ASSERT_EQ(exec("function ok() { return 5; }\n"
                   "function fails() { throw \"boom\"; }\n"
                   "function str() { return \"x\"; }\n"
                   "function conv() { return n_float(\"x\"); }\n"
                   "holder <- { function f() { return 1; } };\n"
                   "arr <- [1, 2];\n"),
              "");
    StdoutCapture quiet;
    SqObject holder = sqbind::getGlobal<SqObject>(vm, "holder");
    SqObject arr = sqbind::getGlobal<SqObject>(vm, "arr");
    sqbind::SqFunc<int> dead;
    // The function is bound while holder is alive, and then both references to the table go away:
    // the native handle first, the script's global next. The handle keeps its environment only
    // weakly, so dead outlives its table and calling it must fail cleanly.
    dead.bindSlot(vm, holder, "f");
    holder.release();
    ASSERT_EQ(exec("holder <- null;"), "");
    sq_collectgarbage(vm);

    // Each path is a closure run many times, so it must not rely on being the first call. The row
    // that passes four arguments to fails checks that arguments already pushed are removed when
    // the call is refused. The last row pushes a string itself and so needs a guard of its own.
    struct Path
    {
        const char *name;
        // An empty text means that some error is expected, whose wording is not fixed but which
        // must not be blank.
        const char *error; // nullptr: succeeds
        std::function<void()> run;
    } paths[] = {
        {"call succeeds", nullptr, [&] { sqbind::SqFunc<int> f; f.bindRoot(vm, "ok"); EXPECT_EQ(f.call(), 5); }},
        {"script error", "exec(2): boom", [&] { sqbind::SqFunc<void> f; f.bindRoot(vm, "fails"); f.call(); }},
        {"result type error", "sq_get*() failed (type error)", [&] { sqbind::SqFunc<float> f; f.bindRoot(vm, "str"); f.call(); }},
        {"conversion error in a native", "exec(4): sq_get*() failed (type error)", [&] { sqbind::SqFunc<void> f; f.bindRoot(vm, "conv"); f.call(); }},
        {"arguments then failure", "wrong number of parameters", [&] { sqbind::SqFunc<void> f; f.bindRoot(vm, "fails"); f.call(1, 2.f, "s", true); }},
        {"missing function", "attempt to call 'null'", [&] { sqbind::SqFunc<void> f; f.bindRoot(vm, "nothing"); f.call(); }},
        {"dead environment", "SqFunc: can't deref weakptr to object", [&] { dead.call(); }},
        {"getGlobal missing", "", [&] { sqbind::getGlobal<int>(vm, "nothing"); }},
        {"getGlobal wrong type", "sq_get*() failed (type error)", [&] { sqbind::getGlobal<int>(vm, "ok"); }},
        {"getReg missing", "", [&] { sqbind::getReg<int>(vm, "nothing"); }},
        {"getSlot missing", "", [&] { sqbind::getSlot<int>(vm, arr, "nothing"); }},
        {"getArrayItem out of range", "", [&] { sqbind::getArrayItem<int>(vm, arr, 5); }},
        {"fromStack invalid slot", "sq_get*() failed (type error)", [&] { SqObject o; o.fromStack(vm, 100); }},
        {"push_instance of an unbound class", "can't get script class", [&] { int x; sqbind::push_instance(vm, &x, &x, "Nothing", nullptr); }},
        {"to_vec4f of a string", "getInst: invalid argument type", [&] { sqbind::StackGuard g(vm); sq_pushstring(vm, "x", -1); to_vec4f(vm, -1); }},
    };
    for (const Path &p : paths)
    {
        SCOPED_TRACE(p.name);
        for (int tick = 0; tick < 50; tick++)
        {
            // Read again on each tick, so a leak is pinned to the call that caused it.
            SQInteger top = sq_gettop(vm);
            if (!p.error)
                p.run();
            else
            {
                try
                {
                    p.run();
                    ADD_FAILURE() << "no error";
                }
                catch (const SquirrelError &e)
                {
                    // Where a text is given it must match in full, including the place for errors
                    // raised inside a script.
                    if (*p.error)
                        EXPECT_STREQ(e.message, p.error);
                    else
                        EXPECT_STRNE(e.message, "");
                }
            }
            // Stops the test at the first slot leaked or popped too many, since later ticks would
            // only repeat the failure.
            ASSERT_EQ(sq_gettop(vm), top);
        }
    }
    // A handle whose weakly held environment has gone counts as null, although it was bound
    // successfully.
    EXPECT_TRUE(dead.isNull());
}

TEST_F(Binding, FunctionHandles)
{
    ASSERT_EQ(exec("function add(a, b) { return a + b; }\n"
                   "function me() { return this; }\n"
                   "t <- { k = 3, function get() { return this.k; } };\n"),
              "");
    sqbind::SqFunc<int> missing;
    EXPECT_TRUE(missing.isNull());
    // Binding an unknown name does not throw. The handle stays null, and the error comes only if
    // it is called.
    missing.bindRoot(vm, "no_such_function");
    EXPECT_TRUE(missing.isNull());

    sqbind::SqFunc<float> add;
    add.bindRoot(vm, "add");
    EXPECT_FALSE(add.isNull());
    // Mixes a float and an int argument. The sum 3.5 is exact in binary, so plain equality is
    // enough.
    EXPECT_EQ(add.call(1.5f, 2), 3.5f);

    // `this` is the table the function was found in, held weakly.
    SqObject t = sqbind::getGlobal<SqObject>(vm, "t");
    sqbind::SqFunc<int> get;
    get.bindSlot(vm, t, "get");
    EXPECT_EQ(get.call(), 3);
    // Gives up only the native reference. The root table still holds t, so the function goes on
    // working.
    t.release();
    ASSERT_EQ(exec("t.k = 4;"), "");
    // The changed value proves that the handle refers to the live table and not to a copy taken
    // when it was bound.
    EXPECT_EQ(get.call(), 4);
    ASSERT_EQ(exec("t = null;"), "");
    sq_collectgarbage(vm);
    // With the last strong reference gone the handle turns null; it must not keep the table alive
    // by itself.
    EXPECT_TRUE(get.isNull());

    sqbind::SqFunc<SqObject> me;
    me.bindRoot(vm, "me");
    // bindRoot makes the root table the environment, so `this` comes back as a table.
    SqObject self = me.call();
    EXPECT_EQ(self.type(), OT_TABLE);

    // A copied handle keeps working after the original is released.
    sqbind::SqFunc<float> copy = add;
    // Releasing one handle drops only that handle's reference to the function.
    add.release();
    EXPECT_TRUE(add.isNull());
    EXPECT_EQ(copy.call(1.f, 1.f), 2.f);
}

TEST(SquirrelErrorText, OwnsACopy)
{
    auto make = [] {
        // The buffer is gone when the lambda returns. An error that kept the pointer instead of
        // the text would refer to dead stack memory below.
        TempString<64> t;
        t.format("error %d", 42);
        return SquirrelError(t.str);
    };
    SquirrelError e = make();
    SquirrelError copy(e);
    // Starts with a text of its own, so the assignment has to replace an existing buffer and not
    // just fill an empty one.
    SquirrelError assigned("x");
    assigned = copy;
    EXPECT_STREQ(e.message, "error 42");
    EXPECT_STREQ(copy.message, "error 42");
    EXPECT_STREQ(assigned.message, "error 42");
    // Equal texts at different addresses: each object has its own buffer, so destroying one cannot
    // affect the other.
    EXPECT_NE(e.message, copy.message);
}

TEST_F(Binding, ErrorFromVmOutlivesTheVmString)
{
    StdoutCapture quiet;
    // Adding 1 makes the VM build this string at run time, so no compiled literal keeps it alive
    // later.
    EXPECT_NE(exec("throw \"first \" + 1;"), "");
    SquirrelError e(vm);
    EXPECT_STREQ(e.message, "first 1");
    // A second error replaces the first as the VM's last error. After the collection the first
    // string may be gone, and e must still read "first 1".
    EXPECT_NE(exec("throw \"second\";"), "");
    sq_collectgarbage(vm);
    EXPECT_STREQ(e.message, "first 1");
    // A thrown value that is not a string has no text to copy, so a fixed one takes its place.
    EXPECT_NE(exec("throw 5;"), "");
    EXPECT_STREQ(SquirrelError(vm).message, "unknown error");
}

namespace
{

std::string temp_dir()
{
    // mkdtemp replaces the X characters in place, so the template must be a writable array. The
    // returned string copies the path before the array goes away.
    char tmpl[] = "/tmp/gd_sqbind_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

} // namespace

TEST_F(Binding, RuntimeErrorReport)
{
    std::string dir = temp_dir(), path = dir + "/report.nut";
    std::string code;
    for (int i = 1; i < 10; i++)
        code += "// line " + std::to_string(i) + "\n";
    code += "function f(n) {\n"                                // 10
            "    local s = \"text\", b = true, fl = 1.5, nul = null, arr = [1];\n" // 11
            "    throw \"broken \" + n;\n"                     // 12
            "}\n"                                              // 13
            "f(7);\n";                                         // 14
    write_file(path, code);
    StdoutCapture out;
    EXPECT_FALSE(sqbind::run_file(vm, path.c_str()));
    std::string text = out.text();
    // Outside the application directory a source keeps its whole path.
    std::string head = "\nCALLSTACK\n" + path + "(12): ERROR: broken 7 (in f())\n";
    // Compared from the very start, so output printed before the report would also fail the test.
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    EXPECT_NE(text.find(path + "(14): function "), std::string::npos) << text;
    size_t locals = text.find("\nLOCALS\n");
    ASSERT_NE(locals, std::string::npos) << text;
    // Searched from the LOCALS heading onwards, without fixing their order. Strings are quoted,
    // null is written NULL, and containers show only their type.
    for (const char *line : {"[n] 7\n", "[s] \"text\"\n", "[b] true\n", "[fl] 1.5\n", "[nul] NULL\n", "[arr] ARRAY\n",
                             "[this] TABLE\n"})
        EXPECT_NE(text.find(line, locals), std::string::npos) << line << "\n" << text;
    // The file goes first because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(Binding, CompileErrorIsOneLine)
{
    StdoutCapture out;
    const char code[] = "local a = 1;\nlocal b = ;\n";
    // The length leaves out the terminating zero of the array, which is not part of the source.
    EXPECT_FALSE(sqbind::compile_buffer(vm, code, sizeof(code) - 1, "broken.nut"));
    std::string text = out.text();
    ASSERT_EQ(text.compare(0, 11, "broken.nut("), 0) << text;
    EXPECT_NE(text.find("): error: "), std::string::npos) << text;
    // The first line end must be the last character, which proves that the report is a single
    // line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_EQ(text.find("CALLSTACK"), std::string::npos);
    int line = 0, col = 0;
    // Both numbers must be readable, but only the line is checked; the column merely has to be
    // there.
    EXPECT_EQ(sscanf(text.c_str(), "broken.nut(%d,%d)", &line, &col), 2);
    EXPECT_EQ(line, 2);
}

// Reports name scripts inside the application directory relative to it, as the game's data files are named.
TEST_F(Binding, ReportsNameScriptsRelativeToTheApplicationDirectory)
{
    std::string dir = temp_dir();
    char saved[sizeof(app_path)];
    // app_path is global state shared with the other tests, so its whole content is kept and put
    // back at the end.
    memcpy(saved, app_path, sizeof(app_path));
    // Ends in a slash like a real application directory, so what remains after the prefix is
    // "gen/..." without a leading slash.
    snprintf(app_path, sizeof(app_path), "%s/", dir.c_str());
    mkdir((dir + "/gen").c_str(), 0755);
    write_file(dir + "/gen/bad.nut", "local a = 1;\nlocal b = ;\n");
    write_file(dir + "/gen/throw.nut", "function g() {\n    throw \"no\";\n}\ng();\n");
    {
        StdoutCapture out;
        EXPECT_FALSE(sqbind::run_file(vm, (dir + "/gen/bad.nut").c_str()));
        // rfind with position 0 tests only the start of the text. Calling text() again for the
        // message is fine, as it returns the stored capture.
        EXPECT_EQ(out.text().rfind("gen/bad.nut(2,", 0), 0u) << out.text();
    }
    {
        StdoutCapture out;
        EXPECT_FALSE(sqbind::run_file(vm, (dir + "/gen/throw.nut").c_str()));
        EXPECT_EQ(out.text().rfind("\nCALLSTACK\ngen/throw.nut(2): ERROR: no (in g())\n", 0), 0u) << out.text();
        EXPECT_NE(out.text().find("\ngen/throw.nut(4): function "), std::string::npos) << out.text();
    }
    EXPECT_STREQ(sqbind::shown_source_name(nullptr), "unknown");
    // Taking the prefix off would leave an empty name here, so the full path is shown.
    EXPECT_STREQ(sqbind::shown_source_name(app_path), app_path) << "the folder itself stays whole";
    memcpy(app_path, saved, sizeof(app_path));
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(Binding, RunFileWithoutAFile)
{
    StdoutCapture out;
    EXPECT_FALSE(sqbind::run_file(vm, "/nonexistent/dir/x.nut"));
    // A directory is a separate case from a missing path, since on some systems opening one for
    // reading succeeds and only the read fails.
    EXPECT_FALSE(sqbind::run_file(vm, "/tmp"));
    EXPECT_EQ(out.text(), "");
    // Nothing is printed, but the reason stays available as the VM's last error; here it is the
    // one from the second attempt.
    EXPECT_STREQ(SquirrelError(vm).message, "can't read '/tmp'");
}

TEST_F(Binding, PrintAddsNoLineEnd)
{
    StdoutCapture out;
    // The %d must come out as written: the text is printed as data and not used as a format.
    EXPECT_EQ(exec("print(\"a\"); print(\"b %d\\n\");"), "");
    EXPECT_EQ(out.text(), "ab %d\n");
}

TEST_F(Binding, DebugObject)
{
    StdoutCapture out;
    sq_debug_object(sqbind::getGlobal<SqObject>(vm, "n_float"));
    SqObject ramp;
    {
        sqbind::StackGuard g(vm);
        ASSERT_EQ(exec("r <- ColorRamp.constRamp(1);"), "");
        ramp = sqbind::getGlobal<SqObject>(vm, "r");
    }
    sq_debug_object(ramp);
    ASSERT_EQ(exec("str <- \"hello\";"), "");
    sq_debug_object(sqbind::getGlobal<SqObject>(vm, "str"));
    sq_debug_object(SqObject());
    std::string text = out.text();
    char expect[256];
    // The address is that of the thunk generated for the signature float(float), not of n_float
    // itself, because the thunk is what the VM calls.
    snprintf(expect, sizeof(expect), "(native func %p)\n", (void *)&sqbind::native_func_call<float, float>);
    EXPECT_EQ(text.find(expect), 0u) << text;
    // The instance has to be on the stack for its native pointer to be read; it is popped again
    // straight after.
    ramp.push(vm);
    void *up = sqbind::getInst<ColorRamp>(vm, -1);
    sq_poptop(vm);
    snprintf(expect, sizeof(expect), "(instance UP=%p hook=%p)\n", up, (void *)&sqbind::release_instance);
    EXPECT_NE(text.find(expect), std::string::npos) << text;
    EXPECT_NE(text.find("\nhello\n(null)\n"), std::string::npos) << text;
}

/* ---------------- classes ---------------- */

namespace
{

struct Probe
{
    int value;
    int get() const { return value; }
    void set(int v) { value = v; }
};

// Counts runs of the release hook, so that a test can compare it with the number of instances
// made.
int probes_released = 0;

SQInteger release_probe(SQUserPointer p, SQInteger)
{
    probes_released++;
    // Pairs with the dlmalloc in probe_ctor. Probe has no destructor that does work, so freeing
    // the memory is enough.
    dlfree(p);
    return 0;
}

void probe_ctor(HSQUIRRELVM vm, int v)
{
    Probe *p = (Probe *)dlmalloc(sizeof(Probe));
    p->value = v;
    // Ties the native object to the script instance being constructed, together with the hook that
    // will free it.
    sqbind::init_instance(p, vm, release_probe);
}

void bind_probe(HSQUIRRELVM vm)
{
    // There is no base class. The tag identifies the C++ type, and method calls check `this`
    // against it.
    sqbind::SqClassBinder(vm, "Probe", nullptr, sqbind::class_tag<Probe>())
        .ctor(probe_ctor)
        .method(&Probe::get, "get")
        .method(&Probe::set, "set");
}

// A member pointer of a second base carries a this-adjustment: it survives only when stored whole.
struct FirstBase
{
    // Gives the first base some size, so that SecondBase clearly starts at a non-zero offset
    // inside Multi.
    long long pad[3] = {1, 2, 3};
    virtual ~FirstBase() = default;
};
struct SecondBase
{
    int b = 7;
    virtual int scaled() { return b; }
    virtual ~SecondBase() = default;
};
struct Multi : FirstBase, SecondBase
{
    // Reads b through the adjusted pointer: the right address gives 7 * 10 = 70, a wrong one gives
    // something else.
    int scaled() override { return b * 10; }
};

SQInteger release_multi(SQUserPointer p, SQInteger)
{
    ((Multi *)p)->~Multi();
    // Placement new on dlmalloc memory needs both steps: the destructor called by hand, then
    // dlfree.
    dlfree(p);
    return 0;
}

void multi_ctor(HSQUIRRELVM vm) { sqbind::init_instance(new (dlmalloc(sizeof(Multi))) Multi, vm, release_multi); }

} // namespace

TEST_F(Binding, MemberPointerStoredWhole)
{
    // Converting from SecondBase to Multi stores the offset of the second base next to the
    // function, which doubles the pointer's size to the 16 bytes asserted below.
    int (Multi::*m)() = &SecondBase::scaled;
    static_assert(sizeof(m) == 16);
    sqbind::SqClassBinder(vm, "Multi", nullptr, sqbind::class_tag<Multi>()).ctor(multi_ctor).method(m, "scaled");
    EXPECT_EQ(eval("Multi().scaled()"), "i:70");
}

TEST_F(Binding, ClassesAndInstances)
{
    bind_probe(vm);
    EXPECT_EQ(eval("Probe(4).get()"), "i:4");
    // eval accepts a single expression, so the statements are wrapped in a function that is called
    // on the spot.
    EXPECT_EQ(eval("(function() { local p = Probe(1); p.set(9); return p.get(); })()"), "i:9");
    // A script class derived from a bound class reaches the native methods.
    ASSERT_EQ(exec("class Sub extends Probe { constructor(v) { base.constructor(v * 2); } function twice() { return get() * 2; } }"), "");
    // The script constructor passes 3 * 2 to the native one, so 6 proves that base.constructor set
    // up the native object.
    EXPECT_EQ(eval("Sub(3).get()"), "i:6");
    EXPECT_EQ(eval("Sub(3).twice()"), "i:12");

    // Binding again reuses the class: instances made before keep working.
    ASSERT_EQ(exec("keep <- Probe(5);"), "");
    SqObject before = sqbind::getGlobal<SqObject>(vm, "Probe");
    bind_probe(vm);
    SqObject after = sqbind::getGlobal<SqObject>(vm, "Probe");
    // The same address means that it is the same class object, not an equal replacement.
    EXPECT_EQ(before.o._unVal.raw, after.o._unVal.raw);
    EXPECT_EQ(eval("keep.get()"), "i:5");

    // Errors raised by the thunks themselves are ordinary script errors: the script sees their text.
    StdoutCapture quiet;
    EXPECT_EQ(eval("Probe.get.call({})"), "!invalid 'this' in C++ method call");
    const char *catch_this = "(function() { try { Probe.get.call(%s); } catch (e) { return e; } })()";
    // Three ways to be wrong: a table that is no instance, an instance of another class, and a
    // plain number.
    for (const char *self : {"{}", "vec4f(1)", "5"})
    {
        char expr[160];
        snprintf(expr, sizeof(expr), catch_this, self);
        EXPECT_EQ(eval(expr), "s:invalid 'this' in C++ method call") << self;
    }
    EXPECT_EQ(eval("Probe(\"x\")"), type_error);

    // A null object pushes null.
    SQInteger top = sq_gettop(vm);
    // The null check comes first, and the call still counts as a success because null is a valid
    // value for the script.
    EXPECT_TRUE(sqbind::push_instance(vm, nullptr, sqbind::class_tag<Probe>(), "Probe", nullptr));
    EXPECT_EQ(sq_gettype(vm, -1), OT_NULL);
    sq_settop(vm, top);
}

TEST_F(Binding, ReleaseHooksFreeNativeObjects)
{
    bind_probe(vm);
    const char loop[] = "for (local i = 0; i < 200; i++) { local p = Probe(i); local v = vec4f(i) + [1, 2, 3, 4]; "
                        "local r = ColorRamp.linear(0, 0xFFFFFFFF); local f = FloatRamp(@(x) x * 2); }";
    // A first run lets one-time allocations, such as grown tables and stacks, happen before blocks
    // are counted. Without it they would look like leaks.
    ASSERT_EQ(exec(loop), "");
    sq_collectgarbage(vm);
    long long blocks = heap_live_blocks();
    probes_released = 0;
    ASSERT_EQ(exec(loop), "");
    sq_collectgarbage(vm);
    EXPECT_EQ(probes_released, 200);
    // Equal counts cover the types without a counter of their own: the vectors, colour ramps and
    // float ramps made in the same loop.
    EXPECT_EQ(heap_live_blocks(), blocks);

    // Instances still held at close are released with the VM.
    probes_released = 0;
    ASSERT_EQ(exec("held <- [Probe(1), Probe(2)];"), "");
    sqbind::close_vm(vm);
    vm = nullptr;
    EXPECT_EQ(probes_released, 2);
    // TearDown closes whatever vm holds, so the test leaves it a fresh VM in place of the one
    // closed above.
    vm = sqbind::open_vm(1024);
}

TEST_F(Binding, FatalRegistrationErrors)
{
    // Both are programming mistakes in native code, so they are expected to end the program and
    // not to raise a script error. The address of probes_released merely serves as a tag for the
    // class.
    gd_test::expect_fatal_cases({
        {"missing base", [&] { sqbind::create_class(vm, "Derived", "NoSuchBase", &probes_released); },
         gd_test::fatal_text("no base class 'NoSuchBase' bound for 'Derived'")},
        {"null object", [&] { sqbind::init_instance(nullptr, vm, nullptr); },
         gd_test::failed_assert("squirrel/sqbind.cpp", "p")},
    });
}
