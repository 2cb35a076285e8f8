// Test fixture for the script binding layer: VM set-up, evaluation helpers and stdout capture.
#include "sqTestVm.h"

#include "squirrel/sqMath.h"
#include "squirrel/sqRamps.h"

namespace sq_test
{

std::string describe(HSQUIRRELVM vm, const sqbind::SqObject &o)
{
    char buf[160];
    switch (o.type())
    {
    case OT_NULL: return "null";
    case OT_INTEGER: return "i:" + std::to_string(sq_objtointeger(&o.o));
    // %g prints 2.0 as "2", so the prefix is what tells the float "f:2" from the integer "i:2".
    case OT_FLOAT: snprintf(buf, sizeof(buf), "f:%g", (double)sq_objtofloat(&o.o)); return buf;
    case OT_BOOL: return sq_objtobool(&o.o) ? "b:true" : "b:false";
    // Built from a C string, so a script string with a zero byte inside is shown only up to that
    // byte.
    case OT_STRING: return std::string("s:") + sq_objtostring(&o.o);
    case OT_ARRAY: return "array";
    case OT_TABLE: return "table";
    case OT_INSTANCE:
    {
        // Drops the pushed instance on both ways out of this block.
        sqbind::StackGuard g(vm);
        o.push(vm);
        SQUserPointer p = nullptr;
        // The class tag makes this fail for instances of other classes, so a ColorRamp is
        // described as "instance".
        if (SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, sqbind::class_tag<SqVec4f>())) && p)
        {
            // _mm_store_ps requires a 16-byte aligned target.
            alignas(16) float f[4];
            _mm_store_ps(f, ((SqVec4f *)p)->v.m);
            snprintf(buf, sizeof(buf), "v:(%g, %g, %g, %g)", f[0], f[1], f[2], f[3]);
            return buf;
        }
        return "instance";
    }
    default: return "other";
    }
}

std::string without_place(const std::string &text, const std::string &source)
{
    if (text.compare(0, source.size() + 1, source + "(") != 0)
        return text;
    // For "eval(12): boom" the search starts at 5, close is 7, and the text from 10 on, "boom", is
    // returned.
    size_t close = text.find("): ", source.size() + 1);
    // Only a non-empty run of digits counts as a place. Something like "eval(x): " comes back
    // unchanged.
    if (close == std::string::npos || close == source.size() + 1 ||
        text.find_first_not_of("0123456789", source.size() + 1) != close)
        return text;
    return text.substr(close + 3);
}

void ScriptTest::SetUp()
{
    vm = sqbind::open_vm(1024);
    ASSERT_NE(vm, nullptr);
    bind_color_ramp_class(vm);
    bind_float_ramp_class(vm);
    bind_script_math(vm);
}

void ScriptTest::TearDown()
{
    sqbind::close_vm(vm);
    // Cleared so that the closed VM cannot be reached through the fixture.
    vm = nullptr;
}

std::string ScriptTest::eval(const std::string &expr)
{
    std::string code = "return (" + expr + ");";
    // compile_buffer leaves the closure on the stack, and the guard removes it on each return
    // path, including after an error.
    sqbind::StackGuard g(vm);
    if (!sqbind::compile_buffer(vm, code.c_str(), (SQInteger)code.size(), "eval"))
        return "!compile error";
    sqbind::SqObject closure;
    closure.fromStack(vm, -1);
    sqbind::SqFunc<sqbind::SqObject> f;
    f.setClosure(vm, closure);
    try
    {
        return describe(vm, f.call());
    }
    catch (const sqbind::SquirrelError &e)
    {
        return "!" + without_place(e.message, "eval");
    }
}

std::string ScriptTest::exec(const std::string &code)
{
    sqbind::StackGuard g(vm);
    // A compile failure is reported through the result and not thrown, so its text is fetched from
    // the VM.
    if (!sqbind::compile_buffer(vm, code.c_str(), (SQInteger)code.size(), "exec"))
        return sqbind::SquirrelError(vm).message;
    sqbind::SqObject closure;
    closure.fromStack(vm, -1);
    sqbind::SqFunc<void> f;
    f.setClosure(vm, closure);
    try
    {
        f.call();
        return "";
    }
    catch (const sqbind::SquirrelError &e)
    {
        return without_place(e.message, "exec");
    }
}

StdoutCapture::StdoutCapture()
{
    // Text still in the buffer belongs to the real output and would otherwise end up in the
    // capture.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
}

// Failure messages written while capturing would be lost: a failing test shows what was captured.
StdoutCapture::~StdoutCapture()
{
    // Remembered first because text() clears the flag. If the test took the text itself, nothing
    // is printed again here.
    bool was_active = active;
    text();
    if (was_active && ::testing::Test::HasFailure())
        fputs(captured.c_str(), stdout);
}

std::string StdoutCapture::text()
{
    // The first call ends the capture and keeps its text; later calls return the same text,
    // without anything printed since.
    if (active)
    {
        fflush(stdout);
        captured = ::testing::internal::GetCapturedStdout();
        active = false;
    }
    return captured;
}

} // namespace sq_test
