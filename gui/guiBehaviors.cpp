// The built-in behaviours: solid box hit testing, buttons, check boxes, radio buttons, tooltip boxes and
// the horizontal slider. Each keeps its per-element state in the element's slots.
#include <string.h>

#include "gui/guiRuntime.h"

// Turns routed GUI events into element state and listener calls. One instance of each behaviour
// serves all the elements that hold it, so nothing about a single element may be stored in the
// behaviour. Hit testing and tooltips walk the children themselves through send_event, while
// buttons and sliders work on the one element the event was sent to. The check box and the radio
// button reuse the press and hover handling of ButtonBehavior and replace only what a click does.
// Listeners run in the middle of handling, with the element still in use afterwards.
NewGuiHittestHandler gui_hittest_box_handler;
ButtonBehavior button_behavior;
CheckboxBehavior checkbox_behavior;
RadioButtonBehavior radio_button_behavior;
TooltipBoxBehavior tooltip_box_behavior;
HSliderBehavior h_slider_behavior;

void NewGuiEventHandler::attach(GuiElement *) {}
void NewGuiEventHandler::detach(GuiElement *) {}

// The left and top edges are outside, the right and bottom ones inside: a box from 10 to 20 takes
// x = 20 but not x = 10. Two boxes that share an edge therefore never both claim a point on it,
// and a box of no width holds nothing.
static bool rect_contains(vec4f r, float x, float y) { return r.x() < x && x <= r.z() && r.y() < y && y <= r.w(); }

static bool button_held(const InputEvent &in) { return (in.mods & (INPUT_MOD_LBUTTON | INPUT_MOD_RBUTTON)) != 0; }

static GuiElement *child_at(GuiElement *e, int i) { return static_cast<GuiElement *>(e->children[i]); }

/* ---------------- solid box ---------------- */

// Children before the parent, the first child in order winning; an element that holds the behaviour
// stops the search below it.
int NewGuiHittestHandler::handle(NewGuiEvent &event, GuiElement *e, int kind)
{
    if (!e || event.eventMask != GUI_EVENT_HITTEST || e->isHidden())
        return GUI_NOT_HANDLED;
    auto &ev = static_cast<NewGuiHittestEvent &>(event);
    for (int i = 0; i < e->children.count; i++)
        if (send_event(event, e->children[i], kind) == GUI_HANDLED)
            return GUI_HANDLED;
    if (contains(e, ev.x, ev.y))
    {
        // The answer travels back in the event; hit_test reads it from there.
        ev.hit = e;
        return GUI_HANDLED;
    }
    // The children were asked above, so this keeps send_event from walking them a second time. It
    // turns the value into "not handled" for the caller, and the search goes on with the next
    // sibling.
    return GUI_HANDLED_SKIP_CHILDREN;
}

bool NewGuiHittestHandler::contains(GuiElement *e, float x, float y) { return rect_contains(e->rect, x, y); }

/* ---------------- buttons ---------------- */

int ButtonBehavior::handle(NewGuiEvent &event, GuiElement *e, int)
{
    // Handled before the enabled test, so a disabled button also lets go of its state. The event
    // counts as not handled and travels on to other elements.
    if (event.eventMask == GUI_EVENT_RESET)
    {
        const bool wasPressed = e->getPressed();
        e->setPressed(false);
        e->setHover(false);
        if (wasPressed)
            gui_notify(e->releaseListeners);
        return GUI_NOT_HANDLED;
    }
    if (!e->isEnabled())
        return GUI_NOT_HANDLED;

    // This cast holds only for input events. A reset has left above; any other kind of event let
    // in by the behaviour's mask would be read as the wrong type.
    auto &ev = static_cast<NewGuiInputEvent &>(event);
    const bool before = e->getPressed();
    switch (event.eventMask)
    {
    case GUI_EVENT_ENTER:
        // The pointer can come back with the button still down after a drag off the element, which
        // then counts as pressed again.
        e->setPressed(button_held(ev.input));
        e->setHover(true);
        break;
    case GUI_EVENT_LEAVE:
        e->setPressed(false);
        e->setHover(false);
        break;
    case GUI_EVENT_BUTTON_DOWN:
        e->setPressed(true);
        break;
    case GUI_EVENT_BUTTON_UP:
    {
        const bool held = button_held(ev.input);
        // Gives e only when e itself answers hit tests and no child claims the point. With the
        // second mouse button still held there is no click yet.
        const bool over = hit_test(e, ev.input.x, ev.input.y) == e;
        e->setPressed(held);
        e->setHover(over);
        if (!held && over)
            click(e, ev);
        break;
    }
    default:
        break;
    }
    // Listeners hear only real changes, and a click is reported before the release that caused it.
    // The element is read here after the click listeners ran, so a listener must use
    // queue_destruction rather than delete it.
    const bool after = e->getPressed();
    if (after != before)
    {
        if (after)
            gui_notify(e->pressListeners);
        else
            gui_notify(e->releaseListeners);
    }
    return GUI_HANDLED;
}

