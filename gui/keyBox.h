// The key box: a behaviour that takes the next key or mouse button pressed over its element, for rebinding
// the player's controls.
#pragma once

#include "gui/guiRuntime.h"

// Tells the element's click listeners (element, key code) of a key-down or a button-down (1, 2 or 4)
// while the pointer is over the element; enter and leave set its hover state.
class KeyBoxBehavior : public NewGuiEventHandler
{
public:
    KeyBoxBehavior() : NewGuiEventHandler(0x4B4) {}
    int handle(NewGuiEvent &event, GuiElement *element, int kind) override;
    void attach(GuiElement *element) override;
    void detach(GuiElement *element) override;
};

extern KeyBoxBehavior keybox_behavior;

// Registers keybox_behavior as "keybox" (with the key bindings at start-up).
void init_keybox_behavior();
