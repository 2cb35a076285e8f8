// Trees that burn and grow again, the creatures with their steering over the torus, spawning, combat and
// what a spell does to them where it lands. Neighbours are found through the proximity bins only.
#include "gameobj/creatures.h"

#include <cmath>

#include "game/gameModes.h"
#include "misc/rnd.h"
#include "render/distFont.h"
#include "render/fxScript.h"
#include "render/renderInst.h"
#include "render/uiPrim.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"

using namespace HeightmapData;

/* ---------------- weak references ---------------- */

void ObjRef::set(BaseObject *target)
{
    reset();
    if (!target)
        return;
    state[0] = target;
    WeakRef *head = target->weakRefs;
    if (!head)
    {
        target->weakRefs = this;
        next = this;
        return;
    }
    next = head->next ? head->next : head;
    head->next = this;
}

void ObjRef::reset()
{
    BaseObject *target = get();
    if (target && target->weakRefs)
    {
        WeakRef *head = target->weakRefs;
        // The node before this one in the ring (a null link also ends it).
        WeakRef *prev = head;
        while (prev->next && prev->next != this && prev->next != head)
            prev = prev->next;
        if (prev->next == this)
            prev->next = next == this ? nullptr : next;
        if (head == this)
            target->weakRefs = next && next != this ? next : nullptr;
    }
    state[0] = state[1] = nullptr;
    next = nullptr;
}

using namespace gom;

static Player *the_player()
{
    GameObjBase *p = local_player_obj();
    return p ? static_cast<Player *>(static_cast<GameObj *>(p)) : nullptr;
}

float &gom::player_health()
{
    static float none = 0.f;
    Player *p = the_player();
    return p ? p->health : none;
}

static float rnd01() { return float(rnd_float(game_rnd_seed)); }
static float rnd_pm() { return float(rnd_signed(game_rnd_seed)); }

// Height of the land or the fluid standing on it.
static float surface_height(vec4f p)
{
    const float w = gom::get_water_at(p);
    return gom::get_land_height_at(p) + (w > 0.f ? w : 0.f);
}

// b - a on the torus in x and z.
static vec4f torus_delta(vec4f a, vec4f b)
{
    return vec4f(wrap_world_delta(b.x() - a.x()), b.y() - a.y(), wrap_world_delta(b.z() - a.z()), 0.f);
}

void gom::update_bins(GameObj *o, float radius)
{
    const float x = o->pos.x(), z = o->pos.z();
    if (!std::isfinite(x) || !std::isfinite(z))
        return;
    update_proximity(o, vec4f(x - radius, z - radius, x + radius, z + radius));
}

// Calls f(obj) for every object in the bins that can hold objects within radius of p.
template <class F>
static void for_objects_near(vec4f p, float radius, F f)
{
    ProximityQuery q;
    const float x = wrap_world_coord(p.x()), z = wrap_world_coord(p.z());
    q.proximityQuery(vec4f(x - radius, z - radius, x + radius, z + radius), false);
    for (int b = 0; b < q.bins.size(); b++)
    {
        DynArray<GameObjBase *> &objs = proximity[q.bins[b]].objects;
        for (int i = 0; i < objs.size(); i++)
            f(static_cast<GameObj *>(objs[i]));
    }
}

/* ---------------- the kinds of creatures ---------------- */

enum
{
    KIND_WYVERN,
    KIND_CRAWLER,
    KIND_BIRD,
    KIND_GATHERER,
    NUM_KINDS,
};

struct CreatureKind
{
    const char *cls;
    float health;            // a spell's damage 1 kills a crawler
    float radius;            // where a spell or a neighbour reaches it
    float speed;             // cruising, units per second
    int spawnSound, idleSound, attackSound, hitSound; // -1: none
    float idleMin, idleMax;  // seconds between calls
    int maxAlive;            // at most this many spawn
    float damage;            // to the player per strike, 0 for the peaceful
    const char *drops[4];    // spells a killed one may leave behind
    float dropChance;
};

static const CreatureKind kinds[NUM_KINDS] = {
    {"WyvernMonster", 2.f, 2.2f, 9.f, SE_WYVERN_SPAWN, SE_WYVERN_IDLE, SE_WYVERN_ATTACK, SE_WYVERN_HIT, 5.f, 11.f,
     3, 8.f, {"MeteorSpell", "LightningSpell", "ThunderstormSpell", "VolcanoSpell"}, 0.6f},
    {"LandMonster", 1.f, 1.3f, 2.6f, SE_CATERPILLAR_SPAWN, SE_CATERPILLAR_IDLE, SE_CATERPILLAR_ATTACK,
     SE_CATERPILLAR_HIT, 4.f, 9.f, 4, 7.f, {"FaultSpell", "PitSpell", "HillSpell", "HouseSpell"}, 0.35f},
    {"BirdMonster", 0.3f, 0.7f, 7.f, -1, SE_BIRD_IDLE, -1, SE_BIRD_HIT, 3.f, 10.f, 10, 0.f, {}, 0.f},
    {"ManaGatherer", 1.5f, 1.2f, 1.2f, -1, -1, -1, -1, 0.f, 0.f, 2, 0.f,
     {"HealingSpell", "WaterSourceSpell", "WaterSinkSpell", "WaterballSpell"}, 0.8f},
};

