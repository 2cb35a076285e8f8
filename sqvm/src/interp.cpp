// The interpreter: call setup for every callable type, the dispatch loop, errors and try/catch,
// generators and coroutine threads.
#include <algorithm>
#include <cmath>

#include "vm.h"

namespace sqvm {

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

enum CallStatus { CS_FRAME, CS_DONE, CS_FAIL, CS_SUSPEND };

static int begin_call(Thread *th, uint32_t slot, uint32_t nargs, int32_t ret, uint16_t flags, Value &out,
                      bool can_suspend);

// Finds or makes the open cell of a stack slot (the list stays sorted, highest slot first).
static Cell *open_cell(Thread *th, uint32_t slot) {
  Cell **p = &th->open;
  while (*p && (*p)->slot > slot) p = &(*p)->next_open;
  if (*p && (*p)->slot == slot) return *p;
  Cell *c = cell_new(th->ss);
  incref(c);  // the open list's reference
  c->slot = slot;
  c->loc = th->stack + slot;
  c->next_open = *p;
  *p = c;
  return c;
}

static void pop_frame_traps(Thread *th, uint32_t frame) {
  while (th->traps.size && th->traps.back().frame >= frame) th->traps.pop();
}

// Drops the top frame during unwinding or return: its cells are closed, registers cleared.
static void drop_frame(Thread *th) {
  Frame &f = th->frames.back();
  const uint32_t idx = th->frames.size - 1;
  if (f.cl) {
    if (th->open && th->open->slot >= f.base) close_cells(th, f.base);
    for (uint32_t i = f.base; i < f.top && i < th->cap; ++i) th->stack[i].set_null();
    if (f.gen) f.gen->state = GEN_DEAD;
  }
  pop_frame_traps(th, idx);
  th->frames.pop();
}

// The error handler and debug hook get some room beyond the limits, so a stack overflow can be reported.
static inline uint32_t max_frames(const Thread *th) { return kMaxFrames + (th->in_handler ? 64 : 0); }
static inline uint32_t max_nesting(const Thread *th) { return kMaxNesting + (th->in_handler ? 16 : 0); }

static int overflow(Thread *th) {
  raise(th, "stack overflow");
  return CS_FAIL;
}

static int enter_closure(Thread *th, Closure *cl, uint32_t slot, uint32_t nargs, int32_t ret, uint16_t flags,
                         Value &out) {
  Proto *p = cl->proto;
  const uint32_t base = slot + 1;
  const uint32_t np = p->nparams;
  if (nargs != np) {
    if (nargs < np ? nargs + p->ndefaults < np : !p->varargs) {
      raise(th, "wrong number of parameters");
      return CS_FAIL;
    }
  }
  if (th->frames.size >= max_frames(th)) return overflow(th);
  const uint32_t need = base + (nargs > p->maxregs ? nargs : p->maxregs) + kStackSlack;
  if (need > th->cap && !stack_grow_to(th, need)) return overflow(th);
  Value *S = th->stack;
  for (uint32_t i = nargs; i < np; ++i) S[base + i] = cl->defaults[i - (np - p->ndefaults)];
  uint32_t used = nargs > np ? nargs : np;
  if (p->varargs) {
    const uint32_t nextra = nargs > np ? nargs - np : 0;
    Array *va = array_new(th->ss, nextra);
    for (uint32_t i = 0; i < nextra; ++i) va->items[i] = std::move(S[base + np + i]);
    S[base + np] = Value::object(OT_ARRAY, va);
    used = np + 1;
  }
  // slots at or above the top are null already
  const uint32_t dirty = th->top > base ? std::min<uint32_t>(th->top - base, p->maxregs) : 0;
  for (uint32_t i = used; i < dirty; ++i) S[base + i].set_null();
  for (uint32_t i = p->maxregs; i < used; ++i) S[base + i].set_null();
  if (!cl->env.is_null()) S[base] = weak_target(cl->env);
  if (p->generator) {
    Generator *g = generator_new(th->ss, cl, S + base, p->maxregs);
    for (uint32_t i = 0; i < p->maxregs; ++i) S[base + i].set_null();
    out = Value::object(OT_GENERATOR, g);
    return CS_DONE;
  }
  Frame &f = push_frame(th);
  f.cl = cl;
  f.nc = nullptr;
  f.pc = p->code;
  f.base = base;
  f.top = base + p->maxregs;
  f.ret = ret;
  f.flags = flags;
  f.nargs = uint16_t(nargs > 0xFFFF ? 0xFFFF : nargs);
  f.gen = nullptr;
  th->top = f.top;
  if (UNLIKELY(th->hooked) && (th->native_hook || !th->hook.is_null())) {
    const Frame copy = th->frames.back();
    call_debug_hook(th, 'c', copy, p->ncode ? p->lines[0] : 0);
  }
  return CS_FRAME;
}

static int call_native(Thread *th, NativeClosure *nc, uint32_t slot, uint32_t nargs, int32_t ret, uint16_t flags,
                       Value &out, bool can_suspend) {
  Shared *ss = th->ss;
  if (ss->cdepth >= max_nesting(th) || th->frames.size >= max_frames(th)) return overflow(th);
  const uint32_t base = slot + 1;
  if (!stack_grow_to(th, base + nargs + nc->nfree + kStackSlack)) return overflow(th);
  th->top = base + nargs;
  if (!check_params(th, nc, nargs)) return CS_FAIL;
  for (uint32_t i = 0; i < nc->nfree; ++i) th->stack[th->top++] = nc->freevars[i];
  if (!nc->env.is_null()) th->stack[base] = weak_target(nc->env);
  Frame &f = push_frame(th);
  f.cl = nullptr;
  f.nc = nc;
  f.pc = nullptr;
  f.base = base;
  f.top = th->top;
  f.ret = ret;
  f.flags = flags;
  f.nargs = uint16_t(nargs > 0xFFFF ? 0xFFFF : nargs);
  f.gen = nullptr;
  const uint32_t saved_api = th->api_base;
  th->api_base = base;
  ss->cdepth++;
  SQInteger r = nc->fn(vm_of(th));
  ss->cdepth--;
  th->api_base = saved_api;
  int status = CS_DONE;
  if (r == kSuspendFlag) {
    if (can_suspend) {
      status = CS_SUSPEND;
    } else {
      raise(th, "cannot suspend through a native call or a metamethod");
      status = CS_FAIL;
    }
  } else if (r < 0) {
    status = CS_FAIL;
  } else if (r > 0 && th->top > base) {
    out = th->stack[th->top - 1];
  }
  th->frames.pop();
  for (uint32_t i = base; i < th->top; ++i) th->stack[i].set_null();
  th->top = base;
  return status;
}

static int begin_call(Thread *th, uint32_t slot, uint32_t nargs, int32_t ret, uint16_t flags, Value &out,
                      bool can_suspend) {
  Value *S = th->stack;
  switch (S[slot].type) {
    case OT_CLOSURE: return enter_closure(th, S[slot].clo(), slot, nargs, ret, flags, out);
    case OT_NATIVECLOSURE: return call_native(th, S[slot].nat(), slot, nargs, ret, flags, out, can_suspend);
    case OT_CLASS: {
      Class *c = S[slot].cls();
      Value inst = Value::object(OT_INSTANCE, instance_new(th->ss, c));
      if (nargs == 0) {
        nargs = 1;
        if (!stack_grow_to(th, slot + 2 + kStackSlack)) return overflow(th);
        S = th->stack;
      }
      S[slot + 1] = inst;
      if (c->ctor.is_null()) {
        out = std::move(inst);
        return CS_DONE;
      }
      S[slot] = c->ctor;
      if (c->ctor.type == OT_CLOSURE) return enter_closure(th, S[slot].clo(), slot, nargs, ret, flags | F_CTOR, out);
      if (c->ctor.type != OT_NATIVECLOSURE) {
        raise(th, "the constructor is not a function");
        return CS_FAIL;
      }
      Value unused;
      const int r = call_native(th, S[slot].nat(), slot, nargs, ret, flags, unused, false);
      if (r == CS_DONE) out = std::move(inst);
      return r;
    }
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value fn;
      if (find_metamethod(th, S[slot], MM_CALL, fn)) {
        if (!stack_grow_to(th, slot + nargs + 2 + kStackSlack)) return overflow(th);
        S = th->stack;
        for (uint32_t i = slot + nargs; i > slot; --i) S[i + 1] = std::move(S[i]);
        S[slot + 1] = std::move(S[slot]);
        S[slot] = std::move(fn);
        if (th->top < slot + nargs + 2) th->top = slot + nargs + 2;
        return begin_call(th, slot, nargs + 1, ret, flags, out, false);
      }
      break;
    }
    default: break;
  }
  raise(th, "attempt to call '%s'", type_name(S[slot]));
  return CS_FAIL;
}

