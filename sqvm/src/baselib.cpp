// The base library: the global functions and constants every VM starts with.
#include <cstdio>

#include "vm.h"

namespace sqvm {

namespace {

// Implements the global functions and constants that scripts find in the root table, and registers
// them there. A native reads its arguments in place with arg(), then returns 1 after ret() has
// pushed a result, 0 for no result, or SQ_ERROR once an error is raised. register_baselib passes
// each function to native_reg with a parameter count and type mask, and natives such as
// base_compilestring rely on that mask when they take an argument as a string without testing it.
Thread *T(HSQUIRRELVM v) { return th_of(v); }
// Argument n of the running native (1 = this).
Value &arg(HSQUIRRELVM v, uint32_t n) { return T(v)->stack[T(v)->api_base + n - 1]; }
// The count includes `this`, so an optional second script argument is present when it is at least
// 3.
uint32_t nargs(HSQUIRRELVM v) { return T(v)->top - T(v)->api_base; }
SQInteger ret(HSQUIRRELVM v, Value val) {
  push(T(v), std::move(val));
  return 1;
}

SQInteger base_print(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value s;
  if (!to_string(th, arg(v, 2), s)) return SQ_ERROR;
  if (th->ss->print) th->ss->print(v, "%s", s.str()->chars);
  return 0;
}

SQInteger base_error(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value s;
  if (!to_string(th, arg(v, 2), s)) return SQ_ERROR;
  if (th->ss->err) th->ss->err(v, "%s", s.str()->chars);
  return 0;
}

SQInteger base_assert(HSQUIRRELVM v) {
  if (truthy(arg(v, 2))) return 0;
  if (nargs(v) >= 3) {
    raise_value(T(v), arg(v, 3));
    return SQ_ERROR;
  }
  return sq_throwerror(v, "assertion failed");
}

SQInteger base_array(HSQUIRRELVM v) {
  const int32_t n = arg(v, 2).num_i();
  // The sign is tested before the cast, as -1 would otherwise turn into a huge unsigned size.
  if (n < 0 || uint32_t(n) > kMaxElements) return sq_throwerror(v, "invalid array size");
  charge(T(v), uint64_t(n) * 16);
  Array *a = array_new(T(v)->ss, uint32_t(n));
  if (nargs(v) >= 3) {
    // Items are assigned from one value, not cloned: array(3, {}) holds the same table three
    // times.
    const Value fill = arg(v, 3);
    for (uint32_t i = 0; i < uint32_t(n); ++i) a->items[i] = fill;
  }
  return ret(v, Value::object(OT_ARRAY, a));
}

SQInteger base_type(HSQUIRRELVM v) { return ret(v, str_value(T(v)->ss, type_name(arg(v, 2)))); }

SQInteger base_callee(HSQUIRRELVM v) {
  Thread *th = T(v);
  if (th->frames.size < 2) return ret(v, Value());
  // The newest frame belongs to callee() itself, so the function that called it is one below; its
  // closure sits in the slot just under its base.
  const Frame &f = th->frames[th->frames.size - 2];
  return ret(v, th->stack[f.base - 1]);
}

SQInteger base_getroottable(HSQUIRRELVM v) { return ret(v, T(v)->root); }
SQInteger base_setroottable(HSQUIRRELVM v) {
  Thread *th = T(v);
  // Holds the old table across the overwrite so that it can still be returned.
  Value old = th->root;
  th->root = arg(v, 2);
  return ret(v, old);
}
SQInteger base_getconsttable(HSQUIRRELVM v) { return ret(v, T(v)->ss->consts); }
SQInteger base_setconsttable(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value old = th->ss->consts;
  th->ss->consts = arg(v, 2);
  return ret(v, old);
}

SQInteger base_seterrorhandler(HSQUIRRELVM v) {
  T(v)->ss->errhandler = arg(v, 2);
  return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
  Thread *th = T(v);
  th->hook = arg(v, 2);
  th->native_hook = nullptr;
  // Runs after both hook fields have changed, since the flag is derived from the thread's state.
  set_hook_flag(th);
  return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  // Any value but null switches it on, including false and 0.
  T(v)->ss->debuginfo = !arg(v, 2).is_null();
  return 0;
}

SQInteger base_compilestring(HSQUIRRELVM v) {
  Thread *th = T(v);
  Str *src = arg(v, 2).str();
  const char *name = nargs(v) >= 3 ? arg(v, 3).str()->chars : "unnamedbuffer";
  // Holds the source string while the compiler reads its characters through a plain pointer.
  Value keep = arg(v, 2);
  if (!compile_buffer(th, src->chars, src->len, name, true, true)) return SQ_ERROR;  // the handler gets the place
  return 1;
}

SQInteger base_collectgarbage(HSQUIRRELVM v) {
  return ret(v, Value::integer(collect_garbage(T(v)->ss, nullptr)));
}

SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
  Value out;
  collect_garbage(T(v)->ss, &out);
  return ret(v, out);
}

// The table getstackinfos() and thread.getstackinfos() return for one frame.
Value stack_info(Thread *th, const Frame &f) {
  Shared *ss = th->ss;
  Table *t = table_new(ss);
  // Gives the table an owner before the strings and the second table are created.
  Value tv = Value::object(OT_TABLE, t);
  const char *name = "unknown", *src = "NATIVE";
  int32_t line = -1;
  if (f.cl) {
    Proto *p = f.cl->proto;
    if (p->name) name = p->name->chars;
    src = p->source ? p->source->chars : "unknown";
    line = int32_t(frame_line(f));
  } else if (f.nc && f.nc->name.is_str()) {
    name = f.nc->name.str()->chars;
  }
  table_set(t, str_value(ss, "func"), str_value(ss, name));
  table_set(t, str_value(ss, "src"), str_value(ss, src));
  table_set(t, str_value(ss, "line"), Value::integer(line));
  Table *locals = table_new(ss);
  Value lv = Value::object(OT_TABLE, locals);
  if (f.cl) {
    Proto *p = f.cl->proto;
    const uint32_t cur = f.pc ? uint32_t(f.pc - p->code) : 0;
    // The saved pc is one past the instruction in progress, so an offset of 8 looks up the locals
    // live at 7; an offset of 0 stays 0.
    const uint32_t at = cur ? cur - 1 : 0;
    for (uint32_t i = 0; i < p->nlocals; ++i) {
      const LocalInfo &l = p->locals[i];
      // A register can serve several locals in turn; the half-open pc range picks the one in scope
      // now. The last test keeps the read inside the stack.
      if (l.start_pc <= at && at < l.end_pc && f.base + l.reg < th->cap)
        table_set(locals, Value::object(OT_STRING, l.name), th->stack[f.base + l.reg]);
    }
  }
  table_set(t, str_value(ss, "locals"), lv);
  return tv;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
  Thread *th = T(v);
  const int32_t level = arg(v, 2).num_i();
  // Levels count down from the newest frame: with 4 frames, level 1 is index 2. A level out of
  // range gives null instead of an error.
  if (level < 0 || uint32_t(level) >= th->frames.size) return ret(v, Value());
  return ret(v, stack_info(th, th->frames[th->frames.size - 1 - uint32_t(level)]));
}

SQInteger base_newthread(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value fn = arg(v, 2);
  Thread *t = thread_new(th->ss, 256);
  Value tv = Value::object(OT_THREAD, t);
  // The new thread works on the creator's root table, and the function waits on its stack to be
  // started.
  t->root = th->root;
  push(t, fn);
  return ret(v, tv);
}

SQInteger base_suspend(HSQUIRRELVM v) {
  Thread *th = T(v);
  th->suspend_value = nargs(v) >= 2 ? arg(v, 2) : Value();
  // The special return value asks for the suspension; the value to hand over was stored on the
  // thread first.
  return kSuspendFlag;
}

}  // namespace

