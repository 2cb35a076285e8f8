// TGA images: file order of pixels, bottom-up writing with a pitch, refused headers and short files, skipped
// image IDs and colour maps, and write failures reported.
#include "platform/tga.h"

#include "platform/platform.h"
#include "platform/streams.h"
#include "misc/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Builds TGA files byte by byte in memory and on disk, then checks what the reader accepts, what
// it refuses and what the writer produces. Images start from this header, to which tests append
// filler and pixel words; read() below feeds the bytes through a memory stream and returns "ok" or
// the error with its position. Tests that go through file names use a fixture that points app_path
// at a scratch directory, so relative names land there. One test also watches the heap, to show
// that a header alone cannot cause a large allocation.
std::vector<uint8_t> header(int type, int bpp, int wd, int ht, int id_len = 0, int map_type = 0, int map_len = 0,
                            int map_bits = 0)
{
    // Sizes wider than a byte are stored low byte first: a height of 8191 (0x1FFF) becomes FF 1F.
    // The list has 18 entries, which is why refusals after a complete header report position 18.
    return {uint8_t(id_len), uint8_t(map_type), uint8_t(type), 0, 0, uint8_t(map_len), uint8_t(map_len >> 8),
            uint8_t(map_bits), 0, 0, 0, 0, uint8_t(wd), uint8_t(wd >> 8), uint8_t(ht), uint8_t(ht >> 8),
            uint8_t(bpp), 8};
}

// Appends one pixel low byte first, so 0x11223344 is stored as 44 33 22 11.
void append_word(std::vector<uint8_t> &b, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(w >> (8 * i)));
}

// "ok" and the pixels, or "message@position".
std::string read(const std::vector<uint8_t> &file, int *wd = nullptr, int *ht = nullptr,
                 std::vector<uint32_t> *out = nullptr)
{
    MemoryInputStream s(file.data(), int(file.size()));
    DynArray<uint32_t> px;
    int w = -1, h = -1;
    try
    {
        read_tga(s, w, h, px);
    }
    catch (const InputStream::Exception &e)
    {
        return std::string(e.message) + "@" + std::to_string(e.position);
    }
    // The caller's outputs are filled in only on success; after an exception they keep their old
    // values.
    if (wd)
        *wd = w;
    if (ht)
        *ht = h;
    if (out)
        out->assign(px.begin(), px.end());
    return "ok";
}

// Gives each test a scratch directory named after it and makes that the application directory, so
// relative names passed to load_tga and save_tga resolve inside it.
class TgaFiles : public ::testing::Test
{
protected:
    char saved[260];
    std::string dir;

