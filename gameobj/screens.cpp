// The module's menu screens: their element trees, the style sheet they share, drawing and the deferred
// actions of their buttons.
#include "gameobj/gameobjLocal.h"

#include <cstdio>
#include <cstring>

#include "game/gameModes.h"
#include "game/savedGames.h"
#include "game/universe.h"
#include "terrain/worldScript.h"
#include "game/mainLoop.h"
#include "game/mainMenu.h"
#include "platform/window.h"
#include "render/d3d_render.h"
#include "render/distFont.h"
#include "render/uiPrim.h"

namespace gom
{

// Slot roles of the menu elements (the program reads none of them).
enum
{
    SLOT_FILL = 3,   // colour
    SLOT_RADIUS = 4, // float, layout units
    SLOT_TEXT = 10,  // colour
    SLOT_SIZE = 11,  // float: text size in layout units
    SLOT_EDGE = 12,  // colour of the soft shadow
};

// The action a button asked for, run once the screen's input step has returned (it may close the screen).
static void (*pending_action)(int) = nullptr;
static void act_pick_world(int w);
static int pending_arg = 0;

class ActionListener : public GuiClickListener
{
public:
    void (*action)(int);
    int arg;
    ActionListener(void (*a)(int), int g) : action(a), arg(g) {}
    void call(GuiElement *, int) override
    {
        pending_action = action;
        pending_arg = arg;
    }
};

// A state slot as the element's own chain holds it now: matching runs before the restyle copies it.
static bool own_state(const GuiElement *e, int slot)
{
    for (const BaseGuiProperty *p = e->ownProperties; p; p = p->next)
        if (p->slot == slot)
            return static_cast<const GuiProperty<bool> *>(p)->value;
    return false;
}

// Chooses elements by kind flag, and optionally by their hover and pressed states.
class KindSelector : public GuiSelector
{
public:
    unsigned kind;
    int hover, pressed; // -1: either
    KindSelector(unsigned k, int h, int p) : kind(k), hover(h), pressed(p) {}
    bool matches(GuiElement *e) override
    {
        if (!(e->flags & kind))
            return false;
        if (hover >= 0 && own_state(e, GUI_SLOT_HOVER) != (hover != 0))
            return false;
        if (pressed >= 0 && own_state(e, GUI_SLOT_PRESSED) != (pressed != 0))
            return false;
        return true;
    }
    int specificity() override { return 1 + (hover >= 0 ? 10 : 0) + (pressed >= 0 ? 20 : 0); }
};

MenuElement *MenuElement::add(unsigned kind, vec4f b, const char *t)
{
    MenuElement *e = new MenuElement;
    e->flags = kind;
    e->box = b;
    snprintf(e->text, sizeof(e->text), "%s", t ? t : "");
    addChild(e);
    // Panels are backdrops: a hit on one would hide the buttons drawn over it.
    if (kind & MENU_BUTTON)
    {
        e->addBehavior(&gui_hittest_box_handler);
        e->addBehavior(&button_behavior);
    }
    return e;
}

MenuElement *MenuElement::addButton(vec4f b, const char *t, void (*action)(int), int arg)
{
    MenuElement *e = add(MENU_BUTTON, b, t);
    gui_add_listener(e->clickListeners, static_cast<GuiClickListener *>(new ActionListener(action, arg)));
    return e;
}

// A child's box is in layout units around its parent's centre; the root fills what it is given.
void MenuElement::layout(vec4f r, float s)
{
    if (!(flags & MENU_ROOT) && parent)
    {
        const GuiElement *p = static_cast<const GuiElement *>(parent);
        const float cx = 0.5f * (p->rect.x() + p->rect.z()), cy = 0.5f * (p->rect.y() + p->rect.w());
        r = vec4f(cx + box.x() * s, cy + box.y() * s, cx + box.z() * s, cy + box.w() * s);
    }
    rect = innerRect = r;
    scale = s;
    for (BaseGuiElement *c : children)
        c->layout(r, s);
}

template <class T>
static BaseGuiProperty *prop(int slot, T v, BaseGuiProperty *next = nullptr)
{
    BaseGuiProperty *p = new GuiProperty<T>(slot, v);
    p->next = next;
    return p;
}

// The sheets of the menus: dark translucent panels, warm gold titles, buttons that light up under the pointer.
void fill_menu_style()
{
    common_style.clear();
    common_style.addSheet(new KindSelector(MENU_PANEL, -1, -1),
                          prop(SLOT_FILL, D3dColor(0xb0101828),
                               prop(SLOT_RADIUS, 24.f, prop(SLOT_EDGE, D3dColor(0x90000000)))));
    common_style.addSheet(new KindSelector(MENU_TITLE, -1, -1),
                          prop(SLOT_TEXT, D3dColor(0xffffd77a), prop(SLOT_SIZE, 72.f, prop(SLOT_FILL, D3dColor(0)))));
    common_style.addSheet(new KindSelector(MENU_LABEL, -1, -1),
                          prop(SLOT_TEXT, D3dColor(0xffd8e0ec), prop(SLOT_SIZE, 30.f, prop(SLOT_FILL, D3dColor(0)))));
    common_style.addSheet(new KindSelector(MENU_BUTTON, -1, -1),
                          prop(SLOT_FILL, D3dColor(0xc0243450),
                               prop(SLOT_TEXT, D3dColor(0xffe8eef8),
                                    prop(SLOT_SIZE, 36.f,
                                         prop(SLOT_RADIUS, 14.f, prop(SLOT_EDGE, D3dColor(0x70000000)))))));
    common_style.addSheet(new KindSelector(MENU_DIM, -1, -1), prop(SLOT_TEXT, D3dColor(0xff8090a0)));
    common_style.addSheet(new KindSelector(MENU_BUTTON, 1, -1),
                          prop(SLOT_FILL, D3dColor(0xe04a6ea8), prop(SLOT_TEXT, D3dColor(0xffffffff),
                                                                      prop(SLOT_SIZE, 40.f))));
    common_style.addSheet(new KindSelector(MENU_BUTTON, -1, 1),
                          prop(SLOT_FILL, D3dColor(0xf0304c80), prop(SLOT_TEXT, D3dColor(0xffffe7a0))));
}

static D3dColor color_of(vec4f v) { return vec4f_to_color(v); }

static void draw_element(const MenuElement *e, const GuiComputedStyle &st)
{
    const float s = e->scale;
    const D3dColor fill = color_of(st.v[SLOT_FILL]);
    if ((e->flags & (MENU_PANEL | MENU_BUTTON)) && (fill.u >> 24) != 0)
        render_rounded_box(gui_batch, e->rect, v_splat(st.v[SLOT_RADIUS].x() * s), fill, 1.f, 0.f, 6.f * s, 2.f * s,
                           color_of(st.v[SLOT_EDGE]), 18.f * s);
    if (e->text[0])
    {
        const int align = (e->flags & MENU_LEFT) ? 1 : 0;
        default_font.renderText(gui_batch, e->rect, align, color_of(st.v[SLOT_TEXT]), st.v[SLOT_SIZE].x() * s,
                                e->text, -1, 0.f, 3.f, 4.f, 6.f, 0xa0000000);
    }
}

// The worlds of the universe map, read when its screen opens (or the world script is reloaded).
static DynArray<UniverseMapWorld> map_worlds;

static void draw_tree(BaseGuiElement *b)
{
    GuiElement *g = static_cast<GuiElement *>(b);
    if (g->flags & MENU_HIDDEN)
        return;
    if (g->flags & MENU_MAP)
    {
        auto *m = static_cast<UniverseMapElement *>(g);
        float px = 0, py = 0;
        getMousePos(px, py);
        render_universe_map(gui_batch, m, map_worlds, find_world_at(m, map_worlds, px, py));
    }
    else
    {
        GuiComputedStyle st;
        g->computeStyle(st);
        draw_element(static_cast<MenuElement *>(g), st);
    }
    for (BaseGuiElement *c : g->children)
        draw_tree(c);
}

void MenuScreen::processInputEvent(NewGuiInputEvent &event, GuiElement *target)
{
    BaseGuiScreen::processInputEvent(event, target);
    if (!map)
        return;
    const InputEvent &in = event.input;
    if (in.type == INPUT_BUTTON_DOWN)
        downX = in.x, downY = in.y;
    else if (in.type == INPUT_BUTTON_UP && in.key == 1 && target == map && fabsf(in.x - downX) < 5.f &&
             fabsf(in.y - downY) < 5.f)
    {
        const int w = find_world_at(static_cast<UniverseMapElement *>(map), map_worlds, in.x, in.y);
        if (w >= 0)
        {
            pending_action = act_pick_world;
            pending_arg = w;
        }
    }
}

void MenuScreen::draw(float)
{
    if (!root)
        return;
    restore_render_target();
    start_dist_font_render();
    gui_batch.clear();
    draw_tree(root);
    gui_batch.render();
    end_dist_font_render();
}

// The screen's root and style; the builder adds the rest.
static MenuElement *new_root(BaseGuiScreen *s)
{
    MenuElement *r = new MenuElement;
    r->flags = MENU_ROOT;
    s->root = r;
    s->style = &common_style;
    return r;
}

/* ---------------- actions ---------------- */

static void act_close(int) { safely_close_game_menu_now(); }
static void act_quit(int) { request_quit(); }
static void act_main_menu(int) { go_to_main_menu(); }
static void act_credits(int) { open_screen_by_id(SCREEN_CREDITS); }
static void act_back(int)
{
    // The screen it came from: the game menu while a world is played, else the main menu.
    if (cur_game_mode == main_menu_mode)
        open_screen_by_id(SCREEN_MAIN_MENU);
    else
        open_screen_by_id(SCREEN_GAME_MENU);
}

/* ---------------- saved games and the universe ---------------- */

enum
{
    SLOT_NEW,
    SLOT_LOAD,
    SLOT_SAVE,
    NUM_SLOTS = 5, // slots 1..5
};
// What the slot screen is open for, the slot the note asks about and the world the enter screen shows: set
// just before their screens open.
static int slot_purpose = SLOT_NEW, note_slot = 0, picked_world = -1;

static void start_new_game(int slot)
{
    generate_universe();
    if (universe.isNull())
        return;
    cur_game_slot = slot;
    set_game_mode(universe_mode);
}

static void act_slot(int slot)
{
    const bool used = get_saved_game_name(slot).str[0] != 0;
    if (slot_purpose == SLOT_LOAD)
    {
        if (used && load_saved_game(slot))
            set_game_mode(universe_mode);
        return;
    }
    if (used && !(slot_purpose == SLOT_SAVE && slot == cur_game_slot))
    {
        note_slot = slot;
        open_screen_by_id(SCREEN_NEW_GAME_NOTE);
        return;
    }
    if (slot_purpose == SLOT_NEW)
        start_new_game(slot);
    else
    {
        cur_game_slot = slot;
        if (save_game())
            open_screen_by_id(SCREEN_GAME_MENU);
    }
}

static void act_overwrite(int)
{
    if (slot_purpose == SLOT_NEW)
        start_new_game(note_slot);
    else
    {
        cur_game_slot = note_slot;
        if (save_game())
            open_screen_by_id(SCREEN_GAME_MENU);
    }
}

static void act_slot_screen(int purpose)
{
    slot_purpose = purpose;
    open_screen_by_id(SCREEN_GAME_SLOT);
}
void act_new_game(int) { act_slot_screen(SLOT_NEW); }
void act_load(int) { act_slot_screen(SLOT_LOAD); }
void act_save(int) { act_slot_screen(SLOT_SAVE); }

static void act_pick_world(int w)
{
    picked_world = w;
    open_screen_by_id(SCREEN_ENTER_WORLD);
}
static void act_enter_world(int w) { enter_universe_world(w); }
static void act_to_universe(int) { open_screen_by_id(SCREEN_UNIVERSE); }

/* ---------------- builders ---------------- */

// A column of buttons centred under a title.
static void build_button_column(BaseGuiScreen *s, const char *title, const char *const *labels,
                                void (*const *actions)(int), int n)
{
    MenuElement *r = new_root(s);
    const float bh = 64.f, gap = 18.f, w = 220.f;
    const float colH = n * bh + (n - 1) * gap;
    const float top = -0.5f * colH + 70.f;
    r->add(MENU_PANEL, vec4f(-w - 80.f, top - 190.f, w + 80.f, top + colH + 40.f), nullptr);
    r->add(MENU_TITLE, vec4f(-w - 40.f, top - 170.f, w + 40.f, top - 40.f), title);
    for (int i = 0; i < n; i++)
    {
        const float y = top + i * (bh + gap);
        r->addButton(vec4f(-w, y, w, y + bh), labels[i], actions[i]);
    }
}

static void build_main_menu(BaseGuiScreen *s)
{
    static const char *const labels[] = {"New game", "Load", "Controls", "Options", "Credits", "Quit"};
    static void (*const actions[])(int) = {act_new_game, act_load, act_controls, act_options, act_credits, act_quit};
    build_button_column(s, "Glimmerdeeps", labels, actions, 6);
}

static void build_game_menu(BaseGuiScreen *s)
{
    static const char *const labels[] = {"Resume", "Save", "Controls", "Options", "Main menu", "Quit"};
    static void (*const actions[])(int) = {act_close, act_save, act_controls, act_options, act_main_menu, act_quit};
    build_button_column(s, "Paused", labels, actions, 6);
}

static void build_credits(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-520, -380, 520, 380), nullptr);
    r->add(MENU_TITLE, vec4f(-500, -360, 500, -240), "Credits");
    static const char *const lines[] = {
        "Glimmerdeeps",
        "",
        "Design, code and worlds: the Glimmerdeeps team",
        "Terrain, water and lava simulation",
        "Script language runtime and tools",
        "Fonts and sounds made at build time from free packages",
        "",
        "Thank you for playing.",
    };
    for (int i = 0; i < 8; i++)
        r->add(MENU_LABEL, vec4f(-500, -220.f + i * 48.f, 500, -180.f + i * 48.f), lines[i]);
    r->addButton(vec4f(-160, 250, 160, 314), "Back", act_back);
}

