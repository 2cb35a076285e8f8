// The command-line runner: `sq FILE [ARGS...]` or `sq -e CODE [ARGS...]`; scripts see their arguments in vargv.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "sqstdaux.h"
#include "squirrel.h"
#ifdef SQ_RUNNER_STDLIB
#include "sqstdmath.h"
#include "sqstdstring.h"
#endif

static void print_out(HSQUIRRELVM, const SQChar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
}

static void print_err(HSQUIRRELVM, const SQChar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

static bool read_file(const char *path, std::string &out) {
  // Binary mode keeps line ends and the file size as they are on disk.
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, so the error flag has to be read
  // before fclose ends the stream's life.
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

static int usage() {
  fprintf(stderr, "usage: sq FILE [ARGS...]\n       sq -e CODE [ARGS...]\n");
  return 2;
}

// Exits with 2 for wrong usage or an unreadable file, 1 when compiling or running fails, and 0
// otherwise.
int main(int argc, char **argv) {
  if (argc < 2) return usage();
  std::string code;
  std::string name;
  int first_arg;
  if (strcmp(argv[1], "-e") == 0) {
    if (argc < 3) return usage();
    code = argv[2];
    name = "<command line>";
    first_arg = 3;
  } else {
    name = argv[1];
    if (!read_file(argv[1], code)) {
      fprintf(stderr, "sq: cannot read '%s'\n", argv[1]);
      return 2;
    }
    first_arg = 2;
  }
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, print_out, print_err);
  sqstd_seterrorhandlers(v);
#ifdef SQ_RUNNER_STDLIB
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
#endif
  int rc = 0;
  if (SQ_FAILED(sq_compilebuffer(v, code.data(), SQInteger(code.size()), name.c_str(), SQTrue))) {
    rc = 1;
  } else {
    // The root table is the script's "this" and counts as the first parameter: "sq FILE a b" has
    // argc 4 and first_arg 2, so the call passes 1 + 2 = 3 values.
    sq_pushroottable(v);
    for (int i = first_arg; i < argc; ++i) sq_pushstring(v, argv[i], -1);
    if (SQ_FAILED(sq_call(v, 1 + (argc - first_arg), SQFalse, SQTrue))) rc = 1;
  }
  // Flushed before sq_close so that the script's output is out before the teardown starts.
  fflush(stdout);
  sq_close(v);
  return rc;
}
