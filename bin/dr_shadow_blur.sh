// Deferred path: one direction of the blur of the quarter-size shadow buffer (s11), five taps at steps of one
// quarter-size texel. ps c18 = (4 / w, 0, 8 / w, 0) across, (0, 4 / h, 0, 8 / h) down.
#include "sceneRegs.inc"
VARYING(0, vec2, v_uv);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy, 0.0, 1.0);
  v_uv = iPos.xy * c[VSR_CLIP_TO_UV].xy + c[VSR_CLIP_TO_UV].zw;
}
#endif

#ifdef PSH
void psh()
{
  vec2 s1 = c[PSR_BLUR_STEP].xy, s2 = c[PSR_BLUR_STEP].zw;
  vec4 sum = texture(s11, v_uv) * 6.0;
  sum += (texture(s11, v_uv - s1) + texture(s11, v_uv + s1)) * 4.0;
  sum += texture(s11, v_uv - s2) + texture(s11, v_uv + s2);
  oC0 = sum / 16.0;
}
#endif
