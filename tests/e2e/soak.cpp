// Random play for a while (GD_SOAK_SECONDS, short by default; tests/e2e/soak.sh runs ten minutes): movement keys,
// mouse look, clicks, the wheel, the spell keys, Ctrl with clicks, trips through the game menu, its screens and
// the cheat menu, saves, and now and then back to the main menu and into a world again, with creatures spawning.
// The game must not crash nor log an error, every menu must answer, and its resident memory must stay flat once
// the first minute is over.
#include <fstream>
#include <random>

#include "tests/e2e/playRig.h"

namespace
{

using namespace play_test;

int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && v[0] ? atoi(v) : fallback;
}

// The resident memory of a process in kB, -1 when it is gone.
long rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

struct Soak
{
    Road &road;
    std::mt19937 rnd;
    std::string failure; // the first menu that did not answer
    bool saved = false;
    std::map<std::string, int> trips;

    int pick(int n) { return int(rnd() % unsigned(n)); }
    int between(int lo, int hi) { return lo + pick(hi - lo + 1); }
    void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    bool fail(const std::string &what)
    {
        if (failure.empty())
        {
            failure = what + " (at " + std::to_string(int(road.game.seconds_since_start())) + " s)";
            Image now;
            if (capture(road.win, now))
                keep_picture(now, "soak_failure");
        }
        return false;
    }
    bool lit_or_fail(const Box &b, const char *what) { return road.point_lit(b) || fail(what); }
    bool press_or_fail(const Box &b, const char *what) { return road.press(b) || fail(what); }

    // Back to play from the game menu, the pointer at the centre so the view does not turn.
    bool resume()
    {
        if (!press_or_fail(column_button(MENU_RESUME), "Resume"))
            return false;
        point_at(road.win, road.img.w / 2, road.img.h / 2);
        return true;
    }

    // From the universe map into a random world's icon.
    bool into_a_world()
    {
        if (!road.wait_map())
            return fail("universe map");
        const std::vector<Icon> icons = find_icons(road.img);
        const Icon &i = icons[size_t(pick(int(icons.size())))];
        return road.enter_world_at(i.cx, i.cy) || fail("entering a world");
    }

    // A new game in slot 1 (over the saved one after the note) or the saved one loaded, into a world.
    bool from_main_menu()
    {
        saved = file_exists(saves_dir(road.game) + "/1/info");
        if (saved && pick(2))
        {
            trips["load"]++;
            return press_or_fail(column_button(MAIN_LOAD), "Load") && press_or_fail(slot_button(1), "load slot") &&
                   into_a_world();
        }
        trips["new game"]++;
        if (!press_or_fail(column_button(MAIN_NEW_GAME), "New game") || !press_or_fail(slot_button(1), "new slot"))
            return false;
        if (saved && !press_or_fail(overwrite_button(), "Overwrite"))
            return false;
        return into_a_world();
    }

    // Esc from play opens the game menu. A world entered meanwhile (a portal flown through or cast at a moment
    // before) takes the game out of play with the key unread: then, and only then, Esc is pressed again.
    bool open_game_menu()
    {
        for (int k = 0; k < 3; k++)
        {
            const int worlds = count_of(road.game.text(), "generated world in ");
            if (sh("xdotool key Escape") != 0)
                return false;
            if (road.point_lit(column_button(MENU_RESUME), "", 180, 4))
                return true;
            if (count_of(road.game.text(), "generated world in ") == worlds)
                break;
        }
        // What the window showed instead, for the failure's report.
        if (road.img.w)
            keep_picture(road.img, "soak_no_game_menu");
        return fail("game menu");
    }

    bool menu_trip()
    {
        if (!road.settle() || !open_game_menu())
            return false;
        switch (pick(6))
        {
        case 0: trips["resume"]++; return resume();
        case 1:
            trips["options"]++;
            return press_or_fail(column_button(MENU_OPTIONS), "Options") &&
                   press_or_fail(options_back(), "Options' Back") && resume();
        case 2:
            trips["controls"]++;
            return press_or_fail(column_button(MENU_CONTROLS), "Controls") &&
                   press_or_fail(controls_back(), "Controls' Back") && resume();
        case 3:
        case 4:
            trips["save"]++;
            if (!press_or_fail(column_button(MENU_SAVE), "Save") || !press_or_fail(slot_button(1), "save slot"))
                return false;
            if (!wait_until(120, [&] { return file_exists(saves_dir(road.game) + "/1/info"); }))
                return fail("saved game on disk");
            saved = true;
            return resume();
        default:
            trips["main menu"]++;
            return press_or_fail(column_button(MENU_MAIN_MENU), "Main menu") &&
                   lit_or_fail(column_button(MAIN_NEW_GAME), "main menu") && from_main_menu();
        }
    }

