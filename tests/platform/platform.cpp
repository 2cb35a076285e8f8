// Platform layer: clock conversions, executable path, make_full_path, data folder, file times, pipes, libraries.
#include "platform/platform.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/deathTest.h"

// Compares the platform functions with the real system: clock, environment, temporary files, a
// pipe and the math library. Conversions and paths run through tables of input and expected
// output, while the other tests create the resource they probe and release it themselves. The path
// tests share the global app_path, so they save it, put a known directory in its place and copy
// the old bytes back at the end. Environment changes for the fallback tests are undone by scoped
// objects.
TEST(Clock, ConversionsTable)
{
    // The frequency is read after this call. At 10000000 ticks a second one tick is 100 ns, so 10
    // ticks make a microsecond and 10000 a millisecond: 9999 ticks give 0 ms and 999 us.
    init_ref_time();
    const int64_t f = get_ref_time_freq();
    ASSERT_EQ(f, 10000000);
    // One day is 864000000000 ticks, beyond 32 bits; the product is 64-bit because f is.
    const int64_t day = 86400 * f;
    struct Case
    {
        int64_t ticks;
        int msec, usec;
        float sec;
    } cases[] = {
        {0, 0, 0, 0.f},
        {f / 20, 50, 50000, 0.05f},
        {1, 0, 0, 1e-7f},
        {9999, 0, 999, 0.0009999f},
        {-9999, 0, -999, -0.0009999f},  // truncation toward zero
        {-f / 20, -50, -50000, -0.05f},
        {f * 3000 + 5, 3000000, int(3000000000LL), 3000.0000005f}, // usec narrowed to 32 bits
        {day, 86400000, int(86400000000LL), 86400.f},
        // A counter value of three centuries: the products in between would overflow 64 bits.
        {int64_t(300) * 365 * day, int(300LL * 365 * 86400000), int(300LL * 365 * 86400000000LL), 300.f * 365 * 86400},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(get_time_msec(c.ticks), c.msec);
        EXPECT_EQ(get_time_usec(c.ticks), c.usec);
        // A float cannot hold values such as 3000.0000005 exactly, so this comparison allows a few
        // units in the last place.
        EXPECT_FLOAT_EQ(get_time_sec(c.ticks), c.sec);
    }
}

TEST(Clock, MonotonicAndAdvancing)
{
    int64_t a = get_ref_time();
    usleep(2000);
    int64_t b = get_ref_time();
    // Only a lower bound is checked, because the scheduler may stretch the sleep by any amount.
    EXPECT_GE(get_time_usec(b - a), 2000);
}

TEST(ExePath, NameAndDirectory)
{
    char name[260], dir[260];
    ASSERT_TRUE(get_exe_filename(name, sizeof(name)));
    ASSERT_TRUE(get_exe_path(dir, sizeof(dir)));
    size_t dl = strlen(dir);
    ASSERT_GT(dl, 1u);
    EXPECT_EQ(dir[dl - 1], '/');
    // The directory, with its final slash, must be an exact prefix of the file name, and what
    // follows it must hold no further slash.
    EXPECT_EQ(std::string(name).substr(0, dl), dir);
    EXPECT_EQ(strchr(name + dl, '/'), nullptr);
    // A buffer the name fills completely: cut, so false.
    char cut[260];
    // A size of strlen(name) leaves no room for the terminator.
    EXPECT_FALSE(get_exe_filename(cut, int(strlen(name))));
    EXPECT_FALSE(get_exe_filename(cut, 0));
}

TEST(MakeFullPath, Table)
{
    char saved[260];
    // app_path is global, so its whole buffer is saved here and copied back at the end for the
    // tests that follow.
    memcpy(saved, app_path, sizeof(saved));
    strcpy(app_path, "/game/bin/");
    // The table keeps only a pointer to these characters, so the string has to outlive it.
    const std::string long_name(300, 'a');
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {nullptr, "/game/bin/"},
        {"gen/main.nut", "/game/bin/gen/main.nut"},
        {"gen\\main.nut", "/game/bin/gen/main.nut"},
        {"/x/y", "/x/y"},
        {"\\x\\y", "/x/y"},
        {"./font.tga", "/game/bin/font.tga"},
        {"gen/../sky.nut", "/game/bin/sky.nut"},
        {"../compiler/main.ls", "/game/compiler/main.ls"},
        {"a//b/./c/", "/game/bin/a/b/c/"},
        {"/../../etc", "/etc"},
        {"/a/b/..", "/a"},
        {"/", "/"},
        {"", "/game/bin/"},
        {"d:/x", "/game/bin/d:/x"}, // no drive letters here
        {long_name.c_str(), ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        EXPECT_STREQ(make_full_path(c.in), c.out);
    }
    // Without an application directory, relative paths follow the current one.
    app_path[0] = 0;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    // The 300-character name above came back as an empty string, so the check is skipped where a
    // deep current directory could push the result towards such a limit.
    if (strlen(cwd) < 200)
    {
        // cwd[1] is zero only when the current directory is "/", where adding another slash would
        // give "//y.txt".
        EXPECT_EQ(std::string(make_full_path("x/../y.txt")), std::string(cwd) + (cwd[1] ? "/" : "") + "y.txt");
    }
    memcpy(app_path, saved, sizeof(saved));
}

