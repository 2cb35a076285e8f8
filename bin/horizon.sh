// The horizon ring: the world repeated out to three times its size, curving down with distance. It reads what
// the passes before it left bound: s1 the height texture, s2 the ground colours, ps c0 the sun, c1.. the sky
// colours, vs c8 the fog switch. Written lit and fogged.
#include "sceneRegs.inc"
#include "hm_common.inc"

VARYING(0, vec3, v_world);
VARYING(1, float, v_dist);
VARYING(2, float, v_fog);

#ifdef VSH
void vsh()
{
  vec3 p = vec3(iPos.x, iTex7.x, iPos.y);
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_dist = distance(p, c[VSR_VIEW_ITM + 3].xyz);
  v_fog = c[VSR_FOG].x;
}
#endif

#ifdef PSH
void psh()
{
  const float d = 1.0 / 256.0;
  vec2 t = v_world.xz * d + 0.5 * d;
  float hl = texture(s1, t - vec2(d, 0.0)).r, hr = texture(s1, t + vec2(d, 0.0)).r;
  float hu = texture(s1, t - vec2(0.0, d)).r, hd = texture(s1, t + vec2(0.0, d)).r;
  vec3 n = normalize(vec3(hl - hr, 2.0, hu - hd));
  vec3 albedo = texture(s2, t).rgb;
  float ap = 0.55 + 0.45 * n.y;
  vec3 col = albedo * scene_light(n, c[PSR_SUN].xyz, 1.0, ap, PS_SKY(SKY_SUN_LIGHT), PS_SKY(SKY_AMBIENT));
  if (v_fog > 0.5)
    col = scene_fog(col, v_dist, PS_SKY(SKY_HORIZON), PS_SKY(SKY_FOG_DENSITY));
  oC0 = vec4(col, 1.0);
}
#endif
