// The shared heap: alignment, the C library's edge semantics, the live counters and the script VM hooks.
#include "misc/heap.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "misc/utils.h"
#include "squirrel.h"

// Both counters are read before anything is allocated and later checks are relative to them, so
// blocks already live elsewhere don't disturb the test.
TEST(Heap, SixteenByteAlignedAndCounted)
{
    const long long blocks = heap_live_blocks(), bytes = heap_live_bytes();
    std::vector<void *> held;
    // Size 0 must also give a distinct counted block, and 15, 16 and 17 straddle the alignment
    // step.
    for (size_t size : {0, 1, 7, 8, 15, 16, 17, 24, 100, 4095, 65536, 1 << 20})
    {
        void *p = dlmalloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
        memset(p, 1, size);
        held.push_back(p);
    }
    EXPECT_EQ(heap_live_blocks(), blocks + (long long)held.size());
    // Only a lower bound: the largest block alone asks for 1 << 20 bytes.
    EXPECT_GE(heap_live_bytes(), bytes + (1 << 20));
    // Taken by reference because a resize may move the block, and the later free needs the new
    // address. The first ten sizes grow to 40000, the last two shrink.
    for (void *&p : held)
    {
        p = dlrealloc(p, 40000);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
    }
    EXPECT_EQ(heap_live_blocks(), blocks + (long long)held.size()) << "realloc keeps the block count";
    for (void *p : held)
        dlfree(p);
    EXPECT_EQ(heap_live_blocks(), blocks);
    EXPECT_EQ(heap_live_bytes(), bytes);
}

TEST(Heap, ReallocEdgesAndVmHooks)
{
    const long long blocks = heap_live_blocks(), bytes = heap_live_bytes();
    dlfree(nullptr);
    char *p = (char *)dlrealloc(nullptr, 10);
    ASSERT_NE(p, nullptr);
    strcpy(p, "kept text");
    p = (char *)dlrealloc(p, 100000);
    EXPECT_STREQ(p, "kept text") << "growth keeps the contents";
    EXPECT_EQ(dlrealloc(p, 0), nullptr) << "a zero size frees";
    EXPECT_EQ(heap_live_blocks(), blocks);

    char *v = (char *)sq_vm_malloc(64);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(heap_live_blocks(), blocks + 1) << "the VM allocates from the shared heap";
    strcpy(v, "vm");
    // The VM hooks are passed sizes: old then new here, and the current 4096 on the free.
    v = (char *)sq_vm_realloc(v, 64, 4096);
    EXPECT_STREQ(v, "vm");
    sq_vm_free(v, 4096);
    EXPECT_EQ(heap_live_blocks(), blocks);
    EXPECT_EQ(heap_live_bytes(), bytes);
}
