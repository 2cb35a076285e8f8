// The mesh file reader without a device: a tool-written file read back, and damaged or hostile files refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "render/mesh.h"
#include "support/deathTest.h"
#include "tools/meshgen/meshFile.h"

namespace
{

using meshgen::MeshFile;

// Position and colour: 16 bytes a vertex.
MeshFile quad_mesh()
{
    MeshFile m;
    m.shader = "mesh_simple.sh";
    m.hq_shader = "mesh_simple_hq.sh";
    m.textures = {"meshes/nature.dds", "unused.dds"};
    m.spheres = {{0.5f, 1.f, -2.f, 0.75f}, {0, 0, 0, 3.f}};
    m.elements = {{0, 0, 3, 0, 0}, {12, 0, 5, 2, 0}};
    m.stride = 16;
    m.num_verts = 4;
    // 64 bytes are 4 vertices of 16. Since 7 is odd, the values stay distinct even after wrapping
    // at 256, so a shifted read can't compare equal.
    for (int i = 0; i < 64; i++)
        m.vertices.push_back(uint8_t(i * 7 + 1));
    m.indices = {0, 1, 2, 2, 1, 3};
    return m;
}

std::vector<uint8_t> encode(const MeshFile &m)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(meshgen::encode_mesh(m, bytes));
    return bytes;
}

// Parses a whole file in memory the way Mesh::read does, without the upload.
struct Parsed
{
    Mesh *mesh = Mesh::create();
    DynArray<uint8_t> body;
    int vofs = -1, iofs = -1;

    explicit Parsed(const std::vector<uint8_t> &file)
    {
        MemoryInputStream s(file.data(), (int)file.size());
        read_mesh_body(s, body);
        // The 8 is the file position of the body's first byte, passed so that errors name file
        // offsets; vofs and iofs come back relative to the body.
        parse_mesh_body(*mesh, body.data, body.size(), 8, vofs, iofs);
    }
    ~Parsed() { mesh->destroy(); }
};

TEST(MeshRead, ToolWrittenFileReadsBack)
{
    const MeshFile m = quad_mesh();
    Parsed p(encode(m));
    const Mesh &r = *p.mesh;
    EXPECT_STREQ(r.shaderName.data, "mesh_simple.sh");
    EXPECT_EQ(r.shaderName.size(), 15);
    EXPECT_STREQ(r.hqShaderName.data, "mesh_simple_hq.sh");
    ASSERT_EQ(r.textures.size(), 2);
    EXPECT_STREQ(r.textures[0], "meshes/nature.dds");
    EXPECT_STREQ(r.textures[1], "unused.dds");
    ASSERT_EQ(r.spheres.size(), 2);
    EXPECT_EQ(r.spheres[0].x, 0.5f);
    EXPECT_EQ(r.spheres[0].z, -2.f);
    EXPECT_EQ(r.spheres[1].radius, 3.f);
    ASSERT_EQ(r.vsd.size(), 2);
    EXPECT_EQ(r.vsd[1].offset, 12);
    EXPECT_EQ(r.vsd[1].type, 5);
    EXPECT_EQ(r.vsd[1].usage, 2);
    EXPECT_EQ(r.stride, 16);
    EXPECT_EQ(r.numVerts, 4);
    EXPECT_EQ(r.numTris, 2);
    // Parsing takes no further reference, so the single destroy() in ~Parsed matches the one from
    // Mesh::create().
    EXPECT_EQ(r.refcount, 1);
    EXPECT_EQ(memcmp(p.body.data + p.vofs, m.vertices.data(), 64), 0);
    EXPECT_EQ(memcmp(p.body.data + p.iofs, m.indices.data(), 12), 0);
    EXPECT_EQ(p.iofs, p.vofs + 64);
    EXPECT_EQ(p.iofs + 12, p.body.size());
}

