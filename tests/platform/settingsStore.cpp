// Settings store: typed round trips, wrong types, corrupt files, failed writes and atomic replacement.
#include "platform/platform.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace std::string_literals;

static std::string slurp(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

static void spit(const std::string &name, const std::string &data)
{
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f << data;
}

// Every test gets its own configuration folder.
class SettingsStore : public ::testing::Test
{
protected:
    std::string root, old_xdg;
    bool had_xdg = false;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gd_settings_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        if (const char *x = getenv("XDG_CONFIG_HOME"))
            had_xdg = true, old_xdg = x;
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    void TearDown() override
    {
        if (had_xdg)
            setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        chmod(root.c_str(), 0700);
        ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    }
    std::string file() { return std::string(get_settings_file_name()); }
    std::string folder() { return root + "/config/Quorvant Games"; }
    // Names in the store's folder other than the settings file itself.
    int stray_files()
    {
        int n = 0;
        if (DIR *d = opendir(folder().c_str()))
        {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "Glimmerdeeps.reg"))
                    n++;
            closedir(d);
        }
        return n;
    }
};

TEST_F(SettingsStore, FileIsNamedAfterTheKeyUnderTheConfigFolder)
{
    EXPECT_EQ(file(), root + "/config/Quorvant Games/Glimmerdeeps.reg");
    int v = 7;
    EXPECT_FALSE(get_config_int("screen_wd", v)) << "no file yet";
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(set_config_int("screen_wd", 1280));
    EXPECT_EQ(access(file().c_str(), R_OK), 0);
    EXPECT_EQ(stray_files(), 0) << "the temporary file is gone";
}

