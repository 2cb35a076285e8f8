// Procedural geometry of the mesh tool: transforms, colours, primitives, normals and noise.
#include "geometry.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace meshgen
{

/* ---------------- transforms ---------------- */

V3 Xform::normal(V3 n) const
{
    // Rows of the inverse transpose are the cross products of the other two axes (the determinant only scales).
    V3 c0 = cross(r1, r2), c1 = cross(r2, r0), c2 = cross(r0, r1);
    V3 out = c0 * n.x + c1 * n.y + c2 * n.z;
    // The three cross products give the inverse transpose times the determinant, so a mirror hands
    // back a reversed normal. For a scale of (-1, 1, 1) the normal (0, 1, 0) comes out as (0, -1,
    // 0) and has to be turned back.
    if (det() < 0)
        out = out * -1.f;
    return normalize(out);
}

// Carries a's axes and origin through b, so the product applies a first and b second: translate(t)
// * scale(s) scales the offset t as well.
Xform operator*(const Xform &a, const Xform &b)
{
    Xform r;
    r.r0 = b.vector(a.r0);
    r.r1 = b.vector(a.r1);
    r.r2 = b.vector(a.r2);
    r.t = b.point(a.t);
    return r;
}

Xform translate(V3 t)
{
    // The axes are left at Xform's defaults, as are the unset rows of the rotations below, so
    // those defaults must be the identity.
    Xform m;
    m.t = t;
    return m;
}

Xform scale(V3 s)
{
    Xform m;
    m.r0 = {s.x, 0, 0};
    m.r1 = {0, s.y, 0};
    m.r2 = {0, 0, s.z};
    return m;
}

// A positive angle turns y towards z here, z towards x in rot_y and x towards y in rot_z.
Xform rot_x(float a)
{
    Xform m;
    float c = std::cos(a), s = std::sin(a);
    m.r1 = {0, c, s};
    m.r2 = {0, -s, c};
    return m;
}

Xform rot_y(float a)
{
    Xform m;
    float c = std::cos(a), s = std::sin(a);
    m.r0 = {c, 0, -s};
    m.r2 = {s, 0, c};
    return m;
}

Xform rot_z(float a)
{
    Xform m;
    float c = std::cos(a), s = std::sin(a);
    m.r0 = {c, s, 0};
    m.r1 = {-s, c, 0};
    return m;
}

// The axes are taken as given, neither normalized nor checked. A left-handed set has a negative
// determinant, which makes Part::xform reverse the triangles.
Xform frame(V3 x, V3 y, V3 z, V3 o)
{
    Xform m;
    m.r0 = x, m.r1 = y, m.r2 = z, m.t = o;
    return m;
}

/* ---------------- colours ---------------- */

static uint32_t byte(float f)
{
    // Clamping first keeps a channel from spilling into its neighbour when rgb packs the bytes;
    // the added half rounds, so 0.5 becomes 128.
    f = std::clamp(f, 0.f, 1.f);
    return uint32_t(f * 255.f + 0.5f);
}

uint32_t rgb(float r, float g, float b, float open) { return byte(open) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b); }

uint32_t shade(uint32_t c, float f)
{
    // Brightening saturates per channel (200 * 1.5 gives 255), which can shift the hue. The factor
    // must not be negative, since the product is converted to unsigned.
    auto ch = [&](int s) { return std::min(255u, uint32_t(((c >> s) & 255) * f + 0.5f)) << s; };
    return (c & 0xFF000000u) | ch(16) | ch(8) | ch(0);
}

uint32_t mix_color(uint32_t a, uint32_t b, float t)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
    {
        // The top byte is blended like the colours. With t in 0..1 each result stays within its
        // byte: 100 and 200 at 0.25 give 125. A t outside that range could carry into the next
        // channel.
        float x = float((a >> s) & 255), y = float((b >> s) & 255);
        out |= uint32_t(x + (y - x) * t + 0.5f) << s;
    }
    return out;
}

/* ---------------- parts ---------------- */

void Part::tri(int a, int b, int c)
{
    // The winding is chosen so that the face normal agrees with the sum of the corner normals.
    // Callers may pass corners in either order, but must have set the vertex normals first; a zero
    // dot product keeps the given order.
    V3 f = cross(v[b].p - v[a].p, v[c].p - v[a].p);
    V3 n = v[a].n + v[b].n + v[c].n;
    if (dot(f, n) < 0)
        std::swap(b, c);
    i.push_back(uint32_t(a));
    i.push_back(uint32_t(b));
    i.push_back(uint32_t(c));
}

