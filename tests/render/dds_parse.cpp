// The DDS parser on accepted, malformed and hostile files; the loader's fatal messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "render/dds.h"
#include "render/texture.h"
#include "support/deathTest.h"

namespace
{

// The defaults form a valid 8x8 header once a pixel format is filled in, so a test case only
// changes the words it is about. The fields are named for convenience; file() puts them at their
// places in the file.
struct Header
{
    uint32_t size = 124, flags = 0x1007, height = 8, width = 8, pitch = 0, depth = 0, mips = 0;
    uint32_t pf_size = 32, pf_flags = 0x4, fourcc = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
    uint32_t caps = 0x1000, caps2 = 0;
};

// Packs four characters with the first in the lowest byte, the order in which the file stores
// them: "DXT1" gives 0x31545844. The string must have at least four characters.
uint32_t cc(const char *s) { return (uint32_t)s[0] | s[1] << 8 | s[2] << 16 | (uint32_t)s[3] << 24; }

// A file of the header followed by data_bytes bytes, in a block of exactly that size (so ASan sees over-reads).
std::vector<uint8_t> file(const Header &h, int data_bytes, const char *magic = "DDS ")
{
    // 128 is the 4 bytes of magic plus the 124-byte header. The 0xAB filler stands for pixel data,
    // which the parser's checks here do not depend on.
    std::vector<uint8_t> v(128 + data_bytes, 0xAB);
    memcpy(v.data(), magic, 4);
    // 31 words make the 124 header bytes. Words 7 to 17 and 28 to 30 are not set by name and stay
    // zero. The words are copied in the machine's own byte order, which matches the file only on a
    // little-endian machine.
    uint32_t w[31] = {h.size, h.flags, h.height, h.width, h.pitch, h.depth, h.mips};
    w[18] = h.pf_size, w[19] = h.pf_flags, w[20] = h.fourcc, w[21] = h.bits;
    w[22] = h.r, w[23] = h.g, w[24] = h.b, w[25] = h.a, w[26] = h.caps, w[27] = h.caps2;
    memcpy(v.data() + 4, w, sizeof(w));
    return v;
}

// With mips 0 the count, its flag and the MIPMAP cap all stay off; otherwise the three are set
// together. Cases that need them to disagree patch the header afterwards.
Header dxt(const char *code, int w, int hgt, int mips)
{
    Header h;
    h.fourcc = cc(code);
    h.width = w, h.height = hgt;
    if (mips)
        h.caps |= 0x400000, h.mips = mips, h.flags |= 0x20000;
    return h;
}

// Starts from dxt() only to reuse its size and mip words, then clears the fourcc so that the bit
// count and masks describe the pixels.
Header rgb(uint32_t pf_flags, uint32_t bits, uint32_t amask, int w, int hgt, int mips)
{
    Header h = dxt("DXT1", w, hgt, mips);
    h.fourcc = 0;
    h.pf_flags = pf_flags, h.bits = bits;
    h.r = 0xff0000, h.g = 0xff00, h.b = 0xff, h.a = amask;
    return h;
}

// An 8-bit format with a single channel, so only the red mask is kept.
Header lum(int w, int hgt, int mips)
{
    Header h = rgb(0x20000, 8, 0, w, hgt, mips);
    h.r = 0xff, h.g = h.b = 0;
    return h;
}

TEST(DdsParse, AcceptedFilesGiveFormatLevelsAndSizes)
{
    struct Case
    {
        const char *name;
        Header h;
        // Bytes after the header. All rows but the last give exactly what the levels need.
        // Compressed levels are counted in whole 4x4 blocks: DXT5 at 5x3 is 2x1 blocks of 16
        // bytes, so 32. Uncompressed levels are width x height x pixel size: ARGB at 4x1 takes 16
        // + 8 + 4 = 28.
        int data;
        DevFormat format;
        int levels, first;
    } cases[] = {
        {"DXT1 8x8 4 levels: 32, 8, 8, 8", dxt("DXT1", 8, 8, 4), 56, DEVFMT_DXT1, 4, 32},
        {"DXT3 4x4", dxt("DXT3", 4, 4, 0), 16, DEVFMT_DXT3, 1, 16},
        {"DXT5 5x3 counts partial blocks", dxt("DXT5", 5, 3, 0), 32, DEVFMT_DXT5, 1, 32},
        {"ARGB 4x1 3 levels: rows of 4, 2, 1", rgb(0x41, 32, 0xff000000, 4, 1, 3), 28, DEVFMT_A8R8G8B8, 3, 16},
        {"XRGB", rgb(0x40, 32, 0, 2, 2, 0), 16, DEVFMT_X8R8G8B8, 1, 16},
        {"L8 4x1 3 levels", lum(4, 1, 3), 7, DEVFMT_L8, 3, 4},
        {"mip count 0 with the MIPMAP cap is one level", dxt("DXT1", 4, 4, 0), 8, DEVFMT_DXT1, 1, 8},
        {"data beyond the levels is ignored", dxt("DXT1", 4, 4, 0), 100, DEVFMT_DXT1, 1, 8},
    };
    // Sets the cap while the count stays 0, which dxt() cannot produce. The index follows the
    // order of the table.
    cases[6].h.caps |= 0x400000;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = file(c.h, c.data);
        DdsImage img;
        ASSERT_TRUE(parse_dds(f.data(), (int)f.size(), img));
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.levels, c.levels);
        EXPECT_EQ(img.first_level_size, c.first);
        // The image points into the file's buffer and not at a copy, so the buffer must outlive
        // it.
        EXPECT_EQ(img.data, f.data() + 128);
        EXPECT_EQ(img.width, (int)c.h.width);
    }
}

