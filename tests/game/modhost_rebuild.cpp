// Module loading, the source watch list, the rebuild command and the hot swap, in a scratch directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "game/gameobjHost.h"
#include "game/moduleRebuild.h"
#include "platform/platform.h"
#include "render/visualLog.h"

namespace fs = std::filesystem;

namespace
{
// The table pins the word rule: "error" or "errors" in either case counts when it stands alone. A
// neighbouring letter or underscore makes it another word, so "terror", "errorlevel 1" and
// "error_code" do not match. "no errors found" does match, since the check looks at the word and
// not at the sense of the line.
TEST(ModuleRebuild, ErrorWords)
{
    struct Case
    {
        const char *line;
        bool error;
    } cases[] = {
        {"error: x", true},          {"2 Errors.", true},          {"fatal error C2065", true},
        {"no errors found", true},   {"ERROR", true},              {"x(3): Error C1234", true},
        {"errorlevel 1", false},     {"terror", false},            {"error_code", false},
        {"errorss", false},          {"", false},                  {"err", false},
        {"warning: 0", false},       {"_error", false},            {"errors:", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(has_error_word(c.line), c.error) << c.line;
}

void write_file(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before a caller loads, runs or stats it. An existing file is truncated.
    std::ofstream(p) << text;
}

// Moves a file's time on, as a later save would.
// Polls cond every 10 ms until it holds; false when the generous deadline passes first (a stuck rebuild).
bool within(int seconds, const std::function<bool()> &cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // cond runs at least once and before the deadline is looked at, so it may do work of its own,
    // such as pumping the rebuild on each poll.
    while (!cond())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(10000);
    }
    return true;
}

// Adding ten seconds makes the change visible even when the file was written within the same clock
// tick as the time recorded for it. The ASSERTs leave only this helper; the calling test goes on.
void touch_later(const fs::path &p)
{
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // utimensat takes the access time first and the modification time second; only the second is
    // moved.
    struct timespec t[2] = {st.st_atim, st.st_mtim};
    t[1].tv_sec += 10;
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

std::string module_file(const char *variant) { return std::string(GD_TEST_MODULE_DIR) + "/gamemod_" + variant + ".so"; }

class ModuleDir : public ::testing::Test
{
protected:
    fs::path dir, src;
    // TearDown and SetUp copy sizeof(app_path) bytes through this buffer, so it must be at least
    // as large as app_path.
    char saved_app_path[260];

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/gd_modhost_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        src = dir / "src dir;$(touch pwned)"; // the script is run by path, never as shell text
        fs::create_directories(src);
        memcpy(saved_app_path, app_path, sizeof(app_path));
        // From here on the module files are looked up in the scratch directory. This has to come
        // before init, which loads gameobj.dll from there.
        snprintf(app_path, sizeof(app_path), "%s/", dir.c_str());
        fs::copy_file(module_file("a"), dir / "gameobj.dll");
    }
    void TearDown() override
    {
        // Deleted through their module, before it goes.
        for (GameObj *o : GameObj_list)
            delete reinterpret_cast<BaseObject *>(o);
// The objects are gone but the lists still hold their pointers, so every class list is emptied
// before the module closes.
#define CLEAR_LIST(c) c##_list.resize(0);
        GAMEOBJ_LIST_CLASSES(CLEAR_LIST)
#undef CLEAR_LIST
        within(120, [] { return !gameobj_rebuild_pipe || (update_gameobj_rebuild(), false); });
        close_gameobj_module();
        set_error_message(nullptr);
        memcpy(app_path, saved_app_path, sizeof(app_path));
        fs::remove_all(dir);
    }

    void init(const char *root = "main.ls")
    {
        // The source directory is passed with its trailing slash. Calling init again records the
        // file times afresh, so earlier touches no longer count as changes.
        std::string s = src.string() + "/";
        init_gameobj_module(s.c_str(), root);
    }

    // Class name of an object built by the loaded module: tells which build is linked.
    std::string linked_build()
    {
        // The function is looked up again on each call, because a pointer kept across a swap would
        // lead into the unloaded module. The object is not freed here: TearDown deletes what is in
        // GameObj_list, and the swap test uses the survivors.
        auto make = (BaseObject * (*)(int)) get_proc_address(gameobj_module, "test_module_new_object");
        return make ? make(1)->getClassName() : "";
    }

    // Calls reload_gameobj every few milliseconds until it returns true; false once the rebuild has ended
    // without a swap (or it never ends).
    bool reload_when_done()
    {
        bool swapped = false, first = true;
        // The result of within is ignored: after a timeout swapped is still false, which is the
        // answer wanted.
        within(120, [&] {
            swapped = reload_gameobj(false);
            // The first call is the one that may start the rebuild, so a null pipe counts as the
            // end only from the second call on.
            bool ended = !first && !gameobj_rebuild_pipe;
            first = false;
            return swapped || ended;
        });
        return swapped;
    }
};

TEST_F(ModuleDir, ScanFollowsImportsOnceAndOnlyRealImports)
{
    write_file(src / "main.ls", "import main\nimport  a.b\nimport c # note\nimports x\nImport y\n  import z\nimport gone\n");
    write_file(src / "a/b.ls", "import main\nimport c\n");
    write_file(src / "c.ls", "import a.b\n");
    for (const char *n : {"x.ls", "y.ls", "z.ls"})
        write_file(src / n, "");
    init();
    std::vector<std::string> got;
    for (const GameObjSource &s : gameobj_sources)
        got.push_back(fs::path(s.path).lexically_relative(src).string());
    EXPECT_EQ(got, (std::vector<std::string>{"main.ls", "a/b.ls", "c.ls"}));
    EXPECT_EQ(find_gameobj_source((src / "A/B.LS").c_str()), 1) << "paths compare without case";
    EXPECT_EQ(find_gameobj_source((src / "x.ls").c_str()), -1);

    EXPECT_FALSE(gameobj_sources_changed());
    write_file(src / "gone.ls", "");
    EXPECT_FALSE(gameobj_sources_changed()) << "a file that was missing is not watched";
    touch_later(src / "c.ls");
    EXPECT_TRUE(gameobj_sources_changed());
    // Taking the times again clears the change made by the touch, so the next check can only be
    // true because of the deletion.
    init();
    fs::remove(src / "c.ls");
    EXPECT_TRUE(gameobj_sources_changed()) << "a deleted file counts as changed";
}

TEST_F(ModuleDir, SwapAndForcedReload)
{
    init();
    ASSERT_TRUE(gameobj_module);
    EXPECT_EQ(linked_build(), "GameObj A");
    EXPECT_FALSE(reload_gameobj(false)) << "nothing changed, no new file";

    EXPECT_TRUE(reload_gameobj(true)) << "forced reload of the same file";
    EXPECT_EQ(linked_build(), "GameObj A");

    fs::copy_file(module_file("b"), dir / "gameobj_new.dll");
    EXPECT_TRUE(reload_gameobj(false)) << "a new file is swapped in though no source changed";
    EXPECT_FALSE(fs::exists(dir / "gameobj_new.dll"));
    EXPECT_EQ(linked_build(), "GameObj B");
    // These objects include ones built by A through linked_build before the swap; their virtual
    // calls must now reach B's code.
    for (GameObj *o : GameObj_list)
        EXPECT_STREQ(reinterpret_cast<BaseObject *>(o)->getClassName(), "GameObj B") << "objects of A re-pointed";
    // A forced reload reads gameobj.dll once more, so still getting B shows that the file on disk
    // was replaced and not just the loaded copy.
    EXPECT_TRUE(reload_gameobj(true));
    EXPECT_EQ(linked_build(), "GameObj B") << "the new file replaced gameobj.dll";
}

TEST_F(ModuleDir, UnloadableNewFileKeepsTheRunningModule)
{
    init();
    void *running = gameobj_module;
    write_file(dir / "gameobj_new.dll", "not a module");
    EXPECT_FALSE(reload_gameobj(false));
    EXPECT_EQ(gameobj_module, running) << "the old module was never let go";
    EXPECT_NE(bind_gameobj, nullptr);
    EXPECT_TRUE(fs::exists(dir / "gameobj_new.dll"));
    // The size shows that the text file was not moved over the working gameobj.dll before it was
    // found to be unloadable.
    EXPECT_EQ(fs::file_size(dir / "gameobj.dll"), fs::file_size(module_file("a")));
    EXPECT_FALSE(reload_gameobj(false));
    EXPECT_EQ(gameobj_module, running) << "the same failed file is not tried again";
}

TEST_F(ModuleDir, RebuildRunsOnChangeAndReportsErrorLines)
{
    // Either sign of failure is enough: the first script prints an error line but exits with 0,
    // the second prints none but exits with 2. The third succeeds, and its "../" reaches the
    // scratch directory because scripts run in the source directory.
    struct Case
    {
        const char *script;
        bool failed;
        bool swapped;
    } cases[] = {
        {"echo compiling\necho 'x.cpp(3): Error C1234: bad'\nexit 0\n", true, false},
        {"echo compiling\nexit 2\n", true, false},
        {"echo compiling\ncp \"$NEWMOD\" ../gameobj_new.dll\necho '0 warnings'\n", false, true},
    };
    setenv("NEWMOD", module_file("b").c_str(), 1);
    write_file(src / "main.ls", "import a\n");
    write_file(src / "a.ls", "");
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.script);
        write_file(src / "rebuild_dll.bat", c.script);
        init();
        EXPECT_FALSE(update_gameobj_rebuild()) << "no change, no rebuild";
        // a.ls is watched only through the import in main.ls, so this also shows that a change in
        // an imported file starts the rebuild.
        touch_later(src / "a.ls");
        EXPECT_TRUE(reload_when_done() == c.swapped);
        EXPECT_EQ(gameobj_rebuild_pipe, nullptr);
        const char *msg = get_error_message();
        EXPECT_EQ(msg && strstr(msg, "gameobj rebuild failed!!!"), c.failed) << (msg ? msg : "");
        EXPECT_EQ(linked_build(), c.swapped ? "GameObj B" : "GameObj A");
        EXPECT_FALSE(update_gameobj_rebuild()) << "times were taken again at the start";
        for (const fs::path &p : {fs::path("pwned"), src / "pwned", dir / "pwned"})
            EXPECT_FALSE(fs::exists(p)) << "the source directory's name ran as a command";
        set_error_message(nullptr);
        // copy_file without options refuses an existing target, so the old file goes first. The
        // next case then starts from build A again.
        fs::remove(dir / "gameobj.dll");
        fs::copy_file(module_file("a"), dir / "gameobj.dll");
    }
}