bool call_slot(Thread *th, uint32_t slot, uint32_t nargs, Value *result, bool raise_error) {
  Shared *ss = th->ss;
  const uint16_t flags = F_ENTRY | (raise_error ? 0 : F_NORAISE);
  const bool outermost = th->frames.size == 0;
  if (outermost) th->resumable_depth = ss->cdepth + 1;
  Value out;
  bool ok;
  const int r = begin_call(th, slot, nargs, -1, flags, out, false);
  if (r == CS_FRAME) {
    if (outermost) th->state = SQ_VMSTATE_RUNNING;
    const ExecResult er = execute(th, th->frames.size - 1, out);
    if (er == EXEC_SUSPENDED) {
      if (result) *result = th->suspend_value;
      return true;
    }
    ok = er == EXEC_OK;
    if (outermost) th->state = SQ_VMSTATE_IDLE;
  } else {
    ok = r == CS_DONE;
    if (!ok && raise_error) report_error(th);
  }
  set_top(th, slot + 1);
  if (result) *result = std::move(out);
  return ok;
}

bool call_value(Thread *th, const Value &fn, const Value &self, const Value *args, uint32_t nargs, Value *result,
                bool raise_error) {
  Value f(fn), s(self);
  const uint32_t slot = th->top;
  if (!stack_reserve(th, nargs + 2 + kStackSlack)) return raise(th, "stack overflow");
  Value *p = th->stack + slot;
  p[0] = std::move(f);
  p[1] = std::move(s);
  for (uint32_t i = 0; i < nargs; ++i) p[2 + i] = args[i];
  th->top = slot + 2 + nargs;
  const bool ok = call_slot(th, slot, nargs + 1, result, raise_error);
  set_top(th, slot);
  return ok;
}

// ---------------------------------------------------------------- helpers of the loop

uint32_t frame_line(const Frame &f) {
  if (!f.cl || !f.pc) return 0;
  Proto *p = f.cl->proto;
  uint32_t i = uint32_t(f.pc - p->code);
  if (i > 0) --i;
  return i < p->ncode ? p->lines[i] : 0;
}

void set_hook_flag(Thread *th) {
  th->hooked = th->native_hook || !th->hook.is_null() || th->ss->step_limit != 0;
}

void call_debug_hook(Thread *th, int type, const Frame &f, uint32_t line) {
  if (th->in_handler) return;
  const char *src = "", *name = "";
  if (f.cl) {
    if (f.cl->proto->source) src = f.cl->proto->source->chars;
    if (f.cl->proto->name) name = f.cl->proto->name->chars;
  } else if (f.nc && f.nc->name.is_str()) {
    name = f.nc->name.str()->chars;
  }
  th->in_handler = true;
  if (th->native_hook) {
    th->native_hook(vm_of(th), type, src, SQInteger(line), name);
  } else if (!th->hook.is_null()) {
    Shared *ss = th->ss;
    Value args[4] = {Value::integer(type), str_value(ss, src), Value::integer(int32_t(line)), str_value(ss, name)};
    Value hook(th->hook), root(th->root), err(th->lasterror);
    call_value(th, hook, root, args, 4, nullptr, false);
    th->lasterror = err;
  }
  th->in_handler = false;
}

// Per-instruction slow path: the instruction budget and line events.
static bool step(Thread *th, Frame &f) {
  Shared *ss = th->ss;
  if (ss->step_limit && ++ss->steps > ss->step_limit) return raise(th, "instruction limit reached");
  if (!th->in_handler && (th->native_hook || !th->hook.is_null())) {
    const uint32_t line = frame_line(f);
    if (line != th->hook_line) {
      th->hook_line = line;
      call_debug_hook(th, 'l', f, line);
    }
  }
  return true;
}

// The host's watchdog, asked at every watch_interval-th backward jump or tail call (the places every
// endless run passes); false when it stops the script.
static bool watch(Thread *th) {
  Shared *ss = th->ss;
  ss->watch_count = 0;
  if (th->in_handler) return true;
  if (const char *stop = ss->watchdog(vm_of(th))) {
    ss->watch_count = ss->watch_interval;  // asked again at the next such place: a catch cannot go on
    return raise(th, "%s", stop);
  }
  return true;
}

static Value bind_env(Thread *th, const Value &fn, const Value &env) {
  Shared *ss = th->ss;
  Value w = weakref_of(env);
  if (fn.type == OT_CLOSURE) {
    Closure *src = fn.clo();
    Closure *c = closure_new(ss, src->proto);
    Value r = Value::object(OT_CLOSURE, c);
    if (src->base) {
      c->base = src->base;
      incref(c->base);
    }
    c->root = src->root;
    for (uint32_t i = 0; i < c->ncells; ++i) {
      c->cells[i] = src->cells[i];
      if (c->cells[i]) incref(c->cells[i]);
    }
    for (uint32_t i = 0; i < c->ndefaults; ++i) c->defaults[i] = src->defaults[i];
    c->env = w;
    return r;
  }
  NativeClosure *src = fn.nat();
  NativeClosure *n = native_new(ss, src->fn, src->nfree);
  Value r = Value::object(OT_NATIVECLOSURE, n);
  for (uint32_t i = 0; i < n->nfree; ++i) n->freevars[i] = src->freevars[i];
  n->nparamscheck = src->nparamscheck;
  if (src->ntypes) {
    n->typemask = static_cast<uint32_t *>(mem_alloc(src->ntypes * sizeof(uint32_t)));
    memcpy(n->typemask, src->typemask, src->ntypes * sizeof(uint32_t));
    n->ntypes = src->ntypes;
  }
  n->name = src->name;
  n->env = w;
  return r;
}
Value closure_bind_env(Thread *th, const Value &fn, const Value &env) { return bind_env(th, fn, env); }

