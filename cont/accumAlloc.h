// AccumAlloc: an arena of runtime-heap blocks with bump allocation, rewind and one free-all.
#pragma once

#include <cstddef>

class AccumAlloc
{
public:
    // Each block starts with this header; its data area follows directly behind it.
    struct Block
    {
        Block *next; // next older block, null for the oldest
        char *cur;   // first free byte
        char *end;   // one past the block's last byte
    };

    Block *head = nullptr;
    unsigned block_size = 0; // least size of every block after the first

    // initial_size counts the header; a block_size of 0 takes initial_size.
    AccumAlloc(unsigned initial_size, unsigned block_size);
    ~AccumAlloc() { freeAll(); }
    AccumAlloc(const AccumAlloc &) = delete;
    AccumAlloc &operator=(const AccumAlloc &) = delete;

    // size bytes aligned to 2^align_log2, first fit from the newest block; never null.
    void *alloc(size_t size, int align_log2);
    void rewind();
    void freeAll();

private:
    Block *newBlock(size_t bytes);
};
