// Distance-field text: pixel positions (origin top-left, y down) to clip space by c16. The page holds the
// distance in its red channel, 0.5 at the glyph's edge and higher inside. Packed parameters (iTex1): red and
// green the shadow's offset (0.5 - 32 x offset in texture coordinates), blue the shadow's threshold, alpha
// the glyph's; each threshold lies half the edge's ramp outside the edge, so coverage rises from there to
// the mirrored value inside. Output is pre-multiplied: the glyph over its shadow.
VARYING(0, vec4, v_color);
VARYING(1, vec4, v_shadow);
VARYING(2, vec2, v_tex);
VARYING(3, vec4, v_params);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_color = iColor0;
  v_shadow = iColor1;
  v_tex = iTex0.xy;
  v_params = iTex1;
}
#endif

#ifdef PSH
float dist_coverage(float d, float t)
{
  return clamp((d - t) / max(1.0 - 2.0 * t, 1.0 / 255.0), 0.0, 1.0);
}

void psh()
{
  float d = texture(s0, v_tex).r;
  vec2 ofs = (0.5 - v_params.rg) / 32.0;
  float ds = texture(s0, v_tex - ofs).r;
  float a = dist_coverage(d, v_params.a) * v_color.a;
  float sa = dist_coverage(ds, v_params.b) * v_shadow.a;
  vec4 glyph = vec4(v_color.rgb * a, a);
  vec4 shadow = vec4(v_shadow.rgb * sa, sa);
  oC0 = glyph + shadow * (1.0 - a);
}
#endif
