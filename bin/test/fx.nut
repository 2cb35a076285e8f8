// The effects script: particle effects that the game objects start by name with (a, b, c, f), usually a
// position, a direction or velocity, a colour and a strength. Every particle call passes a full table of
// parameters (see particle() below). The ramps live in globals: particles keep pointing at them.

::glow_fade <- ColorRamp.fadeInOut(0x00000000, 0xffffffff, 0x00000000, 0.1, 0.9);
::glow_quick <- ColorRamp.fadeInOut(0x00000000, 0xffffffff, 0x00000000, 0.02, 0.7);
::smoke_fade <- ColorRamp.fadeInOut(0x00ffffff, 0xffffffff, 0x00ffffff, 0.15, 0.8);
::grow2 <- FloatRamp.linear(0.5, 2.0);
::grow4 <- FloatRamp.linear(0.5, 4.0);
::shrink <- FloatRamp.linear(1.0, 0.2);
::spin <- FloatRamp.linear(0.0, 1.0);

// Atlas cells (texels): glowfx.dds and blendfx.dds.
const GLOW_DOT_U = 64; const GLOW_DOT_V = 64; const GLOW_SMALL = 64;
const GLOW_STAR_U = 128; const GLOW_RING_U = 192; const GLOW_SPARK_U = 256; const GLOW_FLARE_U = 320;
const GLOW_SOFT_U = 384; const GLOW_BURST_U = 448;
const GLOW_BIG_V = 128; const GLOW_BIG = 128;
const GLOW_BALL_U = 0; const GLOW_BIGSTAR_U = 128; const GLOW_BIGRING_U = 256; const GLOW_FLAME_U = 384;
const SMOKE_V = 0; const SMOKE_SIZE = 128;
const DUST_U = 0; const STEAM_U = 128; const SPLASH_U = 256; const DEBRIS_U = 384; const BLEND_ROW2_V = 128;

// A full parameter table; `over` replaces any of its keys.
function particle(over)
{
  local p = {
    accel = 0, life = 1.0, delay = 0.0, size = 1.0,
    mapU = GLOW_BALL_U, mapV = GLOW_BIG_V, mapSize = GLOW_BIG,
    startRoll = 0.0, rollScale = 0.0,
    colorAnim = ::glow_fade, sizeAnim = null, rollAnim = null,
    color = 0xffffffff
  };
  foreach (k, v in over)
    p[k] <- v;
  return p;
}

function rnd_dir(speed)
{
  local d = norm3(vec4f(srnd(), srnd(), srnd(), 0));
  return d * vec4f(speed, speed, speed, 0);
}

function with_drag(v, drag) { return vec4f(v[0], v[1], v[2], drag); }

function up(h) { return vec4f(0, h, 0, 0); }

// A spray of n glow sparks from pos, around the direction dir.
function sparks(pos, dir, n, speed, color, size, life)
{
  for (local i = 0; i < n; i++)
  {
    local v = with_drag(dir + rnd_dir(speed * rndf(0.3, 1.0)), 1.5);
    add_glow_particle(pos, v, particle({accel = vec4f(0, -6, 0, 0), life = life * rndf(0.6, 1.0),
      delay = frnd() * 0.1, size = size * rndf(0.6, 1.2), mapU = GLOW_SPARK_U, mapV = GLOW_DOT_V,
      mapSize = GLOW_SMALL, startRoll = frnd() * 6.28, colorAnim = ::glow_quick, sizeAnim = ::shrink,
      color = color}));
  }
}

// n puffs of smoke rising from pos.
function smoke(pos, n, size, color, life)
{
  for (local i = 0; i < n; i++)
  {
    local v = with_drag(rnd_dir(1.5) + up(rndf(1.0, 2.5)), 0.8);
    add_blend_particle(pos + rnd_dir(size * 0.3), v, particle({accel = up(0.5), life = life * rndf(0.7, 1.2),
      delay = frnd() * 0.3, size = size * rndf(0.7, 1.1), mapU = (irnd() % 4) * SMOKE_SIZE, mapV = SMOKE_V,
      mapSize = SMOKE_SIZE, startRoll = frnd() * 6.28, rollScale = srnd() * 2.0, colorAnim = ::smoke_fade,
      sizeAnim = ::grow2, rollAnim = ::spin, color = color}));
  }
}

// One bright ball of light.
function glow_ball(pos, vel, size, color, life, delay)
{
  add_glow_particle(pos, vel, particle({life = life, delay = delay, size = size, colorAnim = ::glow_fade,
    color = color}));
}

