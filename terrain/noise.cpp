// Noise tables and the gradient, simplex and Voronoi noises over them.
#include "terrain/noise.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "misc/rnd.h"
#include "terrain/hmData.h"

using HeightmapData::floorCoord;

// Turns coordinates into repeatable pseudo-random values by hashing lattice indices through
// noise_perm and using the result to pick a gradient or a feature point. The two mutable tables
// are shared by the code below, and reseed_noise rewrites them in place, so values computed before
// and after a reseed do not belong to the same field. noise4 and noise4_x4 are two forms of one
// algorithm and must be changed together, down to the order of additions. tiled_noise2 wraps the
// plane onto circles and samples noise4, while both Voronoi queries take their candidates from
// tiled_voronoi_cell9.
#define NOISE_PERM_INIT                                                                       \
    66, 17, 77, 210, 212, 206, 97, 118, 99, 183, 134, 81, 129, 127, 176, 174, 122, 225, 216,  \
        102, 135, 153, 168, 233, 125, 65, 14, 31, 200, 44, 133, 28, 146, 6, 98, 171, 61, 184, \
        192, 20, 68, 23, 33, 218, 9, 111, 193, 24, 227, 215, 40, 15, 46, 254, 235, 137, 188,  \
        35, 1, 30, 196, 47, 90, 203, 224, 198, 166, 57, 19, 170, 110, 214, 189, 208, 239, 2,  \
        222, 114, 85, 32, 71, 63, 173, 245, 149, 8, 164, 38, 251, 92, 209, 155, 126, 117, 11, \
        244, 138, 56, 52, 106, 180, 29, 48, 53, 243, 252, 121, 124, 162, 242, 73, 50, 70, 51, \
        59, 182, 255, 177, 41, 231, 100, 89, 236, 150, 42, 26, 130, 94, 228, 143, 109, 12,    \
        237, 82, 151, 249, 108, 93, 172, 253, 181, 88, 156, 219, 195, 234, 123, 45, 145, 248, \
        241, 157, 104, 25, 39, 113, 223, 154, 186, 84, 141, 115, 67, 217, 226, 246, 69, 83,   \
        139, 220, 199, 13, 16, 54, 34, 230, 201, 36, 64, 207, 232, 87, 240, 159, 7, 211, 160, \
        49, 112, 247, 205, 202, 131, 105, 116, 178, 72, 80, 21, 158, 147, 3, 86, 148, 213,    \
        37, 95, 161, 175, 27, 204, 10, 190, 179, 144, 58, 197, 76, 120, 62, 136, 163, 167,    \
        107, 91, 165, 60, 101, 140, 132, 79, 142, 169, 55, 18, 185, 238, 78, 22, 75, 152,     \
        250, 191, 4, 229, 5, 103, 187, 0, 96, 119, 74, 221, 128, 194, 43

// The simplex corners add one more step to a wrapped index, so the largest lookup is 255 + 1 + 255
// = 511, exactly the last entry. Both halves must stay identical, or cells next to a wrap would
// hash differently from their neighbours.
unsigned char noise_perm[512] = {NOISE_PERM_INIT, NOISE_PERM_INIT};

// The initial feature offsets: eight fixed values, then entries 8..511 drawn in order by the game
// generator's own steps from its start state 12345, each high word scaled by 2^-32 and stored as a float.
static constexpr std::array<float, 512> make_initial_frnd()
{
    std::array<float, 512> t{};
    const float head[8] = {0.118245f, 0.024383f, 0.053721f, 0.372283f, 0.504675f, 0.78613f, 0.836937f, 0.165074f};
    for (int i = 0; i < 8; i++)
        t[i] = head[i];
    uint64_t seed = 12345;
    for (int i = 8; i < 512; i++)
    {
        // The multiplication wraps modulo 2^64 by design. The state advances before it is read, so
        // entry 8 already comes from the first step after 12345.
        seed = seed * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
        // A double holds the 32-bit word exactly, so the value is rounded just once, on conversion
        // to float.
        t[i] = float(double(unsigned(seed >> 32)) * (1.0 / 4294967296.0));
    }
    return t;
}
// Left mutable because reseed_noise refills it. The initial contents are a constant expression, so
// they are in place before any dynamic initializer runs.
std::array<float, 512> noise_frnd = make_initial_frnd();

