// DynArray: growth, insertion and removal, aliasing appends and every assertion text.
#include "misc/heap.h"
#include "cont/dynArray.h"

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "misc/utils.h"
#include "support/deathTest.h"

using gd_test::failed_assert;

// Exercises a growable array through its size, capacity and contents, using tables of cases for
// growth and for insertion and removal. Plain ints and chars show the arithmetic and the order of
// elements, while an element type that owns heap memory shows, through the count of live blocks,
// whether copies and destructions balance. The last test feeds bad arguments to the methods and
// expects the text of the failed assertion for each.
static_assert(sizeof(DynArray<int>) == 16);
// Copying is ruled out at compile time, so storage changes hands only by the moves tested below.
static_assert(!std::is_copy_constructible_v<DynArray<int>> && !std::is_copy_assignable_v<DynArray<int>>);
// Constant-initialised: valid before any constructor of another translation unit runs.
constinit DynArray<int> static_list;

// An array that has never grown has null data, so an empty literal takes its place as the source.
static std::string text(const DynArray<char> &a) { return std::string(a.data ? a.data : "", a.size()); }

static void fill(DynArray<char> &a, const char *s)
{
    for (; *s; s++)
        a.append(*s);
}

TEST(DynArray, ZeroInitialisedStaticIsEmptyAndUsable)
{
    EXPECT_EQ(static_list.data, nullptr);
    EXPECT_EQ(static_list.size(), 0);
    EXPECT_EQ(static_list.capacity, 0);
    static_list.append(7);
    EXPECT_EQ(static_list.back(), 7);
    // Drops the element but not the storage; the list is a static, so what is left in it outlives
    // this test.
    static_list.resize(0);
}

TEST(DynArray, GrowthRule)
{
    struct Case
    {
        const char *name;
        int prefill;     // appended one by one first
        int reserve;     // then reserved (0: none)
        int insert;      // then inserted at the end in one call
        int capacity;    // expected
    };
    // The expected figures fit one rule: double the capacity, or start at 8, and if that is still
    // too small take the needed size plus 8. Inserting 20 after 3 needs 23, more than the doubled
    // 16, so the result is 31; 10 into an empty array gives 18; 14 after an exact reserve of 13
    // fits the doubled 26. Reserving follows no such rule and gives just what was asked, or
    // nothing when the capacity already suffices.
    const Case cases[] = {
            {"first append", 0, 0, 1, 8},
            {"ninth append", 8, 0, 1, 16},
            {"20 into 3 of 8", 3, 0, 20, 31},
            {"10 into empty", 0, 0, 10, 18},
            {"reserve below capacity", 3, 5, 0, 8},
            {"reserve is exact", 3, 13, 0, 13},
            {"doubling from exact reserve", 0, 13, 14, 26},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        DynArray<int> a;
        for (int i = 0; i < c.prefill; i++)
            a.append(i);
        if (c.reserve)
            a.reserve(c.reserve);
        a.insert(a.size(), c.insert, nullptr);
        EXPECT_EQ(a.capacity, c.capacity);
        EXPECT_EQ(a.size(), c.prefill + c.insert);
    }
}

TEST(DynArray, ResizeReservesExactlyAndValueInitialises)
{
    DynArray<long long> a;
    a.resize(10);
    // An insertion of ten into an empty array would have given 18; resize takes no spare room.
    EXPECT_EQ(a.capacity, 10);
    ASSERT_EQ(a.size(), 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(a[i], 0);
    a[3] = 5;
    a.resize(0);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity, 10);
    // The storage was kept, so slot 3 would still show the 5 written above if resize only moved
    // the count.
    a.resize(4);
    EXPECT_EQ(a[3], 0) << "regrown slots are value-initialised again";
}

