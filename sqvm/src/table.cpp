// Tables: the insertion-ordered hash table with integer and interned-string fast paths; arrays.
#include <cmath>

#include "vm.h"

namespace sqvm {

// Finds, adds, removes and walks table entries by pairing an array of entries in insertion order
// with an open-addressed index of entry positions that has twice as many slots. A lookup masks the
// key's hash and probes linearly until a match or a negative slot; the index is at most half full,
// so the probe ends. Removal leaves a dead entry with a null key, which keeps probe chains whole
// until a rebuild drops it.
uint32_t value_hash(const Value &v) {
  switch (v.type) {
    case OT_STRING: return v.str()->hash;
    case OT_INTEGER:
    // Bools and integers hash alike, so true and 1 share a probe chain and key_equal tells them
    // apart by type. The odd multiplier spreads neighbours: with 8 index slots, keys 0 to 3 start
    // at slots 0 to 3.
    case OT_BOOL: return uint32_t(v.u.i) * 2654435761u;
    case OT_FLOAT: {
      uint32_t bits;
      float f = v.u.f == 0.0f ? 0.0f : v.u.f;  // -0.0 and 0.0 are the same key
      memcpy(&bits, &f, 4);
      return (bits ^ 0x5bd1e995u) * 2654435761u;
    }
    default: {
      // Alignment makes the lowest address bits vary little, so they are shifted out before the
      // halves are mixed.
      const uint64_t p = uint64_t(reinterpret_cast<uintptr_t>(v.u.p)) >> 4;
      return uint32_t(p ^ (p >> 32)) * 2654435761u;
    }
  }
}

// Keys are equal when type and payload are: 1 and 1.0 are different keys.
bool key_equal(const Value &a, const Value &b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case OT_INTEGER:
    case OT_BOOL: return a.u.i == b.u.i;
    case OT_FLOAT: return a.u.f == b.u.f;
    default: return a.u.p == b.u.p;
  }
}

// Entries and index share one block: c entries, then 2c index slots.
static size_t block_size(uint32_t c) { return size_t(c) * (sizeof(TEntry) + 2 * sizeof(int32_t)); }
static TEntry *block_alloc(uint32_t c, int32_t **index) {
  TEntry *e = static_cast<TEntry *>(mem_alloc(block_size(c)));
  *index = reinterpret_cast<int32_t *>(e + c);
  // Bytes of 0xFF make each slot -1, which lookups read as empty. The entries are still raw
  // memory: the caller has to construct or relocate values into all c of them.
  memset(*index, 0xFF, sizeof(int32_t) * c * 2);
  return e;
}

Table *table_new(Shared *ss, uint32_t capacity) {
  Table *t = static_cast<Table *>(mem_alloc(sizeof(Table)));
  t->entries = nullptr;
  t->index = nullptr;
  t->nused = t->cap = t->mask = t->count = 0;
  t->delegate = nullptr;
  t->ss = ss;
  gc_link(ss, t, K_TABLE);
  if (capacity) {
    if (capacity > kMaxElements) capacity = kMaxElements;
    // The entry capacity is a power of two so that the index size minus one works as a mask:
    // capacity 5 gives c = 8, 16 slots and mask 15.
    uint32_t c = 4;
    while (c < capacity) c *= 2;
    t->entries = block_alloc(c, &t->index);
    for (uint32_t i = 0; i < c; ++i) new (&t->entries[i]) TEntry();
    t->cap = c;
    t->mask = c * 2 - 1;
  }
  return t;
}

TEntry *table_find(Table *t, const Value &key) {
  // A table without a block has mask 0 and a null index, so this test must precede any probe.
  if (!t->mask) return nullptr;
  if (key.type == OT_STRING) return table_find_str(t, key.str());
  uint32_t h = value_hash(key) & t->mask;
  for (;;) {
    const int32_t e = t->index[h];
    if (e < 0) return nullptr;
    TEntry *en = &t->entries[e];
    if (key_equal(en->key, key)) return en;
    h = (h + 1) & t->mask;
  }
}

TEntry *table_find_str(Table *t, Str *key) {
  if (!t->mask) return nullptr;
  uint32_t h = key->hash & t->mask;
  for (;;) {
    const int32_t e = t->index[h];
    if (e < 0) return nullptr;
    TEntry *en = &t->entries[e];
    if (en->key.u.o == key && en->key.type == OT_STRING) return en;
    h = (h + 1) & t->mask;
  }
}

