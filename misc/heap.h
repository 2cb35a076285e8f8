// The one process-wide heap, shared by the program, its script VMs and the game-object module.
#pragma once

#include <cstddef>

extern "C" {
// 16-byte aligned; exported under these names so the module allocates from the same heap.
void *dlmalloc(size_t size);
void dlfree(void *ptr);
void *dlrealloc(void *ptr, size_t size);
}

// Blocks and usable bytes currently held on the shared heap (for leak checks in tests).
long long heap_live_blocks();
long long heap_live_bytes();
