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
#include "sound/soundScript.h"
#include "platform/debug.h"

namespace gom
{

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
    int extra;          // added to the specificity: a state sheet that wins over hover
    KindSelector(unsigned k, int h, int p, int x = 0) : kind(k), hover(h), pressed(p), extra(x) {}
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
    int specificity() override { return 1 + (hover >= 0 ? 10 : 0) + (pressed >= 0 ? 20 : 0) + extra; }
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

// The screen being built: its Back or Resume button is also what Esc does.
static MenuScreen *building_screen = nullptr;

MenuElement *MenuElement::addButton(vec4f b, const char *t, void (*action)(int), int arg)
{
    if (building_screen && t && (strcmp(t, "Back") == 0 || strcmp(t, "Resume") == 0))
    {
        building_screen->escape = action;
        building_screen->escapeArg = arg;
    }
    MenuElement *e = add(MENU_BUTTON, b, t);
    gui_add_listener(e->clickListeners, static_cast<GuiClickListener *>(new ActionListener(action, arg)));
    return e;
}

// A child's box is in layout units around its parent's centre; the root fills what it is given.
void MenuElement::layout(vec4f r, float s)
{
    if ((flags & GUI_FLAG_SLIDER_KNOB) && parent)
    {
        // The slider behaviour moves the knob through its margins inside the track.
        const GuiElement *p = static_cast<const GuiElement *>(parent);
        const vec4f m = getAnimatedMargins();
        r = vec4f(p->innerRect.x() + m.x() * s, p->innerRect.y() + m.y() * s, p->innerRect.z() - m.z() * s,
                  p->innerRect.w() - m.w() * s);
    }
    else if (!(flags & MENU_ROOT) && parent)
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
    common_style.addSheet(new KindSelector(MENU_BUTTON, 1, -1),
                          prop(SLOT_FILL, D3dColor(0xe04a6ea8), prop(SLOT_TEXT, D3dColor(0xffffffff),
                                                                      prop(SLOT_SIZE, 40.f))));
    common_style.addSheet(new KindSelector(MENU_BUTTON, -1, 1),
                          prop(SLOT_FILL, D3dColor(0xf0304c80), prop(SLOT_TEXT, D3dColor(0xffffe7a0))));
    // A dimmed button does nothing, so it stays as it is under the pointer and when pressed.
    common_style.addSheet(new KindSelector(MENU_DIM, -1, -1, 40),
                          prop(SLOT_FILL, D3dColor(0xc0243450),
                               prop(SLOT_TEXT, D3dColor(0xff8090a0), prop(SLOT_SIZE, 36.f))));
    // Key boxes: a darker well with the key's name; lit under the pointer, gold while waiting for a key.
    common_style.addSheet(new KindSelector(MENU_KEYBOX, -1, -1),
                          prop(SLOT_FILL, D3dColor(0xd0141e30),
                               prop(SLOT_TEXT, D3dColor(0xffe8eef8),
                                    prop(SLOT_SIZE, 30.f,
                                         prop(SLOT_RADIUS, 10.f, prop(SLOT_EDGE, D3dColor(0x90000000)))))));
    common_style.addSheet(new KindSelector(MENU_KEYBOX, 1, -1),
                          prop(SLOT_FILL, D3dColor(0xe0385890), prop(SLOT_TEXT, D3dColor(0xffffffff))));
    common_style.addSheet(new KindSelector(MENU_ARMED, -1, -1, 40),
                          prop(SLOT_FILL, D3dColor(0xf08a6a20), prop(SLOT_TEXT, D3dColor(0xffffe7a0))));
    // Check boxes and radio buttons: a mark and a label, brighter under the pointer.
    common_style.addSheet(new KindSelector(MENU_CHECK | MENU_RADIO, -1, -1),
                          prop(SLOT_FILL, D3dColor(0xd0141e30),
                               prop(SLOT_TEXT, D3dColor(0xffd8e0ec),
                                    prop(SLOT_SIZE, 30.f, prop(SLOT_EDGE, D3dColor(0xffffc850))))));
    common_style.addSheet(new KindSelector(MENU_CHECK | MENU_RADIO, 1, -1),
                          prop(SLOT_FILL, D3dColor(0xe0385890), prop(SLOT_TEXT, D3dColor(0xffffffff))));
    // Sliders: a thin track filled up to the knob.
    common_style.addSheet(new KindSelector(MENU_SLIDER, -1, -1),
                          prop(SLOT_FILL, D3dColor(0xd0141e30), prop(SLOT_EDGE, D3dColor(0xffe0a840))));
    common_style.addSheet(new KindSelector(GUI_FLAG_SLIDER_KNOB, -1, -1),
                          prop(SLOT_FILL, D3dColor(0xffe8eef8), prop(SLOT_EDGE, D3dColor(0x90000000))));
    common_style.addSheet(new KindSelector(MENU_SLIDER, 1, -1), prop(SLOT_EDGE, D3dColor(0xffffd77a)));
    common_style.addSheet(new KindSelector(MENU_NOTE, -1, -1),
                          prop(SLOT_TEXT, D3dColor(0xff8c9ab0), prop(SLOT_SIZE, 24.f, prop(SLOT_FILL, D3dColor(0)))));

    // The tooltip: a small rounded box of dark glass with light text.
    tooltip_style.clear();
    tooltip_style.addSheet(new KindSelector(MENU_TOOLTIP, -1, -1),
                           prop(SLOT_FILL, D3dColor(0xe8101420),
                                prop(SLOT_TEXT, D3dColor(0xfff0f0e0),
                                     prop(SLOT_SIZE, 26.f,
                                          prop(SLOT_RADIUS, 10.f, prop(SLOT_EDGE, D3dColor(0xa0000000)))))));
}


// A style colour with its alpha scaled by a fade (1: as the style says).
static D3dColor faded(vec4f v, float alpha) { return vec4f_to_color(vec4f(v.x(), v.y(), v.z(), v.w() * alpha)); }

// A check box's square or a radio button's disc at the left of its row, the label after it.
static void draw_mark(const MenuElement *e, const GuiComputedStyle &st)
{
    auto color_of = [e](vec4f v) { return faded(v, e->alpha); };
    const float s = e->scale, h = e->rect.w() - e->rect.y(), side = fminf(h * 0.7f, 40.f * s);
    const float x0 = e->rect.x() + 4.f * s, y0 = 0.5f * (e->rect.y() + e->rect.w()) - 0.5f * side;
    const vec4f box(x0, y0, x0 + side, y0 + side);
    const bool round = (e->flags & MENU_RADIO) != 0;
    render_rounded_box(gui_batch, box, v_splat(round ? 0.5f * side : 8.f * s), color_of(st.v[SLOT_FILL]), 1.f, 0.f,
                       3.f * s, 1.f * s, D3dColor(0x90000000), 8.f * s);
    if (e->getChecked())
    {
        const float in = side * 0.24f;
        render_rounded_box(gui_batch, vec4f(box.x() + in, box.y() + in, box.z() - in, box.w() - in),
                           v_splat(round ? 0.5f * side - in : 4.f * s), color_of(st.v[SLOT_EDGE]), 1.f, 0.f, 0.f,
                           2.f * s, D3dColor(0x60ffb020), 10.f * s);
    }
    default_font.renderText(gui_batch, vec4f(box.z() + 16.f * s, e->rect.y(), e->rect.z(), e->rect.w()), 1,
                            color_of(st.v[SLOT_TEXT]), st.v[SLOT_SIZE].x() * s, e->text, -1, 0.f, 3.f, 4.f, 6.f,
                            0xa0000000);
}

// A slider's track: a thin groove, lit up to the knob's centre.
static void draw_slider(const MenuElement *e, const GuiComputedStyle &st)
{
    auto color_of = [e](vec4f v) { return faded(v, e->alpha); };
    const float s = e->scale, cy = 0.5f * (e->rect.y() + e->rect.w()), hh = 7.f * s;
    const vec4f track(e->rect.x(), cy - hh, e->rect.z(), cy + hh);
    render_rounded_box(gui_batch, track, v_splat(hh), color_of(st.v[SLOT_FILL]), 1.f, 0.f, 2.f * s, 1.f * s,
                       D3dColor(0x90000000), 6.f * s);
    float knobX = e->rect.x();
    for (BaseGuiElement *c : e->children)
        if (static_cast<GuiElement *>(c)->flags & GUI_FLAG_SLIDER_KNOB)
        {
            const GuiElement *k = static_cast<GuiElement *>(c);
            knobX = 0.5f * (k->rect.x() + k->rect.z());
        }
    if (knobX > track.x() + 1.f)
        render_rounded_box(gui_batch, vec4f(track.x(), track.y(), knobX, track.w()), v_splat(hh),
                           color_of(st.v[SLOT_EDGE]), 1.f, 0.f, 0.f, 1.f * s, D3dColor(0x50ffb020), 8.f * s);
}

const char *fit_text(const DistFont &font, const char *text, float width, float size, char *out, int out_size)
{
    if (!text || font.size <= 0 || out_size < 4 || strchr(text, '\n'))
        return text;
    const float k = size / float(font.size);
    auto width_of = [&](const char *t, int n) {
        const vec4f b = font.calcTextBox(t, n, nullptr);
        return (b.z() - b.x()) * k;
    };
    const int len = int(strlen(text));
    if (width_of(text, len) <= width)
        return text;
    // The longest start that fits with the dots; a start that ends in spaces loses them.
    const float dots = width_of("...", 3);
    int lo = 0, hi = len < out_size - 4 ? len : out_size - 4;
    while (lo < hi)
    {
        const int m = (lo + hi + 1) / 2;
        if (width_of(text, m) + dots <= width)
            lo = m;
        else
            hi = m - 1;
    }
    while (lo > 0 && text[lo - 1] == ' ')
        lo--;
    snprintf(out, size_t(out_size), "%.*s...", lo, text);
    return out;
}

static void draw_element(const MenuElement *e, const GuiComputedStyle &st)
{
    auto color_of = [e](vec4f v) { return faded(v, e->alpha); };
    const float s = e->scale;
    const D3dColor fill = color_of(st.v[SLOT_FILL]);
    if (e->flags & (MENU_CHECK | MENU_RADIO))
        return draw_mark(e, st);
    if (e->flags & MENU_SLIDER)
        return draw_slider(e, st);
    if (e->flags & GUI_FLAG_SLIDER_KNOB)
    {
        const float r = 0.5f * fminf(e->rect.z() - e->rect.x(), e->rect.w() - e->rect.y());
        render_rounded_box(gui_batch, e->rect, v_splat(r), fill, 1.f, 0.f, 3.f * s, 1.f * s,
                           color_of(st.v[SLOT_EDGE]), 8.f * s);
        return;
    }
    if ((e->flags & (MENU_PANEL | MENU_BUTTON | MENU_KEYBOX | MENU_TOOLTIP)) && (fill.u >> 24) != 0)
        render_rounded_box(gui_batch, e->rect, v_splat(st.v[SLOT_RADIUS].x() * s), fill, 1.f, 0.f, 6.f * s, 2.f * s,
                           color_of(st.v[SLOT_EDGE]), 18.f * s);
    if (e->text[0])
    {
        const int align = (e->flags & MENU_LEFT) ? 1 : 0;
        // A tooltip's text keeps a margin inside its box.
        const vec4f r = (e->flags & MENU_TOOLTIP) ? vec4f(e->rect.x() + 20.f * s, e->rect.y(), e->rect.z() - 20.f * s,
                                                          e->rect.w())
                                                    : e->rect;
        // A button's or key box's text stays inside it, clear of the rounded ends.
        const float size = st.v[SLOT_SIZE].x() * s;
        char fitted[sizeof(e->text)];
        const char *text = (e->flags & (MENU_BUTTON | MENU_KEYBOX))
                               ? fit_text(default_font, e->text, r.z() - r.x() - 48.f * s, size, fitted,
                                          int(sizeof(fitted)))
                               : e->text;
        default_font.renderText(gui_batch, r, align, color_of(st.v[SLOT_TEXT]), size, text, -1, 0.f, 3.f, 4.f, 6.f,
                                faded(vec4f(0, 0, 0, 0.63f), e->alpha));
    }
}

// The worlds of the universe map, read when its screen opens (or the world script is reloaded).
static DynArray<UniverseMapWorld> map_worlds;

void draw_menu_tree(BaseGuiElement *b)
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
        draw_menu_tree(c);
}

