// The sky quad: the view ray of each pixel coloured by the sky colours and the sun.
#include "sceneRegs.inc"
VARYING(0, vec3, v_ray);

#ifdef VSH
void vsh()
{
  gl_Position = SCENE_XFORM(iPos.xyz, VSR_GLOB_TM);
  v_ray = iPos.xyz - c[VSR_VIEW_ITM + 3].xyz;
}
#endif

#ifdef PSH
void psh()
{
  vec3 dir = normalize(v_ray);
  vec3 col = scene_sky(dir, c[PSR_SUN], PS_SKY(SKY_ZENITH), PS_SKY(SKY_HORIZON), PS_SKY(SKY_GLOW),
                       PS_SKY(SKY_BELOW), PS_SKY(SKY_SUN_DISC));
  oC0 = vec4(col, 1.0);
}
#endif
