// VM state: creation of the shared state and threads, the value stack, errors and parameter checks.
#include <algorithm>
#include <cstdio>

#include "vm.h"

namespace sqvm {

// Builds the shared state and its threads, manages each thread's value stack, and carries errors
// from the failing call to the handler. Failing operations store the error in lasterror and return
// false, which callers pass upward until report_error may notify a handler. The stack can move
// when it grows, so open cells are repointed and raw pointers into it do not survive a
// reservation. Slots at or above top stay constructed and null, which lets pushes and top changes
// skip initialisation.
static const char *const kMetaNames[MM_COUNT] = {
    "_add", "_sub", "_mul", "_div", "_modulo", "_unm", "_typeof", "_get", "_set", "_newslot",
    "_delslot", "_tostring", "_nexti", "_cmp", "_call", "_cloned", "_inherited", "_newmember"};

// Takes the strong reference that a raw Str pointer in Shared needs to keep its string alive.
static Str *keep(Str *s) {
  incref(s);
  return s;
}

Shared *shared_new() {
  Shared *ss = static_cast<Shared *>(mem_alloc(sizeof(Shared)));
  // Value-initialisation also zeroes the plain members, so the counters, limits and callbacks
  // start at zero or null.
  new (ss) Shared();
  // The empty ring points at itself. It has to be closed before table_new links the first object,
  // just as the string table must be ready before str_new.
  ss->gc_ring.gc_next = ss->gc_ring.gc_prev = &ss->gc_ring;
  ss->gc_ring.kind = K_TABLE;
  ss->gc_ring.refs = 1;
  strtable_init(ss->strings);
  // Names are stored by position, so kMetaNames must follow the order of MetaMethod: index 7 is
  // both MM_GET and "_get".
  for (int i = 0; i < MM_COUNT; ++i) ss->mm_names[i] = keep(str_new(ss, kMetaNames[i]));
  ss->s_constructor = keep(str_new(ss, "constructor"));
  ss->s_this = keep(str_new(ss, "this"));
  ss->s_vargv = keep(str_new(ss, "vargv"));
  ss->registry = Value::object(OT_TABLE, table_new(ss));
  ss->consts = Value::object(OT_TABLE, table_new(ss));
  ss->refs = Value::object(OT_TABLE, table_new(ss));
  ss->debuginfo = true;
  return ss;
}

Thread *thread_new(Shared *ss, uint32_t stacksize) {
  Thread *t = static_cast<Thread *>(mem_alloc(sizeof(Thread)));
  // The members with constructors are built in place, since assigning to them in raw memory would
  // release garbage.
  new (&t->frames) Vec<Frame>();
  new (&t->traps) Vec<Trap>();
  new (&t->root) Value();
  new (&t->lasterror) Value();
  new (&t->errhandler) Value();
  new (&t->suspend_value) Value();
  new (&t->hook) Value();
  gc_link(ss, t, K_THREAD);
  t->ss = ss;
  if (stacksize < 64) stacksize = 64;
  if (stacksize > kMaxStack) stacksize = kMaxStack;
  t->cap = stacksize;
  t->stack = static_cast<Value *>(mem_alloc(sizeof(Value) * stacksize));
  // All slots up to cap are constructed, not just those in use, because later pushes assign over
  // them.
  for (uint32_t i = 0; i < stacksize; ++i) new (&t->stack[i]) Value();
  t->top = 0;
  t->api_base = 0;
  t->open = nullptr;
  t->state = SQ_VMSTATE_IDLE;
  t->resumable_depth = 0;
  t->suspended_entry = 0;
  t->suspended_slot = 0;
  t->foreign = nullptr;
  t->releasehook = nullptr;
  t->error_reported = false;
  t->in_handler = false;
  t->throw_on_resume = false;
  t->is_main = false;
  t->wake_ret = -1;
  t->native_hook = nullptr;
  t->hooked = false;
  t->hook_line = 0;
  set_hook_flag(t);
  return t;
}

// The sum is taken in 64 bits and clamped to kMaxStack + 1, so a huge n cannot wrap to a small
// size; stack_grow_to then refuses it.
bool stack_reserve(Thread *th, uint32_t n) { return stack_grow_to(th, uint32_t(std::min<uint64_t>(uint64_t(th->top) + n, kMaxStack + 1ull))); }

// Doubles the capacity up to kMaxStack: from 64 slots, a need of 100 gives 128. On refusal it
// returns false with the stack unchanged and sets no error.
bool stack_grow_to(Thread *th, uint32_t need) {
  if (need <= th->cap) return true;
  if (need > kMaxStack) return false;
  uint32_t nc = th->cap;
  while (nc < need) nc = nc * 2 > kMaxStack ? kMaxStack : nc * 2;
  Value *old = th->stack;
  th->stack = static_cast<Value *>(mem_realloc(old, sizeof(Value) * th->cap, sizeof(Value) * nc));
  // Only the added slots are constructed; the earlier values were carried over bytewise with their
  // references.
  for (uint32_t i = th->cap; i < nc; ++i) new (&th->stack[i]) Value();
  th->cap = nc;
  // Open cells point into the old block, so each address is recomputed from its slot number.
  for (Cell *c = th->open; c; c = c->next_open) c->loc = th->stack + c->slot;
  return true;
}

// Shrinking lowers top before nulling each slot, so code run by a release sees a stack that no
// longer includes it. If growth is refused, top stays as it was.
void set_top(Thread *th, uint32_t newtop) {
  if (newtop > th->top) {
    if (!stack_reserve(th, newtop - th->top)) return;
    th->top = newtop;  // slots above the old top are null already
    return;
  }
  while (th->top > newtop) th->stack[--th->top].set_null();
}

// Returns false so that a caller can fail with a single return statement. Clearing error_reported
// lets this new error reach the handler.
bool raise_value(Thread *th, const Value &err) {
  th->lasterror = err;
  th->error_reported = false;
  return false;
}

bool raise(Thread *th, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the untruncated length, so a 600-character message is cut to the 511
  // characters that fit.
  if (n >= int(sizeof buf)) n = sizeof buf - 1;
  return raise_value(th, str_value(th->ss, buf, size_t(n)));
}

const char *type_name(uint32_t type) {
  switch (type) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "integer";
    case OT_FLOAT: return "float";
    case OT_BOOL: return "bool";
    case OT_STRING: return "string";
    case OT_TABLE: return "table";
    case OT_ARRAY: return "array";
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return "function";
    case OT_GENERATOR: return "generator";
    case OT_USERDATA: return "userdata";
    case OT_USERPOINTER: return "userpointer";
    case OT_THREAD: return "thread";
    case OT_FUNCPROTO: return "function";
    case OT_CLASS: return "class";
    case OT_INSTANCE: return "instance";
    case OT_WEAKREF: return "weakref";
    case OT_OUTER: return "outer";
    default: return "unknown";
  }
}
const char *type_name(const Value &v) { return type_name(v.type); }

