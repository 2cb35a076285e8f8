// The palette target's ties to the rest of the program: logging, paths and file times.
#include <sys/stat.h>

#include "platform/platform.h"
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
