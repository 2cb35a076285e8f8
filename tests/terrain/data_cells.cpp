// The world grid's cell rules: addressing, lava and water meeting, rock, reset and the module's steam hook.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/moduleFuncs.h"
#include "gen_world.h"
#include "terrain/hmData.h"

using namespace HeightmapData;
using gen_test::GenWorld;

namespace
{
// Calls the grid's cell functions on a few chosen cells and compares each resulting field with a
// worked-out value. Steam is observed through a hook: spawn_water_vapor_fx points at record_steam,
// which appends its arguments to the shared steam_calls. The fixture installs the hook and empties
// the list before each test, and a test that goes through a table within one world has to clear
// the list itself. The last test overwrites every module hook and leaves them null, so the fixture
// tests rely on their SetUp and not on an earlier state.
struct SteamCall
{
    int x, z;
    float y, amount;
};
std::vector<SteamCall> steam_calls;
void record_steam(int x, int z, float y, float amount)
{
    steam_calls.push_back({x, z, y, amount});
}
} // namespace

class CellRules : public GenWorld
{
protected:
    // Also called by hand between table rows. The base runs first to restore the world; quality 1
    // is the setting at which the tests below expect steam to be reported.
    void SetUp() override
    {
        GenWorld::SetUp();
        steam_calls.clear();
        spawn_water_vapor_fx = record_steam;
        gfx_quality = 1;
    }
};

