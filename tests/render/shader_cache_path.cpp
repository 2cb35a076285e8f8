// Shader cache file names from shader names and define lists; define list lengths and sharing rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "render/d3d_shaders.h"
#include "support/deathTest.h"

namespace
{

TEST(ShaderCachePath, NamesAndDefineSuffixes)
{
    char saved[260];
    // app_path is global, so it is saved whole and put back at the end; the cache path is built
    // from it.
    memcpy(saved, app_path, sizeof(saved));
    strcpy(app_path, "/opt/game/");
    struct Case
    {
        const char *name;
        const char *defines; // NUL-separated, ended by a double NUL
        const char *path;
    } cases[] = {
        {"postfx_main.sh", nullptr, "/opt/game/cache/postfx_main.sh.cache"},
        {"postfx_main.sh", "", "/opt/game/cache/postfx_main.sh.cache"},
        {"dr_shadow.sh", "NUMVEC\0 8\0", "/opt/game/cache/dr_shadow.sh@NUMVEC@_8.cache"},
        {"mlaa_cols.sh", "FIRST\0 1\0FINAL\0 1\0", "/opt/game/cache/mlaa_cols.sh@FIRST@_1@FINAL@_1.cache"},
        {"x.sh", "A-B\0(1+2)\0", "/opt/game/cache/x.sh@A_B@_1_2_.cache"},
        // Separators stay out of the cache folder's file names.
        {"terrain/land.sh", nullptr, "/opt/game/cache/terrain_land.sh.cache"},
        {"../../etc/x.sh", nullptr, "/opt/game/cache/.._.._etc_x.sh.cache"},
        {"a\\b.sh", nullptr, "/opt/game/cache/a_b.sh.cache"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each string of the list is preceded by '@', and characters such as spaces, signs and
        // brackets become '_': " 8" gives "@_8" and "(1+2)" gives "@_1_2_". In the shader name
        // both kinds of slash turn into '_' while dots stay.
        EXPECT_STREQ(get_shader_cache_path(c.name, c.defines).str, c.path);
    }
    std::string long_name(300, 'n');
    // A path that does not fit gives an empty string, not a shortened name that could belong to
    // another shader.
    EXPECT_STREQ(get_shader_cache_path(long_name.c_str(), nullptr).str, "");
    memcpy(app_path, saved, sizeof(saved));
}

// A damaged cache whose dependency path is longer than any path of the program is refused, not fatal.
TEST(ShaderCacheFile, AnOverlongDependencyIsADamagedCache)
{
    char saved[260];
    memcpy(saved, app_path, sizeof(saved));
    char tmpl[] = "/tmp/gd_shader_cache_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    // The trailing slash is needed because "cache/" is appended directly to app_path.
    snprintf(app_path, sizeof(app_path), "%s/", tmpl);
    ASSERT_EQ(mkdir((std::string(tmpl) + "/cache").c_str(), 0700), 0);
    const std::string dep(300, 'd');
    // Laid out as the shader name, its NUL, the dependency, its NUL and one more NUL that ends the
    // list. The second header word gives this block's length, 7 + 1 + 300 + 2 = 310.
    std::string block = "fuzz.sh" + std::string(1, '\0') + dep + std::string(2, '\0');
    uint32_t head[4] = {0x20100715, uint32_t(block.size()), 0, 0};
    std::string file((const char *)head, sizeof(head));
    file += block;
    FILE *f = fopen(get_shader_cache_path("fuzz.sh", nullptr).str, "wb");
    ASSERT_TRUE(f);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    Shader s;
    memset((void *)&s, 0, sizeof(s)); // all-zero is an empty slot
    strcpy(s.name, "fuzz.sh");
    EXPECT_FALSE(load_shader_cache(&s));
    EXPECT_EQ(s.deps.size(), 0);
    memcpy(app_path, saved, sizeof(saved));
    EXPECT_EQ(system((std::string("rm -rf ") + tmpl).c_str()), 0);
}

TEST(ShaderDefines, ListLengthCountsEveryNul)
{
    EXPECT_EQ(define_list_length(nullptr), 1);
    EXPECT_EQ(define_list_length(""), 1);
    // 6 + 1 for the name, 2 + 1 for the value with its leading space, and 1 for the NUL that ends
    // the list.
    EXPECT_EQ(define_list_length("NUMVEC\0 8\0"), 11);
    EXPECT_EQ(define_list_length("A\0 1\0B\0 2\0"), 11);
    // An unterminated or oversized list reads at most 512 bytes and reports more than fits.
    std::string big(600, 'x');
    EXPECT_EQ(define_list_length(big.c_str()), 513);
}

// Without a device nothing can be compiled or loaded: the start-up message names the shader.
TEST(ShaderFatal, TableLimitsAndMissingShaders)
{
    std::string long_name(260, 'n');
    std::string long_defines(300, 'D');
    // The lengths are given because a std::string built from a bare "\0" would stop at the first
    // NUL and come out empty. The list is 300 + 1 + 300 + 2 = 603 bytes.
    long_defines += std::string("\0", 1) + std::string(300, 'v') + std::string("\0\0", 2);
    gd_test::expect_fatal_cases({
        {"no cache, no compiler", [] { create_shader("nothing_here.sh", nullptr); },
         gd_test::fatal_text("can't create shader from cache for 'nothing_here.sh'")},
        {"name of 260 characters", [&] { create_shader(long_name.c_str(), nullptr); },
         gd_test::failed_assert("render/d3d_shaders.cpp", "l<BS")},
        {"define list over 511 bytes", [&] { create_shader("x.sh", long_defines.data()); },
         gd_test::failed_assert("render/d3d_shaders.cpp", "l<BS")},
        {"vertex registers end at 256", [] {
             float r[8] = {};
             // Two registers of 4 floats from 255 on would end at 257, past the 256 available; 254
             // is the last start for two.
             set_vs_consts(255, r, 2);
         },
         gd_test::failed_assert("render/d3d_shaders.cpp", "first_register >= 0 && count >= 0 && first_register + count <= DEV_VS_REGISTERS")},
        {"pixel registers end at 224", [] {
             float r[4] = {};
             // 224 is the first register past the end: valid ones are 0 to 223, so even a count of
             // 1 fails.
             set_ps_consts(224, r, 1);
         },
         gd_test::failed_assert("render/d3d_shaders.cpp", "first_register >= 0 && count >= 0 && first_register + count <= DEV_PS_REGISTERS")},
        {"given back once too often", [] {
             // Zero-initialised, so refcount is 0 and the first destroy already fails the check.
             Shader s{};
             destroy_shader(&s);
         },
         gd_test::failed_assert("render/d3d_shaders.cpp", "s->refcount>0")},
    });
}

} // namespace
