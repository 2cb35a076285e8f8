// Script values: the 16-byte tagged value, the header of every heap object and reference counting.
#pragma once

#include <cstdint>
#include <cstring>

#include "mem.h"

namespace sqvm {

#define SQVM_INLINE __attribute__((always_inline)) inline

enum Kind : uint8_t {
  K_STRING,
  K_WEAKREF,
  K_PROTO,
  // collectable kinds (GcObj) from here on
  K_TABLE,
  K_ARRAY,
  K_CLOSURE,
  K_NATIVE,
  K_GENERATOR,
  K_USERDATA,
  K_THREAD,
  K_CLASS,
  K_INSTANCE,
  K_CELL,
};

struct WeakRef;

// Header of every heap object. refs counts the strong references held anywhere (values,
// raw owner pointers documented as strong); the object is disposed when it drops to 0.
struct Obj {
  uint32_t refs;
  Kind kind;
  uint8_t gcflags;
  uint16_t spare;
  WeakRef *weak;  // the object's single weak reference, if one was made
};

// Objects that can take part in reference cycles: linked in their VM's list of all such
// objects (a ring through a sentinel) so the cycle collector can visit them.
struct GcObj : Obj {
  GcObj *gc_prev;
  GcObj *gc_next;
  int32_t gc_count;  // collector scratch
  uint32_t gc_spare;
};

void dispose(Obj *o);  // refs reached 0

SQVM_INLINE void incref(Obj *o) { ++o->refs; }
SQVM_INLINE void decref(Obj *o) {
  if (--o->refs == 0) dispose(o);
}

struct Str;
struct Table;
struct Array;
struct Closure;
struct NativeClosure;
struct Generator;
struct UserData;
struct Thread;
struct Proto;
struct Class;
struct Instance;
struct Cell;

constexpr uint32_t kRef = SQOBJECT_REF_COUNTED;

// A tagged value; the tag is the public type word, so a Value and an HSQOBJECT share a layout.
// Holding a reference-counted value holds one strong reference.
struct Value {
  uint32_t type;
  uint32_t pad_;
  union U {
    int32_t i;
    float f;
    Obj *o;
    void *p;
    uint64_t raw;
  } u;

  Value() : type(OT_NULL), pad_(0) { u.raw = 0; }
  SQVM_INLINE Value(const Value &v) : type(v.type), pad_(0) {
    u.raw = v.u.raw;
    if (type & kRef) ++u.o->refs;
  }
  SQVM_INLINE Value(Value &&v) noexcept : type(v.type), pad_(0) {
    u.raw = v.u.raw;
    v.type = OT_NULL;
    v.u.raw = 0;
  }
  SQVM_INLINE ~Value() {
    if (type & kRef) decref(u.o);
  }
  SQVM_INLINE Value &operator=(const Value &v) {
    if (v.type & kRef) ++v.u.o->refs;
    const uint32_t ot = type;
    Obj *oo = u.o;
    type = v.type;
    u.raw = v.u.raw;
    if (ot & kRef) decref(oo);
    return *this;
  }
  SQVM_INLINE Value &operator=(Value &&v) noexcept {
    if (this != &v) {
      const uint32_t ot = type;
      Obj *oo = u.o;
      type = v.type;
      u.raw = v.u.raw;
      v.type = OT_NULL;
      v.u.raw = 0;
      if (ot & kRef) decref(oo);
    }
    return *this;
  }

