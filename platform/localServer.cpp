// The local message server over a Unix-domain SOCK_SEQPACKET socket.
#include "platform/localServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug.h"
#include "platform/platform.h"

// Serves one local client at a time from regular poll calls, without a thread of its own. start
// claims the path and listens; each poll then either accepts a client and checks its user, or
// passes waiting messages to handleMessage, which may answer through write. listenFd and clientFd
// hold the state, with -1 for not running and not connected. dropClient ends only the connection,
// while stop also closes the listener and removes the socket file.
LocalServer::LocalServer() : allowedUid(unsigned(geteuid())) {}

LocalServer::~LocalServer()
{
    // The derived part is already destroyed at this point, so an overriding stop is not reached
    // from here.
    LocalServer::stop();
}

bool LocalServer::isRunning()
{
    return listenFd >= 0;
}

static bool fill_address(sockaddr_un &addr, const char *path)
{
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The terminator must fit as well: with the 108 bytes of sun_path on Linux, 107 characters is
    // the longest path. The same limit lets start copy it into the path member.
    if (strlen(path) >= sizeof(addr.sun_path))
        return false;
    strcpy(addr.sun_path, path);
    return true;
}

// A socket at the path that nobody answers is a crashed run's leftover and may go; anything else stays.
static bool clear_stale_socket(const char *path)
{
    struct stat st;
    // A missing path is the ordinary case and counts as clear. On failure errno is left set,
    // because start logs it.
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode))
    {
        errno = EEXIST;
        return false;
    }
    sockaddr_un addr;
    fill_address(addr, path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool live = connect(fd, (sockaddr *)&addr, sizeof(addr)) == 0;
    close(fd);
    if (live)
    {
        errno = EADDRINUSE;
        return false;
    }
    return unlink(path) == 0;
}

bool LocalServer::start(const char *name)
{
    if (isRunning())
    {
        debug("LocalServer: server already started");
        return false;
    }
    const char *dir = getenv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/')
    {
        debug("LocalServer: no $XDG_RUNTIME_DIR for '%s'", name ? name : "");
        return false;
    }
    // The name must be a single path component, so that the socket lies directly in the runtime
    // folder.
    if (!name || !name[0] || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, ".."))
    {
        debug("LocalServer: bad server name '%s'", name ? name : "");
        return false;
    }
    char full[256];
    sockaddr_un addr;
    // snprintf returns the length it wanted, so 256 or more means the path was cut.
    if (snprintf(full, sizeof(full), "%s/%s", dir, name) >= int(sizeof(full)) || !fill_address(addr, full))
    {
        debug("LocalServer: path for '%s' is too long", name);
        return false;
    }
    auto fail = [name](int fd) {
        // errno is logged before close, which could overwrite it.
        debug("LocalServer: error %08X creating named pipe '%s'", unsigned(errno), name);
        if (fd >= 0)
            close(fd);
        return false;
    };
    if (!clear_stale_socket(full))
        return fail(-1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1);
    // The file is born 0600: no window in which another user could connect.
    mode_t old_mask = umask(0177);
    int bound = bind(fd, (sockaddr *)&addr, sizeof(addr));
    // The mask belongs to the whole process, so it is restored at once. umask cannot fail, which
    // leaves the errno of bind intact.
    umask(old_mask);
    if (bound != 0)
        return fail(fd);
    if (chmod(full, 0600) != 0 || listen(fd, 4) != 0)
    {
        // bind has created the file by now, so it must go, and unlink could replace the error to
        // be logged.
        int e = errno;
        unlink(full);
        errno = e;
        return fail(fd);
    }
    listenFd = fd;
    strcpy(path, full);
    return true;
}

void LocalServer::dropClient()
{
    if (clientFd >= 0)
        close(clientFd);
    clientFd = -1;
    buffer.resize(0);
}

void LocalServer::stop()
{
    dropClient();
    if (listenFd >= 0)
    {
        close(listenFd);
        unlink(path);
    }
    listenFd = -1;
    path[0] = 0;
}

static unsigned peer_uid(int fd, bool &ok)
{
    ucred cred;
    socklen_t len = sizeof(cred);
    ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred);
    // The 0 returned on failure is also the uid of root, so the caller has to test ok first.
    return ok ? unsigned(cred.uid) : 0u;
}

void LocalServer::poll()
{
    if (!isRunning())
        return;
    if (clientFd < 0)
    {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            // Nobody waiting, an interruption or a client that gave up early is normal; any other
            // error stops the server.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            debug("LocalServer: connection error %08X, closing", unsigned(errno));
            stop();
            return;
        }
        // Before any byte is read: only this user's processes may drive the game.
        bool ok;
        unsigned uid = peer_uid(fd, ok);
        if (!ok || uid != allowedUid)
        {
            if (ok)
                debug("LocalServer: refused a client of uid %u", uid);
            else
                debug("LocalServer: refused a client whose user is unknown");
            close(fd);
            return;
        }
        // The first message is read by the next poll. Further clients wait in the listen queue
        // until this one is dropped.
        clientFd = fd;
        return;
    }

    for (int handled = 0; handled < MAX_MESSAGES_PER_POLL; handled++)
    {
        pollfd p = {clientFd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) < 0)
            return;
        bool gone = p.revents & (POLLHUP | POLLRDHUP | POLLERR);
        // Readable data goes before the hang-up, so messages sent just before closing are still
        // handled.
        if (!(p.revents & POLLIN))
        {
            // The client left: the next one may connect.
            if (gone)
                dropClient();
            return;
        }
        // The whole message's size, without taking it.
        ssize_t n = recv(clientFd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            debug("LocalServer: pipe read error %08X", unsigned(errno));
            dropClient();
            return;
        }
        // An empty message and the end of the connection both give 0; only the hang-up flag tells
        // them apart.
        if (n == 0 && gone)
        {
            dropClient();
            return;
        }
        if (n > MAX_MESSAGE)
        {
            // Reading one byte removes the whole record, as a SEQPACKET socket discards the rest.
            // A message of 70000 bytes ends here, and the connection stays.
            unsigned char discard;
            (void)!recv(clientFd, &discard, 1, MSG_DONTWAIT);
            debug("LocalServer: message of %d bytes dropped", int(n));
            continue;
        }
        // At least one byte is kept for an empty message, while recv and handleMessage still get
        // length 0.
        buffer.resize(int(n) > 0 ? int(n) : 1);
        ssize_t got = recv(clientFd, buffer.data, size_t(n), MSG_DONTWAIT);
        if (got != n)
        {
            debug("LocalServer: pipe read error %08X", unsigned(got < 0 ? errno : EIO));
            dropClient();
            return;
        }
        handleMessage(buffer.data, int(n));
        // The handler may have called stop, which leaves no descriptor for another round.
        if (clientFd < 0)
            return;
    }
}

void LocalServer::write(const void *data, int length)
{
    if (clientFd < 0 || length < 0)
        return;
    int64_t deadline = get_ref_time() + get_ref_time_freq() * WRITE_WAIT_MSEC / 1000;
    for (;;)
    {
        // MSG_NOSIGNAL turns a departed client into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t n = send(clientFd, data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == length)
            return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        {
            debug("LocalServer: pipe write error %08X", unsigned(errno));
            return;
        }
        // Worked out anew each round against the fixed deadline, so interruptions and retries do
        // not lengthen the wait.
        int left = get_time_msec(deadline - get_ref_time());
        if (left <= 0)
        {
            debug("LocalServer: reply of %d bytes dropped: the client takes nothing", length);
            return;
        }
        pollfd p = {clientFd, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
}