// The world script's tooltip for the world under the pointer on the universe map; asked once per world.
class MapTooltipBehavior : public NewGuiEventHandler
{
public:
    int world = -1;
    char text[sizeof(GuiText::text)] = "";
    MapTooltipBehavior() : NewGuiEventHandler(GUI_EVENT_TOOLTIP) {}
    int handle(NewGuiEvent &event, GuiElement *e, int) override
    {
        if (event.eventMask != GUI_EVENT_TOOLTIP || !(e->flags & MENU_MAP))
            return GUI_NOT_HANDLED;
        if (static_cast<MenuScreen *>(cur_game_screen) && static_cast<MenuScreen *>(cur_game_screen)->popup)
            return GUI_HANDLED_SKIP_CHILDREN; // the context menu is open by the pointer
        auto &ev = static_cast<NewGuiTooltipEvent &>(event);
        const int w = find_world_at(static_cast<UniverseMapElement *>(e), map_worlds, ev.x, ev.y);
        if (w < 0)
            return GUI_HANDLED_SKIP_CHILDREN;
        if (w != world)
        {
            world = w;
            world_tooltip_text(w, text, sizeof(text));
        }
        if (!text[0])
            return GUI_HANDLED_SKIP_CHILDREN;
        show_tooltip(text);
        return GUI_HANDLED;
    }
};
static MapTooltipBehavior map_tooltip_behavior;

