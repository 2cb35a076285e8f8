// The spells: the table of every kind the player can cast, casting with mana, the missiles that carry them, the
// land, water and lava changes they make, and the springs, volcanoes and storms some of them leave behind.
#include "gameobj/gameobjLocal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/gameModes.h"
#include "misc/rnd.h"
#include "render/commonFx.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"
#include "terrain/hmGen.h"
#include "gameobj/creatures.h"

namespace gom
{
using namespace HeightmapData;

// A storm's cloud: its height over the land, the radius it rains and strikes over, rain per second.
constexpr float storm_height = 22.f, storm_radius = 12.f, storm_rain = 0.04f;
// A water sink drains this long, up to sink_rate per cell and second.
constexpr float sink_time = 12.f, sink_rate = 1.5f;
// Lava per second from an erupting volcano's crater, and how long it erupts.
constexpr float volcano_lava_rate = 0.8f, volcano_time = 30.f;
// A guard tower's top over its ground, the reach of its fireballs and the time between two.
constexpr float tower_height = 8.f, tower_reach = 40.f, tower_reload = 1.5f;
// Health a healing spell gives back.
constexpr float healing_amount = 50.f;
// A spring's water per second and how long it runs.
constexpr float spring_rate = 1.5f, spring_time = 20.f;

/* ---------------- the player's mana ---------------- */

static Player *player()
{
    return local_player ? static_cast<Player *>(static_cast<GameObj *>(
                              static_cast<GameObjBase *>(static_cast<BaseObject *>(local_player))))
                        : nullptr;
}

// The player's mana (the player object lives on the program's heap, so it survives a swap).
float &player_mana()
{
    static float none = 0.f;
    Player *p = player();
    return p ? p->mana : none;
}
// Said on the screen, since Ctrl-N switches it from play too.
void toggle_mana_cheat()
{
    if (Player *p = player())
    {
        p->manaCheat = !p->manaCheat;
        show_screen_message(p->manaCheat ? "Unlimited mana: on" : "Unlimited mana: off");
    }
}

/* ---------------- land, water and lava ---------------- */

void add_source_water(int x, int z, float amount) { addWaterToCell(cellIndex(x, z), amount); }
void add_source_lava(int x, int z, float amount) { addLavaToCell(cellIndex(x, z), amount); }
void simulate_water(float dt) { simWater(dt); }
GameObj *add_water_source(vec4f pos)
{
    GameObj *o = new_listed_object(listed_class_id("WaterSource"), pos);
    if (o)
    {
        static_cast<FluidSource *>(o)->rate = spring_rate;
        static_cast<FluidSource *>(o)->timeLeft = spring_time;
    }
    return o;
}
GameObj *add_magic_volcano(vec4f pos)
{
    GameObj *o = new_listed_object(listed_class_id("NaturalVolcano"), pos);
    if (o)
        static_cast<VolcanoObject *>(o)->timeLeft = volcano_time;
    return o;
}

static bool valid_disc(float x, float z, float r)
{
    return std::isfinite(x) && std::isfinite(z) && r > 0.f && r <= 64.f;
}

// Target heights changed by amount * shape(d) over a disc of radius r; shape 1 at the centre, 0 at the edge.
static void shape_disc(float cx, float cz, float r, float amount, bool cone)
{
    if (!valid_disc(cx, cz, r) || !std::isfinite(amount))
        return;
    const int ir = int(ceilf(r));
    for (int dz = -ir; dz <= ir; dz++)
        for (int dx = -ir; dx <= ir; dx++)
        {
            const float x = float(roundCoord(cx) + dx), z = float(roundCoord(cz) + dz);
            const float d = sqrtf((x - cx) * (x - cx) + (z - cz) * (z - cz)) / r;
            if (d >= 1.f)
                continue;
            const float s = cone ? 1.f - d : 0.5f + 0.5f * cosf(d * 3.1415927f);
            target_hmap[cellIndex(int(x), int(z))] += amount * s;
        }
}
void create_hill(float x, float z, float r, float h) { shape_disc(x, z, r, h, false); }
void volcano_cone(float x, float z, float r, float h) { shape_disc(x, z, r, h, true); }
void apply_fireball(float x, float z, float r, float depth) { shape_disc(x, z, r, -depth, false); }
void add_water_globe(float x, float z, float r, float amount)
{
    if (!valid_disc(x, z, r) || !std::isfinite(amount))
        return;
    const int ir = int(ceilf(r));
    for (int dz = -ir; dz <= ir; dz++)
        for (int dx = -ir; dx <= ir; dx++)
            if (float(dx * dx + dz * dz) < r * r)
                addWaterToCell(cellIndex(roundCoord(x) + dx, roundCoord(z) + dz), amount);
}

float drain_water(float x, float z, float r, float amount)
{
    if (!valid_disc(x, z, r) || !(amount > 0.f))
        return 0.f;
    float taken = 0.f;
    const int ir = int(ceilf(r));
    for (int dz = -ir; dz <= ir; dz++)
        for (int dx = -ir; dx <= ir; dx++)
        {
            if (float(dx * dx + dz * dz) >= r * r)
                continue;
            Water &w = waterCell(cellIndex(roundCoord(x) + dx, roundCoord(z) + dz));
            if (w.depth <= 0.f)
                continue; // dry, or lava
            const float t = fminf(w.depth, amount);
            w.depth -= t;
            taken += t;
        }
    return taken;
}

// Scorched ground: the overlay of a disc blended toward ash, most at the centre.
static void scorch(float x, float z, float r, float strength)
{
    if (!valid_disc(x, z, r))
        return;
    const int ir = int(ceilf(r));
    for (int dz = -ir; dz <= ir; dz++)
        for (int dx = -ir; dx <= ir; dx++)
        {
            const float d = sqrtf(float(dx * dx + dz * dz)) / r;
            if (d < 1.f)
                surface[cellIndex(roundCoord(x) + dx, roundCoord(z) + dz)].blendOverlay(lava_ash_color,
                                                                                       strength * (1.f - d), ST_ASH);
        }
}

// A crack of length len from (x, z) along dir: the target lowered by up to depth along its line, fading over
// 1.5 cells to each side and towards its far end. Each cell is lowered once, however the line passes it.
void carve_crack(float x, float z, vec4f dir, float len, float depth)
{
    if (!std::isfinite(x) || !std::isfinite(z) || !(len > 0.f) || len > 256.f || !std::isfinite(depth))
        return;
    vec4f d = vec4f(dir.x(), 0.f, dir.z(), 0.f);
    if (!(d.x() * d.x() + d.z() * d.z() > 1e-12f))
        d = vec4f(1, 0, 0, 0);
    d = v_norm3(d);
    const float w = 1.5f, ex = x + d.x() * len, ez = z + d.z() * len;
    const int x0 = int(floorf(fminf(x, ex) - w)), x1 = int(ceilf(fmaxf(x, ex) + w));
    const int z0 = int(floorf(fminf(z, ez) - w)), z1 = int(ceilf(fmaxf(z, ez) + w));
    for (int cz = z0; cz <= z1; cz++)
        for (int cx = x0; cx <= x1; cx++)
        {
            const float px = float(cx) - x, pz = float(cz) - z;
            const float along = px * d.x() + pz * d.z();
            if (along < 0.f || along > len)
                continue;
            const float side = fabsf(px * d.z() - pz * d.x());
            if (side >= w)
                continue;
            target_hmap[cellIndex(cx, cz)] -= depth * (1.f - side / w) * (1.f - 0.5f * along / len);
        }
}

// Squared distance of two points across the torus, in the plane.
static float torus_dist2(vec4f a, vec4f b)
{
    const float dx = wrap_world_delta(a.x() - b.x()), dz = wrap_world_delta(a.z() - b.z());
    return dx * dx + dz * dz;
}

// The world's standing objects (trees, stones, menhirs) whose cell lies in the rectangle are removed.
static void clear_static_objects(int x0, int z0, int w, int h)
{
    for (GameObj *o : GameObj_list)
    {
        if (o->flags || !dynamic_cast<StaticObject *>(o))
            continue;
        const int dx = (roundCoord(o->pos.x()) - x0) & HMAP_MASK, dz = (roundCoord(o->pos.z()) - z0) & HMAP_MASK;
        if (dx <= w && dz <= h)
            o->destroy();
    }
}

/* ---------------- lightning ---------------- */

GameObj *pick_lightning_target(vec4f pos, float radius)
{
    GameObj *best = nullptr;
    float bestD = radius * radius;
    auto consider = [&](GameObj *o) {
        if (o->flags)
            return;
        const float dd = torus_dist2(o->pos, pos);
        if (dd < bestD)
        {
            bestD = dd;
            best = o;
        }
    };
    for (WyvernMonster *m : WyvernMonster_list)
        consider(reinterpret_cast<GameObj *>(m));
    for (BirdMonster *m : BirdMonster_list)
        consider(reinterpret_cast<GameObj *>(m));
    for (LandMonster *m : LandMonster_list)
        consider(reinterpret_cast<GameObj *>(m));
    for (ManaGatherer *m : ManaGatherer_list)
        consider(reinterpret_cast<GameObj *>(m));
    return best;
}

void strike_lightning(vec4f from, vec4f to)
{
    if (!std::isfinite(from.x()) || !std::isfinite(to.x()) || !std::isfinite(to.z()))
        return;
    lightning_hit_fx(from, to);
    scorch(to.x(), to.z(), 2.f, 0.6f);
    apply_fireball(to.x(), to.z(), 1.5f, 0.25f);
    spell_impact(to, 3.f, 1.5f, IMPACT_LIGHTNING);
}

// The player's hand: a little below and ahead of the view when there is a player, else high above the point.
static vec4f caster_pos(vec4f towards)
{
    if (Player *p = player())
        return p->pos + vec4f(0.f, -0.5f, 0.f, 0.f);
    return towards + vec4f(0.f, 40.f, 0.f, 0.f);
}

// The point of to's copy nearest to from on the torus.
static vec4f nearest_copy(vec4f to, vec4f from)
{
    return vec4f(from.x() + wrap_world_delta(to.x() - from.x()), to.y(), from.z() + wrap_world_delta(to.z() - from.z()),
                 1.f);
}

void cast_lightning(GameObj *target)
{
    if (!target || target->flags || target == static_cast<GameObj *>(player()))
        return;
    const vec4f to = target->pos;
    strike_lightning(nearest_copy(caster_pos(to), to), to);
}

/* ---------------- what each spell does where it lands ---------------- */

static const vec4f NO_VEC(0, 0, 0, 0);

static void spell_water_source(vec4f hit, vec4f)
{
    cast_land_spell(hit.x(), hit.z(), 6.f, 3.f, 1.5f);
    add_water_source(hit);
    spawn_water_source_fx(hit);
    spell_impact(hit, 6.f, 0.2f, IMPACT_WATER);
}
static void spell_hill(vec4f hit, vec4f)
{
    create_hill(hit.x(), hit.z(), 9.f, 5.f);
    land_dust_fx(hit, 9.f);
    spell_impact(hit, 9.f, 0.6f, IMPACT_LAND);
}
static void spell_pit(vec4f hit, vec4f)
{
    create_hill(hit.x(), hit.z(), 8.f, -4.f);
    land_dust_fx(hit, 8.f);
    spell_impact(hit, 8.f, 0.6f, IMPACT_LAND);
}
static void spell_waterball(vec4f hit, vec4f)
{
    add_water_globe(hit.x(), hit.z(), 5.f, 1.2f);
    spawn_water_source_fx(hit);
    spell_burst_fx(hit, vec4f(0.4f, 0.7f, 1.f, 1.f));
    spell_impact(hit, 5.f, 0.4f, IMPACT_WATER);
}
static void spell_fireball(vec4f hit, vec4f)
{
    fireball_explode_fx(hit);
    if (hit.y() > get_land_height_at(hit) + fmaxf(get_water_at(hit), 0.f) + 2.f)
    {
        // A creature struck in the air: the blast stays up there.
        spell_impact(hit, 4.f, 1.2f, IMPACT_FIRE);
        return;
    }
    if (get_water_at(hit) > 0.3f)
    {
        // Into water: it boils off a little and nothing burns.
        const float boiled = drain_water(hit.x(), hit.z(), 3.f, 0.5f);
        water_vapor_fx(roundCoord(hit.x()), roundCoord(hit.z()), hit.y(), boiled);
        spell_impact(hit, 4.f, 0.5f, IMPACT_FIRE | IMPACT_WATER);
        return;
    }
    apply_fireball(hit.x(), hit.z(), 4.f, 1.5f);
    add_source_lava(roundCoord(hit.x()), roundCoord(hit.z()), 0.6f);
    scorch(hit.x(), hit.z(), 4.f, 0.8f);
    spell_impact(hit, 5.f, 1.2f, IMPACT_FIRE);
}
static void spell_fault(vec4f hit, vec4f dir)
{
    carve_crack(hit.x(), hit.z(), dir, 28.f, 4.f);
    const vec4f d = v_norm3(vec4f(dir.x(), 0.f, dir.z(), 0.f));
    for (int i = 0; i < 4; i++)
    {
        land_dust_fx(hit + d * (7.f * float(i)), 3.f);
        spell_impact(hit + d * (7.f * float(i)), 4.f, 0.8f, IMPACT_LAND);
    }
}
static void spell_volcano(vec4f hit, vec4f)
{
    volcano_cone(hit.x(), hit.z(), 14.f, 9.f);
    create_hill(hit.x(), hit.z(), 2.5f, -1.5f); // the crater
    add_source_lava(roundCoord(hit.x()), roundCoord(hit.z()), 3.f);
    add_magic_volcano(hit);
    land_dust_fx(hit, 14.f);
    spawn_volcano_smoke_fx(hit);
    spell_impact(hit, 8.f, 2.f, IMPACT_FIRE | IMPACT_LAND);
}
static void spell_meteor(vec4f hit, vec4f)
{
    apply_fireball(hit.x(), hit.z(), 9.f, 4.f);
    for (int dz = -1; dz <= 1; dz++)
        for (int dx = -1; dx <= 1; dx++)
            add_source_lava(roundCoord(hit.x()) + dx, roundCoord(hit.z()) + dz, 0.8f);
    scorch(hit.x(), hit.z(), 10.f, 1.f);
    // The molten rock keeps welling up for a while.
    if (GameObj *o = new_listed_object(listed_class_id("LavaSource"), hit))
    {
        FluidSource *s = static_cast<FluidSource *>(o);
        s->rate = -0.6f;
        s->timeLeft = 6.f;
    }
    meteor_explode_fx(hit);
    spell_impact(hit, 10.f, 3.f, IMPACT_FIRE | IMPACT_LAND);
}
static void spell_water_sink(vec4f hit, vec4f)
{
    drain_water(hit.x(), hit.z(), 8.f, 3.f);
    spawn_water_sink_fx(hit);
}

// A house template stamped at the cell nearest hit on the target heights; the objects on its ground go.
static void build_house(vec4f hit, int type)
{
    const int x = roundCoord(hit.x()), z = roundCoord(hit.z());
    const HouseTemplate &t = house_templates[houseTemplateIndex(type)];
    const int x0 = x - t.w / 2, z0 = z - t.h / 2;
    placeHouse(x, z, type, target_hmap, false);
    clear_static_objects(x0, z0, t.w, t.h);
    const float r = 0.6f * float(t.w > t.h ? t.w : t.h);
    land_dust_fx(vec4f(float(x), hit.y(), float(z), 1.f), r);
    spell_impact(vec4f(float(x), hit.y(), float(z), 1.f), r, 1.f, IMPACT_LAND);
}
static void spell_house(vec4f hit, vec4f)
{
    // One of the village houses when its ground is free, else the small house, which stands anywhere.
    const int type = int(rnd_next(game_rnd_seed) % 3u);
    const HouseTemplate &t = house_templates[houseTemplateIndex(type)];
    const int x0 = roundCoord(hit.x()) - t.w / 2, z0 = roundCoord(hit.z()) - t.h / 2;
    build_house(hit, test_rect_mark(x0, z0, x0 + t.w, z0 + t.h, 15, 0) ? type : -2);
}
static void spell_castle(vec4f hit, vec4f) { build_house(hit, -1); }
static void spell_guard_tower(vec4f hit, vec4f)
{
    build_house(hit, -2);
    // The watchman stands on top of the tower.
    const int x = roundCoord(hit.x()), z = roundCoord(hit.z());
    new_listed_object(listed_class_id("GuardTower"),
                      vec4f(float(x), target_hmap[cellIndex(x, z)] + tower_height, float(z), 1.f));
}
static void spell_thunderstorm(vec4f hit, vec4f)
{
    new_listed_object(listed_class_id("ThunderstormObject"), hit + vec4f(0.f, storm_height, 0.f, 0.f));
}
static void spell_lightning(vec4f hit, vec4f)
{
    if (GameObj *t = pick_lightning_target(hit, 10.f))
        cast_lightning(t);
    else
        strike_lightning(nearest_copy(caster_pos(hit), hit), hit);
}
static void spell_healing(vec4f, vec4f)
{
    Player *p = player();
    if (!p)
        return;
    float &health = player_health();
    health = fminf(max_health, health + healing_amount);
    healing_fx(p->pos);
}

constexpr uint32_t WATER_COLOR = 0xff60a0ffu, FIRE_COLOR = 0xffff9030u, EARTH_COLOR = 0xffc0a060u,
                   STORM_COLOR = 0xffa0b0ffu, HOUSE_COLOR = 0xfff0e0c0u;

const LandSpell land_spells[NUM_LAND_SPELLS] = {
    {"Water source", "WaterSourceSpell", 15.f, SE_GENERIC_CAST, spell_water_source, "WaterSourceMissile", 40.f,
     SE_GENERIC_MISSILE, SE_SPELL_DISCHARGE, 0.f, WATER_COLOR, spawn_waterball_missile_fx},
    {"Hill", "HillSpell", 15.f, SE_GENERIC_CAST, spell_hill, "HillMissile", 40.f, SE_GENERIC_MISSILE,
     SE_SPELL_DISCHARGE, 0.f, EARTH_COLOR, spawn_magic_missile_fx},
    {"Pit", "PitSpell", 15.f, SE_GENERIC_CAST, spell_pit, "PitMissile", 40.f, SE_GENERIC_MISSILE, SE_SPELL_DISCHARGE,
     0.f, EARTH_COLOR, spawn_magic_missile_fx},
    {"Waterball", "WaterballSpell", 10.f, SE_GENERIC_CAST, spell_waterball, "Waterball", 45.f, SE_GENERIC_MISSILE,
     SE_FIREBALL_HIT_WATER, 0.f, WATER_COLOR, spawn_waterball_missile_fx, true},
    {"Fireball", "FireballSpell", 15.f, SE_FIREBALL_CAST, spell_fireball, "Fireball", 50.f, SE_FIREBALL_MISSILE,
     SE_FIREBALL_HIT, 0.f, FIRE_COLOR, spawn_fireball_fx, true},
    {"Fault", "FaultSpell", 20.f, SE_GENERIC_CAST, spell_fault, "FaultMissile", 40.f, SE_GENERIC_MISSILE,
     SE_SPELL_DISCHARGE, 0.f, EARTH_COLOR, spawn_magic_missile_fx},
    {"Volcano", "VolcanoSpell", 40.f, SE_GENERIC_CAST, spell_volcano, "VolcanoMissile", 35.f, SE_GENERIC_MISSILE,
     SE_VOLCANO_ERUPTION, 0.f, FIRE_COLOR, spawn_fireball_fx},
    {"Meteor", "MeteorSpell", 35.f, SE_METEOR_CAST, spell_meteor, "MeteorMissile", 60.f, SE_METEOR_MISSILE,
     SE_METEOR_HIT, 0.f, FIRE_COLOR, spawn_meteor_fx},
    {"Water sink", "WaterSinkSpell", 15.f, SE_GENERIC_CAST, spell_water_sink, "WaterSinkMissile", 40.f,
     SE_GENERIC_MISSILE, SE_SPELL_DISCHARGE, 0.f, WATER_COLOR, spawn_magic_missile_fx},
    {"House", "HouseSpell", 25.f, SE_GENERIC_CAST, spell_house, "HouseMissile", 40.f, SE_GENERIC_MISSILE,
     SE_SPELL_DISCHARGE, 0.f, HOUSE_COLOR, spawn_magic_missile_fx},
    {"Castle", "CastleSpell", 60.f, SE_GENERIC_CAST, spell_castle, "CastleMissile", 35.f, SE_GENERIC_MISSILE,
     SE_SPELL_DISCHARGE, 0.f, HOUSE_COLOR, spawn_magic_missile_fx},
    {"Thunderstorm", "ThunderstormSpell", 45.f, SE_THSTORM_CAST, spell_thunderstorm, "ThunderstormMissile", 30.f,
     SE_THSTORM_MISSILE, -1, storm_height, STORM_COLOR, spawn_magic_missile_fx},
    {"Guard tower", "GuardTowerSpell", 40.f, SE_GENERIC_CAST, spell_guard_tower, "GuardTowerMissile", 40.f,
     SE_GENERIC_MISSILE, SE_SPELL_DISCHARGE, 0.f, HOUSE_COLOR, spawn_magic_missile_fx},
    {"Lightning", "LightningSpell", 20.f, SE_LIGHTNING_CAST, spell_lightning},
    {"Healing", "HealingSpell", 30.f, SE_GENERIC_CAST, spell_healing},
    // Free, and silent until a portal near the aim is used (which sounds the warp).
    {"Portal", "UsePortalSpell", 0.f, -1, cast_use_portal},
};

const LandSpell *find_land_spell(const char *cls)
{
    if (cls)
        for (const LandSpell &s : land_spells)
            if (strcmp(s.cls, cls) == 0)
                return &s;
    return nullptr;
}

/* ---------------- casting ---------------- */

static void launch_missile(int n, vec4f from, vec4f hit, vec4f dir, const char *cls);

// A guard tower's fireball at the nearest creature in reach, aimed where it will be when the fireball gets there.
void tower_shoot(GameObj &tower)
{
    GameObj *t = pick_lightning_target(tower.pos, tower_reach);
    const int n = t ? int(find_land_spell("FireballSpell") - land_spells) : -1;
    if (n < 0)
        return;
    vec4f to = nearest_copy(t->pos, tower.pos);
    if (Creature *c = reinterpret_cast<Creature *>(t->query(QUERY_CREATURE)))
        to = to + c->vel * (v_length3(to - tower.pos).x() / land_spells[n].speed);
    play_sound_event(land_spells[n].sound, tower.pos, vec4f(0, 0, 0, 0));
    launch_missile(n, tower.pos, to, to - tower.pos, "Fireball");
}

bool trace_spell_target(vec4f origin, vec4f dir, vec4f &hit)
{
    const float range = 512.f;
    float t = range;
    if (!trace_hmap_ray(origin, dir, t))
        return false;
    // The trace samples about a cell apart horizontally (a steep ray takes a single step): the land's surface
    // lies between the last sample above it and t.
    const float len = sqrtf(dir.x() * dir.x() + dir.z() * dir.z());
    const int steps = std::max(floorCoord(len * range), 1);
    float lo = fmaxf(t - range / float(steps), 0.f), hi = t;
    auto below = [&](float s) {
        const vec4f p = origin + dir * s;
        return p.y() <= get_land_height_at(p);
    };
    if (below(lo))
        hi = lo;
    for (int i = 0; i < 24 && hi - lo > 1e-3f; i++)
    {
        const float mid = 0.5f * (lo + hi);
        (below(mid) ? hi : lo) = mid;
    }
    hit = origin + dir * hi;
    return std::isfinite(hit.x()) && std::isfinite(hit.y()) && std::isfinite(hit.z());
}

// A missile of row n from the caster to the land point hit (a storm's flies to the height of its cloud).
static void launch_missile(int n, vec4f from, vec4f hit, vec4f dir, const char *cls)
{
    const LandSpell &s = land_spells[n];
    const vec4f to = hit + vec4f(0.f, s.aboveLand, 0.f, 0.f);
    GameObj *o = new_listed_object(listed_class_id(cls), from);
    if (!o)
        return;
    SpellMissile *m = static_cast<SpellMissile *>(o);
    const vec4f d = to - from;
    const float len = v_length3(d).x();
    m->spell = n;
    m->target = to;
    m->dir = vec4f(dir.x(), 0.f, dir.z(), 0.f);
    m->vel = len > 1e-3f ? d * (s.speed / len) : vec4f(0.f, -s.speed, 0.f, 0.f);
    m->timeLeft = len / s.speed;
    m->trail = add_trail_fx(from, m->vel, trail_side(m->vel, 0.25f), 0.5f, D3dColor(s.color));
    if (s.missileSound >= 0)
        m->channel = play_sound_event(s.missileSound, from, m->vel);
}

// Casts spell n at the land point hit, the view along dir; false (nothing changes) without the mana.
bool cast_spell_at(int n, vec4f hit, vec4f dir)
{
    if (n < 0 || n >= NUM_LAND_SPELLS || !std::isfinite(hit.x()) || !std::isfinite(hit.y()) ||
        !std::isfinite(hit.z()))
        return false;
    const LandSpell &s = land_spells[n];
    Player *p = player();
    const bool cheat = p && p->manaCheat;
    float &mana = player_mana();
    if (!cheat && mana < s.mana)
        return false;
    if (!cheat)
        mana -= s.mana;
    play_sound_event(s.sound, p ? p->pos : hit, vec4f(0, 0, 0, 0));
    if (s.missile)
        launch_missile(n, nearest_copy(caster_pos(hit), hit), hit, dir, s.missile);
    else
        s.cast(hit, dir);
    return true;
}

} // namespace gom

