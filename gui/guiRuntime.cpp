// The GUI runtime: properties and own state, style resolution, event routing and hit testing, screen input
// with capture, hover and tooltips, the behaviour registry and the deferred destruction queue.
#include "gui/guiRuntime.h"

#include <string.h>

#include "misc/heap.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/d3d_render.h"

// A fatal assertion whose text is given rather than an expression.
#define GUI_FAIL(text) fatal("%s(%d): failed ASSERT(%s)", __FILE__, __LINE__, text)

// Keeps trees of elements styled, laid out and fed with input. A screen's update drains the input
// events first, finding each target by hit test or capture; the target's behaviours store state in
// own properties, which mark elements for restyling. The restyle and layout that follow show those
// changes in the same update. A slot points either at a property the element owns, marked by its
// lowest bit, or at one that belongs to a style sheet. Screens, registered behaviours and both
// destruction queues are in lists shared by all screens, and queued objects live until
// destroy_queued_gui_elements runs.
GuiStyle common_style, spells_style, tooltip_style;
// Element destructors go through this list to clear the pointers screens hold to them, so a screen
// has to be in it for as long as it lives.
DynArray<BaseGuiScreen *> live_gui_screens;
GuiTooltipHooks gui_tooltip_hooks = {};

struct BehaviorEntry
{
    char *name; // own copy on the heap
    NewGuiEventHandler *handler;
};
// Registrations in order; the names are freed with the registry (close_gui_runtime or program exit).
struct BehaviorRegistry : DynArray<BehaviorEntry>
{
    // Leaves the registry empty, so the destructor running after close_gui_runtime finds no name
    // to free again.
    void release()
    {
        for (BehaviorEntry &e : *this)
            dlfree(e.name);
        remove(0, count);
    }
    ~BehaviorRegistry() { release(); }
};
static BehaviorRegistry behavior_registry;

static DynArray<BaseGuiScreen *> screen_destroy_queue;
static DynArray<BaseGuiElement *> element_destroy_queue;

// Sheet indices of one element's resolution; emptied, not freed, between elements.
static DynArray<int> matching_sheets;

/* ---------------- slot types and defaults ---------------- */

#define T_NONE GUI_TYPE_NONE
#define T_TEXT GUI_TYPE_TEXT
#define T_COL GUI_TYPE_COLOR
#define T_FLT GUI_TYPE_FLOAT
#define T_F4 GUI_TYPE_FLOAT4
#define T_BOOL GUI_TYPE_BOOL
#define T_DBL GUI_TYPE_DOUBLE
// Indexed by slot. computeStyle picks its cast by this type, so a property must be created with
// the value type its slot has here.
const GuiSlotType gui_slot_types[NUM_GUI_PROPS] = {
    T_TEXT, T_NONE, T_NONE, T_COL,  T_FLT,  T_F4,   T_FLT,  T_FLT,  T_FLT,  T_FLT,  T_COL,
    T_FLT,  T_COL,  T_NONE, T_FLT,  T_FLT,  T_FLT,  T_FLT,  T_COL,  T_F4,   T_F4,   T_FLT,
    T_FLT,  T_BOOL, T_BOOL, T_BOOL, T_NONE, T_NONE, T_DBL,  T_DBL,  T_FLT,  T_NONE, T_FLT,
};

// The computed value of an empty slot.
static vec4f slot_default(int slot)
{
    // Only slots whose empty value is not zero are listed. A colour slot that is missing here,
    // such as 10, comes out as zero and so fully transparent.
    switch (slot)
    {
    case 3: return color_to_vec4f(D3dColor(0x44000000));
    case 11: return v_splat(30.f);
    case 12: return color_to_vec4f(D3dColor(0xffffffff));
    case 20: return v_splat(10.f);
    case 32: return v_splat(100.f);
    default: return v_zero();
    }
}

// Slots that transitions animate.
static bool slot_animates(int s) { return (s >= 3 && s <= 12) || (s >= 14 && s <= 22) || s == 30 || s == 32; }

/* ---------------- heap objects and properties ---------------- */

void *GuiHeapObject::operator new(size_t size)
{
    void *p = dlmalloc(size);
    G_ASSERT(p);
    return p;
}

void GuiHeapObject::operator delete(void *p) { dlfree(p); }

