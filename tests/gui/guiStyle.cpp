// Style resolution, own state, transitions and animators, computed styles, and the destroy queue.
#include "guiFixture.h"

#include "support/deathTest.h"

using namespace gd_test;

namespace
{

// Matches elements whose name starts with its tag; counts its calls.
struct TagSelector : GuiSelector
{
    std::string tag;
    int spec;
    // Optional counter owned by the test. It must outlive the style, since matches() writes
    // through it.
    int *calls;
    TagSelector(std::string t, int s, int *c = nullptr) : tag(std::move(t)), spec(s), calls(c) {}
    bool matches(GuiElement *e) override
    {
        // Counted before the name is compared, so refused elements count too.
        // CleanSubtreesAreNotResolved needs this: "root" does not start with "e" but is still one
        // of its four calls.
        if (calls)
            ++*calls;
        // Searching backwards from position 0 can only find the tag at the very start, so this is
        // a prefix test: "e" takes "e1" and "e_a". The cast requires every element in a styled
        // tree to be a TestElement.
        return static_cast<TestElement *>(e)->name.rfind(tag, 0) == 0;
    }
    int specificity() override { return spec; }
};

// A chain built in order (the head is the first property).
struct Chain
{
    // tail is the address of the link to fill next: head while the chain is empty, then the last
    // property's next. A copied Chain would still point into the original, so chains are built in
    // one expression and only head is taken out. There is no destructor, so the properties outlive
    // the temporary.
    BaseGuiProperty *head = nullptr, **tail = &head;
    Chain &add(BaseGuiProperty *p)
    {
        *tail = p;
        tail = &p->next;
        return *this;
    }
    Chain &f(int slot, float v) { return add(new GuiProperty<float>(slot, v)); }
    Chain &b(int slot, bool v) { return add(new GuiProperty<bool>(slot, v)); }
    // The colour is written as alpha, red, green, blue from the top byte down: 0xff102030 computes
    // to x = 0x10 / 255, z = 0x30 / 255 and w = 1.
    Chain &c(int slot, unsigned v) { return add(new GuiProperty<D3dColor>(slot, D3dColor(v))); }
};

// Computes the whole style afresh on each call, so it shows the element's state at that moment. A
// float property fills the whole vector, so x alone is enough.
float slot_float(GuiElement *e, int s)
{
    GuiComputedStyle cs;
    e->computeStyle(cs);
    return cs.v[s].x();
}

// Animators that record their life in the log.
inline int animators_alive = 0;
// The constructor and destructor keep animators_alive equal to the number of existing animators,
// which lets the tests see both leaks and replacements.
struct TestAnimator : GuiAnimator
{
    TestAnimator() { ++animators_alive; }
    ~TestAnimator() override { --animators_alive; }
    // Logs only the red part of the starting value, scaled to 0..255 and rounded: 0 gives
    // "start:0" and 1 gives "start:255".
    void start(vec4f from) override { gui_log.push_back("start:" + std::to_string(int(from.x() * 255 + 0.5f))); }
    vec4f evaluate(vec4f v, float dt) override { return v + dt; }
};
struct TestTransition : GuiTransition
{
    // Gives a new animator for each slot asked for. Nothing here keeps the pointer; deleting the
    // element is expected to delete the animators it holds.
    GuiAnimator *createAnimator() override { return new TestAnimator; }
};

using GuiStyles = GuiTest;

TEST_F(GuiStyles, SheetResolution)
{
    const struct
    {
        const char *name;
        int specA, specB;
        // The value of the winning sheet: the first one added sets slot 4 to 1, the second to 2.
        float expect;
    } cases[] = {
        {"higher specificity wins, added first", 10, 5, 1},
        {"higher specificity wins, added last", 5, 10, 2},
        {"equal specificity: the later sheet wins", 7, 7, 2},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        GuiStyle style;
        style.addSheet(new TagSelector("e", c.specA), Chain().f(4, 1).head);
        style.addSheet(new TagSelector("e", c.specB), Chain().f(4, 2).head);
        // Specificity 99 would beat both other sheets, so a result of 3 would mean that the
        // selector's refusal was ignored.
        style.addSheet(new TagSelector("x", 99), Chain().f(4, 3).head); // does not match
        TestElement e("e1");
        // The element was never marked by hand, yet this call must resolve it: a new element
        // starts out needing a restyle.
        style.restyle(&e, false);
        EXPECT_FLOAT_EQ(slot_float(&e, 4), c.expect);
        EXPECT_FALSE(e.needsRestyle);
    }

    // Within one chain the later property wins; unset slots give their defaults.
    GuiStyle style;
    // Slot 4 is set twice in one chain: 1 is written first and 5 after it, so 5 stays.
    style.addSheet(new TagSelector("e", 0), Chain().f(4, 1).f(4, 5).c(3, 0xff102030).head);
    TestElement e("e1");
    style.restyle(&e, false);
    GuiComputedStyle cs;
    e.computeStyle(cs);
    EXPECT_FLOAT_EQ(cs.v[4].x(), 5);
    EXPECT_FLOAT_EQ(cs.v[4].w(), 5);
    EXPECT_FLOAT_EQ(cs.v[3].x(), 0x10 / 255.f);
    EXPECT_FLOAT_EQ(cs.v[3].z(), 0x30 / 255.f);
    EXPECT_FLOAT_EQ(cs.v[3].w(), 1);
}

TEST_F(GuiStyles, ComputedStyleDefaults)
{
    // No style is ever applied to this element, so everything read below comes from the defaults
    // that computeStyle fills in.
    TestElement e("e");
    GuiComputedStyle cs;
    e.computeStyle(cs);
    const struct
    {
        int slot;
        float x, w;
    } cases[] = {
        {3, 0, 0x44 / 255.f}, {4, 0, 0}, {10, 0, 0}, {11, 30, 30}, {12, 1, 1},
        {20, 10, 10},         {29, 0, 0}, {32, 100, 100}, {0, 0, 0}, {23, 0, 0},
    };
    for (const auto &c : cases)
    {
        EXPECT_FLOAT_EQ(cs.v[c.slot].x(), c.x) << c.slot;
        // x and w together tell the two kinds of default apart: a number repeats in both, as 30
        // does for slot 11, while slot 3 has red 0 and alpha 0x44 / 255.
        EXPECT_FLOAT_EQ(cs.v[c.slot].w(), c.w) << c.slot;
    }
    EXPECT_EQ(e.getMaximum(), 1.0);
    EXPECT_EQ(e.getValue(), 0.0);
    EXPECT_FALSE(e.getChecked());
}

TEST_F(GuiStyles, OwnStateWinsAndSettersMark)
{
    GuiStyle style;
    // The sheet contradicts the hover state that the child sets for itself below, and also sets
    // pressed, which the child has not touched.
    style.addSheet(new TagSelector("c", 100), Chain().b(GUI_SLOT_HOVER, false).b(GUI_SLOT_PRESSED, true).head);
    TestElement parent("p");
    TestElement *child = new TestElement("c1");
    parent.addChild(child);
    // Has to come before the restyle: it makes hover the child's own, and only then is the sheet's
    // false kept out.
    child->setHover(true);
    style.restyle(&parent, true);
    EXPECT_TRUE(child->getHover());   // own state is not overridden
    EXPECT_TRUE(child->getPressed()); // the sheet still sets what is not own
    EXPECT_FALSE(child->needsRestyle || parent.needsRestyle);

    // The rows run in order on the same child and each starts from the state the last one left.
    // Hover goes true, false, true. Pressed is already true from the sheet, but setting it still
    // counts as a change because the child did not own it. The second margins row is quiet only
    // because the first has stored the same vector.
    const struct
    {
        const char *name;
        std::function<void()> set;
        bool childMarked, parentMarked;
    } cases[] = {
        {"same own value", [&] { child->setHover(true); }, false, false},
        {"new value", [&] { child->setHover(false); }, true, true},
        {"new value without restyle", [&] { child->setHover(true, true); }, false, false},
        {"a first own value equal to the sheet's", [&] { child->setPressed(true); }, true, true},
        {"value", [&] { child->setValue(0.5); }, true, true},
        {"margins", [&] { child->setMargins(vec4f(1, 2, 3, 4)); }, true, true},
        {"same margins", [&] { child->setMargins(vec4f(1, 2, 3, 4)); }, false, false},
    };
    for (const auto &c : cases)
    {
        // Both marks are cleared for each row, otherwise a mark left by an earlier row would pass
        // for an effect of this one.
        child->needsRestyle = parent.needsRestyle = false;
        c.set();
        EXPECT_EQ(child->needsRestyle, c.childMarked) << c.name;
        EXPECT_EQ(parent.needsRestyle, c.parentMarked) << c.name;
    }
    EXPECT_TRUE(child->getHover());
    EXPECT_EQ(child->getValue(), 0.5);
}

TEST_F(GuiStyles, CleanSubtreesAreNotResolved)
{
    int calls = 0;
    GuiStyle style;
    style.addSheet(new TagSelector("e", 1, &calls), Chain().f(4, 1).head);
    TestElement root("root");
    TestElement *a = new TestElement("e_a"), *b = new TestElement("e_b"), *a1 = new TestElement("e_a1");
    root.addChild(a);
    root.addChild(b);
    a->addChild(a1);
    style.restyle(&root, false);
    // One sheet asks its selector once per element: root, e_a, e_b and e_a1.
    EXPECT_EQ(calls, 4);

    calls = 0;
    style.restyle(&root, false);
    EXPECT_EQ(calls, 0);

    // A marked element is resolved with its whole subtree, nothing else.
    a->setPressed(true, true);
    // The setter above was told not to mark, so this is the only mark in the tree. Had the parent
    // been marked as well, root and e_b would be resolved too and the count would be 4.
    a->needsRestyle = true;
    style.restyle(&root, false);
    // e_a and its child e_a1. The child is resolved without a mark of its own, and the walk gets
    // to e_a although root is unmarked.
    EXPECT_EQ(calls, 2);
}

TEST_F(GuiStyles, TransitionsStartAnimatorsOnlyWhenSlotsChange)
{
    TestTransition fade;
    // Zero ends the list, so each byte holds the slot number plus one; otherwise slot 0 could not
    // be written.
    static const char slot3[] = {4, 0};            // byte 4 names slot 3
    static const char slot0and3[] = {1, 4, 11, 0}; // slot 0 never animates; slot 10 has no change but animates
    const struct
    {
        const char *name;
        const char *slots;
        int animators;
    } cases[] = {
        {"one slot", slot3, 1},
        {"slot 0 has no effect", slot0and3, 2},
        {"an empty list names every animated slot", "", 21},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        GuiStyle style;
        style.addSheet(new TagSelector("e", 1), Chain().c(3, 0xff000000).add(new GuiTransitionProperty(&fade, c.slots)).head);
        style.addSheet(new TagSelector("e_hot", 2), Chain().c(3, 0x80ffffff).head);
        TestElement *e = new TestElement("e");
        // Drops the previous row's entries, so that gui_log[0] below is the first animator started
        // in this row.
        gui_log.clear();
        style.restyle(e, false);
        // Slot 3 changes from the default alpha 0x44 to 0xff, and that one change starts an
        // animator on each listed slot that can animate. For the bytes 1, 4, 11 those are slots 3
        // and 10, hence two.
        EXPECT_EQ(animators_alive, c.animators);
        // Started from the value before the restyle: the default colour's red 0 for slot 3.
        EXPECT_EQ(gui_log.empty() ? "" : gui_log[0], "start:0");
        GuiAnimator *first = e->animators[3];
        ASSERT_NE(first, nullptr);

        // A restyle that changes nothing keeps the running animators.
        e->needsRestyle = true;
        style.restyle(e, false);
        EXPECT_EQ(e->animators[3], first);
        EXPECT_EQ(animators_alive, c.animators);
        delete e;
        // Deleting the element has to take its animators with it. The next row's count also relies
        // on starting from zero.
        EXPECT_EQ(animators_alive, 0);
    }

    // A change replaces every animator, starting new ones from the old computed values.
    GuiStyle style;
    style.addSheet(new TagSelector("e", 1), Chain().c(3, 0xff000000).add(new GuiTransitionProperty(&fade, slot3)).head);
    TestElement e("e");
    style.restyle(&e, false);
    e.animators[5] = new TestAnimator; // a stray animator on an untransitioned slot goes too
    // Only slot 4 changes here, from 0 to 9, and the transition does not list it. Slot 3 keeps its
    // colour but still gets a new animator.
    style.addSheet(new TagSelector("e", 2), Chain().f(4, 9).head);
    e.needsRestyle = true;
    gui_log.clear();
    style.restyle(&e, false);
    EXPECT_NE(e.animators[3], nullptr);
    EXPECT_EQ(e.animators[5], nullptr);
    // The old animator of slot 3 and the stray one are gone, leaving just the new one.
    EXPECT_EQ(animators_alive, 1);
    EXPECT_EQ(joined_log(), "start:0"); // slot 3's computed red before was 0 (0xff000000)
}

TEST_F(GuiStyles, TransitionBytesOutsideTheSlotsAreFatal)
{
    static TestTransition fade;
    // 34 would name slot 33, just over the limit. char(200) is -56 where char is signed and 200
    // where it is not, so one half of the assertion fails either way. The valid 4 before it shows
    // that checking goes on past the first byte.
    static const char bad34[] = {34, 0}, badHigh[] = {4, char(200), 0};
    for (const char *bytes : {bad34, badHigh})
        EXPECT_FATAL(
            {
                GuiStyle style;
                style.addSheet(new TagSelector("e", 1), Chain().add(new GuiTransitionProperty(&fade, bytes)).head);
                TestElement e("e");
                style.restyle(&e, false);
            },
            failed_assert("gui/guiRuntime.cpp", "*s>0 && *s<=NUM_GUI_PROPS"));
}

// Restyling applies the chain in order. The behaviour list comes first, so attaching the check box
// makes pressed, hover and checked the element's own before the checked property is reached, and
// that property then has no effect.
TEST_F(GuiStyles, SheetsAttachBehavioursAndTheirStateIsKept)
{
    GuiStyle style;
    // "nosuch" is skipped; the check box's checked state becomes own while the sheet is applied.
    style.addSheet(new TagSelector("box", 1),
                   Chain().add(new GuiBehaviorListProperty("solid_box\0nosuch\0checkbox\0")).b(GUI_SLOT_CHECKED, true).head);
    TestElement parent("p");
    TestElement *box = new TestElement("box");
    parent.addChild(box);
    style.restyle(&parent, true);
    ASSERT_EQ(box->behaviors.count, 2);
    // Behaviours are attached by address: the element points at the shared handler object instead
    // of holding a copy.
    EXPECT_EQ(box->behaviors[0], &gui_hittest_box_handler);
    EXPECT_EQ(box->behaviors[1], &checkbox_behavior);
    EXPECT_EQ(box->eventMask, 0x4f2);
    // Pressed, hover and checked set by attach are in the slots as the element's own.
    for (int s : {GUI_SLOT_PRESSED, GUI_SLOT_HOVER, GUI_SLOT_CHECKED})
        EXPECT_TRUE(box->ownsSlot(s)) << s;
    EXPECT_FALSE(box->getChecked());

    // The sheet no longer decides the checked state; a second restyle attaches nothing twice.
    box->needsRestyle = true;
    style.restyle(&parent, false);
    EXPECT_FALSE(box->getChecked());
    // The same list was applied again, and behaviours already present were left alone.
    EXPECT_EQ(box->behaviors.count, 2);
    EXPECT_FALSE(box->addBehavior("nosuch"));
}

TEST_F(GuiStyles, ClearingAStyleDeletesItsSelectorsAndProperties)
{
    // Static because a member function of a local class cannot use the automatic variables of the
    // enclosing function.
    static int deleted = 0;
    struct CountedSelector : TagSelector
    {
        CountedSelector() : TagSelector("e", 1) {}
        ~CountedSelector() override { ++deleted; }
    };
    common_style.addSheet(new CountedSelector, Chain().f(4, 1).f(6, 2).head);
    // A sheet may have no properties at all; it is still stored, and its selector is still deleted
    // with the style.
    common_style.addSheet(new CountedSelector, nullptr);
    EXPECT_EQ(common_style.sheets[1].specificity, 1);
    common_style.clear();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(common_style.sheets.count, 0);
}

/* ---------------- deferred destruction ---------------- */

using GuiDestroy = GuiTest;

struct LoggedScreen : BaseGuiScreen
{
    std::string name;
    std::function<void()> onDelete;
    explicit LoggedScreen(std::string n) : name(std::move(n)) {}
    ~LoggedScreen() override
    {
        // Logged before onDelete runs, so the log shows this deletion ahead of whatever the
        // callback causes.
        gui_log.push_back("delete " + name);
        if (onDelete)
            onDelete();
    }
};

struct LoggedElement : TestElement
{
    std::function<void()> onDelete;
    explicit LoggedElement(std::string n) : TestElement(std::move(n)) {}
    ~LoggedElement() override
    {
        // name belongs to the base class, which is destroyed after this body, so it can still be
        // read here.
        gui_log.push_back("delete " + name);
        if (onDelete)
            onDelete();
    }
};

TEST_F(GuiDestroy, QueueOrderDuplicatesAndItemsQueuedWhileDeleting)
{
    LoggedScreen *s1 = new LoggedScreen("s1"), *s2 = new LoggedScreen("s2"), *s3 = new LoggedScreen("s3");
    LoggedElement *e1 = new LoggedElement("e1"), *e2 = new LoggedElement("e2");
    // e1 queues e2 and s3 while it is deleted.
    e1->onDelete = [=] {
        queue_destruction(e2);
        queue_destruction(s3);
    };
    queue_destruction(e1);
    queue_destruction(s2);
    queue_destruction(s1);
    queue_destruction(s2);
    // The cast picks the overload, as a bare nullptr would fit both. Null is ignored by either
    // one.
    queue_destruction((BaseGuiScreen *)nullptr);
    queue_destruction((BaseGuiElement *)nullptr);
    destroy_queued_gui_elements();
    // Screens go first, in the order queued and with the second s2 dropped, then the elements. e2
    // joins the element queue while it is being worked through and is deleted in the same call; s3
    // arrives when the screens are already done and waits for the next call.
    EXPECT_EQ(joined_log(), "delete s2 delete s1 delete e1 delete e2");
    gui_log.clear();
    destroy_queued_gui_elements();
    EXPECT_EQ(joined_log(), "delete s3");
}

TEST_F(GuiDestroy, NothingIsDeletedTwice)
{
    // A queued element inside a queued screen, and a queued child of a queued element.
    int deleted = 0;
    LoggedScreen *screen = new LoggedScreen("screen");
    TestElement *root = add(nullptr, "root", vec4f());
    screen->root = root;
    TestElement *inScreen = add(root, "in", vec4f());
    TestElement *parent = add(nullptr, "parent", vec4f());
    TestElement *child = add(parent, "child", vec4f());
    for (TestElement *e : {root, inScreen, parent, child})
        e->deleted = &deleted;
    // Each inner element is queued ahead of its owner, so the owner's own deletion must not reach
    // it a second time. The four counted elements give exactly 4.
    queue_destruction(child);
    queue_destruction(inScreen);
    queue_destruction(screen);
    queue_destruction(parent);
    destroy_queued_gui_elements();
    EXPECT_EQ(deleted, 4);

    // A child deleted alone leaves its parent's list.
    TestElement *p = add(nullptr, "p", vec4f());
    TestElement *c = add(p, "c", vec4f());
    queue_destruction(c);
    destroy_queued_gui_elements();
    // A leftover entry would have p pointing at a freed element when it is deleted itself just
    // below.
    EXPECT_EQ(p->children.count, 0);
    delete p;
}

TEST_F(GuiDestroy, DeletedElementsLeaveNoPointerInAnyScreen)
{
    TestScreen a, b;
    a.root = add(nullptr, "root", vec4f(0, 0, 800, 600), {"solid_box"});
    TestElement *panel = add(a.root, "panel", vec4f(0, 0, 400, 300), {"solid_box"});
    TestElement *btn = add(panel, "btn", vec4f(100, 100, 200, 150), {"solid_box", "button"});
    a.hovered = btn;
    // Both pointers name the button while only its parent panel is queued, so the clearing has to
    // cover the whole subtree. Screen b has no root at all, so it also has to cover screens that
    // do not contain the element.
    a.captured = btn;
    b.hovered = panel; // another screen that saw the same element
    queue_destruction(panel);
    destroy_queued_gui_elements();
    EXPECT_EQ(a.hovered, nullptr);
    EXPECT_EQ(a.captured, nullptr);
    EXPECT_EQ(b.hovered, nullptr);
    EXPECT_EQ(a.root->children.count, 0);

    // The next input sends nothing to freed elements (AddressSanitizer would tell).
    push_inputs({move_to(150, 120, INPUT_MOD_LBUTTON), release()});
    a.processInput();
    // (150, 120) lay inside both the button and the panel. With those gone, the root is the only
    // solid box left under the pointer.
    EXPECT_STREQ(name_of(a.hovered), "root");
    queue_destruction(a.root);
    destroy_queued_gui_elements();
    EXPECT_EQ(a.root, nullptr);
}

TEST_F(GuiDestroy, ScreensRestyleAndLayOutTheirRoot)
{
    struct Measured : TestElement
    {
        vec4f got;
        float gotScale = 0;
        Measured() : TestElement("root") {}
        void layout(vec4f r, float s) override
        {
            got = r;
            gotScale = s;
            // The base call is what fills rect, which the last check reads.
            GuiElement::layout(r, s);
        }
    };
    // Declared before the screen, so it is destroyed after it and the screen's style pointer stays
    // valid throughout.
    GuiStyle style;
    style.addSheet(new TagSelector("root", 1), Chain().f(4, 7).head);
    TestScreen screen;
    Measured *root = new Measured;
    screen.root = root;
    screen.restyle();
    EXPECT_FLOAT_EQ(root->gotScale, 0.6f); // no style yet: laid out all the same
    screen.style = &style;
    screen.restyle();
    EXPECT_FLOAT_EQ(slot_float(root, 4), 7);
    // The size of the back buffer that the fixture sets in SetUp.
    EXPECT_FLOAT_EQ(root->got.z(), 800);
    EXPECT_FLOAT_EQ(root->got.w(), 600);
    EXPECT_FLOAT_EQ(root->rect.z(), 800);
}

} // namespace
