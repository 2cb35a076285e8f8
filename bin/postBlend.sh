// The effects buffer over the scene image: premultiplied colour with its coverage, blended (one, 1 - alpha).
// SINGLE_RT: the floating-point buffer on stage 0. Otherwise target 0 on stage 0 and its 1/16 copy on stage 1,
// whose larger range is taken where target 0 saturated. vs c16 maps clip to texture coordinates.
#include "sceneRegs.inc"
#include "fx_common.inc"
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
#ifdef SINGLE_RT
  vec4 e = texture(s0, v_uv);
#else
  // The copy's coarser steps are used only where target 0 saturated.
  vec4 t0 = texture(s0, v_uv);
  vec4 e = mix(t0, max(t0, texture(s1, v_uv) * FX_HEADROOM), step(254.5 / 255.0, t0));
#endif
  oC0 = vec4(max(e.rgb, vec3(0.0)), clamp(e.a, 0.0, 1.0));
}
#endif