// The rest of the chain goes too, one link at a time so a long chain needs no deep recursion.
BaseGuiProperty::~BaseGuiProperty()
{
    BaseGuiProperty *p = next;
    next = nullptr;
    while (p)
    {
        BaseGuiProperty *n = p->next;
        // Cut off before the delete, so the destructor this starts finds no chain of its own and
        // does not recurse.
        p->next = nullptr;
        delete p;
        p = n;
    }
}

GuiSelector::~GuiSelector() {}
GuiAnimator::~GuiAnimator() {}
GuiTransition::~GuiTransition() {}
NewGuiEvent::~NewGuiEvent() {}

/* ---------------- elements ---------------- */

template <class T>
static void remove_value(DynArray<T> &a, T v)
{
    // Takes out the first match only and keeps the order of the rest, which is enough for lists
    // that hold a value once.
    for (int i = 0; i < a.count; i++)
        if (a[i] == v)
        {
            a.remove(i, 1);
            return;
        }
}

template <class T>
static bool contains_value(const DynArray<T> &a, T v)
{
    for (const T &x : a)
        if (x == v)
            return true;
    return false;
}

// Leaves no pointer to the element behind: after its children it takes itself out of its parent,
// the destruction queue and the root, hover and capture of the live screens. A listener may cause
// a deletion, and the next event must not reach freed memory.
BaseGuiElement::~BaseGuiElement()
{
    // Children first, each told it has no parent so it does not edit this list while it goes.
    while (children.count)
    {
        BaseGuiElement *c = children[children.count - 1];
        children.remove(children.count - 1, 1);
        if (c)
        {
            c->parent = nullptr;
            delete c;
        }
    }
    if (parent)
        parent->removeChild(this);
    remove_value(element_destroy_queue, this);
    for (BaseGuiScreen *s : live_gui_screens)
    {
        if (s->root == this)
            s->root = nullptr;
        if (s->hovered == this)
            s->hovered = nullptr;
        if (s->captured == this)
            s->captured = nullptr;
    }
}

bool BaseGuiElement::isHidden() { return false; }
bool BaseGuiElement::isEnabled() { return true; }

void BaseGuiElement::layout(vec4f rect, float scale)
{
    for (int i = 0; i < children.count; i++)
        children[i]->layout(rect, scale);
}

// Moves the child when it already has a parent, so it is never in two lists; adding it again to
// the same parent puts it last. From here on the parent's destructor deletes it.
void BaseGuiElement::addChild(BaseGuiElement *child)
{
    if (!child || child == this)
        return;
    if (child->parent)
        child->parent->removeChild(child);
    child->parent = this;
    children.append(child);
}

// Only unlinks; the caller then has to delete the child or add it elsewhere. An element that is
// not in the list keeps its parent.
void BaseGuiElement::removeChild(BaseGuiElement *child)
{
    for (int i = 0; i < children.count; i++)
        if (children[i] == child)
        {
            children.remove(i, 1);
            child->parent = nullptr;
            return;
        }
}

GuiElement::~GuiElement()
{
    // The head takes the rest of the chain with it. Properties that came from sheets belong to the
    // sheets and are only pointed at by the slots, so they are not touched here.
    delete ownProperties;
    ownProperties = nullptr;
    for (GuiAnimator *&a : animators)
    {
        delete a;
        a = nullptr;
    }
    gui_free_listeners(pressListeners);
    gui_free_listeners(releaseListeners);
    gui_free_listeners(toggleListeners);
    gui_free_listeners(checkListeners);
    gui_free_listeners(clickListeners);
    gui_free_listeners(valueListeners);
}

// This default hands the full rectangle down unchanged; margins play no part in it.
void GuiElement::layout(vec4f r, float s)
{
    rect = r;
    innerRect = r;
    scale = s;
    BaseGuiElement::layout(r, s);
}

static bool same_value(bool a, bool b) { return a == b; }
static bool same_value(double a, double b) { return a == b; }
// All four lanes have to match, which gives the mask 0xf. A NaN is unequal to itself, so it counts
// as a change every time.
static bool same_value(vec4f a, vec4f b) { return _mm_movemask_ps(_mm_cmpeq_ps(a.m, b.m)) == 0xf; }

// Every tree node is a GuiElement; BaseGuiElement is only the part the routing walks.
static GuiElement *as_gui(BaseGuiElement *e) { return static_cast<GuiElement *>(e); }