// Four axis directions and four diagonals, chosen by three hash bits. The diagonals are not
// normalized, so they pull about 1.41 times as hard as the axes.
static const float grad2_table[8][2] = {{0, 1}, {0, -1}, {-1, -1}, {1, -1}, {1, 0}, {-1, 0}, {-1, 1}, {1, 1}};

// Each row has one zero and three components of +1 or -1: 4 positions for the zero times 8 sign
// patterns gives 32 rows, which is why five hash bits select one. Reordering the rows changes the
// noise.
static constexpr signed char grad4_table[32][4] = {
    {0, 1, 1, 1},    {0, 1, 1, -1},   {0, 1, -1, 1},   {0, 1, -1, -1},   {0, -1, 1, 1},   {0, -1, 1, -1},
    {0, -1, -1, 1},  {0, -1, -1, -1}, {1, 0, 1, 1},    {1, 0, 1, -1},    {1, 0, -1, 1},   {1, 0, -1, -1},
    {-1, 0, 1, 1},   {-1, 0, 1, -1},  {-1, 0, -1, 1},  {-1, 0, -1, -1},  {1, 1, 0, 1},    {1, 1, 0, -1},
    {1, -1, 0, 1},   {1, -1, 0, -1},  {-1, 1, 0, 1},   {-1, 1, 0, -1},   {-1, -1, 0, 1},  {-1, -1, 0, -1},
    {1, 1, 1, 0},    {1, 1, -1, 0},   {1, -1, 1, 0},   {1, -1, -1, 0},   {-1, 1, 1, 0},   {-1, 1, -1, 0},
    {-1, -1, 1, 0},  {-1, -1, -1, 0}};

// Index c = (x>y)*32 + (x>z)*16 + (y>z)*8 + (x>w)*4 + (y>w)*2 + (z>w); each entry holds the rank (0..3) of
// x, y, z and w, or all zero where the six comparisons cannot come from one order.
struct SimplexTable
{
    unsigned char e[64][4];
};
static constexpr SimplexTable make_simplex_table()
{
    SimplexTable t{};
    for (int c = 0; c < 64; c++)
    {
        int xy = (c >> 5) & 1, xz = (c >> 4) & 1, yz = (c >> 3) & 1, xw = (c >> 2) & 1, yw = (c >> 1) & 1, zw = c & 1;
        // Each comparison gives one point to the larger coordinate, so a coordinate's score is the
        // number of others it beats. For x > y > z > w all six bits are set, c is 63 and the ranks
        // are 3, 2, 1, 0. On a tie the later coordinate gets the point, so four equal values give
        // c = 0 and ranks 0, 1, 2, 3.
        int r[4] = {xy + xz + xw, (1 - xy) + yz + yw, (1 - xz) + (1 - yz) + zw, (1 - xw) + (1 - yw) + (1 - zw)};
        int seen = 0;
        for (int k = 0; k < 4; k++)
            seen |= 1 << r[k];
        // Bits 0..3 all set means four distinct ranks. With c = 40 (x > y and y > z, yet not x >
        // z) the ranks come out as 1, 1, 1, 3, seen is 10, and the entry stays zero.
        if (seen != 15)
            continue;
        for (int k = 0; k < 4; k++)
            t.e[c][k] = (unsigned char)r[k];
    }
    return t;
}
static constexpr SimplexTable simplex_table = make_simplex_table();

