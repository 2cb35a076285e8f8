// World generators over the height grids: houses, fast noise, craters, faults, simplex and Voronoi layers.
#include "terrain/hmGen.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "cont/tempData.h"
#include "misc/ramps.h"
#include "misc/rnd.h"
#include "platform/debug.h"
#include "terrain/hmThreads.h"
#include "terrain/noise.h"

using namespace HeightmapData;

// ---- house templates ----

static const char castle_heights[] =
    "0000000000000000000"
    "0888000000000008880"
    "0898664466644668980"
    "0888664466644668880"
    "0066444444444446600"
    "0066444444444446600"
    "0044440000000444400"
    "0044440000000444400"
    "0066440088800446600"
    "0066440089800446600"
    "0066440088800446600"
    "0044440000000444400"
    "0044440000000444400"
    "0066444444444446600"
    "0066444444444446600"
    "0888664466644668880"
    "0898664466644668980"
    "0888000000000008880"
    "0000000000000000000";
// One letter per cell, 'a' being tile 0; a dot leaves the cell's surface as it was. Cells lie
// between height corners, so this is 18 x 18 against 19 x 19 heights.
static const char castle_tiles[] =
    "bdcb..........bdcb"
    "caarkomnkjqlpjraad"
    "daaifheiffheifhaac"
    "brhsigeghigeghsirb"
    ".jfheeeeeeeeeeifk."
    ".pigebcdcdcdbegho."
    ".leeed......ceeem."
    ".qhgec.bdcb.degin."
    ".jfied.caad.cehfk."
    ".kfhec.daac.deifj."
    ".niged.bcdb.ceghq."
    ".meeec......deeel."
    ".ohgebdcdcdcbegip."
    ".kfieeeeeeeeeehfj."
    "brishgegihgegishrb"
    "caahfiehffiehfiaad"
    "daarjplqjknmokraac"
    "bcdb..........bcdb";
// One digit per cell, in step with the tile string; digits under dots are not used.
static const char castle_rots[] =
    "566600000000005666"
    "556766666666665563"
    "503363056630565033"
    "000303000030000043"
    "055300000000005330"
    "050305000000600030"
    "050003000000500030"
    "056603056660505630"
    "055303055630505330"
    "055303050330505330"
    "050303000030500030"
    "050003000000500030"
    "056600666666305630"
    "055300000000005330"
    "526666056660565666"
    "556303050030505563"
    "503300000000001033"
    "000300000000000003";
// A digit d stands for d * scale / 9: with scale 6.75, '8' is 6 and '9' is 6.75 above the base.
static const char small_heights[] =
    "00000"
    "08880"
    "08980"
    "08880"
    "00000";
static const char small_tiles[] =
    "bdcb"
    "caad"
    "daac"
    "bcdb";
static const char small_rots[] =
    "5666"
    "5563"
    "5033"
    "0003";
static const char long_heights[] =
    "00000"
    "05550"
    "05650"
    "05550"
    "05550"
    "05750"
    "05550"
    "05550"
    "05650"
    "05550"
    "00000";
static const char long_tiles[] =
    "bdcb"
    "caad"
    "daac"
    "ceed"
    "daac"
    "caad"
    "deec"
    "caad"
    "daac"
    "bcdb";
static const char long_rots[] =
    "5666"
    "5563"
    "5033"
    "5003"
    "5563"
    "5033"
    "5003"
    "5563"
    "5033"
    "0003";
static const char wide_heights[] =
    "00000000000"
    "05555555550"
    "05655755650"
    "05555555550"
    "00000000000";
static const char wide_tiles[] =
    "bdcdcdcdcb"
    "caaeaaeaad"
    "daaeaaeaac"
    "bcdcdcdcdb";
static const char wide_rots[] =
    "5666666666"
    "5560560563"
    "5030030033"
    "0000000003";

// houseTemplateIndex relies on this order: castle, small house, then the three entries picked by
// remainder. Width and height count cells, so the height strings hold (w + 1) * (h + 1) characters
// and the other two w * h, with no separator between rows.
const HouseTemplate HeightmapData::house_templates[NUM_HOUSE_TEMPLATES] = {
    {18, 18, 6.75f, castle_heights, castle_tiles, castle_rots},
    {4, 4, 6.75f, small_heights, small_tiles, small_rots},
    {4, 4, 6.75f, small_heights, small_tiles, small_rots},
    {4, 10, 6.75f, long_heights, long_tiles, long_rots},
    {10, 4, 6.75f, wide_heights, wide_tiles, wide_rots},
};