void Part::append(const Part &o)
{
    // Taken before the insert, so that o's indices land on its copied vertices: with 4 vertices
    // already here, o's index 2 becomes 6. o must be another part, because a vector cannot insert
    // its own range.
    const uint32_t base = uint32_t(v.size());
    v.insert(v.end(), o.v.begin(), o.v.end());
    for (uint32_t k : o.i)
        i.push_back(base + k);
}

Part &Part::xform(const Xform &m)
{
    for (Vert &x : v)
    {
        x.p = m.point(x.p);
        x.n = m.normal(x.n);
        // The second position and normal go through the same transform, so they stay aligned with
        // the first pair.
        x.mp = m.point(x.mp);
        x.mn = m.normal(x.mn);
    }
    // A mirror turns every triangle over.
    if (m.det() < 0)
        for (size_t k = 0; k + 2 < i.size(); k += 3)
            std::swap(i[k + 1], i[k + 2]);
    return *this;
}

Part &Part::color(uint32_t c)
{
    for (Vert &x : v)
        x.color = c;
    return *this;
}

Part &Part::color(const std::function<uint32_t(const Vert &)> &f)
{
    for (Vert &x : v)
        x.color = f(x);
    return *this;
}

Part &Part::uv_scale(float su, float sv, float ou, float ov)
{
    for (Vert &x : v)
        x.u = x.u * su + ou, x.v = x.v * sv + ov;
    return *this;
}

Part &Part::each(const std::function<void(Vert &)> &f)
{
    for (Vert &x : v)
        f(x);
    return *this;
}

Part &Part::smooth_normals()
{
    std::map<std::tuple<int, int, int>, V3> acc;
    auto key = [](V3 p) {
        // Positions are matched on a grid of 1/4096 unit, so vertices duplicated along a texture
        // seam share one sum despite small rounding differences. Edges that were kept sharp by
        // duplicate vertices become smooth too.
        return std::make_tuple(int(std::lround(p.x * 4096)), int(std::lround(p.y * 4096)), int(std::lround(p.z * 4096)));
    };
    for (size_t k = 0; k + 2 < i.size(); k += 3)
    {
        const V3 a = v[i[k]].p, b = v[i[k + 1]].p, c = v[i[k + 2]].p;
        // The cross product is left unnormalized, so larger triangles weigh more. Its direction
        // comes from the winding, which must therefore be right before this is called.
        const V3 f = cross(b - a, c - a);
        for (int j = 0; j < 3; j++)
            acc[key(v[i[k + j]].p)] = acc[key(v[i[k + j]].p)] + f;
    }
    for (Vert &x : v)
    {
        auto it = acc.find(key(x.p));
        // A vertex that no triangle touches, or whose face normals cancel out, keeps the normal it
        // had.
        if (it != acc.end() && length(it->second) > 0)
            x.n = normalize(it->second);
    }
    return *this;
}

Part &Part::double_sided()
{
    // Works on a copy because append needs a separate source. Call smooth_normals before this, as
    // afterwards front and back faces share positions and their normals cancel.
    Part back = *this;
    for (Vert &x : back.v)
        x.n = x.n * -1.f, x.mn = x.mn * -1.f;
    for (size_t k = 0; k + 2 < back.i.size(); k += 3)
        std::swap(back.i[k + 1], back.i[k + 2]);
    append(back);
    return *this;
}

/* ---------------- primitives ---------------- */

Part box(V3 s, float uv_per_unit)
{
    Part p;
    const V3 h = s * 0.5f;
    // Each face: normal, the two in-plane axes (u, v) and their sizes.
    struct Face
    {
        V3 n, a, b;
        float sa, sb;
    } faces[6] = {
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, s.z, s.y},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}, s.z, s.y},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, s.x, s.z},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, s.x, s.z},
        {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, s.x, s.y}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, s.x, s.y},
    };
    for (const Face &f : faces)
    {
        int base = int(p.v.size());
        for (int k = 0; k < 4; k++)
        {
            // The corners run round the face as (0,0), (1,0), (1,1), (0,1), the order in which
            // quad gets them. Every face has its own four vertices, which keeps the box's edges
            // sharp.
            float cu = (k == 1 || k == 2) ? 1.f : 0.f, cv = (k >= 2) ? 1.f : 0.f;
            Vert x;
            x.n = f.n;
            // Each axis picks out one half-size. For s = (2, 4, 6) the first corner of the +x face
            // is (1, 0, 0) + (0, 0, -3) + (0, 2, 0) = (1, 2, -3).
            x.p = mul(f.n, h) + mul(f.a * (cu * 2 - 1), h) + mul(f.b * (cv * 2 - 1), h);
            x.u = uv_per_unit > 0 ? cu * f.sa * uv_per_unit : cu;
            x.v = uv_per_unit > 0 ? cv * f.sb * uv_per_unit : cv;
            p.add(x);
        }
        p.quad(base, base + 1, base + 2, base + 3);
    }
    return p;
}

