// TempString: copies, set, format and the overflow ends.
#include "misc/utils.h"

#include <string>

#include <gtest/gtest.h>

#include "support/deathTest.h"

using gd_test::failed_assert;
using gd_test::fatal_text;

// Exercises a text buffer whose template argument is its whole size in bytes, terminator included,
// so the longest text it holds is one character shorter. The size check here shows that the object
// stores nothing besides its characters. The first two tests cover construction, set, copying and
// format within that capacity, and the last hands each overflow to expect_fatal_cases with the
// failure text it must produce.
static_assert(sizeof(TempString<260>) == 260 && sizeof(TempString<16>) == 16);

TEST(TempString, CopyAndSet)
{
    // With the terminator, 259 characters fill the 260 bytes exactly.
    const std::string s259(259, 'p');
    TempString<260> path(s259.c_str());
    EXPECT_EQ(std::string(path), s259);
    EXPECT_STREQ(TempString<260>(nullptr), "");
    EXPECT_STREQ(TempString<16>(""), "");

    struct Case
    {
        const char *text;
        int length;
        const char *expect;
    };
    // A length of -1 takes the text up to its terminator; the last row cuts 16 characters to 15,
    // the most a TempString<16> can hold.
    const Case cases[] = {
            {"abcdef", 3, "abc"}, // a prefix of a longer text is terminated at the length
            {"abcdef", -1, "abcdef"},
            {"abcdef", 0, ""},
            {nullptr, 5, ""},
            {"fifteen chars..", -1, "fifteen chars.."},
            {"sixteen chars...", 15, "sixteen chars.."},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.expect);
        // Starting from other text shows that the empty results come from set itself.
        TempString<16> t("junk");
        t.set(c.text, c.length);
        EXPECT_STREQ(t, c.expect);
        EXPECT_STREQ(TempString<16>(c.text, c.length), c.expect);
    }
    TempString<16> a("copy"), b = a;
    a.set("changed", -1);
    EXPECT_STREQ(b, "copy") << "passed by value";
}

TEST(TempString, Format)
{
    TempString<16> t("old text");
    EXPECT_STREQ(t.format("%d-%s", 42, "x"), "42-x");
    EXPECT_STREQ(t.format("%s", "fifteen chars.."), "fifteen chars..");
    EXPECT_STREQ(t.format("%s", ""), "");
    t.set("abc", -1);
    // The argument is the buffer being written, so %s reads an already empty string and "abc" is
    // lost.
    EXPECT_STREQ(t.format("[%s]", t.str), "[]") << "the buffer is emptied before formatting";
}

TEST(TempStringDeath, Overflow)
{
    gd_test::expect_fatal_cases({
            {"copy of BS chars", [] { TempString<260> t(std::string(260, 'p').c_str()); }, failed_assert("misc/utils.h", "l<BS")},
            {"set of BS chars", [] { TempString<16> t; t.set("sixteen chars...", -1); }, failed_assert("misc/utils.h", "l<BS")},
            {"set length BS", [] { TempString<16> t; t.set("sixteen chars...", 16); }, failed_assert("misc/utils.h", "l<BS")},
            {"format of BS chars", [] { TempString<16> t; t.format("%s", "sixteen chars..."); },
              fatal_text("misc/utils.h({line}): TempString<16>::format: 16 characters do not fit")},
    });
}
