// meshgen OUT_DIR: writes the game's meshes and their textures into OUT_DIR/meshes (one mesh file per instanced
// renderer, "<name>.mesh", and the textures they name, "<texture>.dds").
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "meshFile.h"
#include "models.h"
#include "textures.h"

// Writes the textures first and then the models, taking each model through build_model,
// to_mesh_file, encode_mesh and write_file before the next one starts. The first failure ends the
// run with status 1 and leaves the files already written in place; a wrong argument count gives 2.
int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: meshgen OUT_DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/meshes/";
    // mkdir makes one level at a time, so the parent comes first. Its result is ignored because
    // the directory may already exist; a real failure shows up in write_file.
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    for (const std::string &t : meshgen::texture_names())
        if (!meshgen::write_file(dir + t + ".dds", meshgen::make_texture(t)))
        {
            fprintf(stderr, "meshgen: can't write %s%s.dds\n", dir.c_str(), t.c_str());
            return 1;
        }
    for (const std::string &name : meshgen::model_names())
    {
        meshgen::Model m = meshgen::build_model(name);
        meshgen::MeshFile f;
        std::vector<uint8_t> bytes;
        if (!meshgen::to_mesh_file(m, f) || !meshgen::encode_mesh(f, bytes))
        {
            fprintf(stderr, "meshgen: %s does not fit the mesh format\n", name.c_str());
            return 1;
        }
        if (!meshgen::write_file(dir + name + ".mesh", bytes))
        {
            fprintf(stderr, "meshgen: can't write %s%s.mesh\n", dir.c_str(), name.c_str());
            return 1;
        }
        printf("%-15s %5u vertices %5zu triangles\n", name.c_str(), f.num_verts, f.indices.size() / 3);
    }
    return 0;
}
