// VM memory entry points over the host's hooks, and the sq_malloc family of the API.
#include <cstdio>
#include <cstdlib>

#include "mem.h"

namespace sqvm {

[[noreturn]] void out_of_memory() {
  fprintf(stderr, "script VM: out of memory\n");
  abort();
}

void *mem_alloc(size_t size) {
  void *p = sq_vm_malloc(SQUnsignedInteger(size ? size : 1));
  if (!p) out_of_memory();
  return p;
}

void *mem_realloc(void *p, size_t oldsize, size_t size) {
  if (!p) return mem_alloc(size);
  void *q = sq_vm_realloc(p, SQUnsignedInteger(oldsize), SQUnsignedInteger(size ? size : 1));
  if (!q) out_of_memory();
  return q;
}

void mem_free(void *p, size_t size) {
  if (p) sq_vm_free(p, SQUnsignedInteger(size));
}

}  // namespace sqvm

void *sq_malloc(SQUnsignedInteger size) { return sqvm::mem_alloc(size); }
void *sq_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize) {
  return sqvm::mem_realloc(p, oldsize, newsize);
}
void sq_free(void *p, SQUnsignedInteger size) { sqvm::mem_free(p, size); }