// ---- helpers ----

struct Vec2
{
    float x, z;
};

static inline float dot2(Vec2 a, Vec2 b)
{
    return a.x * b.x + a.z * b.z;
}
static inline Vec2 sub2(Vec2 a, Vec2 b)
{
    return {a.x - b.x, a.z - b.z};
}
// A zero vector stays zero.
static inline Vec2 normalize2(Vec2 a)
{
    float l2 = dot2(a, a);
    // Written as a negation so that a NaN length also ends here.
    if (!(l2 > 0))
        return {0, 0};
    float l = sqrtf(l2);
    return {a.x / l, a.z / l};
}
static inline Vec2 wrap2(Vec2 a)
{
    return {wrap_world_delta(a.x), wrap_world_delta(a.z)};
}

// Returns false and leaves ht unset for a character that is not a digit; callers then skip that
// corner.
static inline bool template_height(const HouseTemplate &t, int row, int col, float &ht)
{
    char c = t.heights[row * (t.w + 1) + col];
    if (c < '0' || c > '9')
        return false;
    ht = float(c - '0') * t.scale / 9.f;
    return true;
}
static inline int template_tile(const HouseTemplate &t, int row, int col)
{
    char c = t.tiles[row * t.w + col];
    return (c >= 'a' && c <= 'z') ? c - 'a' : -1;
}
static inline int template_rotation(const HouseTemplate &t, int row, int col)
{
    // The low three bits of an ASCII digit '0' to '7' are its value, so no subtraction is needed.
    return t.rotations[row * t.w + col] & 7;
}

// The ramp's colour at t with its alpha byte replaced by alpha, blended into the cell by the sample's own alpha.
static inline void ramp_blend(Surface &s, const ColorRamp *ramp, float t, int alpha)
{
    vec4f c = ramp->sample(t);
    // The alpha byte written here and the blend factor are separate: c.w() sets how far the cell
    // moves, alpha only what its top byte moves toward. Only the low 8 bits of alpha count, so 300
    // acts as 44.
    uint32_t packed = (vec4f_to_color(c).u & 0x00FFFFFFu) | (uint32_t(alpha & 255) << 24);
    s.color = lerpColor(s.color, color_to_vec4f(D3dColor(packed)), c.w());
}

static inline float draw_float()
{
    // Advances the shared game seed, so the number and order of draws shape everything generated
    // later. The generators draw on the calling thread before they split rows; a draw inside a
    // band would make the result depend on thread timing.
    return float(rnd_float(game_rnd_seed));
}

static inline int tile_level(int tile)
{
    // The exponent of a power of two: 16 gives 4. The builtin is undefined for 0, hence the
    // callers' assert that tile is positive.
    return __builtin_ctz(unsigned(tile));
}

// Row bands of the passes split over the terrain's threads.
static const int NOISE_BANDS = 16;

// Noise periods stay at most 2^30, which bounds the octave loops.
static const double MAX_NOISE_PERIOD = 1073741824.0;

// ---- houses ----

int HeightmapData::houseTemplateIndex(int type)
{
    if (type == -1)
        return 0;
    if (type == -2)
        return 1;
    // The unsigned cast keeps the remainder in 0..2 for negative types too: 7 gives 1 and so
    // template 3, and -3 also gives 1.
    return int(uint32_t(type) % 3u) + 2;
}

