// sqbind: the script error type, value and function handles, class registration, conversions and the VM's handlers.
#include "squirrel/sqbind.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/heap.h"
#include "misc/utils.h"
#include "platform/platform.h"
#include "squirrel/sqWatchdog.h"

// The last native error raised by a thunk, so the call boundary can report its own text.
static HSQUIRRELVM native_error_vm = nullptr;
static std::string native_error_text;
// Where the last reported script error happened: "file(line)" of its innermost script function.
static HSQUIRRELVM error_place_vm = nullptr;
static std::string error_place;
// The last text that got its place; raised again through a native, it keeps the innermost place alone.
static std::string placed_text;

namespace sqbind
{

/* ---------------- errors ---------------- */

static const char out_of_memory_text[] = "out of memory";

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

static SQInteger abs_index(HSQUIRRELVM v, SQInteger idx) { return idx < 0 ? sq_gettop(v) + idx + 1 : idx; }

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
    sq_weakref(v, -1);
    fromStack(v, -1);
}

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
    if (!valid_slot(v, idx) || !(sq_gettype(v, idx) & SQOBJECT_NUMERIC) || SQ_FAILED(sq_getinteger(v, idx, &i)))
        throw_type_error();
    return i;
}

bool Conv<bool>::get(HSQUIRRELVM v, SQInteger idx)
{
    if (!valid_slot(v, idx))
        return false;
    SQBool b = SQFalse;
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
        if (hook)
            hook(p, 0);
        throw SquirrelError("can't set scripted instance user pointer");
    }
    if (hook)
        sq_setreleasehook(vm, 1, hook);
}

SQInteger release_instance(SQUserPointer p, SQInteger /*size*/)
{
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
        if (t == OT_INSTANCE && SQ_SUCCEEDED(sq_getinstanceup(vm, idx, &p, tag)) && p)
            return p;
    }
    throw SquirrelError("getInst: invalid argument type");
}

/* ---------------- reading script data ---------------- */

// Pushes obj, dereferencing a weak reference.
static void push_container(HSQUIRRELVM vm, const SqObject &obj)
{
    obj.push(vm);
    if (obj.type() == OT_WEAKREF)
    {
        if (SQ_SUCCEEDED(sq_getweakrefval(vm, -1)))
            sq_remove(vm, -2);
    }
}

void push_slot(HSQUIRRELVM vm, const SqObject &obj, const char *name)
{
    push_container(vm, obj);
    sq_pushstring(vm, name, -1);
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

/* ---------------- calls from native code ---------------- */

SQInteger raise_native_error(HSQUIRRELVM vm, const char *text)
{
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
    if (env.type() != OT_WEAKREF)
        return false;
    StackGuard g(vm);
    env.push(vm);
    return SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL;
}

void SqFuncBase::prepareCall()
{
    closure.push(vm);
    env.push(vm);
    if (env.type() == OT_WEAKREF)
    {
        if (SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL)
            throw SquirrelError("SqFunc: can't deref weakptr to object");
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
    if (error_place_vm == vm)
        error_place_vm = nullptr;
    bool failed;
    {
        ScriptCallScope scope;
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
            const SQChar *last = nullptr;
            if (sq_gettop(vm) > top && sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &last)) &&
                last && native_error_text == last)
            {
                native = true;
                text = native_error_text;
            }
            sq_settop(vm, top);
        }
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
    SQUserPointer ptr = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &ptr, nullptr)))
        ptr = nullptr;
    G_ASSERT(ptr);
}

void new_native_slot(HSQUIRRELVM vm, SQInteger idx, const char *name, SQFUNCTION thunk, const void *target,
                     size_t userdata_size, bool is_static)
{
    SQInteger at = abs_index(vm, idx);
    sq_pushstring(vm, name, -1);
    if (userdata_size)
    {
        void *ud = sq_newuserdata(vm, userdata_size);
        G_ASSERT(ud);
        memcpy(ud, target, userdata_size);
    }
    else
        sq_pushuserpointer(vm, (SQUserPointer)target);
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

/* ---------------- VM life, files and reports ---------------- */

void print_func(HSQUIRRELVM /*vm*/, const SQChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    fflush(stdout);
}

const char *shown_source_name(const char *source)
{
    if (!source)
        return "unknown";
    const size_t n = strlen(app_path);
    if (n > 0 && strncmp(source, app_path, n) == 0 && source[n])
        return source + n;
    return source;
}

// The report of the latest compile error, for compile_buffer to make it the error's value.
static thread_local std::string last_compile_error;

void compile_error_handler(HSQUIRRELVM vm, const SQChar *desc, const SQChar *source, SQInteger line,
                           SQInteger column)
{
    char report[600];
    snprintf(report, sizeof(report), "%s(%d,%d): error: %s", shown_source_name(source), int(line), int(column),
             desc ? desc : "");
    last_compile_error = report;
    SQPRINTFUNCTION pf = sq_getprintfunc(vm);
    if (pf)
        pf(vm, "%s\n", report);
}

// The innermost script function of the failing call stack (a failing native names its caller).
static void note_error_place(HSQUIRRELVM vm)
{
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &si)); level++)
    {
        if (si.line < 0 || !si.source || strcmp(si.source, "NATIVE") == 0)
            continue;
        char buf[300];
        snprintf(buf, sizeof(buf), "%s(%d)", shown_source_name(si.source), int(si.line));
        error_place = buf;
        error_place_vm = vm;
        return;
    }
}

SQInteger runtime_error_handler(HSQUIRRELVM vm)
{
    note_error_place(vm);
    if (!sq_getprintfunc(vm))
        return 0;
    const SQChar *err = "unknown";
    if (sq_gettop(vm) >= 2 && sq_gettype(vm, 2) == OT_STRING)
        sq_getstring(vm, 2, &err);
    print_call_stack(vm, err);
    return 0;
}

