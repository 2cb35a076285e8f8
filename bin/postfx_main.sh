// The final post-effect: a light contrast and saturation lift, a soft vignette, and the frame colour laid over
// the image by its alpha. c0 = (1 / w, 1 / h, w, h), c1 = frame colour.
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
  vec3 col = texture(s0, v_uv).rgb;
  float lum = dot(col, vec3(0.299, 0.587, 0.114));
  col = mix(vec3(lum), col, 1.1);
  col = clamp((col - 0.5) * 1.06 + 0.5, 0.0, 1.0);
  vec2 d = v_uv * 2.0 - 1.0;
  col *= 1.0 - 0.18 * dot(d, d) * 0.5;
  col = mix(col, c[1].rgb, clamp(c[1].a, 0.0, 1.0));
  oC0 = vec4(col, 1.0);
}
#endif
