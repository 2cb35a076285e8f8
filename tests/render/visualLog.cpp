// On-screen error and visual log stores: set and append rules, logging, the newest 100 lines.
#include "render/visualLog.h"

#include <string>

#include <gtest/gtest.h>

// Exercises two process-wide text stores: a single error message that can be replaced, extended or
// cleared, and a log that keeps a bounded run of recent lines. Because the stores outlive a test,
// the tests put them in a known state first and clear them at the end. Setting a message also
// prints it, so stdout is captured around those calls.
TEST(OnScreenError, SetClearsOnNullOrEmptyAndLogsOtherwise)
{
    ::testing::internal::CaptureStdout();
    set_error_message("Error in world script:\nboom");
    std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(logged, "ERROR MESSAGE SET: Error in world script:\nboom\n");
    EXPECT_TRUE(has_error_message());
    EXPECT_STREQ(get_error_message(), "Error in world script:\nboom");

    for (const char *clear : {(const char *)nullptr, ""})
    {
        // Set before the capture starts, so that its own log line is not counted against the
        // clearing call.
        set_error_message("x");
        ::testing::internal::CaptureStdout();
        set_error_message(clear);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "clearing logs nothing";
        EXPECT_FALSE(has_error_message());
        EXPECT_STREQ(get_error_message(), "");
    }
}

TEST(OnScreenError, AppendTable)
{
    struct Case
    {
        const char *before; // null: no message
        const char *text;
        // How much of the text to take: -1 means up to its end, 0 adds nothing, not even the line
        // break.
        int length;
        const char *after; // null: no message
    } cases[] = {
        {nullptr, "B", -1, "B"},
        {"A", "B", -1, "A\nB"},
        {"A", "BC", 1, "A\nB"},
        {"A", "B", 0, "A"},
        {"A", nullptr, 3, "A"},
        {nullptr, "", -1, nullptr},
        {"A", "", -1, "A"},
        {"A", "BC", 100, "A\nBC"}, // a length past the text stops at its end
        {"A\nB", "C", -1, "A\nB\nC"},
    };
    for (const Case &c : cases)
    {
        // A std::string must not be built from a null pointer, so the null cases get a printable
        // name.
        SCOPED_TRACE(std::string(c.before ? c.before : "(none)") + " + " + (c.text ? c.text : "(null)"));
        ::testing::internal::CaptureStdout();
        // Also wipes what the previous case left, since a null here clears the message.
        set_error_message(c.before);
        append_error_message(c.text, c.length);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(has_error_message(), c.after != nullptr);
        EXPECT_STREQ(get_error_message(), c.after ? c.after : "");
    }
    set_error_message(nullptr);
}

TEST(VisualLog, KeepsTheNewestHundredInOrder)
{
    clear_visual_log();
    for (int i = 1; i <= 101; i++)
        visual_log("line %d", i);
    ASSERT_EQ(visual_log_count(), 100);
    EXPECT_STREQ(visual_log_line(0), "line 2");
    EXPECT_STREQ(visual_log_line(99), "line 101");
    for (int i = 0; i < 250; i++)
        visual_log("more %d", i);
    ASSERT_EQ(visual_log_count(), 100);
    EXPECT_STREQ(visual_log_line(0), "more 150");
    clear_visual_log();
    EXPECT_EQ(visual_log_count(), 0);
    visual_log("after clear");
    EXPECT_EQ(visual_log_count(), 1);
    clear_visual_log();
}

// Names from scripts and the module reach the log ("sound event '%s'"); a long one is cut, not fatal.
TEST(VisualLog, LongLineIsCutTo127Characters)
{
    clear_visual_log();
    std::string name(300, 'n');
    visual_log("sound event '%s'", name.c_str());
    ASSERT_EQ(visual_log_count(), 1);
    // The prefix takes 13 characters, which leaves 114 of the 300 letters and drops the closing
    // quote.
    EXPECT_EQ(std::string(visual_log_line(0)), ("sound event '" + name).substr(0, 127));
    clear_visual_log();
}
