// The spells: the table of every kind the player can cast, casting with mana, and the land, water and lava
// changes they make.
#include "gameobj/gameobjLocal.h"

#include <cmath>
#include <cstring>

#include "game/gameModes.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"

// Lost at a swap, like the rest of the module's own state.
static bool mana_cheat = false;

namespace gom
{
using namespace HeightmapData;

void toggle_mana_cheat() { mana_cheat = !mana_cheat; }

// Fluid added to one cell (water above 0, lava below).
void add_source_water(int x, int z, float amount) { addWaterToCell(cellIndex(x, z), amount); }
void add_source_lava(int x, int z, float amount) { addLavaToCell(cellIndex(x, z), amount); }
GameObj *add_water_source(vec4f pos) { return new_listed_object(listed_class_id("WaterSource"), pos); }
GameObj *add_magic_volcano(vec4f pos) { return new_listed_object(listed_class_id("NaturalVolcano"), pos); }
void simulate_water(float dt) { simWater(dt); }

// Target heights changed by amount * shape(d) over a disc of radius r; shape 1 at the centre, 0 at the edge.
static void shape_disc(float cx, float cz, float r, float amount, bool cone)
{
    if (!std::isfinite(cx) || !std::isfinite(cz) || !(r > 0.f) || r > 64.f)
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
    if (!std::isfinite(x) || !std::isfinite(z) || !(r > 0.f) || r > 64.f)
        return;
    const int ir = int(ceilf(r));
    for (int dz = -ir; dz <= ir; dz++)
        for (int dx = -ir; dx <= ir; dx++)
            if (float(dx * dx + dz * dz) < r * r)
                addWaterToCell(cellIndex(roundCoord(x) + dx, roundCoord(z) + dz), amount);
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
GameObj *pick_lightning_target(vec4f pos, float radius)
{
    GameObj *best = nullptr;
    float bestD = radius * radius;
    for (GameObj *o : GameObj_list)
    {
        if (o == local_player || o->flags)
            continue;
        const vec4f d = o->pos - pos;
        const float dd = d.x() * d.x() + d.z() * d.z();
        if (dd < bestD)
        {
            bestD = dd;
            best = o;
        }
    }
    return best;
}
void cast_lightning(GameObj *target)
{
    if (target && target != local_player)
        target->destroy();
}

/* land spells of the left click */

// The player's mana (the player object lives on the program's heap, so it survives a swap).
float &player_mana()
{
    static float none = 0.f;
    Player *p = local_player ? static_cast<Player *>(static_cast<GameObj *>(static_cast<GameObjBase *>(
                                   static_cast<BaseObject *>(local_player))))
                             : nullptr;
    return p ? p->mana : none;
}
int &player_spell()
{
    static int none = 0;
    Player *p = local_player ? static_cast<Player *>(static_cast<GameObj *>(static_cast<GameObjBase *>(
                                   static_cast<BaseObject *>(local_player))))
                             : nullptr;
    return p ? p->spell : none;
}

static void spell_pond(vec4f hit, vec4f)
{
    cast_land_spell(hit.x(), hit.z(), click_spell_radius, click_spell_depth, click_spell_water);
    click_spell_fx(hit);
}
static void spell_hill(vec4f hit, vec4f) { create_hill(hit.x(), hit.z(), 9.f, 5.f); }
static void spell_pit(vec4f hit, vec4f) { create_hill(hit.x(), hit.z(), 8.f, -4.f); }
static void spell_waterball(vec4f hit, vec4f)
{
    add_water_globe(hit.x(), hit.z(), 5.f, 1.2f);
    spawn_water_source_fx(hit);
}
static void spell_fireball(vec4f hit, vec4f)
{
    apply_fireball(hit.x(), hit.z(), 4.f, 1.5f);
    add_source_lava(roundCoord(hit.x()), roundCoord(hit.z()), 0.6f);
    fireball_explode_fx(hit);
}
static void spell_fault(vec4f hit, vec4f dir) { carve_crack(hit.x(), hit.z(), dir, 28.f, 4.f); }
static void spell_volcano(vec4f hit, vec4f)
{
    volcano_cone(hit.x(), hit.z(), 14.f, 9.f);
    add_source_lava(roundCoord(hit.x()), roundCoord(hit.z()), 3.f);
    spawn_volcano_smoke_fx(hit);
}
static void spell_meteor(vec4f hit, vec4f)
{
    apply_fireball(hit.x(), hit.z(), 9.f, 4.f);
    for (int dz = -1; dz <= 1; dz++)
        for (int dx = -1; dx <= 1; dx++)
            add_source_lava(roundCoord(hit.x()) + dx, roundCoord(hit.z()) + dz, 0.8f);
    meteor_explode_fx(hit);
}

const LandSpell land_spells[NUM_LAND_SPELLS] = {
    {"Pond", "WaterSourceSpell", 10.f, SE_GENERIC_CAST, spell_pond},
    {"Hill", "HillSpell", 15.f, SE_LAND_MOVING, spell_hill},
    {"Pit", "PitSpell", 15.f, SE_LAND_MOVING, spell_pit},
    {"Waterball", "WaterballSpell", 10.f, SE_FIREBALL_HIT_WATER, spell_waterball},
    {"Fireball", "FireballSpell", 15.f, SE_FIREBALL_HIT, spell_fireball},
    {"Fault", "FaultSpell", 20.f, SE_SPELL_DISCHARGE, spell_fault},
    {"Volcano", "VolcanoSpell", 40.f, SE_VOLCANO_ERUPTION, spell_volcano},
    {"Meteor", "MeteorSpell", 35.f, SE_METEOR_HIT, spell_meteor},
};

const LandSpell *find_land_spell(const char *cls)
{
    if (cls)
        for (const LandSpell &s : land_spells)
            if (strcmp(s.cls, cls) == 0)
                return &s;
    return nullptr;
}

// Casts spell n at the land point hit, the view along dir; false (nothing changes) without the mana.
bool cast_spell_at(int n, vec4f hit, vec4f dir)
{
    if (n < 0 || n >= NUM_LAND_SPELLS)
        return false;
    const LandSpell &s = land_spells[n];
    float &mana = player_mana();
    if (!mana_cheat && mana < s.mana)
        return false;
    if (!mana_cheat)
        mana -= s.mana;
    s.cast(hit, dir);
    play_sound_event(s.sound, hit, vec4f(0, 0, 0, 0));
    return true;
}

} // namespace gom
