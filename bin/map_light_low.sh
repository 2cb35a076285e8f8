// World map, lighting at low quality: the latest normals (s0, 1024 texels: four per cell) lit by a fixed map
// sun from the north-west; multiplied into the map.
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
  // c17 centres cell texels of a 256 texture; normal texel 4k belongs to cell k.
  vec3 n = hm_unpack_normal(texture(s0, v_uv - 1.5 / 1024.0));
  float l = 0.45 + 0.55 * max(dot(n, normalize(vec3(-0.6, 0.7, -0.6))), 0.0);
  oC0 = vec4(vec3(l), 1.0);
}
#endif
