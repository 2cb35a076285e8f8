// The shader side of the scene contract ("sceneRegs.inc") names every register, sampler and sky colour with the
// value that the program writes it at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "render/sceneRegs.h"

// The include is parsed as text into a name-to-value map, then each listed constant is looked up
// and compared in its decimal spelling. A value written in the include as 0x10 or (16) would
// therefore fail against 16. Names that only the include has are not reported.
TEST(SceneRegs, ShaderIncludeAgreesWithTheProgram)
{
    const char *src = getenv("GD_TEST_SOURCE_DIR");
    ASSERT_TRUE(src);
    std::string path = std::string(src) + "/bin/sceneRegs.inc";
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_TRUE(f) << path;
    std::map<std::string, std::string> defines;
    char line[512];
    while (fgets(line, sizeof(line), f))
    {
        char name[128], value[128];
        // Each %127s leaves room for the terminator in a 128-byte buffer. A define without a value
        // yields one field and is skipped; text after the value is ignored, so "#define A 12 //
        // note" stores 12.
        if (sscanf(line, "#define %127s %127s", name, value) == 2)
            defines[name] = value;
    }
    fclose(f);

    const std::map<std::string, int> program = {
        {"VSR_GLOB_TM", VSR_GLOB_TM}, {"VSR_VIEW_ITM", VSR_VIEW_ITM}, {"VSR_FOG", VSR_FOG},
        {"VSR_VIEW_DEPTH", VSR_VIEW_DEPTH}, {"VSR_CLIP_TO_UV", VSR_CLIP_TO_UV}, {"VSR_FAR_RIGHT", VSR_FAR_RIGHT},
        {"VSR_FAR_UP", VSR_FAR_UP}, {"VSR_FAR_FORWARD", VSR_FAR_FORWARD}, {"VSR_QUARTER_TEXEL", VSR_QUARTER_TEXEL},
        {"VSR_SUN", VSR_SUN}, {"VSR_SKY_COLORS", VSR_SKY_COLORS}, {"PSR_SUN", PSR_SUN},
        {"PSR_SKY_COLORS", PSR_SKY_COLORS}, {"PSR_CAMERA_POS", PSR_CAMERA_POS}, {"PSR_FOG", PSR_FOG},
        {"PSR_QUARTER", PSR_QUARTER}, {"PSR_BLUR_STEP", PSR_BLUR_STEP}, {"SCENE_S_COLOR", SCENE_S_COLOR},
        {"SCENE_S_GBUF1", SCENE_S_GBUF1}, {"SCENE_S_GBUF2", SCENE_S_GBUF2}, {"SCENE_S_SHADOW", SCENE_S_SHADOW},
        {"SCENE_S_LIT", SCENE_S_LIT}, {"SCENE_S_QUARTER_COLOR", SCENE_S_QUARTER_COLOR},
        {"SCENE_S_QUARTER_GBUF1", SCENE_S_QUARTER_GBUF1}, {"SKY_SUN_BASE", SKY_SUN_BASE},
        {"SKY_SUN_TINT", SKY_SUN_TINT}, {"SKY_SUN_EXTINCTION", SKY_SUN_EXTINCTION}, {"SKY_AMBIENT", SKY_AMBIENT},
        {"SKY_ZENITH", SKY_ZENITH}, {"SKY_HORIZON", SKY_HORIZON}, {"SKY_GLOW", SKY_GLOW},
        {"SKY_FOG_DENSITY", SKY_FOG_DENSITY}, {"SKY_BELOW", SKY_BELOW}, {"SKY_REFLECTION", SKY_REFLECTION},
        {"SKY_SUN_LIGHT", SKY_SUN_LIGHT}, {"SKY_SUN_DISC", SKY_SUN_DISC},
    };
    for (const auto &[name, value] : program)
    {
        // Checked before the lookup below, because operator[] would insert an empty string for a
        // missing name.
        ASSERT_TRUE(defines.count(name)) << name << " missing from sceneRegs.inc";
        EXPECT_EQ(defines[name], std::to_string(value)) << name;
    }
    // Compared as a number, not as text, so spellings such as 100 and 100.0 agree.
    EXPECT_EQ(std::stof(defines["SCENE_FAR"]), SCENE_FAR);
}