// One step of foreach. Returns 1 with key and value set, 0 when done, -1 on error.
int iterate(Thread *th, const Value &obj, Value &state, Value &key, Value &val) {
  switch (obj.type) {
    case OT_ARRAY: {
      Array *a = obj.arr();
      const uint32_t i = state.is_null() ? 0 : uint32_t(state.u.i);
      if (i >= a->items.size) return 0;
      key.set_int(int32_t(i));
      const Value &v = a->items[i];
      if (v.type == OT_WEAKREF) val = weak_target(v); else val = v;
      state.set_int(int32_t(i + 1));
      return 1;
    }
    case OT_TABLE: {
      uint32_t pos = state.is_null() ? 0 : uint32_t(state.u.i);
      if (!table_next(obj.tab(), &pos, &key, &val)) return 0;
      if (val.type == OT_WEAKREF) val = weak_target(val);
      state.set_int(int32_t(pos + 1));
      return 1;
    }
    case OT_STRING: {
      Str *s = obj.str();
      const uint32_t i = state.is_null() ? 0 : uint32_t(state.u.i);
      if (i >= s->len) return 0;
      key.set_int(int32_t(i));
      val.set_int(uint8_t(s->chars[i]));
      state.set_int(int32_t(i + 1));
      return 1;
    }
    case OT_CLASS: {
      Class *c = obj.cls();
      uint32_t pos = state.is_null() ? 0 : uint32_t(state.u.i);
      Value tag;
      if (!table_next(c->members, &pos, &key, &tag)) return 0;
      class_get(c, key, val);
      state.set_int(int32_t(pos + 1));
      return 1;
    }
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value fn;
      if (find_metamethod(th, obj, MM_NEXTI, fn)) {
        Value self(obj), prev(state), next;
        if (!call_value(th, fn, self, &prev, 1, &next)) return -1;
        if (next.is_null()) return 0;
        if (!get(th, self, next, val)) return -1;
        key = next;
        state = std::move(next);
        return 1;
      }
      raise(th, "_nexti failed");
      return -1;
    }
    case OT_GENERATOR: {
      Generator *g = obj.gen();
      if (g->state == GEN_DEAD) return 0;
      Value v;
      if (!resume_generator(th, g, v)) return -1;
      if (g->state == GEN_DEAD) return 0;
      const int32_t i = state.is_null() ? 0 : state.u.i;
      key.set_int(i);
      val = std::move(v);
      state.set_int(i + 1);
      return 1;
    }
    default: break;
  }
  raise(th, "cannot iterate a %s", type_name(obj));
  return -1;
}

