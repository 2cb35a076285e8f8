// The player's spells: the grid and the mouse buttons' spells, casting, spells found in the world and picked up,
// the spells interface (grid, button slots, mana bar, pick-up animation) and the spells of a saved game.
#include "gameobj/spellsUi.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/gameModes.h"
#include "game/universe.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/distFont.h"
#include "render/fxScript.h"
#include "render/sceneView.h"
#include "render/uiPrim.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "terrain/worldScript.h"

namespace gom
{

/* ---------------- spell kinds ---------------- */

// Every kind of held spell: its class, its icon in the UI icon set, the colour of its icon and of its world glow.
struct SpellKind
{
    const char *cls, *icon, *name;
    unsigned color;
};
static const SpellKind spell_kinds[] = {
    {"FireballSpell", "fireball", "Fireball", 0xffff8030u},
    {"WaterballSpell", "waterball", "Waterball", 0xff50a0ffu},
    {"FaultSpell", "fault", "Fault", 0xffc09060u},
    {"HouseSpell", "house", "House", 0xffe0c080u},
    {"MeteorSpell", "meteor", "Meteor", 0xffff6040u},
    {"HillSpell", "hill", "Hill", 0xff80d060u},
    {"PitSpell", "pit", "Pit", 0xffa08060u},
    {"VolcanoSpell", "volcano", "Volcano", 0xffff5020u},
    {"WaterSourceSpell", "water_source", "Water source", 0xff40c0ffu},
    {"WaterSinkSpell", "water_sink", "Water sink", 0xff6080e0u},
    {"ThunderstormSpell", "thunderstorm", "Thunderstorm", 0xffa0a0ffu},
    {"HealingSpell", "healing", "Healing", 0xff60ff90u},
    {"LightningSpell", "lightning", "Lightning", 0xffe0e0ffu},
    {"CastleSpell", "castle", "Castle", 0xffd0d0c0u},
    {"UsePortalSpell", "use_portal", "Use portal", 0xffc080ffu},
    {"GuardTowerSpell", "guard_tower", "Guard tower", 0xffc0c0a0u},
};
constexpr int NUM_SPELL_KINDS = int(sizeof(spell_kinds) / sizeof(spell_kinds[0]));

static const SpellKind *find_kind(const char *cls)
{
    if (!cls)
        return nullptr;
    for (const SpellKind &k : spell_kinds)
        if (strcmp(k.cls, cls) == 0)
            return &k;
    return nullptr;
}

static SpellBase *as_spell(Spell *s) { return reinterpret_cast<SpellBase *>(s); }
static Spell *as_grid_entry(SpellBase *s) { return reinterpret_cast<Spell *>(s); }
static SpellBase *grid_spell(int x, int y) { return as_spell(spell_grid[y][x]); }
static SpellBase *grid_spell(int i) { return grid_spell(i % SPELL_GRID_NX, i / SPELL_GRID_NX); }
static const SpellKind *kind_of(SpellBase *s) { return s ? find_kind(s->getClassName()) : nullptr; }

/* ---------------- the grid ---------------- */

bool add_spell_to_grid(Spell *s)
{
    if (!s)
        return false;
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
            if (!spell_grid[y][x])
            {
                spell_grid[y][x] = s;
                return true;
            }
    return false;
}

bool find_spell_in_grid(Spell *s, int *ox, int *oy)
{
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
            if (s && spell_grid[y][x] == s)
            {
                if (ox)
                    *ox = x;
                if (oy)
                    *oy = y;
                return true;
            }
    return false;
}

static SpellBase *held_spell_of_class(const char *cls)
{
    for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
        if (SpellBase *s = grid_spell(i); s && cls && strcmp(s->getClassName(), cls) == 0)
            return s;
    return nullptr;
}

bool player_has_spell(const char *cls) { return held_spell_of_class(cls) != nullptr; }

void init_spell_grid()
{
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
            spell_grid[y][x] = nullptr;
    spell_grid_nx = SPELL_GRID_NX;
    spell_grid_ny = SPELL_GRID_NY;
}

void remove_held_spells()
{
    init_spell_grid();
    for (int i = 0; i < Spell_list.size(); i++)
        reinterpret_cast<BaseObject *>(Spell_list[i])->destroy();
    flush_deleted();
}

SpellBase *button_spell(int b)
{
    if (b < 0 || b >= SPELL_BUTTONS)
        return nullptr;
    for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
        if (SpellBase *s = grid_spell(i); s && (s->buttons & (1u << b)))
            return s;
    return nullptr;
}

// Puts s (a held spell) on button b; the spell that was there leaves it.
static void set_button_spell(int b, SpellBase *s)
{
    if (b < 0 || b >= SPELL_BUTTONS || !s || !find_spell_in_grid(as_grid_entry(s), nullptr, nullptr))
        return;
    for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
        if (SpellBase *o = grid_spell(i))
            o->buttons &= ~(1u << b);
    s->buttons |= 1u << b;
}

// A new held spell of a kind the player lacks, in the first free cell, on a button that has none; null when
// the class is no spell kind, the player has it already or the grid is full.
static SpellBase *give_spell(const char *cls)
{
    if (!find_kind(cls) || player_has_spell(cls))
        return nullptr;
    GameObj *o = new_listed_object(listed_class_id(cls), vec4f(0, 0, 0, 1));
    SpellBase *s = dynamic_cast<SpellBase *>(o);
    if (!s || !add_spell_to_grid(as_grid_entry(s)))
    {
        // Deleted with the other destroyed objects: this may run inside the objects' update.
        if (o)
            o->destroy();
        return nullptr;
    }
    for (int b = 0; b < SPELL_BUTTONS; b++)
        if (!button_spell(b))
        {
            s->buttons |= 1u << b;
            break;
        }
    return s;
}

void add_initial_spells()
{
    static const char *const names[] = {"WaterSourceSpell", "HillSpell", "PitSpell"};
    for (const char *n : names)
        give_spell(n);
}

void add_all_spells()
{
    for (const SpellKind &k : spell_kinds)
        give_spell(k.cls);
}

void reset_spells()
{
    remove_held_spells();
    add_initial_spells();
    player_mana() = max_mana;
}

/* ---------------- casting ---------------- */

// The mouse button b's spell at the land under the view centre. Without the mana the spell fizzles.
static void cast_button_spell(int b)
{
    SpellBase *s = button_spell(b);
    const LandSpell *ls = s ? find_land_spell(s->getClassName()) : nullptr;
    if (!ls)
        return;
    const vec4f origin = cur_view_itm.row[3], dir = cur_view_itm.row[2];
    vec4f hit;
    if (!trace_spell_target(origin, dir, hit))
        return;
    if (!cast_spell_at(int(ls - land_spells), hit, dir) && local_player)
        play_sound_event(SE_MANA_IDLE, local_player->getPos(), vec4f(0, 0, 0, 0));
}

/* ---------------- spells in the world ---------------- */

static vec4f torus_delta(vec4f a, vec4f b)
{
    auto wrap = [](float d) { return d - 256.f * floorf((d + 128.f) / 256.f); };
    return vec4f(wrap(a.x() - b.x()), a.y() - b.y(), wrap(a.z() - b.z()), 0.f);
}

// The height a world spell floats at over (x, z).
static float hover_height(vec4f p)
{
    const float w = get_water_at(p);
    return get_land_height_at(p) + (w > 0.f ? w : 0.f) + spell_hover;
}

static unsigned kind_color(int spell_id)
{
    for (const SpellKind &k : spell_kinds)
        if (listed_class_id(k.cls) == spell_id)
            return k.color;
    return 0xffffffffu;
}

GameObj *drop_spell_object(vec4f pos, const char *spell_cls)
{
    if (!find_kind(spell_cls) || !std::isfinite(pos.x()) || !std::isfinite(pos.z()))
        return nullptr;
    const float x = pos.x() - 256.f * floorf(pos.x() / 256.f), z = pos.z() - 256.f * floorf(pos.z() / 256.f);
    SpellObjectBase *o =
        dynamic_cast<SpellObjectBase *>(new_listed_object(listed_class_id("SpellObject"), vec4f(x, 0, z, 1)));
    if (!o)
        return nullptr;
    o->spellId = listed_class_id(spell_cls);
    const float y = std::isfinite(pos.y()) ? pos.y() : 0.f;
    o->pos = vec4f(x, fmaxf(y, hover_height(o->pos)), z, 1.f);
    play_sound_event(SE_SPELL_APPEARS, o->pos, vec4f(0, 0, 0, 0));
    o->loopChannel = play_sound_event(SE_SPELL_LOOP, o->pos, vec4f(0, 0, 0, 0));
    spawn_spellobj_fx(o->pos, color_to_vec4f(D3dColor(kind_color(o->spellId))));
    return o;
}

// A point's place on the screen in fractions of the back buffer; false behind the camera.
static bool screen_point(vec4f pos, float &fx, float &fy)
{
    const vec4f cam = cur_view_itm.row[3];
    const vec4f d = torus_delta(pos, cam);
    const vec4f p = vec4f(cam.x() + d.x(), pos.y(), cam.z() + d.z(), 1.f) * cur_glob_tm;
    if (!(p.w() > 0.1f))
        return false;
    fx = 0.5f + 0.5f * p.x() / p.w();
    fy = 0.5f - 0.5f * p.y() / p.w();
    return std::isfinite(fx) && std::isfinite(fy);
}

bool pick_up_spell(GameObj *obj)
{
    SpellObjectBase *o = dynamic_cast<SpellObjectBase *>(obj);
    if (!o || o->flags)
        return false;
    const int id = o->spellId;
    SpellBase *s = nullptr;
    for (const SpellKind &k : spell_kinds)
        if (listed_class_id(k.cls) == id)
        {
            if (player_has_spell(k.cls))
                break; // a kind the player holds: the spell is taken, nothing new
            s = give_spell(k.cls);
            if (!s)
                return false; // the grid is full: it stays where it is
        }
    float fx = 0.5f, fy = 0.5f;
    if (!screen_point(o->pos, fx, fy) || fx < 0.f || fx > 1.f || fy < 0.f || fy > 1.f)
        fx = fy = 0.5f;
    if (s)
        start_spell_pick_up_anim(as_grid_entry(s), fx, fy);
    play_sound_event(SE_PICK_UP_SPELL);
    call_fx_script("spell_burst", o->pos, vec4f(0, 0, 0, 0), color_to_vec4f(D3dColor(kind_color(id))), 1.f);
    o->destroy();
    return true;
}

} // namespace gom

