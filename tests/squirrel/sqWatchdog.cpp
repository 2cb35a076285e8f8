// Scripts that do not return: a quit request and the time limit of a call stop them with a script error
// that names the place, even when the script catches its errors or runs below a native call.
#include "sqTestVm.h"

#include "squirrel/sqRamps.h"
#include "squirrel/sqWatchdog.h"

using sq_test::ScriptTest;
using sq_test::StdoutCapture;

namespace
{

int quit_polls;
int quit_after; // polls before the quit is asked for; -1 never

bool counting_quit_check() { return quit_after >= 0 && ++quit_polls > quit_after; }

class Watchdog : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        quit_polls = 0;
        quit_after = -1;
        sqbind::script_quit_check = counting_quit_check;
    }
    void TearDown() override
    {
        sqbind::script_quit_check = nullptr;
        sqbind::set_script_time_limit(30);
        ScriptTest::TearDown();
    }
};

// Loops that never end on their own, in the shapes a script can take.
const char *const ENDLESS[] = {
    "while (true) {}",
    "local i = 0; for (;;) i++;",
    "while (true) { try { while (true) {} } catch (e) {} }",
    "while (true) { try { while (true) {} } catch (e) { try { while (true) {} } catch (f) {} } }",
    "local g = (function() { while (true) yield 1; })(); while (true) resume g;",
    "local f; f = function() { while (true) { try { f(); } catch (e) {} } }; f();",
    "local r = ColorRamp(function(x) { while (true) {} return 0; });",
    "local s = \"x\"; while (true) { s = s + \"\"; }",
};

TEST_F(Watchdog, AQuitStopsEveryEndlessScript)
{
    StdoutCapture quiet;
    for (const char *code : ENDLESS)
    {
        SCOPED_TRACE(code);
        quit_polls = 0;
        quit_after = 3; // the quit arrives while the script runs
        std::string err = exec(code);
        EXPECT_NE(err.find(sqbind::SCRIPT_QUIT_TEXT), std::string::npos) << err;
        // While the quit stands, every script is stopped at once.
        EXPECT_NE(exec("local n = 0; while (n < 1000000000) n++;").find(sqbind::SCRIPT_QUIT_TEXT), std::string::npos);
        quit_after = -1;
        EXPECT_EQ(exec("local n = 0; while (n < 100000) n++;"), "") << "a new call runs once the quit is gone";
    }
}

TEST_F(Watchdog, ACallThatRunsTooLongIsStoppedWithItsPlace)
{
    StdoutCapture quiet;
    sqbind::set_script_time_limit(0.2);
    for (const char *code : ENDLESS)
    {
        SCOPED_TRACE(code);
        sqbind::StackGuard g(vm);
        std::string text = std::string("function endless() {\n") + code + "\n}\n";
        ASSERT_EQ(exec(text), "");
        sqbind::SqFunc<void> f;
        f.bindRoot(vm, "endless");
        try
        {
            f.call();
            ADD_FAILURE() << "returned";
        }
        catch (const sqbind::SquirrelError &e)
        {
            const std::string m = e.message;
            EXPECT_TRUE(m.rfind("exec(2): ", 0) == 0 || m.rfind("exec(3): ", 0) == 0) << m;
            EXPECT_NE(m.find(sqbind::SCRIPT_TOO_LONG_TEXT), std::string::npos) << m;
        }
    }
    // Calls within the limit are left alone.
    EXPECT_EQ(exec("local n = 0; while (n < 100000) n++;"), "");
}

} // namespace
