// The shader-cache target's ties to the rest of the program: logging, paths, file times, the on-screen error
// and a stand-in device that makes a program of any binary and has no compiler.
#include <sys/stat.h>

#include <cstdlib>

#include "platform/platform.h"
#include "render/glDevice.h"
#include "render/visualLog.h"
#include "stubs.h"

GD_FUZZ_LOG_STUBS

char app_path[260];

TempString<260> make_full_path(const char *path)
{
    TempString<260> full;
    full.format("%s%s", app_path, path ? path : "");
    return full;
}

int64_t get_file_time(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 ? int64_t(st.st_mtime) : 0;
}

void set_error_message(const char *) {}

struct DevProgram
{
    int size;
};

DevResult dev_create_program_from_binary(DevStage, const void *data, int size, DevProgram **out)
{
    if (!data || size < 0)
        abort();
    // Every byte of the binary is read, as a driver would.
    volatile unsigned sum = 0;
    for (int i = 0; i < size; i++)
        sum = sum + ((const unsigned char *)data)[i];
    *out = new DevProgram{size};
    return DEV_OK;
}

void dev_release_program(DevProgram *p) { delete p; }

// The rest of the device and the on-screen error, never reached by the cache reader.
void append_error_message(const char *, int) {}
bool dev_has_compiler() { return false; }
bool dev_has_program_binaries() { return true; }
void dev_free_messages(DevMessages &) {}
DevResult dev_compile_program(DevStage, const char *, int, DevProgram **, DevMessages &) { abort(); }
DevResult dev_get_program_binary(DevProgram *, void **, int *) { abort(); }
DevResult dev_set_vertex_program(DevProgram *) { abort(); }
DevResult dev_set_pixel_program(DevProgram *) { abort(); }
DevResult dev_set_vs_constants(int, const float *, int) { abort(); }
DevResult dev_set_ps_constants(int, const float *, int) { abort(); }

// No worker contexts: every shader the reader makes is made on the calling thread.
int dev_open_worker_contexts(int) { return 0; }
bool dev_bind_worker_context(int) { return false; }
void dev_worker_finish() {}
void dev_unbind_worker_context() {}
void dev_close_worker_contexts() {}
void dev_set_draw_sink(const DevDrawSink *) {}
bool dev_warm_draw(const DevDrawState &, DevProgram *, DevProgram *) { abort(); }
void dev_release_warm_objects() {}
