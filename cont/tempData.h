// TempData: owner of one large scratch block on the shared heap, taken and given back by the terrain generators.
#pragma once

#include <cstddef>

#include "platform/debug.h"

// Takes a block from the shared heap (fatal when the heap is exhausted), zero-filled on request.
void *temp_data_take(size_t size, bool zero);
void temp_data_give(void *p);

// SIZE bytes; ZERO fills each block taken with zero bytes. The layout is the one pointer.
template <size_t SIZE, bool ZERO = false>
struct TempData
{
    void *data = nullptr;

    TempData()
    {
        data = temp_data_take(SIZE, ZERO);
        G_ASSERT(data);
    }
    // Releases a block still held; one already given back is no error, so unwinding never ends the program.
    ~TempData()
    {
        if (data)
            free();
    }
    TempData(const TempData &) = delete;
    TempData &operator=(const TempData &) = delete;

    void alloc()
    {
        G_ASSERT(!data);
        data = temp_data_take(SIZE, ZERO);
        G_ASSERT(data);
    }
    void free()
    {
        G_ASSERT(data);
        temp_data_give(data);
        data = nullptr;
    }

    static constexpr size_t size() { return SIZE; }
};
