// The GUI runtime shared by the program and the game-object module: elements with property slots, style
// sheets, events and behaviours, hit testing, tooltips and the deferred destruction of elements and screens.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cont/dynArray.h"
#include "misc/vecmath.h"
#include "platform/input.h"

/*
    Both sides compile against these classes and call each other through their class tables, so the order
    of the virtual functions below is part of the module contract: never reorder them, only append in
    subclasses. The element and screen classes of the module derive from GuiElement and BaseGuiScreen; its
    selectors, transitions, animators and listeners from the abstract classes here.

    Ownership: a screen owns its root, an element owns its children, its own properties, its animators and
    its listeners; a style owns its sheets' selectors and property chains. Behaviours are shared singletons
    that nothing owns. Everything lives on the program's heap.
*/

class BaseGuiElement;
class GuiElement;
class BaseGuiScreen;
class NewGuiEventHandler;
class NewGuiEvent;

enum
{
    NUM_GUI_PROPS = 33,
};

// Slots the program itself reads or writes; the roles of the others are the module's.
enum
{
    GUI_SLOT_TOOLTIP = 0,  // text: the tooltip_box behaviour shows it
    GUI_SLOT_MARGINS = 19, // 4 floats (left, top, right, bottom) in layout units
    GUI_SLOT_PRESSED = 23, // bool
    GUI_SLOT_CHECKED = 24, // bool
    GUI_SLOT_HOVER = 25,   // bool
    GUI_SLOT_VALUE = 28,   // double: slider value
    GUI_SLOT_MAXIMUM = 29, // double: slider maximum
};

// Property slot numbers of the two special properties.
enum
{
    GUI_PROP_BEHAVIORS = -1,  // GuiBehaviorListProperty
    GUI_PROP_TRANSITION = -2, // GuiTransitionProperty
};

// The value type a slot's property must hold (the property class to create for it).
enum GuiSlotType
{
    GUI_TYPE_NONE,   // not read by the program: any property type the module likes
    GUI_TYPE_TEXT,   // GuiProperty<GuiText>
    GUI_TYPE_COLOR,  // GuiProperty<D3dColor>
    GUI_TYPE_FLOAT,  // GuiProperty<float>
    GUI_TYPE_FLOAT4, // GuiProperty<vec4f>
    GUI_TYPE_BOOL,   // GuiProperty<bool>
    GUI_TYPE_DOUBLE, // GuiProperty<double>
};
extern const GuiSlotType gui_slot_types[NUM_GUI_PROPS];

// GUI objects are allocated from the program's heap whichever side creates or frees them (16-byte aligned).
struct GuiHeapObject
{
    static void *operator new(size_t size);
    static void operator delete(void *p);
};

/* ---------------- properties ---------------- */

// A style or own value for one slot, in a singly linked chain. Deleting a property deletes the rest of its
// chain (next) too.
class BaseGuiProperty : public GuiHeapObject
{
public:
    BaseGuiProperty *next = nullptr;
    int slot; // 0..32, GUI_PROP_BEHAVIORS or GUI_PROP_TRANSITION

    explicit BaseGuiProperty(int s) : slot(s) {}
    BaseGuiProperty(const BaseGuiProperty &) = delete;
    BaseGuiProperty &operator=(const BaseGuiProperty &) = delete;
    virtual ~BaseGuiProperty();
};

template <class T>
class GuiProperty : public BaseGuiProperty
{
public:
    T value;
    GuiProperty(int s, const T &v) : BaseGuiProperty(s), value(v) {}
};

// The tooltip text of slot 0, NUL-terminated.
struct GuiText
{
    char text[256];
};

// Slot GUI_PROP_BEHAVIORS: behaviour names separated by NUL and ended by an empty name ("button\0solid_box\0").
// The text is not owned and must outlive the property.
class GuiBehaviorListProperty : public BaseGuiProperty
{
public:
    const char *names;
    explicit GuiBehaviorListProperty(const char *n) : BaseGuiProperty(GUI_PROP_BEHAVIORS), names(n) {}
};

class GuiTransition;

// Slot GUI_PROP_TRANSITION: the transition for the slots listed in a NUL-terminated string, each byte
// 1..33 naming slot byte - 1; an empty string names every slot. Neither pointer is owned.
class GuiTransitionProperty : public BaseGuiProperty
{
public:
    GuiTransition *transition;
    const char *slots;
    GuiTransitionProperty(GuiTransition *t, const char *s)
        : BaseGuiProperty(GUI_PROP_TRANSITION), transition(t), slots(s)
    {
    }
};