void ButtonBehavior::attach(GuiElement *e)
{
    e->setPressed(false);
    e->setHover(false);
}

void ButtonBehavior::detach(GuiElement *e)
{
    const bool wasPressed = e->getPressed();
    e->setPressed(false);
    e->setHover(false);
    if (wasPressed)
        gui_notify(e->releaseListeners);
}

void ButtonBehavior::click(GuiElement *e, NewGuiInputEvent &ev)
{
    gui_notify(e->clickListeners, e, ev.input.key);
    gui_notify(e->toggleListeners, e->getChecked());
}

// The state a sheet or nothing gave it becomes the element's own, so sheets no longer change it.
static void keep_checked_state(GuiElement *e) { e->setChecked(e->getChecked()); }

void CheckboxBehavior::attach(GuiElement *e)
{
    ButtonBehavior::attach(e);
    keep_checked_state(e);
}

void CheckboxBehavior::click(GuiElement *e, NewGuiInputEvent &ev)
{
    // Flipped first, so the check, click and toggle listeners, called in that order, all see the
    // new state.
    e->setChecked(!e->getChecked());
    gui_notify(e->checkListeners, e->getChecked());
    ButtonBehavior::click(e, ev);
}

void RadioButtonBehavior::attach(GuiElement *e)
{
    ButtonBehavior::attach(e);
    keep_checked_state(e);
}

void RadioButtonBehavior::click(GuiElement *e, NewGuiInputEvent &ev)
{
    if (GuiElement *group = static_cast<GuiElement *>(e->parent))
    {
        // Two passes: the whole group has its final state before the first listener runs. Clicking
        // B among A, B and C sets false, true, false and then tells all three, changed or not.
        // Children without this behaviour are left alone.
        for (int i = 0; i < group->children.count; i++)
            if (GuiElement *c = child_at(group, i); c->hasBehavior(this))
                c->setChecked(c == e);
        for (int i = 0; i < group->children.count; i++)
            if (GuiElement *c = child_at(group, i); c->hasBehavior(this))
                gui_notify(c->checkListeners, c->getChecked());
    }
    gui_notify(e->clickListeners, e, ev.input.key);
    gui_notify(e->toggleListeners, e->getChecked());
}

/* ---------------- tooltip box ---------------- */

int TooltipBoxBehavior::handle(NewGuiEvent &event, GuiElement *e, int kind)
{
    if (!e || event.eventMask != GUI_EVENT_TOOLTIP || e->isHidden())
        return GUI_NOT_HANDLED;
    auto &ev = static_cast<NewGuiTooltipEvent &>(event);
    for (int i = 0; i < e->children.count; i++)
        if (send_event(event, e->children[i], kind) == GUI_HANDLED)
            return GUI_HANDLED;
    return show(e, ev.x, ev.y) ? GUI_HANDLED : GUI_HANDLED_SKIP_CHILDREN;
}

bool TooltipBoxBehavior::show(GuiElement *e, float x, float y)
{
    if (!rect_contains(e->rect, x, y))
        return false;
    // Text that fills its array without a terminator is cut, not overrun: an array of 8 bytes
    // would give 7 characters.
    char text[sizeof(GuiText::text)] = "";
    if (const BaseGuiProperty *p = e->getSlot(GUI_SLOT_TOOLTIP))
    {
        const char *t = static_cast<const GuiProperty<GuiText> *>(p)->value.text;
        size_t n = strnlen(t, sizeof(text) - 1);
        memcpy(text, t, n);
        text[n] = 0;
    }
    // A box without text still takes the event, so it hides the tooltip and also covers the text
    // of a box around it.
    if (text[0])
    {
        if (gui_tooltip_hooks.show)
            gui_tooltip_hooks.show(text);
    }
    else if (gui_tooltip_hooks.hide)
        gui_tooltip_hooks.hide();
    return true;
}

