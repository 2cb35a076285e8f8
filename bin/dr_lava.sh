// Lava, deferred path: the lava texture (s4) moved along the flow coordinates (iTex0: two pairs blended by
// ps c12.x); its heat glows (drawn as it is), the crust between is lit (G-buffer alpha = 1 - heat). Deeper and
// faster lava (iTex1 x: depth * 1024, y: speed^2 * 256) runs hotter. s0 aperture, s3 detail.
#include "sceneRegs.inc"
#include "hm_common.inc"

VARYING(0, vec3, v_world);
VARYING(1, vec4, v_flow);
VARYING(2, vec2, v_packed);
VARYING(3, float, v_depth);

#ifdef VSH
void vsh()
{
  vec3 p = vec3(iPos.x, iTex7.x, iPos.y);
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_flow = iTex0;
  v_packed = vec2(iTex1.x * (1.0 / 1024.0), iTex1.y * (1.0 / 256.0));
  v_depth = dot(p, c[VSR_VIEW_DEPTH].xyz) + c[VSR_VIEW_DEPTH].w;
}
#endif

#ifdef PSH
void psh()
{
  float w = c[12].x;
  vec4 a = texture(s4, v_flow.xy * 0.125), b = texture(s4, v_flow.zw * 0.125);
  vec4 lv = mix(a, b, w);
  float deep = clamp(v_packed.x, 0.0, 2.0), speed = clamp(v_packed.y * 0.02, 0.0, 1.0);
  float heat = clamp(0.3 + lv.a * (0.6 + 0.3 * deep + 0.3 * speed) + 0.1 * deep, 0.0, 1.0);
  float grit = texture(s3, v_world.xz * 0.125).r * 2.0;
  vec3 crust = vec3(0.09, 0.075, 0.065) * grit;
  vec3 glow = max(lv.rgb * 1.6, vec3(0.55, 0.08, 0.02)) + vec3(0.25, 0.08, 0.0) * heat;
  vec2 t = v_world.xz * (1.0 / 256.0) + (1.0 / 512.0);
  oC0 = vec4(mix(crust, glow, heat), 1.0 - heat);
  oC1 = vec4(scene_pack_depth(v_depth), hm_aperture(texture(s0, t)));
  oC2 = vec4(0.5, 1.0, 0.5, 1.0);
}
#endif