void reseed_noise()
{
    // Starting from the identity makes the result depend on the generator state alone, not on the
    // table left by an earlier reseed.
    for (int i = 0; i < 256; i++)
        noise_perm[i] = (unsigned char)i;
    for (int pass = 0; pass < 4; pass++)
        for (int i = 0; i < 256; i++)
        {
            // Swapping entries keeps the table a permutation whatever indices are drawn.
            unsigned r = rnd_next(game_rnd_seed) & 255;
            unsigned char t = noise_perm[i];
            noise_perm[i] = noise_perm[r];
            noise_perm[r] = t;
        }
    // The swaps touch just the lower half, so the copy has to wait until all passes are done.
    for (int i = 0; i < 256; i++)
        noise_perm[256 + i] = noise_perm[i];
    // Drawn after the shuffle from the same generator, so swapping the two stages would change
    // both tables for a given seed.
    for (int i = 0; i < 512; i++)
        noise_frnd[i] = float(rnd_float(game_rnd_seed));
}

// Three hash bits give a slope of 1..8 and the fourth its sign, so the slope is never zero. A
// table byte of 13 gives (13 & 7) + 1 = 6 with bit 3 set, hence -6. The mask also wraps negative
// h: -1 reads entry 255.
float noise_grad1(int h)
{
    int p = noise_perm[h & 255];
    int g = (p & 7) + 1;
    return float((p & 8) ? -g : g);
}

// Sums the ramps of the two neighbouring integers, each faded by (1 - t^2)^4, which reaches zero
// at the other integer. At an integer the near ramp is zero and the far one is fully faded, hence
// the zero result. Slopes 8 and -8 at the midpoint give 0.4 * (4 * 0.316 + 4 * 0.316), about 1.01.
float noise1(float x)
{
    int i = floorCoord(x);
    float t = x - float(i);
    float g0 = noise_grad1(i), g1 = noise_grad1(i + 1);
    float a = 1.f - t * t;
    a *= a;
    a *= a;
    float t1 = t - 1.f;
    float b = 1.f - t1 * t1;
    b *= b;
    b *= b;
    return 0.4f * (g0 * t * a + g1 * t1 * b);
}

// The indices are not masked here, so callers must wrap them to 0..255 first, as old_tiled_noise2
// does. Note that z comes before x.
float noise_grad2(int z, int x, float dx, float dz)
{
    const float *g = grad2_table[noise_perm[noise_perm[z] + x] & 7];
    return g[0] * dx + g[1] * dz;
}

float old_tiled_noise2(float x, float z, int period)
{
    int m = (period - 1) & 255;
    int i = floorCoord(x), j = floorCoord(z);
    float fx = x - float(i), fz = z - float(j);
    // The mask is applied after adding one, so the last cell shares its far corners with cell 0.
    // With period 8 the mask is 7 and index 7 + 1 becomes 0, which is what closes the seam.
    int i0 = i & m, i1 = (i + 1) & m, j0 = j & m, j1 = (j + 1) & m;
    float sum = 0;
    auto corner = [&](int a, int b, float dx, float dz) {
        float t = 1.f - dx * dx - dz * dz;
        // The test must come before the squaring, because an even power would turn a negative t
        // positive. At dx = dz = 0.9, t is -0.62 and its fourth power would wrongly add a weight
        // of 0.148.
        if (t > 0)
        {
            t *= t;
            t *= t;
            sum += t * noise_grad2(b, a, dx, dz);
        }
    };
    corner(i0, j0, fx, fz);
    corner(i1, j0, fx - 1.f, fz);
    corner(i0, j1, fx, fz - 1.f);
    corner(i1, j1, fx - 1.f, fz - 1.f);
    return 2.75f * sum;
}

// gi must be within 0..31; callers mask their hash with 31.
float noise_grad4(int gi, float x, float y, float z, float w)
{
    const signed char *g = grad4_table[gi];
    return float(g[0]) * x + float(g[1]) * y + float(g[2]) * z + float(g[3]) * w;
}

