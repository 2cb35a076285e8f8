// The module's creatures and trees on a flat fixture world: spells landing on them, spawning, steering,
// attacks on the player, dying, burning and regrowing trees, removing the monsters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "game/gameModes.h"
#include "game/gameobjHost.h"
#include "platform/platform.h"
#include "render/commonFx.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"

namespace
{
using namespace HeightmapData;

constexpr float ground = 5.f;

class Creatures : public testing::Test
{
protected:
    void *module = nullptr;
    std::string dir;
    void *(*by_name)(const char *) = nullptr;
    void (*impact)(vec4f, float, float, unsigned) = nullptr;

    void SetUp() override
    {
        char tmp[] = "/tmp/creaturestestXXXXXX";
        ASSERT_NE(mkdtemp(tmp), nullptr);
        dir = tmp;
        std::filesystem::copy_file(GAMEOBJ_MODULE_PATH, dir + "/gameobj.dll");
        module = load_library((dir + "/gameobj.dll").c_str());
        ASSERT_NE(module, nullptr);
        link_gameobj(module);
        by_name = (void *(*)(const char *))get_proc_address(module, "get_gameobj_func_by_name");
        impact = (void (*)(vec4f, float, float, unsigned))by_name("spell_impact");
        ASSERT_NE(impact, nullptr);
        for (int i = 0; i < HMAP_CELLS; i++)
        {
            hmap[i] = target_hmap[i] = ground;
            water_buf0[i >> 8][i & 255] = water_buf1[i >> 8][i & 255] = Water{};
        }
        init_gameobj();
        // Far from everything the cases place.
        local_player->moveByControls(0.05f, 1.f, vec4f(200.f, 40.f, 200.f, 0.f) - local_player->getPos(),
                                     matrix_identity(), 0);
    }
    void TearDown() override
    {
        cur_game_mode = nullptr;
        if (close_gameobj)
            close_gameobj();
        unlink_gameobj();
        close_common_fx();
        free_library(module);
        std::filesystem::remove_all(dir);
    }

