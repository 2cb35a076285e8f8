// Nature: forests, lone trees, stones, stone bowls and a ring of menhirs on the free dry land of every biome.

// Per biome: forest clusters, trees per cluster, lone trees, stones, stone bowls, menhirs in the ring.
::flora_table <- {
    menu      = [10, 22, 30, 30, 4, 7],
    temperate = [14, 26, 60, 50, 6, 7],
    highlands = [6, 16, 30, 110, 8, 9],
    desert    = [1, 5, 14, 90, 10, 6],
    tundra    = [4, 10, 20, 100, 5, 8],
    volcanic  = [2, 6, 12, 130, 4, 6],
    islands   = [10, 20, 50, 40, 6, 7],
    autumn    = [16, 28, 60, 40, 6, 7]
};

function flora_of(name)
{
    if (name in ::flora_table)
        return ::flora_table[name];
    return [8, 18, 40, 60, 6, 7];
}

// Dry free land between heights lo and hi, at least `flat` flat (slope mask), with room of radius r.
function flora_spot_ok(S, W, x, z, r, lo, hi, flat)
{
    if (W.getraw(cell_coord(x), cell_coord(z)) != 0.0 || S.get(x, z) < flat)
        return null;
    local h = get_average_circle_height(x, z, r);
    if (h < lo || h > hi || !test_circle_mark(x, z, r, MARK_PLACEMENT | MARK_WATER, 0))
        return null;
    return h;
}

function flora_random_spot(S, W, r, lo, hi, flat, tries)
{
    for (local i = 0; i < tries; i++)
    {
        local x = hmfrnd(), z = hmfrnd();
        if (flora_spot_ok(S, W, x, z, r, lo, hi, flat) != null)
            return {x = x, z = z};
    }
    return null;
}

// Trees grow from the shore up to below the snow; stones lie anywhere dry; bowls and menhirs want flat ground.
// Without the game-object module (the viewer, terrain tests) there is nothing to place.
function place_nature(ctx)
{
    if (!("place_tree" in getroottable()))
        return;
    gen_progress("Growing forests...", 0.9);
    local f = flora_of(ctx.p.name);
    local S = HmapMask.fromSlope(), W = HmapMask.fromWater();
    local treeLo = ctx.sea + 0.4, treeHi = ctx.snowH - 1.5;
    for (local c = 0; c < f[0]; c++)
    {
        local centre = flora_random_spot(S, W, 1.0, treeLo, treeHi, 0.5, 12);
        if (centre == null)
            continue;
        local spread = rndf(6.0, 14.0);
        for (local i = 0; i < f[1]; i++)
        {
            local d = make_dir_xz(frnd());
            local r = spread * 0.5 * (frnd() + frnd());
            local x = centre.x + getx(d) * r, z = centre.z + getz(d) * r;
            if (flora_spot_ok(S, W, x, z, 0.9, treeLo, treeHi, 0.4) != null)
                place_tree(x, z, rndf(0.75, 1.3));
        }
    }
    for (local i = 0; i < f[2]; i++)
    {
        local s = flora_random_spot(S, W, 1.0, treeLo, treeHi, 0.5, 4);
        if (s != null)
            place_tree(s.x, s.z, rndf(0.8, 1.4));
    }
    for (local i = 0; i < f[3]; i++)
    {
        local s = flora_random_spot(S, W, 0.8, ctx.sea + 0.1, ctx.snowH + 4.0, 0.2, 4);
        if (s != null)
            place_stone(s.x, s.z, rndf(0.5, 1.6));
    }
    for (local i = 0; i < f[4]; i++)
    {
        local s = flora_random_spot(S, W, 1.5, ctx.sea + 0.5, ctx.snowH, 0.8, 6);
        if (s != null)
            place_stone_cup(s.x, s.z, rndf(0.8, 1.2));
    }
    // The ring: a bowl in the middle of standing stones.
    local ring = flora_random_spot(S, W, 7.0, ctx.sea + 1.0, ctx.snowH - 1.0, 0.8, 24);
    if (ring != null)
    {
        place_stone_cup(ring.x, ring.z, 1.0);
        local n = f[5];
        for (local i = 0; i < n; i++)
        {
            local d = make_dir_xz(i.tofloat() / n);
            local x = ring.x + getx(d) * 6.0, z = ring.z + getz(d) * 6.0;
            if (i % 3 == 2)
                place_menhir2(x, z, rndf(0.9, 1.1));
            else
                place_menhir(x, z, rndf(0.9, 1.2));
        }
    }
}