// Sets or clears an environment variable for one scope.
struct EnvOverride
{
    std::string name, old;
    // Tells a variable that was unset from one that was set but empty, since old is empty in both
    // cases.
    bool had;
    EnvOverride(const char *n, const char *v) : name(n)
    {
        // The old value is copied before setenv or unsetenv runs, because either may invalidate
        // the pointer getenv returned.
        const char *o = getenv(n);
        had = o != nullptr;
        if (o)
            old = o;
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~EnvOverride()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(AppdataPath, FallbackOrder)
{
    char saved[260];
    memcpy(saved, app_path, sizeof(saved));
    strcpy(app_path, "/game/bin/");
    {
        // Both overrides last until the closing brace, so each block starts from the original
        // environment.
        EnvOverride x("XDG_DATA_HOME", "/data/home"), h("HOME", "/home/u");
        EXPECT_STREQ(get_appdata_path(), "/data/home/");
        EXPECT_STREQ(get_appdata_path("Glimmerdeeps/saves"), "/data/home/Glimmerdeeps/saves");
    }
    {
        // A relative XDG_DATA_HOME is passed over and HOME is used with /.local/share/ added.
        EnvOverride x("XDG_DATA_HOME", "relative/ignored"), h("HOME", "/home/u");
        EXPECT_STREQ(get_appdata_path(), "/home/u/.local/share/");
    }
    {
        EnvOverride x("XDG_DATA_HOME", nullptr), h("HOME", nullptr);
        EXPECT_STREQ(get_appdata_path(), "/game/bin/");
        EXPECT_STREQ(get_appdata_path(std::string(300, 's').c_str()), "") << "too long: refused";
    }
    memcpy(app_path, saved, sizeof(saved));
}

TEST(AppdataPath, OverLongFolderIsFatal)
{
    // The leading slash makes the path absolute, so it is not passed over like a relative one; at
    // 301 characters it is too long for the buffer.
    std::string folder = "/" + std::string(300, 'd');
    EXPECT_FATAL(
        {
            setenv("XDG_DATA_HOME", folder.c_str(), 1);
            get_appdata_path();
        },
        gd_test::failed_assert("misc/utils.h", "l<BS"));
}

TEST(FileTime, NanosecondsAndMissingFile)
{
    char name[] = "/tmp/gd_ftime_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The first entry is the access time, the second the modification time. They differ, so the
    // expected value can only come from the second.
    timespec times[2] = {{1000, 123456789}, {1700000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
    EXPECT_EQ(get_file_time(name), 1700000000LL * 1000000000 + 987654321);
    times[1].tv_nsec = 987654322;
    ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
    EXPECT_EQ(get_file_time(name), 1700000000LL * 1000000000 + 987654322) << "a change of 1 ns is seen";
    unlink(name);
    EXPECT_EQ(get_file_time(name), 0);
    EXPECT_EQ(get_file_time(nullptr), 0);
}

TEST(PipeProbe, BufferedWaitingAndEnd)
{
    EXPECT_EQ(get_pipe_bytes_available(nullptr), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // From here the stream owns fds[0] and fclose closes it; fds[1] stays a plain descriptor and
    // is closed by hand.
    FILE *r = fdopen(fds[0], "r");
    ASSERT_TRUE(r);
    EXPECT_EQ(get_pipe_bytes_available(r), 0) << "nothing written yet: a read would wait";
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    EXPECT_EQ(get_pipe_bytes_available(r), 5);
    // Taking one character makes stdio pull all five bytes out of the pipe, so the count of 4 has
    // to include what the stream has buffered.
    EXPECT_EQ(fgetc(r), 'h');
    EXPECT_EQ(get_pipe_bytes_available(r), 4) << "the rest sits in the stream's buffer";
    char buf[8];
    EXPECT_EQ(fread(buf, 1, 4, r), 4u);
    EXPECT_EQ(get_pipe_bytes_available(r), 0);
    close(fds[1]);
    // The 1 is not a waiting byte: it says that a read would return at once, here with EOF.
    EXPECT_EQ(get_pipe_bytes_available(r), 1) << "the writer is gone: the read meets the end";
    EXPECT_EQ(fgetc(r), EOF);
    fclose(r);
}

TEST(Libraries, LoadLookUpFree)
{
    EXPECT_EQ(load_library(nullptr), nullptr);
    EXPECT_EQ(load_library("/nonexistent/gameobj.dll"), nullptr);
    EXPECT_EQ(get_proc_address(nullptr, "malloc"), nullptr);
    EXPECT_FALSE(free_library(nullptr));
    void *m = load_library("libm.so.6");
    ASSERT_NE(m, nullptr);
    // The lookup returns an untyped address, so the cast must match the real signature of cos.
    auto cosine = (double (*)(double))get_proc_address(m, "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(get_proc_address(m, "no_such_function_here"), nullptr);
    EXPECT_TRUE(free_library(m));
}
