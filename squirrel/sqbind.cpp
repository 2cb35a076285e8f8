// sqbind: the script error type, value and function handles, conversions, classes and instances, reading script data.
#include "squirrel/sqbind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/heap.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "squirrel/sqbindLocal.h"

namespace sqbind
{

// Carries values between native code and script VMs over the VM's stack. The Conv readers check
// slot and type, for instances also the class tag, and throw SquirrelError on a mismatch; bool
// alone accepts anything. create_class registers a class under its tag and push_instance looks it
// up there, so a class must be bound before its objects are handed to scripts. SqObject holds a
// reference to keep a value alive off the stack. push_slot and its siblings leave the container
// below the value for the caller to clear.
HSQUIRRELVM error_place_vm = nullptr;
std::string error_place;

/* ---------------- errors ---------------- */

static const char out_of_memory_text[] = "out of memory";

// Never returns null: null text becomes empty, and a failed malloc gives the shared constant, so
// an error can be built even with no memory left. free_text must therefore compare the pointer
// before freeing.
static const char *copy_text(const char *text)
{
    if (!text)
        text = "";
    size_t l = strlen(text) + 1;
    char *p = (char *)malloc(l);
    if (!p)
        return out_of_memory_text;
    memcpy(p, text, l);
    return p;
}

static void free_text(const char *text)
{
    if (text != out_of_memory_text)
        free((void *)text);
}

SquirrelError::SquirrelError(const char *text) : message(copy_text(text)) {}

SquirrelError::SquirrelError(HSQUIRRELVM vm) : message(nullptr)
{
    const char *text = "unknown error";
    SQInteger top = sq_gettop(vm);
    sq_getlasterror(vm);
    if (sq_gettop(vm) > top && sq_gettype(vm, -1) == OT_STRING)
        sq_getstring(vm, -1, &text);
    message = copy_text(text);
    sq_settop(vm, top);
}

SquirrelError::SquirrelError(const SquirrelError &o) : message(copy_text(o.message)) {}

SquirrelError &SquirrelError::operator=(const SquirrelError &o)
{
    if (this != &o)
    {
        const char *m = copy_text(o.message);
        free_text(message);
        message = m;
    }
    return *this;
}

SquirrelError::~SquirrelError() { free_text(message); }

[[noreturn]] void throw_type_error() { throw SquirrelError("sq_get*() failed (type error)"); }

// 1..top, also for negative indices counted from the top.
static bool valid_slot(HSQUIRRELVM v, SQInteger idx)
{
    SQInteger top = sq_gettop(v);
    if (idx < 0)
        idx = top + idx + 1;
    return idx >= 1 && idx <= top;
}

// With five values on the stack, -1 gives 5 - 1 + 1 = 5. Convert before pushing more, since a
// negative index shifts with the top.
SQInteger abs_index(HSQUIRRELVM v, SQInteger idx) { return idx < 0 ? sq_gettop(v) + idx + 1 : idx; }

/* ---------------- held values ---------------- */

void SqObject::release()
{
    if (vm)
        sq_release(vm, &o);
    vm = nullptr;
    reset();
}

void SqObject::initCopy(const SqObject &s)
{
    o = s.o;
    vm = s.vm;
    if (vm)
        sq_addref(vm, &o);
}

void SqObject::assign(const SqObject &s)
{
    if (this == &s)
        return;
    // The new value is copied and referenced before the old one is dropped, because release may
    // destroy the object that s itself lives in, or the last holder of the new value.
    HSQOBJECT no = s.o;
    SQVM *nv = s.vm;
    if (nv)
        sq_addref(nv, &no);
    release();
    o = no;
    vm = nv;
}

void SqObject::assignWeak(HSQUIRRELVM v, const SqObject &obj)
{
    if (obj.type() == OT_WEAKREF)
    {
        assign(obj);
        return;
    }
    StackGuard g(v);
    obj.push(v);
    // sq_weakref pushes a plain value such as a number as it is, so only reference-counted values
    // end up weak.
    sq_weakref(v, -1);
    fromStack(v, -1);
}

// On a bad slot this throws with the old value still held, whereas setFromStack empties the handle
// and returns false.
void SqObject::fromStack(HSQUIRRELVM v, SQInteger idx)
{
    HSQOBJECT t;
    if (!valid_slot(v, idx) || SQ_FAILED(sq_getstackobj(v, idx, &t)))
        throw_type_error();
    sq_addref(v, &t);
    release();
    o = t;
    vm = v;
}

bool SqObject::initFromStack(HSQUIRRELVM v, SQInteger idx) { return setFromStack(v, idx); }

bool SqObject::setFromStack(HSQUIRRELVM v, SQInteger idx)
{
    HSQOBJECT t;
    if (!valid_slot(v, idx) || SQ_FAILED(sq_getstackobj(v, idx, &t)))
    {
        release();
        return false;
    }
    sq_addref(v, &t);
    release();
    o = t;
    vm = v;
    return true;
}

SqObject popSlotValue(HSQUIRRELVM vm)
{
    SqObject r;
    // The handle takes its reference first, because popping may drop the last other one.
    r.fromStack(vm, -1);
    sq_pop(vm, 2);
    return r;
}

/* ---------------- conversions ---------------- */

float Conv<float>::get(HSQUIRRELVM v, SQInteger idx)
{
    SQFloat f = 0;
    if (!valid_slot(v, idx) || !(sq_gettype(v, idx) & SQOBJECT_NUMERIC) || SQ_FAILED(sq_getfloat(v, idx, &f)))
        throw_type_error();
    return f;
}

int Conv<int>::get(HSQUIRRELVM v, SQInteger idx)
{
    SQInteger i = 0;
    // A float is cut to an integer, 2.7 to 2. The type mask turns a bool away, which sq_getinteger
    // alone would take.
    if (!valid_slot(v, idx) || !(sq_gettype(v, idx) & SQOBJECT_NUMERIC) || SQ_FAILED(sq_getinteger(v, idx, &i)))
        throw_type_error();
    return i;
}

bool Conv<bool>::get(HSQUIRRELVM v, SQInteger idx)
{
    if (!valid_slot(v, idx))
        return false;
    SQBool b = SQFalse;
    // Follows script truth: null, false, 0 and 0.0 are false, anything else is true. With a
    // missing slot read as false, this conversion never raises.
    sq_tobool(v, idx, &b);
    return b != SQFalse;
}

const char *Conv<const char *>::get(HSQUIRRELVM v, SQInteger idx)
{
    const SQChar *s = nullptr;
    if (!valid_slot(v, idx) || sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstring(v, idx, &s)) || !s)
        throw_type_error();
    return s;
}

