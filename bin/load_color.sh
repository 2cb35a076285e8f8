// Terrain upload: one point per cell, c16 maps cell (x, z) to its texel; the packed colour is written as it is.
VARYING(0, vec4, v_color);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_color = iColor0;
}
#endif

#ifdef PSH
void psh()
{
  oC0 = v_color;
}
#endif
