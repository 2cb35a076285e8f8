// A world built from one seed by every generator comes out bit for bit the same, in every build.
#include <gtest/gtest.h>

#include <cinttypes>

#include "gen_world.h"
#include "misc/ramps.h"
#include "terrain/erosion.h"
#include "terrain/hmGen.h"

using namespace HeightmapData;
using gen_test::GenWorld;

class Reproduce : public GenWorld
{
protected:
    static uint64_t buildWorld(uint64_t seed)
    {
        static ColorRamp ramp;
        for (int i = 0; i <= 256; i++)
            ramp.e[i] = v_lerp(vec4f(0.2f, 0.5f, 0.1f, 1.f), vec4f(0.6f, 0.4f, 0.3f, 0.5f), float(i) / 256.f);
        ColorRamp *r = &ramp;

        game_rnd_seed = seed;
        reset();
        reseed_noise();
        addFastNoise(0.f, 6.f, r, GT_SOIL, 200, 0.55f);
        addSimplexNoise(0.f, 4.f, 4, 3, 0.5f);
        addVoronoiHills(8, 0.f, 3.f, 0.8f);
        genVoronoiFaults(4, 0.f, 2.f, 0.3f, 2, 2, 3.f);
        genCrater(Point2(40.3f, 250.7f), 14.f, 0.4f, hmap);
        genFault(Point2(200, 10), Point2(1, 2), 3.f, 0.6f, 2.f, r, GT_SAND, 255, hmap);
        placeHouse(128, 128, -1, hmap, false);
        placeHouse(30, 90, 4, hmap, false);
        ErosionParams p;
        p.reactions.append(ErosionReaction(vec4f(0, 1, 0, 0), vec4f(0.5f, 0, 0.5f, 0), 0.05f));
        testing::internal::CaptureStdout();
        genDropletErosion(2000, p);
        testing::internal::GetCapturedStdout();

        uint64_t h = gen_test::hash_bytes(hmap, sizeof(hmap));
        h = gen_test::hash_bytes(surface, sizeof(surface), h);
        return gen_test::hash_bytes(&game_rnd_seed, sizeof(game_rnd_seed), h);
    }
};

TEST_F(Reproduce, SameSeedSameWorldInEveryBuild)
{
    uint64_t a = buildWorld(20240601);
    uint64_t b = buildWorld(20240601);
    EXPECT_EQ(a, b);
    EXPECT_NE(buildWorld(20240602), a);
    // Fixed across builds (optimised and sanitized alike): a change here means seeds no longer reproduce worlds.
    EXPECT_EQ(a, 18136255522698106961ull) << "hash " << a;
}
