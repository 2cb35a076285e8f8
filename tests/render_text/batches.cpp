// The shared vertex writer's flushing and assertions, render-batch grouping and drawing, and the packed
// parameter of instanced drawing.
#include "textTest.h"

#include "render/renderBatch.h"
#include "support/deathTest.h"

#include <utility>

namespace text_test
{
namespace
{

// Tests how vertex data is gathered, grouped and drawn, and how the instanced draw parameter is
// packed. The writer is started with record as its callback, so a flush adds a pair of primitive
// count and parameter to draws; the tests clear draws, flush or render, and compare the list.
// Grouping is checked apart from drawing, by reading the group and item lists that
// RenderBatch::add leaves behind. The writer common_vb_writer is shared and starting it twice is
// fatal, so the flush table and the batches leave it unlocked when they are done.
std::vector<std::pair<int, int>> draws;
// A flush passes the primitives counted so far and the value given to start: start(record, 7) and
// five primitives add {5, 7}.
void record(int count, int param) { draws.push_back({count, param}); }

using Draws = std::vector<std::pair<int, int>>;

/* ---------------- grouping (no drawing) ---------------- */

struct Rect
{
    float x0, y0, x1, y1;
};

// Groups as "ab|c": item names in drawing order, groups separated by '|'.
std::string layout(const RenderBatch &b, const std::vector<void *> &items, const char *names)
{
    std::string out;
    for (const RenderBatch::Group &g : b.groups)
    {
        if (!out.empty())
            out += '|';
        // add returns the address just past an item's header, so it + 1 identifies the item, and
        // its place in the order of adding picks the letter. Groups {a, c} and {b} give "ac|b".
        for (const RenderBatch::Item *it = g.first; it; it = it->next)
            for (size_t i = 0; i < items.size(); i++)
                if (items[i] == (const void *)(it + 1))
                    out += names[i];
    }
    return out;
}

// A new item looks for a group with its state from the newest back, and gets past a group of
// another state if it overlaps none of that group's items; otherwise it starts a new group at the
// end. The overlap test counts an item's right and top edges as covered but not its left and
// bottom ones: with b at x 20..30, an item at 15..20 gets past and one at 30..35 does not.
TEST(RenderBatchGrouping, Table)
{
    // Both states are built from the same arguments, so the expected splits hold only if states
    // are told apart by object and not by contents.
    BaseRenderBatchState s1(nullptr, nullptr, 12, nullptr), s2(nullptr, nullptr, 12, nullptr);
    struct Add
    {
        BaseRenderBatchState *state;
        Rect r;
    };
    struct Case
    {
        const char *name;
        std::vector<Add> adds;
        const char *expect;
    } cases[] = {
        {"apart: c joins a, drawn before b", {{&s1, {0, 0, 10, 10}}, {&s2, {20, 0, 30, 10}}, {&s1, {40, 0, 50, 10}}},
         "ac|b"},
        {"b covers c's place", {{&s1, {0, 0, 10, 10}}, {&s2, {35, 0, 45, 10}}, {&s1, {40, 0, 50, 10}}}, "a|b|c"},
        {"touching b's left edge joins", {{&s1, {0, 0, 10, 10}}, {&s2, {20, 0, 30, 10}}, {&s1, {15, 0, 20, 10}}},
         "ac|b"},
        {"touching b's right edge does not", {{&s1, {0, 0, 10, 10}}, {&s2, {20, 0, 30, 10}}, {&s1, {30, 0, 35, 10}}},
         "a|b|c"},
        {"touching b's bottom (y0) edge joins", {{&s1, {0, 0, 10, 10}}, {&s2, {20, 20, 30, 30}}, {&s1, {20, 10, 30, 20}}},
         "ac|b"},
        {"touching b's top (y1) edge does not", {{&s1, {0, 0, 10, 10}}, {&s2, {20, 20, 30, 30}}, {&s1, {20, 30, 30, 40}}},
         "a|b|c"},
        // Inside the bbox of b's group but over none of its items: the walk goes on to a's group.
        {"gap in a group", {{&s1, {0, 0, 10, 10}}, {&s2, {20, 0, 30, 10}}, {&s2, {50, 40, 60, 50}}, {&s1, {35, 20, 45, 30}}},
         "ad|bc"},
        {"same state always joins", {{&s1, {0, 0, 10, 10}}, {&s1, {5, 5, 15, 15}}}, "ab"},
        {"blocked, then joins the new group",
         {{&s1, {0, 0, 10, 10}}, {&s2, {0, 0, 10, 10}}, {&s1, {0, 0, 10, 10}}, {&s1, {100, 0, 110, 10}}}, "a|b|cd"},
    };
    const char names[] = "abcdef";
    for (const Case &c : cases)
    {
        // A fresh batch for each case, since groups left from the previous one could take in its
        // items.
        RenderBatch b;
        std::vector<void *> items;
        for (const Add &a : c.adds)
            items.push_back(b.add(a.state, a.r.x0, a.r.y0, a.r.x1, a.r.y1, 24, 1));
        EXPECT_EQ(layout(b, items, names), c.expect) << c.name;
    }
}

// Items are 16-byte aligned, and clearing keeps the arena: the next frame allocates no new block.
TEST(RenderBatchGrouping, ClearReusesArena)
{
    BaseRenderBatchState s(nullptr, nullptr, 12, nullptr);
    RenderBatch b(4096);
    std::vector<void *> first;
    for (int i = 0; i < 200; i++)
    {
        // The sizes run from 72 to 76 bytes and none is a multiple of 16, so the alignment has to
        // come from add and not from the sizes.
        first.push_back(b.add(&s, float(i), 0, float(i + 1), 1, 72 + i % 5, 2));
        EXPECT_EQ((uintptr_t)first.back() % 16, 0u);
    }
    // Addresses of the arena's blocks in list order; equal lists before and after mean that no
    // block was added, dropped or reordered.
    auto blocks = [&] {
        std::vector<const AccumAlloc::Block *> out;
        for (const AccumAlloc::Block *k = b.arena.head; k; k = k->next)
            out.push_back(k);
        return out;
    };
    const std::vector<const AccumAlloc::Block *> before = blocks();
    // 200 items of at least 72 bytes take over 14000 bytes. With a single block the test would not
    // show that the later ones are reused too.
    ASSERT_GT(before.size(), 1u);
    const int capacity = b.groups.capacity;
    b.clear();
    EXPECT_EQ(b.groups.size(), 0);
    EXPECT_EQ(b.groups.capacity, capacity);
    // The same sizes in the same order as in the first round, so the kept blocks have to be
    // enough.
    for (int i = 0; i < 200; i++)
        b.add(&s, float(i), 0, float(i + 1), 1, 72 + i % 5, 2);
    EXPECT_EQ(blocks(), before);
}

/* ---------------- the writer ---------------- */

TEST_F(Text, WriterFlushTable)
{
    struct Case
    {
        const char *name;
        // Locked means that start was called, so startPtr and renderFunc are set. Unlocked cases
        // skip start and rely on the previous case having ended with both null.
        bool locked;
        int prims;
        bool final;
        Draws expect;
        bool locked_after, func_after;
    } cases[] = {
        {"nothing, not final, unlocked", false, 0, false, {}, false, false},
        {"nothing, not final, locked", true, 0, false, {}, true, true},
        {"nothing, final, unlocked", false, 0, true, {}, false, false},
        {"nothing, final, locked: unlocks", true, 0, true, {}, false, false},
        {"written, not final: draws and relocks", true, 5, false, {{5, 7}}, true, true},
        {"written, final: draws and unlocks", true, 5, true, {{5, 7}}, false, false},
        {"written, final, unlocked", false, 5, true, {}, false, false},
    };
    DynVBWriter &w = common_vb_writer;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        draws.clear();
        if (c.locked)
        {
            w.start(record, 7);
            // Moves on without writing, so that the check below can tell a buffer left as it was
            // from one locked anew.
            w.writePos += 100;
        }
        // Set directly, as no vertices are written. This count and not the write position decides
        // whether a flush draws: the locked cases with 0 primitives expect no draw although
        // writePos has moved.
        w.numPrims = c.prims;
        uint8_t *before = w.writePos;
        w.flush(c.final);
        EXPECT_EQ(draws, c.expect);
        EXPECT_EQ(w.startPtr != nullptr, c.locked_after);
        EXPECT_EQ(w.renderFunc != nullptr, c.func_after);
        if (c.locked_after)
        {
            // Nothing written: left as it was; otherwise a fresh buffer from its start.
            EXPECT_EQ(w.writePos, c.prims ? w.startPtr : before);
            EXPECT_EQ(w.numPrims, 0);
            // A final flush without primitives unlocks and draws nothing, so start in the next
            // case does not hit its assertion.
            w.flush(true);
        }
        // The count set for an unlocked case must not reach a later user of the writer: a
        // non-final flush with primitives while unlocked is fatal.
        w.numPrims = 0;
    }
}

// start, create and release share the precondition that the writer is unlocked. The cases about a
// missing or unmakeable buffer release the current one first, so that the vb check or the creation
// is what fails. The flush case is non-final; the table above expects a final flush while unlocked
// to pass quietly.
TEST_F(Text, WriterMisuseIsFatal)
{
    DynVBWriter &w = common_vb_writer;
    gd_test::expect_fatal_cases({
        {"start twice", [&] { w.start(record, 0); w.start(record, 0); },
         gd_test::failed_assert("render/dynVBWriter.cpp", "!startPtr")},
        {"create while locked", [&] { w.start(record, 0); w.create(1024); },
         gd_test::failed_assert("render/dynVBWriter.cpp", "!startPtr")},
        {"release while locked", [&] { w.start(record, 0); w.release(); },
         gd_test::failed_assert("render/dynVBWriter.cpp", "!startPtr")},
        {"start without a buffer", [&] { w.release(); w.start(record, 0); },
         gd_test::failed_assert("render/dynVBWriter.cpp", "vb")},
        {"flush of primitives while unlocked", [&] { w.numPrims = 3; w.flush(false); },
         gd_test::failed_assert("render/dynVBWriter.cpp", "startPtr && renderFunc")},
        {"unmakeable buffer", [&] { w.release(); dev_fault_fail(DEVFAULT_VERTEX_BUFFER, 1); w.create(4096); },
         gd_test::fatal_text("can't create dynamic VB of size 4096")},
    });
}

/* ---------------- drawing batches ---------------- */

// Starts the writer with the recording callback (param = the state's stride) and counts its applies.
class RecordingState : public BaseRenderBatchState
{
public:
    int applies = 0;
    // The id is stored as the stride, which apply hands on as the draw parameter, so the second
    // number of a pair in draws tells which state drew it: 1 for s1, 2 for s2.
    RecordingState(int id) : BaseRenderBatchState(nullptr, nullptr, id, nullptr) {}
    void apply(const BaseRenderBatchState *) override
    {
        applies++;
        // RenderBatch::render needs the writer started when apply returns, and asserts on startPtr
        // if it is not.
        common_vb_writer.start(record, stride);
    }
};

// A state that forgets to start the writer.
class IdleState : public BaseRenderBatchState
{
public:
    IdleState() : BaseRenderBatchState(nullptr, nullptr, 12, nullptr) {}
    void apply(const BaseRenderBatchState *) override {}
};

// Three groups give four draws. The third group holds 64536 bytes and then an item as large as the
// whole buffer; the two cannot share it, so the batch flushes between them and draws {6, 1} and
// {1, 1} apart.
TEST_F(Text, BatchRendersGroupsAndFlushesWhenFull)
{
    RecordingState s1(1), s2(2);
    RenderBatch b;
    b.add(&s1, 0, 0, 10, 10, 1000, 3);
    b.add(&s2, 5, 5, 15, 15, 2000, 4);
    b.add(&s1, 8, 8, 12, 12, 64536, 6);           // over b: a group of its own after b
    b.add(&s1, 100, 0, 101, 1, COMMON_VB_SIZE, 1); // joins it; needs the whole buffer
    // The fourth item overlaps nothing, and the walk from the newest group meets s1 in the third
    // group before it would reach the first.
    EXPECT_EQ(b.groups.size(), 3);
    draws.clear();
    b.render();
    EXPECT_EQ(draws, (Draws{{3, 1}, {4, 2}, {6, 1}, {1, 1}}));
    EXPECT_EQ(common_vb_writer.startPtr, nullptr);
    b.render(); // items stay until clear
    EXPECT_EQ(draws.size(), 8u);
    // s1 heads two of the three groups, and two renders make four applies: the flush in the middle
    // of a group goes on without applying the state again.
    EXPECT_EQ(s1.applies, 4);
    b.clear();
    draws.clear();
    b.render();
    EXPECT_EQ(draws, Draws{});
}

// The first item is one byte over the exact fit that the test above draws; no flush can make room
// for it, so it ends the program instead of being left out. The second case is caught once apply
// has returned with the writer still unlocked.
TEST_F(Text, BatchMisuseIsFatal)
{
    gd_test::expect_fatal_cases({
        {"item larger than the buffer",
         [] {
             RecordingState s(1);
             RenderBatch b;
             b.add(&s, 0, 0, 1, 1, COMMON_VB_SIZE + 1, 1);
             b.render();
         },
         gd_test::fatal_text("batch vertex buffer is not large enough")},
        {"state that does not start the writer",
         [] {
             IdleState s;
             RenderBatch b;
             b.add(&s, 0, 0, 1, 1, 72, 2);
             b.render();
         },
         gd_test::failed_assert("render/renderBatch.cpp", "w.startPtr")},
    });
}

/* ---------------- instanced parameter ---------------- */

TEST(InstancedParam, PacksWithoutWrapping)
{
    // 40000 << 16 is above the largest int, so the packed value is negative, and reading it back
    // must not carry the sign into the vertex count. 65535 is the largest value either half can
    // hold.
    const int cases[][2] = {{4, 2}, {0, 0}, {40000, 12}, {65535, 65535}, {1, 65535}};
    for (const auto &c : cases)
    {
        const int p = make_instanced_param(c[0], c[1]);
        EXPECT_EQ(instanced_param_vertices(p), c[0]);
        EXPECT_EQ(instanced_param_triangles(p), c[1]);
    }
    // Vertices take the upper 16 bits and triangles the lower: 4 << 16 | 2.
    EXPECT_EQ(make_instanced_param(4, 2), 0x40002);
    // In 16 bits 65536 vertices would wrap to 0, and 70000 triangles would spill into the vertex
    // half and leave 4464. Such counts are fatal instead of drawing the wrong geometry.
    gd_test::expect_fatal_cases({
        {"vertices", [] { make_instanced_param(65536, 2); },
         gd_test::fatal_text("instanced geometry of 65536 vertices and 2 triangles does not fit the draw parameter")},
        {"triangles", [] { make_instanced_param(4, 70000); },
         gd_test::fatal_text("instanced geometry of 4 vertices and 70000 triangles does not fit the draw parameter")},
        {"negative", [] { make_instanced_param(-1, 2); },
         gd_test::fatal_text("instanced geometry of -1 vertices and 2 triangles does not fit the draw parameter")},
    });
}

} // namespace
} // namespace text_test
