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

TEST_F(SettingsStore, CorruptFilesReadAsEmpty)
{
    ASSERT_TRUE(set_config_int("a", 1));
    ASSERT_TRUE(set_config_str("b", "text", -1));
    const std::string good = slurp(file());
    ASSERT_FALSE(good.empty());
    const std::string cases[] = {
        "",
        "garbage",
        good.substr(0, good.size() / 2),          // cut short
        good.substr(0, good.size() - 1),          // last newline lost
        good + "trailing",                        // bytes after the end
        "GDREG 1\nv 4 1 4\na",                    // data runs past the end
        "GDREG 1\nv 4 1 4000000000\naxxxx\nend 1\n", // length beyond int
        "GDREG 1\nv 4 1 4\naxxxx\nend 2\n",       // count disagrees
        "GDREG 1\nv 4 1 4\naxxxxX",               // wrong record terminator
        "GDREG 2\nend 0\n",                       // unknown version
    };
    for (const std::string &c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c));
        spit(file(), c);
        int v = 5;
        EXPECT_FALSE(get_config_int("a", v));
        EXPECT_EQ(v, 5);
        char buf[16];
        EXPECT_FALSE(get_config_str("b", buf, sizeof(buf)));
    }
    // A write over a corrupt file starts a fresh, valid one.
    ASSERT_TRUE(set_config_int("c", 3));
    int v = 0;
    EXPECT_TRUE(get_config_int("c", v));
    EXPECT_EQ(v, 3);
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