static void play_at(int sound, vec4f pos)
{
    if (sound >= 0)
        play_sound_event(sound, pos, vec4f(0, 0, 0, 0));
}

/* ---------------- the player under attack ---------------- */

constexpr float health_regen = 2.f; // per second

// A strike on the player; at no health left the player is knocked out: its mana is gone and health refills,
// and the creatures that were closing in fly or crawl off for a while.
static void hurt_player(float damage)
{
    Player *p = the_player();
    if (!p)
        return;
    p->health -= damage;
    p->hurt = 0.4f;
    play_sound_event(SE_PLAYER_HIT);
    if (p->health > 0.f)
        return;
    p->health = max_health;
    p->mana = 0.f;
    for (GameObj *o : GameObj_list)
        if (Creature *c = reinterpret_cast<Creature *>(o->query(QUERY_CREATURE)))
            if (c->combat > 0.f)
                c->retreat = 6.f;
}

/* ---------------- creatures ---------------- */

intptr_t Creature::query(intptr_t what) { return what == QUERY_CREATURE ? intptr_t(this) : 0; }

constexpr float TRAIL_STEP = 0.5f;

// Height of a walker's body over the land; fliers have none.
static float stand_height(int kind)
{
    return kind == KIND_CRAWLER ? 0.6f : kind == KIND_GATHERER ? 0.f : -1.f;
}

// A straight trail behind the head; a walker's lies on the land.
void Creature::resetTrail()
{
    const float stand = stand_height(kindIndex());
    const vec4f back(-cosf(heading) * TRAIL_STEP, 0.f, -sinf(heading) * TRAIL_STEP, 0.f);
    if (stand >= 0.f)
        pos = vec4f(pos.x(), gom::get_land_height_at(pos) + stand, pos.z(), 1.f);
    for (int i = 0; i < CREATURE_TRAIL; i++)
    {
        trail[i] = pos + back * float(i);
        if (stand >= 0.f)
            trail[i] = vec4f(trail[i].x(), gom::get_land_height_at(trail[i]) + stand, trail[i].z(), 1.f);
    }
}

// The point at arc length dist behind the head along the trail, straight on past its end.
static vec4f trail_point(const Creature &c, float dist)
{
    float left = dist;
    for (int i = 0; i + 1 < CREATURE_TRAIL; i++)
    {
        const vec4f seg = c.trail[i + 1] - c.trail[i];
        const float len = v_length3(seg).x();
        if (left <= len || i + 2 == CREATURE_TRAIL)
            return len > 1e-4f ? c.trail[i] + seg * (left / len) : c.trail[i];
        left -= len;
    }
    return c.trail[CREATURE_TRAIL - 1];
}

void Creature::hit(float damage)
{
    if (dying >= 0.f || flags || !(damage > 0.f))
        return;
    const CreatureKind &k = kinds[kindIndex()];
    health -= damage;
    hurt = 0.3f;
    play_at(k.hitSound, pos);
    call_fx_script("creature_hit", pos, vec4f(0, 0, 0, 0), vec4f(1.f, 0.4f, 0.2f, 1.f), k.radius);
    if (health > 0.f)
        return;
    dying = 0.f;
    engaged = false;
    combat = 0.f;
    gom::wyvern_death_fx(pos);
}

