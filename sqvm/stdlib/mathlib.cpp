// Standard math library: the C runtime's math routines on script numbers, rand/srand, PI and RAND_MAX.
#include <cmath>
#include <cstdint>

#include "sqstdmath.h"

// rand() draws from one generator per process, as the C runtime's does; srand reseeds it.
static uint64_t rand_state = 1;

// Must agree with the shift in math_rand: 64 - 33 leaves 31 bits, whose largest value is this one.
static const SQInteger SQ_RAND_MAX = 0x7FFFFFFF;

namespace {

// Stack index 1 holds `this`, so script arguments start at 2. The parameter mask set at
// registration has already refused values that aren't numbers.
SQFloat float_arg(HSQUIRRELVM v, SQInteger idx) {
  SQFloat f = 0;
  sq_getfloat(v, idx, &f);
  return f;
}

// Results are computed in double precision and rounded once to the script's float.
template <double (*F)(double)>
SQInteger unary(HSQUIRRELVM v) {
  sq_pushfloat(v, static_cast<SQFloat>(F(static_cast<double>(float_arg(v, 2)))));
  return 1;
}

// Script arguments keep their order, so atan2 receives y first and pow the base first.
template <double (*F)(double, double)>
SQInteger binary(HSQUIRRELVM v) {
  sq_pushfloat(v, static_cast<SQFloat>(F(static_cast<double>(float_arg(v, 2)), static_cast<double>(float_arg(v, 3)))));
  return 1;
}

// The std functions are overloaded for several types; these wrappers give each one a single double
// signature that can serve as a template argument.
double c_sqrt(double x) { return std::sqrt(x); }
double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tan(double x) { return std::tan(x); }
double c_asin(double x) { return std::asin(x); }
double c_acos(double x) { return std::acos(x); }
double c_atan(double x) { return std::atan(x); }
double c_log(double x) { return std::log(x); }
double c_log10(double x) { return std::log10(x); }
double c_exp(double x) { return std::exp(x); }
double c_fabs(double x) { return std::fabs(x); }
double c_floor(double x) { return std::floor(x); }
double c_ceil(double x) { return std::ceil(x); }
double c_atan2(double y, double x) { return std::atan2(y, x); }
double c_pow(double x, double y) { return std::pow(x, y); }

// Pushes an integer even when the argument is a float; fabs is the variant with a float result.
SQInteger math_abs(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  // wraps like the rest of the integer arithmetic: abs(-2147483648) stays negative
  const uint32_t u = static_cast<uint32_t>(i);
  sq_pushinteger(v, static_cast<SQInteger>(i < 0 ? 0u - u : u));
  return 1;
}

// The cast to 32 bits keeps a negative seed from being sign-extended into the upper half of the
// state. srand(1) restores the state the process starts with. Returning 0 tells the VM that there
// is no result.
SQInteger math_srand(HSQUIRRELVM v) {
  SQInteger seed = 0;
  sq_getinteger(v, 2, &seed);
  rand_state = static_cast<uint32_t>(seed);
  return 0;
}

// A linear congruential step modulo 2^64, where the unsigned wrap is intended. The result comes
// from the top bits because the low bits of such a generator repeat with short periods.
SQInteger math_rand(HSQUIRRELVM v) {
  rand_state = rand_state * 6364136223846793005ull + 1442695040888963407ull;
  sq_pushinteger(v, static_cast<SQInteger>(rand_state >> 33));  // 31 bits: 0..RAND_MAX
  return 1;
}

// nparams counts `this` as well, so a function of one argument has 2. In mask, '.' accepts any
// type and 'n' an integer or float; nullptr skips the type check.
struct MathFunc {
  const char *name;
  SQFUNCTION f;
  SQInteger nparams;
  const char *mask;
};

const MathFunc math_funcs[] = {
    {"abs", math_abs, 2, ".n"},
    {"acos", unary<c_acos>, 2, ".n"},
    {"asin", unary<c_asin>, 2, ".n"},
    {"atan", unary<c_atan>, 2, ".n"},
    {"atan2", binary<c_atan2>, 3, ".nn"},
    {"ceil", unary<c_ceil>, 2, ".n"},
    {"cos", unary<c_cos>, 2, ".n"},
    {"exp", unary<c_exp>, 2, ".n"},
    {"fabs", unary<c_fabs>, 2, ".n"},
    {"floor", unary<c_floor>, 2, ".n"},
    {"log", unary<c_log>, 2, ".n"},
    {"log10", unary<c_log10>, 2, ".n"},
    {"pow", binary<c_pow>, 3, ".nn"},
    {"rand", math_rand, 1, nullptr},
    {"sin", unary<c_sin>, 2, ".n"},
    {"sqrt", unary<c_sqrt>, 2, ".n"},
    {"srand", math_srand, 2, ".n"},
    {"tan", unary<c_tan>, 2, ".n"},
};

}  // namespace

// Expects the table to fill on top of the stack and leaves it there on success.
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  for (const MathFunc &mf : math_funcs) {
    sq_pushstring(v, mf.name, -1);
    sq_newclosure(v, mf.f, 0);
    // The check and the name apply to the closure on top of the stack, so both must be set before
    // sq_newslot pops it.
    sq_setparamscheck(v, mf.nparams, mf.mask);
    sq_setnativeclosurename(v, -1, mf.name);
    // -3 is the table, below the key and the closure. A failure returns at once, and the functions
    // added before it stay in the table.
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) return SQ_ERROR;
  }
  sq_pushstring(v, "RAND_MAX", -1);
  sq_pushinteger(v, SQ_RAND_MAX);
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) return SQ_ERROR;
  sq_pushstring(v, "PI", -1);
  sq_pushfloat(v, static_cast<SQFloat>(3.14159265358979323846));
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) return SQ_ERROR;
  return SQ_OK;
}
