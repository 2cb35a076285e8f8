// sqbind's VM life: opening and closing VMs, compiling and running files, the print, compile-error and
// runtime-error handlers and the call-stack report.
#include "squirrel/sqbind.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/utils.h"
#include "platform/platform.h"
#include "squirrel/sqWatchdog.h"
#include "squirrel/sqbindLocal.h"

namespace sqbind
{

/* ---------------- VM life, files and reports ---------------- */

void print_func(HSQUIRRELVM /*vm*/, const SQChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    // Flushed at once, so the text is out even if the process then stops abruptly.
    fflush(stdout);
}

// Cuts the app_path prefix: with "C:/app/", "C:/app/a.nut" is shown as "a.nut". The result points
// into source, so it lives no longer than source does.
const char *shown_source_name(const char *source)
{
    if (!source)
        return "unknown";
    const size_t n = strlen(app_path);
    // The source[n] test keeps a source equal to app_path whole, where cutting it would give an
    // empty name.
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
    // Stored before the print function is looked up, so compile_buffer gets the report even when
    // nothing is printed. snprintf cuts it to 599 characters.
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
    // Done before the print function test, so invoke can name the place even when reports are off.
    note_error_place(vm);
    if (!sq_getprintfunc(vm))
        return 0;
    const SQChar *err = "unknown";
    // The handler gets "this" at index 1 and the error value at 2. A value that isn't a string is
    // reported as "unknown".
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
    // Level 0 is the native function that asked for the report, so the listing starts with its
    // caller, which carries the error text.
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
    // Locals are listed for at most 20 levels, so deep recursion can't make the report endless.
    for (SQUnsignedInteger level = 0; level < 20; level++)
    {
        const SQChar *name;
        // sq_getlocal pushes the local's value when it returns a name and pushes nothing when it
        // returns null, so each pass ends with one pop, including for types that print nothing.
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
    // sq_seterrorhandler pops the closure pushed here, so the stack ends as it began.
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
    // Objects that hold each other in a cycle aren't freed by reference counts, so they are
    // collected while the VM is still whole.
    sq_collectgarbage(vm);
    sq_close(vm);
}

// A failed compile's error value is its report, so a caller's on-screen message names the file and place.
bool compile_buffer(HSQUIRRELVM vm, const char *text, SQInteger length, const char *source_name)
{
    // Cleared first so that a failure which never reaches the handler can't pick up the report of
    // an earlier compile.
    last_compile_error.clear();
    // SQTrue makes the compiler call compile_error_handler, which fills last_compile_error before
    // this returns. On success the compiled closure is left on the stack for the caller.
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
    // Stays -1 when the file can't be opened or sought. ftell returns -1 on failure as well, so
    // one range test below covers these cases.
    long size = -1;
    if (f && fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    char *buf = nullptr;
    bool read = false;
    if (size >= 0 && size < INT_MAX && fseek(f, 0, SEEK_SET) == 0)
    {
        // The extra byte keeps the request above zero for an empty file. Its size is 0, fread
        // returns 0, the two match, and it compiles as an empty script.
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
    // The compiler is done with the text by now. buf is null when nothing was allocated, which
    // free accepts.
    free(buf);
    return ok;
}

// False means the file couldn't be read, didn't compile or failed while running. The VM's last
// error tells which.
bool run_file(HSQUIRRELVM vm, const char *path)
{
    StackGuard g(vm);
    if (!compile_file(vm, path))
        return false;
    sq_pushroottable(vm);
    ScriptCallScope scope;
    // The root table is the script's "this" and the one argument counted. The script's return
    // value is dropped, and an uncaught error goes to the runtime error handler.
    return SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
}

} // namespace sqbind