void Creature::update(float dt)
{
    if (!(dt > 0.f))
        return;
    if (dt > 0.1f)
        dt = 0.1f;
    const CreatureKind &k = kinds[kindIndex()];
    if (!started)
    {
        // Made by a script or a host rather than spawned.
        started = true;
        health = k.health;
        idleWait = k.idleMin;
        resetTrail();
    }
    phase += dt;
    hurt -= dt;
    attackWait -= dt;
    retreat -= dt;

    if (dying >= 0.f)
    {
        // Killed: it drops to the ground and is gone.
        dying += dt;
        vel = vel * (1.f - dt) + vec4f(0.f, -14.f * dt, 0.f, 0.f);
        pos = pos + vel * dt;
        const float floor = surface_height(pos);
        if (pos.y() < floor)
            pos = vec4f(pos.x(), floor, pos.z(), 1.f);
        if (dying > 1.2f)
        {
            // A few spells lying about at most: the world does not fill up with them.
            if (k.dropChance > 0.f && SpellObject_list.size() < 6 && rnd01() < k.dropChance)
                drop_spell_object(pos + vec4f(0.f, 1.f, 0.f, 0.f), k.drops[rnd_next(game_rnd_seed) % 4u]);
            destroy();
        }
        return;
    }

    if (k.idleSound >= 0 && (idleWait -= dt) <= 0.f)
    {
        play_at(k.idleSound, pos);
        idleWait = k.idleMin + (k.idleMax - k.idleMin) * rnd01();
    }

    // Lava burns whatever is low over it; deep water drowns the walkers.
    const float fluid = gom::get_water_at(pos), over = pos.y() - gom::get_land_height_at(pos);
    if (fluid < -0.05f && over < 2.f)
        hit(dt * 2.f);
    else if (fluid > 1.f && over < fluid)
        hit(dt * 0.5f);

    engaged = false;
    steer(dt);
    combat = engaged ? 3.f : combat - dt;
    if (!std::isfinite(vel.x()) || !std::isfinite(vel.y()) || !std::isfinite(vel.z()))
        vel = v_zero();
    pos = pos + vel * dt;

    // Back onto the map, the trail with it.
    const float wx = wrap_world_coord(pos.x()), wz = wrap_world_coord(pos.z());
    const vec4f shift(wx - pos.x(), 0.f, wz - pos.z(), 0.f);
    pos = vec4f(wx, pos.y(), wz, 1.f);
    for (int i = 1; i < CREATURE_TRAIL; i++)
        trail[i] = trail[i] + shift;
    trail[0] = pos;
    if (v_length3(trail[1] - pos).x() > TRAIL_STEP)
    {
        for (int i = CREATURE_TRAIL - 1; i > 1; i--)
            trail[i] = trail[i - 1];
        trail[1] = pos;
    }
    update_bins(this, k.radius);
}

// Turns the velocity towards desired at rate per second.
static vec4f turn_towards(vec4f vel, vec4f desired, float rate, float dt)
{
    const float t = rate * dt < 1.f ? rate * dt : 1.f;
    return vel + (desired - vel) * t;
}

// Push away from creatures closer than range, and the centre and mean velocity of those of the same kind.
struct Neighbours
{
    vec4f push = vec4f(0, 0, 0, 0), centre = vec4f(0, 0, 0, 0), vel = vec4f(0, 0, 0, 0);
    int same = 0;
};
static Neighbours neighbours(Creature &self, float range)
{
    Neighbours n;
    const int kind = self.kindIndex();
    for_objects_near(self.pos, range, [&](GameObj *o) {
        Creature *c = reinterpret_cast<Creature *>(o->query(QUERY_CREATURE));
        if (!c || c == &self || c->flags || c->dying >= 0.f)
            return;
        const vec4f d = torus_delta(self.pos, c->pos);
        const float dist = v_length3(d).x();
        if (dist >= range)
            return;
        const float room = kinds[kind].radius + kinds[c->kindIndex()].radius;
        if (dist < room)
            n.push = n.push - (dist > 1e-3f ? d * ((room - dist) / dist) : vec4f(1, 0, 0, 0));
        if (c->kindIndex() == kind)
        {
            n.centre = n.centre + d;
            n.vel = n.vel + c->vel;
            n.same++;
        }
    });
    if (n.same)
    {
        n.centre = n.centre * (1.f / float(n.same));
        n.vel = n.vel * (1.f / float(n.same));
    }
    return n;
}

static vec4f heading_dir(float h) { return vec4f(cosf(h), 0.f, sinf(h), 0.f); }

// The player's position relative to c, and whether there is a player.
static bool player_delta(const Creature &c, vec4f &d)
{
    if (!local_player)
        return false;
    d = torus_delta(c.pos, local_player->getPos());
    return true;
}

// The wyvern circles at a height and swoops at a player within its sight: it closes in on a point beside the
// player, strikes from a few units away and flies off before it comes round again.
void WyvernMonster::steer(float dt)
{
    const CreatureKind &k = kinds[KIND_WYVERN];
    const float ground = surface_height(pos), cruise = ground + 12.f;
    heading += rnd_pm() * dt * 1.2f;
    vec4f desired = heading_dir(heading) * k.speed + vec4f(0.f, (cruise - pos.y()) * 0.8f, 0.f, 0.f);
    vec4f d;
    if (player_delta(*this, d))
    {
        const float dist = v_length3(d).x();
        if (retreat > 0.f && dist > 1e-3f)
        {
            engaged = dist < 55.f;
            desired = d * (-k.speed / dist) + vec4f(0.f, 3.f, 0.f, 0.f);
        }
        else if (dist < 55.f && dist > 1e-3f)
        {
            engaged = true;
            // Aim beside the player, on the side the wyvern comes from.
            const vec4f side = v_cross3(d, vec4f(0, 1, 0, 0));
            const float sl = v_length3(side).x();
            const vec4f aim = d + (sl > 1e-3f ? side * (4.5f / sl) : v_zero()) + vec4f(0.f, 1.5f, 0.f, 0.f);
            const float al = v_length3(aim).x();
            desired = al > 1e-3f ? aim * (k.speed * 1.3f / al) : desired;
            heading = atan2f(d.z(), d.x());
            if (dist < 7.f && attackWait <= 0.f)
            {
                play_at(k.attackSound, pos);
                hurt_player(k.damage);
                attackWait = 4.f;
                retreat = 2.f;
            }
        }
    }
    desired = desired + neighbours(*this, 8.f).push * 3.f;
    vel = turn_towards(vel, desired, 1.5f, dt);
    // Never into the land.
    const float low = ground + 2.f;
    if (pos.y() + vel.y() * dt < low)
        vel = vec4f(vel.x(), (low - pos.y()) / dt * 0.5f, vel.z(), 0.f);
}