  // Constructors for each kind of value.
  static Value integer(int32_t i) {
    Value v;
    v.type = OT_INTEGER;
    v.u.i = i;
    return v;
  }
  static Value real(float f) {
    Value v;
    v.type = OT_FLOAT;
    v.u.f = f;
    return v;
  }
  static Value boolean(bool b) {
    Value v;
    v.type = OT_BOOL;
    v.u.i = b ? 1 : 0;
    return v;
  }
  static Value userpointer(void *p) {
    Value v;
    v.type = OT_USERPOINTER;
    v.u.p = p;
    return v;
  }
  // Takes a new strong reference to o.
  static Value object(uint32_t t, Obj *o) {
    Value v;
    v.type = t;
    v.u.o = o;
    ++o->refs;
    return v;
  }
  SQVM_INLINE void set_null() {
    const uint32_t ot = type;
    Obj *oo = u.o;
    type = OT_NULL;
    u.raw = 0;
    if (ot & kRef) decref(oo);
  }
  SQVM_INLINE void set_int(int32_t i) {
    if (type & kRef) set_null();
    type = OT_INTEGER;
    u.raw = 0;
    u.i = i;
  }
  SQVM_INLINE void set_float(float f) {
    if (type & kRef) set_null();
    type = OT_FLOAT;
    u.raw = 0;
    u.f = f;
  }
  SQVM_INLINE void set_bool(bool b) {
    if (type & kRef) set_null();
    type = OT_BOOL;
    u.raw = 0;
    u.i = b;
  }

  bool is_null() const { return type == OT_NULL; }
  bool is_int() const { return type == OT_INTEGER; }
  bool is_float() const { return type == OT_FLOAT; }
  bool is_num() const { return (type & SQOBJECT_NUMERIC) != 0; }
  bool is_str() const { return type == OT_STRING; }
  bool is_ref() const { return (type & kRef) != 0; }

  Str *str() const { return reinterpret_cast<Str *>(u.o); }
  Table *tab() const { return reinterpret_cast<Table *>(u.o); }
  Array *arr() const { return reinterpret_cast<Array *>(u.o); }
  Closure *clo() const { return reinterpret_cast<Closure *>(u.o); }
  NativeClosure *nat() const { return reinterpret_cast<NativeClosure *>(u.o); }
  Generator *gen() const { return reinterpret_cast<Generator *>(u.o); }
  UserData *ud() const { return reinterpret_cast<UserData *>(u.o); }
  Thread *thr() const { return reinterpret_cast<Thread *>(u.o); }
  Proto *proto() const { return reinterpret_cast<Proto *>(u.o); }
  Class *cls() const { return reinterpret_cast<Class *>(u.o); }
  Instance *inst() const { return reinterpret_cast<Instance *>(u.o); }
  WeakRef *weak() const { return reinterpret_cast<WeakRef *>(u.o); }
  Cell *cell() const { return reinterpret_cast<Cell *>(u.o); }

  float num_f() const { return type == OT_INTEGER ? float(u.i) : u.f; }
  int32_t num_i() const;
};

static_assert(sizeof(Value) == 16, "values are 16 bytes");
static_assert(sizeof(Value) == sizeof(HSQOBJECT), "a value and a handle share a layout");

// Float to integer as the language converts it: truncation, saturated so it is never undefined.
inline int32_t float_to_int(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return int32_t(f);
}
inline int32_t Value::num_i() const { return type == OT_INTEGER ? u.i : float_to_int(u.f); }

// Truth as conditions see it: null, false, 0 and 0.0 are false.
inline bool truthy(const Value &v) {
  switch (v.type) {
    case OT_NULL: return false;
    case OT_BOOL:
    case OT_INTEGER: return v.u.i != 0;
    case OT_FLOAT: return v.u.f != 0.0f;
    default: return true;
  }
}

// Raw identity used by tables and ==: same type and same payload (numbers compare by value).
inline bool raw_equal(const Value &a, const Value &b) {
  if (a.type != b.type) {
    if (a.is_num() && b.is_num()) return a.num_f() == b.num_f() && (a.is_float() || b.is_float());
    return false;
  }
  switch (a.type) {
    case OT_NULL: return true;
    case OT_INTEGER:
    case OT_BOOL: return a.u.i == b.u.i;
    case OT_FLOAT: return a.u.f == b.u.f;
    default: return a.u.p == b.u.p;
  }
}

inline Value to_value(const HSQOBJECT &o) {
  Value v;
  v.type = uint32_t(o._type);
  memcpy(&v.u, &o._unVal, sizeof v.u);
  if (v.type & kRef) ++v.u.o->refs;
  return v;
}
inline HSQOBJECT to_handle(const Value &v) {
  HSQOBJECT o;
  o._type = SQObjectType(v.type);
  memcpy(&o._unVal, &v.u, sizeof v.u);
  return o;
}

}  // namespace sqvm
