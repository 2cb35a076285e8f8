// Logging, fatal errors and always-on assertions: the program's only diagnostics channel.
#pragma once

#include <cstdarg>

// One line to standard output, then a newline and a flush.
void debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Text to standard output without a newline and without flushing.
void debug_(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vdebug(const char *fmt, va_list args);

// What fatal errors need from the host, connected by start-up: the whole shut-down that fatal and quit_game
// run (without it they only end the process), and the window title that captions the error box.
struct DebugHooks
{
    void (*close_all_systems)() = nullptr;
    const char *app_title = nullptr;
};
extern DebugHooks debug_hooks;

// Standard error, message box (when attended), orderly shut-down, exit code 100. Never returns.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// close_all_systems, then exit with the code.
[[noreturn]] void quit_game(int exit_code);

// Logs "ERROR: %s" and shows the modal error box captioned "%s - FATAL ERROR" (never blocks an unattended run).
void error_message(const char *text);

// Assertions stay in every build; a failed one is fatal with "%s(%d): failed ASSERT(%s)".
#define G_ASSERT(cond) \
    ((cond) ? (void)0 : fatal("%s(%d): failed ASSERT(%s)", __FILE__, __LINE__, #cond))
#define G_ASSERT_AT(file, cond) \
    ((cond) ? (void)0 : fatal("%s(%d): failed ASSERT(%s)", file, __LINE__, #cond))
