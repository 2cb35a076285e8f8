// The tooltip (a rounded box by the pointer, its text from the GUI's tooltip boxes or the world script), the
// short message in the middle of the screen, popups kept on the screen, and the radio and slider helpers.
#include "gameobj/gameobjLocal.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/universe.h"
#include "platform/input.h"
#include "render/d3d_render.h"
#include "render/distFont.h"
#include "render/uiPrim.h"
#include "terrain/worldScript.h"

namespace gom
{

// Transient display state: lost at a swap, which closes the screens anyway.
static char tooltip_text[sizeof(GuiText::text)];
static bool tooltip_shown = false;
static float tooltip_wait = 0.f, tooltip_alpha = 0.f;
static char message_text[160];
static float message_time = 0.f;

constexpr float tooltip_delay = 0.35f; // seconds under the pointer before it shows
constexpr float message_seconds = 3.f;

/* ---------------- tooltip ---------------- */

void build_tooltip(BaseGuiScreen *s)
{
    MenuElement *r = new_root(s);
    s->style = &tooltip_style;
    r->add(MENU_TOOLTIP | MENU_LEFT | MENU_HIDDEN, vec4f(0, 0, 0, 0), nullptr);
}

void init_tooltip()
{
    tooltip_text[0] = 0;
    tooltip_shown = false;
    tooltip_wait = tooltip_alpha = 0.f;
}

// The text is copied: callers pass their own buffers.
void show_tooltip(const char *text)
{
    if (!text || !text[0])
        return hide_tooltip();
    if (!tooltip_shown || strncmp(text, tooltip_text, sizeof(tooltip_text) - 1) != 0)
    {
        snprintf(tooltip_text, sizeof(tooltip_text), "%s", text);
        tooltip_wait = 0.f;
        tooltip_alpha = 0.f;
    }
    tooltip_shown = true;
}

void hide_tooltip() { tooltip_shown = false; }

// The tooltip screen's box holds the text and is hidden until the pointer has rested on it for a moment.
static MenuElement *tooltip_box()
{
    if (!tooltip_screen && tooltip_screen_Class::createScreen)
        tooltip_screen = tooltip_screen_Class::createScreen();
    if (!tooltip_screen || !tooltip_screen->root || tooltip_screen->root->children.count == 0)
        return nullptr;
    return static_cast<MenuElement *>(tooltip_screen->root->children[0]);
}

void update_tooltip(float dt)
{
    if (!(dt >= 0.f) || dt > 1.f)
        return;
    if (tooltip_shown)
    {
        tooltip_wait += dt;
        if (tooltip_wait >= tooltip_delay)
            tooltip_alpha = fminf(1.f, tooltip_alpha + dt * 6.f);
    }
    else
        tooltip_alpha = 0.f;
    if (!tooltip_shown && !tooltip_screen)
        return;
    if (MenuElement *box = tooltip_box())
    {
        if (strcmp(box->text, tooltip_text) != 0)
        {
            snprintf(box->text, sizeof(box->text), "%.255s", tooltip_text);
            box->needsRestyle = true;
        }
        box->alpha = tooltip_alpha;
        if (tooltip_shown && tooltip_alpha > 0.f)
            box->flags &= ~MENU_HIDDEN;
        else
            box->flags |= MENU_HIDDEN;
    }
}

vec4f place_popup(float x, float y, float w, float h)
{
    const float W = float(d3d_wd), H = float(d3d_ht), gap = 18.f * 0.001f * H;
    float x0 = x + gap, y0 = y + gap * 1.4f;
    if (x0 + w > W)
        x0 = x - gap - w; // to the left of the point
    if (y0 + h > H)
        y0 = y - gap - h; // above it
    x0 = fmaxf(0.f, fminf(x0, W - w));
    y0 = fmaxf(0.f, fminf(y0, H - h));
    return vec4f(x0, y0, x0 + w, y0 + h);
}

// The tooltip box sized to its text by the pointer, kept on the screen; queued into gui_batch.
void render_tooltip(float)
{
    if (!tooltip_screen || !tooltip_screen->root || tooltip_screen->root->children.count == 0 ||
        !default_font.ready() || default_font.size <= 0)
        return;
    auto *box = static_cast<MenuElement *>(tooltip_screen->root->children[0]);
    if (box->flags & MENU_HIDDEN)
        return;
    tooltip_screen->restyle();
    GuiComputedStyle st;
    box->computeStyle(st);
    const float u = 0.001f * float(d3d_ht), size = st.v[SLOT_SIZE].x() * u;
    const vec4f t = default_font.calcTextBox(box->text, -1, nullptr);
    const float k = size / float(default_font.size);
    const float w = (t.z() - t.x()) * k + 40.f * u, h = (t.w() - t.y()) * k + 34.f * u;
    float px = 0, py = 0;
    getMousePos(px, py);
    box->rect = box->innerRect = place_popup(px, py, w, h);
    box->scale = u;
    draw_menu_tree(box);
}

void set_tooltip_text(GuiElement *e, const char *text)
{
    if (!e || !text)
        return;
    GuiText t;
    snprintf(t.text, sizeof(t.text), "%s", text);
    auto *p = new GuiProperty<GuiText>(GUI_SLOT_TOOLTIP, t);
    p->next = e->ownProperties;
    e->ownProperties = p;
    e->slots[GUI_SLOT_TOOLTIP] = uintptr_t(p) | 1;
    e->needsRestyle = true;
    e->addBehavior(&tooltip_box_behavior);
}

/* ---------------- the screen message ---------------- */

void show_screen_message(const char *text)
{
    if (!text)
        return;
    snprintf(message_text, sizeof(message_text), "%s", text);
    message_time = text[0] ? message_seconds : 0.f;
}

void update_screen_message(float dt)
{
    if (dt > 0.f && dt < 1.f && message_time > 0.f)
        message_time = fmaxf(0.f, message_time - dt);
}

// A pill of dark glass in the bottom middle of the screen, fading over its last half second.
void draw_screen_message(float bottom)
{
    if (message_time <= 0.f || !message_text[0] || !default_font.ready() || default_font.size <= 0)
        return;
    const float a = fminf(1.f, message_time / 0.5f), u = 0.001f * float(d3d_ht), size = 30.f * u;
    const vec4f t = default_font.calcTextBox(message_text, -1, nullptr);
    const float w = (t.z() - t.x()) * size / float(default_font.size) + 60.f * u, h = 64.f * u;
    const float cx = 0.5f * float(d3d_wd), y0 = float(d3d_ht) - (bottom + 64.f) * u;
    auto fade = [a](uint32_t c) { return D3dColor((c & 0xFFFFFFu) | uint32_t(lroundf(float(c >> 24) * a)) << 24); };
    render_rounded_box(gui_batch, vec4f(cx - 0.5f * w, y0, cx + 0.5f * w, y0 + h), v_splat(0.5f * h),
                       fade(0xe0182030), 1.f, 0.f, 4.f * u, 2.f * u, fade(0x90000000), 14.f * u);
    default_font.renderText(gui_batch, vec4f(cx - 0.5f * w, y0, cx + 0.5f * w, y0 + h), 0, fade(0xffffe7a0), size,
                            message_text, -1, 0.f, 3.f, 4.f, 6.f, fade(0xa0000000));
}

/* ---------------- radios and sliders ---------------- */

void set_radio(GuiElement *group, int index)
{
    if (!group)
        return;
    int i = 0;
    for (BaseGuiElement *c : group->children)
    {
        GuiElement *g = static_cast<GuiElement *>(c);
        if (g->hasBehavior(&radio_button_behavior))
            g->setChecked(i++ == index);
    }
}

int get_radio(GuiElement *group)
{
    if (!group)
        return -1;
    int i = 0;
    for (BaseGuiElement *c : group->children)
    {
        GuiElement *g = static_cast<GuiElement *>(c);
        if (!g->hasBehavior(&radio_button_behavior))
            continue;
        if (g->getChecked())
            return i;
        i++;
    }
    return -1;
}

void set_slider(GuiElement *slider, float v)
{
    if (!slider || !std::isfinite(v))
        return;
    v = v < 0.f ? 0.f : v > 1.f ? 1.f : v;
    slider->setValue(double(v) * slider->getMaximum());
    NewGuiNotifyEvent changed(GUI_EVENT_NOTIFY, GUI_NOTIFY_VALUE_CHANGED);
    send_event(changed, slider, GUI_SEND_SINGLE);
}

/* ---------------- the universe's worlds ---------------- */

// worlds[index] of the universe, null when there is none.
static sqbind::SqObject world_entry(int index)
{
    sqbind::SqObject out;
    HSQUIRRELVM vm = get_world_script_vm();
    if (!vm || worlds.type() != OT_ARRAY || index < 0)
        return out;
    sqbind::StackGuard g(vm);
    worlds.push(vm);
    sq_pushinteger(vm, index);
    if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_TABLE)
        out.fromStack(vm, -1);
    return out;
}