/* ---------------- the effects the game objects start ---------------- */

function update_fx(dt) {}

// a: position, b: velocity of the fireball, c: colour, f: strength.
function fireball_fx(a, b, c, f)
{
  glow_ball(a, b * vec4f(0.2, 0.2, 0.2, 0), 1.2 * f, c, 0.25, 0.0);
  sparks(a, b * vec4f(-0.1, -0.1, -0.1, 0), 2, 2.0, c, 0.3 * f, 0.5);
}

function fireball_explosion(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 6.0 * f, c, 0.5, 0.0);
  sparks(a, up(3.0), 40, 12.0 * f, c, 0.5, 1.2);
  smoke(a, 10, 3.0 * f, 0xff302820, 2.5);
}

function waterball_fx(a, b, c, f)
{
  glow_ball(a, b * vec4f(0.2, 0.2, 0.2, 0), 1.0 * f, c, 0.2, 0.0);
  add_blend_particle(a, with_drag(rnd_dir(1.0), 1.0), particle({accel = vec4f(0, -9.8, 0, 0), life = 0.6,
    size = 0.4 * f, mapU = SPLASH_U, mapV = BLEND_ROW2_V, mapSize = SMOKE_SIZE, colorAnim = ::smoke_fade,
    color = 0xc0a0c8ff}));
}

function magic_missile_fx(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 2.0 * f, c, 0.15, 0.0);
  sparks(a, b * vec4f(-0.05, -0.05, -0.05, 0), 1, 1.5, c, 0.6 * f, 0.5);
}

function water_source_fx(a, b, c, f)
{
  for (local i = 0; i < 6; i++)
    add_glow_particle(a + vec4f(srnd() * 2, 0, srnd() * 2, 0), with_drag(up(rndf(2, 5)), 0.5),
      particle({life = rndf(0.8, 1.4), delay = frnd() * 0.5, size = rndf(0.2, 0.5) * f, mapU = GLOW_STAR_U,
        mapV = GLOW_DOT_V, mapSize = GLOW_SMALL, colorAnim = ::glow_fade, sizeAnim = ::shrink,
        color = 0xff60a0ff}));
}

function water_sink_fx(a, b, c, f)
{
  for (local i = 0; i < 6; i++)
  {
    local off = vec4f(srnd() * 4, rndf(0, 1), srnd() * 4, 0);
    add_glow_particle(a + off, with_drag(off * vec4f(-1.2, -1.2, -1.2, 0), 0.0),
      particle({life = 0.8, delay = frnd() * 0.5, size = 0.4 * f, mapU = GLOW_RING_U, mapV = GLOW_DOT_V,
        mapSize = GLOW_SMALL, colorAnim = ::glow_fade, color = 0xff2040a0}));
  }
}

function meteor_fx(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 2.5 * f, 0xffffa040, 0.2, 0.0);
  sparks(a, b * vec4f(-0.1, -0.1, -0.1, 0), 3, 3.0, 0xffff8020, 0.5 * f, 0.6);
  smoke(a, 1, 1.5 * f, 0xff404040, 1.5);
}

function meteor_explosion(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 12.0 * f, 0xffffc060, 0.7, 0.0);
  add_glow_particle(a, vec4f(0, 0, 0, 0), particle({life = 0.6, size = 10.0 * f, mapU = GLOW_BIGRING_U,
    sizeAnim = ::grow4, colorAnim = ::glow_quick, color = 0xffffa040}));
  sparks(a, up(6.0), 80, 20.0 * f, 0xffff9030, 0.8, 1.6);
  smoke(a, 20, 5.0 * f, 0xff282420, 3.5);
}

function wyvern_death(a, b, c, f)
{
  sparks(a, up(2.0), 30, 8.0, 0xffff3020, 0.5 * f, 1.0);
  smoke(a, 8, 2.0 * f, 0xff201818, 2.0);
}

function spellobj_fx(a, b, c, f)
{
  add_glow_particle(a + rnd_dir(0.6), with_drag(up(1.0), 0.5), particle({life = 0.7, size = 0.8 * f,
    mapU = GLOW_BURST_U, mapV = GLOW_DOT_V, mapSize = GLOW_SMALL, startRoll = frnd() * 6.28, rollScale = 3.0,
    colorAnim = ::glow_fade, rollAnim = ::spin, color = c}));
}

