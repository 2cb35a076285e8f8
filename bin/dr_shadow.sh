// Object shadows, one screen tile of NUMVEC occluder balls per instance, multiplied into the white quarter-size
// shadow target (r = sun visibility). Stream 0: the tile corner (0 or 1) in iPos.xy; stream 1: the tile in
// iNormal.xy and the balls (centre, radius) in iTex0 .. iTex(NUMVEC - 1). vs c15 maps tile corners to clip,
// c16 clip to texture coordinates, c17..c19 the far-plane rays; ps c0 the sun direction, c16 the camera,
// s9 the quarter-size gbuf1 (view depth / far).
#include "sceneRegs.inc"
VARYING(0, vec2, v_uv);
VARYING(1, vec3, v_ray);

#ifdef VSH
layout(location = 2) flat out vec4 v_balls[NUMVEC];
void vsh()
{
  vec2 clip = (iNormal.xy + iPos.xy) * c[15].xy + c[15].zw;
  gl_Position = vec4(clip, 0.0, 1.0);
  v_uv = clip * c[VSR_CLIP_TO_UV].xy + c[VSR_CLIP_TO_UV].zw;
  v_ray = clip.x * c[VSR_FAR_RIGHT].xyz + clip.y * c[VSR_FAR_UP].xyz + c[VSR_FAR_FORWARD].xyz;
  v_balls[0] = iTex0;
#if NUMVEC > 1
  v_balls[1] = iTex1;
#endif
#if NUMVEC > 2
  v_balls[2] = iTex2;
  v_balls[3] = iTex3;
#endif
#if NUMVEC > 4
  v_balls[4] = iTex4;
  v_balls[5] = iTex5;
  v_balls[6] = iTex6;
  v_balls[7] = iTex7;
#endif
}
#endif

#ifdef PSH
layout(location = 2) flat in vec4 v_balls[NUMVEC];

// The share of the sun that a ball hides from p: a soft disc whose edge widens with the distance along the
// light, fading out three radii behind the ball.
float ball_shadow(vec3 p, vec4 ball, vec3 sun)
{
  vec3 v = ball.xyz - p;
  float along = dot(v, sun);
  if (along <= 0.0)
    return 0.0;
  float d = length(v - sun * along);
  float r = ball.w;
  float soft = r * 0.35 + along * 0.25;
  float cover = 1.0 - smoothstep(r - soft, r + soft, d);
  float fade = clamp(1.0 - along / (r * 6.0), 0.0, 1.0);
  return cover * fade;
}

void psh()
{
  float depth = scene_unpack_depth(texture(s9, v_uv).rgb);
  vec3 p = c[PSR_CAMERA_POS].xyz + v_ray * depth;
  vec3 sun = normalize(c[PSR_SUN].xyz);
  float lit = 1.0;
  for (int i = 0; i < NUMVEC; i++)
    lit *= 1.0 - 0.75 * ball_shadow(p, v_balls[i], sun);
  oC0 = vec4(lit, lit, lit, 1.0);
}
#endif