// The crawler wanders on dry land and goes for a player flying low nearby; it turns away from water and lava
// and keeps walking away from them for a moment before it looks for the player again.
void LandMonster::steer(float dt)
{
    const CreatureKind &k = kinds[KIND_CRAWLER];
    heading += rnd_pm() * dt * 1.5f;
    stateTime -= dt;
    float speed = k.speed;
    vec4f d;
    if (player_delta(*this, d))
    {
        const float flat = sqrtf(d.x() * d.x() + d.z() * d.z());
        const float above = local_player->getPos().y() - gom::get_land_height_at(local_player->getPos());
        if (retreat > 0.f)
            heading = atan2f(-d.z(), -d.x());
        else if (flat < 30.f && above < 12.f)
        {
            engaged = true;
            if (stateTime <= 0.f)
                heading = atan2f(d.z(), d.x());
            speed *= 1.6f;
            if (flat < 3.5f && above < 5.f && attackWait <= 0.f)
            {
                play_at(k.attackSound, pos);
                hurt_player(k.damage);
                attackWait = 2.5f;
            }
        }
    }
    const Neighbours n = neighbours(*this, 4.f);
    vec4f dir = heading_dir(heading) + vec4f(n.push.x(), 0.f, n.push.z(), 0.f);
    const vec4f ahead = pos + heading_dir(heading) * 1.5f;
    if (fabsf(gom::get_water_at(ahead)) > 0.05f)
    {
        heading += 2.f;
        stateTime = 1.5f;
        dir = v_zero();
    }
    const float len = v_length3(dir).x();
    const vec4f flatVel = len > 1e-3f ? dir * (speed / len) : v_zero();
    const vec4f next = pos + flatVel * dt;
    const float y = gom::get_land_height_at(next) + stand_height(KIND_CRAWLER);
    vel = vec4f(flatVel.x(), (y - pos.y()) / dt, flatVel.z(), 0.f);
}

void BirdMonster::steer(float dt)
{
    const CreatureKind &k = kinds[KIND_BIRD];
    const float ground = surface_height(pos), cruise = ground + 7.f + 2.f * sinf(phase * 0.4f);
    heading += rnd_pm() * dt * 2.f;
    const Neighbours n = neighbours(*this, 10.f);
    vec4f desired = heading_dir(heading) * k.speed + vec4f(0.f, (cruise - pos.y()) * 1.2f, 0.f, 0.f);
    if (n.same)
        desired = desired + n.centre * 0.4f + (n.vel - vel) * 0.5f;
    desired = desired + n.push * 4.f;
    vec4f d;
    if (player_delta(*this, d))
    {
        const float dist = v_length3(d).x();
        if (dist < 14.f && dist > 1e-3f)
        {
            desired = desired - d * (k.speed * 2.f / dist) + vec4f(0.f, 3.f, 0.f, 0.f);
            heading = atan2f(-d.z(), -d.x());
        }
    }
    vel = turn_towards(vel, desired, 2.5f, dt);
    const float low = ground + 1.f;
    if (pos.y() + vel.y() * dt < low)
        vel = vec4f(vel.x(), (low - pos.y()) / dt * 0.5f, vel.z(), 0.f);
}

// The gatherer walks slowly and crouches now and then to gather; it keeps away from the player.
void ManaGatherer::steer(float dt)
{
    const CreatureKind &k = kinds[KIND_GATHERER];
    stateTime -= dt;
    if (stateTime < -6.f - 4.f * rnd01())
        stateTime = 3.f + 2.f * rnd01();
    heading += rnd_pm() * dt;
    float speed = stateTime > 0.f ? 0.f : k.speed;
    vec4f d;
    if (player_delta(*this, d) && d.x() * d.x() + d.z() * d.z() < 100.f)
    {
        heading = atan2f(-d.z(), -d.x());
        speed = k.speed * 2.f;
        stateTime = fminf(stateTime, 0.f);
    }
    const vec4f ahead = pos + heading_dir(heading) * 1.5f;
    if (fabsf(gom::get_water_at(ahead)) > 0.05f)
    {
        heading += 2.f;
        speed = 0.f;
    }
    const Neighbours n = neighbours(*this, 4.f);
    const vec4f flatVel = heading_dir(heading) * speed + vec4f(n.push.x(), 0.f, n.push.z(), 0.f);
    const float y = gom::get_land_height_at(pos + flatVel * dt) + stand_height(KIND_GATHERER);
    vel = vec4f(flatVel.x(), (y - pos.y()) / dt, flatVel.z(), 0.f);
}

