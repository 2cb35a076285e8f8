// Anti-aliasing, blend: a pixel on an edge moves toward the pixel across it by the share of it that the
// reconstructed edge line covers. The line runs through the middle of each edge run and bends only at run ends
// where a crossing edge makes a step, so staircases soften while straight edges stay sharp. s0 = scene,
// s1 = edges (r left, g top), s2 = run lengths (r, g left and right along rows; b, a up and down along columns).
#include "mlaa.inc"

#ifdef PSH
// a, b: pixels to the two ends of a run; sa, sb: a step at that end.
float coverage(float a, float b, bool sa, bool sb)
{
  float len = a + b + 1.0;
  if (sa && sb)
    return max(0.5 * (1.0 - (2.0 * min(a, b) + 1.0) / (len + 1.0)), 0.0);
  if (sa)
    return 0.5 * (1.0 - (a + 0.5) / len);
  if (sb)
    return 0.5 * (1.0 - (b + 0.5) / len);
  return 0.0;
}

// The weight of the horizontal edge along the top of pixel p.
float top_weight(ivec2 p)
{
  vec4 d = mlaa_fetch(s2, p);
  int a = int(mlaa_count(d.r)), b = int(mlaa_count(d.g));
  ivec2 first = p - ivec2(a, 0), after = p + ivec2(b + 1, 0);
  bool sa = mlaa_fetch(s1, first).r > 0.5 || mlaa_fetch(s1, first - ivec2(0, 1)).r > 0.5;
  bool sb = mlaa_fetch(s1, after).r > 0.5 || mlaa_fetch(s1, after - ivec2(0, 1)).r > 0.5;
  return coverage(float(a), float(b), sa, sb);
}

// The weight of the vertical edge along the left of pixel p.
float left_weight(ivec2 p)
{
  vec4 d = mlaa_fetch(s2, p);
  int a = int(mlaa_count(d.b)), b = int(mlaa_count(d.a));
  ivec2 first = p - ivec2(0, a), after = p + ivec2(0, b + 1);
  bool sa = mlaa_fetch(s1, first).g > 0.5 || mlaa_fetch(s1, first - ivec2(1, 0)).g > 0.5;
  bool sb = mlaa_fetch(s1, after).g > 0.5 || mlaa_fetch(s1, after - ivec2(1, 0)).g > 0.5;
  return coverage(float(a), float(b), sa, sb);
}

void psh()
{
  ivec2 p = mlaa_pixel();
  ivec2 dx = ivec2(1, 0), dy = ivec2(0, 1);
  vec3 col = mlaa_fetch(s0, p).rgb;
  vec2 e = mlaa_fetch(s1, p).rg;
  float e_below = mlaa_fetch(s1, p + dy).g, e_right = mlaa_fetch(s1, p + dx).r;
  if (e.r + e.g + e_below + e_right < 0.5)
  {
    oC0 = vec4(col, 1.0);
    return;
  }
  float w_up = e.g > 0.5 ? top_weight(p) : 0.0;
  float w_down = e_below > 0.5 ? top_weight(p + dy) : 0.0;
  float w_left = e.r > 0.5 ? left_weight(p) : 0.0;
  float w_right = e_right > 0.5 ? left_weight(p + dx) : 0.0;
  float total = w_up + w_down + w_left + w_right;
  float scale = total > 1.0 ? 1.0 / total : 1.0;
  vec3 sum = (mlaa_fetch(s0, p - dy).rgb - col) * w_up + (mlaa_fetch(s0, p + dy).rgb - col) * w_down +
             (mlaa_fetch(s0, p - dx).rgb - col) * w_left + (mlaa_fetch(s0, p + dx).rgb - col) * w_right;
  oC0 = vec4(col + sum * scale, 1.0);
}
#endif
