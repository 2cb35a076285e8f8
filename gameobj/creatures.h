// The living things of a world: trees that burn and grow again, and the creatures (wyverns, crawlers, birds,
// gatherers). Everything they remember lives in the objects, on the program's heap.
#pragma once

#include "gameobj/gameobjLocal.h"

// A weak reference held inside an object: reads null once the object it names is deleted (the target's
// destructor zeroes it); the holder unlinks it when it goes first.
class ObjRef : public WeakRef
{
public:
    ObjRef() = default;
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    ~ObjRef() { reset(); }

    void set(BaseObject *target);
    void reset();
    BaseObject *get() const { return static_cast<BaseObject *>(state[0]); }
};

// Answers of BaseObject::query: the object itself when it is of that kind.
enum : intptr_t
{
    QUERY_TREE = 1,
    QUERY_CREATURE = 2,
};

class TreeObject : public StaticObject
{
public:
    enum
    {
        GROWN,
        BURNING,
        BURNT,
        REGROWING,
    };
    int state = GROWN;
    float timer = 0.f;     // time left in the state
    float fullScale = 0.f; // its scale when grown, kept while it burns and regrows

    const char *getClassName() override { return "TreeObject"; }
    InstRender *instRender() override;
    intptr_t query(intptr_t what) override;
    void update(float dt) override;
    void listSelf(bool add) override;
    // Catches fire unless it is burning or burnt already.
    void ignite();
    // Water puts a burning tree out: it stays burnt and grows again later.
    void douse();
};

// The fire on a burning tree: flames and smoke, and the burn loop sound while the tree burns.
class BurnEffect : public GameObj
{
public:
    ObjRef tree;
    unsigned channel = 0;
    float puffWait = 0.f;

    const char *getClassName() override { return "BurnEffect"; }
    void update(float dt) override;
    void onDestroy() override;
    void listSelf(bool add) override;
};

constexpr int CREATURE_TRAIL = 10;

// What every creature shares: movement over the torus, health, hits, its death and its calls.
class Creature : public GameObj
{
public:
    vec4f vel = vec4f(0, 0, 0, 0);
    vec4f trail[CREATURE_TRAIL]; // points its body passed, newest first; trail[0] is pos
    float health = 1.f;
    float heading = 0.f;     // wandering direction around y
    float hurt = 0.f;        // time left of the hit flash
    float attackWait = 0.f;  // until it may strike again
    float retreat = 0.f;     // time left flying off after a strike
    float idleWait = 0.f;    // until its next call
    float phase = 0.f;       // animation
    float dying = -1.f;      // time since it was killed, -1 while alive
    float stateTime = 0.f;   // crouching (gatherer)
    bool engaged = false;    // closing in on the player in this step
    float combat = 0.f;      // time left in combat with the player since it was last engaged
    bool started = false;    // health and trail set

    intptr_t query(intptr_t what) override;
    void update(float dt) override;
    void render(float t) override;

    // Takes damage; the killing hit starts its death.
    void hit(float damage);
    void resetTrail();

    virtual int kindIndex() const = 0;
    // Its own movement for the step: sets vel (and may change pos directly for walkers).
    virtual void steer(float dt) = 0;
    virtual void draw(vec4f offset) = 0;
};

class WyvernMonster : public Creature
{
public:
    const char *getClassName() override { return "WyvernMonster"; }
    void listSelf(bool add) override;
    int kindIndex() const override;
    void steer(float dt) override;
    void draw(vec4f offset) override;
};

class LandMonster : public Creature
{
public:
    const char *getClassName() override { return "LandMonster"; }
    void listSelf(bool add) override;
    int kindIndex() const override;
    void steer(float dt) override;
    void draw(vec4f offset) override;
};

class BirdMonster : public Creature
{
public:
    const char *getClassName() override { return "BirdMonster"; }
    void listSelf(bool add) override;
    int kindIndex() const override;
    void steer(float dt) override;
    void draw(vec4f offset) override;
};

class ManaGatherer : public Creature
{
public:
    const char *getClassName() override { return "ManaGatherer"; }
    void listSelf(bool add) override;
    int kindIndex() const override;
    void steer(float dt) override;
    void draw(vec4f offset) override;
};
