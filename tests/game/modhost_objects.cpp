// Base objects (destroy queue, weak references, script instance) and the proximity bins.
#include <gtest/gtest.h>
#include <math.h>
#include <algorithm>
#include <stddef.h>

#include "game/moduleApi.h"

namespace
{
// Checks the life cycle of game objects and the bins that sort them by position, using a small
// subclass that counts its onDestroy calls. destroy() marks and queues an object, while deletion
// clears the weak references and the script instance that still point to it. update_proximity
// files an object under a bin number computed from its box, and a query returns the numbers of
// bins that may hold overlapping objects. The delete queue and the bins are global, so tests must
// take their objects out before these are freed.
class Probe : public GameObjBase
{
public:
    int destroyed = 0;
    void onDestroy() override { destroyed++; }
};

TEST(BaseObject, LayoutTheModuleReliesOn)
{
    Probe p;
    char *base = reinterpret_cast<char *>(&p);
    EXPECT_EQ(static_cast<void *>(static_cast<LocalPlayerControl *>(&p)), base) << "one class-table pointer, first";
    // Directly behind the 8-byte class table pointer.
    EXPECT_EQ(reinterpret_cast<char *>(&p.weakRefs) - base, 8);
    EXPECT_LT(reinterpret_cast<char *>(&p.scriptObject) - base, reinterpret_cast<char *>(&p.flags) - base);
    EXPECT_GT(reinterpret_cast<char *>(&p.proximityBin) - base, reinterpret_cast<char *>(&p.flags) - base);
    // The qualified name bypasses any override and calls the base version itself.
    EXPECT_STREQ(static_cast<BaseObject &>(p).BaseObject::getClassName(), "BaseObject");
    EXPECT_EQ(p.query(7), 0);
}

TEST(BaseObject, DestroyQueuesOnceAndOnlyLiveObjects)
{
    Probe *a = new Probe, *b = new Probe;
    b->flags = GAMEOBJ_LINK_MARK; // any non-zero word: not alive
    // The queue is shared, so the test compares with its starting size instead of assuming it is
    // empty.
    int before = deleted_gameobjs.size();
    // The first call sets flags to 1, so the second finds the object no longer alive and neither
    // queues it nor calls onDestroy again.
    a->destroy();
    a->destroy();
    b->destroy();
    EXPECT_EQ(a->flags, 1u);
    EXPECT_EQ(a->destroyed, 1);
    EXPECT_EQ(b->destroyed, 0);
    ASSERT_EQ(deleted_gameobjs.size(), before + 1);
    EXPECT_EQ(deleted_gameobjs.back(), a);
    // Cuts the queue back before the delete, so it keeps no pointer to freed memory.
    deleted_gameobjs.resize(before);
    delete a;
    delete b;
}

TEST(BaseObject, DeletionClearsEveryWeakReferenceOnce)
{
    struct Ring
    {
        int nodes;
        bool closed; // last node links back to the first
    } rings[] = {{0, false}, {1, true}, {3, true}, {3, false}};
    // Covers no references, one linked to itself, a closed ring and an open chain. Clearing has to
    // stop both at a null link and on coming back to the first node.
    for (const Ring &r : rings)
    {
        SCOPED_TRACE(r.nodes);
        WeakRef refs[3];
        Probe *p = new Probe;
        for (int i = 0; i < r.nodes; i++)
        {
            // Both words start non-null, so the check after the delete can tell that they were
            // cleared.
            refs[i].state[0] = p;
            refs[i].state[1] = &refs[i];
            // With one closed node, i + 1 < 1 fails and the node links to itself. With three open
            // nodes the links run 0, 1, 2, null.
            refs[i].next = i + 1 < r.nodes ? &refs[i + 1] : r.closed ? &refs[0] : nullptr;
        }
        if (r.nodes)
            p->weakRefs = &refs[0];
        delete p;
        for (const WeakRef &w : refs)
            EXPECT_TRUE(!w.state[0] && !w.state[1] && !w.next);
    }
}

TEST(BaseObject, DeletionDetachesTheScriptInstance)
{
    HSQUIRRELVM vm = sq_open(1024);
    sq_newclass(vm, SQFalse);
    sq_createinstance(vm, -1);
    Probe *p = new Probe;
    sq_setinstanceup(vm, -1, p);
    p->scriptObject.fromStack(vm, -1);
    HSQOBJECT inst = p->scriptObject.o;
    // The test's own reference keeps the instance alive after the object lets go of its one.
    sq_addref(vm, &inst);
    sq_pop(vm, 2);

    delete p;
    sq_pushobject(vm, inst);
    // Starts non-null, so a null afterwards must have come from the call.
    SQUserPointer up = &up;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &up, nullptr)));
    EXPECT_EQ(up, nullptr) << "a script still holding the instance cannot reach the freed object";
    sq_pop(vm, 1);
    EXPECT_EQ(sq_getrefcount(vm, &inst), 1u) << "the object's own reference was released";
    sq_release(vm, &inst);
    sq_close(vm);
}

/* ---------------- proximity ---------------- */

class Proximity : public ::testing::Test
{
protected:
    Probe objs[4];
    // Runs before objs is destroyed, so no bin keeps a pointer to a dead object. Removing one that
    // is in no bin does nothing.
    void TearDown() override
    {
        for (Probe &o : objs)
            remove_proximity_object(&o);
    }
};