TEST_F(ModuleDir, MissingScriptFailsTheRebuildOnce)
{
    write_file(src / "main.ls", "");
    init();
    touch_later(src / "main.ls");
    EXPECT_TRUE(update_gameobj_rebuild());
    // The first update reports a started rebuild even though there is no script; the failure shows
    // up only in later polls. The last check makes sure that it is not started again without a new
    // change.
    EXPECT_TRUE(within(120, [] { return !update_gameobj_rebuild(); }));
    const char *msg = get_error_message();
    EXPECT_TRUE(msg && strstr(msg, "gameobj rebuild failed!!!")) << "a missing script fails the rebuild";
    EXPECT_FALSE(update_gameobj_rebuild());
}
} // namespace

namespace
{
TEST_F(ModuleDir, StartFailuresAreFatal)
{
    std::string long_dir(300, 'd');
    // EXPECT_EXIT runs the statement in a child process, so the fatal exit does not end the test
    // program.
    EXPECT_EXIT(init_gameobj_module(long_dir.c_str(), "main.ls"), ::testing::ExitedWithCode(100), "l<BS");
    // The directory comes to 252 characters whatever the length of src, and the 19 of the root
    // file's name bring the path to 271. This tests the joined length, where the case above has a
    // directory that is too long by itself.
    std::string near_dir = src.string() + "/" + std::string(250 - src.string().size(), 'd') + "/";
    EXPECT_EXIT(init_gameobj_module(near_dir.c_str(), "a_long_root_file.ls"), ::testing::ExitedWithCode(100), "l<BS");
    fs::remove(dir / "gameobj.dll");
    EXPECT_EXIT(init(), ::testing::ExitedWithCode(100), "can't load gameobj.dll");
}
} // namespace

