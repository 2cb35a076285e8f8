// A small game-object module for the linking tests: every module function as a no-op, three classes,
// one screen, and switches that make it a faulty module.
#include <string.h>

#include "game/moduleApi.h"

#ifndef GAMEMOD_TAG
#define GAMEMOD_TAG "?"
#endif

namespace
{
class TestGameObj : public GameObjBase
{
public:
    const char *getClassName() override { return "GameObj " GAMEMOD_TAG; }
};

class TestPlayer : public TestGameObj
{
public:
    const char *getClassName() override { return "Player " GAMEMOD_TAG; }
    vec4f getPos() override { return vec4f(1, 2, 3, 0); }
};

class TestTree : public TestGameObj
{
public:
    const char *getClassName() override { return "TreeObject " GAMEMOD_TAG; }
};

class TestScreen : public BaseGuiScreen
{
public:
    int *destroyed;
    explicit TestScreen(int *d) : destroyed(d) {}
    // Queued: the program deletes it while the module is still loaded.
    void destroy() override
    {
        ++*destroyed;
        queue_destruction(this);
    }
};

// GUI objects whose code lives in this module: an element class, a selector and a behaviour.
class TestElement : public GuiElement
{
public:
    bool isHidden() override { return false; }
};

class TestSelector : public GuiSelector
{
public:
    bool matches(GuiElement *) override { return true; }
    int specificity() override { return 1; }
};

int presses = 0;

class TestPressBehavior : public NewGuiEventHandler
{
public:
    TestPressBehavior() : NewGuiEventHandler(GUI_EVENT_BUTTON_DOWN) {}
    int handle(NewGuiEvent &, GuiElement *, int) override
    {
        ++presses;
        return GUI_HANDLED;
    }
} press_behavior;

const char press_name[] = "test_press";

int class_count = NUM_GAMEOBJ_VTABLES;
bool has_link_gui = true;
int link_gui_calls = 0;
int screens_destroyed = 0;

void noop() {}

BaseGuiScreen *create_tooltip() { return new TestScreen(&screens_destroyed); }

void link_gui()
{
    ++link_gui_calls, tooltip_screen_Class::createScreen = create_tooltip;
    register_behavior(&press_behavior, press_name);
    common_style.addSheet(new TestSelector, new GuiProperty<float>(4, 1.f));
}

const char *const func_names[] = {
#define NAME_F(name, result, params) #name,
#define NAME_O(name) #name,
    GAMEOBJ_FUNCS(NAME_F, NAME_O)
#undef NAME_F
#undef NAME_O
};

template <class T>
void *class_table_of()
{
    T probe;
    return *reinterpret_cast<void **>(&probe);
}

// Entries 1-3 are real classes; the rest stand for classes this module does not build.
char other_classes[NUM_GAMEOBJ_VTABLES];
void *vtables[NUM_GAMEOBJ_VTABLES];
} // namespace

GAMEOBJ_EXPORT void *get_gameobj_func_by_name(const char *name)
{
    if (strcmp(name, "link_gui") == 0)
        return has_link_gui ? (void *)link_gui : nullptr;
#ifdef GAMEMOD_LACKING
    if (strcmp(name, GAMEMOD_LACKING) == 0)
        return nullptr;
#endif
    for (const char *n : func_names)
        if (strcmp(n, name) == 0)
            return (void *)noop;
    return nullptr;
}

GAMEOBJ_EXPORT void *const *get_gameobj_vtables(int *count)
{
    for (int i = 0; i < NUM_GAMEOBJ_VTABLES; i++)
        vtables[i] = &other_classes[i];
    vtables[1] = class_table_of<TestGameObj>();
    vtables[2] = class_table_of<TestPlayer>();
    vtables[3] = class_table_of<TestTree>();
    *count = class_count;
    return vtables;
}

// Test controls.
GAMEOBJ_EXPORT void test_module_set(int classCount, bool linkGui)
{
    class_count = classCount;
    has_link_gui = linkGui;
}
GAMEOBJ_EXPORT int test_module_link_gui_calls() { return link_gui_calls; }
GAMEOBJ_EXPORT int test_module_screens_destroyed() { return screens_destroyed; }
// kind: 1 GameObj, 2 Player (also in Player_list), 3 TreeObject (also in TreeObject_list).
GAMEOBJ_EXPORT BaseObject *test_module_new_object(int kind)
{
    TestGameObj *o = kind == 2 ? new TestPlayer : kind == 3 ? (TestGameObj *)new TestTree : new TestGameObj;
    GameObj_list.append((GameObj *)o);
    if (kind == 2)
        Player_list.append((Player *)o);
    if (kind == 3)
        TreeObject_list.append((TreeObject *)o);
    return o;
}

// The tooltip screen open with a root and a pressable button of this module's classes.
GAMEOBJ_EXPORT BaseGuiScreen *test_module_open_screen()
{
    BaseGuiScreen *s = tooltip_screen = tooltip_screen_Class::createScreen();
    s->style = &common_style;
    s->root = new TestElement;
    s->root->rect = vec4f(0, 0, 800, 600);
    s->root->addBehavior("solid_box");
    TestElement *button = new TestElement;
    button->rect = vec4f(100, 100, 200, 150);
    s->root->addChild(button);
    button->addBehavior("solid_box");
    button->addBehavior(press_name);
    button->addBehavior("button");
    s->restyle();
    return s;
}
GAMEOBJ_EXPORT NewGuiEventHandler *test_module_behavior() { return &press_behavior; }
GAMEOBJ_EXPORT int test_module_presses() { return presses; }
