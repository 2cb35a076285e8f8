// VM memory: every block goes through the host's hooks; the growable vector built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "squirrel.h"

namespace sqvm {

// Allocation failure is fatal: callers bound sizes (script-visible limits) before asking.
void *mem_alloc(size_t size);
void *mem_realloc(void *p, size_t oldsize, size_t size);
void mem_free(void *p, size_t size);
[[noreturn]] void out_of_memory();

// Limits that keep a script from asking for absurd blocks; exceeding one is a script error.
constexpr uint32_t kMaxElements = 1u << 24;      // array / table entries
constexpr uint32_t kMaxStringLen = 1u << 26;     // bytes of one string
constexpr uint32_t kMaxUserDataSize = 1u << 28;  // bytes of one userdata or class user data

// Growable array over the hooks. T must be trivially relocatable (moved by realloc); every
// element in [0, size) is constructed, capacity beyond size is raw memory.
template <typename T>
struct Vec {
  T *data = nullptr;
  uint32_t size = 0;
  uint32_t cap = 0;

  Vec() = default;
  Vec(const Vec &) = delete;
  Vec &operator=(const Vec &) = delete;
  ~Vec() { release(); }

  void release() {
    clear();
    if (data) mem_free(data, size_t(cap) * sizeof(T));
    data = nullptr;
    cap = 0;
  }
  void clear() {
    while (size) data[--size].~T();
  }
  void reserve(uint32_t n) {
    if (n <= cap) return;
    uint32_t nc = cap ? cap : 4;
    while (nc < n) nc = nc * 2 > nc ? nc * 2 : n;
    data = static_cast<T *>(mem_realloc(data, size_t(cap) * sizeof(T), size_t(nc) * sizeof(T)));
    cap = nc;
  }
  void push(const T &v) {
    if (size == cap) {
      T tmp(v);  // v may live inside this vector
      reserve(size + 1);
      new (&data[size++]) T(std::move(tmp));
      return;
    }
    new (&data[size++]) T(v);
  }
  void push(T &&v) {
    if (size == cap) {
      T tmp(std::move(v));
      reserve(size + 1);
      new (&data[size++]) T(std::move(tmp));
      return;
    }
    new (&data[size++]) T(std::move(v));
  }
  void pop() { data[--size].~T(); }
  void resize(uint32_t n) {
    if (n < size) {
      while (size > n) data[--size].~T();
      return;
    }
    reserve(n);
    while (size < n) new (&data[size++]) T();
  }
  void insert(uint32_t at, const T &v) {
    T tmp(v);
    reserve(size + 1);
    memmove(static_cast<void *>(data + at + 1), static_cast<void *>(data + at), size_t(size - at) * sizeof(T));
    new (&data[at]) T(std::move(tmp));
    ++size;
  }
  void erase(uint32_t at) {
    data[at].~T();
    memmove(static_cast<void *>(data + at), static_cast<void *>(data + at + 1), size_t(size - at - 1) * sizeof(T));
    --size;
  }
  T &operator[](uint32_t i) { return data[i]; }
  const T &operator[](uint32_t i) const { return data[i]; }
  T &back() { return data[size - 1]; }
  T *begin() { return data; }
  T *end() { return data + size; }
  bool empty() const { return size == 0; }
};

// Allocator for standard containers used by the compiler.
template <typename T>
struct HookAlloc {
  using value_type = T;
  HookAlloc() = default;
  template <typename U>
  HookAlloc(const HookAlloc<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(mem_alloc(n * sizeof(T))); }
  void deallocate(T *p, size_t n) { mem_free(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const HookAlloc<U> &) const { return true; }
};

}  // namespace sqvm
