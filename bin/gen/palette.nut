// Biome palettes: rows of "gen/palettes.csv" (the table world_palettes) over built-in defaults, with live overrides.

// Every value a world recipe reads; a palette row replaces what it has.
::default_palette <- {
    name = "temperate",
    sand = 0xFFD6C38E, soil = 0xFF6B5537, grass = 0xFF5A8A34, forest = 0xFF2C5424,
    rock = 0xFF7A746A, cliff = 0xFF57514A, snow = 0xFFF0F2F6, ash = 0xFF2A2624,
    tint_dark = 0xFF33461F, tint_light = 0xFFB2BC68,
    sea = -25, relief = 320, ridges = 70, hills = 60, terraces = 30,
    faults = 4, craters = 2, erosion = 60, houses = 12, volcano = 0, lava = 0,
    snowline = 60, sun = 45
};

// The biomes that worlds are made of, in a fixed order (table order is not).
::biome_names <- ["temperate", "highlands", "desert", "tundra", "volcanic", "islands", "autumn"];

// What the module changed through set_pal_color: biome -> {column -> value}; kept across reloads.
if (!("palette_overrides" in getroottable()))
    ::palette_overrides <- {};

function get_palette(name)
{
    local p = clone ::default_palette;
    if (("world_palettes" in getroottable()) && (name in ::world_palettes))
    {
        foreach (k, v in ::world_palettes[name])
            p[k] <- v;
    }
    if (name in ::palette_overrides)
    {
        foreach (k, v in ::palette_overrides[name])
            p[k] <- v;
    }
    p.name <- name;
    return p;
}

// The biomes that exist: the listed ones that the palette table has (all of them without a table).
function known_biomes()
{
    local pals = ("world_palettes" in getroottable()) ? ::world_palettes : null;
    local list = [];
    foreach (b in ::biome_names)
        if (pals == null || (b in pals))
            list.append(b);
    if (list.len() == 0)
        list.append("temperate");
    return list;
}

// A readable biome name for tooltips.
function biome_title(name)
{
    local titles = {
        temperate = "Green valleys", highlands = "Highlands", desert = "Red desert", tundra = "Frozen tundra",
        volcanic = "Volcanic wastes", islands = "Archipelago", autumn = "Autumn woods", menu = "Home"
    };
    return (name in titles) ? titles[name] : name;
}
