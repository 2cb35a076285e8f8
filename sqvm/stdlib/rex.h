// Regular-expression engine of the string library: compiler and bounded backtracking matcher.
#pragma once

#include <cstddef>

namespace sqstd {

struct Rex;

enum RexStatus {
  REX_NOMATCH = 0,
  REX_MATCHED = 1,
  REX_TOO_COMPLEX = -1,  // the step or backtrack budget ran out
  REX_NO_MEMORY = -2,
};

// Returns null and sets *error to a static message when the pattern is invalid or too big.
Rex *rex_compile(const char *pattern, size_t len, const char **error);
void rex_free(Rex *exp);

// Number of capture slots: the whole match plus one per capturing group.
int rex_subexpcount(const Rex *exp);

// The whole text must match.
RexStatus rex_match(Rex *exp, const char *text, size_t len);

// First (leftmost) match inside [begin, end); ^ and $ refer to the ends of that range.
RexStatus rex_search(Rex *exp, const char *begin, const char *end, const char **out_begin, const char **out_end);

// Capture n of the last successful match; *begin is null for a group that took no part in it.
bool rex_getsubexp(const Rex *exp, int n, const char **begin, ptrdiff_t *len);

// Step budget of one match or search call over a text of the given length.
long rex_step_budget(size_t text_len);

// Replaces the budget rule for tests (0 restores the default).
void rex_set_step_limit(Rex *exp, long steps);

}  // namespace sqstd