static inline float simplex_corner(int gi, float x, float y, float z, float w)
{
    // A corner contributes within a squared distance of 0.6. The squares are subtracted one by one
    // in this order, and simplex_corner_x4 repeats it so that both round alike.
    float t = 0.6f - x * x - y * y - z * z - w * w;
    if (t < 0)
        return 0;
    t *= t;
    return t * t * noise_grad4(gi, x, y, z, w);
}

// Skews the point so that simplex cells line up with integer cubes, finds the cube and the simplex
// inside it, then sums the five corners. The skew and unskew factors cancel: 1 + 4 * F4 is
// 2.236068 and 1 - 4 * G4 is 0.4472136, its reciprocal, so changing one requires changing the
// other.
float noise4(float x, float y, float z, float w)
{
    const float F4 = 0.309017f, G4 = 0.1381966f, G4x2 = 0.2763932f, G4x3 = 0.41458982f, G4x4 = 0.5527864f;
    float s = (x + y + z + w) * F4;
    int i = floorCoord(x + s), j = floorCoord(y + s), k = floorCoord(z + s), l = floorCoord(w + s);
    float t = float(i + j + k + l) * G4;
    float x0 = x - (float(i) - t), y0 = y - (float(j) - t), z0 = z - (float(k) - t), w0 = w - (float(l) - t);

    int c = (x0 > y0) * 32 + (x0 > z0) * 16 + (y0 > z0) * 8 + (x0 > w0) * 4 + (y0 > w0) * 2 + (z0 > w0);
    const unsigned char *sc = simplex_table.e[c];
    // The ranks give the walk from the cell origin to the opposite corner: the largest coordinate
    // steps first, then the next. Ranks 3, 2, 1, 0 visit (1,0,0,0), (1,1,0,0), (1,1,1,0) and
    // finally (1,1,1,1).
    int i1 = sc[0] >= 3, j1 = sc[1] >= 3, k1 = sc[2] >= 3, l1 = sc[3] >= 3;
    int i2 = sc[0] >= 2, j2 = sc[1] >= 2, k2 = sc[2] >= 2, l2 = sc[3] >= 2;
    int i3 = sc[0] >= 1, j3 = sc[1] >= 1, k3 = sc[2] >= 1, l3 = sc[3] >= 1;

    // A step of one along a skewed axis moves the unskewed point by 1 - G4 on that axis and by -G4
    // on the others, so every component gets G4 back per step taken.
    float x1 = x0 - float(i1) + G4, y1 = y0 - float(j1) + G4, z1 = z0 - float(k1) + G4, w1 = w0 - float(l1) + G4;
    float x2 = x0 - float(i2) + G4x2, y2 = y0 - float(j2) + G4x2, z2 = z0 - float(k2) + G4x2,
          w2 = w0 - float(l2) + G4x2;
    float x3 = x0 - float(i3) + G4x3, y3 = y0 - float(j3) + G4x3, z3 = z0 - float(k3) + G4x3,
          w3 = w0 - float(l3) + G4x3;
    float x4 = x0 - 1.f + G4x4, y4 = y0 - 1.f + G4x4, z4 = z0 - 1.f + G4x4, w4 = w0 - 1.f + G4x4;

    const unsigned char *p = noise_perm;
    // Wrapping happens before the corner steps are added. An index of 255 + 1 then reads the
    // repeated half and hashes like index 0, so the noise repeats every 256 lattice cells.
    int ii = i & 255, jj = j & 255, kk = k & 255, ll = l & 255;
    int gi0 = p[ii + p[jj + p[kk + p[ll]]]] & 31;
    int gi1 = p[ii + i1 + p[jj + j1 + p[kk + k1 + p[ll + l1]]]] & 31;
    int gi2 = p[ii + i2 + p[jj + j2 + p[kk + k2 + p[ll + l2]]]] & 31;
    int gi3 = p[ii + i3 + p[jj + j3 + p[kk + k3 + p[ll + l3]]]] & 31;
    int gi4 = p[ii + 1 + p[jj + 1 + p[kk + 1 + p[ll + 1]]]] & 31;

    float n0 = simplex_corner(gi0, x0, y0, z0, w0);
    float n1 = simplex_corner(gi1, x1, y1, z1, w1);
    float n2 = simplex_corner(gi2, x2, y2, z2, w2);
    float n3 = simplex_corner(gi3, x3, y3, z3, w3);
    float n4 = simplex_corner(gi4, x4, y4, z4, w4);
    return 27.f * (n0 + n1 + n2 + n3 + n4);
}

