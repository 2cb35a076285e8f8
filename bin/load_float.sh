// Terrain upload: one point per cell, c16 maps cell (x, z) to its texel; the value goes into red.
VARYING(0, float, v_value);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_value = iTex0.x;
}
#endif

#ifdef PSH
void psh()
{
  oC0 = vec4(v_value, 0.0, 0.0, 1.0);
}
#endif
