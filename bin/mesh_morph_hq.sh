// Meshes of the morph records into the G-buffer (mesh_common.inc).
#define MESH_MORPH 1
#define MESH_HQ 1
#include "mesh_common.inc"
