// The play rig: the game's window read back as pictures, the pointer placed by the menus' layout, the keyboard
// held and released across the game's updates, the marks the screens leave in a picture (a lit button, the
// universe map's world icons, the loading bar), and the game's own counts of updates run and frames presented,
// by which every step waits until the game has read what was sent and drawn the outcome.
#pragma once

#include "tests/host/gameRig.h"
#include "tests/host/windowPicture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace play_test
{

using namespace host_test;

// The window's pictures, read straight from the X server, and the waits for them.
using host_picture::capture;
using host_picture::colour_count;
using host_picture::Image;
using host_picture::keep_picture;
using host_picture::wait_for_picture;
using host_picture::progress_bar_shown;
using host_picture::world_shown;

// The mean difference per channel of two pictures inside a box (clipped to both).
inline double mean_diff(const Image &a, const Image &b, int x0, int y0, int x1, int y1)
{
    if (a.w != b.w || a.h != b.h)
        return 255.;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, a.w), y1 = std::min(y1, a.h);
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++)
            for (int c = 0; c < 3; c++)
                sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
    return n ? sum / double(n * 3) : 0.;
}

// The mean difference of two pictures' block averages (blocks of a twentieth of the height), over the upper
// three quarters (clear of the spell bar): the view moved, or only its water and sky.
inline double block_diff(const Image &a, const Image &b)
{
    if (a.w != b.w || a.h != b.h || a.h < 20)
        return 255.;
    const int bs = a.h / 20;
    double sum = 0;
    long n = 0;
    for (int by = 0; by + bs <= a.h * 3 / 4; by += bs)
        for (int bx = 0; bx + bs <= a.w; bx += bs, n++)
            for (int c = 0; c < 3; c++)
            {
                long sa = 0, sb = 0;
                for (int y = by; y < by + bs; y++)
                    for (int x = bx; x < bx + bs; x++)
                        sa += a.at(x, y)[c], sb += b.at(x, y)[c];
                sum += std::abs(double(sa - sb)) / double(bs * bs);
            }
    return n ? sum / double(n * 3) : 0.;
}

/* ---------------- the menus' layout ---------------- */

// The menus lay out in units of a thousandth of the window's height around its centre.
struct Box
{
    float x0, y0, x1, y1;
};

inline void to_pixels(const Image &img, float ux, float uy, int &px, int &py)
{
    const float s = 0.001f * float(img.h);
    px = int(lroundf(0.5f * float(img.w) + ux * s));
    py = int(lroundf(0.5f * float(img.h) + uy * s));
}

// The centre of a box in window pixels.
inline std::pair<int, int> centre_of(const Image &img, const Box &b)
{
    int x, y;
    to_pixels(img, 0.5f * (b.x0 + b.x1), 0.5f * (b.y0 + b.y1), x, y);
    return {x, y};
}

// A button under the pointer lights up in a mid blue (its fill over the dark panel); the sky's blues are
// lighter and more saturated.
inline bool lit(const unsigned char *p)
{
    return std::abs(p[0] - 68) <= 14 && std::abs(p[1] - 101) <= 14 && std::abs(p[2] - 154) <= 14;
}

// Most of a small patch inside the button, clear of its label, shows the lit colour: near either end, at mid
// height or just under the top edge, as a long label or the developer log's lines may cover some of them.
inline bool button_lit(const Image &img, const Box &b)
{
    for (float fy : {0.5f, 0.15f})
        for (float fx : {0.125f, 0.875f})
        {
            int px, py;
            to_pixels(img, b.x0 + fx * (b.x1 - b.x0), b.y0 + fy * (b.y1 - b.y0), px, py);
            int n = 0, all = 0;
            for (int y = py - 1; y <= py + 1; y++)
                for (int x = px - 1; x <= px + 1; x++)
                    if (img.inside(x, y))
                        all++, n += lit(img.at(x, y));
            if (all > 0 && n * 4 >= all * 3)
                return true;
        }
    return false;
}

