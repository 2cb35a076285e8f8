// Screenshots: capture of the presented frame, the file name, the PNG encoding and its checked write.
#include "render/screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug.h"
#include "platform/platform.h"
#include "render/d3d_misc.h"
#include "render/visualLog.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// Saves the presented frame as a PNG file. take_screenshot captures the pixels, picks an unused
// name from the local time, reorders the pixels in place and writes them. The captured pixels are
// used until the file is written, so free_screen_capture comes after that.
static const int MAX_SAME_SECOND = 1000;

static bool file_exists(const char *path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link also counts as a taken name.
    return lstat(path, &st) == 0;
}

TempString<260> make_screenshot_name(const struct tm *t)
{
    char base[64];
    if (t)
        snprintf(base, sizeof(base), "shots/shot%4u_%02u_%02u_%02u_%02u_%02u", unsigned(t->tm_year + 1900),
                 unsigned(t->tm_mon + 1), unsigned(t->tm_mday), unsigned(t->tm_hour), unsigned(t->tm_min),
                 unsigned(t->tm_sec));
    else
        snprintf(base, sizeof(base), "shots/shot");
    char name[80];
    // The first shot of a second has no suffix, the second ends in _2, and so on up to _1000.
    for (int n = 1; n <= MAX_SAME_SECOND; n++)
    {
        if (n == 1)
            snprintf(name, sizeof(name), "%s.png", base);
        else
            snprintf(name, sizeof(name), "%s_%d.png", base, n);
        TempString<260> path = make_full_path(name);
        // An empty path ends the search at once; the caller treats an empty name as failure.
        if (!path.c_str()[0] || !file_exists(path))
            return path;
    }
    return TempString<260>();
}

void convert_capture_to_rgba(void *pixels, int width, int height, int pitch)
{
    for (int y = 0; y < height; y++)
    {
        // Rows are stepped by pitch, which may exceed width * 4. The cast keeps the product from
        // overflowing int.
        uint8_t *p = (uint8_t *)pixels + (size_t)y * pitch;
        for (int x = 0; x < width; x++, p += 4)
        {
            uint8_t b = p[0];
            p[0] = p[2];
            p[2] = b;
            // Alpha is forced to opaque, whatever the capture held there.
            p[3] = 255;
        }
    }
}

bool write_png(const char *path, int width, int height, int components, const void *pixels, int row_pitch)
{
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem((const unsigned char *)pixels, row_pitch, width, height, components,
                                               &len);
    if (!png)
        return false;
    FILE *f = fopen(path, "wb");
    if (!f)
    {
        STBIW_FREE(png);
        return false;
    }
    bool ok = fwrite(png, 1, size_t(len), f) == size_t(len);
    // The call stands before && ok so that it runs even after a failed write; likewise fclose
    // below, which must always close the file.
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    STBIW_FREE(png);
    // A partly written file is removed, which also frees its name.
    if (!ok)
        remove(path);
    return ok;
}

void take_screenshot()
{
    int64_t start = get_ref_time();
    debug("screenshot...");
    int width = 0, height = 0, pitch = 0;
    void *pixels = capture_screen(&width, &height, &pitch);
    if (!pixels)
        return;

    // A fresh checkout has no "shots" folder.
    TempString<260> dir = make_full_path("shots");
    // An existing folder is the usual case. Other errors are only logged here; the write then
    // fails and is reported below.
    if (dir.c_str()[0] && mkdir(dir, 0755) != 0 && errno != EEXIST)
        debug("can't create folder '%s': %s", dir.c_str(), strerror(errno));

    time_t now = time(nullptr);
    struct tm local;
    // If localtime_r fails it returns null, and the name falls back to one without a time.
    TempString<260> name = make_screenshot_name(localtime_r(&now, &local));

    convert_capture_to_rgba(pixels, width, height, pitch);
    bool ok = name.c_str()[0] && write_png(name, width, height, 4, pixels, pitch);
    free_screen_capture();

    if (ok)
        debug("screenshot captured to '%s' in %d ms", name.c_str(), get_time_msec(get_ref_time() - start));
    else
    {
        debug("failed to save screenshot to '%s'", name.c_str());
        visual_log("failed to save screenshot to '%s'", name.c_str());
    }
}