// Rebuilds with room for at least `need` entries, dropping deleted ones (order kept).
static void table_rebuild(Table *t, uint32_t need) {
  uint32_t c = 4;
  while (c < need) c *= 2;
  int32_t *nindex;
  TEntry *ne = block_alloc(c, &nindex);
  uint32_t n = 0;
  for (uint32_t i = 0; i < t->nused; ++i) {
    TEntry &e = t->entries[i];
    if (e.key.type != OT_NULL) {
      // The bytes move with their references, so no count changes and the old copy must not be
      // destroyed.
      memcpy(static_cast<void *>(&ne[n]), static_cast<void *>(&e), sizeof(TEntry));  // relocate
      ++n;
    } else {
      e.val.~Value();
    }
  }
  // Spare entries must hold constructed nulls, because table_set assigns over them and assignment
  // releases the previous value.
  for (uint32_t i = n; i < c; ++i) new (&ne[i]) TEntry();
  // entries beyond nused were empty values: nothing to release
  if (t->entries) mem_free(t->entries, block_size(t->cap));
  t->entries = ne;
  t->cap = c;
  t->nused = n;
  t->mask = c * 2 - 1;
  t->index = nindex;
  // Positions have shifted, so the index is refilled from scratch; live keys are distinct and need
  // no comparison.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t h = value_hash(ne[i].key) & t->mask;
    while (t->index[h] >= 0) h = (h + 1) & t->mask;
    t->index[h] = int32_t(i);
  }
}

void table_set(Table *t, const Value &key, const Value &val) {
  TEntry *e = table_find(t, key);
  if (e) {
    e->val = val;
    return;
  }
  if (t->nused == t->cap) {
    Value k(key), v(val);  // key or val may live in this table
    // Doubles only when live entries would pass half the capacity. With cap 8, a count of 3
    // rebuilds at 8 and reclaims five dead entries, while a count of 4 grows to 16.
    table_rebuild(t, t->count + 1 > t->cap / 2 ? t->cap * 2 : t->cap);
    TEntry &ne = t->entries[t->nused];
    ne.key = std::move(k);
    ne.val = std::move(v);
  } else {
    TEntry &ne = t->entries[t->nused];
    ne.key = key;
    ne.val = val;
  }
  uint32_t h = value_hash(key) & t->mask;
  while (t->index[h] >= 0) h = (h + 1) & t->mask;
  t->index[h] = int32_t(t->nused);
  ++t->nused;
  ++t->count;
}

bool table_remove(Table *t, const Value &key, Value *old) {
  TEntry *e = table_find(t, key);
  if (!e) return false;
  Value k = std::move(e->key);  // the index slot stays, pointing at a dead entry
  Value v = std::move(e->val);
  // The count drops before k and v are released on return, so code run by their disposal sees the
  // entry already gone.
  --t->count;
  if (old) *old = std::move(v);
  return true;
}

void table_clear(Table *t) {
  // Release through temporaries: releasing may free objects that point back at this table.
  TEntry *es = t->entries;
  const uint32_t n = t->nused, cap = t->cap;
  t->entries = nullptr;
  t->index = nullptr;
  t->nused = t->cap = t->mask = t->count = 0;
  for (uint32_t i = 0; i < n; ++i) es[i].~TEntry();
  for (uint32_t i = n; i < cap; ++i) es[i].~TEntry();
  if (es) mem_free(es, block_size(cap));
}

// Shallow copy: keys and values are shared, order is kept and dead entries are left behind. The
// delegate is shared too, under its own reference.
Table *table_clone(Table *t) {
  Table *n = table_new(t->ss, t->count);
  for (uint32_t i = 0; i < t->nused; ++i)
    if (t->entries[i].key.type != OT_NULL) table_set(n, t->entries[i].key, t->entries[i].val);
  if (t->delegate) {
    n->delegate = t->delegate;
    incref(t->delegate);
  }
  return n;
}

// Scans from *pos past dead entries. At the end it returns false and leaves pos, key and val
// untouched.
bool table_next(Table *t, uint32_t *pos, Value *key, Value *val) {
  for (uint32_t i = *pos; i < t->nused; ++i) {
    TEntry &e = t->entries[i];
    if (e.key.type == OT_NULL) continue;
    if (key) *key = e.key;
    if (val) *val = e.val;
    *pos = i;
    return true;
  }
  return false;
}

Array *array_new(Shared *ss, uint32_t size) {
  Array *a = static_cast<Array *>(mem_alloc(sizeof(Array)));
  // The memory comes from mem_alloc, so the vector is constructed in place before use.
  new (&a->items) Vec<Value>();
  gc_link(ss, a, K_ARRAY);
  if (size) a->items.resize(size);
  return a;
}

}  // namespace sqvm
