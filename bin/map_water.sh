// World map, water and lava: vertex (x, z) in 0..256 lands on map pixel (2x, 2z); iTex0 = (depth, turbulence).
// Water is blue, deeper darker and more opaque, foamy where turbulent; lava (negative depth) glows orange.
VARYING(0, vec2, v_fluid);

#ifdef VSH
void vsh()
{
  gl_Position = vec4(iPos.x / 128.0 - 1.0, 1.0 - iPos.y / 128.0, 0.0, 1.0);
  v_fluid = iTex0.xy;
}
#endif

#ifdef PSH
void psh()
{
  float d = v_fluid.x;
  if (d >= 0.0)
  {
    vec3 col = mix(vec3(0.25, 0.55, 0.75), vec3(0.05, 0.18, 0.38), clamp(d * 0.25, 0.0, 1.0));
    col = mix(col, vec3(0.85, 0.9, 0.95), clamp(v_fluid.y, 0.0, 1.0) * 0.6);
    oC0 = vec4(col, clamp(0.35 + d * 0.6, 0.0, 0.9));
  }
  else
  {
    float l = -d;
    vec3 col = mix(vec3(0.8, 0.2, 0.03), vec3(1.0, 0.6, 0.15), clamp(l * 0.5, 0.0, 1.0));
    oC0 = vec4(col, clamp(0.5 + l, 0.0, 1.0));
  }
}
#endif
