// Death tests for fatal paths: the statement must end the process with exit code 100 and write exactly the
// expected message to standard error.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

namespace gd_test
{

// Matches captured stderr whose text, apart from surrounding blank space, equals the pattern; "{line}" in
// the pattern stands for one or more decimal digits.
class FatalTextMatcher : public ::testing::MatcherInterface<const std::string &>
{
public:
    explicit FatalTextMatcher(std::string pattern) : pattern_(std::move(pattern)) {}

    bool MatchAndExplain(const std::string &err, ::testing::MatchResultListener *listener) const override
    {
        size_t b = 0, e = err.size();
        while (b < e && isspace((unsigned char)err[b]))
            b++;
        while (e > b && isspace((unsigned char)err[e - 1]))
            e--;
        const std::string text = err.substr(b, e - b);
        if (matches(text))
            return true;
        *listener << "stderr was \"" << text << "\"";
        return false;
    }
    void DescribeTo(std::ostream *os) const override { *os << "stderr is exactly \"" << pattern_ << "\""; }
    void DescribeNegationTo(std::ostream *os) const override { *os << "stderr is not \"" << pattern_ << "\""; }

private:
    bool matches(const std::string &text) const
    {
        static const std::string kLine = "{line}";
        size_t p = 0, t = 0;
        while (p < pattern_.size())
        {
            if (pattern_.compare(p, kLine.size(), kLine) == 0)
            {
                size_t d = t;
                while (d < text.size() && isdigit((unsigned char)text[d]))
                    d++;
                if (d == t)
                    return false;
                t = d;
                p += kLine.size();
                continue;
            }
            if (t >= text.size() || text[t] != pattern_[p])
                return false;
            t++, p++;
        }
        return t == text.size();
    }

    std::string pattern_;
};

inline ::testing::Matcher<const std::string &> fatal_text(std::string pattern)
{
    return ::testing::MakeMatcher(new FatalTextMatcher(std::move(pattern)));
}

// The assertion message "file(line): failed ASSERT(expr)" at any line of the file.
inline ::testing::Matcher<const std::string &> failed_assert(const std::string &file, const std::string &expr)
{
    return fatal_text(file + "({line}): failed ASSERT(" + expr + ")");
}

struct FatalCase
{
    const char *name;
    std::function<void()> run;
    ::testing::Matcher<const std::string &> expect;
};

} // namespace gd_test

// One statement that must end the process with code 100 and the expected stderr text (a matcher above).
#define EXPECT_FATAL(statement, matcher)                                  \
    do                                                                  \
    {                                                                   \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                 \
        EXPECT_EXIT(statement, ::testing::ExitedWithCode(100), matcher); \
    } while (0)

namespace gd_test
{
// A table of cases, each run in its own child process.
inline void expect_fatal_cases(std::initializer_list<FatalCase> cases)
{
    for (const FatalCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL(c.run(), c.expect);
    }
}
} // namespace gd_test