// Stores state that belongs to the element itself. The slot points at the property at once, so the
// getters see the new value without waiting for a restyle.
template <class T>
static void set_own(GuiElement *e, int slot, T v, bool noRestyle)
{
    if (e->ownsSlot(slot))
    {
        auto *p = static_cast<GuiProperty<T> *>(e->getSlot(slot));
        // An unchanged value marks nothing, so setting the same state on every event costs no
        // restyle.
        if (same_value(p->value, v))
            return;
        p->value = v;
    }
    else
    {
        auto *p = new GuiProperty<T>(slot, v);
        p->next = e->ownProperties;
        e->ownProperties = p;
        // Heap blocks are aligned, so the lowest bit of the pointer is free to say that the
        // element owns the property. Without it the next set would write into a property shared
        // through a sheet.
        e->slots[slot] = uintptr_t(p) | 1;
    }
    if (!noRestyle)
    {
        e->needsRestyle = true;
        // A marked parent makes restyle force its whole subtree, so the siblings are matched again
        // too, in case a selector depends on a neighbour's state.
        if (e->parent)
            as_gui(e->parent)->needsRestyle = true;
    }
}

// With noRestyle the value still changes at once, but sheets that select on it are not matched
// again until something else marks the element.
void GuiElement::setPressed(bool v, bool noRestyle) { set_own(this, GUI_SLOT_PRESSED, v, noRestyle); }
void GuiElement::setHover(bool v, bool noRestyle) { set_own(this, GUI_SLOT_HOVER, v, noRestyle); }
void GuiElement::setChecked(bool v, bool noRestyle) { set_own(this, GUI_SLOT_CHECKED, v, noRestyle); }
void GuiElement::setValue(double v, bool noRestyle) { set_own(this, GUI_SLOT_VALUE, v, noRestyle); }
void GuiElement::setMargins(vec4f v, bool noRestyle) { set_own(this, GUI_SLOT_MARGINS, v, noRestyle); }

// The cast is unchecked: T must be the type the slot's property was made with.
template <class T>
static T slot_value(const GuiElement *e, int slot, T empty)
{
    const BaseGuiProperty *p = e->getSlot(slot);
    return p ? static_cast<const GuiProperty<T> *>(p)->value : empty;
}

bool GuiElement::getPressed() const { return slot_value(this, GUI_SLOT_PRESSED, false); }
bool GuiElement::getHover() const { return slot_value(this, GUI_SLOT_HOVER, false); }
bool GuiElement::getChecked() const { return slot_value(this, GUI_SLOT_CHECKED, false); }
double GuiElement::getValue() const { return slot_value(this, GUI_SLOT_VALUE, 0.0); }
// With no maximum given, the value runs from 0 to 1.
double GuiElement::getMaximum() const { return slot_value(this, GUI_SLOT_MAXIMUM, 1.0); }

vec4f GuiElement::getAnimatedMargins() const
{
    vec4f v = slot_value(this, GUI_SLOT_MARGINS, v_zero());
    if (GuiAnimator *a = animators[GUI_SLOT_MARGINS])
        return a->evaluate(v, 0.f);
    return v;
}

bool GuiElement::hasBehavior(const NewGuiEventHandler *b) const
{
    for (NewGuiEventHandler *h : behaviors)
        if (h == b)
            return true;
    return false;
}

// Adding a behaviour twice does nothing, which lets each restyle ask for it again. The element's
// mask is the union of its behaviours' masks, so deliverEvent can turn away an event without
// asking them.
void GuiElement::addBehavior(NewGuiEventHandler *b)
{
    if (!b || hasBehavior(b))
        return;
    behaviors.append(b);
    b->attach(this);
    eventMask |= b->eventMask;
}

// True also when the element already had the behaviour; false only for a name that is not
// registered.
bool GuiElement::addBehavior(const char *name)
{
    NewGuiEventHandler *b = get_behavior(name);
    if (!b)
        return false;
    addBehavior(b);
    return true;
}

// Brings numbers and colours to four floats, so a transition can start from any of them in the
// same way. Text, flags and doubles come out as zero.
void GuiElement::computeStyle(GuiComputedStyle &out) const
{
    for (int s = 0; s < NUM_GUI_PROPS; s++)
    {
        const BaseGuiProperty *p = getSlot(s);
        switch (gui_slot_types[s])
        {
        case GUI_TYPE_FLOAT:
            out.v[s] = p ? v_splat(static_cast<const GuiProperty<float> *>(p)->value) : slot_default(s);
            break;
        case GUI_TYPE_COLOR:
            out.v[s] = p ? color_to_vec4f(static_cast<const GuiProperty<D3dColor> *>(p)->value) : slot_default(s);
            break;
        case GUI_TYPE_FLOAT4:
            out.v[s] = p ? static_cast<const GuiProperty<vec4f> *>(p)->value : slot_default(s);
            break;
        default:
            out.v[s] = v_zero();
            break;
        }
    }
}

