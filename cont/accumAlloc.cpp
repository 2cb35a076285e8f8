// AccumAlloc's blocks on the runtime heap.
#include "cont/accumAlloc.h"

#include <cstdint>
#include <cstdlib>

#include "platform/debug.h"

// Serves requests by advancing a cursor through linked malloc blocks, newest first, and adds a
// block when none has room. rewind makes the same blocks reusable from their start, while freeAll
// returns them and leaves an empty list that alloc can grow again.
AccumAlloc::AccumAlloc(unsigned initial_size, unsigned block_size_)
{
    block_size = block_size_ ? block_size_ : initial_size;
    head = newBlock(initial_size);
}

AccumAlloc::Block *AccumAlloc::newBlock(size_t bytes)
{
    if (bytes < sizeof(Block))
        bytes = sizeof(Block);
    Block *p = (Block *)malloc(bytes);
    G_ASSERT(p);
    p->next = head;
    p->cur = (char *)(p + 1);
    p->end = (char *)p + bytes;
    return p;
}

static inline char *fit(AccumAlloc::Block *b, size_t size, uintptr_t a)
{
    // Rounds up to a multiple of a: cur 0x1009 with a = 16 gives 0x1018 & ~15 = 0x1010.
    uintptr_t p = ((uintptr_t)b->cur + (a - 1)) & ~(a - 1);
    uintptr_t end = (uintptr_t)b->end;
    // The first test catches a round-up that wrapped; comparing size with end - p avoids overflow
    // in p + size.
    if (p < (uintptr_t)b->cur || p > end || size > end - p)
        return nullptr;
    b->cur = (char *)(p + size);
    return (char *)p;
}

void *AccumAlloc::alloc(size_t size, int align_log2)
{
    const uintptr_t a = uintptr_t(1) << align_log2;
    for (Block *b = head; b; b = b->next)
        if (char *p = fit(b, size, a))
            return p;
    // Room for the header, the worst alignment padding behind it and the data; an overflow fails as "p".
    size_t need = size + (a - 1) + sizeof(Block);
    if (need < size)
        need = SIZE_MAX;
    head = newBlock(need > block_size ? need : block_size);
    char *ptr = fit(head, size, a);
    G_ASSERT(ptr);
    return ptr;
}

void AccumAlloc::rewind()
{
    for (Block *b = head; b; b = b->next)
        b->cur = (char *)(b + 1);
}

void AccumAlloc::freeAll()
{
    while (head)
    {
        Block *next = head->next;
        free(head);
        head = next;
    }
}