SpellObjectBase::~SpellObjectBase()
{
    if (loopChannel)
        fade_out_and_stop_sound(loopChannel, 150);
}

void SpellObjectBase::update(float dt)
{
    if (!(dt >= 0.f) || dt > 1.f)
        return;
    age += dt;
    // Floating over whatever the land and water do below, bobbing a little.
    const float y = gom::hover_height(pos) + 0.3f * sinf(age * 2.5f);
    pos = vec4f(pos.x(), y, pos.z(), 1.f);
    fxWait -= dt;
    if (fxWait <= 0.f)
    {
        gom::spawn_spellobj_fx(pos, color_to_vec4f(D3dColor(gom::kind_color(spellId))));
        fxWait = 0.06f;
    }
    if (!local_player)
        return;
    const vec4f d = gom::torus_delta(local_player->getPos(), pos);
    if (d.x() * d.x() + d.y() * d.y() + d.z() * d.z() < gom::pick_up_radius * gom::pick_up_radius)
        gom::pick_up_spell(this);
}

namespace gom
{
/* ---------------- script bindings ---------------- */

// place_spell(x, z, cls): a spell of that class lying in the world over (x, z).
static SQInteger sq_place_spell(HSQUIRRELVM vm)
{
    SQFloat x = 0, z = 0;
    const SQChar *cls = nullptr;
    sq_getfloat(vm, 2, &x);
    sq_getfloat(vm, 3, &z);
    sq_getstring(vm, 4, &cls);
    if (!find_kind(cls))
        return sq_throwerror(vm, "place_spell: not a spell class");
    if (!drop_spell_object(vec4f(x, -1e9f, z, 1.f), cls))
        return sq_throwerror(vm, "invalid spell placement");
    return 0;
}

static SQInteger sq_player_has_spell(HSQUIRRELVM vm)
{
    const SQChar *cls = nullptr;
    sq_getstring(vm, 2, &cls);
    sq_pushbool(vm, player_has_spell(cls) ? SQTrue : SQFalse);
    return 1;
}

static void bind(HSQUIRRELVM vm, SQFUNCTION f, const char *name, const char *params)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, f, 0);
    sq_setparamscheck(vm, SQInteger(strlen(params)), params);
    sq_setnativeclosurename(vm, -1, name);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
    {
        sq_pop(vm, 1);
        throw sqbind::SquirrelError("cannot bind the spells");
    }
    sq_pop(vm, 1);
}

