// The C API: argument checks and stack effects over the VM's internals.
#include <algorithm>
#include <cstdio>

#include "vm.h"

using namespace sqvm;

namespace {

Value g_bad_index;  // what an invalid stack index reads as (always null)

// The value at a stack index (1 = base, negative = from the top); invalid indexes read null.
Value &stk(Thread *th, SQInteger idx) {
  // Worked out in 64 bits so that extreme indexes cannot wrap around. With api_base 10 and top 14,
  // index 1 gives 10, -1 gives 13 and -4 gives 10, while -5 reaches below the base and becomes
  // UINT64_MAX.
  uint64_t pos;
  if (idx > 0)
    pos = uint64_t(th->api_base) + uint64_t(idx) - 1;
  else if (idx < 0 && uint64_t(-int64_t(idx)) <= th->top - th->api_base)
    pos = uint64_t(th->top) - uint64_t(-int64_t(idx));
  else
    pos = UINT64_MAX;
  // Catches positive indexes past the top as well as the UINT64_MAX of the branch above, which
  // covers 0 and too large negative indexes.
  if (pos >= th->top) {
    // Cleared on each use because callers get a writable reference, and one of them may have
    // stored a value here since.
    g_bad_index.set_null();
    return g_bad_index;
  }
  return th->stack[pos];
}

// Applies the same bounds as stk. It is needed where a missing slot must be told apart from a slot
// that holds null, which stk cannot do.
bool valid_index(Thread *th, SQInteger idx) {
  if (idx > 0) return uint64_t(th->api_base) + uint64_t(idx) - 1 < th->top;
  if (idx < 0) return uint64_t(-int64_t(idx)) <= th->top - th->api_base;
  return false;
}

// Raises the message as a script error and returns SQ_ERROR, so a caller can fail with a single
// return statement. The text goes through "%s" and is not read as a format.
SQRESULT fail(Thread *th, const char *msg) {
  raise(th, "%s", msg);
  return SQ_ERROR;
}

SQRESULT result(bool ok) { return ok ? SQ_OK : SQ_ERROR; }

// Pops n values (never below the API base).
void api_pop(Thread *th, SQInteger n) {
  if (n <= 0) return;
  // The count is cut to what lies above the base, so an excessive request cannot remove values
  // that belong to the caller's frame.
  const uint32_t avail = th->top - th->api_base;
  pop_n(th, uint32_t(std::min<SQInteger>(n, SQInteger(avail))));
}

// Gives null when nothing lies above the base. The value is moved out, so its reference passes to
// the caller and the popped slot does not hold on to it.
Value pop_value(Thread *th) {
  if (th->top <= th->api_base) return Value();
  Value v = std::move(th->stack[th->top - 1]);
  --th->top;
  return v;
}

// Level 0 is the running function and higher levels are its callers: with three frames, level 0 is
// entry 2 and level 2 is entry 0. A level outside the range gives null, which callers must check.
Frame *frame_at(Thread *th, SQInteger level) {
  if (level < 0 || uint64_t(level) >= th->frames.size) return nullptr;
  return &th->frames[th->frames.size - 1 - uint32_t(level)];
}

}  // namespace

// ---------------------------------------------------------------- virtual machine

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  Shared *ss = shared_new();
  // The requested size is raised to at least 64, which also takes care of zero and negative values
  // before the cast to unsigned.
  Thread *th = thread_new(ss, uint32_t(std::max<SQInteger>(initialstacksize, 64)));
  incref(th);  // the host's reference, dropped by sq_close
  th->is_main = true;
  ss->main = th;
  th->root = Value::object(OT_TABLE, table_new(ss));
  init_delegates(th);
  register_baselib(th);
  return vm_of(th);
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  Thread *f = th_of(friendvm);
  Thread *t = thread_new(f->ss, uint32_t(std::max<SQInteger>(initialstacksize, 64)));
  // The root table is shared, so globals are common to both threads. The hooks below are copied,
  // so setting another hook on the friend later does not change this thread.
  t->root = f->root;
  t->hook = f->hook;
  t->native_hook = f->native_hook;
  // The flag is derived from the hook fields, so it has to be set after they have been copied.
  set_hook_flag(t);
  // The stack slot owns the thread. Unlike sq_open, this function takes no reference on behalf of
  // the host.
  push(f, Value::object(OT_THREAD, t));
  return vm_of(t);
}

void sq_seterrorhandler(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  // The value is popped whatever its type is; one that is neither a closure nor null leaves the
  // current handler in place.
  Value h = pop_value(th);
  if (h.type == OT_CLOSURE || h.type == OT_NATIVECLOSURE || h.is_null()) th->ss->errhandler = h;
}

void sq_close(HSQUIRRELVM v) {
  if (!v) return;
  Shared *ss = th_of(v)->ss;
  // The hook and its argument are read first because shared_destroy ends the life of the structure
  // that holds them. The hook runs after that, so it must not use the VM.
  SQRELEASEHOOK hook = ss->releasehook;
  SQUserPointer up = ss->foreign;
  shared_destroy(ss);
  if (hook) hook(up, 0);
}

// This pointer belongs to one thread, while the shared variant below is seen by every thread of
// the VM. The same split holds for the release hooks.
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { th_of(v)->foreign = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return th_of(v)->foreign; }
void sq_setsharedforeignptr(HSQUIRRELVM v, SQUserPointer p) { th_of(v)->ss->foreign = p; }
SQUserPointer sq_getsharedforeignptr(HSQUIRRELVM v) { return th_of(v)->ss->foreign; }
void sq_setvmreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook) { th_of(v)->releasehook = hook; }
SQRELEASEHOOK sq_getvmreleasehook(HSQUIRRELVM v) { return th_of(v)->releasehook; }
void sq_setsharedreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook) { th_of(v)->ss->releasehook = hook; }
SQRELEASEHOOK sq_getsharedreleasehook(HSQUIRRELVM v) { return th_of(v)->ss->releasehook; }

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
  th_of(v)->ss->print = printfunc;
  th_of(v)->ss->err = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return th_of(v)->ss->print; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return th_of(v)->ss->err; }

SQRESULT sq_suspendvm(HSQUIRRELVM v) {
  // Clears what an earlier suspension may have left, so a suspension requested by a native
  // function hands over null.
  th_of(v)->suspend_value.set_null();
  return kSuspendFlag;
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
  Thread *th = th_of(v);
  if (th->state != SQ_VMSTATE_SUSPENDED) return fail(th, "cannot wake up a VM that is not suspended");
  Value val;
  // The value is popped before throwerror is looked at, so the stack effect depends on resumedret
  // alone. When both flags are set, the last error replaces the popped value.
  if (resumedret) val = pop_value(th);
  if (throwerror) val = th->lasterror;
  Value out;
  // Nothing is pushed unless the wake-up succeeds and retval is set, so callers must test the
  // result before they read the top.
  const bool ok = thread_wakeup(th, th, val, out, throwerror);
  if (!ok && raiseerror) report_error(th);
  if (ok && retval) push(th, std::move(out));
  return result(ok);
}