// The profile is a list of (radius, height) points turned about the y axis. It should run upwards
// along the outer side: a downward run gives inward normals, and tri then turns the faces inward
// with them.
Part lathe(const std::vector<std::pair<float, float>> &profile, int seg, float v_scale)
{
    Part p;
    const int n = int(profile.size());
    // Profile length for v, and the profile normal at each point.
    std::vector<float> dist(n, 0.f);
    for (int k = 1; k < n; k++)
        dist[k] = dist[k - 1] + std::hypot(profile[k].first - profile[k - 1].first, profile[k].second - profile[k - 1].second);
    for (int k = 0; k < n; k++)
    {
        // The slope is taken across both neighbours, and at the ends across the single one there
        // is.
        const auto &prev = profile[std::max(k - 1, 0)], &next = profile[std::min(k + 1, n - 1)];
        float dr = next.first - prev.first, dy = next.second - prev.second;
        // Outward normal of the profile: (dy, -dr) in (radius, height).
        float nr = dy, ny = -dr, l = std::hypot(nr, ny);
        // Coinciding neighbours give no direction, so the normal falls back to pointing straight
        // out from the axis instead of dividing by zero.
        if (l < 1e-9f)
            nr = 1, ny = 0, l = 1;
        nr /= l, ny /= l;
        // One vertex more than seg, so the seam has both u = 0 and u = 1 and the texture does not
        // run backwards across the last segment.
        for (int s = 0; s <= seg; s++)
        {
            float a = 2 * PI * s / seg;
            Vert x;
            x.p = {profile[k].first * std::cos(a), profile[k].second, profile[k].first * std::sin(a)};
            x.n = normalize(V3(nr * std::cos(a), ny, nr * std::sin(a)));
            x.u = float(s) / seg;
            x.v = dist[k] * v_scale;
            p.add(x);
        }
    }
    for (int k = 0; k + 1 < n; k++)
        for (int s = 0; s < seg; s++)
        {
            int a = k * (seg + 1) + s, b = a + 1, c = a + seg + 1, d = c + 1;
            if (profile[k].first > 1e-6f || profile[k + 1].first > 1e-6f)
            {
                // A ring of radius 0 is a single point, and a triangle with an edge on it has no
                // area. A cone of 8 segments thus gets 8 base and 8 side triangles.
                if (profile[k].first > 1e-6f)
                    p.tri(a, b, d);
                if (profile[k + 1].first > 1e-6f)
                    p.tri(a, d, c);
            }
        }
    return p;
}

Part cylinder(float r, float h, int seg, bool caps)
{
    // The v scale measures height in circumferences, so u and v stretch a texture equally. The
    // radius must not be 0.
    Part p = lathe({{r, 0}, {r, h}}, seg, 1.f / (2 * PI * r));
    if (caps)
    {
        for (int end = 0; end < 2; end++)
        {
            // Caps have their own rim vertices with flat normals, so the edge to the wall stays
            // sharp.
            Part c;
            float y = end ? h : 0;
            V3 n(0, end ? 1.f : -1.f, 0);
            Vert mid;
            mid.p = {0, y, 0};
            mid.n = n;
            mid.u = mid.v = 0.5f;
            int m = c.add(mid);
            for (int s = 0; s <= seg; s++)
            {
                float a = 2 * PI * s / seg;
                Vert x;
                x.p = {r * std::cos(a), y, r * std::sin(a)};
                x.n = n;
                x.u = 0.5f + 0.5f * std::cos(a), x.v = 0.5f + 0.5f * std::sin(a);
                c.add(x);
            }
            for (int s = 0; s < seg; s++)
                c.tri(m, 1 + s, 2 + s);
            p.append(c);
        }
    }
    return p;
}

// The rim is one profile point between (0, 0) and (0, h), so its normal points straight outward
// and is shared by base and side.
Part cone(float r, float h, int seg) { return lathe({{0, 0}, {r, 0}, {0, h}}, seg); }