void bind_spells(HSQUIRRELVM vm)
{
    bind(vm, sq_place_spell, "place_spell", ".nns");
    bind(vm, sq_player_has_spell, "player_has_spell", ".s");
}

/* ---------------- the spells interface ---------------- */

// A drag of a grid spell in progress, and a developer chord (Ctrl with a key of its own) that hides the grid
// until the spells key is let go: lost at a module swap, which only ends them.
static int drag_from = -1;
static float drag_x0 = 0.f, drag_y0 = 0.f;
static bool chord_held = false;

void start_spell_pick_up_anim(Spell *spell, float x, float y)
{
    SpellBase *s = as_spell(spell);
    if (!s)
        return;
    s->pickUpAnim = pick_up_anim_time;
    s->animX = std::isfinite(x) ? fminf(fmaxf(x, 0.f), 1.f) : 0.5f;
    s->animY = std::isfinite(y) ? fminf(fmaxf(y, 0.f), 1.f) : 0.5f;
}

// A key pressed with Ctrl that no control is bound to: a developer shortcut, not a use of the grid.
static bool is_chord(const InputEvent &ev)
{
    if (ev.type != INPUT_KEY_DOWN || !(ev.mods & INPUT_MOD_CTRL) || (ev.mods & INPUT_MOD_REPEAT) ||
        ev.key == VK_CONTROL)
        return false;
    for (int k : button_keys)
        if (k == ev.key)
            return false;
    return true;
}