// Levels the footprint to its mean height, sets the template on top and then stamps the tiles. A
// refused placement returns before marks, heights or surfaces are touched.
void HeightmapData::placeHouse(int x, int z, int type, float *heights, bool subtractTemplate)
{
    const HouseTemplate &t = house_templates[houseTemplateIndex(type)];
    // The corner may wrap: a castle at x = 5 starts at 5 - 9 = -4, which becomes 252. Later x0 + j
    // runs past 255 and cellIndex folds it back.
    int x0 = (x - t.w / 2) & HMAP_MASK;
    int z0 = (z - t.h / 2) & HMAP_MASK;

    // Only the castle and the small house may be stamped over marked cells.
    if (type != -1 && type != -2 && !test_rect_mark(x0, z0, x0 + t.w, z0 + t.h, 15, 0))
        return;
    // The rectangle is inclusive, so it covers the w + 1 by h + 1 corners whose heights are
    // written below.
    mark_rect(x0, z0, x0 + t.w, z0 + t.h, MARK_HOUSE, 0);

    double sum = 0;
    for (int i = 0; i <= t.h; i++)
        for (int j = 0; j <= t.w; j++)
            sum += heights[cellIndex(x0 + j, z0 + i)];
    // For ground that already carries this house: taking the template out of the sum recovers the
    // ground below it. On ground at 10 the base is 10 again, whereas the plain mean would lift the
    // house each time it is placed.
    if (subtractTemplate)
        for (int i = 0; i <= t.h; i++)
            for (int j = 0; j <= t.w; j++)
            {
                float ht;
                // Template rows run from high z to low, so the last string row lands on z0. The
                // loops for heights and tiles flip the same way and must stay in agreement.
                if (template_height(t, t.h - i, j, ht))
                    sum -= ht;
            }
    double base = sum / double((t.w + 1) * (t.h + 1));

    for (int i = 0; i <= t.h; i++)
        for (int j = 0; j <= t.w; j++)
        {
            float ht;
            // Replaces the old height instead of adding to it, so a '0' corner becomes exactly the
            // base.
            if (template_height(t, t.h - i, j, ht))
                heights[cellIndex(x0 + j, z0 + i)] = float(double(ht) + base);
        }

    for (int i = 0; i < t.h; i++)
        for (int j = 0; j < t.w; j++)
        {
            int tile = template_tile(t, t.h - 1 - i, j);
            if (tile < 0)
                continue;
            Surface &s = surface[cellIndex(x0 + j, z0 + i)];
            s.ground_type = GT_HOUSE;
            s.surface_type = 0;
            s.overlay = 0;
            s.house_tile = unsigned(tile);
            s.house_rot = unsigned(template_rotation(t, t.h - 1 - i, j));
        }
}

// ---- subdivision noise ----

void HeightmapData::makeFastNoise(float out[HMAP_CELLS], float amplitude, float roughness)
{
    // The four points of the coarsest lattice, 128 apart; each level below halves the spacing
    // until the last, d = 2, fills every cell. The number of draws is the same whatever the
    // amplitude or roughness.
    out[cellIndex(0, 0)] = out[cellIndex(128, 0)] = out[cellIndex(0, 128)] = out[cellIndex(128, 128)] = -0.5f;
    float a = amplitude;
    float row0[HMAP_SIZE];
    for (int d = 128; d >= 2; d >>= 1)
    {
        int e = d / 2;
        // Reads that wrap to row 0 or column 0 must see this level's input, which the level overwrites first.
        for (int x = 0; x < HMAP_SIZE; x += d)
            row0[x] = out[x];
        for (int z = 0; z < HMAP_SIZE; z += d)
        {
            // Rows z and z + e are written in this pass, while row z + d still holds the input of
            // this level.
            float *row = out + (z << HMAP_SIZE_SHIFT);
            int z1 = (z + d) & HMAP_MASK;
            const float *nrow = z1 ? out + (z1 << HMAP_SIZE_SHIFT) : row0;
            // Column 0 is overwritten at x = 0 but is needed again as the right neighbour of the
            // last column.
            float first = row[0];
            for (int x = 0; x < HMAP_SIZE; x += d)
            {
                int x1 = (x + d) & HMAP_MASK;
                float A = row[x];
                float B = x1 ? row[x1] : first;
                float C = nrow[x];
                float D = nrow[x1];
                // Drawn in a fixed order, one for each of the four new points; reordering them
                // changes the terrain for a given seed.
                float r1 = draw_float(), r2 = draw_float(), r3 = draw_float(), r4 = draw_float();
                // Each new point lies a quarter of the way in from its nearest corner. The weights
                // 9, 3, 3 and 1 sum to 16, so flat input stays flat apart from the random term.
                // The old lattice point is smoothed as well, not kept.
                row[x] = (9.f * A + 3.f * B + 3.f * C + D) / 16.f + a * r1;
                row[x + e] = (9.f * B + 3.f * A + 3.f * D + C) / 16.f + a * r2;
                float *erow = row + (e << HMAP_SIZE_SHIFT);
                erow[x] = (9.f * C + 3.f * A + 3.f * D + B) / 16.f + a * r3;
                erow[x + e] = (9.f * D + 3.f * B + 3.f * C + A) / 16.f + a * r4;
            }
        }
        // With roughness 0.5 the random term runs 1, 0.5, 0.25 and so on, relative to the
        // amplitude.
        a *= roughness;
    }
}

