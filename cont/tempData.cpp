// The shared-heap side of TempData.
#include "cont/tempData.h"

#include <cstring>

#include "misc/heap.h"

// Takes and returns shared-heap blocks; a failed take skips zeroing and yields null.
void *temp_data_take(size_t size, bool zero)
{
    void *p = dlmalloc(size);
    if (p && zero)
        memset(p, 0, size);
    return p;
}

void temp_data_give(void *p) { dlfree(p); }
