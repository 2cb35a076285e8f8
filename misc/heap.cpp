// The process-wide heap over the C library's allocator, its live-block counters and the script VM's memory hooks.
#include "misc/heap.h"

#include <malloc.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "misc/utils.h"
#include "platform/debug.h"
#include "squirrel.h"

// Bytes are counted as usable sizes so a free never needs the size asked for.
static std::atomic<long long> live_blocks{0};
static std::atomic<long long> live_bytes{0};

static inline void *checked_aligned(void *p)
{
    G_ASSERT(((uintptr_t)p & 15) == 0);
    return p;
}

extern "C" {

__attribute__((visibility("default"))) void *dlmalloc(size_t size)
{
    void *p = malloc(size);
    if (!p)
        return nullptr;
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    live_bytes.fetch_add((long long)malloc_usable_size(p), std::memory_order_relaxed);
    return checked_aligned(p);
}

__attribute__((visibility("default"))) void dlfree(void *ptr)
{
    if (!ptr)
        return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    live_bytes.fetch_sub((long long)malloc_usable_size(ptr), std::memory_order_relaxed);
    free(ptr);
}

// realloc(p, 0) frees p and returns null, as the C library's does; a failed growth keeps p.
__attribute__((visibility("default"))) void *dlrealloc(void *ptr, size_t size)
{
    if (!ptr)
        return dlmalloc(size);
    if (size == 0)
    {
        dlfree(ptr);
        return nullptr;
    }
    long long old_bytes = (long long)malloc_usable_size(ptr);
    void *p = realloc(ptr, size);
    if (!p)
        return nullptr;
    live_bytes.fetch_add((long long)malloc_usable_size(p) - old_bytes, std::memory_order_relaxed);
    return checked_aligned(p);
}

} // extern "C"

long long heap_live_blocks() { return live_blocks.load(std::memory_order_relaxed); }
long long heap_live_bytes() { return live_bytes.load(std::memory_order_relaxed); }

// The script VM's allocation hooks: the VM declares them, the program routes them to the shared heap.
void *sq_vm_malloc(SQUnsignedInteger size) { return dlmalloc(size); }
void *sq_vm_realloc(void *p, SQUnsignedInteger /*oldsize*/, SQUnsignedInteger size) { return dlrealloc(p, size); }
void sq_vm_free(void *p, SQUnsignedInteger /*size*/) { dlfree(p); }
