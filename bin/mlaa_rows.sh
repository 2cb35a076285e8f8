// Anti-aliasing, row search: for pixels on a horizontal edge (edge texture g), the length of the edge run to the
// left (r) and to the right (g) in pixels / 255. FIRST reads the edges (s0) and looks one pixel each way; each
// later pass with step s (ps c0.x = s / 255) extends the counts that reached s / 2 by the count s / 2 pixels
// further (s1 = the previous result).
#include "mlaa.inc"

#ifdef PSH
void psh()
{
  ivec2 p = mlaa_pixel();
#ifdef FIRST
  bool e = mlaa_fetch(s0, p).g > 0.5;
  float dl = (e && mlaa_fetch(s0, p - ivec2(1, 0)).g > 0.5) ? 1.0 : 0.0;
  float dr = (e && mlaa_fetch(s0, p + ivec2(1, 0)).g > 0.5) ? 1.0 : 0.0;
#else
  vec4 prev = mlaa_fetch(s1, p);
  float dl = mlaa_count(prev.r), dr = mlaa_count(prev.g);
  int h = int(mlaa_count(c[0].x)) / 2;
  if (dl >= float(h))
    dl = float(h) + mlaa_count(mlaa_fetch(s1, p - ivec2(h, 0)).r);
  if (dr >= float(h))
    dr = float(h) + mlaa_count(mlaa_fetch(s1, p + ivec2(h, 0)).g);
#endif
  oC0 = vec4(dl, dr, 0.0, 0.0) / 255.0;
}
#endif
