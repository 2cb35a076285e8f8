// Blend of two states of a texture: prev on s0, next on s1, factor in c0 (not clamped: above 1 extrapolates).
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
  vec4 p = texture(s0, v_uv), n = texture(s1, v_uv);
  oC0 = p + (n - p) * c[0];
}
#endif