Part sphere(int rings, int seg)
{
    Part p;
    for (int k = 0; k <= rings; k++)
    {
        float t = PI * k / rings;
        for (int s = 0; s <= seg; s++)
        {
            float a = 2 * PI * s / seg;
            Vert x;
            x.p = {std::sin(t) * std::cos(a), std::cos(t), std::sin(t) * std::sin(a)};
            x.n = x.p;
            x.u = float(s) / seg;
            x.v = float(k) / rings;
            p.add(x);
        }
    }
    for (int k = 0; k < rings; k++)
        for (int s = 0; s < seg; s++)
        {
            int a = k * (seg + 1) + s, b = a + 1, c = a + seg + 1, d = c + 1;
            // The first and last bands drop the triangles that would collapse at the poles.
            if (k > 0)
                p.tri(a, b, d);
            if (k < rings - 1)
                p.tri(a, d, c);
        }
    return p;
}

Part &displace(Part &p, const std::function<float(V3)> &f)
{
    // f sees each position before it moves. Vertices that share a position must share a normal
    // too, or the surface splits open there.
    for (Vert &x : p.v)
        x.p = x.p + x.n * f(x.p);
    return p.smooth_normals();
}

Part tube(const std::vector<V3> &pts, const std::vector<float> &radii, int seg, bool caps)
{
    Part p;
    const int n = int(pts.size());
    // Frames carried along the path so the rings do not twist.
    V3 t0 = normalize(pts[1] - pts[0]);
    // The helper axis changes when the path starts nearly along y, where the cross product with y
    // would be close to zero. The path needs at least two points, distinct from their neighbours,
    // and a radius for each.
    V3 side = std::fabs(t0.y) < 0.9f ? normalize(cross(V3(0, 1, 0), t0)) : normalize(cross(V3(1, 0, 0), t0));
    float along = 0;
    for (int k = 0; k < n; k++)
    {
        V3 t = normalize(k == 0 ? pts[1] - pts[0] : k == n - 1 ? pts[n - 1] - pts[n - 2] : pts[k + 1] - pts[k - 1]);
        // The previous side vector is flattened into the plane across the new tangent, so each
        // ring turns as little as the bend needs.
        side = normalize(side - t * dot(side, t));
        V3 up = cross(t, side);
        if (k > 0)
            along += length(pts[k] - pts[k - 1]);
        for (int s = 0; s <= seg; s++)
        {
            float a = 2 * PI * s / seg;
            V3 d = side * std::cos(a) + up * std::sin(a);
            Vert x;
            x.p = pts[k] + d * radii[k];
            x.n = d;
            x.u = float(s) / seg;
            x.v = along;
            p.add(x);
        }
    }
    for (int k = 0; k + 1 < n; k++)
        for (int s = 0; s < seg; s++)
        {
            int a = k * (seg + 1) + s, b = a + 1, c = a + seg + 1, d = c + 1;
            p.tri(a, b, d);
            p.tri(a, d, c);
        }
    if (caps)
        for (int end = 0; end < 2; end++)
        {
            int k = end ? n - 1 : 0;
            V3 t = normalize(end ? pts[n - 1] - pts[n - 2] : pts[0] - pts[1]);
            Vert tip;
            // The tip stands out by half the end radius and is joined to the existing end ring, so
            // the final smoothing rounds the cap into the wall.
            tip.p = pts[k] + t * (radii[k] * 0.5f);
            tip.n = t;
            int m = p.add(tip);
            for (int s = 0; s < seg; s++)
            {
                int a = k * (seg + 1) + s;
                p.tri(m, a, a + 1);
            }
        }
    return p.smooth_normals();
}

