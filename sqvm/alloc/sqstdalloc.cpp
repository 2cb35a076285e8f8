// The VM's memory hooks over the C runtime heap, for stand-alone hosts (runner, tests).
#include <stdlib.h>

#include "squirrel.h"

void *sq_vm_malloc(SQUnsignedInteger size) { return malloc(size); }

void *sq_vm_realloc(void *p, SQUnsignedInteger, SQUnsignedInteger size) { return realloc(p, size); }

void sq_vm_free(void *p, SQUnsignedInteger) { free(p); }
