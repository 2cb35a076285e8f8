// printf-style formatting of script values for the string library.
#include "format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sqstd {

namespace {

// Limiting the number of digits keeps the int arithmetic of the parser small and bounds the length
// of cfmt. "1000" is refused at its fourth digit.
constexpr int MAX_FIELD_DIGITS = 3;  // width and precision stay below 1000
// The longest case is about 1040 bytes: %.999f of a large float gives a sign, 39 digits, the point
// and 999 decimals.
constexpr size_t NUMBER_BUF = 4096;  // holds any number at width and precision 999

// Comparing n with the room left, instead of adding first, keeps the sum from wrapping; it needs
// out.count to be within FORMAT_MAX_OUTPUT on entry. On failure out.count is unchanged, which
// too_long relies on.
bool append(PodBuf<char> &out, const char *s, size_t n) {
  if (n == 0) return true;
  if (n > FORMAT_MAX_OUTPUT - out.count) return false;
  if (!out.reserve(out.count + n)) return false;
  std::memcpy(out.data + out.count, s, n);
  out.count += n;
  return true;
}

bool append_fill(PodBuf<char> &out, char c, size_t n) {
  if (n == 0) return true;
  if (n > FORMAT_MAX_OUTPUT - out.count) return false;
  if (!out.reserve(out.count + n)) return false;
  std::memset(out.data + out.count, c, n);
  out.count += n;
  return true;
}

bool fail(FormatError &err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Returns false so that a caller can report and leave in one statement. Text that doesn't fit
// err.text is cut, with the terminator kept.
bool fail(FormatError &err, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(err.text, sizeof err.text, fmt, ap);
  va_end(ap);
  return false;
}

// Tells the two failures of append and append_fill apart by repeating their limit test with the
// same size: if the text would have fitted, the reservation must have failed.
bool too_long(FormatError &err, const PodBuf<char> &out, size_t extra) {
  if (extra > FORMAT_MAX_OUTPUT - out.count)
    return fail(err, "format result longer than %u MB", static_cast<unsigned>(FORMAT_MAX_OUTPUT >> 20));
  return fail(err, "out of memory");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Walks the format once: literal runs are copied, and each conversion is parsed, checked and
// rebuilt as a small C format. Strings are cut and padded here, plain integers are written by hand
// and other numbers go through snprintf. `arg` moves on by one per conversion, so surplus
// arguments are ignored.
bool format_text(const char *fmt, size_t fmtlen, const FormatArgs &args, PodBuf<char> &out, FormatError &err) {
  size_t i = 0;
  int arg = 0;
  while (i < fmtlen) {
    if (fmt[i] != '%') {
      size_t j = i;
      while (j < fmtlen && fmt[j] != '%') ++j;
      if (!append(out, fmt + i, j - i)) return too_long(err, out, j - i);
      i = j;
      continue;
    }
    ++i;
    // "%%" must directly follow the first sign and uses no argument; "%5%" falls through to the
    // invalid conversions.
    if (i < fmtlen && fmt[i] == '%') {
      if (!append(out, "%", 1)) return too_long(err, out, 1);
      ++i;
      continue;
    }

    // %[flags][width][.precision]conversion
    bool f_left = false, f_plus = false, f_space = false, f_alt = false, f_zero = false;
    // Flags may come in any order and repeat. Because '0' is taken here, a width can't start with
    // it: "%05d" gives f_zero and width 5.
    for (; i < fmtlen; ++i) {
      const char c = fmt[i];
      if (c == '-') f_left = true;
      else if (c == '+') f_plus = true;
      else if (c == ' ') f_space = true;
      else if (c == '#') f_alt = true;
      else if (c == '0') f_zero = true;
      else break;
    }
    int width = 0;
    int digits = 0;
    while (i < fmtlen && is_digit(fmt[i])) {
      if (++digits > MAX_FIELD_DIGITS) return fail(err, "width format too long");
      width = width * 10 + (fmt[i++] - '0');
    }
    // -1 means no precision was given, while a point without digits means 0, as in C.
    int precision = -1;
    if (i < fmtlen && fmt[i] == '.') {
      ++i;
      precision = 0;
      digits = 0;
      while (i < fmtlen && is_digit(fmt[i])) {
        if (++digits > MAX_FIELD_DIGITS) return fail(err, "precision format too long");
        precision = precision * 10 + (fmt[i++] - '0');
      }
    }
    // Also catches a lone '%' at the end of the format.
    if (i >= fmtlen) return fail(err, "invalid format");
    const char conv = fmt[i++];

    enum { K_INT, K_UNSIGNED, K_FLOAT, K_STRING } kind;
    switch (conv) {
      case 'd': case 'i': case 'c': kind = K_INT; break;
      case 'o': case 'u': case 'x': case 'X': kind = K_UNSIGNED; break;
      case 'f': case 'e': case 'E': case 'g': case 'G': kind = K_FLOAT; break;
      case 's': kind = K_STRING; break;
      default:
        return fail(err, "invalid format");
    }
    // only the flag and precision combinations that C defines reach snprintf
    if (conv == 'd' || conv == 'i' || conv == 'c' || conv == 'u') f_alt = false;
    if (conv == 'c') {
      f_zero = false;
      precision = -1;
    }
    // the C conversion: % flags width .precision conversion (the numbers have at most 3 digits)
    char cfmt[32];
    // At most 14 characters and the terminator are written: the sign, five flags, three digits,
    // the point, three digits and the conversion.
    int sl = 0;
    cfmt[sl++] = '%';
    if (f_left) cfmt[sl++] = '-';
    if (f_plus) cfmt[sl++] = '+';
    if (f_space) cfmt[sl++] = ' ';
    if (f_alt) cfmt[sl++] = '#';
    if (f_zero) cfmt[sl++] = '0';
    // Digits come out lowest first, so they are collected in d and copied backwards.
    auto put_number = [&](int n) {
      char d[4];
      int k = 0;
      do {
        d[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n);
      while (k) cfmt[sl++] = d[--k];
    };
    if (width > 0) put_number(width);
    if (precision >= 0) {
      cfmt[sl++] = '.';
      put_number(precision);
    }
    cfmt[sl++] = conv;
    cfmt[sl] = 0;
    const bool plain = sl == 2;  // no flags, width or precision

    if (arg >= args.count()) return fail(err, "not enough parameters for the given format string");
    const FormatArgKind ak = args.kind(arg);

    if (kind == K_STRING) {
      // Checking the kind is essential, as no value is converted to a string here.
      if (ak != FA_STRING) return fail(err, "string expected for the specified format");
      const char *s;
      size_t len;
      args.string(arg++, &s, &len);
      // Working with the length instead of snprintf keeps zero bytes inside the string and lets it
      // exceed NUMBER_BUF.
      if (precision >= 0 && len > static_cast<size_t>(precision)) len = static_cast<size_t>(precision);
      // Testing before subtracting avoids an unsigned wrap: width 5 with "abc" pads 2, width 2
      // pads 0.
      size_t pad = static_cast<size_t>(width) > len ? width - len : 0;
      if (!f_left && !append_fill(out, ' ', pad)) return too_long(err, out, pad);
      if (!append(out, s, len)) return too_long(err, out, len);
      if (f_left && !append_fill(out, ' ', pad)) return too_long(err, out, pad);
      continue;
    }

    // Integers and floats are interchangeable here; args.real and args.integer deliver the type
    // that the conversion needs.
    if (ak != FA_INTEGER && ak != FA_FLOAT)
      return fail(err, kind == K_FLOAT ? "float expected for the specified format" : "integer expected for the specified format");
    char buf[NUMBER_BUF];
    int n;
    if (kind == K_FLOAT) {
      n = std::snprintf(buf, sizeof buf, cfmt, static_cast<double>(args.real(arg++)));
    } else {
      const int32_t v = args.integer(arg++);
      if (kind == K_INT && plain && conv != 'c') {  // plain %d and %i: the digits without snprintf
        char tmp[12];
        int k = 0;
        // Negating as unsigned also works for -2147483648, whose magnitude 2147483648 doesn't fit
        // int32_t.
        uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        do {
          tmp[k++] = static_cast<char>('0' + u % 10);
          u /= 10;
        } while (u);
        n = 0;
        if (v < 0) buf[n++] = '-';
        while (k) buf[n++] = tmp[--k];
      } else if (kind == K_INT)
        n = std::snprintf(buf, sizeof buf, cfmt, static_cast<int>(v));
      else
        n = std::snprintf(buf, sizeof buf, cfmt, static_cast<unsigned>(static_cast<uint32_t>(v)));
    }
    // snprintf returns the length it wanted to write, so a value of sizeof buf or more means
    // truncated text.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return fail(err, "invalid format");
    // The count from snprintf is used instead of strlen, so %c with value 0 still adds its zero
    // byte.
    if (!append(out, buf, static_cast<size_t>(n))) return too_long(err, out, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace sqstd
