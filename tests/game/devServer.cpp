// The developer command server: byte tables of handleMessage (replies, log lines, effects) and the socket
// transport (connect, command, reply, a client leaving, the next one, a peer of another user refused).
#include "game/devServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/gameModes.h"
#include "game/moduleApi.h"
#include "game/scene.h"

namespace
{

// Builds a message byte by byte.
struct Msg
{
    // Command first, then the parameters one after another. No total length or parameter count is
    // stored, so the end of the buffer is what ends the message.
    std::string bytes;

    explicit Msg(const std::string &command) { text(command); }
    // One length byte, then the characters without a terminator: "sand" becomes 4, 's', 'a', 'n',
    // 'd'. A single byte limits a text to 255 characters; a longer one would wrap its length and
    // garble what follows.
    Msg &text(const std::string &s)
    {
        bytes += char(s.size());
        bytes += s;
        return *this;
    }
    // The name as a text, the type letter, then the four bytes of the int as they lie in memory,
    // so both ends must share a byte order. i("x", 1) adds 1 + 1 + 1 + 4 = 7 bytes.
    Msg &i(const std::string &name, int v)
    {
        text(name);
        bytes += 'i';
        bytes.append((const char *)&v, 4);
        return *this;
    }
    Msg &d(const std::string &name, double v)
    {
        text(name);
        bytes += 'd';
        bytes.append((const char *)&v, 8);
        return *this;
    }
    // The value is written by text() too, so it carries its own length byte and the same limit of
    // 255.
    Msg &s(const std::string &name, const std::string &v)
    {
        text(name);
        bytes += 's';
        return text(v);
    }
    // Adds a byte with no structure, for type letters that the other builders cannot produce.
    Msg &raw(char c)
    {
        bytes += c;
        return *this;
    }
    // Drops the last n bytes to imitate a message that ends early. n must not exceed the current
    // size, because the unsigned subtraction would wrap.
    Msg &cut(size_t n)
    {
        bytes.resize(bytes.size() - n);
        return *this;
    }
};

// What the commands did, through the recording actions.
struct Effects
{
    // Kept in call order, so a comparison checks the sequence and the number of calls as well as
    // their arguments.
    std::vector<std::string> calls;
    vec4f camera, sun;
    float yaw = 0, pitch = 0;
};
// Global because the recording functions below are plain functions with no context argument to
// carry a target.
Effects fx;

void rec_pal(const char *name, uint32_t color)
{
    // Large enough for the longest name a message can carry: 4 + 255 + 1 + 8 characters and the
    // terminator make 269.
    char b[300];
    snprintf(b, sizeof(b), "pal %s %08X", name, color);
    fx.calls.push_back(b);
}
void rec_dev_mode() { fx.calls.push_back("dev mode"); }
// The numbers are stored beside the call's name instead of being printed into it, so the test can
// compare them with a float tolerance.
void rec_camera(vec4f p, float yaw, float pitch)
{
    fx.calls.push_back("camera");
    fx.camera = p, fx.yaw = yaw, fx.pitch = pitch;
}
void rec_sun(vec4f d)
{
    fx.calls.push_back("sun");
    fx.sun = d;
}
void rec_fullscreen(bool on) { fx.calls.push_back(on ? "fullscreen on" : "fullscreen off"); }
void rec_window(int l, int t, int w, int h)
{
    char b[64];
    snprintf(b, sizeof(b), "window %d %d %d %d", l, t, w, h);
    fx.calls.push_back(b);
}

// Replies collected instead of sent.
class RecordingServer : public DevServer
{
public:
    std::vector<std::string> replies;
    // Overrides the transport's output, so handleMessage can be run with no socket or client. The
    // data is taken by length, since a reply need not end in a zero byte.
    void write(const void *data, int length) override { replies.emplace_back((const char *)data, size_t(length)); }
};

class DevServerMessages : public ::testing::Test
{
protected:
    DevServerActions saved;
    RecordingServer server;

    void SetUp() override
    {
        saved = dev_server_actions;
        // Filled by position, so the order here must follow the order of the fields in
        // DevServerActions.
        dev_server_actions = {rec_pal, rec_dev_mode, rec_camera, rec_sun, rec_fullscreen, rec_window};
        fx = Effects();
        // Both flags start at the opposite of what the command table expects at its end, so a
        // command that did nothing would be noticed.
        use_fog = true;
        force_dev_map = false;
    }
    void TearDown() override
    {
        dev_server_actions = saved;
        use_fog = true;
        force_dev_map = false;
    }