namespace
{
TEST_F(ModuleDir, PartialOutputLineDoesNotHoldTheGame)
{
    write_file(src / "main.ls", "");
    // "half" goes into the pipe without its line feed; the script then waits for the test's go-ahead (a
    // minute at most, so a pump that waits for the line feed is caught instead of hanging the test).
    write_file(src / "rebuild_dll.bat", "printf half\ntouch ../half_written\n"
                                        "i=0; while [ ! -e ../go ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                        "touch ../finished\necho ' line'\n");
    init();
    touch_later(src / "main.ls");
    ASSERT_TRUE(update_gameobj_rebuild());
    // The marker is touched after printf, so once it exists the unfinished line is already in the
    // pipe. No update is made while waiting.
    ASSERT_TRUE(within(60, [&] { return fs::exists(dir / "half_written"); }));
    EXPECT_TRUE(update_gameobj_rebuild());
    // The script touches this file only after the go-ahead or its 600 waits of 0.1 s. Finding it
    // here would mean that the update above had blocked for that minute.
    EXPECT_FALSE(fs::exists(dir / "finished")) << "the pump waited for the rest of the line";
    write_file(dir / "go", "");
    EXPECT_TRUE(within(120, [] { return !update_gameobj_rebuild(); }));
    EXPECT_TRUE(fs::exists(dir / "finished"));
    EXPECT_FALSE(has_error_message());
}
} // namespace
