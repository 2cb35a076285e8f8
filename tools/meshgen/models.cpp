// The game's models: stones, menhirs, the stone cup, the tree, the wyvern, the crawler, the bird, the
// gatherer and the 19 building tiles, and their conversion into mesh files.
#include "models.h"

#include <cmath>
#include <cstring>

namespace meshgen
{

/* ---------------- helpers ---------------- */

// Vertex colour with texture share: alpha 255 shows the texture tinted by rgb, alpha 0 shows rgb alone.
static uint32_t tint(float r, float g, float b) { return rgb(r, g, b, 1.f); }
// Here the fourth argument of rgb, named openness in geometry.h, carries the texture share.
static uint32_t plain(float r, float g, float b) { return rgb(r, g, b, 0.f); }

// The scale must come before the move, or the centre would be multiplied by the radii too: the
// bird's head with centre z 0.28 and radius z 0.11 would end up at z 0.03.
static Part ellipsoid(V3 c, V3 r, int rings = 10, int seg = 16)
{
    Part p = sphere(rings, seg);
    p.xform(scale(r) * translate(c));
    return p;
}

// Darker toward the ground: the model's y from lo (dark) to hi (full).
static Part &ground_shade(Part &p, float lo, float hi, float dark = 0.55f)
{
    return p.each([&](Vert &v) {
        // The factor multiplies the colour already on the vertex, so this runs after color(). With
        // lo -0.1, hi 0.5 and dark 0.55, a vertex at y 0.2 has t 0.5 and gets the factor 0.775. hi
        // must differ from lo, as their difference is the divisor.
        float t = std::clamp((v.p.y - lo) / (hi - lo), 0.f, 1.f);
        v.color = shade(v.color, dark + (1 - dark) * t);
    });
}

// The noise moves the unit sphere before it is scaled, so amp is relative to the radii: a shift of
// 0.1 along y becomes 0.038 when r.y is 0.38. Equal seeds give the same lumps whatever the size,
// hence the different seeds of the callers.
static Part noisy_sphere(V3 c, V3 r, float amp, int seed, int rings = 12, int seg = 18)
{
    Part p = sphere(rings, seg);
    displace(p, [&](V3 q) { return fbm3(q * 1.7f, seed, 4) * amp; });
    p.xform(scale(r) * translate(c));
    return p;
}

/* ---------------- stones ---------------- */

static Model stone1()
{
    Model m{"stone1", Kind::Simple, "rock", {}, {}};
    // Before the noise the stone spans y -0.18 to 0.58, so its underside is sunk below y 0 and
    // leaves no gap at the ground.
    Part p = noisy_sphere({0, 0.2f, 0}, {0.55f, 0.38f, 0.45f}, 0.35f, 5);
    p.color(tint(1, 1, 1)).uv_scale(2, 1);
    ground_shade(p, -0.1f, 0.5f);
    m.part = p;
    m.spheres = {{0, 0.25f, 0, 0.45f}};
    return m;
}

// Both branches leave the part in its final place before the shared colouring, since the colour
// function and ground_shade read heights in model space. Any variant other than 1 builds menhir2.
static Model menhir(int variant)
{
    Model m{variant == 1 ? "menhir1" : "menhir2", Kind::Simple, "rock", {}, {}};
    Part p;
    if (variant == 1)
    {
        // A broad slab, flat-sided, rounded on top.
        p = sphere(18, 14);
        p.each([](Vert &v) {
            // A power below 1 pushes values between 0 and 1 outward, which squares off the round
            // cross-section: 0.5 becomes about 0.68. The power is taken of the absolute value and
            // the sign put back, because a negative base with a fractional exponent gives NaN.
            auto sq = [](float a) { return std::copysign(std::pow(std::fabs(a), 0.55f), a); };
            v.p = {sq(v.p.x), v.p.y < 0 ? v.p.y * 0.9f : v.p.y, sq(v.p.z)};
            // Narrows the upper half toward the top, down to 0.75 of the width at y 1; max()
            // leaves the lower half as it is.
            v.p.x *= 1.f - 0.25f * std::max(v.p.y, 0.f);
        });
        // The reshaping above moved positions but left the sphere's normals. They have to be
        // rebuilt here because displace pushes vertices along them.
        p.smooth_normals();
        displace(p, [](V3 q) { return fbm3(q * 2.2f, 17, 4) * 0.12f; });
        p.xform(scale({0.42f, 1.25f, 0.24f}) * translate({0, 1.05f, 0}));
        m.spheres = {{0, 0.5f, 0, 0.4f}, {0, 1.3f, 0, 0.38f}, {0, 2.f, 0, 0.3f}};
    }
    else
    {
        // A tall six-sided needle, leaning, with a band of carved runes.
        std::vector<std::pair<float, float>> prof;
        for (int k = 0; k <= 12; k++)
        {
            // The radius shrinks with the square of t, slowly at the foot and faster near the top:
            // 0.34 at height -0.2, and 0.132 at height 2.9. The extra point after the loop has
            // radius 0 and closes the tip at 3.05.
            float t = k / 12.f;
            prof.push_back({0.32f * (1.f - 0.65f * t * t) + 0.02f, -0.2f + 3.1f * t});
        }
        prof.push_back({0, 3.05f});
        p = lathe(prof, 6, 0.3f);
        p.smooth_normals();
        displace(p, [](V3 q) { return fbm3(q * 3.f, 29, 3) * 0.05f; });
        p.xform(rot_y(0.3f) * rot_z(0.1f));
        m.spheres = {{0, 0.4f, 0, 0.33f}, {0.08f, 1.2f, 0, 0.28f}, {0.17f, 2.1f, 0, 0.2f}};
    }
    p.color([variant](const Vert &v) {
        // The value 9 puts variant 1 far outside the 0.12 limit, so it never gets runes.
        float band = variant == 2 ? std::fabs(v.p.y - 1.55f) : 9.f;
        // The angle times 3, modulo 1, alternates between rune and stone every sixth of a radian.
        // Colours sit on vertices, so the band shows up on the ring built at -0.2 + 3.1 * 7 / 12,
        // about 1.61; its neighbours at about 1.35 and 1.87 are too far from 1.55.
        bool rune = band < 0.12f && std::fmod(std::fabs(std::atan2(v.p.z, v.p.x)) * 3.f, 1.f) < 0.5f;
        if (rune)
            return plain(0.35f, 0.85f, 1.f);
        return tint(0.95f, 0.95f, 0.92f);
    });
    p.uv_scale(2, 1.5f);
    ground_shade(p, -0.1f, 0.9f);
    m.part = p;
    return m;
}

static Model stone_cup()
{
    Model m{"stone_cup1", Kind::Simple, "rock", {}, {}};
    // One profile makes both sides of the cup: from the centre of the foot up the outside to the
    // rim at height 1, then back down the inside to the bowl's floor at 0.76. The point order
    // decides which way the surface faces.
    Part p = lathe({{0, 0},
                    {0.48f, 0},
                    {0.5f, 0.1f},
                    {0.3f, 0.2f},
                    {0.18f, 0.3f},
                    {0.16f, 0.55f},
                    {0.3f, 0.65f},
                    {0.58f, 0.8f},
                    {0.66f, 0.95f},
                    {0.62f, 1.f},
                    {0.54f, 0.96f},
                    {0.44f, 0.84f},
                    {0, 0.76f}},
                   20, 0.6f);
    displace(p, [](V3 q) { return fbm3(q * 5.f, 41, 3) * 0.025f; });
    p.color(tint(0.9f, 0.88f, 0.85f));
    ground_shade(p, 0, 0.7f, 0.6f);
    // The pool of mana in the bowl.
    Part pool = cylinder(0.5f, 0.02f, 20, true);
    // At height 0.86 the bowl's inner wall has a radius of about 0.46 and its outer wall about
    // 0.61. The pool's edge at 0.5 is therefore buried in the stone and shows no gap. It is added
    // after the colouring and shading of the cup, so it keeps its full colour.
    pool.xform(translate({0, 0.86f, 0}));
    pool.color(plain(0.3f, 0.75f, 1.f));
    p.append(pool);
    m.part = p;
    m.spheres = {{0, 0.3f, 0, 0.3f}, {0, 0.85f, 0, 0.55f}};
    return m;
}

/* ---------------- the tree: trunk and branches, and the crown ---------------- */

struct Branch
{
    // The centre line's two ends, before the slight bend that tree_wood adds.
    V3 from, to;
    // The radius at from and at to. tree() also tells the trunk from the branches by r0 being
    // above 0.15.
    float r0, r1;
};

// tree_wood and tree() both call this, and as nothing in it is random they get the same list,
// which keeps the leaf blobs on the ends of the branches. The trunk is the first entry, then five
// side branches, then the leader that continues the trunk.
static std::vector<Branch> tree_branches()
{
    std::vector<Branch> b;
    const V3 top(0.08f, 1.9f, 0.02f);
    b.push_back({{0, -0.1f, 0}, top, 0.17f, 0.09f});
    const float angles[5] = {0.2f, 1.5f, 2.7f, 3.9f, 5.2f};
    for (int k = 0; k < 5; k++)
    {
        float a = angles[k], y = 1.05f + 0.16f * k;
        // Scales the trunk's sideways offset by the height, so that a branch starts close to the
        // trunk's axis and its open base is hidden in the wood: at y 1.05 the x offset is 0.044.
        V3 start(0.08f * y / 1.9f, y, 0.02f * y / 1.9f);
        // The branch reaches 0.75 outward at its angle; odd ones rise 0.65 and even ones 0.55,
        // which breaks up the regular pattern.
        V3 end = start + V3(std::cos(a) * 0.75f, 0.55f + 0.1f * (k & 1), std::sin(a) * 0.75f);
        b.push_back({start, end, 0.07f, 0.03f});
    }
    b.push_back({top, top + V3(0.05f, 0.55f, -0.05f), 0.08f, 0.03f});
    return b;
}

static Part tree_wood()
{
    Part p;
    for (const Branch &b : tree_branches())
    {
        std::vector<V3> pts;
        std::vector<float> radii;
        for (int k = 0; k <= 4; k++)
        {
            float t = k / 4.f;
            V3 q = lerp(b.from, b.to, t);
            // Bends the branch sideways by at most 0.04. The end's z shifts the phase so that the
            // branches bend differently. The crown uses the unbent end, which is close enough
            // under a blob of radius 0.52 or more.
            q.x += 0.04f * std::sin(t * 5 + b.to.z);
            pts.push_back(q);
            radii.push_back(b.r0 + (b.r1 - b.r0) * t);
        }
        p.append(tube(pts, radii, 8));
    }
    // Root flare.
    p.append(lathe({{0.32f, -0.1f}, {0.24f, 0.02f}, {0.18f, 0.2f}, {0.165f, 0.4f}}, 8, 1));
    return p;
}

// The tree: trunk and branches on the left half of its texture, the crown of leafy blobs on the right half.
static Model tree()
{
    Model m{"tree1", Kind::Simple, "tree", {}, {}};
    Part p = tree_wood();
    // u is squeezed into 0 to 0.49 and the leaves below use 0.51 to 0.99, so a narrow strip
    // separates the two halves of the texture. This, like the shading that follows, changes the
    // whole part and so must happen before any blob is appended.
    p.color(tint(1, 1, 1)).each([](Vert &v) { v.u *= 0.49f, v.v *= 1.5f; });
    ground_shade(p, -0.1f, 1.2f, 0.5f);
    int seed = 60;
    for (const Branch &b : tree_branches())
    {
        // The trunk, with r0 0.17, carries no blob of its own; the leader growing from its top,
        // with r0 0.08, does.
        if (b.r0 > 0.15f)
            continue;
        // The last side branch ends at y 2.24 and the leader at 2.45, so these two get the larger
        // blobs; the other ends lie at 2.18 or lower.
        float r = b.to.y > 2.2f ? 0.62f : 0.52f;
        Part blob = noisy_sphere(b.to + V3(0, 0.12f, 0), {r, r * 0.85f, r}, 0.45f, seed++, 8, 12);
        blob.each([](Vert &v) {
            // Leaves get lighter from y 1.4 up to 2.8. The noise term is added to red alone, which
            // varies the hue from vertex to vertex and not just the brightness.
            float t = std::clamp((v.p.y - 1.4f) / 1.4f, 0.f, 1.f);
            float n = 0.5f + 0.5f * noise3(v.p * 3.f, 77);
            v.color = tint(0.75f + 0.25f * t + 0.1f * n, 0.8f + 0.2f * t, 0.7f + 0.2f * t);
            v.u = 0.51f + v.u * 0.48f, v.v *= 2.f;
        });
        p.append(blob);
        // Uses the blob's centre with a slightly smaller radius, so these spheres follow any
        // change to the branch list without further edits.
        m.spheres.push_back({b.to.x, b.to.y + 0.12f, b.to.z, r * 0.9f});
    }
    m.part = p;
    m.spheres.push_back({0, 0.6f, 0, 0.2f});
    return m;
}

// The same tree burnt: charred trunk and bare branches.
static Model tree_burnt()
{
    Model m{"tree1f", Kind::Simple, "bark", {}, {}};
    Part p = tree_wood();
    p.color([](const Vert &v) {
        // Embers are the peaks of the noise above 0.55. They are plain colour and ignore the bark
        // texture, while the rest is the texture darkened to about a fifth.
        float ember = noise3(v.p * 6.f, 91);
        return ember > 0.55f ? plain(0.9f, 0.35f, 0.08f) : tint(0.22f, 0.2f, 0.19f);
    });
    p.uv_scale(1, 1.5f);
    m.part = p;
    // Just the trunk is covered, as there is no crown here to stand for.
    m.spheres = {{0, 0.6f, 0, 0.2f}, {0, 1.3f, 0, 0.2f}};
    return m;
}

/* ---------------- the wyvern ---------------- */

static Part horn(V3 base, V3 tip, float r)
{
    std::vector<V3> pts;
    std::vector<float> radii;
    for (int k = 0; k <= 5; k++)
    {
        float t = k / 5.f;
        V3 q = lerp(base, tip, t);
        // The sine is zero at both ends, so base and tip stay where the caller put them and the
        // middle bows by up to about 0.11. It bows upward when the tip is higher than the base and
        // downward otherwise.
        q.y += 0.12f * std::sin(t * PI) * (tip.y > base.y ? 1.f : -1.f);
        pts.push_back(q);
        // The added 0.004 keeps the last ring from shrinking to a single point.
        radii.push_back(r * (1.f - t) + 0.004f);
    }
    Part h = tube(pts, radii, 8);
    return h.color(plain(0.86f, 0.8f, 0.66f));
}

// A plain ball of one colour. Callers build an eye by sinking a smaller ball into a larger one,
// and also use it alone, as for the crawler's antenna tips.
static Part eye(V3 c, float r, uint32_t iris)
{
    Part e = ellipsoid(c, {r, r, r}, 6, 10);
    return e.color(iris);
}

// The head looks along +z. The textured parts are joined first and tinted together; horns, eyes
// and teeth bring their own colours and are appended afterwards, since a later color() on the
// whole part would overwrite them.
static Model wyvern_head()
{
    Model m{"wyvern_head", Kind::Simple, "scales", {}, {}};
    Part p = noisy_sphere({0, 0.06f, 0.3f}, {0.3f, 0.26f, 0.42f}, 0.12f, 81);
    p.append(noisy_sphere({0, 0.0f, 0.72f}, {0.17f, 0.13f, 0.34f}, 0.1f, 83));
    Part jaw = ellipsoid({0, 0, 0}, {0.15f, 0.06f, 0.38f});
    // The jaw is turned while it is still centred at the origin, so it tilts about its own middle;
    // after the move the turn would also swing it around the origin.
    jaw.xform(rot_x(0.18f) * translate({0, -0.13f, 0.6f}));
    p.append(jaw);
    // The neck has no caps: its front end is hidden inside the skull, and its rear end stays open
    // at z -0.3.
    p.append(tube({{0, -0.02f, 0.2f}, {0, -0.04f, -0.05f}, {0, -0.06f, -0.3f}}, {0.2f, 0.21f, 0.23f}, 12, false));
    p.color(tint(1, 1, 1));
    for (float s : {-1.f, 1.f})
    {
        p.append(horn({s * 0.16f, 0.22f, 0.22f}, {s * 0.32f, 0.42f, -0.22f}, 0.06f));
        p.append(horn({s * 0.1f, 0.26f, 0.34f}, {s * 0.14f, 0.5f, 0.12f}, 0.035f));
        p.append(eye({s * 0.2f, 0.14f, 0.52f}, 0.055f, plain(1.f, 0.8f, 0.1f)));
        // The pupil's centre is about 0.046 from the eye's centre, so with its radius of 0.02 it
        // reaches 0.066 and pokes 0.011 out of the eyeball of radius 0.055. Any change to one ball
        // has to keep it showing above the other.
        p.append(eye({s * 0.205f, 0.145f, 0.565f}, 0.02f, plain(0.05f, 0.02f, 0.f)));
        for (int k = 0; k < 4; k++)
        {
            Part tooth = cone(0.018f, 0.07f, 5);
            // Turning by PI about x points the cone down. From k 0 to 3 the teeth move forward
            // from z 0.58 to 0.88 and inward from 0.11 to 0.086, following the narrowing snout.
            tooth.xform(rot_x(PI) * translate({s * (0.11f - 0.008f * k), -0.07f, 0.58f + 0.1f * k}));
            p.append(tooth.color(plain(0.95f, 0.93f, 0.85f)));
        }
    }
    m.part = p;
    m.spheres = {{0, 0.05f, 0.3f, 0.3f}, {0, 0, 0.7f, 0.18f}};
    return m;
}

static Model wyvern_tail()
{
    Model m{"wyvern_tail", Kind::Simple, "scales", {}, {}};
    std::vector<V3> pts;
    std::vector<float> radii;
    for (int k = 0; k <= 10; k++)
    {
        float t = k / 10.f;
        // The points and radii are kept after the tube is built, because the spade and the spikes
        // are placed from them. The tail runs toward -z, the radius going from 0.27 to 0.03.
        pts.push_back({0.18f * std::sin(t * 3.f), 0.25f * t * t, -2.6f * t});
        radii.push_back(0.24f * (1.f - t) + 0.03f);
    }
    Part p = tube(pts, radii, 10);
    p.color(tint(1, 1, 1));
    // The spade at the tip, and spikes along the back.
    Part spade = slab({{0, 0.08f}, {0.2f, -0.15f}, {0.06f, -0.2f}, {0, -0.45f}, {-0.06f, -0.2f}, {-0.2f, -0.15f}}, 0.03f);
    // The outline starts at z 0.08, so moving it to the last point overlaps the tail by that much
    // and leaves no gap.
    spade.xform(translate(pts.back()));
    p.append(spade.color(tint(0.7f, 0.35f, 0.3f)));
    for (int k = 1; k < 9; k++)
    {
        float t = k / 10.f;
        Part spike = cone(0.05f * (1 - t) + 0.015f, 0.16f * (1 - t) + 0.05f, 5);
        // The spike starts at 0.85 of the tube's radius above the axis, which sinks its base into
        // the tail: for k 5 the radius is 0.15 and the lift 0.1275. Both ends of the tail are left
        // out of the loop.
        spike.xform(rot_x(-0.6f) * translate(pts[k] + V3(0, radii[k] * 0.85f, 0)));
        p.append(spike.color(plain(0.86f, 0.8f, 0.66f)));
    }
    m.part = p;
    m.spheres = {{0, 0, -0.4f, 0.22f}, {0.1f, 0.05f, -1.1f, 0.16f}, {0.1f, 0.15f, -1.8f, 0.1f}};
    return m;
}

// Spline models: modelled along +z from 0 to 1, cross-section radius about 1 (scaled by the record).
static Model wyvern_body()
{
    Model m{"wyvern_body", Kind::Spline, "scales", {}, {}};
    Part p = tube({{0, 0, -0.04f}, {0, 0.05f, 0.25f}, {0, 0.1f, 0.5f}, {0, 0.05f, 0.75f}, {0, 0, 1.04f}},
                  {0.62f, 0.95f, 1.05f, 0.9f, 0.6f}, 14, false);
    p.color(tint(1, 1, 1));
    // Belly lighter.
    p.each([](Vert &v) {
        // Runs while the part is still just the trunk of the body, so the undersides of wings,
        // legs and claws added later keep their own colours. The body tube itself goes from z
        // -0.04 to 1.04 and so overlaps its neighbours when segments follow one another.
        if (v.n.y < -0.3f)
            v.color = tint(1.3f, 1.25f, 0.9f);
    });
    for (float s : {-1.f, 1.f})
    {
        // Membrane wing raised in a shallow V, its bones along the leading edge and fingers.
        Part wing = slab({{0.3f, 0.78f}, {2.2f, 0.7f}, {4.6f, 0.55f}, {4.2f, 0.3f}, {3.2f, 0.32f}, {2.6f, 0.12f},
                          {1.6f, 0.2f}, {0.9f, 0.18f}, {0.3f, 0.3f}},
                         0.06f);
        Xform place = rot_z(0.42f) * translate({0.55f, 0.6f, 0});
        // The mirror comes last so that it also reflects the shoulder offset, from x 0.55 to
        // -0.55. The bone below uses the same transform and so stays on the membrane.
        if (s < 0)
            place = place * scale({-1, 1, 1});
        wing.xform(place);
        p.append(wing.color(tint(0.75f, 0.38f, 0.32f)));
        // These points repeat the first three of the wing's outline, an outline pair (x, z)
        // becoming (x, 0, z). Change both together, or the bone leaves the leading edge.
        Part bone = tube({{0.3f, 0, 0.78f}, {2.2f, 0, 0.7f}, {4.6f, 0, 0.55f}}, {0.12f, 0.08f, 0.03f}, 6);
        bone.xform(place);
        p.append(bone.color(plain(0.55f, 0.42f, 0.32f)));
        // Hind legs with claws.
        Part leg = tube({{0.5f, -0.5f, 0.3f}, {0.75f, -1.1f, 0.4f}, {0.7f, -1.7f, 0.25f}}, {0.28f, 0.2f, 0.12f}, 8);
        if (s < 0)
            leg.xform(scale({-1, 1, 1}));
        p.append(leg.color(tint(0.9f, 0.9f, 0.9f)));
        for (int k = -1; k <= 1; k++)
        {
            Part claw = cone(0.06f, 0.3f, 5);
            // First the cone is laid down along z, then fanned by -0.3, 0 and 0.3 radians about y.
            // With these two turns swapped, the upright cone would just spin about its own axis
            // and the claws would not spread. The foot's x carries the side, so no mirror is
            // needed.
            claw.xform(rot_x(PI / 2) * rot_y(0.3f * k) * translate({s * 0.7f, -1.75f, 0.25f}));
            p.append(claw.color(plain(0.86f, 0.8f, 0.66f)));
        }
    }
    // Spikes along the spine.
    for (int k = 0; k < 5; k++)
    {
        Part spike = cone(0.12f, 0.35f, 5);
        // The spikes stand at z 0.1 to 0.9 in steps of 0.2, so the step from the last one to the
        // first of a segment that follows at z 1 is again 0.2.
        spike.xform(rot_x(-0.5f) * translate({0, 0.95f, 0.1f + 0.2f * k}));
        p.append(spike.color(plain(0.86f, 0.8f, 0.66f)));
    }
    m.part = p;
    m.spheres = {{0, 0, 0.25f, 0.9f}, {0, 0, 0.75f, 0.9f}};
    return m;
}

/* ---------------- the crawler ---------------- */

static Model ctrplr_head()
{
    Model m{"ctrplr_head", Kind::Simple, "skin", {}, {}};
    Part p = noisy_sphere({0, 0.08f, 0.12f}, {0.42f, 0.4f, 0.42f}, 0.06f, 91);
    p.color(tint(1, 1, 1));
    for (float s : {-1.f, 1.f})
    {
        p.append(eye({s * 0.22f, 0.24f, 0.42f}, 0.12f, plain(0.04f, 0.04f, 0.06f)));
        p.append(eye({s * 0.25f, 0.29f, 0.51f}, 0.035f, plain(0.9f, 0.9f, 1.f)));
        Part mand = horn({s * 0.12f, -0.12f, 0.45f}, {s * 0.02f, -0.16f, 0.78f}, 0.05f);
        // Replaces the bone colour that horn() has already given the part. As the tip lies below
        // the base, horn() bows this one downward.
        p.append(mand.color(plain(0.3f, 0.18f, 0.08f)));
        Part ant = tube({{s * 0.1f, 0.42f, 0.3f}, {s * 0.22f, 0.7f, 0.42f}, {s * 0.3f, 0.92f, 0.62f}},
                        {0.025f, 0.02f, 0.015f}, 5);
        p.append(ant.color(plain(0.2f, 0.22f, 0.08f)));
        // The ball is centred on the last point of the antenna above; move the two together.
        p.append(eye({s * 0.3f, 0.92f, 0.62f}, 0.05f, plain(1.f, 0.75f, 0.1f)));
    }
    m.part = p;
    m.spheres = {{0, 0.08f, 0.12f, 0.4f}};
    return m;
}

static Model ctrplr_tail()
{
    Model m{"ctrplr_tail", Kind::Simple, "skin", {}, {}};
    Part p = lathe({{0, -0.02f}, {0.36f, 0.f}, {0.42f, 0.25f}, {0.34f, 0.55f}, {0.2f, 0.8f}, {0.06f, 0.95f}, {0, 1.f}},
                   14, 1);
    // The profile was revolved about y; this lays it along -z, so a profile height of 0.25 ends up
    // at z -0.25. The positions of the spikes and the sting are given after this turn.
    p.xform(rot_x(-PI / 2));
    p.color(tint(1, 1, 1));
    for (int k = 0; k < 3; k++)
    {
        float z = -0.25f - 0.22f * k;
        for (float s : {-1.f, 1.f})
        {
            Part spike = cone(0.05f, 0.22f, 5);
            spike.xform(rot_z(-s * 0.8f) * rot_x(-0.7f) * translate({s * 0.22f, 0.2f, z}));
            p.append(spike.color(plain(0.35f, 0.2f, 0.1f)));
        }
    }
    Part sting = cone(0.06f, 0.35f, 6);
    // The quarter turn points the sting backward and the extra 0.3 dips it below the horizontal.
    // Its base at z -0.95 lies inside the tail, which ends at -1.
    sting.xform(rot_x(-PI / 2 - 0.3f) * translate({0, 0.02f, -0.95f}));
    p.append(sting.color(plain(0.3f, 0.15f, 0.08f)));
    m.part = p;
    m.spheres = {{0, 0, -0.3f, 0.38f}, {0, 0, -0.7f, 0.22f}};
    return m;
}

// variant must be 1 to 4, because it indexes names with variant - 1. The four share one ring and
// differ in what is added: legs for 1 and 2, bristles for 2, spots and spikes for 3, a darker
// stripe and plates for 4.
static Model ctrplr_body(int variant)
{
    static const char *names[4] = {"ctrplr_body01", "ctrplr_body02", "ctrplr_body03", "ctrplr_body04"};
    Model m{names[variant - 1], Kind::Spline, "skin", {}, {}};
    // One bulging ring of the body.
    Part p = lathe({{0.78f, -0.04f}, {0.95f, 0.2f}, {1.f, 0.5f}, {0.95f, 0.8f}, {0.78f, 1.04f}}, 16, 1);
    p.xform(rot_x(PI / 2) * scale({1, -1, 1}));
    p.each([](Vert &v) { v.p.z = 1.f - v.p.z; });
    // each() changed z without touching the normals. They are rebuilt before the colouring, which
    // finds the belly by n.y.
    p.smooth_normals();
    p.color([variant](const Vert &v) {
        float belly = v.n.y < -0.4f ? 1.25f : 1.f;
        // The profile's ring at 0.5 is the one inside this range, so the dark stripe fades out
        // toward the rings at 0.2 and 0.8.
        float stripe = (variant == 4 && v.p.z > 0.35f && v.p.z < 0.65f) ? 0.7f : 1.f;
        return tint(belly * stripe, belly * stripe, belly * 0.9f);
    });
    if (variant <= 2)
        for (float z : {0.3f, 0.7f})
            for (float s : {-1.f, 1.f})
            {
                Part leg = tube({{s * 0.55f, -0.6f, z}, {s * 0.85f, -1.05f, z + 0.05f}, {s * 0.8f, -1.35f, z + 0.1f}},
                                {0.2f, 0.15f, 0.1f}, 6);
                p.append(leg.color(tint(0.8f, 0.75f, 0.6f)));
            }
    if (variant == 2)
        for (int k = 0; k < 7; k++)
        {
            Part bristle = cone(0.05f, 0.5f, 4);
            float a = -0.9f + 0.3f * k;
            // The turn sends the cone's axis from +y to (-sin a, cos a), and the move follows that
            // same direction, so each bristle stands straight out of the body: for a 0.9 it sits
            // at about (-0.74, 0.59). Changing the angle in one place alone would tilt them.
            bristle.xform(rot_z(a) * translate({std::sin(-a) * 0.95f, std::cos(a) * 0.95f, 0.5f}));
            p.append(bristle.color(plain(0.25f, 0.2f, 0.1f)));
        }
    if (variant == 3)
        for (float s : {-1.f, 1.f})
        {
            Part spot = ellipsoid({0, 0, 0}, {0.06f, 0.28f, 0.22f}, 6, 10);
            // The spot is thin along x. Its place (0.82, 0.45) lies at an angle of about 0.5, the
            // same as the turn, so the thin side faces outward and the spot lies flat on the
            // flank.
            spot.xform(rot_z(s * 0.5f) * translate({s * 0.82f, 0.45f, 0.5f}));
            p.append(spot.color(plain(0.1f, 0.35f, 0.95f)));
            Part spike = cone(0.1f, 0.55f, 5);
            spike.xform(rot_z(-s * 0.35f) * translate({s * 0.35f, 0.9f, 0.5f}));
            p.append(spike.color(plain(0.95f, 0.55f, 0.1f)));
        }
    if (variant == 4)
        for (int k = 0; k < 2; k++)
        {
            Part plate = box({1.1f, 0.12f, 0.38f});
            // The plates are centred at z 0.28 and 0.7 and are 0.38 long, so before the tilt a gap
            // of 0.04 is left between them.
            plate.xform(rot_x(-0.15f) * translate({0, 0.98f, 0.28f + 0.42f * k}));
            p.append(plate.color(tint(0.55f, 0.45f, 0.3f)));
        }
    m.part = p;
    m.spheres = {{0, 0, 0.5f, 1.f}};
    return m;
}

/* ---------------- the bird (wings down, morphing to wings up) ---------------- */

static Part bird(float flap)
{
    // flap may change positions but not the number or order of vertices, because morph_of pairs
    // the two poses by index. A part added for one value of flap alone would break the morph.
    Part p = ellipsoid({0, 0, 0}, {0.15f, 0.14f, 0.3f}, 8, 12);
    p.append(ellipsoid({0, 0.1f, 0.28f}, {0.1f, 0.1f, 0.11f}, 8, 12));
    p.color(tint(1, 1, 1));
    p.each([](Vert &v) {
        if (v.n.y < -0.3f)
            v.color = tint(1.35f, 1.3f, 1.2f);
    });
    Part beak = cone(0.035f, 0.13f, 6);
    beak.xform(rot_x(PI / 2) * translate({0, 0.08f, 0.37f}));
    p.append(beak.color(plain(0.95f, 0.6f, 0.1f)));
    for (float s : {-1.f, 1.f})
        p.append(eye({s * 0.07f, 0.13f, 0.34f}, 0.02f, plain(0.02f, 0.02f, 0.02f)));
    Part tail = slab({{0, -0.2f}, {0.1f, -0.5f}, {0, -0.47f}, {-0.1f, -0.5f}}, 0.02f);
    tail.xform(rot_x(-0.1f));
    p.append(tail.color(tint(0.8f, 0.8f, 0.8f)));
    // Wings of an inner and an outer half; flap 0 is down, 1 up.
    const float inner = -0.45f + 1.2f * flap, outer = -0.7f + 1.6f * flap;
    for (float s : {-1.f, 1.f})
    {
        Part a = slab({{0, 0.12f}, {0.36f, 0.1f}, {0.36f, -0.12f}, {0, -0.1f}}, 0.025f);
        Part b = slab({{0, 0.1f}, {0.36f, 0.0f}, {0.32f, -0.12f}, {0, -0.12f}}, 0.02f);
        Xform fa = rot_z(inner) * translate({0.1f, 0.06f, 0.02f});
        // The outer half turns about its own root by the difference of the two angles, moves to
        // the end of the inner half at 0.36, and then goes through the inner half's transform. The
        // angles add up to outer: with flap 0, -0.25 and -0.45 give -0.7. The halves stay joined
        // at any flap.
        Xform fb = rot_z(outer - inner) * translate({0.36f, 0, 0}) * fa;
        a.xform(fa), b.xform(fb);
        a.append(b);
        // Mirrored after both halves are joined, so the two wings are reflections of each other in
        // either pose.
        if (s < 0)
            a.xform(scale({-1, 1, 1}));
        p.append(a.color(tint(0.85f, 0.85f, 0.85f)));
    }
    return p;
}

// Both poses must come from the same builder, with at least as many vertices in target as in base.
// Indices, texture coordinates, colours and the resting pose are taken from base; target supplies
// just positions and normals.
static Model morph_of(Model m, Part base, Part target)
{
    for (size_t k = 0; k < base.v.size(); k++)
    {
        base.v[k].mp = target.v[k].p;
        base.v[k].mn = target.v[k].n;
    }
    m.part = base;
    return m;
}

static Model bird_body()
{
    Model m{"bird_body", Kind::Morph, "feathers", {}, {}};
    m.spheres = {{0, 0, 0, 0.18f}};
    return morph_of(m, bird(0), bird(1));
}

/* ---------------- the gatherer (standing, morphing to crouched) ---------------- */

static Part gatherer(float crouch)
{
    // Crouching lowers the body from 0.75 to 0.55 while the feet stay at the same height. As with
    // the bird, crouch may move vertices but never change their count or order.
    const float lift = 0.75f - 0.2f * crouch;
    // A round pot of riveted plates with a collecting dish on top.
    Part p = lathe({{0, -0.02f}, {0.3f, 0}, {0.45f, 0.12f}, {0.5f, 0.32f}, {0.44f, 0.52f}, {0.3f, 0.62f},
                    {0.22f, 0.66f}},
                   18, 1);
    Part dish = lathe({{0.14f, 0.64f}, {0.2f, 0.74f}, {0.5f + 0.1f * crouch, 0.86f + 0.04f * crouch},
                       {0.46f + 0.1f * crouch, 0.88f + 0.04f * crouch}, {0.18f, 0.78f}, {0, 0.76f}},
                      18, 1);
    p.append(dish);
    // The dish is already part of p here, so pot and dish are lifted together; the parts added
    // below include lift in their own positions.
    p.xform(translate({0, lift, 0}));
    p.color(tint(1, 1, 1));
    Part glow = cylinder(0.3f, 0.02f, 16, true);
    // At height 0.79 the dish's inside has a radius of about 0.21 and its outside about 0.325, in
    // both poses. The disc's edge at 0.3 is thus hidden inside the dish's wall.
    glow.xform(translate({0, lift + 0.79f, 0}));
    p.append(glow.color(plain(0.4f, 0.85f, 1.f)));
    // The socket the eye sits in, at the front.
    Part socket = lathe({{0.2f, 0}, {0.2f, 0.06f}, {0.16f, 0.08f}}, 14, 1);
    socket.xform(rot_x(PI / 2) * translate({0, lift + 0.36f, 0.42f}));
    p.append(socket.color(tint(0.6f, 0.6f, 0.6f)));
    // Three legs with knees; crouching bends them out.
    for (int k = 0; k < 3; k++)
    {
        // The extra PI / 3 puts the legs at 150, 270 and 30 degrees, which leaves 90 degrees, the
        // +z side with the eye socket, free.
        float a = PI / 2 + 2 * PI * k / 3 + PI / 3;
        V3 dir(std::cos(a), 0, std::sin(a));
        V3 hip = dir * 0.32f + V3(0, lift + 0.08f, 0);
        // The knee moves out from 0.58 to 0.7 while its height stays near 0.41, so with the hips
        // 0.2 lower the legs look folded instead of shortened.
        V3 knee = dir * (0.58f + 0.12f * crouch) + V3(0, lift * 0.55f + 0.1f * crouch, 0);
        V3 foot = dir * (0.62f + 0.1f * crouch) + V3(0, 0.02f, 0);
        Part leg = tube({hip, knee, foot}, {0.07f, 0.06f, 0.05f}, 7);
        p.append(leg.color(tint(0.7f, 0.7f, 0.72f)));
        Part pad = cylinder(0.11f, 0.05f, 10, true);
        pad.xform(translate(foot - V3(0, 0.02f, 0)));
        p.append(pad.color(tint(0.5f, 0.5f, 0.5f)));
    }
    return p;
}

static Model gatherer_body()
{
    Model m{"gatherer_body", Kind::Morph, "metal", {}, {}};
    m.spheres = {{0, 1.f, 0, 0.5f}, {0, 0.35f, 0, 0.35f}};
    return morph_of(m, gatherer(0), gatherer(1));
}

static Model gatherer_eye()
{
    Model m{"gatherer_eye", Kind::Simple, "metal", {}, {}};
    Part ball = sphere(12, 16);
    // The quarter turn brings a pole of the sphere to +z, so that its rings run around the pupil
    // and the colour borders below come out round.
    ball.xform(rot_x(PI / 2) * scale(0.15f));
    // White, then the iris and the pupil around +z.
    ball.color([](const Vert &v) {
        // On the ball n.z is the cosine of the angle from +z: 0.93 is about 22 degrees and 0.78
        // about 39. The higher limit must be tested first, or the pupil would be coloured as iris.
        float f = v.n.z;
        if (f > 0.93f)
            return plain(0.02f, 0.02f, 0.03f);
        if (f > 0.78f)
            return plain(0.2f, 0.9f, 0.8f);
        return plain(0.92f, 0.92f, 0.88f);
    });
    Part lid = lathe({{0.17f, 0}, {0.17f, 0.04f}, {0.12f, 0.12f}, {0, 0.17f}}, 14, 1);
    // A dome of radius 0.17 around the ball of 0.15, tipped back from +z so that it leaves the
    // front uncovered.
    lid.xform(rot_x(-0.5f) * translate({0, 0.01f, -0.02f}));
    ball.append(lid.color(tint(0.9f, 0.9f, 0.9f)));
    m.part = ball;
    m.spheres = {{0, 0, 0, 0.15f}};
    return m;
}

/* ---------------- building tiles ---------------- */

/*  A tile is modelled in the unit cell with y up from the height the shader samples: every vertex names the
    point (sx, sz) of the cell whose ground height it stands on and the share sm of the cell's highest corner.
    Edge tiles have their low side at z = 0 and their high side at z = 1; corner tiles their high corner at
    (1, 1) and their low sides at x = 0 and z = 0. A face's height fraction f is a sample point part way from
    the low edge to the high one (or part way to the highest corner). */

enum class Top
{
    Own,  // the ground under each point (flat tiles, roofs)
    Edge, // the high edge at z = 1, along x
    Max,  // the highest corner
};

// Collects one tile in p. A vertex's y is an offset above the sampled ground, not a height, so
// much of a tile has y 0 and gets its shape from sx, sz and sm. The colours wall and top are
// copied into vertices as they are made; set them before calling the methods that add geometry.
struct TileBuilder
{
    Part p;
    uint32_t wall = tint(1, 1, 1), top = tint(0.85f, 0.83f, 0.8f);