// The gradients as float rows, for gathering four at a time.
struct Grad4Rows
{
    // simplex_corner_x4 reads rows with _mm_load_ps, which requires 16-byte alignment. A row is
    // exactly 16 bytes, so aligning the array aligns every row.
    alignas(16) float g[32][4];
};
static constexpr Grad4Rows make_grad4_rows()
{
    Grad4Rows r{};
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 4; k++)
            r.g[i][k] = float(grad4_table[i][k]);
    return r;
}
static constexpr Grad4Rows grad4_rows = make_grad4_rows();

// One simplex corner in four lanes: the same operations, in the same order, as simplex_corner.
static inline __m128 simplex_corner_x4(const int gi[4], __m128 x, __m128 y, __m128 z, __m128 w)
{
    // One gradient row per lane, transposed into one vector per component.
    __m128 gx = _mm_load_ps(grad4_rows.g[gi[0]]);
    __m128 gy = _mm_load_ps(grad4_rows.g[gi[1]]);
    __m128 gz = _mm_load_ps(grad4_rows.g[gi[2]]);
    __m128 gw = _mm_load_ps(grad4_rows.g[gi[3]]);
    _MM_TRANSPOSE4_PS(gx, gy, gz, gw);
    __m128 t = _mm_sub_ps(_mm_set1_ps(0.6f), _mm_mul_ps(x, x));
    t = _mm_sub_ps(t, _mm_mul_ps(y, y));
    t = _mm_sub_ps(t, _mm_mul_ps(z, z));
    t = _mm_sub_ps(t, _mm_mul_ps(w, w));
    // Taken before t is squared, since squaring loses the sign. "Not less than" mirrors the scalar
    // early return exactly, including a NaN, which both versions let through.
    __m128 keep = _mm_cmpnlt_ps(t, _mm_setzero_ps());
    __m128 dot = _mm_add_ps(_mm_mul_ps(gx, x), _mm_mul_ps(gy, y));
    dot = _mm_add_ps(dot, _mm_mul_ps(gz, z));
    dot = _mm_add_ps(dot, _mm_mul_ps(gw, w));
    t = _mm_mul_ps(t, t);
    return _mm_and_ps(keep, _mm_mul_ps(_mm_mul_ps(t, t), dot));
}

// The comparison yields all ones or zero per lane, and shifting right by 31 turns that into the
// integer 1 or 0.
static inline __m128i gt_x4(__m128 a, __m128 b)
{
    return _mm_srli_epi32(_mm_castps_si128(_mm_cmpgt_ps(a, b)), 31);
}

static inline __m128i floor_x4(__m128 v)
{
    return _mm_cvtps_epi32(_mm_sub_ps(v, _mm_set1_ps(0.49999988f)));
}

