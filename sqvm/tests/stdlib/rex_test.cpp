// Regular-expression engine: syntax, leftmost-first search, full match, captures, errors and hostile patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rex.h"

using namespace sqstd;

namespace {

// Patterns are compiled and run directly against the engine, with text passed as pointer and
// length or as a begin and end pair. This guard owns one expression and frees it at the end of its
// scope, and keeps the error message for patterns that do not compile. Captures live inside the
// expression and belong to its latest search, so a test must read them before searching again.
// Later tests feed in patterns built to exhaust depth, size or time and expect an error or a
// status back.
struct Compiled {
  Rex *exp = nullptr;
  const char *error = nullptr;
  explicit Compiled(const std::string &p) { exp = rex_compile(p.data(), p.size(), &error); }
  ~Compiled() { rex_free(exp); }
};

// Begin and end of the first match, or {-1, -1}.
std::pair<int, int> search(const std::string &pattern, const std::string &text) {
  Compiled c(pattern);
  // A fatal ASSERT can't be used in a function that returns a value, so the failure is recorded
  // here and the next line returns {-2, -2}, which no table row expects.
  EXPECT_NE(c.exp, nullptr) << pattern << ": " << (c.error ? c.error : "");
  if (!c.exp) return {-2, -2};
  const char *b = nullptr, *e = nullptr;
  RexStatus st = rex_search(c.exp, text.data(), text.data() + text.size(), &b, &e);
  // A negative status is an engine failure; without this check it would pass as an ordinary miss
  // below.
  EXPECT_GE(st, 0) << pattern;
  if (st != REX_MATCHED) return {-1, -1};
  // Pointers become offsets into text, with end one past the last matched character.
  return {static_cast<int>(b - text.data()), static_cast<int>(e - text.data())};
}

}  // namespace

TEST(Rex, SearchFindsTheLeftmostFirstMatch) {
  struct Case {
    const char *pattern;
    std::string text;
    int begin, end;
  };
  // The leftmost start wins first, then the order of the alternatives, not the length: a|ab on
  // "ab" gives 0 to 1, while ab|a gives 0 to 2. A pattern that can match nothing succeeds at once,
  // so x* on "abc" gives 0 to 0 and never looks further.
  const Case cases[] = {
      {"[a-zA-Z]+", "123 Test;", 4, 8},
      {"\\d+", "abc 123 def", 4, 7},
      {"^abc", "xabc", -1, -1},
      {"^abc", "abcabc", 0, 3},
      {"abc$", "abcxxabc", 5, 8},
      {"$", "abc", 3, 3},
      {"", "abc", 0, 0},
      {"x*", "abc", 0, 0},
      {"a|ab", "ab", 0, 1},
      {"ab|a", "ab", 0, 2},
      {"a.c", "a\nc", 0, 3},
      {"colou?r", "my color", 3, 8},
      {"a{2}", "a aa", 2, 4},
      {"a{2,3}", "aaaa", 0, 3},
      {"a{2,3}?", "aaaa", 0, 2},
      {"a{2,}", "aaaaa", 0, 5},
      {"a{0}b", "ab", 1, 2},
      {"<.+>", "<a><b>", 0, 6},
      {"<.+?>", "<a><b>", 0, 3},
      {"<.*?>x", "<a><b>x", 0, 7},
      {"(?:ab)+", "xababa", 1, 5},
      {"(?:ab)+?", "xababa", 1, 3},
      {"(?:ab){2}", "ab abab", 3, 7},
      {"(?:a|b){2,3}c", "ababc", 1, 5},
      {"(ab|cd)*e", "abcdabe", 0, 7},
      {"(a|b)*c", "ababx", -1, -1},
      {"\\bfoo\\b", "afoo foo", 5, 8},
      {"\\Boo", "foo", 1, 3},
      {"[^0-9]+", "12ab3", 2, 4},
      {"[\\d\\-]+", "tel: 12-34", 5, 10},
      {"[a-]+", "--a-b", 0, 4},
      {"[-a]+", "x-a-b", 1, 4},
      {"[\\]x]+", "a]x]", 1, 4},
      {"\\.", "a.b", 1, 2},
      {"\\(\\)", "f()", 1, 3},
      {"\\p+", "ab;:cd", 2, 4},
      {"\\P+", ";;ab;", 2, 4},
      {"\\s+", "a \t\nb", 1, 4},
      {"\\S+", "  ab ", 2, 4},
      {"\\x+", "zz0fAg", 2, 5},
      {"\\X+", "0fzz1", 2, 4},
      {"\\l+", "ABcdE", 2, 4},
      {"\\u+", "abCDe", 2, 4},
      {"\\a+", "12ab3", 2, 4},
      {"\\A+", "ab12c", 2, 4},
      {"\\w+", "  foo_1 ", 2, 7},
      {"\\W+", "ab, c", 2, 4},
      {"\\D+", "12ab3", 2, 4},
      {"\\c", "ab\x01", 2, 3},
      {"\\C+", "\x01\x02xy", 2, 4},
      {"\\t\\n\\r\\f\\v", "x\t\n\r\f\v", 1, 6},
      {"\\y", "xyz", 1, 2},  // unknown escapes quote the letter
      {"\xe9+", "caf\xe9\xe9", 3, 5},
      {"[^a]", "a\xff", 1, 2},
      {"[\x80-\xff]+", "ab\x80\xc3\xa9z", 2, 5},
      {"a$|b", "ab", 1, 2},
  };
  for (const Case &c : cases) {
    auto r = search(c.pattern, c.text);
    EXPECT_EQ(r.first, c.begin) << c.pattern << " in \"" << c.text << "\"";
    EXPECT_EQ(r.second, c.end) << c.pattern << " in \"" << c.text << "\"";
  }
}