    Vert at(float x, float y, float z, float sx, float sz, float sm, V3 n, uint32_t c)
    {
        Vert v;
        v.p = {x, y, z};
        v.n = n;
        v.sx = sx, v.sz = sz, v.sm = sm;
        v.color = c;
        v.u = x, v.v = z;
        return v;
    }

    // Where a point (x, z) at height fraction f of a face stands.
    static void sample(Top mode, float x, float z, float f, float &sx, float &sz, float &sm)
    {
        // With Edge, the point z 0 at f 0.5 samples the ground at z 0.5, and at f 1 it samples the
        // high edge. With Max the point stays put and f is the highest corner's share. Own ignores
        // f.
        sx = x, sz = z, sm = 0;
        if (mode == Top::Edge)
            sz = z + (1.f - z) * f;
        else if (mode == Top::Max)
            sm = f;
    }

    void top_surface(Top mode, int n = 4)
    {
        int base = int(p.v.size());
        for (int j = 0; j <= n; j++)
            for (int i = 0; i <= n; i++)
            {
                float x = float(i) / n, z = float(j) / n, sx, sz, sm;
                // At f 1 the Edge mode samples z 1 for the whole row of z values, so the surface
                // is level from front to back and follows the high edge along x.
                sample(mode, x, z, 1.f, sx, sz, sm);
                p.add(at(x, 0, z, sx, sz, sm, {0, 1, 0}, top));
            }
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
            {
                // Rows are n + 1 vertices long. With n 4, j 1 and i 2 the cell starts at base + 7
                // and its other corners are 8, 13 and 12.
                int a = base + j * (n + 1) + i;
                p.quad(a, a + 1, a + n + 2, a + n + 1);
            }
    }

