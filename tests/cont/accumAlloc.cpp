// AccumAlloc: the block rule, first fit from the newest block, alignment, rewind and freeAll.
#include "cont/accumAlloc.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Checks a chained arena allocator by walking its public block list, where head is the newest
// block and next leads to older ones. The helpers measure blocks and locate pointers in them, so a
// test can tell which block served a request. Rewinding must keep the chain for reuse, while
// freeAll must empty it and leave the allocator usable.
static std::vector<AccumAlloc::Block *> blocks(const AccumAlloc &a)
{
    std::vector<AccumAlloc::Block *> r;
    for (AccumAlloc::Block *b = a.head; b; b = b->next)
        r.push_back(b);
    return r;
}

// The size includes the Block header, so a 1000-byte block offers less than 1000 bytes to callers.
static size_t block_bytes(const AccumAlloc::Block *b) { return size_t(b->end - (const char *)b); }

// The payload starts right behind the header, and end is exclusive: a range that stops exactly at
// end still counts as inside.
static bool inside(const AccumAlloc::Block *b, const void *p, size_t size)
{
    return (const char *)p >= (const char *)(b + 1) && (const char *)p + size <= b->end;
}

TEST(AccumAlloc, LargeRequestMakesABlockThatFitsItAndOlderBlocksServeSmallOnes)
{
    AccumAlloc a(1000, 0);
    EXPECT_EQ(a.block_size, 1000u);
    ASSERT_EQ(blocks(a).size(), 1u);
    AccumAlloc::Block *first = a.head;
    EXPECT_EQ(block_bytes(first), 1000u);

    void *big = a.alloc(2000, 4);
    ASSERT_EQ(blocks(a).size(), 2u);
    AccumAlloc::Block *second = a.head;
    EXPECT_EQ(second->next, first);
    // Aligning to 16 bytes can cost up to 15 bytes of padding, which the new block must hold
    // besides its header.
    EXPECT_GE(block_bytes(second), 2000u + 15 + sizeof(AccumAlloc::Block));
    EXPECT_TRUE(inside(second, big, 2000));
    EXPECT_EQ((uintptr_t)big % 16, 0u);

    void *small = a.alloc(100, 4);
    EXPECT_TRUE(inside(first, small, 100)) << "first fit reaches the older block";
    EXPECT_EQ(blocks(a).size(), 2u);
}

TEST(AccumAlloc, EveryAlignmentInsideABlockWithoutOverlap)
{
    AccumAlloc a(64, 256);
    std::vector<std::pair<char *, size_t>> got;
    for (int round = 0; round < 3; round++)
        for (int l = 0; l <= 6; l++)
        {
            // Sizes run 1, 14, 27 up to 79, so the end of one allocation rarely suits the
            // alignment of the next.
            size_t size = 1 + 13 * l;
            char *p = (char *)a.alloc(size, l);
            EXPECT_EQ((uintptr_t)p % (uintptr_t(1) << l), 0u) << "align_log2 " << l;
            bool in_block = false;
            for (AccumAlloc::Block *b : blocks(a))
                in_block |= inside(b, p, size);
            EXPECT_TRUE(in_block);
            for (auto [q, n] : got)
                EXPECT_TRUE(p + size <= q || q + n <= p) << "allocations overlap";
            got.push_back({p, size});
        }
}

TEST(AccumAlloc, LaterBlocksAreAtLeastBlockSize)
{
    AccumAlloc a(128, 4096);
    a.alloc(300, 3);
    // 300 bytes cannot fit the first block of 128, and the block made for them takes the larger
    // 4096.
    ASSERT_EQ(blocks(a).size(), 2u);
    EXPECT_EQ(block_bytes(a.head), 4096u);
    a.alloc(10000, 6);
    EXPECT_GE(block_bytes(a.head), 10000u + 63 + sizeof(AccumAlloc::Block));
}

TEST(AccumAlloc, RewindReusesTheBlocksNewestFirst)
{
    AccumAlloc a(256, 0);
    std::vector<void *> first;
    // A 256-byte block holds at most two of these, so twenty requests need at least ten blocks.
    for (int i = 0; i < 20; i++)
        first.push_back(a.alloc(100, 4));
    const std::vector<AccumAlloc::Block *> kept = blocks(a);
    ASSERT_GT(kept.size(), 2u);
    a.rewind();
    for (AccumAlloc::Block *b : kept)
        EXPECT_EQ(b->cur, (char *)(b + 1));
    void *again = a.alloc(100, 4);
    EXPECT_TRUE(inside(kept.front(), again, 100)) << "the newest block is tried first";
    for (int i = 1; i < 20; i++)
        a.alloc(100, 4);
    EXPECT_EQ(blocks(a), kept) << "a refill of the same size makes no new block";
}

TEST(AccumAlloc, FreeAllThenAFreshBlock)
{
    AccumAlloc a(512, 0);
    a.alloc(2000, 2);
    a.freeAll();
    EXPECT_EQ(a.head, nullptr);
    // Freeing an already empty chain must do nothing.
    a.freeAll();
    void *p = a.alloc(8, 3);
    ASSERT_EQ(blocks(a).size(), 1u);
    EXPECT_GE(block_bytes(a.head), 512u);
    EXPECT_TRUE(inside(a.head, p, 8));
}
