// Water, deferred path: the scene behind it (s8) refracted and tinted, sky reflection by Fresnel, sun glint
// in the land's light (s0 aperture), ripples from the detail texture (s3) and foam (s4) moved along the flow
// coordinates (iTex0: two pairs blended by ps c12.x); ps c13 maps clip space to s8. Written lit (alpha 0).
#include "sceneRegs.inc"
#include "hm_common.inc"

VARYING(0, vec3, v_world);
VARYING(1, vec3, v_eye);
VARYING(2, vec4, v_flow);
VARYING(3, vec2, v_packed);
VARYING(4, vec4, v_clip);
VARYING(5, float, v_depth);

#ifdef VSH
void vsh()
{
  vec3 p = vec3(iPos.x, iTex7.x, iPos.y);
  gl_Position = SCENE_XFORM(p, VSR_GLOB_TM);
  v_world = p;
  v_eye = c[VSR_VIEW_ITM + 3].xyz - p;
  v_flow = iTex0;
  v_packed = iTex1.xy * (1.0 / 256.0);
  v_clip = gl_Position;
  v_depth = dot(p, c[VSR_VIEW_DEPTH].xyz) + c[VSR_VIEW_DEPTH].w;
}
#endif

#ifdef PSH
float ripple(vec2 uv)
{
  float w = c[12].x;
  return mix(texture(s3, v_flow.xy * uv.x + uv.y).a, texture(s3, v_flow.zw * uv.x + uv.y).a, w);
}

void psh()
{
  float w = c[12].x;
  vec2 t = v_world.xz * (1.0 / 256.0) + (1.0 / 512.0);
  vec3 n = hm_unpack_normal(texture(s1, v_world.xz * (1.0 / 256.0) + (1.0 / 2048.0)));
  // Ripples: the detail texture's broad layer sampled along the flow, its slope bending the normal.
  float r0 = ripple(vec2(0.35, 0.0)), rx = ripple(vec2(0.35, 0.01)), rz = ripple(vec2(0.35, -0.013));
  n = normalize(n + vec3(r0 - rx, 0.0, r0 - rz) * 6.0);

  vec3 v = normalize(v_eye);
  vec3 sun = c[PSR_SUN].xyz;
  vec4 aper = texture(s0, t);
  float vis = hm_sun_visibility(aper, sun);
  float fresnel = 0.02 + 0.98 * pow(1.0 - max(dot(n, v), 0.0), 5.0);
  vec3 light = PS_SKY(SKY_SUN_LIGHT) * (max(sun.y, 0.0) * vis) + PS_SKY(SKY_AMBIENT) * hm_aperture(aper);

  vec2 suv = v_clip.xy / v_clip.w * c[13].xy + c[13].zw + n.xz * 0.02;
  // The bed seen through the water, absorbed toward the water's own colour.
  vec3 behind = texture(s8, suv).rgb * light * vec3(0.4, 0.65, 0.8);
  vec3 body = vec3(0.04, 0.15, 0.27) * light;
  vec3 col = mix(mix(behind, body, 0.45), PS_SKY(SKY_REFLECTION), 0.1 + 0.9 * fresnel);
  col += PS_SKY(SKY_SUN_LIGHT) * (pow(max(dot(reflect(-v, n), sun), 0.0), 150.0) * vis);

  float turb = clamp(v_packed.x, 0.0, 1.0), speed = clamp(v_packed.y * 0.05, 0.0, 1.0);
  float fa = mix(texture(s4, v_flow.xy * 0.25).a, texture(s4, v_flow.zw * 0.25).a, w);
  float foam = clamp(fa * (turb * 1.6 + speed * 0.5) + turb * 0.2, 0.0, 1.0);
  col = mix(col, vec3(0.92) * light, foam);

  oC0 = vec4(col, 0.0);
  oC1 = vec4(scene_pack_depth(v_depth), 1.0);
}
#endif
