// Heap objects of the VM: strings, tables, arrays, functions, classes, instances, cells, userdata, weak refs.
#pragma once

#include "value.h"

namespace sqvm {

struct Shared;
struct Instr;

// ---------------------------------------------------------------- strings

// Immutable, interned: two strings with the same bytes are the same object, so string keys
// compare by pointer. chars holds len bytes plus a terminating 0.
struct Str : Obj {
  uint32_t hash;
  uint32_t len;
  Str *next;       // chain of the intern table bucket
  Shared *owner;   // whose intern table holds it
  char chars[1];
};

Str *str_new(Shared *ss, const char *s, size_t len);  // interned (new or existing), refs not taken
// A string of len bytes to fill in (chars[len] is 0 already), then interned: the result is fresh or,
// when an equal string exists, that one (fresh is freed).
Str *str_alloc(Shared *ss, size_t len);
Str *str_intern(Str *fresh);
inline Str *str_new(Shared *ss, const char *s) { return str_new(ss, s, strlen(s)); }
uint32_t str_hash(const char *s, size_t len);
Value str_value(Shared *ss, const char *s, size_t len);
inline Value str_value(Shared *ss, const char *s) { return str_value(ss, s, strlen(s)); }

// The intern table: buckets of chains, resized to keep chains short.
struct StrTable {
  Str **buckets = nullptr;
  uint32_t nbuckets = 0;
  uint32_t count = 0;
};
void strtable_init(StrTable &t);
void strtable_free_all(StrTable &t);
void strtable_remove(StrTable &t, Str *s);

// ---------------------------------------------------------------- weak references

// Points at target without owning it; target is set to null when the object dies.
// An object has at most one weak reference (Obj::weak), shared by everyone who asks.
struct WeakRef : Obj {
  uint32_t ttype;  // OT_NULL once the target died
  Obj *tobj;       // not counted
};
Value weakref_of(const Value &v);  // null/bool/numbers/userpointers return themselves
// The value a weak reference stands for (null once the target died).
inline Value weak_target(const Value &w) {
  const WeakRef *wr = w.weak();
  if (wr->ttype == OT_NULL) return Value();
  return Value::object(wr->ttype, wr->tobj);
}

// ---------------------------------------------------------------- tables

struct TEntry {
  Value key;  // null marks a deleted entry
  Value val;
};

// Insertion-ordered hash table: entries are dense in insertion order (deleted ones keep their
// place with a null key until the next rebuild); index holds entry numbers (-1 = empty slot),
// probed linearly from the key's hash. Index size is a power of two >= 2 * capacity.
struct Table : GcObj {
  TEntry *entries;
  int32_t *index;
  uint32_t nused;   // entries in use, deleted ones included
  uint32_t cap;     // entries allocated
  uint32_t mask;    // index size - 1 (0 when nothing is allocated)
  uint32_t count;   // live entries
  Table *delegate;  // strong
  Shared *ss;
};

Table *table_new(Shared *ss, uint32_t capacity = 0);
TEntry *table_find(Table *t, const Value &key);
TEntry *table_find_str(Table *t, Str *key);
// Value of key or nullptr; the returned pointer is valid until the table changes.
inline Value *table_get(Table *t, const Value &key) {
  TEntry *e = table_find(t, key);
  return e ? &e->val : nullptr;
}
// Sets (creating if needed). Key must not be null or NaN.
void table_set(Table *t, const Value &key, const Value &val);
bool table_remove(Table *t, const Value &key, Value *old = nullptr);
void table_clear(Table *t);
Table *table_clone(Table *t);
// Iteration by entry number: returns the next live entry at or after *pos, or false.
bool table_next(Table *t, uint32_t *pos, Value *key, Value *val);
uint32_t value_hash(const Value &v);
bool key_equal(const Value &a, const Value &b);

// ---------------------------------------------------------------- arrays

// Dense sequence: every element in [0, items.size) is a live value (null included).
struct Array : GcObj {
  Vec<Value> items;
};
Array *array_new(Shared *ss, uint32_t size = 0);

// ---------------------------------------------------------------- functions

// How a function captures one free variable when its closure is made.
struct CellDesc {
  Str *name;
  uint16_t index;     // register of the enclosing function, or its cell number
  bool from_local;    // true: a local of the enclosing function
};

struct LocalInfo {
  Str *name;
  uint32_t start_pc;  // first instruction where the local is live
  uint32_t end_pc;    // one past the last
  uint16_t reg;
};

// What a named lookup found last time (entry number in a table), checked before use: a hint only.
struct SlotCache {
  const Table *t;
  uint32_t idx;
  uint32_t spare;
};

// Compiled function: immutable after compilation (but for the lookup caches); owns its constants and
// nested functions.
struct Proto : Obj {
  Instr *code;
  uint32_t *lines;  // source line of each instruction
  SlotCache *caches;  // one per instruction (used by named gets, sets and calls)
  uint32_t ncode;
  Value *consts;
  uint32_t nconsts;
  Proto **protos;
  uint32_t nprotos;
  CellDesc *cells;
  uint16_t ncells;
  uint16_t nparams;    // including this
  uint16_t ndefaults;  // trailing parameters with defaults
  uint16_t maxregs;
  LocalInfo *locals;
  uint32_t nlocals;
  bool varargs;
  bool generator;
  Str *name;    // may be null
  Str *source;  // may be null
  Str **param_names;  // nparams - 1 names (this excluded)
};
Proto *proto_new(Shared *ss);

// A free variable: open while its local lives on a stack (loc points at the stack slot or,
// for a suspended generator, at its saved registers), closed once it holds its own value.
// The list of open cells holds a reference to each of them.
struct Cell : GcObj {
  Value *loc;
  Value closed;
  Cell *next_open;  // list of the owner's open cells, highest slot first
  uint32_t slot;    // stack slot (or saved-register number) while open
};

// Script closure. cells and defaults are allocated right behind the object.
struct Closure : GcObj {
  Proto *proto;   // strong
  Class *base;    // strong: the base class of the class the function is a method of, for `base`
  Value env;      // a weak reference (bindenv) or null
  Value root;     // explicit root table (setroot) or null for the VM's
  Cell **cells;
  Value *defaults;
  uint16_t ncells;
  uint16_t ndefaults;
};
Closure *closure_new(Shared *ss, Proto *p);

// C function with its free variables (behind the object, pushed above the arguments on each call)
// and the parameter check that runs before it.
struct NativeClosure : GcObj {
  SQFUNCTION fn;
  Value *freevars;
  uint32_t nfree;
  int32_t nparamscheck;  // 0: none, >0 exact, <0 at least -n
  uint32_t *typemask;    // one mask of raw type bits per checked parameter
  uint32_t ntypes;
  Value name;
  Value env;  // weak reference or null
};
NativeClosure *native_new(Shared *ss, SQFUNCTION fn, uint32_t nfree);

// Generator: a suspended frame with its own copy of the registers.
enum GenState : uint8_t { GEN_SUSPENDED, GEN_RUNNING, GEN_DEAD };
struct SavedTrap {
  uint32_t handler_pc;
  uint16_t reg;
};
struct Generator : GcObj {
  Closure *closure;  // strong
  Value *regs;       // proto->maxregs saved registers
  uint32_t nregs;
  uint32_t pc;
  Cell *open_cells;  // cells pointing into regs while suspended
  Vec<SavedTrap> traps;
  GenState state;
};

// ---------------------------------------------------------------- classes

// Member descriptor kept in Class::members: field index (per-instance) or shared index.
inline int32_t member_tag(bool shared, uint32_t idx) { return int32_t(idx << 1) | (shared ? 1 : 0); }
inline bool member_shared(int32_t tag) { return tag & 1; }
inline uint32_t member_index(int32_t tag) { return uint32_t(tag) >> 1; }

// Class: members maps each key to a member tag; fields are copied into every instance,
// shared members (methods and statics) live here. locked once an instance exists.
struct Class : GcObj {
  Class *base;  // strong
  Table *members;
  Vec<Value> fields;       // default values of the per-instance fields
  Vec<Value> field_attrs;
  Vec<Value> shared;       // methods and statics
  Vec<Value> shared_attrs;
  Vec<uint8_t> shared_static;
  Value attrs;
  Value ctor;  // cached "constructor" member
  SQUserPointer typetag;
  SQRELEASEHOOK hook;
  uint32_t udsize;
  uint32_t mm_mask;  // bit per metamethod the class defines
  bool locked;
  Shared *ss;
};

// Instance of a class locked at creation: fields has exactly the class's field count then.
struct Instance : GcObj {
  Class *cls;  // strong
  SQUserPointer up;
  SQRELEASEHOOK hook;
  uint32_t nfields;
  uint32_t udsize;
  Value *fields;  // behind the object, then udsize bytes of user data
};

// ---------------------------------------------------------------- userdata

// Host memory block of `size` bytes owned by the VM; the release hook sees it before it is freed.
struct UserData : GcObj {
  Table *delegate;  // strong
  SQUserPointer typetag;
  SQRELEASEHOOK hook;
  uint32_t size;
  uint32_t spare;
  alignas(16) unsigned char data[1];
};

}  // namespace sqvm
