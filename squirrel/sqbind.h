// sqbind: handles of script values and functions, the script error type, class and function binding, conversions, VM life.
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "misc/vecmath.h"
#include "platform/debug.h"
#include "squirrel.h"

struct SqVec4f;

namespace sqbind
{

/* ---------------- errors ---------------- */

// The one exception of the script layer. It owns a copy of its text, so it outlives the VM's error
// string and any temporary buffer it was built from.
class SquirrelError
{
public:
    const char *message;

    explicit SquirrelError(const char *text);
    // The VM's last error when it is a string, else "unknown error".
    explicit SquirrelError(HSQUIRRELVM vm);
    SquirrelError(const SquirrelError &o);
    SquirrelError &operator=(const SquirrelError &o);
    ~SquirrelError();

    const char *what() const { return message; }
};

/* ---------------- held values ---------------- */

// A script value held by native code. While vm is set the handle holds one reference in that VM.
struct SqObject
{
    HSQOBJECT o;
    SQVM *vm;

    SqObject() : vm(nullptr) { reset(); }
    SqObject(const SqObject &s) : vm(nullptr) { reset(), initCopy(s); }
    SqObject(SqObject &&s) noexcept : o(s.o), vm(s.vm) { s.reset(), s.vm = nullptr; }
    SqObject &operator=(const SqObject &s) { return assign(s), *this; }
    SqObject &operator=(SqObject &&s) noexcept
    {
        if (this != &s)
        {
            release();
            o = s.o, vm = s.vm;
            s.reset(), s.vm = nullptr;
        }
        return *this;
    }
    ~SqObject() { release(); }

    void release();
    // Copies s with a new reference; this must hold nothing.
    void initCopy(const SqObject &s);
    void assign(const SqObject &s);
    // A weak reference to obj (a weak reference is copied as it is).
    void assignWeak(HSQUIRRELVM v, const SqObject &obj);
    // Takes the value at a stack slot with a reference; an invalid slot raises "sq_get*() failed (type error)".
    void fromStack(HSQUIRRELVM v, SQInteger idx);
    // The same; false and a null object on failure.
    bool initFromStack(HSQUIRRELVM v, SQInteger idx);
    bool setFromStack(HSQUIRRELVM v, SQInteger idx);

    SQObjectType type() const { return o._type; }
    bool isNull() const { return o._type == OT_NULL; }
    void push(HSQUIRRELVM v) const { sq_pushobject(v, o); }

private:
    void reset() { o._type = OT_NULL, o._unVal.raw = 0; }
};

// Takes the top of the stack, then pops it and the container below it.
SqObject popSlotValue(HSQUIRRELVM vm);

// Restores the stack top on every exit of a scope.
struct StackGuard
{
    HSQUIRRELVM vm;
    SQInteger top;

    explicit StackGuard(HSQUIRRELVM v) : vm(v), top(sq_gettop(v)) {}
    ~StackGuard() { sq_settop(vm, top); }
    StackGuard(const StackGuard &) = delete;
    StackGuard &operator=(const StackGuard &) = delete;
};

/* ---------------- class identity ---------------- */

// The address of uniqueTag is the script type tag of T's class.
template <class T>
struct ClassTag
{
    static int uniqueTag;
};
template <class T>
int ClassTag<T>::uniqueTag = 0;

template <class T>
inline SQUserPointer class_tag()
{
    return (SQUserPointer)&ClassTag<T>::uniqueTag;
}

// What pointer arguments and results of a bound class need: its script name and the release hook that
// an instance made from a returned pointer gets. Declared with SQBIND_SCRIPT_CLASS.
template <class T>
struct ScriptClass;

#define SQBIND_SCRIPT_CLASS(T, script_name, release_hook)                                                    \
    template <>                                                                                              \
    struct sqbind::ScriptClass<T>                                                                            \
    {                                                                                                        \
        static constexpr const char *name = script_name;                                                     \
        static SQRELEASEHOOK hook() { return release_hook; }                                                 \
    }

/* ---------------- VM life and files ---------------- */

// Opens a VM with the program's print function and its compile and runtime error handlers; null on failure.
HSQUIRRELVM open_vm(SQInteger stack_size);
void set_handlers(HSQUIRRELVM vm);
// Null is ignored; a full collection, then the VM is closed.
void close_vm(HSQUIRRELVM vm);

// Pushes the compiled closure of a file; false (nothing printed, nothing pushed) when it cannot be read;
// a compile error prints its line and gives false.
bool compile_file(HSQUIRRELVM vm, const char *path);
bool compile_buffer(HSQUIRRELVM vm, const char *text, SQInteger length, const char *source_name);
// Compiles a file and runs it with the root table as `this`; the stack top is restored either way.
bool run_file(HSQUIRRELVM vm, const char *path);

void print_func(HSQUIRRELVM vm, const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));
SQInteger runtime_error_handler(HSQUIRRELVM vm);
// A script's source name as reports show it: relative to the application directory when it lies inside it.
const char *shown_source_name(const char *source);
void compile_error_handler(HSQUIRRELVM vm, const SQChar *desc, const SQChar *source, SQInteger line,
                           SQInteger column);