    /* A vertical face in the plane z = at (or x = at with on_x) from the ground under it up to the top, as a
       grid. Faces on the high sides are skirts: hidden where the neighbour stands as high, they close the
       step where it stands lower. */
    void face(Top mode, bool on_x, float at_ = 0, int nx = 4, int nf = 4)
    {
        int base = int(p.v.size());
        // The outward side is derived from the position: the plane at 0 faces the negative axis
        // and the one at 1 the positive axis.
        const float dir = at_ > 0.5f ? 1.f : -1.f;
        V3 n = on_x ? V3(dir, 0, 0) : V3(0, 0, dir);
        for (int j = 0; j <= nf; j++)
            for (int i = 0; i <= nx; i++)
            {
                float t = float(i) / nx, f = float(j) / nf;
                float x = on_x ? at_ : t, z = on_x ? t : at_, sx, sz, sm;
                sample(mode, x, z, f, sx, sz, sm);
                // Built standing f high so the triangles face the right way; it stands on the samples later.
                p.add(at(x, f, z, sx, sz, sm, n, shade(wall, 0.8f + 0.2f * f)));
            }
        for (int j = 0; j < nf; j++)
            for (int i = 0; i < nx; i++)
            {
                int a = base + j * (nx + 1) + i;
                p.quad(a, a + 1, a + nx + 2, a + nx + 1);
            }
        // The temporary height has done its work once the quads exist. Starting at base leaves the
        // offsets of geometry added earlier, such as a parapet, untouched.
        for (size_t k = size_t(base); k < p.v.size(); k++)
            p.v[k].p.y = 0;
    }