    // The reply and the log of one message.
    std::string run(const Msg &m, std::string *log = nullptr)
    {
        server.replies.clear();
        testing::internal::CaptureStdout();
        server.handleMessage(m.bytes.data(), int(m.bytes.size()));
        std::string out = testing::internal::GetCapturedStdout();
        if (log)
            *log = out;
        // Good or bad, a message gets exactly one reply. This check does not stop the test, which
        // is why the return below still handles an empty list.
        EXPECT_EQ(server.replies.size(), 1u);
        return server.replies.empty() ? "" : server.replies[0];
    }
};

TEST_F(DevServerMessages, EachCommandItsReplyAndEffect)
{
    struct Case
    {
        Msg msg;
        const char *reply;
        std::vector<std::string> calls;
    };
    // A reply starts with 'k' for success, with any result after it, or with 'e' and the error
    // text. Parameters are found by name, so color may come before name. The explicit length 13
    // keeps the zero byte and the 'x' in the command: 11 letters plus 2. A comparison that stopped
    // at the zero byte would wrongly accept it as checkServer.
    const Case cases[] = {
        {Msg("checkServer"), "k0.19 VESK", {}},
        {Msg("setWorldPalColor").i("color", int(0xFF102030)).s("name", "sand"), "k", {"pal sand FF102030"}},
        {Msg("startShowWorldPal"), "k", {"dev mode"}},
        {Msg("setCamera").d("x", 1).d("y", 2).d("z", 3).d("ha", 90).d("va", -45), "k", {"camera"}},
        // An int serves as a double.
        {Msg("setSunDir").i("x", 1).d("y", 2).d("z", -1), "k", {"sun"}},
        {Msg("forceDevMap").i("show", 5), "k", {}},
        {Msg("setWindowPos").i("left", 10).i("top", 20).i("width", 640).i("height", 360), "k",
         {"fullscreen off", "window 10 20 640 360"}},
        {Msg("showWorldPal").i("seed", 77), "k", {}},
        // Unknown commands: parameters are not looked up.
        {Msg("noSuchThing").i("x", 1).s("y", "z"), "eUnknown command", {}},
        {Msg("checkserver"), "eUnknown command", {}},
        {Msg(std::string("checkServer\0x", 13)), "eUnknown command", {}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.msg.bytes);
        // Clears only the list of calls. The camera and sun values stay, because they are checked
        // after the loop.
        fx.calls.clear();
        EXPECT_EQ(run(c.msg), c.reply);
        EXPECT_EQ(fx.calls, c.calls);
    }
    // The position arrives as a point, with w = 1, while the sun below is a direction, with w = 0.
    EXPECT_FLOAT_EQ(fx.camera.x(), 1);
    EXPECT_FLOAT_EQ(fx.camera.z(), 3);
    EXPECT_FLOAT_EQ(fx.camera.w(), 1);
    // Angles travel in degrees and reach the action in radians: 90 becomes pi / 2 and -45 becomes
    // -pi / 4.
    EXPECT_FLOAT_EQ(fx.yaw, float(M_PI / 2));
    EXPECT_FLOAT_EQ(fx.pitch, float(-M_PI / 4));
    // Sent as (1, 2, -1) and handed on at that length: a normalised vector would have x near 0.41.
    EXPECT_FLOAT_EQ(fx.sun.x(), 1);
    EXPECT_FLOAT_EQ(fx.sun.z(), -1);
    EXPECT_FLOAT_EQ(fx.sun.w(), 0);
    // Any nonzero number switches it on; the message sent 5.
    EXPECT_TRUE(force_dev_map);
    EXPECT_FALSE(use_fog);
    // showWorldPal calls no action: it leaves its seed and world name in these pending variables,
    // so they are the place to look for its effect.
    EXPECT_EQ(pending_pal_show_seed, 77);
    EXPECT_STREQ(pending_pal_show_world, "test_pal");
}

TEST_F(DevServerMessages, LogsTheCommandAndEveryParameter)
{
    std::string log;
    // Parameters are logged in message order, including "extra", which the command does not use.
    run(Msg("setWorldPalColor").i("color", 7).s("name", "grass").d("extra", 0.5), &log);
    EXPECT_EQ(log, "DevServer: command <setWorldPalColor>\n  color = int 7\n  name = str \"grass\"\n"
                   "  extra = double 0.5\n");
}

TEST_F(DevServerMessages, BadMessagesChangeNothing)
{
    struct Case
    {
        Msg msg;
        const char *logged;
    };
    // The shortened rows end in different places: cut(1) leaves three of an int's four bytes,
    // cut(3) leaves three of the six characters announced, cut(9) removes a double with its type
    // letter so that only the name remains, and the last row is a message of zero bytes. For these
    // only the log prefix is required, not the wording.
    const Case cases[] = {
        // The position comes first, then the missing angle: nothing moves.
        {Msg("setCamera").d("x", 1).d("y", 2).d("z", 3), "DevServer: expected param 'ha'"},
        {Msg("setWindowPos"), "DevServer: expected param 'height'"},
        {Msg("setWorldPalColor").d("color", 1).s("name", "a"), "DevServer: expected int value for param 'color'"},
        {Msg("setWorldPalColor").i("color", 1).i("name", 2), "DevServer: expected string value for param 'name'"},
        {Msg("setSunDir").s("x", "1").d("y", 0).d("z", 0), "DevServer: expected double value for param 'x'"},
        // An unknown type fails the whole message, even for an unknown command.
        {Msg("noSuchThing").text("p").raw('q').i("x", 1), "DevServer: unknown value type 'q'"},
        // Ends inside values.
        {Msg("forceDevMap").i("show", 1).cut(1), "DevServer: "},
        {Msg("setWorldPalColor").i("color", 1).s("name", "abcdef").cut(3), "DevServer: "},
        {Msg("setSunDir").d("x", 1).cut(9), "DevServer: "},
        {Msg("").cut(1), "DevServer: "},
        // Numbers that would reach the camera, the sky or the window unchecked.
        {Msg("setCamera").d("x", NAN).d("y", 2).d("z", 3).d("ha", 0).d("va", 0),
         "DevServer: value out of range for param 'x'"},
        {Msg("setCamera").d("x", 1).d("y", 2).d("z", 3).d("ha", INFINITY).d("va", 0),
         "DevServer: value out of range for param 'ha'"},
        {Msg("setCamera").d("x", 1e300).d("y", 2).d("z", 3).d("ha", 0).d("va", 0),
         "DevServer: value out of range for param 'x'"},
        {Msg("setSunDir").d("x", 0).d("y", 0).d("z", 0), "DevServer: value out of range for param 'x'"},
        {Msg("setWindowPos").i("left", 0).i("top", 0).i("width", 0).i("height", 100),
         "DevServer: value out of range for param 'width'"},
        {Msg("setWindowPos").i("left", 0).i("top", 0).i("width", 100).i("height", 1 << 30),
         "DevServer: value out of range for param 'height'"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.logged);
        fx.calls.clear();
        std::string log;
        EXPECT_EQ(run(c.msg, &log), "eBad message format");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // All parameters have to be checked before the first action runs. A bad setWindowPos, for
        // example, must not have left fullscreen already.
        EXPECT_TRUE(fx.calls.empty());
    }
    // forceDevMap sets a global and records no call, so its shortened message needs this separate
    // check.
    EXPECT_FALSE(force_dev_map);
}

TEST_F(DevServerMessages, FirstOfTwoParametersWinsAndLongMessagesParseWhole)
{
    fx.calls.clear();
    // Both values of the first pair must win: neither color 2 nor "second" may appear.
    EXPECT_EQ(run(Msg("setWorldPalColor").i("color", 1).s("name", "first").i("color", 2).s("name", "second")), "k");
    EXPECT_EQ(fx.calls, std::vector<std::string>{"pal first 00000001"});

    // Far over 1024 bytes: many parameters, the one wanted last.
    Msg big("forceDevMap");
    // Each round adds 207 or 208 bytes, about 8300 in all. The value length 200 is also above 127,
    // so the length byte has to be read as unsigned.
    for (int n = 0; n < 40; n++)
        big.s("pad" + std::to_string(n), std::string(200, 'x'));
    // Placed last, so the command can succeed only if the parser walks through all forty
    // parameters before it.
    big.i("show", 1);
    ASSERT_GT(big.bytes.size(), 8000u);
    EXPECT_EQ(run(big), "k");
    EXPECT_TRUE(force_dev_map);
}

/* ---------------- the socket ---------------- */

class DevServerSocket : public ::testing::Test
{
protected:
    std::string dir;
    std::string saved_runtime;
    // Tells a variable that was unset from one that was set but empty, so TearDown can restore
    // either state.
    bool had_runtime = false;
    DevServerActions saved;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gd_devsrv_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        // The text is copied before setenv runs, because changing the variable may invalidate the
        // pointer getenv returned.
        if (const char *r = getenv("XDG_RUNTIME_DIR"))
            saved_runtime = r, had_runtime = true;
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        saved = dev_server_actions;
        dev_server_actions = {rec_pal, rec_dev_mode, rec_camera, rec_sun, rec_fullscreen, rec_window};
    }
    void TearDown() override
    {
        dev_server_actions = saved;
        if (had_runtime)
            setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }

