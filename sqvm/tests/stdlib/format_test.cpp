// Format core: conversions, flags, width and precision, argument errors and the output bound.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <variant>
#include <vector>

#include "format.h"

using namespace sqstd;

namespace {

// The formatter is run without a VM: a vector of variants plays the argument list, an adapter
// answers the formatter's questions about it, and a helper turns the result or the error into one
// string to compare. This empty type stands for a value that is neither number nor string, which
// lets the tables test arguments no conversion accepts.
struct Null {};
using Value = std::variant<int32_t, float, std::string, Null>;

struct TestArgs : FormatArgs {
  std::vector<Value> values;
  explicit TestArgs(std::vector<Value> v) : values(std::move(v)) {}
  int count() const override { return static_cast<int>(values.size()); }
  FormatArgKind kind(int i) const override {
    // The case numbers are the positions of the types in Value, so reordering the variant means
    // changing this switch too; the fourth type, Null, falls through to FA_OTHER.
    switch (values[i].index()) {
      case 0: return FA_INTEGER;
      case 1: return FA_FLOAT;
      case 2: return FA_STRING;
    }
    return FA_OTHER;
  }
  int32_t integer(int i) const override {
    // A float is cut toward zero, so 2.9 prints as 2 under %d. On a string the std::get below
    // would throw, so the kind has to be checked before this is called.
    if (auto *f = std::get_if<float>(&values[i])) return static_cast<int32_t>(*f);
    return std::get<int32_t>(values[i]);
  }
  float real(int i) const override {
    if (auto *n = std::get_if<int32_t>(&values[i])) return static_cast<float>(*n);
    return std::get<float>(values[i]);
  }
  void string(int i, const char **s, size_t *len) const override {
    // The pointer refers to the string inside values, so it holds only while this object lives
    // unchanged. The separate length lets zero bytes pass through.
    const std::string &str = std::get<std::string>(values[i]);
    *s = str.data();
    *len = str.size();
  }
};

// The formatted text, or "error: <message>".
std::string fmt(const std::string &f, std::vector<Value> args) {
  TestArgs a(std::move(args));
  PodBuf<char> out;
  FormatError err;
  const bool ok = format_text(f.data(), f.size(), a, out, err);
  // An empty result may come with a null data pointer, which must not reach the std::string
  // constructor. The text is copied into r before the buffer is released.
  std::string r = ok ? std::string(out.data ? out.data : "", out.count) : std::string("error: ") + err.text;
  out.release();
  return r;
}

}  // namespace

TEST(Format, ConversionsFollowPrintf) {
  struct Case {
    // A std::string rather than a C string, so that a format with a zero byte inside, such as the
    // four bytes a, zero, % and d, keeps its full length.
    std::string format;
    std::vector<Value> args;
    std::string expected;
  };
  // Integers are 32 bits wide, so -1 under %x gives eight f digits and under %u 4294967295. Exact
  // ties round to the even digit: 2.5 under %.0f gives 2. Surplus arguments are ignored.
  const Case cases[] = {
      {"%s %d 0x%02X\n", {std::string("this is a test :"), 123, 10}, "this is a test : 123 0x0A\n"},
      {"%5d|%-5d|%05d|%+d|% d", {42, 42, 42, 42, 42}, "   42|42   |00042|+42| 42"},
      {"%--5d|%-+5d|%+-5d", {1, 2, 3}, "1    |+2   |+3   "},
      {"%i %d", {-7, INT_MIN}, "-7 -2147483648"},
      {"%x %X %o %u", {-1, -1, -1, -1}, "ffffffff FFFFFFFF 37777777777 4294967295"},
      {"%#x %#o %#X", {255, 8, 255}, "0xff 010 0XFF"},
      {"%c%c%3c", {65, 66, 67}, "AB  C"},
      {"%f|%.2f|%10.3f|%-8.1f|", {0.1f, 3.14159f, 3.14159f, 2.25f}, "0.100000|3.14|     3.142|2.2     |"},
      {"%e|%E|%.0e", {12345.678f, 0.5f, 5e10f}, "1.234568e+04|5.000000E-01|5e+10"},
      {"%g|%g|%G|%g", {0.0001f, 1e20f, 1e-10f, 100.0f}, "0.0001|1e+20|1E-10|100"},
      {"%f %d", {3, 2.9f}, "3.000000 2"},
      {"%.3s|%-4s|%4s|%.0s|", {std::string("abcdef"), std::string("ab"), std::string("ab"), std::string("x")},
       "abc|ab  |  ab||"},
      {"100%% %%d", {}, "100% %d"},
      {"", {}, ""},
      {"plain", {1, 2}, "plain"},
      {"%d", {1, 2, 3}, "1"},
      {"%.0f %.1f", {2.5f, 0.25f}, "2 0.2"},
      {"%c", {0}, std::string(1, '\0')},
      {"<%s>", {std::string("a\0b", 3)}, std::string("<a\0b>", 5)},
      {std::string("a\0%d", 4), {5}, std::string("a\0" "5", 3)},
      {"%f", {3.4028235e38f}, "340282346638528859811704183484516925440.000000"},
      {"%05s|%#c", {std::string("ab"), 66}, "   ab|B"},
  };
  for (const Case &c : cases) EXPECT_EQ(fmt(c.format, c.args), c.expected) << c.format;
}

