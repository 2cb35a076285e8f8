// The thin platform layer: clock, paths, file times, run-time libraries, pipe probe, window handle, settings store.
#pragma once

#include <cstdint>
#include <cstdio>

#include "misc/utils.h"

/* ---------------- clock ----------------
   A monotonic counter of 10 MHz (100 ns ticks). Every function works before init_ref_time. */

void init_ref_time();
int64_t get_ref_time();
int64_t get_ref_time_freq();
// ticks * 1000 / frequency, truncated toward zero, narrowed to 32 bits; never overflows in between.
int get_time_msec(int64_t ticks);
// ticks * 1000000 / frequency, likewise.
int get_time_usec(int64_t ticks);
// ticks / frequency, computed in double.
float get_time_sec(int64_t ticks);

/* ---------------- process ---------------- */

// SIGTERM and SIGINT end the game like a closed window: the handlers only note the signal, and the main
// loop's message pass reports it as the quit.
void install_stop_signals();
bool stop_signal_received();

/* ---------------- paths and files ---------------- */

// The executable's own directory with its trailing '/'; empty when it cannot be found.
extern char app_path[260];

// The executable's full file name; false when empty or when it filled the buffer (possibly cut).
bool get_exe_filename(char *buffer, int size);
// The same name cut after its last '/' (the separator stays).
bool get_exe_path(char *buffer, int size);

// A null path gives app_path. A path not starting with '/' is joined to app_path (to the current
// directory when app_path is empty). '\' separators become '/'; "." and ".." parts are resolved
// lexically, so the file need not exist. A result of 260 characters or more gives "".
TempString<260> make_full_path(const char *path);

// $XDG_DATA_HOME, else $HOME/.local/share, else app_path; with a trailing '/'.
TempString<260> get_appdata_path();
// The same followed by the sub-path; "" when that does not fit.
TempString<260> get_appdata_path(const char *sub_path);

// Last-modification time in nanoseconds; 0 when the file cannot be examined.
int64_t get_file_time(const char *path);

/* ---------------- run-time libraries ---------------- */

void *load_library(const char *path);
void *get_proc_address(void *module, const char *name);
bool free_library(void *module);
// The load address of the executable or shared library whose image holds the address; null for an
// address in no loaded image (heap, stack).
const void *library_base_of(const void *address);

/* ---------------- window, pipes, message box ---------------- */

// The game window (an SDL_Window*), null until the window exists.
extern void *app_hwnd;
void *get_app_hwnd();

// For a stdio stream reading a pipe: 0 for null; the bytes already buffered in the stream when there
// are any; else the bytes waiting in the pipe; 1 when the pipe has ended or cannot be queried, so
// the caller's read meets the end instead of waiting.
int get_pipe_bytes_available(FILE *stream);

// The modal error box with the error icon. Shown only when attended: never with GD_NO_MSGBOX set,
// without DISPLAY and WAYLAND_DISPLAY, or when video cannot start (then only logged).
void show_error_message_box(const char *caption, const char *text);

/* ---------------- settings store ----------------
   Stands in for the per-user registry key "SOFTWARE\Quorvant Games\Glimmerdeeps". The values live in
   one file, "$XDG_CONFIG_HOME/Quorvant Games/Glimmerdeeps.reg" ($XDG_CONFIG_HOME defaults to
   ~/.config), rewritten whole through a temporary file that is flushed to disk and then renamed over
   it, so a crash leaves either the old or the new file. Value names match without regard to ASCII case.

   File format: the line "GDREG 1\n", then per value the line "v <type> <name bytes> <data bytes>\n"
   followed by the name, the data and "\n", then the line "end <value count>\n". Data is stored raw, so
   strings keep every byte. A file that breaks any of this keeps the values before the damage: it is moved
   aside as "Glimmerdeeps.reg.bad" (logged) and the store is written again from them. Temporary files
   that a killed write left behind are removed when the store is first used in a process. A file that
   exists but cannot be read makes every write fail rather than replace it. */

enum
{
    REG_VALUE_STRING = 1,
    REG_VALUE_DWORD = 4,
};

// Sets one value; false when the store could not be written (the old file then stays as it was).
bool write_registry_value(const char *name, int type, const void *data, int size);
// True when the value exists and fits: type, bytes and size are then filled in. A buffer that is too
// small gives false with *size set to the size needed. A null data asks for type and size only.
bool read_registry_value(const char *name, int *type, void *data, int *size);

bool set_config_int(const char *name, int value);
// Stores exactly length bytes of text (the text's own length when length is negative), no terminator.
bool set_config_str(const char *name, const char *text, int length);
// True only for a DWORD value; otherwise false and value untouched.
bool get_config_int(const char *name, int &value);
// True for a string value of at most size - 1 bytes, then terminated in the buffer.
bool get_config_str(const char *name, char *buffer, int size);

// The settings file's full name; "" when no configuration folder can be found.
TempString<260> get_settings_file_name();
