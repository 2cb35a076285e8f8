// Standard string library: format, strip, lstrip, rstrip, split, the regexp class and the sqstd_rex C API.
#include <cstring>

#include "format.h"
#include "rex.h"
#include "sqstdstring.h"

// Tag of the regexp class; instances hold a compiled sqstd::Rex.
static int regexp_tag;

namespace {

// ---------------------------------------------------------------- format

struct StackArgs : sqstd::FormatArgs {
  HSQUIRRELVM v;
  // Absolute stack slot of argument 0; the accessors add their zero-based index to it.
  SQInteger first;
  int n;

  // fmtidx must already be a positive slot. With the format in slot 2 and a stack top of 4, first
  // becomes 3 and n becomes 2.
  StackArgs(HSQUIRRELVM vm, SQInteger fmtidx) : v(vm), first(fmtidx + 1) {
    const SQInteger top = sq_gettop(vm);
    n = top > fmtidx ? top - fmtidx : 0;
  }
  int count() const override { return n; }
  // Bools, null, tables and the like all map to FA_OTHER, so the formatter decides what to do with
  // them.
  sqstd::FormatArgKind kind(int i) const override {
    switch (sq_gettype(v, first + i)) {
      case OT_INTEGER: return sqstd::FA_INTEGER;
      case OT_FLOAT: return sqstd::FA_FLOAT;
      case OT_STRING: return sqstd::FA_STRING;
      default: return sqstd::FA_OTHER;
    }
  }
  int32_t integer(int i) const override {
    SQInteger x = 0;
    sq_getinteger(v, first + i, &x);
    return x;
  }
  float real(int i) const override {
    SQFloat f = 0;
    sq_getfloat(v, first + i, &f);
    return f;
  }
  void string(int i, const char **s, size_t *len) const override {
    const SQChar *p = "";
    SQInteger size = 0;
    // Forcing the size to 0 makes a failed read an empty string whatever the call left in size.
    if (SQ_FAILED(sq_getstringandsize(v, first + i, &p, &size))) size = 0;
    *s = p;
    *len = static_cast<size_t>(size);
  }
};

// Formats into `out`; on failure the error is thrown and SQ_ERROR returned.
SQRESULT format_to(HSQUIRRELVM v, SQInteger fmtidx, sqstd::PodBuf<char> &out) {
  // StackArgs counts upwards from the format, so a negative index is made absolute first: -3 with
  // a top of 5 becomes 3.
  if (fmtidx < 0) fmtidx = sq_gettop(v) + fmtidx + 1;
  const SQChar *fmt;
  SQInteger fmtlen;
  if (SQ_FAILED(sq_getstringandsize(v, fmtidx, &fmt, &fmtlen))) return sq_throwerror(v, "string expected for the format");
  StackArgs args(v, fmtidx);
  sqstd::FormatError err;
  if (!sqstd::format_text(fmt, static_cast<size_t>(fmtlen), args, out, err)) {
    // The buffer is released here on failure, so callers only release it after SQ_OK.
    out.release();
    return sq_throwerror(v, err.text);
  }
  return SQ_OK;
}

SQInteger string_format(HSQUIRRELVM v) {
  sqstd::PodBuf<char> out;
  if (SQ_FAILED(format_to(v, 2, out))) return SQ_ERROR;
  // The buffer may never have been allocated when the result is empty, so a literal stands in for
  // its null data pointer.
  sq_pushstring(v, out.count ? out.data : "", static_cast<SQInteger>(out.count));
  out.release();
  return 1;
}

// ---------------------------------------------------------------- strip and split

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Narrows the half-open range [b, e) from the chosen sides. For "  a " with both sides, b stops at
// 2 and e at 3. Text that is all blanks ends with b == e and gives an empty string.
SQInteger strip_impl(HSQUIRRELVM v, bool left, bool right) {
  const SQChar *s;
  SQInteger len;
  if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len))) return sq_throwerror(v, "string expected");
  SQInteger b = 0, e = len;
  if (left)
    while (b < e && is_space(s[b])) ++b;
  if (right)
    while (e > b && is_space(s[e - 1])) --e;
  sq_pushstring(v, s + b, e - b);
  return 1;
}

SQInteger string_strip(HSQUIRRELVM v) { return strip_impl(v, true, true); }
SQInteger string_lstrip(HSQUIRRELVM v) { return strip_impl(v, true, false); }
SQInteger string_rstrip(HSQUIRRELVM v) { return strip_impl(v, false, true); }