/* ---------------- style sheets ---------------- */

GuiStyle::~GuiStyle() { clear(); }

// The style takes over both pointers and deletes them in clear, so a property chain must not be
// given to two sheets. Elements already styled are not marked by this.
void GuiStyle::addSheet(GuiSelector *selector, BaseGuiProperty *properties)
{
    Sheet s = {selector, properties, selector ? selector->specificity() : 0};
    sheets.append(s);
}

// Elements styled from these sheets keep slots that point at the deleted properties, and even a
// restyle reads the old slots first. Such elements have to be gone before this runs.
void GuiStyle::clear()
{
    while (sheets.count)
    {
        Sheet s = sheets[sheets.count - 1];
        sheets.remove(sheets.count - 1, 1);
        delete s.selector;
        delete s.properties;
    }
}

void GuiStyle::restyle(GuiElement *e, bool force)
{
    if (!e)
        return;
    // An unmarked element keeps its style, but a marked one may sit anywhere below it, so the walk
    // goes on.
    if (!force && !e->needsRestyle)
    {
        for (int i = 0; i < e->children.count; i++)
            restyle(as_gui(e->children[i]), false);
        return;
    }

    // The matching sheets, by specificity and then by order of addition (a stable insertion sort).
    matching_sheets.remove(0, matching_sheets.count);
    for (int i = 0; i < sheets.count; i++)
        if (sheets[i].selector && sheets[i].selector->matches(e))
        {
            // Equal specificity keeps the order of addition. Sheets with 10, 5 and 10 end up as
            // indices 1, 0, 2; since later sheets overwrite earlier ones below, sheet 2 wins.
            int at = matching_sheets.count;
            while (at > 0 && sheets[matching_sheets[at - 1]].specificity > sheets[i].specificity)
                at--;
            matching_sheets.insert(at, 1, &i);
        }

    // Built apart from the element's slots, which are still needed to detect a change and to
    // compute the old look.
    uintptr_t newSlots[NUM_GUI_PROPS] = {};
    GuiTransition *transitions[NUM_GUI_PROPS] = {};
    for (int idx : matching_sheets)
        for (BaseGuiProperty *p = sheets[idx].properties; p; p = p->next)
        {
            if (p->slot == GUI_PROP_BEHAVIORS)
            {
                const char *n = static_cast<GuiBehaviorListProperty *>(p)->names;
                // The names lie one after another, each with its terminator, and an empty name
                // ends the list. Unregistered names are passed over. A behaviour stays on the
                // element even when the sheet no longer matches.
                for (; n && *n; n += strlen(n) + 1)
                    if (NewGuiEventHandler *b = get_behavior(n))
                        e->addBehavior(b);
            }
            else if (p->slot == GUI_PROP_TRANSITION)
            {
                auto *tp = static_cast<GuiTransitionProperty *>(p);
                const char *s = tp->slots;
                // An empty list means all slots. Otherwise each character is a slot number plus
                // one, since a zero would end the string: slot 3 is stored as 4.
                if (!s || !*s)
                    for (GuiTransition *&t : transitions)
                        t = tp->transition;
                else
                    for (; *s; s++)
                    {
                        G_ASSERT(*s>0 && *s<=NUM_GUI_PROPS);
                        transitions[*s - 1] = tp->transition;
                    }
            }
            else if (p->slot >= 0 && p->slot < NUM_GUI_PROPS)
                newSlots[p->slot] = uintptr_t(p);
        }

    // Own state wins over every sheet. It is taken from the own chain after the behaviours were attached,
    // so state their attach stored (a check box's checked state) is kept; the newest own property of a
    // slot is the one in use.
    bool owned[NUM_GUI_PROPS] = {};
    for (BaseGuiProperty *p = e->ownProperties; p; p = p->next)
        if (p->slot >= 0 && p->slot < NUM_GUI_PROPS && !owned[p->slot])
        {
            owned[p->slot] = true;
            newSlots[p->slot] = uintptr_t(p) | 1;
        }

    // Compares pointers, not values. An own value changed in place leaves the slots equal, so
    // running animations go on and no new ones start.
    if (memcmp(newSlots, e->slots, sizeof(newSlots)) != 0)
    {
        GuiComputedStyle old;
        // Must come before the copy below, as it reads the old slots.
        e->computeStyle(old);
        for (GuiAnimator *&a : e->animators)
        {
            delete a;
            a = nullptr;
        }
        memcpy(e->slots, newSlots, sizeof(newSlots));
        // Only slots that compute to numbers or colours can animate; a transition that makes no
        // animator lets the new value show at once.
        for (int s = 0; s < NUM_GUI_PROPS; s++)
            if (transitions[s] && slot_animates(s))
                if (GuiAnimator *a = transitions[s]->createAnimator())
                {
                    e->animators[s] = a;
                    a->start(old.v[s]);
                }
    }

    // Cleared only after the behaviours were attached, whose setters may mark the element.
    e->needsRestyle = false;
    // Forced, as a child's match may depend on this element. The call reuses matching_sheets, so
    // nothing here may read that list afterwards.
    for (int i = 0; i < e->children.count; i++)
        restyle(as_gui(e->children[i]), true);
}

