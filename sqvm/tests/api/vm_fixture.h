// Shared fixture of the C API tests: a VM whose print and error output are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "squirrel.h"

struct ApiTest : testing::Test {
  HSQUIRRELVM v = nullptr;
  static std::string out;  // what print() wrote
  static std::string err;  // what the error function wrote

  static void print_fn(HSQUIRRELVM, const SQChar *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
  }
  static void error_fn(HSQUIRRELVM, const SQChar *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    err += buf;
  }

  void SetUp() override {
    out.clear();
    err.clear();
    v = sq_open(1024);
    sq_setprintfunc(v, print_fn, error_fn);
  }
  void TearDown() override {
    if (v) sq_close(v);
  }

  // Compiles and runs code with the root table as this; false on a compile or runtime error.
  bool run(const char *code, SQBool raise = SQTrue) {
    const SQInteger top = sq_gettop(v);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, code, -1, "test", raise));
    if (ok) {
      sq_pushroottable(v);
      ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, raise));
    }
    sq_settop(v, top);
    return ok;
  }
  std::string last_error() {
    sq_getlasterror(v);
    const SQChar *s = "";
    std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "<not a string>";
    sq_poptop(v);
    return r;
  }
  // Pushes root[name].
  void get_global(const char *name) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << name;
    sq_remove(v, -2);
  }
  void set_global_native(const char *name, SQFUNCTION f) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    sq_newslot(v, -3, SQFalse);
    sq_poptop(v);
  }
};