    GameObjBase *add(const char *cls, vec4f pos)
    {
        auto by_id = (GameObjBase * (*)(int, vec4f)) by_name("new_gameobj_by_id");
        auto id_of = (int (*)(const char *))by_name("gameobj_id_by_name");
        return by_id(id_of(cls), pos);
    }
    float &health() { return ((float &(*)())by_name("player_health"))(); }
    bool monsters_alive() { return ((bool (*)())by_name("are_any_monsters_alive"))(); }
    void remove_monsters() { ((void (*)())by_name("remove_all_monsters"))(); }
    void run(float seconds)
    {
        for (float t = 0.f; t < seconds; t += 0.05f)
            update_gameobj(0.05f);
    }
    void put_player(vec4f p)
    {
        local_player->moveByControls(0.05f, 1.f, p - local_player->getPos(), matrix_identity(), 0);
    }
};

// Whether the object is still in the lists (deleted objects leave them).
template <class T>
bool listed(const DynArray<T *> &list, GameObjBase *o)
{
    for (T *p : list)
        if (static_cast<void *>(p) == static_cast<void *>(o))
            return true;
    return false;
}

// One impact per case on a bird, a crawler and a wyvern standing around (100, 100): who is killed, whose tree
// burns. Creatures take less damage towards the edge; a wyvern takes two spells.
TEST_F(Creatures, SpellImpactHitsCreaturesAndSetsTreesBurning)
{
    struct Case
    {
        const char *name;
        float radius, damage;
        unsigned kind;
        bool birdDies, crawlerDies, wyvernDies, treeBurns;
    } cases[] = {
        {"fire on all", 10.f, 1.3f, 1, true, true, false, true},
        {"strong fire", 10.f, 4.f, 1, true, true, true, true},
        {"small water", 2.f, 1.f, 2, true, false, false, false},
        {"lightning", 10.f, 0.2f, 4, false, false, false, true},
        {"land", 10.f, 1.5f, 8, true, true, false, false},
        {"no damage", 10.f, 0.f, 1, false, false, false, true},
        {"out of reach", 10.f, 5.f, 1, false, false, false, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        remove_all_gameobj();
        GameObjBase *bird = add("BirdMonster", vec4f(100, ground + 3.f, 100, 1));
        GameObjBase *crawler = add("LandMonster", vec4f(104, ground + 0.6f, 100, 1));
        GameObjBase *wyvern = add("WyvernMonster", vec4f(100, ground + 8.f, 106, 1));
        GameObjBase *tree = add("TreeObject", vec4f(102, ground, 102, 1));
        update_gameobj(0.01f); // placed in the bins
        const float cx = strcmp(c.name, "out of reach") == 0 ? 160.f : 100.f;
        impact(vec4f(cx, ground + 1.f, 100, 1), c.radius, c.damage, c.kind);
        EXPECT_EQ(BurnEffect_list.size(), c.treeBurns ? 1 : 0);
        run(2.f); // the killed fall and are gone
        EXPECT_EQ(!listed(BirdMonster_list, bird), c.birdDies);
        EXPECT_EQ(!listed(LandMonster_list, crawler), c.crawlerDies);
        EXPECT_EQ(!listed(WyvernMonster_list, wyvern), c.wyvernDies);
        EXPECT_TRUE(listed(TreeObject_list, tree)) << "a burning tree stays";
        EXPECT_EQ(deleted_gameobjs.size(), 0);
    }
    // Not a number, or no radius: nothing is hit.
    GameObjBase *bird = add("BirdMonster", vec4f(50, ground + 3.f, 50, 1));
    update_gameobj(0.01f);
    impact(vec4f(NAN, 0, 50, 1), 10.f, 5.f, 1);
    impact(vec4f(50, ground, 50, 1), 0.f, 5.f, 1);
    impact(vec4f(50, ground, 50, 1), NAN, 5.f, 1);
    run(2.f);
    EXPECT_TRUE(listed(BirdMonster_list, bird));
}

// A spell across the seam of the torus reaches a creature on the other side; so does a missile's contact test.
TEST_F(Creatures, ImpactReachesAcrossTheSeam)
{
    GameObjBase *bird = add("BirdMonster", vec4f(1.f, ground + 3.f, 128, 1));
    update_gameobj(0.01f);
    auto at = (bool (*)(vec4f, float))by_name("creature_at");
    const vec4f p = bird->getPos();
    EXPECT_TRUE(at(vec4f(p.x() + 255.5f, p.y(), p.z(), 1), 0.5f));
    EXPECT_FALSE(at(vec4f(p.x() + 250.f, p.y(), p.z(), 1), 0.5f));
    EXPECT_FALSE(at(vec4f(p.x(), p.y() + 5.f, p.z(), 1), 0.5f));
    EXPECT_FALSE(at(vec4f(NAN, p.y(), p.z(), 1), 0.5f));
    impact(vec4f(254.f, ground + 3.f, 128, 1), 4.f, 1.f, 1);
    EXPECT_FALSE(at(bird->getPos(), 0.5f)) << "a killed one is struck no more";
    run(2.f);
    EXPECT_FALSE(listed(BirdMonster_list, bird));
}

// Lava under a tree sets it burning with its effect; burnt, it waits and then grows back to its full size.
TEST_F(Creatures, TreesBurnUnderLavaAndRegrow)
{
    GameObjBase *tree = add("TreeObject", vec4f(60, ground, 60, 1));
    GameObjBase *wet = add("TreeObject", vec4f(90, ground, 60, 1));
    update_gameobj(0.01f);
    EXPECT_EQ(BurnEffect_list.size(), 0);
    addLavaToCell(cellIndex(60, 60), 0.5f);
    update_gameobj(0.05f);
    ASSERT_EQ(BurnEffect_list.size(), 1);
    // A burning tree under water goes out; its fire goes with it.
    impact(vec4f(90, ground, 60, 1), 3.f, 0.f, 1);
    ASSERT_EQ(BurnEffect_list.size(), 2);
    impact(vec4f(90, ground, 60, 1), 3.f, 0.f, 2);
    update_gameobj(0.05f);
    EXPECT_EQ(BurnEffect_list.size(), 1);
    // Fire does not take a burnt tree again.
    impact(vec4f(90, ground, 60, 1), 3.f, 0.f, 1);
    EXPECT_EQ(BurnEffect_list.size(), 1);

    water_buf0[60][60] = water_buf1[60][60] = Water{};
    run(15.f);
    EXPECT_EQ(BurnEffect_list.size(), 0) << "burnt out";
    run(70.f);
    EXPECT_EQ(BurnEffect_list.size(), 0);
    // Regrown (the longest wait is 60 s, then 6 s of growing): fire takes it again.
    impact(vec4f(60, ground, 60, 1), 3.f, 0.f, 1);
    impact(vec4f(90, ground, 60, 1), 3.f, 0.f, 1);
    EXPECT_EQ(BurnEffect_list.size(), 2);
    EXPECT_TRUE(listed(TreeObject_list, tree));
    EXPECT_TRUE(listed(TreeObject_list, wet));
    // Trees stand on the land as it rises under them.
    for (int z = 58; z <= 62; z++)
        for (int x = 58; x <= 62; x++)
            hmap[cellIndex(x, z)] = ground + 4.f;
    update_gameobj(0.05f);
    EXPECT_FLOAT_EQ(tree->getPos().y(), ground + 4.f);
    EXPECT_FLOAT_EQ(wet->getPos().y(), ground);
    // A new world takes the trees and their fires.
    remove_all_gameobj();
    EXPECT_EQ(BurnEffect_list.size(), 0);
    EXPECT_EQ(TreeObject_list.size(), 0);
}

// In play mode with monster spawn on (and only there), creatures appear around the player over time; each kind keeps to its
// place: walkers on the land, fliers above it. Toggling spawn off stops new ones; removing takes them all.
TEST_F(Creatures, SpawnSteerAndRemove)
{
    run(30.f);
    EXPECT_EQ(GameObj_list.size(), 1) << "nothing spawns outside play (the menus' flying world)";
    cur_game_mode = play_mode;
    put_player(vec4f(128, 30, 128, 1));
    run(4.f);
    EXPECT_EQ(GameObj_list.size(), 1) << "a world starts calm";
    run(90.f);
    const int wyverns = WyvernMonster_list.size(), crawlers = LandMonster_list.size(),
              birds = BirdMonster_list.size(), gatherers = ManaGatherer_list.size();
    EXPECT_GT(wyverns + crawlers + birds + gatherers, 4);
    EXPECT_LE(wyverns, 3);
    EXPECT_LE(crawlers, 4);
    EXPECT_LE(birds, 10);
    EXPECT_LE(gatherers, 2);
    EXPECT_TRUE(monsters_alive());
    auto height_over = [](GameObjBase *o) { return o->getPos().y() - ground; };
    for (LandMonster *m : LandMonster_list)
        EXPECT_NEAR(height_over(reinterpret_cast<GameObjBase *>(m)), 0.6f, 0.05f);
    for (ManaGatherer *m : ManaGatherer_list)
        EXPECT_NEAR(height_over(reinterpret_cast<GameObjBase *>(m)), 0.f, 0.05f);
    for (BirdMonster *m : BirdMonster_list)
        EXPECT_GT(height_over(reinterpret_cast<GameObjBase *>(m)), 0.9f);
    for (WyvernMonster *m : WyvernMonster_list)
    {
        GameObjBase *o = reinterpret_cast<GameObjBase *>(m);
        EXPECT_GT(height_over(o), 1.9f);
        EXPECT_GE(o->getPos().x(), 0.f);
        EXPECT_LT(o->getPos().x(), 256.f);
    }

    ((void (*)())by_name("toggle_monster_spawn"))();
    remove_monsters();
    EXPECT_FALSE(monsters_alive());
    EXPECT_EQ(WyvernMonster_list.size() + LandMonster_list.size() + BirdMonster_list.size() +
                  ManaGatherer_list.size(),
              0);
    run(30.f);
    EXPECT_EQ(GameObj_list.size(), 1) << "spawn is off";
    ((void (*)())by_name("toggle_monster_spawn"))();
    run(30.f);
    EXPECT_GT(GameObj_list.size(), 1);
}

// A wyvern near the player closes in and strikes; the player loses health, which comes back over time.
// Walkers stay out of water.
TEST_F(Creatures, WyvernAttacksThePlayerAndCrawlersKeepOutOfWater)
{
    put_player(vec4f(128, ground + 10.f, 128, 1));
    add("WyvernMonster", vec4f(140, ground + 12.f, 128, 1));
    const float full = health();
    float lowest = full;
    for (int i = 0; i < 200; i++)
    {
        update_gameobj(0.05f);
        lowest = fminf(lowest, health());
    }
    EXPECT_LT(lowest, full - 5.f);
    remove_monsters();
    const float hurt = health();
    run(5.f);
    EXPECT_GT(health(), hurt);

    // A pond in front of a crawler walking towards it.
    for (int z = 40; z < 80; z++)
        for (int x = 40; x < 60; x++)
            water_buf0[z][x] = water_buf1[z][x] = Water{1.f, 0.f, 0.f, 0.f};
    GameObjBase *c = add("LandMonster", vec4f(38, ground + 0.6f, 60, 1));
    for (int i = 0; i < 400; i++)
    {
        update_gameobj(0.05f);
        const float x = c->getPos().x(), z = c->getPos().z();
        ASSERT_FALSE(x > 40.5f && x < 58.5f && z > 40.5f && z < 78.5f) << "walked into the pond at step " << i;
    }
}

} // namespace

namespace
{
// A swap with creatures alive and a tree burning: they keep going under the new module's code, the fire still
// knows its tree, and killing works as before.
TEST_F(Creatures, ASwapKeepsCreaturesAndFiresGoing)
{
    cur_game_mode = play_mode;
    GameObjBase *wyvern = add("WyvernMonster", vec4f(100, ground + 12.f, 100, 1));
    add("TreeObject", vec4f(50, ground, 50, 1));
    run(1.f);
    impact(vec4f(50, ground, 50, 1), 2.f, 0.f, 1);
    ASSERT_EQ(BurnEffect_list.size(), 1);
    const vec4f before = wyvern->getPos();

    unlink_gameobj();
    ASSERT_TRUE(free_library(module));
    std::filesystem::copy_file(GAMEOBJ_MODULE_PATH, dir + "/gameobj_new.dll");
    module = load_library((dir + "/gameobj_new.dll").c_str());
    ASSERT_NE(module, nullptr);
    link_gameobj(module);
    by_name = (void *(*)(const char *))get_proc_address(module, "get_gameobj_func_by_name");
    impact = (void (*)(vec4f, float, float, unsigned))by_name("spell_impact");

    run(1.f);
    EXPECT_STREQ(wyvern->getClassName(), "WyvernMonster");
    EXPECT_GT(v_length3(wyvern->getPos() - before).x(), 3.f) << "it still flies";
    EXPECT_EQ(BurnEffect_list.size(), 1) << "the fire burns on";
    impact(wyvern->getPos(), 3.f, 5.f, 4);
    run(2.f);
    EXPECT_EQ(WyvernMonster_list.size(), 0);
    run(20.f);
    EXPECT_EQ(BurnEffect_list.size(), 0) << "and goes out with its tree";
}
} // namespace

namespace
{
// Killed gatherers leave spells for the player to pick up, a few at most; killed birds leave none.
TEST_F(Creatures, KilledCreaturesMayDropSpells)
{
    for (int i = 0; i < 8; i++)
        add("BirdMonster", vec4f(40.f + 10.f * i, ground + 3.f, 40, 1));
    run(0.1f);
    impact(vec4f(75, ground + 3.f, 40, 1), 50.f, 5.f, 8);
    run(2.f);
    EXPECT_EQ(BirdMonster_list.size(), 0);
    EXPECT_EQ(SpellObject_list.size(), 0);
    for (int i = 0; i < 8; i++)
        add("ManaGatherer", vec4f(40.f + 10.f * i, ground, 90, 1));
    run(0.1f);
    impact(vec4f(75, ground, 90, 1), 50.f, 5.f, 8);
    run(2.f);
    EXPECT_EQ(ManaGatherer_list.size(), 0);
    EXPECT_GT(SpellObject_list.size(), 0);
    for (SpellObject *s : SpellObject_list)
        EXPECT_NEAR(reinterpret_cast<GameObjBase *>(s)->getPos().z(), 90.f, 3.f) << "where it fell";
    // However many are killed, only a few spells lie about.
    for (int round = 0; round < 3; round++)
    {
        for (int i = 0; i < 8; i++)
            add("ManaGatherer", vec4f(40.f + 10.f * i, ground, 150, 1));
        run(0.1f);
        impact(vec4f(75, ground, 150, 1), 50.f, 5.f, 8);
        run(2.f);
    }
    EXPECT_EQ(SpellObject_list.size(), 6);
}
} // namespace

namespace
{
int count_of(const std::string &log, const char *event)
{
    const std::string line = std::string("sound event '") + event + "'";
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        n++;
    return n;
}

// A wyvern closing in starts the combat, its strikes hit the player, and its death ends the combat: each with
// its sound event, the start and the end once.
TEST_F(Creatures, CombatStartsAndEndsWithItsSounds)
{
    log_sound_events = true;
    testing::internal::CaptureStdout();
    put_player(vec4f(128, ground + 10.f, 128, 1));
    GameObjBase *w = add("WyvernMonster", vec4f(140, ground + 12.f, 128, 1));
    run(8.f);
    impact(w->getPos(), 3.f, 5.f, 1);
    run(3.f);
    log_sound_events = false;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(log, "start_combat"), 1);
    EXPECT_EQ(count_of(log, "end_combat"), 1);
    EXPECT_GT(count_of(log, "wyvern_attack"), 0);
    EXPECT_EQ(count_of(log, "wyvern_attack"), count_of(log, "player_hit"));
    EXPECT_EQ(count_of(log, "wyvern_hit"), 1);
    EXPECT_LT(log.find("start_combat"), log.find("wyvern_attack"));
    EXPECT_LT(log.find("wyvern_hit"), log.find("end_combat"));
}
} // namespace
