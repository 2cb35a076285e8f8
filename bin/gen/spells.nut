// Spells found in the world: every game world holds up to two spells the player does not have yet, lying on
// open dry land until the player flies close. The weaker ones are found first.

::found_spells <- ["WaterballSpell", "FireballSpell", "FaultSpell", "WaterSinkSpell", "HouseSpell", "MeteorSpell",
                   "LightningSpell", "VolcanoSpell", "HealingSpell", "ThunderstormSpell", "CastleSpell",
                   "GuardTowerSpell"];

// Without the game-object module (the viewer, terrain tests) there is nothing to place.
function place_found_spells(ctx)
{
    if (!("place_spell" in getroottable()))
        return;
    local lacking = [];
    foreach (cls in ::found_spells)
        if (!player_has_spell(cls))
            lacking.append(cls);
    if (lacking.len() == 0)
        return;
    local S = HmapMask.fromSlope(), W = HmapMask.fromWater();
    for (local n = 0; n < 2 && lacking.len() > 0; n++)
    {
        local s = flora_random_spot(S, W, 2.0, ctx.sea + 0.3, ctx.snowH, 0.3, 40);
        if (s == null)
            return;
        local i = irnd() % (lacking.len() < 3 ? lacking.len() : 3);
        place_spell(s.x, s.z, lacking[i]);
        lacking.remove(i);
    }
}
