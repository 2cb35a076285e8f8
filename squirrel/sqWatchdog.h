// Stopping scripts that do not return: a quit request or a call from native code that runs too long ends
// the running script of any VM with a script error.
#pragma once

#include "squirrel.h"

namespace sqbind
{

// The error texts of a stopped script.
extern const char SCRIPT_QUIT_TEXT[];     // "script interrupted: the game is closing"
extern const char SCRIPT_TOO_LONG_TEXT[]; // "script took too long"

// Set by the host at start-up: true while the program is asked to quit. It is polled about every 50 ms
// once a call from native code has run for 100 ms; null means no quit check.
extern bool (*script_quit_check)();
// Seconds a call from native code may run before it is stopped; 0 = no limit. 30 unless the
// environment's GD_SCRIPT_TIME_LIMIT (seconds) says otherwise.
double script_time_limit();
void set_script_time_limit(double seconds);

// Installed on every VM that open_vm makes.
void install_script_watchdog(HSQUIRRELVM vm);

// Brackets one call from native code into a script; nested calls count as part of the outermost.
struct ScriptCallScope
{
    ScriptCallScope();
    ~ScriptCallScope();
    ScriptCallScope(const ScriptCallScope &) = delete;
    ScriptCallScope &operator=(const ScriptCallScope &) = delete;
};

} // namespace sqbind