using namespace gom;

/* ---------------- the spells' objects ---------------- */

void SpellMissile::update(float dt)
{
    if (spell < 0 || spell >= NUM_LAND_SPELLS)
    {
        destroy();
        return;
    }
    const LandSpell &s = land_spells[spell];
    timeLeft -= dt;
    const vec4f next = timeLeft > 0.f ? pos + vel * dt : target;
    // It lands where it meets the land (or a creature), if that comes before the target.
    const float ground = gom::get_land_height_at(next) + fmaxf(gom::get_water_at(next), 0.f);
    pos = next;
    const bool struck = s.strikesCreatures && creature_at(next, 0.5f);
    if (timeLeft > 0.f && next.y() > ground && !struck)
    {
        add_trail_point(trail, pos, vel, trail_side(vel, 0.25f));
        if (s.flyFx)
            s.flyFx(pos, vel);
        update_3d_sound(channel, pos, vel);
        return;
    }
    if (next.y() <= ground)
        pos = vec4f(pos.x(), ground, pos.z(), 1.f);
    target = pos;
    arrive();
}

void SpellMissile::arrive()
{
    const LandSpell &s = land_spells[spell];
    stop_trail_fx(trail);
    trail = -1;
    const vec4f land = s.aboveLand > 0.f ? gom::get_land_pos_at(pos) : pos;
    if (s.aboveLand > 0.f)
        pos = vec4f(pos.x(), fmaxf(pos.y(), land.y() + 4.f), pos.z(), 1.f); // the cloud stays above the land
    s.cast(s.aboveLand > 0.f ? pos - vec4f(0.f, s.aboveLand, 0.f, 0.f) : land, dir);
    if (s.hitSound >= 0)
        play_sound_event(s.hitSound, pos, vec4f(0, 0, 0, 0));
    destroy();
}

