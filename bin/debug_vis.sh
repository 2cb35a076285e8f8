// Debug drawing: world-space triangles and lines in their vertex colours, through the scene's world-to-clip
// matrix in vs c0..c3.
#include "sceneRegs.inc"

VARYING(0, vec4, v_color);

#ifdef VSH
void vsh()
{
  gl_Position = SCENE_XFORM(iPos, VSR_GLOB_TM);
  v_color = iColor0;
}
#endif

#ifdef PSH
void psh()
{
  oC0 = v_color;
}
#endif
