// GPU load from the kernel's gpu_busy_percent file of the first DRM card that has one.
#include "platform/gpuLoad.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

// Finds one readable load file and keeps it open for repeated queries. init_adl chooses the
// folder, init_gpu_load_source stores in busy_fd the first descriptor whose content read_busy
// accepts, and get_gpu_activity reads it again on each call. close_adl sets busy_fd back to -1,
// after which a new search is possible.
static int busy_fd = -1;

// Parses "N\n" with N in 0..100.
static bool read_busy(int fd, int &out)
{
    char buf[16];
    // Reading at offset 0 leaves the file position alone, so one descriptor can be read again and
    // again without seeking.
    ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    if (n <= 0)
        return false;
    buf[n] = 0;
    char *end = nullptr;
    long v = strtol(buf, &end, 10);
    if (end == buf || (*end && *end != '\n') || v < 0 || v > 100)
        return false;
    out = int(v);
    return true;
}

bool init_gpu_load_source(const char *drm_dir)
{
    if (busy_fd >= 0)
        return true;
    if (!drm_dir || !*drm_dir)
        return false;
    DIR *d = opendir(drm_dir);
    if (!d)
        return false;
    std::vector<std::string> cards;
    // Names with a dash, such as card0-DP-1, are connectors of a card and not cards.
    while (dirent *e = readdir(d))
        if (strncmp(e->d_name, "card", 4) == 0 && !strchr(e->d_name, '-'))
            cards.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so sorting makes the choice repeatable. It sorts as text: card10
    // comes before card2.
    std::sort(cards.begin(), cards.end());
    for (const std::string &card : cards)
    {
        std::string path = std::string(drm_dir) + "/" + card + "/device/gpu_busy_percent";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        int v;
        if (read_busy(fd, v))
        {
            busy_fd = fd;
            return true;
        }
        close(fd);
    }
    return false;
}

bool init_adl()
{
    const char *dir = getenv("GD_DRM_PATH");
    return init_gpu_load_source(dir && *dir ? dir : "/sys/class/drm");
}

bool get_gpu_activity(int *percent)
{
    int v;
    if (busy_fd < 0 || !read_busy(busy_fd, v))
        return false;
    if (percent)
        *percent = v;
    return true;
}

void close_adl()
{
    if (busy_fd >= 0)
        close(busy_fd);
    busy_fd = -1;
}
