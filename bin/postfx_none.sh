// The scene image copied to the back buffer as it is.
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
  oC0 = vec4(texture(s0, v_uv).rgb, 1.0);
}
#endif
