// The game's sounds: one function per sound event, and the music that chains from track to track.
//
// Everything is loaded once, here at the top: the sound functions only pick a channel and prepare it, and the
// program plays what they return (0 is no sound). A reload of this file frees every sound loaded before and
// runs it again from the top, which also starts the music again.

// name: [most channels at once, flags, nearest distance at full volume, farthest distance it fades over]
local sample_defs = {
    use_portal = [2, 0, 0, 0],
    enter_world = [1, 0, 0, 0],
    portal_appears = [4, SNDF_3D, 6.0, 256.0],
    portal_loop = [6, SNDF_3D | SNDF_LOOP, 5.0, 256.0],
    player_hit = [3, 0, 0, 0],
    start_combat = [1, 0, 0, 0],
    end_combat = [1, 0, 0, 0],
    spell_appears = [4, SNDF_3D, 4.0, 256.0],
    spell_loop = [8, SNDF_3D | SNDF_LOOP, 3.0, 256.0],
    spell_discharge = [4, SNDF_3D, 6.0, 256.0],
    pick_up_spell = [2, 0, 0, 0],
    generic_cast = [4, SNDF_3D, 5.0, 256.0],
    generic_missile = [8, SNDF_3D, 4.0, 256.0],
    fireball_cast = [4, SNDF_3D, 6.0, 256.0],
    fireball_missile = [8, SNDF_3D, 5.0, 256.0],
    fireball_hit = [6, SNDF_3D, 10.0, 256.0],
    fireball_hit_water = [4, SNDF_3D, 8.0, 256.0],
    meteor_cast = [3, SNDF_3D, 8.0, 256.0],
    meteor_missile = [4, SNDF_3D, 10.0, 256.0],
    meteor_hit = [4, SNDF_3D, 16.0, 256.0],
    lightning_cast = [4, SNDF_3D, 8.0, 256.0],
    thstorm_cast = [2, SNDF_3D, 12.0, 256.0],
    thstorm_missile = [3, SNDF_3D, 10.0, 256.0],
    thstorm_lightning = [6, SNDF_3D, 16.0, 256.0],
    burn_loop = [8, SNDF_3D | SNDF_LOOP, 4.0, 256.0],
    tree_regrows = [4, SNDF_3D, 4.0, 256.0],
    land_moving = [8, SNDF_3D | SNDF_LOOP, 10.0, 256.0],
    mana_idle = [4, SNDF_3D, 3.0, 256.0],
    wyvern_spawn = [3, SNDF_3D, 8.0, 256.0],
    wyvern_idle = [4, SNDF_3D, 5.0, 256.0],
    wyvern_attack = [4, SNDF_3D, 8.0, 256.0],
    wyvern_hit = [4, SNDF_3D, 6.0, 256.0],
    caterpillar_spawn = [3, SNDF_3D, 5.0, 256.0],
    caterpillar_idle = [4, SNDF_3D, 4.0, 256.0],
    caterpillar_attack = [4, SNDF_3D, 5.0, 256.0],
    caterpillar_hit = [4, SNDF_3D, 5.0, 256.0],
    bird_idle = [4, SNDF_3D, 4.0, 256.0],
    bird_hit = [4, SNDF_3D, 4.0, 256.0],
    volcano_explosion = [3, SNDF_3D, 24.0, 256.0],
    volcano_eruption = [3, SNDF_3D, 20.0, 256.0],
    universe_map = [1, 0, 0, 0],
}

samples <- {}
foreach (name, d in sample_defs)
{
    local s = load_sample("sound/sfx/" + name + ".wav", d[0], d[1])
    if (s != 0 && (d[1] & SNDF_3D))
        set_sample_dist(s, d[2], d[3])
    samples[name] <- s
}

// A channel of the named sample at the given volume, 0 when the sample did not load or every channel is busy.
function chan(name, volume)
{
    local s = ::samples[name]
    if (s == 0)
        return 0
    local c = get_channel(s)
    if (c != 0)
        set_channel_volume(c, volume)
    return c
}

// A volume between lo and 1, so repeated sounds do not all sound the same.
function vary(lo)
{
    return lo + (1.0 - lo) * (game_rnd() % 1000) / 1000.0
}

/*
The music: three pieces that follow one another for as long as the game runs. Each is loaded as a chained
stream, so its end reaches do_music_chaining, which starts the next. The first is the menu's.
*/

music_tracks <- [
    load_chained_music("sound/music/glimmer.ogg"),
    load_chained_music("sound/music/deeps.ogg"),
    load_chained_music("sound/music/embers.ogg"),
]
current_track <- -1

