// The module's object classes, their lists, the local player, the object update and the instanced drawing.
#include "gameobj/gameobjLocal.h"
#include "gameobj/creatures.h"
#include "gameobj/spellsUi.h"

#include <cmath>
#include <cstring>

#include "platform/input.h"
#include "render/renderInst.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"

// Defines the listed object classes with two macros, creates objects by list index, and runs their
// update, drawing and deletion. An object is constructed, entered in its lists through
// listSelf(true), then updated and drawn by walking GameObj_list. Destroyed objects wait in
// deleted_gameobjs until flush_deleted takes them out of the lists and frees them, so pointers
// stay valid during an update pass. Drawing has two stages: objects add instance records to a
// renderer shared by their class, then render_objects draws the renderers. Positions may lie on
// any copy of the repeating 256-unit land, so drawing first moves them to the copy nearest the
// camera.
extern Matrix44 cur_view_itm;

void GameObj::listSelf(bool add) { list_edit(GameObj_list, this, add); }

// Each level calls its base first and then edits its own list, so one virtual call enters or
// removes the object at every level. A FireballSpell, for example, goes through Spell::listSelf
// and so stands in Spell_list as well as FireballSpell_list. Code walking a base list therefore
// also meets the derived objects.
#define LISTED_CLASS(C, Base)                                                                              \
    class C : public Base                                                                                  \
    {                                                                                                      \
    public:                                                                                                \
        const char *getClassName() override { return #C; }                                               \
        void listSelf(bool add) override                                                                   \
        {                                                                                                  \
            Base::listSelf(add);                                                                           \
            list_edit(C##_list, this, add);                                                                \
        }                                                                                                  \
    };

// Like LISTED_CLASS, but the class also names the one renderer that all its objects share;
// StaticObject's drawing and the shadow pass reach the mesh through instRender().
#define STATIC_CLASS(C, inst)                                                                              \
    class C : public StaticObject                                                                          \
    {                                                                                                      \
    public:                                                                                                \
        const char *getClassName() override { return #C; }                                               \
        InstRender *instRender() override { return &inst; }                                              \
        void listSelf(bool add) override                                                                   \
        {                                                                                                  \
            StaticObject::listSelf(add);                                                                   \
            list_edit(C##_list, this, add);                                                                \
        }                                                                                                  \
    };

void Player::listSelf(bool add)
{
    GameObj::listSelf(add);
    list_edit(Player_list, this, add);
}

LISTED_CLASS(WaterSource, FluidSource)
LISTED_CLASS(LavaSource, FluidSource)
LISTED_CLASS(NaturalVolcano, VolcanoObject)
LISTED_CLASS(SpellObject, SpellObjectBase)
LISTED_CLASS(ThunderstormObject, StormObject)
LISTED_CLASS(Fireball, SpellMissile)
LISTED_CLASS(Waterball, SpellMissile)
LISTED_CLASS(FaultMissile, SpellMissile)
LISTED_CLASS(HouseMissile, SpellMissile)
LISTED_CLASS(MeteorMissile, SpellMissile)
LISTED_CLASS(ThunderstormMissile, SpellMissile)
LISTED_CLASS(HillMissile, SpellMissile)
LISTED_CLASS(PitMissile, SpellMissile)
LISTED_CLASS(VolcanoMissile, SpellMissile)
LISTED_CLASS(WaterSourceMissile, SpellMissile)
LISTED_CLASS(WaterSinkMissile, SinkMissile)
LISTED_CLASS(Spell, SpellBase)
LISTED_CLASS(FireballSpell, Spell)
LISTED_CLASS(WaterballSpell, Spell)
LISTED_CLASS(FaultSpell, Spell)
LISTED_CLASS(HouseSpell, Spell)
LISTED_CLASS(MeteorSpell, Spell)
LISTED_CLASS(HillSpell, Spell)
LISTED_CLASS(PitSpell, Spell)
LISTED_CLASS(VolcanoSpell, Spell)
LISTED_CLASS(WaterSourceSpell, Spell)
LISTED_CLASS(WaterSinkSpell, Spell)
LISTED_CLASS(ThunderstormSpell, Spell)
LISTED_CLASS(HealingSpell, Spell)
LISTED_CLASS(LightningSpell, Spell)
STATIC_CLASS(StoneCup1Object, stone_cup1_inst)
STATIC_CLASS(Stone1StaticObject, stone1_inst)
STATIC_CLASS(Menhir1StaticObject, menhir1_inst)
STATIC_CLASS(Menhir2StaticObject, menhir2_inst)
LISTED_CLASS(CastleObject, GameObj)
LISTED_CLASS(CastleMissile, SpellMissile)
LISTED_CLASS(CastleSpell, Spell)
LISTED_CLASS(ManaBall, GameObj)
LISTED_CLASS(UsePortalSpell, Spell)
LISTED_CLASS(TimeTrigger, GameObj)
LISTED_CLASS(Sensor, GameObj)
LISTED_CLASS(GuardTower, TowerObject)
LISTED_CLASS(GuardTowerMissile, SpellMissile)
LISTED_CLASS(GuardTowerSpell, Spell)

/* ---------------- creation by list index ---------------- */

template <class T>
static GameObj *make_object()
{
    return new T;
}
// Makers and names expand from the same GAMEOBJ_LIST_CLASSES, so an index means the same class in
// both tables. Reordering that list changes the ids and the class table order together.
static GameObj *(*const listed_makers[NUM_GAMEOBJ_LISTS])() = {
#define GAMEOBJ_MAKER(c) &make_object<c>,
    GAMEOBJ_LIST_CLASSES(GAMEOBJ_MAKER)
#undef GAMEOBJ_MAKER
};
static const char *const listed_names[NUM_GAMEOBJ_LISTS] = {
#define GAMEOBJ_NAME(c) #c,
    GAMEOBJ_LIST_CLASSES(GAMEOBJ_NAME)
#undef GAMEOBJ_NAME
};

// Returns null for an id out of range, including the -1 that listed_class_id gives for an unknown
// name. Listing happens here and not in a constructor, because a virtual call made while a base is
// being constructed would not reach the derived listSelf.
GameObj *new_listed_object(int id, vec4f pos)
{
    if (id < 0 || id >= NUM_GAMEOBJ_LISTS)
        return nullptr;
    GameObj *o = listed_makers[id]();
    o->pos = pos;
    o->listSelf(true);
    return o;
}

int listed_class_id(const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; i < NUM_GAMEOBJ_LISTS; i++)
        if (strcmp(listed_names[i], name) == 0)
            return i;
    return -1;
}

// Entry 0 of the class tables: never given to a listed object.
class UnlistedObject : public GameObj
{
public:
    const char *getClassName() override { return "UnlistedObject"; }
};

// Reads the table pointer from the first word of a temporary object, which relies on the compiler
// placing it there. The probe never enters a list, so it can be deleted directly without
// flush_deleted.
template <class T>
static void *vtable_of()
{
    T *probe = new T;
    void *vt = *(void **)probe;
    delete probe;
    return vt;
}

// The caller's array needs room for NUM_GAMEOBJ_LISTS + 1 entries: entry 0 is the unlisted class,
// and the class with list id i lands at i + 1.
void fill_listed_vtables(void **out)
{
    int k = 0;
    out[k++] = vtable_of<UnlistedObject>();
#define LISTED_VTABLE(c) out[k++] = vtable_of<c>();
    GAMEOBJ_LIST_CLASSES(LISTED_VTABLE)
#undef LISTED_VTABLE
}

/* ---------------- the local player ---------------- */

// Lowest height the player may fly at over a point: land or fluid surface plus clearance.
static float floor_height(vec4f p)
{
    // Only a positive depth raises the floor. With land at 10 and water 3 deep the result is 13
    // plus the clearance; with a depth of -3 it is 10 plus the clearance.
    const float w = gom::get_water_at(p);
    return gom::get_land_height_at(p) + (w > 0.f ? w : 0.f) + gom::player_min_clearance;
}

void Player::beforeNewWorld()
{
    vel = v_zero();
    placed = false;
    spawnWait = 6.f;
}

void Player::afterNewWorld()
{
    pos = vec4f(pos.x(), 0.f, pos.z(), 1.f);
    // floor_height reads only x and z, so the height cleared above does not affect it. The player
    // starts 8 units over the lowest allowed height.
    pos = vec4f(pos.x(), floor_height(pos) + 8.f, pos.z(), 1.f);
    placed = true;
}

// The move is a displacement for this step, not a speed, so it is added without dt. A non-finite
// result leaves both position and velocity as they were.
void Player::moveByControls(float dt, float, vec4f move, const Matrix44 &, int)
{
    vec4f p = pos + vec4f(move.x(), move.y(), move.z(), 0.f);
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
        return;
    const float minY = floor_height(p);
    if (p.y() < minY)
        p = vec4f(p.x(), minY, p.z(), 1.f);
    // Velocity comes from the distance really covered, after the floor clamp: 0.5 units in 0.1 s
    // gives 5. A zero dt would divide by zero, so it yields no velocity.
    vel = dt > 0.f ? (p - pos) * (1.f / dt) : v_zero();
    pos = vec4f(p.x(), p.y(), p.z(), 1.f);
}

void Player::resetFlyControl() { vel = v_zero(); }

void Player::update(float dt)
{
    // A step of zero, a negative one, NaN, or one of a second or more regenerates nothing.
    if (dt > 0.f && dt < 1.f)
        mana = fminf(gom::max_mana, mana + gom::mana_regen * dt);
    // The land may rise under the player while it morphs.
    const float minY = floor_height(pos);
    if (pos.y() < minY)
        pos = vec4f(pos.x(), minY, pos.z(), 1.f);
}

/* ---------------- drawing ---------------- */

vec4f gom::nearest_to_camera(vec4f p)
{
    const vec4f cam = cur_view_itm.row[3];
    // Brings a difference into the range above -128 up to 128. For d = 200, ceilf(72 / 256) is 1,
    // giving -56: the copy behind the camera is nearer.
    auto wrap = [](float d) { return d - 256.f * ceilf((d - 128.f) / 256.f); };
    return vec4f(cam.x() + wrap(p.x() - cam.x()), p.y(), cam.z() + wrap(p.z() - cam.z()), 1.f);
}

static Matrix44 object_world(const GameObj &o)
{
    Matrix44 m = matrix_rot_y(o.yaw);
    m.row[0] *= o.scale;
    m.row[1] *= o.scale;
    m.row[2] *= o.scale;
    m.row[3] = gom::nearest_to_camera(o.pos);
    return m;
}

void StaticObject::update(float)
{
    const float h = gom::get_land_height_at(pos);
    // Keeps the object standing on land that is still morphing. NaN compares unequal to
    // everything, so the finite test is what keeps it out of pos.
    if (h != pos.y() && std::isfinite(h))
        pos = vec4f(pos.x(), h, pos.z(), 1.f);
}

void StaticObject::render(float)
{
    InstRender *r = instRender();
    if (!r || !r->mesh)
        return;
    const Matrix44 m = object_world(*this);
    SimpleInstance *rec = (SimpleInstance *)r->addInstance();
    pack_inst_rows(m, rec->row);
    rec->pos[0] = m.row[3].x();
    rec->pos[1] = m.row[3].y();
    rec->pos[2] = m.row[3].z();
    rec->color = 0x00FFFFFFu; // lit by the scene, texture colour unchanged
}

namespace gom
{

// Houses and castles are tiles of the land: every house tile within the shadows' reach casts its mesh's balls.
static void render_house_shadows()
{
    using namespace HeightmapData;
    // Below half the land's 256 cells: the scan spans 225 cells a side, so wrapping never visits a
    // tile twice.
    static const int REACH = 112;
    const vec4f cam = cur_view_itm.row[3];
    const int cx = roundCoord(cam.x()), cz = roundCoord(cam.z());
    for (int dz = -REACH; dz <= REACH; dz++)
        for (int dx = -REACH; dx <= REACH; dx++)
        {
            if (dx * dx + dz * dz > REACH * REACH)
                continue;
            const int i = cellIndex(cx + dx, cz + dz);
            const unsigned bits = surface[i].bits;
            if ((bits & 15u) != unsigned(GT_HOUSE))
                continue;
            const unsigned tile = (bits >> 11) & 0x1FFFu;
            if (tile >= unsigned(HeightmapRenderer::num_house_tiles))
                continue;
            BuildingInstRender *r = HeightmapRenderer::house_tile_info[tile];
            if (!r || !r->mesh)
                continue;
            Matrix44 m = matrix_identity();
            // Uses the unwrapped coordinates for the position, while the height comes from the
            // wrapped cell index.
            m.row[3] = nearest_to_camera(vec4f(float(cx + dx), hmap[i], float(cz + dz), 1.f));
            r->renderShadowBalls(m, 1.f);
        }
}

void render_shadows()
{
    render_house_shadows();
    for (GameObj *o : GameObj_list)
    {
        StaticObject *s = dynamic_cast<StaticObject *>(o);
        if (!s || !s->instRender() || !s->instRender()->mesh)
            continue;
        s->instRender()->renderShadowBalls(object_world(*s), s->scale);
    }
    render_creature_shadows();
}

void render_objects(float t)
{
    // This pass only collects instances; drawing must come after it, or objects later in the list
    // would miss their renderer's draw.
    for (int i = 0; i < GameObj_list.size(); i++)
        GameObj_list[i]->render(t);
    for (const InstRenderEntry &e : inst_renders)
    {
        if (e.render->mesh)
            e.render->render();
        else
            e.render->clear();
    }
}

void render_house_tile(HeightmapData::Surface *cell, int x, int z)
{
    using namespace HeightmapData;
    if (!cell)
        return;
    // Rotation sits in bits 8 to 10 and the tile number in the 13 bits above. Bits of 0x1D00 give
    // rotation 5 and tile 3.
    const unsigned tile = (cell->bits >> 11) & 0x1FFFu, rot = (cell->bits >> 8) & 7u;
    if (tile >= unsigned(HeightmapRenderer::num_house_tiles))
        return;
    BuildingInstRender *r = HeightmapRenderer::house_tile_info[tile];
    if (!r || !r->mesh)
        return;
    BuildingInstance *b = (BuildingInstance *)r->addInstance();
    b->x = int16_t(x);
    b->z = int16_t(z);
    b->h[0] = hmap[cellIndex(x, z)];
    b->h[1] = hmap[cellIndex(x + 1, z)];
    b->h[2] = hmap[cellIndex(x, z + 1)];
    b->h[3] = hmap[cellIndex(x + 1, z + 1)];
    // Rotation travels in the top byte of the colour in steps of 32: rotation 5 becomes 160, so
    // the colour is 0xA0FFFFFF. The largest, 7, gives 224 and still fits.
    b->color = 0x00FFFFFFu | (rot * 32u) << 24;
}

/* ---------------- object layer ---------------- */

// Deletes every destroyed object; the program only queues them.
void flush_deleted()
{
    // The size is read again on each round, so objects queued by a deletion are handled in the
    // same flush. Each entry is deleted, so an object must be queued only once.
    for (int i = 0; i < deleted_gameobjs.size(); i++)
    {
        GameObj *o = static_cast<GameObj *>(deleted_gameobjs[i]);
        // Must precede the delete: listSelf is virtual and needs the whole object, and the lists
        // would otherwise keep dangling pointers.
        o->listSelf(false);
        remove_proximity_object(o);
        if (local_player == o)
            local_player = nullptr;
        delete o;
    }
    deleted_gameobjs.remove(0, deleted_gameobjs.size());
}

void update_objects(float dt)
{
    // Objects added during the pass wait for the next one.
    const int n = GameObj_list.size();
    // The second bound covers a list that shrinks during the pass. Objects with any flag set are
    // skipped.
    for (int i = 0; i < n && i < GameObj_list.size(); i++)
        if (GameObj_list[i]->flags == 0)
            GameObj_list[i]->update(dt);
    flush_deleted();
}

// Flushes at once, so the objects are gone on return. Removing the player too also clears
// local_player, which lets create_player make a new one.
void remove_objects(bool keep_player)
{
    for (int i = 0; i < GameObj_list.size(); i++)
        if (!(keep_player && GameObj_list[i] == local_player))
            GameObj_list[i]->destroy();
    flush_deleted();
}

void create_player()
{
    // Repeated calls keep the existing player.
    if (local_player)
        return;
    Player *p = new Player;
    p->pos = vec4f(128.f, 40.f, 128.f, 1.f);
    p->listSelf(true);
    local_player = p;
}

} // namespace gom
