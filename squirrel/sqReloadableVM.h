// SqReloadableVM: a script VM with the list of every file it ran through `include`, reloaded when they change.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "squirrel/sqbind.h"

class SqReloadableVM
{
public:
    struct FileEntry
    {
        char path[260]; // absolute, as make_full_path gives it
        uint64_t time;  // modification time when last run; 0 when the file could not be examined
        bool root;      // included by the program rather than by a script
    };

    HSQUIRRELVM vm = nullptr;
    DynArray<FileEntry> files;
    // The on-screen error for a file that a script includes and that fails to load; "%s" is the error.
    const char *includeErrorFormat = "Error in script:\n%s";

    explicit SqReloadableVM(HSQUIRRELVM v = nullptr) : vm(v) {}
    virtual ~SqReloadableVM();
    SqReloadableVM(const SqReloadableVM &) = delete;
    SqReloadableVM &operator=(const SqReloadableVM &) = delete;

    // Closes an open VM first and starts with an empty file list; false when the VM cannot be opened.
    virtual bool create(int stack_size);
    // The file list stays.
    virtual void close();
    // Runs a file once per VM (paths compared without regard to case); false when it could not be read,
    // compiled or run. A file that a script includes and that fails puts its error on screen and the
    // including script carries on.
    virtual bool include(const char *path);
    virtual bool changed();
    virtual bool reload(bool force);
    // `include` and the standard math and string libraries in the root table.
    virtual bool registerFunctions();
    // Forced: the files the program included run again, and the files they include run again in their
    // natural order and are listed afresh. Unforced: each changed file runs again, in list order.
    virtual bool reloadFiles(bool force);

private:
    int depth = 0; // nesting of files being run
};
