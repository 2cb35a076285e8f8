// The view of the frame being drawn: the camera matrices the game sets each frame and every pass reads.
#pragma once

#include "misc/vecmath.h"

// Camera to world (rows right, up, forward, position), its inverse, and view x projection.
extern Matrix44 cur_view_itm, cur_view_tm, cur_glob_tm;
// Sum of the absolute values of the first three rows of cur_glob_tm.
extern vec4f cur_glob_rk;