int WyvernMonster::kindIndex() const { return KIND_WYVERN; }
int LandMonster::kindIndex() const { return KIND_CRAWLER; }
int BirdMonster::kindIndex() const { return KIND_BIRD; }
int ManaGatherer::kindIndex() const { return KIND_GATHERER; }

void WyvernMonster::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(WyvernMonster_list, this, add);
}
void LandMonster::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(LandMonster_list, this, add);
}
void BirdMonster::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(BirdMonster_list, this, add);
}
void ManaGatherer::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(ManaGatherer_list, this, add);
}

/* ---------------- drawing the creatures ---------------- */

// Rows 0..2: the mesh's side, up and forward axes scaled by s; row 3: p.
static Matrix44 facing(vec4f fwd, vec4f p, float s)
{
    vec4f f = vec4f(fwd.x(), fwd.y(), fwd.z(), 0.f);
    const float fl = v_length3(f).x();
    f = fl > 1e-4f ? f * (1.f / fl) : vec4f(0, 0, 1, 0);
    vec4f side = v_cross3(vec4f(0, 1, 0, 0), f);
    const float sl = v_length3(side).x();
    side = sl > 1e-4f ? side * (1.f / sl) : vec4f(1, 0, 0, 0);
    Matrix44 m;
    m.row[0] = side * s;
    m.row[1] = v_cross3(f, side) * s;
    m.row[2] = f * s;
    m.row[3] = vec4f(p.x(), p.y(), p.z(), 1.f);
    return m;
}

// Set while the shadow pass walks the creatures: their meshes give shadow balls instead of records.
static bool shadow_pass = false;

static void add_simple(SimpleInstRender &r, const Matrix44 &m, uint32_t color)
{
    if (!r.mesh)
        return;
    if (shadow_pass)
    {
        r.renderShadowBalls(m, v_length3(m.row[0]).x());
        return;
    }
    SimpleInstance *rec = (SimpleInstance *)r.addInstance();
    pack_inst_rows(m, rec->row);
    rec->pos[0] = m.row[3].x();
    rec->pos[1] = m.row[3].y();
    rec->pos[2] = m.row[3].z();
    rec->color = color;
}

static void add_morph(MorphInstRender &r, const Matrix44 &m, uint32_t color, float weight)
{
    if (!r.mesh)
        return;
    if (shadow_pass)
    {
        r.renderShadowBalls(m, v_length3(m.row[0]).x());
        return;
    }
    MorphInstance *rec = (MorphInstance *)r.addInstance();
    pack_inst_rows(m, rec->row);
    rec->pos[0] = m.row[3].x();
    rec->pos[1] = m.row[3].y();
    rec->pos[2] = m.row[3].z();
    rec->color = color;
    rec->morph = vec4f_to_color(vec4f(weight, 0.f, 0.f, 0.f));
}

// The segment from p1 to p2 of the curve through p0..p3, its cross-section scaled by s0 at the start, s1 at the end.
static void add_spline(SplineInstRender &r, const vec4f p[4], float s0, float s1, uint32_t color)
{
    if (!r.mesh)
        return;
    if (shadow_pass)
    {
        // The segment taken straight: its cross-section across, its length along.
        Matrix44 m = facing(p[2] - p[1], p[1], s0);
        m.row[2] = p[2] - p[1];
        r.renderShadowBalls(m, s0);
        return;
    }
    SplineInstance *rec = (SplineInstance *)r.addInstance();
    for (int i = 0; i < 4; i++)
    {
        rec->p[i][0] = p[i].x();
        rec->p[i][1] = p[i].y();
        rec->p[i][2] = p[i].z();
    }
    rec->up[0] = pack_inst_axis(vec4f(0.f, s0, 0.f, 0.f));
    rec->up[1] = pack_inst_axis(vec4f(0.f, s1, 0.f, 0.f));
    rec->color[0] = rec->color[1] = color;
}

// Lit normally; red and glowing a little while hurt, dark while dying.
static uint32_t creature_color(const Creature &c)
{
    if (c.dying >= 0.f)
        return 0x00606060u;
    return c.hurt > 0.f ? 0x50ff5040u : 0x00ffffffu;
}

static vec4f forward_of(const Creature &c)
{
    const float l = v_length3(c.vel).x();
    return l > 0.2f ? c.vel * (1.f / l) : heading_dir(c.heading);
}

void Creature::render(float)
{
    const vec4f offset = nearest_to_camera(pos) - pos;
    draw(vec4f(offset.x(), 0.f, offset.z(), 0.f));
}

void gom::render_creature_shadows()
{
    shadow_pass = true;
    auto cast = [](auto &list) {
        for (auto *m : list)
        {
            Creature *c = static_cast<Creature *>(m);
            const vec4f offset = nearest_to_camera(c->pos) - c->pos;
            c->draw(vec4f(offset.x(), 0.f, offset.z(), 0.f));
        }
    };
    cast(WyvernMonster_list);
    cast(LandMonster_list);
    cast(BirdMonster_list);
    cast(ManaGatherer_list);
    shadow_pass = false;
}

