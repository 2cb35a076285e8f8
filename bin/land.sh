// Land, forward path: ground and overlay colours with detail, lit by the sun and the sky, fogged.
// s1 normals, s2 ground colours, s3 overlay colours, s4 detail; vs c16 = (1/256, 1/256, 1/512, 1/2048).
#include "sceneRegs.inc"
#include "hm_common.inc"
#include "hm_land_vs.inc"

VARYING(0, vec3, v_world);
VARYING(1, float, v_fog);

#ifdef VSH
void vsh()
{
  vec3 p = hm_land_position();
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_fog = c[VSR_FOG].x > 0.5 ? distance(p, c[VSR_VIEW_ITM + 3].xyz) : 0.0;
}
#endif

#ifdef PSH
void psh()
{
  vec2 t = v_world.xz * (1.0 / 256.0) + (1.0 / 512.0);
  vec2 tn = v_world.xz * (1.0 / 256.0) + (1.0 / 2048.0);
  vec3 n = hm_unpack_normal(texture(s1, tn));
  vec3 albedo = hm_land_albedo(texture(s2, t), texture(s3, t), s4, v_world.xz);
  vec3 sun = c[PSR_SUN].xyz;
  float ap = 0.55 + 0.45 * n.y;
  vec3 col = albedo * scene_light(n, sun, 1.0, ap, PS_SKY(SKY_SUN_LIGHT), PS_SKY(SKY_AMBIENT));
  col = scene_fog(col, v_fog, PS_SKY(SKY_HORIZON), PS_SKY(SKY_FOG_DENSITY));
  oC0 = vec4(col, 1.0);
}
#endif
