// make_full_path for the reader fuzz targets: paths are taken as they are.
#include "platform/platform.h"

char app_path[260];

TempString<260> make_full_path(const char *path)
{
    return TempString<260>(path ? path : app_path);
}