SQInteger sq_getvmstate(HSQUIRRELVM v) { return SQInteger(th_of(v)->state); }
SQInteger sq_getversion(void) { return SQUIRREL_VERSION_NUMBER; }

void sq_setinstructionlimit(HSQUIRRELVM v, SQUnsignedInteger n) {
  Shared *ss = th_of(v)->ss;
  ss->step_limit = n;
  // The budget starts afresh here: instructions executed before this call do not count towards the
  // new limit.
  ss->steps = 0;
  GcObj *head = &ss->gc_ring;
  // The collector's objects form a ring whose head sits in the shared state, so the walk ends on
  // coming back to the head. Existing threads need their hook flag renewed, because that flag was
  // worked out under the old limit.
  for (GcObj *o = head->gc_next; o != head; o = o->gc_next)
    if (o->kind == K_THREAD) set_hook_flag(static_cast<Thread *>(o));
}

void sq_setwatchdog(HSQUIRRELVM v, SQWATCHDOG fn, SQUnsignedInteger interval) {
  Shared *ss = th_of(v)->ss;
  ss->watchdog = fn;
  // The stored interval has 32 bits, so the value is brought into the range 1 to 0xFFFFFFFF before
  // the cast. Casting 0x100000000 directly would give 0.
  ss->watch_interval = interval < 1 ? 1 : interval > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(interval);
  ss->watch_count = 0;
}

// ---------------------------------------------------------------- compiler

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar *sourcename,
                    SQBool raiseerror) {
  if (!read) return fail(th_of(v), "no read function");
  return result(compile(th_of(v), read, p, sourcename, raiseerror != 0));
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                          SQBool raiseerror) {
  if (!s) return fail(th_of(v), "no source buffer");
  // A negative size must not reach the cast to size_t, where it would become an enormous length;
  // it selects strlen instead.
  const size_t len = size < 0 ? strlen(s) : size_t(size);
  return result(compile_buffer(th_of(v), s, len, sourcename, raiseerror != 0));
}

void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { th_of(v)->ss->debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { th_of(v)->ss->notify_all = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { th_of(v)->ss->compile_error = f; }

// ---------------------------------------------------------------- stack

void sq_push(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  // Copied to a local first, since stk returns a reference into the stack that would dangle if the
  // push moved the stack.
  Value val = stk(th, idx);
  push(th, std::move(val));
}

void sq_pop(HSQUIRRELVM v, SQInteger n) { api_pop(th_of(v), n); }
void sq_poptop(HSQUIRRELVM v) { api_pop(th_of(v), 1); }

void sq_remove(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  if (!valid_index(th, idx)) return;
  // The check above makes these 32-bit sums safe from wrapping, and it rules out index 0, which
  // would otherwise be treated as a negative index here.
  uint32_t pos = idx > 0 ? th->api_base + uint32_t(idx) - 1 : th->top - uint32_t(-idx);
  // Closes the gap by moving the values above it down one slot: removing index 1 from a, b, c
  // leaves b, c.
  for (; pos + 1 < th->top; ++pos) th->stack[pos] = std::move(th->stack[pos + 1]);
  // The vacated slot is set to null so that a slot above the top does not keep an object alive.
  th->stack[--th->top].set_null();
}

SQInteger sq_gettop(HSQUIRRELVM v) { return SQInteger(th_of(v)->top - th_of(v)->api_base); }

void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  Thread *th = th_of(v);
  if (newtop < 0) newtop = 0;
  // Added up in 64 bits, so the comparison with the stack limit sees the true sum and not a
  // wrapped one.
  const uint64_t t = uint64_t(th->api_base) + uint64_t(newtop);
  if (t > kMaxStack) return;
  set_top(th, uint32_t(t));
}

SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
  Thread *th = th_of(v);
  if (nsize < 0) return SQ_OK;
  // The size is cut to kMaxStack before the cast, so an oversized request reaches stack_reserve as
  // a plain number that it can refuse.
  if (!stack_reserve(th, uint32_t(std::min<SQInteger>(nsize, kMaxStack)))) return fail(th, "stack overflow");
  return SQ_OK;
}

SQInteger sq_cmp(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  // The top value is the left operand and the one below it the right operand. Both are copies and
  // both stay on the stack.
  Value a = stk(th, -1), b = stk(th, -2);
  int r = 0;
  // A failed comparison gives 0, the same as equality, so this result alone does not tell the two
  // apart.
  if (!compare(th, a, b, r)) return 0;
  return r;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
  // Taken out before the push so that the call also works when both handles name the same thread.
  Value val = stk(th_of(src), idx);
  push(th_of(dest), std::move(val));
}

// ---------------------------------------------------------------- object creation

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  Thread *th = th_of(v);
  if (size > kMaxUserDataSize) {
    // Null is pushed in place of the object, so the call adds one stack slot either way and the
    // caller's pops stay balanced. The null return value is the sign of failure.
    push(th, Value());
    return nullptr;
  }
  UserData *u = userdata_new(th->ss, uint32_t(size));
  push(th, Value::object(OT_USERDATA, u));
  // Points into the userdata object, so it is valid for as long as that object is referenced.
  return u->data;
}

void sq_newtable(HSQUIRRELVM v) { push(th_of(v), Value::object(OT_TABLE, table_new(th_of(v)->ss))); }

void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity) {
  Thread *th = th_of(v);
  // The capacity is just a starting size, so clamping it to 0..1048576 changes nothing that a
  // script can observe.
  const uint32_t cap = uint32_t(std::clamp<SQInteger>(initialcapacity, 0, 1 << 20));
  push(th, Value::object(OT_TABLE, table_new(th->ss, cap)));
}