    void SetUp() override
    {
        // getcwd fails when the path does not fit in 200 bytes, which leaves room for the test's
        // name within the 260 bytes of app_path.
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        dir = std::string(cwd) + "/tga_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        (void)!system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        memcpy(saved, app_path, sizeof(saved));
        // dir ends in a slash, as the application directory must for a file name to be joined
        // straight on to it.
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
    }
    void TearDown() override
    {
        memcpy(app_path, saved, sizeof(saved));
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    // Writes raw bytes directly, without the stream classes or the TGA writer, so a broken file
    // can be made exactly as wanted.
    void put(const char *name, const std::vector<uint8_t> &bytes)
    {
        FILE *f = fopen((dir + name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

} // namespace

TEST(Tga, ReadsPixelsInFileOrder)
{
    std::vector<uint8_t> f = header(2, 32, 2, 1);
    append_word(f, 0xFF0000FF);
    append_word(f, 0x00FF00FF);
    int w, h;
    std::vector<uint32_t> px;
    ASSERT_EQ(read(f, &w, &h, &px), "ok");
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(px, (std::vector<uint32_t>{0xFF0000FF, 0x00FF00FF}));
}

// An image ID and a colour map lie before the pixels and must not shift them.
TEST(Tga, SkipsImageIdAndColourMap)
{
    struct Case
    {
        const char *name;
        // extra is the number of bytes between header and pixels. Three 24-bit entries take 9; in
        // the last case an ID of 2 plus two 15-bit entries, each rounded up to 2 bytes, makes 6.
        int id_len, map_type, map_len, map_bits, extra;
    } cases[] = {{"id", 5, 0, 0, 0, 5}, {"colour map 24-bit", 0, 1, 3, 24, 9}, {"both", 2, 1, 2, 15, 6}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = header(2, 32, 1, 2, c.id_len, c.map_type, c.map_len, c.map_bits);
        // If too few bytes were skipped, this 0xEE filler would turn up in the pixels.
        f.insert(f.end(), size_t(c.extra), 0xEE);
        append_word(f, 0x11223344);
        append_word(f, 0x55667788);
        std::vector<uint32_t> px;
        ASSERT_EQ(read(f, nullptr, nullptr, &px), "ok");
        EXPECT_EQ(px, (std::vector<uint32_t>{0x11223344, 0x55667788}));
    }
}

TEST(Tga, RefusesOtherFormatsAndShortFiles)
{
    std::vector<uint8_t> short_px = header(2, 32, 2, 2);
    // A 2 by 2 image needs 16 bytes of pixels and gets 15.
    short_px.insert(short_px.end(), 15, 0);
    std::vector<uint8_t> short_header = header(2, 32, 2, 2);
    short_header.resize(10);
    // The position shows how far the reader got: 18 means the header was read whole and the image
    // refused after it, 0 that the header itself could not be read. The largest case is 65535 *
    // 65535 * 4 bytes, about 17 billion, which does not fit in 32 bits.
    const struct
    {
        const char *name;
        std::vector<uint8_t> file;
        const char *expect;
    } cases[] = {
        {"run-length encoded", header(10, 32, 2, 2), "unsupported TGA format@18"},
        {"24-bit", header(2, 24, 2, 2), "unsupported TGA format@18"},
        {"colour-mapped", header(1, 32, 2, 2), "unsupported TGA format@18"},
        {"width 0", header(2, 32, 0, 2), "zero-sized TGA image@18"},
        {"height 0", header(2, 32, 2, 0), "zero-sized TGA image@18"},
        {"pixels short by one byte", short_px, "read() outside of input memory region@18"},
        {"short header", short_header, "read() outside of input memory region@0"},
        {"16 GB of pixels", header(2, 32, 65535, 65535), "TGA image too large@18"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.file), c.expect) << c.name;
}

// The heap in use at every read, so an allocation made before the bytes arrive shows.
class HeapWatchingStream : public MemoryInputStream
{
public:
    // Highest heap use seen at the start of a read; it stays 0 if nothing is read.
    long long peak = 0;
    using MemoryInputStream::MemoryInputStream;
    void read(void *buffer, int len) override
    {
        peak = std::max(peak, heap_live_bytes());
        MemoryInputStream::read(buffer, len);
    }
};

// A header that promises nearly 2 GB of pixels in an 18-byte file costs no more than a few megabytes.
TEST(Tga, AHeaderPromisingMoreThanTheFileHoldsCostsNoMemory)
{
    // With no pixel bytes the data runs out at once; with 1 MB the reader can make some progress
    // before it does.
    for (int extra : {0, 1 << 20})
    {
        // The pixels would take 65535 * 8191 * 4 = 2147188740 bytes, just below INT_MAX, so the
        // size still fits in an int.
        std::vector<uint8_t> file = header(2, 32, 65535, 8191);
        file.resize(file.size() + size_t(extra), 7);
        HeapWatchingStream s(file.data(), int(file.size()));
        // Measured after the file bytes and the stream exist, so the difference counts only what
        // is allocated from here on.
        const long long before = heap_live_bytes();
        DynArray<uint32_t> px;
        int w = -1, h = -1;
        EXPECT_THROW(read_tga(s, w, h, px), InputStream::Exception);
        EXPECT_LT(s.peak - before, 4ll << 20) << extra << " pixel bytes";
        EXPECT_EQ(w, -1) << "no size is given for an image that was not read";
    }
}

// Memory rows are top-down with a pitch; the file holds them bottom-up without the padding.
TEST_F(TgaFiles, WritesRowsBottomUpHonouringPitch)
{
    // Columns 0 and 1 carry their own coordinates, for example 0xA0000021 at row 2, column 1;
    // columns 2 and 3 are padding with a marker that must not reach the file.
    uint32_t mem[3][4]; // pitch 16 bytes, width 2
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            mem[y][x] = x < 2 ? 0xA0000000u + y * 16 + x : 0xDEADBEEFu;
    const std::string file = dir + "rows.tga";
    {
        FileOutputStream out(file.c_str(), "wb");
        write_tga(out, mem, 2, 3, 16);
        // The close flushes the data, so it has to succeed before the file is read back.
        ASSERT_TRUE(out.close());
    }
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_TRUE(f);
    // Larger than the 42 bytes expected, so any surplus in the file shows up in n.
    uint8_t bytes[64];
    size_t n = fread(bytes, 1, sizeof(bytes), f);
    fclose(f);
    ASSERT_EQ(n, 18u + 24u);
    std::vector<uint8_t> expect = header(2, 32, 2, 3);
    // The expected rows run from the last to the first, two pixels each, skipping the padding.
    for (int y = 2; y >= 0; y--)
        for (int x = 0; x < 2; x++)
            append_word(expect, mem[y][x]);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), expect);
}

TEST_F(TgaFiles, SaveAndLoadRoundTrip)
{
    const uint32_t img[2][3] = {{1, 2, 3}, {0xFFFFFFFF, 0x80808080, 0}};
    // The pitch is in bytes: 3 pixels of 4 bytes make 12, so these rows have no padding.
    ASSERT_TRUE(save_tga("img.tga", img, 3, 2, 12));
    int w = 0, h = 0;
    DynArray<uint32_t> px;
    ASSERT_TRUE(load_tga("img.tga", w, h, px));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // The reader keeps the file's bottom-up order.
    EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.end()),
              (std::vector<uint32_t>{0xFFFFFFFF, 0x80808080, 0, 1, 2, 3}));
}

TEST_F(TgaFiles, LoadAndSaveReportFailures)
{
    std::vector<uint8_t> short_px = header(2, 32, 2, 2);
    // One byte less than the 16 that the header calls for.
    short_px.insert(short_px.end(), 15, 0);
    put("short.tga", short_px);
    put("rle.tga", header(10, 32, 2, 2));
    int w, h;
    DynArray<uint32_t> px;
    EXPECT_FALSE(load_tga("missing.tga", w, h, px));
    EXPECT_FALSE(load_tga("short.tga", w, h, px));
    EXPECT_FALSE(load_tga("rle.tga", w, h, px));

    const uint32_t one = 0xFFFFFFFF;
    // The folders in this path do not exist, so the file cannot be opened.
    EXPECT_FALSE(save_tga("no/such/folder/x.tga", &one, 1, 1, 4));
    // The data is lost at the final flush: only the close can tell.
    EXPECT_FALSE(save_tga("/dev/full", &one, 1, 1, 4));
    // Sizes the header cannot hold.
    EXPECT_FALSE(save_tga("big.tga", &one, 65536, 1, 4));
    // An empty image is refused when saving, just as the reader refuses a zero width or height.
    // The width of 65536 above is one more than a 16-bit field holds and would be stored as 0.
    EXPECT_FALSE(save_tga("empty.tga", &one, 0, 1, 4));
}