SQInteger string_split(HSQUIRRELVM v) {
  const SQChar *s, *seps;
  SQInteger len, nseps;
  if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)) || SQ_FAILED(sq_getstringandsize(v, 3, &seps, &nseps)))
    return sq_throwerror(v, "string expected");
  SQBool skipempty = SQFalse;
  if (sq_gettop(v) >= 4 && SQ_FAILED(sq_getbool(v, 4, &skipempty))) return sq_throwerror(v, "bool expected");
  // One flag per byte value, so each byte of the separator string is a separator by itself. The
  // unsigned cast keeps bytes above 127 from becoming negative indexes.
  bool is_sep[256] = {};
  for (SQInteger i = 0; i < nseps; ++i) is_sep[static_cast<unsigned char>(seps[i])] = true;
  sq_newarray(v, 0);
  SQInteger start = 0;
  // Runs one step past the last byte so that the end of the text closes the final piece; i < len
  // is tested first so s[len] is not looked up as a separator.
  for (SQInteger i = 0; i <= len; ++i) {
    if (i < len && !is_sep[static_cast<unsigned char>(s[i])]) continue;
    // "a,,b" split at "," gives "a", "" and "b", or just "a" and "b" with skipempty. Without
    // skipempty an empty text still yields one empty string.
    if (i > start || !skipempty) {
      sq_pushstring(v, s + start, i - start);
      if (SQ_FAILED(sq_arrayappend(v, -2))) return SQ_ERROR;
    }
    start = i + 1;
  }
  return 1;
}

// ---------------------------------------------------------------- regexp class

SQInteger regexp_release(SQUserPointer p, SQInteger) {
  // The instance owns its compiled Rex, so it is freed together with the instance.
  sqstd::rex_free(static_cast<sqstd::Rex *>(p));
  return 1;
}

// Fetches the Rex behind `this`. The type tag is checked before the cast, and a null pointer means
// no constructor has stored a Rex yet; *out is written only on success.
SQRESULT self_rex(HSQUIRRELVM v, sqstd::Rex **out) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &regexp_tag, SQFalse)))
    return sq_throwerror(v, "not a regexp instance");
  if (!p) return sq_throwerror(v, "the regexp was not constructed");
  *out = static_cast<sqstd::Rex *>(p);
  return SQ_OK;
}

// Call this only with a negative status: any value other than REX_NO_MEMORY is reported as too
// complex.
SQRESULT rex_status_error(HSQUIRRELVM v, sqstd::RexStatus st) {
  return sq_throwerror(v, st == sqstd::REX_NO_MEMORY ? "out of memory" : "regexp too complex for this text");
}

// Leaves a new table on top of the stack. Each rawset uses -3 because the key and value lie above
// the table, and it pops both. The end offset is exclusive.
void push_match(HSQUIRRELVM v, SQInteger begin, SQInteger end) {
  sq_newtableex(v, 2);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, begin);
  sq_rawset(v, -3);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, end);
  sq_rawset(v, -3);
}

SQInteger regexp_constructor(HSQUIRRELVM v) {
  const SQChar *pattern;
  SQInteger len;
  if (SQ_FAILED(sq_getstringandsize(v, 2, &pattern, &len))) return sq_throwerror(v, "string expected");
  const char *error = nullptr;
  sqstd::Rex *exp = sqstd::rex_compile(pattern, static_cast<size_t>(len), &error);
  if (!exp) return sq_throwerror(v, error);
  SQUserPointer old = nullptr;
  if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &old, nullptr, SQFalse)) && old) sqstd::rex_free(static_cast<sqstd::Rex *>(old));
  // Until this call succeeds the new Rex belongs to this function, so the failure path has to free
  // it.
  if (SQ_FAILED(sq_setinstanceup(v, 1, exp))) {
    sqstd::rex_free(exp);
    return sq_throwerror(v, "not a regexp instance");
  }
  sq_setreleasehook(v, 1, regexp_release);
  return 0;
}

