// Meshes of the simple records, lit and fogged (mesh_common.inc).
#define MESH_SIMPLE 1
#include "mesh_common.inc"