    /* A box on the low face z = 0 spanning x0..x1 and height fractions f0..f1, standing out by depth (toward
       -z), raised by dy above the sampled height; top and sides included. */
    void face_box(Top mode, float x0, float x1, float f0, float f1, float depth, uint32_t c, float dy0 = 0,
                  float dy1 = 0)
    {
        // The box is built at full size so that its normals and triangles are right; the loop then
        // replaces just the positions, samples and colour.
        Part b = box({1, 1, 1});
        for (Vert &v : b.v)
        {
            float tx = v.p.x + 0.5f, ty = v.p.y + 0.5f, tz = v.p.z + 0.5f;
            float x = x0 + (x1 - x0) * tx, f = f0 + (f1 - f0) * ty;
            // With depth 0.04 the box runs from z -0.039 to 0.001. Its back lies slightly behind
            // the wall's plane, so the two surfaces do not coincide and flicker.
            float z = -depth * (1.f - tz) + 0.001f;
            float sx, sz, sm;
            // z is 0 for the protruding corners as well, so front and back of the box rise by the
            // same ground heights and it stays parallel to the wall.
            sample(mode, x, 0, f, sx, sz, sm);
            v.p = {x, dy0 + (dy1 - dy0) * ty, z};
            v.sx = sx, v.sz = sz, v.sm = sm;
            v.color = c;
        }
        p.append(b);
    }

