// Streams: memory bounds and overflow attempts, file errors, truncated reads and a failed close.
#include "platform/streams.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

// Drives the memory and file streams through normal use and through each kind of refusal, checking
// both the error text and the position reported with it. Most failing calls go through outcome(),
// which turns a thrown exception into a "message@position" string that can be compared in one
// step. Memory tests read the array below, where each byte equals its index, so a copied byte
// shows where it came from. File tests work in a temporary directory, and /dev/full stands for a
// device with no space left.
static const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Runs op and returns "message@position" of the exception it throws, or "ok" when it throws nothing.
template <class Ex>
static std::string outcome(const std::function<void()> &op)
{
    // Only Ex is caught. An exception of another type passes through and fails the test instead of
    // being taken for the expected one.
    try
    {
        op();
    }
    catch (const Ex &e)
    {
        return std::string(e.message) + "@" + std::to_string(e.position);
    }
    return "ok";
}

// One row of the bounds table; the operation runs on a fresh ten-byte stream already moved to
// start.
struct MemCase
{
    const char *name;
    int start;                                    // position before the operation
    std::function<void(MemoryInputStream &)> op;
    const char *expect;                           // "ok" or "message@position"
    // Checked after failures too: a refused operation must leave the position where it was.
    int position_after;
};

TEST(MemoryInputStream, BoundsTable)
{
    // Large enough for the one read that succeeds, of 10 bytes. The INT_MAX read must be refused
    // before it copies anything, or it would run far past this buffer.
    char buf[16];
    // The extreme offsets catch bounds checks written as a sum: position 5 plus INT_MAX does not
    // fit in an int, and a wrapped negative result could pass as being inside the region.
    const MemCase cases[] = {
        {"read all", 0, [&](MemoryInputStream &s) { s.read(buf, 10); }, "ok", 10},
        {"read past end", 10, [&](MemoryInputStream &s) { s.read(buf, 1); }, "read() outside of input memory region@10", 10},
        {"read straddling end", 7, [&](MemoryInputStream &s) { s.read(buf, 4); }, "read() outside of input memory region@7", 7},
        {"read INT_MAX overflows no sum", 5, [&](MemoryInputStream &s) { s.read(buf, INT_MAX); }, "read() outside of input memory region@5", 5},
        {"negative read", 3, [&](MemoryInputStream &s) { s.read(buf, -1); }, "negative size in read()@-1", 3},
        {"seek to end", 0, [](MemoryInputStream &s) { s.seekTo(10); }, "ok", 10},
        {"seek past end", 4, [](MemoryInputStream &s) { s.seekTo(11); }, "seek outside of input memory region@4", 4},
        {"seek before start", 4, [](MemoryInputStream &s) { s.seekTo(-1); }, "seek outside of input memory region@4", 4},
        {"seekToEnd -2", 0, [](MemoryInputStream &s) { s.seekToEnd(-2); }, "ok", 8},
        {"seekBy -3 from 8", 8, [](MemoryInputStream &s) { s.seekBy(-3); }, "ok", 5},
        {"seekBy INT_MAX", 5, [](MemoryInputStream &s) { s.seekBy(INT_MAX); }, "seek outside of input memory region@5", 5},
        {"seekBy INT_MIN", 5, [](MemoryInputStream &s) { s.seekBy(INT_MIN); }, "seek outside of input memory region@5", 5},
        {"seekToEnd INT_MAX", 5, [](MemoryInputStream &s) { s.seekToEnd(INT_MAX); }, "seek outside of input memory region@5", 5},
        {"seekToEnd INT_MIN", 5, [](MemoryInputStream &s) { s.seekToEnd(INT_MIN); }, "seek outside of input memory region@5", 5},
        {"seekToEnd +1", 5, [](MemoryInputStream &s) { s.seekToEnd(1); }, "seek outside of input memory region@5", 5},
    };
    for (const MemCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryInputStream s(ten, 10);
        // Done outside outcome(), so a start position that is wrongly refused fails the test.
        // Position 10, just past the last byte, is a valid place to stand.
        s.seekTo(c.start);
        EXPECT_EQ(outcome<InputStream::Exception>([&] { c.op(s); }), c.expect);
        EXPECT_EQ(s.tell(), c.position_after);
    }
}