/* ---------------- routing ---------------- */

int GuiElement::deliverEvent(NewGuiEvent &event, int kind)
{
    if (!(eventMask & event.eventMask))
        return GUI_NOT_HANDLED;
    // The first behaviour with an answer other than zero ends the round, so the order in which
    // they were added decides who gets an event. The count is read again each time, as a handler
    // may add behaviours.
    for (int i = 0; i < behaviors.count; i++)
    {
        NewGuiEventHandler *b = behaviors[i];
        if (b->eventMask & event.eventMask)
            if (int r = b->handle(event, this, kind))
                return r;
    }
    return GUI_NOT_HANDLED;
}

static int deliver(NewGuiEvent &ev, BaseGuiElement *e, int kind) { return as_gui(e)->deliverEvent(ev, kind); }

int send_event(NewGuiEvent &ev, BaseGuiElement *e, int kind, BaseGuiElement *stop)
{
    if (!e)
        return GUI_NOT_HANDLED;
    switch (kind)
    {
    // Recurses to the top before delivering, so for a root R, parent P and element E the order is
    // R, P, E. An answer on the way keeps the event from those below.
    case GUI_SEND_CAPTURE:
        if (e != stop)
            if (int r = send_event(ev, e->parent, kind, stop))
                return r;
        return deliver(ev, e, kind);
    case GUI_SEND_BUBBLE:
        // Runs from E up to and including stop, or to the top when stop is null or no ancestor.
        // The parent is read after the handler returns, so a handler must not delete its element.
        for (; e; e = e->parent)
        {
            if (int r = deliver(ev, e, kind))
                return r;
            if (e == stop)
                break;
        }
        return GUI_NOT_HANDLED;
    case GUI_SEND_SINGLE:
        return deliver(ev, e, kind);
    case GUI_SEND_SUBTREE:
    {
        int r = deliver(ev, e, kind);
        // The element has dealt with its subtree, yet nobody took the event: reporting "not
        // handled" lets the caller try the next sibling.
        if (r == GUI_HANDLED_SKIP_CHILDREN)
            return GUI_NOT_HANDLED;
        if (r)
            return r;
        for (int i = 0; i < e->children.count; i++)
            if ((r = send_event(ev, e->children[i], kind, stop)))
                return r;
        return GUI_NOT_HANDLED;
    }
    default:
        return GUI_NOT_HANDLED;
    }
}

// The root's own answer first; its children are searched only when it has none.
static int broadcast(NewGuiEvent &ev, BaseGuiElement *root)
{
    // The root's own answer is returned as it stands, so a "skip children" from it also ends the
    // search and differs from "handled" for callers.
    int r = deliver(ev, root, GUI_SEND_SUBTREE);
    for (int i = 0; !r && i < root->children.count; i++)
        r = send_event(ev, root->children[i], GUI_SEND_SUBTREE);
    return r;
}

// Finds only elements with a behaviour that answers hit tests; null when none claims the point.
BaseGuiElement *hit_test(BaseGuiElement *root, float x, float y)
{
    if (!root)
        return nullptr;
    NewGuiHittestEvent ev(x, y);
    broadcast(ev, root);
    return ev.hit;
}

/* ---------------- screens ---------------- */