void act_controls(int) { open_screen_by_id(SCREEN_GAME_CONTROLS); }
void act_options(int) { open_screen_by_id(SCREEN_GAME_OPTIONS); }

// Screens whose content comes with the parts they drive: a titled panel and the way back.
void build_extra_screen(int n, BaseGuiScreen *s)
{
    static const char *const titles[NUM_GAMEOBJ_SCREENS] = {
        nullptr, nullptr, "Cheats", "Controls", "Options", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr};
    if (n < 0 || n >= NUM_GAMEOBJ_SCREENS || !titles[n])
        return;
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-420, -300, 420, 300), nullptr);
    r->add(MENU_TITLE, vec4f(-400, -280, 400, -160), titles[n]);
    r->addButton(vec4f(-160, 180, 160, 244), "Back", act_back);
}

static void build_slots(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    static const char *const titles[] = {"New game", "Load game", "Save game"};
    r->add(MENU_PANEL, vec4f(-460, -380, 460, 380), nullptr);
    r->add(MENU_TITLE, vec4f(-440, -360, 440, -240), titles[slot_purpose]);
    for (int i = 1; i <= NUM_SLOTS; i++)
    {
        // Read once here: a slot's name comes from its whole info file.
        TempString<260> name = get_saved_game_name(i);
        char text[128];
        snprintf(text, sizeof(text), "%d   %.100s", i, name.str[0] ? name.str : "(empty)");
        const float y = -220.f + (i - 1) * 84.f;
        MenuElement *b = r->addButton(vec4f(-420, y, 420, y + 66.f), text, act_slot, i);
        if (slot_purpose == SLOT_LOAD && !name.str[0])
            b->flags |= MENU_DIM;
    }
    r->addButton(vec4f(-160, 260, 160, 324), "Back", act_back);
}

