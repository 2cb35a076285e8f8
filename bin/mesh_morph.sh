// Meshes of the morph records, lit and fogged (mesh_common.inc).
#define MESH_MORPH 1
#include "mesh_common.inc"