// A header's pitch or linear-size word never decides how much is read: 0 and a huge value both parse, with
// the size computed from the dimensions.
TEST(DdsParse, HeaderLinearSizeIsNotTrusted)
{
    for (uint32_t linear : {0u, 1u, 0x7fffffffu})
    {
        Header h = dxt("DXT1", 8, 8, 0);
        h.flags |= 0x80000;
        h.pitch = linear;
        std::vector<uint8_t> f = file(h, 32);
        DdsImage img;
        ASSERT_TRUE(parse_dds(f.data(), (int)f.size(), img)) << linear;
        // Four blocks of 8 bytes, whatever the header word claims.
        EXPECT_EQ(img.first_level_size, 32);
    }
}

TEST(DdsParse, MalformedAndHostileFilesAreRefused)
{
    struct Case
    {
        const char *name;
        Header h;
        int data;
        const char *magic;
    } cases[] = {
        {"wrong magic", dxt("DXT1", 4, 4, 0), 8, "DDS_"},
        {"header size 123", dxt("DXT1", 4, 4, 0), 8, "DDS "},
        {"pixel-format size 31", dxt("DXT1", 4, 4, 0), 8, "DDS "},
        {"no WIDTH flag", dxt("DXT1", 4, 4, 0), 8, "DDS "},
        {"no TEXTURE cap", dxt("DXT1", 4, 4, 0), 8, "DDS "},
        {"cube map", dxt("DXT1", 4, 4, 0), 8 * 6, "DDS "},
        {"PITCH and LINEARSIZE", dxt("DXT1", 4, 4, 0), 8, "DDS "},
        {"DXT2", dxt("DXT2", 4, 4, 0), 16, "DDS "},
        {"24-bit RGB", rgb(0x40, 24, 0, 4, 4, 0), 48, "DDS "},
        {"RGB with other masks", rgb(0x40, 32, 0, 4, 4, 0), 64, "DDS "},
        {"alpha mask not 0xFF000000", rgb(0x41, 32, 0x0f000000, 4, 4, 0), 64, "DDS "},
        {"16-bit luminance", lum(4, 4, 0), 32, "DDS "},
        {"no known pixel format", rgb(0x2, 32, 0, 4, 4, 0), 64, "DDS "},
        {"width 0", dxt("DXT1", 0, 4, 0), 8, "DDS "},
        {"height 0", dxt("DXT1", 4, 0, 0), 8, "DDS "},
        {"width beyond 16384", dxt("DXT1", 65536, 4, 0), 8, "DDS "},
        {"more levels than the chain", dxt("DXT1", 8, 8, 5), 64, "DDS "},
        {"first level one byte short", dxt("DXT1", 8, 8, 0), 31, "DDS "},
        {"last level one byte short", dxt("DXT1", 8, 8, 4), 55, "DDS "},
        {"huge dimensions, tiny data", dxt("DXT5", 16384, 16384, 15), 16, "DDS "},
        {"uncompressed rows short", rgb(0x41, 32, 0xff000000, 4, 1, 3), 27, "DDS "},
        {"mip count of 2^31 and more", dxt("DXT1", 8, 8, 1), 64, "DDS "},
    };
    // Each patch spoils one row that is otherwise acceptable, so the refusal can only come from
    // the named defect. The indices follow the table, so a row inserted above them shifts the
    // patches onto the wrong cases.
    cases[1].h.size = 123;
    cases[2].h.pf_size = 31;
    cases[3].h.flags &= ~0x4u;
    cases[4].h.caps = 0;
    cases[5].h.caps2 = 0xfe00;
    cases[6].h.flags |= 0x8 | 0x80000;
    // Swaps the red and blue masks.
    cases[9].h.r = 0xff, cases[9].h.b = 0xff0000;
    cases[11].h.bits = 16;
    // Read as a signed int this count is negative, so a check against an upper limit alone would
    // let it through.
    cases[21].h.mips = 0x80000008u;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = file(c.h, c.data, c.magic);
        DdsImage img;
        EXPECT_FALSE(parse_dds(f.data(), (int)f.size(), img));
    }
    // Shorter than a header, down to nothing.
    std::vector<uint8_t> f = file(dxt("DXT1", 4, 4, 0), 8);
    DdsImage img;
    // Each cut is a buffer of its own with exactly n bytes, so a read past the end is not hidden
    // by the rest of the file. 127 is one byte less than a header.
    for (int n : {0, 4, 127})
    {
        std::vector<uint8_t> cut(f.begin(), f.begin() + n);
        EXPECT_FALSE(parse_dds(cut.data(), n, img)) << n;
    }
    EXPECT_FALSE(parse_dds(nullptr, 0, img));
}

