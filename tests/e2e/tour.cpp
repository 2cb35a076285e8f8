// Every screen visited by mouse, each kept as a picture (in $GD_E2E_SHOTS when set), and the sound events
// that playing fires: the menus, the map, entering a world, every spell of the grid cast from the left button.
// Those sure to come from these actions are required; the rest (creatures, what a world holds) are reported.
#include <set>

#include "gameobj/spellsLayout.h"
#include "sound/soundScript.h"
#include "tests/e2e/playRig.h"

namespace
{

using namespace play_test;

// Not every sound event comes from an action a short blind tour is sure to make. Some need what a world holds
// somewhere (a portal, a spell lying on the land, a tree growing again long after it burnt, a full mana bar
// left idle); the creatures' own come when one happens to spawn, strike or be struck nearby, and a fireball
// sounds on water only where it lands in a lake. These are reported, not required.
const std::set<std::string> not_sure_to_fire = {
    "use_portal", "portal_appears", "portal_loop", "pick_up_spell", "spell_appears", "spell_loop", "tree_regrows",
    "mana_idle", "player_hit", "start_combat", "end_combat", "wyvern_spawn", "wyvern_idle", "wyvern_attack",
    "wyvern_hit", "caterpillar_spawn", "caterpillar_idle", "caterpillar_attack", "caterpillar_hit", "bird_idle",
    "bird_hit", "fireball_hit_water", "burn_loop", "volcano_explosion", "thstorm_lightning"};

TEST(PlayTour, EveryScreenByMouseAndTheSoundsOfPlay)
{
    Game game;
    game.env = {"XDG_DATA_HOME=" + game.root + "/data"};
    mkdir((game.root + "/data").c_str(), 0755);
    Road road{game, "", Image()};
    ASSERT_TRUE(road.start(true)) << game.text();
    Image &img = road.img;
    const std::string &win = road.win;

    // The main menu and the screens it opens.
    ASSERT_TRUE(road.point_lit(column_button(MAIN_NEW_GAME), "tour_01_main_menu"));
    struct Sub
    {
        int button;
        Box back;
        const char *shot;
    } subs[] = {{MAIN_CREDITS, credits_back(), "tour_02_credits"},
                {MAIN_OPTIONS, options_back(), "tour_03_options"},
                {MAIN_CONTROLS, controls_back(), "tour_04_controls"}};
    for (const Sub &s : subs)
    {
        SCOPED_TRACE(s.shot);
        ASSERT_TRUE(road.press(column_button(s.button)));
        ASSERT_TRUE(road.point_lit(s.back, s.shot));
        ASSERT_TRUE(road.press(s.back));
        ASSERT_TRUE(road.point_lit(column_button(MAIN_NEW_GAME)));
    }

    // New game -> the slots -> the universe map, a world's tooltip under the pointer -> the enter screen.
    ASSERT_TRUE(road.press(column_button(MAIN_NEW_GAME)));
    ASSERT_TRUE(road.press(slot_button(1), "tour_05_slots"));
    ASSERT_TRUE(road.wait_map("tour_06_universe_map"));
    const std::vector<Icon> icons = find_icons(img);
    const Icon pick = icons[icons.size() / 2];
    Image plain = img;
    ASSERT_TRUE(point_at(win, pick.cx, pick.cy));
    // The tooltip: a dark box with light text beside the pointer, where the map was plain; it fades in, so the
    // picture is kept a few frames after it shows.
    ASSERT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) {
        return mean_diff(plain, i, pick.cx + 10, pick.cy - i.h / 10, pick.cx + i.w / 6, pick.cy + i.h / 10) >= 6. ||
               mean_diff(plain, i, pick.cx - i.w / 6, pick.cy - i.h / 10, pick.cx - 10, pick.cy + i.h / 10) >= 6.;
    }));
    // Faded in: two pictures in a row alike (the map holds still under a still pointer), or a few seconds.
    {
        Image prev = img;
        wait_for_picture(win, img, 5, [&](const Image &i) {
            const bool still = i.rgb == prev.rgb;
            prev = i;
            return still;
        });
    }
    ASSERT_TRUE(capture(win, img, "tour_07_tooltip"));
    ASSERT_TRUE(road.enter_world_at(pick.cx, pick.cy, "tour_08_enter_world", "tour_09_loading"));
    EXPECT_TRUE(road.loading_seen);
    ASSERT_TRUE(capture(win, img, "tour_10_play"));

    // The spell grid while Ctrl is held.
    const gom::SpellsLayout layout = gom::spells_layout(img.w, img.h);
    auto cell_centre = [&](int x, int y) {
        const vec4f r = gom::spell_cell_rect(layout, x, y);
        return std::pair<int, int>(int(0.5f * (r.x() + r.z())), int(0.5f * (r.y() + r.w())));
    };
    ASSERT_EQ(sh("xdotool keydown ctrl"), 0);
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(capture(win, img, "tour_11_spell_grid"));
    ASSERT_EQ(sh("xdotool keyup ctrl"), 0);

    // The cheat menu (Ctrl-F12): every spell into the grid, unlimited mana.
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.chord("ctrl", "F12"));
    ASSERT_TRUE(road.point_lit(cheat_button(5), "tour_12_cheat_menu")) << "no cheat menu";
    ASSERT_TRUE(road.press(cheat_button(3)));
    ASSERT_TRUE(road.press(cheat_button(0)));
    ASSERT_TRUE(road.press(cheat_button(5)));
    point_at(win, img.w / 2, img.h / 2);
    ASSERT_TRUE(road.settle());
    ASSERT_EQ(sh("xdotool keydown ctrl"), 0);
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(capture(win, img, "tour_13_all_spells"));
    ASSERT_EQ(sh("xdotool keyup ctrl"), 0);

    // The cells that hold a spell show a coloured or light icon; the empty ones are a dark plain box.
    std::vector<std::pair<int, int>> filled;
    for (int y = 0; y < SPELL_GRID_NY; y++)
        for (int x = 0; x < SPELL_GRID_NX; x++)
        {
            const vec4f r = gom::spell_cell_rect(layout, x, y);
            int coloured = 0, all = 0;
            for (int py = int(r.y()); py < int(r.w()); py++)
                for (int px = int(r.x()); px < int(r.z()); px++, all++)
                {
                    const unsigned char *p = img.at(px, py);
                    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                    coloured += hi - lo > 60 || hi > 150;
                }
            if (coloured * 20 > all)
                filled.push_back({x, y});
        }
    printf("[ figures ] %zu spells in the grid\n", filled.size());
    EXPECT_GE(filled.size(), 14u);

    // Every grid spell onto the left button (a click on its cell while Ctrl is held), then cast at the land.
    ASSERT_TRUE(road.look_down());
    for (auto [x, y] : filled)
    {
        // Each input read by the game before the next: the grid is up while the cell is clicked, gone before
        // the cast.
        ASSERT_EQ(sh("xdotool keydown ctrl"), 0);
        ASSERT_TRUE(road.wait_updates(2));
        auto [cx, cy] = cell_centre(x, y);
        ASSERT_TRUE(click_at(win, cx, cy));
        ASSERT_TRUE(road.wait_updates(2));
        ASSERT_EQ(sh("xdotool keyup ctrl"), 0);
        point_at(win, img.w / 2, img.h / 2);
        ASSERT_TRUE(road.wait_updates(2));
        ASSERT_EQ(sh("xdotool click 1"), 0);
        ASSERT_TRUE(road.wait_updates(2));
    }
    // The missiles land, storms strike, creatures come.
    ASSERT_TRUE(road.wait_updates(100));
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(capture(win, img, "tour_14_after_the_spells"));

    // The game menu -> Save into slot 2 -> Main menu -> New game on slot 2: the note before overwriting it.
    ASSERT_EQ(sh("xdotool key Escape"), 0);
    ASSERT_TRUE(road.point_lit(column_button(MENU_RESUME), "tour_15_game_menu"));
    ASSERT_TRUE(road.press(column_button(MENU_SAVE)));
    ASSERT_TRUE(road.press(slot_button(2)));
    // Slot 2 is not the game's own (1): saving there asks first only when it holds a game; it is empty.
    ASSERT_TRUE(wait_until(120, [&] { return file_exists(saves_dir(game) + "/2/info"); })) << game.text();
    ASSERT_TRUE(road.press(column_button(MENU_MAIN_MENU)));
    ASSERT_TRUE(road.press(column_button(MAIN_NEW_GAME)));
    ASSERT_TRUE(road.press(slot_button(2)));
    ASSERT_TRUE(road.point_lit(overwrite_button(), "tour_16_overwrite_note")) << "no note before overwriting";
    ASSERT_TRUE(road.press(overwrite_button()));
    ASSERT_TRUE(road.wait_map());
    ASSERT_TRUE(road.press(universe_main_menu_button()));
    ASSERT_TRUE(road.press(column_button(MAIN_QUIT)));
    EXPECT_EQ(game.wait_exit(180), 0) << game.text();
    const std::string text = game.text();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;

    // The sound events asked for.
    const std::map<std::string, int> heard = logged_sound_events(text);
    std::string missing, unheard;
    for (const char *name : sound_event_name)
        if (!heard.count(name))
            (not_sure_to_fire.count(name) ? unheard : missing) += std::string(" ") + name;
    printf("[ figures ] %zu of %d sound events fired; not heard this time:%s\n", heard.size(), int(NUM_SOUND_EVENTS),
           unheard.empty() ? " none" : unheard.c_str());
    EXPECT_TRUE(missing.empty()) << "never fired:" << missing;
}

} // namespace
