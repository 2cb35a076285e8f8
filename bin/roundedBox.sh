// Rounded boxes and lines: coverage from the signed distance to a box with four corner radii, in pixels
// (origin top-left, y down). iTex0 the box's centre and size; iTex1 the radii / 255 (red top-left, green
// top-right, blue bottom-right, alpha bottom-left); iColor0 the fill, iColor1 the shadow colour; iTex2 the
// shadow's offset, spread (each / 255 + 0.5) and the edge softness / 255; iTex3.x the shadow blur (negative:
// no shadow). Output is pre-multiplied: the box over its shadow.
VARYING(0, vec2, v_pos);
VARYING(1, vec4, v_box);
VARYING(2, vec4, v_radii);
VARYING(3, vec4, v_fill);
VARYING(4, vec4, v_shadow);
VARYING(5, vec4, v_params);
VARYING(6, float, v_blur);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.xy * c[16].xy + c[16].zw, 0.0, 1.0);
  // c16 places pixel centres a quarter pixel past whole coordinates; the distance is taken there too.
  v_pos = iPos.xy;
  v_box = iTex0;
  v_radii = iTex1 * 255.0;
  v_fill = iColor0;
  v_shadow = iColor1;
  v_params = iTex2;
  v_blur = iTex3.x;
}
#endif

#ifdef PSH
// Distance from p (relative to the centre) to a box of half size b with radii r: top-left, top-right,
// bottom-right, bottom-left, y down.
float box_distance(vec2 p, vec2 b, vec4 r)
{
  float rad = p.y < 0.0 ? (p.x < 0.0 ? r.x : r.y) : (p.x < 0.0 ? r.w : r.z);
  rad = min(rad, min(b.x, b.y));
  vec2 q = abs(p) - b + rad;
  return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - rad;
}

void psh()
{
  vec2 half_size = max(v_box.zw * 0.5, vec2(0.0));
  vec2 p = v_pos - v_box.xy;
  float softness = max(v_params.a * 255.0, 0.5);
  float fill = clamp(0.5 - box_distance(p, half_size, v_radii) / (2.0 * softness), 0.0, 1.0) * v_fill.a;
  vec4 body = vec4(v_fill.rgb * fill, fill);
  float shadow = 0.0;
  if (v_blur >= 0.0)
  {
    vec2 ofs = (v_params.rg - 0.5) * 255.0;
    float spread = (v_params.b - 0.5) * 255.0;
    float ds = box_distance(p - ofs, max(half_size + spread, vec2(0.0)), v_radii + max(spread, 0.0));
    float w = max(v_blur, 0.5);
    shadow = 1.0 - smoothstep(-w, w, ds);
    shadow *= v_shadow.a;
  }
  oC0 = body + vec4(v_shadow.rgb * shadow, shadow) * (1.0 - fill);
}
#endif
