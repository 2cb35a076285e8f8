// World portals: the world script places one for each link of the universe's current world; each is a ring of
// light over the land with its looping hum. Flying through one, or casting the portal spell at it, warps into
// the linked world: the warp, then the universe mode enters that world at once.
#include "gameobj/gameobjLocal.h"

#include <cmath>

#include "game/gameModes.h"
#include "render/fxScript.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "squirrel/sqbind.h"

// A portal floats this high over the land or the water under it; the ring's radius.
static const float PORTAL_HOVER = 5.f, PORTAL_RADIUS = 3.5f;
// Passing this close to the centre (across and up or down) goes through; the player must first have been
// PORTAL_CLEAR away.
static const float PORTAL_ENTER = 4.f, PORTAL_ENTER_HEIGHT = 8.f, PORTAL_CLEAR = 12.f;
static const vec4f PORTAL_COLOR(0.55f, 0.75f, 1.f, 1.f);
static const int PORTAL_SPARKS = 4; // per update

static void list_edit(GameObj *o, bool add)
{
    auto *p = static_cast<WorldPortal *>(o);
    if (add)
    {
        WorldPortal_list.append(p);
        return;
    }
    for (int i = 0; i < WorldPortal_list.size(); i++)
        if (WorldPortal_list[i] == p)
        {
            WorldPortal_list.remove(i, 1);
            return;
        }
}

void WorldPortal::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(this, add);
}

WorldPortal::~WorldPortal()
{
    if (loop)
        stop_sound(loop);
}

// The offset from a to b across the torus.
static vec4f torus_delta(vec4f a, vec4f b)
{
    const vec4f d = b - a;
    return vec4f(wrap_world_delta(d.x()), d.y(), wrap_world_delta(d.z()), 0.f);
}

void WorldPortal::update(float dt)
{
    if (!(dt > 0.f) || dt > 1.f)
        return;
    // It stays over the land as the land changes under it.
    const float w = gom::get_water_at(pos);
    pos = vec4f(pos.x(), gom::get_land_height_at(pos) + (w > 0.f ? w : 0.f) + PORTAL_HOVER, pos.z(), 1.f);
    if (age == 0.f)
    {
        play_sound_event(SE_PORTAL_APPEARS, pos, v_zero());
        call_fx_script("portal_appears_fx", pos, v_zero(), PORTAL_COLOR, 1.f);
    }
    age += dt;
    if (!loop || !is_sound_playing(loop))
        loop = play_sound_event(SE_PORTAL_LOOP, pos, v_zero());
    // The ring stands across the way it faces; sparks run round it, a soft glow fills it.
    const vec4f across(cosf(yaw), 0.f, sinf(yaw), 0.f), upward(0.f, 1.f, 0.f, 0.f);
    for (int i = 0; i < PORTAL_SPARKS; i++)
    {
        const float a = age * 2.5f + float(i) * (6.2831853f / PORTAL_SPARKS);
        const vec4f radial = across * cosf(a) + upward * sinf(a);
        const vec4f tangent = upward * cosf(a) - across * sinf(a);
        call_fx_script("portal_spark", pos + radial * PORTAL_RADIUS, tangent * 2.f, PORTAL_COLOR, 1.f);
    }
    call_fx_script("portal_glow", pos, across, PORTAL_COLOR, 1.f);

    GameObjBase *player = local_player_obj();
    if (!player)
        return;
    const vec4f d = torus_delta(pos, player->getPos());
    const float across_dist = sqrtf(d.x() * d.x() + d.z() * d.z());
    if (v_length3(d).x() > PORTAL_CLEAR)
        armed = true;
    else if (armed && across_dist < PORTAL_ENTER && fabsf(d.y()) < PORTAL_ENTER_HEIGHT)
        gom::use_portal(this);
}

namespace gom
{

// Module state for one warp: a swap during the warp's second loses it and the universe map opens instead.
static int portal_destination = -1;

bool use_portal(WorldPortal *p)
{
    if (!p || p->target < 0 || !warp_mode || !play_mode || cur_game_mode != play_mode)
        return false;
    play_sound_event(SE_USE_PORTAL);
    portal_destination = p->target;
    p->armed = false;
    set_game_mode(warp_mode);
    return true;
}

int take_portal_destination()
{
    const int w = portal_destination;
    portal_destination = -1;
    return w;
}

WorldPortal *find_portal_near(vec4f pos, float radius)
{
    WorldPortal *best = nullptr;
    float bestD = radius;
    for (WorldPortal *p : WorldPortal_list)
    {
        if (p->flags)
            continue;
        const vec4f d = torus_delta(pos, p->pos);
        const float dist = sqrtf(d.x() * d.x() + d.z() * d.z());
        if (dist <= bestD)
            bestD = dist, best = p;
    }
    return best;
}

void cast_use_portal(vec4f hit, vec4f)
{
    WorldPortal *p = find_portal_near(hit, 14.f);
    if (!p && local_player_obj())
        p = find_portal_near(local_player_obj()->getPos(), 14.f);
    if (p)
        use_portal(p);
}

// place_portal(x, z, world): a portal at (x, z) to world index `world` of the universe.
static SQInteger sq_place_portal(HSQUIRRELVM vm)
{
    SQFloat x = 0, z = 0;
    SQInteger world = -1;
    sq_getfloat(vm, 2, &x);
    sq_getfloat(vm, 3, &z);
    if (SQ_FAILED(sq_getinteger(vm, 4, &world)) || world < 0 || !std::isfinite(x) || !std::isfinite(z))
        return sq_throwerror(vm, "invalid portal placement");
    auto *p = static_cast<WorldPortal *>(
        new_listed_object(listed_class_id("WorldPortal"), vec4f(x - 256.f * floorf(x / 256.f), 0, z - 256.f * floorf(z / 256.f), 1)));
    p->target = int(world);
    // Facing the world's centre, so it is seen whole from there.
    p->yaw = atan2f(128.f - p->pos.z(), 128.f - p->pos.x()) + 1.5707963f;
    return 0;
}

void bind_portals(SQVM *vm)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, "place_portal", -1);
    sq_newclosure(vm, sq_place_portal, 0);
    sq_setparamscheck(vm, 4, ".nnn");
    sq_setnativeclosurename(vm, -1, "place_portal");
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
    {
        sq_pop(vm, 1);
        throw sqbind::SquirrelError("cannot bind game objects");
    }
    sq_pop(vm, 1);
}

} // namespace gom