void *Conv<void *>::get(HSQUIRRELVM v, SQInteger idx)
{
    SQUserPointer p = nullptr;
    if (!valid_slot(v, idx) || sq_gettype(v, idx) != OT_USERPOINTER || SQ_FAILED(sq_getuserpointer(v, idx, &p)))
        throw_type_error();
    return p;
}

vec4f Conv<vec4f>::get(HSQUIRRELVM v, SQInteger idx)
{
    const void *p = get_instance_up(v, idx, class_tag<SqVec4f>(), false);
    vec4f r;
    memcpy((void *)&r, p, sizeof(r));
    return r;
}

void Conv<vec4f>::push(HSQUIRRELVM v, vec4f value)
{
    void *p = dlmalloc(sizeof(vec4f));
    if (!p)
        throw SquirrelError("out of memory");
    memcpy(p, (const void *)&value, sizeof(vec4f));
    // push_instance sets the hook only once nothing more can fail, so after a throw no instance
    // owns p and it has to be freed here.
    try
    {
        push_instance(v, p, class_tag<SqVec4f>(), "vec4f", release_instance);
    }
    catch (...)
    {
        dlfree(p);
        throw;
    }
}

/* ---------------- classes and instances ---------------- */

SqObject create_class(HSQUIRRELVM vm, const char *name, const char *base, SQUserPointer tag)
{
    StackGuard g(vm);
    SqObject cls;
    sq_pushroottable(vm);
    SQInteger root = sq_gettop(vm);
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, root)) && sq_gettype(vm, -1) == OT_CLASS)
        cls.fromStack(vm, -1);
    else
    {
        sq_settop(vm, root);
        if (base)
        {
            // sq_newclass with a true second argument takes the base from the top of the stack, so
            // the base class must have been created before this one.
            sq_pushstring(vm, base, -1);
            if (SQ_FAILED(sq_rawget(vm, root)) || sq_gettype(vm, -1) != OT_CLASS)
                fatal("no base class '%s' bound for '%s'", base, name);
        }
        if (SQ_FAILED(sq_newclass(vm, base ? SQTrue : SQFalse)))
            fatal("can't create class '%s'", name);
        if (SQ_FAILED(sq_settypetag(vm, -1, tag)))
            fatal("can't set type tag for class '%s'", name);
        cls.fromStack(vm, -1);
        sq_settop(vm, root);
        sq_pushstring(vm, name, -1);
        cls.push(vm);
        if (SQ_FAILED(sq_newslot(vm, root, SQFalse)))
            fatal("can't register class '%s' in root table", name);
    }
    sq_settop(vm, root);
    // Keyed by the tag's address rather than the name, so push_instance finds the class even if a
    // script reassigns the global.
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, tag);
    cls.push(vm);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
        fatal("can't register class '%s' in registry table", name);
    return cls;
}

