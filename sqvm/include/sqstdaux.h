// Auxiliary helpers of the script VM: default compile and runtime error handlers and the call-stack dump.
#ifndef SQSTDAUX_H
#define SQSTDAUX_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

void sqstd_seterrorhandlers(HSQUIRRELVM v);
void sqstd_printcallstack(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
