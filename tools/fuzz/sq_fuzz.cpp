// libFuzzer entry: compiles each input as a script and runs it in a fresh VM with the standard libraries.
#include <cstddef>
#include <cstdint>

#include "sqstdmath.h"
#include "sqstdstring.h"
#include "squirrel.h"

static void quiet_print(HSQUIRRELVM, const SQChar *, ...) {}
static void quiet_compile_error(HSQUIRRELVM, const SQChar *, const SQChar *, SQInteger, SQInteger) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  HSQUIRRELVM v = sq_open(1024);
  if (!v) return 0;
  sq_setprintfunc(v, quiet_print, quiet_print);
  sq_setcompilererrorhandler(v, quiet_compile_error);
  // endless loops and exponential recursion end as a script error instead of a fuzzer timeout
  sq_setinstructionlimit(v, 1000000);
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar *>(data), static_cast<SQInteger>(size), "fuzz",
                                    SQFalse))) {
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQFalse);
  }
  sq_collectgarbage(v);
  sq_close(v);
  return 0;
}
