// Screenshots: the last presented frame saved as a PNG into "shots/" beside the executable.
#pragma once

#include <ctime>

#include "misc/utils.h"

// Captures, converts and saves; the outcome is logged, a failure also shown in the visual log.
void take_screenshot();

// Encodes a PNG in memory and writes it to the full path. Every write and the close are checked; on a
// failure the partial file is removed and false returned.
bool write_png(const char *path, int width, int height, int components, const void *pixels, int row_pitch);

// "shots/shot%4u_%02u_%02u_%02u_%02u_%02u.png" from the local time t ("shots/shot.png" for null), made
// absolute; when that file exists, the first free of the same name with "_2", "_3", ... before ".png", so
// two shots within one second keep both. "" when no free name is found.
TempString<260> make_screenshot_name(const struct tm *t);

// Captured B, G, R, A rows (pitch bytes apart) become R, G, B, 255 in place; the padding is left alone.
void convert_capture_to_rgba(void *pixels, int width, int height, int pitch);
