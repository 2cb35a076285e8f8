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
    void destroy() override
    {
        ++*destroyed;
        delete this;
    }
};

int class_count = NUM_GAMEOBJ_VTABLES;
bool has_link_gui = true;
int link_gui_calls = 0;
int screens_destroyed = 0;

void noop() {}

BaseGuiScreen *create_tooltip() { return new TestScreen(&screens_destroyed); }

void link_gui() { ++link_gui_calls, tooltip_screen_Class::createScreen = create_tooltip; }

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