// The column of buttons under a title of the main and game menus (six buttons, top to bottom).
inline Box column_button(int i, int n = 6)
{
    const float bh = 64.f, gap = 18.f, w = 220.f;
    const float top = -0.5f * (n * bh + (n - 1) * gap) + 70.f;
    const float y = top + float(i) * (bh + gap);
    return {-w, y, w, y + bh};
}
// The slot screen's slots 1 .. 5 and its way back.
inline Box slot_button(int slot)
{
    const float y = -220.f + float(slot - 1) * 84.f;
    return {-420.f, y, 420.f, y + 66.f};
}
inline Box slots_back() { return {-160.f, 260.f, 160.f, 324.f}; }
inline Box enter_button() { return {-360.f, 60.f, -20.f, 130.f}; }
inline Box universe_main_menu_button() { return {-160.f, 420.f, 160.f, 480.f}; }
inline Box overwrite_button() { return {-400.f, 80.f, -20.f, 150.f}; }
// The controls screen: one row per binding, its key box on the right; the way back under them.
inline Box controls_key_box(int row)
{
    const float y = -345.f + float(row) * 52.f;
    return {20.f, y + 3.f, 440.f, y + 45.f};
}
inline Box controls_back() { return {-160.f, 300.f, 160.f, 364.f}; }
inline Box options_back() { return {-160.f, 270.f, 160.f, 334.f}; }
inline Box credits_back() { return {-160.f, 250.f, 160.f, 314.f}; }
// The cheat menu's column of six buttons (Unlimited mana, Fill mana, Monster spawning, All spells, Remove
// monsters, Resume).
inline Box cheat_button(int i)
{
    const float bh = 60.f, gap = 14.f, w = 240.f, top = -0.5f * (6 * bh + 5 * gap) + 60.f;
    const float y = top + float(i) * (bh + gap);
    return {-w, y, w, y + bh};
}

enum
{
    MAIN_NEW_GAME,
    MAIN_LOAD,
    MAIN_CONTROLS,
    MAIN_OPTIONS,
    MAIN_CREDITS,
    MAIN_QUIT
};
enum
{
    MENU_RESUME,
    MENU_SAVE,
    MENU_CONTROLS,
    MENU_OPTIONS,
    MENU_MAIN_MENU,
    MENU_QUIT
};

/* ---------------- the universe map ---------------- */

// The map's background: a deep, nearly uniform blue.
inline bool map_background(const unsigned char *p) { return p[0] < 30 && p[1] < 45 && p[2] >= 30 && p[2] < 90; }
inline bool map_shown(const Image &img)
{
    long n = 0;
    for (int y = 0; y < img.h; y += 2)
        for (int x = 0; x < img.w; x += 2)
            n += map_background(img.at(x, y));
    return n * 4 * 10 >= long(img.w) * img.h * 6; // six tenths of the window
}

struct Icon
{
    int cx, cy, w, h;
    int r, g, b; // the mean colour of its fill
};

// The filled discs of the world icons (the warm light fill inside each icon's rim) between the map's title and
// its hint line; thin links, text and the home world's ring are not discs.
inline std::vector<Icon> find_icons(const Image &img)
{
    auto fill = [](const unsigned char *p) { return p[0] > 120 && p[1] > 100 && p[0] - p[2] > 15; };
    int top, bottom, dummy;
    to_pixels(img, 0, -390.f, dummy, top);
    to_pixels(img, 0, 340.f, dummy, bottom);
    std::vector<int> mark(size_t(img.w) * size_t(img.h), 0);
    std::vector<Icon> out;
    std::vector<std::pair<int, int>> stack;
    for (int y = std::max(top, 0); y < std::min(bottom, img.h); y++)
        for (int x = 0; x < img.w; x++)
        {
            if (mark[size_t(y) * size_t(img.w) + size_t(x)] || !fill(img.at(x, y)))
                continue;
            int x0 = x, x1 = x, y0 = y, y1 = y;
            long n = 0, sr = 0, sg = 0, sb = 0;
            stack.assign(1, {x, y});
            mark[size_t(y) * size_t(img.w) + size_t(x)] = 1;
            while (!stack.empty())
            {
                auto [qx, qy] = stack.back();
                stack.pop_back();
                const unsigned char *p = img.at(qx, qy);
                n++, sr += p[0], sg += p[1], sb += p[2];
                x0 = std::min(x0, qx), x1 = std::max(x1, qx), y0 = std::min(y0, qy), y1 = std::max(y1, qy);
                const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (const auto &d : nb)
                {
                    const int nx = qx + d[0], ny = qy + d[1];
                    if (!img.inside(nx, ny) || ny < top || ny >= bottom)
                        continue;
                    int &m = mark[size_t(ny) * size_t(img.w) + size_t(nx)];
                    if (!m && fill(img.at(nx, ny)))
                        m = 1, stack.push_back({nx, ny});
                }
            }
            const int w = x1 - x0 + 1, h = y1 - y0 + 1;
            const double filled = double(n) / double(w * h);
            if (w >= 6 && h >= 6 && w <= 5 * h && h <= 5 * w && w * 10 <= img.w * 3 && filled >= 0.55 &&
                std::abs(w - h) * 4 <= std::max(w, h))
                out.push_back({(x0 + x1) / 2, (y0 + y1) / 2, w, h, int(sr / n), int(sg / n), int(sb / n)});
        }
    return out;
}