/* ---------------- module-side abstractions ---------------- */

// Chooses the elements a style sheet applies to.
class GuiSelector : public GuiHeapObject
{
public:
    virtual ~GuiSelector();
    virtual bool matches(GuiElement *element) = 0;
    virtual int specificity() = 0;
};

// A running animation of one slot's value.
class GuiAnimator : public GuiHeapObject
{
public:
    virtual ~GuiAnimator();
    // Starts from the value the slot had before the restyle.
    virtual void start(vec4f from) = 0;
    // The current value towards staticValue after advancing dt seconds (the program's reads pass 0).
    virtual vec4f evaluate(vec4f staticValue, float dt) = 0;
};

// Makes the animators of the slots a transition property names.
class GuiTransition : public GuiHeapObject
{
public:
    virtual ~GuiTransition();
    virtual GuiAnimator *createAnimator() = 0;
};

// One callback in an element's listener list; the element owns the list.
template <class... Args>
class GuiListener : public GuiHeapObject
{
public:
    GuiListener *next = nullptr;
    virtual ~GuiListener() {}
    virtual void call(Args... args) = 0;
};

typedef GuiListener<> GuiNotifyListener;                     // press, release
typedef GuiListener<bool> GuiStateListener;                  // toggle, check: the checked state
typedef GuiListener<GuiElement *, int> GuiClickListener;     // click: the element and the button or key code
typedef GuiListener<GuiElement *> GuiValueListener;          // value: the element

// Appends a listener to a list (null is ignored).
template <class... Args>
void gui_add_listener(GuiListener<Args...> *&head, GuiListener<Args...> *l)
{
    if (!l)
        return;
    GuiListener<Args...> **p = &head;
    while (*p)
        p = &(*p)->next;
    *p = l;
}

// Calls every listener of a list in order.
template <class... Args, class... Given>
void gui_notify(GuiListener<Args...> *head, Given... args)
{
    for (GuiListener<Args...> *l = head; l; l = l->next)
        l->call(args...);
}

// Deletes a whole list.
template <class... Args>
void gui_free_listeners(GuiListener<Args...> *&head)
{
    while (head)
    {
        GuiListener<Args...> *n = head->next;
        delete head;
        head = n;
    }
}

/* ---------------- elements ---------------- */

// One vec4f per slot: floats in all four lanes, colours as (r, g, b, a) / 255, 4-float slots as they are;
// slots of other types give zero.
struct GuiComputedStyle
{
    vec4f v[NUM_GUI_PROPS];
};

// The part of every element that the event runtime walks. Deleting an element deletes its children,
// takes it out of its parent and out of the destroy queue, and clears every live screen's root, hovered
// and captured pointers that named it.
class BaseGuiElement : public GuiHeapObject
{
public:
    BaseGuiElement *parent = nullptr;
    DynArray<BaseGuiElement *> children;     // in order: hit tests and broadcasts visit them so
    DynArray<NewGuiEventHandler *> behaviors; // attached behaviours, not owned
    int eventMask = 0;                       // OR of the attached behaviours' masks

    BaseGuiElement() = default;
    BaseGuiElement(const BaseGuiElement &) = delete;
    BaseGuiElement &operator=(const BaseGuiElement &) = delete;
    virtual ~BaseGuiElement();
    // True: hit tests and tooltips pass the element by as if it had no such behaviour.
    virtual bool isHidden();
    // False: buttons, sliders and key boxes ignore the element's events.
    virtual bool isEnabled();
    // Places the element and its subtree in rect (x0, y0, x1, y1 in pixels); scale is pixels per layout
    // unit. The program calls it on a screen's root only.
    virtual void layout(vec4f rect, float scale);

    // Appends a child, taking it from its previous parent.
    void addChild(BaseGuiElement *child);
    // Takes a child out of the list without deleting it.
    void removeChild(BaseGuiElement *child);
};

