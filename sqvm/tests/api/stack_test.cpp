// C API: pushing and reading every basic type, stack indexes and the stack operations.
#include "vm_fixture.h"

// Values go onto the fixture's VM stack and are read back by index: positive indexes count up from
// 1 at the base, negative ones count down from -1 at the top. Every test starts on an empty stack,
// because the fixture opens a new VM for each one, so absolute positions can be written as
// constants. The getters copy into output variables and report success separately, so both are
// checked.
TEST_F(ApiTest, PushAndReadBasicTypes) {
  sq_pushnull(v);
  sq_pushinteger(v, -5);
  sq_pushfloat(v, 2.5f);
  sq_pushbool(v, SQTrue);
  sq_pushstring(v, "a\0b", 3);
  sq_pushuserpointer(v, &out);
  sq_newtable(v);
  sq_newarray(v, 2);
  ASSERT_EQ(sq_gettop(v), 8);
  const SQObjectType types[] = {OT_NULL, OT_INTEGER, OT_FLOAT, OT_BOOL, OT_STRING, OT_USERPOINTER, OT_TABLE, OT_ARRAY};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sq_gettype(v, i + 1), types[i]) << i;
  EXPECT_EQ(sq_gettype(v, -1), OT_ARRAY);
  EXPECT_EQ(sq_gettype(v, -8), OT_NULL);
  SQInteger i = 0;
  SQFloat f = 0;
  SQBool b = SQFalse;
  const SQChar *s = nullptr;
  SQInteger len = 0;
  SQUserPointer p = nullptr;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, 2, &i)));
  EXPECT_EQ(i, -5);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, 3, &i)));  // numbers convert both ways
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, 2, &f)));
  EXPECT_EQ(f, -5.0f);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getbool(v, 4, &b)));
  EXPECT_EQ(b, SQTrue);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getstringandsize(v, 5, &s, &len)));
  EXPECT_EQ(std::string(s, len), std::string("a\0b", 3));
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getuserpointer(v, 6, &p)));
  EXPECT_EQ(p, &out);
  EXPECT_EQ(sq_getsize(v, 5), 3);
  EXPECT_EQ(sq_getsize(v, 8), 2);
  // An integer has no size, and -1 tells that apart from the 0 of an empty container.
  EXPECT_EQ(sq_getsize(v, 2), -1);
  // reads of the wrong type fail and leave the outputs alone
  EXPECT_TRUE(SQ_FAILED(sq_getinteger(v, 5, &i)));
  EXPECT_TRUE(SQ_FAILED(sq_getstring(v, 2, &s)));
  EXPECT_TRUE(SQ_FAILED(sq_getbool(v, 2, &b)));
  SQBool t;
  sq_tobool(v, 1, &t);
  EXPECT_EQ(t, SQFalse);
  sq_tobool(v, 7, &t);
  EXPECT_EQ(t, SQTrue);
}

TEST_F(ApiTest, StackOperations) {
  for (int n = 1; n <= 5; ++n) sq_pushinteger(v, n);  // 1 2 3 4 5
  sq_push(v, 2);                                       // 1 2 3 4 5 2
  sq_remove(v, 1);                                     // 2 3 4 5 2
  sq_remove(v, -2);                                    // 2 3 4 2
  sq_poptop(v);                                        // 2 3 4
  ASSERT_EQ(sq_gettop(v), 3);
  SQInteger x;
  sq_getinteger(v, 1, &x);
  EXPECT_EQ(x, 2);
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 4);
  sq_settop(v, 5);  // grows with nulls
  EXPECT_EQ(sq_gettype(v, 5), OT_NULL);
  // The stack holds 2 3 4 null null here, so popping four leaves just the 2.
  sq_pop(v, 4);
  EXPECT_EQ(sq_gettop(v), 1);
  sq_pop(v, 10);  // never below the base
  EXPECT_EQ(sq_gettop(v), 0);
  // invalid indexes read as null instead of touching memory
  EXPECT_EQ(sq_gettype(v, 1), OT_NULL);
  EXPECT_EQ(sq_gettype(v, -3), OT_NULL);
  EXPECT_EQ(sq_gettype(v, 0), OT_NULL);
  // pushes grow the stack as far as needed
  for (int n = 0; n < 100000; ++n) sq_pushinteger(v, n);
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 99999);
  sq_settop(v, 0);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_reservestack(v, 5000)));
}

TEST_F(ApiTest, CompareAndConvert) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {{"1", "2", -1}, {"2.5", "2", 1}, {"\"b\"", "\"a\"", 1}, {"3", "3.0", 0}};
  for (auto &c : cases) {
    std::string code = "return [" + std::string(c.a) + ", " + c.b + "]";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, code.c_str(), -1, "cmp", SQTrue)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
    // obj2 is pushed before obj1: the result compares the top (obj1) with the one below
    for (int k = 1; k >= 0; --k) {
      sq_pushinteger(v, k);
      // sq_get replaces the key with the value, so the array sinks by one each round: with k = 1
      // it lies at -2 under the key, with k = 0 at -3 under the key and the first fetched element.
      sq_get(v, -2 - (1 - k));
    }
    const SQInteger r = sq_cmp(v);
    // Only the sign of the result counts. For {"1", "2"} the top is 1 and 2 lies below, giving -1;
    // 3 and 3.0 give 0 because integers and floats compare by value.
    EXPECT_EQ(r > 0 ? 1 : (r < 0 ? -1 : 0), c.sign) << c.a << " " << c.b;
    sq_settop(v, 0);
  }
  sq_pushfloat(v, 1.5f);
  // The converted string is pushed above the float, which stays as it was, so index -1 now reads
  // the text.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_tostring(v, -1)));
  const SQChar *s;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "1.5");
  sq_newtable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_typeof(v, -1)));
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "table");
}
