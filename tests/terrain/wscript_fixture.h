// Test fixture of the world script: a temporary application directory with its own scripts, the world VM,
// recorded hooks, script evaluation helpers and standard-output capture.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gen_world.h"
#include "platform/platform.h"
#include "render/visualLog.h"
#include "squirrel/sqbind.h"
#include "terrain/worldScript.h"

namespace wscript_test
{

// What the hooks saw, in call order.
inline std::vector<std::string> &calls()
{
    static std::vector<std::string> c;
    return c;
}

// Script values that tests keep in statics; released before the VM closes, whatever the test did.
inline std::vector<sqbind::SqObject *> &held_objects()
{
    static std::vector<sqbind::SqObject *> h;
    return h;
}
inline void release_held_objects()
{
    for (sqbind::SqObject *o : held_objects())
        o->release();
    held_objects().clear();
}

inline void record_hooks()
{
    WorldScriptHooks &h = world_script_hooks;
    h = WorldScriptHooks();
    h.grab_scene_image = [] { calls().push_back("grab"); };
    h.show_splash = [](const char *text, float) { calls().push_back(std::string("splash:") + (text ? text : "")); };
    h.stop_all_sounds = [] { calls().push_back("stop_sounds"); };
    h.play_sound_event = [](const char *name) { calls().push_back(std::string("sound:") + name); };
    h.reset_common_fx = [] { calls().push_back("reset_fx"); };
    h.set_full_update = [] { calls().push_back("full_update"); };
    h.player_before_new_world = [] { calls().push_back("before_world"); };
    h.player_after_new_world = [] { calls().push_back("after_world"); };
    h.release_universe_data = [] { calls().push_back("release_universe"); };
}

class WorldScriptTest : public gen_test::GenWorld
{
protected:
    std::string dir;
    char savedAppPath[260];
    long nextTime = 2000000;

    void SetUp() override
    {
        gen_test::GenWorld::SetUp();
        char tmpl[] = "/tmp/gd_wscript_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(mkdir((dir + "/gen").c_str(), 0755), 0);
        memcpy(savedAppPath, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s/", dir.c_str());
        calls().clear();
        record_hooks();
        set_error_message(nullptr);
    }
    void TearDown() override
    {
        release_held_objects();
        close_world_script();
        world_script_hooks = WorldScriptHooks();
        memcpy(app_path, savedAppPath, sizeof(app_path));
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        set_error_message(nullptr);
        gen_test::GenWorld::TearDown();
    }

    // Writes a file under the application directory with a new, explicit modification time.
    void write(const std::string &name, const std::string &text)
    {
        std::string p = dir + "/" + name;
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        touch(name);
    }
    void touch(const std::string &name)
    {
        struct timespec t[2];
        t[0].tv_sec = t[1].tv_sec = nextTime++;
        t[0].tv_nsec = t[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), t, 0), 0);
    }

    // A main script and a one-row palette table, then the VM.
    void start(const std::string &mainScript, const std::string &palettes = "name,c\nrow,1\n")
    {
        write("gen/main.nut", mainScript);
        if (!palettes.empty())
            write("gen/palettes.csv", palettes);
        init_world_script();
    }

    HSQUIRRELVM vm() const { return world_script.vm; }

    // Runs statements in the world VM with the root table as `this`; the error's text, or "" on success.
    std::string exec(const std::string &code)
    {
        sqbind::StackGuard g(vm());
        if (!sqbind::compile_buffer(vm(), code.c_str(), SQInteger(code.size()), "test"))
            return "compile error";
        sq_pushroottable(vm());
        if (SQ_FAILED(sq_call(vm(), 1, SQFalse, SQTrue)))
            return sqbind::SquirrelError(vm()).message;
        return "";
    }
    // The value of an expression.
    sqbind::SqObject value(const std::string &expr)
    {
        EXPECT_EQ(exec("::test_result <- (" + expr + ");"), "");
        return sqbind::getGlobal<sqbind::SqObject>(vm(), "test_result");
    }
    float num(const std::string &expr)
    {
        sqbind::SqObject o = value(expr);
        return sq_objtofloat(&o.o);
    }
    int integer(const std::string &expr)
    {
        sqbind::SqObject o = value(expr);
        return sq_objtointeger(&o.o);
    }
    std::string str(const std::string &expr)
    {
        sqbind::SqObject o = value(expr);
        return o.type() == OT_STRING ? sq_objtostring(&o.o) : "<" + std::to_string(int(o.type())) + ">";
    }

    static std::string message() { return get_error_message(); }
};

// Everything a call printed to standard output.
template <class F>
std::string captured_stdout(F fn)
{
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

} // namespace wscript_test