// The call stack with the error at level 1, then the locals of 20 levels, through the VM's print function.
void print_call_stack(HSQUIRRELVM vm, const char *error);

/* ---------------- classes and instances ---------------- */

// Creates the class (or reuses one of that name in the root table) and registers it in the root table
// under name and in the registry table under the tag. Failures are fatal.
SqObject create_class(HSQUIRRELVM vm, const char *name, const char *base, SQUserPointer tag);

// Pushes a new instance of the class registered under tag that owns object; a null object pushes null.
// Raises SquirrelError on failure (the stack top restored).
bool push_instance(HSQUIRRELVM vm, void *object, SQUserPointer tag, const char *class_name, SQRELEASEHOOK hook);

// Inside a script constructor: attaches p to the instance at slot 1; a null p is fatal.
void init_instance(void *p, HSQUIRRELVM vm, SQRELEASEHOOK hook);

// Frees a script-owned native object from the shared heap.
SQInteger release_instance(SQUserPointer p, SQInteger size);

// The native object of an instance of T's class (or of a class derived from it) at a stack slot.
void *get_instance_up(HSQUIRRELVM vm, SQInteger idx, SQUserPointer tag, bool nullable);

template <class T>
T *getInst(HSQUIRRELVM vm, SQInteger idx)
{
    return (T *)get_instance_up(vm, idx, class_tag<T>(), false);
}
// A script null gives null.
template <class T>
T *getInstNullable(HSQUIRRELVM vm, SQInteger idx)
{
    return (T *)get_instance_up(vm, idx, class_tag<T>(), true);
}

/* ---------------- conversions by native type ---------------- */

[[noreturn]] void throw_type_error();

// get(vm, idx) reads a stack slot (raising SquirrelError), push(vm, value) pushes a value.
template <class T>
struct Conv;

template <>
struct Conv<float>
{
    static float get(HSQUIRRELVM v, SQInteger idx);
    static void push(HSQUIRRELVM v, float f) { sq_pushfloat(v, f); }
};
template <>
struct Conv<int>
{
    static int get(HSQUIRRELVM v, SQInteger idx);
    static void push(HSQUIRRELVM v, int i) { sq_pushinteger(v, i); }
};
template <>
struct Conv<bool>
{
    static bool get(HSQUIRRELVM v, SQInteger idx);
    static void push(HSQUIRRELVM v, bool b) { sq_pushbool(v, b ? SQTrue : SQFalse); }
};
// The text stays valid while the script value lives (the caller keeps it referenced).
template <>
struct Conv<const char *>
{
    static const char *get(HSQUIRRELVM v, SQInteger idx);
    static void push(HSQUIRRELVM v, const char *s) { sq_pushstring(v, s, -1); }
};
template <>
struct Conv<SqObject>
{
    static SqObject get(HSQUIRRELVM v, SQInteger idx)
    {
        SqObject o;
        o.fromStack(v, idx);
        return o;
    }
    static void push(HSQUIRRELVM v, const SqObject &o) { o.push(v); }
};
// A user pointer.
template <>
struct Conv<void *>
{
    static void *get(HSQUIRRELVM v, SQInteger idx);
    static void push(HSQUIRRELVM v, void *p) { sq_pushuserpointer(v, p); }
};
// An instance of "vec4f"; pushed as a new instance owning a heap copy.
template <>
struct Conv<vec4f>
{
    static vec4f get(HSQUIRRELVM v, SQInteger idx);
    static void push(HSQUIRRELVM v, vec4f value);
};

