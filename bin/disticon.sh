// Distance-field icons: as distfont.sh, with five colours. iColor0 the fill; iTex1 the drop shadow; iTex2 an
// outline in a band just outside the edge; iTex3 a tint of the rim just inside the edge; iTex4 a soft glow
// around the shape. The distance is in the red channel (0.5 at the edge); iColor1 holds the packed shadow
// offset and thresholds. Output is pre-multiplied, the parts layered glow, shadow, outline, fill, rim.
VARYING(0, vec4, v_fill);
VARYING(1, vec4, v_params);
VARYING(2, vec2, v_tex);
VARYING(3, vec4, v_shadow);
VARYING(4, vec4, v_outline);
VARYING(5, vec4, v_rim);
VARYING(6, vec4, v_glow);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  v_fill = iColor0;
  v_params = iColor1;
  v_tex = iTex0.xy;
  v_shadow = iTex1;
  v_outline = iTex2;
  v_rim = iTex3;
  v_glow = iTex4;
}
#endif

#ifdef PSH
float dist_coverage(float d, float t)
{
  return clamp((d - t) / max(1.0 - 2.0 * t, 1.0 / 255.0), 0.0, 1.0);
}

vec4 over(vec4 top, vec4 below)
{
  return top + below * (1.0 - top.a);
}

vec4 premul(vec3 rgb, float a)
{
  return vec4(rgb * a, a);
}

void psh()
{
  float d = texture(s0, v_tex).r;
  vec2 ofs = (0.5 - v_params.rg) / 32.0;
  float ds = texture(s0, v_tex - ofs).r;
  float t = v_params.a;
  // The ramp's width in distance units: one screen pixel plus the softness.
  float ramp = max(1.0 - 2.0 * t, 1.0 / 255.0);
  float fill = dist_coverage(d, t);
  // Bands of an eighth of the spread (one texel at a spread of 8), at least a screen pixel.
  float band = max(0.8 * ramp, 0.0625);
  float outline = dist_coverage(d, t - band);
  float rim = fill * (1.0 - dist_coverage(d, t + band));
  float glow = clamp(d / max(t, 1.0 / 255.0), 0.0, 1.0);
  glow *= glow;
  vec4 c = premul(v_glow.rgb, v_glow.a * glow);
  c = over(premul(v_shadow.rgb, v_shadow.a * dist_coverage(ds, v_params.b)), c);
  c = over(premul(v_outline.rgb, v_outline.a * outline), c);
  vec4 body = premul(mix(v_fill.rgb, v_rim.rgb, v_rim.a * rim), v_fill.a * fill);
  oC0 = over(body, c);
}
#endif
