// The module's effect spawns: scripted particles, trails and bolts through the program's effects, and the
// click spell's missile with its trail, burst and bolt.
#include "gameobj/gameobjLocal.h"

#include <cmath>

#include "misc/rnd.h"
#include "render/commonFx.h"
#include "render/fxScript.h"
#include "terrain/hmData.h"

namespace gom
{
void update_click_missile(SpellMissile &m, float dt);

static const vec4f NO_VEC(0, 0, 0, 0);

// Steam is spawned once this much has gathered: the simulation reports it cell by cell.
static const float VAPOR_PER_PUFF = 0.02f;

void init_fx_data() { water_vapor_accum = 0.f; }

void spawn_fireball_fx(vec4f pos, vec4f vel)
{
    call_fx_script("fireball_fx", pos, vel, vec4f(1.f, 0.55f, 0.15f, 1.f), 1.f);
}
void fireball_explode_fx(vec4f pos)
{
    call_fx_script("fireball_explosion", pos, NO_VEC, vec4f(1.f, 0.6f, 0.2f, 1.f), 1.f);
}
void spawn_waterball_missile_fx(vec4f pos, vec4f vel)
{
    call_fx_script("waterball_fx", pos, vel, vec4f(0.4f, 0.7f, 1.f, 1.f), 1.f);
}
void spawn_magic_missile_fx(vec4f pos, vec4f vel)
{
    call_fx_script("magic_missile_fx", pos, vel, vec4f(0.8f, 0.5f, 1.f, 1.f), 1.f);
}
void spawn_water_source_fx(vec4f pos) { call_fx_script("water_source_fx", pos, NO_VEC, NO_VEC, 1.f); }
void spawn_water_sink_fx(vec4f pos) { call_fx_script("water_sink_fx", pos, NO_VEC, NO_VEC, 1.f); }
void spawn_meteor_fx(vec4f pos, vec4f vel) { call_fx_script("meteor_fx", pos, vel, NO_VEC, 1.f); }
void meteor_explode_fx(vec4f pos) { call_fx_script("meteor_explosion", pos, NO_VEC, NO_VEC, 1.f); }
void wyvern_death_fx(vec4f pos) { call_fx_script("wyvern_death", pos, NO_VEC, NO_VEC, 1.f); }
void spawn_spellobj_fx(vec4f pos, vec4f color) { call_fx_script("spellobj_fx", pos, NO_VEC, color, 1.f); }

// A bolt from `from` down to `to` with sparks where it strikes.
void lightning_hit_fx(vec4f from, vec4f to)
{
    const vec4f dir = (to - from) * 0.3f + vec4f(0.f, 2.f, 0.f, 0.f);
    add_lightning_fx(from, to, dir, 0.35f, 2.f, 1.5f, 0.4f, D3dColor(0xffc8d8ffu), 24);
    add_lightning_fx(from, to, dir * 0.5f, 0.15f, 1.f, 2.5f, 0.3f, D3dColor(0xff8090ffu), 16);
    call_fx_script("lightning_hit", to, from - to, NO_VEC, 1.f);
}

void spawn_water_vapor_fx(int x, int z, float y, float amount)
{
    if (!(amount > 0.f) || !std::isfinite(amount) || !std::isfinite(y))
        return;
    water_vapor_accum += amount;
    if (water_vapor_accum < VAPOR_PER_PUFF)
        return;
    const float strength = water_vapor_accum;
    water_vapor_accum = 0.f;
    call_fx_script("water_vapor", vec4f(float(x), y, float(z), 1.f), NO_VEC, NO_VEC, strength);
}

void spawn_volcano_smoke_fx(vec4f pos) { call_fx_script("volcano_smoke", pos, NO_VEC, NO_VEC, 1.f); }

/* ---------------- the click spell's effects ---------------- */

static const float WISP_SPEED = 14.f;
static const D3dColor CLICK_COLOR = 0xff80c0ffu;

// Half-width of the trail at the wisp: across its flight, level with the land.
static vec4f trail_side(vec4f vel)
{
    const vec4f across = v_cross3(vel, vec4f(0.f, 1.f, 0.f, 0.f));
    const float l = v_length3(across).x();
    return l > 1e-4f ? across * (0.3f / l) : vec4f(0.3f, 0.f, 0.f, 0.f);
}

static void launch_wisp(vec4f from, vec4f to)
{
    GameObj *o = new_listed_object(listed_class_id("Waterball"), from);
    if (!o)
        return;
    SpellMissile *m = static_cast<SpellMissile *>(o);
    const vec4f d = to - from;
    const float len = v_length3(d).x();
    m->target = to;
    m->vel = len > 1e-3f ? d * (WISP_SPEED / len) : vec4f(0.f, WISP_SPEED, 0.f, 0.f);
    m->timeLeft = len / WISP_SPEED;
    m->trail = add_trail_fx(from, v_zero(), trail_side(m->vel), 0.5f, CLICK_COLOR);
}

void click_spell_fx(vec4f hit)
{
    // The spell's water already stands over the spot: the effects start at its surface.
    const vec4f top = hit + vec4f(0.f, click_spell_water + 0.3f, 0.f, 0.f);
    call_fx_script("spell_burst", top, NO_VEC, color_to_vec4f(CLICK_COLOR), 1.f);
    lightning_hit_fx(top + vec4f(1.5f, 10.f, -1.f, 0.f), top);
    const float a = float(rnd_next(game_rnd_seed) & 0xFFFF) * (6.2831853f / 65536.f);
    launch_wisp(top, top + vec4f(cosf(a) * 6.f, 9.f, sinf(a) * 6.f, 0.f));
}

void update_click_missile(SpellMissile &m, float dt)
{
    m.timeLeft -= dt;
    if (m.timeLeft > 0.f)
    {
        // The wisp curls upwards as it goes.
        m.vel = m.vel + vec4f(-m.vel.z(), 0.f, m.vel.x(), 0.f) * (1.5f * dt);
        m.pos = m.pos + m.vel * dt;
        add_trail_point(m.trail, m.pos, vec4f(0.f, 0.3f, 0.f, 0.f), trail_side(m.vel));
        spawn_magic_missile_fx(m.pos, m.vel);
        return;
    }
    stop_trail_fx(m.trail);
    m.trail = -1;
    call_fx_script("spellobj_fx", m.pos, NO_VEC, color_to_vec4f(CLICK_COLOR), 2.f);
    m.destroy();
}

} // namespace gom

void SpellMissile::update(float dt) { gom::update_click_missile(*this, dt); }
