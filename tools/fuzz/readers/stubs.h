// What the reader fuzz targets put in place of the rest of the program: logging is silent, a fatal error
// or a failed assertion aborts (the fuzzer's finding), and paths resolve inside a private scratch folder.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/debug.h"

inline std::string &fuzz_scratch()
{
    static std::string dir;
    if (dir.empty())
    {
        char tmpl[] = "/dev/shm/gd_fuzz_XXXXXX";
        char tmpl2[] = "/tmp/gd_fuzz_XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d)
            d = mkdtemp(tmpl2);
        if (!d)
            abort();
        dir = d;
        // Removed when the fuzzer ends (its exit runs this before the name itself goes).
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzz_scratch(), ec);
        });
    }
    return dir;
}

inline void fuzz_write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

#define GD_FUZZ_LOG_STUBS                                                                                   \
    void debug(const char *, ...) {}                                                                        \
    [[noreturn]] void fatal(const char *fmt, ...)                                                           \
    {                                                                                                       \
        va_list a;                                                                                          \
        va_start(a, fmt);                                                                                   \
        vfprintf(stderr, fmt, a);                                                                           \
        va_end(a);                                                                                          \
        fputc('\n', stderr);                                                                                \
        abort();                                                                                            \
    }