// The text argument and the optional start position, checked against the text.
SQRESULT text_and_start(HSQUIRRELVM v, const SQChar **s, SQInteger *len, SQInteger *start) {
  if (SQ_FAILED(sq_getstringandsize(v, 2, s, len))) return sq_throwerror(v, "string expected");
  *start = 0;
  if (sq_gettop(v) >= 3 && SQ_FAILED(sq_getinteger(v, 3, start))) return sq_throwerror(v, "integer expected");
  // A start equal to the length is valid and searches an empty range: for "abc", 3 is accepted and
  // 4 is an error.
  if (*start < 0 || *start > *len) return sq_throwerror(v, "start position out of range");
  return SQ_OK;
}

SQInteger regexp_search(HSQUIRRELVM v) {
  sqstd::Rex *exp;
  const SQChar *s;
  SQInteger len, start;
  if (SQ_FAILED(self_rex(v, &exp)) || SQ_FAILED(text_and_start(v, &s, &len, &start))) return SQ_ERROR;
  const char *b, *e;
  // The searched range begins at the start position, so ^ matches there and not at the beginning
  // of the text.
  sqstd::RexStatus st = sqstd::rex_search(exp, s + start, s + len, &b, &e);
  if (st < 0) return rex_status_error(v, st);
  if (st == sqstd::REX_NOMATCH) {
    sq_pushnull(v);
    return 1;
  }
  // Offsets count from the beginning of the whole text, not from the start position: finding "ab"
  // in "xxab" from 2 gives begin 2 and end 4.
  push_match(v, static_cast<SQInteger>(b - s), static_cast<SQInteger>(e - s));
  return 1;
}

SQInteger regexp_capture(HSQUIRRELVM v) {
  sqstd::Rex *exp;
  const SQChar *s;
  SQInteger len, start;
  if (SQ_FAILED(self_rex(v, &exp)) || SQ_FAILED(text_and_start(v, &s, &len, &start))) return SQ_ERROR;
  // The match bounds are not requested because capture slot 0 already holds the whole match.
  sqstd::RexStatus st = sqstd::rex_search(exp, s + start, s + len, nullptr, nullptr);
  if (st < 0) return rex_status_error(v, st);
  if (st == sqstd::REX_NOMATCH) {
    sq_pushnull(v);
    return 1;
  }
  const int n = sqstd::rex_subexpcount(exp);
  sq_newarray(v, 0);
  for (int i = 0; i < n; ++i) {
    const char *b;
    ptrdiff_t sublen;
    sqstd::rex_getsubexp(exp, i, &b, &sublen);
    // a group that took no part in the match reads as the empty range 0..0
    const SQInteger pos = b ? static_cast<SQInteger>(b - s) : 0;
    // One table per slot is appended in group order, so the array index equals the group number
    // and index 0 is the whole match.
    push_match(v, pos, pos + static_cast<SQInteger>(sublen));
    if (SQ_FAILED(sq_arrayappend(v, -2))) return SQ_ERROR;
  }
  return 1;
}

SQInteger regexp_match(HSQUIRRELVM v) {
  sqstd::Rex *exp;
  const SQChar *s;
  SQInteger len;
  if (SQ_FAILED(self_rex(v, &exp))) return SQ_ERROR;
  if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len))) return sq_throwerror(v, "string expected");
  sqstd::RexStatus st = sqstd::rex_match(exp, s, static_cast<size_t>(len));
  // Running out of budget or memory throws, so a false result really means that the text did not
  // match.
  if (st < 0) return rex_status_error(v, st);
  sq_pushbool(v, st == sqstd::REX_MATCHED ? SQTrue : SQFalse);
  return 1;
}

SQInteger regexp_subexpcount(HSQUIRRELVM v) {
  sqstd::Rex *exp;
  if (SQ_FAILED(self_rex(v, &exp))) return SQ_ERROR;
  // Includes the whole match, so "(a)(b)" reports 3.
  sq_pushinteger(v, sqstd::rex_subexpcount(exp));
  return 1;
}

SQInteger regexp_typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  return 1;
}

// A positive nparams is an exact count and a negative one a minimum, both including `this`. The
// mask has one letter per parameter, starting with `this`.
struct LibFunc {
  const char *name;
  SQFUNCTION f;
  SQInteger nparams;
  const char *mask;
};

const LibFunc regexp_members[] = {
    {"constructor", regexp_constructor, 2, "xs"},
    {"search", regexp_search, -2, "xsn"},
    {"match", regexp_match, 2, "xs"},
    {"capture", regexp_capture, -2, "xsn"},
    {"subexpcount", regexp_subexpcount, 1, "x"},
    {"_typeof", regexp_typeof, 1, "x"},
};

