// libFuzzer entry for the developer command parser: any bytes either parse or raise the stream error,
// and every lookup on what parsed either answers or raises it; nothing else may happen.
#include "game/devMessage.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The few program services the parser uses, standing alone.
extern "C" void *dlmalloc(size_t size) { return malloc(size ? size : 1); }
extern "C" void dlfree(void *p) { free(p); }
extern "C" void *dlrealloc(void *p, size_t size) { return realloc(p, size ? size : 1); }
void debug(const char *, ...) {}
void fatal(const char *fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    vfprintf(stderr, fmt, a);
    va_end(a);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 65536)
        return 0;
    DevCommandName command;
    DevParamList params;
    try
    {
        read_dev_message(data, int(size), command, params);
    }
    catch (const InputStream::Exception &)
    {
        return 0;
    }
    static const char *const names[] = {"color", "name", "seed", "x", "y", "z", "ha", "va", "show", "height"};
    for (const char *n : names)
    {
        try
        {
            (void)get_dev_param_int(params, n);
        }
        catch (const InputStream::Exception &)
        {
        }
        try
        {
            (void)get_dev_param_double(params, n);
        }
        catch (const InputStream::Exception &)
        {
        }
        try
        {
            const char *s = get_dev_param_string(params, n);
            volatile size_t l = 0;
            while (s[l])
                l = l + 1;
        }
        catch (const InputStream::Exception &)
        {
        }
    }
    (void)command.is("checkServer");
    return 0;
}
