// The module's effect spawns: scripted particles, trails and bolts through the program's effects.
#include "gameobj/gameobjLocal.h"

#include <cmath>

#include "render/commonFx.h"
#include "render/fxScript.h"
#include "terrain/hmData.h"

namespace gom
{
// Fills the velocity or colour argument of call_fx_script where a spawn has none to give.
static const vec4f NO_VEC(0, 0, 0, 0);

// Steam is spawned once this much has gathered: the simulation reports it cell by cell.
static const float VAPOR_PER_PUFF = 0.02f;

// Drops steam gathered earlier, so that the first puff afterwards counts only what is reported
// from here on.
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
    // Three tenths of the bolt's span, lifted by 2: a bolt falling straight down by 40 gives -12 +
    // 2 = -10 in y.
    const vec4f dir = (to - from) * 0.3f + vec4f(0.f, 2.f, 0.f, 0.f);
    add_lightning_fx(from, to, dir, 0.35f, 2.f, 1.5f, 0.4f, D3dColor(0xffc8d8ffu), 24);
    add_lightning_fx(from, to, dir * 0.5f, 0.15f, 1.f, 2.5f, 0.3f, D3dColor(0xff8090ffu), 16);
    // The vector handed on points back up the bolt and isn't normalized, so it grows with the
    // bolt's length.
    call_fx_script("lightning_hit", to, from - to, NO_VEC, 1.f);
}

// Gathers amounts from all cells in one shared sum; the puff appears at the cell whose report
// fills it, not where the rest came from.
void spawn_water_vapor_fx(int x, int z, float y, float amount)
{
    // The negated comparison also turns away NaN, which would otherwise pass the threshold test
    // below and reach the script as the strength.
    if (!(amount > 0.f) || !std::isfinite(amount) || !std::isfinite(y))
        return;
    water_vapor_accum += amount;
    // Three reports of 0.008 make 0.008, 0.016, then 0.024: the third one spawns.
    if (water_vapor_accum < VAPOR_PER_PUFF)
        return;
    // The whole sum becomes the strength, so what lies above the threshold isn't lost: one report
    // of 0.5 gives a single puff of 0.5.
    const float strength = water_vapor_accum;
    water_vapor_accum = 0.f;
    call_fx_script("water_vapor", vec4f(float(x), y, float(z), 1.f), NO_VEC, NO_VEC, strength);
}

void spawn_volcano_smoke_fx(vec4f pos) { call_fx_script("volcano_smoke", pos, NO_VEC, NO_VEC, 1.f); }

/* ---------------- the spells' own effects ---------------- */

void spell_burst_fx(vec4f pos, vec4f color) { call_fx_script("spell_burst", pos, NO_VEC, color, 1.f); }
// The radius travels in the last argument, where spawns without a size pass 1.
void land_dust_fx(vec4f pos, float radius) { call_fx_script("land_dust", pos, NO_VEC, NO_VEC, radius); }
void healing_fx(vec4f pos) { call_fx_script("healing", pos, NO_VEC, NO_VEC, 1.f); }
void storm_cloud_fx(vec4f pos, float radius) { call_fx_script("storm_cloud", pos, NO_VEC, NO_VEC, radius); }
void rain_fx(vec4f pos, float radius) { call_fx_script("rain", pos, NO_VEC, NO_VEC, radius); }
void volcano_explosion_fx(vec4f pos) { call_fx_script("volcano_explosion", pos, NO_VEC, NO_VEC, 1.f); }

// Half-width of a missile's trail: across its flight, level with the land.
vec4f trail_side(vec4f vel, float half_width)
{
    // Crossing with the up axis drops the vertical part of vel: (0, 5, 10) gives (-10, 0, 0), and
    // a half_width of 0.5 scales that to (-0.5, 0, 0).
    const vec4f across = v_cross3(vel, vec4f(0.f, 1.f, 0.f, 0.f));
    const float l = v_length3(across).x();
    // A missile at rest or flying straight up or down has no sideways direction; the x axis serves
    // then, which also avoids dividing by zero.
    return l > 1e-4f ? across * (half_width / l) : vec4f(half_width, 0.f, 0.f, 0.f);
}

} // namespace gom