void WyvernMonster::draw(vec4f offset)
{
    const float S = 1.2f, L = 1.8f * S;
    const uint32_t color = creature_color(*this);
    const vec4f fwd = forward_of(*this), head = pos + offset;
    const vec4f p[4] = {trail_point(*this, 2.f * L) + offset, trail_point(*this, L) + offset, head,
                        head + fwd * L};
    add_spline(wyvern_body_inst, p, 0.6f * S, 0.55f * S, color);
    add_simple(wyvern_head_inst, facing(fwd, head + fwd * (0.2f * S), S), color);
    add_simple(wyvern_tail_inst, facing(p[1] - p[0], p[1], S), color);
}

void LandMonster::draw(vec4f offset)
{
    const float seg = 0.8f, s = 0.45f;
    const uint32_t color = creature_color(*this);
    const vec4f fwd = forward_of(*this), head = pos + offset;
    vec4f joint[6];
    for (int i = 0; i < 6; i++)
        joint[i] = trail_point(*this, 0.35f + seg * float(i)) + offset;
    SplineInstRender *const bodies[4] = {&ctrplr_body01_inst, &ctrplr_body02_inst, &ctrplr_body03_inst,
                                         &ctrplr_body04_inst};
    for (int k = 0; k < 4; k++)
    {
        const vec4f p[4] = {joint[k + 2], joint[k + 1], joint[k], k ? joint[k - 1] : head + fwd * seg};
        const float bob = 1.f + 0.06f * sinf(phase * 7.f - float(k));
        add_spline(*bodies[k], p, s * bob, s * bob, color);
    }
    add_simple(ctrplr_head_inst, facing(fwd, head, 1.f), color);
    add_simple(ctrplr_tail_inst, facing(joint[4] - joint[5], joint[4], s * 1.6f), color);
}

void BirdMonster::draw(vec4f offset)
{
    const float flap = dying >= 0.f ? 0.5f : 0.5f + 0.5f * sinf(phase * 13.f);
    add_morph(bird_body_inst, facing(forward_of(*this), pos + offset, 1.4f), creature_color(*this), flap);
}

void ManaGatherer::draw(vec4f offset)
{
    const float S = 1.3f, crouch = stateTime > 0.f ? 1.f : 0.f;
    const Matrix44 m = facing(heading_dir(heading), pos + offset, S);
    const uint32_t color = creature_color(*this);
    add_morph(gatherer_body_inst, m, color, crouch);
    const float lift = 0.75f - 0.2f * crouch;
    const vec4f eye = vec4f(0.f, lift + 0.36f, 0.5f, 1.f) * m;
    add_simple(gatherer_eye_inst, facing(heading_dir(heading), eye, S), color);
}

/* ---------------- the player's health ---------------- */

// A red bar of the health over the mana bar, and the screen reddened for a moment after a strike.
void gom::draw_player_health(vec4f bar, float u, float wd, float ht)
{
    Player *p = the_player();
    if (!p)
        return;
    if (p->hurt > 0.f)
    {
        const float a = fminf(p->hurt / 0.4f, 1.f) * 0.22f;
        render_rounded_box(gui_batch, vec4f(0.f, 0.f, wd, ht), v_splat(0.f), D3dColor(unsigned(a * 255.f) << 24 | 0xb01008u),
                           1.f, 0, 0, 0, 0, -1.f);
    }
    const vec4f r(bar.x(), bar.y() - 20.f * u, bar.z(), bar.y() - 11.f * u);
    render_rounded_box(gui_batch, r + vec4f(-2 * u, -2 * u, 2 * u, 2 * u), v_splat(6.f * u), 0xb0101828u, 1.f, 0, 0, 0,
                       0, -1.f);
    const float f = fminf(fmaxf(p->health / max_health, 0.f), 1.f);
    if (f > 0.f)
        render_rounded_box(gui_batch, vec4f(r.x(), r.y(), r.x() + (r.z() - r.x()) * f, r.w()), v_splat(4.5f * u),
                           0xe0d83a30u, 1.f, 0, 0, 0, 0, -1.f);
}

/* ---------------- spawning and combat ---------------- */

static int alive_of(int kind)
{
    switch (kind)
    {
    case KIND_WYVERN: return WyvernMonster_list.size();
    case KIND_CRAWLER: return LandMonster_list.size();
    case KIND_BIRD: return BirdMonster_list.size();
    default: return ManaGatherer_list.size();
    }
}

