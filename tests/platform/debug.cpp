// Logging, fatal errors and the exit paths: exact output, order, message cut, re-entry.
#include "platform/debug.h"

#include "game/startup.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/deathTest.h"

using ::testing::Eq;

// Standard output joins standard error, so one capture shows both streams in the order written.
static void stdout_to_stderr()
{
    // Text still buffered must leave through the old descriptor first, or it would turn up in the
    // captured output.
    fflush(stdout);
    dup2(2, 1);
}

// The repeating alphabet makes a shifted or wrongly cut text differ from the expected one, which a
// single repeated letter would not.
static std::string long_text(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += char('a' + i % 26);
    return s;
}

static void second_fatal()
{
    fatal("second: %s", "in a close function");
}

// The close functions log lines of their own between "closing..." and "closed all systems"; a text that
// ends with the shut-down's last line must match exactly up to "closing..." and end with that line.
static const char shut_down_tail[] = "closed all systems\n";

static ::testing::Matcher<const std::string &> shut_down_text(const std::string &expected)
{
    const std::string::size_type cut = expected.rfind("closing...\n");
    // Text without a "closing..." line, or with another ending, is matched exactly. The 1 taken
    // from sizeof is the terminator of the array.
    if (cut == std::string::npos || expected.compare(expected.size() - (sizeof(shut_down_tail) - 1), std::string::npos, shut_down_tail) != 0)
        return Eq(expected);
    // 11 is the length of "closing...\n", so the head includes that whole line.
    const std::string head = expected.substr(0, cut + 11);
    return ::testing::AllOf(::testing::StartsWith(head), ::testing::EndsWith(shut_down_tail));
}

TEST(Fatal, ExitCodeAndExactOutput)
{
    // In this style the child runs the test binary afresh up to the death test, instead of
    // continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string five_k = long_text(5000);
    struct Case
    {
        const char *name;
        // A plain function pointer can't carry captures, so the long text reaches the lambdas as
        // an argument.
        void (*run)(const std::string &);
        std::string err;
    } cases[] = {
        {"message alone on stderr", [](const std::string &) { fatal("bad value %d in '%s'", 7, "x"); },
         "\n\nbad value 7 in 'x'\n"},
        {"stderr first, then the error line, then the shut-down",
         [](const std::string &) {
             // This runs in the child, so the parent keeps its own standard output. The first case
             // leaves the streams apart and therefore sees only the standard error part.
             stdout_to_stderr();
             fatal("can't load %s", "gameobj.dll");
         },
         "\n\ncan't load gameobj.dll\nERROR: can't load gameobj.dll\nclosing...\n" + std::string(shut_down_tail)},
        {"5000 characters whole on stderr, 4095 for the box",
         [](const std::string &t) {
             stdout_to_stderr();
             fatal("%s", t.c_str());
         },
         "\n\n" + five_k + "\nERROR: " + five_k.substr(0, 4095) + "\nclosing...\n" + shut_down_tail},
        {"a fatal inside the shut-down ends at once",
         [](const std::string &) {
             stdout_to_stderr();
             // The hook is set in the child and is gone with it. The second fatal writes its
             // message to standard error and ends there, with no further ERROR line and no second
             // "closing...".
             close_all_systems_probe = second_fatal;
             fatal("first");
         },
         "\n\nfirst\nERROR: first\nclosing...\n\n\nsecond: in a close function\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(five_k), ::testing::ExitedWithCode(100), shut_down_text(c.err));
    }
}

TEST(Fatal, AssertionFormat)
{
    int n = -1;
    EXPECT_FATAL(G_ASSERT(n >= 0), gd_test::failed_assert("tests/platform/debug.cpp", "n >= 0"));
    // G_ASSERT_AT reports the given name in place of the source file; the text of the condition is
    // printed in both forms.
    EXPECT_FATAL(G_ASSERT_AT("cont/dynArray", n > 0), gd_test::fatal_text("cont/dynArray({line}): failed ASSERT(n > 0)"));
}

TEST(QuitGame, ClosesThenExitsWithTheCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            quit_game(3);
        },
        ::testing::ExitedWithCode(3), shut_down_text(std::string("closing...\n") + shut_down_tail));
    // The inner call decides the exit code, 5 rather than 0. Output must stop at "closing...", so
    // the match is exact and shut_down_text is not used.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            close_all_systems_probe = [] { quit_game(5); };
            quit_game(0);
        },
        ::testing::ExitedWithCode(5), Eq(std::string("closing...\n"))) << "a quit inside the shut-down does not run it again";
}

// Reads what reached the pipe so far without waiting.
static std::string drain(int fd)
{
    std::string s;
    char buf[256];
    ssize_t n;
    // On an empty non-blocking pipe read returns -1, which ends the loop just as an end of file
    // would.
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        s.append(buf, size_t(n));
    return s;
}

// vdebug takes a va_list, so a variadic function is needed to build one.
static void vdebug_helper(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vdebug(fmt, args);
    va_end(args);
}

TEST(Debug, NewlineAndFlushRules)
{
    int fds[2];
    // The write end stays open during the test, so a blocking read on the drained pipe would hang.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // Empties the buffer before descriptor 1 is redirected, so earlier output doesn't reach the
    // pipe.
    fflush(stdout);
    int saved = dup(1);
    dup2(fds[1], 1);

    debug("one %d", 1);
    std::string after_debug = drain(fds[0]);
    debug("ends in a newline\n");
    std::string after_newline = drain(fds[0]);
    debug_("piece %s", "a");
    vdebug_helper(" piece %s", "b");
    std::string after_pieces = drain(fds[0]);
    fflush(stdout);
    std::string after_flush = drain(fds[0]);

    // Standard output is restored before the checks, because a failure report would otherwise go
    // into the pipe.
    dup2(saved, 1);
    close(saved);
    close(fds[0]);
    close(fds[1]);

    EXPECT_EQ(after_debug, "one 1\n") << "written and flushed at once";
    EXPECT_EQ(after_newline, "ends in a newline\n\n") << "an empty line follows";
    EXPECT_EQ(after_pieces, "") << "no newline, no flush";
    EXPECT_EQ(after_flush, "piece a piece b");
}

// Unattended runs never wait on a box: not with the no-box setting, not without a display, not when
// video cannot start.
TEST(ErrorMessage, NeverBlocksUnattended)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first message has a display set, so the no-box setting alone must suppress the box; the
    // second has neither the setting nor a display.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            setenv("GD_NO_MSGBOX", "1", 1);
            setenv("DISPLAY", ":0", 1);
            error_message("one");
            unsetenv("GD_NO_MSGBOX");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            error_message("two");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), Eq(std::string("ERROR: one\nERROR: two\n")));
    // Forcing the x11 driver onto display :9999 makes video start-up fail. The pattern covers just
    // the beginning, as the reason that follows is left open.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            unsetenv("GD_NO_MSGBOX");
            unsetenv("WAYLAND_DISPLAY");
            setenv("DISPLAY", ":9999", 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            error_message("three");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^ERROR: three\nmessage box not shown: ");
}