TEST(CellAddress, CoordinatesWrapOnTheTorus)
{
    // Each coordinate keeps its low 8 bits and z goes into the high byte: 300 becomes 44 and -2
    // becomes 254, so the index is 44 + 254 * 256 = 65068.
    struct Case
    {
        int x, z, index;
    } cases[] = {
        {0, 0, 0}, {255, 0, 255}, {0, 1, 256}, {256, 3, 3 << 8}, {-1, -1, 65535}, {-256, 512, 0}, {300, -2, 44 | (254 << 8)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cellIndex(c.x, c.z), c.index) << c.x << "," << c.z;
}

TEST_F(CellRules, LavaAndWaterMeetingTable)
{
    enum Kind
    {
        LAVA,
        WATER
    };
    // A positive depth is water, a negative one lava. The smaller of the two amounts turns to
    // rock: 2 lava on 1 water uses up 1 of each, raises the ground from 2 to 3 and leaves 1 lava,
    // hence depth -1. The steam height is the new ground plus the fluid left on it, here 3 + 1 =
    // 4.
    struct Case
    {
        const char *name;
        Kind kind;
        float depth, amount;
        float newDepth, rise;
        // Set only where added lava outlasts the water. In the opposite case, 3 water on 1 lava,
        // the velocities stay.
        bool velocitiesZeroed;
        // The 0.004 row blends by 0.4: overlay alpha 0x80 * 0.4 = 0x33, and colour 0x80 * 0.6 +
        // 0x03 * 0.4 = 0x4E. The larger meetings reach the full rock colours, as the blend stops
        // at 1.
        uint32_t overlay, color;
        int surfaceType;
        bool steam;
        float steamY, steamAmount;
    };
    const uint32_t grey = 0xFF808080u;
    const Case cases[] = {
        {"0.3 lava on 1 water", LAVA, 1.f, 0.3f, 0.7f, 0.3f, false, 0x800A0A0Au, 0x00030303u, ST_ASH, true, 3.0f, 0.3f},
        {"2 lava on 1 water", LAVA, 1.f, 2.f, -1.f, 1.f, true, 0x800A0A0Au, 0x00030303u, ST_ASH, true, 4.f, 1.f},
        {"1 lava on 1 water", LAVA, 1.f, 1.f, 0.f, 1.f, false, 0x800A0A0Au, 0x00030303u, ST_ASH, true, 3.f, 1.f},
        {"lava on dry land", LAVA, 0.f, 0.5f, -0.5f, 0, false, 0, grey, 0, false, 0, 0},
        {"lava on lava", LAVA, -1.f, 0.5f, -1.5f, 0, false, 0, grey, 0, false, 0, 0},
        {"remove 0.5 of 2 lava", LAVA, -2.f, -0.5f, -1.5f, 0, false, 0, grey, 0, false, 0, 0},
        {"remove 5 of 2 lava", LAVA, -2.f, -5.f, 0.f, 0, false, 0, grey, 0, false, 0, 0},
        {"remove lava from water", LAVA, 1.f, -0.5f, 1.f, 0, false, 0, grey, 0, false, 0, 0},
        {"no lava on water", LAVA, 1.f, 0.f, 1.f, 0, false, 0, grey, 0, false, 0, 0},
        {"0.004 water on lava", WATER, -1.f, 0.004f, -0.996f, 0.004f, false, 0x33040404u, 0x994E4E4Eu, 0, true, 3.f,
         0.004f},
        {"3 water on 1 lava", WATER, -1.f, 3.f, 2.f, 1.f, false, 0x800A0A0Au, 0x00030303u, ST_ASH, true, 5.f, 1.f},
        {"water on dry land", WATER, 0.f, 0.5f, 0.5f, 0, false, 0, grey, 0, false, 0, 0},
        {"remove 0.3 of 1 water", WATER, 1.f, -0.3f, 0.7f, 0, false, 0, grey, 0, false, 0, 0},
        {"remove 5 of 1 water", WATER, 1.f, -5.f, 0.f, 0, false, 0, grey, 0, false, 0, 0},
        {"remove water from lava", WATER, -1.f, -0.5f, -1.f, 0, false, 0, grey, 0, false, 0, 0},
        {"no water on lava", WATER, -1.f, 0.f, -1.f, 0, false, 0, grey, 0, false, 0, 0},
    };
    // Two different coordinates, so that swapping x and z anywhere would hit another cell.
    const int x = 7, z = 200, cell = cellIndex(x, z);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row expects grey ground, no overlay and an empty call list, which the previous row
        // may have changed.
        SetUp();
        hmap[cell] = target_hmap[cell] = 2.f;
        // Velocities and turbulence start nonzero and distinct, so a field that is cleared or
        // mixed up shows; turbulence has to survive every row.
        water[z][x] = {c.depth, 0.5f, 0.25f, 0.125f};
        if (c.kind == LAVA)
            addLavaToCell(cell, c.amount);
        else
            addWaterToCell(cell, c.amount);

        const Water &w = water[z][x];
        EXPECT_FLOAT_EQ(w.depth, c.newDepth);
        EXPECT_FLOAT_EQ(hmap[cell], 2.f + c.rise);
        EXPECT_FLOAT_EQ(target_hmap[cell], 2.f + c.rise);
        EXPECT_EQ(w.vx, c.velocitiesZeroed ? 0.f : 0.5f);
        EXPECT_EQ(w.vz, c.velocitiesZeroed ? 0.f : 0.25f);
        EXPECT_EQ(w.turbulence, 0.125f);
        EXPECT_EQ(surface[cell].overlay, c.overlay);
        EXPECT_EQ(surface[cell].color, c.color);
        EXPECT_EQ(int(surface[cell].surface_type), c.surfaceType);
        EXPECT_EQ(int(surface[cell].ground_type), GT_ROCK);
        // An assertion that stops the test, because the checks below read the first element of the
        // list.
        ASSERT_EQ(steam_calls.size(), c.steam ? 1u : 0u);
        if (c.steam)
        {
            EXPECT_EQ(steam_calls[0].x, x);
            EXPECT_EQ(steam_calls[0].z, z);
            EXPECT_FLOAT_EQ(steam_calls[0].y, c.steamY);
            EXPECT_FLOAT_EQ(steam_calls[0].amount, c.steamAmount);
        }
    }
}

TEST_F(CellRules, SteamOnlyAtHighQualityAndWithAModule)
{
    struct Case
    {
        int quality;
        bool module;
        size_t calls;
    } cases[] = {{1, true, 1}, {0, true, 0}, {2, true, 0}, {1, false, 0}};
    // The world is not reset between rows, so the water is refilled to 1 each time; the 0.5 lava
    // would otherwise meet what the previous row left. The last row also shows that a null hook is
    // not called.
    for (const Case &c : cases)
    {
        steam_calls.clear();
        gfx_quality = c.quality;
        spawn_water_vapor_fx = c.module ? record_steam : nullptr;
        water[0][0].depth = 1.f;
        addLavaToCell(0, 0.5f);
        EXPECT_EQ(steam_calls.size(), c.calls) << "quality " << c.quality << " module " << c.module;
    }
}