// A press of the left button on a grid spell starts a drag; its release on a button slot puts the spell on
// that button, on another cell swaps the two cells, where it started (a click) puts it on the left button.
// A right click puts a grid spell on the right button. A chord ends the drag and leaves the rest of the
// tick's clicks unused.
static void grid_input()
{
    const SpellsLayout l = spells_layout(d3d_wd, d3d_ht);
    const int cells = SPELL_GRID_NX * SPELL_GRID_NY;
    InputEvent ev;
    while (getEvent(ev))
    {
        if (is_chord(ev))
        {
            chord_held = true;
            drag_from = -1;
        }
        if (chord_held || (ev.type != INPUT_BUTTON_DOWN && ev.type != INPUT_BUTTON_UP))
            continue;
        const int hit = spells_ui_hit(l, ev.x, ev.y);
        if (ev.type == INPUT_BUTTON_DOWN)
        {
            SpellBase *s = hit >= 0 && hit < cells ? grid_spell(hit) : nullptr;
            if (s && ev.key == VK_RBUTTON)
                set_button_spell(1, s);
            else if (s && ev.key == VK_LBUTTON)
            {
                drag_from = hit;
                drag_x0 = ev.x;
                drag_y0 = ev.y;
            }
            continue;
        }
        if (ev.key != VK_LBUTTON || drag_from < 0)
            continue;
        const int from = drag_from;
        drag_from = -1;
        SpellBase *s = grid_spell(from);
        if (!s)
            continue;
        const bool moved = fabsf(ev.x - drag_x0) + fabsf(ev.y - drag_y0) > 0.25f * l.cell;
        if (hit == from || (!moved && hit < SPELLS_HIT_SLOT))
            set_button_spell(0, s);
        else if (hit >= SPELLS_HIT_SLOT)
            set_button_spell(hit - SPELLS_HIT_SLOT, s);
        else if (hit >= 0)
        {
            Spell *&a = spell_grid[from / SPELL_GRID_NX][from % SPELL_GRID_NX];
            Spell *&b = spell_grid[hit / SPELL_GRID_NX][hit % SPELL_GRID_NX];
            Spell *t = a;
            a = b;
            b = t;
        }
    }
}

/*  The grid shows while the spells key is held. Its down and up events say so; while the pointer is over the
    window the key's state does too, so a release missed in a menu leaves no grid open. A tick in which the key
    was or is held gives its clicks to the grid, never to a cast; a chord hides the grid until the key is let
    go; a key of this tick that opened a menu (Esc, Ctrl-F12) closes it, and the tick's clicks cast nothing. */
