// The object model: indexing, slot creation and deletion, delegation and metamethods, arithmetic,
// comparison and conversion to string, as the interpreter and the API share them.
#include <cmath>
#include <cstdio>

#include "vm.h"

namespace sqvm {

// Carries out the language's operations on values for a thread. Reads run through get_slot, which
// searches the value and its delegates, then asks _get, then the built-in type's default delegate;
// get and get_name build on it. Writes, arithmetic, comparison and text conversion handle the
// built-in cases here and use find_metamethod and call_value for objects that define their own
// behaviour. Results go to an output parameter. A bool function returns false once an error has
// been raised on the thread, while a GetResult also tells a missing key from an error, so that
// callers can go on to another place.
static const uint32_t kMaxDelegateChain = 256;

// Integers and floats share one delegate, as do script and native closures. Types without an
// entry, such as null and userdata, give nullptr, so callers must test the result.
Table *default_delegate(Shared *ss, const Value &v) {
  int k;
  switch (v.type) {
    case OT_TABLE: k = DD_TABLE; break;
    case OT_ARRAY: k = DD_ARRAY; break;
    case OT_STRING: k = DD_STRING; break;
    case OT_INTEGER:
    case OT_FLOAT: k = DD_NUMBER; break;
    case OT_BOOL: k = DD_BOOL; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: k = DD_CLOSURE; break;
    case OT_GENERATOR: k = DD_GENERATOR; break;
    case OT_THREAD: k = DD_THREAD; break;
    case OT_CLASS: k = DD_CLASS; break;
    case OT_INSTANCE: k = DD_INSTANCE; break;
    case OT_WEAKREF: k = DD_WEAKREF; break;
    default: return nullptr;
  }
  const Value &d = ss->delegates[k];
  // A delegate slot that does not hold a table counts as no delegate.
  return d.type == OT_TABLE ? d.tab() : nullptr;
}

// Containers store the weak reference itself; reading a slot yields its target, or null once that
// target has died.
static inline void deref(const Value &v, Value &out) {
  if (v.type == OT_WEAKREF)
    out = weak_target(v);
  else
    out = v;
}

// Looks key up in t and its delegates, raw.
static bool chain_get(Table *t, const Value &key, Value &out) {
  // The step limit ends the walk even if delegates form a cycle. The table itself is step 0, so at
  // most 256 tables are searched and a key further down counts as absent.
  for (uint32_t n = 0; t && n < kMaxDelegateChain; ++n, t = t->delegate) {
    TEntry *e = table_find(t, key);
    if (e) {
      // A slot whose weak reference has died still counts as found, with null as its value, so the
      // search does not go on to a delegate.
      deref(e->val, out);
      return true;
    }
  }
  return false;
}

// Leaves the handler in fn and returns whether there is one. It runs no script code and raises
// nothing here, so callers can probe freely and fall back to their own default.
bool find_metamethod(Thread *th, const Value &obj, MetaMethod mm, Value &fn) {
  Shared *ss = th->ss;
  const Value name = Value::object(OT_STRING, ss->mm_names[mm]);
  switch (obj.type) {
    // The search starts at the delegate, not at the table: a table with its own "_add" slot does
    // not get that behaviour, but a table delegating to it does.
    case OT_TABLE: return obj.tab()->delegate && chain_get(obj.tab()->delegate, name, fn);
    case OT_USERDATA: return obj.ud()->delegate && chain_get(obj.ud()->delegate, name, fn);
    case OT_INSTANCE: {
      Class *c = obj.inst()->cls;
      // The mask bit rules out classes without this metamethod before the costlier member lookup
      // by name.
      return (c->mm_mask & (1u << mm)) && class_get(c, name, fn) == G_FOUND;
    }
    case OT_CLASS: {
      Class *c = obj.cls();
      return (c->mm_mask & (1u << mm)) && class_get(c, name, fn) == G_FOUND;
    }
    default: return false;
  }
}

// Calls metamethod fn with this = obj; a "throw null" from _get/_set means "not there".
static GetResult call_lookup_mm(Thread *th, const Value &fn, const Value &obj, const Value *args, uint32_t n,
                                Value &out) {
  // The order of the tests matters: lasterror says something about this call only after the call
  // has failed.
  if (call_value(th, fn, obj, args, n, &out)) return G_FOUND;
  if (th->lasterror.is_null()) return G_MISSING;
  return G_ERROR;
}

// Never raises "missing" itself but returns G_MISSING, which lets get turn it into an error and
// get_name continue with the root table. use_dd says whether the default delegate takes part.
GetResult get_slot(Thread *th, const Value &obj, const Value &key, Value &out, bool use_dd) {
  Shared *ss = th->ss;
  switch (obj.type) {
    case OT_TABLE: {
      if (chain_get(obj.tab(), key, out)) return G_FOUND;
      break;
    }
    case OT_ARRAY: {
      if (key.is_num()) {
        const int32_t i = key.num_i();
        Array *a = obj.arr();
        if (i >= 0 && uint32_t(i) < a->items.size) {
          deref(a->items[uint32_t(i)], out);
          return G_FOUND;
        }
        // A number outside the array ends the lookup here. Other keys, such as a method name, go
        // on to the default delegate.
        return G_MISSING;
      }
      break;
    }
    case OT_STRING: {
      if (key.is_num()) {
        const int32_t i = key.num_i();
        Str *s = obj.str();
        if (i >= 0 && uint32_t(i) < s->len) {
          // Indexing a string gives the byte as an integer from 0 to 255; the cast keeps bytes
          // above 127 from turning negative where char is signed.
          out.set_int(uint8_t(s->chars[i]));
          return G_FOUND;
        }
        return G_MISSING;
      }
      break;
    }
    case OT_INSTANCE:
      if (instance_get(obj.inst(), key, out) == G_FOUND) return G_FOUND;
      break;
    case OT_CLASS:
      if (class_get(obj.cls(), key, out) == G_FOUND) return G_FOUND;
      break;
    case OT_USERDATA:
      if (obj.ud()->delegate && chain_get(obj.ud()->delegate, key, out)) return G_FOUND;
      break;
    default: break;
  }
  // _get comes before the default delegate: it may answer for names like "tostring" too
  if (obj.type == OT_TABLE || obj.type == OT_INSTANCE || obj.type == OT_USERDATA) {
    Value fn;
    if (find_metamethod(th, obj, MM_GET, fn)) {
      // The call gets copies, so its arguments stay put even if the handler changes the storage
      // that key and obj refer to.
      Value k(key), o(obj);
      const GetResult r = call_lookup_mm(th, fn, o, &k, 1, out);
      // Both a value and a real error end the lookup; only a handler that threw null lets the
      // default delegate have its turn.
      if (r != G_MISSING) return r;
    }
  }
  if (use_dd) {
    Table *dd = default_delegate(ss, obj);
    if (dd) {
      TEntry *e = table_find(dd, key);
      if (e) {
        out = e->val;
        return G_FOUND;
      }
    }
  }
  return G_MISSING;
}

// Writes a printable form of key into buf, cut to size - 1 characters. Non-string keys go through
// plain_string, which calls no metamethod, so building an error message cannot run script code.
static void key_text(Shared *ss, const Value &key, char *buf, size_t size) {
  if (key.is_str()) {
    snprintf(buf, size, "%s", key.str()->chars);
    return;
  }
  Value s = plain_string(ss, key);
  snprintf(buf, size, "%s", s.str()->chars);
}

static bool missing_index(Thread *th, const Value &key) {
  char k[128];
  key_text(th->ss, key, k, sizeof k);
  return raise(th, "the index '%s' does not exist", k);
}

// On G_ERROR the handler's own error is already set, so it is passed on rather than replaced by
// the missing-index message.
bool get(Thread *th, const Value &obj, const Value &key, Value &out) {
  const GetResult r = get_slot(th, obj, key, out, true);
  if (r == G_FOUND) return true;
  if (r == G_ERROR) return false;
  return missing_index(th, key);
}

// Returns true when the key is unusable and the error has been raised. raise returns false, hence
// the negation.
static bool bad_key(Thread *th, const Value &key) {
  if (key.is_null()) return !raise(th, "null cannot be used as index");
  // NaN is the one float that differs from itself. As a key it could not be found again by
  // comparison.
  if (key.is_float() && key.u.f != key.u.f) return !raise(th, "NaN cannot be used as index");
  return false;
}

// Changes existing slots only; new_slot creates them. A table's own slot is written directly,
// without asking _set, and a slot found only in a delegate is not written: the key then goes to
// _set or ends as missing.
bool set(Thread *th, const Value &obj, const Value &key, const Value &val) {
  switch (obj.type) {
    case OT_TABLE: {
      TEntry *e = table_find(obj.tab(), key);
      if (e) {
        e->val = val;
        return true;
      }
      break;
    }
    case OT_ARRAY: {
      if (!key.is_num()) return raise(th, "indexing array with '%s'", type_name(key));
      const int32_t i = key.num_i();
      Array *a = obj.arr();
      if (i >= 0 && uint32_t(i) < a->items.size) {
        a->items[uint32_t(i)] = val;
        return true;
      }
      return missing_index(th, key);
    }
    case OT_INSTANCE: {
      // Positive means the field was written, negative that the key names a member shared through
      // the class, and zero that there is no such key, which leaves _set to decide.
      const int r = instance_set(obj.inst(), key, val);
      if (r > 0) return true;
      if (r < 0) {
        char k[128];
        key_text(th->ss, key, k, sizeof k);
        return raise(th, "cannot set the method or static member '%s' of an instance", k);
      }
      break;
    }
    case OT_USERDATA: break;
    default: return raise(th, "trying to set '%s'", type_name(obj));  // classes too: members change with <-
  }
  Value fn;
  if (find_metamethod(th, obj, MM_SET, fn)) {
    // The return value of _set is dropped; only whether the call succeeded, failed or threw null
    // counts.
    Value args[2] = {key, val}, o(obj), unused;
    const GetResult r = call_lookup_mm(th, fn, o, args, 2, unused);
    if (r == G_FOUND) return true;
    if (r == G_ERROR) return false;
  }
  return missing_index(th, key);
}

bool new_slot(Thread *th, const Value &obj, const Value &key, const Value &val, bool is_static) {
  switch (obj.type) {
    case OT_TABLE: {
      Table *t = obj.tab();
      TEntry *e = table_find(t, key);
      // An existing key is simply overwritten, so neither the key check, _newslot nor the size
      // limit applies to it.
      if (e) {
        e->val = val;
        return true;
      }
      if (bad_key(th, key)) return false;
      Value fn;
      if (t->delegate && find_metamethod(th, obj, MM_NEWSLOT, fn)) {
        Value args[2] = {key, val}, o(obj), unused;
        // The handler replaces the insertion: nothing is stored unless it does so itself, for
        // example with a raw set.
        return call_value(th, fn, o, args, 2, &unused);
      }
      if (t->count >= kMaxElements) return raise(th, "table too big");
      table_set(t, key, val);
      return true;
    }
    case OT_CLASS: return class_new_member(th, obj.cls(), key, val, Value(), is_static, true);
    case OT_INSTANCE: {
      Value fn;
      if (find_metamethod(th, obj, MM_NEWSLOT, fn)) {
        Value args[2] = {key, val}, o(obj), unused;
        return call_value(th, fn, o, args, 2, &unused);
      }
      return raise(th, "class instances do not support the new slot operator");
    }
    default: return raise(th, "cannot create a slot in a value of type '%s'", type_name(obj));
  }
}

bool delete_slot(Thread *th, const Value &obj, const Value &key, Value &out) {
  if (obj.type != OT_TABLE) return raise(th, "attempt to delete a slot from a %s", type_name(obj));
  Value fn;
  // _delslot takes over the whole deletion, and its return value becomes the result of the
  // expression.
  if (obj.tab()->delegate && find_metamethod(th, obj, MM_DELSLOT, fn)) {
    Value k(key), o(obj);
    return call_value(th, fn, o, &k, 1, &out);
  }
  if (!table_remove(obj.tab(), key, &out)) return missing_index(th, key);
  // The removed value is handed back as any read would give it, with a weak reference resolved to
  // its target.
  if (out.type == OT_WEAKREF) out = weak_target(out);
  return true;
}

// Reads without _get and without default delegates; for tables the delegate chain is skipped too.
// An unsupported type raises and gives G_ERROR, while a missing key gives G_MISSING with no error
// raised.
GetResult raw_get(Thread *th, const Value &obj, const Value &key, Value &out) {
  switch (obj.type) {
    case OT_TABLE: {
      TEntry *e = table_find(obj.tab(), key);
      if (!e) return G_MISSING;
      deref(e->val, out);
      return G_FOUND;
    }
    case OT_ARRAY: {
      if (!key.is_num()) return G_MISSING;
      const int32_t i = key.num_i();
      Array *a = obj.arr();
      if (i < 0 || uint32_t(i) >= a->items.size) return G_MISSING;
      deref(a->items[uint32_t(i)], out);
      return G_FOUND;
    }
    case OT_INSTANCE: return instance_get(obj.inst(), key, out);
    case OT_CLASS: return class_get(obj.cls(), key, out);
    default:
      raise(th, "rawget on a value of type '%s'", type_name(obj));
      return G_ERROR;
  }
}

bool raw_set(Thread *th, const Value &obj, const Value &key, const Value &val) {
  switch (obj.type) {
    case OT_TABLE:
      if (bad_key(th, key)) return false;
      // The limit concerns new keys only: a full table still accepts new values for keys it
      // already holds.
      if (!table_find(obj.tab(), key) && obj.tab()->count >= kMaxElements) return raise(th, "table too big");
      table_set(obj.tab(), key, val);
      return true;
    // Going through set is still raw here, because its array branch returns before any metamethod
    // is looked up.
    case OT_ARRAY: return set(th, obj, key, val);
    case OT_INSTANCE:
      if (instance_set(obj.inst(), key, val) > 0) return true;
      return missing_index(th, key);
    case OT_CLASS: return class_new_member(th, obj.cls(), key, val, Value(), false, true);
    default: return raise(th, "rawset on a value of type '%s'", type_name(obj));
  }
}

// An identifier: this (with its delegates and _get), then the root table, then this's default delegate.
GetResult get_name(Thread *th, const Value &self, const Value &root, Str *name, Value &out) {
  const Value key = Value::object(OT_STRING, name);
  switch (self.type) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_CLASS:
    case OT_USERDATA: {
      // The default delegate is held back so that a root-table entry wins over a built-in method
      // of the same name.
      const GetResult r = get_slot(th, self, key, out, false);
      if (r != G_MISSING) return r;
      break;
    }
    default: break;
  }
  if (root.type == OT_TABLE && chain_get(root.tab(), key, out)) return G_FOUND;
  Table *dd = default_delegate(th->ss, self);
  if (dd) {
    TEntry *e = table_find_str(dd, name);
    if (e) {
      out = e->val;
      return G_FOUND;
    }
  }
  return G_MISSING;
}