/* ---------------- horizontal slider ---------------- */

static GuiElement *slider_knob(GuiElement *slider)
{
    for (int i = 0; i < slider->children.count; i++)
        if (child_at(slider, i)->flags & GUI_FLAG_SLIDER_KNOB)
            return child_at(slider, i);
    return nullptr;
}

// NaN becomes 0.
static float clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

// The free length of the track: its width less the knob's.
static float track_span(GuiElement *slider, GuiElement *knob)
{
    // Zero or negative when the knob is as wide as the track or wider, so callers test it before
    // dividing.
    return (slider->innerRect.z() - slider->innerRect.x()) - (knob->rect.z() - knob->rect.x());
}

void HSliderBehavior::updateKnob(GuiElement *slider, float v)
{
    GuiElement *knob = slider_knob(slider);
    if (!knob)
        return;
    const float tw = track_span(slider, knob);
    // Before the first layout (no scale) or with no room to move there is nowhere to put the knob.
    if (!(tw > 0.f) || !(slider->scale > 0.f))
        return;
    v = clamp01(v);
    const vec4f c = knob->getAnimatedMargins();
    // Pixels become margin units through the scale: with 180 pixels free, v = 0.25 and scale 1.5,
    // the left margin is 45 / 1.5 = 30 and the right one 135 / 1.5 = 90. Top and bottom stay.
    knob->setMargins(vec4f(v * tw / slider->scale, c.y(), (tw - v * tw) / slider->scale, c.w()));
}

int HSliderBehavior::handle(NewGuiEvent &event, GuiElement *e, int)
{
    if (event.eventMask == GUI_EVENT_NOTIFY)
    {
        if (static_cast<NewGuiNotifyEvent &>(event).subCode != GUI_NOTIFY_VALUE_CHANGED)
            return GUI_NOT_HANDLED;
        // A maximum of 0 would divide by zero, so it counts as 1.
        double maximum = e->getMaximum();
        if (maximum == 0.0)
            maximum = 1.0;
        updateKnob(e, float(e->getValue() / maximum));
        return GUI_HANDLED;
    }
    if (event.eventMask == GUI_EVENT_RESET)
    {
        e->setPressed(false);
        e->setHover(false);
        return GUI_NOT_HANDLED;
    }
    if (!e->isEnabled())
        return GUI_NOT_HANDLED;

    auto &ev = static_cast<NewGuiInputEvent &>(event);
    if (event.eventMask == GUI_EVENT_ENTER)
        e->setHover(true);
    else if (event.eventMask == GUI_EVENT_LEAVE)
        e->setHover(false);
    else
        e->setHover(hit_test(e, ev.input.x, ev.input.y) == e);

    // Any event with a button held moves the slider, a leave too, so a drag goes on outside the
    // box with the value pinned at the nearer end.
    if (!button_held(ev.input))
    {
        e->setPressed(false);
        return GUI_HANDLED;
    }
    e->setPressed(true);
    GuiElement *knob = slider_knob(e);
    if (!knob)
        return GUI_HANDLED;
    const float kw = knob->rect.z() - knob->rect.x();
    const float tw = track_span(e, knob);
    // Half the knob's width is taken off so the knob's middle follows the pointer. With the track
    // starting at 100, 180 pixels free and a knob of 20, a pointer at 200 gives (200 - 10 - 100) /
    // 180 = 0.5.
    const float v = tw > 0.f ? clamp01((ev.input.x - kw / 2 - e->innerRect.x()) / tw) : 0.f;
    const double value = double(v) * e->getMaximum();
    if (value != e->getValue())
    {
        e->setValue(value);
        gui_notify(e->valueListeners, e);
    }
    updateKnob(e, v);
    return GUI_HANDLED;
}

void HSliderBehavior::attach(GuiElement *e)
{
    e->setPressed(false);
    e->setHover(false);
}

void HSliderBehavior::detach(GuiElement *e) { attach(e); }