    int connect_client(const std::string &path)
    {
        // SOCK_SEQPACKET keeps message boundaries, so one send is one recv. The message format
        // depends on this, as it holds no total length.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        // Succeeds before the server has accepted: the kernel queues the connection on the
        // listening socket. That lets client and server share this one thread.
        EXPECT_EQ(connect(fd, (sockaddr *)&addr, sizeof(addr)), 0) << strerror(errno);
        return fd;
    }

    // Polls the server until the client's reply arrives (generous deadline), or returns "".
    static std::string await_reply(DevServer &server, int fd)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end)
        {
            // The server does its work inside poll, on this thread, so it needs a turn before each
            // attempt to read.
            server.poll();
            char buf[256];
            // Must not block: while this thread waited in recv nobody would poll the server, and
            // the reply could never come.
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            // Zero means the server closed the connection; it returns an empty string, the same as
            // running out of time. A negative result is taken as nothing to read yet.
            if (n >= 0)
                return std::string(buf, size_t(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return "";
    }
};

TEST_F(DevServerSocket, ServesOneClientAfterAnother)
{
    DevServer server;
    EXPECT_FALSE(server.isRunning());
    // Polling before start must be harmless, as the game loop may do so with no server running.
    server.poll();
    ASSERT_TRUE(server.start("gd_dev"));
    EXPECT_FALSE(server.start("gd_dev")) << "already started";
    std::string path = dir + "/gd_dev";
    EXPECT_EQ(server.socketPath(), path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the socket; the mask removes the file type bits from the
    // mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Msg check("checkServer");
    // The second round connects after the first client has closed, so the server has to notice the
    // departure and free itself for the next.
    for (int client = 0; client < 2; client++)
    {
        SCOPED_TRACE(client);
        int fd = connect_client(path);
        ASSERT_EQ(send(fd, check.bytes.data(), check.bytes.size(), 0), ssize_t(check.bytes.size()));
        EXPECT_EQ(await_reply(server, fd), "k0.19 VESK");
        // Two messages sent at once are two commands.
        Msg dev("forceDevMap");
        dev.i("show", 1);
        send(fd, dev.bytes.data(), dev.bytes.size(), 0);
        send(fd, check.bytes.data(), check.bytes.size(), 0);
        // The replies have to come in the order of the commands, one packet each; the plain "k"
        // belongs to forceDevMap.
        EXPECT_EQ(await_reply(server, fd), "k");
        EXPECT_EQ(await_reply(server, fd), "k0.19 VESK");
        close(fd);
    }
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket file is removed";
    // The command really changed this global, and this fixture's TearDown does not restore it.
    force_dev_map = false;
}

TEST_F(DevServerSocket, RefusesAPeerOfAnotherUser)
{
    DevServer server;
    // Makes the test's own user count as a stranger, so no second account is needed.
    server.allowedUid = unsigned(geteuid()) + 1;
    ASSERT_TRUE(server.start("gd_dev"));
    int fd = connect_client(dir + "/gd_dev");
    Msg check("checkServer");
    // Sent before the first poll, so the command is already waiting when the server decides about
    // the peer.
    send(fd, check.bytes.data(), check.bytes.size(), 0);
    testing::internal::CaptureStdout();
    // Several turns, so that a server which accepted the client would also have had time to read
    // and run the command.
    for (int i = 0; i < 5; i++)
        server.poll();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("LocalServer: refused a client of uid"), std::string::npos) << log;
    EXPECT_EQ(log.find("DevServer: command"), std::string::npos) << "nothing it sent ran";
    char buf[64];
    // A blocking read is fine here because the server has finished its turns. The close shows up
    // as 0, or as an error if the server left the sent command unread.
    EXPECT_LE(recv(fd, buf, sizeof(buf), 0), 0) << "the connection was closed";
    close(fd);
}

TEST_F(DevServerSocket, StartRefusals)
{
    // Each refusal has to leave this object unstarted, so it can be used again for the next
    // attempt.
    DevServer server;
    // A live server holds its path; a file that is not a socket is never removed.
    DevServer first;
    ASSERT_TRUE(first.start("taken"));
    EXPECT_FALSE(server.start("taken"));
    FILE *f = fopen((dir + "/plain").c_str(), "w");
    fclose(f);
    EXPECT_FALSE(server.start("plain"));
    EXPECT_EQ(access((dir + "/plain").c_str(), F_OK), 0);
    // The name must stay a plain file name inside the runtime directory: a path leading out of it,
    // an empty name and one too long for a socket address (108 bytes on Linux) are all refused.
    EXPECT_FALSE(server.start("../escape"));
    EXPECT_FALSE(server.start(""));
    EXPECT_FALSE(server.start(std::string(200, 'n').c_str()));
    // With no runtime directory there is no fallback place for the socket; start simply fails.
    // TearDown puts the variable back.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(server.start("gd_dev"));
    EXPECT_FALSE(server.isRunning());
}

// The hooks leave the server unstarted.
TEST(DevServerHooks, StartUpLeavesNoServer)
{
    // Start, update and stop are called in the order a run would use them, and the last two have
    // to cope with a server that was never started.
    start_dev_server();
    update_dev_server();
    EXPECT_FALSE(dev_server.isRunning());
    stop_dev_server();
}

} // namespace
