// Meshes of the simple records into the G-buffer (mesh_common.inc).
#define MESH_SIMPLE 1
#define MESH_HQ 1
#include "mesh_common.inc"
