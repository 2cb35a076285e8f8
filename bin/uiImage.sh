// UI images: a texture (pre-multiplied or opaque) modulated by the vertex colour, pixel positions (origin
// top-left, y down) to clip space by c16; the output is pre-multiplied.
VARYING(0, vec4, v_color);
VARYING(1, vec2, v_tex);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_color = iColor0;
  v_tex = iTex0.xy;
}
#endif

#ifdef PSH
void psh()
{
  vec4 t = texture(s0, v_tex);
  oC0 = t * vec4(v_color.rgb * v_color.a, v_color.a);
}
#endif
