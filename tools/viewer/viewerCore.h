// The viewer's core: a window with the device and the game's drawing systems, a generated world, update ticks,
// frames through the scene pipeline and PNG screenshots. Used by the viewer, the scene tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ViewerLava
{
    float x, z, radius;
};

struct ViewerOptions
{
    std::string appDir;        // the application folder (shaders, scripts, textures), with a trailing '/'
    std::string world = "game"; // "main_menu" or "game"
    uint64_t seed = 12345;
    int quality = 0; // gfx_quality
    int width = 1280, height = 720;
    int ticks = 40;                    // update ticks after the world is made (water and lava settle)
    float cam[3] = {128.f, 60.f, 128.f};
    float yawDeg = 0.f, pitchDeg = -30.f; // pitch below 0 looks down
    bool hasSun = false;
    float sun[3] = {0.f, 1.f, 3.f};
    std::vector<ViewerLava> lava; // lava poured in discs before the ticks
    bool postfx = true, ppaa = true, wireframe = false;
};

// Parses the command line ("--name value" pairs); false with a message on stderr for anything wrong.
bool viewer_parse_args(int argc, char **argv, ViewerOptions &opt);
const char *viewer_usage();

// Window, device, systems, world and ticks; false (with a message) when any of them cannot start.
bool viewer_start(const ViewerOptions &opt);
// One update tick of the developer mode (the world advances; the camera stays where it was put).
void viewer_tick();
// Draws and presents one frame t seconds after the latest tick.
bool viewer_frame(float t);
// The last presented frame as a PNG.
bool viewer_save_png(const char *path);
// The last presented frame, 0xAARRGGBB, rows top first.
bool viewer_capture(std::vector<uint32_t> &pixels, int &width, int &height);
void viewer_stop();