BaseGuiScreen::BaseGuiScreen() { live_gui_screens.append(this); }

BaseGuiScreen::~BaseGuiScreen()
{
    remove_value(live_gui_screens, this);
    remove_value(screen_destroy_queue, this);
    // The screen owns its tree. The pointers are cleared before the delete, since the screen has
    // left the live list and element destructors no longer reach it.
    GuiElement *r = root;
    root = captured = hovered = nullptr;
    delete r;
}

void BaseGuiScreen::destroy() { queue_destruction(this); }

void BaseGuiScreen::update(float)
{
    // Hit tests here use the rectangles of the last layout, which restyle renews afterwards.
    processInput();
    restyle();
}

void BaseGuiScreen::draw(float) {}
void BaseGuiScreen::afterResize() { restyle(); }
void BaseGuiScreen::activate() {}
void BaseGuiScreen::deactivate() { resetState(); }
void BaseGuiScreen::refresh() {}

// Sent to the one element only; parents hear nothing of it.
static void send_pointer_event(int mask, const InputEvent &in, GuiElement *to)
{
    if (!to)
        return;
    NewGuiInputEvent ev(mask, in);
    send_event(ev, to, GUI_SEND_SINGLE);
}

void BaseGuiScreen::processInput()
{
    InputEvent in;
    while (getEvent(in))
    {
        NewGuiInputEvent ev(0, in);
        GuiElement *target;
        // With nothing captured the pointer decides. The old element is told to leave before the
        // new one is entered. Without a root the events are still drained, so none pile up.
        if (!captured)
        {
            if (!root)
                continue;
            GuiElement *p = as_gui(hit_test(root, in.x, in.y));
            if (p != hovered)
            {
                send_pointer_event(GUI_EVENT_LEAVE, in, hovered);
                hovered = p;
                send_pointer_event(GUI_EVENT_ENTER, in, p);
            }
            target = p;
        }
        else if (in.mods & (INPUT_MOD_LBUTTON | INPUT_MOD_RBUTTON))
        {
            // During a drag only the captured element can be hovered. Press on A and move over B:
            // A gets a leave and B nothing; back on A, A gets an enter with the button down.
            GuiElement *q = as_gui(hit_test(root, in.x, in.y));
            if (q != hovered)
            {
                send_pointer_event(GUI_EVENT_LEAVE, in, hovered);
                hovered = nullptr;
                if (q == captured)
                {
                    hovered = q;
                    send_pointer_event(GUI_EVENT_ENTER, in, q);
                }
            }
            target = captured;
        }
        else
        {
            // No button is held any more. The captured element still gets this event, so it sees
            // its own release even outside its box; the hover catches up at the next event.
            target = captured;
            captured = nullptr;
        }
        processInputEvent(ev, target);
    }

    if (root)
    {
        float x, y;
        getMousePos(x, y);
        NewGuiTooltipEvent tev(x, y);
        // Asked on every update, even without input, so the tooltip also follows changes of layout
        // under a resting pointer.
        if (broadcast(tev, root) != GUI_HANDLED && gui_tooltip_hooks.hide)
            gui_tooltip_hooks.hide();
    }
}

void BaseGuiScreen::processInputEvent(NewGuiInputEvent &ev, GuiElement *target)
{
    // Set before the event is delivered, so the element receives the events that follow as well. A
    // press over nothing captures nothing.
    if (ev.input.type == INPUT_BUTTON_DOWN)
        captured = target;
    switch (ev.input.type)
    {
    case INPUT_KEY_DOWN:
    case INPUT_KEY_UP: ev.eventMask = GUI_EVENT_KEY; break;
    case INPUT_BUTTON_DOWN: ev.eventMask = GUI_EVENT_BUTTON_DOWN; break;
    case INPUT_BUTTON_UP: ev.eventMask = GUI_EVENT_BUTTON_UP; break;
    case INPUT_MOUSE_MOVE: ev.eventMask = GUI_EVENT_MOVE; break;
    case INPUT_WHEEL: ev.eventMask = GUI_EVENT_WHEEL; break;
    default: GUI_FAIL("unknown input event type");
    }
    if (ev.eventMask == GUI_EVENT_KEY)
    {
        // Keys go to the element under the pointer, or the captured one, and up to the root. With
        // no target the whole tree is asked.
        if (target)
            send_event(ev, target, GUI_SEND_BUBBLE, root);
        else if (root)
            broadcast(ev, root);
    }
    else if (target)
        send_event(ev, target, GUI_SEND_SINGLE);
}