TEST_F(CellRules, RockBlendsByHundredTimesTheAmount)
{
    // f = 0.2: the colours move a fifth of the way and the surface type stays.
    surface[5].setOverlay(0xFF00FF00u, ST_GRASS);
    addRock(5, 0.002f);
    EXPECT_FLOAT_EQ(hmap[5], 0.002f);
    // Alpha goes from 0xFF a fifth of the way to 0x80, giving 0xE6; green from 0xFF towards 0x0A
    // gives 0xCE; the zero channels rise to 2.
    EXPECT_EQ(surface[5].overlay, 0xE602CE02u);
    EXPECT_EQ(int(surface[5].surface_type), ST_GRASS);
    EXPECT_EQ(surface[5].color, 0xCC676767u);
    // f = 0.5 switches the surface type.
    addRock(6, 0.005f);
    EXPECT_EQ(int(surface[6].surface_type), ST_ASH);
}

TEST_F(CellRules, SurfaceBitsKeepTheirFields)
{
    Surface s{};
    s.bits = 0;
    s.ground_type = GT_SOIL;
    s.surface_type = ST_ROAD;
    s.house_rot = 7;
    s.house_tile = 18;
    s.marks = MARK_WATER | MARK_OBJ;
    // Pins where each field starts: ground type at bit 0, surface type at 4, rotation at 8, tile
    // at 11, marks at 24. Rotation 7 fills its three bits, so a spill into the tile would show.
    EXPECT_EQ(s.bits, 3u | (4u << 4) | (7u << 8) | (18u << 11) | (9u << 24));
    s.clearOverlay();
    EXPECT_EQ(s.overlay, 0u);
    EXPECT_EQ(int(s.surface_type), 0);
    EXPECT_EQ(int(s.house_tile), 18);
}

// The two buffers are swapped against their usual places, so a reset that cleared a fixed buffer,
// or that pointed water elsewhere, would fail here.
TEST_F(CellRules, ResetEmptiesTheWorldButNotThePreviousWaterBuffer)
{
    // The current buffer is whichever `water` points to.
    water = water_buf1;
    tmpw = water_buf0;
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        hmap[i] = float(i);
        target_hmap[i] = -1.f;
        surface[i].color = 0x12345678u;
        surface[i].overlay = 0xFFFFFFFFu;
        surface[i].bits = 0xFFFFFFFFu;
        water_buf0[i >> 8][i & 255] = {1, 2, 3, 4};
        water_buf1[i >> 8][i & 255] = {-1, 2, 3, 4};
    }
    land_sound[3].channel = 17;
    land_sound[3].sums = vec4f(1, 2, 3, 4);

    reset();

    for (int i = 0; i < HMAP_CELLS; i++)
    {
        ASSERT_EQ(hmap[i], 0.f);
        ASSERT_EQ(target_hmap[i], 0.f);
        ASSERT_EQ(surface[i].color, 0xFF808080u);
        ASSERT_EQ(surface[i].overlay, 0u);
        // From all bits set, only the ground type may remain: marks, house fields and surface type
        // have to be gone.
        ASSERT_EQ(surface[i].bits, unsigned(GT_ROCK));
        ASSERT_EQ(water_buf1[i >> 8][i & 255].depth, 0.f);
        ASSERT_EQ(water_buf1[i >> 8][i & 255].turbulence, 0.f);
        ASSERT_EQ(water_buf0[i >> 8][i & 255].depth, 1.f);
    }
    EXPECT_EQ(water, water_buf1);
    EXPECT_EQ(land_sound[3].channel, 0u);
    EXPECT_EQ(land_sound[3].sums.w(), 0.f);
}

TEST(ModuleFuncs, NinetySixNamedSlotsInLookupOrder)
{
    // A set drops duplicates, so two slots sharing a name would make the count fall short.
    std::set<std::string> names;
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        names.insert(s.name);
    EXPECT_EQ(names.size(), size_t(NUM_GAMEOBJ_FUNCS));
    EXPECT_STREQ(gameobj_func_slots[0].name, "toggle_mana_cheat");
    EXPECT_STREQ(gameobj_func_slots[39].name, "spawn_water_vapor_fx");
    EXPECT_STREQ(gameobj_func_slots[95].name, "bind_gameobj");

    // Each slot is the named pointer itself.
    EXPECT_EQ(gameobj_func_slots[39].slot, reinterpret_cast<void **>(&spawn_water_vapor_fx));
    static int marker;
    // Gives every slot a non-null value without calling it. The clearing below is then seen to
    // reach each one, and no later test can call the address of marker as a function.
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        *s.slot = &marker;
    EXPECT_NE(spawn_water_vapor_fx, nullptr);
    EXPECT_NE(get_land_height_at, nullptr);
    clear_gameobj_funcs();
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        EXPECT_EQ(*s.slot, nullptr) << s.name;
}