// The noise is built in full on the calling thread, because each level depends on the one before;
// only the independent cell updates are split into bands.
void HeightmapData::addFastNoise(float min_ht, float max_ht, ColorRamp *ramp, int groundType, int alpha,
                                 float roughness)
{
    G_ASSERT(min_ht<=max_ht);
    G_ASSERT(min_ht>=0);
    TempData<HMAP_CELLS * sizeof(float), true> scratch;
    float *n = static_cast<float *>(scratch.data);
    makeFastNoise(n, 1.f, roughness);
    float range = max_ht - min_ht;
    for_row_bands(NOISE_BANDS, [&](int z0, int z1) {
        for (int i = z0 << HMAP_SIZE_SHIFT; i < z1 << HMAP_SIZE_SHIFT; i++)
        {
            if (ramp)
                ramp_blend(surface[i], ramp, n[i], alpha);
            // GT_NONE has to be tested before masking, since -1 & 15 would be stored as type 15.
            if (groundType != GT_NONE)
                surface[i].ground_type = unsigned(groundType & 15);
            // Noise 0 adds min_ht and noise 1 adds max_ht, with no clamp: for 2 and 10, noise 0.5
            // adds 6 and noise -0.5 lowers the land by 2.
            hmap[i] += n[i] * range + min_ht;
        }
    });
    scratch.free();
}

// ---- craters ----

// Visits the cells (x, z) with |x - cx| <= half and |z - cz| <= half, passing each cell's offset from the
// centre. A square wider than the torus would meet some cells twice: then each axis visits its 256 cells
// once, at the offset of the nearest image.
template <class F>
static void visit_square(float cx, float cz, float half, F fn)
{
    // At exactly 128 a whole-numbered centre would already meet the same column at both ends, so
    // that case wraps too. The negation also sends NaN this way.
    bool wrapAll = !(half < 128.f);
    int xa, xb, za, zb;
    if (wrapAll)
    {
        // Exactly 256 columns starting half a world before the centre: cx = 10 gives -118..137.
        xa = ceilCoord(cx - 128.f), xb = xa + HMAP_MASK;
        za = ceilCoord(cz - 128.f), zb = za + HMAP_MASK;
    }
    else
    {
        // Rounds inward so that only cells inside the square are visited: cx = 10.3 and half = 2
        // give 9..12. The bounds may lie outside 0..255; the offsets use them unwrapped and only
        // the index is wrapped.
        xa = ceilCoord(cx - half), xb = floorCoord(cx + half);
        za = ceilCoord(cz - half), zb = floorCoord(cz + half);
    }
    for (int z = za; z <= zb; z++)
    {
        float dz = float(z) - cz;
        if (wrapAll)
            dz = wrap_world_delta(dz);
        for (int x = xa; x <= xb; x++)
        {
            float dx = float(x) - cx;
            if (wrapAll)
                dx = wrap_world_delta(dx);
            fn(cellIndex(x, z), dx, dz);
        }
    }
}

