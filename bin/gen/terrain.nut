// Land building steps: relief, volcanoes, craters, faults, materials, erosion, colours, surfaces and fluids.
//
// Until `finish_colors` the cell colours are material weights: red sand, green grass, blue snow and alpha
// rock. Erosion moves those weights around like real material, and recolor_land4 turns them into the
// palette's colours in one pass.

// The world being built: palette, kind ("menu" or "game") and the levels found on the way.
function new_world_context(palette, kind)
{
    return {
        p = palette, kind = kind,
        half = 1.0,       // half the height range after recentring
        sea = 0.0,        // water level
        snowH = 1000.0,   // snow line
        volcano = null,   // {x, z, r, R} of the volcano, when there is one
        castle = null     // {x, z} of the castle, when there is one
    };
}

// Ridged ramp for folded noise: 1 where the noise crosses 0, falling off to both sides.
function ridge_shape()
{
    return FloatRamp(function(t) {
        local v = 1.0 - fabs(2.0 * t - 1.0);
        return v * v * v;
    });
}

function build_relief(ctx)
{
    local p = ctx.p;
    // The menu's world is built while the player waits at start-up: fewer octaves.
    local menu = ctx.kind == "menu";
    gen_progress("Raising the land...", 0.05);
    reseed_noise();

    // Continents and valleys.
    add_simplex_noise(0.0, p.relief * 0.1, 2, menu ? 4 : 6, 0.5);

    // Mountain ridges where the folded noise crosses zero.
    if (p.ridges > 0)
        apply_height_mask(HmapMask.fromSimplexNoise(p.ridges * 0.1, 4.0, menu ? 3 : 4, ridge_shape(), 0.5), null);

    if (p.hills > 0)
    {
        if (p.name == "islands")
        {
            // An archipelago: tall island cones on a drowned plain.
            local isles = HmapMask.fromVoronoiHills(8, p.hills * 0.06, p.hills * 0.16, 0.75);
            apply_height_mask(isles, function(h, v) { return h * 0.55 + v; });
        }
        else
            add_voronoi_hills(8, p.hills * 0.04, p.hills * 0.1, 0.85);
    }

    if (p.terraces > 0)
    {
        if (ctx.kind == "game" && (p.name == "desert" || p.name == "highlands"))
        {
            // Mesas: Voronoi terraces cut into steps.
            local mesas = HmapMask.fromVoronoiFaults(4, 0.0, p.terraces * 0.12, 0.35, 2, 3, 0.6);
            apply_height_mask(mesas, function(h, v) { return h + floor(v / 1.5) * 1.5; });
        }
        else
            gen_voronoi_faults(4, 0.0, p.terraces * 0.1, 0.3, 2, 3, 0.35);
    }

    // Fine grain, so no slope is perfectly smooth.
    apply_height_mask(HmapMask.fastNoise(p.relief * 0.002, 0.55), null);
}

// A cone with concave flanks and a crater at its top.
function raise_volcano(ctx)
{
    local cx = hmfrnd(), cz = hmfrnd();
    local R = rndf(26.0, 38.0), peak = rndf(16.0, 24.0);
    gen_progress("Raising the volcano...", 0.2);
    // torus_dist written out: the mask calls this once per cell.
    local cone = HmapMask(function(x, z) {
        local dx = wrap(x - cx), dz = wrap(z - cz);
        local d = sqrt(dx * dx + dz * dz);
        if (d >= R)
            return 0.0;
        local t = 1.0 - d / R;
        return peak * t * t * (1.7 - 0.7 * t);
    });
    apply_height_mask(cone, null);
    local r = R * 0.22;
    gen_crater(cx, cz, r, 0.6);
    mark_circle(cx, cz, R * 0.9, MARK_PLACE, 0);
    ctx.volcano = {x = cx, z = cz, r = r, R = R};
}

function blast_craters(ctx, count)
{
    for (local i = 0; i < count; i++)
        gen_crater(hmfrnd(), hmfrnd(), rndf(5.0, 14.0), rndf(0.25, 0.6));
}

// Centres the land on 0 and fixes the water and snow levels from the palette.
function set_levels(ctx)
{
    ctx.half = recenter_hmap();
    if (ctx.half < 0.5)
        ctx.half = 0.5;
    ctx.sea = ctx.half * ctx.p.sea * 0.01;
    ctx.snowH = ctx.half * ctx.p.snowline * 0.01;
}

// Materials by height: sand along the shore, grass, rock higher up, snow on top, sand and rock under water.
function paint_materials(ctx)
{
    local span = 2.0 * ctx.half;
    local ts = (ctx.sea + ctx.half) / span, tl = (ctx.snowH + ctx.half) / span;
    local ramp = ColorRamp(function(t) {
        local beach = 1.0 - smooth_band(t, ts + 0.012, ts + 0.045);
        local snow = smooth_band(t, tl - 0.02, tl + 0.05);
        local rock = smooth_band(t, lerpf(ts, tl, 0.5), tl) * (1.0 - snow) * 0.85;
        local grass = (1.0 - beach) * (1.0 - snow) * (1.0 - rock);
        local seabed = 1.0 - smooth_band(t, ts - 0.1, ts - 0.01);
        return [beach, grass, snow, rock + seabed * 0.6];
    });
    recolor_by_height(ramp, null);
}