Value frame_stack_info(Thread *th, const Frame &f) { return stack_info(th, f); }

// The new closure stays on the stack while its check and name are set, is then stored in the
// table, and is popped last so the stack ends as it began.
void native_reg(Thread *th, Table *t, const char *name, SQFUNCTION fn, int32_t nparams, const char *mask) {
  HSQUIRRELVM v = vm_of(th);
  sq_newclosure(v, fn, 0);
  if (nparams || mask) sq_setparamscheck(v, nparams, mask);
  sq_setnativeclosurename(v, -1, name);
  table_set(t, str_value(th->ss, name), th->stack[th->top - 1]);
  pop_n(th, 1);
}

// Counts include `this`; a negative one is a minimum, so -2 for array requires the size and leaves
// the fill value optional. In the masks a dot accepts any type, and "c|o" a function or null.
void register_baselib(Thread *th) {
  Shared *ss = th->ss;
  Table *r = th->root.tab();
  native_reg(th, r, "print", base_print, 2, nullptr);
  native_reg(th, r, "error", base_error, 2, nullptr);
  native_reg(th, r, "assert", base_assert, -2, nullptr);
  native_reg(th, r, "array", base_array, -2, ".n");
  native_reg(th, r, "type", base_type, 2, nullptr);
  native_reg(th, r, "callee", base_callee, 1, nullptr);
  native_reg(th, r, "getroottable", base_getroottable, 1, nullptr);
  native_reg(th, r, "setroottable", base_setroottable, 2, ".t");
  native_reg(th, r, "getconsttable", base_getconsttable, 1, nullptr);
  native_reg(th, r, "setconsttable", base_setconsttable, 2, ".t");
  native_reg(th, r, "seterrorhandler", base_seterrorhandler, 2, ".c|o");
  native_reg(th, r, "setdebughook", base_setdebughook, 2, ".c|o");
  native_reg(th, r, "enabledebuginfo", base_enabledebuginfo, 2, nullptr);
  native_reg(th, r, "compilestring", base_compilestring, -2, ".ss");
  native_reg(th, r, "collectgarbage", base_collectgarbage, 1, nullptr);
  native_reg(th, r, "resurrectunreachable", base_resurrectunreachable, 1, nullptr);
  native_reg(th, r, "getstackinfos", base_getstackinfos, 2, ".n");
  native_reg(th, r, "newthread", base_newthread, 2, ".c");
  native_reg(th, r, "suspend", base_suspend, -1, nullptr);
  table_set(r, str_value(ss, "_versionnumber_"), Value::integer(SQUIRREL_VERSION_NUMBER));
  table_set(r, str_value(ss, "_version_"), str_value(ss, SQUIRREL_VERSION));
  table_set(r, str_value(ss, "_charsize_"), Value::integer(1));
  table_set(r, str_value(ss, "_intsize_"), Value::integer(4));
  table_set(r, str_value(ss, "_floatsize_"), Value::integer(4));
}

}  // namespace sqvm
