// Routing, hit testing, screen input with capture and hover, keys, tooltips and the built-in behaviours,
// driven by scripted input sequences through the platform queue.
#include "guiFixture.h"

#include "support/deathTest.h"

using namespace gd_test;

namespace
{

// root (whole screen, solid box) holding two buttons side by side.
struct ButtonScreen
{
    TestScreen screen;
    // Boxes are x0, y0, x1, y1. The tests use (150, 120) inside btn, (350, 120) inside btn2, and
    // (500, 400) or (700, 500) over nothing but the root.
    TestElement *root, *btn, *btn2;
    ButtonScreen()
    {
        root = add(nullptr, "root", vec4f(0, 0, 800, 600), {"solid_box"});
        btn = add(root, "btn", vec4f(100, 100, 200, 150), {"solid_box", "button"});
        btn2 = add(root, "btn2", vec4f(300, 100, 400, 150), {"solid_box", "button"});
        // The root gets no listeners, so a press that lands on it leaves no trace in the log.
        log_listeners(btn);
        log_listeners(btn2);
        screen.root = root;
    }
};

using GuiInput = GuiTest;

TEST_F(GuiInput, PointerSequencesGiveHoverCaptureAndListenerCalls)
{
    const struct
    {
        const char *name;
        std::initializer_list<Input> inputs;
        // Names of the elements left hovered and captured, "-" for none, and the listener calls in
        // order. Dragging off a pressed button logs a release and coming back logs a new press, so
        // that case has two pairs but a single click. The number after a click is the button's
        // code; the one after a toggle is the checked state, 0 for a plain button.
        const char *hovered, *captured, *log;
    } cases[] = {
        {"hover only", {move_to(150, 120)}, "btn", "-", ""},
        {"click", {move_to(150, 120), press(150, 120), release()}, "btn", "-",
         "press:btn click:btn:1 toggle:btn:0 release:btn"},
        {"press, move off, release: no click",
         {move_to(150, 120), press(150, 120), move_to(500, 400, INPUT_MOD_LBUTTON), release()}, "-", "-",
         "press:btn release:btn"},
        {"press, off, back on, release: click",
         {move_to(150, 120), press(150, 120), move_to(500, 400, INPUT_MOD_LBUTTON),
          move_to(150, 130, INPUT_MOD_LBUTTON), release()},
         "btn", "-", "press:btn release:btn press:btn click:btn:1 toggle:btn:0 release:btn"},
        {"held drag over another button leaves it alone",
         {move_to(150, 120), press(150, 120), move_to(350, 120, INPUT_MOD_LBUTTON)}, "-", "btn",
         "press:btn release:btn"},
        {"the right button clicks with its own code", {move_to(150, 120), press(150, 120, 2), release(2)}, "btn", "-",
         "press:btn click:btn:2 toggle:btn:0 release:btn"},
        {"a middle press does not hold the capture",
         {move_to(150, 120), press(150, 120, 4), move_to(350, 120, INPUT_MOD_MBUTTON)}, "btn", "-", "press:btn"},
        {"a drag from the root onto a button neither presses nor clicks it",
         {move_to(500, 400), press(500, 400), move_to(150, 120, INPUT_MOD_LBUTTON), release()}, "-", "-", ""},
        {"moving between buttons", {move_to(150, 120), move_to(350, 120), move_to(700, 500)}, "root", "-", ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so no hover or capture carries over.
        ButtonScreen s;
        gui_log.clear();
        // The whole sequence is queued first and then handled by one processInput call.
        push_inputs(c.inputs);
        s.screen.processInput();
        // With no tooltip under the pointer the query logs "hide". Those entries are taken out so
        // that the expected strings hold listener calls and nothing else.
        gui_log.erase(std::remove(gui_log.begin(), gui_log.end(), "hide"), gui_log.end());
        EXPECT_STREQ(name_of(s.screen.hovered), c.hovered);
        EXPECT_STREQ(name_of(s.screen.captured), c.captured);
        EXPECT_EQ(joined_log(), c.log);
        // Some cases end with a button still held, and that input must not reach the next one.
        clear_input();
    }
}

TEST_F(GuiInput, HoverStateFollowsThePointerAndResetStateLeaves)
{
    ButtonScreen s;
    push_inputs({move_to(150, 120)});
    s.screen.processInput();
    EXPECT_TRUE(s.btn->getHover());
    EXPECT_FALSE(s.btn2->getHover());
    // The hover change asks for new styles on the button and also on its ancestor.
    EXPECT_TRUE(s.btn->needsRestyle && s.root->needsRestyle);

    s.screen.resetState();
    EXPECT_EQ(s.screen.hovered, nullptr);
    EXPECT_EQ(s.screen.captured, nullptr);
    EXPECT_FALSE(s.btn->getHover());

    // A disabled button ignores the pointer.
    s.btn->enabled = false;
    // The same moves and presses that would click an enabled button. The one log entry left comes
    // from the tooltip query, with no press, click or release beside it.
    push_inputs({move_to(160, 120), press(160, 120), release()});
    gui_log.clear();
    s.screen.processInput();
    EXPECT_FALSE(s.btn->getHover());
    EXPECT_EQ(joined_log(), "hide");
}

TEST_F(GuiInput, HitTesting)
{
    TestElement *root = add(nullptr, "root", vec4f(0, 0, 800, 600), {"solid_box"});
    // Overlaps b between 200 and 300 on both axes, which makes the order of siblings decide at
    // (250, 250).
    TestElement *a = add(root, "a", vec4f(100, 100, 300, 300), {"solid_box"});
    add(root, "b", vec4f(200, 200, 400, 400), {"solid_box"});
    TestElement *hidden = add(root, "hidden", vec4f(500, 100, 700, 300), {"solid_box"});
    hidden->hidden = true;
    add(hidden, "inHidden", vec4f(550, 150, 600, 200), {"solid_box"});
    add(a, "inA", vec4f(110, 110, 150, 150), {"solid_box"});

    // Its child lies outside its box, so finding the child shows that an element without
    // behaviours does not limit the search to its own area.
    TestElement *bare = add(nullptr, "bare", vec4f(0, 0, 10, 10));
    add(bare, "bareChild", vec4f(20, 20, 40, 40), {"solid_box"});

    const struct
    {
        BaseGuiElement *root;
        float x, y;
        const char *hit;
    } cases[] = {
        {root, 250, 250, "a"},          // overlapping siblings: the first in order wins
        {root, 350, 350, "b"},
        {root, 120, 120, "inA"},        // children before their parent
        {root, 100, 120, "root"},       // x0 is outside the box
        {root, 300, 120, "a"},          // x1 is inside
        {root, 560, 160, "inHidden"},   // a hidden box does not stop the search of its children
        {root, 650, 250, "root"},
        {root, 900, 100, "-"},          // outside the root's box: no search below it
        {bare, 30, 30, "bareChild"},    // a root without behaviours searches its children
        {bare, 5, 5, "-"},
        {a, 250, 250, "a"},
        {nullptr, 1, 1, "-"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(name_of(hit_test(c.root, c.x, c.y)), c.hit) << c.x << "," << c.y;
    // Neither tree was given to a screen, so the test frees them itself.
    delete root;
    delete bare;
}

TEST_F(GuiInput, SendEventKinds)
{
    // outer > mid > inner, each with a recording behaviour; mid's answer varies.
    const struct
    {
        // What mid answers decides how far the event goes. On the capture and bubble paths a
        // nonzero answer ends the walk and is returned. In a subtree walk 1 ends it in the same
        // way, while 2 skips just mid's children: inner is left out, sib is still reached and the
        // result is 0.
        int kind, midResult;
        // Passes mid as the limit of the walk: capture then starts at mid instead of outer, and
        // bubbling ends there with mid still included.
        bool stopAtMid;
        // An entry holds the event's mask, the element's name and the kind of sending: k0 capture,
        // k1 bubble, k2 single, k3 subtree.
        const char *log;
        int result;
    } cases[] = {
        {GUI_SEND_CAPTURE, 0, false, "ev1:outer:k0 ev1:mid:k0 ev1:inner:k0", 0},
        {GUI_SEND_CAPTURE, 1, false, "ev1:outer:k0 ev1:mid:k0", 1},
        {GUI_SEND_CAPTURE, 0, true, "ev1:mid:k0 ev1:inner:k0", 0},
        {GUI_SEND_BUBBLE, 0, false, "ev1:inner:k1 ev1:mid:k1 ev1:outer:k1", 0},
        {GUI_SEND_BUBBLE, 2, false, "ev1:inner:k1 ev1:mid:k1", 2},
        {GUI_SEND_BUBBLE, 0, true, "ev1:inner:k1 ev1:mid:k1", 0},
        {GUI_SEND_SINGLE, 1, false, "ev1:inner:k2", 0},
        {GUI_SEND_SUBTREE, 0, false, "ev1:outer:k3 ev1:mid:k3 ev1:inner:k3 ev1:sib:k3", 0},
        {GUI_SEND_SUBTREE, 2, false, "ev1:outer:k3 ev1:mid:k3 ev1:sib:k3", 0},
        {GUI_SEND_SUBTREE, 1, false, "ev1:outer:k3 ev1:mid:k3", 1},
        {7, 1, false, "", 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mid " << c.midResult);
        // One object serves three elements at once. The elements are given the addresses of these
        // locals, so outer is deleted before they go out of scope.
        RecordingBehavior passes(GUI_EVENT_NOTIFY, 0), mid(GUI_EVENT_NOTIFY, c.midResult);
        TestElement *outer = add(nullptr, "outer", vec4f());
        TestElement *m = add(outer, "mid", vec4f());
        TestElement *inner = add(m, "inner", vec4f());
        TestElement *sib = add(outer, "sib", vec4f());
        outer->addBehavior(&passes);
        m->addBehavior(&mid);
        inner->addBehavior(&passes);
        sib->addBehavior(&passes);
        gui_log.clear();
        NewGuiNotifyEvent ev(GUI_EVENT_NOTIFY, 5);
        // A subtree walk goes down and has to start at the top; the other kinds take the target
        // and use the path between it and the root.
        BaseGuiElement *from = c.kind == GUI_SEND_SUBTREE ? outer : inner;
        EXPECT_EQ(send_event(ev, from, c.kind, c.stopAtMid ? m : nullptr), c.result);
        EXPECT_EQ(joined_log(), c.log);
        // An event outside the element's mask reaches nobody.
        gui_log.clear();
        NewGuiNotifyEvent other(GUI_EVENT_RESET, 0);
        send_event(other, outer, GUI_SEND_SUBTREE);
        EXPECT_EQ(joined_log(), "");
        delete outer;
    }
}

TEST_F(GuiInput, KeysBubbleToTheRootAndStopThere)
{
    // keysTaken sits on the element outside the screen's root: a key that bubbled too far would
    // show up in the log as an entry for outer.
    RecordingBehavior keysPass(GUI_EVENT_KEY, 0), keysTaken(GUI_EVENT_KEY, 1);
    // The screen's root sits inside an outer element that must never see the screen's keys.
    TestElement *outer = add(nullptr, "outer", vec4f(0, 0, 800, 600));
    outer->addBehavior(&keysTaken);
    TestElement *root = add(outer, "root", vec4f(0, 0, 800, 600), {"solid_box"});
    root->addBehavior(&keysPass);
    TestElement *panel = add(root, "panel", vec4f(0, 0, 400, 300));
    panel->addBehavior(&keysPass);
    add(panel, "btn", vec4f(100, 100, 200, 150), {"solid_box", "button"});
    TestElement *other = add(root, "other", vec4f(500, 0, 800, 300));
    other->addBehavior(&keysPass);
    TestScreen screen;
    screen.root = root;

    // The move comes first because keys go to the element under the pointer. The button records
    // nothing itself, so the log starts at panel, once for the key going down and once for it
    // coming up.
    push_inputs({move_to(150, 120), key_down('A'), key_up('A')});
    screen.processInput();
    gui_log.erase(std::remove(gui_log.begin(), gui_log.end(), "hide"), gui_log.end());
    EXPECT_EQ(joined_log(), "ev4:panel:k1 ev4:root:k1 ev4:panel:k1 ev4:root:k1");

    // Without a target the key goes to the root's whole subtree.
    gui_log.clear();
    NewGuiInputEvent ev;
    ev.input.type = INPUT_KEY_DOWN;
    // The walk begins at the screen's own root, so other is reached although the pointer is
    // elsewhere, and outer still is not.
    screen.processInputEvent(ev, nullptr);
    EXPECT_EQ(joined_log(), "ev4:root:k3 ev4:panel:k3 ev4:other:k3");

    // Leaves the screen without a pointer into the tree that the next line deletes.
    screen.root = nullptr;
    delete outer;
}

TEST_F(GuiInput, EventTypesMapToMasks)
{
    // A mask of 0xffff accepts all six kinds of event sent below, so the log shows which mask bit
    // and which way of sending each type is given.
    RecordingBehavior all(0xffff, 1);
    TestScreen screen;
    screen.root = add(nullptr, "root", vec4f(0, 0, 800, 600));
    screen.root->addBehavior(&all);
    // In the order of the expected log: both key types share mask 4 and bubble, while button down,
    // button up, move and wheel have masks 128, 64, 256 and 512 and go to the target alone.
    const int types[] = {INPUT_KEY_DOWN, INPUT_KEY_UP, INPUT_BUTTON_DOWN, INPUT_BUTTON_UP, INPUT_MOUSE_MOVE, INPUT_WHEEL};
    for (int t : types)
    {
        NewGuiInputEvent ev;
        ev.input.type = t;
        screen.processInputEvent(ev, screen.root);
    }
    EXPECT_EQ(joined_log(), "ev4:root:k1 ev4:root:k1 ev128:root:k2 ev64:root:k2 ev256:root:k2 ev512:root:k2");
    // The root answered its press as handled and still has the capture after the events that
    // followed.
    EXPECT_EQ(screen.captured, screen.root);

    // An unknown type ends in an assertion both without a target and with one.
    expect_fatal_cases({
        {"type 0", [&] { NewGuiInputEvent ev; ev.input.type = 0; screen.processInputEvent(ev, nullptr); },
         failed_assert("gui/guiRuntime.cpp", "unknown input event type")},
        {"type 7", [&] { NewGuiInputEvent ev; ev.input.type = 7; screen.processInputEvent(ev, screen.root); },
         failed_assert("gui/guiRuntime.cpp", "unknown input event type")},
    });
}

TEST_F(GuiInput, TooltipsShownAndHidden)
{
    // Builds the property by hand and points the slot at it with the lowest bit set as a tag, a
    // bit that is free because of the object's alignment. It replaces ownProperties instead of
    // chaining to it, so it suits an element that has no properties of its own yet.
    auto set_text = [](GuiElement *e, const char *t) {
        GuiText text = {};
        snprintf(text.text, sizeof(text.text), "%s", t);
        e->ownProperties = new GuiProperty<GuiText>(GUI_SLOT_TOOLTIP, text);
        e->slots[GUI_SLOT_TOOLTIP] = uintptr_t(e->ownProperties) | 1;
    };
    TestScreen screen;
    TestElement *root = add(nullptr, "root", vec4f(0, 0, 800, 600), {"solid_box"});
    screen.root = root;
    TestElement *panel = add(root, "panel", vec4f(0, 0, 400, 300), {"tooltip_box"});
    set_text(panel, "panel tip");
    TestElement *btn = add(panel, "btn", vec4f(100, 100, 200, 150), {"tooltip_box"});
    set_text(btn, "button tip");
    // Has the tooltip behaviour but no text, unlike an element without the behaviour, which would
    // let the query pass on to panel.
    add(panel, "blank", vec4f(250, 100, 300, 150), {"tooltip_box"});
    TestElement *hidden = add(panel, "hidden", vec4f(100, 200, 200, 250), {"tooltip_box"});
    set_text(hidden, "never");
    hidden->hidden = true;

    const struct
    {
        int x, y;
        const char *log;
    } cases[] = {
        {150, 120, "show:button tip"}, // the innermost box wins
        {50, 50, "show:panel tip"},
        {260, 120, "hide"},            // an empty text hides, and the query is answered
        {150, 220, "show:panel tip"},  // a hidden box is passed by
        {600, 500, "hide"},            // nobody answers
    };
    for (const auto &c : cases)
    {
        gui_log.clear();
        push_inputs({move_to(c.x, c.y)});
        screen.processInput();
        // The full log is compared, so a case that shows a tip must not also log a hide.
        EXPECT_EQ(joined_log(), c.log) << c.x << "," << c.y;
        clear_input();
    }
}

TEST_F(GuiInput, CheckBoxesAndRadioGroups)
{
    TestScreen screen;
    TestElement *root = add(nullptr, "root", vec4f(0, 0, 800, 600), {"solid_box"});
    screen.root = root;
    TestElement *box = add(root, "box", vec4f(10, 10, 50, 50), {"solid_box", "checkbox"});
    log_listeners(box);
    // Without a behaviour the group takes no hits itself; it is there to be the common parent that
    // ties the radio buttons together.
    TestElement *group = add(root, "group", vec4f(100, 0, 400, 100));
    TestElement *r[3];
    const char *names[] = {"r1", "r2", "r3"};
    for (int i = 0; i < 3; i++)
    {
        // The three stand side by side from x = 100, so a click at 250 meets r2 and one at 350
        // meets r3.
        r[i] = add(group, names[i], vec4f(100 + 100 * i, 0, 200 + 100 * i, 100), {"solid_box", "radio_button"});
        log_listeners(r[i]);
    }
    // A checkbox under the same parent, checked beforehand, to show that choosing a radio button
    // does not clear other kinds of children.
    TestElement *plain = add(group, "plain", vec4f(0, 0, 1, 1), {"checkbox"});
    plain->setChecked(true);
    EXPECT_TRUE(box->ownsSlot(GUI_SLOT_CHECKED)); // attach made the state its own

    auto click = [&](int x, int y) {
        gui_log.clear();
        // The final move takes the pointer off the element, so the next click enters it anew.
        push_inputs({move_to(x, y), press(x, y), release(), move_to(700, 500)});
        screen.processInput();
        clear_input();
        gui_log.erase(std::remove(gui_log.begin(), gui_log.end(), "hide"), gui_log.end());
        return joined_log();
    };
    // The checked state changes before the click listeners run, so they already see the new value,
    // and the toggle entry carries it as well.
    EXPECT_EQ(click(20, 20), "press:box check:box:1 click:box:1 toggle:box:1 release:box");
    EXPECT_TRUE(box->getChecked());
    EXPECT_EQ(click(20, 20), "press:box check:box:0 click:box:1 toggle:box:0 release:box");

    // Every radio button of the group is told its state in child order, 1 for the clicked one and
    // 0 for the others, even for r1, which was not checked before.
    EXPECT_EQ(click(250, 50), "press:r2 check:r1:0 check:r2:1 check:r3:0 click:r2:1 toggle:r2:1 release:r2");
    EXPECT_EQ(click(350, 50), "press:r3 check:r1:0 check:r2:0 check:r3:1 click:r3:1 toggle:r3:1 release:r3");
    EXPECT_FALSE(r[1]->getChecked());
    EXPECT_TRUE(plain->getChecked()); // not in the radio group

    // A radio button without a parent only tells its click and toggle listeners.
    TestElement *lone = add(nullptr, "lone", vec4f(0, 0, 10, 10), {"radio_button"});
    log_listeners(lone);
    gui_log.clear();
    NewGuiInputEvent ev;
    ev.input.key = 1;
    // Called directly and not through the screen, so no press or release is logged. The event's
    // key of 1 is what the click entry shows.
    radio_button_behavior.click(lone, ev);
    EXPECT_EQ(joined_log(), "click:lone:1 toggle:lone:0");
    delete lone;
}

TEST_F(GuiInput, ResetEventDropsPressedWithoutClick)
{
    ButtonScreen s;
    // Stops after the press, so the button is still held when the reset arrives.
    push_inputs({move_to(150, 120), press(150, 120)});
    s.screen.processInput();
    gui_log.clear();
    NewGuiNotifyEvent reset(GUI_EVENT_RESET, 0);
    // The result is 0 because the button does not claim the event; an answer of 1 would end the
    // subtree walk before elements further on were reset.
    EXPECT_EQ(send_event(reset, s.root, GUI_SEND_SUBTREE), 0);
    EXPECT_EQ(joined_log(), "release:btn");
    EXPECT_FALSE(s.btn->getPressed() || s.btn->getHover());
}

// Slider over a track from x 100 to 300 with a knob 20 wide: the knob's centre can travel 180 pixels.
struct Slider
{
    TestElement *slider, *knob;
    // The scale is pixels for each layout unit: at 0.5 the 180 pixels of travel are 360 units of
    // margin.
    explicit Slider(float trackWidth = 200, float scale = 0.5f)
    {
        slider = add(nullptr, "slider", vec4f(100, 0, 100 + trackWidth, 20), {"solid_box", "h_slider"});
        slider->scale = scale;
        knob = add(slider, "knob", vec4f(100, 0, 120, 20));
        // The flag marks this child as the part that the slider moves.
        knob->flags |= GUI_FLAG_SLIDER_KNOB;
        // The top and bottom margins of 3 and 4 must survive each placement, since dragging along
        // x may change just the left and right ones.
        knob->setMargins(vec4f(0, 3, 0, 4));
        log_listeners(slider);
    }
    ~Slider() { delete slider; }
    // Sends a move with the left button held straight to the slider, past the screen's hover and
    // capture, and returns the behaviour's answer.
    int drag(float x)
    {
        InputEvent in = {INPUT_MOUSE_MOVE, 0, INPUT_MOD_LBUTTON, 0, 0, x, 10};
        NewGuiInputEvent ev(GUI_EVENT_MOVE, in);
        return send_event(ev, slider, GUI_SEND_SINGLE);
    }
    void setMaximum(double m)
    {
        auto *p = new GuiProperty<double>(GUI_SLOT_MAXIMUM, m);
        // Chained in front of the properties the slider already has, so that those are kept.
        p->next = slider->ownProperties;
        slider->ownProperties = p;
        slider->slots[GUI_SLOT_MAXIMUM] = uintptr_t(p) | 1;
    }
};

TEST_F(GuiInput, SliderMapsThePointerToItsValue)
{
    const struct
    {
        float trackWidth, scale;
        double maximum;
        float x;
        double value;
        // At x = 155 the fraction is (155 - 110) / 180 = 0.25, as the knob's centre starts at 110.
        // A maximum of 10 gives the value 2.5, and the margins are 0.25 * 360 = 90 on the left and
        // 270 on the right. Positions beyond either end are clamped to 0 or 1.
        float left, right; // knob margins in layout units; -1: the knob was not placed
    } cases[] = {
        {200, 0.5f, 1, 110, 0, 0, 360},
        {200, 0.5f, 1, 200, 0.5, 180, 180},
        {200, 0.5f, 1, 20, 0, 0, 360},
        {200, 0.5f, 1, 900, 1, 360, 0},
        {200, 0.5f, 10, 155, 2.5, 90, 270},
        {200, 0.5f, 0, 200, 0, 180, 180}, // a maximum of 0 stores 0
        {20, 0.5f, 1, 200, 0, -1, -1},    // no room for the knob to move
        {200, 0.f, 1, 200, 0.5, -1, -1},  // not laid out yet
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "track " << c.trackWidth << " scale " << c.scale << " max " << c.maximum << " x " << c.x);
        Slider s(c.trackWidth, c.scale);
        // A maximum of 1 is left unset, so those cases also test the default.
        if (c.maximum != 1)
            s.setMaximum(c.maximum);
        gui_log.clear();
        // The move counts as handled even when there is no room for the knob or the value stays
        // the same.
        EXPECT_EQ(s.drag(c.x), GUI_HANDLED);
        EXPECT_DOUBLE_EQ(s.slider->getValue(), c.value);
        EXPECT_TRUE(s.slider->getPressed());
        // The slider starts at 0, so a drag that ends at 0 changes nothing and must not call the
        // value listener.
        EXPECT_EQ(joined_log(), c.value != 0 ? "value:slider" : "");
        vec4f m = s.knob->getAnimatedMargins();
        if (c.left < 0)
            EXPECT_EQ(m.x(), 0.f);
        else
        {
            EXPECT_FLOAT_EQ(m.x(), c.left);
            EXPECT_FLOAT_EQ(m.z(), c.right);
            EXPECT_EQ(m.y(), 3.f);
            EXPECT_EQ(m.w(), 4.f);
        }
    }
}

TEST_F(GuiInput, SliderFollowsItsValueOnNotify)
{
    const struct
    {
        double maximum, value;
        // The value divided by the maximum, times the 360 units of travel: 1 of 4 gives 90, and 3
        // of 1 is held at 360.
        float left;
    } cases[] = {
        {1, 0.25, 90}, {4, 1, 90}, {0, 0.25, 90}, // a maximum of 0 counts as 1
        {1, 3, 360},                              // clamped
    };
    for (const auto &c : cases)
    {
        Slider s;
        s.setMaximum(c.maximum);
        s.slider->setValue(c.value);
        // The knob is placed in answer to this notification; another code, such as the 2 below, is
        // returned as not handled.
        NewGuiNotifyEvent changed(GUI_EVENT_NOTIFY, GUI_NOTIFY_VALUE_CHANGED);
        EXPECT_EQ(send_event(changed, s.slider, GUI_SEND_SINGLE), GUI_HANDLED);
        EXPECT_FLOAT_EQ(s.knob->getAnimatedMargins().x(), c.left) << c.maximum << " " << c.value;
        NewGuiNotifyEvent other(GUI_EVENT_NOTIFY, 2);
        EXPECT_EQ(send_event(other, s.slider, GUI_SEND_SINGLE), GUI_NOT_HANDLED);
    }

    // Releasing ends the drag; a disabled slider ignores the pointer.
    Slider s;
    s.drag(200);
    // The button comes up at x = 200, still over the track, so the press ends while the hover
    // stays.
    InputEvent up = {INPUT_BUTTON_UP, 1, 0, 0, 0, 200, 10};
    NewGuiInputEvent ev(GUI_EVENT_BUTTON_UP, up);
    send_event(ev, s.slider, GUI_SEND_SINGLE);
    EXPECT_FALSE(s.slider->getPressed());
    EXPECT_TRUE(s.slider->getHover());
    s.slider->enabled = false;
    EXPECT_EQ(s.drag(250), GUI_NOT_HANDLED);
    // At 250 an enabled slider would have gone to 140 / 180, about 0.78; the 0.5 from the first
    // drag stays.
    EXPECT_DOUBLE_EQ(s.slider->getValue(), 0.5);
}

TEST_F(GuiInput, BehaviourRegistry)
{
    EXPECT_EQ(get_behavior("solid_box"), &gui_hittest_box_handler);
    EXPECT_EQ(get_behavior("button"), &button_behavior);
    EXPECT_EQ(get_behavior("checkbox"), &checkbox_behavior);
    EXPECT_EQ(get_behavior("radio_button"), &radio_button_behavior);
    EXPECT_EQ(get_behavior("tooltip_box"), &tooltip_box_behavior);
    EXPECT_EQ(get_behavior("h_slider"), &h_slider_behavior);
    // Names are compared with their case, and a null name is answered with null.
    EXPECT_EQ(get_behavior("Button"), nullptr);
    EXPECT_EQ(get_behavior(nullptr), nullptr);

    // The first registration of a name wins; the name is the registry's own copy.
    RecordingBehavior other(GUI_EVENT_KEY, 1);
    // The name is taken, so this leaves the built-in in place and adds no entry, which the count
    // at the end also shows.
    register_behavior(&other, "button");
    EXPECT_EQ(get_behavior("button"), &button_behavior);
    // The buffer is overwritten after the registration: a registry that kept the caller's pointer
    // would now know the behaviour as "gone".
    char name[16] = "mine";
    register_behavior(&other, name);
    strcpy(name, "gone");
    EXPECT_EQ(get_behavior("mine"), &other);
    EXPECT_EQ(get_behavior("gone"), nullptr);

    // Dropping what a library registered: the test program's own image holds `other`'s class table.
    EXPECT_EQ(unregister_behaviors_in_library(nullptr), 0);
    // The address of a function stands for the library it lies in. The seven dropped are the six
    // built-in behaviours and "mine", so this has to come after the lookups above.
    int dropped = unregister_behaviors_in_library((const void *)&get_behavior);
    EXPECT_EQ(dropped, 7);
    // With the entry gone, the registry no longer points at the local object when the test ends.
    EXPECT_EQ(get_behavior("mine"), nullptr);
}

} // namespace