TEST(DynArray, InsertRemoveFastRemove)
{
    enum Op { INSERT, REMOVE, FAST_REMOVE };
    struct Case
    {
        const char *before;
        Op op;
        int at, n;
        const char *src;
        const char *after;
    };
    // Plain removal keeps the order, while fastRemove fills the gap from the end. Taking 2 at 1
    // from "abcdefg" moves "fg" into the gap and gives "afgde". When fewer elements follow the gap
    // than it is wide, only those move: taking 4 at 0 from "abcdef" leaves "ef". Rows with n 0 or
    // at equal to the size pin the allowed limits.
    const Case cases[] = {
            {"abcd", INSERT, 4, 1, "x", "abcdx"},
            {"abcd", INSERT, 0, 2, "xy", "xyabcd"},
            {"abcd", INSERT, 2, 3, "xyz", "abxyzcd"},
            {"abcd", INSERT, 1, 0, "", "abcd"},
            {"", INSERT, 0, 3, "xyz", "xyz"},
            {"abcd", REMOVE, 1, 2, nullptr, "ad"},
            {"abcd", REMOVE, 0, 4, nullptr, ""},
            {"abcd", REMOVE, 4, 0, nullptr, "abcd"},
            {"abcd", REMOVE, 3, 1, nullptr, "abc"},
            {"abcd", FAST_REMOVE, 0, 1, nullptr, "dbc"},
            {"abcd", FAST_REMOVE, 1, 2, nullptr, "ad"},
            {"abcdefg", FAST_REMOVE, 1, 2, nullptr, "afgde"},
            {"abcdef", FAST_REMOVE, 0, 4, nullptr, "ef"},
            {"abcd", FAST_REMOVE, 3, 1, nullptr, "abc"},
            {"abcd", FAST_REMOVE, 0, 4, nullptr, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.before) + " op " + std::to_string(c.op) + " at " + std::to_string(c.at) +
                                  " n " + std::to_string(c.n));
        DynArray<char> a;
        fill(a, c.before);
        // Read after the fill, so growth during the appends does not count as a change made by the
        // operation.
        int cap = a.capacity;
        if (c.op == INSERT)
            a.insert(c.at, c.n, c.src);
        else if (c.op == REMOVE)
            a.remove(c.at, c.n);
        else
            a.fastRemove(c.at, c.n);
        EXPECT_EQ(text(a), c.after);
        if (c.op != INSERT)
        {
            EXPECT_EQ(a.capacity, cap) << "removal never shrinks";
        }
    }
}

// An element type that owns a heap block, as the program's records do.
struct Owned
{
    // Owned by this object alone and one live heap block each, since even an empty text needs a
    // byte for its terminator.
    char *s;
    Owned(const char *t = "") : s((char *)dlmalloc(strlen(t) + 1)) { strcpy(s, t); }
    // Makes a deep copy, so that two elements never free the same block. Declaring it also
    // suppresses the implicit move constructor, and temporaries are therefore copied too.
    Owned(const Owned &o) : Owned(o.s) {}
    // With assignment deleted, an array operation used here that assigned elements would not
    // compile.
    Owned &operator=(const Owned &) = delete;
    ~Owned() { dlfree(s); }
};

static std::string join(const DynArray<Owned> &a)
{
    std::string r;
    for (const Owned &o : a)
        r += o.s, r += ',';
    return r;
}

TEST(DynArray, OwnElementsAsSourceSurviveGrowthAndTailMove)
{
    // Taken before the array exists, so that the comparison after the inner scope covers both the
    // elements and the array's own storage.
    const long long blocks = heap_live_blocks();
    {
        DynArray<Owned> a;
        const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
        for (const char *n : names)
            a.append(Owned(n));
        ASSERT_EQ(a.size(), a.capacity) << "the next append must reallocate";
        // The argument refers into the storage that this append replaces, so it must be copied
        // before the old elements are destroyed.
        a.append(a[0]);
        EXPECT_EQ(join(a), "a,b,c,d,e,f,g,h,a,");

        // The source range straddles the insertion point and is shifted by the tail move.
        a.insert(2, 3, &a[1]);
        // Nine elements and three more fit the capacity of 16, so the tail moves in place. Of the
        // source b, c, d, the b stays at index 1 while c and d go from 2 and 3 to 5 and 6, and the
        // copy has to read them there.
        EXPECT_EQ(join(a), "a,b,b,c,d,c,d,e,f,g,h,a,");
        // Here the whole source lies in the part that shifts, two places up.
        a.insert(0, 2, &a[a.size() - 2]);
        EXPECT_EQ(join(a), "h,a,a,b,b,c,d,c,d,e,f,g,h,a,");

        // Removes a, a, b and leaves h, b, c, d, c, d, e, f, g, h, a; the fastRemove that follows
        // then puts the final h, a over the leading h, b.
        a.remove(1, 3);
        a.fastRemove(0, 2);
        EXPECT_EQ(join(a), "h,a,c,d,c,d,e,f,g,");
        a.resize(12);
        EXPECT_EQ(join(a), "h,a,c,d,c,d,e,f,g,,,,");
    }
    EXPECT_EQ(heap_live_blocks(), blocks) << "every element destroyed exactly once and the storage released";
}

