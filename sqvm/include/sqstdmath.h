// Standard math library of the script VM: registration entry point.
#ifndef SQSTDMATH_H
#define SQSTDMATH_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the math functions and constants in the table on top of the stack.
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
