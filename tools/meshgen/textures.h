// The mesh textures: tiling material images for the mesh files, as DDS bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshgen
{

// rock, bark, tree (bark and leaves side by side), scales, skin, feathers, metal, bricks, roof, flagstones: written as "meshes/<name>.dds".
const std::vector<std::string> &texture_names();
// The DDS file of one texture (128 x 128 DXT1 with its mip chain).
std::vector<uint8_t> make_texture(const std::string &name);

} // namespace meshgen