TEST(Format, WidthAndPrecisionUpTo999AreBounded) {
  EXPECT_EQ(fmt("%999d", {1}), std::string(998, ' ') + "1");
  EXPECT_EQ(fmt("%.999f", {1.0f}), "1." + std::string(999, '0'));
  const std::string widest = fmt("%-999.999e", {-3.4028235e38f});
  // The number is wider than the field, so no padding is added: sign 1, digit 1, point 1, 999
  // decimals and the four characters of e+38 make 1006.
  EXPECT_EQ(widest.size(), 1006u);
  // The largest float has 39 digits before the point: 1 + 39 + 1 + 999 = 1040.
  EXPECT_EQ(fmt("%999.999f", {-3.4028235e38f}).size(), 1040u);
}

TEST(Format, BadFormatsAndArgumentsAreErrors) {
  struct Case {
    std::string format;
    std::vector<Value> args;
    const char *error;
  };
  // An error replaces the whole result: in "%d %s" with 1 and Null the first conversion could be
  // written, yet only the message comes back.
  const Case cases[] = {
      {"%d", {}, "not enough parameters for the given format string"},
      {"%d %d", {1}, "not enough parameters for the given format string"},
      {"%s", {1}, "string expected for the specified format"},
      {"%d %s", {1, Null{}}, "string expected for the specified format"},
      {"%x", {std::string("x")}, "integer expected for the specified format"},
      {"%c", {Null{}}, "integer expected for the specified format"},
      {"%f", {std::string("x")}, "float expected for the specified format"},
      {"%1000d", {1}, "width format too long"},
      {"%.1000f", {1.0f}, "precision format too long"},
      {"%q", {1}, "invalid format"},
      {"%", {1}, "invalid format"},
      {"abc %5", {1}, "invalid format"},
      {"%ld", {1}, "invalid format"},
      {"%*d", {1, 2}, "invalid format"},
      {"%n", {1}, "invalid format"},
      {"%p", {1}, "invalid format"},
      {"%\x01", {1}, "invalid format"},
  };
  for (const Case &c : cases) EXPECT_EQ(fmt(c.format, c.args), std::string("error: ") + c.error) << c.format;
}

TEST(Format, HugeResultsAreAnErrorNotAnAllocation) {
  // One copy stays within the limit, while two exceed it by at least one byte whether the limit is
  // odd or even.
  const std::string half(FORMAT_MAX_OUTPUT / 2 + 1, 'x');
  EXPECT_EQ(fmt("%s", {half}).size(), half.size());
  EXPECT_EQ(fmt("%s%s", {half, half}), "error: format result longer than 64 MB");
}