    // A crenellated parapet along the low edge z = 0 standing on the top.
    void parapet(Top mode, bool on_x)
    {
        for (int k = 0; k < 4; k++)
        {
            float x0 = k * 0.25f, x1 = x0 + 0.25f;
            // Heights alternate 0.55, 0.28, 0.55, 0.28. A tile starts high and ends low, so the
            // pattern continues across neighbouring tiles.
            float h = (k & 1) ? 0.28f : 0.55f;
            Part b = box({1, 1, 1});
            for (Vert &v : b.v)
            {
                float tx = v.p.x + 0.5f, ty = v.p.y + 0.5f, tz = v.p.z + 0.5f;
                float x = x0 + (x1 - x0) * tx, z = 0.16f * tz - 0.02f;
                float sx, sz, sm;
                sample(mode, x, 0, 1.f, sx, sz, sm);
                v.p = {x, h * ty, z};
                v.sx = sx, v.sz = sz, v.sm = sm;
                v.color = wall;
            }
            // Swapping x and z carries the row from the edge z = 0 to the edge x = 0. Normals and
            // sample points must be swapped too, or the stones would be lit and raised as if they
            // still stood on the first edge.
            if (on_x)
                for (Vert &v : b.v)
                {
                    std::swap(v.p.x, v.p.z);
                    std::swap(v.n.x, v.n.z);
                    std::swap(v.sx, v.sz);
                }
            // Swapping two axes is a reflection and turns the triangles inside out; exchanging two
            // indices of each triangle turns them back.
            if (on_x)
                for (size_t k2 = 0; k2 + 2 < b.i.size(); k2 += 3)
                    std::swap(b.i[k2 + 1], b.i[k2 + 2]);
            p.append(b);
        }
    }
};

static const uint32_t DARK = 0x00141210u;           // window openings, drawn plain
// The alpha byte of these colours is 0, as in plain(), so they show without the brick texture.
static const uint32_t WOOD = 0x005A3A22u;
static const uint32_t BANNER = 0x00A01818u;
static const uint32_t GOLD = 0x00D8B040u;

// Picks a base shape by name and adds details to it. A name that matches none of the tests gets
// the bare edge tile, which is how merlon_wall1 is made, so a misspelt name produces a tile and no
// error.
static Model building(const std::string &name)
{
    Model m{name, Kind::Building, "bricks", {}, {}};
    TileBuilder t;
    const bool tower = name.rfind("tower_", 0) == 0;
    if (tower)
        t.wall = tint(1.f, 0.95f, 0.86f);

    if (name == "roof_corner")
    {
        m.texture = "roof";
        // A quarter of a hipped roof: two slopes from the outer edges up to the apex over corner (1, 1).
        const float eave = 0.1f, rise = 2.4f, over = 0.18f;
        auto v = [&](float x, float z, float y) {
            // The eaves hang 0.18 outside the cell, and their sample points are clamped back into
            // it: x -0.18 samples at 0.
            float sx = std::clamp(x, 0.f, 1.f), sz = std::clamp(z, 0.f, 1.f);
            return t.at(x, y, z, sx, sz, 0, {0, 1, 0}, tint(1, 1, 1));
        };
        for (int side = 0; side < 2; side++)
        {
            Part s;
            // Outer edge from (-over, -over) to (1, -over) (or along x = -over), apex at (1, 1).
            Vert a = side ? v(-over, -over, eave) : v(-over, -over, eave);
            Vert b = side ? v(-over, 1, eave) : v(1, -over, eave);
            Vert c = v(1, 1, eave + rise);
            V3 n = normalize(cross(b.p - a.p, c.p - a.p));
            // The two sides run their edges in opposite senses, so the cross product points down
            // for side 0, about (0, -1.39, 2.83), and up for side 1, about (-2.83, 1.39, 0). The
            // flip makes both point up and outward.
            if (n.y < 0)
                n = n * -1.f;
            a.n = b.n = c.n = n;
            // Split into strips so the sampled heights follow the cell.
            const int steps = 4;
            int base = 0;
            for (int k = 0; k <= steps; k++)
            {
                float f = float(k) / steps;
                Vert l = a, r = b;
                // Both ends move toward the apex and meet there at f 1, so the strips narrow and
                // the last one ends in a point.
                l.p = lerp(a.p, c.p, f), r.p = lerp(b.p, c.p, f);
                l.sx = std::clamp(l.p.x, 0.f, 1.f), l.sz = std::clamp(l.p.z, 0.f, 1.f);
                r.sx = std::clamp(r.p.x, 0.f, 1.f), r.sz = std::clamp(r.p.z, 0.f, 1.f);
                s.add(l), s.add(r);
            }
            for (int k = 0; k < steps; k++)
                s.quad(base + 2 * k, base + 2 * k + 1, base + 2 * k + 3, base + 2 * k + 2);
            s.color(tint(1, 1, 1));
            // Makes the slopes visible from below as well, where the eaves hang over.
            t.p.append(s.double_sided());
        }
        // The ridge along the hip.
        Part ridge = tube({{-over, eave + 0.02f, -over}, {1, eave + rise + 0.02f, 1}}, {0.05f, 0.05f}, 6, false);
        // tube() leaves the sample points at 0, which would raise the whole ridge by the ground at
        // one corner. They are set by the same rule as the slopes, so both follow the same ground.
        for (Vert &x : ridge.v)
            x.sx = std::clamp(x.p.x, 0.f, 1.f), x.sz = std::clamp(x.p.z, 0.f, 1.f);
        t.p.append(ridge.color(tint(0.7f, 0.65f, 0.6f)));
        m.spheres = {{0.5f, 1.f, 0.5f, 0.6f}};
    }
    else if (name == "castle_walk" || name == "merlon_top")
    {
        if (name == "castle_walk")
            m.texture = "flagstones", t.top = tint(1, 1, 1);
        else
            t.top = tint(0.95f, 0.93f, 0.9f);
        t.top_surface(Top::Own);
        m.spheres = {{0.5f, 0, 0.5f, 0.5f}};
    }
    else if (name == "tower_corner" || name == "merlon_corner" || name == "castle_corner2")
    {
        // In this mode the top is level with the highest corner, so a step can open on any of the
        // four sides and all four get a face.
        t.top_surface(Top::Max);
        t.face(Top::Max, false);
        t.face(Top::Max, true);
        t.face(Top::Max, false, 1);
        t.face(Top::Max, true, 1);
        if (name == "tower_corner")
        {
            t.parapet(Top::Max, false);
            t.parapet(Top::Max, true);
            // Quoin stones up the corner.
            for (int k = 0; k < 6; k++)
                t.face_box(Top::Max, 0.f, (k & 1) ? 0.16f : 0.24f, k / 6.f, (k + 0.9f) / 6.f, 0.04f, shade(t.wall, 1.1f));
        }
        m.spheres = {{0.5f, 0, 0.5f, 0.6f}};
    }
    else
    {
        // Edge tiles: tower walls, merlon steps, castle walls and slants, and the wall-to-tower corner.
        t.top_surface(Top::Edge);
        // There is no face at z 1: in Edge mode that side already stands on the high edge for any
        // f and would have no height. The side faces are full height at z 0 and taper to nothing
        // at z 1.
        t.face(Top::Edge, false);
        t.face(Top::Edge, true, 0);
        t.face(Top::Edge, true, 1);
        if (name == "tower_wall1" || name == "tower_wall2")
            t.parapet(Top::Edge, false);
        if (name == "tower_wall1" || name == "castle_wall2" || name == "castle_slant2" || name == "merlon_wall2")
        {
            // An arrow slit.
            float f0 = name == "merlon_wall2" ? 0.2f : 0.5f;
            t.face_box(Top::Edge, 0.46f, 0.54f, f0, f0 + 0.3f, 0.02f, DARK);
            // The sill ends where the slit begins and sticks out further, 0.05 against 0.02: f
            // 0.46 to 0.5 under a slit from 0.5 to 0.8.
            t.face_box(Top::Edge, 0.42f, 0.58f, f0 - 0.04f, f0, 0.05f, shade(t.wall, 1.1f));
        }
        if (name == "tower_wall2")
        {
            // A shuttered window with a sill.
            t.face_box(Top::Edge, 0.34f, 0.66f, 0.52f, 0.78f, 0.03f, WOOD);
            // The opening lies inside the shutter's outline, so it has to stand out further, 0.04
            // against 0.03, or the wood would cover it.
            t.face_box(Top::Edge, 0.4f, 0.6f, 0.55f, 0.75f, 0.04f, DARK);
            t.face_box(Top::Edge, 0.3f, 0.7f, 0.48f, 0.52f, 0.08f, shade(t.wall, 1.1f));
        }
        if (name == "castle_wall1" || name == "castle_slant1" || name == "castle_slant4")
            t.face_box(Top::Edge, 0.f, 1.f, 0.f, 0.12f, 0.1f, shade(t.wall, 0.9f)); // plinth
        if (name == "castle_wall3" || name == "castle_slant3")
        {
            t.face_box(Top::Edge, 0.4f, 0.6f, 0.f, 0.5f, 0.22f, shade(t.wall, 0.95f)); // buttress
            // The upper stage starts at the height where the lower one ends and is narrower and
            // shallower, which gives the buttress a step.
            t.face_box(Top::Edge, 0.42f, 0.58f, 0.5f, 0.8f, 0.12f, shade(t.wall, 0.95f));
        }
        if (name == "castle_wall4")
        {
            // A banner hanging from the top.
            t.face_box(Top::Edge, 0.32f, 0.68f, 0.42f, 0.95f, 0.03f, BANNER);
            t.face_box(Top::Edge, 0.32f, 0.68f, 0.95f, 1.f, 0.05f, GOLD);
            // Its depth of 0.035 puts the emblem just in front of the cloth at 0.03.
            t.face_box(Top::Edge, 0.46f, 0.54f, 0.6f, 0.75f, 0.035f, GOLD);
        }
        if (name == "castle_corner1")
        {
            // Each stone fills 0.9 of a sixth of the height and the rest is the joint: stone 1
            // covers 0.167 to 0.317 and stone 2 starts at 0.333. Wide and narrow stones alternate.
            for (int k = 0; k < 6; k++)
                t.face_box(Top::Edge, 0.f, (k & 1) ? 0.16f : 0.24f, k / 6.f, (k + 0.9f) / 6.f, 0.04f, shade(t.wall, 1.1f));
            // Placed mirrored as often as not: both sides are drawn.
            t.p.double_sided();
        }
        m.spheres = {{0.5f, 0, 0.5f, 0.6f}};
    }
    m.part = t.p;
    return m;
}

/* ---------------- the list and the files ---------------- */

const std::vector<std::string> &model_names()
{
    // main builds these in this order and uses the names for the files. A new model other than a
    // building tile also needs its own test in build_model, or building() will take the name.
    static const std::vector<std::string> names = {
        "stone1",        "menhir1",       "menhir2",       "stone_cup1",    "tree1",         "tree1f",
        "wyvern_head",   "wyvern_tail",   "ctrplr_head",   "ctrplr_tail",   "bird_body",     "wyvern_body",
        "ctrplr_body01", "ctrplr_body02", "ctrplr_body03", "ctrplr_body04", "gatherer_body", "gatherer_eye",
        "roof_corner",   "tower_corner",  "tower_wall1",   "tower_wall2",   "castle_walk",   "merlon_top",
        "merlon_corner", "merlon_wall1",  "merlon_wall2",  "castle_wall1",  "castle_wall2",  "castle_wall3",
        "castle_wall4",  "castle_slant1", "castle_slant2", "castle_slant3", "castle_slant4", "castle_corner1",
        "castle_corner2"};
    return names;
}

Model build_model(const std::string &name)
{
    if (name == "stone1")
        return stone1();
    if (name == "menhir1")
        return menhir(1);
    if (name == "menhir2")
        return menhir(2);
    if (name == "stone_cup1")
        return stone_cup();
    if (name == "tree1")
        return tree();
    if (name == "tree1f")
        return tree_burnt();
    if (name == "wyvern_head")
        return wyvern_head();
    if (name == "wyvern_tail")
        return wyvern_tail();
    if (name == "wyvern_body")
        return wyvern_body();
    if (name == "ctrplr_head")
        return ctrplr_head();
    if (name == "ctrplr_tail")
        return ctrplr_tail();
    // The last digit becomes the variant, "ctrplr_body03" giving 3.
    if (name.rfind("ctrplr_body0", 0) == 0)
        return ctrplr_body(name.back() - '0');
    if (name == "bird_body")
        return bird_body();
    if (name == "gatherer_body")
        return gatherer_body();
    if (name == "gatherer_eye")
        return gatherer_eye();
    return building(name);
}

// On false, out is partly filled and must not be encoded. The vertex layout written here has to
// match the element list, offset by offset.
bool to_mesh_file(const Model &m, MeshFile &out)
{
    static const char *shaders[4] = {"mesh_simple", "mesh_morph", "mesh_spline", "mesh_building"};
    // The value of the enum is the index into shaders, so the order of the names must follow the
    // order of Kind.
    const int kind = int(m.kind);
    out = MeshFile();
    out.shader = std::string(shaders[kind]) + ".sh";
    out.hq_shader = std::string(shaders[kind]) + "_hq.sh";
    out.textures = {"meshes/" + m.texture + ".dds"};
    out.spheres = m.spheres;
    // POSITION0, NORMAL0 (float3), COLOR0, TEXCOORD0 (float2); morph targets on TEXCOORD1/2, building samples
    // on TEXCOORD1.
    out.elements = {{0, 0, 3, 0, 0}, {12, 0, 3, 1, 0}, {24, 0, 5, 2, 0}, {28, 0, 2, 3, 0}};
    // 12 bytes of position, 12 of normal, 4 of colour and 8 of texture coordinates.
    out.stride = 36;
    if (m.kind == Kind::Morph)
    {
        out.elements.push_back({36, 0, 3, 3, 1});
        out.elements.push_back({48, 0, 3, 3, 2});
        // The base 36 bytes plus two float3 elements of 12 bytes each.
        out.stride = 60;
    }
    else if (m.kind == Kind::Building)
    {
        out.elements.push_back({36, 0, 3, 3, 1});
        out.stride = 48;
    }
    const Part &p = m.part;
    // Indices are stored in 16 bits. With at most 65535 vertices the highest valid index is 65534,
    // so the narrowing at the end loses nothing.
    if (p.v.size() > 65535 || p.i.size() / 3 > 65535)
        return false;
    out.num_verts = uint32_t(p.v.size());
    out.vertices.resize(size_t(out.stride) * out.num_verts);
    for (size_t k = 0; k < p.v.size(); k++)
    {
        const Vert &v = p.v[k];
        // Slot 6 is a filler that is never copied: the colour is an integer and is copied
        // separately between the normal and the texture coordinates, which start at slot 7.
        float f[15] = {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, 0, v.u, v.v};
        uint8_t *dst = out.vertices.data() + k * out.stride;
        memcpy(dst, f, 24);
        memcpy(dst + 24, &v.color, 4);
        memcpy(dst + 28, &f[7], 8);
        if (m.kind == Kind::Morph)
        {
            // Goes into the 24 bytes after the common part, target position first, as the two
            // extra elements declare.
            float t[6] = {v.mp.x, v.mp.y, v.mp.z, v.mn.x, v.mn.y, v.mn.z};
            memcpy(dst + 36, t, 24);
        }
        else if (m.kind == Kind::Building)
        {
            float s[3] = {v.sx, v.sz, v.sm};
            memcpy(dst + 36, s, 12);
        }
    }
    for (uint32_t k : p.i)
        out.indices.push_back(uint16_t(k));
    return true;
}

} // namespace meshgen
