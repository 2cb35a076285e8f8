// The scene contract: constant registers, samplers, G-buffer layout and the meaning of the sky colours that
// every scene pass and its shaders follow. The shader side is "sceneRegs.inc" (bin/), kept equal to this file.
#pragma once

/*  REGISTERS
    Every register is a float4. Matrices are written as rows into four consecutive registers, and shaders
    multiply positions as p.x * c[i] + p.y * c[i + 1] + p.z * c[i + 2] + c[i + 3] (a row vector times the
    matrix). Clip space is Direct3D's: y up, z from 0 to w (the device layer maps it).

    Vertex registers (set by render_world and the scene paths, read by the land, water, lava, horizon,
    object, sky and full-screen passes):
      c0..c3    cur_glob_tm        world to clip (view x projection)
      c4..c7    cur_view_itm       camera to world: rows right, up, forward, position
      c8        (fog on 1 / off 0, 0, 0, 0)
      c9        third column of cur_view_tm / far: dot(world pos, c9.xyz) + c9.w = view depth / far (0..1)
      c16       (0.5, -0.5, 0.5 + 0.5 / w, 0.5 + 0.5 / h): full-screen clip x, y to texture u, v (w, h: the
                back buffer, also when the target is quarter size)
      c17..c19  the camera's right, up and forward axes scaled by far / P00, far / P11 and far: clip (x, y)
                gives the ray to the far plane as x * c17 + y * c18 + c19
      c20       (4 / w, 4 / h, 0, 0): one quarter-size texel
      c30       (sun direction x, y, z, cos 20 degrees)
      c31..c42  the twelve sky colours (c31 + i is colour i)

    Pixel registers:
      c0        (sun direction x, y, z, cos 20 degrees)                 sky, land, lighting
      c1..c12   the twelve sky colours (c1 + i is colour i)             sky, land, lighting
      c16       camera position (w = 1)                                 composition
      c17       composition: (fog on, 0, 0, 0); lighting: (w / 4, h / 4, 4 / w, 4 / h)
      c18       shadow blur step: (4 / w, 0, 8 / w, 0) horizontal, (0, 4 / h, 0, 8 / h) vertical

    Samplers of the deferred path (all clamped, point filtered):
      s8   scene_color_tex, or scene_copy_tex for the water pass (the scene behind the water)
      s9   scene_gbuf1_tex (full size in lighting and composition; quarter size for the shadow pass)
      s10  scene_gbuf2_tex
      s11  object shadows, quarter size, r = sun visibility (1 lit; the buffer starts at 1 and the shadow pass
           darkens it) in blur and lighting / the lit scene in composition
      s12  quarter-size colour, s13 quarter-size gbuf1

    G-BUFFER (deferred path; every target A8R8G8B8, cleared to 0x00FFFFFF: sky pixels keep alpha 0)
      oC0  scene_color_tex  rgb = albedo, or the emitted colour of a surface that lights itself (lava, the
                            water's own lit colour); a = lit share: 1 lit by sun and sky, 0 drawn as it is
      oC1  scene_gbuf1_tex  rgb = view depth / far packed in 24 bits (scene_pack_depth); a = aperture, the
                            share of the sky the surface sees (1 for objects)
      oC2  scene_gbuf2_tex  rgb = world normal * 0.5 + 0.5; a = sun visibility from the land's own shadows
                            (1 in the sun, 1 for objects and lava)
    The water pass writes oC0 and oC1 only (target 2 is unbound while it draws).

    STENCIL: 0 nothing drawn (the sky), 1 land, objects, lava and water, 2 the horizon ring.

    SKY COLOURS (sky.nut returns 0..9 for the sun's angle from the zenith; the program derives 10 and 11; the
    w of every colour is 0):
      0  SUN_BASE       direct sun light, the part that the atmosphere does not tint
      1  SUN_TINT       the part that the atmosphere absorbs: added as SUN_TINT * exp(-SUN_EXTINCTION * m)
      2  SUN_EXTINCTION per-channel absorption rates of that part
      3  AMBIENT        light from the whole sky on a surface that sees all of it (scaled by aperture)
      4  ZENITH         sky colour straight up
      5  HORIZON        sky colour at the horizon; the colour that fog tends to
      6  GLOW           added to the sky near the sun, fading out at 20 degrees from it
      7  FOG_DENSITY    per-channel fog extinction per 256 units of distance
      8  BELOW          sky colour below the horizon
      9  REFLECTION     sky colour seen in water reflections
      10 SUN_LIGHT      = SUN_BASE + SUN_TINT * exp(-SUN_EXTINCTION / 0.2): the sun light on land and objects
      11 SUN_DISC       = SUN_BASE + SUN_TINT * exp(-SUN_EXTINCTION): the colour of the sun seen in the sky
*/

enum SceneVsReg
{
    VSR_GLOB_TM = 0,
    VSR_VIEW_ITM = 4,
    VSR_FOG = 8,
    VSR_VIEW_DEPTH = 9,
    VSR_CLIP_TO_UV = 16,
    VSR_FAR_RIGHT = 17,
    VSR_FAR_UP = 18,
    VSR_FAR_FORWARD = 19,
    VSR_QUARTER_TEXEL = 20,
    VSR_SUN = 30,
    VSR_SKY_COLORS = 31,
};

enum ScenePsReg
{
    PSR_SUN = 0,
    PSR_SKY_COLORS = 1,
    PSR_CAMERA_POS = 16,
    PSR_FOG = 17,
    PSR_QUARTER = 17,
    PSR_BLUR_STEP = 18,
};

enum SceneSampler
{
    SCENE_S_COLOR = 8,
    SCENE_S_GBUF1 = 9,
    SCENE_S_GBUF2 = 10,
    SCENE_S_SHADOW = 11,
    SCENE_S_LIT = 11,
    SCENE_S_QUARTER_COLOR = 12,
    SCENE_S_QUARTER_GBUF1 = 13,
};

enum SceneStencil
{
    STENCIL_SKY = 0,
    STENCIL_WORLD = 1,
    STENCIL_HORIZON = 2,
};

enum SkyColor
{
    SKY_SUN_BASE = 0,
    SKY_SUN_TINT = 1,
    SKY_SUN_EXTINCTION = 2,
    SKY_AMBIENT = 3,
    SKY_ZENITH = 4,
    SKY_HORIZON = 5,
    SKY_GLOW = 6,
    SKY_FOG_DENSITY = 7,
    SKY_BELOW = 8,
    SKY_REFLECTION = 9,
    SKY_SUN_LIGHT = 10,
    SKY_SUN_DISC = 11,
    NUM_SCRIPT_SKY_COLORS = 10,
    NUM_SKY_COLORS = 12,
};

// The far plane of the scene projection; depths in the G-buffer are view depth / SCENE_FAR.
constexpr float SCENE_FAR = 512.f;
constexpr float SCENE_NEAR = 0.1f;
// The G-buffer clear colour (ARGB).
constexpr unsigned SCENE_GBUF_CLEAR = 0x00FFFFFFu;