// Null or an instance of T's class; a pushed pointer becomes a new instance that owns it.
template <class T>
struct Conv<T *>
{
    static T *get(HSQUIRRELVM v, SQInteger idx) { return getInstNullable<T>(v, idx); }
    static void push(HSQUIRRELVM v, T *p)
    {
        push_instance(v, p, class_tag<T>(), ScriptClass<T>::name, ScriptClass<T>::hook());
    }
};

// Flexible vector argument: a number splatted, an array of four numbers, or a "vec4f".
struct VecArg
{
    vec4f v;
};
// Flexible colour argument: an integer is a packed 0xAARRGGBB colour, anything else as VecArg.
struct ColorArg
{
    vec4f v;
};
// A colour packed: an integer as it is, anything else as VecArg, then clamped and packed.
struct D3dColorArg
{
    D3dColor c;
};

} // namespace sqbind

// A number splatted to four lanes, items 0..3 of an array, or a copy of a "vec4f"; else
// "getInst: invalid argument type".
vec4f to_vec4f(HSQUIRRELVM vm, SQInteger idx);
vec4f to_vec4f(const sqbind::SqObject &value);
// An integer is a packed D3dColor; anything else goes through to_vec4f.
vec4f color_to_vec4f(HSQUIRRELVM vm, SQInteger idx);
vec4f color_to_vec4f(const sqbind::SqObject &value);
// An integer is the packed colour itself; anything else through to_vec4f, then packed.
D3dColor color_to_d3dcolor(HSQUIRRELVM vm, SQInteger idx);
D3dColor color_to_d3dcolor(const sqbind::SqObject &value);

// Logs a native closure's function, an instance's user pointer and hook, or the value's string.
void sq_debug_object(const sqbind::SqObject &object);