// The icon whose disc holds the point, or null.
inline const Icon *icon_at(const std::vector<Icon> &icons, int x, int y)
{
    for (const Icon &i : icons)
        if (std::abs(x - i.cx) * 2 <= i.w && std::abs(y - i.cy) * 2 <= i.h)
            return &i;
    return nullptr;
}

// The home world wears a gold ring around its icon.
inline bool ringed(const Image &img, const Icon &i)
{
    int gold = 0;
    const int r = std::max(i.w, i.h);
    for (int y = i.cy - r; y <= i.cy + r; y++)
        for (int x = i.cx - r; x <= i.cx + r; x++)
            if (img.inside(x, y))
            {
                const unsigned char *p = img.at(x, y);
                gold += p[0] > 200 && p[1] > 150 && p[2] < 110;
            }
    return gold >= r;
}

/* ---------------- play ---------------- */

// The daylight sky: its blue, smooth from pixel to pixel (a sea of the same blue shows its waves).
inline bool sky(const unsigned char *p) { return p[2] > 150 && p[2] - p[0] > 60; }
inline bool sky_at(const Image &img, int x, int y)
{
    if (!sky(img.at(x, y)))
        return false;
    const int d[4][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}};
    for (const auto &o : d)
        if (img.inside(x + o[0], y + o[1]))
            for (int c = 0; c < 3; c++)
                if (std::abs(int(img.at(x + o[0], y + o[1])[c]) - int(img.at(x, y)[c])) > 4)
                    return false;
    return true;
}
inline double sky_fraction(const Image &img, int y0, int y1)
{
    long n = 0, all = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, img.h); y += 2)
        for (int x = 0; x < img.w; x += 2, all++)
            n += sky_at(img, x, y);
    return all ? double(n) / double(all) : 0.;
}

/* ---------------- the aim ---------------- */

// The square around the aim (the window's centre) where a spell's change is judged, and the part of the view
// it is weighed against: the window's right fifth above the spell bar (the developer log takes the left side).
struct PixelBox
{
    int x0, y0, x1, y1;
};
inline PixelBox aim_box(const Image &i, int dx = 0)
{
    const int r = i.h / 8, cx = i.w / 2 + dx;
    return {cx - r, i.h / 2 - r, cx + r, i.h / 2 + r};
}
inline PixelBox far_box(const Image &i) { return {i.w * 4 / 5, 0, i.w, i.h * 7 / 10}; }
inline double mean_diff(const Image &a, const Image &b, const PixelBox &r) { return mean_diff(a, b, r.x0, r.y0, r.x1, r.y1); }

