// Water, forward path (blended over the land): sky reflection by Fresnel, a dark body, sun glint and foam from
// the turbulence (iTex1.x). Reads the land pass's s1 normals and sky constants.
#include "sceneRegs.inc"
#include "hm_common.inc"

VARYING(0, vec3, v_world);
VARYING(1, vec3, v_eye);
VARYING(2, float, v_foam);
VARYING(3, float, v_fog);

#ifdef VSH
void vsh()
{
  vec3 p = vec3(iPos.x, iTex7.x, iPos.y);
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_eye = c[VSR_VIEW_ITM + 3].xyz - p;
  v_foam = clamp(iTex1.x, 0.0, 1.0);
  v_fog = c[VSR_FOG].x > 0.5 ? length(v_eye) : 0.0;
}
#endif

#ifdef PSH
void psh()
{
  vec3 n = hm_unpack_normal(texture(s1, v_world.xz * (1.0 / 256.0) + (1.0 / 2048.0)));
  vec3 v = normalize(v_eye);
  vec3 sun = c[PSR_SUN].xyz;
  float fresnel = 0.02 + 0.98 * pow(1.0 - max(dot(n, v), 0.0), 5.0);
  vec3 light = PS_SKY(SKY_SUN_LIGHT) * max(sun.y, 0.0) + PS_SKY(SKY_AMBIENT);
  vec3 body = vec3(0.03, 0.14, 0.26) * light;
  vec3 col = mix(body, PS_SKY(SKY_REFLECTION), 0.2 + 0.8 * fresnel);
  col += PS_SKY(SKY_SUN_LIGHT) * pow(max(dot(reflect(-v, n), sun), 0.0), 120.0);
  float foam = smoothstep(0.1, 0.8, v_foam) * (0.7 + 0.3 * texture(s4, v_world.xz * 0.3).r);
  col = mix(col, vec3(0.9) * light, foam);
  col = scene_fog(col, v_fog, PS_SKY(SKY_HORIZON), PS_SKY(SKY_FOG_DENSITY));
  oC0 = vec4(col, clamp(0.7 + 0.3 * fresnel + foam, 0.0, 1.0));
}
#endif
