// Land, deferred path: writes the G-buffer (albedo; packed depth and aperture; normal and sun visibility).
// s0 aperture, s1 normals, s2 ground colours, s3 overlay colours, s4 detail; vs c16 = (1/256, 1/256, 1/512, 1/2048).
#include "sceneRegs.inc"
#include "hm_common.inc"
#include "hm_land_vs.inc"

VARYING(0, vec3, v_world);
VARYING(1, float, v_depth);

#ifdef VSH
void vsh()
{
  vec3 p = hm_land_position();
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_depth = dot(p, c[VSR_VIEW_DEPTH].xyz) + c[VSR_VIEW_DEPTH].w;
}
#endif

#ifdef PSH
void psh()
{
  vec2 t = v_world.xz * (1.0 / 256.0) + (1.0 / 512.0);
  vec2 tn = v_world.xz * (1.0 / 256.0) + (1.0 / 2048.0);
  vec3 n = hm_unpack_normal(texture(s1, tn));
  vec4 aper = texture(s0, t);
  oC0 = vec4(hm_land_albedo(texture(s2, t), texture(s3, t), s4, v_world.xz), 1.0);
  oC1 = vec4(scene_pack_depth(v_depth), hm_aperture(aper));
  oC2 = vec4(n * 0.5 + 0.5, hm_sun_visibility(aper, c[PSR_SUN].xyz));
}
#endif
