// C API: compiling, calling, natives (arguments, free variables, parameter checks, errors) and error handlers.
#include "vm_fixture.h"

namespace {

struct CompileReport {
  std::string desc, source;
  SQInteger line = 0, column = 0;
  int calls = 0;
} g_compile;

void on_compile_error(HSQUIRRELVM, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column) {
  g_compile.desc = desc;
  g_compile.source = source;
  g_compile.line = line;
  g_compile.column = column;
  ++g_compile.calls;
}

struct RuntimeReport {
  std::string error, func1, local_name, local_value;
  SQInteger line1 = 0;
  int calls = 0;
} g_runtime;

// Error handler: the error arrives in slot 2; level 0 is the handler, level 1 where the error happened.
SQInteger on_runtime_error(HSQUIRRELVM v) {
  ++g_runtime.calls;
  const SQChar *s = "";
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &s))) g_runtime.error = s;
  SQStackInfos si;
  if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) {
    g_runtime.func1 = si.funcname;
    g_runtime.line1 = si.line;
  }
  for (SQUnsignedInteger i = 0;; ++i) {
    const SQChar *name = sq_getlocal(v, 1, i);
    if (!name) break;
    if (std::string(name) == "secret") {
      g_runtime.local_name = name;
      const SQChar *val = "";
      sq_getstring(v, -1, &val);
      g_runtime.local_value = val;
    }
    sq_poptop(v);
  }
  return 0;
}

SQInteger native_sum(HSQUIRRELVM v) {
  SQInteger total = 0;
  for (SQInteger i = 2; i <= sq_gettop(v); ++i) {
    SQInteger x;
    if (SQ_FAILED(sq_getinteger(v, i, &x))) return sq_throwerror(v, "integers only");
    total += x;
  }
  sq_pushinteger(v, total);
  return 1;
}

// Reports its stack top and its free variable (above the arguments).
SQInteger native_freevar(HSQUIRRELVM v) {
  const SQChar *fv = "";
  sq_getstring(v, sq_gettop(v), &fv);
  std::string r = std::to_string(sq_gettop(v)) + ":" + fv;
  sq_pushstring(v, r.c_str(), -1);
  return 1;
}

SQInteger native_calls_back(HSQUIRRELVM v) {
  // calls the closure given as argument 2 with (this = root, 10) and returns its result + 1
  sq_push(v, 2);
  sq_pushroottable(v);
  sq_pushinteger(v, 10);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue))) return SQ_ERROR;
  SQInteger r;
  sq_getinteger(v, -1, &r);
  sq_pushinteger(v, r + 1);
  return 1;
}

}  // namespace

TEST_F(ApiTest, CompileErrorsReachTheHandlerWithPosition) {
  g_compile = {};
  sq_setcompilererrorhandler(v, on_compile_error);
  const SQInteger top = sq_gettop(v);
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, "local a = 1\nlocal b = a +* 2", -1, "buf.nut", SQTrue)));
  EXPECT_EQ(sq_gettop(v), top);  // nothing pushed
  EXPECT_EQ(g_compile.calls, 1);
  EXPECT_EQ(g_compile.source, "buf.nut");
  EXPECT_EQ(g_compile.line, 2);
  EXPECT_EQ(g_compile.column, 14);
  EXPECT_NE(g_compile.desc.find("expression expected"), std::string::npos);
  EXPECT_NE(last_error().find("buf.nut:2:14: expression expected"), std::string::npos);  // hosts keep the place
  // raiseerror false keeps the handler quiet; the error is still the last error
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, "}", -1, "x", SQFalse)));
  EXPECT_EQ(g_compile.calls, 1);
  EXPECT_NE(last_error().find("x:1:1"), std::string::npos);
  // hostile input: deep nesting and unterminated constructs are clean errors
  std::string deep(5000, '(');
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, deep.c_str(), -1, "deep", SQFalse)));
  std::string nested;
  for (int i = 0; i < 3000; ++i) nested += "{";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, nested.c_str(), -1, "deep", SQFalse)));
  const char *bad[] = {"\"unterminated", "/* open", "0x", "'ab'", "local 5", "a.b.c(", "class {", "@\"x", "\x01"};
  for (const char *b : bad) EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, b, -1, "bad", SQFalse))) << b;
  EXPECT_EQ(sq_gettop(v), top);
  // compilestring: the thrown value is the message, the location goes to the handler
  ASSERT_TRUE(run("try { compilestring(\"local = 1\", \"snip\"); } catch (e) { ::caught <- e; }"));
  EXPECT_EQ(g_compile.calls, 2);
  EXPECT_EQ(g_compile.source, "snip");
  EXPECT_EQ(g_compile.line, 1);
  EXPECT_EQ(g_compile.column, 7);
  ASSERT_TRUE(run("print(::caught)"));
  EXPECT_EQ(out, "expected 'IDENTIFIER'");
}

TEST_F(ApiTest, CallWithArgumentsAndResult) {
  ASSERT_TRUE(run("function mul(a, b) { return a * b; }"));
  get_global("mul");
  sq_pushroottable(v);
  sq_pushinteger(v, 6);
  sq_pushinteger(v, 7);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQTrue)));
  SQInteger r;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_gettop(v), 2);  // the result and the closure
  sq_pop(v, 2);
  // wrong argument count is a runtime error
  get_global("mul");
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(last_error(), "wrong number of parameters");
  EXPECT_EQ(sq_gettop(v), 1);
}

