// TempString: fixed-capacity zero-terminated text passed by value, no heap traffic.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"

template <int BS>
struct TempString
{
    static_assert(BS > 0, "TempString needs room for the terminator");
    char str[BS];

    TempString() { str[0] = 0; }
    TempString(const char *text)
    {
        if (!text)
        {
            str[0] = 0;
            return;
        }
        size_t l = strlen(text);
        G_ASSERT(l<BS);
        memcpy(str, text, l + 1);
    }
    TempString(const char *text, int length) { set(text, length); }

    // A negative length takes the text's own length; the copy is always terminated at length.
    void set(const char *text, int length)
    {
        if (!text)
        {
            str[0] = 0;
            return;
        }
        size_t l = length < 0 ? strlen(text) : size_t(length);
        G_ASSERT(l<BS);
        memcpy(str, text, l);
        str[l] = 0;
    }

    // Arguments that point into this buffer read the emptied text. A text that does not fit is fatal.
    const char *format(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        str[0] = 0;
        char tmp[BS];
        va_list args;
        va_start(args, fmt);
        int ret = vsnprintf(tmp, BS, fmt, args);
        va_end(args);
        if (ret < 0)
            fatal("%s(%d): TempString<%d>::format failed for \"%s\"", __FILE__, __LINE__, BS, fmt);
        if (ret >= BS)
            fatal("%s(%d): TempString<%d>::format: %d characters do not fit", __FILE__, __LINE__, BS, ret);
        memcpy(str, tmp, size_t(ret) + 1);
        return str;
    }

    operator const char *() const { return str; }
    const char *c_str() const { return str; }
};