void sq_newarray(HSQUIRRELVM v, SQInteger size) {
  Thread *th = th_of(v);
  const uint32_t n = uint32_t(std::clamp<SQInteger>(size, 0, SQInteger(kMaxElements)));
  push(th, Value::object(OT_ARRAY, array_new(th->ss, n)));
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars) {
  Thread *th = th_of(v);
  const uint32_t avail = th->top - th->api_base;
  // Limited to the values present, so the subtraction that finds the first free variable cannot go
  // below the base.
  const uint32_t nf = uint32_t(std::clamp<SQInteger>(nfreevars, 0, SQInteger(avail)));
  NativeClosure *n = native_new(th->ss, func, nf);
  Value c = Value::object(OT_NATIVECLOSURE, n);
  // The values keep their stack order: with x, y, z on the stack and nf 2, freevars[0] is y and
  // freevars[1] is z. They are then popped and the closure takes their place.
  for (uint32_t i = 0; i < nf; ++i) n->freevars[i] = std::move(th->stack[th->top - nf + i]);
  pop_n(th, nf);
  push(th, std::move(c));
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask) {
  Thread *th = th_of(v);
  Value &c = stk(th, -1);
  if (c.type != OT_NATIVECLOSURE) return fail(th, "native closure expected");
  NativeClosure *n = c.nat();
  if (n->typemask) mem_free(n->typemask, n->ntypes * sizeof(uint32_t));
  // Cleared before parsing, because an invalid mask returns from the middle of the loop and the
  // closure must not be left with a pointer to freed memory. The count goes with it, as it gives
  // the size for the next mem_free.
  n->typemask = nullptr;
  n->ntypes = 0;
  if (typemask) {
    uint32_t masks[256];
    uint32_t count = 0;
    const char *p = typemask;
    // One pass handles one parameter and the inner loop collects its alternatives: "n|o" gives 6 |
    // 1 = 7. A letter that does not follow a bar starts the next parameter.
    for (;;) {
      while (*p == ' ') ++p;
      if (!*p) break;
      uint32_t cur = 0;
      for (;;) {
        uint32_t bit;
        switch (*p) {
          case 'o': bit = _RT_NULL; break;
          case 'i': bit = _RT_INTEGER; break;
          case 'f': bit = _RT_FLOAT; break;
          case 'n': bit = _RT_INTEGER | _RT_FLOAT; break;
          case 's': bit = _RT_STRING; break;
          case 't': bit = _RT_TABLE; break;
          case 'a': bit = _RT_ARRAY; break;
          case 'u': bit = _RT_USERDATA; break;
          case 'c': bit = _RT_CLOSURE | _RT_NATIVECLOSURE; break;
          case 'b': bit = _RT_BOOL; break;
          case 'g': bit = _RT_GENERATOR; break;
          case 'p': bit = _RT_USERPOINTER; break;
          case 'v': bit = _RT_THREAD; break;
          case 'x': bit = _RT_INSTANCE; break;
          case 'y': bit = _RT_CLASS; break;
          case 'r': bit = _RT_WEAKREF; break;
          // Sets every bit, so any raw type passes the test for this parameter.
          case '.': bit = 0xFFFFFFFFu; break;
          // Also reached when the mask ends right after a bar, since the terminating zero matches
          // no letter.
          default: return fail(th, "invalid type mask");
        }
        cur |= bit;
        ++p;
        while (*p == ' ') ++p;
        if (*p != '|') break;
        ++p;
        while (*p == ' ') ++p;
      }
      // Checked before the write, as masks has room for 256 entries.
      if (count >= 256) return fail(th, "type mask too long");
      masks[count++] = cur;
    }
    // A mask of spaces or an empty one describes no parameter, so nothing is allocated and the
    // closure stays without type checks.
    if (count) {
      n->typemask = static_cast<uint32_t *>(mem_alloc(count * sizeof(uint32_t)));
      memcpy(n->typemask, masks, count * sizeof(uint32_t));
      n->ntypes = count;
    }
    // The sentinel is replaced by the number of groups parsed: "s n" gives 2.
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nparamscheck = SQInteger(count);
  } else if (nparamscheck == SQ_MATCHTYPEMASKSTRING) {
    nparamscheck = 0;
  }
  n->nparamscheck = int32_t(nparamscheck);
  return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  // Both values are read before the pop, so a negative idx counts the environment too: a closure
  // pushed just before it is at -2.
  Value fn = stk(th, idx);
  if (fn.type != OT_CLOSURE && fn.type != OT_NATIVECLOSURE) return fail(th, "the target is not a closure");
  Value env = stk(th, -1);
  if (env.type != OT_TABLE && env.type != OT_INSTANCE && env.type != OT_CLASS)
    return fail(th, "invalid environment");
  api_pop(th, 1);
  push(th, closure_bind_env(th, fn, env));
  return SQ_OK;
}

SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value fn = stk(th, idx);
  Value root = stk(th, -1);
  if (fn.type != OT_CLOSURE) return fail(th, "the target is not a closure");
  if (root.type != OT_TABLE && !root.is_null()) return fail(th, "invalid root table");
  // A null root is allowed and means that the closure has none of its own; sq_getclosureroot then
  // answers with the thread's root table.
  fn.clo()->root = root;
  api_pop(th, 1);
  return SQ_OK;
}

SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value fn = stk(th, idx);
  if (fn.type != OT_CLOSURE) return fail(th, "the target is not a closure");
  push(th, fn.clo()->root.is_null() ? th->root : fn.clo()->root);
  return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len) {
  Thread *th = th_of(v);
  // A null pointer pushes null, so the call adds exactly one slot whatever it is given.
  if (!s) {
    push(th, Value());
    return;
  }
  size_t n = len < 0 ? strlen(s) : size_t(len);
  // Text over the limit is cut off here without an error.
  if (n > kMaxStringLen) n = kMaxStringLen;
  push(th, str_value(th->ss, s, n));
}

