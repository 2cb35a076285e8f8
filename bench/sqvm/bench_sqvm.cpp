// Script VM benchmark runner: compiles and runs each benchmark script in a fresh VM and prints its time,
// beside the same program in Lua 5.4 (lua/NAME.lua) when the benchmark is built with Lua.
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

#ifdef BENCH_SQVM_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

// Times each script as the best of several runs and prints one table row for it. Every run opens
// its own VM, compiles the code outside the timed span, times the call alone and closes the VM; a
// negative time tells main that the run failed. Text the script prints gathers in this buffer,
// which main clears before a run and copies after it for the result column. A build with Lua
// treats the matching Lua program the same way, with a buffer of its own.
static std::string captured;  // what the running script printed

// Serves as both the print and the error function of the VM, so either kind of text ends up in the
// result. One call adds at most 1023 characters, as vsnprintf cuts off the rest.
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
  // The libraries register their functions into the table on top of the stack, so the root table
  // has to be there until both are done.
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
  double ms = -1;
  if (SQ_SUCCEEDED(sq_compilebuffer(v, code.data(), static_cast<SQInteger>(code.size()), name.c_str(), SQTrue))) {
    // The compiled closure is already on the stack; the root table pushed above it becomes its
    // "this", the one argument sq_call counts.
    sq_pushroottable(v);
    const auto t0 = std::chrono::steady_clock::now();
    const SQRESULT r = sq_call(v, 1, SQFalse, SQTrue);
    const auto t1 = std::chrono::steady_clock::now();
    if (SQ_SUCCEEDED(r)) {
      ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    } else {
      // Stays "?" when the error value is not a string and sq_getstring fails.
      const SQChar *err = "?";
      sq_getlasterror(v);
      sq_getstring(v, -1, &err);
      fprintf(stderr, "%s: runtime error: %s\n", name.c_str(), err);
    }
  }
  sq_close(v);
  return ms;
}

#ifdef BENCH_SQVM_LUA
static std::string lua_captured;

// Joins its arguments with tabs like the stock print but adds no newline, so the result stays on
// its table row. luaL_tolstring pushes a string for each argument, which is popped once copied.
static int lua_print(lua_State *L) {
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    size_t len;
    const char *s = luaL_tolstring(L, i, &len);
    if (i > 1) lua_captured += '\t';
    lua_captured.append(s, len);
    lua_pop(L, 1);
  }
  return 0;
}

// Runs the Lua program once; returns the run time in milliseconds, or a negative value on failure.
static double lua_run_once(const std::string &name, const std::string &code) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  // Has to follow luaL_openlibs, which would otherwise put the stock print back.
  lua_pushcfunction(L, lua_print);
  lua_setglobal(L, "print");
  double ms = -1;
  if (luaL_loadbuffer(L, code.data(), code.size(), name.c_str()) == LUA_OK) {
    const auto t0 = std::chrono::steady_clock::now();
    const int r = lua_pcall(L, 0, 0, 0);
    const auto t1 = std::chrono::steady_clock::now();
    if (r == LUA_OK)
      ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    else
      fprintf(stderr, "%s.lua: %s\n", name.c_str(), lua_tostring(L, -1));
  } else {
    fprintf(stderr, "%s.lua: %s\n", name.c_str(), lua_tostring(L, -1));
  }
  // The error messages above point into memory of this state, so they are printed before it is
  // closed.
  lua_close(L);
  return ms;
}
#endif

// A file that can't be opened gives an empty string, so main checks that the path exists first.
static std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> scripts;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-n" && i + 1 < argc)
      runs = std::max(1, atoi(argv[++i]));
    else if (std::filesystem::exists(a))
      scripts.emplace_back(a);
    else  // a name of one of the benchmark scripts
      scripts.push_back(std::filesystem::path(BENCH_SQVM_DIR) / (a.size() > 4 && a.ends_with(".nut") ? a : a + ".nut"));
  }
  if (scripts.empty()) {
    for (const auto &e : std::filesystem::directory_iterator(BENCH_SQVM_DIR))
      if (e.path().extension() == ".nut") scripts.push_back(e.path());
    // Directory order is unspecified; sorting keeps the rows in the same order. Scripts named on
    // the command line keep theirs.
    std::sort(scripts.begin(), scripts.end());
  }
  printf("%-14s %10s %10s %8s  %s\n", "script", "ours ms", "lua ms", "ours/lua", "result");
  int failures = 0;
  double total = 0;
  for (const auto &path : scripts) {
    const std::string name = path.stem().string();
    if (!std::filesystem::exists(path)) {
      printf("%-14s %10s  (no such script)\n", name.c_str(), "FAILED");
      ++failures;
      continue;
    }
    const std::string code = read_file(path);
    double best = -1;
    std::string result;
    for (int r = 0; r < runs; ++r) {
      captured.clear();
      const double ms = run_once(name, code);
      if (ms < 0) {
        // One failed run discards the times of the earlier ones, and the script counts as failed.
        best = -1;
        break;
      }
      // A negative best means no time yet; runs of 12, 10 and 11 ms leave 10. The result text
      // comes from the last run, not the fastest.
      if (best < 0 || ms < best) best = ms;
      result = captured;
    }
    if (best < 0) {
      printf("%-14s %10s\n", name.c_str(), "FAILED");
      ++failures;
      continue;
    }
    total += best;
    double lua_best = -1;
#ifdef BENCH_SQVM_LUA
    // A script in X/scripts is paired with the Lua program of the same stem in X/lua.
    const std::filesystem::path lua_path = path.parent_path().parent_path() / "lua" / (name + ".lua");
    if (std::filesystem::exists(lua_path)) {
      const std::string lua_code = read_file(lua_path);
      for (int r = 0; r < runs; ++r) {
        lua_captured.clear();
        const double ms = lua_run_once(name, lua_code);
        if (ms < 0) {
          lua_best = -1;
          // The script's own row is still printed, with dashes for Lua, but the exit code becomes
          // 1.
          ++failures;
          break;
        }
        if (lua_best < 0 || ms < lua_best) lua_best = ms;
      }
    }
#endif
    // Still -1 without a Lua time. A ratio of 2.00 means the script took twice as long as the Lua
    // program.
    if (lua_best > 0)
      printf("%-14s %10.1f %10.1f %8.2f  %s\n", name.c_str(), best, lua_best, best / lua_best, result.c_str());
    else
      printf("%-14s %10.1f %10s %8s  %s\n", name.c_str(), best, "-", "-", result.c_str());
  }
  printf("%-14s %10.1f\n", "total", total);
  return failures ? 1 : 0;
}