// Water's blue or teal (the sky's blue too; land in shade stays nearer grey); brightness as the eye weighs the
// channels.
inline bool water_or_sky(const unsigned char *p) { return p[2] - p[0] > 33 && p[2] > p[1]; }
inline double brightness(const unsigned char *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// What the view shows at the aim: the share of water or sky around it (in a square twice the aim's, as a pit
// cast by the shore fills from the lake and moves its shore), the share of deep shade and the mean brightness at
// the aim, against the brightness of the sunlit land in view (the brightest tenth of the land in the right two
// thirds, clear of the developer log: the land's own colours range from snow to ash); and, once measured, how
// much the aim and the far part change by themselves over the time a spell's change is judged in. With dx, the
// same for a place dx pixels right of the aim (the aim once the view has turned there).
struct AimView
{
    double water = 1., dark = 1., light = 0., sunlit = 0.;
    double near_drift = -1., far_drift = -1.; // -1: not measured
};
inline AimView aim_view(const Image &i, int dx = 0)
{
    AimView a;
    std::vector<double> land;
    for (int y = i.h / 8; y < i.h * 7 / 8; y += 4)
        for (int x = i.w / 3; x < i.w; x += 4)
            if (!water_or_sky(i.at(x, y)))
                land.push_back(brightness(i.at(x, y)));
    if (!land.empty())
    {
        const size_t k = land.size() * 9 / 10;
        std::nth_element(land.begin(), land.begin() + long(k), land.end());
        a.sunlit = land[k];
    }
    const PixelBox b = aim_box(i, dx);
    const int r = i.h / 4, cx = i.w / 2 + dx;
    long wn = 0, wet = 0, n = 0, dark = 0;
    double light = 0.;
    for (int y = std::max(i.h / 2 - r, 0); y < std::min(i.h / 2 + r, i.h); y += 2)
        for (int x = std::max(cx - r, 0); x < std::min(cx + r, i.w); x += 2, wn++)
            wet += water_or_sky(i.at(x, y));
    for (int y = std::max(b.y0, 0); y < std::min(b.y1, i.h); y += 2)
        for (int x = std::max(b.x0, 0); x < std::min(b.x1, i.w); x += 2, n++)
        {
            const double l = brightness(i.at(x, y));
            dark += l < 0.4 * a.sunlit, light += l;
        }
    if (wn)
        a.water = double(wet) / double(wn);
    if (n)
        a.dark = double(dark) / double(n), a.light = light / double(n);
    return a;
}
// Lit, open, dry land at the aim, where a change of the land's shape shows in its shading (a slope in deep
// shade, trees or a building's shadow hide it).
inline bool aim_fit(const AimView &a)
{
    return a.water < 0.15 && a.dark < 0.25 && a.light >= 0.6 * a.sunlit && a.light >= 40.;
}
// The aim and the far part hold still by themselves (no waves, fluids or creatures moving there), so a change
// seen after a spell is the spell's.
inline bool drift_fit(const AimView &a) { return a.near_drift >= 0. && a.near_drift <= 1.5 && a.far_drift <= 1.5; }
// How far from fit, to keep the nearest miss for the message.
inline double aim_miss(const AimView &a)
{
    return 100. * (a.water + a.dark) + std::max(0., 0.6 * a.sunlit - a.light) + std::max(0., 40. - a.light) +
           (a.near_drift < 0. ? 100. : 10. * (a.near_drift + a.far_drift));
}
inline std::string describe(const AimView &a)
{
    char t[240];
    int n = snprintf(t, sizeof(t), "water %.2f by the aim, deep shade %.2f and brightness %.0f at it (sunlit land %.0f)",
                     a.water, a.dark, a.light, a.sunlit);
    if (a.near_drift >= 0. && n > 0 && size_t(n) < sizeof(t))
        snprintf(t + n, sizeof(t) - size_t(n), ", change by itself %.1f at the aim and %.1f far off", a.near_drift,
                 a.far_drift);
    return t;
}

/* ---------------- input ---------------- */

// The pointer to a window point; a click there.
inline bool point_at(const std::string &win, int x, int y)
{
    return sh("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y)) == 0;
}
inline bool click_at(const std::string &win, int x, int y)
{
    return point_at(win, x, y) && sh("xdotool click 1") == 0;
}

// The number of times a text appears.
inline int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// The names of the sound events logged (with logging on, "sound event 'name'" each time one is asked for).
inline std::map<std::string, int> logged_sound_events(const std::string &text)
{
    std::map<std::string, int> out;
    const std::string tag = "sound event '";
    for (size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + 1))
    {
        const size_t b = p + tag.size(), e = text.find('\'', b);
        if (e != std::string::npos)
            out[text.substr(b, e - b)]++;
    }
    return out;
}

/* ---------------- the road ---------------- */

template <class Cond>
inline bool wait_until(int seconds, Cond cond)
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end)
    {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

// The window size the road is played at ("-360", "-720" or "-1024"). The developer log's lines stand over the
// left of the window in a fixed size: at 720 rows they leave the menus' buttons and the view's centre clear.
inline std::string size_switch()
{
    const char *s = getenv("GD_E2E_SIZE");
    return s && s[0] ? s : "-720";
}

// The counts the game keeps in the file GD_LOOP_COUNTS names: updates run, frames presented.
struct LoopCounts
{
    uint64_t updates = 0, frames = 0;
};
// False until the game's main loop has made the file; two reads that agree, so a half-written word is never taken.
inline bool read_loop_counts(const std::string &path, LoopCounts &c)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    uint64_t a[2], b[2];
    bool ok = false;
    for (int k = 0; k < 8 && !ok; k++)
        ok = pread(fd, a, sizeof(a), 0) == ssize_t(sizeof(a)) && pread(fd, b, sizeof(b), 0) == ssize_t(sizeof(b)) &&
             a[0] == b[0] && a[1] == b[1];
    close(fd);
    if (ok)
        c.updates = a[0], c.frames = a[1];
    return ok;
}