static void build_note(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-460, -220, 460, 220), nullptr);
    r->add(MENU_TITLE, vec4f(-440, -200, 440, -90), "Overwrite?");
    char text[128];
    snprintf(text, sizeof(text), "Slot %d holds a saved game. It will be lost.", note_slot);
    r->add(MENU_LABEL, vec4f(-440, -60, 440, 0), text);
    r->addButton(vec4f(-400, 80, -20, 150), "Overwrite", act_overwrite);
    r->addButton(vec4f(20, 80, 400, 150), "Back", act_slot_screen, slot_purpose);
}

static void build_universe(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    read_universe_map(map_worlds);
    auto *m = new UniverseMapElement;
    m->flags = MENU_MAP;
    r->addChild(m);
    m->addBehavior(&gui_hittest_box_handler);
    if (NewGuiEventHandler *v = get_behavior("uni_viewer"))
        m->addBehavior(v);
    static_cast<MenuScreen *>(s)->map = m;
    // Over the map and inside it, so hit tests find the button before the map claims the point.
    m->addChild(r->add(MENU_TITLE, vec4f(-600, -490, 600, -400), "Universe"));
    m->addChild(r->add(MENU_LABEL, vec4f(-600, 350, 600, 400), "Click a world to travel there; drag to pan, wheel to zoom"));
    m->addChild(r->addButton(vec4f(-160, 420, 160, 480), "Main menu", act_main_menu));
    s->restyle();
    m->fitWorlds(120.f);
}