TEST(Rex, EmbeddedZerosMatchLikeAnyCharacter) {
  // The explicit length keeps the zero byte in the pattern, where the + repeats it. In the text, a
  // stands at 1, two zeros follow and b is at 4, so the match runs from 1 to 5.
  const std::string pattern("a\0+b", 4);
  const std::string text("xa\0\0b", 5);
  Compiled c(pattern);
  ASSERT_NE(c.exp, nullptr);
  const char *b, *e;
  ASSERT_EQ(rex_search(c.exp, text.data(), text.data() + text.size(), &b, &e), REX_MATCHED);
  EXPECT_EQ(b - text.data(), 1);
  EXPECT_EQ(e - text.data(), 5);
}

TEST(Rex, MatchNeedsTheWholeText) {
  struct Case {
    const char *pattern, *text;
    bool expected;
  };
  // A full match has to go back for other choices when the first one stops short: a|ab on "ab" is
  // true here, although a search settles for the a. Rows such as (a*)*b check that a loop whose
  // body can match nothing still ends.
  const Case cases[] = {
      {"abc", "abc", true},          {"abc", "abcd", false},       {"abc", "xabc", false},
      {"a|ab", "ab", true},          {"(a+)+", "aaa", true},       {"a*", "", true},
      {"x?", "xx", false},           {"\\d{3}-\\d{4}", "555-1234", true},
      {"[a-c]*d", "abcabcd", true},  {"(ab)*?abab", "ababab", true},
      {"(a|b)*", "abba", true},      {"(a|b)*", "abca", false},    {"^a$", "a", true},
      {"(|a)*b", "aab", true},       {"(a*)*b", "aab", true},      {"(a*)+$", "aa", true},
      {".*", "multi\nline", true},   {"\\w+@\\w+\\.com", "me@host.com", true},
  };
  for (const Case &c : cases) {
    Compiled x(c.pattern);
    ASSERT_NE(x.exp, nullptr) << c.pattern;
    // Comparing with the exact status keeps a REX_TOO_COMPLEX from passing as an expected
    // mismatch.
    EXPECT_EQ(rex_match(x.exp, c.text, strlen(c.text)), c.expected ? REX_MATCHED : REX_NOMATCH)
        << c.pattern << " on \"" << c.text << "\"";
  }
}

