// C API of the standard libraries: registration stack effects, sqstd_format and the sqstd_rex_* calls.
#include <gtest/gtest.h>

#include <string>

#include "sqstdmath.h"
#include "sqstdstring.h"
#include "squirrel.h"

namespace {

// The library entry points are called straight from C, without a script and without the shared
// fixture. Each test that needs a VM owns one through a guard whose destructor closes it, even
// when a failed ASSERT leaves the test early. The regular expression calls take no VM at all and
// work on plain C strings, with the caller freeing the compiled expression.
struct Vm {
  HSQUIRRELVM v = sq_open(1024);
  ~Vm() { sq_close(v); }
};

std::string last_error(HSQUIRRELVM v) {
  sq_getlasterror(v);
  const SQChar *s = "";
  sq_getstring(v, -1, &s);
  // The text is copied before the pop, because s points into a string that belongs to the VM.
  std::string r = s;
  sq_pop(v, 1);
  return r;
}

}  // namespace

TEST(StdlibApi, RegistrationFillsTheTableOnTopAndKeepsTheStack) {
  Vm vm;
  sq_newtable(vm.v);
  const SQInteger top = sq_gettop(vm.v);
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_mathlib(vm.v)));
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_stringlib(vm.v)));
  EXPECT_EQ(sq_gettop(vm.v), top);
  const char *names[] = {"sqrt", "atan2", "rand", "RAND_MAX", "PI", "format", "split", "strip", "regexp"};
  for (const char *n : names) {
    sq_pushstring(vm.v, n, -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(vm.v, -2))) << n;
    // A failed sq_rawget leaves no value behind, so restoring the saved top works in both cases
    // where a fixed pop would not.
    sq_settop(vm.v, top);
  }
  sq_pushstring(vm.v, "regexp", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(vm.v, -2)));
  EXPECT_EQ(sq_gettype(vm.v, -1), OT_CLASS);
}

TEST(StdlibApi, FormatWritesTheScratchpadOrThrows) {
  Vm vm;
  sq_pushstring(vm.v, "%s=%04d|%.1f", -1);
  const SQInteger fmtidx = sq_gettop(vm.v);
  sq_pushstring(vm.v, "n", -1);
  sq_pushinteger(vm.v, 42);
  sq_pushfloat(vm.v, 2.25f);
  SQInteger len = -1;
  SQChar *out = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(vm.v, fmtidx, &len, &out)));
  // %04d pads 42 to 0042, and 2.25 lies exactly between two results, so %.1f rounds to the even
  // digit, 2.2.
  EXPECT_EQ(std::string(out, len), "n=0042|2.2");
  EXPECT_EQ(out[len], '\0');

  sq_settop(vm.v, 0);
  sq_pushstring(vm.v, "%d", -1);
  sq_pushstring(vm.v, "text", -1);
  EXPECT_TRUE(SQ_FAILED(sqstd_format(vm.v, 1, &len, &out)));
  EXPECT_EQ(last_error(vm.v), "integer expected for the specified format");
}

TEST(StdlibApi, RexCallsWorkOnCStrings) {
  const SQChar *error = nullptr;
  EXPECT_EQ(sqstd_rex_compile("(ab", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "expected ')'");

  SQRex *exp = sqstd_rex_compile("(\\w+)@(\\w+)?", &error);
  ASSERT_NE(exp, nullptr);
  // Group 0 is the whole match, so two pairs of parentheses give 3 and the valid indexes are 0 to
  // 2.
  EXPECT_EQ(sqstd_rex_getsubexpcount(exp), 3);
  const char *text = "mail: me@home now";
  const SQChar *b = nullptr, *e = nullptr;
  ASSERT_TRUE(sqstd_rex_search(exp, text, &b, &e));
  EXPECT_EQ(std::string(b, e), "me@home");
  SQRexMatch m;
  ASSERT_TRUE(sqstd_rex_getsubexp(exp, 1, &m));
  EXPECT_EQ(std::string(m.begin, m.len), "me");
  EXPECT_FALSE(sqstd_rex_getsubexp(exp, 3, &m));
  // the range ends before the domain: the optional group takes no part
  ASSERT_TRUE(sqstd_rex_searchrange(exp, text + 6, text + 9, &b, &e));
  EXPECT_EQ(std::string(b, e), "me@");
  ASSERT_TRUE(sqstd_rex_getsubexp(exp, 2, &m));
  // A group that took no part is still a valid index: the call succeeds and the null begin marks
  // it.
  EXPECT_EQ(m.begin, nullptr);
  EXPECT_EQ(m.len, 0);
  EXPECT_TRUE(sqstd_rex_match(exp, "a@b"));
  EXPECT_FALSE(sqstd_rex_match(exp, "a@b!"));
  sqstd_rex_free(exp);
  sqstd_rex_free(nullptr);
}
