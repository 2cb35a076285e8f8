// Small helpers shared by the world scripts: numbers, random picks, torus distances, progress.

function clamp(v, lo, hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

function lerpf(a, b, t)
{
    return a + (b - a) * t;
}

// 0 below a, 1 above b, a smooth step between.
function smooth_band(v, a, b)
{
    if (b <= a)
        return v < a ? 0.0 : 1.0;
    local t = clamp((v - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// An integer in lo..hi (inclusive); one draw.
function rnd_int(lo, hi)
{
    return lo + irnd() % (hi - lo + 1);
}

function rnd_pick(arr)
{
    return arr[irnd() % arr.len()];
}

// Distance between two points of the 256-unit torus.
function torus_dist(ax, az, bx, bz)
{
    local dx = wrap(ax - bx), dz = wrap(az - bz);
    return sqrt(dx * dx + dz * dz);
}

// A cell coordinate 0..255 from any float.
function cell_coord(v)
{
    return v.tointeger() & 255;
}

// Progress on the loading screen while a world is built (a negative progress hides the bar).
function gen_progress(text, progress)
{
    show_splash(text, progress);
}

// A palette colour (packed integer) made lighter (k > 0) or darker (k < 0), as a vec4f.
function shade_color(c, k)
{
    if (k >= 0)
        return lerpcolor(c, 0xFFFFFFFF, k);
    return lerpcolor(c, 0xFF000000, -k);
}

// The same colour with another alpha (0..1), as a vec4f.
function with_alpha(c, a)
{
    local v = lerpcolor(c, c, 0.0);
    v[3] = a;
    return v;
}