// Lane n of every array is one point. The arrays need no alignment, and out may be one of the
// inputs because all four are loaded before the store at the end.
void noise4_x4(const float x[4], const float y[4], const float z[4], const float w[4], float out[4])
{
    const __m128 F4 = _mm_set1_ps(0.309017f), G4 = _mm_set1_ps(0.1381966f), G4x2 = _mm_set1_ps(0.2763932f),
                 G4x3 = _mm_set1_ps(0.41458982f), G4x4 = _mm_set1_ps(0.5527864f), one = _mm_set1_ps(1.f);
    __m128 X = _mm_loadu_ps(x), Y = _mm_loadu_ps(y), Z = _mm_loadu_ps(z), W = _mm_loadu_ps(w);
    // Added left to right as in noise4; regrouping the sum would round differently and break the
    // bit-for-bit match.
    __m128 s = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(X, Y), Z), W), F4);
    __m128i i = floor_x4(_mm_add_ps(X, s)), j = floor_x4(_mm_add_ps(Y, s)), k = floor_x4(_mm_add_ps(Z, s)),
            l = floor_x4(_mm_add_ps(W, s));
    __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_add_epi32(_mm_add_epi32(i, j), k), l)), G4);
    __m128 x0 = _mm_sub_ps(X, _mm_sub_ps(_mm_cvtepi32_ps(i), t));
    __m128 y0 = _mm_sub_ps(Y, _mm_sub_ps(_mm_cvtepi32_ps(j), t));
    __m128 z0 = _mm_sub_ps(Z, _mm_sub_ps(_mm_cvtepi32_ps(k), t));
    __m128 w0 = _mm_sub_ps(W, _mm_sub_ps(_mm_cvtepi32_ps(l), t));

    // Ranks straight from the six comparisons: for any ordered (non-NaN) input they are the traversal table's entries.
    __m128i xy = gt_x4(x0, y0), xz = gt_x4(x0, z0), yz = gt_x4(y0, z0), xw = gt_x4(x0, w0), yw = gt_x4(y0, w0),
            zw = gt_x4(z0, w0);
    const __m128i one_i = _mm_set1_epi32(1);
    __m128i rx = _mm_add_epi32(_mm_add_epi32(xy, xz), xw);
    __m128i ry = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(one_i, xy), yz), yw);
    __m128i rz = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(one_i, xz), _mm_sub_epi32(one_i, yz)), zw);
    __m128i rw = _mm_sub_epi32(_mm_set1_epi32(3), _mm_add_epi32(_mm_add_epi32(xw, yw), zw));

    // Gives 1 where the rank exceeds the bound, so bounds 2, 1 and 0 correspond to noise4's tests
    // for at least 3, 2 and 1.
    auto step = [](__m128i r, int above) { return _mm_srli_epi32(_mm_cmpgt_epi32(r, _mm_set1_epi32(above)), 31); };
    __m128i i1 = step(rx, 2), j1 = step(ry, 2), k1 = step(rz, 2), l1 = step(rw, 2);
    __m128i i2 = step(rx, 1), j2 = step(ry, 1), k2 = step(rz, 1), l2 = step(rw, 1);
    __m128i i3 = step(rx, 0), j3 = step(ry, 0), k3 = step(rz, 0), l3 = step(rw, 0);

    auto corner = [](__m128 v0, __m128i st, __m128 g) { return _mm_add_ps(_mm_sub_ps(v0, _mm_cvtepi32_ps(st)), g); };
    __m128 x1 = corner(x0, i1, G4), y1 = corner(y0, j1, G4), z1 = corner(z0, k1, G4), w1 = corner(w0, l1, G4);
    __m128 x2 = corner(x0, i2, G4x2), y2 = corner(y0, j2, G4x2), z2 = corner(z0, k2, G4x2), w2 = corner(w0, l2, G4x2);
    __m128 x3 = corner(x0, i3, G4x3), y3 = corner(y0, j3, G4x3), z3 = corner(z0, k3, G4x3), w3 = corner(w0, l3, G4x3);
    __m128 x4 = _mm_add_ps(_mm_sub_ps(x0, one), G4x4), y4 = _mm_add_ps(_mm_sub_ps(y0, one), G4x4),
           z4 = _mm_add_ps(_mm_sub_ps(z0, one), G4x4), w4 = _mm_add_ps(_mm_sub_ps(w0, one), G4x4);

    // Each corner's lattice indices (0..256) packed as (a | b << 16) and (c | d << 16), then hashed lane by lane.
    const __m128i m255 = _mm_set1_epi32(255);
    __m128i a0 = _mm_and_si128(i, m255), b0 = _mm_and_si128(j, m255), c0 = _mm_and_si128(k, m255),
            d0 = _mm_and_si128(l, m255);
    // Packing two indices into one lane halves the moves out of vector registers, to 40 for the 20
    // hashes. The largest index, 256, fits its 16 bits without reaching the other half.
    auto pack = [](__m128i lo, __m128i hi) { return _mm_or_si128(lo, _mm_slli_epi32(hi, 16)); };
    __m128i ab[5] = {pack(a0, b0), pack(_mm_add_epi32(a0, i1), _mm_add_epi32(b0, j1)),
                     pack(_mm_add_epi32(a0, i2), _mm_add_epi32(b0, j2)), pack(_mm_add_epi32(a0, i3), _mm_add_epi32(b0, j3)),
                     pack(_mm_add_epi32(a0, one_i), _mm_add_epi32(b0, one_i))};
    __m128i cd[5] = {pack(c0, d0), pack(_mm_add_epi32(c0, k1), _mm_add_epi32(d0, l1)),
                     pack(_mm_add_epi32(c0, k2), _mm_add_epi32(d0, l2)), pack(_mm_add_epi32(c0, k3), _mm_add_epi32(d0, l3)),
                     pack(_mm_add_epi32(c0, one_i), _mm_add_epi32(d0, one_i))};
    const unsigned char *p = noise_perm;
    int g[5][4];
    auto hash = [p](unsigned abv, unsigned cdv) {
        return p[(abv & 0xFFFF) + p[(abv >> 16) + p[(cdv & 0xFFFF) + p[cdv >> 16]]]] & 31;
    };
    for (int c = 0; c < 5; c++)
    {
        g[c][0] = hash(unsigned(_mm_cvtsi128_si32(ab[c])), unsigned(_mm_cvtsi128_si32(cd[c])));
        // _mm_cvtsi128_si32 reads the lowest lane, so the shuffle first brings the wanted lane
        // down there.
        g[c][1] = hash(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(ab[c], 1))),
                       unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(cd[c], 1))));
        g[c][2] = hash(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(ab[c], 2))),
                       unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(cd[c], 2))));
        g[c][3] = hash(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(ab[c], 3))),
                       unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(cd[c], 3))));
    }
    const int *g0 = g[0], *g1 = g[1], *g2 = g[2], *g3 = g[3], *g4 = g[4];

    // The corners are accumulated from 0 to 4 as in noise4, because float addition depends on
    // order.
    __m128 sum = simplex_corner_x4(g0, x0, y0, z0, w0);
    sum = _mm_add_ps(sum, simplex_corner_x4(g1, x1, y1, z1, w1));
    sum = _mm_add_ps(sum, simplex_corner_x4(g2, x2, y2, z2, w2));
    sum = _mm_add_ps(sum, simplex_corner_x4(g3, x3, y3, z3, w3));
    sum = _mm_add_ps(sum, simplex_corner_x4(g4, x4, y4, z4, w4));
    _mm_storeu_ps(out, _mm_mul_ps(_mm_set1_ps(27.f), sum));
}