void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { push(th_of(v), Value::real(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { push(th_of(v), Value::integer(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { push(th_of(v), Value::boolean(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { push(th_of(v), Value::userpointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { push(th_of(v), Value()); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return SQObjectType(stk(th_of(v), idx).type); }

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  // The object is copied because stk returns a reference into the stack, which must not be relied
  // on across a call that may change the stack.
  Value o = stk(th, idx), out;
  if (!type_of(th, o, out)) return SQ_ERROR;
  push(th, std::move(out));
  return SQ_OK;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  // A reference is enough here, since nothing touches the stack before the answer is read.
  const Value &o = stk(th_of(v), idx);
  switch (o.type) {
    case OT_STRING: return SQInteger(o.str()->len);
    case OT_TABLE: return SQInteger(o.tab()->count);
    case OT_ARRAY: return SQInteger(o.arr()->items.size);
    case OT_USERDATA: return SQInteger(o.ud()->size);
    case OT_INSTANCE: return SQInteger(o.inst()->udsize);
    case OT_CLASS: return SQInteger(o.cls()->udsize);
    default: return -1;
  }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) { return SQHash(value_hash(stk(th_of(v), idx))); }

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  const Value &c = stk(th, idx);
  if (c.type != OT_CLASS) return fail(th, "class expected");
  Class *b = c.cls()->base;
  push(th, b ? Value::object(OT_CLASS, b) : Value());
  return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  return instance_of(stk(th, -1), stk(th, -2)) ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), out;
  if (!to_string(th, o, out)) return SQ_ERROR;
  push(th, std::move(out));
  return SQ_OK;
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b) {
  if (b) *b = truthy(stk(th_of(v), idx)) ? SQTrue : SQFalse;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_STRING) return SQ_ERROR;
  // Points at the string's own characters without a copy, so the pointer is good only while
  // something still references the string.
  if (c) *c = o.str()->chars;
  return SQ_OK;
}

SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar **c, SQInteger *size) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_STRING) return SQ_ERROR;
  if (c) *c = o.str()->chars;
  if (size) *size = SQInteger(o.str()->len);
  return SQ_OK;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i) {
  const Value &o = stk(th_of(v), idx);
  if (!o.is_num()) return SQ_ERROR;
  // Any number is accepted, so a float is converted here; compare sq_gettype with OT_INTEGER first
  // if the difference matters.
  if (i) *i = o.num_i();
  return SQ_OK;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f) {
  const Value &o = stk(th_of(v), idx);
  if (!o.is_num()) return SQ_ERROR;
  if (f) *f = o.num_f();
  return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_BOOL) return SQ_ERROR;
  // A bool keeps its state in the integer part of the value, and it is turned into a proper SQTrue
  // or SQFalse for the host.
  if (b) *b = o.u.i ? SQTrue : SQFalse;
  return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_THREAD) return SQ_ERROR;
  // The handle is borrowed: no reference is added, so the thread must stay referenced elsewhere
  // while the host uses it.
  if (thread) *thread = vm_of(o.thr());
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_USERPOINTER) return SQ_ERROR;
  if (p) *p = o.u.p;
  return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_USERDATA) return SQ_ERROR;
  if (p) *p = o.ud()->data;
  if (typetag) *typetag = o.ud()->typetag;
  return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type == OT_USERDATA) {
    o.ud()->typetag = typetag;
    return SQ_OK;
  }
  if (o.type == OT_CLASS) {
    o.cls()->typetag = typetag;
    return SQ_OK;
  }
  return fail(th, "the object has no type tag");
}

SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag) {
  if (!o || !typetag) return SQ_ERROR;
  switch (o->_type) {
    case OT_USERDATA: *typetag = reinterpret_cast<UserData *>(o->_unVal.pUserData)->typetag; return SQ_OK;
    case OT_CLASS: *typetag = reinterpret_cast<Class *>(o->_unVal.pClass)->typetag; return SQ_OK;
    // An instance has no tag of its own and reports the one of its class. That is why
    // sq_settypetag refuses instances.
    case OT_INSTANCE: *typetag = reinterpret_cast<Instance *>(o->_unVal.pInstance)->cls->typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag) {
  // Goes through a handle so that stack values and host-held objects follow the same rules.
  HSQOBJECT o = to_handle(stk(th_of(v), idx));
  return sq_getobjtypetag(&o, typetag);
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  const Value &o = stk(th_of(v), idx);
  switch (o.type) {
    case OT_USERDATA: o.ud()->hook = hook; break;
    case OT_INSTANCE: o.inst()->hook = hook; break;
    case OT_CLASS: o.cls()->hook = hook; break;
    // Other types have no release hook, and the request is dropped without an error.
    default: break;
  }
}

SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx) {
  const Value &o = stk(th_of(v), idx);
  switch (o.type) {
    case OT_USERDATA: return o.ud()->hook;
    case OT_INSTANCE: return o.inst()->hook;
    case OT_CLASS: return o.cls()->hook;
    default: return nullptr;
  }
}

SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
  Shared *ss = th_of(v)->ss;
  size_t need = minsize > 0 ? size_t(minsize) : 0;
  // At least 256 bytes, so a request of zero or less still gives a usable buffer.
  if (need < 256) need = 256;
  if (need > ss->scratch_size) {
    // Grows by doubling so that slowly rising requests do not reallocate each time: with 256 bytes
    // and a need of 1000, the size goes to 512 and then 1024. The starting value must not be 0, or
    // the loop would not end.
    size_t n = ss->scratch_size ? ss->scratch_size : 256;
    while (n < need) n *= 2;
    ss->scratch = static_cast<char *>(mem_realloc(ss->scratch, ss->scratch_size, n));
    ss->scratch_size = n;
  }
  return ss->scratch;
}

SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo *fi) {
  Thread *th = th_of(v);
  Frame *f = frame_at(th, level);
  // Frames of native functions have no script closure and fail here; sq_stackinfos describes both
  // kinds.
  if (!f || !f->cl || !fi) return SQ_ERROR;
  Proto *p = f->cl->proto;
  fi->funcid = p;
  fi->name = p->name ? p->name->chars : "unknown";
  fi->source = p->source ? p->source->chars : "unknown";
  return SQ_OK;
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars) {
  const Value &o = stk(th_of(v), idx);
  if (o.type == OT_CLOSURE) {
    // The two branches differ in meaning: a script closure reports its prototype's parameter
    // count, while a native closure reports the check value set by sq_setparamscheck.
    if (nparams) *nparams = o.clo()->proto->nparams;
    if (nfreevars) *nfreevars = o.clo()->ncells;
    return SQ_OK;
  }
  if (o.type == OT_NATIVECLOSURE) {
    if (nparams) *nparams = o.nat()->nparamscheck;
    if (nfreevars) *nfreevars = SQInteger(o.nat()->nfree);
    return SQ_OK;
  }
  return fail(th_of(v), "the object is not a closure");
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type == OT_CLOSURE) {
    Str *n = o.clo()->proto->name;
    push(th, n ? Value::object(OT_STRING, n) : Value());
    return SQ_OK;
  }
  if (o.type == OT_NATIVECLOSURE) {
    // Copied out of the closure first, so that the push can take the value over without emptying
    // the closure's own name.
    Value n = o.nat()->name;
    push(th, std::move(n));
    return SQ_OK;
  }
  return fail(th, "the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type != OT_NATIVECLOSURE) return fail(th, "the object is not a native closure");
  o.nat()->name = name ? str_value(th->ss, name) : Value();
  return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  const Value &o = stk(th_of(v), idx);
  if (o.type != OT_INSTANCE) return SQ_ERROR;
  o.inst()->up = p;
  return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag, SQBool throwerror) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type != OT_INSTANCE) return throwerror ? fail(th, "the object is not a class instance") : SQ_ERROR;
  Instance *in = o.inst();
  // The search goes from the instance's class through its bases: an instance of B, derived from A,
  // is accepted for the tag of A as well as for that of B. A null typetag skips the check.
  if (typetag) {
    Class *c = in->cls;
    while (c && c->typetag != typetag) c = c->base;
    if (!c) return throwerror ? fail(th, "invalid type tag") : SQ_ERROR;
  }
  if (p) *p = in->up;
  return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type != OT_CLASS) return fail(th, "the object is not a class");
  // Refused once the class is locked, so the size stays the same from then on.
  if (o.cls()->locked) return fail(th, "the class is locked");
  if (udsize < 0 || uint64_t(udsize) > kMaxUserDataSize) return fail(th, "invalid user data size");
  // Rounded up to a multiple of 16: 20 becomes 35 & ~15 = 32, while 16 and 0 stay as they are.
  o.cls()->udsize = uint32_t((udsize + 15) & ~SQInteger(15));
  return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  Thread *th = th_of(v);
  Class *base = nullptr;
  Value b;
  if (hasbase) {
    b = stk(th, -1);
    if (b.type != OT_CLASS) return fail(th, "invalid base type");
    base = b.cls();
    // The local b still references the base class, so it outlives the pop until the new class has
    // been made.
    api_pop(th, 1);
  }
  push(th, Value::object(OT_CLASS, class_new(th->ss, base)));
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value c = stk(th, idx);
  if (c.type != OT_CLASS) return fail(th, "the object is not a class");
  push(th, Value::object(OT_INSTANCE, instance_new(th->ss, c.cls())));
  return SQ_OK;
}

