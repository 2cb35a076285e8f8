// World map, lighting at high quality: from the latest aperture (s0) the land's own shadows under a fixed map
// sun from the north-west and the sky it sees; multiplied into the map.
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
  vec4 aper = texture(s0, v_uv);
  float vis = hm_sun_visibility(aper, normalize(vec3(-0.6, 0.7, -0.6)));
  // Slope toward the light from the difference of the horizons toward and away from it.
  float slope = (aper.x + aper.y) - (aper.z + aper.w);
  float l = 0.3 + 0.35 * hm_aperture(aper) + 0.35 * vis + 0.4 * slope;
  oC0 = vec4(vec3(clamp(l, 0.0, 1.0)), 1.0);
}
#endif
