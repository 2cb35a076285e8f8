// Lava, forward path: glowing melt with dark crust plates from the land's detail texture (s4); deeper lava
// (iTex1.x) glows more. The melt lights itself; the crust is lit by the sun and the sky.
#include "sceneRegs.inc"
#include "hm_common.inc"

VARYING(0, vec3, v_world);
VARYING(1, float, v_depth);
VARYING(2, float, v_fog);

#ifdef VSH
void vsh()
{
  vec3 p = vec3(iPos.x, iTex7.x, iPos.y);
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_depth = iTex1.x;
  v_fog = c[VSR_FOG].x > 0.5 ? distance(p, c[VSR_VIEW_ITM + 3].xyz) : 0.0;
}
#endif

#ifdef PSH
void psh()
{
  float crust = smoothstep(0.45, 0.7, texture(s4, v_world.xz * 0.21).r);
  float broad = texture(s4, v_world.xz * 0.05).a;
  float heat = clamp(1.0 - crust * (0.8 - 0.3 * broad) + 0.3 * clamp(v_depth - 0.5, 0.0, 1.0), 0.0, 1.0);
  vec3 light = PS_SKY(SKY_SUN_LIGHT) * max(c[PSR_SUN].y, 0.0) + PS_SKY(SKY_AMBIENT);
  vec3 rock = vec3(0.08, 0.065, 0.06) * light;
  vec3 glow = mix(vec3(0.7, 0.1, 0.02), vec3(1.0, 0.72, 0.22), heat * heat);
  vec3 col = mix(rock, glow, heat);
  col = scene_fog(col, v_fog, PS_SKY(SKY_HORIZON), PS_SKY(SKY_FOG_DENSITY));
  oC0 = vec4(col, 1.0);
}
#endif
