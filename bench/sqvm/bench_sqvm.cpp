// Script VM benchmark runner: compiles and runs each benchmark script in a fresh VM and prints its time.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sqstdmath.h"
#include "sqstdstring.h"
#include "squirrel.h"

static std::string captured;  // what the running script printed

static void print_func(HSQUIRRELVM, const SQChar *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  captured += buf;
}

static void compile_error(HSQUIRRELVM, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column) {
  fprintf(stderr, "%s(%d,%d): error: %s\n", source, line, column, desc);
}

// Runs the script once; returns the run time in milliseconds, or a negative value on failure.
static double run_once(const std::string &name, const std::string &code) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, print_func, print_func);
  sq_setcompilererrorhandler(v, compile_error);
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
  double ms = -1;
  if (SQ_SUCCEEDED(sq_compilebuffer(v, code.data(), static_cast<SQInteger>(code.size()), name.c_str(), SQTrue))) {
    sq_pushroottable(v);
    const auto t0 = std::chrono::steady_clock::now();
    const SQRESULT r = sq_call(v, 1, SQFalse, SQTrue);
    const auto t1 = std::chrono::steady_clock::now();
    if (SQ_SUCCEEDED(r)) {
      ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    } else {
      const SQChar *err = "?";
      sq_getlasterror(v);
      sq_getstring(v, -1, &err);
      fprintf(stderr, "%s: runtime error: %s\n", name.c_str(), err);
    }
  }
  sq_close(v);
  return ms;
}

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> scripts;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-n" && i + 1 < argc)
      runs = std::max(1, atoi(argv[++i]));
    else
      scripts.emplace_back(a);
  }
  if (scripts.empty()) {
    for (const auto &e : std::filesystem::directory_iterator(BENCH_SQVM_DIR))
      if (e.path().extension() == ".nut") scripts.push_back(e.path());
    std::sort(scripts.begin(), scripts.end());
  }
  printf("%-14s %10s  %s\n", "script", "best ms", "result");
  int failures = 0;
  double total = 0;
  for (const auto &path : scripts) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string code = ss.str();
    const std::string name = path.stem().string();
    double best = -1;
    std::string result;
    for (int r = 0; r < runs; ++r) {
      captured.clear();
      const double ms = run_once(name, code);
      if (ms < 0) {
        best = -1;
        break;
      }
      if (best < 0 || ms < best) best = ms;
      result = captured;
    }
    if (best < 0) {
      printf("%-14s %10s\n", name.c_str(), "FAILED");
      ++failures;
      continue;
    }
    total += best;
    printf("%-14s %10.1f  %s\n", name.c_str(), best, result.c_str());
  }
  printf("%-14s %10.1f\n", "total", total);
  return failures ? 1 : 0;
}
