// SqReloadableVM: include once, missing includes, forced and unforced reloads, failures and their errors.
#include "squirrel/sqReloadableVM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "render/visualLog.h"
#include "sqTestVm.h"

using sq_test::StdoutCapture;

namespace
{

class Reload : public ::testing::Test
{
protected:
    std::string dir;
    SqReloadableVM rvm;
    long next_time = 1000000;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gd_reload_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_error_message(nullptr);
        ASSERT_TRUE(rvm.create(1024));
    }
    void TearDown() override
    {
        rvm.close();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        set_error_message(nullptr);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Writes a file that appends its tag to the global array `runs` when it runs, then the given code.
    // Each write gets a new, explicit modification time.
    void script(const std::string &name, const std::string &code)
    {
        std::string text = "if (!(\"runs\" in getroottable())) ::runs <- [];\n::runs.append(\"" + name + "\");\n" + code;
        FILE *f = fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        touch(name);
    }
    void touch(const std::string &name)
    {
        struct timespec t[2];
        t[0].tv_sec = t[1].tv_sec = next_time++;
        t[0].tv_nsec = t[1].tv_nsec = 250;
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), t, 0), 0);
    }
    std::string inc(const std::string &name) const { return "include(\"" + path(name) + "\");\n"; }

    // The tags run so far, then cleared.
    std::string runs()
    {
        sqbind::StackGuard g(rvm.vm);
        std::string out;
        try
        {
            sqbind::SqObject arr = sqbind::getGlobal<sqbind::SqObject>(rvm.vm, "runs");
            int n = (int)(arr.push(rvm.vm), sq_getsize(rvm.vm, -1));
            for (int i = 0; i < n; i++)
                out += std::string(i ? "," : "") + sqbind::getArrayItem<const char *>(rvm.vm, arr, i);
        }
        catch (const sqbind::SquirrelError &)
        {
            return "";
        }
        sq_pushroottable(rvm.vm);
        sq_pushstring(rvm.vm, "runs", -1);
        sq_newarray(rvm.vm, 0);
        sq_newslot(rvm.vm, -3, SQFalse);
        return out;
    }
    int global_int(const char *name) { return sqbind::getGlobal<int>(rvm.vm, name); }
};

} // namespace

TEST_F(Reload, IncludeRunsEachFileOnce)
{
    script("a.nut", "");
    script("b.nut", inc("a.nut"));
    std::string upper = path("A.NUT");
    script("main.nut", inc("a.nut") + "include(\"" + upper + "\");\n" + inc("b.nut") + inc("./a.nut") +
                           "::runs.append(\"end\");\n");
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    EXPECT_TRUE(rvm.include(path("b.nut").c_str()));
    EXPECT_TRUE(rvm.include(path("MAIN.nut").c_str()));
    EXPECT_EQ(runs(), "main.nut,a.nut,b.nut,end");
    ASSERT_EQ(rvm.files.count, 3);
    EXPECT_EQ(std::string(rvm.files[0].path), path("main.nut"));
    EXPECT_EQ(std::string(rvm.files[1].path), path("a.nut"));
    EXPECT_EQ(std::string(rvm.files[2].path), path("b.nut"));
    EXPECT_EQ(rvm.files[1].time, (uint64_t)get_file_time(path("a.nut").c_str()));
    EXPECT_FALSE(rvm.changed());
    EXPECT_FALSE(has_error_message());
}

TEST_F(Reload, MissingInclude)
{
    script("main.nut", inc("missing.nut") + "::after <- 1;\n");
    StdoutCapture out;
    ASSERT_TRUE(rvm.include(path("main.nut").c_str())) << "the including script carries on";
    // Only the message store's own log line: the include prints no error report.
    EXPECT_EQ(out.text().rfind("ERROR MESSAGE SET: ", 0), 0u) << out.text();
    EXPECT_EQ(out.text().find("): error: "), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("CALLSTACK"), std::string::npos) << out.text();
    EXPECT_EQ(global_int("after"), 1);
    ASSERT_EQ(rvm.files.count, 2);
    EXPECT_EQ(rvm.files[1].time, 0u);
    EXPECT_EQ(std::string(get_error_message()), "Error in script:\ncan't read '" + path("missing.nut") + "'");
    EXPECT_FALSE(rvm.changed());
    script("missing.nut", "");
    EXPECT_TRUE(rvm.changed());

    // From the program, a missing file is a plain failure with its text as the VM's last error.
    EXPECT_FALSE(rvm.include(path("other.nut").c_str()));
    EXPECT_EQ(std::string(sqbind::SquirrelError(rvm.vm).message), "can't read '" + path("other.nut") + "'");
}