// Takes the mean height inside the radius first and carves in a second walk, so the carving cannot
// disturb the mean. Cells are only lowered, out to twice the radius, when depth is positive.
void HeightmapData::genCrater(Point2 centre, float radius, float depth, float *grid)
{
    float cx = centre.x, cz = centre.y, R = radius, k = depth;
    float R2 = R * R;

    double sum = 0;
    int n = 0;
    visit_square(cx, cz, R, [&](int c, float dx, float dz) {
        if (dx * dx + dz * dz < R2)
        {
            sum += grid[c];
            n++;
        }
    });
    // A small radius between grid points can contain no cell; the nearest cell's height then
    // stands in for the mean.
    float mean = n ? float(sum / n) : grid[cellIndex(roundCoord(cx), roundCoord(cz))];
    // Height that both profiles are pulled to at distance R, so the bowl and the outer slope meet
    // there.
    float m = mean - 1.5f * k;

    float inner2 = (R - 1.5f) * (R - 1.5f);
    float outer2 = (R + 1.5f) * (R + 1.5f);
    float limit2 = 4.f * R2;
    visit_square(cx, cz, 2.f * R, [&](int c, float dx, float dz) {
        float s = dx * dx + dz * dz;
        if (!(s < limit2))
            return;
        float dist = sqrtf(s);
        float diff = dist - R;
        float q = diff * 2.f / 3.f;
        // Weight of the rim smoothing: 1 at the rim and 0 at 1.5 cells to either side; 0.75 cells
        // away, q is 0.5 and t is 0.75.
        float t = 1.f - q * q;
        float &h = grid[c];
        if (s < R2)
        {
            // Bowl shaped as a half sphere scaled by k. With R = 10 and k = 0.5 the centre lies 5
            // below the mean, and a cell 6 away lies 0.5 * 8 = 4 below.
            float v = mean - k * sqrtf(R2 - s);
            if (s > inner2)
                v = v + t * (m - v);
            if (h > v)
                h = v;
        }
        else
        {
            // Outside the rim the limit falls by k per cell of distance, and only land above it is
            // affected.
            float w = mean - k * diff;
            if (s < outer2)
                w = w + t * (m - w);
            if (h > w)
            {
                float f = 1.f - diff / R;
                // The pull toward the limit fades out quadratically and reaches zero at 2R: with R
                // = 10, a cell 15 from the centre closes a quarter of the gap.
                h = h + (w - h) * (f * f);
            }
        }
    });
}

// ---- faults ----

void HeightmapData::genFault(Point2 origin, Point2 direction, float H, float b, float noiseAmp, ColorRamp *ramp,
                             int groundType, int alpha, float *grid)
{
    // The unit vector points across the fault, from the low side to the high side for positive H.
    Vec2 u = normalize2({direction.x, direction.y});
    // One draw shifts the noise, so faults of the same origin and direction still differ.
    float s = origin.x + origin.y + 256.f * draw_float();

    // One entry more than the 256 positions along the fault, because interpolation reads P[j + 1]
    // with j up to 255.
    float P[257], Q[257];
    for (int k = 0; k <= 256; k++)
    {
        // Neighbouring positions are 0.005 apart in noise space, so P bends the line slowly; Q
        // starts 16 times finer and adds detail.
        float t = s + 0.005f * float(k);
        float p = 0, a = 1.f, to = t;
        for (int o = 0; o < 4; o++)
        {
            p += a * noise1(to);
            to = 2.f * to + 0.5f;
            a *= 0.5f;
        }
        float q = 0, qo = 16.f * t;
        a = 1.f;
        for (int o = 0; o < 3; o++)
        {
            q += a * noise1(qo);
            qo = 2.f * qo + 0.5f;
            a *= 0.5f;
        }
        P[k] = p;
        Q[k] = q;
    }

    Vec2 org = {origin.x, origin.y};
    // Every cell on its own: the rows are split over the terrain's threads.
    for_row_bands(NOISE_BANDS, [&](int z0, int z1) {
        for (int z = z0; z < z1; z++)
            for (int x = 0; x < HMAP_SIZE; x++)
            {
                Vec2 d = wrap2(sub2({float(x), float(z)}, org));
                // D is the distance across the fault line and E the distance along it: for
                // direction (1, 0) they are dx and dz.
                float D = d.x * u.x + d.z * u.z;
                float E = d.z * u.x - d.x * u.z;
                // Limits the fault to an ellipse reaching 64 cells across and 128 along. F < 1
                // also keeps E within 128 of zero, which the table lookup needs.
                float F = (D / 64.f) * (D / 64.f) + (E / 128.f) * (E / 128.f);
                if (!(F < 1.f))
                    continue;
                float w = 1.f - F;
                // Smooth fade from 1 at the origin to 0 at the edge of the ellipse; F = 0.5 gives
                // w = 0.5 and S = 0.5.
                float S = (3.f - 2.f * w) * w * w;

                // E = -3.25 gives i = -4, phi = 0.75 and j = 124, so interpolation runs in the
                // same direction on both sides of zero.
                int i = floorCoord(E);
                float phi = E - float(i);
                int j = (i + 128) & 255;
                float p = P[j] * (1.f - phi) + P[j + 1] * phi;
                float q = Q[j] * (1.f - phi) + Q[j + 1] * phi;

                // The distance from the line, shifted by noise and multiplied by a slope that Q
                // varies: 4 at q = 1 and 3.3 at q = 0.
                float v = ((p + q / 16.f) * noiseAmp + D) * (4.f - 0.7f * (1.f - q));
                // The two limits lie H * S apart, so the step shrinks with the fade toward the
                // edge of the ellipse.
                float hi = 0.75f * H * S, lo = -0.25f * H * S;
                float r;
                if (v > hi)
                    r = hi;
                else if (v < lo)
                    r = lo;
                else
                {
                    r = v;
                    // Only the sloping face between the limits is repainted. The paint goes to the
                    // global surface array, whichever grid was passed for the heights.
                    Surface &sf = surface[cellIndex(x, z)];
                    // A band of zero width (no step) has no ramp position.
                    if (ramp && hi > lo)
                        ramp_blend(sf, ramp, (v - lo) / (hi - lo), alpha);
                    if (groundType != GT_NONE)
                        sf.ground_type = unsigned(groundType & 15);
                }
                // The constants cancel so that the high side changes by S * b * H and the low side
                // by S * (b - 1) * H. With H = 8 and b = 0.5 the origin area rises by 4 on one
                // side and sinks by 4 on the other.
                grid[cellIndex(x, z)] += S * (b - 0.75f) * H + r;
            }
    });
}