TEST(Rex, CapturesHoldTheLastIterationOfEachGroup) {
  struct Case {
    const char *pattern, *text;
    std::vector<const char *> groups;  // null: the group took no part
  };
  // A repeated group keeps its last round: ((a)b)+ on "ababx" matches "abab", and group 1 holds
  // the second "ab". An empty string differs from null: in (a*)* the group ended on an empty
  // round, while in (x)?y it never ran.
  const Case cases[] = {
      {"(\\d+) ([a-zA-Z]+)(\\p)", "stuff 123 Test;", {"123 Test;", "123", "Test", ";"}},
      {"(a)|(b)", "b", {"b", nullptr, "b"}},
      {"(x)?y", "y", {"y", nullptr}},
      {"(a|ab)(c|bcd)(d*)", "abcd", {"abcd", "a", "bcd", ""}},
      {"((a)b)+", "ababx", {"abab", "ab", "a"}},
      {"(?:(a)|b)+", "ab", {"ab", "a"}},
      {"(a*)*", "aa", {"aa", ""}},
      {"(\\w+)\\s*=\\s*(\\w*)", "key = ", {"key = ", "key", ""}},
      {"(a{2,3}?)(a*)", "aaaa", {"aaaa", "aa", "aa"}},
  };
  for (const Case &c : cases) {
    Compiled x(c.pattern);
    ASSERT_NE(x.exp, nullptr) << c.pattern;
    const size_t len = strlen(c.text);
    // Null outputs are accepted when only the captures are wanted.
    ASSERT_EQ(rex_search(x.exp, c.text, c.text + len, nullptr, nullptr), REX_MATCHED) << c.pattern;
    ASSERT_EQ(rex_subexpcount(x.exp), static_cast<int>(c.groups.size())) << c.pattern;
    for (size_t i = 0; i < c.groups.size(); ++i) {
      const char *b;
      ptrdiff_t n;
      // The call succeeds for any index below the count, even for a group without a match, so the
      // null begin has to be tested separately.
      ASSERT_TRUE(rex_getsubexp(x.exp, static_cast<int>(i), &b, &n));
      if (!c.groups[i]) {
        EXPECT_EQ(b, nullptr) << c.pattern << " group " << i;
      } else {
        ASSERT_NE(b, nullptr) << c.pattern << " group " << i;
        EXPECT_EQ(std::string(b, n), c.groups[i]) << c.pattern << " group " << i;
      }
    }
    const char *b;
    ptrdiff_t n;
    EXPECT_FALSE(rex_getsubexp(x.exp, static_cast<int>(c.groups.size()), &b, &n));
  }
}

TEST(Rex, SearchRangeAnchorsAtItsOwnEnds) {
  Compiled x("^b.$");
  ASSERT_NE(x.exp, nullptr);
  const char *text = "abcd";
  const char *b, *e;
  // The range is "bc", so ^ holds before the b and $ after the c although the text goes on at both
  // sides.
  EXPECT_EQ(rex_search(x.exp, text + 1, text + 3, &b, &e), REX_MATCHED);
  EXPECT_EQ(b, text + 1);
  EXPECT_EQ(e, text + 3);
  // In "abc" the only b is not at the start of the range, so ^b can't match.
  EXPECT_EQ(rex_search(x.exp, text, text + 3, &b, &e), REX_NOMATCH);
  // a failed search forgets the previous captures
  ptrdiff_t n;
  EXPECT_FALSE(rex_getsubexp(x.exp, 0, &b, &n));
}

TEST(Rex, InvalidPatternsAreRejected) {
  // The list covers unclosed or stray brackets, empty or reversed ranges, quantifiers with nothing
  // to repeat and bad repeat counts, for example a{3,2} with its minimum above its maximum.
  const char *bad[] = {
      "(",     "(abc",  ")",     "a)",   "[abc", "[]",     "[^]",   "[z-a]", "*a",  "a**",  "+",    "?",
      "a{",    "a{x}",  "a{3,2}", "a{70000}", "\\", "(?=a)", "^*",   "\\b+",  "[\\d-z]", "a{2,3", "a|*", "{1}",
  };
  for (const char *p : bad) {
    const char *error = nullptr;
    Rex *exp = rex_compile(p, strlen(p), &error);
    EXPECT_EQ(exp, nullptr) << p;
    EXPECT_NE(error, nullptr) << p;
    // The expected result is null, so this also relies on rex_free accepting null.
    rex_free(exp);
  }
}

