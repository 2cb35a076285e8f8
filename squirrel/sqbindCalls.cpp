// sqbind's calls between native code and scripts: calling script functions from native code with the error
// boundary, and the thunks and registration of native functions.
#include "squirrel/sqbind.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "misc/utils.h"
#include "platform/platform.h"
#include "squirrel/sqWatchdog.h"
#include "squirrel/sqbindLocal.h"

// The last native error raised by a thunk, so the call boundary can report its own text.
static HSQUIRRELVM native_error_vm = nullptr;
static std::string native_error_text;
// The last text that got its place; raised again through a native, it keeps the innermost place alone.
static std::string placed_text;

namespace sqbind
{

/* ---------------- calls from native code ---------------- */

SQInteger raise_native_error(HSQUIRRELVM vm, const char *text)
{
    // The VM and text are noted before the throw so that invoke can later compare them with the
    // VM's last error. Null becomes an empty string here, because a std::string can't be assigned
    // from null.
    native_error_vm = vm;
    native_error_text = text ? text : "";
    return sq_throwerror(vm, text);
}

SQInteger raise_unknown_native_error(HSQUIRRELVM vm) { return raise_native_error(vm, "C++ exception in native call"); }

void SqFuncBase::bindRoot(HSQUIRRELVM v, const char *name)
{
    SqObject root;
    {
        StackGuard g(v);
        sq_pushroottable(v);
        root.fromStack(v, -1);
    }
    bindSlot(v, root, name);
}

// When the slot is missing, sq_get fails and closure stays null, so isNull() returns true and
// nothing is thrown. The object is held through assignWeak, and its lifetime is checked again at
// each call in prepareCall.
void SqFuncBase::bindSlot(HSQUIRRELVM v, const SqObject &obj, const char *name)
{
    release();
    vm = v;
    env.assignWeak(v, obj);
    StackGuard g(v);
    push_container(v, obj);
    sq_pushstring(v, name, -1);
    if (SQ_SUCCEEDED(sq_get(v, -2)))
        closure.fromStack(v, -1);
}

void SqFuncBase::setClosure(HSQUIRRELVM v, const SqObject &c)
{
    release();
    vm = v;
    SqObject root;
    {
        StackGuard g(v);
        sq_pushroottable(v);
        root.fromStack(v, -1);
    }
    env.assignWeak(v, root);
    closure.assign(c);
}

bool SqFuncBase::isNull() const
{
    if (!vm || closure.isNull() || env.isNull())
        return true;
    // An env that isn't a weak reference is used as it stands, so there is nothing to dereference.
    if (env.type() != OT_WEAKREF)
        return false;
    StackGuard g(vm);
    env.push(vm);
    return SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL;
}

// Leaves the closure and then its "this" object on the stack. Arguments go above them, and the
// count given to invoke includes "this": two arguments make nargs 3.
void SqFuncBase::prepareCall()
{
    closure.push(vm);
    env.push(vm);
    if (env.type() == OT_WEAKREF)
    {
        if (SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL)
            throw SquirrelError("SqFunc: can't deref weakptr to object");
        // Drops the weak reference from under the object it gave, so "this" sits directly above
        // the closure.
        sq_remove(vm, -2);
    }
}

void SqFuncBase::release()
{
    env.release();
    closure.release();
    vm = nullptr;
}

void SqFuncBase::invoke(SQInteger nargs)
{
    // A place left by an earlier error in this VM, such as one from run_file, must not be put
    // before this call's error.
    if (error_place_vm == vm)
        error_place_vm = nullptr;
    bool failed;
    {
        ScriptCallScope scope;
        // With the last argument SQTrue, an uncaught error runs runtime_error_handler, which sets
        // error_place before sq_call returns.
        failed = SQ_FAILED(sq_call(vm, nargs, SQTrue, SQTrue));
    }
    bool native = false;
    std::string text;
    if (native_error_vm == vm)
    {
        if (failed)
        {
            // The native error's text only while it is still the error that ended the call.
            SQInteger top = sq_gettop(vm);
            sq_getlasterror(vm);
            // A script may catch a native error "a" and then throw "b". The last error is then
            // "b", the texts differ, and the native record is ignored.
            const SQChar *last = nullptr;
            if (sq_gettop(vm) > top && sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &last)) &&
                last && native_error_text == last)
            {
                native = true;
                text = native_error_text;
            }
            sq_settop(vm, top);
        }
        // Cleared after a successful call too, since a script that caught the native error leaves
        // the record behind.
        native_error_vm = nullptr;
        native_error_text.clear();
    }
    if (!failed)
        return;
    if (!native)
    {
        // The error's own text when it is a string.
        SQInteger top = sq_gettop(vm);
        sq_getlasterror(vm);
        const SQChar *last = nullptr;
        if (sq_gettop(vm) > top && sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &last)) && last)
            text = last;
        else
            text = "SqFunc<> call failed";
        sq_settop(vm, top);
    }
    if (error_place_vm == vm)
    {
        // If a nested call fails with "x" at a.nut(5), its text becomes "a.nut(5): x". When that
        // comes back through a native as the same text, the outer call adds no second place.
        if (!(native && text == placed_text))
            text = error_place + ": " + text;
        error_place_vm = nullptr;
        placed_text = text;
    }
    throw SquirrelError(text.c_str());
}