/* ---------------- the universe map's context menu ---------------- */

enum
{
    MAX_MENU_ENTRIES = 8
};

static void close_map_popup(MenuScreen *s)
{
    if (!s || !s->popup)
        return;
    // The panel and its buttons after it are the map's last children: out of the tree now, deleted at the
    // end of the tick (a button of it may be the one that was clicked).
    GuiElement *map = s->map;
    while (map && map->children.count > 0)
    {
        BaseGuiElement *c = map->children[map->children.count - 1];
        map->removeChild(c);
        queue_destruction(c);
        if (c == s->popup)
            break;
    }
    s->popup = nullptr;
    s->popupWorld = -1;
}

// An entry's action: the world and the entry in one number, the screen is the current one.
static void act_map_menu(int code)
{
    auto *s = static_cast<MenuScreen *>(cur_game_screen);
    close_map_popup(s);
    choose_world_menu_entry(code / MAX_MENU_ENTRIES, code % MAX_MENU_ENTRIES);
}

// The world script's entries for a world in a box by the pointer, kept on the screen; nothing without entries.
static void open_map_popup(MenuScreen *s, int world, float px, float py)
{
    close_map_popup(s);
    char texts[MAX_MENU_ENTRIES][64];
    const int n = world_menu_texts(world, texts, MAX_MENU_ENTRIES);
    auto *r = static_cast<MenuElement *>(s->root);
    if (n <= 0 || !r || r->scale <= 0.f)
        return;
    const float u = r->scale, pad = 14.f, rowH = 56.f, gap = 8.f, w = 420.f;
    const float h = 2.f * pad + n * rowH + (n - 1) * gap;
    const vec4f at = place_popup(px, py, w * u, h * u);
    // Layout units around the root's centre.
    const float cx = 0.5f * (r->rect.x() + r->rect.z()), cy = 0.5f * (r->rect.y() + r->rect.w());
    const float x0 = (at.x() - cx) / u, y0 = (at.y() - cy) / u;
    MenuElement *panel = r->add(MENU_PANEL, vec4f(x0, y0, x0 + w, y0 + h), nullptr);
    s->map->addChild(panel);
    s->popup = panel;
    s->popupWorld = world;
    for (int i = 0; i < n; i++)
    {
        const float y = y0 + pad + i * (rowH + gap);
        s->map->addChild(r->addButton(vec4f(x0 + pad, y, x0 + w - pad, y + rowH), texts[i], act_map_menu,
                                      world * MAX_MENU_ENTRIES + i));
    }
    s->restyle();
}