struct Road
{
    Game &game;
    std::string win;
    Image img;

    std::string counts_path() const { return game.root + "/loop_counts"; }
    bool alive() { return game.status < 0 && !game.reap(WNOHANG); }
    LoopCounts counts()
    {
        LoopCounts c;
        read_loop_counts(counts_path(), c);
        return c;
    }
    // Waits until the count chosen by what has grown by n from now; false when the deadline passes or the game ends.
    bool wait_count(uint64_t LoopCounts::*what, int n, int seconds)
    {
        const uint64_t goal = counts().*what + uint64_t(n);
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end && alive())
        {
            if (counts().*what >= goal)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return counts().*what >= goal;
    }
    bool wait_updates(int n, int seconds = 120) { return wait_count(&LoopCounts::updates, n, seconds); }
    bool wait_frames(int n, int seconds = 120) { return wait_count(&LoopCounts::frames, n, seconds); }
    // The game has read everything sent before this call and the window shows what came of it: two updates (the
    // first may have begun before the input arrived), then three frames (the first may have been drawn before the
    // second update, the last one is presented after the one before it has reached the X server).
    bool settle(int seconds = 120) { return wait_updates(2, seconds) && wait_frames(3, seconds); }

    // Keys held down together for n updates; false when the game does not run them.
    bool hold(const std::string &keys, int n)
    {
        std::string down, up;
        for (size_t b = 0, e; b < keys.size(); b = e + 1)
        {
            e = std::min(keys.find(' ', b), keys.size());
            down += " keydown " + keys.substr(b, e - b);
            up = " keyup " + keys.substr(b, e - b) + up;
        }
        const bool held = sh("xdotool" + down) == 0 && wait_updates(n);
        return sh("xdotool" + up) == 0 && held;
    }

    // A key held while another is pressed, each change seen by two updates: the game reads a held key's state
    // and a key's press once per update.
    bool chord(const std::string &held, const std::string &key)
    {
        bool ok = sh("xdotool keydown " + held) == 0 && wait_updates(2);
        ok = ok && sh("xdotool key " + key) == 0 && wait_updates(2);
        return sh("xdotool keyup " + held) == 0 && ok;
    }