// The circumference equals tile, so moving v by one unit moves one unit along the circle and the
// features keep noise4's scale. v and v + tile land on the same point up to rounding. tile is a
// divisor and must not be zero.
void tiled_noise2_circle(float v, float tile, float &rc, float &rs)
{
    const double two_pi = 6.283185307179586;
    float a = float(two_pi * v / tile);
    float r = float(tile / two_pi);
    rc = r * cosf(a);
    rs = r * sinf(a);
}

float tiled_noise2(float x, float y, float tile)
{
    float cx, sx, cy, sy;
    tiled_noise2_circle(x, tile, cx, sx);
    tiled_noise2_circle(y, tile, cy, sy);
    return noise4(cx, cy, sx, sy);
}

// Tile mask 2^level - 1, kept in unsigned arithmetic so large levels cannot overflow.
static inline unsigned voronoi_mask(int level)
{
    if (level <= 0)
        return 0;
    // Shifting a 32-bit value by 32 or more is undefined, so these levels get the full mask
    // directly.
    if (level >= 32)
        return ~0u;
    return (1u << level) - 1;
}

void tiled_voronoi_cell9(int i, int j, int level, float ox[9], float oz[9], int ids[9])
{
    unsigned m = voronoi_mask(level);
    // The hash index is limited to eight bits, while ids use the wider mask. Above level 8 the
    // feature layout therefore repeats every 256 cells although the ids still tell those cells
    // apart.
    unsigned hm = m & 255;
    int n = 0;
    for (int dz = -1; dz <= 1; dz++)
    {
        // Unsigned conversion makes the wrap work below zero: cell -1 masked at level 2 is cell 3.
        unsigned cz = unsigned(j + dz);
        int pz = noise_perm[cz & hm];
        for (int dx = -1; dx <= 1; dx++, n++)
        {
            unsigned cx = unsigned(i + dx);
            int k = noise_perm[(cx & hm) + pz];
            // k is a byte, so 2k + 1 is at most 511. The unwrapped dx is added, not the masked
            // cell, so a neighbour across the seam still lies right beside the point.
            ox[n] = noise_frnd[2 * k] + float(dx);
            oz[n] = noise_frnd[2 * k + 1] + float(dz);
            ids[n] = int((cx & m) | ((cz & m) << 16));
        }
    }
}

