// DDS writing: images of 0xAARRGGBB pixels to uncompressed, luminance and DXT1/3/5 files with mip chains.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ddsgen
{

struct Image
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, rows top first
};

enum class Format
{
    ARGB, // A8R8G8B8
    XRGB, // X8R8G8B8 (alpha stored as 255)
    L8,   // luminance: the green channel
    DXT1, // 1-bit alpha: pixels with alpha below 128 become transparent
    DXT3,
    DXT5,
};

bool parse_format(const std::string &name, Format &out);

// Half size by averaging 2 x 2 blocks (edges of odd sizes repeat).
Image half_size(const Image &img);

// One level's bytes in the file's layout.
std::vector<uint8_t> encode_level(const Image &img, Format format);
// The whole file: header, then every level (the full chain when mips is true).
std::vector<uint8_t> encode_dds(const Image &img, Format format, bool mips);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// Decoding of one 4 x 4 block into 16 pixels 0xAARRGGBB, rows top first (for checks).
void decode_block(Format format, const uint8_t *block, uint32_t out[16]);

} // namespace ddsgen
