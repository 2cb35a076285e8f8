// The developer command server: dispatch of the parsed commands, checked before anything changes.
#include "game/devServer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/gameModes.h"
#include "game/moduleApi.h"
#include "game/scene.h"
#include "platform/debug.h"
#include "platform/window.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

// Developer commands are parsed, logged and matched by name, and their effects go mostly through a
// table of function pointers that can be replaced. handleMessage drives the sequence and sends one
// reply whether the command succeeds, is unknown or throws a stream exception. Range checks throw
// the same exception type as the parser, so bad values and malformed messages share one error
// path. Commands read their parameters before acting, which leaves the state untouched when a
// parameter is rejected.
DevServer dev_server;

int pending_pal_show_seed;
const char *pending_pal_show_world;

static void enter_dev_mode() { set_game_mode(dev_mode); }

static void set_camera(vec4f pos, float yaw, float pitch)
{
    // Sets the previous position too, so the view jumps there instead of gliding. Both angles are
    // in radians.
    set_camera_pos(pos);
    camera_yaw = yaw;
    camera_pitch = pitch;
}

static void set_sun_dir_now(vec4f dir) { set_sun_dir(false, dir); }

// Entries are matched to the struct's fields by position, so the two orders must change together.
DevServerActions dev_server_actions = {set_world_pal_color, enter_dev_mode, set_camera,
                                       set_sun_dir_now,     set_fullscreen, set_window_pos};

void start_dev_server() {}
void update_dev_server() {}
void stop_dev_server() {}

DevServer::~DevServer()
{
    // Stops while the DevServer part still exists, before the base destructor runs.
    stop();
}

void DevServer::reply(const char *text)
{
    write(text, int(strlen(text)));
}

/* Values from outside are checked before any of them is used: a NaN or a huge number would otherwise reach
   the camera, the sky or a window resize. The ranges are generous for a developer tool. */
static const double MAX_COORD = 1e6;    // world units
// Equal to 100 full turns either way.
static const double MAX_ANGLE = 36000;  // degrees
static const int MAX_WINDOW_SIZE = 16384;
static const int MAX_WINDOW_POS = 32767;

[[noreturn]] static void out_of_range(const char *name)
{
    char msg[300];
    snprintf(msg, sizeof(msg), "value out of range for param '%s'", name);
    throw InputStream::Exception(msg, -1);
}

static double checked_double(const DevParamList &params, const char *name, double limit)
{
    double v = get_dev_param_double(params, name);
    // A NaN compares false with both limits, so the range test alone would let it through. The
    // limits themselves are accepted.
    if (!std::isfinite(v) || v < -limit || v > limit)
        out_of_range(name);
    return v;
}

static int checked_int(const DevParamList &params, const char *name, int lo, int hi)
{
    // A value sent as a double is refused by the lookup, even a whole one.
    int v = get_dev_param_int(params, name);
    if (v < lo || v > hi)
        out_of_range(name);
    return v;
}

static void log_params(const DevCommandName &command, const DevParamList &params)
{
    // Logging comes before dispatch, so unknown and rejected commands appear too. A zero byte
    // inside a text ends its printed form early.
    debug("DevServer: command <%s>", command.text);
    for (const DevParam &p : params)
    {
        debug_("  %s = ", p.name);
        if (p.type == 'i')
            debug("int %d", p.value.i);
        else if (p.type == 'd')
            debug("double %g", p.value.d);
        else
            debug("str \"%s\"", p.value.s);
    }
}

// Every parameter is read and checked first, then the command acts; the reply text.
static const char *run_command(const DevCommandName &cmd, const DevParamList &params)
{
    const DevServerActions &act = dev_server_actions;
    const double deg = M_PI / 180.0;
    if (cmd.is("setWorldPalColor"))
    {
        int color = get_dev_param_int(params, "color");
        const char *name = get_dev_param_string(params, "name");
        // The name belongs to params and is freed when the message has been handled. The colour
        // keeps its 32 bits: -1 becomes 0xFFFFFFFF.
        act.set_world_pal_color(name, uint32_t(color));
    }
    else if (cmd.is("showWorldPal"))
    {
        // A missing seed throws before either variable changes.
        pending_pal_show_seed = get_dev_param_int(params, "seed");
        pending_pal_show_world = "test_pal";
    }
    else if (cmd.is("startShowWorldPal"))
    {
        act.enter_dev_mode();
        use_fog = false;
    }
    else if (cmd.is("setCamera"))
    {
        // All five values are checked before the call, so a bad last one cannot leave the camera
        // half moved.
        double z = checked_double(params, "z", MAX_COORD);
        double y = checked_double(params, "y", MAX_COORD);
        double x = checked_double(params, "x", MAX_COORD);
        double ha = checked_double(params, "ha", MAX_ANGLE);
        double va = checked_double(params, "va", MAX_ANGLE);
        // The tool sends degrees and the camera takes radians: 90 becomes about 1.571.
        act.set_camera(vec4f(float(x), float(y), float(z), 1.f), float(ha * deg), float(va * deg));
    }
    else if (cmd.is("setSunDir"))
    {
        double z = checked_double(params, "z", MAX_COORD);
        double y = checked_double(params, "y", MAX_COORD);
        double x = checked_double(params, "x", MAX_COORD);
        // A direction needs a length.
        if (x == 0 && y == 0 && z == 0)
            out_of_range("x");
        act.set_sun_dir(vec4f(float(x), float(y), float(z), 0.f));
    }
    else if (cmd.is("forceDevMap"))
        force_dev_map = get_dev_param_int(params, "show") != 0;
    else if (cmd.is("checkServer"))
        return "k0.19 VESK";
    else if (cmd.is("setWindowPos"))
    {
        // A size must be at least 1, while positions may be negative.
        int height = checked_int(params, "height", 1, MAX_WINDOW_SIZE);
        int width = checked_int(params, "width", 1, MAX_WINDOW_SIZE);
        int top = checked_int(params, "top", -MAX_WINDOW_POS, MAX_WINDOW_POS);
        int left = checked_int(params, "left", -MAX_WINDOW_POS, MAX_WINDOW_POS);
        // Full screen is left first, then the window is placed.
        act.set_fullscreen(false);
        act.set_window_pos(left, top, width, height);
    }
    else
        return "eUnknown command";
    return "k";
}

void DevServer::handleMessage(const void *data, int length)
{
    // Points at string literals, so it outlives the parsed message, which is destroyed at the end
    // of the try block.
    const char *answer;
    try
    {
        DevCommandName command;
        DevParamList params;
        read_dev_message(data, length, command, params);
        log_params(command, params);
        answer = run_command(command, params);
    }
    catch (const InputStream::Exception &e)
    {
        debug("DevServer: %s", e.message);
        answer = "eBad message format";
    }
    reply(answer);
}