class GuiElement : public BaseGuiElement
{
public:
    // Tagged BaseGuiProperty*: the property that supplies the slot, or 0; bit 0 set = the element owns it.
    uintptr_t slots[NUM_GUI_PROPS] = {};
    BaseGuiProperty *ownProperties = nullptr;        // chain of the properties set through the setters
    GuiAnimator *animators[NUM_GUI_PROPS] = {};      // owned; null when the slot is not animating
    unsigned flags = 0;                              // module flags; GUI_FLAG_SLIDER_KNOB is the program's
    bool needsRestyle = true;                        // set by the setters on the element and its parent
    vec4f rect;                                      // the element's box in pixels (x0, y0, x1, y1)
    vec4f innerRect;                                 // the box that holds the children (a slider's track)
    float scale = 0.f;                               // pixels per layout unit
    GuiNotifyListener *pressListeners = nullptr;
    GuiNotifyListener *releaseListeners = nullptr;
    GuiStateListener *toggleListeners = nullptr;
    GuiStateListener *checkListeners = nullptr;
    GuiClickListener *clickListeners = nullptr;
    GuiValueListener *valueListeners = nullptr;

    GuiElement() = default;
    ~GuiElement() override;
    // Stores rect and scale, the inner box equal to it, and lays the children out in the same box.
    void layout(vec4f rect, float scale) override;

    // The property of a slot (null when none) and whether the element owns it.
    BaseGuiProperty *getSlot(int slot) const { return (BaseGuiProperty *)(slots[slot] & ~uintptr_t(1)); }
    bool ownsSlot(int slot) const { return (slots[slot] & 1) != 0; }

    // Own state: stores the value as an own property of the slot (an equal own value changes nothing) and,
    // unless noRestyle, marks the element and its parent for restyle.
    void setPressed(bool v, bool noRestyle = false);
    void setHover(bool v, bool noRestyle = false);
    void setChecked(bool v, bool noRestyle = false);
    void setValue(double v, bool noRestyle = false);
    void setMargins(vec4f v, bool noRestyle = false);

    bool getPressed() const;  // false when the slot is empty
    bool getHover() const;    // false when empty
    bool getChecked() const;  // false when empty
    double getValue() const;  // 0 when empty
    double getMaximum() const; // 1 when empty
    // Slot 19 through its animator when one runs (read without advancing it), else its static value.
    vec4f getAnimatedMargins() const;

    // Attaches a behaviour once (null and repeats are ignored): attach, then its mask joins eventMask.
    void addBehavior(NewGuiEventHandler *behavior);
    // The same by registered name; false when the name is not registered.
    bool addBehavior(const char *name);
    bool hasBehavior(const NewGuiEventHandler *behavior) const;

    // The first attached behaviour whose mask meets the event's that handles it; 0 when none does.
    int deliverEvent(NewGuiEvent &event, int kind);

    void computeStyle(GuiComputedStyle &out) const;
};

enum
{
    GUI_FLAG_SLIDER_KNOB = 0x400, // the knob child of an h_slider
};

/* ---------------- style sheets ---------------- */

class GuiStyle
{
public:
    struct Sheet
    {
        GuiSelector *selector;       // owned
        BaseGuiProperty *properties; // chain, owned
        int specificity;
    };
    DynArray<Sheet> sheets;

    GuiStyle() = default;
    GuiStyle(const GuiStyle &) = delete;
    GuiStyle &operator=(const GuiStyle &) = delete;
    ~GuiStyle();

    // Appends a sheet with the selector's specificity; the style owns both from then on.
    void addSheet(GuiSelector *selector, BaseGuiProperty *properties);
    // Deletes every sheet's selector and property chain and empties the list.
    void clear();
    // Resolves the element (when forced or marked) and its subtree against the sheets.
    void restyle(GuiElement *element, bool force);
};

// Filled by the module, emptied when the module is unlinked (so a module fills them again in link_gui).
extern GuiStyle common_style, spells_style, tooltip_style;

/* ---------------- events ---------------- */

enum
{
    GUI_EVENT_NOTIFY = 1,       // module notification with a sub-code
    GUI_EVENT_HITTEST = 2,
    GUI_EVENT_KEY = 4,          // input types 1 and 2
    GUI_EVENT_ENTER = 16,
    GUI_EVENT_LEAVE = 32,
    GUI_EVENT_BUTTON_UP = 64,   // input type 4
    GUI_EVENT_BUTTON_DOWN = 128, // input type 3
    GUI_EVENT_MOVE = 256,       // input type 5
    GUI_EVENT_WHEEL = 512,      // input type 6
    GUI_EVENT_RESET = 1024,     // drop pressed and hover without a click
    GUI_EVENT_TOOLTIP = 2048,
};

// Sub-code of a GUI_EVENT_NOTIFY: the value changed and the display must follow.
enum
{
    GUI_NOTIFY_VALUE_CHANGED = 1,
};