void MenuScreen::processInputEvent(NewGuiInputEvent &event, GuiElement *target)
{
    // An open context menu: Esc or a press outside it closes it, and that press goes nowhere else.
    if (popup)
    {
        const InputEvent &in = event.input;
        const vec4f b = popup->rect;
        const bool inside = in.x >= b.x() && in.x < b.z() && in.y >= b.y() && in.y < b.w();
        if ((in.type == INPUT_KEY_DOWN && in.key == VK_ESCAPE) || (in.type == INPUT_BUTTON_DOWN && !inside) ||
            in.type == INPUT_WHEEL)
        {
            close_map_popup(this);
            swallowUp = in.type == INPUT_BUTTON_DOWN;
            return;
        }
    }
    if (swallowUp && event.input.type == INPUT_BUTTON_UP)
    {
        swallowUp = false;
        return;
    }
    // A key box waiting for its key takes the next key or button before anything else sees it.
    if (armed && (event.input.type == INPUT_KEY_DOWN || event.input.type == INPUT_BUTTON_DOWN) &&
        controls_take_key(this, static_cast<MenuElement *>(target), event.input.type == INPUT_KEY_DOWN
                                                                        ? event.input.key
                                                                        : -event.input.key))
        return;
    if (escape && event.input.type == INPUT_KEY_DOWN && event.input.key == VK_ESCAPE &&
        !(event.input.mods & INPUT_MOD_REPEAT))
    {
        pending_action = escape;
        pending_arg = escapeArg;
        return;
    }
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
    else if (in.type == INPUT_BUTTON_UP && in.key == 2 && target == map && fabsf(in.x - downX) < 5.f &&
             fabsf(in.y - downY) < 5.f)
    {
        const int w = find_world_at(static_cast<UniverseMapElement *>(map), map_worlds, in.x, in.y);
        if (w >= 0)
            open_map_popup(this, w, in.x, in.y);
    }
}