    bool cheat_trip()
    {
        trips["cheats"]++;
        if (!road.settle() || !road.chord("ctrl", "F12") || !lit_or_fail(cheat_button(5), "cheat menu"))
            return false;
        // Fill mana or all spells, then Resume.
        if (!press_or_fail(cheat_button(pick(2) ? 1 : 3), "a cheat"))
            return false;
        if (!press_or_fail(cheat_button(5), "cheats' Resume"))
            return false;
        point_at(road.win, road.img.w / 2, road.img.h / 2);
        return true;
    }

    // One random thing a player does in play.
    bool play_action()
    {
        const std::string &win = road.win;
        const int w = road.img.w, h = road.img.h;
        static const char *const moves[] = {"w", "a", "s", "d", "space", "x", "Up", "Down", "Left", "Right"};
        const int r = pick(100);
        if (r < 30)
        {
            const std::string k = moves[pick(10)];
            const bool turbo = pick(4) == 0;
            sh(std::string("xdotool ") + (turbo ? "keydown shift " : "") + "keydown " + k);
            pause_ms(between(150, 1500));
            sh("xdotool keyup " + k + (turbo ? " keyup shift" : ""));
        }
        else if (r < 48)
            // A little more often down than up, so the view keeps finding land to cast at.
            point_at(win, w / 2 + between(-w / 6, w / 6), h / 2 + between(-h / 12, h / 8));
        else if (r < 66)
            sh("xdotool click 1");
        else if (r < 72)
            sh("xdotool click 3");
        else if (r < 80)
            sh(std::string("xdotool click ") + (pick(2) ? "4" : "5"));
        else if (r < 86)
            sh("xdotool key " + std::to_string(between(1, 9)));
        else if (r < 92)
        {
            // Ctrl held (the spell grid) with a click or two somewhere on it.
            sh("xdotool keydown ctrl");
            pause_ms(between(200, 600));
            for (int k = pick(3); k > 0; k--)
                click_at(win, between(w / 8, w * 7 / 8), between(h / 8, h * 7 / 8));
            pause_ms(between(100, 500));
            sh("xdotool keyup ctrl");
            point_at(win, w / 2, h / 2);
        }
        else if (r < 93)
        {
            trips["new world key"]++;
            const int worlds = count_of(road.game.text(), "generated world in ");
            if (!road.chord("ctrl", "g") ||
                !wait_until(240, [&] { return count_of(road.game.text(), "generated world in ") > worlds; }) ||
                !road.settle())
                return fail("Ctrl-G's new world");
        }
        else if (r < 96)
            return menu_trip();
        else
            return cheat_trip();
        pause_ms(between(20, 250));
        return true;
    }
};

// Memory figures over the run: the samples after the first minute must not grow.
struct Samples
{
    std::vector<std::pair<double, long>> at; // seconds since start, kB

    long max_in(double from, double to) const
    {
        long m = -1;
        for (auto &s : at)
            if (s.first >= from && s.first <= to)
                m = std::max(m, s.second);
        return m;
    }
    // kB per minute of a least-squares line through the samples from `from` on.
    double slope_after(double from) const
    {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (auto &s : at)
            if (s.first >= from)
            {
                const double x = s.first / 60., y = double(s.second);
                n++, sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
        const double d = n * sxx - sx * sx;
        return n >= 3 && d > 0 ? (n * sxy - sx * sy) / d : 0.;
    }
};

TEST(PlaySoak, RandomPlayWithCreaturesKeepsRunningWithoutErrorsAndMemoryFlat)
{
    const int seconds = env_int("GD_SOAK_SECONDS", 30);
    const unsigned seed = unsigned(env_int("GD_SOAK_SEED", int(time(nullptr) & 0x7fffffff)));
    printf("[ soak ] %d s of random play, seed %u (GD_SOAK_SEED repeats it)\n", seconds, seed);
    Game game;
    game.env = {"XDG_DATA_HOME=" + game.root + "/data"};
    mkdir((game.root + "/data").c_str(), 0755);
    Road road{game, "", Image()};
    ASSERT_TRUE(road.start(true)) << game.text();
    Soak soak{road, std::mt19937(seed), "", false, {}};
    const Clock::time_point begin = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };

