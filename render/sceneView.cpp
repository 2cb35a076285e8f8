// The current view's matrices, identity until the first frame sets them.
#include "render/sceneView.h"

Matrix44 cur_view_itm = matrix_identity();
Matrix44 cur_view_tm = matrix_identity();
Matrix44 cur_glob_tm = matrix_identity();
vec4f cur_glob_rk;
