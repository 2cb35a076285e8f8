// libFuzzer entry for the distance-field font and icon descriptor readers: the first byte picks the reader, the
// rest is the file. A font that reads is measured with a few texts; an icon set is searched by name.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug.h"
#include "render/distFont.h"
#include "render/texture.h"

// The readers' only ties to the rest of the program: logging, fatal errors, and textures (always null here).
void debug(const char *, ...) {}
[[noreturn]] void fatal(const char *fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    vfprintf(stderr, fmt, a);
    va_end(a);
    fputc('\n', stderr);
    abort();
}
void free_texture(Texture *) {}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, unsigned long size)
{
    if (size < 1)
        return 0;
    FILE *f = fmemopen((void *)(data + 1), size - 1, "r");
    if (!f)
        return 0;
    char name[256];
    if (data[0] & 1)
    {
        DistIcons icons;
        icons.readDescriptor(f, name, "fuzz");
        (void)icons.getIconId("portal");
        (void)icons.getOrgW(icons.icons.size() - 1);
    }
    else
    {
        DistFont font;
        if (font.readDescriptor(f, name, "fuzz"))
        {
            int n = 0;
            static const char *const texts[] = {"AV Wavy\nTo", "", "\xff\x01\n\n x", nullptr};
            for (const char *t : texts)
                (void)font.calcTextBox(t, -1, &n);
            (void)font.kerning('A', 'V');
        }
    }
    fclose(f);
    return 0;
}
