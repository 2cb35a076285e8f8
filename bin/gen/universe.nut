// The universe: a dozen worlds on a spiral around the home world, joined by portals.
//
// Every value in it is a plain table, array, string or number, so a saved game can store it whole.
// A world entry: index, name, seed, biome, x, y (map position), size (icon size), level, links (indices
// of the worlds its portals lead to), visited, cleared, color1..color3 (icon colours; 0 = no ring).

::world_syllables <- ["ka", "lor", "mi", "nes", "tha", "ur", "vel", "dor", "an", "is", "qua", "rim", "sol",
                      "ten", "wy", "zar", "bel", "cor", "eth", "fen", "gal", "hy", "ost", "pra"];

function make_world_name()
{
    local s = "";
    local n = rnd_int(2, 3);
    for (local i = 0; i < n; i++)
        s += rnd_pick(::world_syllables);
    return s.slice(0, 1).toupper() + s.slice(1);
}

function link_worlds(worlds, a, b)
{
    foreach (l in worlds[a].links)
        if (l == b)
            return;
    worlds[a].links.append(b);
    worlds[b].links.append(a);
}

function map_dist(a, b)
{
    local dx = a.x - b.x, dy = a.y - b.y;
    return sqrt(dx * dx + dy * dy);
}

function generate_universe()
{
    local count = 12;
    local biomes = known_biomes();
    // Every biome once in a shuffled order, then random ones; the home world is always green.
    local order = clone biomes;
    for (local i = order.len() - 1; i > 0; i--)
    {
        local j = irnd() % (i + 1);
        local t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    while (order.len() < count - 1)
        order.append(biomes[irnd() % biomes.len()]);
    local worlds = [];
    for (local i = 0; i < count; i++)
    {
        // A loose golden-angle spiral; the noise keeps it from looking drawn with a compass.
        local turn = i * 0.381966 + fractal_noise1(i * 0.37 + 0.5, 3, null, 0.5) * 0.08;
        local dist = i == 0 ? 0.0 : 110.0 + 80.0 * sqrt(i.tofloat());
        local d = make_dir_xz(turn);
        local biome = i == 0 ? "temperate" : order[i - 1];
        local p = get_palette(biome);
        worlds.append({
            index = i, name = make_world_name(), seed = irnd(), biome = biome,
            x = getx(d) * dist, y = getz(d) * dist, size = i == 0 ? 24 : 16 + irnd() % 8,
            level = 1 + (i + 1) / 2, links = [], visited = i == 0, cleared = false,
            color1 = p.grass, color2 = p.sand, color3 = i == 0 ? 0xFFFFD040 : 0
        });
    }
    // Portals: every world to its nearest elder, some also to the second nearest.
    for (local i = 1; i < count; i++)
    {
        local best = -1, second = -1;
        for (local j = 0; j < i; j++)
        {
            if (best < 0 || map_dist(worlds[i], worlds[j]) < map_dist(worlds[i], worlds[best]))
            {
                second = best;
                best = j;
            }
            else if (second < 0 || map_dist(worlds[i], worlds[j]) < map_dist(worlds[i], worlds[second]))
                second = j;
        }
        link_worlds(worlds, i, best);
        if (second >= 0 && frnd() < 0.35)
            link_worlds(worlds, i, second);
    }
    ::cur_world <- worlds[0];
    return {name = worlds[0].name + " cluster", seed = irnd(), start = 0, version = 1, worlds = worlds};
}