    // Into a world with unlimited mana, so the spells go on being cast.
    ASSERT_TRUE(road.press(column_button(MAIN_NEW_GAME)));
    ASSERT_TRUE(road.press(slot_button(1)));
    ASSERT_TRUE(soak.into_a_world()) << soak.failure << "\n" << game.text();
    ASSERT_TRUE(road.chord("ctrl", "n"));

    Samples mem;
    double next_sample = 0;
    int actions = 0;
    bool alive = true;
    while (elapsed() < seconds && soak.failure.empty())
    {
        if (elapsed() >= next_sample)
        {
            const long kb = rss_kb(game.pid);
            if (game.status >= 0 || game.reap(WNOHANG) || kb < 0)
            {
                alive = false;
                break;
            }
            mem.at.push_back({elapsed(), kb});
            next_sample += 5;
        }
        soak.play_action();
        actions++;
    }
    printf("[ soak ] %d actions in %.0f s;", actions, elapsed());
    for (auto &t : soak.trips)
        printf(" %s %d,", t.first.c_str(), t.second);
    printf("\n");
    ASSERT_TRUE(alive) << "the game ended during play\n" << game.text();
    EXPECT_TRUE(soak.failure.empty()) << "no answer from: " << soak.failure << "\n" << game.text().substr(0, 20000);

    // The memory: at the start, after the first minute, its peak and at the end.
    if (!mem.at.empty())
    {
        const long first = mem.at.front().second, last = mem.at.back().second;
        const long minute = mem.max_in(50, 70), peak = mem.max_in(0, 1e9);
        printf("[ figures ] resident memory: %ld MB at the start, ", first >> 10);
        if (minute >= 0)
            printf("%ld MB after a minute, ", minute >> 10);
        printf("%ld MB at the end, peak %ld MB, %.1f MB/min after the first minute (%zu samples)\n", last >> 10,
               peak >> 10, mem.slope_after(60) / 1024., mem.at.size());
        // Flat once the first minute is over: the last minute's peak stays within 5 % (at least 48 MB) of the peak
        // of the second minute, and the trend over all the later samples is under 3 MB a minute.
        if (seconds >= 240)
        {
            const long second_minute = mem.max_in(60, 120), last_minute = mem.max_in(seconds - 60, 1e9);
            EXPECT_LE(last_minute, second_minute + std::max(second_minute / 20, 48L << 10))
                << "second minute " << (second_minute >> 10) << " MB, last minute " << (last_minute >> 10) << " MB";
            EXPECT_LT(mem.slope_after(60), 3. * 1024.);
        }
    }

    // Quit from the game menu (or the main menu the run may have ended in): exit 0, no error on the way. Each
    // look for Quit is judged once the game has read all input before it, so Esc (which opens the game menu from
    // play and leaves a screen for the one before it) is pressed only while the screen shown has no Quit.
    // A screen the run ended on may hold its Back button where the menus hold Quit (the slot screens, Credits):
    // that click leads back one screen, and Quit is looked for again.
    const Box quit = column_button(MENU_QUIT);
    bool quit_shown = false, closing = false;
    for (int k = 0; k < 6 && !closing; k++)
    {
        quit_shown = road.point_lit(quit, "", 180, 2);
        if (!quit_shown)
        {
            sh("xdotool key Escape");
            continue;
        }
        auto [qx, qy] = centre_of(road.img, quit);
        click_at(road.win, qx, qy);
        closing = game.wait_for("closing...", 120);
    }
    if (!closing)
        keep_picture(road.img, "soak_no_quit");
    EXPECT_TRUE(quit_shown) << "no menu with Quit at the end";
    EXPECT_TRUE(closing) << "Quit did not end the game";
    EXPECT_EQ(game.wait_exit(180), 0) << game.text();
    const std::string text = game.text();
    expect_in_order(text, {"closing...", "closed all systems"});
    for (const char *bad : {"ERROR", "runtime error", "AddressSanitizer", "error:", "failed"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text.substr(0, 20000);
    const auto events = logged_sound_events(text);
    printf("[ soak ] %zu sound events heard:", events.size());
    for (auto &e : events)
        printf(" %s %d,", e.first.c_str(), e.second);
    printf("\n");
}

} // namespace