void SpellMissile::onDestroy()
{
    stop_trail_fx(trail);
    trail = -1;
}

void SinkMissile::arrive()
{
    const LandSpell &s = land_spells[spell];
    stop_trail_fx(trail);
    trail = -1;
    s.cast(pos, dir);
    if (s.hitSound >= 0)
        play_sound_event(s.hitSound, pos, vec4f(0, 0, 0, 0));
    drainLeft = sink_time;
    spell = -1; // from now on it only drains
}

void SinkMissile::update(float dt)
{
    if (spell >= 0)
    {
        SpellMissile::update(dt);
        return;
    }
    drainLeft -= dt;
    if (drainLeft <= 0.f)
    {
        destroy();
        return;
    }
    drain_water(pos.x(), pos.z(), 8.f, sink_rate * dt);
    if ((fxTime -= dt) <= 0.f)
    {
        fxTime = 0.3f;
        const float top = gom::get_land_height_at(pos) + fmaxf(gom::get_water_at(pos), 0.f);
        gom::spawn_water_sink_fx(vec4f(pos.x(), top, pos.z(), 1.f));
    }
}

void FluidSource::update(float dt)
{
    timeLeft -= dt;
    if (timeLeft <= 0.f)
    {
        destroy();
        return;
    }
    const int x = roundCoord(pos.x()), z = roundCoord(pos.z());
    if (rate > 0.f)
        gom::add_source_water(x, z, rate * dt);
    else
        gom::add_source_lava(x, z, -rate * dt);
    if ((fxTime -= dt) <= 0.f)
    {
        fxTime = 0.3f;
        const vec4f top(pos.x(), gom::get_land_height_at(pos) + fabsf(gom::get_water_at(pos)), pos.z(), 1.f);
        if (rate > 0.f)
            gom::spawn_water_source_fx(top);
        else
            gom::spawn_volcano_smoke_fx(top);
    }
}

