// Reading a whole file into memory (kept apart from the streams, which need nothing of the shared heap).
#include "platform/streams.h"

#include <cstdio>

// Reads a file whole into a byte array, or writes one through a callback, reporting failure as
// false. The size is found by seeking to the end, and must fit the array's int count.
bool read_whole_file(const char *path, DynArray<uint8_t> &data)
{
    data.resize(0);
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long len = ok ? ftell(f) : -1;
    ok = ok && len >= 0 && len <= 0x7fffffff && fseek(f, 0, SEEK_SET) == 0;
    if (ok)
    {
        data.resize((int)len);
        // An empty file succeeds without a read.
        ok = len == 0 || fread(data.data, 1, (size_t)len, f) == (size_t)len;
    }
    fclose(f);
    if (!ok)
        data.resize(0);
    return ok;
}

bool write_whole_file(const char *path, const std::function<void(OutputStream &)> &fill, char *why, int why_size)
{
    FileOutputStream out;
    try
    {
        if (!out.open(path, "wb"))
            throw OutputStream::Exception("can't open file", -1);
        fill(out);
        // Buffered bytes may fail only at the flush, so success waits for close().
        if (!out.close())
            throw OutputStream::Exception("error writing file", -1);
        return true;
    }
    catch (const OutputStream::Exception &e)
    {
        snprintf(why, (size_t)why_size, "%s", e.message);
        (void)out.close();
        // Removed only after closing, so no later flush touches it.
        remove(path);
        return false;
    }
}