// Assigns to a bare name: the first of self and root that knows the name decides. Self's _set is
// not asked about a name self does not have, so such a name goes on to the root.
bool set_name(Thread *th, const Value &self, const Value &root, Str *name, const Value &val) {
  const Value key = Value::object(OT_STRING, name);
  switch (self.type) {
    case OT_TABLE: {
      Value tmp;
      // The chain decides whether the name belongs to self, but set writes only self's own slot. A
      // name held only by a delegate therefore goes to _set or raises, and does not reach a root
      // entry of the same name.
      if (chain_get(self.tab(), key, tmp)) return set(th, self, key, val);
      break;
    }
    case OT_INSTANCE: {
      const int r = instance_set(self.inst(), key, val);
      if (r > 0) return true;
      if (r < 0) return set(th, self, key, val);
      break;
    }
    case OT_CLASS: {
      Value tmp;
      if (class_get(self.cls(), key, tmp) == G_FOUND) return raise(th, "trying to set 'class'");
      break;
    }
    default: break;
  }
  // A root without a delegate can have no _set, so a single lookup gives the same outcome as
  // calling set.
  if (root.type == OT_TABLE && !root.tab()->delegate) {
    TEntry *e = table_find_str(root.tab(), name);
    if (e) {
      e->val = val;
      return true;
    }
    return missing_index(th, key);
  }
  return set(th, root, key, val);
}

