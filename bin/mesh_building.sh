// Meshes of the building records, lit and fogged (mesh_common.inc).
#define MESH_BUILDING 1
#include "mesh_common.inc"
