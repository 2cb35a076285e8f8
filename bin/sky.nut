// The sky colours for the sun's angle from the zenith in degrees (0 straight up, 90 on the horizon, more below
// it). The ten colours, in order: sun base, sun tint, sun extinction, ambient, zenith, horizon, glow near the sun,
// fog density, sky below the horizon, reflection in water.

function clamp01(v)
{
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

function mixc(a, b, t)
{
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

function scalec(a, k)
{
  return [a[0] * k, a[1] * k, a[2] * k];
}

function addc(a, b)
{
  return [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
}

function get_sky_colors(angle)
{
  local elev = 90.0 - angle;
  // 0 at night, 1 once the sun stands 20 degrees high; dusk peaks while the sun is low.
  local day = clamp01((elev + 4.0) / 24.0);
  local dusk = clamp01(1.0 - fabs(elev - 3.0) / 16.0);
  local s = sin(clamp01(elev / 90.0) * PI * 0.5);
  local airmass = 1.0 / (s + 0.12);

  local sun_base = scalec([0.2, 0.2, 0.22], day);
  local sun_tint = scalec([1.0, 0.97, 0.92], day);
  local extinction = scalec([0.01, 0.025, 0.05], airmass);

  local ambient = addc(mixc([0.04, 0.05, 0.09], [0.3, 0.36, 0.45], day), scalec([0.08, 0.03, 0.0], dusk));
  local zenith = mixc([0.01, 0.015, 0.04], [0.18, 0.38, 0.78], day);
  local horizon = mixc(mixc([0.03, 0.04, 0.07], [0.66, 0.76, 0.88], day), [0.95, 0.55, 0.3], dusk * 0.7);
  local glow = addc(scalec([0.9, 0.5, 0.2], dusk), scalec([0.25, 0.22, 0.15], day));
  local fog = scalec([0.5, 0.55, 0.65], 0.8 + 0.4 * dusk);
  local below = scalec(horizon, 0.8);
  local reflection = mixc(horizon, zenith, 0.4);

  return [sun_base, sun_tint, extinction, ambient, zenith, horizon, glow, fog, below, reflection];
}