// Two one-character names, no textures or spheres, E elements: 21 + 6E bytes before the vertices.
TEST(MeshRead, MinimalHeaderLength)
{
    for (int e : {0, 1, 5})
    {
        MeshFile m;
        m.shader = "a";
        m.hq_shader = "b";
        for (int i = 0; i < e; i++)
            m.elements.push_back({uint16_t(4 * i), 0, 1, 3, uint8_t(i)});
        // With no elements the stride is still 4, so there is vertex data to find behind the
        // header.
        m.stride = uint32_t(4 * (e ? e : 1));
        m.num_verts = 3;
        m.vertices.assign(m.stride * 3, 0);
        m.indices = {0, 1, 2};
        Parsed p(encode(m));
        // The 21 bytes are two names of 3 bytes each (length, character, NUL), three one-byte
        // counts and three 4-byte words for stride, vertex and triangle count; 5 elements bring
        // the vertices to byte 51.
        EXPECT_EQ(p.vofs, 21 + 6 * e) << e << " elements";
        EXPECT_EQ(p.mesh->textures.size(), 0);
        EXPECT_EQ(p.mesh->spheres.size(), 0);
    }
}

/* ---------------- damaged files ---------------- */

// Body offsets of the quad mesh's fields (file offset = body offset + 8).
constexpr int kShader = 0;                 // "mesh_simple.sh": 1 + 14 + 1
// This is 35: a name is stored as a length byte, its characters and a NUL, here 1 + 14 + 1 and 1 +
// 17 + 1.
constexpr int kTextureCount = 16 + 19;     // after "mesh_simple_hq.sh"
constexpr int kSphereCount = kTextureCount + 1 + 19 + 12;
constexpr int kElemCount = kSphereCount + 1 + 32;
// This is 113: the count byte at 100 and two elements of 6 bytes come before it.
constexpr int kStride = kElemCount + 1 + 12;
constexpr int kVertices = kStride + 12;
// This is 189, so with 12 bytes of indices the body is 201 bytes long and the file 209.
constexpr int kIndices = kVertices + 64;

// A body_offset of -4 reaches the size word in the file header.
void put_u32(std::vector<uint8_t> &f, int body_offset, uint32_t v) { memcpy(&f[8 + body_offset], &v, 4); }

// Cuts the body to n bytes and fixes the size word, so the counts, not the size, run past the end.
std::vector<uint8_t> body_cut(std::vector<uint8_t> f, int n)
{
    f.resize(8 + n);
    uint32_t size = uint32_t(n);
    memcpy(&f[4], &size, 4);
    return f;
}

class MeshFiles : public ::testing::Test
{
protected:
    std::string dir;

    void SetUp() override
    {
        char cwd[256];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        dir = std::string(cwd) + "/mesh_read_files/";
        // The result is ignored because the folder may remain from an earlier run; if it can't be
        // made, the check in write() fails.
        mkdir(dir.c_str(), 0755);
    }

    std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const std::string path = dir + name;
        EXPECT_TRUE(meshgen::write_file(path, bytes)) << path;
        return path;
    }
};

