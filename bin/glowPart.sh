// Glow particles (sparks, fire, magic): the atlas texel times the colour, added as light (coverage 0).
#include "sceneRegs.inc"
#include "fx_common.inc"
#include "fx_particle.inc"

#ifdef PSH
void psh()
{
  vec4 col = texture(s0, v_tex) * v_color;
  fx_output(vec4(col.rgb * col.a, 0.0));
}
#endif