// a: where the bolt struck, b: the direction it came from.
function lightning_hit(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 6.0 * f, 0xffc0d0ff, 0.4, 0.0);
  sparks(a, up(4.0), 25, 10.0, 0xffa0c0ff, 0.8, 0.8);
  add_blend_particle(a, with_drag(up(1.0), 1.0), particle({life = 1.5, size = 1.5 * f, mapU = DUST_U,
    mapV = BLEND_ROW2_V, mapSize = SMOKE_SIZE, colorAnim = ::smoke_fade, sizeAnim = ::grow2,
    color = 0xff606060}));
}

// a: the cell's surface, f: the amount of steam.
function water_vapor(a, b, c, f)
{
  local s = f > 1.0 ? 1.0 : f;
  add_blend_particle(a + vec4f(frnd(), 0, frnd(), 0), with_drag(up(rndf(1.5, 3.0)), 0.6),
    particle({accel = up(0.8), life = rndf(1.5, 2.5), size = 1.0 + 2.0 * s, mapU = STEAM_U,
      mapV = BLEND_ROW2_V, mapSize = SMOKE_SIZE, startRoll = frnd() * 6.28, rollScale = srnd(),
      colorAnim = ::smoke_fade, sizeAnim = ::grow4, rollAnim = ::spin, color = 0xa0ffffff}));
}

function volcano_smoke(a, b, c, f)
{
  smoke(a, 2, 3.0 * f, 0xff282828, 4.0);
  sparks(a, up(8.0), 3, 4.0, 0xffff6010, 0.4, 1.2);
}

// The play-mode click: a ring of light and sparks where the spell lands; c is the colour.
function spell_burst(a, b, c, f)
{
  add_glow_particle(a + up(1.0), vec4f(0, 0, 0, 0), particle({life = 1.0, size = 10.0 * f,
    mapU = GLOW_BIGRING_U, sizeAnim = ::grow2, colorAnim = ::glow_quick, color = c}));
  glow_ball(a + up(1.5), vec4f(0, 0, 0, 0), 7.0 * f, c, 0.8, 0.0);
  sparks(a + up(1.0), up(8.0), 50, 9.0, c, 1.2, 1.4);
}

/* ---------------- creatures and trees ---------------- */

// a: the creature, f: its size.
function creature_hit(a, b, c, f)
{
  sparks(a, up(2.0), 12, 5.0 * f, 0xffff7040, 0.4 * f, 0.6);
  glow_ball(a, vec4f(0, 0, 0, 0), 1.5 * f, 0xffff9060, 0.2, 0.0);
}

// Earth thrown up where a walker comes out of the ground.
function creature_spawn(a, b, c, f)
{
  for (local i = 0; i < 10; i++)
    add_blend_particle(a + vec4f(srnd(), 0, srnd(), 0), with_drag(rnd_dir(2.0) + up(rndf(2.0, 4.0)), 1.0),
      particle({accel = vec4f(0, -9.8, 0, 0), life = rndf(0.6, 1.0), size = rndf(0.3, 0.6) * f,
        mapU = DEBRIS_U, mapV = BLEND_ROW2_V, mapSize = SMOKE_SIZE, startRoll = frnd() * 6.28,
        colorAnim = ::smoke_fade, color = 0xff604830}));
  smoke(a, 3, 1.5 * f, 0xff806850, 1.5);
}

// Flames and smoke over a burning tree; a: the crown, f: the tree's scale.
function burn_fx(a, b, c, f)
{
  add_glow_particle(a + vec4f(srnd() * 0.6 * f, srnd() * 0.5 * f, srnd() * 0.6 * f, 0),
    with_drag(up(rndf(1.5, 3.0)), 0.5), particle({accel = up(1.0), life = rndf(0.5, 0.9), size = rndf(0.8, 1.4) * f,
      mapU = GLOW_FLAME_U, startRoll = srnd() * 0.4, colorAnim = ::glow_fade, sizeAnim = ::shrink,
      color = 0xffff8030}));
  if (frnd() < 0.35)
    smoke(a + up(1.0 * f), 1, 1.5 * f, 0xff302a26, 2.5);
  if (frnd() < 0.2)
    sparks(a, up(3.0), 2, 2.0, 0xffffa040, 0.25, 0.8);
}

// Land moving under a spell: dust rising around the edge of a disc of radius f.
function land_dust(a, b, c, f)
{
  local n = 6 + (f * 1.5).tointeger();
  for (local i = 0; i < n; i++)
  {
    local d = make_ring_point(f * rndf(0.5, 1.0));
    add_blend_particle(a + d, with_drag(up(rndf(0.5, 1.5)) + d * vec4f(0.1, 0, 0.1, 0), 0.8),
      particle({accel = up(0.2), life = rndf(1.5, 2.5), delay = frnd() * 0.4, size = rndf(1.5, 3.0),
        mapU = DUST_U, mapV = BLEND_ROW2_V, mapSize = SMOKE_SIZE, startRoll = frnd() * 6.28,
        rollScale = srnd(), colorAnim = ::smoke_fade, sizeAnim = ::grow2, rollAnim = ::spin,
        color = 0xc0806850}));
  }
}

