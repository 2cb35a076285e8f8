// Anti-aliasing, column search: for pixels on a vertical edge (edge texture r), the length of the edge run
// upwards (b) and downwards (a) in pixels / 255, by the same doubling as the row search. FIRST reads only the
// edges (s0); later passes read the previous result (s1). FINAL is drawn into the row result with only blue and
// alpha written. ps c0.x = s / 255.
#include "mlaa.inc"

#ifdef PSH
void psh()
{
  ivec2 p = mlaa_pixel();
#ifdef FIRST
  bool e = mlaa_fetch(s0, p).r > 0.5;
  float du = (e && mlaa_fetch(s0, p - ivec2(0, 1)).r > 0.5) ? 1.0 : 0.0;
  float dd = (e && mlaa_fetch(s0, p + ivec2(0, 1)).r > 0.5) ? 1.0 : 0.0;
#else
  vec4 prev = mlaa_fetch(s1, p);
  float du = mlaa_count(prev.b), dd = mlaa_count(prev.a);
  int h = int(mlaa_count(c[0].x)) / 2;
  if (du >= float(h))
    du = float(h) + mlaa_count(mlaa_fetch(s1, p - ivec2(0, h)).b);
  if (dd >= float(h))
    dd = float(h) + mlaa_count(mlaa_fetch(s1, p + ivec2(0, h)).a);
#endif
  oC0 = vec4(0.0, 0.0, du, dd) / 255.0;
}
#endif
