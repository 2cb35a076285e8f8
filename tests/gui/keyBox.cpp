// The key box: keys and buttons taken over the box, refusals, hover and the reset event.
#include "guiFixture.h"

#include "gui/keyBox.h"

using namespace gd_test;

namespace
{

using KeyBox = GuiTest;

TEST_F(KeyBox, TakesKeysAndButtonsPressedOverIt)
{
    // Has to run before any element asks for "keybox" by name, so both tests here call it first.
    init_keybox_behavior();
    ASSERT_EQ(get_behavior("keybox"), &keybox_behavior);

    const struct
    {
        const char *name;
        int mask, type, key;
        // Pointer position against a box of 100 by 40 at the origin: (50, 20) is inside, (500, 20)
        // is to the right of it and (50, 90) below it.
        float x, y;
        bool enabled;
        // An enabled box answers 1 even for events it does not take, such as a key up or a press
        // elsewhere; a disabled one answers 0. The log tells taken from merely consumed: VK_UP is
        // 38, so a taken key reads "click:box:38".
        int result;
        const char *log;
    } cases[] = {
        {"key down over the box", GUI_EVENT_KEY, INPUT_KEY_DOWN, VK_UP, 50, 20, true, 1, "click:box:38"},
        {"key up is consumed, not taken", GUI_EVENT_KEY, INPUT_KEY_UP, VK_UP, 50, 20, true, 1, ""},
        {"key with the pointer elsewhere", GUI_EVENT_KEY, INPUT_KEY_DOWN, 'W', 500, 20, true, 1, ""},
        {"left button", GUI_EVENT_BUTTON_DOWN, INPUT_BUTTON_DOWN, 1, 50, 20, true, 1, "click:box:1"},
        {"right button", GUI_EVENT_BUTTON_DOWN, INPUT_BUTTON_DOWN, 2, 50, 20, true, 1, "click:box:2"},
        {"middle button", GUI_EVENT_BUTTON_DOWN, INPUT_BUTTON_DOWN, 4, 50, 20, true, 1, "click:box:4"},
        {"button elsewhere", GUI_EVENT_BUTTON_DOWN, INPUT_BUTTON_DOWN, 1, 50, 90, true, 1, ""},
        {"disabled", GUI_EVENT_KEY, INPUT_KEY_DOWN, VK_UP, 50, 20, false, 0, ""},
        {"disabled button", GUI_EVENT_BUTTON_DOWN, INPUT_BUTTON_DOWN, 1, 50, 20, false, 0, ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        TestElement *box = add(nullptr, "box", vec4f(0, 0, 100, 40), {"solid_box", "keybox"});
        log_listeners(box);
        box->enabled = c.enabled;
        gui_log.clear();
        InputEvent in = {c.type, c.key, 0, 0, 0, c.x, c.y};
        NewGuiInputEvent ev(c.mask, in);
        // The event goes straight to the box with no screen involved, so the position inside the
        // event is all that places the pointer.
        EXPECT_EQ(send_event(ev, box, GUI_SEND_SINGLE), c.result);
        EXPECT_EQ(joined_log(), c.log);
        delete box;
    }

    // Hover follows enter and leave; the reset event clears pressed and hover and is not consumed.
    TestElement *box = add(nullptr, "box", vec4f(0, 0, 100, 40), {"solid_box", "keybox"});
    EXPECT_EQ(box->eventMask, 0x4B6);
    InputEvent in = {INPUT_MOUSE_MOVE, 0, 0, 0, 0, 10, 10};
    // Both events wrap the same input at (10, 10), so only the mask tells entering from leaving.
    NewGuiInputEvent enter(GUI_EVENT_ENTER, in), leave(GUI_EVENT_LEAVE, in);
    EXPECT_EQ(send_event(enter, box, GUI_SEND_SINGLE), 1);
    EXPECT_TRUE(box->getHover());
    EXPECT_EQ(send_event(leave, box, GUI_SEND_SINGLE), 1);
    EXPECT_FALSE(box->getHover());
    box->setPressed(true);
    box->setHover(true);
    NewGuiNotifyEvent reset(GUI_EVENT_RESET, 0);
    EXPECT_EQ(send_event(reset, box, GUI_SEND_SINGLE), 0);
    EXPECT_FALSE(box->getPressed() || box->getHover());
    delete box;
}

TEST_F(KeyBox, AKeyTypedOverTheBoxOnAScreenReachesItsListener)
{
    init_keybox_behavior();
    TestScreen screen;
    TestElement *root = add(nullptr, "root", vec4f(0, 0, 800, 600), {"solid_box"});
    screen.root = root;
    TestElement *box = add(root, "box", vec4f(100, 100, 300, 140), {"solid_box", "keybox"});
    log_listeners(box);
    // The key events carry the position 0, 0, so the box is found through the move before them. By
    // the time 'W' arrives the pointer is at (600, 400), outside the box, and nothing is logged
    // for it.
    push_inputs({move_to(150, 120), key_down(VK_UP), key_up(VK_UP), move_to(600, 400), key_down('W')});
    screen.processInput();
    // The tooltip hook writes "hide" into the same log; those entries are removed so that only
    // listener calls are compared.
    gui_log.erase(std::remove(gui_log.begin(), gui_log.end(), "hide"), gui_log.end());
    EXPECT_EQ(joined_log(), "click:box:38");
}

} // namespace