// Moves captured variables off the stack, and so must run while their slots still hold the values.
// The list is ordered highest slot first, so the loop can stop at the first cell below from_slot.
void close_cells(Thread *th, uint32_t from_slot) {
  while (th->open && th->open->slot >= from_slot) {
    Cell *c = th->open;
    th->open = c->next_open;
    c->closed = *c->loc;
    // Access through loc keeps working, now reaching the cell's own storage instead of the stack
    // slot.
    c->loc = &c->closed;
    c->next_open = nullptr;
    // Drops the reference held by the open list; the cell is unlinked first because this may
    // dispose of it.
    decref(c);
  }
}

// The unhandled-error notification: once per error, not while a try or a protected call waits.
void report_error(Thread *th) {
  if (th->error_reported || th->in_handler) return;
  Shared *ss = th->ss;
  // With notify_all set, the handler runs even if a trap or a protected call is going to catch the
  // error.
  if (!ss->notify_all) {
    if (th->traps.size) return;
    for (uint32_t i = th->frames.size; i-- > 0;)
      if (th->frames[i].flags & F_NORAISE) return;
  }
  th->error_reported = true;
  const Value &h = th->errhandler.is_null() ? ss->errhandler : th->errhandler;
  if (h.is_null()) return;
  // Copies keep these values alive while the handler runs, since it may replace the handler, the
  // root or lasterror.
  Value handler(h), err(th->lasterror), root(th->root);
  th->in_handler = true;
  call_value(th, handler, root, &err, 1, nullptr, false);
  th->in_handler = false;
  // Restores the original error in case the handler's own code overwrote it.
  th->lasterror = err;
}

// Strips the flag bits from a type tag, leaving the bit that parameter masks are built from.
static uint32_t raw_type_bit(uint32_t t) { return t & _RT_MASK; }

static void mask_text(uint32_t mask, char *buf, size_t size) {
  static const struct {
    uint32_t bit;
    const char *name;
  } names[] = {{_RT_NULL, "null"},       {_RT_INTEGER, "integer"},   {_RT_FLOAT, "float"},
               {_RT_BOOL, "bool"},       {_RT_STRING, "string"},     {_RT_TABLE, "table"},
               {_RT_ARRAY, "array"},     {_RT_USERDATA, "userdata"}, {_RT_CLOSURE, "closure"},
               {_RT_NATIVECLOSURE, "native closure"}, {_RT_GENERATOR, "generator"},
               {_RT_USERPOINTER, "userpointer"}, {_RT_THREAD, "thread"}, {_RT_CLASS, "class"},
               {_RT_INSTANCE, "instance"}, {_RT_WEAKREF, "weakref"}};
  size_t n = 0;
  buf[0] = 0;
  for (auto &e : names) {
    if (!(mask & e.bit)) continue;
    const int w = snprintf(buf + n, size - n, "%s%s", n ? "|" : "", e.name);
    // Stopping on truncation keeps n below size, so size - n cannot wrap around.
    if (w < 0 || size_t(w) >= size - n) break;
    n += size_t(w);
  }
}

bool check_params(Thread *th, NativeClosure *nc, uint32_t nargs) {
  const int32_t np = nc->nparamscheck;
  // A positive count must match exactly, a negative one is a minimum and 0 accepts any number: -2
  // rejects one argument and accepts three.
  if (np > 0 ? nargs != uint32_t(np) : (np < 0 && nargs < uint32_t(-np)))
    return raise(th, "wrong number of parameters");
  if (nc->typemask) {
    // The values to check must be the topmost nargs slots. Masks apply from the first of them, and
    // values beyond ntypes go unchecked.
    const uint32_t base = th->top - nargs;
    const uint32_t n = nc->ntypes < nargs ? nc->ntypes : nargs;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t m = nc->typemask[i];
      if (m == 0xFFFFFFFFu) continue;
      const Value &a = th->stack[base + i];
      if (!(m & raw_type_bit(a.type))) {
        char exp[256];
        mask_text(m, exp, sizeof exp);
        return raise(th, "parameter %u has an invalid type '%s' ; expected: '%s'", i, type_name(a), exp);
      }
    }
  }
  return true;
}

}  // namespace sqvm