TEST_F(ApiTest, NativesThrowAndGetFreeVariablesAboveArguments) {
  set_global_native("sum", native_sum);
  sq_pushroottable(v);
  sq_pushstring(v, "fv", -1);
  sq_pushstring(v, "free!", -1);
  sq_newclosure(v, native_freevar, 1);
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
  set_global_native("callsback", native_calls_back);
  ASSERT_TRUE(run("print(sum(1, 2, 3) + \" \" + fv(7, 8) + \" \" + callsback(@(x) x * 2))"));
  EXPECT_EQ(out, "6 4:free! 21");
  EXPECT_FALSE(run("sum(1, \"x\")", SQFalse));
  EXPECT_EQ(last_error(), "integers only");
  ASSERT_TRUE(run("local r; try { sum(\"a\") } catch (e) { r = e } print(r)"));
  EXPECT_EQ(out, "6 4:free! 21integers only");
  // sq_throwerror outside any call only sets the last error
  EXPECT_EQ(sq_throwerror(v, "plain"), SQ_ERROR);
  EXPECT_EQ(last_error(), "plain");
}

TEST_F(ApiTest, ParameterChecks) {
  struct Case {
    SQInteger nparams;
    const char *mask;
    const char *call;
    const char *error;  // nullptr: succeeds
  } cases[] = {
      {2, ".n", "f(1)", nullptr},
      {2, ".n", "f(1.5)", nullptr},
      {2, ".n", "f(\"s\")", "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {2, ".n", "f()", "wrong number of parameters"},
      {-2, ".s", "f(\"a\", 1, 2)", nullptr},
      {-3, nullptr, "f(1)", "wrong number of parameters"},
      {SQ_MATCHTYPEMASKSTRING, ".s|o t", "f(null, {})", nullptr},
      {SQ_MATCHTYPEMASKSTRING, ".s|o t", "f(null)", "wrong number of parameters"},
      {SQ_MATCHTYPEMASKSTRING, ".s|o t", "f(1, {})", "parameter 1 has an invalid type 'integer'"},
      {0, "..x", "f(1, 2)", "parameter 2 has an invalid type"},
  };
  for (auto &c : cases) {
    sq_pushroottable(v);
    sq_pushstring(v, "f", -1);
    sq_newclosure(v, native_sum, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, c.nparams, c.mask)));
    sq_newslot(v, -3, SQFalse);
    sq_poptop(v);
    // native_sum throws for non-integers: only the checks above decide these cases
    const std::string code = std::string("try { ") + c.call + " } catch (e) { if (e != \"integers only\") throw e }";
    const bool ok = run(code.c_str(), SQFalse);
    if (!c.error) {
      EXPECT_TRUE(ok) << c.call << ": " << last_error();
    } else {
      EXPECT_FALSE(ok) << c.call;
      EXPECT_NE(last_error().find(c.error), std::string::npos) << c.call << ": " << last_error();
    }
  }
  sq_newclosure(v, native_sum, 0);
  EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 1, "q")));
}

TEST_F(ApiTest, RuntimeErrorHandlerSeesTheFailingFrame) {
  g_runtime = {};
  sq_newclosure(v, on_runtime_error, 0);
  sq_seterrorhandler(v);
  ASSERT_FALSE(run("function broken(a) {\n  local secret = \"s3\";\n  return a.nothing;\n}\nbroken({});"));
  EXPECT_EQ(g_runtime.calls, 1);
  EXPECT_EQ(g_runtime.error, "the index 'nothing' does not exist");
  EXPECT_EQ(g_runtime.func1, "broken");
  EXPECT_EQ(g_runtime.line1, 3);
  EXPECT_EQ(g_runtime.local_value, "s3");
  // no report for errors a script catches, for protected calls and for raiseerror false
  EXPECT_TRUE(run("try { null.x } catch (e) {}"));
  EXPECT_TRUE(run("local f = function() { throw 1 }; try { f.pcall(this) } catch (e) {}"));
  EXPECT_FALSE(run("throw 2", SQFalse));
  EXPECT_EQ(g_runtime.calls, 1);
  // an error that crosses a native call is reported once
  set_global_native("callsback", native_calls_back);
  EXPECT_FALSE(run("callsback(function(x) { throw \"deep\" })"));
  EXPECT_EQ(g_runtime.calls, 2);
  EXPECT_EQ(g_runtime.error, "deep");
  EXPECT_EQ(last_error(), "deep");
}

TEST_F(ApiTest, ScriptLimitsAreErrors) {
  EXPECT_FALSE(run("function g(n) { return 1 + g(n) } g(0)", SQFalse));
  EXPECT_EQ(last_error(), "stack overflow");
  EXPECT_FALSE(run("local a = array(1 << 30)", SQFalse));
  EXPECT_FALSE(run("local s = \"x\"; while (true) s += s;", SQFalse));
  EXPECT_EQ(last_error(), "string too long");
  // a metamethod that recurses through natives stops at the nesting limit
  EXPECT_FALSE(run("class C { function _get(k) { return this[k] } } C().x", SQFalse));
  EXPECT_EQ(last_error(), "stack overflow");
  sq_setinstructionlimit(v, 100000);
  EXPECT_FALSE(run("while (true) {}", SQFalse));
  EXPECT_EQ(last_error(), "instruction limit reached");
  EXPECT_FALSE(run("for (;;) try { for (;;) {} } catch (e) {}", SQFalse));
  sq_setinstructionlimit(v, 0);
  EXPECT_TRUE(run("for (local i = 0; i < 200000; i++) {}"));
}
