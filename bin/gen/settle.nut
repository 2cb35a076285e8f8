// Settlements: a castle on the flattest high ground, villages of houses around it, a lone hut on a summit.

// Flatness of a site: the slope mask at its centre and at four points around it (5 on flat land).
function site_flatness(S, x, z, r)
{
    local k = r * 0.6;
    return S.get(x, z) + S.get(x + k, z) + S.get(x - k, z) + S.get(x, z + k) + S.get(x, z - k);
}

// The flattest of `tries` random dry sites of radius r that nothing occupies; null when none fits.
// W is the fluid mask: lava is no more a place to build than water.
function find_site(ctx, S, W, r, above, tries)
{
    local best = null, bestScore = -1.0;
    for (local i = 0; i < tries; i++)
    {
        local x = hmfrnd().tointeger(), z = hmfrnd().tointeger();
        local h = get_average_circle_height(x, z, r);
        if (h < ctx.sea + above || h > ctx.snowH - 1.0 || W.getraw(x, z) != 0.0)
            continue;
        if (!test_circle_mark(x, z, r + 2.0, MARK_PLACEMENT | MARK_WATER, 0))
            continue;
        local score = site_flatness(S, x, z, r);
        if (score > bestScore)
        {
            bestScore = score;
            best = {x = x, z = z, h = h};
        }
    }
    return best;
}

// The castle (19 x 19 cells) on levelled ground with a free square before its gate.
function build_castle(ctx, S, W)
{
    local site = find_site(ctx, S, W, 13.0, 2.5, 48);
    if (site == null || !test_rect_mark(site.x - 10, site.z - 10, site.x + 10, site.z + 10, MARK_PLACEMENT, 0))
        return null;
    flatten_circle(site.x, site.z, 16.0, site.h, 1.0, 6.0);
    place_house(site.x, site.z, -1);
    mark_rect(site.x - 4, site.z + 11, site.x + 4, site.z + 17, MARK_PLACE, 0);
    ctx.castle = {x = site.x, z = site.z};
    return site;
}

// Up to `count` houses in a ring around (cx, cz); each stands on its own levelled plot.
function build_village(ctx, S, W, cx, cz, count)
{
    local placed = 0;
    for (local i = 0; i < count * 5 && placed < count; i++)
    {
        local d = make_dir_xz(frnd());
        local r = rndf(16.0, 36.0);
        local x = cell_coord(cx + getx(d) * r), z = cell_coord(cz + getz(d) * r);
        if (!test_circle_mark(x, z, 7.0, 15, 0))
            continue;
        local h = get_average_circle_height(x, z, 5.0);
        if (h < ctx.sea + 1.2 || h > ctx.snowH - 1.0 || S.get(x, z) < 0.8 || W.getraw(x, z) != 0.0)
            continue;
        flatten_circle(x, z, 7.5, h, 0.9, 3.0);
        place_house(x, z, get_noise_hash2(x, z) % 3);
        if (!test_circle_mark(x, z, 1.0, MARK_HOUSE, 0))
            placed++;
    }
    return placed;
}

// A small hut on the highest free point that `tries` samples find.
function build_hut(ctx, W)
{
    local best = null;
    for (local i = 0; i < 24; i++)
    {
        local x = hmfrnd().tointeger(), z = hmfrnd().tointeger();
        local h = get_average_circle_height(x, z, 3.0);
        if (h < ctx.sea + 3.0 || h > ctx.snowH || W.getraw(x, z) != 0.0 ||
            !test_circle_mark(x, z, 6.0, MARK_PLACEMENT | MARK_WATER, 0))
            continue;
        if (best == null || h > best.h)
            best = {x = x, z = z, h = h};
    }
    if (best == null)
        return;
    flatten_circle(best.x, best.z, 5.0, best.h, 1.0, 4.0);
    place_house(best.x, best.z, -2);
}

// Castle, villages and hut; `houses` is the palette's house count.
function settle(ctx)
{
    gen_progress("Building castles...", 0.85);
    local S = HmapMask.fromSlope(), W = HmapMask.fromWater();
    local houses = ctx.p.houses;
    local castle = build_castle(ctx, S, W);
    if (castle != null)
        houses -= build_village(ctx, S, W, castle.x, castle.z, houses * 2 / 3);
    // The rest in a second village elsewhere.
    local site = find_site(ctx, S, W, 8.0, 1.5, 24);
    if (site != null && houses > 0)
        build_village(ctx, S, W, site.x, site.z, houses);
    build_hut(ctx, W);
}