// The member table maps a name to an integer that packs the kind of member and its index. The kind
// selects the attribute array, so shared members and fields can use the same index without a
// clash. Gives null for an unknown name.
static Value *member_attrs(Class *c, const Value &key) {
  TEntry *e = table_find(c->members, key);
  if (!e) return nullptr;
  const int32_t tag = e->val.u.i;
  return member_shared(tag) ? &c->shared_attrs[member_index(tag)] : &c->field_attrs[member_index(tag)];
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value c = stk(th, idx);
  if (c.type != OT_CLASS) return fail(th, "the object is not a class");
  Value val = stk(th, -1), key = stk(th, -2);
  // A null key stands for the attributes of the class itself. The slot lies within the class,
  // which c keeps alive, so the pointer stays good after the pop.
  Value *slot = key.is_null() ? &c.cls()->attrs : member_attrs(c.cls(), key);
  if (!slot) return fail(th, "wrong index");
  api_pop(th, 2);
  // The old attributes are saved before the slot is overwritten, since they are what the call
  // pushes. Key and value go and one value comes, so the stack shrinks by one.
  Value old = *slot;
  *slot = val;
  push(th, std::move(old));
  return SQ_OK;
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value c = stk(th, idx);
  if (c.type != OT_CLASS) return fail(th, "the object is not a class");
  Value key = stk(th, -1);
  Value *slot = key.is_null() ? &c.cls()->attrs : member_attrs(c.cls(), key);
  if (!slot) return fail(th, "wrong index");
  api_pop(th, 1);
  Value a = *slot;
  push(th, std::move(a));
  return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type != OT_INSTANCE) return fail(th, "the object is not a class instance");
  push(th, Value::object(OT_CLASS, o.inst()->cls));
  return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx);
  push(th, weakref_of(o));
}

SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE *handle) {
  Thread *th = th_of(v);
  Value c = stk(th, idx);
  if (c.type != OT_CLASS) return fail(th, "the object is not a class");
  Value key = stk(th, -1);
  // The key is popped before the lookup, so an unknown name consumes it too, whereas a target that
  // is not a class leaves it on the stack.
  api_pop(th, 1);
  TEntry *e = table_find(c.cls()->members, key);
  if (!e) return fail(th, "wrong index");
  if (handle) {
    handle->_static = member_shared(e->val.u.i) ? SQTrue : SQFalse;
    handle->_index = SQInteger(member_index(e->val.u.i));
  }
  return SQ_OK;
}

static Value *handle_slot(Thread *th, const Value &o, const HSQMEMBERHANDLE *h) {
  // The sign is tested before the cast, because a negative index would turn into a large unsigned
  // one.
  if (!h || h->_index < 0) return nullptr;
  const uint32_t i = uint32_t(h->_index);
  Class *c = o.type == OT_INSTANCE ? o.inst()->cls : (o.type == OT_CLASS ? o.cls() : nullptr);
  if (!c) return nullptr;
  (void)th;
  // Shared members live in the class, so an instance and its class reach the same slot through
  // such a handle.
  if (h->_static) return i < c->shared.size ? &c->shared[i] : nullptr;
  // Bounds are checked against the object at hand, since the handle may have been taken from a
  // different class. The check keeps the access within the array but does not prove that the
  // member is the intended one.
  if (o.type == OT_INSTANCE) return i < o.inst()->nfields ? &o.inst()->fields[i] : nullptr;
  return i < c->fields.size ? &c->fields[i] : nullptr;
}

SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE *handle) {
  Thread *th = th_of(v);
  Value o = stk(th, idx);
  Value *s = handle_slot(th, o, handle);
  if (!s) return fail(th, "wrong member handle");
  // A member that holds a weak reference is read as the object it refers to, so the caller does
  // not see the reference itself.
  Value val = s->type == OT_WEAKREF ? weak_target(*s) : *s;
  push(th, std::move(val));
  return SQ_OK;
}

SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE *handle) {
  Thread *th = th_of(v);
  Value o = stk(th, idx);
  Value *s = handle_slot(th, o, handle);
  if (!s) return fail(th, "wrong member handle");
  *s = stk(th, -1);
  api_pop(th, 1);
  return SQ_OK;
}

SQFUNCTION sq_getnativefunction(HSQUIRRELVM v, SQInteger idx) {
  const Value &o = stk(th_of(v), idx);
  return o.type == OT_NATIVECLOSURE ? o.nat()->fn : nullptr;
}

// ---------------------------------------------------------------- object manipulation

