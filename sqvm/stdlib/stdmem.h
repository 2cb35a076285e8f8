// Memory of the standard libraries: every block goes through the VM's allocation hooks.
#pragma once

#include <cstddef>

#include "squirrel.h"

namespace sqstd {

inline void *mem_alloc(size_t size) { return sq_vm_malloc(size); }
inline void *mem_realloc(void *p, size_t oldsize, size_t size) { return sq_vm_realloc(p, oldsize, size); }
inline void mem_free(void *p, size_t size) { sq_vm_free(p, size); }

// Growable array of trivially copyable items; growth reports failure instead of throwing.
template <typename T>
struct PodBuf {
  T *data = nullptr;
  size_t count = 0;
  size_t cap = 0;

  bool reserve(size_t n) {
    if (n <= cap) return true;
    size_t nc = cap ? cap * 2 : 16;
    while (nc < n) nc *= 2;
    void *p = mem_realloc(data, cap * sizeof(T), nc * sizeof(T));
    if (!p) return false;
    data = static_cast<T *>(p);
    cap = nc;
    return true;
  }
  bool push(const T &v) {
    if (count == cap && !reserve(count + 1)) return false;
    data[count++] = v;
    return true;
  }
  void release() {
    if (data) mem_free(data, cap * sizeof(T));
    data = nullptr;
    count = cap = 0;
  }
};

}  // namespace sqstd
