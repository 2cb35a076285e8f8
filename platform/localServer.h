// A non-blocking local message server: one client at a time over a Unix-domain SOCK_SEQPACKET socket (it
// keeps message boundaries, so each message arrives whole or not at all).
#pragma once

#include "cont/dynArray.h"

/*  The socket is "$XDG_RUNTIME_DIR/<name>", created 0600, and a client is served only when the kernel
    reports (SO_PEERCRED) that it runs as allowedUid, this process's user unless changed: no other user's
    process can drive the game. Nothing is ever waited for except a reply that the client does not take,
    and that only for a bounded time. */
class LocalServer
{
public:
    // Upper bounds that keep one client from holding the main thread.
    static const int MAX_MESSAGE = 65536;
    static const int MAX_MESSAGES_PER_POLL = 64;
    static const int WRITE_WAIT_MSEC = 100;

    unsigned allowedUid;

    LocalServer();
    virtual ~LocalServer();

    // False (logged) when running already, without $XDG_RUNTIME_DIR, for a name that is empty, holds a '/',
    // or makes the path too long, when the path is held by a live server or by something not a socket, or
    // when the socket cannot be made.
    virtual bool start(const char *name);
    virtual void stop();
    virtual bool isRunning();
    // One complete message.
    virtual void handleMessage(const void *data, int length) = 0;
    // Sends one message to the client; a reply that cannot go out within WRITE_WAIT_MSEC is dropped.
    virtual void write(const void *data, int length);
    // Accepts a waiting client, or reads and handles what the connected client sent.
    virtual void poll();

    // The socket's path while running, "" otherwise.
    const char *socketPath() const { return path; }

protected:
    int listenFd = -1;
    int clientFd = -1;
    char path[108] = {};
    DynArray<unsigned char> buffer;

    void dropClient();
};
