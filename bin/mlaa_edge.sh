// Anti-aliasing, edges: r = 1 where the pixel differs from its left neighbour, g = 1 where it differs from the
// one above (s0 = the scene image); b repeats r, so the edges read back in the driver's byte order (red first)
// hold r's value at the bits of red read as 0xAARRGGBB. Pixels without an edge are drawn as zero when c0.x is
// 1, else not at all. Target 1, when bound, takes the image's texel.
#include "mlaa.inc"

#ifdef PSH
float luma(ivec2 p)
{
  return dot(mlaa_fetch(s0, p).rgb, vec3(0.299, 0.587, 0.114));
}

void psh()
{
  ivec2 p = mlaa_pixel();
  oC1 = mlaa_fetch(s0, p);
  float l = luma(p);
  const float threshold = 0.1;
  vec2 e = vec2(abs(l - luma(p - ivec2(1, 0))) > threshold ? 1.0 : 0.0,
                abs(l - luma(p - ivec2(0, 1))) > threshold ? 1.0 : 0.0);
  // Otherwise the target was cleared to no edges, and drawn pixels mark the stencil for the searches.
  if (e.x + e.y < 0.5 && c[0].x < 0.5)
    discard;
  oC0 = vec4(e, e.x, 0.0);
}
#endif