// ---- simplex layers ----

enum
{
    MAX_NOISE_OCTAVES = 31, // periods double from at least 1 up to MAX_NOISE_PERIOD
};

// The circles of tiled_noise2 for every grid coordinate k = 0..255 and octave: octave 0 samples at
// k * scale, each further octave at 2v + 0.5 with twice the period. Returns the octaves kept.
struct OctaveCircles
{
    // Both axes use the same scale and period, so one table indexed by coordinate serves x and z
    // and the circle points need not be computed per cell.
    alignas(16) float rc[MAX_NOISE_OCTAVES][HMAP_SIZE];
    alignas(16) float rs[MAX_NOISE_OCTAVES][HMAP_SIZE];

    int build(float scale, double period, int octaves)
    {
        int n = 0;
        float v[HMAP_SIZE];
        for (int k = 0; k < HMAP_SIZE; k++)
            v[k] = float(k) * scale;
        // Stops at whichever limit comes first: a period of 16 allows at most 27 octaves, from 2^4
        // to 2^30. A starting period above the maximum keeps none.
        for (; n < octaves && n < MAX_NOISE_OCTAVES && period <= MAX_NOISE_PERIOD; n++, period *= 2)
        {
            for (int k = 0; k < HMAP_SIZE; k++)
            {
                // Updated in place from the previous octave, so octaves must be built in order: v,
                // 2v + 0.5, 4v + 1.5.
                if (n)
                    v[k] = 2.f * v[k] + 0.5f;
                tiled_noise2_circle(v[k], float(period), rc[n][k], rs[n][k]);
            }
        }
        return n;
    }
    // tiled_noise2 of octave o at the grid point (x..x+3, z).
    void sample4(int o, int x, int z, float out[4]) const
    {
        // z is the same for all four samples, while x reads four consecutive table entries; x must
        // therefore not exceed 252.
        float cz[4] = {rc[o][z], rc[o][z], rc[o][z], rc[o][z]};
        float sz[4] = {rs[o][z], rs[o][z], rs[o][z], rs[o][z]};
        noise4_x4(&rc[o][x], cz, &rs[o][x], sz, out);
    }
};
// Shared by the simplex and Voronoi generators and overwritten by each build. It is filled before
// the rows are split and only read inside the bands.
static OctaveCircles octave_circles;

