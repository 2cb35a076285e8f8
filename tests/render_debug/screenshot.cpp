// Screenshots: the presented frame in the PNG pixel for pixel, the folder made when missing, distinct names
// within one second, and failed writes (a full disk, a folder the user may not write) reported with no file left.
#include "render_gpu/gpuTest.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <ctime>

#include "render/screenshot.h"
#include "render/visualLog.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace gpu_test
{
namespace
{

std::vector<std::string> shots(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir((dir + "shots").c_str()))
    {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Screenshot : public Gpu
{
protected:
    // A presented frame: the pattern, with a pure red pixel at (5, 7).
    std::vector<uint32_t> present_pattern()
    {
        std::vector<uint32_t> px = pattern(W, H);
        px[7 * W + 5] = 0xFFFF0000u;
        Texture *t = make_texture(W, H, px);
        Shader *copy = create_shader("copy.sh", nullptr);
        restore_render_target();
        set_shader(copy);
        set_texture(0, t);
        set_texture_filter(0, false);
        float c16[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
        set_vs_consts(16, c16, 1);
        draw_postfx();
        present_frame();
        destroy_shader(copy);
        return px;
    }
};

TEST_F(Screenshot, ThePngHoldsThePresentedFrameAndTheFolderIsMadeWhenMissing)
{
    std::vector<uint32_t> frame = present_pattern();
    ASSERT_TRUE(shots(dir).empty());
    clear_visual_log();
    take_screenshot();
    take_screenshot();
    std::vector<std::string> names = shots(dir);
    ASSERT_EQ(names.size(), 2u) << "two shots within a second keep both";
    EXPECT_EQ(visual_log_count(), 0);
    for (const std::string &name : names)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind("shot", 0), 0u);
        int w, h, comps;
        unsigned char *png = stbi_load((dir + "shots/" + name).c_str(), &w, &h, &comps, 4);
        ASSERT_TRUE(png);
        EXPECT_EQ(comps, 4);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        int off = 0;
        for (int i = 0; i < W * H; i++)
        {
            const unsigned char *p = png + i * 4;
            uint32_t got = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            off += got != frame[i] || p[3] != 255;
        }
        EXPECT_EQ(off, 0);
        const unsigned char *red = png + (7 * W + 5) * 4;
        EXPECT_TRUE(red[0] == 255 && red[1] == 0 && red[2] == 0 && red[3] == 255);
        stbi_image_free(png);
    }
}

TEST_F(Screenshot, NamesFromTheLocalTimeWithASuffixWhenTaken)
{
    struct tm t = {};
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 19, t.tm_hour = 5, t.tm_min = 4, t.tm_sec = 3;
    EXPECT_EQ(std::string(make_screenshot_name(&t)), dir + "shots/shot2026_12_19_05_04_03.png");
    EXPECT_EQ(std::string(make_screenshot_name(nullptr)), dir + "shots/shot.png");
    mkdir((dir + "shots").c_str(), 0755);
    write_file("shots/shot2026_12_19_05_04_03.png", "x");
    EXPECT_EQ(std::string(make_screenshot_name(&t)), dir + "shots/shot2026_12_19_05_04_03_2.png");
    write_file("shots/shot2026_12_19_05_04_03_2.png", "x");
    EXPECT_EQ(std::string(make_screenshot_name(&t)), dir + "shots/shot2026_12_19_05_04_03_3.png");
}

TEST(ScreenshotPixels, CaptureRowsBecomeRgbaWithOpaqueAlphaAndPaddingUntouched)
{
    // Two pixels a row, 12 bytes of pitch: 4 bytes of padding.
    uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 255, 0, 9, 10, 11, 12, 0xEE, 0xEE, 0xEE, 0xEE};
    convert_capture_to_rgba(rows, 2, 2, 12);
    const uint8_t want[24] = {3, 2, 1, 255, 7, 6, 5, 255, 0xEE, 0xEE, 0xEE, 0xEE,
                              255, 0, 0, 255, 11, 10, 9, 255, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(rows, want, 24), 0);
}

TEST_F(Screenshot, AFullDiskIsReportedAndLeavesNoFile)
{
    present_pattern();
    mkdir((dir + "shots").c_str(), 0755);
    clear_visual_log();
    // Files may grow to 100 bytes (the log too, so it is not captured): the PNG's write fails part way, as on a full disk.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    sighandler_t old = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    take_screenshot();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);

    EXPECT_TRUE(shots(dir).empty()) << "the partial file is removed";
    ASSERT_EQ(visual_log_count(), 1);
    EXPECT_EQ(std::string(visual_log_line(0)).rfind("failed to save screenshot to '" + dir.substr(0, 60), 0), 0u);
    clear_visual_log();
}

// Root may write anywhere, so the case runs as an ordinary user in a child process.
TEST_F(Screenshot, AFolderThatCannotBeWrittenIsReported)
{
    std::string folder = dir + "locked/";
    mkdir(folder.c_str(), 0555);
    chmod(folder.c_str(), 0555);
    std::vector<uint32_t> px = pattern(8, 8);
    pid_t pid = fork();
    if (pid == 0)
    {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        bool ok = write_png((folder + "a.png").c_str(), 8, 8, 4, px.data(), 32);
        _exit(ok ? 1 : access((folder + "a.png").c_str(), F_OK) == 0 ? 2 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: left a file, 3: could not drop root";
    chmod(folder.c_str(), 0755);
}

} // namespace
} // namespace gpu_test