    // Points at the button and waits until it lights up: the screen that holds it is the one shown. Each picture
    // is judged once the game has read the pointer's place and drawn after it, so a screen that is going away
    // cannot pass for the one asked for. The pointer is placed anew (a pixel to and fro) between judgements,
    // since a mode that changes meanwhile may move it away and a screen lights what a pointer motion finds.
    // tries > 0 judges that many pictures at most (is the screen there now?); else until the deadline.
    bool point_lit(const Box &b, const std::string &keep_as = "", int seconds = 180, int tries = 0)
    {
        if (img.w == 0 && !capture(win, img))
            return false;
        auto [x, y] = centre_of(img, b);
        auto end = Clock::now() + std::chrono::seconds(seconds);
        bool ok = false;
        for (int k = 0; Clock::now() < end && !ok && (tries <= 0 || k < tries); k++)
        {
            if (!point_at(win, x + (k & 1), y) || !settle(seconds))
                break;
            ok = capture(win, img) && button_lit(img, b);
        }
        if (!keep_as.empty() && img.w)
            keep_picture(img, keep_as);
        return ok;
    }
    bool press(const Box &b, const std::string &keep_as = "")
    {
        if (!point_lit(b, keep_as))
            return false;
        auto [x, y] = centre_of(img, b);
        return click_at(win, x, y);
    }
    // A line per step with the time it was reached, to see where a slow run spent its time.
    void step(const char *name) { printf("[ step ] %-28s %6.1f s\n", name, game.seconds_since_start()); fflush(stdout); }
    // Away from every button, so none is lit.
    bool point_away() { return point_at(win, 1, 1); }

    // With log_sounds, every sound event the game asks for is logged (the developer switch Ctrl-F3); its lines
    // then also stand over the window's left side.
    bool start(bool log_sounds = false)
    {
        const std::string counts_env = "GD_LOOP_COUNTS=" + counts_path();
        if (std::find(game.env.begin(), game.env.end(), counts_env) == game.env.end())
            game.env.push_back(counts_env);
        unlink(counts_path().c_str());
        game.start({size_switch()});
        if (!game.wait_for("total start-up time: ", 180))
            return false;
        win = find_window();
        if (win.empty())
            return false;
        sh("xdotool windowfocus --sync " + win + " 2>/dev/null");
        point_away();
        if (!wait_for_picture(win, img, 180, world_shown))
            return false;
        return !log_sounds || chord("ctrl", "F3");
    }

    // Play mode turns the view by the pointer's offset from the window's centre (and puts the pointer back
    // there): moves below the centre tilt the view down until the sky has left the second quarter of the view's
    // height and the aim is on the land ahead; steep, in smaller steps, until it has left the upper half but its
    // top eighth (the horizon near the window's top), so the aim is on land about ten units ahead, where a
    // spell's change fills the middle of the view and not all of it. Each move is judged once the game has read
    // it and drawn after it; a move is made again while nothing turns (the game may take one as its own
    // recentring), and when the sky does not shrink the other way is tried (the vertical axis may be inverted in
    // the settings).
    bool look_down(int seconds = 240, bool steep = false)
    {
        if (!capture(win, img))
            return false;
        auto frac = [steep](const Image &i) { return sky_fraction(i, steep ? i.h / 8 : i.h / 4, i.h / 2); };
        const int step = steep ? img.h / 10 : img.h / 5;
        auto end = Clock::now() + std::chrono::seconds(seconds);
        int dir = 1, tries = 0, moves = 0;
        double best = frac(img), last = best;
        Image now;
        while (Clock::now() < end)
        {
            if (best < 0.02)
                return true;
            if (!point_at(win, img.w / 2, img.h / 2 + dir * step) || !settle() || !capture(win, now))
                return false;
            const double f = last = frac(now);
            moves++;
            if (f < best - 0.01)
                best = f, tries = 0;
            else if (++tries >= 4)
                dir = -dir, tries = 0;
        }
        printf("[ look_down ] gave up after %d moves: sky in the upper %s %.3f at best, %.3f last\n", moves,
               steep ? "half under its top eighth" : "middle", best, last);
        if (now.w > 0)
            keep_picture(now, "look_down_gave_up");
        return false;
    }

    // Waits until the view stands still: two pictures a few updates apart alike (a turn's bank has settled).
    bool wait_still(int seconds = 120)
    {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        Image a, b;
        while (Clock::now() < end)
        {
            if (!settle() || !capture(win, a) || !wait_updates(4) || !settle() || !capture(win, b))
                return false;
            if (block_diff(a, b) < 1.)
                return true;
        }
        printf("[ wait_still ] the view did not stand still: change %.1f between the last two pictures\n", block_diff(a, b));
        if (b.w > 0)
            keep_picture(b, "wait_still_gave_up");
        return false;
    }