TEST(MemoryInputStream, ReadSomeAndReadCopyTheRightBytes)
{
    MemoryInputStream s(ten, 10);
    unsigned char buf[16] = {};
    s.seekTo(3);
    s.read(buf, 2);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[1], 4);
    // Reading 2 bytes from position 3 leaves the stream at 5, so a request for 100 is cut to the 5
    // bytes left, with values 5 to 9.
    EXPECT_EQ(s.readSome(buf, 100), 5);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[4], 9);
    EXPECT_EQ(s.readSome(buf, 4), 0) << "at the end";
    s.seekTo(8);
    EXPECT_EQ(s.readSome(buf, INT_MAX), 2);
    s.seekTo(0);
    EXPECT_EQ(s.readSome(buf, 0), 0);
    // Unlike read(), readSome() answers a negative size with 0 and throws nothing.
    EXPECT_EQ(s.readSome(buf, -5), 0);
    EXPECT_EQ(s.tell(), 0);
}

TEST(MemoryInputStream, NoRegion)
{
    MemoryInputStream s;
    char buf[4];
    EXPECT_EQ(outcome<InputStream::Exception>([&] { s.read(buf, 1); }), "no input memory region set@-1");
    // The missing region is reported ahead of the negative size, so both calls give the same
    // message.
    EXPECT_EQ(outcome<InputStream::Exception>([&] { s.read(buf, -1); }), "no input memory region set@-1");
    EXPECT_EQ(s.readSome(buf, 4), 0);
}

TEST(StreamException, MessageIsCutTo511Characters)
{
    std::string longer(600, 'x');
    InputStream::Exception in(longer.c_str(), 7);
    // strlen also shows that the shortened message is still terminated.
    EXPECT_EQ(strlen(in.message), 511u);
    EXPECT_EQ(in.position, 7);
    OutputStream::Exception out(longer.c_str(), -1);
    EXPECT_EQ(std::string(out.message), std::string(511, 'x'));
}

// Gives each test an empty directory of its own and removes it with its contents afterwards.
class FileStreams : public ::testing::Test
{
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/gd_streams_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) { return dir + "/" + name; }
};

TEST_F(FileStreams, UnopenedFileThrowsFileNotOpenedEverywhere)
{
    // Opening a missing file in the constructor throws nothing; the failure shows on the first use
    // of the stream.
    FileInputStream in((dir + "/missing").c_str(), "rb");
    FileOutputStream out;
    char buf[4] = {};
    using IE = InputStream::Exception;
    using OE = OutputStream::Exception;
    EXPECT_EQ(outcome<IE>([&] { in.read(buf, 1); }), "file not opened@-1");
    EXPECT_EQ(outcome<IE>([&] { in.tell(); }), "file not opened@-1");
    EXPECT_EQ(outcome<IE>([&] { in.seekTo(0); }), "file not opened@-1");
    EXPECT_EQ(outcome<IE>([&] { in.seekBy(0); }), "file not opened@-1");
    EXPECT_EQ(outcome<IE>([&] { in.seekToEnd(0); }), "file not opened@-1");
    // readSome() is the exception among the input calls: with no file it returns 0 instead of
    // throwing.
    EXPECT_EQ(in.readSome(buf, 4), 0);
    EXPECT_EQ(outcome<OE>([&] { out.write(buf, 1); }), "file not opened@-1");
    EXPECT_EQ(outcome<OE>([&] { out.tell(); }), "file not opened@-1");
    EXPECT_EQ(outcome<OE>([&] { out.seekTo(0); }), "file not opened@-1");
    EXPECT_EQ(outcome<OE>([&] { out.seekToEnd(0); }), "file not opened@-1");
    EXPECT_TRUE(out.close());
}

