// DynArray: the growable array on the shared heap; elements are relocated as raw bytes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "misc/heap.h"
#include "platform/debug.h"

// The shared heap, so arrays grown by the game-object module can be freed here and the reverse.
struct DefaultAllocator
{
    static void *realloc(void *p, size_t size) { return dlrealloc(p, size); }
    static void free(void *p) { dlfree(p); }
};

// Fatal assertion whose expression text is given, for checks written overflow-safe.
#define DYNARRAY_CHECK(ok, text) \
    ((ok) ? (void)0 : fatal("%s(%d): failed ASSERT(%s)", __FILE__, __LINE__, text))

// Layout {data, count, capacity}; all-zero bytes are a valid empty array. Element types must stay
// valid when their bytes are moved (no self-pointing members such as std::string or std::list).
template <class T, class A = DefaultAllocator>
class DynArray
{
public:
    T *data = nullptr;
    int count = 0;
    int capacity = 0;

    // constexpr: a static array is constant-initialised, so other static initialisers may use it first.
    constexpr DynArray() = default;
    ~DynArray()
    {
        remove(0, count);
        A::free(data);
        data = nullptr;
        capacity = 0;
    }

    DynArray(const DynArray &) = delete;
    DynArray &operator=(const DynArray &) = delete;
    DynArray(DynArray &&o) noexcept : data(o.data), count(o.count), capacity(o.capacity)
    {
        o.data = nullptr;
        o.count = o.capacity = 0;
    }
    DynArray &operator=(DynArray &&o) noexcept
    {
        if (this != &o)
        {
            this->~DynArray();
            data = o.data, count = o.count, capacity = o.capacity;
            o.data = nullptr;
            o.count = o.capacity = 0;
        }
        return *this;
    }

    T &operator[](int i) { return data[i]; }
    const T &operator[](int i) const { return data[i]; }
    int size() const { return count; }
    T *begin() { return data; }
    T *end() { return data + count; }
    const T *begin() const { return data; }
    const T *end() const { return data + count; }

    void reserve(int n)
    {
        G_ASSERT(n>=0);
        if (n <= capacity)
            return;
        T *np = (T *)A::realloc((void *)data, size_t(n) * sizeof(T));
        G_ASSERT(np);
        data = np;
        capacity = n;
    }

    void resize(int n)
    {
        G_ASSERT(n>=0);
        if (n > count)
        {
            reserve(n);
            insert(count, n - count, nullptr);
        }
        else
            remove(n, count - n);
    }

    // src may point into this array's own storage: it is re-based after growth and the tail move.
    void insert(int at, int n, const T *src)
    {
        const int num = count;
        G_ASSERT(n>=0);
        G_ASSERT(at>=0 && at<=num);
        DYNARRAY_CHECK(n <= INT_MAX - num, "count+n<=INT_MAX");
        const int need = num + n;
        ptrdiff_t alias = -1;
        if (src && n > 0 && data && (uintptr_t)src >= (uintptr_t)data && (uintptr_t)src < (uintptr_t)(data + num))
            alias = src - data;
        if (need > capacity)
        {
            long long cap = 2LL * capacity;
            if (cap < 8)
                cap = 8;
            if (cap < need)
                cap = (long long)need + 8;
            if (cap > INT_MAX)
                cap = INT_MAX;
            reserve(int(cap));
        }
        if (at < num)
            memmove((void *)(data + at + n), (const void *)(data + at), size_t(num - at) * sizeof(T));
        count = need;
        T *slot = data + at;
        if (alias >= 0)
        {
            for (int j = 0; j < n; j++)
            {
                ptrdiff_t s = alias + j;
                if (s >= at)
                    s += n;
                new (slot + j) T(data[s]);
            }
        }
        else if (src)
        {
            for (int j = 0; j < n; j++)
                new (slot + j) T(src[j]);
        }
        else
        {
            for (int j = 0; j < n; j++)
                new (slot + j) T();
        }
    }

    void remove(int at, int n)
    {
        const int num = count;
        G_ASSERT(n>=0);
        G_ASSERT(at>=0 && at<=num);
        DYNARRAY_CHECK(n <= num - at, "at+n<=num");
        destroy(at, n);
        if (at + n < num)
            memmove((void *)(data + at), (const void *)(data + at + n), size_t(num - at - n) * sizeof(T));
        count = num - n;
    }

    // Fills the hole with the last elements; order is not kept, at most n elements move.
    void fastRemove(int at, int n)
    {
        const int num = count;
        G_ASSERT(n>=0);
        G_ASSERT(at>=0 && at<=num);
        DYNARRAY_CHECK(n <= num - at, "at+n<=num");
        destroy(at, n);
        const int tail = num - (at + n);
        const int k = n < tail ? n : tail;
        if (k > 0)
            memmove((void *)(data + at), (const void *)(data + num - k), size_t(k) * sizeof(T));
        count = num - n;
    }

    T &append(const T &v)
    {
        insert(count, 1, &v);
        return back();
    }

    T &back()
    {
        const int num = count;
        G_ASSERT(num>0);
        return data[num - 1];
    }
    const T &back() const
    {
        const int num = count;
        G_ASSERT(num>0);
        return data[num - 1];
    }

private:
    void destroy(int at, int n)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (int i = 0; i < n; i++)
                data[at + i].~T();
    }
};