static void build_enter_world(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-400, -200, 400, 200), nullptr);
    char text[64];
    snprintf(text, sizeof(text), "World %d", picked_world + 1);
    r->add(MENU_TITLE, vec4f(-380, -180, 380, -60), text);
    r->addButton(vec4f(-360, 60, -20, 130), "Enter", act_enter_world, picked_world);
    r->addButton(vec4f(20, 60, 360, 130), "Back", act_to_universe);
}

void build_screen(int n, BaseGuiScreen *s)
{
    switch (n)
    {
    case SCREEN_GAME_SLOT: build_slots(s); break;
    case SCREEN_NEW_GAME_NOTE: build_note(s); break;
    case SCREEN_UNIVERSE: build_universe(s); break;
    case SCREEN_ENTER_WORLD: build_enter_world(s); break;
    case SCREEN_MAIN_MENU: build_main_menu(s); break;
    case SCREEN_GAME_MENU: build_game_menu(s); break;
    case SCREEN_CREDITS: build_credits(s); break;
    default: build_extra_screen(n, s); break;
    }
    if (s->root)
        s->restyle();
}

// The current screen takes its input and restyles; a button's action runs after that, on a screen that may
// have been closed by it. The pointer shows while a screen is open.
void update_menu_screen(float dt)
{
    pending_action = nullptr;
    if (!cur_game_screen)
        return;
    shouldHideMouse = false;
    cur_game_screen->update(dt);
    if (void (*a)(int) = pending_action)
    {
        pending_action = nullptr;
        a(pending_arg);
    }
}

void draw_menu_screen(float t)
{
    if (cur_game_screen)
        cur_game_screen->draw(t);
}

} // namespace gom
