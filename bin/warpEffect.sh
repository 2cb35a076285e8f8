// The warp out of a world: each frame swirls and zooms the previous frame (s0) towards the centre and fades
// it to white. vs c16 = clip-to-uv; ps c1 = (seconds since the previous effect frame, effect seconds).
VARYING(0, vec2, v_uv);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy, 0.0, 1.0);
  v_uv = iPos.xy * c[16].xy + c[16].zw;
}
#endif

#ifdef PSH
void psh()
{
  float d = c[1].x, t = c[1].y;
  vec2 p = v_uv - vec2(0.5);
  float r = length(p);
  // Per-frame steps scale with d, so the effect runs at the same speed whatever the frame rate.
  float angle = d * (1.5 + 6.0 * t) * (1.0 - min(r * 1.6, 1.0));
  float cs = cos(angle), sn = sin(angle);
  p = vec2(p.x * cs - p.y * sn, p.x * sn + p.y * cs) * (1.0 - d * 0.6);
  vec3 col = texture(s0, p + vec2(0.5)).rgb;
  col = mix(col, vec3(1.0), clamp(d * t * 1.5, 0.0, 1.0));
  oC0 = vec4(col, 1.0);
}
#endif
