// SqReloadableVM: file list, `include`, change detection and reloading into the living VM.
#include "squirrel/sqReloadableVM.h"

#include <string>
#include <strings.h>

#include "platform/platform.h"
#include "platform/messageStore.h"
#include "sqstdmath.h"
#include "sqstdstring.h"

// Ties one VM to the list of files run in it, so edited scripts can run again without opening a
// new VM. create stores the object's own pointer in the VM's registry, which is how the
// script-side `include` reaches the same list that the program's calls fill. The depth counter,
// raised around every file run, separates files the program asked for from those a script pulled
// in; a forced reload relies on that mark, an unforced one on the stored times.
static SQInteger include_native(HSQUIRRELVM vm)
{
    const char *path = sqbind::Conv<const char *>::get(vm, 2);
    SqReloadableVM *rvm = (SqReloadableVM *)sqbind::getReg<void *>(vm, "SqReloadableVM");
    G_ASSERT(rvm);
    // Copied: running the file may collect the argument's string.
    std::string p(path);
    if (!rvm->include(p.c_str()))
    {
        sqbind::SquirrelError e(vm);
        char msg[1024];
        snprintf(msg, sizeof(msg), rvm->includeErrorFormat, e.message);
        set_error_message(msg);
    }
    return 0;
}

SqReloadableVM::~SqReloadableVM()
{
    SqReloadableVM::close();
}

bool SqReloadableVM::create(int stack_size)
{
    close();
    files.resize(0);
    vm = sqbind::open_vm(stack_size);
    if (!vm)
        return false;
    {
        sqbind::StackGuard g(vm);
        sq_pushregistrytable(vm);
        sq_pushstring(vm, "SqReloadableVM", -1);
        sq_pushuserpointer(vm, this);
        sq_newslot(vm, -3, SQFalse);
    }
    return registerFunctions();
}

void SqReloadableVM::close()
{
    if (!vm)
        return;
    sqbind::close_vm(vm);
    vm = nullptr;
}

bool SqReloadableVM::include(const char *path)
{
    if (!vm)
        return false;
    TempString<260> full = make_full_path(path);
    if (!full.str[0])
    {
        std::string err = std::string("path too long: '") + (path ? path : "") + "'";
        sq_throwerror(vm, err.c_str());
        return false;
    }
    for (const FileEntry &f : files)
        if (strcasecmp(f.path, full) == 0)
            return true;
    FileEntry e;
    memset(&e, 0, sizeof(e));
    memcpy(e.path, full.str, sizeof(e.path));
    e.time = (uint64_t)get_file_time(full);
    e.root = depth == 0;
    // Listed before it runs, so a file that includes itself, directly or through others, finds its
    // entry and returns true instead of recursing. A file that fails stays listed, and editing it
    // shows up in changed.
    files.append(e);
    depth++;
    bool ok = sqbind::run_file(vm, full);
    depth--;
    return ok;
}

bool SqReloadableVM::changed()
{
    for (const FileEntry &f : files)
        if ((uint64_t)get_file_time(f.path) != f.time)
            return true;
    return false;
}

bool SqReloadableVM::reload(bool force) { return reloadFiles(force); }

bool SqReloadableVM::registerFunctions()
{
    sqbind::register_global_raw(vm, include_native, "include");
    sqbind::StackGuard g(vm);
    sq_pushroottable(vm);
    sqstd_register_mathlib(vm);
    sqstd_register_stringlib(vm);
    return true;
}

bool SqReloadableVM::reloadFiles(bool force)
{
    if (!vm)
        return false;
    if (force)
    {
        // The program's own files are run again from a list holding only them, so `include` runs every
        // other file after the code before it, as at the first load, and lists it afresh.
        int n = 0;
        // n never passes i, so entries move down only over ones already read.
        for (int i = 0; i < files.count; i++)
            if (files[i].root)
                files[n++] = files[i];
        files.resize(n);
        for (int i = 0; i < n; i++)
        {
            // A copy, because an `include` in the script appends to files and may move the
            // entries. The loop stops at n, so those appended files are not run a second time.
            TempString<260> path(files[i].path);
            files[i].time = (uint64_t)get_file_time(path);
            depth++;
            bool ok = sqbind::run_file(vm, path);
            depth--;
            if (!ok)
                return false;
        }
        return true;
    }
    for (int i = 0; i < files.count; i++)
    {
        TempString<260> path(files[i].path);
        uint64_t t = (uint64_t)get_file_time(path);
        if (t == files[i].time)
            continue;
        // Stored before running, so an unforced reload does not repeat a failed script until its
        // time differs again. Files first included meanwhile are appended with the time just read,
        // so the loop passes over them unless they change.
        files[i].time = t;
        depth++;
        bool ok = sqbind::run_file(vm, path);
        depth--;
        if (!ok)
            return false;
    }
    return true;
}