bool push_instance(HSQUIRRELVM vm, void *object, SQUserPointer tag, const char *class_name, SQRELEASEHOOK hook)
{
    if (!object)
    {
        sq_pushnull(vm);
        return true;
    }
    SQInteger top = sq_gettop(vm);
    const char *err = nullptr;
    sq_pushregistrytable(vm);
    sq_pushuserpointer(vm, tag);
    // Each step needs the one before: sq_rawget replaces the tag with the class, and
    // sq_createinstance makes an instance of it without running the script constructor. After a
    // failure object still belongs to the caller, as no hook is set yet.
    if (SQ_FAILED(sq_rawget(vm, -2)) || sq_gettype(vm, -1) != OT_CLASS)
        err = "can't get script class";
    else if (SQ_FAILED(sq_createinstance(vm, -1)))
        err = "can't create script instance";
    else if (SQ_FAILED(sq_setinstanceup(vm, -1, object)))
        err = "can't set instance user pointer";
    if (err)
    {
        sq_settop(vm, top);
        debug("failed to create %s", class_name);
        throw SquirrelError(err);
    }
    if (hook)
        sq_setreleasehook(vm, -1, hook);
    // The instance lies above the registry table and the class, so the stack is cut and the
    // instance pushed again. The extra reference keeps it alive in between; without it sq_settop
    // would destroy it and the hook would release object.
    HSQOBJECT inst;
    sq_getstackobj(vm, -1, &inst);
    sq_addref(vm, &inst);
    sq_settop(vm, top);
    sq_pushobject(vm, inst);
    sq_release(vm, &inst);
    return true;
}

void init_instance(void *p, HSQUIRRELVM vm, SQRELEASEHOOK hook)
{
    G_ASSERT(p);
    if (SQ_FAILED(sq_setinstanceup(vm, 1, p)))
    {
        debug("failed to init scripted object %p", p);
        // Unlike push_instance, this gives p to the hook on failure too, so the calling
        // constructor must not free it again.
        if (hook)
            hook(p, 0);
        throw SquirrelError("can't set scripted instance user pointer");
    }
    if (hook)
        sq_setreleasehook(vm, 1, hook);
}

SQInteger release_instance(SQUserPointer p, SQInteger /*size*/)
{
    // Frees the memory without running a destructor, so it suits objects from dlmalloc that need
    // none.
    dlfree(p);
    return 0;
}

void *get_instance_up(HSQUIRRELVM vm, SQInteger idx, SQUserPointer tag, bool nullable)
{
    if (valid_slot(vm, idx))
    {
        SQObjectType t = sq_gettype(vm, idx);
        if (t == OT_NULL && nullable)
            return nullptr;
        SQUserPointer p = nullptr;
        // An instance whose constructor never attached an object has a null pointer and is refused
        // like a wrong type.
        if (t == OT_INSTANCE && SQ_SUCCEEDED(sq_getinstanceup(vm, idx, &p, tag)) && p)
            return p;
    }
    throw SquirrelError("getInst: invalid argument type");
}

/* ---------------- reading script data ---------------- */

void push_container(HSQUIRRELVM vm, const SqObject &obj)
{
    obj.push(vm);
    if (obj.type() == OT_WEAKREF)
    {
        // The target is pushed above the weak reference, which is then removed, leaving one slot.
        // A target that has died reads as null, and looking up a slot in it fails.
        if (SQ_SUCCEEDED(sq_getweakrefval(vm, -1)))
            sq_remove(vm, -2);
    }
}

void push_slot(HSQUIRRELVM vm, const SqObject &obj, const char *name)
{
    push_container(vm, obj);
    sq_pushstring(vm, name, -1);
    // sq_get also consults delegates, unlike sq_rawget. On success the container and the value
    // remain, the two slots that popSlotValue pops.
    if (SQ_FAILED(sq_get(vm, -2)))
    {
        debug("getSlot '%s' failed", name);
        throw SquirrelError(vm);
    }
}

void push_global(HSQUIRRELVM vm, const char *name)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    if (SQ_FAILED(sq_get(vm, -2)))
    {
        debug("getGlobal '%s' failed", name);
        throw SquirrelError(vm);
    }
}

