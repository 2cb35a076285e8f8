// Logging to standard output, the error box, fatal errors and the exit paths.
#include "platform/debug.h"

#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Set by the first fatal: a fatal raised while that one runs (in the box, in a close function)
// only writes its message and ends the process.
static std::atomic<bool> fatal_entered;

DebugHooks debug_hooks;

static void close_all_systems()
{
    if (debug_hooks.close_all_systems)
        debug_hooks.close_all_systems();
}

// One whole line even when other threads log at the same time.
void debug(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    flockfile(stdout);
    vfprintf(stdout, fmt, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
    funlockfile(stdout);
}

void debug_(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vfprintf(stdout, fmt, args);
    va_end(args);
}

void vdebug(const char *fmt, va_list args)
{
    vfprintf(stdout, fmt, args);
}

void error_message(const char *text)
{
    if (!text)
        text = "";
    debug("ERROR: %s", text);
    char caption[256];
    snprintf(caption, sizeof(caption), "%s - FATAL ERROR", debug_hooks.app_title ? debug_hooks.app_title : "");
    show_error_message_box(caption, text);
}

// Ends without static destructors or exit handlers: after a fatal error the state of half-closed
// parts is unknown, and only the standard streams hold output that must not be lost.
[[noreturn]] static void end_process(int code)
{
    fflush(stdout);
    fflush(stderr);
    std::_Exit(code);
}

void fatal(const char *fmt, ...)
{
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);

    // Standard error first, so the message survives whatever the rest of the shut-down does.
    fputs("\n\n", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    fflush(stdout);
    fflush(stderr);
    if (fatal_entered.exchange(true))
        end_process(100);

    char text[4096];
    vsnprintf(text, sizeof(text), fmt, again);
    va_end(again);
    error_message(text);
    close_all_systems();
    end_process(100);
}

void quit_game(int exit_code)
{
    close_all_systems();
    fflush(stdout);
    fflush(stderr);
    std::exit(exit_code);
}