static bool make_class(Thread *th, const Value *base, const Value &attrs, Value &out) {
  Class *b = nullptr;
  if (base) {
    if (base->type != OT_CLASS) return raise(th, "cannot inherit from a %s", type_name(*base));
    b = base->cls();
  }
  Class *c = class_new(th->ss, b);
  out = Value::object(OT_CLASS, c);
  c->attrs = attrs;
  if (b) {
    Value fn;
    if (find_metamethod(th, *base, MM_INHERITED, fn)) {
      Value self(out), a(attrs), unused;
      if (!call_value(th, fn, self, &a, 1, &unused)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- lookup caches

// The entry of key k in t, trying the entry the instruction found last time first.
static inline TEntry *cached_find(Table *t, Str *k, SlotCache &c) {
  if (c.t == t && c.idx < t->nused && t->entries[c.idx].key.u.o == k) return &t->entries[c.idx];
  TEntry *e = table_find_str(t, k);
  if (e) {
    c.t = t;
    c.idx = uint32_t(e - t->entries);
  }
  return e;
}
// The same for a key that may differ each time (no cache): a guess would only cost a memory access.
static inline TEntry *cached_find(Table *t, Str *k, SlotCache *c) { return c ? cached_find(t, k, *c) : table_find_str(t, k); }

// The member k of an instance (a field or a method/static of its class), or nullptr.
static inline Value *cached_member(Instance *in, Str *k, SlotCache *c) {
  TEntry *e = cached_find(in->cls->members, k, c);
  if (!e) return nullptr;
  const int32_t tag = e->val.u.i;
  const uint32_t idx = member_index(tag);
  if (member_shared(tag)) return &in->cls->shared[idx];
  return idx < in->nfields ? &in->fields[idx] : nullptr;
}

// ---------------------------------------------------------------- the loop

ExecResult execute(Thread *th, uint32_t entry, Value &result) {
  Shared *ss = th->ss;
  if (ss->cdepth >= max_nesting(th)) {
    raise(th, "stack overflow");
    report_error(th);
    while (th->frames.size > entry) drop_frame(th);
    return EXEC_ERROR;
  }
  ss->cdepth++;
  Frame *f;
  Closure *cl;
  const Instr *pc;
  Value *R;
  const Value *K;
  SlotCache *IC;  // the lookup caches of the running function, one per instruction
  const Instr *code;
  bool hooked;
  const Instr *ip;  // the running instruction (pc is already past it)
  // Threaded dispatch: each instruction jumps through the table to the next one. While a debug hook or
  // an instruction budget is set, every entry leads through L_hook first.
  static_assert(int(Op::Count) == 70, "one label per instruction");
  // (an entry for every byte value, and some to spare: those no instruction uses lead to L_default)
#define L8(x) x, x, x, x, x, x, x, x
#define L32(x) L8(x), L8(x), L8(x), L8(x)
  static const void *const kOps[256 + 32] = {
      &&L_Copy, &&L_Const, &&L_Int, &&L_Float, &&L_Nulls, &&L_Bool,
      &&L_Root, &&L_GetCell, &&L_SetCell, &&L_Get, &&L_Set, &&L_NewSlot,
      &&L_Delete, &&L_GetName, &&L_SetName, &&L_Add, &&L_Sub, &&L_Mul,
      &&L_Div, &&L_Mod, &&L_AddI, &&L_BitAnd, &&L_BitOr, &&L_BitXor,
      &&L_Shl, &&L_Shr, &&L_UShr, &&L_Neg, &&L_BitNot, &&L_Not,
      &&L_Eq, &&L_Ne, &&L_Lt, &&L_Le, &&L_Gt, &&L_Ge,
      &&L_Cmp3, &&L_In, &&L_InstanceOf, &&L_TypeOf, &&L_Clone, &&L_Jump,
      &&L_JumpIf, &&L_JumpIfNot, &&L_Call, &&L_PrepCall, &&L_TailCall, &&L_Return,
      &&L_Closure, &&L_BindEnv, &&L_NewTable, &&L_NewArray, &&L_Append, &&L_NewClass,
      &&L_AddMember, &&L_Yield, &&L_Resume, &&L_ForEach, &&L_Trap, &&L_Untrap,
      &&L_Throw, &&L_Close, &&L_Base, &&L_IfEq, &&L_IfNe, &&L_IfLt,
      &&L_IfLe, &&L_IfGt, &&L_IfGe, &&L_NameThis,
      L8(&&L_default), L8(&&L_default), L32(&&L_default), L32(&&L_default), L32(&&L_default), L32(&&L_default),
      L32(&&L_default), L32(&&L_default)};
  static const void *const kHooked[256] = {L32(&&L_hook), L32(&&L_hook), L32(&&L_hook), L32(&&L_hook),
                                           L32(&&L_hook), L32(&&L_hook), L32(&&L_hook), L32(&&L_hook)};
#undef L8
#undef L32
  const void *const *disp;

// hooked is re-read whenever control comes back from code that may have set a hook or a budget.
#define LOAD_FRAME()                       \
  do {                                     \
    f = &th->frames[th->frames.size - 1];  \
    cl = f->cl;                            \
    pc = f->pc;                            \
    R = th->stack + f->base;               \
    K = cl->proto->consts;                 \
    IC = cl->proto->caches;                \
    code = cl->proto->code;                \
    hooked = th->hooked;                   \
    disp = hooked ? kHooked : kOps;        \
  } while (0)
#define REFRESH()                          \
  do {                                     \
    f = &th->frames[th->frames.size - 1];  \
    R = th->stack + f->base;               \
    hooked = th->hooked;                   \
    disp = hooked ? kHooked : kOps;        \
  } while (0)
#define DISPATCH()      \
  do {                  \
    ip = pc++;          \
    goto *disp[ip->op]; \
  } while (0)
#define END_OP \
  }            \
  while (0);   \
  DISPATCH();
#define SAVE() (f->pc = pc)
#define KEY_C(i) ((i).x ? K[(i).c] : R[(i).c])
#define RK_C(i) (((i).x & 1) ? K[(i).c] : R[(i).c])
#define FAIL() goto on_error
#define CACHE() IC[ip - code]
#define KCACHE() (ip->x ? &CACHE() : nullptr)  // the cache of an instruction with a constant key
#define WATCH_POINT()                                                                     \
  do {                                                                                    \
    if (UNLIKELY(ss->watchdog != nullptr) && ++ss->watch_count >= ss->watch_interval) {   \
      SAVE();                                                                             \
      if (!watch(th)) FAIL();                                                             \
    }                                                                                     \
  } while (0)
#define JUMP_BY(d)                    \
  do {                                \
    const int32_t by_ = (d);          \
    if (by_ < 0) WATCH_POINT();       \
    pc += by_;                        \
  } while (0)

  LOAD_FRAME();
  if (UNLIKELY(th->throw_on_resume)) {
    th->throw_on_resume = false;
    th->error_reported = false;
    goto on_error;
  }
  DISPATCH();
  // a debug hook or an instruction budget: the per-instruction work, then the instruction itself
  L_hook:
    SAVE();
    if (!step(th, *f)) FAIL();
    REFRESH();
    goto *kOps[ip->op];
  {
      L_Copy: do { R[ip->a] = R[ip->b]; break;
      END_OP
      L_Const: do { R[ip->a] = K[ip->bx()]; break;
      END_OP
      L_Int: do { R[ip->a].set_int(ip->sbx()); break;
      END_OP
      L_Float: do { {
        const uint32_t bits = ip->bx();
        float fl;
        memcpy(&fl, &bits, 4);
        R[ip->a].set_float(fl);
        break;
      }
      END_OP
      L_Nulls: do {
        for (uint32_t k = 0; k < ip->b; ++k) R[ip->a + k].set_null();
        break;
      END_OP
      L_Bool: do { R[ip->a].set_bool(ip->b != 0); break;
      END_OP
      L_Root: do { R[ip->a] = cl->root.is_null() ? th->root : cl->root; break;
      END_OP
      L_GetCell: do { R[ip->a] = *cl->cells[ip->b]->loc; break;
      END_OP
      L_SetCell: do { *cl->cells[ip->a]->loc = R[ip->b]; break;

      END_OP
      L_Get: do { {
        const Value &obj = R[ip->b];
        const Value &key = KEY_C(*ip);
        if (obj.type == OT_TABLE) {
          TEntry *e = key.type == OT_STRING ? cached_find(obj.tab(), key.str(), KCACHE()) : table_find(obj.tab(), key);
          if (e && e->val.type != OT_WEAKREF) {
            R[ip->a] = e->val;
            break;
          }
        } else if (obj.type == OT_ARRAY && key.is_int()) {
          Array *a = obj.arr();
          if (uint32_t(key.u.i) < a->items.size && a->items[uint32_t(key.u.i)].type != OT_WEAKREF) {
            R[ip->a] = a->items[uint32_t(key.u.i)];
            break;
          }
        } else if (obj.type == OT_INSTANCE && key.is_str()) {
          const Value *m = cached_member(obj.inst(), key.str(), KCACHE());
          if (m && m->type != OT_WEAKREF) {
            R[ip->a] = *m;
            break;
          }
        }
        SAVE();
        Value o(obj), k(key), out;
        if (!get(th, o, k, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_Set: do { {
        const Value &obj = R[ip->a];
        const Value &key = ip->x ? K[ip->b] : R[ip->b];
        if (obj.type == OT_TABLE) {
          TEntry *e = key.type == OT_STRING ? cached_find(obj.tab(), key.str(), KCACHE()) : table_find(obj.tab(), key);
          if (e) {
            e->val = R[ip->c];
            break;
          }
        } else if (obj.type == OT_ARRAY && key.is_int()) {
          Array *a = obj.arr();
          if (uint32_t(key.u.i) < a->items.size) {
            a->items[uint32_t(key.u.i)] = R[ip->c];
            break;
          }
        } else if (obj.type == OT_INSTANCE && key.is_str()) {
          Instance *in = obj.inst();
          TEntry *e = cached_find(in->cls->members, key.str(), KCACHE());
          if (e && !member_shared(e->val.u.i) && member_index(e->val.u.i) < in->nfields) {
            in->fields[member_index(e->val.u.i)] = R[ip->c];
            break;
          }
        } else if (obj.type == OT_INSTANCE) {
          if (instance_set(obj.inst(), key, R[ip->c]) > 0) break;
        }
        SAVE();
        Value o(obj), k(key), v(R[ip->c]);
        if (!set(th, o, k, v)) FAIL();
        REFRESH();
        break;
      }
      END_OP
      L_NewSlot: do { {
        const Value &obj = R[ip->a];
        const Value &key = ip->x ? K[ip->b] : R[ip->b];
        if (obj.type == OT_TABLE && !obj.tab()->delegate && key.type == OT_STRING &&
            obj.tab()->count < kMaxElements) {
          table_set(obj.tab(), key, R[ip->c]);
          break;
        }
        SAVE();
        Value o(obj), k(key), v(R[ip->c]);
        if (!new_slot(th, o, k, v, false)) FAIL();
        REFRESH();
        break;
      }
      END_OP
      L_Delete: do { {
        SAVE();
        Value o(R[ip->b]), k(R[ip->c]), out;
        if (!delete_slot(th, o, k, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_GetName: do { {
        Str *nm = K[ip->bx()].str();
        // the common cases: this is a table (no delegate) or an instance (no _get), else the root has it
        if (R[0].type == OT_TABLE && !R[0].tab()->delegate) {
          const Value &root = cl->root.is_null() ? th->root : cl->root;
          TEntry *e;
          if (root.u.o == R[0].u.o) {  // a global function: this is the root
            e = cached_find(R[0].tab(), nm, CACHE());
          } else {
            e = table_find_str(R[0].tab(), nm);
            if (!e && root.type == OT_TABLE && !root.tab()->delegate) e = cached_find(root.tab(), nm, CACHE());
          }
          if (e && e->val.type != OT_WEAKREF) {
            R[ip->a] = e->val;
            break;
          }
        } else if (R[0].type == OT_INSTANCE && !(R[0].inst()->cls->mm_mask & (1u << MM_GET))) {
          const Value *m = cached_member(R[0].inst(), nm, &CACHE());
          if (m && m->type != OT_WEAKREF) {
            R[ip->a] = *m;
            break;
          }
          const Value &root = cl->root.is_null() ? th->root : cl->root;
          if (root.type == OT_TABLE && !root.tab()->delegate) {
            TEntry *e = cached_find(root.tab(), nm, CACHE());
            if (e && e->val.type != OT_WEAKREF) {
              R[ip->a] = e->val;
              break;
            }
          }
        }
        SAVE();
        Value self(R[0]), out;
        const Value &root = cl->root.is_null() ? th->root : cl->root;
        Str *name = K[ip->bx()].str();
        const GetResult r = get_name(th, self, root, name, out);
        if (r == G_ERROR) FAIL();
        if (r == G_MISSING) {
          raise(th, "the index '%s' does not exist", name->chars);
          FAIL();
        }
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_NameThis: do {
        R[ip->a + 1] = R[0];
        goto L_GetName;
      END_OP
      L_SetName: do { {
        // the common cases: a field of this instance, an existing slot of this table
        if (R[0].type == OT_INSTANCE) {
          Instance *in = R[0].inst();
          TEntry *e = cached_find(in->cls->members, K[ip->b].str(), CACHE());
          if (e && !member_shared(e->val.u.i) && member_index(e->val.u.i) < in->nfields) {
            in->fields[member_index(e->val.u.i)] = R[ip->a];
            break;
          }
        } else if (R[0].type == OT_TABLE) {
          TEntry *e = cached_find(R[0].tab(), K[ip->b].str(), CACHE());
          if (e) {
            e->val = R[ip->a];
            break;
          }
        }
        SAVE();
        Value self(R[0]), v(R[ip->a]);
        Value root(cl->root.is_null() ? th->root : cl->root);
        if (!set_name(th, self, root, K[ip->b].str(), v)) FAIL();
        REFRESH();
        break;
      }

      END_OP
      L_Add: do { {
        const Value &a = R[ip->b], &b = RK_C(*ip);
        if (LIKELY(a.is_int() && b.is_int())) {
          R[ip->a].set_int(int32_t(uint32_t(a.u.i) + uint32_t(b.u.i)));
          break;
        }
        if (a.is_num() && b.is_num()) {
          R[ip->a].set_float(a.num_f() + b.num_f());
          break;
        }
        goto arith_slow;
      }
      END_OP
      L_Sub: do { {
        const Value &a = R[ip->b], &b = RK_C(*ip);
        if (LIKELY(a.is_int() && b.is_int())) {
          R[ip->a].set_int(int32_t(uint32_t(a.u.i) - uint32_t(b.u.i)));
          break;
        }
        if (a.is_num() && b.is_num()) {
          R[ip->a].set_float(a.num_f() - b.num_f());
          break;
        }
        goto arith_slow;
      }
      END_OP
      L_Mul: do { {
        const Value &a = R[ip->b], &b = RK_C(*ip);
        if (LIKELY(a.is_int() && b.is_int())) {
          R[ip->a].set_int(int32_t(uint32_t(a.u.i) * uint32_t(b.u.i)));
          break;
        }
        if (a.is_num() && b.is_num()) {
          R[ip->a].set_float(a.num_f() * b.num_f());
          break;
        }
        goto arith_slow;
      }
      END_OP
      L_Div: L_Mod: do {
      arith_slow: {
        SAVE();
        Value a(R[ip->b]), b(RK_C(*ip)), out;
        if (!arith(th, Op(ip->op), a, b, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_AddI: do { {
        const Value &a = R[ip->b];
        const int32_t imm = int16_t(ip->c);
        if (LIKELY(a.is_int())) {
          R[ip->a].set_int(int32_t(uint32_t(a.u.i) + uint32_t(imm)));
          break;
        }
        if (a.is_float()) {
          R[ip->a].set_float(a.u.f + float(imm));
          break;
        }
        SAVE();
        Value av(a), out;
        // x marks a subtraction of -imm: metamethods and errors see the operator that was written
        if (!arith(th, ip->x ? Op::Sub : Op::Add, av, Value::integer(ip->x ? -imm : imm), out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_BitAnd: L_BitOr: L_BitXor: L_Shl: L_Shr: L_UShr: do { {
        const Value &a = R[ip->b], &b = RK_C(*ip);
        if (LIKELY(a.is_int() && b.is_int())) {
          const uint32_t x = uint32_t(a.u.i), y = uint32_t(b.u.i);
          int32_t r;
          switch (Op(ip->op)) {
            case Op::BitAnd: r = int32_t(x & y); break;
            case Op::BitOr: r = int32_t(x | y); break;
            case Op::BitXor: r = int32_t(x ^ y); break;
            case Op::Shl: r = int32_t(x << (y & 31)); break;
            case Op::Shr: r = a.u.i >> (y & 31); break;
            default: r = int32_t(x >> (y & 31)); break;
          }
          R[ip->a].set_int(r);
          break;
        }
        Value out;
        if (!bitwise(th, Op(ip->op), R[ip->b], RK_C(*ip), out)) {
          SAVE();
          FAIL();
        }
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_Neg: do { {
        SAVE();
        Value a(R[ip->b]), out;
        if (!negate(th, a, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_BitNot: do {
        if (!R[ip->b].is_int()) {
          SAVE();
          raise(th, "attempt to perform a bitwise op on a %s", type_name(R[ip->b]));
          FAIL();
        }
        R[ip->a].set_int(~R[ip->b].u.i);
        break;
      END_OP
      L_Not: do { R[ip->a].set_bool(!truthy(R[ip->b])); break;
      END_OP
      L_Eq: do { R[ip->a].set_bool(raw_equal(R[ip->b], RK_C(*ip))); break;
      END_OP
      L_Ne: do { R[ip->a].set_bool(!raw_equal(R[ip->b], RK_C(*ip))); break;
      END_OP
#define INT_CMP(EXPR)                                   \
  {                                                     \
    const Value &a = R[ip->b], &b = RK_C(*ip);          \
    if (LIKELY(a.is_int() && b.is_int())) {             \
      const int32_t x = a.u.i, y = b.u.i;               \
      EXPR;                                             \
      DISPATCH();                                       \
    }                                                   \
    goto cmp;                                           \
  }
      L_Lt: INT_CMP(R[ip->a].set_bool(x < y))
      L_Le: INT_CMP(R[ip->a].set_bool(x <= y))
      L_Gt: INT_CMP(R[ip->a].set_bool(x > y))
      L_Ge: INT_CMP(R[ip->a].set_bool(x >= y))
      L_Cmp3: INT_CMP(R[ip->a].set_int(x < y ? -1 : (x > y ? 1 : 0)))
#undef INT_CMP
      cmp: do { {
        const Value &a = R[ip->b], &b = RK_C(*ip);
        int c;
        if (LIKELY(a.is_int() && b.is_int())) {
          c = a.u.i < b.u.i ? -1 : (a.u.i > b.u.i ? 1 : 0);
        } else if (a.is_num() && b.is_num()) {
          const float x = a.num_f(), y = b.num_f();
          if (Op(ip->op) != Op::Cmp3 && (x != x || y != y)) {  // unordered: every relation is false
            R[ip->a].set_bool(false);
            break;
          }
          c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
          SAVE();
          Value av(a), bv(b);
          if (!compare(th, av, bv, c)) FAIL();
          REFRESH();
        }
        switch (Op(ip->op)) {
          case Op::Lt: R[ip->a].set_bool(c < 0); break;
          case Op::Le: R[ip->a].set_bool(c <= 0); break;
          case Op::Gt: R[ip->a].set_bool(c > 0); break;
          case Op::Ge: R[ip->a].set_bool(c >= 0); break;
          default: R[ip->a].set_int(c); break;
        }
        break;
      }
      END_OP
      L_In: do { {
        SAVE();
        Value k(R[ip->b]), o(R[ip->c]);
        bool has;
        if (!has_key(th, o, k, has)) FAIL();
        REFRESH();
        R[ip->a].set_bool(has);
        break;
      }
      END_OP
      L_InstanceOf: do { R[ip->a].set_bool(instance_of(R[ip->b], R[ip->c])); break;
      END_OP
      L_TypeOf: do { {
        SAVE();
        Value v(R[ip->b]), out;
        if (!type_of(th, v, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_Clone: do { {
        SAVE();
        Value v(R[ip->b]), out;
        if (!clone_value(th, v, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }

      END_OP
      L_Jump: do {
        JUMP_BY(ip->sbx());
        break;
      END_OP
      L_JumpIf: do {
        if (truthy(R[ip->a])) JUMP_BY(ip->sbx());
        break;
      END_OP
      L_JumpIfNot: do {
        if (!truthy(R[ip->a])) JUMP_BY(ip->sbx());
        break;

      END_OP
      L_Call: do { {
        SAVE();
        if (R[ip->a].type == OT_CLOSURE && !hooked) {
          // the common call: a plain script function with exactly its parameters
          Closure *ncl = R[ip->a].clo();
          Proto *p = ncl->proto;
          const uint32_t base = f->base + ip->a + 1;
          if (p->nparams == ip->b && !p->varargs && !p->generator && ncl->env.is_null() &&
              th->frames.size < kMaxFrames && base + p->maxregs + kStackSlack <= th->cap) {
            // registers past the arguments: those below the caller's top may hold its old temporaries
            Value *S = th->stack;
            const uint32_t used = th->top > base ? th->top - base : 0;
            const uint32_t dirty = used < p->maxregs ? used : p->maxregs;
            for (uint32_t k = ip->b; k < dirty; ++k) S[base + k].set_null();
            Frame &nf = push_frame(th);
            nf.cl = ncl;
            nf.nc = nullptr;
            nf.pc = p->code;
            nf.base = base;
            nf.top = base + p->maxregs;
            nf.ret = ip->c == kNoReg ? -1 : int32_t(ip->c);
            nf.flags = 0;
            nf.nargs = ip->b;
            nf.gen = nullptr;
            th->top = nf.top;
            // the new frame's state is known: no hook (checked above), so the dispatch table stays
            f = &nf;
            cl = ncl;
            pc = p->code;
            R = S + base;
            K = p->consts;
            IC = p->caches;
            code = p->code;
            break;
          }
        }
        Value out;
        const bool can_suspend = ss->cdepth == th->resumable_depth;
        const int r = begin_call(th, f->base + ip->a, ip->b, ip->c == kNoReg ? -1 : int32_t(ip->c), 0, out, can_suspend);
        if (r == CS_FRAME) {
          LOAD_FRAME();
          break;
        }
        REFRESH();
        if (r == CS_FAIL) FAIL();
        th->top = f->top;
        if (r == CS_SUSPEND) {
          th->wake_ret = ip->c == kNoReg ? -1 : int32_t(ip->c);
          th->suspended_entry = entry;
          th->suspended_slot = th->frames[entry].base - 1;
          th->state = SQ_VMSTATE_SUSPENDED;
          ss->cdepth--;
          return EXEC_SUSPENDED;
        }
        if (ip->c != kNoReg) R[ip->c] = std::move(out);
        break;
      }
      END_OP
      L_PrepCall: do { {
        const Value &key = KEY_C(*ip);
        Value obj(R[ip->b]);
        if (obj.type == OT_TABLE) {
          TEntry *e = key.type == OT_STRING ? cached_find(obj.tab(), key.str(), KCACHE()) : table_find(obj.tab(), key);
          if (e && e->val.type != OT_WEAKREF) {
            R[ip->a] = e->val;
            R[ip->a + 1] = std::move(obj);
            break;
          }
        } else if (obj.type == OT_INSTANCE && key.is_str()) {
          const Value *m = cached_member(obj.inst(), key.str(), KCACHE());
          if (m && m->type != OT_WEAKREF) {
            R[ip->a] = *m;
            R[ip->a + 1] = std::move(obj);
            break;
          }
        }
        SAVE();
        Value k(key), out;
        if (!get(th, obj, k, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        R[ip->a + 1] = std::move(obj);
        break;
      }
      END_OP
      L_TailCall: do { {
        WATCH_POINT();
        const Value &callee = R[ip->a];
        if (callee.type != OT_CLOSURE || callee.clo()->proto->generator || (f->flags & (F_CTOR | F_GEN)) ||
            (th->hooked && (th->native_hook || !th->hook.is_null()))) {
          // not a plain script call: call, then return the result
          SAVE();
          Value out;
          const int r = begin_call(th, f->base + ip->a, ip->b, int32_t(ip->a), 0, out, false);
          if (r == CS_FRAME) {
            // the callee returns into R[a]; a Return follows the TailCall
            LOAD_FRAME();
            break;
          }
          REFRESH();
          if (r == CS_FAIL) FAIL();
          th->top = f->top;
          R[ip->a] = std::move(out);
          break;
        }
        SAVE();
        if (th->open && th->open->slot >= f->base) close_cells(th, f->base);
        pop_frame_traps(th, th->frames.size - 1);
        const uint32_t base = f->base;
        Value *S = th->stack;
        S[base - 1] = std::move(R[ip->a]);
        for (uint32_t k = 0; k < ip->b; ++k) S[base + k] = std::move(R[ip->a + 1 + k]);
        for (uint32_t k = base + ip->b; k < f->top; ++k) S[k].set_null();
        const int32_t ret = f->ret;
        const uint16_t flags = f->flags;
        th->frames.pop();
        Value out;
        const int r = begin_call(th, base - 1, ip->b, ret, flags, out, false);
        if (r == CS_FAIL) {
          // report against the caller of the replaced frame
          if (th->frames.size <= entry) {
            report_error(th);
            ss->cdepth--;
            return EXEC_ERROR;
          }
          LOAD_FRAME();
          FAIL();
        }
        LOAD_FRAME();
        break;
      }
      END_OP
      L_Return: do { {
        if (UNLIKELY(hooked) && (th->native_hook || !th->hook.is_null())) {
          SAVE();
          const Frame copy = *f;
          call_debug_hook(th, 'r', copy, frame_line(copy));
          REFRESH();
        }
        Value rv;
        if (th->open && th->open->slot >= f->base) close_cells(th, f->base);
        if (f->flags & F_CTOR)
          rv = std::move(R[0]);
        else if (ip->x)
          rv = std::move(R[ip->a]);
        if (th->traps.size) pop_frame_traps(th, th->frames.size - 1);
        for (Value *v = R, *e = th->stack + f->top; v < e; ++v) {
          if (v->type & kRef)
            v->set_null();
          else
            v->type = OT_NULL;  // a null's payload is never read
        }
        const uint16_t flags = f->flags;
        const int32_t ret = f->ret;
        if (f->gen) f->gen->state = GEN_DEAD;
        --th->frames.size;  // frames hold no resources
        if (flags & F_ENTRY) {
          th->top = uint32_t(R - th->stack);  // the frame's registers are null already
          result = std::move(rv);
          ss->cdepth--;
          return EXEC_OK;
        }
        // back in the caller (hooked and the dispatch table are as they were)
        f = &th->frames[th->frames.size - 1];
        cl = f->cl;
        pc = f->pc;
        R = th->stack + f->base;
        {
          const Proto *cp = cl->proto;
          K = cp->consts;
          IC = cp->caches;
          code = cp->code;
        }
        if (ret >= 0) R[ret] = std::move(rv);
        th->top = f->top;
        break;
      }
      END_OP
      L_Closure: do { {
        Proto *np = cl->proto->protos[ip->bx()];
        Closure *nc = closure_new(ss, np);
        Value v = Value::object(OT_CLOSURE, nc);
        for (uint32_t k = 0; k < np->ncells; ++k) {
          const CellDesc &d = np->cells[k];
          Cell *c = d.from_local ? open_cell(th, f->base + d.index) : cl->cells[d.index];
          incref(c);
          nc->cells[k] = c;
        }
        const uint32_t first = ip->a + 1u + (ip->x ? 1u : 0u);
        for (uint32_t k = 0; k < np->ndefaults; ++k) nc->defaults[k] = R[first + k];
        nc->root = cl->root;
        if (ip->x) {  // function[env](...): R[a+1] is the environment
          const Value &env = R[ip->a + 1];
          if (env.type != OT_TABLE && env.type != OT_INSTANCE && env.type != OT_CLASS) {
            SAVE();
            raise(th, "the environment must be a table, an instance or a class");
            FAIL();
          }
          nc->env = weakref_of(env);
        }
        R[ip->a] = std::move(v);
        break;
      }
      END_OP
      L_BindEnv: do { {
        Value fn(R[ip->a]), env(R[ip->b]);
        if (env.type != OT_TABLE && env.type != OT_INSTANCE && env.type != OT_CLASS) {
          SAVE();
          raise(th, "the environment must be a table, an instance or a class");
          FAIL();
        }
        R[ip->a] = bind_env(th, fn, env);
        break;
      }
      END_OP
      L_NewTable: do { R[ip->a] = Value::object(OT_TABLE, table_new(ss, ip->b)); break;
      END_OP
      L_NewArray: do { {
        Array *a = array_new(ss, 0);
        a->items.reserve(ip->b);
        R[ip->a] = Value::object(OT_ARRAY, a);
        break;
      }
      END_OP
      L_Append: do { {
        Array *a = R[ip->a].arr();
        if (a->items.size >= kMaxElements) {
          SAVE();
          raise(th, "array too big");
          FAIL();
        }
        a->items.push(R[ip->b]);
        break;
      }
      END_OP
      L_NewClass: do { {
        SAVE();
        Value base(ip->x & 1 ? R[ip->b] : Value()), attrs(ip->x & 2 ? R[ip->c] : Value()), out;
        if (!make_class(th, (ip->x & 1) ? &base : nullptr, attrs, out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_AddMember: do { {
        SAVE();
        if (R[ip->a].type != OT_CLASS) {
          raise(th, "members can only be added to a class");
          FAIL();
        }
        Value c(R[ip->a]), k(R[ip->b]), v(R[ip->c]), attrs(ip->x & 2 ? R[ip->c + 1] : Value());
        if (!class_new_member(th, c.cls(), k, v, attrs, ip->x & 1, false)) FAIL();
        REFRESH();
        break;
      }
      END_OP
      L_Yield: do { {
        Generator *g = f->gen;
        if (!g) {
          SAVE();
          raise(th, "yield outside a generator");
          FAIL();
        }
        Value rv;
        if (ip->x) rv = R[ip->a];
        const uint32_t base = f->base;
        for (uint32_t k = 0; k < g->nregs; ++k) g->regs[k] = std::move(R[k]);
        // cells of the frame now point into the saved registers
        while (th->open && th->open->slot >= base) {
          Cell *c = th->open;
          th->open = c->next_open;
          c->slot -= base;
          c->loc = g->regs + c->slot;
          c->next_open = g->open_cells;
          g->open_cells = c;
        }
        const uint32_t fidx = th->frames.size - 1;
        g->traps.clear();
        for (uint32_t k = 0; k < th->traps.size; ++k)
          if (th->traps[k].frame == fidx)
            g->traps.push(SavedTrap{uint32_t(th->traps[k].handler - cl->proto->code), th->traps[k].reg});
        pop_frame_traps(th, fidx);
        g->pc = uint32_t(pc - cl->proto->code);
        g->state = GEN_SUSPENDED;
        for (uint32_t k = base; k < f->top; ++k) th->stack[k].set_null();
        th->frames.pop();
        result = std::move(rv);
        ss->cdepth--;
        return EXEC_OK;
      }
      END_OP
      L_Resume: do { {
        SAVE();
        if (R[ip->b].type != OT_GENERATOR) {
          raise(th, "trying to resume a '%s'", type_name(R[ip->b]));
          FAIL();
        }
        Value g(R[ip->b]), out;
        if (!resume_generator(th, g.gen(), out)) FAIL();
        REFRESH();
        R[ip->a] = std::move(out);
        break;
      }
      END_OP
      L_ForEach: do { {
        if (R[ip->a].type == OT_ARRAY) {  // the common loop, as iterate() does it
          Array *arr = R[ip->a].arr();
          const Value &st = R[ip->a + 1];
          const uint32_t n = st.is_null() ? 0 : uint32_t(st.u.i);
          if (n >= arr->items.size) {
            pc += ip->sbx();
            break;
          }
          const Value &item = arr->items[n];
          if (item.type != OT_WEAKREF) {
            R[ip->a + 1].set_int(int32_t(n + 1));
            R[ip->a + 2].set_int(int32_t(n));
            R[ip->a + 3] = item;
            break;
          }
        }
        SAVE();
        Value obj(R[ip->a]), state(R[ip->a + 1]), key, val;
        const int r = iterate(th, obj, state, key, val);
        if (r < 0) FAIL();
        REFRESH();
        if (r == 0) {
          pc += ip->sbx();
          break;
        }
        R[ip->a + 1] = std::move(state);
        R[ip->a + 2] = std::move(key);
        R[ip->a + 3] = std::move(val);
        break;
      }
      END_OP
      L_IfEq: L_IfNe: do { {
        const bool eq = raw_equal(R[ip->b], (ip->x & 1) ? K[ip->c] : R[ip->c]);
        const Instr j = *pc++;
        if ((eq == (Op(ip->op) == Op::IfEq)) == bool(ip->x & 2)) JUMP_BY(j.sbx());
        break;
      }
      END_OP
// integer operands take the short way; anything else the shared code below
#define IF_INT_CMP(REL)                                              \
  {                                                                  \
    const Value &a = R[ip->b];                                       \
    const Value &b = (ip->x & 1) ? K[ip->c] : R[ip->c];              \
    if (LIKELY(a.is_int() && b.is_int())) {                          \
      const Instr j = *pc++;                                         \
      if ((a.u.i REL b.u.i) == bool(ip->x & 2)) JUMP_BY(j.sbx());    \
      DISPATCH();                                                    \
    }                                                                \
    goto if_cmp;                                                     \
  }
      L_IfLt: IF_INT_CMP(<)
      L_IfLe: IF_INT_CMP(<=)
      L_IfGt: IF_INT_CMP(>)
      L_IfGe: IF_INT_CMP(>=)
#undef IF_INT_CMP
      if_cmp: do { {
        const Value &a = R[ip->b];
        const Value &b = (ip->x & 1) ? K[ip->c] : R[ip->c];
        bool res;
        if (LIKELY(a.is_int() && b.is_int())) {
          switch (Op(ip->op)) {
            case Op::IfLt: res = a.u.i < b.u.i; break;
            case Op::IfLe: res = a.u.i <= b.u.i; break;
            case Op::IfGt: res = a.u.i > b.u.i; break;
            default: res = a.u.i >= b.u.i; break;
          }
        } else if (a.is_num() && b.is_num()) {
          const float x = a.num_f(), y = b.num_f();
          switch (Op(ip->op)) {
            case Op::IfLt: res = x < y; break;
            case Op::IfLe: res = x <= y; break;
            case Op::IfGt: res = x > y; break;
            default: res = x >= y; break;
          }
        } else {
          SAVE();
          Value av(a), bv(b);
          int c;
          if (!compare(th, av, bv, c)) FAIL();
          REFRESH();
          switch (Op(ip->op)) {
            case Op::IfLt: res = c < 0; break;
            case Op::IfLe: res = c <= 0; break;
            case Op::IfGt: res = c > 0; break;
            default: res = c >= 0; break;
          }
        }
        const Instr j = *pc++;
        if (res == bool(ip->x & 2)) JUMP_BY(j.sbx());
        break;
      }
      END_OP
      L_Trap: do { th->traps.push(Trap{th->frames.size - 1, pc + ip->sbx(), ip->a}); break;
      END_OP
      L_Untrap: do {
        for (uint32_t k = 0; k < ip->a && th->traps.size; ++k) th->traps.pop();
        break;
      END_OP
      L_Throw: do {
        SAVE();
        raise_value(th, R[ip->a]);
        FAIL();
      END_OP
      L_Close: do {
        if (th->open && th->open->slot >= f->base + ip->a) close_cells(th, f->base + ip->a);
        break;
      END_OP
      L_Base: do {
        if (cl->base)
          R[ip->a] = Value::object(OT_CLASS, cl->base);
        else
          R[ip->a].set_null();
        break;
      END_OP
      L_default: do {
        SAVE();
        raise(th, "invalid instruction");
        FAIL();
      END_OP
  }

  on_error:
    REFRESH();
    SAVE();
    report_error(th);
    if (th->traps.size && th->traps.back().frame >= entry) {
      const Trap t = th->traps.back();
      th->traps.pop();
      while (th->frames.size - 1 > t.frame) drop_frame(th);
      LOAD_FRAME();
      pc = t.handler;
      R[t.reg] = th->lasterror;
      th->top = f->top;
      DISPATCH();
    }
    while (th->frames.size > entry) drop_frame(th);
    ss->cdepth--;
    return EXEC_ERROR;
}

// ---------------------------------------------------------------- generators and threads

bool resume_generator(Thread *th, Generator *g, Value &out) {
  if (g->state == GEN_DEAD) return raise(th, "resuming dead generator");
  if (g->state == GEN_RUNNING) return raise(th, "resuming active generator");
  if (th->frames.size >= kMaxFrames) return raise(th, "stack overflow");
  Closure *cl = g->closure;
  Proto *p = cl->proto;
  const uint32_t slot = th->top;
  if (!stack_grow_to(th, slot + 1 + g->nregs + kStackSlack)) return raise(th, "stack overflow");
  Value *S = th->stack;
  S[slot] = Value::object(OT_GENERATOR, g);
  const uint32_t base = slot + 1;
  for (uint32_t k = 0; k < g->nregs; ++k) S[base + k] = std::move(g->regs[k]);
  while (g->open_cells) {  // ascending order: each goes to the front of the thread's list
    Cell *c = g->open_cells;
    g->open_cells = c->next_open;
    c->slot += base;
    c->loc = S + c->slot;
    c->next_open = th->open;
    th->open = c;
  }
  Frame f;
  f.cl = cl;
  f.nc = nullptr;
  f.pc = p->code + g->pc;
  f.base = base;
  f.top = base + g->nregs;
  f.ret = -1;
  f.flags = F_ENTRY | F_GEN;
  f.nargs = 0;
  f.gen = g;
  th->frames.push(f);
  for (auto &t : g->traps) th->traps.push(Trap{th->frames.size - 1, p->code + t.handler_pc, t.reg});
  g->traps.clear();
  th->top = f.top;
  g->state = GEN_RUNNING;
  const ExecResult r = execute(th, th->frames.size - 1, out);
  set_top(th, slot);
  if (r != EXEC_OK) {
    g->state = GEN_DEAD;
    return false;
  }
  return true;
}

static bool thread_finish(Thread *caller, Thread *t, ExecResult r, Value &out) {
  if (r == EXEC_SUSPENDED) {
    out = t->suspend_value;
    t->suspend_value.set_null();
    return true;
  }
  t->state = SQ_VMSTATE_IDLE;
  set_top(t, t->suspended_slot + 1 < t->top ? t->suspended_slot + 1 : t->top);
  if (r == EXEC_ERROR) {
    caller->lasterror = t->lasterror;
    caller->error_reported = t->error_reported;  // reported once, by the thread
    return false;
  }
  return true;
}

// Starts t's function (stack slot 0) with this + nargs-1 arguments already pushed on t.
bool thread_call(Thread *caller, Thread *t, uint32_t nargs, Value &out) {
  Shared *ss = t->ss;
  t->suspended_slot = 0;
  t->resumable_depth = ss->cdepth + 1;
  t->state = SQ_VMSTATE_RUNNING;
  Value res;
  // an error that ends the thread is reported there, with its own call stack
  const int r = begin_call(t, 0, nargs, -1, F_ENTRY, res, false);
  ExecResult er;
  if (r == CS_FRAME)
    er = execute(t, t->frames.size - 1, res);
  else
    er = r == CS_DONE ? EXEC_OK : EXEC_ERROR;
  if (er == EXEC_OK) out = std::move(res);
  return thread_finish(caller, t, er, out);
}

bool thread_wakeup(Thread *caller, Thread *t, const Value &val, Value &out, bool throw_it) {
  Shared *ss = t->ss;
  if (t->state != SQ_VMSTATE_SUSPENDED || !t->frames.size) return raise(caller, "the thread is not suspended");
  if (throw_it) {
    t->lasterror = val;
    t->throw_on_resume = true;
  } else if (t->wake_ret >= 0) {
    t->stack[t->frames.back().base + uint32_t(t->wake_ret)] = val;
  }
  t->resumable_depth = ss->cdepth + 1;
  t->state = SQ_VMSTATE_RUNNING;
  Value res;
  const ExecResult er = execute(t, t->suspended_entry, res);
  if (er == EXEC_OK) out = std::move(res);
  return thread_finish(caller, t, er, out);
}

}  // namespace sqvm