TEST(Rex, HugeOrDeepPatternsAreRejectedQuickly) {
  const std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
  const std::string ok_depth = std::string(100, '(') + "a" + std::string(100, ')');
  // Some of these are short but grow when their repeats are multiplied out:
  // (((ab){100}){100}){100} stands for 1,000,000 copies of ab. A check on the pattern's length
  // alone would let them in.
  const std::string patterns[] = {
      deep,
      std::string(100000, '['),
      "(((ab){100}){100}){100}",
      "(?:(?:(?:){65535}){65535}){65535}",
      "((((((((x*)*)*)*)*)*)*){999}){999}",
  };
  for (const std::string &p : patterns) {
    const char *error = nullptr;
    Rex *exp = rex_compile(p.data(), p.size(), &error);
    EXPECT_EQ(exp, nullptr) << p.substr(0, 40);
    EXPECT_NE(error, nullptr);
    rex_free(exp);
  }
  Compiled fine(ok_depth);
  EXPECT_NE(fine.exp, nullptr);
  // 100 nested groups plus group 0 for the whole match.
  EXPECT_EQ(rex_subexpcount(fine.exp), 101);
}

TEST(Rex, CatastrophicBacktrackingStopsWithTooComplex) {
  // With no b in the text every attempt must fail, and (a+)+ can split 40 letters in 2^39 ways,
  // each of which plain backtracking would try.
  const std::string as(40, 'a');
  // the default budget ends an exponential search; the same expression still answers on a short text
  Compiled x("(a+)+b");
  ASSERT_NE(x.exp, nullptr);
  EXPECT_EQ(rex_search(x.exp, as.data(), as.data() + as.size(), nullptr, nullptr), REX_TOO_COMPLEX);
  // Running out of steps must not spoil the expression, so a later call starts with a fresh
  // budget.
  EXPECT_EQ(rex_match(x.exp, "aaab", 4), REX_MATCHED);
  // other hostile shapes, under a smaller budget to keep the test fast
  const char *patterns[] = {"(a|a)*b", "(a*)*b", "(?:a|aa)+$x", "(.*a){12}b"};
  for (const char *p : patterns) {
    Compiled h(p);
    ASSERT_NE(h.exp, nullptr) << p;
    // The limit belongs to this one expression and has to be set before the search; it holds for
    // both calls below.
    rex_set_step_limit(h.exp, 1000000);
    EXPECT_EQ(rex_search(h.exp, as.data(), as.data() + as.size(), nullptr, nullptr), REX_TOO_COMPLEX) << p;
    EXPECT_EQ(rex_match(h.exp, as.data(), as.size()), REX_TOO_COMPLEX) << p;
  }
}

TEST(Rex, LongTextsNeedNoRecursionOrPerCharacterFrames) {
  // 1 << 20 is 1,048,576 characters, enough to show a cost per character in stack or saved state.
  const std::string big(1 << 20, 'a');
  Compiled star("a*$");
  ASSERT_NE(star.exp, nullptr);
  EXPECT_EQ(rex_match(star.exp, big.data(), big.size()), REX_MATCHED);
  Compiled miss("\\d+x");
  // There is no digit in the text, so every start position fails on its first character.
  EXPECT_EQ(rex_search(miss.exp, big.data(), big.data() + big.size(), nullptr, nullptr), REX_NOMATCH);
  // a group loop over a long text hits the backtrack bound rather than the C stack
  Compiled loop("(?:a|b)*c");
  RexStatus st = rex_match(loop.exp, big.data(), big.size());
  // Either status is accepted, as the text has no c to match; the point is that the call returns
  // at all.
  EXPECT_TRUE(st == REX_TOO_COMPLEX || st == REX_NOMATCH);
}