TEST_F(FileStreams, WriteReadRoundTripAndTruncatedRead)
{
    std::string name = path("data.bin");
    {
        FileOutputStream out(name.c_str(), "wb");
        ASSERT_TRUE(out.file);
        out.write("abcdefgh", 8);
        EXPECT_EQ(out.tell(), 8);
        // Writing at offset 2 overwrites in place, turning "abcdefgh" into "abXYefgh"; the "!"
        // then goes to the end and makes nine bytes.
        out.seekTo(2);
        out.write("XY", 2);
        out.seekToEnd(0);
        out.write("!", 1);
        // The refused write must add nothing, which the exact nine-byte content read back below
        // confirms.
        EXPECT_EQ(outcome<OutputStream::Exception>([&] { out.write("z", -1); }), "negative size in write()@-1");
        EXPECT_TRUE(out.close());
    }
    FileInputStream in(name.c_str(), "rb");
    ASSERT_TRUE(in.file);
    char buf[16] = {};
    in.read(buf, 9);
    EXPECT_STREQ(buf, "abXYefgh!");
    // Three back from the end of nine bytes is 6, and two further back is 4.
    in.seekToEnd(-3);
    EXPECT_EQ(in.tell(), 6);
    in.seekBy(-2);
    EXPECT_EQ(in.tell(), 4);
    // Refused without moving the stream, so it still stands at 4 for the short read that follows.
    EXPECT_EQ(outcome<InputStream::Exception>([&] { in.read(buf, -1); }), "negative size in read()@-1");
    // Five bytes are left: a read of six stops at the end of the file and reports where.
    EXPECT_EQ(outcome<InputStream::Exception>([&] { in.read(buf, 6); }), "error reading file@9");
    // Only the first 15 characters are compared, which leaves the rest of the message and the
    // position open.
    EXPECT_EQ(outcome<InputStream::Exception>([&] { in.seekTo(-1); }).substr(0, 15), "file seek error");
    // The stream stays usable after its exceptions.
    in.seekTo(0);
    // The request is larger than buf, but the file holds only nine bytes, so no more than that can
    // be stored.
    EXPECT_EQ(in.readSome(buf, 100), 9);
}

TEST_F(FileStreams, ReopenClosesTheFirstFile)
{
    std::string a = path("a"), b = path("b");
    FileOutputStream out(a.c_str(), "wb");
    out.write("1", 1);
    // Opening a second file on the same stream has to flush and close the first, or the "1" would
    // still be in its buffer when file a is read below.
    ASSERT_TRUE(out.open(b.c_str(), "wb"));
    out.write("22", 2);
    ASSERT_TRUE(out.close());
    FileInputStream in;
    ASSERT_TRUE(in.open(a.c_str(), "rb"));
    EXPECT_EQ(in.readSome(nullptr, 0), 0);
    char buf[4];
    EXPECT_EQ(in.readSome(buf, 4), 1) << "the first file was flushed when the second was opened";
    // A failed open still gives up the file that was open before, leaving no handle behind.
    EXPECT_FALSE(in.open(path("none").c_str(), "rb"));
    EXPECT_EQ(in.file, nullptr);
}

// A full device accepts buffered writes; the loss shows only when the buffer goes out. The close
// must say so, or a truncated file would be taken as written.
TEST(FileOutputStream, CloseReportsAFailedFlush)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FileOutputStream out("/dev/full", "wb");
    ASSERT_TRUE(out.file);
    // Five bytes fit in the stdio buffer, so this call succeeds and the device refuses them only
    // at the flush.
    out.write("small", 5);
    EXPECT_FALSE(out.close());
    EXPECT_EQ(out.file, nullptr);
    // The failure is reported once; the handle is already gone, so a second close has nothing to
    // fail on.
    EXPECT_TRUE(out.close()) << "nothing left to close";
}

TEST(FileOutputStream, WriteFailureThrowsAndCloseStillFails)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FileOutputStream out("/dev/full", "wb");
    ASSERT_TRUE(out.file);
    // One megabyte is far more than stdio buffers, so the device's refusal surfaces inside write()
    // itself.
    std::string big(1 << 20, 'x');
    EXPECT_EQ(outcome<OutputStream::Exception>([&] { out.write(big.data(), int(big.size())); }).substr(0, 19),
              "error writing file@");
    EXPECT_FALSE(out.close());
}

TEST(Streams, DeletedThroughTheBaseClose)
{
    char name[] = "/tmp/gd_streams_base_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The object is destroyed through a base pointer at the closing brace, so the file is
        // flushed only if the base destructor is virtual.
        std::unique_ptr<OutputStream> out(new FileOutputStream(name, "wb"));
        out->write("abc", 3);
    }
    std::unique_ptr<InputStream> in(new FileInputStream(name, "rb"));
    char buf[4] = {};
    EXPECT_EQ(in->readSome(buf, 4), 3) << "the derived destructor flushed and closed the file";
    // Closes the file before its name is removed.
    in.reset();
    unlink(name);
}