void VolcanoObject::update(float dt)
{
    timeLeft -= dt;
    if (timeLeft <= 0.f)
    {
        destroy();
        return;
    }
    const int x = roundCoord(pos.x()), z = roundCoord(pos.z());
    gom::add_source_lava(x, z, volcano_lava_rate * dt);
    const vec4f top(pos.x(), gom::get_land_height_at(pos) + 1.f, pos.z(), 1.f);
    if ((fxTime -= dt) <= 0.f)
    {
        fxTime = 0.4f;
        gom::spawn_volcano_smoke_fx(top);
    }
    if ((blastTime -= dt) <= 0.f)
    {
        blastTime = 3.f + 3.f * float(rnd_float(game_rnd_seed));
        volcano_explosion_fx(top);
        play_sound_event(SE_VOLCANO_EXPLOSION, top, vec4f(0, 0, 0, 0));
        gom::spell_impact(top, 6.f, 0.5f, IMPACT_FIRE);
        // Molten rock thrown around the crater.
        for (int i = 0; i < 6; i++)
        {
            const float a = float(rnd_float(game_rnd_seed)) * 6.2831853f;
            const float r = 2.f + 4.f * float(rnd_float(game_rnd_seed));
            gom::add_source_lava(x + roundCoord(cosf(a) * r), z + roundCoord(sinf(a) * r), 0.3f);
        }
    }
}