TEST(ProximityBins, BinOfBox)
{
    // Level-0 cells are 8 wide, 32 by 32: 9..15 lies in cell 1 on both axes, giving 1 * 32 + 1 =
    // 33, and -3..-1 wraps to cell 31, giving 31 * 32 + 31 = 1023. Level-1 cells are 16 wide, 16
    // by 16, numbered from 1024: 13..19 crosses 16 but fits 12..28, giving 1024 + 16 + 1 = 1041. A
    // box that fits neither level, such as 1..30, goes to the overflow bin.
    struct Case
    {
        float x0, z0, x1, z1;
        int bin;
    } cases[] = {
        {9, 9, 15, 15, 33},
        {1, 1, 9, 7, 1024},
        {13, 13, 19, 19, 1041},
        {1, 1, 30, 7, PROXIMITY_OVERFLOW_BIN},
        {-3, -3, -1, -1, 1023},
        {256 + 9, 9, 256 + 15, 15, 33}, // the torus wraps
        {0, 0, 8, 0, 1024},              // 8 is the first point of the next cell
        {-4, -4, 11.5f, 11.5f, 1024},    // level-1 cells start at -4
    };
    for (const Case &c : cases)
        EXPECT_EQ(proximity_bin_of_box(vec4f(c.x0, c.z0, c.x1, c.z1)), c.bin)
            << c.x0 << "," << c.z0 << " " << c.x1 << "," << c.z1;
}

TEST_F(Proximity, UpdateAndRemoveKeepBinsConsistent)
{
    vec4f box(9, 9, 15, 15);
    for (int i = 0; i < 3; i++)
        update_proximity(&objs[i], box);
    DynArray<GameObjBase *> &bin = proximity[33].objects;
    ASSERT_EQ(bin.size(), 3);
    update_proximity(&objs[0], vec4f(10, 10, 11, 11)); // same bin: nothing moves
    EXPECT_EQ(bin[0], &objs[0]);

    // Removal does not keep the order: entries 0, 1, 2 become 2, 1.
    remove_proximity_object(&objs[0]);
    ASSERT_EQ(bin.size(), 2);
    EXPECT_EQ(bin[0], &objs[2]) << "the last entry takes the removed one's place";
    EXPECT_EQ(objs[0].proximityBin, -1);
    remove_proximity_object(&objs[0]);
    remove_proximity_object(nullptr);
    EXPECT_EQ(bin.size(), 2);

    // 1..30 spans several level-1 cells, so the object leaves bin 33, where only objs[2] remains.
    update_proximity(&objs[1], vec4f(1, 1, 30, 7));
    EXPECT_EQ(objs[1].proximityBin, PROXIMITY_OVERFLOW_BIN);
    EXPECT_EQ(bin.size(), 1);
    EXPECT_EQ(proximity[PROXIMITY_OVERFLOW_BIN].objects.size(), 1);
}

TEST_F(Proximity, QueryListsNonEmptyBinsThatCanOverlap)
{
    update_proximity(&objs[0], vec4f(9, 9, 15, 15));   // 33
    update_proximity(&objs[1], vec4f(13, 13, 19, 19)); // 1041
    update_proximity(&objs[2], vec4f(1, 1, 9, 7));     // 1024
    const float inf = INFINITY, nan = NAN;
    struct Case
    {
        vec4f box;
        bool noOverflow;
        std::vector<int> bins;
    } cases[] = {
        {vec4f(10, 10, 11, 11), false, {33, 1024}}, // one level-0 cell still lists its level-1 bin
        {vec4f(10, 10, 12, 12), false, {33, 1024, 1041}}, // 12 starts the next level-1 cell
        {vec4f(0, 0, 20, 20), true, {33, 1024, 1041}},
        {vec4f(100, 100, 101, 101), false, {}},
        {vec4f(20, 20, 10, 10), false, {}}, // inverted box
    };
    ProximityQuery q;
    for (const Case &c : cases)
    {
        q.proximityQuery(c.box, c.noOverflow);
        std::vector<int> got(q.bins.begin(), q.bins.end());
        EXPECT_EQ(got, c.bins);
        // The reading position must restart with each query, as the same query object is used
        // again.
        EXPECT_EQ(q.binPos, 0);
        EXPECT_EQ(q.objPos, -1);
    }

    // Too large for a single cell, so it goes to the overflow bin, which has no position and is
    // listed for any valid box unless noOverflow is set.
    update_proximity(&objs[3], vec4f(0, 0, 200, 200));
    q.proximityQuery(vec4f(100, 100, 101, 101), true);
    EXPECT_EQ(q.bins.size(), 0);
    q.proximityQuery(vec4f(100, 100, 101, 101), false);
    ASSERT_EQ(q.bins.size(), 1);
    EXPECT_EQ(q.bins[0], PROXIMITY_OVERFLOW_BIN);

    // Huge, infinite and NaN boxes end at once and list each bin at most once.
    for (vec4f box : {vec4f(-1e30f, -1e30f, 1e30f, 1e30f), vec4f(-inf, -inf, inf, inf), vec4f(nan, nan, nan, nan),
                      vec4f(0, 0, nan, 20), vec4f(-1000, -1000, 1000, 1000)})
    {
        q.proximityQuery(box, false);
        EXPECT_LE(q.bins.size(), 5);
    }
    // The box is 2000 wide and wraps round the 256-unit torus several times, yet each of the four
    // occupied bins may appear only once. Sorting leaves their order open.
    q.proximityQuery(vec4f(-1000, -1000, 1000, 1000), false);
    std::vector<int> all(q.bins.begin(), q.bins.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{33, 1024, 1041, PROXIMITY_OVERFLOW_BIN}));
}
} // namespace
