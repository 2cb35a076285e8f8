// Land aperture: per cell the horizon's elevation toward +x, +z, -x, -z (angle / 90 degrees) from the height
// texture (s0, wrapped: the top of land, water or lava). QUALITY 0, 1, 2: more and farther steps. The steps
// stay on the cell's row and column: the renderer redraws the aperture only along the rows and columns of
// changed heights.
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
#if QUALITY == 0
#define STEPS 7
#define GROWTH 1.6
#elif QUALITY == 1
#define STEPS 12
#define GROWTH 1.35
#else
#define STEPS 20
#define GROWTH 1.22
#endif

float horizon(vec2 dir, float h0)
{
  float best = 0.0;
  float dist = 1.0;
  for (int i = 0; i < STEPS; i++)
  {
    float h = texture(s0, v_uv + dir * dist * c[0].xy).r;
    best = max(best, (h - h0) / dist);
    dist = dist * GROWTH + 0.5;
  }
  return atan(best) / (0.5 * HM_PI);
}

void psh()
{
  float h0 = texture(s0, v_uv).r;
  oC0 = vec4(horizon(vec2(1.0, 0.0), h0), horizon(vec2(0.0, 1.0), h0), horizon(vec2(-1.0, 0.0), h0),
             horizon(vec2(0.0, -1.0), h0));
}
#endif