void MenuScreen::draw(float t)
{
    if (!root)
        return;
    restore_render_target();
    start_dist_font_render();
    gui_batch.clear();
    draw_menu_tree(root);
    draw_screen_message(16.f);
    render_tooltip(t);
    gui_batch.render();
    end_dist_font_render();
}

// The screen's root and style; the builder adds the rest.
MenuElement *new_root(BaseGuiScreen *s)
{
    MenuElement *r = new MenuElement;
    r->flags = MENU_ROOT;
    s->root = r;
    building_screen = static_cast<MenuScreen *>(s);
    s->style = &common_style;
    return r;
}

/* ---------------- actions ---------------- */

static void act_close(int) { safely_close_game_menu_now(); }
static void act_quit(int) { request_quit(); }
static void act_main_menu(int) { go_to_main_menu(); }
static void act_credits(int) { open_screen_by_id(SCREEN_CREDITS); }
void act_back(int)
{
    // The screen it came from: the game menu while a world is played, else the main menu.
    if (main_menu_mode && cur_game_mode == main_menu_mode)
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
    reset_spells();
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
    map_tooltip_behavior.world = -1; // the world script may have changed
    m->addBehavior(&map_tooltip_behavior);
    static_cast<MenuScreen *>(s)->map = m;
    // Over the map and inside it, so hit tests find the button before the map claims the point.
    m->addChild(r->add(MENU_TITLE, vec4f(-600, -490, 600, -400), "Universe"));
    m->addChild(r->add(MENU_LABEL, vec4f(-600, 350, 600, 400), "Click a world to travel there; drag to pan, wheel to zoom"));
    m->addChild(r->addButton(vec4f(-160, 420, 160, 480), "Main menu", act_main_menu));
    s->restyle();
    // The worlds between the title and the hint (-400 to 340 of the screen's 1000 units), none under either.
    m->fitWorlds(120.f);
    m->zoom *= 1000.f / 740.f;
    m->centerY += 0.03f * m->zoom;
    m->updateView();
}

