// Menu texts fitted to their boxes: a one-line text too wide for its box keeps the start that fits, ended by "...".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gameobj/gameobjLocal.h"
#include "render/distFont.h"

namespace
{

// At its design size 10: 'A' 10 wide, '.' 4 wide, a space advancing 5; no spread, so boxes are the glyphs.
bool read_font(DistFont &font)
{
    const std::string text = "info face=\"Plain\" size=10 spread=0\n"
                             "common lineHeight=12 base=0 scaleW=64 scaleH=64\n"
                             "page id=0 file=\"fonts/plain\"\n"
                             "chars count=3\n"
                             "char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=5\n"
                             "char id=46 x=0 y=0 width=4 height=4 xoffset=0 yoffset=4 xadvance=4\n"
                             "char id=65 x=8 y=0 width=10 height=10 xoffset=0 yoffset=10 xadvance=10\n"
                             "kernings count=0\n";
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    if (!f)
        return false;
    char page[256];
    const bool ok = font.readDescriptor(f, page, "plain font");
    fclose(f);
    return ok;
}

} // namespace

TEST(MenuText, TooWideTextsKeepTheStartThatFitsWithDots)
{
    DistFont font;
    ASSERT_TRUE(read_font(font));
    struct Case
    {
        const char *text;
        float width, size;
        const char *fitted;
    } cases[] = {
        {"AAAA", 40, 10, "AAAA"},         // exactly as wide as the box
        {"AAAAAA", 40, 10, "AA..."},      // 20 + 12 for the dots
        {"AAAA", 60, 20, "A..."},         // twice the size: 40 + 24 would not fit
        {"A AAAAA", 33, 10, "A..."},      // the space before the cut goes
        {"AAAAAA", 10, 10, "..."},        // nothing fits beside the dots
        {"AAAAAA\nA", 10, 10, "AAAAAA\nA"}, // several lines are left alone
    };
    for (const Case &c : cases)
    {
        char out[64];
        EXPECT_STREQ(gom::fit_text(font, c.text, c.width, c.size, out, int(sizeof(out))), c.fitted)
            << c.text << " in " << c.width << " at " << c.size;
    }
    // A 200-character text into a small buffer: cut to what the buffer holds, still ended by the dots.
    const std::string wide(200, 'A');
    char small[12];
    EXPECT_STREQ(gom::fit_text(font, wide.c_str(), 1000.f, 10.f, small, int(sizeof(small))), "AAAAAAAA...");
}