/* ---------------- thunks and registration ---------------- */

SQUserPointer pop_target_pointer(HSQUIRRELVM v)
{
    // The VM pushes a native closure's free variable above the arguments, so the target is on top.
    // Popping it leaves the function with its arguments alone, and sq_gettop counts only those.
    SQUserPointer p = nullptr;
    if (sq_gettop(v) < 1 || sq_gettype(v, -1) != OT_USERPOINTER || SQ_FAILED(sq_getuserpointer(v, -1, &p)))
        return nullptr;
    sq_poptop(v);
    return p;
}

// The userdata stays alive in the closure's free variable after it is popped.
void *pop_target_userdata(HSQUIRRELVM v, size_t size)
{
    SQUserPointer p = nullptr, tag = nullptr;
    if (sq_gettop(v) < 1 || sq_gettype(v, -1) != OT_USERDATA || sq_getsize(v, -1) < SQInteger(size) ||
        SQ_FAILED(sq_getuserdata(v, -1, &p, &tag)))
        return nullptr;
    sq_poptop(v);
    return p;
}

// C++ exceptions are turned into script errors here so that they don't unwind through the VM's own
// frames. An error code returned by the target passes through unrecorded, and invoke then treats
// it as a plain script error.
SQInteger native_raw_call(HSQUIRRELVM v)
{
    SQUserPointer target = pop_target_pointer(v);
    if (!target)
        return sq_throwerror(v, "no function stored for C++ call");
    try
    {
        return ((SQFUNCTION)target)(v);
    }
    catch (const SquirrelError &e)
    {
        return raise_native_error(v, e.message);
    }
    catch (...)
    {
        return raise_unknown_native_error(v);
    }
}

void check_constructed(HSQUIRRELVM v)
{
    // Index 1 is "this". The assert fails when it isn't an instance or has no native pointer set
    // yet.
    SQUserPointer ptr = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &ptr, nullptr)))
        ptr = nullptr;
    G_ASSERT(ptr);
}

void new_native_slot(HSQUIRRELVM vm, SQInteger idx, const char *name, SQFUNCTION thunk, const void *target,
                     size_t userdata_size, bool is_static)
{
    // Made absolute before the pushes: with the container on top at 3, -1 becomes 3, while after
    // the pushes -1 would mean the closure.
    SQInteger at = abs_index(vm, idx);
    sq_pushstring(vm, name, -1);
    if (userdata_size)
    {
        void *ud = sq_newuserdata(vm, userdata_size);
        G_ASSERT(ud);
        // The target's bytes are copied, so the caller's object may be temporary. With size 0 the
        // pointer itself is stored.
        memcpy(ud, target, userdata_size);
    }
    else
        sq_pushuserpointer(vm, (SQUserPointer)target);
    // Takes the pushed target off the stack as the closure's one free variable, which
    // pop_target_pointer or pop_target_userdata reads at call time.
    sq_newclosure(vm, thunk, 1);
    sq_setnativeclosurename(vm, -1, name);
    SQRESULT res = sq_newslot(vm, at, is_static ? SQTrue : SQFalse);
    G_ASSERT(SQ_SUCCEEDED(res));
}

void register_global_raw(HSQUIRRELVM vm, SQFUNCTION fn, const char *name)
{
    StackGuard g(vm);
    sq_pushroottable(vm);
    new_native_slot(vm, -1, name, &native_raw_call, (const void *)fn, 0, false);
}

SqClassBinder &SqClassBinder::rawFunc(SQFUNCTION fn, const char *fname, bool is_static)
{
    StackGuard g(vm);
    cls.push(vm);
    new_native_slot(vm, -1, fname, &native_raw_call, (const void *)fn, 0, is_static);
    return *this;
}

} // namespace sqbind
