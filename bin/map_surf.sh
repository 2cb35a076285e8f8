// World map, surface: ground colour with the overlay over it (s0, s1) and a touch of detail (s2), one map
// pixel pair per cell. vs c16 places the full-target quad, c17 maps it to cell texture coordinates.
#include "hm_common.inc"

VARYING(0, vec2, v_uv);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_uv = gl_Position.xy * c[17].xy + c[17].zw;
}
#endif

#ifdef PSH
void psh()
{
  vec4 g = texture(s0, v_uv), o = texture(s1, v_uv);
  vec3 col = mix(g.rgb, o.rgb, o.a) * (0.85 + 0.3 * texture(s2, v_uv * 16.0).r);
  oC0 = vec4(col, 1.0);
}
#endif
