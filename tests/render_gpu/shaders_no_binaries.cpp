// Shaders when the driver offers no program binary format (run with Mesa's shader cache switched off).
#include "gpuTest.h"

#include "support/deathTest.h"

#include <cstdlib>

// Before the first GL context: Mesa reads it when it starts.
static const int cache_disabled = setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

namespace gpu_test
{
namespace
{

TEST_F(Gpu, WithoutBinaryFormatsShadersCompileAndNoCacheIsWritten)
{
    (void)cache_disabled;
    if (dev_has_program_binaries())
        GTEST_SKIP() << "the driver offers program binaries here";
    Shader *s = create_shader("copy.sh", nullptr);
    ASSERT_TRUE(s && s->vs && s->ps);
    struct stat st;
    EXPECT_NE(stat((dir + "cache/copy.sh.cache").c_str(), &st), 0) << "no cache file";
    EXPECT_EQ(stat((dir + "cache").c_str(), &st), 0) << "the folder exists all the same";
    EXPECT_EQ(stat((dir + "shots").c_str(), &st), 0);
    close_d3d();
    dev_set_compiler_hidden(true);
    ASSERT_TRUE(init_d3d(app_hwnd, W, H));
    EXPECT_FATAL(create_shader("copy.sh", nullptr), gd_test::fatal_text("can't create shader from cache for 'copy.sh'"));
}

} // namespace
} // namespace gpu_test