static void copy_string(const char *text, char *out, int size) { snprintf(out, size_t(size), "%s", text ? text : ""); }

void universe_world_name(int index, char *out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    sqbind::SqObject w = world_entry(index);
    HSQUIRRELVM vm = get_world_script_vm();
    if (w.isNull() || !vm)
        return;
    sqbind::StackGuard g(vm);
    w.push(vm);
    sq_pushstring(vm, "name", -1);
    const SQChar *s = nullptr;
    if (SQ_SUCCEEDED(sq_get(vm, -2)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)))
        copy_string(s, out, size);
}

void world_tooltip_text(int index, char *out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    sqbind::SqObject w = world_entry(index);
    HSQUIRRELVM vm = get_world_script_vm();
    if (w.isNull() || !vm)
        return;
    sqbind::SqObject t = get_world_tooltip(w);
    if (t.type() != OT_STRING)
        return;
    sqbind::StackGuard g(vm);
    t.push(vm);
    const SQChar *s = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(vm, -1, &s)))
        copy_string(s, out, size);
}


// Entry i of the world script's context menu for world index, null when there is none.
static sqbind::SqObject world_menu_entry(int index, int i, HSQUIRRELVM vm)
{
    sqbind::SqObject out;
    sqbind::SqObject w = world_entry(index);
    if (w.isNull() || !vm || i < 0)
        return out;
    sqbind::SqObject menu = get_world_ctx_menu(w);
    if (menu.type() != OT_ARRAY)
        return out;
    sqbind::StackGuard g(vm);
    menu.push(vm);
    sq_pushinteger(vm, i);
    if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_TABLE)
        out.fromStack(vm, -1);
    return out;
}

