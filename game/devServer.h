// The developer command server: commands from a local developer tool over LocalServer, one short text reply
// each ('k' done, 'e' error). Start-up leaves it unstarted, so no socket exists while the game runs.
#pragma once

#include <cstdint>

#include "game/devMessage.h"
#include "misc/vecmath.h"
#include "platform/localServer.h"

class DevServer : public LocalServer
{
public:
    ~DevServer() override;
    void handleMessage(const void *data, int length) override;
    // The text's characters without the terminator, as one message.
    void reply(const char *text);
};

extern DevServer dev_server;

// The recorded palette-show request (the program only stores it).
extern int pending_pal_show_seed;
extern const char *pending_pal_show_world;

// The effects outside this part that the commands have; the real ones by default, tests record through theirs.
struct DevServerActions
{
    void (*set_world_pal_color)(const char *name, uint32_t color);
    void (*enter_dev_mode)();
    void (*set_camera)(vec4f pos, float yaw, float pitch);
    void (*set_sun_dir)(vec4f dir);
    void (*set_fullscreen)(bool on);
    void (*set_window_pos)(int left, int top, int width, int height);
};
extern DevServerActions dev_server_actions;

// The server's hooks: at the end of start-up, first in every update tick, first at shut-down. Empty: the
// server is never started.
void start_dev_server();
void update_dev_server();
void stop_dev_server();