// Arguments beyond the mask are not type-checked, which lets format accept values of any type
// after its format string.
const LibFunc string_funcs[] = {
    {"format", string_format, -2, ".s"},
    {"strip", string_strip, 2, ".s"},
    {"lstrip", string_lstrip, 2, ".s"},
    {"rstrip", string_rstrip, 2, ".s"},
    {"split", string_split, -3, ".ssb"},
};

// Expects the receiving table or class on top of the stack. Name and closure are pushed above it,
// hence -3, and newslot pops both, so the target is on top again for the next entry.
SQRESULT register_funcs(HSQUIRRELVM v, const LibFunc *fs, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    sq_pushstring(v, fs[i].name, -1);
    sq_newclosure(v, fs[i].f, 0);
    sq_setparamscheck(v, fs[i].nparams, fs[i].mask);
    sq_setnativeclosurename(v, -1, fs[i].name);
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) return SQ_ERROR;
  }
  return SQ_OK;
}

}  // namespace

// ---------------------------------------------------------------- C API

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen, SQChar **output) {
  sqstd::PodBuf<char> out;
  if (SQ_FAILED(format_to(v, nformatstringidx, out))) return SQ_ERROR;
  // The result lives in the VM's scratch pad, so the caller must not free it, and a later scratch
  // pad request may overwrite it. The extra byte holds the terminator, which outlen does not
  // count.
  SQChar *dest = sq_getscratchpad(v, static_cast<SQInteger>(out.count + 1));
  if (!dest) {
    out.release();
    return sq_throwerror(v, "out of memory");
  }
  // An empty result can have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (out.count) std::memcpy(dest, out.data, out.count);
  dest[out.count] = 0;
  if (outlen) *outlen = static_cast<SQInteger>(out.count);
  if (output) *output = dest;
  out.release();
  return SQ_OK;
}

SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error) {
  // The pattern ends at its first zero byte here, whereas the script constructor passes an
  // explicit length.
  return reinterpret_cast<SQRex *>(sqstd::rex_compile(pattern, std::strlen(pattern), error));
}

void sqstd_rex_free(SQRex *exp) { sqstd::rex_free(reinterpret_cast<sqstd::Rex *>(exp)); }

SQBool sqstd_rex_match(SQRex *exp, const SQChar *text) {
  // Comparing with REX_MATCHED folds the negative error statuses into SQFalse, so C callers cannot
  // tell them from a plain mismatch.
  return sqstd::rex_match(reinterpret_cast<sqstd::Rex *>(exp), text, std::strlen(text)) == sqstd::REX_MATCHED;
}

SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end, const SQChar **out_begin,
                             const SQChar **out_end) {
  return sqstd::rex_search(reinterpret_cast<sqstd::Rex *>(exp), text_begin, text_end, out_begin, out_end) ==
         sqstd::REX_MATCHED;
}

SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin, const SQChar **out_end) {
  return sqstd_rex_searchrange(exp, text, text + std::strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex *exp) { return sqstd::rex_subexpcount(reinterpret_cast<sqstd::Rex *>(exp)); }

SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp) {
  const char *b;
  ptrdiff_t len;
  // On SQFalse *subexp is left untouched. On SQTrue its begin may still be null, for a group that
  // took no part, and otherwise points into the searched text, which must still be alive.
  if (!sqstd::rex_getsubexp(reinterpret_cast<sqstd::Rex *>(exp), n, &b, &len)) return SQFalse;
  subexp->begin = b;
  subexp->len = static_cast<SQInteger>(len);
  return SQTrue;
}

// Expects the table that receives the library on top of the stack, and leaves it there on success.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  if (SQ_FAILED(sq_newclass(v, SQFalse))) return SQ_ERROR;
  // self_rex compares against this tag, so without it the methods would reject their own
  // instances.
  sq_settypetag(v, -1, &regexp_tag);
  if (SQ_FAILED(register_funcs(v, regexp_members, sizeof regexp_members / sizeof *regexp_members))) return SQ_ERROR;
  // The stack holds table, name, class at this point. This pops the name and the class, which puts
  // the table back on top for the plain functions.
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) return SQ_ERROR;
  return register_funcs(v, string_funcs, sizeof string_funcs / sizeof *string_funcs);
}
