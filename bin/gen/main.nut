// The world script: builds the main menu's world, the worlds of a game and the universe, and runs world logic.

include("gen/util.nut");
include("gen/palette.nut");
include("gen/terrain.nut");
include("gen/settle.nut");
include("gen/flora.nut");
include("gen/spells.nut");
include("gen/universe.nut");
include("gen/portals.nut");

// State of the world being played; kept across script reloads.
if (!("world_state" in getroottable()))
    ::world_state <- {biome = "temperate", clock = 0.0};

// Every world is made the same way; the palette decides how much of each step it gets.
function build_world(biome, kind)
{
    local p = get_palette(biome);
    local ctx = new_world_context(p, kind);
    build_relief(ctx);
    if (p.volcano > 0)
        raise_volcano(ctx);
    blast_craters(ctx, p.craters);
    set_levels(ctx);
    paint_materials(ctx);
    erode(ctx, p.erosion);
    finish_colors(ctx);
    cut_faults(ctx, p.faults);
    // The menu's world is built while the player waits at start-up: no cell-by-cell surface pass.
    if (kind != "menu")
        shade_surfaces(ctx);
    fill_fluids(ctx);
    settle(ctx);
    place_nature(ctx);
    place_sun(ctx);
    if (kind != "menu")
        place_found_spells(ctx);
    ::world_state.biome = biome;
    ::world_state.clock = 0.0;
    return ctx;
}

// The universe entry of the world to build, when a game in a universe is running.
function current_world_entry()
{
    if (("cur_world" in getroottable()) && typeof ::cur_world == "table" && ("seed" in ::cur_world))
        return ::cur_world;
    return null;
}

// "main_menu": the home valley behind the menu. Anything else (also null): the current universe world,
// or a world of a random biome when no universe exists.
function generate_world(name)
{
    if (name == "main_menu")
    {
        build_world("menu", "menu");
        return;
    }
    local w = current_world_entry();
    if (w != null)
    {
        set_rnd_seed(w.seed);
        build_world(w.biome, "game");
        place_portals(w);
        return;
    }
    local biomes = known_biomes();
    build_world(biomes[irnd() % biomes.len()], "game");
}

function update_script(dt)
{
    ::world_state.clock += dt;
}

// The world becomes the current one of the game: it counts as visited.
function activate_current_world()
{
    local w = current_world_entry();
    if (w != null)
        w.visited = true;
}

// Events: a table {world = index} picks the universe world to travel to; "world_cleared" marks the current one.
function process_event(ev)
{
    if (typeof ev == "string")
    {
        local w = current_world_entry();
        if (ev == "world_cleared" && w != null)
            w.cleared = true;
        return;
    }
    if (typeof ev == "table" && ("world" in ev) && ("universe" in getroottable()) && ::universe != null)
    {
        local worlds = ::universe.worlds;
        local i = ev.world;
        if (typeof i == "integer" && i >= 0 && i < worlds.len())
            ::cur_world <- worlds[i];
    }
}

function get_world_tooltip(obj)
{
    if (typeof obj != "table" || !("name" in obj))
        return null;
    local text = obj.name;
    if ("biome" in obj)
        text += "\n" + biome_title(obj.biome);
    if ("level" in obj)
        text += "\nLevel " + obj.level;
    if (("cleared" in obj) && obj.cleared)
        text += "\nCleared";
    else if (("visited" in obj) && obj.visited)
        text += "\nVisited";
    return text;
}

function get_world_ctx_menu(obj)
{
    if (typeof obj != "table" || !("index" in obj) || !("name" in obj))
        return null;
    return [{text = "Travel to " + obj.name, event = {world = obj.index}}];
}

// "column" changes the current biome's palette, "biome.column" another's; the next world built uses it.
function set_pal_color(name, color)
{
    local biome = ::world_state.biome, column = name;
    local dot = name.find(".");
    if (dot != null)
    {
        biome = name.slice(0, dot);
        column = name.slice(dot + 1);
    }
    if (!(biome in ::palette_overrides))
        ::palette_overrides[biome] <- {};
    ::palette_overrides[biome][column] <- color;
}