// Fresh fault scarps of bare rock with bands of cliff and sand colour in them; after the colours are final.
function cut_faults(ctx, count)
{
    local p = ctx.p;
    local strata = ColorRamp.fadeInOut(with_alpha(p.rock, 0.45), with_alpha(p.cliff, 0.8), with_alpha(p.sand, 0.35),
                                       0.3, 0.35);
    for (local i = 0; i < count; i++)
    {
        local d = make_dir_xz(frnd());
        gen_fault(hmfrnd(), hmfrnd(), getx(d), getz(d), rndf(2.0, 5.0), rndf(0.25, 0.75), rndf(6.0, 14.0),
                  strata, GT_ROCK);
    }
}

// Rain: rock worn down turns to sand where it settles, snow melts into grass.
function erode(ctx, hundreds)
{
    if (hundreds <= 0)
        return;
    gen_progress("Calculating erosion", 0.4);
    gen_droplet_erosion(hundreds * 100, {
        Kr = 0.7, Kd = 0.03, depositBlend = 2.5, reactionTime = 100.0,
        reactions = [
            [[0, 0, 0, 1], [1, 0, 0, 0], 0.002],
            [[0, 0, 1, 0], [0, 1, 0, 0], 0.004]
        ]
    });
}

// Material weights into colours, then patches of darker and lighter ground.
function finish_colors(ctx)
{
    local p = ctx.p;
    recolor_land4(p.sand, p.grass, p.snow, p.rock);
    local tint = ColorRamp.fadeInOut(with_alpha(p.tint_dark, 0.35), [0.5, 0.5, 0.5, 0.0],
                                     with_alpha(p.tint_light, 0.3), 0.35, 0.25);
    add_fast_noise(0.0, 0.25, tint, GT_NONE, 255, 0.62);
}

// Ground and surface types cell by cell: beaches, cliffs, snow fields, grass and woods, ash around a volcano.
// The first rule that holds at a cell decides it.
function shade_surfaces(ctx)
{
    local p = ctx.p;
    gen_progress("Growing grass...", 0.75);
    local H = HmapMask.fromHeight(), S = HmapMask.fromSlope();
    local veg = HmapMask.fromSimplexNoise(1.0, 8.0, 3, null, 0.5);
    local sea = ctx.sea, snowH = ctx.snowH, vol = ctx.volcano;
    local rules = [{when = [[H, "<", sea + 0.6]], ground = GT_SAND}];
    if (vol != null)
        rules.append({near = [vol.x, vol.z, vol.R * 0.8], tint = [p.cliff, 0.4], ground = GT_ROCK,
                      overlay = with_alpha(p.ash, 0.6), surface = ST_ASH});
    rules.extend([
        {when = [[S, "<", 0.6]], tint = [p.cliff, 0.6], ground = GT_ROCK},
        {when = [[H, ">", snowH], [S, ">", 0.75]], ground = GT_ROCK, overlay = with_alpha(p.snow, 0.85),
         surface = ST_SNOW},
        {when = [[veg, ">", 0.2], [S, ">", 0.85], [H, "<", snowH - 2.0]], tint = [p.forest, veg, 0.0, 0.55],
         ground = GT_SOIL, overlay = with_alpha(p.grass, 0.5), surface = ST_GRASS},
        {when = [[S, "<", 0.8]], tint = [p.soil, 0.3], ground = GT_SOIL},
        {ground = GT_SOIL}
    ]);
    apply_surface_rules(rules);
}

// Seas and lakes (or a sea of lava) up to the water level, and lava in the volcano's crater.
function fill_fluids(ctx)
{
    local sea = ctx.sea;
    local H = HmapMask.fromHeight();
    if (ctx.p.lava > 0)
        apply_water_mask(H, function(d, h) { return h < sea ? h - sea : d; });
    else
        apply_water_mask(H, function(d, h) { return h < sea ? sea - h : d; });

    local vol = ctx.volcano;
    if (vol != null)
    {
        // Lava fills the crater to most of its depth.
        local floorH = H.get(vol.x, vol.z), rimH = 1e6;
        for (local i = 0; i < 8; i++)
        {
            local d = make_dir_xz(i / 8.0);
            local v = H.get(vol.x + getx(d) * vol.r * 1.1, vol.z + getz(d) * vol.r * 1.1);
            if (v < rimH)
                rimH = v;
        }
        local level = lerpf(floorH, rimH, 0.65);
        local vx = vol.x, vz = vol.z, reach = vol.r * 1.2;
        local lava = HmapMask(function(x, z) {
            local dx = wrap(x - vx), dz = wrap(z - vz);
            return sqrt(dx * dx + dz * dz) < reach ? level - H.getraw(x, z) : 0.0;
        });
        apply_water_mask(lava, function(d, l) { return l > 0.0 ? -l : d; });
    }
    // Wet cells are no place for buildings or objects.
    mark_water(0.05, MARK_WATER, 0);
}

// The sun's direction from the palette's height and a random bearing.
function place_sun(ctx)
{
    local el = ctx.p.sun * PI / 180.0;
    local d = make_dir_xz(frnd());
    set_sun_dir(norm3(vec4f(getx(d) * cos(el), sin(el), getz(d) * cos(el), 0.0)));
}
