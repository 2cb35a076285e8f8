// TempData: taking and giving back the scratch block.
#include "misc/heap.h"
#include "cont/tempData.h"

#include <gtest/gtest.h>

#include "misc/utils.h"
#include "support/deathTest.h"

using gd_test::failed_assert;

// Checks a scoped owner of one heap block: construction takes it, free or the destructor gives it
// back, and alloc takes another. Comparing heap_live_blocks around each step shows leaks, and data
// is null after free.
static_assert(sizeof(TempData<262144>) == sizeof(void *));

TEST(TempData, TakesZeroedBlockAndGivesItBack)
{
    const long long blocks = heap_live_blocks();
    {
        TempData<524288, true> t;
        ASSERT_NE(t.data, nullptr);
        EXPECT_EQ(heap_live_blocks(), blocks + 1);
        const unsigned char *b = (const unsigned char *)t.data;
        size_t nonzero = 0;
        for (size_t i = 0; i < t.size(); i++)
            nonzero += b[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        // Dirties the block before it is released, so that memory handed out again would show 0xAB
        // unless the next take clears it.
        memset(t.data, 0xAB, t.size());
        t.free();
        EXPECT_EQ(t.data, nullptr);
        EXPECT_EQ(heap_live_blocks(), blocks);
        t.alloc();
        EXPECT_EQ(((const unsigned char *)t.data)[t.size() - 1], 0) << "zeroed again on every take";
    }
    EXPECT_EQ(heap_live_blocks(), blocks) << "the destructor gives back a block still held";
    {
        TempData<262144> t;
        t.free();
    }
    EXPECT_EQ(heap_live_blocks(), blocks) << "a destructor after free neither frees twice nor fails";
}

TEST(TempDataDeath, AssertionTexts)
{
    // The constructor already holds a block, so the very first alloc call must fail.
    gd_test::expect_fatal_cases({
            {"alloc while held", [] { TempData<262144> t; t.alloc(); }, failed_assert("cont/tempData.h", "!data")},
            {"free twice", [] { TempData<262144> t; t.free(); t.free(); }, failed_assert("cont/tempData.h", "data")},
    });
}