TEST_F(Reload, ForcedAndUnforcedReload)
{
    script("a.nut", "");
    script("b.nut", inc("a.nut"));
    script("c.nut", "");
    script("main.nut", inc("b.nut") + inc("c.nut"));
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    EXPECT_EQ(runs(), "main.nut,b.nut,a.nut,c.nut");

    EXPECT_TRUE(rvm.reload(false));
    EXPECT_EQ(runs(), "") << "nothing changed, nothing runs";

    touch("c.nut");
    EXPECT_TRUE(rvm.changed());
    EXPECT_TRUE(rvm.reload(false));
    EXPECT_EQ(runs(), "c.nut") << "only the changed file";
    EXPECT_FALSE(rvm.changed());

    // Forced: the main script runs again and its includes follow in their natural order, once each.
    EXPECT_TRUE(rvm.reload(true));
    EXPECT_EQ(runs(), "main.nut,b.nut,a.nut,c.nut");
    ASSERT_EQ(rvm.files.count, 4);
    EXPECT_EQ(std::string(rvm.files[1].path), path("b.nut"));
    EXPECT_EQ(std::string(rvm.files[2].path), path("a.nut"));

    // A changed file that now includes a new one: the new file runs once and is listed.
    script("d.nut", "");
    script("c.nut", inc("d.nut"));
    EXPECT_TRUE(rvm.reload(false));
    EXPECT_EQ(runs(), "c.nut,d.nut");
    EXPECT_EQ(rvm.files.count, 5);
    EXPECT_TRUE(rvm.reload(true));
    EXPECT_EQ(runs(), "main.nut,b.nut,a.nut,c.nut,d.nut");

    // An include dropped from the scripts is no longer listed after a forced reload.
    script("b.nut", "");
    EXPECT_TRUE(rvm.reload(true));
    EXPECT_EQ(runs(), "main.nut,b.nut,c.nut,d.nut");
    EXPECT_EQ(rvm.files.count, 4);
    EXPECT_FALSE(rvm.changed());
}

// The main script uses what a changed include newly defines: the include runs before the code after it.
TEST_F(Reload, ReloadAddsAFunctionUsedByTheMainScript)
{
    script("lib.nut", "function lib_old() { return 1; }\n");
    script("main.nut", inc("lib.nut") + "::v1 <- lib_old();\n");
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    EXPECT_EQ(global_int("v1"), 1);

    script("lib.nut", "function lib_old() { return 2; }\nfunction lib_new() { return 42; }\n");
    script("main.nut", inc("lib.nut") + "::v1 <- lib_old();\n::v2 <- lib_new();\n");
    EXPECT_TRUE(rvm.changed());
    ASSERT_TRUE(rvm.reload(true));
    EXPECT_EQ(global_int("v1"), 2);
    EXPECT_EQ(global_int("v2"), 42);
    EXPECT_FALSE(rvm.changed());
    EXPECT_FALSE(has_error_message());
}

