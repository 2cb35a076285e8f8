// Fakes for the GUI runtime tests: named elements with switchable hidden and enabled states, a screen, a
// listener log, scripted input events and tooltip hooks that record their calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/guiRuntime.h"
#include "platform/input.h"

extern int d3d_wd, d3d_ht;

namespace gd_test
{

// Everything the listeners, the tooltip hooks and the recording behaviours saw, in order.
inline std::vector<std::string> gui_log;

inline std::string joined_log()
{
    std::string s;
    for (const std::string &l : gui_log)
        s += (s.empty() ? "" : " ") + l;
    return s;
}

struct TestElement : GuiElement
{
    std::string name;
    bool hidden = false, enabled = true;
    int *deleted = nullptr; // counts deletions when set

    explicit TestElement(std::string n) : name(std::move(n)) {}
    ~TestElement() override
    {
        if (deleted)
            ++*deleted;
    }
    bool isHidden() override { return hidden; }
    bool isEnabled() override { return enabled; }
};

inline const char *name_of(BaseGuiElement *e) { return e ? static_cast<TestElement *>(e)->name.c_str() : "-"; }

struct NotifyLog : GuiNotifyListener
{
    std::string what;
    explicit NotifyLog(std::string w) : what(std::move(w)) {}
    void call() override { gui_log.push_back(what); }
};
struct StateLog : GuiStateListener
{
    std::string what;
    explicit StateLog(std::string w) : what(std::move(w)) {}
    void call(bool on) override { gui_log.push_back(what + ":" + (on ? "1" : "0")); }
};
struct ClickLog : GuiClickListener
{
    void call(GuiElement *e, int key) override { gui_log.push_back(std::string("click:") + name_of(e) + ":" + std::to_string(key)); }
};
struct ValueLog : GuiValueListener
{
    void call(GuiElement *e) override { gui_log.push_back(std::string("value:") + name_of(e)); }
};

// Logs every listener list of the element under its name.
inline void log_listeners(TestElement *e)
{
    gui_add_listener(e->pressListeners, (GuiNotifyListener *)new NotifyLog("press:" + e->name));
    gui_add_listener(e->releaseListeners, (GuiNotifyListener *)new NotifyLog("release:" + e->name));
    gui_add_listener(e->toggleListeners, (GuiStateListener *)new StateLog("toggle:" + e->name));
    gui_add_listener(e->checkListeners, (GuiStateListener *)new StateLog("check:" + e->name));
    gui_add_listener(e->clickListeners, (GuiClickListener *)new ClickLog);
    gui_add_listener(e->valueListeners, (GuiValueListener *)new ValueLog);
}

// A new element under parent (when given) with a rect and behaviours attached by name.
inline TestElement *add(GuiElement *parent, const char *name, vec4f rect, std::initializer_list<const char *> behaviors = {})
{
    TestElement *e = new TestElement(name);
    e->rect = e->innerRect = rect;
    e->scale = 1.f;
    if (parent)
        parent->addChild(e);
    for (const char *b : behaviors)
        EXPECT_TRUE(e->addBehavior(b)) << b;
    return e;
}

struct TestScreen : BaseGuiScreen
{
};

// A behaviour that logs what reaches it and answers a fixed result.
struct RecordingBehavior : NewGuiEventHandler
{
    int result;
    RecordingBehavior(int mask, int r) : NewGuiEventHandler(mask), result(r) {}
    int handle(NewGuiEvent &ev, GuiElement *e, int kind) override
    {
        gui_log.push_back(std::string("ev") + std::to_string(ev.eventMask) + ":" + name_of(e) + ":k" + std::to_string(kind));
        return result;
    }
};

// One scripted input event: pushed through the platform queue as the window procedure would.
struct Input
{
    int type, key, mods;
    int x, y;
};

inline Input move_to(int x, int y, int mods = 0) { return {INPUT_MOUSE_MOVE, 0, mods, x, y}; }
inline Input press(int x, int y, int button = 1) { return {INPUT_BUTTON_DOWN, button, button == 2 ? INPUT_MOD_RBUTTON : button == 1 ? INPUT_MOD_LBUTTON : INPUT_MOD_MBUTTON, x, y}; }
// The position of a button-up is the last move's, as the input layer gives it.
inline Input release(int button = 1) { return {INPUT_BUTTON_UP, button, 0, 0, 0}; }
inline Input key_down(int vk) { return {INPUT_KEY_DOWN, vk, 0, 0, 0}; }
inline Input key_up(int vk) { return {INPUT_KEY_UP, vk, 0, 0, 0}; }

inline void push_inputs(std::initializer_list<Input> inputs)
{
    for (const Input &in : inputs)
        push_input_event(in.type, in.key, 0, in.mods, in.x, in.y);
}

inline void log_show_tooltip(const char *text) { gui_log.push_back(std::string("show:") + text); }
inline void log_hide_tooltip() { gui_log.push_back("hide"); }

// A clean runtime with the standard behaviours, an 800 x 600 back buffer and recording tooltip hooks.
struct GuiTest : ::testing::Test
{
    GuiTooltipHooks savedHooks = {};

    void SetUp() override
    {
        savedHooks = gui_tooltip_hooks;
        d3d_wd = 800;
        d3d_ht = 600;
        clear_input();
        gui_log.clear();
        register_std_behaviors();
        gui_tooltip_hooks = {log_show_tooltip, log_hide_tooltip};
    }
    void TearDown() override
    {
        destroy_queued_gui_elements();
        clear_input();
        close_gui_runtime();
        gui_tooltip_hooks = savedHooks;
        common_style.clear();
    }
};

} // namespace gd_test