// Routing kinds of send_event.
enum
{
    GUI_SEND_CAPTURE = 0, // from the outermost ancestor (or stop) down to the element
    GUI_SEND_BUBBLE = 1,  // from the element up to stop or the root
    GUI_SEND_SINGLE = 2,  // the element only
    GUI_SEND_SUBTREE = 3, // the element, then its subtree in order unless it answers 2
};

// Results of a handler.
enum
{
    GUI_NOT_HANDLED = 0,
    GUI_HANDLED = 1,
    GUI_HANDLED_SKIP_CHILDREN = 2,
};

// Events are stack objects with exactly one mask bit.
class NewGuiEvent
{
public:
    int eventMask;
    explicit NewGuiEvent(int mask) : eventMask(mask) {}
    virtual ~NewGuiEvent();
};

class NewGuiHittestEvent : public NewGuiEvent
{
public:
    float x, y;
    BaseGuiElement *hit = nullptr; // the element that claimed the point
    NewGuiHittestEvent(float px, float py) : NewGuiEvent(GUI_EVENT_HITTEST), x(px), y(py) {}
};

class NewGuiTooltipEvent : public NewGuiEvent
{
public:
    float x, y;
    NewGuiTooltipEvent(float px, float py) : NewGuiEvent(GUI_EVENT_TOOLTIP), x(px), y(py) {}
};

// An input event; its mask follows the input type (processInputEvent sets it).
class NewGuiInputEvent : public NewGuiEvent
{
public:
    InputEvent input;
    NewGuiInputEvent() : NewGuiEvent(0), input() {}
    NewGuiInputEvent(int mask, const InputEvent &ev) : NewGuiEvent(mask), input(ev) {}
};

// The module's events (GUI_EVENT_NOTIFY, GUI_EVENT_RESET) with a sub-code.
class NewGuiNotifyEvent : public NewGuiEvent
{
public:
    int subCode;
    NewGuiNotifyEvent(int mask, int code) : NewGuiEvent(mask), subCode(code) {}
};

/* ---------------- behaviours ---------------- */

// A shared, stateless handler attached to elements; all per-element state lives in the element's slots.
class NewGuiEventHandler
{
public:
    int eventMask; // the events it wants

    explicit NewGuiEventHandler(int mask) : eventMask(mask) {}
    // GUI_NOT_HANDLED, GUI_HANDLED or GUI_HANDLED_SKIP_CHILDREN.
    virtual int handle(NewGuiEvent &event, GuiElement *element, int kind) = 0;
    virtual void attach(GuiElement *element);
    virtual void detach(GuiElement *element);

protected:
    ~NewGuiEventHandler() = default;
};

// "solid_box": claims hit tests inside the element's rect, children first.
class NewGuiHittestHandler : public NewGuiEventHandler
{
public:
    NewGuiHittestHandler() : NewGuiEventHandler(GUI_EVENT_HITTEST) {}
    int handle(NewGuiEvent &event, GuiElement *element, int kind) override;
    // x0 < x <= x1 and y0 < y <= y1 of the element's rect.
    virtual bool contains(GuiElement *element, float x, float y);
};

// "button": pressed and hover states, press, release and click listeners.
class ButtonBehavior : public NewGuiEventHandler
{
public:
    ButtonBehavior() : NewGuiEventHandler(0x4f0) {}
    int handle(NewGuiEvent &event, GuiElement *element, int kind) override;
    void attach(GuiElement *element) override;
    void detach(GuiElement *element) override;
    // Click listeners with (element, the event's key), then toggle listeners with the checked state.
    virtual void click(GuiElement *element, NewGuiInputEvent &event);
};

// "checkbox": a click toggles the checked state.
class CheckboxBehavior : public ButtonBehavior
{
public:
    void attach(GuiElement *element) override;
    void click(GuiElement *element, NewGuiInputEvent &event) override;
};

// "radio_button": a click checks the element and unchecks its siblings with the same behaviour.
class RadioButtonBehavior : public ButtonBehavior
{
public:
    void attach(GuiElement *element) override;
    void click(GuiElement *element, NewGuiInputEvent &event) override;
};

// "tooltip_box": shows the slot-0 text of the innermost element under the pointer.
class TooltipBoxBehavior : public NewGuiEventHandler
{
public:
    TooltipBoxBehavior() : NewGuiEventHandler(GUI_EVENT_TOOLTIP) {}
    int handle(NewGuiEvent &event, GuiElement *element, int kind) override;
    virtual bool show(GuiElement *element, float x, float y);
};

