// Binary byte streams over memory regions and stdio files.
#include "platform/streams.h"

#include <climits>
#include <cstring>

// Gives memory regions and stdio files the same read, tell and seek operations, and files a
// matching output side. Failures in these calls are thrown as exceptions carrying a position, or
// -1 when none is known, while open, close and readSome report through their return values.
// Messages are copied into a fixed array and cut at 511 characters, so an exception does not
// depend on the caller's string. The file streams own their FILE and share the checked tell and
// seek helpers; the memory stream only points at its region, which must outlive it.
static void copy_message(char (&dst)[512], const char *msg)
{
    if (!msg)
        msg = "";
    size_t l = strnlen(msg, sizeof(dst) - 1);
    memcpy(dst, msg, l);
    dst[l] = 0;
}

InputStream::Exception::Exception(const char *msg, int pos) : position(pos)
{
    copy_message(message, msg);
}

OutputStream::Exception::Exception(const char *msg, int pos) : position(pos)
{
    copy_message(message, msg);
}

// The file position as an int, -1 when it cannot be had or does not fit.
static int file_pos(FILE *f)
{
    off_t p = ftello(f);
    return (p < 0 || p > INT_MAX) ? -1 : int(p);
}

// Position and seeks of an open file for both stream kinds; E is the kind's exception.
template <class E> static int checked_tell(FILE *f)
{
    if (!f)
        throw E("file not opened", -1);
    int p = file_pos(f);
    if (p < 0)
        throw E("file seek error", -1);
    return p;
}

template <class E> static void checked_seek(FILE *f, long long offset, int whence)
{
    if (!f)
        throw E("file not opened", -1);
    if (fseeko(f, off_t(offset), whence) != 0)
        throw E("file seek error", file_pos(f));
}

/* ---------------- memory input ---------------- */

MemoryInputStream::MemoryInputStream(const void *d, int sz)
    : data((const unsigned char *)d), size(sz < 0 ? 0 : sz)
{
}

// Returns what is left when len asks for more, and 0 at the end or without a region; it does not
// throw.
int MemoryInputStream::readSome(void *buffer, int len)
{
    if (len <= 0 || !data)
        return 0;
    int left = size - position;
    int n = len < left ? len : left;
    if (n <= 0)
        return 0;
    memcpy(buffer, data + position, size_t(n));
    position += n;
    return n;
}

// All or nothing: the checks come before the copy, so a failed read leaves position unchanged.
// With size 10 and position 8, a len of 3 exceeds the 2 bytes left and throws.
void MemoryInputStream::read(void *buffer, int len)
{
    if (!data)
        throw Exception("no input memory region set", -1);
    // A negative len would pass the range test below and move position backwards.
    if (len < 0)
        throw Exception("negative size in read()", -1);
    // Written as a difference: position + len could overflow.
    if (len > size - position)
        throw Exception("read() outside of input memory region", position);
    if (len > 0)
        memcpy(buffer, data + position, size_t(len));
    position += len;
}

int MemoryInputStream::tell()
{
    return position;
}

void MemoryInputStream::seekTo(int pos)
{
    // A position equal to size is valid: it is the end, where nothing is left to read.
    if (pos < 0 || pos > size)
        throw Exception("seek outside of input memory region", position);
    position = pos;
}

// Offsets are summed in 64 bits so no delta can wrap into the region.
void MemoryInputStream::seekBy(int delta)
{
    long long to = (long long)position + delta;
    if (to < 0 || to > size)
        throw Exception("seek outside of input memory region", position);
    position = int(to);
}

// The delta is added to the size, so going back takes a negative value: size 10 with -4 gives 6.
void MemoryInputStream::seekToEnd(int delta)
{
    long long to = (long long)size + delta;
    if (to < 0 || to > size)
        throw Exception("seek outside of input memory region", position);
    position = int(to);
}

/* ---------------- file input ---------------- */

FileInputStream::FileInputStream(const char *name, const char *mode)
{
    open(name, mode);
}

FileInputStream::~FileInputStream()
{
    close();
}

bool FileInputStream::open(const char *name, const char *mode)
{
    // Closing first releases a file opened earlier, so after a failed open the stream is closed
    // and not on its old file.
    close();
    if (!name || !mode)
        return false;
    file = fopen(name, mode);
    return file != nullptr;
}

void FileInputStream::close()
{
    if (file)
        fclose(file);
    // Cleared so that a second close, or the destructor after a close, does nothing.
    file = nullptr;
}

// A closed file, the end of the file and a read error can all give 0 here; read() throws for the
// first and for any shortfall.
int FileInputStream::readSome(void *buffer, int len)
{
    if (!file || len <= 0)
        return 0;
    return int(fread(buffer, 1, size_t(len), file));
}

void FileInputStream::read(void *buffer, int len)
{
    if (!file)
        throw Exception("file not opened", -1);
    if (len < 0)
        throw Exception("negative size in read()", -1);
    if (len == 0)
        return;
    // A short read throws at the end of the file as well as on an error. The bytes that did arrive
    // are in buffer, and the reported position lies after them.
    if (fread(buffer, 1, size_t(len), file) != size_t(len))
        throw Exception("error reading file", file_pos(file));
}

int FileInputStream::tell()
{
    return checked_tell<InputStream::Exception>(file);
}

void FileInputStream::seekTo(int pos)
{
    // Unlike the memory stream, stdio accepts a position past the end, so a wrong offset may show
    // up only at the next read.
    checked_seek<InputStream::Exception>(file, pos, SEEK_SET);
}

void FileInputStream::seekBy(int delta)
{
    checked_seek<InputStream::Exception>(file, delta, SEEK_CUR);
}

void FileInputStream::seekToEnd(int delta)
{
    checked_seek<InputStream::Exception>(file, delta, SEEK_END);
}

/* ---------------- file output ---------------- */

FileOutputStream::FileOutputStream(const char *name, const char *mode)
{
    open(name, mode);
}

// The result is dropped here, so a caller that must know whether the data was written calls
// close() itself.
FileOutputStream::~FileOutputStream()
{
    (void)close();
}

bool FileOutputStream::open(const char *name, const char *mode)
{
    (void)close();
    if (!name || !mode)
        return false;
    file = fopen(name, mode);
    return file != nullptr;
}

// Buffered data often fails only here (a full disk, a quota, an I/O error), so every step is checked.
bool FileOutputStream::close()
{
    if (!file)
        return true;
    bool ok = fflush(file) == 0;
    // Catches a write error recorded earlier on the stream, even when this flush succeeds.
    ok = !ferror(file) && ok;
    // fclose stands left of the && so the file is released after a failed flush too.
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
}

void FileOutputStream::write(const void *buffer, int len)
{
    if (!file)
        throw Exception("file not opened", -1);
    if (len < 0)
        throw Exception("negative size in write()", -1);
    if (len == 0)
        return;
    // Success may only mean that the bytes are buffered; an error in storing them can appear as
    // late as close().
    if (fwrite(buffer, 1, size_t(len), file) != size_t(len))
        throw Exception("error writing file", file_pos(file));
}

int FileOutputStream::tell()
{
    return checked_tell<OutputStream::Exception>(file);
}

void FileOutputStream::seekTo(int pos)
{
    checked_seek<OutputStream::Exception>(file, pos, SEEK_SET);
}

void FileOutputStream::seekToEnd(int delta)
{
    checked_seek<OutputStream::Exception>(file, delta, SEEK_END);
}
