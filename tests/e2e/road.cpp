// The game played by mouse under Xvfb, as a player would: from the main menu over the flying world through a new
// game, the universe map and a world to play, a spell, the game menu, a save and back, then a new start that loads
// the saved game. Each step waits for what it causes: a lit button under the pointer, the map, the loading bar,
// log lines and files.
#include "gameobj/spellsLayout.h"
#include "tests/e2e/playRig.h"

extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

namespace
{

using namespace play_test;

// Bright (near white) pixels inside a box: a slot's name in the normal text colour; an empty slot's "(empty)"
// is drawn dimmed when loading.
int bright_pixels(const Image &img, const Box &b)
{
    int x0, y0, x1, y1, n = 0;
    to_pixels(img, b.x0, b.y0, x0, y0);
    to_pixels(img, b.x1, b.y1, x1, y1);
    for (int y = std::max(y0, 0); y < std::min(y1, img.h); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, img.w); x++)
        {
            const unsigned char *p = img.at(x, y);
            n += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    return n;
}

// The mean difference of two pictures inside a menu box.
double box_diff(const Image &a, const Image &b, const Box &box)
{
    int x0, y0, x1, y1;
    to_pixels(a, box.x0, box.y0, x0, y0);
    to_pixels(a, box.x1, box.y1, x1, y1);
    return mean_diff(a, b, x0, y0, x1, y1);
}

// The mean difference of two icons of the spells interface (their middles, clear of frames and the L and R marks):
// a grid cell and a button slot are drawn at the same size.
double icon_diff(const Image &a, vec4f ra, const Image &b, vec4f rb)
{
    const int w = int(ra.z() - ra.x()), h = int(ra.w() - ra.y()), ix = w / 4, iy = h / 4;
    double sum = 0;
    long n = 0;
    for (int y = iy; y < h - iy; y++)
        for (int x = ix; x < w - ix; x++, n++)
        {
            const int ax = int(ra.x()) + x, ay = int(ra.y()) + y, bx = int(rb.x()) + x, by = int(rb.y()) + y;
            if (!a.inside(ax, ay) || !b.inside(bx, by))
                return 255.;
            for (int c = 0; c < 3; c++)
                sum += std::abs(int(a.at(ax, ay)[c]) - int(b.at(bx, by)[c]));
        }
    return n ? sum / double(n * 3) : 255.;
}

// Which of the grid's first three cells (the new game's spells) shows the icon nearest to the left button's.
int left_button_spell(const Image &slots, const Image &grid, const gom::SpellsLayout &l)
{
    int best = -1;
    double best_diff = 1e9;
    for (int x = 0; x < 3; x++)
    {
        const double d = icon_diff(slots, l.slot[0], grid, gom::spell_cell_rect(l, x, 0));
        printf("[ figures ] left button against grid cell %d: %.1f\n", x, d);
        if (d < best_diff)
            best = x, best_diff = d;
    }
    return best;
}

// Every file of the game's settings store, one after the other.
std::string settings_text(const Game &g)
{
    return run_output("find '" + g.settings_dir() + "' -type f -exec cat {} + 2>/dev/null");
}

// The change a spell makes around the aim against the change over the far part of the view.
struct Change
{
    double near, far;
};
Change change_at_aim(const Image &before, const Image &after)
{
    return {mean_diff(before, after, aim_box(before)), mean_diff(before, after, far_box(before))};
}

// Where a needle is found in the text from a place on, or npos.
size_t find_from(const std::string &text, size_t from, const std::string &needle)
{
    return from <= text.size() ? text.find(needle, from) : std::string::npos;
}

TEST(PlayRoad, NewGameWorldSpellSaveQuitThenLoadByMouse)
{
    Game game;
    game.env = {"XDG_DATA_HOME=" + game.root + "/data"};
    mkdir((game.root + "/data").c_str(), 0755);
    Road road{game, "", Image()};
    ASSERT_TRUE(road.start()) << game.text();
    Image &img = road.img;
    const std::string &win = road.win;

    // The main menu over the flying world: a button lights up under the pointer, its neighbour does not.
    ASSERT_TRUE(world_shown(img));
    ASSERT_FALSE(button_lit(img, column_button(MAIN_NEW_GAME)));
    ASSERT_TRUE(road.point_lit(column_button(MAIN_NEW_GAME), "road_01_main_menu_hover"));
    // The flying camera may be turned to the sky just then: the land comes back under the lit button.
    EXPECT_TRUE(wait_for_picture(win, img, 120, [](const Image &i) {
        return world_shown(i) && button_lit(i, column_button(MAIN_NEW_GAME));
    }));
    EXPECT_FALSE(button_lit(img, column_button(MAIN_LOAD)));
    // The pointer moves on: the first button goes dark again, the next one lights.
    ASSERT_TRUE(road.point_lit(column_button(MAIN_LOAD)));
    EXPECT_FALSE(button_lit(img, column_button(MAIN_NEW_GAME)));

    road.step("new game");
    // New game -> the slots -> slot 1 -> the universe map.
    ASSERT_TRUE(road.press(column_button(MAIN_NEW_GAME)));
    ASSERT_TRUE(road.press(slot_button(1), "road_02_new_game_slots")) << "no slot screen";
    ASSERT_TRUE(game.wait_for("generated universe in ", 180)) << game.text();
    ASSERT_TRUE(road.wait_map("road_03_universe_map")) << find_icons(img).size() << " icons";
    const std::vector<Icon> icons = find_icons(img);

    road.step("universe map");
    // A world icon other than the home world's grows under the pointer; a click on it opens the enter screen.
    const Icon *pick = nullptr;
    for (const Icon &i : icons)
        if (!ringed(img, i) && (!pick || i.w * i.h > pick->w * pick->h))
            pick = &i;
    ASSERT_NE(pick, nullptr);
    const Icon picked = *pick;
    ASSERT_TRUE(point_at(win, picked.cx, picked.cy));
    ASSERT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) {
        const std::vector<Icon> found = find_icons(i);
        const Icon *now = icon_at(found, picked.cx, picked.cy);
        return now && now->w >= picked.w + std::max(2, picked.w / 8);
    })) << "the icon under the pointer did not grow";
    ASSERT_EQ(sh("xdotool click 1"), 0);
    ASSERT_TRUE(road.point_lit(enter_button(), "road_04_enter_world")) << "no enter screen";

    road.step("enter world");
    // Enter -> the loading screen -> play.
    const int worlds_before = count_of(game.text(), "generated world in ");
    ASSERT_EQ(sh("xdotool click 1"), 0);
    // Play turns the view by the pointer's offset from the centre: it waits there, so play starts looking ahead.
    ASSERT_TRUE(point_at(win, img.w / 2, img.h / 2));
    EXPECT_TRUE(wait_for_picture(win, img, 120, progress_bar_shown, "road_05_loading")) << "no loading bar seen";
    ASSERT_TRUE(wait_until(240, [&] { return count_of(game.text(), "generated world in ") > worlds_before; }))
        << game.text();
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(wait_for_picture(win, img, 120, [](const Image &i) { return world_shown(i) && !progress_bar_shown(i); },
                                 "road_06_play"));
    // No creature comes to shake the view while pictures are judged (Ctrl-M stops their spawning).
    ASSERT_TRUE(road.chord("ctrl", "m"));
    ASSERT_TRUE(road.settle());

    road.step("spell grid");
    // Ctrl held: the spell grid covers the middle of the view. A click on the new game's third spell (Pit) puts
    // it on the left button; let go, the grid is gone and the left button shows the clicked cell's icon, where it
    // showed the first's (Water source). A pit is cast next: it changes the land at the aim only, where a spring's
    // water spreads over the view and a hill lifts the player standing near it.
    {
        Image before;
        ASSERT_TRUE(capture(win, before));
        const gom::SpellsLayout layout = gom::spells_layout(before.w, before.h);
        auto band = [&](const Image &i) { return mean_diff(before, i, i.w / 8, i.h * 2 / 5, i.w * 7 / 8, i.h * 3 / 5); };
        ASSERT_EQ(sh("xdotool keydown ctrl"), 0);
        // The panel is dark: over a dark land at dusk it stands out less than over daylight.
        EXPECT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) { return band(i) >= 9.; }, "road_07_spell_grid"))
            << band(img);
        const double shown = band(img);
        const Image grid = img;
        EXPECT_EQ(left_button_spell(before, grid, layout), 0);
        const vec4f pit = gom::spell_cell_rect(layout, 2, 0);
        ASSERT_TRUE(click_at(win, int(0.5f * (pit.x() + pit.z())), int(0.5f * (pit.y() + pit.w()))));
        ASSERT_TRUE(road.wait_updates(2));
        // Back to the centre before Ctrl is let go, so play does not turn the view by the pointer's offset.
        ASSERT_TRUE(point_at(win, img.w / 2, img.h / 2));
        ASSERT_TRUE(road.wait_updates(2));
        ASSERT_EQ(sh("xdotool keyup ctrl"), 0);
        // Let go: the grid leaves the band as it came (the land under it may have moved on meanwhile).
        auto gone = [&](const Image &i) { return mean_diff(grid, i, i.w / 8, i.h * 2 / 5, i.w * 7 / 8, i.h * 3 / 5); };
        EXPECT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) { return gone(i) >= 0.6 * shown; }))
            << gone(img) << " vs " << shown;
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(capture(win, img, "road_08_pit_on_the_left_button"));
        EXPECT_EQ(left_button_spell(img, grid, layout), 2);
    }

    road.step("play");
    // A left click casts the left button's spell (now Pit) at the land the view aims at, lit, open and dry land
    // where a change of its shape shows: the spell's light and then the land there change, and the land keeps
    // the change while the rest of the view stays much as it was. The game says so too: with its sound events
    // logged (Ctrl-F3), the cast, the missile's hit and then land moving.
    {
        ASSERT_TRUE(road.chord("ctrl", "F3"));
        ASSERT_TRUE(road.look_down(240, true)) << "the view does not turn down to the land";
        ASSERT_TRUE(road.aim_at_land()) << "the view does not turn to lit, open, dry land";
        Image before;
        ASSERT_TRUE(capture(win, before, "road_09_spell_aim"));
        const size_t log_from = game.text().size();
        ASSERT_EQ(sh("xdotool click 1"), 0);
        Change c{};
        EXPECT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) {
            c = change_at_aim(before, i);
            return c.near >= 6. && c.near >= 3. * c.far;
        }, "road_09_spell_cast")) << "near " << c.near << ", far " << c.far;
        EXPECT_TRUE(wait_until(120, [&] {
            const std::string t = game.text();
            const size_t cast = find_from(t, log_from, "sound event 'generic_cast'");
            const size_t hit = cast == std::string::npos ? cast : find_from(t, cast, "sound event 'spell_discharge'");
            return hit != std::string::npos && find_from(t, hit, "sound event 'land_moving'") != std::string::npos;
        })) << "no cast, hit and moving land logged after the click:\n" << game.text().substr(log_from);
        // Three seconds of the game later the spell's light is gone and the pit is still there.
        ASSERT_TRUE(road.wait_updates(60));
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(capture(win, img, "road_09_spell_after"));
        c = change_at_aim(before, img);
        printf("[ figures ] the view's change at the aim %.1f, elsewhere %.1f\n", c.near, c.far);
        EXPECT_TRUE(c.near >= 6. && c.near >= 3. * c.far) << "the land change did not stay: near " << c.near << ", far " << c.far;
        ASSERT_TRUE(road.chord("ctrl", "F3"));
    }

    road.step("game menu");
    // Esc -> the game menu over the world -> Save -> slot 1 (the game's own slot) -> saved, back in the game menu.
    ASSERT_EQ(sh("xdotool key Escape"), 0);
    ASSERT_TRUE(road.point_lit(column_button(MENU_RESUME), "road_10_game_menu")) << "no game menu";
    ASSERT_TRUE(road.press(column_button(MENU_SAVE)));
    ASSERT_TRUE(road.press(slot_button(1), "road_11_save_slots"));
    EXPECT_TRUE(wait_until(120, [&] {
        return file_exists(saves_dir(game) + "/1/info") && file_exists(saves_dir(game) + "/1/uni");
    })) << game.text();
    ASSERT_TRUE(road.point_lit(column_button(MENU_RESUME))) << "not back in the game menu after the save";
    EXPECT_TRUE(starts_with_version(saves_dir(game) + "/1/info", 2));
    EXPECT_TRUE(starts_with_version(saves_dir(game) + "/1/uni", 1));
    EXPECT_EQ(game.text().find("ERROR"), std::string::npos) << game.text();
    EXPECT_EQ(game.text().find("Can't"), std::string::npos) << game.text();

    road.step("saved");
    // Main menu -> its world again -> Quit: exit 0, every system closed.
    const int worlds_menu = count_of(game.text(), "generated world in ");
    ASSERT_TRUE(road.press(column_button(MENU_MAIN_MENU)));
    ASSERT_TRUE(wait_until(240, [&] { return count_of(game.text(), "generated world in ") > worlds_menu; }));
    ASSERT_TRUE(road.point_lit(column_button(MAIN_QUIT), "road_12_main_menu_again"));
    ASSERT_EQ(sh("xdotool click 1"), 0);
    EXPECT_EQ(game.wait_exit(120), 0) << game.text();
    std::string text = game.text();
    expect_in_order(text, {"closing...", "closed all systems"});
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;

    road.step("quit");
    // A new start with the same folders. Controls: a click on Forward's key box, then the I key: the box shows
    // it and the settings store keeps it ("#73").
    game.status = -1;
    road.img = Image();
    ASSERT_TRUE(road.start()) << game.text();
    road.step("second start");
    ASSERT_TRUE(road.press(column_button(MAIN_CONTROLS)));
    const Box forward = controls_key_box(0);
    ASSERT_TRUE(road.point_lit(controls_back())) << "no controls screen";
    {
        Image before;
        ASSERT_TRUE(capture(win, before));
        auto [fx, fy] = centre_of(img, forward);
        ASSERT_TRUE(click_at(win, fx, fy));
        // Armed, the box reads "Press a key..."; then it names the new key.
        ASSERT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) { return box_diff(before, i, forward) >= 4.; },
                                     "road_13_controls_armed"));
        Image armed = img;
        ASSERT_EQ(sh("xdotool key i"), 0);
        EXPECT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) { return box_diff(armed, i, forward) >= 4.; },
                                     "road_14_controls_rebound"));
        EXPECT_TRUE(wait_until(120, [&] { return settings_text(game).find("#73") != std::string::npos; }))
            << settings_text(game);
    }
    ASSERT_TRUE(road.press(controls_back()));

    // Load -> slot 1 shows the saved game's name (an empty slot's text is dimmed) -> the same universe (every
    // world icon where it was, in its colours) -> its world entered again.
    ASSERT_TRUE(road.press(column_button(MAIN_LOAD)));
    ASSERT_TRUE(road.point_lit(slot_button(1), "road_15_load_slots")) << "no load screen";
    EXPECT_GT(bright_pixels(img, slot_button(1)), 10);
    EXPECT_EQ(bright_pixels(img, slot_button(2)), 0);
    ASSERT_EQ(sh("xdotool click 1"), 0);
    ASSERT_TRUE(road.wait_map("road_16_loaded_universe"));
    const std::vector<Icon> again = find_icons(img);
    ASSERT_EQ(again.size(), icons.size());
    for (size_t k = 0; k < icons.size(); k++)
    {
        EXPECT_LE(std::abs(again[k].cx - icons[k].cx), 2) << k;
        EXPECT_LE(std::abs(again[k].cy - icons[k].cy), 2) << k;
        EXPECT_LE(std::abs(again[k].r - icons[k].r) + std::abs(again[k].g - icons[k].g) + std::abs(again[k].b - icons[k].b), 24)
            << k;
    }
    road.step("loaded universe");
    ASSERT_TRUE(road.enter_world_at(picked.cx, picked.cy));
    ASSERT_TRUE(road.chord("ctrl", "m"));
    ASSERT_TRUE(road.settle());

    road.step("fly");
    // W no longer flies forward; I does (with the land in view, which moves past as the player flies).
    {
        ASSERT_TRUE(road.look_down()) << "the view does not turn down to the land";
        ASSERT_TRUE(road.settle());
        Image before;
        ASSERT_TRUE(capture(win, before));
        ASSERT_EQ(sh("xdotool keydown w"), 0);
        ASSERT_TRUE(road.wait_updates(6));
        ASSERT_EQ(sh("xdotool keyup w"), 0);
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(capture(win, img));
        const double still = block_diff(before, img);
        ASSERT_TRUE(capture(win, before));
        ASSERT_EQ(sh("xdotool keydown i"), 0);
        double moved = 0;
        EXPECT_TRUE(wait_for_picture(win, img, 120, [&](const Image &i) {
            moved = block_diff(before, i);
            return moved >= std::max(3., 10. * still);
        }, "road_17_flying")) << "held I: " << moved << ", held W: " << still;
        ASSERT_EQ(sh("xdotool keyup i"), 0);
        printf("[ figures ] view change holding the unbound W %.1f, holding I %.1f\n", still, moved);
    }
    kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait_exit(120), 0) << game.text();
    const std::string end = game.text();
    EXPECT_EQ(end.find("ERROR"), std::string::npos) << end;
}

} // namespace
