// The game's models: one per instanced renderer, built from procedural parts, and their mesh files.
#pragma once

#include <string>
#include <vector>

#include "geometry.h"
#include "meshFile.h"

namespace meshgen
{

// The record kind of the renderer that draws the model; it fixes the vertex layout and the shader.
enum class Kind
{
    Simple,
    Morph,
    Spline,
    Building,
};

struct Model
{
    std::string name; // the renderer's name without "_inst"; the file is "meshes/<name>.mesh"
    Kind kind = Kind::Simple;
    std::string texture; // a name of texture_names()
    Part part;           // morph models carry their target in Vert::mp and Vert::mn
    std::vector<Sphere> spheres;
};

// The 37 renderers' models in the renderers' order.
const std::vector<std::string> &model_names();
Model build_model(const std::string &name);
// Vertex layout, shaders and texture of the model's kind; false when the model is too big for the format.
bool to_mesh_file(const Model &m, MeshFile &out);

} // namespace meshgen
