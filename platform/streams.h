// Binary byte streams: the abstract input and output interfaces and their memory and file forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "cont/dynArray.h"

// Positions and sizes are signed 32-bit byte counts; a failed operation throws the side's Exception.
class InputStream
{
public:
    struct Exception
    {
        char message[512]; // at most 511 characters, always terminated
        int position;      // stream position at the error, -1 when there is none

        Exception(const char *msg, int pos);
    };

    virtual ~InputStream() = default;

    // Up to len bytes; 0 at the end, for len <= 0 or without a source. Never throws.
    virtual int readSome(void *buffer, int len) = 0;
    // Exactly len bytes or throws.
    virtual void read(void *buffer, int len) = 0;
    virtual int tell() = 0;
    virtual void seekTo(int pos) = 0;
    virtual void seekBy(int delta) = 0;
    virtual void seekToEnd(int delta) = 0;
};

class OutputStream
{
public:
    struct Exception
    {
        char message[512];
        int position;

        Exception(const char *msg, int pos);
    };

    virtual ~OutputStream() = default;

    // Exactly len bytes or throws.
    virtual void write(const void *buffer, int len) = 0;
    virtual int tell() = 0;
    virtual void seekTo(int pos) = 0;
    virtual void seekToEnd(int delta) = 0;
};

// Reads a memory region the caller keeps alive; position stays within 0..size.
class MemoryInputStream : public InputStream
{
public:
    const unsigned char *data = nullptr;
    int size = 0;
    int position = 0;

    MemoryInputStream() = default;
    MemoryInputStream(const void *data, int size);

    int readSome(void *buffer, int len) override;
    void read(void *buffer, int len) override;
    int tell() override;
    void seekTo(int pos) override;
    void seekBy(int delta) override;
    void seekToEnd(int delta) override;
};

// Owns a buffered file; a failed open leaves no file and every operation then throws "file not opened".
class FileInputStream : public InputStream
{
public:
    FILE *file = nullptr;

    FileInputStream() = default;
    FileInputStream(const char *name, const char *mode);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream &) = delete;
    FileInputStream &operator=(const FileInputStream &) = delete;

    bool open(const char *name, const char *mode);
    void close();

    int readSome(void *buffer, int len) override;
    void read(void *buffer, int len) override;
    int tell() override;
    void seekTo(int pos) override;
    void seekBy(int delta) override;
    void seekToEnd(int delta) override;
};

// Owns a buffered file. Only close() tells whether everything written reached the file: a writer
// declares success only after close() returned true.
class FileOutputStream : public OutputStream
{
public:
    FILE *file = nullptr;

    FileOutputStream() = default;
    FileOutputStream(const char *name, const char *mode);
    ~FileOutputStream() override;
    FileOutputStream(const FileOutputStream &) = delete;
    FileOutputStream &operator=(const FileOutputStream &) = delete;

    // Closes an open file first (its result is lost: close explicitly when it matters).
    bool open(const char *name, const char *mode);
    // False when a write, the final flush or the close failed; true when no file was open.
    [[nodiscard]] bool close();

    void write(const void *buffer, int len) override;
    int tell() override;
    void seekTo(int pos) override;
    void seekToEnd(int delta) override;
};

// The file's bytes; false (and no bytes) when it cannot be opened or read whole.
bool read_whole_file(const char *path, DynArray<uint8_t> &data);

// Writes the file anew through `fill`, which writes to the stream it is given. When the open, a write or the close
// fails, nothing of the file is left, `why` holds the reason and the result is false.
bool write_whole_file(const char *path, const std::function<void(OutputStream &)> &fill, char *why, int why_size);