void print_call_stack(HSQUIRRELVM vm, const char *error)
{
    SQPRINTFUNCTION pf = sq_getprintfunc(vm);
    if (!pf)
        return;
    pf(vm, "\nCALLSTACK\n");
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &si)); level++)
    {
        const char *fn = si.funcname ? si.funcname : "unknown";
        const char *src = shown_source_name(si.source);
        if (level == 1)
            pf(vm, "%s(%d): ERROR: %s (in %s())\n", src, si.line, error ? error : "unknown", fn);
        else
            pf(vm, "%s(%d): function %s() (CALLSTACK)\n", src, si.line, fn);
    }
    pf(vm, "\nLOCALS\n");
    for (SQUnsignedInteger level = 0; level < 20; level++)
    {
        const SQChar *name;
        for (SQUnsignedInteger idx = 0; (name = sq_getlocal(vm, level, idx)) != nullptr; idx++)
        {
            switch (sq_gettype(vm, -1))
            {
            case OT_NULL: pf(vm, "[%s] NULL\n", name); break;
            case OT_INTEGER:
            {
                SQInteger i = 0;
                sq_getinteger(vm, -1, &i);
                pf(vm, "[%s] %d\n", name, i);
                break;
            }
            case OT_FLOAT:
            {
                SQFloat f = 0;
                sq_getfloat(vm, -1, &f);
                pf(vm, "[%s] %.14g\n", name, (double)f);
                break;
            }
            case OT_USERPOINTER: pf(vm, "[%s] USERPOINTER\n", name); break;
            case OT_STRING:
            {
                const SQChar *s = "";
                sq_getstring(vm, -1, &s);
                pf(vm, "[%s] \"%s\"\n", name, s);
                break;
            }
            case OT_TABLE: pf(vm, "[%s] TABLE\n", name); break;
            case OT_ARRAY: pf(vm, "[%s] ARRAY\n", name); break;
            case OT_CLOSURE: pf(vm, "[%s] CLOSURE\n", name); break;
            case OT_NATIVECLOSURE: pf(vm, "[%s] NATIVECLOSURE\n", name); break;
            case OT_GENERATOR: pf(vm, "[%s] GENERATOR\n", name); break;
            case OT_USERDATA: pf(vm, "[%s] USERDATA\n", name); break;
            case OT_THREAD: pf(vm, "[%s] THREAD\n", name); break;
            case OT_CLASS: pf(vm, "[%s] CLASS\n", name); break;
            case OT_INSTANCE: pf(vm, "[%s] INSTANCE\n", name); break;
            case OT_WEAKREF: pf(vm, "[%s] WEAKREF\n", name); break;
            case OT_BOOL:
            {
                SQBool b = SQFalse;
                sq_getbool(vm, -1, &b);
                pf(vm, "[%s] %s\n", name, b ? "true" : "false");
                break;
            }
            default: break;
            }
            sq_pop(vm, 1);
        }
    }
}

void set_handlers(HSQUIRRELVM vm)
{
    sq_setprintfunc(vm, print_func, print_func);
    sq_setcompilererrorhandler(vm, compile_error_handler);
    sq_newclosure(vm, runtime_error_handler, 0);
    sq_seterrorhandler(vm);
    install_script_watchdog(vm);
}

HSQUIRRELVM open_vm(SQInteger stack_size)
{
    HSQUIRRELVM vm = sq_open(stack_size);
    if (vm)
        set_handlers(vm);
    return vm;
}

void close_vm(HSQUIRRELVM vm)
{
    if (!vm)
        return;
    sq_collectgarbage(vm);
    sq_close(vm);
}

// A failed compile's error value is its report, so a caller's on-screen message names the file and place.
bool compile_buffer(HSQUIRRELVM vm, const char *text, SQInteger length, const char *source_name)
{
    last_compile_error.clear();
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, text, length, source_name, SQTrue)))
        return true;
    if (!last_compile_error.empty())
        sq_throwerror(vm, last_compile_error.c_str());
    return false;
}

// A file that cannot be read prints nothing; it leaves "can't read '%s'" as the VM's last error, so the
// caller's report does not show an older error.
bool compile_file(HSQUIRRELVM vm, const char *path)
{
    FILE *f = fopen(path, "rb");
    long size = -1;
    if (f && fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    char *buf = nullptr;
    bool read = false;
    if (size >= 0 && size < INT_MAX && fseek(f, 0, SEEK_SET) == 0)
    {
        buf = (char *)malloc(size_t(size) + 1);
        read = buf && fread(buf, 1, size_t(size), f) == size_t(size);
    }
    if (f)
        fclose(f);
    bool ok = false;
    if (read)
        ok = compile_buffer(vm, buf, SQInteger(size), path);
    else
    {
        std::string err = std::string("can't read '") + path + "'";
        sq_throwerror(vm, err.c_str());
    }
    free(buf);
    return ok;
}

bool run_file(HSQUIRRELVM vm, const char *path)
{
    StackGuard g(vm);
    if (!compile_file(vm, path))
        return false;
    sq_pushroottable(vm);
    ScriptCallScope scope;
    return SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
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
        if (SQ_FAILED(sq_getinstanceup(vm, -1, &up, nullptr)))
            up = nullptr;
        debug("(instance UP=%p hook=%p)", up, (void *)sq_getreleasehook(vm, -1));
        return;
    }
    // A value without a string form prints as the C library prints a null string.
    const SQChar *s = sq_objtostring(&object.o);
    debug("%s", s ? s : "(null)");
}
