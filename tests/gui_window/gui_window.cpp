// A real click on a button and a key typed over a key box, from xdotool through the window, the input
// queue and a screen's input processing to the elements' listeners.
#include "window/windowFixture.h"

#include "gui/guiRuntime.h"
#include "gui/keyBox.h"

using namespace gd_test;

namespace
{

// Shared by both listeners and not cleared during the test, so its final size also shows that
// nothing was heard twice.
std::vector<std::string> heard;

struct ClickHeard : GuiClickListener
{
    std::string who;
    explicit ClickHeard(std::string w) : who(std::move(w)) {}
    void call(GuiElement *, int key) override { heard.push_back(who + ":" + std::to_string(key)); }
};

// A null parent leaves the element unattached, as the screen's root needs. A behavior that can't
// be added fails the test by name but still returns the element.
GuiElement *box(GuiElement *parent, vec4f rect, std::initializer_list<const char *> behaviors)
{
    GuiElement *e = new GuiElement;
    e->rect = e->innerRect = rect;
    if (parent)
        parent->addChild(e);
    for (const char *b : behaviors)
        EXPECT_TRUE(e->addBehavior(b)) << b;
    return e;
}

bool heard_of(const std::string &what)
{
    for (const std::string &h : heard)
        if (h == what)
            return true;
    return false;
}

TEST_F(WindowTest, RealClickAndKeyReachTheirListeners)
{
    // Both registrations come before the first box() call, which adds behaviors by name.
    register_std_behaviors();
    init_keybox_behavior();
    BaseGuiScreen *screen = new BaseGuiScreen;
    screen->root = (GuiElement *)box(nullptr, vec4f(0, 0, 320, 240), {"solid_box"});
    GuiElement *button = box(screen->root, vec4f(20, 20, 120, 60), {"solid_box", "button"});
    GuiElement *keys = box(screen->root, vec4f(150, 20, 300, 60), {"solid_box", "keybox"});
    gui_add_listener(button->clickListeners, (GuiClickListener *)new ClickHeard("button"));
    gui_add_listener(keys->clickListeners, (GuiClickListener *)new ClickHeard("keybox"));

    // The game's tick: messages, the screen's input, the end-of-tick clear.
    auto run_until = [&](const std::function<bool()> &cond) {
        // At most 5000 / 5 = 1000 ticks. The condition is checked after a whole tick, so at least
        // one always runs.
        for (int waited = 0; waited < 5000; waited += 5)
        {
            quit_seen |= !pump_window_messages();
            screen->processInput();
            clear_input();
            if (cond())
                return true;
            SDL_Delay(5);
        }
        return false;
    };

    ASSERT_TRUE(focus());
    // Window point (70, 40) lies inside the button's corners (20, 20) and (120, 60), clear of the
    // key box that starts at x = 150.
    ASSERT_EQ(sh("xdotool mousemove --sync --window " + xid + " 70 40 click 1"), 0);
    ASSERT_TRUE(run_until([] { return heard_of("button:1"); }));
    EXPECT_EQ(screen->hovered, button);
    EXPECT_EQ(screen->captured, nullptr);

    ASSERT_EQ(sh("xdotool mousemove --sync --window " + xid + " 200 40"), 0);
    // The key is sent only once the screen has processed the pointer's move.
    ASSERT_TRUE(run_until([&] { return screen->hovered == keys; }));
    ASSERT_EQ(sh("xdotool key Up"), 0);
    ASSERT_TRUE(run_until([] { return heard_of("keybox:38"); }));
    // One entry per listener: the click stayed off the key box and the key off the button.
    EXPECT_EQ(heard.size(), 2u);

    delete screen;
    close_gui_runtime();
}

} // namespace
