// The key box behaviour.
#include "gui/keyBox.h"

// Turns key and button presses over an enabled element into click notifications that carry the
// pressed code, and keeps its hover state. The behaviour holds no per-element state, so one shared
// object serves every key box.
KeyBoxBehavior keybox_behavior;

void init_keybox_behavior() { register_behavior(&keybox_behavior, "keybox"); }

int KeyBoxBehavior::handle(NewGuiEvent &event, GuiElement *e, int)
{
    // Handled before the enabled test and the cast, so a disabled box also drops its hover;
    // unhandled lets later behaviours see the reset.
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
    else if ((event.eventMask == GUI_EVENT_KEY && ev.input.type == INPUT_KEY_DOWN) ||
             event.eventMask == GUI_EVENT_BUTTON_DOWN)
    {
        // A key event carries the last pointer position: the pointer must be over the box.
        if (hit_test(e, ev.input.x, ev.input.y) == e)
            gui_notify(e->clickListeners, e, ev.input.key);
    }
    return GUI_HANDLED;
}

void KeyBoxBehavior::attach(GuiElement *e)
{
    e->setPressed(false);
    e->setHover(false);
}

void KeyBoxBehavior::detach(GuiElement *e) { attach(e); }