TEST(DynArray, MoveLeavesSourceEmpty)
{
    DynArray<int> a;
    a.append(1);
    DynArray<int> b(static_cast<DynArray<int> &&>(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(b.size(), 1);
    DynArray<int> c;
    c.append(2);
    // The target already holds an element, so the move has to replace contents rather than fill an
    // empty array.
    c = static_cast<DynArray<int> &&>(b);
    EXPECT_EQ(c.size(), 1);
    EXPECT_EQ(c[0], 1);
}

TEST(DynArrayDeath, AssertionTexts)
{
    const char *file = "cont/dynArray.h";
    // Wraps an operation in a callable that builds a fresh array of 0 to 3 when it runs. The
    // operation is captured by value because the callable outlives this call's parameter.
    auto four = [](auto op) {
        return [op] {
            DynArray<int> a;
            for (int i = 0; i < 4; i++)
                a.append(i);
            op(a);
        };
    };
    // With four elements, index 5 is the first one past the allowed end position, and 2 plus 3 is
    // one too many. The huge count makes at + n exceed the range of int, and the range assertion
    // must fire all the same.
    gd_test::expect_fatal_cases({
            {"reserve -1", four([](DynArray<int> &a) { a.reserve(-1); }), failed_assert(file, "n>=0")},
            {"resize -1", four([](DynArray<int> &a) { a.resize(-1); }), failed_assert(file, "n>=0")},
            {"insert n -1", four([](DynArray<int> &a) { a.insert(0, -1, nullptr); }), failed_assert(file, "n>=0")},
            {"insert at 5", four([](DynArray<int> &a) { a.insert(5, 1, nullptr); }), failed_assert(file, "at>=0 && at<=num")},
            {"insert at -1", four([](DynArray<int> &a) { a.insert(-1, 1, nullptr); }), failed_assert(file, "at>=0 && at<=num")},
            {"remove n -1", four([](DynArray<int> &a) { a.remove(0, -1); }), failed_assert(file, "n>=0")},
            {"remove at 5", four([](DynArray<int> &a) { a.remove(5, 0); }), failed_assert(file, "at>=0 && at<=num")},
            {"remove 2,3", four([](DynArray<int> &a) { a.remove(2, 3); }), failed_assert(file, "at+n<=num")},
            {"remove huge n", four([](DynArray<int> &a) { a.remove(1, 0x7fffffff); }), failed_assert(file, "at+n<=num")},
            {"fastRemove n -1", four([](DynArray<int> &a) { a.fastRemove(0, -1); }), failed_assert(file, "n>=0")},
            {"fastRemove at -1", four([](DynArray<int> &a) { a.fastRemove(-1, 1); }), failed_assert(file, "at>=0 && at<=num")},
            {"fastRemove 2,3", four([](DynArray<int> &a) { a.fastRemove(2, 3); }), failed_assert(file, "at+n<=num")},
            {"back of empty", [] { DynArray<int> a; a.back(); }, failed_assert(file, "num>0")},
            {"const back of emptied", four([](DynArray<int> &a) { a.resize(0); const DynArray<int> &c = a; c.back(); }),
              failed_assert(file, "num>0")},
    });
}
