// Point-filtered copies of two screen targets (s8, s9) into two smaller ones at once: each pixel takes the texel
// that the device's own copy picks for it, read from a map (s15) made by that copy of a texture of texel
// positions (x in r and g, y in b and a, low byte first).
#include "mlaa.inc"

#ifdef PSH
void psh()
{
  vec4 m = floor(mlaa_fetch(s15, mlaa_pixel()) * 255.0 + 0.5);
  ivec2 src = ivec2(int(m.r) + 256 * int(m.g), int(m.b) + 256 * int(m.a));
  oC0 = texelFetch(s8, src, 0);
  oC1 = texelFetch(s9, src, 0);
}
#endif
