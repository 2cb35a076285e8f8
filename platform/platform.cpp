// The platform layer on Linux: monotonic clock, executable and data paths, file times, dlopen, pipe probe.
#include "platform/platform.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// 100 ns ticks: the frequency is a constant, so the clock needs no set-up to be usable.
static const int64_t REF_TIME_FREQ = 10000000;
static int64_t ref_time_freq = REF_TIME_FREQ;
static double ref_time_freq_inv = 1.0 / double(REF_TIME_FREQ);

char app_path[260];
void *app_hwnd;

/* ---------------- clock ---------------- */

void init_ref_time()
{
    ref_time_freq = REF_TIME_FREQ;
    ref_time_freq_inv = 1.0 / double(ref_time_freq);
}

int64_t get_ref_time()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * REF_TIME_FREQ + ts.tv_nsec / (1000000000 / REF_TIME_FREQ);
}

int64_t get_ref_time_freq()
{
    return ref_time_freq;
}

// Whole seconds and the remainder are scaled apart so ticks * unit never overflows 64 bits; the
// quotient and remainder share the sign of ticks, so the sum truncates toward zero like the product.
static int64_t scale_ticks(int64_t ticks, int64_t unit)
{
    int64_t q = ticks / ref_time_freq, r = ticks % ref_time_freq;
    return q * unit + r * unit / ref_time_freq;
}

int get_time_msec(int64_t ticks)
{
    return int(scale_ticks(ticks, 1000));
}

int get_time_usec(int64_t ticks)
{
    return int(scale_ticks(ticks, 1000000));
}

float get_time_sec(int64_t ticks)
{
    return float(double(ticks) * ref_time_freq_inv);
}

/* ---------------- paths and files ---------------- */

bool get_exe_filename(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return false;
    buffer[0] = 0;
    ssize_t n = readlink("/proc/self/exe", buffer, size_t(size));
    if (n <= 0)
        return false;
    if (n >= size)
    {
        buffer[size - 1] = 0;
        return false;
    }
    buffer[n] = 0;
    return true;
}

bool get_exe_path(char *buffer, int size)
{
    if (!get_exe_filename(buffer, size))
        return false;
    char *sep = strrchr(buffer, '/');
    if (!sep)
    {
        buffer[0] = 0;
        return false;
    }
    sep[1] = 0;
    return true;
}

// Resolves "." and ".." and repeated separators of an absolute path in place, without the file system.
// ".." at the root stays at the root. A trailing separator is kept.
static void normalize_abs_path(char *p)
{
    size_t len = strlen(p);
    bool trailing = len > 1 && p[len - 1] == '/';
    size_t out = 0; // p[0..out) is the result so far, always starting with '/'
    size_t i = 0;
    while (i < len)
    {
        while (i < len && p[i] == '/')
            i++;
        size_t start = i;
        while (i < len && p[i] != '/')
            i++;
        size_t n = i - start;
        if (n == 0 || (n == 1 && p[start] == '.'))
            continue;
        if (n == 2 && p[start] == '.' && p[start + 1] == '.')
        {
            while (out > 0 && p[out - 1] != '/')
                out--;
            if (out > 0)
                out--; // drop the separator before the removed part
            continue;
        }
        p[out++] = '/';
        memmove(p + out, p + start, n);
        out += n;
    }
    if (out == 0)
        p[out++] = '/';
    else if (trailing)
        p[out++] = '/';
    p[out] = 0;
}

TempString<260> make_full_path(const char *path)
{
    if (!path)
        return TempString<260>(app_path);
    char buf[PATH_MAX * 2];
    size_t plen = strlen(path);
    size_t at = 0;
    if (path[0] != '/' && path[0] != '\\')
    {
        if (app_path[0])
        {
            at = strlen(app_path);
            memcpy(buf, app_path, at);
        }
        else if (getcwd(buf, PATH_MAX))
        {
            at = strlen(buf);
            if (at == 0 || buf[at - 1] != '/')
                buf[at++] = '/';
        }
    }
    if (at + plen >= sizeof(buf))
        return TempString<260>();
    memcpy(buf + at, path, plen + 1);
    for (char *c = buf; *c; c++)
        if (*c == '\\')
            *c = '/';
    if (buf[0] == '/')
        normalize_abs_path(buf);
    if (strlen(buf) >= 260)
        return TempString<260>();
    return TempString<260>(buf);
}

static bool is_abs_dir(const char *s)
{
    return s && s[0] == '/';
}

TempString<260> get_appdata_path()
{
    char buf[PATH_MAX * 2];
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (is_abs_dir(xdg))
        snprintf(buf, sizeof(buf), "%s", xdg);
    else if (is_abs_dir(home))
        snprintf(buf, sizeof(buf), "%s%s.local/share", home, home[strlen(home) - 1] == '/' ? "" : "/");
    else
        return TempString<260>(app_path);
    size_t l = strlen(buf);
    if (l + 1 < sizeof(buf) && buf[l - 1] != '/')
    {
        buf[l] = '/';
        buf[l + 1] = 0;
    }
    // A folder of 260 characters or more is the fatal "l<BS" of TempString.
    return TempString<260>(buf);
}

TempString<260> get_appdata_path(const char *sub_path)
{
    TempString<260> base = get_appdata_path();
    if (!sub_path)
        return base;
    size_t bl = strlen(base), sl = strlen(sub_path);
    if (bl + sl >= 260)
        return TempString<260>();
    char buf[260];
    memcpy(buf, base.str, bl);
    memcpy(buf + bl, sub_path, sl + 1);
    return TempString<260>(buf);
}

int64_t get_file_time(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

/* ---------------- run-time libraries ---------------- */

// Null handles are refused: dlopen(NULL) and dlsym(NULL, ...) would mean the program itself.
void *load_library(const char *path)
{
    if (!path || !path[0])
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *get_proc_address(void *module, const char *name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

bool free_library(void *module)
{
    return module && dlclose(module) == 0;
}

const void *library_base_of(const void *address)
{
    Dl_info info;
    if (!address || !dladdr(address, &info))
        return nullptr;
    return info.dli_fbase;
}

/* ---------------- window and pipes ---------------- */

void *get_app_hwnd()
{
    return app_hwnd;
}

int get_pipe_bytes_available(FILE *stream)
{
    if (!stream)
        return 0;
    // Bytes stdio already read ahead (glibc keeps the read window in the FILE record).
    std::ptrdiff_t buffered = stream->_IO_read_end - stream->_IO_read_ptr;
    if (buffered > 0)
        return buffered > INT_MAX ? INT_MAX : int(buffered);
    pollfd pfd = {fileno(stream), POLLIN, 0};
    if (pfd.fd < 0 || poll(&pfd, 1, 0) < 0)
        return 1;
    if (pfd.revents & POLLIN)
    {
        int n = 0;
        if (ioctl(pfd.fd, FIONREAD, &n) == 0 && n > 0)
            return n;
        return 1;
    }
    // The writer closed (a pipe's end reads as hang-up) or the descriptor is bad: let the read meet it.
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
        return 1;
    return 0;
}

/* ---------------- process ---------------- */

static volatile sig_atomic_t stop_signal;

static void on_stop_signal(int) { stop_signal = 1; }

void install_stop_signals()
{
    signal(SIGTERM, on_stop_signal);
    signal(SIGINT, on_stop_signal);
}

bool stop_signal_received()
{
    return stop_signal != 0;
}