// Plays track i when play is set; returns the track either way (0 when it did not load).
function start_track(i, play)
{
    ::current_track = i % ::music_tracks.len()
    local s = ::music_tracks[::current_track]
    if (s != 0 && play)
        play_channel(s, true)
    return s
}

// Fades out what plays and hands back track i for the program to play; 0 when it is already the one playing.
function switch_to_track(i)
{
    if (::current_track == i)
        return 0
    if (::current_track >= 0 && ::music_tracks[::current_track] != 0)
        fade_out_and_stop(::music_tracks[::current_track], 2000)
    return start_track(i, false)
}

function do_music_chaining(stream)
{
    if (::current_track >= 0 && stream == ::music_tracks[::current_track])
        start_track(::current_track + 1, true)
}

start_track(0, true)

/*
The events. Called with this table as `this`; each returns a channel, prepared and not yet playing.
*/

events <- {
    use_portal = function() { return ::chan("use_portal", 1.0) },
    enter_world = function() { return ::chan("enter_world", 0.9) },
    portal_appears = function() { return ::chan("portal_appears", 1.0) },
    portal_loop = function() { return ::chan("portal_loop", 0.8) },
    player_hit = function() { return ::chan("player_hit", ::vary(0.8)) },
    start_combat = function() { return ::chan("start_combat", 1.0) },
    end_combat = function() { return ::chan("end_combat", 0.9) },
    spell_appears = function() { return ::chan("spell_appears", 0.9) },
    spell_loop = function() { return ::chan("spell_loop", 0.7) },
    spell_discharge = function() { return ::chan("spell_discharge", ::vary(0.85)) },
    pick_up_spell = function() { return ::chan("pick_up_spell", 1.0) },
    generic_cast = function() { return ::chan("generic_cast", ::vary(0.85)) },
    generic_missile = function() { return ::chan("generic_missile", 0.8) },
    fireball_cast = function() { return ::chan("fireball_cast", ::vary(0.85)) },
    fireball_missile = function() { return ::chan("fireball_missile", 0.9) },
    fireball_hit = function() { return ::chan("fireball_hit", ::vary(0.85)) },
    fireball_hit_water = function() { return ::chan("fireball_hit_water", ::vary(0.85)) },
    meteor_cast = function() { return ::chan("meteor_cast", 1.0) },
    meteor_missile = function() { return ::chan("meteor_missile", 1.0) },
    meteor_hit = function() { return ::chan("meteor_hit", ::vary(0.9)) },
    lightning_cast = function() { return ::chan("lightning_cast", ::vary(0.85)) },
    thstorm_cast = function() { return ::chan("thstorm_cast", 1.0) },
    thstorm_missile = function() { return ::chan("thstorm_missile", 0.9) },
    thstorm_lightning = function() { return ::chan("thstorm_lightning", ::vary(0.8)) },
    burn_loop = function() { return ::chan("burn_loop", 0.8) },
    tree_regrows = function() { return ::chan("tree_regrows", ::vary(0.8)) },
    land_moving = function() { return ::chan("land_moving", 1.0) },
    mana_idle = function() { return ::chan("mana_idle", ::vary(0.6)) },
    wyvern_spawn = function() { return ::chan("wyvern_spawn", 1.0) },
    wyvern_idle = function() { return ::chan("wyvern_idle", ::vary(0.7)) },
    wyvern_attack = function() { return ::chan("wyvern_attack", ::vary(0.85)) },
    wyvern_hit = function() { return ::chan("wyvern_hit", ::vary(0.85)) },
    caterpillar_spawn = function() { return ::chan("caterpillar_spawn", 1.0) },
    caterpillar_idle = function() { return ::chan("caterpillar_idle", ::vary(0.7)) },
    caterpillar_attack = function() { return ::chan("caterpillar_attack", ::vary(0.85)) },
    caterpillar_hit = function() { return ::chan("caterpillar_hit", ::vary(0.85)) },
    bird_idle = function() { return ::chan("bird_idle", ::vary(0.6)) },
    bird_hit = function() { return ::chan("bird_hit", ::vary(0.85)) },
    volcano_explosion = function() { return ::chan("volcano_explosion", 1.0) },
    volcano_eruption = function() { return ::chan("volcano_eruption", 1.0) },
    // The menu brings back its own piece; the map opens with its own sound over the music that plays.
    main_menu = function() { return ::switch_to_track(0) },
    universe_map = function() { return ::chan("universe_map", 0.9) },
}