void sq_pushroottable(HSQUIRRELVM v) { push(th_of(v), th_of(v)->root); }
void sq_pushregistrytable(HSQUIRRELVM v) { push(th_of(v), th_of(v)->ss->registry); }
void sq_pushconsttable(HSQUIRRELVM v) { push(th_of(v), th_of(v)->ss->consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  Value t = stk(th, -1);
  // Null is accepted as a root table, while sq_setconsttable insists on a table.
  if (t.type != OT_TABLE && !t.is_null()) return fail(th, "invalid type");
  th->root = t;
  api_pop(th, 1);
  return SQ_OK;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  Value t = stk(th, -1);
  if (t.type != OT_TABLE) return fail(th, "invalid type");
  th->ss->consts = t;
  api_pop(th, 1);
  return SQ_OK;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  Thread *th = th_of(v);
  // Three slots are the least that can hold the target, the key and the value.
  if (sq_gettop(v) < 3) return fail(th, "not enough parameters in the stack");
  Value o = stk(th, idx), key = stk(th, -2), val = stk(th, -1);
  // Popped before the type check, so key and value are gone on this failure as well. The locals
  // keep them alive for the work below.
  api_pop(th, 2);
  if (o.type != OT_TABLE && o.type != OT_CLASS) return fail(th, "new slot on a value that is not a table or a class");
  return result(new_slot(th, o, key, val, bstatic != 0));
}

SQRESULT sq_createslot(HSQUIRRELVM v, SQInteger idx) { return sq_newslot(v, idx, SQFalse); }

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), key = stk(th, -1), out;
  api_pop(th, 1);
  if (o.type != OT_TABLE) return fail(th, "delete on a value that is not a table");
  if (!delete_slot(th, o, key, out)) return SQ_ERROR;
  if (pushval) push(th, std::move(out));
  return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  if (sq_gettop(v) < 3) return fail(th, "not enough parameters in the stack");
  Value o = stk(th, idx), key = stk(th, -2), val = stk(th, -1);
  api_pop(th, 2);
  return result(set(th, o, key, val));
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), key = stk(th, -1), out;
  api_pop(th, 1);
  // On failure the key is already gone and nothing has been pushed, so the caller must not pop a
  // result.
  if (!get(th, o, key, out)) return SQ_ERROR;
  push(th, std::move(out));
  return SQ_OK;
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), key = stk(th, -1), out;
  api_pop(th, 1);
  // raw_get has three outcomes: G_ERROR is returned as it is, while G_MISSING still needs an
  // error, which is raised here.
  const GetResult r = raw_get(th, o, key, out);
  if (r == G_ERROR) return SQ_ERROR;
  if (r == G_MISSING) return fail(th, "the index does not exist");
  push(th, std::move(out));
  return SQ_OK;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  if (sq_gettop(v) < 3) return fail(th, "not enough parameters in the stack");
  Value o = stk(th, idx), key = stk(th, -2), val = stk(th, -1);
  api_pop(th, 2);
  return result(raw_set(th, o, key, val));
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), key = stk(th, -1), out;
  api_pop(th, 1);
  if (o.type != OT_TABLE) return fail(th, "delete on a value that is not a table");
  // The result is not examined, so a missing key is not treated as an error here.
  table_remove(o.tab(), key, &out);
  if (pushval) push(th, std::move(out));
  return SQ_OK;
}

static SQRESULT new_member(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
  Thread *th = th_of(v);
  // The class, the key, the value and the attributes make four slots. The last three are popped,
  // and sq_newmember and sq_rawnewmember differ just in the raw flag passed on.
  if (sq_gettop(v) < 4) return fail(th, "not enough parameters in the stack");
  Value c = stk(th, idx), key = stk(th, -3), val = stk(th, -2), attrs = stk(th, -1);
  api_pop(th, 3);
  if (c.type != OT_CLASS) return fail(th, "new member on a value that is not a class");
  return result(class_new_member(th, c.cls(), key, val, attrs, bstatic != 0, raw));
}
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return new_member(v, idx, bstatic, false); }
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return new_member(v, idx, bstatic, true); }

static Array *array_at(Thread *th, SQInteger idx) {
  const Value &o = stk(th, idx);
  // The pointer is borrowed from the stack value and adds no reference.
  return o.type == OT_ARRAY ? o.arr() : nullptr;
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Array *a = array_at(th, idx);
  if (!a) return fail(th, "the object is not an array");
  if (a->items.size >= kMaxElements) return fail(th, "array too big");
  // Popped after the checks, so a failed call leaves the value on the stack, unlike sq_set, which
  // pops first.
  Value val = pop_value(th);
  a->items.push(std::move(val));
  return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  Thread *th = th_of(v);
  Array *a = array_at(th, idx);
  if (!a) return fail(th, "the object is not an array");
  if (!a->items.size) return fail(th, "empty array");
  // Moved out before the array shrinks, so the element survives for the optional push.
  Value val = std::move(a->items.back());
  a->items.pop();
  if (pushval) push(th, std::move(val));
  return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  Thread *th = th_of(v);
  Array *a = array_at(th, idx);
  if (!a) return fail(th, "the object is not an array");
  if (newsize < 0 || uint64_t(newsize) > kMaxElements) return fail(th, "invalid array size");
  a->items.resize(uint32_t(newsize));
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Array *a = array_at(th, idx);
  if (!a) return fail(th, "the object is not an array");
  // j is one past the right element, which keeps an empty array from wrapping below zero. With 5
  // elements the pairs 0-4 and 1-3 are swapped, and the loop stops at i = 2, j = 3.
  for (uint32_t i = 0, j = a->items.size; i + 1 < j; ++i, --j) std::swap(a->items[i], a->items[j - 1]);
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  Thread *th = th_of(v);
  Array *a = array_at(th, idx);
  if (!a) return fail(th, "the object is not an array");
  if (itemidx < 0 || uint64_t(itemidx) >= a->items.size) return fail(th, "index out of range");
  a->items.erase(uint32_t(itemidx));
  return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  Thread *th = th_of(v);
  Array *a = array_at(th, idx);
  if (!a) return fail(th, "the object is not an array");
  // A position equal to the size is allowed and appends, while sq_arrayremove needs an existing
  // element and refuses it.
  if (destpos < 0 || uint64_t(destpos) > a->items.size) return fail(th, "index out of range");
  if (a->items.size >= kMaxElements) return fail(th, "array too big");
  Value val = pop_value(th);
  a->items.insert(uint32_t(destpos), val);
  return SQ_OK;
}