// A creature of the kind at pos with its spawn call; null for a bad position.
static Creature *spawn_creature(int kind, vec4f pos)
{
    GameObj *o = new_listed_object(listed_class_id(kinds[kind].cls), pos);
    Creature *c = o ? reinterpret_cast<Creature *>(o->query(QUERY_CREATURE)) : nullptr;
    if (!c)
        return nullptr;
    c->started = true;
    c->health = kinds[kind].health;
    c->heading = rnd01() * 6.2831853f;
    c->idleWait = kinds[kind].idleMin + rnd01() * (kinds[kind].idleMax - kinds[kind].idleMin);
    c->resetTrail();
    update_bins(c, kinds[kind].radius);
    play_at(kinds[kind].spawnSound, pos);
    if (kind == KIND_CRAWLER || kind == KIND_GATHERER)
        call_fx_script("creature_spawn", pos, vec4f(0, 0, 0, 0), vec4f(0, 0, 0, 0), 1.f);
    return c;
}

// One kind that still has room, somewhere out of the player's reach: walkers only on dry land.
static void spawn_some(vec4f around)
{
    int open[NUM_KINDS], n = 0;
    for (int k = 0; k < NUM_KINDS; k++)
        if (alive_of(k) < kinds[k].maxAlive)
            open[n++] = k;
    if (!n)
        return;
    const int kind = open[rnd_next(game_rnd_seed) % unsigned(n)];
    const bool walker = kind == KIND_CRAWLER || kind == KIND_GATHERER;
    for (int attempt = 0; attempt < 6; attempt++)
    {
        const float a = rnd01() * 6.2831853f, r = 45.f + 35.f * rnd01();
        vec4f p(wrap_world_coord(around.x() + cosf(a) * r), 0.f, wrap_world_coord(around.z() + sinf(a) * r), 1.f);
        if (walker && fabsf(gom::get_water_at(p)) > 0.01f)
            continue;
        const float y = walker ? gom::get_land_height_at(p) + (kind == KIND_CRAWLER ? 0.6f : 0.f)
                               : surface_height(p) + (kind == KIND_BIRD ? 7.f : 12.f);
        p = vec4f(p.x(), y, p.z(), 1.f);
        // Birds come in small flocks.
        const int count = kind == KIND_BIRD ? 3 + int(rnd_next(game_rnd_seed) % 3u) : 1;
        for (int i = 0; i < count && alive_of(kind) < kinds[kind].maxAlive; i++)
            spawn_creature(kind, p + vec4f(rnd_pm() * 3.f, rnd_pm(), rnd_pm() * 3.f, 0.f));
        return;
    }
}

void gom::update_creatures(float dt)
{
    Player *p = the_player();
    if (!p || !(dt > 0.f))
        return;
    if (dt > 0.1f)
        dt = 0.1f;
    p->hurt -= dt;
    p->health = fminf(max_health, p->health + health_regen * dt);
    if (p->monsterSpawn && cur_game_mode && cur_game_mode == play_mode && (p->spawnWait -= dt) <= 0.f)
    {
        p->spawnWait = 4.f + 4.f * rnd01();
        spawn_some(p->pos);
    }
    bool combat = false;
    for (WyvernMonster *m : WyvernMonster_list)
        combat |= static_cast<Creature *>(m)->combat > 0.f;
    for (LandMonster *m : LandMonster_list)
        combat |= static_cast<Creature *>(m)->combat > 0.f;
    if (combat != p->inCombat)
        play_sound_event(combat ? SE_START_COMBAT : SE_END_COMBAT);
    p->inCombat = combat;
}

void gom::remove_all_monsters()
{
    for (WyvernMonster *m : WyvernMonster_list)
        reinterpret_cast<BaseObject *>(m)->destroy();
    for (BirdMonster *m : BirdMonster_list)
        reinterpret_cast<BaseObject *>(m)->destroy();
    for (LandMonster *m : LandMonster_list)
        reinterpret_cast<BaseObject *>(m)->destroy();
    for (ManaGatherer *m : ManaGatherer_list)
        reinterpret_cast<BaseObject *>(m)->destroy();
    flush_deleted();
}

// Said on the screen, since Ctrl-M switches it from play too.
void gom::toggle_monster_spawn()
{
    if (Player *p = the_player())
    {
        p->monsterSpawn = !p->monsterSpawn;
        show_screen_message(p->monsterSpawn ? "Monster spawning: on" : "Monster spawning: off");
    }
}

bool gom::are_any_monsters_alive()
{
    auto any = [](auto &list) {
        for (auto *m : list)
        {
            const Creature *c = reinterpret_cast<const Creature *>(m);
            if (!c->flags && c->dying < 0.f)
                return true;
        }
        return false;
    };
    return any(WyvernMonster_list) || any(LandMonster_list) || any(BirdMonster_list);
}

/* ---------------- spells landing ---------------- */

bool gom::creature_at(vec4f pos, float reach)
{
    if (!std::isfinite(pos.x()) || !std::isfinite(pos.y()) || !std::isfinite(pos.z()) || !(reach >= 0.f))
        return false;
    bool found = false;
    for_objects_near(pos, fminf(reach, 64.f) + 3.f, [&](GameObj *o) {
        Creature *c = reinterpret_cast<Creature *>(o->query(QUERY_CREATURE));
        if (!found && c && !c->flags && c->dying < 0.f)
            found = v_length3(torus_delta(pos, c->pos)).x() < reach + kinds[c->kindIndex()].radius;
    });
    return found;
}