void push_reg(HSQUIRRELVM vm, const char *name)
{
    sq_pushregistrytable(vm);
    sq_pushstring(vm, name, -1);
    if (SQ_FAILED(sq_get(vm, -2)))
    {
        debug("getReg '%s' failed", name);
        throw SquirrelError(vm);
    }
}

void push_array_item(HSQUIRRELVM vm, const SqObject &array, SQInteger index)
{
    array.push(vm);
    sq_pushinteger(vm, index);
    if (SQ_FAILED(sq_get(vm, -2)))
        throw SquirrelError(vm);
}

} // namespace sqbind

using sqbind::SqObject;
using sqbind::StackGuard;
using sqbind::SquirrelError;

vec4f to_vec4f(HSQUIRRELVM vm, SQInteger idx)
{
    if (sqbind::valid_slot(vm, idx))
    {
        SQObjectType t = sq_gettype(vm, idx);
        if (t == OT_INTEGER || t == OT_FLOAT)
            return v_splat(sqbind::Conv<float>::get(vm, idx));
        if (t == OT_ARRAY)
        {
            SqObject arr;
            arr.fromStack(vm, idx);
            float f[4];
            // A shorter array or an item that is no number raises from getArrayItem; items past
            // the fourth are ignored.
            for (int i = 0; i < 4; i++)
                f[i] = sqbind::getArrayItem<float>(vm, arr, i);
            return vec4f(f[0], f[1], f[2], f[3]);
        }
        if (t == OT_INSTANCE)
            return sqbind::Conv<vec4f>::get(vm, idx);
    }
    throw SquirrelError("getInst: invalid argument type");
}

vec4f to_vec4f(const SqObject &value)
{
    // Without a VM there is no stack to go through, so a number is taken straight from the handle.
    if (!value.vm)
    {
        if (value.type() == OT_INTEGER || value.type() == OT_FLOAT)
            return v_splat(sq_objtofloat(&value.o));
        throw SquirrelError("getInst: invalid argument type");
    }
    StackGuard g(value.vm);
    value.push(value.vm);
    return to_vec4f(value.vm, -1);
}

vec4f color_to_vec4f(HSQUIRRELVM vm, SQInteger idx)
{
    // Integer and float differ here: 1 is the packed colour 0x00000001, while 1.0 becomes (1, 1,
    // 1, 1). The cast to unsigned keeps the bits of a colour whose top bit makes the int negative.
    if (sqbind::valid_slot(vm, idx) && sq_gettype(vm, idx) == OT_INTEGER)
        return color_to_vec4f(D3dColor((unsigned)sqbind::Conv<int>::get(vm, idx)));
    return to_vec4f(vm, idx);
}

vec4f color_to_vec4f(const SqObject &value)
{
    if (value.type() == OT_INTEGER)
        return color_to_vec4f(D3dColor((unsigned)sq_objtointeger(&value.o)));
    return to_vec4f(value);
}

D3dColor color_to_d3dcolor(HSQUIRRELVM vm, SQInteger idx)
{
    // Returned without passing through floats, so the packed bits come back exactly.
    if (sqbind::valid_slot(vm, idx) && sq_gettype(vm, idx) == OT_INTEGER)
        return D3dColor((unsigned)sqbind::Conv<int>::get(vm, idx));
    return vec4f_to_color(to_vec4f(vm, idx));
}

D3dColor color_to_d3dcolor(const SqObject &value)
{
    if (value.type() == OT_INTEGER)
        return D3dColor((unsigned)sq_objtointeger(&value.o));
    return vec4f_to_color(to_vec4f(value));
}

void sq_debug_object(const SqObject &object)
{
    HSQUIRRELVM vm = object.vm;
    if (vm && object.type() == OT_NATIVECLOSURE)
    {
        StackGuard g(vm);
        object.push(vm);
        debug("(native func %p)", (void *)sq_getnativefunction(vm, -1));
        return;
    }
    if (vm && object.type() == OT_INSTANCE)
    {
        StackGuard g(vm);
        object.push(vm);
        SQUserPointer up = nullptr;
        // The null tag skips the class check, so an instance of any class can be shown.
        if (SQ_FAILED(sq_getinstanceup(vm, -1, &up, nullptr)))
            up = nullptr;
        debug("(instance UP=%p hook=%p)", up, (void *)sq_getreleasehook(vm, -1));
        return;
    }
    // A value without a string form prints as the C library prints a null string.
    const SQChar *s = sq_objtostring(&object.o);
    debug("%s", s ? s : "(null)");
}
