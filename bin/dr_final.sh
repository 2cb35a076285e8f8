// Deferred path, composition: the lit world (s11) into the scene image, fogged by the distance rebuilt from the
// view depth in gbuf1 (s9) along the interpolated far-plane ray. ps c16 camera position, c17.x fog on.
#include "sceneRegs.inc"
VARYING(0, vec2, v_uv);
VARYING(1, vec3, v_ray);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy, 0.0, 1.0);
  v_uv = iPos.xy * c[VSR_CLIP_TO_UV].xy + c[VSR_CLIP_TO_UV].zw;
  v_ray = iPos.x * c[VSR_FAR_RIGHT].xyz + iPos.y * c[VSR_FAR_UP].xyz + c[VSR_FAR_FORWARD].xyz;
}
#endif

#ifdef PSH
void psh()
{
  vec3 col = texture(s11, v_uv).rgb;
  if (c[PSR_FOG].x > 0.5)
  {
    float depth = scene_unpack_depth(texture(s9, v_uv).rgb);
    float dist = length(v_ray) * depth;
    col = scene_fog(col, dist, PS_SKY(SKY_HORIZON), PS_SKY(SKY_FOG_DENSITY));
  }
  oC0 = vec4(col, 1.0);
}
#endif
