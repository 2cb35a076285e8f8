// printf-style formatting of script values for the string library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stdmem.h"

namespace sqstd {

enum FormatArgKind { FA_INTEGER, FA_FLOAT, FA_STRING, FA_OTHER };

// The values after the format string, read on demand.
struct FormatArgs {
  virtual ~FormatArgs() = default;
  virtual int count() const = 0;
  virtual FormatArgKind kind(int i) const = 0;
  virtual int32_t integer(int i) const = 0;  // for FA_INTEGER and FA_FLOAT
  virtual float real(int i) const = 0;       // for FA_INTEGER and FA_FLOAT
  virtual void string(int i, const char **s, size_t *len) const = 0;
};

// Longest text that format may produce.
constexpr size_t FORMAT_MAX_OUTPUT = 64u << 20;

struct FormatError {
  char text[96];
};

// Appends the formatted text to `out`; returns false with the message in `err` (the output is then incomplete).
bool format_text(const char *fmt, size_t fmtlen, const FormatArgs &args, PodBuf<char> &out, FormatError &err);

}  // namespace sqstd
