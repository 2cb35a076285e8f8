// The game window's pixels read straight from the X server (milliseconds, so short-lived screens are caught),
// the waits for a picture, and the marks the host tests judge: a world frame, the loading bar, the help text's
// white lines.
#pragma once

#include "gameRig.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host_picture
{

using host_test::Clock;

struct Image
{
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

// The rig's X server (DISPLAY); an X error (the window gone) fails the read instead of ending the test.
inline bool x_failed = false;
inline int x_error(Display *, XErrorEvent *)
{
    x_failed = true;
    return 0;
}
inline Display *x_display()
{
    static Display *d = [] {
        XSetErrorHandler(x_error);
        return XOpenDisplay(nullptr);
    }();
    return d;
}

// Where the named pictures go: $GD_E2E_SHOTS when set (a folder outside the build), else the test's shots/.
inline std::string keep_path(const std::string &name)
{
    if (const char *d = getenv("GD_E2E_SHOTS"))
        if (d[0])
        {
            host_test::sh(std::string("mkdir -p '") + d + "'");
            return std::string(d) + "/" + name + ".png";
        }
    return host_test::shot_path(name);
}

// Writes the picture as a PNG (through a PPM the image tools convert).
inline void keep_picture(const Image &img, const std::string &name)
{
    const std::string png = keep_path(name), ppm = png + ".ppm";
    if (FILE *f = fopen(ppm.c_str(), "wb"))
    {
        fprintf(f, "P6 %d %d 255\n", img.w, img.h);
        fwrite(img.rgb.data(), 1, img.rgb.size(), f);
        fclose(f);
        host_test::sh("convert '" + ppm + "' '" + png + "' 2>/dev/null");
        unlink(ppm.c_str());
    }
}

inline bool capture(const std::string &win, Image &img, const std::string &keep_as = "")
{
    Display *d = x_display();
    if (!d || win.empty())
        return false;
    const Window w = Window(strtoul(win.c_str(), nullptr, 0));
    x_failed = false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || x_failed || a.width <= 0 || a.height <= 0)
        return false;
    XImage *xi = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    XSync(d, False);
    if (!xi || x_failed)
    {
        if (xi)
            XDestroyImage(xi);
        return false;
    }
    auto shift_of = [](unsigned long m) {
        int n = 0;
        while (m && !(m & 1))
            m >>= 1, n++;
        return n;
    };
    const int rs = shift_of(xi->red_mask), gs = shift_of(xi->green_mask), bs = shift_of(xi->blue_mask);
    img.w = a.width, img.h = a.height;
    img.rgb.resize(size_t(img.w) * size_t(img.h) * 3);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++)
        {
            const unsigned long p = xi->bits_per_pixel == 32
                                        ? reinterpret_cast<const uint32_t *>(xi->data + size_t(y) * size_t(xi->bytes_per_line))[x]
                                        : XGetPixel(xi, x, y);
            unsigned char *o = &img.rgb[(size_t(y) * size_t(img.w) + size_t(x)) * 3];
            o[0] = (unsigned char)((p & xi->red_mask) >> rs);
            o[1] = (unsigned char)((p & xi->green_mask) >> gs);
            o[2] = (unsigned char)((p & xi->blue_mask) >> bs);
        }
    XDestroyImage(xi);
    if (!keep_as.empty())
        keep_picture(img, keep_as);
    return true;
}

// Captures the window until the picture satisfies cond; false when the deadline passes first. The picture that
// satisfied it (else the last one, to show what came instead) is the one kept.
template <class Cond>
bool wait_for_picture(const std::string &win, Image &img, int seconds, Cond cond, const std::string &keep_as = "")
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    Image next;
    bool ok = false;
    while (Clock::now() < end)
    {
        if (capture(win, next) && cond(next))
        {
            ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!keep_as.empty() && next.w)
        keep_picture(next, keep_as);
    img = std::move(next);
    return ok;
}

