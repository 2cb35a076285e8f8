// Every spell cast on a flat world: its missile flown until it lands, and what it does to heights, water and
// lava; the springs, volcanoes, storms and sinks it leaves; mana; lightning's choice of target.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/gameobjHost.h"
#include "gameobj/creatures.h"
#include "gameobj/gameobjLocal.h"
#include "platform/messageStore.h"
#include "platform/platform.h"
#include "render/commonFx.h"
#include "render/fxScript.h"
#include "terrain/hmData.h"

extern Matrix44 cur_view_itm;

namespace
{
using namespace HeightmapData;

// Exactly representable as a float, so cells that nothing touches can be compared with EXPECT_EQ
// rather than with a tolerance.
constexpr float ground = 5.f;
// The point lies on the flat land itself, so a missile aimed here from above meets the ground at
// this cell unless something stands in its way.
const vec4f hit(100.f, ground, 60.f, 1.f);
const int centre = cellIndex(100, 60);

// Current and target heights are both written, because a difference between them would make the
// land move on the following ticks. Objects and mana are left alone: a test that wants those fresh
// too calls close_gameobj before this and init_gameobj after it.
void flat_world()
{
    for (int i = 0; i < HMAP_CELLS; i++)
    {
        hmap[i] = target_hmap[i] = ground;
        // The upper bits of the cell number pick the row and the low eight the column: cell 15460
        // is row 60, column 100. Both buffers are cleared so that no old water or lava comes back
        // when the fluids step.
        water_buf0[i >> 8][i & 255] = water_buf1[i >> 8][i & 255] = Water{};
        surface[i] = Surface{0xff406030u, 0, {0}};
        // With soil everywhere, a count of GT_HOUSE tiles starts at zero and shows just what a
        // spell built.
        surface[i].ground_type = GT_SOIL;
    }
}

class Spells : public testing::Test
{
protected:
    // The order matters: the effects script is loaded and the module linked before init_gameobj
    // creates objects, and the land is laid before them as well. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        // The shipped effects script: every effect a spell starts must be in it and run.
        memcpy(saved_app_path, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s/bin/", GD_TEST_SOURCE_DIR);
        // Dropping any older message makes the check in TearDown speak for this test alone.
        set_error_message(nullptr);
        init_fx_script();
        ASSERT_TRUE(fx_script_loaded());
        // The test holds the module's code itself and links to it like the program to a loaded module.
        self = dlopen(nullptr, RTLD_NOW);
        ASSERT_NE(self, nullptr);
        link_gameobj(self);
        flat_world();
        init_gameobj();
        cur_view_itm = matrix_identity();
    }
    // Undoes SetUp from the inside out: objects, link, effects, then the library handle. The error
    // message is looked at after the module has closed, so a message set while closing also fails
    // the test, and EXPECT lets the rest of the cleanup go on.
    void TearDown() override
    {
        close_gameobj();
        unlink_gameobj();
        EXPECT_FALSE(has_error_message()) << get_error_message();
        close_fx_script();
        close_common_fx();
        dlclose(self);
        set_error_message(nullptr);
        memcpy(app_path, saved_app_path, sizeof(app_path));
    }
    void *self = nullptr;
    // Receives sizeof(app_path) bytes in SetUp, so it must be at least as large as app_path.
    char saved_app_path[260];
};

// Asked for again on each call, so it stays right after a test has closed and reopened the module;
// a pointer kept across that would be stale.
Player *player() { return static_cast<Player *>(static_cast<GameObj *>(local_player_obj())); }

// The view from the player to the point.
vec4f view_to(vec4f to)
{
    // The w of 0 makes it a direction. From the player at (128, 40, 128) to the usual point the
    // difference is (-28, -35, -68), about 81 long, which gives roughly (-0.34, -0.43, -0.83). The
    // two points must differ, or there is no length to divide by.
    return v_norm3(vec4f(to.x() - player()->pos.x(), to.y() - player()->pos.y(), to.z() - player()->pos.z(), 0.f));
}

// Being in the object list is not enough: a missile with a flag set or a negative spell index is
// passed over, so one that lingers after landing does not keep fly_missiles waiting.
int missiles_in_flight()
{
    int n = 0;
    for (GameObj *o : GameObj_list)
        if (SpellMissile *m = dynamic_cast<SpellMissile *>(o); m && !m->flags && m->spell >= 0)
            n++;
    return n;
}

// Steps the objects until every missile has landed; the number of steps it took.
int fly_missiles()
{
    // The limit of 400 steps is 20 seconds of game time. A missile that does not land gives 400
    // instead of an endless loop, and callers test for that. With nothing in flight the result is
    // 0, so spells without a missile can go through here too.
    int steps = 0;
    while (missiles_in_flight() > 0 && steps < 400)
    {
        update_gameobj(0.05f);
        steps++;
    }
    return steps;
}

// Looks a list up by its class name as text, so that tables can name classes. An unknown name
// gives -1, which fails a comparison with an expected count instead of passing as an empty list.
int list_size(const char *cls)
{
// Expanded once for each listed class: for GuardTower it compares with "GuardTower" and returns
// GuardTower_list.size().
#define LIST_SIZE(c)                                                                                       \
    if (strcmp(cls, #c) == 0)                                                                              \
        return c##_list.size();
    GAMEOBJ_LIST_CLASSES(LIST_SIZE)
#undef LIST_SIZE
    return -1;
}

// The row's distance from the start of the table is the index that cast_spell_at takes, which
// holds because find_land_spell returns a pointer into that table. An unknown name becomes -1, an
// index the cast refuses.
int spell_index(const char *cls)
{
    const gom::LandSpell *s = gom::find_land_spell(cls);
    return s ? int(s - gom::land_spells) : -1;
}

// Water over the square of cells within r of (cx, cz).
float water_near(int cx, int cz, int r)
{
    // The square includes both edges, so r = 8 sums 17 x 17 = 289 cells. Lava is stored as
    // negative depth and would lower the sum.
    float sum = 0.f;
    for (int dz = -r; dz <= r; dz++)
        for (int dx = -r; dx <= r; dx++)
            sum += waterCell(cellIndex(cx + dx, cz + dz)).depth;
    return sum;
}

int house_tiles_near(int cx, int cz, int r)
{
    // Each comparison adds 0 or 1. A radius of 10 covers 21 x 21 = 441 cells, of which a castle
    // must turn at least 100 into house tiles.
    int n = 0;
    for (int dz = -r; dz <= r; dz++)
        for (int dx = -r; dx <= r; dx++)
            n += surface[cellIndex(cx + dx, cz + dz)].ground_type == GT_HOUSE;
    return n;
}

TEST_F(Spells, EveryKindHasOneRowWithItsClass)
{
    const char *kinds[] = {"FireballSpell",  "WaterballSpell",    "FaultSpell",   "HouseSpell",     "MeteorSpell",
                           "HillSpell",      "PitSpell",          "VolcanoSpell", "WaterSourceSpell",
                           "WaterSinkSpell", "ThunderstormSpell", "HealingSpell", "LightningSpell", "CastleSpell",
                           "GuardTowerSpell"};
    for (const char *k : kinds)
    {
        // The row found is compared with the name again below, so a search that returned some
        // other row would not pass. The class ids are tested because objects are created by them.
        const int n = spell_index(k);
        ASSERT_GE(n, 0) << k;
        EXPECT_STREQ(gom::land_spells[n].cls, k);
        EXPECT_GE(listed_class_id(k), 0) << k;
        // A null missile marks a spell that acts at once, so there is no second class to look up.
        if (gom::land_spells[n].missile)
        {
            EXPECT_GE(listed_class_id(gom::land_spells[n].missile), 0) << k;
        }
    }
    EXPECT_EQ(gom::find_land_spell("NoSuchSpell"), nullptr);
    EXPECT_EQ(gom::find_land_spell(nullptr), nullptr);
}

// One cast of each spell at a point of flat land, its missile flown until it lands; the cell at the point just
// after, before the land follows its target and the fluids flow.
TEST_F(Spells, EachSpellChangesLandWaterOrLavaWhereItLands)
{
    enum Fluid { DRY, WATER, LAVA, LESS_WATER };
    struct Case
    {
        const char *cls;
        // Relative to the flat height of 5: the fireball's -2 to -1 asks for a target height
        // between 3 and 4.
        float minRise, maxRise; // of the point's target height
        Fluid fluid;
        const char *leaves; // a listed object that goes on where it landed, or null
        int houseTiles;     // at least, within 10 cells
    } cases[] = {
        {"WaterSourceSpell", -4.f, -2.f, WATER, "WaterSource", 0},
        {"HillSpell", 4.f, 6.f, DRY, nullptr, 0},
        {"PitSpell", -5.f, -3.f, DRY, nullptr, 0},
        {"WaterballSpell", 0.f, 0.f, WATER, nullptr, 0},
        {"FireballSpell", -2.f, -1.f, LAVA, nullptr, 0},
        {"FaultSpell", -5.f, -3.f, DRY, nullptr, 0},
        {"VolcanoSpell", 6.f, 10.f, LAVA, "NaturalVolcano", 0},
        {"MeteorSpell", -5.f, -3.f, LAVA, "LavaSource", 0},
        {"WaterSinkSpell", 0.f, 0.f, LESS_WATER, "WaterSinkMissile", 0},
        {"HouseSpell", -0.01f, 8.f, DRY, nullptr, 4},
        {"CastleSpell", -0.01f, 8.f, DRY, nullptr, 100},
        {"GuardTowerSpell", -0.01f, 8.f, DRY, "GuardTower", 4},
        {"ThunderstormSpell", 0.f, 0.f, DRY, "ThunderstormObject", 0},
        {"LightningSpell", -0.3f, -0.1f, DRY, nullptr, 0},
        {"HealingSpell", 0.f, 0.f, DRY, nullptr, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.cls);
        // Each case gets a new world, so neither spent mana nor an object left by the spell before
        // can change its result.
        close_gameobj();
        flat_world();
        init_gameobj();
        // Without water to start from, the check for less than 0.1 would pass on dry land and
        // prove nothing about the sink.
        if (c.fluid == LESS_WATER)
            gom::add_water_globe(hit.x(), hit.z(), 10.f, 2.f);
        const int n = spell_index(c.cls);
        ASSERT_GE(n, 0);
        const float mana = gom::player_mana();
        ASSERT_TRUE(gom::cast_spell_at(n, hit, view_to(hit)));
        // The mana is gone at the cast itself, before any missile has flown.
        EXPECT_FLOAT_EQ(gom::player_mana(), mana - gom::land_spells[n].mana);
        if (gom::land_spells[n].missile)
        {
            EXPECT_EQ(target_hmap[centre], ground) << "nothing happens before the missile lands";
            EXPECT_EQ(missiles_in_flight(), 1);
            // More than two steps shows that the missile did not start at its goal, and fewer than
            // 400 that the loop ended by a landing and not by its limit.
            const int steps = fly_missiles();
            EXPECT_GT(steps, 2) << "it flies from the player";
            EXPECT_LT(steps, 400);
        }
        const float rise = target_hmap[centre] - ground, depth = waterCell(centre).depth;
        EXPECT_GE(rise, c.minRise);
        EXPECT_LE(rise, c.maxRise);
        EXPECT_EQ(hmap[centre], ground) << "the land follows its target on the ticks after";
        // The sign of the depth tells the fluids apart: above zero is water, below zero is lava,
        // and exactly zero is dry.
        switch (c.fluid)
        {
        case DRY: EXPECT_EQ(depth, 0.f); break;
        case WATER: EXPECT_GT(depth, 0.5f); break;
        case LAVA: EXPECT_LT(depth, 0.f); break;
        case LESS_WATER: EXPECT_LT(depth, 0.1f); break;
        }
        if (c.leaves)
        {
            EXPECT_EQ(list_size(c.leaves), 1);
        }
        EXPECT_GE(house_tiles_near(100, 60, 10), c.houseTiles);
        // With zero expected tiles the "at least" test above cannot fail, so the absence of houses
        // needs its own exact test.
        if (!c.houseTiles)
        {
            EXPECT_EQ(house_tiles_near(100, 60, 10), 0);
        }
        EXPECT_EQ(target_hmap[cellIndex(160, 60)], ground) << "beyond its reach the land stays";
        EXPECT_EQ(target_hmap[cellIndex(128, 128)], ground) << "nothing lands under the player";
    }
}

// What the spells leave behind keeps working for a while and then goes.
TEST_F(Spells, SpringsVolcanoesStormsAndSinksWorkForAWhile)
{
    // An ASSERT inside a lambda leaves just the lambda. A refused cast is reported, but the test
    // goes on with the lines after the call.
    auto cast = [](const char *cls) {
        ASSERT_TRUE(gom::cast_spell_at(spell_index(cls), hit, view_to(hit)));
        fly_missiles();
    };
    // Twenty steps of 0.05 make one second, so run(2) is 40 updates.
    auto run = [](float seconds) {
        for (int i = 0; i < int(seconds * 20.f); i++)
            update_gameobj(0.05f);
    };

    cast("WaterSourceSpell");
    float water = waterCell(centre).depth;
    run(2.f);
    // The spring gives 1.5 units a second: two seconds add 3 to what the landing left.
    EXPECT_NEAR(waterCell(centre).depth, water + 2.f * 1.5f, 0.1f) << "the spring keeps adding water";
    run(20.f);
    EXPECT_EQ(WaterSource_list.size(), 0);
    // Read again because the spring went on adding for part of those 20 seconds. From here the
    // depth must stay exactly the same.
    water = waterCell(centre).depth;
    run(1.f);
    EXPECT_EQ(waterCell(centre).depth, water) << "a spent spring adds nothing";

    // The sink drains what is there and what comes after (the water does not flow here).
    player()->mana = gom::max_mana;
    cast("WaterSinkSpell");
    // The landing takes 3 units at once and the sink then 1.5 a second, so one second later 3 +
    // 1.5 = 4.5 are gone.
    EXPECT_NEAR(waterCell(centre).depth, water - 3.f, 0.01f);
    run(1.f);
    EXPECT_NEAR(waterCell(centre).depth, water - 4.5f, 0.05f);
    EXPECT_NEAR(waterCell(cellIndex(107, 60)).depth, 0.f, 0.01f) << "the pond's shallow edge is dry";
    run(12.f);
    EXPECT_EQ(WaterSinkMissile_list.size(), 0);
    water = waterCell(centre).depth;
    run(1.f);
    EXPECT_EQ(waterCell(centre).depth, water) << "a spent sink takes nothing";

    close_gameobj();
    flat_world();
    init_gameobj();
    cast("VolcanoSpell");
    const float lava = waterCell(centre).depth;
    // Taken once the missile has landed and compared 35 seconds later: a volcano must not change
    // the number of bolts.
    const int bolts = lightning_bolts.size();
    run(5.f);
    // More lava means a lower number: from a depth of -2 it would have to fall below -5.
    EXPECT_LT(waterCell(centre).depth, lava - 3.f) << "the crater keeps giving lava";
    int thrown = 0;
    // The distance test leaves out the crater cell and its four side neighbours, so lava welling
    // up there does not count as thrown; the diagonal neighbours have a squared distance of 2 and
    // do count.
    for (int dz = -6; dz <= 6; dz++)
        for (int dx = -6; dx <= 6; dx++)
            thrown += (dx * dx + dz * dz > 1) && waterCell(cellIndex(100 + dx, 60 + dz)).depth < 0.f;
    EXPECT_GT(thrown, 0) << "its blasts throw lava around the crater";
    run(30.f);
    EXPECT_EQ(NaturalVolcano_list.size(), 0);
    EXPECT_EQ(lightning_bolts.size(), bolts);

    close_gameobj();
    flat_world();
    init_gameobj();
    cast("ThunderstormSpell");
    ASSERT_EQ(ThunderstormObject_list.size(), 1);
    // reinterpret_cast adjusts no address, so this relies on the GameObj part standing at the very
    // start of the object.
    const GameObj *cloud = reinterpret_cast<GameObj *>(ThunderstormObject_list[0]);
    EXPECT_NEAR(cloud->pos.y(), ground + 22.f, 0.5f);
    EXPECT_NEAR(cloud->pos.x(), hit.x(), 0.5f);
    // Counts steps in which the list grew, not bolts: two bolts in one step count once, and a bolt
    // that expires while another appears can hide it. The result is therefore a lower bound over 5
    // seconds.
    int strikes = 0;
    for (int i = 0; i < 100; i++)
    {
        const int before = lightning_bolts.size();
        update_gameobj(0.05f);
        strikes += lightning_bolts.size() > before;
    }
    EXPECT_GE(strikes, 3) << "lightning strikes under the cloud";
    EXPECT_GT(waterCell(centre).depth, 0.1f) << "it rains";
    int scorched = 0;
    for (int dz = -12; dz <= 12; dz++)
        for (int dx = -12; dx <= 12; dx++)
            scorched += target_hmap[cellIndex(100 + dx, 60 + dz)] < ground;
    EXPECT_GT(scorched, 0) << "the strikes mark the land";
    EXPECT_EQ(target_hmap[cellIndex(100, 90)], ground) << "beyond the cloud nothing strikes";
    run(15.f);
    EXPECT_EQ(ThunderstormObject_list.size(), 0);
}

// The point a spell is cast at lies on the land's surface, however steep the view; the sky gives none.
TEST_F(Spells, TheCastPointIsOnTheLand)
{
    // No tick runs in this test, so the hill, which create_hill puts into the target heights, is
    // copied by hand into the current ones.
    gom::create_hill(100.f, 60.f, 9.f, 5.f);
    for (int i = 0; i < HMAP_CELLS; i++)
        hmap[i] = target_hmap[i];
    // The shallowest ray falls 0.2 for each unit in x and z. From 40 down to 5 it needs 175 units
    // and lands at x = 265, beyond the 256 cells of the world, which tests the trace across the
    // seam.
    const vec4f origin(90.f, 40.f, 50.f, 1.f);
    const vec4f dirs[] = {vec4f(0, -1, 0, 0), v_norm3(vec4f(1, -1, 1, 0)), v_norm3(vec4f(1, -8, 0.5f, 0)),
                          v_norm3(vec4f(1, -0.2f, 1, 0))};
    for (vec4f d : dirs)
    {
        vec4f p;
        ASSERT_TRUE(gom::trace_spell_target(origin, d, p));
        EXPECT_NEAR(p.y(), gom::get_land_height_at(p), 0.01f) << d.x() << " " << d.y() << " " << d.z();
        const vec4f along = p - origin;
        // As d has length 1, the length of this cross product is the point's distance from the
        // ray. It also requires a point that was not wrapped back into the world: x = 9 instead of
        // 265 would lie far off the line.
        EXPECT_NEAR(v_length3(v_cross3(along, d)).x(), 0.f, 0.01f) << "on the ray";
    }
    vec4f p;
    EXPECT_FALSE(gom::trace_spell_target(origin, vec4f(0, 1, 0, 0), p));
}

// A missile lands where its path meets the land; one cast costs its mana and nothing is cast without it.
TEST_F(Spells, MissilesLandWhereTheyMeetTheLandAndCostMana)
{
    // A wall across the path from the player (128, 40, 128) to the point.
    for (int z = 90; z <= 94; z++)
        for (int x = 0; x < 256; x++)
            hmap[cellIndex(x, z)] = target_hmap[cellIndex(x, z)] = 60.f;
    // Halfway along, at z = 94, the path is at x = 114 and height 22.5, well below the wall's 60.
    // The missile therefore stops there, and the search below runs along x = 114.
    ASSERT_TRUE(gom::cast_spell_at(spell_index("HillSpell"), hit, view_to(hit)));
    fly_missiles();
    EXPECT_EQ(target_hmap[centre], ground);
    // Every cell is measured from its own base, 60 on the wall and 5 beside it; otherwise the wall
    // itself would count as a rise of 55.
    float raised = 0.f;
    for (int z = 92; z <= 100; z++)
        raised = fmaxf(raised, target_hmap[cellIndex(114, z)] - (z <= 94 ? 60.f : ground));
    EXPECT_GT(raised, 2.f) << "the hill rose where the missile hit the wall";

    flat_world();
    // A volcano costs 40, so two casts leave 20 and the third is refused. No step runs in between,
    // which is why both missiles are still in flight afterwards.
    player()->mana = 100.f;
    const int volcano = spell_index("VolcanoSpell");
    EXPECT_TRUE(gom::cast_spell_at(volcano, hit, view_to(hit)));
    EXPECT_TRUE(gom::cast_spell_at(volcano, hit, view_to(hit)));
    EXPECT_FALSE(gom::cast_spell_at(volcano, hit, view_to(hit))) << "100 mana buys two volcanoes, not three";
    EXPECT_EQ(missiles_in_flight(), 2);
    EXPECT_FLOAT_EQ(gom::player_mana(), 20.f);
    // An index on either side of the table and a point that is not a number are refused. The mana
    // is still 20 further down, so the refusals cost nothing.
    EXPECT_FALSE(gom::cast_spell_at(-1, hit, view_to(hit)));
    EXPECT_FALSE(gom::cast_spell_at(gom::NUM_LAND_SPELLS, hit, view_to(hit)));
    EXPECT_FALSE(gom::cast_spell_at(volcano, vec4f(NAN, 0, 0, 1), view_to(hit)));
    // This flips the cheat, so it has to be called a second time to switch it off again.
    toggle_mana_cheat();
    EXPECT_TRUE(gom::cast_spell_at(volcano, hit, view_to(hit)));
    EXPECT_FLOAT_EQ(gom::player_mana(), 20.f) << "the cheat casts for nothing";
    toggle_mana_cheat();
    // Every missile ends where it lands, with its trail; a new world ends the ones still flying.
    fly_missiles();
    EXPECT_EQ(missiles_in_flight(), 0);
    EXPECT_TRUE(gom::cast_spell_at(spell_index("FireballSpell"), hit, view_to(hit)));
    // No step has run since the cast, so the fireball is removed in mid-flight. A trail may
    // outlive it, provided it is already stopping.
    remove_all_gameobj();
    EXPECT_EQ(Fireball_list.size(), 0);
    for (const TrailFx &t : trail_pool)
        EXPECT_TRUE(!t.allocated || t.stopping);
}

// A house removes what stood on its ground and levels it; a fireball into water boils it and leaves no lava.
TEST_F(Spells, HousesClearTheirGroundAndFireballsBoilWater)
{
    GameObj *tree = new_listed_object(listed_class_id("TreeObject"), hit);
    // Stands 30 units away, outside the house. Comparing the survivor with this pointer shows that
    // the right tree went, not just that one did.
    GameObj *farTree = new_listed_object(listed_class_id("TreeObject"), hit + vec4f(30, 0, 0, 0));
    ASSERT_TRUE(tree && farTree);
    ASSERT_TRUE(gom::cast_spell_at(spell_index("HouseSpell"), hit, view_to(hit)));
    fly_missiles();
    EXPECT_EQ(TreeObject_list.size(), 1);
    EXPECT_EQ(reinterpret_cast<GameObj *>(TreeObject_list[0]), farTree);
    EXPECT_GE(house_tiles_near(100, 60, 6), 4);
    EXPECT_NE(surface[centre].marks & MARK_HOUSE, 0u);

    flat_world();
    gom::add_water_globe(hit.x(), hit.z(), 6.f, 2.f);
    const float before = water_near(100, 60, 8);
    ASSERT_TRUE(gom::cast_spell_at(spell_index("FireballSpell"), hit, view_to(hit)));
    fly_missiles();
    // It meets the water's surface short of the point.
    EXPECT_LT(water_near(100, 60, 8), before - 1.f);
    // 29 cells have dx * dx + dz * dz of at most 9, so no more than 14.5 units may boil away.
    EXPECT_GE(water_near(100, 60, 8), before - 29 * 0.5f - 0.01f) << "at most half a unit from each cell within 3";
    for (int dz = -8; dz <= 8; dz++)
        for (int dx = -8; dx <= 8; dx++)
        {
            EXPECT_GE(waterCell(cellIndex(100 + dx, 60 + dz)).depth, 0.f) << "no lava";
            EXPECT_EQ(target_hmap[cellIndex(100 + dx, 60 + dz)], ground) << "no crater";
        }
}

// Lightning strikes the nearest creature in reach, across the world's seam; without one, the land.
TEST_F(Spells, LightningPicksTheNearestCreature)
{
    auto place = [](const char *cls, float x, float z) {
        return new_listed_object(listed_class_id(cls), vec4f(x, ground, z, 1.f));
    };
    EXPECT_EQ(gom::pick_lightning_target(vec4f(2, ground, 2, 1), 10.f), nullptr);
    place("TreeObject", 3, 2);
    EXPECT_EQ(gom::pick_lightning_target(vec4f(2, ground, 2, 1), 10.f), nullptr) << "only creatures";
    GameObj *farther = place("BirdMonster", 10, 2);
    EXPECT_EQ(gom::pick_lightning_target(vec4f(2, ground, 2, 1), 10.f), farther);
    // Across the seam, x = 254 is 4 units from x = 2, not 252, so it beats the bird at 8 units. It
    // is also why a reach of 3 finds nothing below.
    GameObj *seam = place("WyvernMonster", 254, 2);
    EXPECT_EQ(gom::pick_lightning_target(vec4f(2, ground, 2, 1), 10.f), seam);
    EXPECT_EQ(gom::pick_lightning_target(vec4f(2, ground, 2, 1), 3.f), nullptr);
    seam->destroy();
    EXPECT_EQ(gom::pick_lightning_target(vec4f(2, ground, 2, 1), 10.f), farther) << "not a destroyed one";

    const int bolts = lightning_bolts.size();
    // No step has run since the bird was placed, so its bins are brought up to date by hand before
    // the cast that must hurt it.
    gom::update_bins(farther, 1.f);
    ASSERT_TRUE(gom::cast_spell_at(spell_index("LightningSpell"), vec4f(4, ground, 2, 1), view_to(hit)));
    // One cast adds two bolts. The first new one is at the old size, and it must end at the bird's
    // x = 10 although the cast was aimed at x = 4.
    ASSERT_EQ(lightning_bolts.size(), bolts + 2);
    const LightningBolt &b = lightning_bolts[bolts];
    EXPECT_NEAR(b.points[b.count - 1].pos.x(), 10.f, 0.5f) << "the bolt ends at the bird";
    EXPECT_LT(static_cast<Creature *>(farther)->health, 1.f) << "and hits it";
}

// A fireball strikes a creature in its way and bursts there, up in the air; a hill missile flies on.
TEST_F(Spells, FireballsStrikeACreatureInTheirWay)
{
    const vec4f from = player()->pos, d = view_to(hit);
    // Twelve units along a path of about 81, so a burst here comes long before the land and high
    // above it.
    GameObj *wyvern = new_listed_object(listed_class_id("WyvernMonster"), from + d * 12.f);
    ASSERT_TRUE(wyvern);
    gom::update_bins(wyvern, 2.f);
    ASSERT_TRUE(gom::cast_spell_at(spell_index("FireballSpell"), hit, d));
    const int steps = fly_missiles();
    EXPECT_LT(steps, 12) << "it stopped at the wyvern";
    EXPECT_LT(static_cast<Creature *>(wyvern)->health, 2.f);
    EXPECT_EQ(target_hmap[centre], ground);
    // ASSERT stops at the first bad cell instead of reporting one failure for each cell of the
    // map.
    for (int i = 0; i < HMAP_CELLS; i++)
        ASSERT_GE(waterCell(i).depth, 0.f) << "no lava";

    // The fireball has already cost health, so the hill is judged against what is left. The wyvern
    // is put back into the path because the steps in between may have moved it.
    const float health = static_cast<Creature *>(wyvern)->health;
    wyvern->pos = from + d * 12.f;
    gom::update_bins(wyvern, 2.f);
    ASSERT_TRUE(gom::cast_spell_at(spell_index("HillSpell"), hit, d));
    fly_missiles();
    EXPECT_GT(target_hmap[centre], ground + 3.f);
    EXPECT_EQ(static_cast<Creature *>(wyvern)->health, health) << "the hill landed far from it";
}

// A guard tower throws fireballs at a creature that comes near, and none while there is none.
TEST_F(Spells, GuardTowersShootCreaturesInReach)
{
    ASSERT_TRUE(gom::cast_spell_at(spell_index("GuardTowerSpell"), hit, view_to(hit)));
    fly_missiles();
    ASSERT_EQ(GuardTower_list.size(), 1);
    const GameObj *tower = reinterpret_cast<GameObj *>(GuardTower_list[0]);
    EXPECT_GT(tower->pos.y(), ground + 5.f);
    for (int i = 0; i < 40; i++)
        update_gameobj(0.05f);
    EXPECT_EQ(Fireball_list.size(), 0) << "nothing to shoot at";

    GameObj *gatherer = new_listed_object(listed_class_id("ManaGatherer"), hit + vec4f(15, 0, 0, 0));
    ASSERT_TRUE(gatherer);
    gom::update_bins(gatherer, 1.f);
    int shots = 0;
    const float health = static_cast<Creature *>(gatherer)->health;
    // Runs for at most 60 steps, 3 seconds, and ends at the first loss of health. A shot is a step
    // in which the fireball list grew.
    for (int i = 0; i < 60 && static_cast<Creature *>(gatherer)->health >= health; i++)
    {
        const int before = Fireball_list.size();
        update_gameobj(0.05f);
        shots += Fireball_list.size() > before;
    }
    EXPECT_GE(shots, 1);
    EXPECT_LT(static_cast<Creature *>(gatherer)->health, health) << "the gatherer was hit";
}

// Healing gives health back up to the most there is.
TEST_F(Spells, HealingRestoresHealth)
{
    gom::player_health() = 20.f;
    ASSERT_TRUE(gom::cast_spell_at(spell_index("HealingSpell"), hit, view_to(hit)));
    const float healed = gom::player_health();
    EXPECT_GT(healed, 20.f);
    EXPECT_LE(healed, gom::max_health);
    // Three more casts push well towards the limit. Exact equality afterwards shows that health is
    // clamped to the maximum and not merely near it.
    for (int i = 0; i < 3; i++)
        gom::cast_spell_at(spell_index("HealingSpell"), hit, view_to(hit));
    EXPECT_EQ(gom::player_health(), gom::max_health);
}

} // namespace