void update_spells_ui(float dt)
{
    for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
        if (SpellBase *s = grid_spell(i); s && s->pickUpAnim > 0.f)
            s->pickUpAnim = dt > 0.f ? fmaxf(s->pickUpAnim - dt, 0.f) : s->pickUpAnim;
    const int key = button_keys[BUTTON_SPELLS];
    if (cur_game_mode != play_mode)
    {
        // A key still held into the menu counts as a chord: back in play the grid waits for a new press.
        spells_ui_active = false;
        chord_held = getKeyState(key);
        drag_from = -1;
        return;
    }
    update_screen_message(dt);
    const bool was_held = spells_ui_active || chord_held;
    bool held = was_held;
    if (keyDown(key))
        held = true;
    if (keyUp(key))
        held = false;
    if (isMouseOver())
        held = getKeyState(key) || keyDown(key);
    if (!isAppActive)
        held = false;
    if (!held)
        chord_held = false;
    if (held || was_held)
        grid_input();
    const bool shown = held && !chord_held;
    if (shown != spells_ui_active)
        drag_from = -1;
    spells_ui_active = shown;
    if (held || was_held)
        return;
    if (button_down(BUTTON_LSPELL))
        cast_button_spell(0);
    if (button_down(BUTTON_RSPELL))
        cast_button_spell(1);
}

// While the grid shows, the pointer is free and the view stays.
bool update_spells_ui_mouse(float)
{
    if (!spells_ui_active)
        return false;
    shouldHideMouse = false;
    return true;
}

void spells_ui_after_resize() { drag_from = -1; }

/* drawing */

static unsigned with_alpha(unsigned color, float a)
{
    a = fminf(fmaxf(a, 0.f), 1.f);
    return (color & 0x00ffffffu) | unsigned(float(color >> 24) * a + 0.5f) << 24;
}

static void draw_icon(const SpellKind *k, float cx, float cy, float size, float alpha, unsigned glow)
{
    const int id = k ? ui_icons.getIconId(k->icon) : -1;
    if (id < 0)
        return;
    const float w = ui_icons.getOrgW(id);
    ui_icons.renderIcon(gui_batch, vec4f(cx, cy, 1.f, 0.f), size / (w > 0.f ? w : 64.f), id, 1.f, 2.f, 3.f, 3.f,
                        with_alpha(k->color, alpha), with_alpha(0x90000000u, alpha), with_alpha(0xc0101018u, alpha),
                        with_alpha(0x50ffffffu, alpha), with_alpha(glow, alpha));
}

static void draw_text(vec4f rect, int align, unsigned color, float size, const char *text)
{
    default_font.renderText(gui_batch, rect, align, color, size, text, -1, 0.f, 3.f, 4.f, 6.f,
                            with_alpha(0xa0000000u, float(color >> 24) / 255.f));
}

static void draw_box(vec4f r, float radius, unsigned fill, unsigned edge, float edge_width)
{
    if (edge_width > 0.f)
        render_rounded_box(gui_batch, r, v_splat(radius), edge, 1.f, 0, 0, 0, 0, -1.f);
    const vec4f in = r + vec4f(edge_width, edge_width, -edge_width, -edge_width);
    render_rounded_box(gui_batch, in, v_splat(fmaxf(radius - edge_width, 0.f)), fill, 1.f, 0, 0, 0, 0, -1.f);
}

static const unsigned button_colors[SPELL_BUTTONS] = {0xffffc840u, 0xff40d0ffu};
static const char *const button_letters[SPELL_BUTTONS] = {"L", "R"};