// The value of key in table t pushed on the stack, false (nothing pushed) when absent.
static bool push_table_slot(HSQUIRRELVM vm, const sqbind::SqObject &t, const char *key)
{
    t.push(vm);
    sq_pushstring(vm, key, -1);
    if (SQ_SUCCEEDED(sq_get(vm, -2)))
    {
        sq_remove(vm, -2);
        return true;
    }
    sq_pop(vm, 1);
    return false;
}

int world_menu_texts(int index, char (*texts)[64], int max)
{
    HSQUIRRELVM vm = get_world_script_vm();
    int n = 0;
    for (int i = 0; n < max; i++)
    {
        sqbind::SqObject e = world_menu_entry(index, i, vm);
        if (e.isNull())
            break;
        sqbind::StackGuard g(vm);
        const SQChar *s = nullptr;
        if (push_table_slot(vm, e, "text") && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s[0])
            copy_string(s, texts[n++], 64);
        else
            break; // entries are shown in order: a broken one ends the list
    }
    return n;
}

void choose_world_menu_entry(int index, int i)
{
    HSQUIRRELVM vm = get_world_script_vm();
    sqbind::SqObject e = world_menu_entry(index, i, vm);
    if (e.isNull())
        return;
    sqbind::SqObject event;
    {
        sqbind::StackGuard g(vm);
        if (!push_table_slot(vm, e, "event"))
            return;
        event.fromStack(vm, -1);
    }
    // Travelling goes the way of the enter screen's button; any other event is the world script's own.
    SQInteger world = -1;
    if (event.type() == OT_TABLE)
    {
        sqbind::StackGuard g(vm);
        if (push_table_slot(vm, event, "world") && sq_gettype(vm, -1) == OT_INTEGER)
            sq_getinteger(vm, -1, &world);
    }
    if (world >= 0 && world < SQInteger(INT_MAX) && !world_entry(int(world)).isNull())
        enter_universe_world(int(world));
    else
        world_script_event(event);
}

} // namespace gom
