// Ribbons of the trails and lightning: world positions, vertex colour times the texture (stage 0), added into
// the effects buffer as light (coverage 0).
#include "sceneRegs.inc"
#include "fx_common.inc"
VARYING(0, vec4, v_color);
VARYING(1, vec2, v_tex);

#ifdef VSH
void vsh()
{
  gl_Position = SCENE_XFORM(iPos, VSR_GLOB_TM);
  v_color = iColor0;
  v_tex = iTex0.xy;
}
#endif

#ifdef PSH
void psh()
{
  vec4 col = texture(s0, v_tex) * v_color;
  fx_output(vec4(col.rgb * col.a, 0.0));
}
#endif
