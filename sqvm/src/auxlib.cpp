// Auxiliary helpers for hosts: default compile and runtime error handlers and the call-stack dump.
#include <cstdio>

#include "sqstdaux.h"
#include "vm.h"

using namespace sqvm;

namespace {

// Gives a host ready-made error output: a handler for failed compiles, a handler for runtime
// errors, and a dump of the active calls with their locals. sqstd_seterrorhandlers installs both
// handlers; the runtime one prints its message and then calls sqstd_printcallstack. Text goes
// through errprint to the error function set on the VM, so with none set nothing is printed.
void errprint(HSQUIRRELVM v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void errprint(HSQUIRRELVM v, const char *fmt, ...) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The text goes in as an argument, not as the format, so a percent sign inside a script's
  // message is not interpreted a second time.
  pf(v, "%s", buf);
}

// A short printable form of a value for the locals listing.
void value_text(HSQUIRRELVM v, const Value &val, char *buf, size_t size) {
  // A string of 100 bytes shows its first 60 and three dots, which keeps it inside the caller's
  // 128-byte buffer.
  switch (val.type) {
    case OT_STRING: snprintf(buf, size, "\"%.60s%s\"", val.str()->chars, val.str()->len > 60 ? "..." : ""); break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
    case OT_NULL: {
      Value s = plain_string(th_of(v)->ss, val);
      snprintf(buf, size, "%s", s.str()->chars);
      break;
    }
    default: snprintf(buf, size, "%s", type_name(val)); break;
  }
}

SQInteger runtime_error_handler(HSQUIRRELVM v) {
  const char *msg = "unknown error";
  Value err = sq_gettop(v) >= 2 ? th_of(v)->stack[th_of(v)->api_base + 1] : Value();
  // Declared at this level because msg may point into the string it holds until errprint has run.
  Value text;
  if (err.is_str())
    msg = err.str()->chars;
  else if (!err.is_null()) {
    text = plain_string(th_of(v)->ss, err);
    msg = text.str()->chars;
  }
  errprint(v, "error: %s\n", msg);
  sqstd_printcallstack(v);
  return 0;
}

void compile_error_handler(HSQUIRRELVM v, const SQChar *desc, const SQChar *source, SQInteger line,
                           SQInteger column) {
  errprint(v, "%s:%d:%d: error: %s\n", source, int(line), int(column), desc);
}

}  // namespace

void sqstd_printcallstack(HSQUIRRELVM v) {
  if (!sq_geterrorfunc(v)) return;
  Thread *th = th_of(v);
  SQStackInfos si;
  errprint(v, "call stack:\n");
  // level 0 is the code asking (the error handler itself when called from one)
  SQInteger first = 1;
  // A script frame on top means no native handler is running, so no level is skipped.
  if (th->frames.size && th->frames.back().cl) first = 0;
  const SQInteger kMaxLevels = 20;  // deep recursion would flood the output
  for (SQInteger level = first; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    if (level - first == kMaxLevels) {
      // Counting restarts at the current level, which was found but not printed: with 25 levels,
      // 20 are listed and 5 reported.
      SQInteger rest = 0;
      while (SQ_SUCCEEDED(sq_stackinfos(v, level + rest, &si))) ++rest;
      errprint(v, "  ... %d more\n", int(rest));
      break;
    }
    if (si.line >= 0)
      errprint(v, "  %s() %s:%d\n", si.funcname, si.source, int(si.line));
    else
      errprint(v, "  %s() [native]\n", si.funcname);
    const SQInteger top = sq_gettop(v);
    for (SQUnsignedInteger i = 0;; ++i) {
      const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), i);
      if (!name) break;
      char buf[128];
      // sq_getlocal left the local's value on top of the stack; sq_settop below removes it before
      // the next one.
      value_text(v, th->stack[th->top - 1], buf, sizeof buf);
      if (name[0] != '@' && strcmp(name, "this") != 0 && strcmp(name, "vargv") != 0)
        errprint(v, "      %s = %s\n", name, buf);
      sq_settop(v, top);
    }
  }
}

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, compile_error_handler);
  sq_newclosure(v, runtime_error_handler, 0);
  sq_setnativeclosurename(v, -1, "errorhandler");
  sq_seterrorhandler(v);
}