namespace sqbind
{

template <>
struct Conv<VecArg>
{
    static VecArg get(HSQUIRRELVM v, SQInteger idx) { return VecArg{to_vec4f(v, idx)}; }
};
template <>
struct Conv<ColorArg>
{
    static ColorArg get(HSQUIRRELVM v, SQInteger idx) { return ColorArg{color_to_vec4f(v, idx)}; }
};
template <>
struct Conv<D3dColorArg>
{
    static D3dColorArg get(HSQUIRRELVM v, SQInteger idx) { return D3dColorArg{color_to_d3dcolor(v, idx)}; }
};

/* ---------------- reading script data ---------------- */

// Pushes slot name of obj (a weak reference dereferenced first); logs and raises the VM's last error when missing.
void push_slot(HSQUIRRELVM vm, const SqObject &obj, const char *name);
void push_global(HSQUIRRELVM vm, const char *name);
void push_reg(HSQUIRRELVM vm, const char *name);
void push_array_item(HSQUIRRELVM vm, const SqObject &array, SQInteger index);

template <class T>
T getSlot(HSQUIRRELVM vm, const SqObject &obj, const char *name)
{
    StackGuard g(vm);
    push_slot(vm, obj, name);
    return Conv<T>::get(vm, -1);
}
template <class T>
T getGlobal(HSQUIRRELVM vm, const char *name)
{
    StackGuard g(vm);
    push_global(vm, name);
    return Conv<T>::get(vm, -1);
}
template <class T>
T getReg(HSQUIRRELVM vm, const char *name)
{
    StackGuard g(vm);
    push_reg(vm, name);
    return Conv<T>::get(vm, -1);
}
template <class T>
T getArrayItem(HSQUIRRELVM vm, const SqObject &array, SQInteger index)
{
    StackGuard g(vm);
    push_array_item(vm, array, index);
    return Conv<T>::get(vm, -1);
}

// Creates or replaces a root-table slot.
template <class T>
void setGlobal(HSQUIRRELVM vm, const char *name, const T &value)
{
    StackGuard g(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    Conv<T>::push(vm, value);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
        throw SquirrelError(vm);
}

/* ---------------- calls from native code ---------------- */

// The thunks' way out: records the text as this VM's native error and raises it as a script error, so
// the caller's boundary reports the native error's own text.
SQInteger raise_native_error(HSQUIRRELVM vm, const char *text);

struct SqFuncBase
{
    SQVM *vm = nullptr;
    SqObject env;     // weak: a bound handle never keeps a table alive
    SqObject closure;

    void bindRoot(HSQUIRRELVM v, const char *name);
    void bindSlot(HSQUIRRELVM v, const SqObject &obj, const char *name);
    void setClosure(HSQUIRRELVM v, const SqObject &c);
    bool isNull() const;
    // Pushes the closure, then `this`; raises when the environment is gone.
    void prepareCall();
    void release();

protected:
    // sq_call with a result requested; raises "SqFunc<> call failed" (or a native error's own text).
    void invoke(SQInteger nargs);
};

// Arguments are pushed by their decayed type; string literals as const char*.
template <class A>
using PushType = std::conditional_t<std::is_same_v<std::decay_t<A>, char *>, const char *, std::decay_t<A>>;

template <class R>
struct SqFunc : SqFuncBase
{
    SqFunc() = default;
    SqFunc(const SqFunc &) = default;
    SqFunc &operator=(const SqFunc &) = default;
    ~SqFunc() { release(); }

    // The stack top is the same after every path, on failure as on success.
    // A handle that was never bound fails like a call of a missing function.
    template <class... A>
    R call(const A &...args)
    {
        static_assert(!std::is_pointer_v<R>, "a result that points into the VM would dangle once popped");
        if (!vm)
            throw SquirrelError("SqFunc<> call failed");
        StackGuard g(vm);
        prepareCall();
        (Conv<PushType<A>>::push(vm, args), ...);
        invoke(SQInteger(sizeof...(A)) + 1);
        if constexpr (!std::is_void_v<R>)
            return Conv<R>::get(vm, -1);
    }
};

/* ---------------- thunks ---------------- */

template <class... A, size_t... I>
std::tuple<std::decay_t<A>...> read_args(HSQUIRRELVM v, SQInteger first, std::index_sequence<I...>)
{
    // Missing arguments read as null; braced initialisation reads them left to right.
    while (sq_gettop(v) < first + SQInteger(sizeof...(A)) - 1)
        sq_pushnull(v);
    return std::tuple<std::decay_t<A>...>{Conv<std::decay_t<A>>::get(v, first + SQInteger(I))...};
}

template <class R, class F, class Tuple>
SQInteger invoke_and_push(HSQUIRRELVM v, F &&f, Tuple &args)
{
    if constexpr (std::is_void_v<R>)
    {
        std::apply(f, args);
        return 0;
    }
    else
    {
        Conv<std::decay_t<R>>::push(v, std::apply(f, args));
        return 1;
    }
}

// Takes the native target from the free variable at the top; null when it is not there.
SQUserPointer pop_target_pointer(HSQUIRRELVM v);
void *pop_target_userdata(HSQUIRRELVM v, size_t size);
SQInteger raise_unknown_native_error(HSQUIRRELVM v);

template <class R, class... A>
SQInteger native_func_call(HSQUIRRELVM v)
{
    SQUserPointer target = pop_target_pointer(v);
    if (!target)
        return sq_throwerror(v, "no function stored for C++ call");
    R (*fn)(A...) = reinterpret_cast<R (*)(A...)>(target);
    try
    {
        auto args = read_args<A...>(v, 2, std::index_sequence_for<A...>{});
        return invoke_and_push<R>(v, fn, args);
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

// A native that reads its own arguments (variable counts); its C++ exceptions still become script errors.
SQInteger native_raw_call(HSQUIRRELVM v);

// GCC's vptr sanitizer rejects calls through member pointers that adjust `this` (a method of a second
// base), which are valid; the check is left out here only.
template <class R, class T, class M, class... A>
__attribute__((no_sanitize("vptr"))) R call_member(T *self, M member, A &...a)
{
    return (self->*member)(a...);
}

template <class T, class M, class R, class... A>
SQInteger native_method_call(HSQUIRRELVM v)
{
    T *self = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, (SQUserPointer *)&self, class_tag<T>())) || !self)
        return sq_throwerror(v, "invalid 'this' in C++ method call");
    void *stored = pop_target_userdata(v, sizeof(M));
    if (!stored)
        return sq_throwerror(v, "no method stored for C++ call");
    M member;
    memcpy((void *)&member, stored, sizeof(M));
    try
    {
        auto args = read_args<A...>(v, 2, std::index_sequence_for<A...>{});
        return invoke_and_push<R>(v, [self, member](auto &...a) -> R { return call_member<R>(self, member, a...); }, args);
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

void check_constructed(HSQUIRRELVM v);

template <class... A>
SQInteger native_ctor_call(HSQUIRRELVM v)
{
    SQUserPointer target = pop_target_pointer(v);
    if (!target)
        return sq_throwerror(v, "no function stored for C++ ctor call");
    void (*factory)(HSQUIRRELVM, A...) = reinterpret_cast<void (*)(HSQUIRRELVM, A...)>(target);
    try
    {
        auto args = read_args<A...>(v, 2, std::index_sequence_for<A...>{});
        std::apply([v, factory](auto &&...a) { factory(v, a...); }, args);
    }
    catch (const SquirrelError &e)
    {
        return raise_native_error(v, e.message);
    }
    catch (...)
    {
        return raise_unknown_native_error(v);
    }
    check_constructed(v);
    return 0;
}

/* ---------------- registration ---------------- */

// Creates slot name in the table or class at idx: a native closure of thunk with the target pointer
// (or a copy of size bytes at target, as userdata) as its one free variable.
void new_native_slot(HSQUIRRELVM vm, SQInteger idx, const char *name, SQFUNCTION thunk, const void *target,
                     size_t userdata_size, bool is_static);

template <class R, class... A>
void register_global_func(HSQUIRRELVM vm, R (*fn)(A...), const char *name)
{
    StackGuard g(vm);
    sq_pushroottable(vm);
    new_native_slot(vm, -1, name, &native_func_call<R, A...>, (const void *)fn, 0, false);
}

// A root function that reads its own arguments from the stack.
void register_global_raw(HSQUIRRELVM vm, SQFUNCTION fn, const char *name);

template <class M>
struct MemberTraits;
template <class T, class R, class... A>
struct MemberTraits<R (T::*)(A...)>
{
    static SQFUNCTION thunk() { return &native_method_call<T, R (T::*)(A...), R, A...>; }
};
template <class T, class R, class... A>
struct MemberTraits<R (T::*)(A...) const>
{
    static SQFUNCTION thunk() { return &native_method_call<T, R (T::*)(A...) const, R, A...>; }
};

// Registers one class and its members; binding a class twice in a VM reuses the script class.
struct SqClassBinder
{
    SQVM *vm;
    const char *name;
    const char *base;
    SqObject cls;

    SqClassBinder(HSQUIRRELVM v, const char *class_name, const char *base_name, SQUserPointer tag)
        : vm(v), name(class_name), base(base_name), cls(create_class(v, class_name, base_name, tag))
    {
    }

    template <class R, class... A>
    SqClassBinder &staticFunc(R (*fn)(A...), const char *fname)
    {
        StackGuard g(vm);
        cls.push(vm);
        new_native_slot(vm, -1, fname, &native_func_call<R, A...>, (const void *)fn, 0, true);
        return *this;
    }

    // factory(vm, args...) creates the native object and attaches it with init_instance.
    template <class... A>
    SqClassBinder &ctor(void (*factory)(HSQUIRRELVM, A...))
    {
        StackGuard g(vm);
        cls.push(vm);
        new_native_slot(vm, -1, "constructor", &native_ctor_call<A...>, (const void *)factory, 0, false);
        return *this;
    }

    // The member pointer is stored whole, as userdata of its own size.
    template <class M>
    SqClassBinder &method(M member, const char *mname)
    {
        StackGuard g(vm);
        cls.push(vm);
        new_native_slot(vm, -1, mname, MemberTraits<M>::thunk(), &member, sizeof(M), false);
        return *this;
    }

    // A member (static or not) that reads its own arguments.
    SqClassBinder &rawFunc(SQFUNCTION fn, const char *fname, bool is_static = false);
};

} // namespace sqbind