void BaseGuiScreen::resetState()
{
    captured = nullptr;
    if (hovered)
    {
        // The zeroed event says that no button is held, so a button drops its pressed state and a
        // slider ends its drag on this leave.
        InputEvent in = {};
        in.type = INPUT_MOUSE_MOVE;
        getMousePos(in.x, in.y);
        send_pointer_event(GUI_EVENT_LEAVE, in, hovered);
        hovered = nullptr;
    }
}

void BaseGuiScreen::restyle()
{
    if (style && root)
        style->restyle(root, false);
    if (root)
        root->layout(vec4f(0.f, 0.f, float(d3d_wd), float(d3d_ht)), 0.001f * float(d3d_ht));
}

/* ---------------- behaviour registry ---------------- */

void register_behavior(NewGuiEventHandler *handler, const char *name)
{
    // The first handler registered under a name stays, so registering the standard set again
    // changes nothing. The handler itself is not owned and has to outlive its entry.
    if (!handler || !name || get_behavior(name))
        return;
    size_t n = strlen(name) + 1;
    char *copy = (char *)dlmalloc(n);
    G_ASSERT(copy);
    memcpy(copy, name, n);
    BehaviorEntry e = {copy, handler};
    behavior_registry.append(e);
}

NewGuiEventHandler *get_behavior(const char *name)
{
    if (!name)
        return nullptr;
    for (const BehaviorEntry &e : behavior_registry)
        if (strcmp(e.name, name) == 0)
            return e.handler;
    return nullptr;
}

// These are the names style sheets use. Call it before the first restyle, which passes over names
// it cannot find.
void register_std_behaviors()
{
    register_behavior(&gui_hittest_box_handler, "solid_box");
    register_behavior(&button_behavior, "button");
    register_behavior(&checkbox_behavior, "checkbox");
    register_behavior(&radio_button_behavior, "radio_button");
    register_behavior(&tooltip_box_behavior, "tooltip_box");
    register_behavior(&h_slider_behavior, "h_slider");
}

int unregister_behaviors_in_library(const void *address_in_library)
{
    const void *lib = library_base_of(address_in_library);
    if (!lib)
        return 0;
    int dropped = 0;
    // Backwards, so a removal does not shift entries still to be looked at.
    for (int i = behavior_registry.count - 1; i >= 0; i--)
    {
        NewGuiEventHandler *h = behavior_registry[i].handler;
        // A handler may be a global of the library or an object on the heap whose virtual table,
        // the first word of the object, lies in the library. Elements that hold a dropped handler
        // keep their pointer to it.
        if (library_base_of(h) == lib || library_base_of(*(void **)h) == lib)
        {
            dlfree(behavior_registry[i].name);
            behavior_registry.remove(i, 1);
            dropped++;
        }
    }
    return dropped;
}

/* ---------------- deferred destruction ---------------- */

void queue_destruction(BaseGuiElement *e)
{
    // Queued once at most: the destructor takes out a single entry, and a second one would be
    // deleted again.
    if (e && !contains_value(element_destroy_queue, e))
        element_destroy_queue.append(e);
}

void queue_destruction(BaseGuiScreen *s)
{
    if (s && !contains_value(screen_destroy_queue, s))
        screen_destroy_queue.append(s);
}

// Each item leaves its queue before it is deleted; a deleted element also takes its queued descendants out
// of the queue (BaseGuiElement's destructor), so nothing is deleted twice.
void destroy_queued_gui_elements()
{
    // The count is read again on each round, as a destructor may queue more. Screens go first,
    // taking their trees and any queued elements in them along.
    while (screen_destroy_queue.count)
    {
        BaseGuiScreen *s = screen_destroy_queue[0];
        screen_destroy_queue.remove(0, 1);
        delete s;
    }
    while (element_destroy_queue.count)
    {
        BaseGuiElement *e = element_destroy_queue[0];
        element_destroy_queue.remove(0, 1);
        delete e;
    }
}

void close_gui_runtime()
{
    behavior_registry.release();
    // Queued objects are dropped from the lists, not deleted; run destroy_queued_gui_elements
    // first to have them destroyed.
    screen_destroy_queue.remove(0, screen_destroy_queue.count);
    element_destroy_queue.remove(0, element_destroy_queue.count);
    matching_sheets.remove(0, matching_sheets.count);
}