// The spells lying in the world: their icons over them, larger when near.
static void draw_world_spells(const SpellsLayout &l)
{
    const vec4f cam = cur_view_itm.row[3];
    for (int i = 0; i < SpellObject_list.size(); i++)
    {
        SpellObjectBase *o = reinterpret_cast<SpellObjectBase *>(reinterpret_cast<BaseObject *>(SpellObject_list[i]));
        const vec4f d = torus_delta(o->pos, cam);
        const float dist = sqrtf(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
        float fx, fy;
        if (o->flags || dist > 160.f || !screen_point(o->pos + vec4f(0, 1.2f, 0, 0), fx, fy))
            continue;
        if (fx < -0.1f || fx > 1.1f || fy < -0.1f || fy > 1.1f)
            continue;
        const SpellKind *k = nullptr;
        for (const SpellKind &s : spell_kinds)
            if (listed_class_id(s.cls) == o->spellId)
                k = &s;
        const float size = l.u * 56.f * fminf(fmaxf(24.f / fmaxf(dist, 1.f), 0.35f), 1.6f);
        float fade = dist > 120.f ? (160.f - dist) / 40.f : 1.f;
        // Behind land it shows faintly, so it can still be found.
        float t = dist - 1.f;
        if (t > 0.f && trace_hmap_ray(cam, d * (1.f / dist), t))
            fade *= 0.35f;
        draw_icon(k, fx * float(d3d_wd), fy * float(d3d_ht), size, fade, with_alpha(k ? k->color : 0, 0.6f));
    }
}

// The button slots either side of the mana bar, each with its spell, dimmed while the mana is short.
static void draw_hud(const SpellsLayout &l)
{
    const float u = l.u, mana = player_mana();
    const vec4f bar = l.bar;
    draw_box(bar + vec4f(-3 * u, -3 * u, 3 * u, 3 * u), 12.f * u, 0xb0101828u, 0x60a0b0d0u, 1.5f * u);
    const float f = fminf(fmaxf(mana / max_mana, 0.f), 1.f);
    if (f > 0.f)
        render_rounded_box(gui_batch, vec4f(bar.x(), bar.y(), bar.x() + (bar.z() - bar.x()) * f, bar.w()),
                           v_splat(9.f * u), 0xe03c78e0u, 1.f, 0, 0, 0, 0, -1.f);
    char text[64];
    snprintf(text, sizeof(text), "Mana %d", int(mana + 0.5f));
    draw_text(bar + vec4f(0, -2 * u, 0, 2 * u), 0, 0xffe8eef8u, 18.f * u, text);
    for (int b = 0; b < SPELL_BUTTONS; b++)
    {
        const vec4f r = l.slot[b];
        SpellBase *s = button_spell(b);
        const LandSpell *ls = s ? find_land_spell(s->getClassName()) : nullptr;
        const bool ready = ls && (mana >= ls->mana);
        draw_box(r, 12.f * u, 0xc0101828u, with_alpha(button_colors[b], 0.8f), 2.5f * u);
        if (s && s->pickUpAnim <= 0.f)
            draw_icon(kind_of(s), 0.5f * (r.x() + r.z()), 0.5f * (r.y() + r.w()), 0.8f * (r.z() - r.x()),
                      ready ? 1.f : 0.4f, 0);
        draw_text(vec4f(r.x() + 5 * u, r.y() + 3 * u, r.x() + 25 * u, r.y() + 25 * u), 1 | 4,
                  button_colors[b], 22.f * u, button_letters[b]);
        if (const SpellKind *k = kind_of(s))
            draw_text(vec4f(r.x() - 60 * u, r.y() - 26 * u, r.z() + 60 * u, r.y() - 4 * u), 0, 0xe0e8eef8u,
                      17.f * u, k->name);
    }
}

// The grid of held spells, the spell under the pointer named with its mana, the dragged one at the pointer.
static void draw_grid(const SpellsLayout &l)
{
    const float u = l.u;
    float mx = 0, my = 0;
    getMousePos(mx, my);
    const vec4f g0 = spell_cell_rect(l, 0, 0), g1 = spell_cell_rect(l, SPELL_GRID_NX - 1, SPELL_GRID_NY - 1);
    draw_box(vec4f(g0.x() - 24 * u, g0.y() - 64 * u, g1.z() + 24 * u, g1.w() + 72 * u), 20.f * u, 0xd0101424u,
             0x80a0b4e0u, 2.f * u);
    draw_text(vec4f(g0.x(), g0.y() - 58 * u, g1.z(), g0.y() - 10 * u), 0, 0xfff0f4ffu, 34.f * u, "Spells");
    const int hover = spells_ui_hit(l, mx, my);
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
        {
            const int i = y * SPELL_GRID_NX + x;
            const vec4f r = spell_cell_rect(l, x, y);
            SpellBase *s = grid_spell(x, y);
            unsigned edge = hover == i ? 0xc0c0d0f0u : 0x50607090u;
            for (int b = 0; b < SPELL_BUTTONS; b++)
                if (s && (s->buttons & (1u << b)))
                    edge = button_colors[b];
            draw_box(r, 10.f * u, hover == i ? 0xe0304058u : 0xc0182030u, edge, 2.f * u);
            if (!s)
                continue;
            draw_icon(kind_of(s), 0.5f * (r.x() + r.z()), 0.5f * (r.y() + r.w()), 0.78f * l.cell,
                      drag_from == i ? 0.35f : 1.f, 0);
            for (int b = 0; b < SPELL_BUTTONS; b++)
                if (s->buttons & (1u << b))
                    draw_text(vec4f(r.x() + 5 * u + float(b) * 18 * u, r.y() + 3 * u, r.z(), r.y() + 23 * u), 1 | 4,
                              button_colors[b], 20.f * u, button_letters[b]);
        }
    char text[128] = "Click: left button   Right click: right button   Drag onto a slot";
    SpellBase *h = hover >= 0 && hover < SPELL_GRID_NX * SPELL_GRID_NY ? grid_spell(hover) : nullptr;
    if (const SpellKind *k = kind_of(h))
    {
        const LandSpell *ls = find_land_spell(k->cls);
        if (ls)
            snprintf(text, sizeof(text), "%s  -  %d mana", k->name, int(ls->mana + 0.5f));
        else
            snprintf(text, sizeof(text), "%s", k->name);
    }
    draw_text(vec4f(g0.x(), g1.w() + 14 * u, g1.z(), g1.w() + 60 * u), 0, 0xffd8e0f0u, 24.f * u, text);
    if (SpellBase *d = drag_from >= 0 ? grid_spell(drag_from) : nullptr)
        draw_icon(kind_of(d), mx, my, 0.9f * l.cell, 0.9f, 0x80ffffffu);
}

static float smooth(float a, float b, float x)
{
    const float t = fminf(fmaxf((x - a) / (b - a), 0.f), 1.f);
    return t * t * (3.f - 2.f * t);
}

// A spell just picked up flies from where it lay to the middle of the screen, shows its name, then goes to its
// button slot (or the mana bar).
static void draw_pick_up_anims(const SpellsLayout &l)
{
    const float wd = float(d3d_wd), ht = float(d3d_ht), u = l.u;
    for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
    {
        SpellBase *s = grid_spell(i);
        const SpellKind *k = kind_of(s);
        if (!k || s->pickUpAnim <= 0.f)
            continue;
        const float p = 1.f - s->pickUpAnim / pick_up_anim_time;
        const float cx = 0.5f * wd, cy = 0.36f * ht;
        vec4f end = l.bar;
        for (int b = SPELL_BUTTONS - 1; b >= 0; b--)
            if (s->buttons & (1u << b))
                end = l.slot[b];
        const float ex = 0.5f * (end.x() + end.z()), ey = 0.5f * (end.y() + end.w());
        const float a = smooth(0.f, 0.2f, p), c = smooth(0.8f, 1.f, p);
        const float x = s->animX * wd + (cx - s->animX * wd) * a + (ex - cx) * c;
        const float y = s->animY * ht + (cy - s->animY * ht) * a + (ey - cy) * c;
        const float size = u * (40.f + 80.f * a - 80.f * c);
        draw_icon(k, x, y, size, 1.f, with_alpha(k->color, 0.7f));
        const float textAlpha = smooth(0.15f, 0.25f, p) * (1.f - smooth(0.7f, 0.85f, p));
        if (textAlpha > 0.f)
        {
            char text[64];
            snprintf(text, sizeof(text), "New spell: %s", k->name);
            draw_text(vec4f(0, cy + 70 * u, wd, cy + 120 * u), 0, with_alpha(0xfffff0c0u, textAlpha), 40.f * u, text);
        }
    }
}

void draw_spells_ui(float)
{
    if (!local_player || !default_font.ready() || d3d_wd <= 0 || d3d_ht <= 0)
        return;
    const SpellsLayout l = spells_layout(d3d_wd, d3d_ht);
    restore_render_target();
    start_dist_font_render();
    gui_batch.clear();
    draw_world_spells(l);
    queue_crosshair(float(d3d_wd), float(d3d_ht));
    queue_world_map(float(d3d_wd), float(d3d_ht));
    draw_hud(l);
    draw_player_health(l.bar, l.u, float(d3d_wd), float(d3d_ht));
    if (spells_ui_active)
        draw_grid(l);
    draw_pick_up_anims(l);
    // Over the play view, clear of the button slots and their names.
    draw_screen_message((float(d3d_ht) - (l.slot[0].y() - 36.f * l.u)) / (0.001f * float(d3d_ht)));
    gui_batch.render();
    end_dist_font_render();
}

void init_spells_ui()
{
    remove_held_spells();
    add_initial_spells();
}

void close_spells_ui()
{
    remove_held_spells();
    spells_ui_active = chord_held = false;
    drag_from = -1;
}

/* ---------------- saved games ---------------- */

/*  cur_game_info.spells = {grid = [30 class names or null, row by row], left = cell or -1, right = cell or -1,
    mana = float}. */
static const char *const button_slot_names[SPELL_BUTTONS] = {"left", "right"};

void save_spells()
{
    HSQUIRRELVM vm = get_world_script_vm();
    if (!vm || cur_game_info.type() != OT_TABLE)
        return;
    sqbind::StackGuard g(vm);
    cur_game_info.push(vm);
    sq_pushstring(vm, "spells", -1);
    sq_newtable(vm);
    sq_pushstring(vm, "grid", -1);
    sq_newarray(vm, 0);
    for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
    {
        if (SpellBase *s = grid_spell(i))
            sq_pushstring(vm, s->getClassName(), -1);
        else
            sq_pushnull(vm);
        sq_arrayappend(vm, -2);
    }
    sq_newslot(vm, -3, SQFalse);
    for (int b = 0; b < SPELL_BUTTONS; b++)
    {
        int cell = -1;
        for (int i = 0; i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
            if (grid_spell(i) && grid_spell(i) == button_spell(b))
                cell = i;
        sq_pushstring(vm, button_slot_names[b], -1);
        sq_pushinteger(vm, cell);
        sq_newslot(vm, -3, SQFalse);
    }
    sq_pushstring(vm, "mana", -1);
    sq_pushfloat(vm, player_mana());
    sq_newslot(vm, -3, SQFalse);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
        throw sqbind::SquirrelError("cannot save the spells");
}

// The value of slot key of the table at idx pushed; false (nothing pushed) when there is none.
static bool get_slot(HSQUIRRELVM vm, SQInteger idx, const char *key)
{
    sq_pushstring(vm, key, -1);
    return SQ_SUCCEEDED(sq_get(vm, idx < 0 ? idx - 1 : idx));
}

// The saved spells again; a game saved without them starts with the initial spells. Cells naming no spell
// kind, repeated kinds, buttons on empty cells and mana that is no number are left out.
void load_spells()
{
    remove_held_spells();
    float mana = max_mana;
    bool found = false;
    HSQUIRRELVM vm = get_world_script_vm();
    if (vm && cur_game_info.type() == OT_TABLE)
    {
        sqbind::StackGuard g(vm);
        cur_game_info.push(vm);
        if (get_slot(vm, -1, "spells") && sq_gettype(vm, -1) == OT_TABLE)
        {
            found = true;
            const SQInteger table = sq_gettop(vm);
            if (get_slot(vm, table, "grid") && sq_gettype(vm, -1) == OT_ARRAY)
            {
                const SQInteger n = sq_getsize(vm, -1);
                for (int i = 0; i < n && i < SPELL_GRID_NX * SPELL_GRID_NY; i++)
                {
                    sq_pushinteger(vm, i);
                    if (SQ_FAILED(sq_get(vm, -2)))
                        continue;
                    const SQChar *cls = nullptr;
                    if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &cls)) &&
                        find_kind(cls) && !player_has_spell(cls))
                    {
                        GameObj *o = new_listed_object(listed_class_id(cls), vec4f(0, 0, 0, 1));
                        if (SpellBase *s = dynamic_cast<SpellBase *>(o))
                            spell_grid[i / SPELL_GRID_NX][i % SPELL_GRID_NX] = as_grid_entry(s);
                        else if (o)
                            o->destroy();
                    }
                    sq_pop(vm, 1);
                }
            }
            sq_settop(vm, table);
            for (int b = 0; b < SPELL_BUTTONS; b++)
            {
                SQInteger cell = -1;
                if (get_slot(vm, table, button_slot_names[b]) && sq_gettype(vm, -1) == OT_INTEGER)
                    sq_getinteger(vm, -1, &cell);
                sq_settop(vm, table);
                if (cell >= 0 && cell < SPELL_GRID_NX * SPELL_GRID_NY && grid_spell(int(cell)))
                    set_button_spell(b, grid_spell(int(cell)));
            }
            SQFloat m = 0;
            if (get_slot(vm, table, "mana") && (sq_gettype(vm, -1) & SQOBJECT_NUMERIC) &&
                SQ_SUCCEEDED(sq_getfloat(vm, -1, &m)) && std::isfinite(m))
                mana = fminf(fmaxf(m, 0.f), max_mana);
        }
    }
    flush_deleted();
    if (!found)
        add_initial_spells();
    player_mana() = mana;
}

} // namespace gom
