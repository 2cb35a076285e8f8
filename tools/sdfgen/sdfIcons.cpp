// The UI icons as shapes on the unit square (-1..1, x right, y down): unions and differences of discs,
// ellipses, boxes, thick segments and polygons. "dot_arrow" points along +x, the direction of rotation 0.
#include <cmath>
#include <initializer_list>

#include "sdf.h"

namespace sdfgen
{
namespace
{

// Describes the icons as yes-or-no tests: given a point, an icon function tells whether it lies
// inside the shape. Icons combine the primitive tests with || for union and && ! for cutting away,
// and the larger reusable pieces take a position and a scale so that several icons can share them.
// No state is kept between calls, so points can be tested in any order. The functions are private
// to this unit and reach callers as name and function pointer pairs through icon_shapes.
struct P
{
    float x, y;
};

bool disc(float x, float y, float cx, float cy, float r)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Scales the offset by the radii and tests against the unit circle, so neither radius may be 0.
bool ellipse(float x, float y, float cx, float cy, float rx, float ry)
{
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.f;
}

// The corners must be given in order, x0 <= x1 and y0 <= y1; swapped ones make an empty box.
bool box(float x, float y, float x0, float y0, float x1, float y1)
{
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// Within r of the segment a-b.
bool segment(float x, float y, P a, P b, float r)
{
    const float vx = b.x - a.x, vy = b.y - a.y;
    // t is the point's projection on the line, 0 at a and 1 at b, and a and b must differ because
    // it divides by the squared length. Clamping t measures from the nearer end beyond the
    // segment, which makes round caps: for a = (0, 0), b = (2, 0) and the point (3, 0), t = 1.5
    // becomes 1 and the distance is 1.
    float t = ((x - a.x) * vx + (y - a.y) * vy) / (vx * vx + vy * vy);
    t = t < 0.f ? 0.f : t > 1.f ? 1.f : t;
    const float dx = x - (a.x + t * vx), dy = y - (a.y + t * vy);
    return dx * dx + dy * dy <= r * r;
}

// Even-odd rule.
bool polygon(float x, float y, std::initializer_list<P> pts)
{
    bool in = false;
    const P *v = pts.begin();
    const int n = int(pts.size());
    // The strict > on both ends counts a shared vertex once and skips horizontal edges, so the
    // division never meets a zero height.
    for (int i = 0, j = n - 1; i < n; j = i++)
        if ((v[i].y > y) != (v[j].y > y) && x < (v[j].x - v[i].x) * (y - v[i].y) / (v[j].y - v[i].y) + v[i].x)
            in = !in;
    return in;
}

// The tip is 1.75 r above cy and the bottom 1.35 r below it. The triangle's base lies 0.5 r above
// the disc's centre, where the disc is 0.866 r wide to each side, so corners at 0.86 r stay hidden
// inside it.
bool drop(float x, float y, float cx, float cy, float r)
{
    return disc(x, y, cx, cy + r * 0.35f, r) ||
           polygon(x, y, {{cx - r * 0.86f, cy - r * 0.15f}, {cx + r * 0.86f, cy - r * 0.15f}, {cx, cy - r * 1.75f}});
}

bool portal_ring(float x, float y, float cx, float cy, float s)
{
    return ellipse(x, y, cx, cy, 0.55f * s, 0.9f * s) && !ellipse(x, y, cx, cy, 0.33f * s, 0.66f * s);
}

bool bolt(float x, float y, float ox, float oy, float s)
{
    // Maps the outline, drawn around the origin, to the wanted offset and scale.
    auto q = [&](float px, float py) { return P{ox + px * s, oy + py * s}; };
    return polygon(x, y, {q(0.15f, -0.95f), q(-0.45f, 0.1f), q(-0.05f, 0.1f), q(-0.25f, 0.95f), q(0.5f, -0.2f),
                          q(0.08f, -0.2f), q(0.35f, -0.95f)});
}

bool cloud(float x, float y, float ox, float oy, float s)
{
    // The box runs between the centres of the outer discs, filling the hollows beneath them and
    // flattening the base.
    return disc(x, y, ox - 0.35f * s, oy + 0.05f * s, 0.3f * s) || disc(x, y, ox + 0.05f * s, oy - 0.15f * s, 0.4f * s) ||
           disc(x, y, ox + 0.45f * s, oy + 0.05f * s, 0.28f * s) ||
           box(x, y, ox - 0.35f * s, oy + 0.05f * s, ox + 0.45f * s, oy + 0.33f * s);
}

bool battlements(float x, float y, float x0, float x1, float top, float h, int n)
{
    // n teeth and n - 1 gaps share the width equally, so a tooth stands at both ends: 1.5 wide
    // with n = 4 gives 1.5 / 7, about 0.214. n must be at least 1 for anything to be drawn.
    const float w = (x1 - x0) / float(2 * n - 1);
    for (int i = 0; i < n; i++)
        if (box(x, y, x0 + float(2 * i) * w, top, x0 + float(2 * i + 1) * w, top + h))
            return true;
    return false;
}

// top is the tip and s the whole length. The shaft starts at 0.4 s, inside the head that ends at
// 0.45 s, so no gap opens between them.
bool up_arrow(float x, float y, float cx, float top, float s)
{
    return polygon(x, y, {{cx - 0.3f * s, top + 0.45f * s}, {cx + 0.3f * s, top + 0.45f * s}, {cx, top}}) ||
           box(x, y, cx - 0.1f * s, top + 0.4f * s, cx + 0.1f * s, top + 1.f * s);
}

bool down_arrow(float x, float y, float cx, float bottom, float s)
{
    return polygon(x, y, {{cx - 0.3f * s, bottom - 0.45f * s}, {cx + 0.3f * s, bottom - 0.45f * s}, {cx, bottom}}) ||
           box(x, y, cx - 0.1f * s, bottom - 1.f * s, cx + 0.1f * s, bottom - 0.4f * s);
}

/* ---------------- the icons ---------------- */

bool dot(float x, float y) { return disc(x, y, 0, 0, 0.5f); }

bool dot_arrow(float x, float y)
{
    return disc(x, y, -0.15f, 0, 0.45f) || polygon(x, y, {{0.25f, -0.45f}, {0.95f, 0}, {0.25f, 0.45f}});
}

bool portal(float x, float y) { return portal_ring(x, y, 0, 0, 1.f); }

bool fireball(float x, float y)
{
    // A ball wrapped in rising flames.
    return disc(x, y, 0, 0.3f, 0.55f) ||
           polygon(x, y, {{-0.55f, 0.3f}, {-0.55f, -0.35f}, {-0.25f, -0.05f}, {-0.05f, -0.95f}, {0.15f, -0.2f},
                          {0.45f, -0.6f}, {0.55f, 0.3f}});
}

bool waterball(float x, float y) { return drop(x, y, 0, 0.05f, 0.55f); }

bool fault(float x, float y)
{
    // Two blocks of land with one dropped along a slanted crack.
    const bool left = polygon(x, y, {{-0.9f, -0.35f}, {0.1f, -0.35f}, {-0.1f, 0.8f}, {-0.9f, 0.8f}});
    const bool right = polygon(x, y, {{0.25f, -0.05f}, {0.9f, -0.05f}, {0.9f, 0.8f}, {0.05f, 0.8f}});
    return left || right;
}

bool house(float x, float y)
{
    const bool body = polygon(x, y, {{-0.7f, 0.85f}, {0.7f, 0.85f}, {0.7f, -0.05f}, {0, -0.8f}, {-0.7f, -0.05f}});
    // The door reaches 0.9, past the wall's foot at 0.85, so no strip is left under it.
    const bool door = box(x, y, -0.17f, 0.3f, 0.17f, 0.9f);
    const bool window = box(x, y, 0.3f, 0.05f, 0.5f, 0.3f);
    return body && !door && !window;
}

bool meteor(float x, float y)
{
    // The three trails begin inside the disc, about 0.35 to 0.36 from its centre against a radius
    // of 0.38, so they join it.
    return disc(x, y, 0.4f, 0.4f, 0.38f) || segment(x, y, {0.2f, 0.1f}, {-0.8f, -0.9f}, 0.09f) ||
           segment(x, y, {0.45f, 0.05f}, {-0.2f, -0.9f}, 0.07f) || segment(x, y, {0.05f, 0.4f}, {-0.9f, -0.25f}, 0.07f);
}

// The y limit cuts the ellipse at its centre line, leaving a dome with its peak at y = -0.5.
bool hill(float x, float y) { return y <= 0.75f && ellipse(x, y, 0, 0.75f, 0.95f, 1.25f); }

bool pit(float x, float y)
{
    return box(x, y, -0.95f, -0.15f, 0.95f, 0.8f) && !ellipse(x, y, 0, -0.15f, 0.62f, 0.62f);
}

bool volcano(float x, float y)
{
    const bool cone = polygon(x, y, {{-0.95f, 0.85f}, {0.95f, 0.85f}, {0.28f, -0.2f}, {-0.28f, -0.2f}});
    const bool crater = polygon(x, y, {{-0.16f, -0.2f}, {0.16f, -0.2f}, {0, 0.05f}});
    const bool smoke = disc(x, y, -0.05f, -0.5f, 0.17f) || disc(x, y, 0.2f, -0.72f, 0.14f) ||
                       disc(x, y, 0.02f, -0.9f, 0.1f);
    // The crater is taken from the cone alone; smoke is added afterwards.
    return (cone && !crater) || smoke;
}

bool water_source(float x, float y) { return drop(x, y, -0.3f, 0.15f, 0.45f) || up_arrow(x, y, 0.62f, -0.85f, 1.f); }

bool water_sink(float x, float y) { return drop(x, y, -0.3f, 0.15f, 0.45f) || down_arrow(x, y, 0.62f, 0.85f, 1.f); }

bool thunderstorm(float x, float y)
{
    // The bolt's outline would start at about y = -0.12, inside the cloud. Cutting it at 0 leaves
    // a thin gap under the cloud's flat base at -0.02, so the two stay apart.
    return cloud(x, y, 0, -0.35f, 1.f) || (y > 0.0f && bolt(x, y, 0.05f, 0.4f, 0.55f));
}

bool healing(float x, float y)
{
    return box(x, y, -0.25f, -0.8f, 0.25f, 0.8f) || box(x, y, -0.8f, -0.25f, 0.8f, 0.25f);
}

bool lightning(float x, float y) { return bolt(x, y, 0, 0, 1.f); }

bool castle(float x, float y)
{
    // The teeth reach down to -0.15, past the wall's top at -0.2; the overlap avoids a seam. The
    // towers do the same.
    const bool wall = box(x, y, -0.75f, -0.2f, 0.75f, 0.85f) || battlements(x, y, -0.75f, 0.75f, -0.45f, 0.3f, 4);
    const bool towers = box(x, y, -0.95f, -0.55f, -0.6f, 0.85f) || box(x, y, 0.6f, -0.55f, 0.95f, 0.85f) ||
                        battlements(x, y, -0.95f, -0.6f, -0.8f, 0.3f, 2) || battlements(x, y, 0.6f, 0.95f, -0.8f, 0.3f, 2);
    const bool gate = box(x, y, -0.2f, 0.35f, 0.2f, 0.9f) || disc(x, y, 0, 0.35f, 0.2f);
    // The gate is cut last so that it goes through the joined walls and towers.
    return (wall || towers) && !gate;
}

bool use_portal(float x, float y)
{
    // The arrow's tip at x = 0.15 lies within the ring's opening, which starts near -0.01, so the
    // arrow crosses the ring's left side.
    return portal_ring(x, y, 0.3f, 0, 0.95f) || polygon(x, y, {{-0.35f, -0.35f}, {0.15f, 0}, {-0.35f, 0.35f}}) ||
           box(x, y, -0.95f, -0.12f, -0.3f, 0.12f);
}

bool guard_tower(float x, float y)
{
    const bool shaft = polygon(x, y, {{-0.45f, 0.9f}, {0.45f, 0.9f}, {0.3f, -0.45f}, {-0.3f, -0.45f}});
    const bool top = box(x, y, -0.5f, -0.6f, 0.5f, -0.4f) || battlements(x, y, -0.5f, 0.5f, -0.88f, 0.3f, 3);
    const bool slit = box(x, y, -0.07f, -0.2f, 0.07f, 0.2f) || box(x, y, -0.12f, 0.55f, 0.12f, 0.95f);
    return (shaft || top) && !slit;
}

bool mana(float x, float y)
{
    // The cut runs along the widest line from corner to corner, 0.08 thick, and splits the gem
    // into two facets.
    return polygon(x, y, {{0, -0.9f}, {0.55f, -0.25f}, {0, 0.9f}, {-0.55f, -0.25f}}) &&
           !segment(x, y, {-0.55f, -0.25f}, {0.55f, -0.25f}, 0.04f);
}

} // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. A new icon must be added here to be found.
const std::vector<IconShape> &icon_shapes()
{
    static const std::vector<IconShape> shapes = {
        {"dot", dot},
        {"dot_arrow", dot_arrow},
        {"portal", portal},
        {"fireball", fireball},
        {"waterball", waterball},
        {"fault", fault},
        {"house", house},
        {"meteor", meteor},
        {"hill", hill},
        {"pit", pit},
        {"volcano", volcano},
        {"water_source", water_source},
        {"water_sink", water_sink},
        {"thunderstorm", thunderstorm},
        {"healing", healing},
        {"lightning", lightning},
        {"castle", castle},
        {"use_portal", use_portal},
        {"guard_tower", guard_tower},
        {"mana", mana},
    };
    return shapes;
}

} // namespace sdfgen
