// World icons of the universe map, drawn from the quad's coordinates: (u, v) runs -g .. g across the quad, so
// radius 1 is the disc's edge. iColor0 the disc's fill; iColor1.rgb its edge, iColor1.a = 3 / size (three
// pixels in (u, v) units): the edge band's width, a third of it the anti-aliasing; iTex0 (the layout's third
// colour) a ring around the disc, none when 0. Output is pre-multiplied.
VARYING(0, vec2, v_uv);
VARYING(1, vec4, v_fill);
VARYING(2, vec4, v_edge);
VARYING(3, vec4, v_ring);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_uv = iPos.zw;
  v_fill = iColor0;
  v_edge = iColor1;
  v_ring = iTex0;
}
#endif

#ifdef PSH
vec4 over(vec4 top, vec4 below)
{
  return top + below * (1.0 - top.a);
}

void psh()
{
  float r = length(v_uv);
  float band = v_edge.a;       // three pixels
  float aa = band / 3.0;       // one pixel
  float disc = clamp((1.0 - r) / aa + 0.5, 0.0, 1.0);
  float inner = clamp((1.0 - band - r) / aa + 0.5, 0.0, 1.0);
  vec4 c = vec4(v_edge.rgb, 1.0) * (disc - inner) * v_fill.a;
  c += vec4(v_fill.rgb * v_fill.a, v_fill.a) * inner;
  // The ring: between 1.2 and 1.4, faded at both borders.
  float ring = clamp((r - 1.2) / aa + 0.5, 0.0, 1.0) * clamp((1.4 - r) / aa + 0.5, 0.0, 1.0) * v_ring.a;
  c = over(c, vec4(v_ring.rgb * ring, ring));
  oC0 = c;
}
#endif