Part slab(const std::vector<std::pair<float, float>> &outline, float th)
{
    Part p;
    const int n = int(outline.size());
    float cx = 0, cz = 0;
    for (auto &o : outline)
        cx += o.first, cz += o.second;
    // The average point is the centre of both fans, so the whole outline must be visible from it
    // in straight lines; a strongly concave outline would get overlapping triangles.
    cx /= n, cz /= n;
    for (int side = 0; side < 2; side++)
    {
        float y = side ? th * 0.5f : -th * 0.5f;
        V3 nn(0, side ? 1.f : -1.f, 0);
        Vert c;
        c.p = {cx, y, cz};
        c.n = nn;
        c.u = cx, c.v = cz;
        int m = p.add(c);
        for (int k = 0; k < n; k++)
        {
            Vert x;
            x.p = {outline[k].first, y, outline[k].second};
            x.n = nn;
            x.u = outline[k].first, x.v = outline[k].second;
            p.add(x);
        }
        for (int k = 0; k < n; k++)
            p.tri(m, m + 1 + k, m + 1 + (k + 1) % n);
    }
    for (int k = 0; k < n; k++)
    {
        V3 a(outline[k].first, 0, outline[k].second), b(outline[(k + 1) % n].first, 0, outline[(k + 1) % n].second);
        V3 e = b - a;
        // A perpendicular of the edge, turned below to face away from the centre, so the outline
        // may run in either direction.
        V3 nn = normalize(V3(e.z, 0, -e.x));
        if (dot(nn, a - V3(cx, 0, cz)) < 0)
            nn = nn * -1.f;
        int base = int(p.v.size());
        for (int j = 0; j < 4; j++)
        {
            Vert x;
            V3 q = (j == 1 || j == 2) ? b : a;
            x.p = q + V3(0, (j >= 2 ? 0.5f : -0.5f) * th, 0);
            x.n = nn;
            x.u = (j == 1 || j == 2) ? 1.f : 0.f, x.v = j >= 2 ? 1.f : 0.f;
            p.add(x);
        }
        p.quad(base, base + 1, base + 2, base + 3);
    }
    return p;
}

/* ---------------- noise ---------------- */

static uint32_t hash(int x, int y, int z, int seed)
{
    // Unsigned arithmetic wraps by definition, so negative coordinates and overflowing products
    // hash repeatably.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(z) * 2147483647u + uint32_t(seed) * 1274126177u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// The low 16 bits, 0..65535, map onto -1..1.
static float lattice(int x, int y, int z, int seed) { return float(hash(x, y, z, seed) & 0xFFFF) / 32767.5f - 1.f; }

// The slope is 0 at both ends, which hides creases where neighbouring cells meet.
static float fade(float t) { return t * t * (3 - 2 * t); }

float noise3(V3 p, int seed)
{
    // Rounding down rather than towards zero keeps cells even below 0: -0.25 lies in cell -1 at
    // fraction 0.75.
    int x = int(std::floor(p.x)), y = int(std::floor(p.y)), z = int(std::floor(p.z));
    float fx = fade(p.x - x), fy = fade(p.y - y), fz = fade(p.z - z);
    auto l = [&](int i, int j, int k) { return lattice(x + i, y + j, z + k, seed); };
    float a = l(0, 0, 0) + (l(1, 0, 0) - l(0, 0, 0)) * fx, b = l(0, 1, 0) + (l(1, 1, 0) - l(0, 1, 0)) * fx;
    float c = l(0, 0, 1) + (l(1, 0, 1) - l(0, 0, 1)) * fx, d = l(0, 1, 1) + (l(1, 1, 1) - l(0, 1, 1)) * fx;
    float e = a + (b - a) * fy, f = c + (d - c) * fy;
    return e + (f - e) * fz;
}

float fbm3(V3 p, int seed, int octaves)
{
    float sum = 0, amp = 0.5f;
    for (int o = 0; o < octaves; o++)
    {
        // Each octave has its own seed, so the layers do not repeat one pattern. The amplitudes
        // 0.5, 0.25, ... sum to less than 1, and so the result stays within -1..1.
        sum += noise3(p, seed + o * 31) * amp;
        p = p * 2.03f;
        amp *= 0.5f;
    }
    return sum;
}

float noise2(float x, float y, int seed, int period)
{
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    float fx = fade(x - ix), fy = fade(y - iy);
    auto l = [&](int i, int j) {
        int a = ix + i, b = iy + j;
        // A period of 0 means no wrapping. The second modulo brings negative cells into range:
        // with period 8, cell -1 becomes 7.
        if (period > 0)
            a = ((a % period) + period) % period, b = ((b % period) + period) % period;
        return lattice(a, b, 0, seed);
    };
    float a = l(0, 0) + (l(1, 0) - l(0, 0)) * fx, b = l(0, 1) + (l(1, 1) - l(0, 1)) * fx;
    return a + (b - a) * fy;
}

float fbm2(float x, float y, int seed, int octaves, int period)
{
    float sum = 0, amp = 0.5f;
    for (int o = 0; o < octaves; o++)
    {
        sum += noise2(x, y, seed + o * 31, period) * amp;
        // The frequency doubles exactly, unlike fbm3's 2.03, and the period with it, so every
        // octave repeats over the same span: period 4 over x = 0..4 becomes period 8 over 0..8.
        x *= 2, y *= 2;
        period *= 2;
        amp *= 0.5f;
    }
    return sum;
}

} // namespace meshgen