// Calls fn(offset x, offset z, id) for the 3 x 3 candidate cells, z outer and x inner.
template <class F>
static inline void voronoi_candidates(float x, float z, int level, F fn)
{
    // Subtracting the fraction turns offsets from the cell corner into offsets from the query
    // point, so their squared length is the distance the callers need.
    int i = floorCoord(x), j = floorCoord(z);
    float fx = x - float(i), fz = z - float(j);
    float ox[9], oz[9];
    int ids[9];
    tiled_voronoi_cell9(i, j, level, ox, oz, ids);
    for (int n = 0; n < 9; n++)
        fn(ox[n] - fx, oz[n] - fz, ids[n]);
}

void tiled_voronoi_noise2_all9(float x, float z, int level, Point2 offsets[9], int ids[9])
{
    int n = 0;
    // Slots are filled in call order, so n matches the index used by tiled_voronoi_cell9.
    voronoi_candidates(x, z, level, [&](float ox, float oz, int id) {
        if (offsets)
            offsets[n] = Point2(ox, oz);
        if (ids)
            ids[n] = id;
        n++;
    });
}

void tiled_voronoi_noise2_near4(float x, float z, int level, float dist2[4], int ids[4], Point2 offsets[4])
{
    float d[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    int id[4] = {0, 0, 0, 0};
    Point2 o[4];
    voronoi_candidates(x, z, level, [&](float ox, float oz, int cid) {
        float dd = ox * ox + oz * oz;
        int p = 0;
        // Stepping past equal distances is what favours the earlier candidate. With d = 1, 2, 4,
        // FLT_MAX and dd = 2, p stops at 2 and the list becomes 1, 2, 2, 4.
        while (p < 4 && !(d[p] > dd))
            p++;
        if (p == 4)
            return;
        // Shifts from the far end so that no entry is overwritten before it has been moved; the
        // previous fourth one drops out.
        for (int q = 3; q > p; q--)
        {
            d[q] = d[q - 1];
            id[q] = id[q - 1];
            o[q] = o[q - 1];
        }
        d[p] = dd;
        id[p] = cid;
        o[p] = Point2(ox, oz);
    });
    for (int q = 0; q < 4; q++)
    {
        if (dist2)
            dist2[q] = d[q];
        if (ids)
            ids[q] = id[q];
        if (offsets)
            offsets[q] = o[q];
    }
}