// `in`: the value's own slots (no delegates, no _get).
bool has_key(Thread *th, const Value &obj, const Value &key, bool &out) {
  (void)th;
  Value tmp;
  switch (obj.type) {
    case OT_TABLE: out = table_find(obj.tab(), key) != nullptr; return true;
    case OT_ARRAY:
    case OT_STRING: {
      const uint32_t n = obj.type == OT_ARRAY ? obj.arr()->items.size : obj.str()->len;
      // For arrays and strings `in` tests positions: with 3 elements, 2 is in and 3 is not. A
      // non-number key is simply not in, without an error.
      out = key.is_num() && key.num_i() >= 0 && uint32_t(key.num_i()) < n;
      return true;
    }
    case OT_INSTANCE: out = instance_get(obj.inst(), key, tmp) == G_FOUND; return true;
    case OT_CLASS: out = class_get(obj.cls(), key, tmp) == G_FOUND; return true;
    default: out = false; return true;
  }
}

bool instance_of(const Value &inst, const Value &cls) {
  if (inst.type != OT_INSTANCE || cls.type != OT_CLASS) return false;
  // Classes are compared by identity, from the instance's own class up through its bases.
  for (Class *c = inst.inst()->cls; c; c = c->base)
    if (c == cls.cls()) return true;
  return false;
}