void HeightmapData::addSimplexNoise(float min_ht, float max_ht, int tile, int octaves, float gain)
{
    G_ASSERT(min_ht<=max_ht);
    G_ASSERT(min_ht>=0);
    G_ASSERT((tile&(tile-1))==0 && tile>0);
    float range = max_ht - min_ht;
    // u = x * tile / 256 is the coordinate times tile / 256 exactly: both are products with a power of two.
    int n = octave_circles.build(float(tile) / 256.f, tile, octaves < 1 ? 1 : octaves);
    float amp[MAX_NOISE_OCTAVES];
    float a = gain;
    // Octave 0 has weight 1 and is sampled straight into sum, so amp[0] is not used here; gain 0.5
    // gives 0.5, 0.25 and so on from octave 1.
    for (int o = 1; o < n; o++, a *= gain)
        amp[o] = a;
    // Every cell on its own: the rows are split over the terrain's threads.
    for_row_bands(NOISE_BANDS, [&](int z0, int z1) {
        for (int z = z0; z < z1; z++)
            for (int x = 0; x < HMAP_SIZE; x += 4)
            {
                float sum[4], t[4];
                // Octave 0 exists for every valid tile: at least one octave is asked for, and a
                // power of two in an int is at most 2^30.
                octave_circles.sample4(0, x, z, sum);
                for (int o = 1; o < n; o++)
                {
                    octave_circles.sample4(o, x, z, t);
                    for (int q = 0; q < 4; q++)
                        sum[q] += amp[o] * t[q];
                }
                float *h = &hmap[cellIndex(x, z)];
                for (int q = 0; q < 4; q++)
                {
                    // A sum of 0 maps to 0.5 and adds the middle of the range. Only the low end is
                    // clamped: -2 gives -0.072 and adds min_ht, while 2 gives 1.072 and goes
                    // slightly above max_ht.
                    float k = sum[q] * 0.286f + 0.5f;
                    if (!(k > 0))
                        k = 0;
                    h[q] += k * range + min_ht;
                }
            }
    });
}

// ---- Voronoi hills and terraces ----

static inline int voronoi_hash(int id)
{
    // The result indexes a table of 256 heights, so noise_perm must hold values in 0..255; the
    // inner sum can then reach 510, which the table has to cover.
    return noise_perm[noise_perm[(id >> 16) & 255] + (id & 255)];
}

static void draw_hill_heights(float hts[256], float minHt, float maxHt)
{
    // Draws 256 heights whatever the tile count, and features pick theirs by hash, so the seed
    // advances equally for each call.
    for (int i = 0; i < 256; i++)
        hts[i] = minHt + (maxHt - minHt) * draw_float();
}

// The Voronoi candidates of the last lattice cell asked for.
struct VoronoiCell
{
    // Level -1 marks the cache as empty: real levels are zero or more, so the first request does
    // not match.
    int i = 0, j = 0, level = -1;
    float ox[9], oz[9];
    int ids[9];

    void at(int ci, int cj, int lvl)
    {
        // Neighbouring grid points mostly share a lattice cell; with 16 tiles, 16 columns in a row
        // reuse the candidates.
        if (ci == i && cj == j && lvl == level)
            return;
        i = ci, j = cj, level = lvl;
        tiled_voronoi_cell9(ci, cj, lvl, ox, oz, ids);
    }
};

void HeightmapData::addVoronoiHills(int tile, float minHt, float maxHt, float radius)
{
    G_ASSERT((tile&(tile-1))==0 && tile>0);
    int L = tile_level(tile);
    float hts[256];
    draw_hill_heights(hts, minHt, maxHt);
    float r2 = radius * radius;
    // Every cell on its own: the rows are split over the terrain's threads, each band with its own candidates.
    for_row_bands(NOISE_BANDS, [&](int z0, int z1) {
        VoronoiCell vc;
        float featureHt[9];
        for (int z = z0; z < z1; z++)
            for (int x = 0; x < HMAP_SIZE; x++)
            {
                // Lattice coordinates: with 16 tiles, x = 100 gives 6.25, so cell 6 and fraction
                // 0.25. The radius is measured in these units too.
                float px = float(x) * float(tile) / 256.f, pz = float(z) * float(tile) / 256.f;
                int i = floorCoord(px), j = floorCoord(pz);
                // Compared before at() is called, because at() overwrites the key and the cached
                // heights must be refreshed along with the candidates.
                if (i != vc.i || j != vc.j || L != vc.level)
                {
                    vc.at(i, j, L);
                    for (int k = 0; k < 9; k++)
                        featureHt[k] = hts[voronoi_hash(vc.ids[k])];
                }
                float fx = px - float(i), fz = pz - float(j);
                float best = 0;
                for (int k = 0; k < 9; k++)
                {
                    float ox = vc.ox[k] - fx, oz = vc.oz[k] - fz;
                    // A rounded hill: full height at the feature point, three quarters of it at
                    // half the radius, nothing from the radius outward.
                    float f = 1.f - (ox * ox + oz * oz) / r2;
                    if (f > 0)
                    {
                        f = f * featureHt[k];
                        if (f > best)
                            best = f;
                    }
                }
                // Takes the highest of the overlapping hills, not their sum. best starts at 0, so
                // negative feature heights leave the land unchanged.
                hmap[cellIndex(x, z)] += best;
            }
    });
}

