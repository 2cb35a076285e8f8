// Functions: compiled prototypes, script and native closures, cells, generators and userdata.
#include "vm.h"

namespace sqvm {

// Allocates the function-like objects and brings them to a valid empty state; filling them in is
// left to the callers. Variable-sized parts mostly live in the same block behind the header, so
// their pointers are computed from the object's own address. A prototype is zeroed instead of
// built field by field, and unlike the other objects here it is not passed to gc_link.
Proto *proto_new(Shared *) {
  Proto *p = static_cast<Proto *>(mem_alloc(sizeof(Proto)));
  memset(static_cast<void *>(p), 0, sizeof(Proto));
  p->kind = K_PROTO;
  return p;
}

Closure *closure_new(Shared *ss, Proto *p) {
  // Room for the defaults and cell pointers follows the header, with sizes taken from the
  // prototype: 2 defaults and 3 cells add two Values and then three pointers.
  const size_t size = sizeof(Closure) + p->ndefaults * sizeof(Value) + p->ncells * sizeof(Cell *);
  Closure *c = static_cast<Closure *>(mem_alloc(size));
  gc_link(ss, c, K_CLOSURE);
  c->proto = p;
  incref(p);
  c->base = nullptr;
  new (&c->env) Value();
  new (&c->root) Value();
  c->ndefaults = p->ndefaults;
  c->ncells = p->ncells;
  c->defaults = reinterpret_cast<Value *>(c + 1);
  for (uint32_t i = 0; i < c->ndefaults; ++i) new (&c->defaults[i]) Value();
  c->cells = reinterpret_cast<Cell **>(c->defaults + c->ndefaults);
  // Cells start as null pointers, so whoever creates the closure must fill them before its code
  // uses them.
  for (uint32_t i = 0; i < c->ncells; ++i) c->cells[i] = nullptr;
  return c;
}

NativeClosure *native_new(Shared *ss, SQFUNCTION fn, uint32_t nfree) {
  NativeClosure *n = static_cast<NativeClosure *>(mem_alloc(sizeof(NativeClosure) + nfree * sizeof(Value)));
  gc_link(ss, n, K_NATIVE);
  n->fn = fn;
  n->nfree = nfree;
  n->freevars = reinterpret_cast<Value *>(n + 1);
  for (uint32_t i = 0; i < nfree; ++i) new (&n->freevars[i]) Value();
  n->nparamscheck = 0;
  n->typemask = nullptr;
  n->ntypes = 0;
  new (&n->name) Value();
  new (&n->env) Value();
  return n;
}

Cell *cell_new(Shared *ss) {
  Cell *c = static_cast<Cell *>(mem_alloc(sizeof(Cell)));
  gc_link(ss, c, K_CELL);
  new (&c->closed) Value();
  // A new cell points at its own storage, which means it starts out closed.
  c->loc = &c->closed;
  c->next_open = nullptr;
  c->slot = 0;
  return c;
}

Generator *generator_new(Shared *ss, Closure *cl, const Value *args, uint32_t nregs) {
  Generator *g = static_cast<Generator *>(mem_alloc(sizeof(Generator)));
  gc_link(ss, g, K_GENERATOR);
  g->closure = cl;
  incref(cl);
  const uint32_t n = cl->proto->maxregs;
  // The registers get their own allocation, sized by the prototype and not by the arguments; those
  // past nregs start as null.
  g->regs = static_cast<Value *>(mem_alloc(n * sizeof(Value)));
  g->nregs = n;
  for (uint32_t i = 0; i < n; ++i) new (&g->regs[i]) Value(i < nregs ? args[i] : Value());
  g->pc = 0;
  g->open_cells = nullptr;
  new (&g->traps) Vec<SavedTrap>();
  g->state = GEN_SUSPENDED;
  return g;
}

UserData *userdata_new(Shared *ss, uint32_t size) {
  UserData *u = static_cast<UserData *>(mem_alloc(sizeof(UserData) + size));
  gc_link(ss, u, K_USERDATA);
  u->delegate = nullptr;
  u->typetag = nullptr;
  u->hook = nullptr;
  u->size = size;
  u->spare = 0;
  if (size) memset(u->data, 0, size);
  return u;
}

}  // namespace sqvm