// Copies one level deep: nested tables, arrays and instances are shared between the original and
// the copy.
bool clone_value(Thread *th, const Value &v, Value &out) {
  Shared *ss = th->ss;
  switch (v.type) {
    case OT_TABLE:
      // Widening count before the multiplication keeps the product from wrapping at 32 bits.
      charge(th, uint64_t(v.tab()->count) * 32);
      out = Value::object(OT_TABLE, table_clone(v.tab()));
      break;
    case OT_ARRAY: {
      Array *src = v.arr();
      Array *a = array_new(ss, 0);
      out = Value::object(OT_ARRAY, a);
      charge(th, uint64_t(src->items.size) * 16);
      a->items.reserve(src->items.size);
      for (uint32_t i = 0; i < src->items.size; ++i) a->items.push(src->items[i]);
      // Returns early because arrays have no metamethods, so there is no _cloned to look for.
      return true;
    }
    case OT_INSTANCE: {
      Instance *src = v.inst();
      Instance *in = instance_new(ss, src->cls);
      out = Value::object(OT_INSTANCE, in);
      for (uint32_t i = 0; i < in->nfields && i < src->nfields; ++i) in->fields[i] = src->fields[i];
      // User data stored with the instance is copied byte by byte into the copy's own block.
      // Without such a block, up is just a host pointer, and both instances then hold the same
      // one.
      if (src->udsize && in->udsize == src->udsize) memcpy(in->up, src->up, src->udsize);
      else if (!src->udsize) in->up = src->up;
      break;
    }
    default: return raise(th, "cloning a %s", type_name(v));
  }
  Value fn;
  // _cloned runs on the finished copy, with the original as its argument. If it fails, the whole
  // clone fails.
  if (find_metamethod(th, out, MM_CLONED, fn)) {
    Value o(out), orig(v), unused;
    if (!call_value(th, fn, o, &orig, 1, &unused)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- arithmetic

static char op_char(Op op) {
  switch (op) {
    case Op::Add: return '+';
    case Op::Sub: return '-';
    case Op::Mul: return '*';
    case Op::Div: return '/';
    case Op::Mod: return '%';
    default: return '?';
  }
}

static MetaMethod op_mm(Op op) {
  switch (op) {
    case Op::Add: return MM_ADD;
    case Op::Sub: return MM_SUB;
    case Op::Mul: return MM_MUL;
    case Op::Div: return MM_DIV;
    // Everything not listed maps to modulo, so only the five arithmetic operators may be passed
    // in.
    default: return MM_MODULO;
  }
}

// Tries two integers, then any two numbers, then string concatenation, then the left operand's
// metamethod. The order settles mixed cases: 7 / 2 is 3, but 7 / 2.0 is 3.5.
bool arith(Thread *th, Op op, const Value &a, const Value &b, Value &out) {
  if (a.is_int() && b.is_int()) {
    // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined:
    // 2147483647 + 1 gives -2147483648.
    const uint32_t x = uint32_t(a.u.i), y = uint32_t(b.u.i);
    switch (op) {
      case Op::Add: out.set_int(int32_t(x + y)); return true;
      case Op::Sub: out.set_int(int32_t(x - y)); return true;
      case Op::Mul: out.set_int(int32_t(x * y)); return true;
      case Op::Div:
        if (y == 0) return raise(th, "division by zero");
        // The quotient 2147483648 does not fit in an int32_t, and the division would be undefined,
        // so the wrapped result is given directly.
        if (a.u.i == INT32_MIN && b.u.i == -1) {
          out.set_int(INT32_MIN);
          return true;
        }
        out.set_int(a.u.i / b.u.i);
        return true;
      case Op::Mod:
        if (y == 0) return raise(th, "modulo by zero");
        // Any integer modulo -1 is 0; answering here also avoids the undefined INT32_MIN % -1.
        if (b.u.i == -1) {
          out.set_int(0);
          return true;
        }
        out.set_int(a.u.i % b.u.i);
        return true;
      default: break;
    }
  }
  if (a.is_num() && b.is_num()) {
    // Integers are converted to float, which is exact only up to 2^24: 16777217 becomes 16777216.
    // Division by zero raises no error on this path.
    const float x = a.num_f(), y = b.num_f();
    switch (op) {
      case Op::Add: out.set_float(x + y); return true;
      case Op::Sub: out.set_float(x - y); return true;
      case Op::Mul: out.set_float(x * y); return true;
      case Op::Div: out.set_float(x / y); return true;
      case Op::Mod: out.set_float(fmodf(x, y)); return true;
      default: break;
    }
  }
  // Comes before the metamethods, so a table with _add plus a string is concatenated and _add is
  // not called.
  if (op == Op::Add && (a.is_str() || b.is_str())) return concat(th, a, b, out);
  // Only the left operand is asked, so 2 + obj raises even if obj defines _add.
  if (a.type == OT_TABLE || a.type == OT_INSTANCE || a.type == OT_USERDATA) {
    Value fn;
    if (find_metamethod(th, a, op_mm(op), fn)) {
      Value self(a), arg(b);
      return call_value(th, fn, self, &arg, 1, &out);
    }
  }
  return raise(th, "arith op %c on between '%s' and '%s'", op_char(op), type_name(a), type_name(b));
}

bool bitwise(Thread *th, Op op, const Value &a, const Value &b, Value &out) {
  if (!a.is_int() || !b.is_int())
    return raise(th, "bitwise op between '%s' and '%s'", type_name(a), type_name(b));
  const uint32_t x = uint32_t(a.u.i), y = uint32_t(b.u.i);
  switch (op) {
    case Op::BitAnd: out.set_int(int32_t(x & y)); break;
    case Op::BitOr: out.set_int(int32_t(x | y)); break;
    case Op::BitXor: out.set_int(int32_t(x ^ y)); break;
    // Masking keeps the shift count in 0 to 31, as larger counts would be undefined: 1 << 33
    // shifts by 1 and gives 2.
    case Op::Shl: out.set_int(int32_t(x << (y & 31))); break;
    // Shr keeps the sign and UShr fills with zeros: -8 shifted right by 1 gives -4 here and
    // 2147483644 there.
    case Op::Shr: out.set_int(a.u.i >> (y & 31)); break;
    case Op::UShr: out.set_int(int32_t(x >> (y & 31))); break;
    default: break;
  }
  return true;
}

bool negate(Thread *th, const Value &a, Value &out) {
  if (a.is_int()) {
    // Subtracting in unsigned wraps for the lowest integer, which stays -2147483648.
    out.set_int(int32_t(0u - uint32_t(a.u.i)));
    return true;
  }
  if (a.is_float()) {
    out.set_float(-a.u.f);
    return true;
  }
  Value fn;
  if (find_metamethod(th, a, MM_UNM, fn)) {
    Value self(a);
    return call_value(th, fn, self, nullptr, 0, &out);
  }
  return raise(th, "attempt to negate a %s", type_name(a));
}

// Sets res to -1, 0 or 1. The built-in orders for numbers and strings come first, then the left
// operand's _cmp, then the fallbacks for equal types and null.
bool compare(Thread *th, const Value &a, const Value &b, int &res) {
  if (a.is_int() && b.is_int()) {
    res = a.u.i < b.u.i ? -1 : (a.u.i > b.u.i ? 1 : 0);
    return true;
  }
  if (a.is_num() && b.is_num()) {
    const float x = a.num_f(), y = b.num_f();
    res = x < y ? -1 : (x > y ? 1 : 0);
    return true;
  }
  if (a.is_str() && b.is_str()) {
    Str *x = a.str(), *y = b.str();
    const uint32_t n = x->len < y->len ? x->len : y->len;
    const int c = memcmp(x->chars, y->chars, n);
    // The common prefix is compared byte by byte, and on a tie the shorter string comes first:
    // "ab" orders before "abc". Using len rather than the terminator makes embedded zero bytes
    // count.
    res = c < 0 ? -1 : (c > 0 ? 1 : (x->len < y->len ? -1 : (x->len > y->len ? 1 : 0)));
    return true;
  }
  if (a.type == OT_TABLE || a.type == OT_INSTANCE || a.type == OT_USERDATA) {
    Value fn;
    if (find_metamethod(th, a, MM_CMP, fn)) {
      Value self(a), arg(b), r;
      if (!call_value(th, fn, self, &arg, 1, &r)) return false;
      if (!r.is_num()) return raise(th, "_cmp must return an integer");
      // Only the sign of the handler's answer is kept, so returning 42 counts as 1.
      res = r.num_i() < 0 ? -1 : (r.num_i() > 0 ? 1 : 0);
      return true;
    }
  }
  if (a.type == b.type) {
    if (a.is_null()) {
      res = 0;
    } else if (a.type == OT_BOOL) {
      res = a.u.i < b.u.i ? -1 : (a.u.i > b.u.i ? 1 : 0);
    } else {  // objects without _cmp order by identity
      // The order follows the objects' addresses: consistent while they live, but without meaning
      // for the script and liable to differ between runs.
      const uintptr_t x = reinterpret_cast<uintptr_t>(a.u.p), y = reinterpret_cast<uintptr_t>(b.u.p);
      res = x < y ? -1 : (x > y ? 1 : 0);
    }
    return true;
  }
  if (a.is_null() || b.is_null()) {  // null orders below every other value
    res = a.is_null() ? -1 : 1;
    return true;
  }
  return raise(th, "comparison between '%s' and '%s'", type_name(a), type_name(b));
}

// ---------------------------------------------------------------- strings

static const char *object_word(uint32_t t) { return type_name(t); }

// Decimal text of an integer; returns its length (at most 11).
static int int_text(int32_t v, char *buf) {
  char tmp[12];
  int n = 0;
  // The magnitude is taken in unsigned, since 2147483648 has no positive int32_t form.
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  do {
    // Digits come out last first and are reversed below: -120 fills tmp with "021" and buf with
    // "-120". No terminating 0 is written, so callers must use the returned length.
    tmp[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  int len = 0;
  if (v < 0) buf[len++] = '-';
  while (n) buf[len++] = tmp[--n];
  return len;
}

// Needs no thread and calls no metamethod, so it cannot fail with a script error. It is the
// fallback for to_string and the source of key text in messages.
Value plain_string(Shared *ss, const Value &v) {
  char buf[64];
  switch (v.type) {
    case OT_STRING: return v;
    case OT_NULL: return str_value(ss, "null", 4);
    case OT_BOOL: return v.u.i ? str_value(ss, "true", 4) : str_value(ss, "false", 5);
    case OT_INTEGER: return str_value(ss, buf, size_t(int_text(v.u.i, buf)));
    // %g keeps six significant digits and drops trailing zeros: 1.0 prints as "1", like the
    // integer, and 1234567.0 as "1.23457e+06".
    case OT_FLOAT: snprintf(buf, sizeof buf, "%g", double(v.u.f)); break;
    case OT_USERPOINTER: snprintf(buf, sizeof buf, "(userpointer : %p)", v.u.p); break;
    default: snprintf(buf, sizeof buf, "(%s : %p)", object_word(v.type), static_cast<void *>(v.u.o)); break;
  }
  return str_value(ss, buf);
}

// On success out is always a string, which concat relies on when it takes both results as Str.
bool to_string(Thread *th, const Value &v, Value &out) {
  if (v.type == OT_TABLE || v.type == OT_INSTANCE || v.type == OT_USERDATA) {
    Value fn;
    if (find_metamethod(th, v, MM_TOSTRING, fn)) {
      Value self(v), r;
      if (!call_value(th, fn, self, nullptr, 0, &r)) return false;
      if (!r.is_str()) return raise(th, "_tostring must return a string");
      out = std::move(r);
      return true;
    }
  }
  out = plain_string(th->ss, v);
  return true;
}

bool type_of(Thread *th, const Value &v, Value &out) {
  if (v.type == OT_TABLE || v.type == OT_INSTANCE || v.type == OT_USERDATA) {
    Value fn;
    if (find_metamethod(th, v, MM_TYPEOF, fn)) {
      Value self(v);
      // The handler's result is passed on as it is; unlike _tostring, it is not checked to be a
      // string.
      return call_value(th, fn, self, nullptr, 0, &out);
    }
  }
  out = str_value(th->ss, type_name(v));
  return true;
}

bool concat(Thread *th, const Value &a, const Value &b, Value &out) {
  if ((a.is_str() && b.is_int()) || (a.is_int() && b.is_str())) {  // "k" + i: no string for the number
    Str *s = a.is_str() ? a.str() : b.str();
    char num[12];
    const int n = int_text(a.is_int() ? a.u.i : b.u.i, num);
    // The sum is formed in 64 bits so that it cannot wrap below the limit.
    if (uint64_t(s->len) + uint32_t(n) > kMaxStringLen) return raise(th, "string too long");
    charge(th, s->len);
    const size_t len = s->len + size_t(n);
    char small[256];
    // Results up to 256 bytes are built on the stack. str_value copies the bytes into the interned
    // string, so the buffer can be released right after; mem_free needs the length that was
    // allocated.
    char *buf = len <= sizeof small ? small : static_cast<char *>(mem_alloc(len));
    if (a.is_str()) {
      memcpy(buf, s->chars, s->len);
      memcpy(buf + s->len, num, size_t(n));
    } else {
      memcpy(buf, num, size_t(n));
      memcpy(buf + n, s->chars, s->len);
    }
    out = str_value(th->ss, buf, len);
    if (buf != small) mem_free(buf, len);
    return true;
  }
  Value sa, sb;
  // The left operand is converted first, and if that fails the right one's _tostring does not run.
  // sa and sb also keep both strings alive until their bytes are copied.
  if (!to_string(th, a, sa) || !to_string(th, b, sb)) return false;
  Str *x = sa.str(), *y = sb.str();
  const uint64_t len = uint64_t(x->len) + y->len;
  if (len > kMaxStringLen) return raise(th, "string too long");
  charge(th, len);
  // With one side empty the other string is the result, with nothing allocated.
  if (!y->len) {
    out = std::move(sa);
    return true;
  }
  if (!x->len) {
    out = std::move(sb);
    return true;
  }
  Str *n = str_alloc(th->ss, size_t(len));  // built in place: one copy
  memcpy(n->chars, x->chars, x->len);
  memcpy(n->chars + x->len, y->chars, y->len);
  // str_intern may free n and return an equal existing string, so only its result may be used from
  // here on.
  out = Value::object(OT_STRING, str_intern(n));
  return true;
}

}  // namespace sqvm