// A world frame has many colours; the splash is one flat colour with a line of text and a bar.
inline int colour_count(const Image &img)
{
    std::vector<bool> seen(4096);
    int n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
    {
        int k = (img.rgb[i] >> 4) << 8 | (img.rgb[i + 1] >> 4) << 4 | img.rgb[i + 2] >> 4;
        if (!seen[size_t(k)])
            seen[size_t(k)] = true, n++;
    }
    return n;
}
inline bool world_shown(const Image &img) { return colour_count(img) >= 200; }

// The loading screen's progress bar: a run of the bar's colour (the bitmap font's green or the distance-field
// version's light grey) followed by a run of the dark track, on four rows in a row at least.
inline bool progress_bar_shown(const Image &img)
{
    int rows = 0;
    auto near = [](const unsigned char *p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12;
    };
    auto bar = [&](const unsigned char *p) { return near(p, 50, 150, 10) || near(p, 204, 204, 204); };
    auto track = [](const unsigned char *p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; };
    for (int y = 0; y < img.h; y++)
    {
        int run = 0;
        bool found = false;
        for (int x = 0; x < img.w && !found; x++)
        {
            const unsigned char *p = img.at(x, y);
            if (bar(p))
            {
                run++;
                continue;
            }
            // The bar's smoothed end may leave a pixel or two between them.
            for (int gap = 0; gap < 3 && run >= 8 && !found; gap++)
            {
                int dark = 0;
                while (x + gap + dark < img.w && track(img.at(x + gap + dark, y)))
                    dark++;
                found = dark >= 8;
            }
            run = 0;
        }
        rows = found ? rows + 1 : 0;
        if (rows >= 4)
            return true;
    }
    return false;
}

// White text with its dark drop shadow one pixel below and to the right.
inline bool white_glyph(const Image &img, int x, int y)
{
    const unsigned char *p = img.at(x, y), *s = img.at(x + 1, y + 1);
    return p[0] == 255 && p[1] == 255 && p[2] == 255 && s[0] + s[1] + s[2] < 3 * 200;
}

// The lowest row of white text at the window's left edge, where the help text's lines begin (the statistics
// legend drawn with it stands further right); -1 when there is none.
inline int lowest_white_text_row(const Image &img)
{
    for (int y = img.h - 2; y >= 0; y--)
    {
        int n = 0;
        for (int x = 0; x < img.w / 10; x++)
            n += white_glyph(img, x, y);
        if (n >= 3)
            return y;
    }
    return -1;
}

// The highest row of white text in the window's left half (the first help line); -1 when there is none.
inline int highest_white_text_row(const Image &img)
{
    for (int y = 0; y + 1 < img.h; y++)
    {
        int n = 0;
        for (int x = 0; x < img.w / 2; x++)
            n += white_glyph(img, x, y);
        if (n >= 3)
            return y;
    }
    return -1;
}

// Keys for the game window: it gets the input focus first (keys sent while it has none go nowhere).
inline int press(const std::string &win, const std::string &keys)
{
    host_test::sh("xdotool windowfocus --sync " + win + " 2>/dev/null");
    return host_test::sh("xdotool key " + keys);
}

// Developer mode's help has one line fewer than the other modes': each switch by F9 is seen in the help text's
// height (F1 on). Returns the new mode's lowest help row, or -1 when the switch was not seen in time.
inline int switch_mode_seen(const std::string &win, int help_row, bool to_dev, int seconds, const std::string &keep_as)
{
    const int line = 8; // at least a text line's height at any font scale, with margin
    Image img;
    if (press(win, "F9") != 0)
        return -1;
    bool ok = wait_for_picture(
        win, img, seconds,
        [&](const Image &i) {
            const int r = lowest_white_text_row(i);
            return r > 0 && (to_dev ? r <= help_row - line : r >= help_row + line);
        },
        keep_as);
    return ok ? lowest_white_text_row(img) : -1;
}

} // namespace host_picture