// Refuses a delegate that would make the delegate chain a loop.
static bool delegate_ok(Table *self, Table *d) {
  // Follows the chain that starts at the new delegate. Meeting self there would close a loop, and
  // the limit on n turns down overlong chains as well as ending the walk.
  for (uint32_t n = 0; d; d = d->delegate, ++n)
    if (d == self || n > 256) return false;
  return true;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), d = stk(th, -1);
  if (d.type != OT_TABLE && !d.is_null()) return fail(th, "the delegate must be a table or null");
  Table **slot;
  if (o.type == OT_TABLE) {
    slot = &o.tab()->delegate;
    // Needed for tables alone: a delegate is a table, so a userdata cannot turn up in a chain and
    // close it.
    if (!d.is_null() && !delegate_ok(o.tab(), d.tab())) return fail(th, "delegate cycle");
  } else if (o.type == OT_USERDATA) {
    slot = &o.ud()->delegate;
  } else {
    return fail(th, "the object cannot have a delegate");
  }
  Table *old = *slot;
  *slot = d.is_null() ? nullptr : d.tab();
  // The new delegate gains its reference before the old one loses its own. If both are the same
  // table, the opposite order could destroy it while it is being installed.
  if (*slot) incref(*slot);
  if (old) decref(old);
  api_pop(th, 1);
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  Table *d = o.type == OT_TABLE ? o.tab()->delegate : (o.type == OT_USERDATA ? o.ud()->delegate : nullptr);
  if (o.type != OT_TABLE && o.type != OT_USERDATA) return fail(th, "the object cannot have a delegate");
  push(th, d ? Value::object(OT_TABLE, d) : Value());
  return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), out;
  if (!clone_value(th, o, out)) return SQ_ERROR;
  push(th, std::move(out));
  return SQ_OK;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQInteger nval) {
  Thread *th = th_of(v);
  Value o = stk(th, idx), val = stk(th, -1);
  if (o.type == OT_CLOSURE) {
    Closure *c = o.clo();
    // The index is checked before the write goes through the cell's loc pointer, which is the
    // place where sq_getfreevariable reads the variable too.
    if (nval < 0 || nval >= c->ncells) return fail(th, "invalid free variable index");
    *c->cells[nval]->loc = val;
  } else if (o.type == OT_NATIVECLOSURE) {
    NativeClosure *n = o.nat();
    if (nval < 0 || uint64_t(nval) >= n->nfree) return fail(th, "invalid free variable index");
    n->freevars[nval] = val;
  } else {
    return fail(th, "the object is not a closure");
  }
  api_pop(th, 1);
  return SQ_OK;
}

const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQInteger nval) {
  Thread *th = th_of(v);
  Value o = stk(th, idx);
  if (o.type == OT_CLOSURE) {
    Closure *c = o.clo();
    // A null return means that nothing was pushed; a name means that one value was. Callers that
    // loop until null pop one value per round.
    if (nval < 0 || nval >= c->ncells) return nullptr;
    push(th, *c->cells[nval]->loc);
    return c->proto->cells[nval].name->chars;
  }
  if (o.type == OT_NATIVECLOSURE) {
    NativeClosure *n = o.nat();
    if (nval < 0 || uint64_t(nval) >= n->nfree) return nullptr;
    push(th, n->freevars[nval]);
    return "@NATIVE";
  }
  return nullptr;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  // stk would read a missing iterator as null, so an empty stack has to be refused explicitly.
  if (!valid_index(th, -1)) return fail(th, "the iterator is missing");
  Value o = stk(th, idx);
  Value state = stk(th, -1), key, val;
  const int r = iterate(th, o, state, key, val);
  // Zero and negative results share this exit, and the iterator on the stack is left as it was.
  if (r <= 0) return SQ_ERROR;
  // Written back before the pushes, because afterwards -1 would name the new key and value and no
  // longer the iterator.
  stk(th, -1) = std::move(state);
  push(th, std::move(key));
  push(th, std::move(val));
  return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  const Value &o = stk(th, idx);
  if (o.type != OT_WEAKREF) return fail(th, "the object is not a weak reference");
  Value t = weak_target(o);
  push(th, std::move(t));
  return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  Thread *th = th_of(v);
  Value o = stk(th, idx);
  if (o.type == OT_TABLE)
    table_clear(o.tab());
  else if (o.type == OT_ARRAY)
    o.arr()->items.clear();
  else
    return fail(th, "clear only works on tables and arrays");
  return SQ_OK;
}

// ---------------------------------------------------------------- calls

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  Thread *th = th_of(v);
  // The extra 1 is for the closure below the parameters, and "this" is one of the parameters, so
  // the smallest valid params is 1.
  if (params < 1 || uint64_t(params) + 1 > th->top - th->api_base) return fail(th, "not enough values in the stack");
  // Finds the closure: with top 20 and params 3 the arguments fill slots 17 to 19 and the closure
  // is in slot 16.
  const uint32_t slot = th->top - uint32_t(params) - 1;
  Value res;
  const bool ok = call_slot(th, slot, uint32_t(params), &res, raiseerror != 0);
  if (ok && retval) push(th, std::move(res));
  return result(ok);
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
  Thread *th = th_of(v);
  // The generator is not popped, so a result lands above it and the next resume needs that result
  // removed first.
  Value g = stk(th, -1), out;
  if (g.type != OT_GENERATOR) return fail(th, "only generators can be resumed");
  const bool ok = resume_generator(th, g.gen(), out);
  if (!ok && raiseerror) report_error(th);
  if (ok && retval) push(th, std::move(out));
  return result(ok);
}

const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  Thread *th = th_of(v);
  Frame *f = frame_at(th, SQInteger(level));
  if (!f || !f->cl) return nullptr;
  Closure *c = f->cl;
  // Captured variables are numbered first and live locals follow: with 2 cells, index 3 is the
  // second live local.
  if (idx < c->ncells) {
    push(th, *c->cells[idx]->loc);
    return c->proto->cells[idx].name->chars;
  }
  idx -= c->ncells;
  Proto *p = c->proto;
  // Turned into an offset from the start of the code and then stepped back by one: offset 7 looks
  // up position 6, and 0 stays 0 so that the subtraction cannot wrap.
  const uint32_t cur = f->pc ? uint32_t(f->pc - p->code) : 0;
  const uint32_t at = cur ? cur - 1 : 0;
  // live locals ordered by register
  const LocalInfo *live[256];
  uint32_t n = 0;
  for (uint32_t i = 0; i < p->nlocals && n < 256; ++i) {
    const LocalInfo &l = p->locals[i];
    // The range includes start_pc and excludes end_pc, so two locals that use one register in turn
    // are not both live at the point where they meet.
    if (l.start_pc <= at && at < l.end_pc) live[n++] = &l;
  }
  // Sorting by register gives a numbering that does not depend on the order in which the prototype
  // lists its locals.
  std::sort(live, live + n, [](const LocalInfo *a, const LocalInfo *b) { return a->reg < b->reg; });
  if (idx >= n) return nullptr;
  const LocalInfo *l = live[idx];
  // Keeps the read inside the allocated stack. The test is against the capacity and not the top,
  // as a frame's registers need not lie below the current top.
  if (f->base + l->reg >= th->cap) return nullptr;
  Value val = th->stack[f->base + l->reg];
  push(th, std::move(val));
  return l->name->chars;
}