void TowerObject::update(float dt)
{
    if ((reload -= dt) > 0.f)
        return;
    reload = tower_reload;
    tower_shoot(*this);
}

void StormObject::update(float dt)
{
    timeLeft -= dt;
    if (timeLeft <= 0.f)
    {
        destroy();
        return;
    }
    gom::add_water_globe(pos.x(), pos.z(), storm_radius, storm_rain * dt);
    if ((fxTime -= dt) <= 0.f)
    {
        fxTime = 0.25f;
        storm_cloud_fx(pos, storm_radius);
        rain_fx(pos - vec4f(0.f, 1.f, 0.f, 0.f), storm_radius);
        // The rain puts out what burns below.
        gom::spell_impact(gom::get_land_pos_at(pos), storm_radius, 0.f, IMPACT_WATER);
    }
    if ((strikeTime -= dt) <= 0.f)
    {
        strikeTime = 0.6f + 0.8f * float(rnd_float(game_rnd_seed));
        vec4f to;
        if (GameObj *t = gom::pick_lightning_target(pos, storm_radius + 6.f))
            to = nearest_copy(t->pos, pos);
        else
        {
            const float a = float(rnd_float(game_rnd_seed)) * 6.2831853f,
                        r = storm_radius * sqrtf(float(rnd_float(game_rnd_seed)));
            to = gom::get_land_pos_at(pos + vec4f(cosf(a) * r, 0.f, sinf(a) * r, 0.f));
            to = vec4f(to.x(), to.y() + fmaxf(gom::get_water_at(to), 0.f), to.z(), 1.f);
        }
        const float ox = 2.f * float(rnd_signed(game_rnd_seed)), oz = 2.f * float(rnd_signed(game_rnd_seed));
        const vec4f from = pos + vec4f(ox, 0.f, oz, 0.f);
        strike_lightning(from, to);
        play_sound_event(SE_THSTORM_LIGHTNING, to, vec4f(0, 0, 0, 0));
    }
}