TEST_F(SettingsStore, RoundTripOfEachType)
{
    const std::string all_bytes = [] {
        std::string s;
        for (int i = 0; i < 256; i++)
            s += char(i);
        return s + "\nv 1 2 3\nend 0\n";
    }();
    ASSERT_TRUE(set_config_int("screen_wd", 1280));
    ASSERT_TRUE(set_config_int("flags", -1));
    ASSERT_TRUE(set_config_str("gfx_quality", "high", -1));
    ASSERT_TRUE(set_config_str("B_forward", "#87xyz", 3));
    ASSERT_TRUE(set_config_str("blob", all_bytes.data(), int(all_bytes.size())));
    ASSERT_TRUE(set_config_str("empty", "", -1));
    ASSERT_TRUE(set_config_int("screen_wd", 640)) << "replacing a value";

    int v = 0;
    EXPECT_TRUE(get_config_int("screen_wd", v));
    EXPECT_EQ(v, 640);
    EXPECT_TRUE(get_config_int("FLAGS", v)) << "names match without regard to case";
    EXPECT_EQ(v, -1);

    char buf[512];
    EXPECT_TRUE(get_config_str("gfx_quality", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "high");
    EXPECT_TRUE(get_config_str("B_forward", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "#87");
    EXPECT_TRUE(get_config_str("empty", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");

    int type = 0, size = sizeof(buf);
    ASSERT_TRUE(read_registry_value("blob", &type, buf, &size));
    EXPECT_EQ(type, REG_VALUE_STRING);
    EXPECT_EQ(std::string(buf, size_t(size)), all_bytes) << "every byte survives";

    size = 0;
    ASSERT_TRUE(read_registry_value("flags", &type, nullptr, &size));
    EXPECT_EQ(type, REG_VALUE_DWORD);
    EXPECT_EQ(size, 4);
}

TEST_F(SettingsStore, WrongTypeMissingAndTooLong)
{
    ASSERT_TRUE(set_config_str("screen_ht", "720", -1));
    ASSERT_TRUE(set_config_int("gfx_quality", 1));
    ASSERT_TRUE(set_config_str("name", "abcdef", -1));

    int v = 99;
    EXPECT_FALSE(get_config_int("screen_ht", v)) << "a string is not a DWORD";
    EXPECT_EQ(v, 99);
    EXPECT_FALSE(get_config_int("missing", v));
    EXPECT_EQ(v, 99);
    char buf[16];
    EXPECT_FALSE(get_config_str("gfx_quality", buf, sizeof(buf))) << "a DWORD is not a string";
    EXPECT_FALSE(get_config_str("missing", buf, sizeof(buf)));
    EXPECT_TRUE(get_config_str("name", buf, 7)) << "six bytes and the terminator fit";
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_FALSE(get_config_str("name", buf, 6)) << "too long is a failure, not a cut";
    EXPECT_FALSE(get_config_str("name", buf, 0));

    int type = 0, size = 2;
    EXPECT_FALSE(read_registry_value("name", &type, buf, &size));
    EXPECT_EQ(size, 6) << "the size needed";
}

// A file that cannot be read whole keeps the values before the damage, is kept aside as ".bad" (never
// overwritten by the writes that follow) and the store is whole again at once.
TEST_F(SettingsStore, DamagedFilesKeepTheValuesBeforeTheDamage)
{
    ASSERT_TRUE(set_config_int("a", 1));
    ASSERT_TRUE(set_config_str("b", "text", -1));
    const std::string good = slurp(file());
    ASSERT_EQ(good, "GDREG 1\nv 4 1 4\na\x01\0\0\0\nv 1 1 4\nbtext\nend 2\n"s);
    const std::string a_only = good.substr(0, good.find("v 1 1"));
    struct Case
    {
        std::string data;
        bool a, b; // kept
    } cases[] = {
        {"", false, false},
        {"garbage", false, false},
        {"GDREG 2\nend 0\n", false, false},                 // unknown version
        {a_only + "v 1 1 4\nbte", true, false},              // cut in the second record
        {good.substr(0, good.size() - 1), true, true},       // last newline lost
        {good + "trailing", true, true},                     // bytes after the end
        {a_only + "v 1 1 4000000000\nbtext\nend 2\n", true, false}, // length beyond int
        {a_only + "end 2\n", true, false},                   // count disagrees
        {a_only + "v 1 1 4\nbtextX", true, false},           // wrong record terminator
        {"GDREG 1\nv 4 1 4\na\x01\0\0\0Xv 1 1 4\nbtext\nend 2\n"s, false, false}, // one wrong byte
    };
    const std::string bad = file() + ".bad";
    for (const Case &c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.data));
        spit(file(), c.data);
        unlink(bad.c_str());
        int v = 5;
        EXPECT_EQ(get_config_int("a", v), c.a);
        EXPECT_EQ(v, c.a ? 1 : 5);
        char buf[16];
        EXPECT_EQ(get_config_str("b", buf, sizeof(buf)), c.b);
        EXPECT_EQ(slurp(bad), c.data) << "the damaged file is kept whole";
        // The store was written again from what was kept: the next write adds to it, the .bad stays.
        ASSERT_TRUE(set_config_int("c", 3));
        EXPECT_EQ(slurp(bad), c.data);
        EXPECT_EQ(get_config_int("a", v), c.a);
        EXPECT_TRUE(get_config_int("c", v));
        EXPECT_EQ(v, 3);
    }
}

// Temporary files left by writes that were killed are removed when the store is first used.
TEST_F(SettingsStore, StaleTemporaryFilesAreRemovedOnFirstUse)
{
    ASSERT_EQ(system(("mkdir -p '" + folder() + "'").c_str()), 0);
    spit(folder() + "/Glimmerdeeps.reg", "GDREG 1\nv 4 1 4\na\x07\0\0\0\nend 1\n"s);
    for (const char *t : {"Ab12Cd", "zzzzzz"})
        spit(folder() + "/Glimmerdeeps.reg." + t, std::string(200000, 'x'));
    spit(folder() + "/other.txt", "kept");
    int v = 0;
    EXPECT_TRUE(get_config_int("a", v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(stray_files(), 1) << "only the unrelated file is left";
    EXPECT_EQ(slurp(folder() + "/other.txt"), "kept");
}

TEST_F(SettingsStore, AWriteThatCannotBeMadeIsAFailure)
{
    // Running as root ignores permissions, so the folder is made impossible instead: its parent is a file.
    spit(root + "/plainfile", "x");
    setenv("XDG_CONFIG_HOME", (root + "/plainfile/config").c_str(), 1);
    EXPECT_FALSE(set_config_int("screen_wd", 1));
    EXPECT_FALSE(set_config_str("gfx_quality", "low", -1));
    int v = 0;
    EXPECT_FALSE(get_config_int("screen_wd", v));

    unsetenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    std::string old_home = home ? home : "";
    unsetenv("HOME");
    EXPECT_FALSE(set_config_int("screen_wd", 1)) << "no configuration folder at all";
    EXPECT_STREQ(get_settings_file_name(), "");
    if (home)
        setenv("HOME", old_home.c_str(), 1);
}

// A write that fails half-way (here the file size limit cuts the temporary file) must leave the
// old settings whole and no temporary file behind.
TEST_F(SettingsStore, AHalfWrittenFileNeverReplacesTheRealOne)
{
    ASSERT_TRUE(set_config_int("screen_wd", 1280));
    ASSERT_TRUE(set_config_str("gfx_quality", "high", -1));
    const std::string before = slurp(file());

    // In a child of this process, so the limit stays there and the child sees this test's folder.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {rlim_t(before.size() + 64), rlim_t(before.size() + 64)};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string big(4096, 'b');
        bool ok = set_config_str("big", big.data(), int(big.size()));
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported";

    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(stray_files(), 0);
    int v = 0;
    EXPECT_TRUE(get_config_int("screen_wd", v));
    EXPECT_EQ(v, 1280);

    // A temporary file left by a crash is never read in place of the real one.
    spit(file() + ".Ab12Cd", "GDREG 1\nv 4 9 4\nscreen_wdXXXX\nend 1\n");
    EXPECT_TRUE(get_config_int("screen_wd", v));
    EXPECT_EQ(v, 1280);
}
