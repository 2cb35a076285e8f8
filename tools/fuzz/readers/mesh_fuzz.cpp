// libFuzzer entry for the mesh reader: Mesh::read over the bytes, with buffers of the asked size in memory
// in place of the device's, so every copy into them is checked.
#include <cstdint>
#include <cstdlib>

#include "render/mesh.h"
#include "stubs.h"

GD_FUZZ_LOG_STUBS

// Buffers of the asked size in memory; the device buffer pointer holds the bytes.
VertexBuffer *create_vb(int size, int flags)
{
    return size > 0 ? new VertexBuffer{(DevBuffer *)malloc(size_t(size)), size, flags, true} : nullptr;
}
void destroy_vb(VertexBuffer *vb)
{
    if (vb)
        free(vb->buf), delete vb;
}
void *lock_vb(VertexBuffer *vb, int, int) { return vb->buf; }
void unlock_vb(VertexBuffer *) {}
IndexBuffer *create_ib(int count, int flags)
{
    return count > 0 ? new IndexBuffer{(DevBuffer *)malloc(size_t(count) * 2), count * 2, flags, true} : nullptr;
}
void destroy_ib(IndexBuffer *ib)
{
    if (ib)
        free(ib->buf), delete ib;
}
void *lock_ib(IndexBuffer *ib, int, int) { return ib->buf; }
void unlock_ib(IndexBuffer *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    MemoryInputStream s(data, int(size));
    try
    {
        Mesh *m = Mesh::read(s);
        m->destroy();
    }
    catch (const InputStream::Exception &)
    {
    }
    return 0;
}