// "h_slider": drags its knob (the first child flagged GUI_FLAG_SLIDER_KNOB) along innerRect; the value is
// v * maximum for v in [0, 1].
class HSliderBehavior : public NewGuiEventHandler
{
public:
    HSliderBehavior() : NewGuiEventHandler(0x5f1) {}
    int handle(NewGuiEvent &event, GuiElement *element, int kind) override;
    void attach(GuiElement *element) override;
    void detach(GuiElement *element) override;
    // Places the knob at v (clamped to [0, 1]) through its slot-19 margins; nothing without a knob, a
    // track or a scale.
    static void updateKnob(GuiElement *slider, float v);
};

extern NewGuiHittestHandler gui_hittest_box_handler;
extern ButtonBehavior button_behavior;
extern CheckboxBehavior checkbox_behavior;
extern RadioButtonBehavior radio_button_behavior;
extern TooltipBoxBehavior tooltip_box_behavior;
extern HSliderBehavior h_slider_behavior;

// Registers a handler under a name (copied); the first registration of a name wins. Unlinking the module
// drops the behaviours it registered, so a module registers its own in link_gui, after every link.
void register_behavior(NewGuiEventHandler *handler, const char *name);
// The handler registered under exactly that name, or null.
NewGuiEventHandler *get_behavior(const char *name);
// "solid_box", "button", "checkbox", "radio_button", "tooltip_box", "h_slider", in that order.
void register_std_behaviors();
// Drops every registration whose handler object or class table lies in the shared library that holds
// the address (the module about to be freed); returns how many went.
int unregister_behaviors_in_library(const void *address_in_library);

/* ---------------- routing and hit testing ---------------- */

int send_event(NewGuiEvent &event, BaseGuiElement *element, int kind, BaseGuiElement *stop = nullptr);
// The element that claims (x, y) under root, or null.
BaseGuiElement *hit_test(BaseGuiElement *root, float x, float y);

/* ---------------- screens ---------------- */

// A screen: one element tree with its pointer state and style. Deleting a screen deletes its root.
class BaseGuiScreen : public GuiHeapObject
{
public:
    GuiElement *root = nullptr;
    GuiElement *captured = nullptr; // the element that received the last button-down
    GuiElement *hovered = nullptr;  // the element under the pointer
    GuiStyle *style = nullptr;

    BaseGuiScreen();
    BaseGuiScreen(const BaseGuiScreen &) = delete;
    BaseGuiScreen &operator=(const BaseGuiScreen &) = delete;
    virtual ~BaseGuiScreen();
    // Closes the screen; the default queues it for deletion (the program deletes it at the end of the
    // tick, or before the module is freed).
    virtual void destroy();
    // Once per update while the screen takes input: processInput, then restyle.
    virtual void update(float dt);
    // Routes one input event to its target (base implementation below).
    virtual void processInputEvent(NewGuiInputEvent &event, GuiElement *target);
    // Draws the screen; the base draws nothing.
    virtual void draw(float t);
    // The back buffer changed size: the base restyles (and so lays out) again.
    virtual void afterResize();
    // The screen became / stopped being the one that takes input; the base stop resets the pointer state.
    virtual void activate();
    virtual void deactivate();
    // The world script was reloaded (called on the universe screen).
    virtual void refresh();

    // Takes every queued input event, tracking capture and hover, then broadcasts the tooltip query.
    void processInput();
    // Forgets the capture and sends the hovered element a leave.
    void resetState();
    // Restyles the root (when there is a style) and lays it out over the back buffer.
    void restyle();
};

// The live screens, in creation order (the runtime clears their pointers when elements go).
extern DynArray<BaseGuiScreen *> live_gui_screens;

/* ---------------- deferred destruction ---------------- */

// Queues for deletion at the end of the tick; null and repeats are ignored.
void queue_destruction(BaseGuiElement *element);
void queue_destruction(BaseGuiScreen *screen);
// Deletes every queued screen, then every queued element, including those queued meanwhile; an element
// already deleted with a screen or an ancestor is not deleted again.
void destroy_queued_gui_elements();

/* ---------------- connections ---------------- */

// The module's tooltip display, set by the program at start-up; an unset entry does nothing.
struct GuiTooltipHooks
{
    void (*show)(const char *text);
    void (*hide)();
};
extern GuiTooltipHooks gui_tooltip_hooks;

// Closes the runtime: empties the queues and the behaviour registry.
void close_gui_runtime();