SQRESULT sq_getcallee(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  if (!th->frames.size) return fail(th, "no closure in the calls stack");
  // The called closure sits just below the frame's base, the layout that sq_call's slot
  // calculation also relies on.
  Value c = th->stack[th->frames.back().base - 1];
  push(th, std::move(c));
  return SQ_OK;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err) {
  Thread *th = th_of(v);
  // A null text raises null as the error value. SQ_ERROR is returned even though the call did its
  // work, so that a native function can end with it.
  raise_value(th, err ? str_value(th->ss, err) : Value());
  return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  Value e = pop_value(th);
  raise_value(th, e);
  return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { th_of(v)->lasterror.set_null(); }

SQRESULT sq_getlasterror(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  push(th, th->lasterror);
  return SQ_OK;
}

SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger nparams) {
  Thread *th = th_of(v);
  // Done as an ordinary nested call whose result is forced onto the stack, whatever the native
  // function does with it afterwards.
  if (SQ_FAILED(sq_call(v, nparams, SQTrue, SQTrue))) return SQ_ERROR;
  Value r = pop_value(th);
  // Removes the closure that sq_call leaves below its result, so the result takes its place: f, r
  // becomes r.
  api_pop(th, 1);
  push(th, std::move(r));
  // A positive result tells the caller of the native function that a value is on top of the stack.
  return 1;
}

// ---------------------------------------------------------------- raw objects

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po) {
  if (!po) return SQ_ERROR;
  *po = to_handle(stk(th_of(v), idx));
  return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { push(th_of(v), to_value(obj)); }

void sq_addref(HSQUIRRELVM v, HSQOBJECT *po) {
  if (!po || !(po->_type & SQOBJECT_REF_COUNTED)) return;
  Thread *th = th_of(v);
  Table *refs = th->ss->refs.tab();
  // Used as the key of the refs table, whose entry holds the object for the host until sq_release
  // drops it. The first sq_addref stores a count of 1 and later ones raise it.
  Value o = to_value(*po);
  Value *n = table_get(refs, o);
  if (n)
    n->u.i++;
  else
    table_set(refs, o, Value::integer(1));
}

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT *po) {
  if (!po || !(po->_type & SQOBJECT_REF_COUNTED)) return SQTrue;
  Thread *th = th_of(v);
  // Without a refs table there is no count to lower, and the call reports the object as released.
  if (th->ss->refs.type != OT_TABLE) return SQTrue;
  Table *refs = th->ss->refs.tab();
  Value o = to_value(*po);
  Value *n = table_get(refs, o);
  if (!n) return SQFalse;
  // With a count of 2 the first release leaves 1 and returns SQFalse. The second removes the
  // entry, resets the handle to null and returns SQTrue.
  if (--n->u.i > 0) return SQFalse;
  table_remove(refs, o);
  // Resetting the handle keeps the host from using an object that may be gone.
  sq_resetobject(po);
  return SQTrue;
}

SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT *po) {
  if (!po || !(po->_type & SQOBJECT_REF_COUNTED)) return 0;
  Value o = to_value(*po);
  Value *n = table_get(th_of(v)->ss->refs.tab(), o);
  // Counts the references taken through sq_addref and not those held by the VM, so 0 does not mean
  // that the object is unused.
  return n ? SQUnsignedInteger(n->u.i) : 0;
}

void sq_resetobject(HSQOBJECT *po) {
  if (!po) return;
  po->_type = OT_NULL;
  po->_unVal.raw = 0;
}

const SQChar *sq_objtostring(const HSQOBJECT *o) {
  return o && o->_type == OT_STRING ? reinterpret_cast<Str *>(o->_unVal.pString)->chars : nullptr;
}
SQBool sq_objtobool(const HSQOBJECT *o) { return o && o->_type == OT_BOOL && o->_unVal.nInteger ? SQTrue : SQFalse; }
SQInteger sq_objtointeger(const HSQOBJECT *o) {
  if (!o) return 0;
  if (o->_type == OT_INTEGER) return o->_unVal.nInteger;
  if (o->_type == OT_FLOAT) return float_to_int(o->_unVal.fFloat);
  return 0;
}
SQFloat sq_objtofloat(const HSQOBJECT *o) {
  if (!o) return 0;
  if (o->_type == OT_FLOAT) return o->_unVal.fFloat;
  if (o->_type == OT_INTEGER) return SQFloat(o->_unVal.nInteger);
  return 0;
}
SQUserPointer sq_objtouserpointer(const HSQOBJECT *o) {
  return o && o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

// ---------------------------------------------------------------- garbage collector

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return collect_garbage(th_of(v)->ss, nullptr); }

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  Value out;
  // Passing a place for the result, where sq_collectgarbage passes null, asks the collector to
  // hand over what it found unreachable; that value is then pushed.
  collect_garbage(th->ss, &out);
  push(th, std::move(out));
  return SQ_OK;
}

// ---------------------------------------------------------------- serialization

SQRESULT sq_writeclosure(HSQUIRRELVM vm, SQWRITEFUNC, SQUserPointer) {
  return fail(th_of(vm), "bytecode serialization is not supported");
}
SQRESULT sq_readclosure(HSQUIRRELVM vm, SQREADFUNC, SQUserPointer) {
  return fail(th_of(vm), "bytecode serialization is not supported");
}

// ---------------------------------------------------------------- debug

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si) {
  Thread *th = th_of(v);
  Frame *f = frame_at(th, level);
  if (!f || !si) return SQ_ERROR;
  if (f->cl) {
    Proto *p = f->cl->proto;
    si->funcname = p->name ? p->name->chars : "unknown";
    si->source = p->source ? p->source->chars : "unknown";
    si->line = SQInteger(frame_line(*f));
  } else {
    // The frame may lack a native closure, and a closure's name may be unset, so both are tested
    // before the characters are read.
    si->funcname = f->nc && f->nc->name.is_str() ? f->nc->name.str()->chars : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}

void sq_setdebughook(HSQUIRRELVM v) {
  Thread *th = th_of(v);
  Value h = pop_value(th);
  // The popped value is dropped if it cannot serve as a hook. Null is accepted and turns debugging
  // hooks off.
  if (h.type == OT_CLOSURE || h.type == OT_NATIVECLOSURE || h.is_null()) {
    th->hook = h;
    // A thread has one kind of hook at a time: setting a script hook clears the native one, and
    // sq_setnativedebughook does the reverse.
    th->native_hook = nullptr;
    set_hook_flag(th);
  }
}

void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) {
  Thread *th = th_of(v);
  th->native_hook = hook;
  th->hook.set_null();
  // Must come after both fields are written, since the flag depends on them. A null hook therefore
  // switches off the script hook as well.
  set_hook_flag(th);
}
