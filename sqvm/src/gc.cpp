// Object lifetime: disposal at refcount zero (queued, so long chains never recurse deeply),
// weak references and the cycle collector.
#include "vm.h"

namespace sqvm {

void str_free(Str *s);

static thread_local GcObj *pending = nullptr;  // disposals waiting, linked through gc_next
// True while the loop in dispose() runs. A dispose() reached from inside that loop only queues its
// object and returns, so the outermost call does the freeing.
static thread_local bool draining = false;

// Puts a new object on the shared ring right behind the sentinel head and zeroes its header. The
// count starts at 0, so whoever keeps the object must take the first reference. The head has to be
// linked to itself while the ring is empty, or the neighbour updates here would follow a bad
// pointer.
void gc_link(Shared *ss, GcObj *o, Kind k) {
  o->refs = 0;
  o->kind = k;
  o->gcflags = 0;
  o->spare = 0;
  o->weak = nullptr;
  o->gc_count = 0;
  o->gc_spare = 0;
  GcObj *head = &ss->gc_ring;
  o->gc_prev = head;
  o->gc_next = head->gc_next;
  head->gc_next->gc_prev = o;
  head->gc_next = o;
}

// Leaves the object linked to itself, so the neighbours no longer reach it and its gc_next is free
// to be reused by the pending list.
static void gc_unlink(GcObj *o) {
  o->gc_prev->gc_next = o->gc_next;
  o->gc_next->gc_prev = o->gc_prev;
  o->gc_prev = o->gc_next = o;
}

// Values that are not references come back unchanged. An object has at most one WeakRef, made on
// first request and remembered in o->weak without counting a reference; dispose() resets that
// pointer when the WeakRef itself dies first.
Value weakref_of(const Value &v) {
  if (!v.is_ref()) return v;
  Obj *o = v.u.o;
  if (!o->weak) {
    WeakRef *w = static_cast<WeakRef *>(mem_alloc(sizeof(WeakRef)));
    w->refs = 0;
    w->kind = K_WEAKREF;
    w->gcflags = 0;
    w->spare = 0;
    w->weak = nullptr;
    w->ttype = v.type;
    w->tobj = o;
    o->weak = w;
  }
  return Value::object(OT_WEAKREF, o->weak);
}

// Cuts the link from both sides when the target dies. The WeakRef stays allocated for its
// remaining holders, and its OT_NULL type tells dispose() not to touch the vanished target.
static void kill_weak(Obj *o) {
  if (o->weak) {
    o->weak->ttype = OT_NULL;
    o->weak->tobj = nullptr;
    o->weak = nullptr;
  }
}

// ---------------------------------------------------------------- per-kind traversal

// Calls f(Obj*) for every strong reference the object holds, each exactly once.
template <typename F>
static void visit(GcObj *o, F &&f) {
  // Filters out plain values, whose union holds no object pointer.
  auto val = [&](const Value &v) {
    if (v.type & kRef) f(v.u.o);
  };
  switch (o->kind) {
    case K_TABLE: {
      Table *t = static_cast<Table *>(o);
      for (uint32_t i = 0; i < t->nused; ++i) {
        val(t->entries[i].key);
        val(t->entries[i].val);
      }
      if (t->delegate) f(t->delegate);
      break;
    }
    case K_ARRAY: {
      Array *a = static_cast<Array *>(o);
      for (uint32_t i = 0; i < a->items.size; ++i) val(a->items[i]);
      break;
    }
    case K_CLOSURE: {
      Closure *c = static_cast<Closure *>(o);
      if (c->proto) f(c->proto);
      if (c->base) f(c->base);
      val(c->env);
      val(c->root);
      for (uint32_t i = 0; i < c->ncells; ++i)
        if (c->cells[i]) f(c->cells[i]);
      for (uint32_t i = 0; i < c->ndefaults; ++i) val(c->defaults[i]);
      break;
    }
    case K_NATIVE: {
      NativeClosure *n = static_cast<NativeClosure *>(o);
      for (uint32_t i = 0; i < n->nfree; ++i) val(n->freevars[i]);
      val(n->name);
      val(n->env);
      break;
    }
    case K_GENERATOR: {
      Generator *g = static_cast<Generator *>(o);
      if (g->closure) f(g->closure);
      for (uint32_t i = 0; i < g->nregs; ++i) val(g->regs[i]);
      // The open list owns one reference per cell, which close_cell_list() gives back, so it is
      // counted here besides the references closures hold to the same cells.
      for (Cell *c = g->open_cells; c; c = c->next_open) f(c);
      break;
    }
    case K_THREAD: {
      Thread *t = static_cast<Thread *>(o);
      // Scans the whole capacity rather than stopping at top, matching the range that
      // clear_contents() releases.
      for (uint32_t i = 0; i < t->cap; ++i) val(t->stack[i]);
      val(t->root);
      val(t->lasterror);
      val(t->errhandler);
      val(t->suspend_value);
      val(t->hook);
      for (Cell *c = t->open; c; c = c->next_open) f(c);
      break;
    }
    case K_CLASS: {
      Class *c = static_cast<Class *>(o);
      if (c->base) f(c->base);
      if (c->members) f(c->members);
      for (auto &v : c->fields) val(v);
      for (auto &v : c->field_attrs) val(v);
      for (auto &v : c->shared) val(v);
      for (auto &v : c->shared_attrs) val(v);
      val(c->attrs);
      val(c->ctor);
      break;
    }
    case K_INSTANCE: {
      Instance *in = static_cast<Instance *>(o);
      if (in->cls) f(in->cls);
      for (uint32_t i = 0; i < in->nfields; ++i) val(in->fields[i]);
      break;
    }
    case K_USERDATA: {
      UserData *u = static_cast<UserData *>(o);
      if (u->delegate) f(u->delegate);
      break;
    }
    case K_CELL: {
      Cell *c = static_cast<Cell *>(o);
      // Only the cell's own storage is reported, not *loc. While a cell is open its value sits in
      // a stack or register array that the owner's case already covers, and counting it twice
      // would make a live object look like garbage.
      val(c->closed);
      break;
    }
    default: break;
  }
}

// Points open cells at their own storage, copying the current value in.
static void close_cell_list(Cell *c) {
  while (c) {
    // Read first, because next_open is reset below and the decref may free the cell.
    Cell *next = c->next_open;
    // The value is copied before loc moves. Closures that still share the cell then keep reading
    // the same value after the stack slot is gone.
    c->closed = *c->loc;
    c->loc = &c->closed;
    c->next_open = nullptr;
    decref(c);
    c = next;
  }
}

// Nulls the field before giving up the reference, so code run by the decref cannot find a stale
// pointer there, and a second drop() does nothing.
template <typename T>
static void drop(T *&p) {
  if (p) {
    T *q = p;
    p = nullptr;
    decref(q);
  }
}

// Releases every reference the object holds, leaving an empty shell.
static void clear_contents(GcObj *o) {
  // Must be harmless when repeated: objects from free_set() pass through here once while pinned
  // and again from dispose(). Array lengths such as ncells and ndefaults stay untouched, since
  // free_shell() needs them to compute sizes.
  switch (o->kind) {
    case K_TABLE: {
      Table *t = static_cast<Table *>(o);
      table_clear(t);
      drop(t->delegate);
      break;
    }
    case K_ARRAY: static_cast<Array *>(o)->items.release(); break;
    case K_CLOSURE: {
      Closure *c = static_cast<Closure *>(o);
      drop(c->proto);
      drop(c->base);
      c->env.set_null();
      c->root.set_null();
      for (uint32_t i = 0; i < c->ncells; ++i) drop(c->cells[i]);
      for (uint32_t i = 0; i < c->ndefaults; ++i) c->defaults[i].set_null();
      break;
    }
    case K_NATIVE: {
      NativeClosure *n = static_cast<NativeClosure *>(o);
      for (uint32_t i = 0; i < n->nfree; ++i) n->freevars[i].set_null();
      n->name.set_null();
      n->env.set_null();
      break;
    }
    case K_GENERATOR: {
      Generator *g = static_cast<Generator *>(o);
      // The list is detached and its cells closed before the registers are nulled; in the other
      // order, closures that captured these registers would copy null.
      Cell *cells = g->open_cells;
      g->open_cells = nullptr;
      close_cell_list(cells);
      for (uint32_t i = 0; i < g->nregs; ++i) g->regs[i].set_null();
      drop(g->closure);
      // With its closure gone the generator cannot run again; resume_generator() checks this state
      // before it touches the closure.
      g->state = GEN_DEAD;
      break;
    }
    case K_THREAD: {
      Thread *t = static_cast<Thread *>(o);
      // Same order as for generators: cells take their values out of the stack before it is wiped.
      Cell *cells = t->open;
      t->open = nullptr;
      close_cell_list(cells);
      for (uint32_t i = 0; i < t->cap; ++i) t->stack[i].set_null();
      t->top = 0;
      t->frames.clear();
      t->traps.clear();
      t->root.set_null();
      t->lasterror.set_null();
      t->errhandler.set_null();
      t->suspend_value.set_null();
      t->hook.set_null();
      break;
    }
    case K_CLASS: {
      Class *c = static_cast<Class *>(o);
      drop(c->base);
      drop(c->members);
      c->fields.clear();
      c->field_attrs.clear();
      c->shared.clear();
      c->shared_attrs.clear();
      c->attrs.set_null();
      c->ctor.set_null();
      break;
    }
    case K_INSTANCE: {
      Instance *in = static_cast<Instance *>(o);
      for (uint32_t i = 0; i < in->nfields; ++i) in->fields[i].set_null();
      drop(in->cls);
      break;
    }
    case K_USERDATA: drop(static_cast<UserData *>(o)->delegate); break;
    case K_CELL: {
      Cell *c = static_cast<Cell *>(o);
      c->closed.set_null();
      break;
    }
    default: break;
  }
}

// Runs the release hook and frees the memory of a cleared object.
static void free_shell(GcObj *o) {
  // Does nothing after dispose(), which has already cut the weak link, but shared_destroy() comes
  // here directly.
  kill_weak(o);
  switch (o->kind) {
    case K_TABLE: {
      Table *t = static_cast<Table *>(o);
      table_clear(t);
      drop(t->delegate);
      mem_free(t, sizeof(Table));
      break;
    }
    case K_ARRAY: {
      Array *a = static_cast<Array *>(o);
      a->items.~Vec<Value>();
      mem_free(a, sizeof(Array));
      break;
    }
    case K_CLOSURE: {
      Closure *c = static_cast<Closure *>(o);
      c->env.~Value();
      c->root.~Value();
      for (uint32_t i = 0; i < c->ndefaults; ++i) c->defaults[i].~Value();
      // Defaults and cell pointers are part of the closure's own block, so the size is rebuilt
      // from the counts. With 2 defaults and 3 cells it is sizeof(Closure) + 2 * sizeof(Value) + 3
      // * sizeof(Cell *).
      mem_free(c, sizeof(Closure) + c->ndefaults * sizeof(Value) + c->ncells * sizeof(Cell *));
      break;
    }
    case K_NATIVE: {
      NativeClosure *n = static_cast<NativeClosure *>(o);
      for (uint32_t i = 0; i < n->nfree; ++i) n->freevars[i].~Value();
      n->name.~Value();
      n->env.~Value();
      if (n->typemask) mem_free(n->typemask, n->ntypes * sizeof(uint32_t));
      mem_free(n, sizeof(NativeClosure) + n->nfree * sizeof(Value));
      break;
    }
    case K_GENERATOR: {
      Generator *g = static_cast<Generator *>(o);
      for (uint32_t i = 0; i < g->nregs; ++i) g->regs[i].~Value();
      mem_free(g->regs, g->nregs * sizeof(Value));
      g->traps.~Vec<SavedTrap>();
      mem_free(g, sizeof(Generator));
      break;
    }
    case K_THREAD: {
      Thread *t = static_cast<Thread *>(o);
      // The hook runs while the Thread block still exists, but its stack and saved values are
      // already null.
      if (t->releasehook) t->releasehook(t->foreign, 0);
      for (uint32_t i = 0; i < t->cap; ++i) t->stack[i].~Value();
      mem_free(t->stack, t->cap * sizeof(Value));
      t->frames.~Vec<Frame>();
      t->traps.~Vec<Trap>();
      t->root.~Value();
      t->lasterror.~Value();
      t->errhandler.~Value();
      t->suspend_value.~Value();
      t->hook.~Value();
      mem_free(t, sizeof(Thread));
      break;
    }
    case K_CLASS: {
      Class *c = static_cast<Class *>(o);
      c->fields.~Vec<Value>();
      c->field_attrs.~Vec<Value>();
      c->shared.~Vec<Value>();
      c->shared_attrs.~Vec<Value>();
      c->shared_static.~Vec<uint8_t>();
      c->attrs.~Value();
      c->ctor.~Value();
      mem_free(c, sizeof(Class));
      break;
    }
    case K_INSTANCE: {
      Instance *in = static_cast<Instance *>(o);
      // The host's hook sees the user data before the memory goes; the script fields have already
      // been cleared by then.
      if (in->hook) in->hook(in->up, SQInteger(in->udsize));
      for (uint32_t i = 0; i < in->nfields; ++i) in->fields[i].~Value();
      mem_free(in, sizeof(Instance) + in->nfields * sizeof(Value) + in->udsize);
      break;
    }
    case K_USERDATA: {
      UserData *u = static_cast<UserData *>(o);
      if (u->hook) u->hook(u->data, SQInteger(u->size));
      mem_free(u, sizeof(UserData) + u->size);
      break;
    }
    case K_CELL: {
      Cell *c = static_cast<Cell *>(o);
      c->closed.~Value();
      mem_free(c, sizeof(Cell));
      break;
    }
    default: break;
  }
}

// Protos are not on the ring and are freed at once, not queued. Nested protos therefore recurse
// through decref, as deep as functions are nested in the source.
static void proto_free(Proto *p) {
  for (uint32_t i = 0; i < p->nconsts; ++i) p->consts[i].~Value();
  mem_free(p->consts, p->nconsts * sizeof(Value));
  for (uint32_t i = 0; i < p->nprotos; ++i) decref(p->protos[i]);
  mem_free(p->protos, p->nprotos * sizeof(Proto *));
  for (uint32_t i = 0; i < p->ncells; ++i) decref(p->cells[i].name);
  mem_free(p->cells, p->ncells * sizeof(CellDesc));
  for (uint32_t i = 0; i < p->nlocals; ++i) decref(p->locals[i].name);
  mem_free(p->locals, p->nlocals * sizeof(LocalInfo));
  // Releases one name fewer than there are parameters: with nparams 3, names 0 and 1 are released,
  // yet the array freed below has 3 slots. Writing i + 1 < nparams also keeps nparams 0 from
  // wrapping around.
  for (uint32_t i = 0; i + 1 < p->nparams; ++i) decref(p->param_names[i]);
  mem_free(p->param_names, p->nparams * sizeof(Str *));
  mem_free(p->code, p->ncode * sizeof(Instr));
  // Lines and caches run parallel to the code, one entry per instruction, so both are sized by
  // ncode.
  mem_free(p->lines, p->ncode * sizeof(uint32_t));
  mem_free(p->caches, p->ncode * sizeof(SlotCache));
  if (p->name) decref(p->name);
  if (p->source) decref(p->source);
  mem_free(p, sizeof(Proto));
}

// Entered when the last reference is gone. Strings, weak references and protos are freed on the
// spot; ring objects go through the pending queue. For a chain A -> B -> C, clearing A queues B
// and returns, then the loop clears B, which queues C, so the native stack stays flat.
void dispose(Obj *o) {
  switch (o->kind) {
    case K_STRING:
      kill_weak(o);
      str_free(static_cast<Str *>(o));
      return;
    case K_WEAKREF: {
      WeakRef *w = static_cast<WeakRef *>(o);
      // The target is still alive here, so it must forget this WeakRef, or the next weakref_of()
      // would hand out freed memory.
      if (w->ttype != OT_NULL) w->tobj->weak = nullptr;
      mem_free(w, sizeof(WeakRef));
      return;
    }
    case K_PROTO:
      kill_weak(o);
      proto_free(static_cast<Proto *>(o));
      return;
    default: break;
  }
  GcObj *g = static_cast<GcObj *>(o);
  // Has to precede the queueing, which overwrites gc_next. Weak references are cut now as well, so
  // they read as dead even while the object waits.
  gc_unlink(g);
  kill_weak(g);
  g->gc_next = pending;
  pending = g;
  if (draining) return;
  draining = true;
  while (pending) {
    GcObj *x = pending;
    // Popped before clearing, because clear_contents() may push more objects onto the same list.
    pending = x->gc_next;
    clear_contents(x);
    free_shell(x);
  }
  draining = false;
}

// ---------------------------------------------------------------- cycle collector

static bool is_gc(const Obj *o) { return o->kind >= K_TABLE; }
// Bit in gcflags that says the object is reachable. It means something only during one
// find_garbage() run, which resets it at the start.
enum { GC_MARK = 1 };

// Trial deletion: an object's references minus those from other collectable objects are
// outside references (stacks of the host, the API, the shared state); everything reachable
// from such an object lives, the rest is garbage held only by cycles.
static void find_garbage(Shared *ss, Vec<GcObj *> &garbage) {
  GcObj *head = &ss->gc_ring;
  // Two tables that only hold each other have refs 1 and end at count 0, so both are garbage. If
  // the host also holds the first, it ends at 1 and becomes a root, and the second is saved by
  // marking despite its count of 0.
  for (GcObj *o = head->gc_next; o != head; o = o->gc_next) {
    o->gc_count = int32_t(o->refs);
    o->gcflags &= ~GC_MARK;
  }
  // Needs its own pass: counts must be set for the whole ring first, or a later initialisation
  // would wipe out subtractions already made. Objects waiting in the pending queue are off the
  // ring, so whatever they still hold counts as held from outside.
  for (GcObj *o = head->gc_next; o != head; o = o->gc_next)
    visit(o, [](Obj *c) {
      if (is_gc(c)) static_cast<GcObj *>(c)->gc_count--;
    });
  Vec<GcObj *> work;
  for (GcObj *o = head->gc_next; o != head; o = o->gc_next)
    if (o->gc_count > 0) {
      o->gcflags |= GC_MARK;
      work.push(o);
    }
  // An explicit work list replaces recursion, so long chains cannot exhaust the native stack.
  // Marking at the push keeps an object from being queued twice.
  while (!work.empty()) {
    GcObj *o = work.back();
    work.pop();
    visit(o, [&](Obj *c) {
      // Weak references fail the is_gc() test and are not followed to their targets, so a weak
      // link alone keeps nothing alive.
      if (is_gc(c) && !(c->gcflags & GC_MARK)) {
        c->gcflags |= GC_MARK;
        work.push(static_cast<GcObj *>(c));
      }
    });
  }
  for (GcObj *o = head->gc_next; o != head; o = o->gc_next)
    if (!(o->gcflags & GC_MARK)) garbage.push(o);
}

// Frees the given objects: pinned while their contents are released, then unpinned.
static void free_set(Vec<GcObj *> &set) {
  // The pin keeps a member from being disposed while the set still points to it. In a two-object
  // cycle both counts go from 1 to 2, clearing brings them back to 1, and the final decref reaches
  // 0 and frees them.
  for (GcObj *o : set) o->refs++;
  for (GcObj *o : set) clear_contents(o);
  for (GcObj *o : set) decref(o);
}

// Without an output value the garbage is freed; with one it is handed back alive in an array, or
// as null if there is none. The result counts cells too, so it can exceed the array's length: a
// closure stored in the cell it captures gives 2, but one array item.
int32_t collect_garbage(Shared *ss, Value *unreachable) {
  Vec<GcObj *> garbage;
  find_garbage(ss, garbage);
  const int32_t n = int32_t(garbage.size);
  if (unreachable) {
    if (n == 0) {
      unreachable->set_null();
      return 0;
    }
    Array *a = array_new(ss, 0);
    *unreachable = Value::object(OT_ARRAY, a);
    // Indexed by kind, so the order must follow the Kind enum. The leading zeros fill the kinds
    // below K_TABLE, which do not appear on the ring.
    static const uint32_t types[] = {0, 0, 0, OT_TABLE, OT_ARRAY, OT_CLOSURE, OT_NATIVECLOSURE, OT_GENERATOR,
                                     OT_USERDATA, OT_THREAD, OT_CLASS, OT_INSTANCE, OT_OUTER};
    for (GcObj *o : garbage)
      if (o->kind != K_CELL) a->items.push(Value::object(types[o->kind], o));
    return n;
  }
  free_set(garbage);
  return n;
}

// Frees everything the VM still owns (sq_close of the main VM).
void shared_destroy(Shared *ss) {
  ss->closing = true;
  // The shared state's own references go first; otherwise they would count as outside references
  // and keep their objects alive through the collection.
  ss->registry.set_null();
  ss->consts.set_null();
  ss->refs.set_null();
  ss->errhandler.set_null();
  for (auto &d : ss->delegates) d.set_null();
  collect_garbage(ss, nullptr);
  // Whatever is left is held from outside (leaked handles): free it regardless.
  Vec<GcObj *> rest;
  GcObj *head = &ss->gc_ring;
  for (GcObj *o = head->gc_next; o != head; o = o->gc_next) rest.push(o);
  // Pinned so that clearing one object cannot dispose of another that the list still names.
  // Contents are cleared for the whole list before the first free, so no remaining object refers
  // to freed memory.
  for (GcObj *o : rest) o->refs++;
  for (GcObj *o : rest) clear_contents(o);
  for (GcObj *o : rest) {
    // Without this, unlinking a neighbour later would write into the block freed below. The count
    // is ignored here, as outside holders still have their references.
    gc_unlink(o);
    free_shell(o);
  }
  for (auto *&s : ss->mm_names) s = nullptr;
  if (ss->scratch) mem_free(ss->scratch, ss->scratch_size);
  // Comes after the objects, because clearing tables and freeing protos above still releases
  // strings.
  strtable_free_all(ss->strings);
  ss->~Shared();
  mem_free(ss, sizeof(Shared));
}

}  // namespace sqvm
