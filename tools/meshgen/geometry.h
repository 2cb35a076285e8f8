// Procedural geometry of the mesh tool: parts built from boxes, lathes (cylinders, cones, bowls), spheres
// displaced by noise, swept tubes and flat slabs, moved, coloured and merged.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace meshgen
{

struct V3
{
    float x = 0, y = 0, z = 0;
    V3() = default;
    V3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return a * s; }
inline V3 mul(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 normalize(V3 a)
{
    float l = length(a);
    return l > 1e-12f ? a * (1.f / l) : V3(0, 1, 0);
}
inline V3 lerp(V3 a, V3 b, float t) { return a + (b - a) * t; }

constexpr float PI = 3.14159265358979f;

// Rows are the images of the x, y and z axes; points map to p.x * r0 + p.y * r1 + p.z * r2 + t.
struct Xform
{
    V3 r0{1, 0, 0}, r1{0, 1, 0}, r2{0, 0, 1}, t{0, 0, 0};

    V3 point(V3 p) const { return r0 * p.x + r1 * p.y + r2 * p.z + t; }
    V3 vector(V3 v) const { return r0 * v.x + r1 * v.y + r2 * v.z; }
    // The inverse transpose applied to a normal (then normalised).
    V3 normal(V3 n) const;
    float det() const { return dot(r0, cross(r1, r2)); }
};
// a then b.
Xform operator*(const Xform &a, const Xform &b);
Xform translate(V3 t);
Xform scale(V3 s);
inline Xform scale(float s) { return scale(V3(s, s, s)); }
Xform rot_x(float a);
Xform rot_y(float a);
Xform rot_z(float a);
// x, y, z axes given (not necessarily unit) with the origin at o.
Xform frame(V3 x, V3 y, V3 z, V3 o);

// 0xAARRGGBB; alpha is the vertex's openness to the sky (255 open).
uint32_t rgb(float r, float g, float b, float open = 1.f);
uint32_t shade(uint32_t c, float f);
uint32_t mix_color(uint32_t a, uint32_t b, float t);

struct Vert
{
    V3 p, n;
    uint32_t color = 0xFFFFFFFF;
    float u = 0, v = 0;
    V3 mp, mn;             // morph target position and normal
    float sx = 0, sz = 0;  // building: where the ground height is sampled in the cell
    float sm = 0;          // building: share of the highest corner in that height
};

struct Part
{
    std::vector<Vert> v;
    std::vector<uint32_t> i;

    int add(const Vert &x)
    {
        v.push_back(x);
        return int(v.size()) - 1;
    }
    // A triangle facing along the sum of its vertex normals: front faces turn clockwise on screen.
    void tri(int a, int b, int c);
    void quad(int a, int b, int c, int d) { tri(a, b, c), tri(a, c, d); }
    void append(const Part &o);
    Part &xform(const Xform &m);
    Part &color(uint32_t c);
    Part &color(const std::function<uint32_t(const Vert &)> &f);
    Part &uv_scale(float su, float sv, float ou = 0, float ov = 0);
    Part &each(const std::function<void(Vert &)> &f);
    // Smooth normals from the faces, shared by vertices at the same position (so seams stay smooth).
    Part &smooth_normals();
    // The same triangles facing the other way (for shapes seen from both sides).
    Part &double_sided();
};

/* ---------------- primitives (unit sizes; place them with xform) ---------------- */

// Centre at the origin, sides s; each face mapped 0..1 (times the face's size when uv_per_unit > 0).
Part box(V3 s, float uv_per_unit = 0);
// Profile points (radius, height) from bottom to top revolved about y in seg segments; u around, v along the
// profile. A radius of 0 closes the end. Normals follow the profile.
Part lathe(const std::vector<std::pair<float, float>> &profile, int seg, float v_scale = 1);
Part cylinder(float r, float h, int seg, bool caps = true);
Part cone(float r, float h, int seg);
// Unit sphere of rings x seg; u around, v from pole to pole.
Part sphere(int rings, int seg);
// Moves each vertex along its normal by f(position); normals are recomputed.
Part &displace(Part &p, const std::function<float(V3)> &f);
// A tube through the points with a radius per point, ring of seg vertices; ends closed by a point cap.
Part tube(const std::vector<V3> &pts, const std::vector<float> &radii, int seg, bool caps = true);
// A flat outline in x-z (star-shaped around its first point's centroid) of thickness th about y = 0.
Part slab(const std::vector<std::pair<float, float>> &outline, float th);

/* ---------------- noise ---------------- */

// Smooth value noise in about -1..1.
float noise3(V3 p, int seed);
float fbm3(V3 p, int seed, int octaves);
float noise2(float x, float y, int seed, int period);
float fbm2(float x, float y, int seed, int octaves, int period);

} // namespace meshgen