    // After a steep look_down: the view turns sideways until the aim is on lit, open, dry land (aim_fit) and the
    // view holds still by itself for as long as a spell's change is judged (drift_fit: 60 updates). Each turn goes
    // to the nearest place left or right of the aim that looks fit (an eighth or a quarter of the width away), or
    // past them (a pointer offset of dx pixels turns the view by about the angle that place is seen at). After a whole turn
    // without a fit aim the player flies on (about 50 units sideways, past a sea) and looks down again. Gives up
    // at the deadline, saying what the aim showed at best and keeping the last picture.
    bool aim_at_land(int seconds = 420)
    {
        constexpr int turns_per_circle = 8;
        auto end = Clock::now() + std::chrono::seconds(seconds);
        AimView best;
        int turns = 0, flights = 0;
        while (Clock::now() < end)
        {
            if (!wait_still() || !capture(win, img))
                return false;
            AimView a = aim_view(img);
            if (aim_fit(a))
            {
                Image later;
                if (!wait_updates(60) || !settle() || !capture(win, later))
                    return false;
                a.near_drift = mean_diff(img, later, aim_box(img));
                a.far_drift = mean_diff(img, later, far_box(img));
                img = std::move(later);
                if (drift_fit(a))
                {
                    printf("[ figures ] aim after %d turns and %d flights: %s\n", turns, flights, describe(a).c_str());
                    return true;
                }
            }
            if (aim_miss(a) < aim_miss(best))
                best = a;
            if (++turns % turns_per_circle == 0)
            {
                // Sideways, fast: level at any tilt of the view (forward would fly down to the water). Then down
                // onto the land or the water and up by about 8 units, the height a world is entered at: land that
                // rose on the way may have lifted the player onto its surface, and no height gained adds up.
                flights++;
                if (!hold("shift d", 60) || !hold("shift c", 40) || !hold("space", 20) || !look_down(240, true))
                    return false;
                continue;
            }
            int turn = 3 * img.w / 8;
            for (int dx : {img.w / 8, -img.w / 8, img.w / 4, -img.w / 4})
                if (aim_fit(aim_view(img, dx)))
                {
                    turn = dx;
                    break;
                }
            if (!point_at(win, img.w / 2 + turn, img.h / 2))
                return false;
        }
        printf("[ aim_at_land ] gave up after %d turns and %d flights; best aim: %s\n", turns, flights,
               describe(best).c_str());
        if (img.w > 0)
            keep_picture(img, "aim_at_land_gave_up");
        return false;
    }

    // From the universe map: the world of the icon at (x, y) entered, its world generated and played.
    bool enter_world_at(int x, int y, const std::string &keep_enter = "", const std::string &keep_loading = "")
    {
        if (!click_at(win, x, y) || !point_lit(enter_button(), keep_enter))
            return false;
        const int worlds = count_of(game.text(), "generated world in ");
        if (sh("xdotool click 1") != 0)
            return false;
        // Play turns the view by the pointer's offset from the centre: it waits there, so play starts looking
        // ahead.
        point_at(win, img.w / 2, img.h / 2);
        if (!keep_loading.empty())
            loading_seen = wait_for_picture(win, img, 120, progress_bar_shown, keep_loading);
        return wait_until(240, [&] { return count_of(game.text(), "generated world in ") > worlds; }) &&
               settle() &&
               wait_for_picture(win, img, 120, [](const Image &i) { return world_shown(i) && !progress_bar_shown(i); });
    }
    bool loading_seen = false;

    // The universe map shown with at least three world icons; false when it does not come.
    bool wait_map(const std::string &keep_as = "")
    {
        point_away();
        return settle() &&
               wait_for_picture(win, img, 180, [](const Image &i) { return map_shown(i) && find_icons(i).size() >= 3; },
                                keep_as);
    }
};

inline std::string saves_dir(const Game &g) { return g.root + "/data/Glimmerdeeps/saves"; }

inline bool file_exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The file begins with n copies of the saved games' version word 0x13110400 (little-endian).
inline bool starts_with_version(const std::string &path, int n)
{
    const std::string data = slurp(path);
    if (data.size() < size_t(4 * n))
        return false;
    for (int k = 0; k < n; k++)
        if (data.compare(size_t(4 * k), 4, std::string("\x00\x04\x11\x13", 4)) != 0)
            return false;
    return true;
}


} // namespace play_test
