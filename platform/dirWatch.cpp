// Directory watch over inotify: the application directory and its subfolders, drained every frame pass.
#include "platform/dirWatch.h"

#include "platform/platform.h"

#include <errno.h>
#include <ftw.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

// Keeps one non-blocking inotify descriptor for app_path and the folders below it, and reads its
// records only to count and drop them. init_dir_watch opens the descriptor, watches the root and
// walks the tree with add_watch; poll_dir_watch then empties the queue. They share watch_fd, where
// -1 means no watch and makes polling return 0.
static const uint32_t WATCH_MASK =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF;
static const int NOTIFY_BUFFER_SIZE = 64000;
// Folders below the application directory that get a watch of their own.
static const int MAX_WATCH_DEPTH = 8;

static int watch_fd = -1;
alignas(inotify_event) static char notify_buffer[NOTIFY_BUFFER_SIZE];

static int add_watch(const char *path, const struct stat *, int flag, FTW *ftw)
{
    if (flag != FTW_D)
        return FTW_CONTINUE;
    // Level 0 is app_path itself, which init_dir_watch has already added. A failed add is ignored,
    // so that folder just goes unwatched.
    if (ftw->level > 0)
        inotify_add_watch(watch_fd, path, WATCH_MASK | IN_ONLYDIR);
    // A folder at level 8 is still watched but not entered. The skip value works only because nftw
    // is given FTW_ACTIONRETVAL.
    return ftw->level >= MAX_WATCH_DEPTH ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
}

void init_dir_watch()
{
    close_dir_watch();
    if (!app_path[0])
        return;
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd < 0)
        return;
    if (inotify_add_watch(watch_fd, app_path, WATCH_MASK | IN_ONLYDIR) < 0)
    {
        close_dir_watch();
        return;
    }
    nftw(app_path, add_watch, 16, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL);
    poll_dir_watch();
}

int poll_dir_watch()
{
    if (watch_fd < 0)
        return 0;
    int records = 0;
    // Bounded, so a folder that changes without pause cannot hold up the frame.
    for (int pass = 0; pass < 16; pass++)
    {
        ssize_t got = read(watch_fd, notify_buffer, sizeof(notify_buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size_t at = 0;
        while (at + sizeof(inotify_event) <= size_t(got))
        {
            const inotify_event *ev = (const inotify_event *)(notify_buffer + at);
            // len counts the name with its padding, so a 16-byte header with len 16 puts the next
            // record 32 bytes on.
            size_t rec = sizeof(inotify_event) + ev->len;
            if (rec > size_t(got) - at)
                break;
            char name[260];
            size_t n = ev->len ? strnlen(ev->name, ev->len) : 0;
            if (n > sizeof(name) - 1)
                n = sizeof(name) - 1;
            memcpy(name, ev->name, n);
            name[n] = 0;
            records++;
            at += rec;
        }
    }
    return records;
}

void close_dir_watch()
{
    if (watch_fd >= 0)
        close(watch_fd);
    watch_fd = -1;
}