// A point of a circle of radius r around the origin, level with the land.
function make_ring_point(r)
{
  return make_dir_xz(frnd()) * vec4f(r, 0, r, 0);
}

// Green stars rising around the healed player at a.
function healing(a, b, c, f)
{
  for (local i = 0; i < 24; i++)
  {
    local d = make_ring_point(rndf(0.5, 1.5));
    add_glow_particle(a + d + up(rndf(-1.0, 0.5)), with_drag(up(rndf(1.5, 3.0)), 0.5),
      particle({life = rndf(0.8, 1.4), delay = frnd() * 0.6, size = rndf(0.3, 0.6) * f, mapU = GLOW_STAR_U,
        mapV = GLOW_DOT_V, mapSize = GLOW_SMALL, startRoll = frnd() * 6.28, rollScale = 2.0,
        colorAnim = ::glow_fade, sizeAnim = ::shrink, rollAnim = ::spin, color = 0xff60ff80}));
  }
  glow_ball(a, vec4f(0, 0, 0, 0), 3.0 * f, 0xff40c060, 0.6, 0.0);
}

// A storm cloud of radius f at a: dark puffs drifting.
function storm_cloud(a, b, c, f)
{
  for (local i = 0; i < 5; i++)
    add_blend_particle(a + make_ring_point(f * frnd()) + up(srnd()), with_drag(rnd_dir(0.5), 0.3),
      particle({life = rndf(2.5, 3.5), delay = frnd() * 0.3, size = rndf(5.0, 9.0), mapU = (irnd() % 4) * SMOKE_SIZE,
        mapV = SMOKE_V, mapSize = SMOKE_SIZE, startRoll = frnd() * 6.28, rollScale = srnd() * 0.5,
        colorAnim = ::smoke_fade, sizeAnim = ::grow2, rollAnim = ::spin, color = 0xe0303038}));
}

// Rain falling from a cloud at a over a radius f.
function rain(a, b, c, f)
{
  for (local i = 0; i < 6; i++)
    add_blend_particle(a + make_ring_point(f * frnd()), vec4f(0, -22, 0, 0),
      particle({life = 1.2, delay = frnd() * 0.05, size = 0.25, mapU = SPLASH_U, mapV = BLEND_ROW2_V,
        mapSize = SMOKE_SIZE, colorAnim = ::smoke_fade, color = 0x90b0c0e0}));
}

// A volcano's blast: a flash, glowing rocks thrown high and a cloud of ash.
function volcano_explosion(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 8.0 * f, 0xffff8030, 0.6, 0.0);
  sparks(a, up(14.0), 40, 10.0 * f, 0xffff7020, 1.0, 2.5);
  smoke(a, 12, 4.0 * f, 0xff202020, 4.0);
}

// A world portal. portal_spark: a: a point of its ring, b: the way round, c: its colour. portal_glow: a: its
// centre. portal_appears_fx: a: its centre, c: its colour.
function portal_spark(a, b, c, f)
{
  add_glow_particle(a, with_drag(b, 1.0), particle({life = 0.7, size = 0.9 * f, mapU = GLOW_SPARK_U,
    mapV = GLOW_DOT_V, mapSize = GLOW_SMALL, startRoll = frnd() * 6.28, rollScale = 2.0,
    colorAnim = ::glow_fade, sizeAnim = ::shrink, rollAnim = ::spin, color = 0xff90b8ff}));
}

function portal_glow(a, b, c, f)
{
  add_glow_particle(a + rnd_dir(0.4), vec4f(0, 0, 0, 0), particle({life = 0.5, size = 3.2 * f,
    mapU = GLOW_SOFT_U, mapV = GLOW_DOT_V, mapSize = GLOW_SMALL, colorAnim = ::glow_fade, color = 0x605080ff}));
}

function portal_appears_fx(a, b, c, f)
{
  glow_ball(a, vec4f(0, 0, 0, 0), 8.0 * f, 0xffa0c0ff, 0.6, 0.0);
  sparks(a, up(2.0), 30, 8.0, 0xff90b8ff, 0.8, 1.0);
}
