// Land normals from the height texture (s0, wrapped) by central differences, packed * 0.5 + 0.5.
// c16 fits the quad onto the updated rectangle, c17 maps it to height texture coordinates, c0 one cell.
// It reads at most two cells away: the renderer redraws normals only within four cells of changed heights.
VARYING(0, vec2, v_uv);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_uv = gl_Position.xy * c[17].xy + c[17].zw;
}
#endif

#ifdef PSH
void psh()
{
  float hl = texture(s0, v_uv - vec2(c[0].x, 0.0)).r, hr = texture(s0, v_uv + vec2(c[0].x, 0.0)).r;
  float hu = texture(s0, v_uv - vec2(0.0, c[0].y)).r, hd = texture(s0, v_uv + vec2(0.0, c[0].y)).r;
  vec3 n = normalize(vec3(hl - hr, 2.0, hu - hd));
  oC0 = vec4(n * 0.5 + 0.5, 1.0);
}
#endif
