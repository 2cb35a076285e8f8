// Default delegates: the built-in methods of numbers, bools, strings, tables, arrays, functions,
// classes, instances, generators, threads and weak references.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vm.h"

namespace sqvm {

// Implements the methods that scripts call on built-in values and builds the tables those methods
// are looked up in. A native reads its arguments from the running thread's stack, counted from 1
// with this first, and usually pushes one result and returns 1, while a failure comes back as
// SQ_ERROR. Argument counts and types are declared in the Reg lists near the end rather than
// tested in most bodies, so a native and its Reg row must change together. init_delegates turns
// those lists into one table per value kind, stored in the Shared state.
Value frame_stack_info(Thread *th, const Frame &f);

namespace {

Thread *T(HSQUIRRELVM v) { return th_of(v); }
// Copy of argument n of the running native (1 = this); null when absent.
Value argv(HSQUIRRELVM v, uint32_t n) {
  // api_base is the stack slot of this, so argument n sits at api_base + n - 1. The test against
  // top is what lets natives ask for an optional argument that was not passed and get null.
  Thread *th = T(v);
  return th->api_base + n - 1 < th->top ? th->stack[th->api_base + n - 1] : Value();
}
// The count includes this: a method called with two arguments sees 3 here, which is why optional
// arguments are tested with nargs(v) >= 3 and the like.
uint32_t nargs(HSQUIRRELVM v) { return T(v)->top - T(v)->api_base; }
SQInteger ret(HSQUIRRELVM v, Value val) {
  // The native calling convention takes the returned number as a count of results on top of the
  // stack, so the push must be the last stack change before returning 1.
  push(T(v), std::move(val));
  return 1;
}
SQInteger ret_self(HSQUIRRELVM v) { return ret(v, argv(v, 1)); }
Shared *SS(HSQUIRRELVM v) { return T(v)->ss; }

// ---------------------------------------------------------------- shared by several types

SQInteger d_weakref(HSQUIRRELVM v) { return ret(v, weakref_of(argv(v, 1))); }

SQInteger d_tostring(HSQUIRRELVM v) {
  Value out;
  if (!to_string(T(v), argv(v, 1), out)) return SQ_ERROR;
  return ret(v, out);
}

SQInteger d_len(HSQUIRRELVM v) { return ret(v, Value::integer(int32_t(sq_getsize(v, 1)))); }

SQInteger d_rawget(HSQUIRRELVM v) {
  Value out;
  // raw_get has three outcomes. An error has already been raised by the time it gets here, whereas
  // a missing key has not, so only that case raises its own message.
  const GetResult r = raw_get(T(v), argv(v, 1), argv(v, 2), out);
  if (r == G_ERROR) return SQ_ERROR;
  if (r == G_MISSING) {
    raise(T(v), "the index doesn't exist");
    return SQ_ERROR;
  }
  return ret(v, out);
}

SQInteger d_rawset(HSQUIRRELVM v) {
  if (!raw_set(T(v), argv(v, 1), argv(v, 2), argv(v, 3))) return SQ_ERROR;
  return ret_self(v);
}

// Shares raw_get with d_rawget, but a missing key is an ordinary false here; only a real lookup
// error fails the call.
SQInteger d_rawin(HSQUIRRELVM v) {
  Value out;
  const GetResult r = raw_get(T(v), argv(v, 1), argv(v, 2), out);
  if (r == G_ERROR) return SQ_ERROR;
  return ret(v, Value::boolean(r == G_FOUND));
}

// ---------------------------------------------------------------- numbers and bools

SQInteger n_tofloat(HSQUIRRELVM v) {
  const Value o = argv(v, 1);
  // A bool keeps its 0 or 1 in the integer member, so it is read from there directly instead of
  // through the numeric accessor.
  return ret(v, Value::real(o.type == OT_BOOL ? float(o.u.i) : o.num_f()));
}
SQInteger n_tointeger(HSQUIRRELVM v) {
  const Value o = argv(v, 1);
  return ret(v, Value::integer(o.type == OT_BOOL ? o.u.i : o.num_i()));
}
SQInteger n_tochar(HSQUIRRELVM v) {
  // Only the low byte is kept: 321 is 0x141, which masks to 0x41 and gives "A". The explicit
  // length of 1 means a zero byte still yields a one-character string.
  const char c = char(argv(v, 1).num_i() & 0xFF);
  return ret(v, str_value(SS(v), &c, 1));
}

// ---------------------------------------------------------------- strings

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the decimal number (sign, digits, fraction, exponent) at the start of s; 0 when there is none.
size_t decimal_prefix(const char *s, size_t len, bool *is_float) {
  size_t i = 0;
  *is_float = false;
  // A sign is stepped over but not counted as a digit, so "-" alone still ends in the zero return
  // below.
  if (i < len && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < len && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < len && s[i] == '.') {
    size_t j = i + 1, frac = 0;
    while (j < len && s[j] >= '0' && s[j] <= '9') ++j, ++frac;
    // Digits on either side of the point are enough: "5." and ".5" are both accepted, while a lone
    // "." is not consumed and leaves digits at 0.
    if (digits || frac) {
      i = j;
      digits += frac;
      *is_float = true;
    }
  }
  if (!digits) return 0;
  if (i < len && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < len && (s[j] == '-' || s[j] == '+')) ++j;
    // The exponent is consumed only when a digit follows it. For "2em" the prefix stays at length
    // 1 and the number is 2, but "2e3" is taken whole and marked as a float.
    if (j < len && s[j] >= '0' && s[j] <= '9') {
      while (j < len && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
      *is_float = true;
    }
  }
  return i;
}

// The number at the start of the string (after blanks), as the language converts: "12abc" is 12,
// "1.5" is 1, "0x1F" is 0 in base 10. False when the string does not start with a number.
bool parse_int(const char *s, size_t len, int base, int32_t &out) {
  size_t i = 0;
  while (i < len && is_space(s[i])) ++i;
  // Base 10 is scanned as a decimal first, so "1e3" gives 1000 instead of stopping at the "e". A
  // plain integer falls through to the digit loop below, which keeps full 32-bit precision that a
  // float would lose.
  if (base == 10) {
    bool is_float;
    const size_t n = decimal_prefix(s + i, len - i, &is_float);
    if (!n) return false;
    if (is_float) {
      char buf[128];
      const size_t m = n < sizeof buf - 1 ? n : sizeof buf - 1;
      // strtod needs a terminated string and would read past the prefix if it could, so it gets a
      // private copy that holds just the accepted characters.
      memcpy(buf, s + i, m);
      buf[m] = 0;
      out = float_to_int(float(strtod(buf, nullptr)));
      return true;
    }
  }
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // The prefix is skipped only when at least one character follows it. "0x1F" gives 31, while a
  // bare "0x" is read as the digit 0 followed by an invalid character, which gives 0.
  if (base == 16 && i + 2 < len && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
  uint32_t v = 0;
  size_t digits = 0;
  // Reads digits up to the first character that is not valid in the base, so trailing text is
  // ignored: "12abc" in base 10 stops at "a" with 12, but in base 16 all five characters count.
  for (; i < len; ++i, ++digits) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    // Unsigned arithmetic wraps on overflow instead of being undefined: "4294967295" ends as
    // 0xFFFFFFFF and is returned as -1.
    v = v * uint32_t(base) + uint32_t(d);
  }
  if (!digits) return false;
  // Negating in unsigned form lets "-2147483648" through: 0x80000000 negates to itself and
  // converts to the smallest 32-bit integer without a signed overflow.
  out = int32_t(neg ? 0u - v : v);
  return true;
}

SQInteger s_tointeger(HSQUIRRELVM v) {
  Str *s = argv(v, 1).str();
  int base = 10;
  if (nargs(v) >= 2) base = argv(v, 2).num_i();
  // Digits plus the letters a to z give 36 symbols, which sets the upper limit. Checking here also
  // keeps a negative base away from the unsigned multiplication in parse_int.
  if (base < 2 || base > 36) return sq_throwerror(v, "invalid base");
  int32_t out;
  if (!parse_int(s->chars, s->len, base, out)) return sq_throwerror(v, "cannot convert the string to an integer");
  return ret(v, Value::integer(out));
}

SQInteger s_tofloat(HSQUIRRELVM v) {
  Str *s = argv(v, 1).str();
  size_t i = 0;
  while (i < s->len && is_space(s->chars[i])) ++i;
  bool is_float;
  // Uses the same decimal scan as parse_int, so only decimal text counts. For "0x1F" the prefix is
  // just "0" and the result is 0.0, although strtod given the full text would read it as
  // hexadecimal.
  const size_t n = decimal_prefix(s->chars + i, s->len - i, &is_float);
  if (!n) return sq_throwerror(v, "cannot convert the string to a float");
  char buf[128];
  const size_t m = n < sizeof buf - 1 ? n : sizeof buf - 1;
  memcpy(buf, s->chars + i, m);
  buf[m] = 0;
  return ret(v, Value::real(float(strtod(buf, nullptr))));
}

// Resolves slice bounds (negative counts from the end); false when out of range.
bool slice_bounds(HSQUIRRELVM v, int64_t len, int64_t &start, int64_t &end) {
  start = argv(v, 2).num_i();
  // A missing end and an explicit null both mean up to the length, so a script can pass null as a
  // placeholder.
  end = nargs(v) >= 3 && !argv(v, 3).is_null() ? argv(v, 3).num_i() : len;
  // With length 5, bounds (1, -1) become 1 and 4, selecting three elements, and a start of -2
  // becomes 3. The 64-bit types keep the addition from overflowing for any 32-bit argument.
  if (start < 0) start += len;
  if (end < 0) end += len;
  // Equal bounds are allowed and give an empty slice. Out-of-range values are rejected rather than
  // clamped, and callers rely on that to index and subtract without further checks.
  return start >= 0 && end <= len && start <= end;
}

SQInteger s_slice(HSQUIRRELVM v) {
  Str *s = argv(v, 1).str();
  int64_t a, b;
  if (!slice_bounds(v, s->len, a, b)) return sq_throwerror(v, "wrong indexes");
  // The cost is charged in proportion to the size before the copy is made; b - a cannot be
  // negative once slice_bounds has succeeded.
  charge(T(v), uint64_t(b - a));
  return ret(v, str_value(SS(v), s->chars + a, size_t(b - a)));
}

SQInteger s_find(HSQUIRRELVM v) {
  Str *s = argv(v, 1).str();
  Str *sub = argv(v, 2).str();
  int64_t start = nargs(v) >= 3 ? argv(v, 3).num_i() : 0;
  if (start < 0) start += s->len;
  // A start outside the string counts as not found and returns null, unlike slice, which throws. A
  // start equal to the length is still legal and matters for the empty search string handled next.
  if (start < 0 || start > s->len) return ret(v, Value());
  if (sub->len == 0) return ret(v, Value::integer(int32_t(start)));
  // The bound keeps memcmp inside the string: with length 5 and a search string of 2, the last
  // position tried is 3. A search string longer than the text never enters the loop.
  for (int64_t i = start; i + sub->len <= s->len; ++i)
    if (memcmp(s->chars + i, sub->chars, sub->len) == 0) return ret(v, Value::integer(int32_t(i)));
  return ret(v, Value());
}

// Converts only the ASCII letters, independent of the locale, and leaves other bytes as they are.
// Working on a buffer leaves the source string untouched.
SQInteger s_case(HSQUIRRELVM v, bool upper) {
  Str *s = argv(v, 1).str();
  charge(T(v), s->len);
  char small[256];
  // Strings up to 256 bytes are built on the stack; longer ones use a heap block that must be
  // released below with the same size it was allocated with.
  char *buf = s->len <= sizeof small ? small : static_cast<char *>(mem_alloc(s->len));
  for (uint32_t i = 0; i < s->len; ++i) {
    char c = s->chars[i];
    if (upper && c >= 'a' && c <= 'z') c = char(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = char(c + 32);
    buf[i] = c;
  }
  Value r = str_value(SS(v), buf, s->len);
  if (buf != small) mem_free(buf, s->len);
  return ret(v, r);
}
SQInteger s_tolower(HSQUIRRELVM v) { return s_case(v, false); }
SQInteger s_toupper(HSQUIRRELVM v) { return s_case(v, true); }

// ---------------------------------------------------------------- tables

SQInteger t_rawdelete(HSQUIRRELVM v) {
  Value out;
  Value t = argv(v, 1);
  table_remove(t.tab(), argv(v, 2), &out);
  // A weak reference stored in a container is handed to scripts as its target, not as the
  // reference object. The other element getters that call weak_target follow the same rule.
  if (out.type == OT_WEAKREF) out = weak_target(out);
  return ret(v, out);
}

SQInteger t_clear(HSQUIRRELVM v) {
  Value t = argv(v, 1);
  table_clear(t.tab());
  return ret(v, t);
}

SQInteger t_setdelegate(HSQUIRRELVM v) {
  // sq_setdelegate takes the new delegate from the top of the stack, so argument 2 is copied there
  // first. The Reg mask also admits null for it.
  sq_push(v, 2);
  if (SQ_FAILED(sq_setdelegate(v, 1))) return SQ_ERROR;
  return ret_self(v);
}

SQInteger t_getdelegate(HSQUIRRELVM v) {
  Table *d = argv(v, 1).tab()->delegate;
  return ret(v, d ? Value::object(OT_TABLE, d) : Value());
}

SQInteger t_filter(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value t = argv(v, 1), fn = argv(v, 2);
  Value out = Value::object(OT_TABLE, table_new(th->ss));
  uint32_t pos = 0;
  Value key, val;
  while (table_next(t.tab(), &pos, &key, &val)) {
    // table_next leaves the position of the entry it found in pos; stepping past it is what moves
    // the walk on to the next entry.
    ++pos;
    if (val.type == OT_WEAKREF) val = weak_target(val);
    Value args[2] = {key, val}, r;
    // The callback runs with the table as this and receives key, then value. An error in it ends
    // the walk and the partial result is dropped.
    if (!call_value(th, fn, t, args, 2, &r)) return SQ_ERROR;
    // The value stored is the one already resolved above, so a kept entry that was a weak
    // reference becomes a strong one in the result.
    if (truthy(r)) table_set(out.tab(), key, val);
  }
  return ret(v, out);
}

SQInteger t_keys_values(HSQUIRRELVM v, bool keys) {
  Thread *th = T(v);
  Value t = argv(v, 1);
  Array *a = array_new(th->ss, 0);
  Value out = Value::object(OT_ARRAY, a);
  uint32_t pos = 0;
  Value key, val;
  while (table_next(t.tab(), &pos, &key, &val)) {
    ++pos;
    // Weak references are resolved only for values(), since keys() does not return val at all.
    if (!keys && val.type == OT_WEAKREF) val = weak_target(val);
    a->items.push(keys ? key : val);
  }
  return ret(v, out);
}
SQInteger t_keys(HSQUIRRELVM v) { return t_keys_values(v, true); }
SQInteger t_values(HSQUIRRELVM v) { return t_keys_values(v, false); }

// ---------------------------------------------------------------- arrays

Array *self_array(HSQUIRRELVM v) { return T(v)->stack[T(v)->api_base].arr(); }

SQInteger a_append(HSQUIRRELVM v) {
  Array *a = self_array(v);
  if (a->items.size >= kMaxElements) return sq_throwerror(v, "array too big");
  a->items.push(argv(v, 2));
  return ret_self(v);
}

SQInteger a_extend(HSQUIRRELVM v) {
  Array *a = self_array(v);
  Value other = argv(v, 2);
  Array *b = other.arr();
  // The count is fixed before anything is appended, so extending an array with itself adds its
  // original elements once: [1, 2] becomes [1, 2, 1, 2] and the loop ends.
  const uint32_t n = b->items.size;
  if (uint64_t(a->items.size) + n > kMaxElements) return sq_throwerror(v, "array too big");
  charge(T(v), uint64_t(n) * 16);
  // Reserving first matters beyond speed when both arrays are the same one: the source elements
  // must not move while push is reading from them.
  a->items.reserve(a->items.size + n);
  for (uint32_t i = 0; i < n; ++i) a->items.push(b->items[i]);
  return ret_self(v);
}

SQInteger a_pop(HSQUIRRELVM v) {
  Array *a = self_array(v);
  if (!a->items.size) return sq_throwerror(v, "empty array");
  Value r = std::move(a->items.back());
  a->items.pop();
  if (r.type == OT_WEAKREF) r = weak_target(r);
  return ret(v, r);
}

SQInteger a_top(HSQUIRRELVM v) {
  Array *a = self_array(v);
  if (!a->items.size) return sq_throwerror(v, "top() on a empty array");
  Value r = a->items.back();
  if (r.type == OT_WEAKREF) r = weak_target(r);
  return ret(v, r);
}

SQInteger a_insert(HSQUIRRELVM v) {
  Array *a = self_array(v);
  const int32_t i = argv(v, 2).num_i();
  // An index equal to the size is valid and appends; a_remove is stricter because it needs an
  // existing element. The sign is tested first, as a negative index would turn into a huge
  // unsigned one.
  if (i < 0 || uint32_t(i) > a->items.size) return sq_throwerror(v, "idx out of range");
  if (a->items.size >= kMaxElements) return sq_throwerror(v, "array too big");
  a->items.insert(uint32_t(i), argv(v, 3));
  return ret_self(v);
}

SQInteger a_remove(HSQUIRRELVM v) {
  Array *a = self_array(v);
  const int32_t i = argv(v, 2).num_i();
  if (i < 0 || uint32_t(i) >= a->items.size) return sq_throwerror(v, "idx out of range");
  // The element is copied out before erase shifts the later ones down over its slot.
  Value r = a->items[uint32_t(i)];
  a->items.erase(uint32_t(i));
  if (r.type == OT_WEAKREF) r = weak_target(r);
  return ret(v, r);
}

SQInteger a_resize(HSQUIRRELVM v) {
  Array *a = self_array(v);
  const int32_t n = argv(v, 2).num_i();
  if (n < 0 || uint32_t(n) > kMaxElements) return sq_throwerror(v, "invalid array size");
  const uint32_t old = a->items.size;
  charge(T(v), uint64_t(n) * 16);
  a->items.resize(uint32_t(n));
  if (nargs(v) >= 3) {
    const Value fill = argv(v, 3);
    // Only newly created slots get the fill value: resizing [1, 2] to 4 with 9 gives [1, 2, 9, 9],
    // and shrinking skips the loop.
    for (uint32_t i = old; i < uint32_t(n); ++i) a->items[i] = fill;
  }
  return ret_self(v);
}

SQInteger a_reverse(HSQUIRRELVM v) {
  sq_arrayreverse(v, 1);
  return ret_self(v);
}

SQInteger a_slice(HSQUIRRELVM v) {
  Array *a = self_array(v);
  int64_t s, e;
  if (!slice_bounds(v, a->items.size, s, e)) return sq_throwerror(v, "wrong indexes");
  Array *r = array_new(SS(v), 0);
  Value rv = Value::object(OT_ARRAY, r);
  charge(T(v), uint64_t(e - s) * 16);
  r->items.reserve(uint32_t(e - s));
  for (int64_t i = s; i < e; ++i) r->items.push(a->items[uint32_t(i)]);
  return ret(v, rv);
}

SQInteger a_clear(HSQUIRRELVM v) {
  self_array(v)->items.clear();
  return ret_self(v);
}

// Compares through the comparator (or the language's ordering): false on error.
bool sort_cmp(Thread *th, const Value &fn, const Value &a, const Value &b, int &res) {
  if (fn.is_null()) {
    // Shortcut for two integers, the case that needs neither conversion nor a general comparison.
    // The explicit tests avoid a subtraction, which could overflow.
    if (a.is_int() && b.is_int()) {
      res = a.u.i < b.u.i ? -1 : (a.u.i > b.u.i ? 1 : 0);
      return true;
    }
    return compare(th, a, b, res);
  }
  Value args[2] = {a, b}, r;
  if (!call_value(th, fn, th->root, args, 2, &r)) return false;
  if (!r.is_num()) return raise(th, "numeric value expected as return value of the compare function");
  const float f = r.num_f();
  // Only the sign of the comparator's result counts, so fractions work: -0.5 means less. A NaN
  // fails both tests and is treated as equal.
  res = f < 0 ? -1 : (f > 0 ? 1 : 0);
  return true;
}

// Stable bottom-up merge sort of a private copy, so a comparator that changes the array is harmless.
SQInteger a_sort(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value self = argv(v, 1);
  Value fn = nargs(v) >= 2 ? argv(v, 2) : Value();
  Array *a = self.arr();
  const uint32_t n = a->items.size;
  charge(th, uint64_t(n) * 32);
  Vec<Value> bufs[2];
  bufs[0].reserve(n);
  for (uint32_t i = 0; i < n; ++i) bufs[0].push(a->items[i]);
  bufs[1].resize(n);
  int cur = 0;  // the pass reads bufs[cur] and writes the other
  // Each pass merges sorted runs of width elements into runs twice as long. For [3, 1, 2], width 1
  // gives [1, 3, 2] in the second buffer and width 2 gives [1, 2, 3] back in the first. The swap
  // of cur runs after every pass, so bufs[cur] holds the result when the loop ends, including for
  // 0 or 1 elements.
  for (uint32_t width = 1; width < n; width *= 2, cur ^= 1) {
    Vec<Value> &buf = bufs[cur], &tmp = bufs[cur ^ 1];
    for (uint32_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n handles a short or missing right run at the end; with mid equal to hi, the
      // left run is simply copied over.
      const uint32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        int c;
        // The right element is passed first, and it wins only when strictly less. On a tie the
        // left one is taken, which is what keeps equal elements in their original order.
        if (!sort_cmp(th, fn, buf[j], buf[i], c)) return SQ_ERROR;
        // A size change made by the comparator is reported as an error, because writing back n
        // elements would discard it. The array itself has not been touched at this point.
        if (a->items.size != n) return sq_throwerror(v, "array resized during sort operation");
        tmp[k++] = c < 0 ? std::move(buf[j++]) : std::move(buf[i++]);
      }
      while (i < mid) tmp[k++] = std::move(buf[i++]);
      while (j < hi) tmp[k++] = std::move(buf[j++]);
    }
  }
  a->items.clear();
  a->items.reserve(n);
  for (uint32_t i = 0; i < n; ++i) a->items.push(std::move(bufs[cur][i]));
  return ret(v, self);
}

// How many of (value, index, array) a callback takes.
uint32_t callback_arity(const Value &fn) {
  if (fn.type == OT_CLOSURE) {
    Proto *p = fn.clo()->proto;
    if (p->varargs) return 3;
    // nparams counts this, so it is taken off before clamping to 1 to 3: a closure declared with
    // (value, index) has nparams 3 and gets 2 arguments. Native functions get just the value.
    const uint32_t n = p->nparams - 1u;
    return n < 1 ? 1 : (n > 3 ? 3 : n);
  }
  return 1;
}

SQInteger a_map_apply(HSQUIRRELVM v, bool in_place) {
  Thread *th = T(v);
  Value self = argv(v, 1), fn = argv(v, 2);
  Array *a = self.arr();
  const uint32_t arity = callback_arity(fn);
  Array *out = in_place ? a : array_new(th->ss, 0);
  Value outv = Value::object(OT_ARRAY, out);
  // The size is read again on each round because the callback may grow or shrink the array, and
  // item is a copy so it stays usable if the storage moves.
  for (uint32_t i = 0; i < a->items.size; ++i) {
    Value item = a->items[i];
    if (item.type == OT_WEAKREF) item = weak_target(item);
    Value args[3] = {item, Value::integer(int32_t(i)), self}, r;
    if (!call_value(th, fn, th->root, args, arity, &r)) return SQ_ERROR;
    if (in_place) {
      // The callback may have shortened the array, so the slot is checked again before it is
      // written; a result with no slot left is dropped.
      if (i < a->items.size) a->items[i] = r;
    } else {
      out->items.push(r);
    }
  }
  return ret(v, outv);
}
SQInteger a_map(HSQUIRRELVM v) { return a_map_apply(v, false); }
SQInteger a_apply(HSQUIRRELVM v) { return a_map_apply(v, true); }

SQInteger a_reduce(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value self = argv(v, 1), fn = argv(v, 2);
  Array *a = self.arr();
  uint32_t i = 0;
  Value acc;
  if (nargs(v) >= 3) {
    acc = argv(v, 3);
  } else {
    if (!a->items.size) return ret(v, Value());
    acc = a->items[0];
    // Without an initial value the first element becomes the accumulator and the walk starts at 1.
    // Summing [1, 2, 3] then makes two calls, and a one-element array returns its element with no
    // call.
    i = 1;
  }
  for (; i < a->items.size; ++i) {
    Value args[2] = {acc, a->items[i]}, r;
    if (!call_value(th, fn, th->root, args, 2, &r)) return SQ_ERROR;
    acc = std::move(r);
  }
  return ret(v, acc);
}

SQInteger a_filter(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value self = argv(v, 1), fn = argv(v, 2);
  Array *a = self.arr();
  Array *out = array_new(th->ss, 0);
  Value outv = Value::object(OT_ARRAY, out);
  for (uint32_t i = 0; i < a->items.size; ++i) {
    Value item = a->items[i];
    if (item.type == OT_WEAKREF) item = weak_target(item);
    // The argument order is index, then value, the reverse of map and apply, and this is the array
    // itself rather than the root table.
    Value args[2] = {Value::integer(int32_t(i)), item}, r;
    if (!call_value(th, fn, self, args, 2, &r)) return SQ_ERROR;
    if (truthy(r)) out->items.push(item);
  }
  return ret(v, outv);
}

SQInteger a_find(HSQUIRRELVM v) {
  Array *a = self_array(v);
  const Value x = argv(v, 2);
  for (uint32_t i = 0; i < a->items.size; ++i)
    if (raw_equal(a->items[i], x)) return ret(v, Value::integer(int32_t(i)));
  return ret(v, Value());
}

// ---------------------------------------------------------------- functions

SQInteger f_call_common(HSQUIRRELVM v, const Value *args, uint32_t n, bool protect) {
  Thread *th = T(v);
  Value fn = argv(v, 1), self = n ? args[0] : Value(), r;
  if (!call_value(th, fn, self, n ? args + 1 : nullptr, n ? n - 1 : 0, &r, !protect)) {
    // Protection does not swallow the error: both modes return SQ_ERROR. It only turns off the
    // last flag given to call_value and marks the error as reported.
    if (protect) th->error_reported = true;
    return SQ_ERROR;
  }
  return ret(v, r);
}

SQInteger f_call_args(HSQUIRRELVM v, bool protect) {
  const uint32_t n = nargs(v) - 1;
  Vec<Value> args;
  // Copies everything after the function itself, so f.call(env, 1) yields env and 1, and
  // f_call_common splits env off as this.
  for (uint32_t i = 0; i < n; ++i) args.push(argv(v, 2 + i));
  return f_call_common(v, args.data, n, protect);
}
SQInteger f_call(HSQUIRRELVM v) { return f_call_args(v, false); }
SQInteger f_pcall(HSQUIRRELVM v) { return f_call_args(v, true); }

SQInteger f_acall_common(HSQUIRRELVM v, bool protect) {
  Value arr = argv(v, 2);
  Array *a = arr.arr();
  // The first element serves as this, so an empty array has nothing to call with. The function's
  // own parameters start at the second element.
  if (!a->items.size) return sq_throwerror(v, "the argument array must hold 'this'");
  Vec<Value> args;
  for (uint32_t i = 0; i < a->items.size; ++i) args.push(a->items[i]);
  return f_call_common(v, args.data, args.size, protect);
}
SQInteger f_acall(HSQUIRRELVM v) { return f_acall_common(v, false); }
SQInteger f_pacall(HSQUIRRELVM v) { return f_acall_common(v, true); }

SQInteger f_setroot(HSQUIRRELVM v) {
  Value fn = argv(v, 1);
  // The type mask "c" admits native functions too, but the root is a field of script closures, so
  // the distinction has to be made here.
  if (fn.type != OT_CLOSURE) return sq_throwerror(v, "only script closures have a root table");
  fn.clo()->root = argv(v, 2);
  return 0;
}

SQInteger f_getroot(HSQUIRRELVM v) {
  Value fn = argv(v, 1);
  // A closure with no root of its own, like any native function, reports the root table of the
  // running thread.
  if (fn.type == OT_CLOSURE && !fn.clo()->root.is_null()) return ret(v, fn.clo()->root);
  return ret(v, T(v)->root);
}

SQInteger f_bindenv(HSQUIRRELVM v) {
  // The environment is expected on top of the stack, where it already is because the Reg row fixes
  // the count at exactly 2. The bound closure left on top is the one result returned.
  if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger f_getinfos(HSQUIRRELVM v) {
  Shared *ss = SS(v);
  Value fn = argv(v, 1);
  Table *t = table_new(ss);
  Value tv = Value::object(OT_TABLE, t);
  auto put = [&](const char *k, const Value &val) { table_set(t, str_value(ss, k), val); };
  if (fn.type == OT_CLOSURE) {
    Proto *p = fn.clo()->proto;
    put("native", Value::boolean(false));
    put("name", p->name ? Value::object(OT_STRING, p->name) : Value());
    put("src", p->source ? Value::object(OT_STRING, p->source) : Value());
    Array *params = array_new(ss, 0);
    put("parameters", Value::object(OT_ARRAY, params));
    params->items.push(Value::object(OT_STRING, ss->s_this));
    // param_names does not include this, so there is one name fewer than nparams. A function (a,
    // b, ...) with nparams 3 lists this, a, b and then the "..." added below.
    for (uint32_t i = 0; i + 1 < p->nparams; ++i) params->items.push(Value::object(OT_STRING, p->param_names[i]));
    if (p->varargs) params->items.push(str_value(ss, "..."));
    Array *defs = array_new(ss, 0);
    put("defparams", Value::object(OT_ARRAY, defs));
    for (uint32_t i = 0; i < fn.clo()->ndefaults; ++i) defs->items.push(fn.clo()->defaults[i]);
    put("varargs", Value::integer(p->varargs ? 1 : 0));
  } else {
    NativeClosure *n = fn.nat();
    put("native", Value::boolean(true));
    put("name", n->name);
    put("paramscheck", Value::integer(n->nparamscheck));
    Array *tc = array_new(ss, 0);
    put("typecheck", Value::object(OT_ARRAY, tc));
    for (uint32_t i = 0; i < n->ntypes; ++i) tc->items.push(Value::integer(int32_t(n->typemask[i])));
  }
  return ret(v, tv);
}

// ---------------------------------------------------------------- classes and instances

SQInteger c_instance(HSQUIRRELVM v) {
  Value c = argv(v, 1);
  return ret(v, Value::object(OT_INSTANCE, instance_new(SS(v), c.cls())));
}

SQInteger c_getattributes(HSQUIRRELVM v) {
  // sq_getattributes takes the member key from the top of the stack, so it is copied there; the
  // attributes it leaves on top are the result.
  sq_push(v, 2);
  if (SQ_FAILED(sq_getattributes(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger c_setattributes(HSQUIRRELVM v) {
  // The order matters: the key goes first and the new attributes on top of it, as sq_setattributes
  // expects.
  sq_push(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_setattributes(v, 1))) return SQ_ERROR;
  return 1;
}

SQInteger c_newmember_common(HSQUIRRELVM v, bool raw) {
  Value c = argv(v, 1), key = argv(v, 2), val = argv(v, 3);
  // The attributes and the static flag are optional trailing arguments. Left out, they mean null
  // attributes and an instance member.
  Value attrs = nargs(v) >= 4 ? argv(v, 4) : Value();
  const bool is_static = nargs(v) >= 5 && truthy(argv(v, 5));
  if (!class_new_member(T(v), c.cls(), key, val, attrs, is_static, raw)) return SQ_ERROR;
  return 0;
}
SQInteger c_newmember(HSQUIRRELVM v) { return c_newmember_common(v, false); }
SQInteger c_rawnewmember(HSQUIRRELVM v) { return c_newmember_common(v, true); }

SQInteger c_getbase(HSQUIRRELVM v) {
  Class *b = argv(v, 1).cls()->base;
  return ret(v, b ? Value::object(OT_CLASS, b) : Value());
}

SQInteger i_getclass(HSQUIRRELVM v) { return ret(v, Value::object(OT_CLASS, argv(v, 1).inst()->cls)); }

// ---------------------------------------------------------------- generators, threads, weak refs

SQInteger g_getstatus(HSQUIRRELVM v) {
  static const char *const names[] = {"suspended", "running", "dead"};
  // The generator state is used directly as an index, so the order of names must match the numeric
  // order of the states.
  return ret(v, str_value(SS(v), names[argv(v, 1).gen()->state]));
}

SQInteger th_call(HSQUIRRELVM v) {
  Thread *th = T(v);
  Value tv = argv(v, 1);
  Thread *t = tv.thr();
  // Only another, idle thread can be started. A suspended one must go through wakeup, as resetting
  // its stack here would destroy the call it is paused in.
  if (t == th || t->state != SQ_VMSTATE_IDLE) return sq_throwerror(v, "wrong thread state");
  if (t->top < 1) return sq_throwerror(v, "the thread has no function");
  // Keeps only the function in slot 0 and drops leftovers from an earlier run, so a finished
  // thread can be called again.
  set_top(t, 1);
  push(t, t->root);
  const uint32_t n = nargs(v);
  // The root table pushed above takes the place of this, so n is also the right argument count for
  // the new call: th.call(7, 8) has n = 3 and pushes root, 7 and 8.
  for (uint32_t i = 2; i <= n; ++i) push(t, argv(v, i));
  Value out;
  if (!thread_call(th, t, n, out)) return SQ_ERROR;
  return ret(v, out);
}

SQInteger th_wakeup_common(HSQUIRRELVM v, bool throw_it) {
  Thread *th = T(v);
  Value tv = argv(v, 1);
  Thread *t = tv.thr();
  if (t == th || t->state != SQ_VMSTATE_SUSPENDED)
    return raise(th, "cannot wakeup a %s thread", t->state == SQ_VMSTATE_IDLE ? "idle" : "running"), SQ_ERROR;
  Value val = nargs(v) >= 2 ? argv(v, 2) : Value(), out;
  // For wakeupthrow, a false third argument turns a failure of the woken thread into a null
  // result. Omitted, or with plain wakeup, the error goes on to the caller.
  const bool propagate = !throw_it || nargs(v) < 3 || truthy(argv(v, 3));
  if (!thread_wakeup(th, t, val, out, throw_it)) {
    if (!propagate) return ret(v, Value());
    return SQ_ERROR;
  }
  return ret(v, out);
}
SQInteger th_wakeup(HSQUIRRELVM v) { return th_wakeup_common(v, false); }
SQInteger th_wakeupthrow(HSQUIRRELVM v) { return th_wakeup_common(v, true); }

SQInteger th_getstatus(HSQUIRRELVM v) {
  Thread *t = argv(v, 1).thr();
  const char *s = t->state == SQ_VMSTATE_SUSPENDED ? "suspended" : (t->state == SQ_VMSTATE_RUNNING ? "running" : "idle");
  return ret(v, str_value(SS(v), s));
}

SQInteger th_getstackinfos(HSQUIRRELVM v) {
  Value tv = argv(v, 1);
  Thread *t = tv.thr();
  const int32_t level = argv(v, 2).num_i();
  if (level < 0 || uint32_t(level) >= t->frames.size) return ret(v, Value());
  // Levels count from the innermost call: with 3 frames, level 0 is frame 2 and level 2 is frame
  // 0. Levels beyond the stack gave null above.
  return ret(v, frame_stack_info(t, t->frames[t->frames.size - 1 - uint32_t(level)]));
}

SQInteger w_ref(HSQUIRRELVM v) { return ret(v, weak_target(argv(v, 1))); }

// One row per script-visible method. nparams counts this; a positive number is exact and a
// negative one is a minimum, so -2 means this plus at least one argument. The mask lists accepted
// types by position, with | between alternatives, and nullptr leaves the types unchecked. Natives
// convert arguments without testing them, so a looser mask needs a check in the function.
struct Reg {
  const char *name;
  SQFUNCTION fn;
  int32_t nparams;
  const char *mask;
};

const Reg kNumber[] = {{"tofloat", n_tofloat, 1, "n|b"},   {"tostring", d_tostring, 1, nullptr},
                       {"tointeger", n_tointeger, 1, "n|b"}, {"tochar", n_tochar, 1, "n|b"},
                       {"weakref", d_weakref, 1, nullptr},  {nullptr, nullptr, 0, nullptr}};
const Reg kBool[] = {{"tofloat", n_tofloat, 1, "b"},     {"tostring", d_tostring, 1, nullptr},
                     {"tointeger", n_tointeger, 1, "b"}, {"weakref", d_weakref, 1, nullptr},
                     {nullptr, nullptr, 0, nullptr}};
const Reg kString[] = {{"len", d_len, 1, "s"},          {"tointeger", s_tointeger, -1, "sn"},
                       {"tofloat", s_tofloat, 1, "s"},   {"tostring", d_tostring, 1, nullptr},
                       {"slice", s_slice, -2, "s n n|o"}, {"find", s_find, -2, "s s n"},
                       {"tolower", s_tolower, 1, "s"},   {"toupper", s_toupper, 1, "s"},
                       {"weakref", d_weakref, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};
const Reg kTable[] = {{"len", d_len, 1, "t"},
                      {"rawget", d_rawget, 2, "t"},
                      {"rawset", d_rawset, 3, "t"},
                      {"rawdelete", t_rawdelete, 2, "t"},
                      {"rawin", d_rawin, 2, "t"},
                      {"weakref", d_weakref, 1, nullptr},
                      {"tostring", d_tostring, 1, nullptr},
                      {"clear", t_clear, 1, "t"},
                      {"setdelegate", t_setdelegate, 2, "t t|o"},
                      {"getdelegate", t_getdelegate, 1, "t"},
                      {"filter", t_filter, 2, "t c"},
                      {"keys", t_keys, 1, "t"},
                      {"values", t_values, 1, "t"},
                      {nullptr, nullptr, 0, nullptr}};
// append and push are two names for the same function. For resize and reduce the mask stops before
// the optional last argument, which may therefore have any type.
const Reg kArray[] = {{"len", d_len, 1, "a"},
                      {"append", a_append, 2, "a"},
                      {"push", a_append, 2, "a"},
                      {"extend", a_extend, 2, "aa"},
                      {"pop", a_pop, 1, "a"},
                      {"top", a_top, 1, "a"},
                      {"insert", a_insert, 3, "an"},
                      {"remove", a_remove, 2, "an"},
                      {"resize", a_resize, -2, "an"},
                      {"sort", a_sort, -1, "a c|o"},
                      {"reverse", a_reverse, 1, "a"},
                      {"slice", a_slice, -2, "a n n|o"},
                      {"weakref", d_weakref, 1, nullptr},
                      {"tostring", d_tostring, 1, nullptr},
                      {"clear", a_clear, 1, "a"},
                      {"map", a_map, 2, "a c"},
                      {"apply", a_apply, 2, "a c"},
                      {"reduce", a_reduce, -2, "a c"},
                      {"filter", a_filter, 2, "a c"},
                      {"find", a_find, 2, "a"},
                      {nullptr, nullptr, 0, nullptr}};
const Reg kClosure[] = {{"call", f_call, -1, "c"},
                        {"pcall", f_pcall, -1, "c"},
                        {"acall", f_acall, 2, "c a"},
                        {"pacall", f_pacall, 2, "c a"},
                        {"weakref", d_weakref, 1, nullptr},
                        {"tostring", d_tostring, 1, nullptr},
                        {"setroot", f_setroot, 2, "c t"},
                        {"getroot", f_getroot, 1, "c"},
                        {"bindenv", f_bindenv, 2, "c x|y|t"},
                        {"getinfos", f_getinfos, 1, "c"},
                        {nullptr, nullptr, 0, nullptr}};
const Reg kClass[] = {{"instance", c_instance, 1, "y"},
                      {"getattributes", c_getattributes, 2, "y"},
                      {"setattributes", c_setattributes, 3, "y"},
                      {"rawin", d_rawin, 2, "y"},
                      {"weakref", d_weakref, 1, nullptr},
                      {"tostring", d_tostring, 1, nullptr},
                      {"rawget", d_rawget, 2, "y"},
                      {"rawset", d_rawset, 3, "y"},
                      {"newmember", c_newmember, -3, "y"},
                      {"rawnewmember", c_rawnewmember, -3, "y"},
                      {"getbase", c_getbase, 1, "y"},
                      {nullptr, nullptr, 0, nullptr}};
const Reg kInstance[] = {{"getclass", i_getclass, 1, "x"},     {"rawin", d_rawin, 2, "x"},
                         {"weakref", d_weakref, 1, nullptr},   {"tostring", d_tostring, 1, nullptr},
                         {"rawget", d_rawget, 2, "x"},         {"rawset", d_rawset, 3, "x"},
                         {nullptr, nullptr, 0, nullptr}};
const Reg kGenerator[] = {{"getstatus", g_getstatus, 1, "g"},
                          {"weakref", d_weakref, 1, nullptr},
                          {"tostring", d_tostring, 1, nullptr},
                          {nullptr, nullptr, 0, nullptr}};
const Reg kThread[] = {{"call", th_call, -1, "v"},
                       {"wakeup", th_wakeup, -1, "v"},
                       {"wakeupthrow", th_wakeupthrow, -2, "v.b"},
                       {"getstatus", th_getstatus, 1, "v"},
                       {"weakref", d_weakref, 1, nullptr},
                       {"tostring", d_tostring, 1, nullptr},
                       {"getstackinfos", th_getstackinfos, 2, "vn"},
                       {nullptr, nullptr, 0, nullptr}};
const Reg kWeakRef[] = {{"ref", w_ref, 1, "r"},
                        {"weakref", d_weakref, 1, nullptr},
                        {"tostring", d_tostring, 1, nullptr},
                        {nullptr, nullptr, 0, nullptr}};

}  // namespace

void init_delegates(Thread *th) {
  Shared *ss = th->ss;
  const struct {
    DelegateKind kind;
    const Reg *regs;
  } all[] = {{DD_TABLE, kTable},         {DD_ARRAY, kArray},       {DD_STRING, kString},
             {DD_NUMBER, kNumber},       {DD_BOOL, kBool},         {DD_CLOSURE, kClosure},
             {DD_GENERATOR, kGenerator}, {DD_THREAD, kThread},     {DD_CLASS, kClass},
             {DD_INSTANCE, kInstance},   {DD_WEAKREF, kWeakRef}};
  // Each table is stored under its kind, not its position in the list, so the rows above may be
  // reordered freely.
  for (auto &d : all) {
    Table *t = table_new(ss);
    ss->delegates[d.kind] = Value::object(OT_TABLE, t);
    // The walk ends at the row whose name is null, so every list must keep that terminator as its
    // last entry.
    for (const Reg *r = d.regs; r->name; ++r) native_reg(th, t, r->name, r->fn, r->nparams, r->mask);
  }
}

}  // namespace sqvm
