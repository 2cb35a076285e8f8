// Deferred path, lighting: each drawn pixel of the G-buffer lit by the sun (with the land's own shadows and the
// blurred object shadows) and the sky; surfaces that light themselves pass through by their lit share.
// s8 colour, s9 gbuf1 (depth, aperture), s10 gbuf2 (normal, sun visibility), s11 object shadows.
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
  vec4 albedo = texture(s8, v_uv);
  vec4 g1 = texture(s9, v_uv);
  vec4 g2 = texture(s10, v_uv);
  float shadow = texture(s11, v_uv).r;
  vec3 n = normalize(g2.rgb * 2.0 - 1.0);
  vec3 light = scene_light(n, c[PSR_SUN].xyz, g2.a * shadow, g1.a, PS_SKY(SKY_SUN_LIGHT), PS_SKY(SKY_AMBIENT));
  oC0 = vec4(mix(albedo.rgb, albedo.rgb * light, albedo.a), 1.0);
}
#endif