static void build_enter_world(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    r->add(MENU_PANEL, vec4f(-400, -200, 400, 200), nullptr);
    char name[100], text[128];
    universe_world_name(picked_world, name, sizeof(name));
    if (!name[0])
        snprintf(name, sizeof(name), "World %d", picked_world + 1);
    r->add(MENU_TITLE, vec4f(-380, -180, 380, -60), name);
    // What the world script tells of it: its biome, level, whether it was visited; the name is the title.
    world_tooltip_text(picked_world, text, sizeof(text));
    const char *about = strchr(text, '\n');
    char line[160] = "";
    for (int n = 0; about && *about && n < int(sizeof(line)) - 3; about++)
        if (*about != '\n')
            line[n++] = *about;
        else if (n > 0)
            line[n++] = ',', line[n++] = ' ';
    r->add(MENU_LABEL, vec4f(-380, -50, 380, 10), line);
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
    case SCREEN_GAME_CONTROLS: build_controls(s); break;
    case SCREEN_GAME_OPTIONS: build_options(s); break;
    case SCREEN_CHEAT_MENU: build_cheats(s); break;
    case SCREEN_TOOLTIP: build_tooltip(s); break;
    default: break;
    }
    building_screen = nullptr;
    if (s->root)
        s->restyle();
}

// The current screen takes its input and restyles; a button's action runs after that, on a screen that may
// have been closed by it. The pointer shows while a screen is open.
void update_menu_screen(float dt)
{
    pending_action = nullptr;
    update_screen_message(dt);
    if (cur_game_screen)
    {
        shouldHideMouse = false;
        cur_game_screen->update(dt);
    }
    // After the input step, which tells the tooltip what lies under the pointer.
    update_tooltip(dt);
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

/* ---------------- the module's menu functions ---------------- */

// The interface's shaders, the default font and the icon set, and the icon ids the map and the crosshair use.
void init_new_gui()
{
    register_std_behaviors();
    init_dist_fonts();
    init_dist_icons();
    init_rounded_box_render();
    init_ui_image_render();
    init_universe_ui();
    if (!default_font.load("fonts/sans.txt"))
        debug("error: the default font did not load");
    if (!ui_icons.load("ui/icons.txt"))
        debug("error: the UI icons did not load");
    dot_icon = ui_icons.getIconId("dot");
    dot_arrow_icon = ui_icons.getIconId("dot_arrow");
    portal_icon = ui_icons.getIconId("portal");
    init_tooltip();
}

// Closes whatever screen is open; a second call finds none and does nothing.
void close_game_menu()
{
    if (cur_game_screen)
        cur_game_screen->destroy();
    cur_game_screen = nullptr;
    hide_tooltip();
}
void safely_close_game_menu() { should_close_game_menu = true; }
void reset_game_ui_screen() { close_game_menu(); }
void set_game_ui_screen(BaseGuiScreen *s) { cur_game_screen = s; }
void open_game_menu() { open_screen_by_id(SCREEN_GAME_MENU); }
// The menu's music comes back with it.
void open_main_menu()
{
    open_screen_by_id(SCREEN_MAIN_MENU);
    play_sound_event(SE_MAIN_MENU);
}
void open_cheat_menu() { open_screen_by_id(SCREEN_CHEAT_MENU); }
// After a portal's warp the universe mode enters the portal's world at once, without the map.
void open_universe_gui()
{
    const int through_portal = take_portal_destination();
    if (through_portal >= 0)
    {
        close_game_menu();
        enter_universe_world(through_portal);
        return;
    }
    open_screen_by_id(SCREEN_UNIVERSE);
    play_sound_event(SE_UNIVERSE_MAP);
}
// A swap closes the screens: the menu modes open theirs again, so the game stays usable.
void update_game_menu(float dt)
{
    if (!cur_game_screen && !should_close_game_menu)
    {
        if (main_menu_mode && cur_game_mode == main_menu_mode)
            open_screen_by_id(SCREEN_MAIN_MENU);
        else if (game_menu_mode && cur_game_mode == game_menu_mode)
            open_screen_by_id(SCREEN_GAME_MENU);
        else if (universe_mode && cur_game_mode == universe_mode)
            open_screen_by_id(SCREEN_UNIVERSE);
    }
    update_menu_screen(dt);
}
void draw_game_menu(float t) { draw_menu_screen(t); }
void set_world_icon_params() {}

} // namespace gom
