// Test fixture of the generators: the whole static world, noise tables and game seed put back around each case.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "game/moduleFuncs.h"
#include "misc/rnd.h"
#include "terrain/hmData.h"

#include "flat_world.h"
#include "terrain/noise.h"

namespace gen_test
{

// The noise tables as the program starts, taken before any case can reseed them.
struct InitialNoise
{
    unsigned char perm[512];
    std::array<float, 512> frnd;
    InitialNoise()
    {
        memcpy(perm, noise_perm, sizeof(perm));
        frnd = noise_frnd;
    }
    void restore() const
    {
        memcpy(noise_perm, perm, sizeof(perm));
        noise_frnd = frnd;
    }
};
inline const InitialNoise &initial_noise()
{
    static const InitialNoise n;
    return n;
}
static const InitialNoise &initial_noise_taken = initial_noise();

// Grey rock at height 0, dry buffers in their start-up places, no marks, start-up noise, seed 12345.
class GenWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_flat_rock_world();
        initial_noise().restore();
        game_rnd_seed = 12345;
        savedQuality = gfx_quality;
        clear_gameobj_funcs();
    }
    void TearDown() override
    {
        gfx_quality = savedQuality;
        clear_gameobj_funcs();
    }

    static float &land(int x, int z) { return HeightmapData::hmap[HeightmapData::cellIndex(x, z)]; }
    static HeightmapData::Surface &surf(int x, int z) { return HeightmapData::surface[HeightmapData::cellIndex(x, z)]; }
    static void fillLand(float h)
    {
        for (float &v : HeightmapData::hmap)
            v = h;
    }
    // Number of draws between two generator states (search forward, bounded).
    static long drawsBetween(uint64_t from, uint64_t to, long limit = 1 << 22)
    {
        for (long n = 0; n <= limit; n++)
        {
            if (from == to)
                return n;
            rnd_next(from);
        }
        return -1;
    }

private:
    int savedQuality = 1;
};

// FNV-1a over raw bytes, for bit-exact comparisons of whole grids.
inline uint64_t hash_bytes(const void *p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

} // namespace gen_test
