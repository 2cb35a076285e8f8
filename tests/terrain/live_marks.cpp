// Cell marks over rectangles, circles and wet cells, and the tests over the same selections.
#include <cmath>
#include <set>

#include "live_world.h"

using namespace HeightmapData;
using live_test::LiveWorld;

namespace
{

// Exercises the functions that set and clear mark bits on the wrapping height map, and the tests
// that ask whether a selection carries given marks. The marking calls take a mask to set and then
// a mask to clear; test_rect_mark and test_circle_mark take a mask and the value expected under
// it. Most cases mark a selection, collect the touched cells through marked() and compare count or
// membership. Table-driven cases call SetUp again before each row, because exact counts hold only
// when no marks remain from the row before.
class Marks : public LiveWorld
{
protected:
    static std::set<int> marked(unsigned bit)
    {
        std::set<int> cells;
        // A cell counts if it has any of the given bits, so a mask of several bits yields the
        // union of their cells.
        for (int i = 0; i < HMAP_CELLS; i++)
            if (surface[i].marks & bit)
                cells.insert(i);
        return cells;
    }
};

TEST_F(Marks, RectanglesAreInclusiveAndWrap)
{
    // Both corners belong to the rectangle: 250 to 260 is 11 cells, the last being 260 - 256 = 4.
    // A span longer than the map still marks each cell once, and for the whole int range a width
    // computed in int would overflow.
    struct Case
    {
        const char *name;
        int x0, z0, x1, z1;
        size_t count;
        int first, last; // two cells that must be marked, -1 for none
    } cases[] = {
        {"one cell", 5, 6, 5, 6, 1, cellIndex(5, 6), cellIndex(5, 6)},
        {"across the x edge", 250, 0, 260, 0, 11, cellIndex(250, 0), cellIndex(4, 0)},
        {"negative corner", -2, -2, 1, 1, 16, cellIndex(254, 254), cellIndex(1, 1)},
        {"x reversed", 6, 0, 5, 3, 0, -1, -1},
        {"z reversed", 0, 9, 3, 8, 0, -1, -1},
        {"whole int range", INT_MIN, INT_MIN, INT_MAX, INT_MAX, HMAP_CELLS, 0, HMAP_CELLS - 1},
        {"exactly one wrap", 3, 7, 258, 7, 256, cellIndex(3, 7), cellIndex(2, 7)},
    };
    for (const Case &c : cases)
    {
        SetUp();
        mark_rect(c.x0, c.z0, c.x1, c.z1, MARK_OBJ, 0);
        const std::set<int> cells = marked(MARK_OBJ);
        EXPECT_EQ(cells.size(), c.count) << c.name;
        if (c.first >= 0)
        {
            EXPECT_TRUE(cells.count(c.first)) << c.name;
            EXPECT_TRUE(cells.count(c.last)) << c.name;
        }
        // Holds for the reversed rectangles as well, since an empty selection has no cell that
        // could fail.
        EXPECT_TRUE(test_rect_mark(c.x0, c.z0, c.x1, c.z1, MARK_OBJ, MARK_OBJ)) << c.name;
    }
}

TEST_F(Marks, CirclesTakeTheCornersStrictlyInside)
{
    // A cell is taken when its squared distance is below r * r. From (10.5, 10.5) the nearest four
    // are at 0.5 and the next eight at 2.5, so r = 1.5 (2.25) takes 4 and r = 2 (4) takes 12.
    struct Case
    {
        float x, z, r;
        size_t count;
    } cases[] = {
        {10.f, 10.f, 1.f, 1},     // up to radius 1: the nearest cell alone
        {10.f, 10.f, 1.01f, 5},   // the centre and its four neighbours
        {10.f, 10.f, 1.5f, 9},
        {10.f, 10.f, 2.f, 9},     // the four at distance 2 are on the circle, not inside
        {10.5f, 10.5f, 1.5f, 4},
        {10.5f, 10.5f, 2.f, 12},
        {0.f, 0.f, 1.5f, 9},      // around the corner of the torus
        {10.f, 10.f, 0.f, 1},
    };
    for (const Case &c : cases)
    {
        SetUp();
        mark_circle(c.x, c.z, c.r, MARK_PLACE, 0);
        EXPECT_EQ(marked(MARK_PLACE).size(), c.count) << c.x << "," << c.z << " r " << c.r;
    }

    // Halves round to even for the single cell.
    struct Round
    {
        // Rounding comes before wrapping: 10.5 goes to 10 and 11.5 to 12, while 255.6 goes to 256
        // and wraps to 0.
        float x, z;
        int cx, cz;
    } rounding[] = {{10.5f, 11.5f, 10, 12}, {-0.5f, 3.49f, 0, 3}, {255.6f, 0.5f, 0, 0}};
    for (const Round &r : rounding)
    {
        SetUp();
        mark_circle(r.x, r.z, 0.7f, MARK_PLACE, 0);
        const std::set<int> cells = marked(MARK_PLACE);
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(*cells.begin(), cellIndex(r.cx, r.cz)) << r.x << "," << r.z;
    }
}

// Large circles select every cell whose nearest copy on the torus lies strictly inside, each once, at once.
TEST_F(Marks, CirclesLargerThanTheWorldCoverItOnce)
{
    // The farthest cell is 127.75 away on both axes, about 180.7, so from 181 up the whole map is
    // covered. 3e9 does not fit in an int, so the radius cannot simply be converted to a cell
    // count.
    for (float r : {100.f, 150.f, 181.f, 1e6f, 3e9f})
    {
        SetUp();
        const float x = 17.25f, z = 200.75f;
        mark_circle(x, z, r, MARK_HOUSE, 0);
        int wrong = 0;
        for (int cz = 0; cz < HMAP_SIZE; cz++)
            for (int cx = 0; cx < HMAP_SIZE; cx++)
            {
                // remainder yields the signed offset to the nearest copy: cell 255 seen from 17.25
                // is 237.75 away directly, but -18.25 across the edge.
                double dx = std::remainder(cx - double(x), 256.0), dz = std::remainder(cz - double(z), 256.0);
                const bool inside = dx * dx + dz * dz < double(r) * r;
                // Counts cells missed as well as cells marked in excess.
                wrong += inside != bool(surface[cellIndex(cx, cz)].marks & MARK_HOUSE);
            }
        EXPECT_EQ(wrong, 0) << "radius " << r;
        EXPECT_TRUE(test_circle_mark(x, z, r, MARK_HOUSE, MARK_HOUSE));
    }
}

// Only the marks byte changes, whatever bits the masks carry.
TEST_F(Marks, MasksTouchTheMarksByteOnly)
{
    Surface &s = surface[cellIndex(40, 41)];
    s.ground_type = GT_SOIL;
    s.surface_type = ST_GRASS;
    s.house_rot = 5;
    s.house_tile = 0x1ABC;
    s.marks = MARK_WATER;
    // The low 24 bits hold the other fields, which must survive each of the calls below.
    const uint32_t others = s.bits & 0x00FFFFFFu;

    mark_rect(40, 41, 40, 41, 0xFFFFFF01u, 0);
    EXPECT_EQ(s.marks, 0x01u | MARK_WATER);
    EXPECT_EQ(s.bits & 0x00FFFFFFu, others);

    // 0x100 has no bit within the marks byte, so nothing is set, while the full clear mask empties
    // the byte.
    mark_circle(40.f, 41.f, 0.5f, 0x100u, 0xFFFFFFFFu);
    EXPECT_EQ(s.marks, 0u);
    EXPECT_EQ(s.bits & 0x00FFFFFFu, others);

    // Setting 0xF0 and then clearing 0x30 leaves 0xC0.
    mark_circle(40.f, 41.f, 0.5f, 0xF0u, 0u);
    mark_rect(40, 41, 40, 41, 0, 0x30u);
    EXPECT_EQ(s.marks, 0xC0u);
    EXPECT_EQ(s.bits & 0x00FFFFFFu, others);
}

TEST_F(Marks, WetCellsAboveTheDepth)
{
    cell(1, 1).depth = 0.5f;
    cell(2, 1).depth = -0.5f;
    cell(3, 1).depth = 0.001f;
    cell(4, 1).depth = 0.2f;
    mark_water(0.f, MARK_WATER, 0);
    EXPECT_EQ(marked(MARK_WATER), (std::set<int>{cellIndex(1, 1), cellIndex(3, 1), cellIndex(4, 1)}));

    // The cell at exactly 0.2 keeps its mark; only the one at 0.5 is cleared.
    mark_water(0.2f, 0, MARK_WATER);
    EXPECT_EQ(marked(MARK_WATER), (std::set<int>{cellIndex(3, 1), cellIndex(4, 1)})) << "strictly deeper";

    mark_water(-1.f, MARK_OBJ, 0);
    EXPECT_EQ(marked(MARK_OBJ).size(), size_t(HMAP_CELLS)) << "lava of 0.5 and dry land both exceed -1";
}

TEST_F(Marks, TestsRequireEveryCellAndAcceptAnEmptySelection)
{
    mark_rect(10, 10, 14, 14, MARK_OBJ | MARK_PLACE, 0);
    // Takes PLACE away from one cell on the edge of the block. This has to come before the table,
    // whose results are computed as it is initialised.
    surface[cellIndex(12, 14)].marks = MARK_OBJ;

    // The altered cell (12, 14) is exactly 2 from (12, 12): radius 2 leaves it out and passes, 2.5
    // takes it in and fails. The point (12.4, 13.6) rounds to that cell. A value with bits outside
    // the mask can never match, because the marks are masked before the comparison.
    struct Case
    {
        const char *name;
        bool result;
        bool expected;
    } cases[] = {
        {"rect, all carry OBJ", test_rect_mark(10, 10, 14, 14, MARK_OBJ, MARK_OBJ), true},
        {"rect, one lacks PLACE", test_rect_mark(10, 10, 14, 14, MARK_PLACEMENT, MARK_OBJ | MARK_PLACE), false},
        {"rect, free of HOUSE", test_rect_mark(10, 10, 14, 14, MARK_HOUSE, 0), true},
        {"rect, empty", test_rect_mark(14, 10, 10, 14, MARK_OBJ, MARK_OBJ), true},
        {"rect, outside is unmarked", test_rect_mark(15, 10, 20, 14, MARK_OBJ, MARK_OBJ), false},
        {"circle inside", test_circle_mark(12.f, 12.f, 2.f, MARK_PLACE, MARK_PLACE), true},
        {"circle reaching the cell", test_circle_mark(12.f, 12.f, 2.5f, MARK_PLACE, MARK_PLACE), false},
        {"single cell", test_circle_mark(12.4f, 13.6f, 1.f, MARK_PLACE, 0), true},
        {"value beyond the mask", test_rect_mark(10, 10, 14, 14, MARK_OBJ, MARK_OBJ | MARK_PLACE), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
}

} // namespace
