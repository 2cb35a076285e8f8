// Meshes of the spline records, lit and fogged (mesh_common.inc).
#define MESH_SPLINE 1
#include "mesh_common.inc"