TEST_F(Reload, FailingScriptsLeaveTheirError)
{
    // At the first load, an included file that fails to compile puts its error on screen; the main
    // script carries on and the load succeeds.
    script("a.nut", "function fa( { }\n");
    script("b.nut", "");
    script("main.nut", inc("a.nut") + inc("b.nut") + "::done <- 1;\n");
    {
        StdoutCapture out;
        ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
        EXPECT_NE(out.text().find(path("a.nut") + "(3,"), std::string::npos) << out.text();
    }
    EXPECT_EQ(std::string(get_error_message()).rfind("Error in script:\n", 0), 0u) << get_error_message();
    EXPECT_EQ(runs(), "main.nut,b.nut");
    EXPECT_EQ(global_int("done"), 1);
    script("a.nut", "function fa() { return 1; }\n");
    ASSERT_TRUE(rvm.reload(true));
    runs();

    // An included file that fails to compile: its error goes on screen, the main script carries on.
    script("a.nut", "function fa() { return ; ; }}\n");
    set_error_message(nullptr);
    {
        StdoutCapture out;
        EXPECT_TRUE(rvm.reload(true));
        EXPECT_NE(out.text().find(path("a.nut") + "("), std::string::npos);
    }
    EXPECT_TRUE(has_error_message());
    EXPECT_EQ(std::string(get_error_message()).rfind("Error in script:\n", 0), 0u) << get_error_message();
    EXPECT_EQ(runs(), "main.nut,b.nut");
    EXPECT_EQ(global_int("done"), 1);

    // One that fails at run time: the same, with its runtime error text.
    rvm.includeErrorFormat = "Error in world gen script:\n%s";
    script("a.nut", "throw \"a is broken\";\n");
    set_error_message(nullptr);
    {
        StdoutCapture quiet;
        EXPECT_TRUE(rvm.reload(true));
    }
    EXPECT_STREQ(get_error_message(), "Error in world gen script:\na is broken");
    runs();

    // The main script itself failing: the reload fails with its error as the VM's last error.
    script("a.nut", "");
    script("main.nut", inc("a.nut") + "throw \"main is broken\";\n");
    {
        StdoutCapture quiet;
        EXPECT_FALSE(rvm.reload(true));
    }
    EXPECT_STREQ(sqbind::SquirrelError(rvm.vm).message, "main is broken");
    EXPECT_FALSE(rvm.changed()) << "the times were recorded before running";
}

// Unforced: the first failing file stops the reload; its time is recorded, the later entries keep theirs.
TEST_F(Reload, FirstFailureStopsAnUnforcedReload)
{
    script("a.nut", "");
    script("b.nut", "");
    script("main.nut", inc("a.nut") + inc("b.nut"));
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    runs();
    uint64_t b_time = rvm.files[2].time;
    script("a.nut", "throw \"bad a\";\n");
    script("b.nut", "");
    {
        StdoutCapture quiet;
        EXPECT_FALSE(rvm.reload(false));
    }
    EXPECT_EQ(runs(), "a.nut");
    EXPECT_EQ(rvm.files[1].time, (uint64_t)get_file_time(path("a.nut").c_str()));
    EXPECT_EQ(rvm.files[2].time, b_time);
    EXPECT_TRUE(rvm.changed());

    // A deleted file has time 0: changed, and the next reload fails on it.
    script("a.nut", "");
    EXPECT_TRUE(rvm.reload(false));
    runs();
    unlink(path("b.nut").c_str());
    EXPECT_TRUE(rvm.changed());
    EXPECT_FALSE(rvm.reload(false));
    EXPECT_EQ(rvm.files[2].time, 0u);
}

TEST_F(Reload, CreatedAgainStartsWithAnEmptyList)
{
    script("lib.nut", "function f() { return 3; }\n");
    script("main.nut", inc("lib.nut") + "::v <- f();\n");
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    ASSERT_TRUE(rvm.create(1024));
    EXPECT_EQ(rvm.files.count, 0);
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    EXPECT_EQ(global_int("v"), 3);
    EXPECT_EQ(runs(), "main.nut,lib.nut");

    // close keeps the list; closing twice and destroying a closed object are harmless.
    rvm.close();
    rvm.close();
    EXPECT_EQ(rvm.files.count, 2);
    EXPECT_EQ(rvm.vm, nullptr);
    ASSERT_TRUE(rvm.create(1024));
}

TEST_F(Reload, IncludeArgumentAndLibraries)
{
    StdoutCapture quiet;
    script("main.nut", "::r1 <- 0; try { include(5); } catch (e) { ::err <- e; }\n"
                       "::r2 <- format(\"%d-%s\", 3, \"x\");\n"
                       "::r3 <- floor(2.5);\n"
                       "::r4 <- regexp(\"a+\").match(\"aaa\");\n");
    ASSERT_TRUE(rvm.include(path("main.nut").c_str()));
    EXPECT_STREQ(sqbind::getGlobal<const char *>(rvm.vm, "err"), "sq_get*() failed (type error)");
    EXPECT_STREQ(sqbind::getGlobal<const char *>(rvm.vm, "r2"), "3-x");
    EXPECT_EQ(sqbind::getGlobal<int>(rvm.vm, "r3"), 2);
    EXPECT_TRUE(sqbind::getGlobal<bool>(rvm.vm, "r4"));
}
