// The portals of a universe world: one for each world it links to, spread round the map's centre.
function place_portals(w)
{
    if (!("place_portal" in getroottable()) || !("links" in w))
        return;
    local n = w.links.len();
    for (local i = 0; i < n; i++)
    {
        local a = 6.2831853 * (i + 0.5) / n + w.index * 0.7;
        place_portal(128.0 + 72.0 * cos(a), 128.0 + 72.0 * sin(a), w.links[i]);
    }
}