TEST_F(MeshFiles, DamagedFilesStopWithTheirReason)
{
    const std::vector<uint8_t> good = encode(quad_mesh());
    struct Case
    {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason;
        int offset;
    };
    std::vector<Case> cases;
    // b is taken by value, so each case owns its bytes and f can be reset and damaged again for
    // the next.
    auto add = [&](const char *name, std::vector<uint8_t> b, const char *reason, int offset) {
        cases.push_back({name, std::move(b), reason, offset});
    };

    std::vector<uint8_t> f = good;
    f[0] ^= 1;
    add("wrong_version", f, "Invalid mesh file version", -1);
    add("short_header", std::vector<uint8_t>(good.begin(), good.begin() + 6), "error reading file", 6);
    // The header still promises the full body, so the read stops at byte 204, where the file ends.
    add("short_body", std::vector<uint8_t>(good.begin(), good.end() - 5), "error reading file", int(good.size() - 5));
    f = good;
    // The size has its top bit set, so it is negative as a signed 32-bit number.
    put_u32(f, -4, 0x90000000u);
    add("huge_body_size", f, "Invalid mesh body size", 4);
    // The count, the length byte and 4 of the 17 characters remain; the error points at the first
    // character, 2 bytes past the count.
    add("texture_name_past_end", body_cut(good, kTextureCount + 1 + 5), "Mesh data runs past the end of the body",
        8 + kTextureCount + 2);
    // Two spheres need 32 bytes and 20 are left; the offset is where the sphere data begins.
    add("spheres_past_end", body_cut(good, kSphereCount + 1 + 20), "Mesh data runs past the end of the body",
        8 + kSphereCount + 1);
    f = good;
    f[8 + kElemCount] = 255;
    add("element_count_past_end", f, "Mesh data runs past the end of the body", 8 + kElemCount + 1);
    f = good;
    // Five vertices of 16 bytes need 80, but the vertices and indices together leave 76.
    put_u32(f, kStride + 4, 5);
    add("vertex_count_past_end", f, "Mesh data runs past the end of the body", 8 + kVertices);
    // 16 x 0x10000001 is 16 in 32-bit arithmetic.
    f = good;
    put_u32(f, kStride + 4, 0x10000001u);
    add("vertex_bytes_wrap_32_bits", f, "Mesh data runs past the end of the body", 8 + kVertices);
    f = good;
    put_u32(f, kStride + 8, 3);
    add("triangle_count_past_end", f, "Mesh data runs past the end of the body", 8 + kIndices);
    // Keeps the stride and 3 of the 4 bytes of the vertex count, where the error is reported.
    add("counts_cut_short", body_cut(good, kStride + 7), "Mesh data runs past the end of the body", 8 + kStride + 4);
    f = good;
    // Sets the low byte of the fifth index to 4; with 4 vertices the highest valid index is 3.
    f[8 + kIndices + 8] = 4;
    add("index_equal_to_vertex_count", f, "Vertex index out of range", 8 + kIndices + 8);
    f = good;
    // Byte 11 is the high byte of the sixth index, turning 3 into 0xFF03; the error names byte 10,
    // where that index starts.
    f[8 + kIndices + 11] = 0xFF;
    add("index_high_byte", f, "Vertex index out of range", 8 + kIndices + 10);
    f = good;
    // Byte 15 is the NUL behind the 14 characters; the offset reported is that of the name's
    // length byte.
    f[8 + kShader + 15] = 'x';
    add("unterminated_name", f, "Mesh string is not terminated", 8 + kShader);
    f = good;
    f[8 + kElemCount + 1 + 6 + 1] = 1; // the colour element moves to offset 268
    add("element_outside_stride", f, "Vertex element lies outside the vertex stride", 8 + kElemCount + 1 + 6);
    f = good;
    f[8 + kElemCount + 1 + 3] = 9;
    add("element_type_unknown", f, "Invalid vertex element type", 8 + kElemCount + 1);

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".mesh", c.bytes);
        EXPECT_FATAL(load_mesh_file(path.c_str()),
                     gd_test::fatal_text("Error reading mesh file '" + path + "':\n" + c.reason + " (offset " +
                                         std::to_string(c.offset) + ")"));
    }
    EXPECT_FATAL(load_mesh_file((dir + "missing.mesh").c_str()),
                 gd_test::fatal_text("Error reading mesh file '" + dir + "missing.mesh':\nCan't open file (offset -1)"));
}

// A name of 64 characters or more is a damaged file: its message names the file and the name's offset.
TEST_F(MeshFiles, TextureNameOf64CharactersIsADamagedFile)
{
    MeshFile m = quad_mesh();
    m.textures = {std::string(63, 't')};
    Parsed ok(encode(m));
    EXPECT_EQ(strlen(ok.mesh->textures[0]), 63u);
    // 63 characters is the longest texture name the reader takes; 64 is the first length refused
    // and 255 the most that a length byte can express.
    for (int len : {64, 255})
    {
        m.textures = {"ok.dds", std::string(len, 't')};
        const std::string path = write("long_texture_name.mesh", encode(m));
        // 8 + 35 + 1 + 8 = 52, the length byte of the second name; the first one passes.
        const int at = 8 + kTextureCount + 1 + 8; // after the count and "ok.dds"
        EXPECT_FATAL(load_mesh_file(path.c_str()),
                     gd_test::fatal_text("Error reading mesh file '" + path + "':\nMesh texture name too long (offset " +
                                         std::to_string(at) + ")"));
    }
}

} // namespace