class DdsFiles : public ::testing::Test
{
protected:
    std::string dir;
    // Must be at least as large as app_path, which is copied here whole.
    char saved_app_path[260];

    // A folder named after the test, so a death test's child process finds the same files.
    void SetUp() override
    {
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        dir = std::string(cwd) + "/dds_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        // A death test's child may run this set-up again while the parent still needs the folder,
        // so only the parent clears leftovers.
        if (GTEST_FLAG_GET(internal_run_death_test).empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
        // The result is ignored because in such a child the folder already exists.
        mkdir(dir.c_str(), 0755);
        memcpy(saved_app_path, app_path, sizeof(app_path));
        // The loader puts app_path in front of the names it is given, which is why dir ends in a
        // slash.
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
    }
    void TearDown() override
    {
        memcpy(app_path, saved_app_path, sizeof(app_path));
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    void put(const char *name, const std::vector<uint8_t> &bytes)
    {
        FILE *f = fopen((dir + name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

// Without a device, texture creation fails: every failure of the loader is reached without a GPU.
TEST_F(DdsFiles, LoaderFailuresStopWithTheFileName)
{
    // 300 bytes is longer than a header, so this file is refused for its content and not for its
    // length.
    put("garbage.dds", std::vector<uint8_t>(300, 7));
    // 8x8 with 4 levels needs 56 bytes of data and gets 40. The header is valid, yet the message
    // is the same as for garbage.
    put("short.dds", file(dxt("DXT1", 8, 8, 4), 40));
    put("good.dds", file(dxt("DXT1", 4, 4, 0), 8));
    gd_test::expect_fatal_cases({
        {"missing", [] { load_dds_texture("missing.dds"); }, gd_test::fatal_text("Error loading file '" + dir + "missing.dds'")},
        {"not a DDS", [] { load_dds_texture("garbage.dds"); }, gd_test::fatal_text("Texture '" + dir + "garbage.dds' is not a DDS")},
        {"truncated", [] { load_dds_texture("short.dds"); }, gd_test::fatal_text("Texture '" + dir + "short.dds' is not a DDS")},
        {"no texture", [] { load_dds_texture("good.dds"); }, gd_test::fatal_text("Error creating texture from '" + dir + "good.dds'")},
        {"must load", [] { get_texture("missing.dds", true); }, gd_test::fatal_text("Error loading file '" + dir + "missing.dds'")},
    });
}

TEST_F(DdsFiles, OptionalTexturesGiveNullForEveryFailure)
{
    put("garbage.dds", std::vector<uint8_t>(300, 7));
    EXPECT_EQ(get_texture("missing.dds", false), nullptr);
    EXPECT_EQ(get_texture("garbage.dds", false), nullptr);
    // A failed load must leave no entry behind in the list of loaded textures.
    EXPECT_EQ(texture_files.size(), 0);
}

} // namespace
