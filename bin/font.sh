// The bitmap font: pixel positions (origin bottom-left) to clip space by c16, texel coordinates to texture
// coordinates by c17; the output is the texel modulated by the vertex colour.
VARYING(0, vec4, v_color);
VARYING(1, vec2, v_tex);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_color = iColor0;
  v_tex = iTex0.xy * c[17].xy;
}
#endif

#ifdef PSH
void psh()
{
  oC0 = texture(s0, v_tex) * v_color;
}
#endif
