// Land normals from the height texture (s0, wrapped): a 3 x 3 Sobel kernel in cell units, packed * 0.5 + 0.5.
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
float h(float dx, float dz) { return texture(s0, v_uv + vec2(dx, dz) * c[0].xy).r; }

void psh()
{
  float gx = (h(-1.0, -1.0) + 2.0 * h(-1.0, 0.0) + h(-1.0, 1.0)) - (h(1.0, -1.0) + 2.0 * h(1.0, 0.0) + h(1.0, 1.0));
  float gz = (h(-1.0, -1.0) + 2.0 * h(0.0, -1.0) + h(1.0, -1.0)) - (h(-1.0, 1.0) + 2.0 * h(0.0, 1.0) + h(1.0, 1.0));
  vec3 n = normalize(vec3(gx, 8.0, gz));
  oC0 = vec4(n * 0.5 + 0.5, 1.0);
}
#endif
