// Proximity bins: bin choice, moves, removal and box queries over the fixed grid.
#include "game/proxBins.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "game/moduleApi.h"

ProximityBin proximity[NUM_PROXIMITY_BINS];

// Nearest integer (halves to even) of v / 8 - 0.49999991 and of (v + 4) / 16 - 0.49999991 in single
// precision, four lanes at once. NaN and out-of-range lanes give INT32_MIN.
static inline void level0_cells(vec4f box, int out[4])
{
    const __m128 bias = _mm_castsi128_ps(_mm_set1_epi32(0x3EFFFFFD));
    __m128 c = _mm_sub_ps(_mm_div_ps(box.m, _mm_set1_ps(8.0f)), bias);
    _mm_storeu_si128((__m128i *)out, _mm_cvtps_epi32(c));
}

static inline void level1_cells(vec4f box, int out[4])
{
    const __m128 bias = _mm_castsi128_ps(_mm_set1_epi32(0x3EFFFFFD));
    __m128 c = _mm_sub_ps(_mm_div_ps(_mm_add_ps(box.m, _mm_set1_ps(4.0f)), _mm_set1_ps(16.0f)), bias);
    _mm_storeu_si128((__m128i *)out, _mm_cvtps_epi32(c));
}

int proximity_bin_of_box(vec4f box)
{
    int c[4];
    level0_cells(box, c);
    if (c[0] == c[2] && c[1] == c[3])
        return (c[1] & 31) * 32 + (c[0] & 31);
    level1_cells(box, c);
    if (c[0] == c[2] && c[1] == c[3])
        return PROXIMITY_LEVEL1_FIRST + (c[1] & 15) * 16 + (c[0] & 15);
    return PROXIMITY_OVERFLOW_BIN;
}

static void remove_from_bin(int bin, GameObjBase *obj)
{
    DynArray<GameObjBase *> &objs = proximity[bin].objects;
    for (int i = 0; i < objs.size(); i++)
        if (objs[i] == obj)
        {
            objs.fastRemove(i, 1);
            return;
        }
}

void update_proximity(GameObjBase *obj, vec4f box)
{
    int bin = proximity_bin_of_box(box);
    if (bin == obj->proximityBin)
        return;
    if (obj->proximityBin >= 0 && obj->proximityBin < NUM_PROXIMITY_BINS)
        remove_from_bin(obj->proximityBin, obj);
    proximity[bin].objects.append(obj);
    obj->proximityBin = bin;
}

void remove_proximity_object(GameObjBase *obj)
{
    if (!obj || obj->proximityBin < 0 || obj->proximityBin >= NUM_PROXIMITY_BINS)
        return;
    remove_from_bin(obj->proximityBin, obj);
    obj->proximityBin = -1;
}

// Walks cells lo..hi on both axes (z outer). A range wider than the grid is cut to one full turn, so
// every bin is listed at most once and a huge or NaN box costs no more than the whole grid.
static void walk_cells(DynArray<int> &bins, const int c[4], int n, int first)
{
    int64_t nx = int64_t(c[2]) - c[0] + 1, nz = int64_t(c[3]) - c[1] + 1;
    if (nx <= 0 || nz <= 0)
        return;
    if (nx > n)
        nx = n;
    if (nz > n)
        nz = n;
    for (int64_t z = 0; z < nz; z++)
        for (int64_t x = 0; x < nx; x++)
        {
            int bin = first + int((c[1] + z) & (n - 1)) * n + int((c[0] + x) & (n - 1));
            if (proximity[bin].objects.size())
                bins.append(bin);
        }
}

void ProximityQuery::proximityQuery(vec4f box, bool noOverflow)
{
    bins.resize(0);
    int c[4];
    level0_cells(box, c);
    walk_cells(bins, c, 32, 0);
    level1_cells(box, c);
    walk_cells(bins, c, 16, PROXIMITY_LEVEL1_FIRST);
    if (!noOverflow && proximity[PROXIMITY_OVERFLOW_BIN].objects.size())
        bins.append(PROXIMITY_OVERFLOW_BIN);
    binPos = 0;
    objPos = -1;
}