// The warp field sampled on the grid: warp[z][x] = fbm(x * m, z * m); fbm(z * m, x * m) is warp[x][z].
static float warp_field[HMAP_CELLS];

void HeightmapData::genVoronoiFaults(int tile, float minHt, float maxHt, float warp, int noiseFreq, int octaves,
                                     float sharpness)
{
    G_ASSERT((tile&(tile-1))==0 && tile>0);
    int L = tile_level(tile);
    float hts[256];
    draw_hill_heights(hts, minHt, maxHt);
    float step = float(tile) / 256.f;
    // Dividing by the lattice units per grid cell turns distances into grid cells: sharpness 0.5
    // with 16 tiles gives 8.
    float R = sharpness / step;
    // Multiplied as doubles, since the product of two ints could overflow.
    double P = double(tile) * double(noiseFreq);
    float m = float(P) / 256.f;

    // A period of zero or less has no warp field.
    int n = P > 0 ? octave_circles.build(m, P, octaves) : 0;
    float amp[MAX_NOISE_OCTAVES];
    float a = 1.f;
    for (int o = 0; o < n; o++, a *= 0.5f)
        amp[o] = a;
    // Both passes split their rows over the terrain's threads; the second reads the whole warp field.
    for_row_bands(NOISE_BANDS, [&](int z0, int z1) {
        for (int z = z0; z < z1; z++)
            for (int x = 0; x < HMAP_SIZE; x += 4)
            {
                // Starts at zero so that a run with no octaves writes an unwarped field and leaves
                // nothing from an earlier call.
                float sum[4] = {0, 0, 0, 0}, t[4];
                for (int o = 0; o < n; o++)
                {
                    octave_circles.sample4(o, x, z, t);
                    for (int q = 0; q < 4; q++)
                        sum[q] += amp[o] * t[q];
                }
                memcpy(&warp_field[cellIndex(x, z)], sum, sizeof(sum));
            }
    });

    // Has to start after the whole first pass: the transposed read below touches rows filled by
    // other bands.
    for_row_bands(NOISE_BANDS, [&](int z0, int z1) {
        VoronoiCell vc;
        for (int z = z0; z < z1; z++)
            for (int x = 0; x < HMAP_SIZE; x++)
            {
                // One field serves both axes by swapping the coordinates; on the diagonal x = z
                // the two shifts are equal.
                float wx = warp_field[cellIndex(x, z)], wz = warp_field[cellIndex(z, x)];
                float px = float(x) * step + warp * wx, pz = float(z) * step + warp * wz;
                int i = floorCoord(px), j = floorCoord(pz);
                vc.at(i, j, L);
                float fx = px - float(i), fz = pz - float(j);
                // The two nearest features; among equal distances the earlier candidate comes first.
                float d1 = FLT_MAX, d2 = FLT_MAX;
                int id1 = 0, id2 = 0;
                for (int k = 0; k < 9; k++)
                {
                    float ox = vc.ox[k] - fx, oz = vc.oz[k] - fz;
                    float dd = ox * ox + oz * oz;
                    if (dd < d1)
                    {
                        // The former nearest moves down to second place before it is overwritten.
                        d2 = d1, id2 = id1;
                        d1 = dd, id1 = vc.ids[k];
                    }
                    else if (dd < d2)
                        d2 = dd, id2 = vc.ids[k];
                }
                float M = hts[voronoi_hash(id1)], N = hts[voronoi_hash(id2)];
                float diff = fabsf(M - N);
                // Zero on the border between two features and growing away from it. Dividing by
                // the height difference makes taller steps take a wider ramp, and the floor of 0.1
                // avoids a division by zero for equal heights.
                float O = (sqrtf(d2) - sqrtf(d1)) * R / (diff > 0.1f ? diff : 0.1f);
                // Both sides meet at the average on the border and reach their own height at O =
                // 1. With M = 10 and N = 6, O = 0 gives 8, 0.5 gives 9 and 1 gives 10.
                hmap[cellIndex(x, z)] += O > 1.f ? M : ((M - N) * O + M + N) / 2.f;
            }
    });
}