void gom::spell_impact(vec4f pos, float radius, float damage, unsigned kind)
{
    if (!std::isfinite(pos.x()) || !std::isfinite(pos.y()) || !std::isfinite(pos.z()) || !(radius > 0.f))
        return;
    if (radius > 64.f)
        radius = 64.f;
    // Gathered first: a hit may spawn effects, which must not change the bins being walked.
    DynArray<GameObj *> found;
    for_objects_near(pos, radius + 3.f, [&](GameObj *o) {
        if (!o->flags)
            found.append(o);
    });
    for (GameObj *o : found)
    {
        const vec4f d = torus_delta(pos, o->pos);
        if (Creature *c = reinterpret_cast<Creature *>(o->query(QUERY_CREATURE)))
        {
            const float dist = v_length3(d).x(), reach = radius + kinds[c->kindIndex()].radius;
            if (dist < reach)
                c->hit(damage * (1.f - 0.5f * dist / reach));
        }
        else if (TreeObject *t = reinterpret_cast<TreeObject *>(o->query(QUERY_TREE)))
        {
            if (d.x() * d.x() + d.z() * d.z() >= radius * radius)
                continue;
            if (kind & IMPACT_WATER)
                t->douse();
            else if (kind & (IMPACT_FIRE | IMPACT_LIGHTNING))
                t->ignite();
        }
    }
}

/* ---------------- trees ---------------- */

constexpr float REGROW_TIME = 6.f;

InstRender *TreeObject::instRender()
{
    // Burning, the leaves are gone after the first seconds.
    if (state == BURNT || (state == BURNING && timer < 6.f))
        return &tree1f_inst;
    return &tree1_inst;
}

intptr_t TreeObject::query(intptr_t what) { return what == QUERY_TREE ? intptr_t(this) : 0; }

void TreeObject::listSelf(bool add)
{
    StaticObject::listSelf(add);
    list_edit(TreeObject_list, this, add);
}

void TreeObject::ignite()
{
    if (flags || (state != GROWN && state != REGROWING))
        return;
    if (fullScale <= 0.f)
        fullScale = scale;
    state = BURNING;
    timer = 9.f + 4.f * rnd01();
    GameObj *o = new_listed_object(listed_class_id("BurnEffect"), pos);
    if (o)
        static_cast<BurnEffect *>(o)->tree.set(this);
}

void TreeObject::douse()
{
    if (state != BURNING)
        return;
    state = BURNT;
    timer = 30.f + 30.f * rnd01();
}

void TreeObject::update(float dt)
{
    if (!(dt > 0.f))
        return;
    StaticObject::update(dt);
    if (proximityBin < 0)
        update_bins(this, scale); // made by a host rather than placed by the world script
    const float fluid = gom::get_water_at(pos);
    switch (state)
    {
    case GROWN:
        if (fluid < -0.05f)
            ignite();
        break;
    case BURNING:
        if (fluid > 0.3f)
            douse();
        else if ((timer -= dt) <= 0.f)
        {
            state = BURNT;
            timer = 30.f + 30.f * rnd01();
        }
        break;
    case BURNT:
        // Nothing grows while lava stands there.
        if (fluid < -0.05f)
            timer = fmaxf(timer, 10.f);
        else if ((timer -= dt) <= 0.f)
        {
            state = REGROWING;
            timer = REGROW_TIME;
            scale = fullScale * 0.15f;
            play_sound_event(SE_TREE_REGROWS, pos, vec4f(0, 0, 0, 0));
        }
        break;
    case REGROWING:
        if (fluid < -0.05f)
            ignite();
        else if ((timer -= dt) <= 0.f)
        {
            state = GROWN;
            scale = fullScale;
        }
        else
            scale = fullScale * (0.15f + 0.85f * (1.f - timer / REGROW_TIME));
        break;
    }
}

/* ---------------- the fire on a tree ---------------- */

void BurnEffect::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(BurnEffect_list, this, add);
}

void BurnEffect::update(float dt)
{
    BaseObject *b = tree.get();
    TreeObject *t = b ? reinterpret_cast<TreeObject *>(b->query(QUERY_TREE)) : nullptr;
    if (!t || t->flags || t->state != TreeObject::BURNING)
    {
        destroy();
        return;
    }
    pos = t->pos;
    if (!channel)
        channel = play_sound_event(SE_BURN_LOOP, pos, vec4f(0, 0, 0, 0));
    if ((puffWait -= dt) <= 0.f)
    {
        puffWait = 0.12f;
        const float s = t->fullScale > 0.f ? t->fullScale : t->scale;
        call_fx_script("burn_fx", pos + vec4f(0.f, 1.6f * s, 0.f, 0.f), vec4f(0, 0, 0, 0), vec4f(0, 0, 0, 0), s);
    }
}

void BurnEffect::onDestroy()
{
    if (channel)
        fade_out_and_stop_sound(channel, 400);
    channel = 0;
}
