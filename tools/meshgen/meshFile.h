// Mesh files: the writer of the program's mesh format (header only: the mesh tool and the tests use it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace meshgen
{

// One vertex element as stored: offset, stream, type (1 FLOAT1 .. 4 FLOAT4, 5 D3DCOLOR, 6 SHORT2, 7 SHORT4),
// usage (0 POSITION, 1 NORMAL, 2 COLOR, 3 TEXCOORD, 4 TANGENT), usage index.
struct Element
{
    uint16_t offset;
    uint8_t stream, type, usage, usage_index;
};

struct Sphere
{
    float x, y, z, radius;
};

struct MeshFile
{
    std::string shader, hq_shader;
    std::vector<std::string> textures;
    std::vector<Sphere> spheres;
    std::vector<Element> elements;
    uint32_t stride = 0;
    uint32_t num_verts = 0;
    std::vector<uint8_t> vertices; // stride x num_verts bytes
    std::vector<uint16_t> indices; // 3 per triangle
};

/* ---------------- encoding ---------------- */


inline void put_bytes(std::vector<uint8_t> &out, const void *p, size_t n)
{
    const uint8_t *b = (const uint8_t *)p;
    out.insert(out.end(), b, b + n);
}

inline void put_u32(std::vector<uint8_t> &out, uint32_t v) { put_bytes(out, &v, 4); }

inline bool put_string(std::vector<uint8_t> &out, const std::string &s)
{
    if (s.size() > 255)
        return false;
    out.push_back(uint8_t(s.size()));
    put_bytes(out, s.data(), s.size());
    out.push_back(0);
    return true;
}

// The whole file: version 0x12040900, body size, body. Names of 256 characters or more and lists of 256
// entries or more do not fit the format: false.
inline bool encode_mesh(const MeshFile &m, std::vector<uint8_t> &out)
{
    if (m.textures.size() > 255 || m.spheres.size() > 255 || m.elements.size() > 255)
        return false;
    if (m.vertices.size() != size_t(m.stride) * m.num_verts || m.indices.size() % 3)
        return false;
    std::vector<uint8_t> body;
    if (!put_string(body, m.shader) || !put_string(body, m.hq_shader))
        return false;
    body.push_back(uint8_t(m.textures.size()));
    for (const std::string &t : m.textures)
        if (!put_string(body, t))
            return false;
    body.push_back(uint8_t(m.spheres.size()));
    for (const Sphere &s : m.spheres)
        put_bytes(body, &s, 16);
    body.push_back(uint8_t(m.elements.size()));
    for (const Element &e : m.elements)
    {
        put_bytes(body, &e.offset, 2);
        body.push_back(e.stream);
        body.push_back(e.type);
        body.push_back(e.usage);
        body.push_back(e.usage_index);
    }
    put_u32(body, m.stride);
    put_u32(body, m.num_verts);
    put_u32(body, uint32_t(m.indices.size() / 3));
    put_bytes(body, m.vertices.data(), m.vertices.size());
    put_bytes(body, m.indices.data(), m.indices.size() * 2);

    out.clear();
    put_u32(out, 0x12040900u);
    put_u32(out, uint32_t(body.size()));
    put_bytes(out, body.data(), body.size());
    return true;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}


} // namespace meshgen
