// Blend particles (smoke, steam, dust): the atlas texel times the colour, premultiplied, with its coverage, so
// the composition both covers the scene and adds the particle's light.
#include "sceneRegs.inc"
#include "fx_common.inc"
#include "fx_particle.inc"

#ifdef PSH
void psh()
{
  vec4 col = texture(s0, v_tex) * v_color;
  fx_output(vec4(col.rgb * col.a, col.a));
}
#endif
