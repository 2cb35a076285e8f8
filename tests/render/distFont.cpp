// Distance-field descriptors (good, damaged, out of range), char and kerning ranges, lookup, text boxes, packed
// parameters, the text and icon quads, and drawing nothing without a batch state.
#include "render/distFont.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "misc/utils.h"
#include "render/texture.h"

namespace
{

// A stand-in page texture: never dereferenced, and unknown to the named-texture cache (free_texture ignores it).
Texture *fake_texture() { return reinterpret_cast<Texture *>(uintptr_t(0x1000)); }

// The stream reads straight from the string's buffer, so text must stay alive until it is closed,
// which happens before returning. The caller supplies the buffer for the page name; the tests here
// use 256 characters.
bool read_font(DistFont &font, const std::string &text, char *page)
{
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    EXPECT_TRUE(f);
    // The result is kept so that the stream is closed on failure too.
    const bool ok = font.readDescriptor(f, page, "test font");
    fclose(f);
    return ok;
}

// The same steps as read_font(), for an icon set.
bool read_icons(DistIcons &icons, const std::string &text, char *name)
{
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    EXPECT_TRUE(f);
    const bool ok = icons.readDescriptor(f, name, "test icons");
    fclose(f);
    return ok;
}

// The page sizes are powers of two, so dividing by them gives exact texture coordinates. Many
// damaged cases work by replacing words in these three lines, so their spelling matters there.
const char *const font_head = "info face=\"Test Face\" size=32 spread=4\n"
                              "common lineHeight=40 base=0 scaleW=256 scaleH=128\n"
                              "page id=0 file=\"fonts/test\"\n";

// %g drops trailing zeros, so whole numbers are written without a decimal point: x=32 and not
// x=32.000000. The damaged cases search for that form.
std::string char_line(int id, float x, float y, float w, float h, float xo, float yo, float xa)
{
    char buf[200];
    snprintf(buf, sizeof(buf), "char id=%d x=%g y=%g width=%g height=%g xoffset=%g yoffset=%g xadvance=%g\n", id, x, y,
             w, h, xo, yo, xa);
    return buf;
}

// Glyphs 32 (space, no image), 33, 34, 65 ('A') and 86 ('V'); kernings A-V, A-A and V-A.
std::string good_font()
{
    // The declared counts 5 and 3 must match the lines that follow. The ids are chosen to give one
    // run of three neighbours and two single characters, and the kernings to give one first
    // character with two pairs and one with a single pair.
    return std::string(font_head) + "chars count=5\n" + char_line(32, 0, 0, 0, 0, 0, 0, 8) +
           char_line(33, 16, 8, 10, 20, -4, 20, 6) + char_line(34, 32, 8, 12, 12, -4, 20, 9) +
           char_line(65, 64, 32, 24, 28, -4, 24, 16) + char_line(86, 128, 64, 24, 28, -4, 24, 15) +
           "kernings count=3\n"
           "kerning first=65 second=86 amount=-2\n"
           "kerning first=65 second=65 amount=0.5\n"
           "kerning first=86 second=65 amount=-1.5\n";
}

TEST(DistFontDescriptor, GoodFileRangesAndLookup)
{
    DistFont font;
    char page[256];
    ASSERT_TRUE(read_font(font, good_font(), page));
    EXPECT_STREQ(page, "fonts/test");
    EXPECT_EQ(font.size, 32);
    EXPECT_EQ(font.spread, 4);
    EXPECT_EQ(font.lineHeight, 40);
    EXPECT_FLOAT_EQ(font.invWidth, 1.f / 256);
    EXPECT_FLOAT_EQ(font.invHeight, 1.f / 128);
    ASSERT_EQ(font.glyphs.size(), 5);
    EXPECT_FLOAT_EQ(font.glyphs[3].x, 64.f / 256) << "x and y become texture coordinates";
    EXPECT_FLOAT_EQ(font.glyphs[3].y, 32.f / 128);
    EXPECT_FLOAT_EQ(font.glyphs[3].width, 24.f) << "sizes stay in texels";

    ASSERT_EQ(font.charRanges.size(), 3);
    // Each row is first character, end (exclusive) and index of the first glyph. Ids 32, 33 and 34
    // share one range; 65 and 86 each open a new one at glyphs 3 and 4. Glyph 34 is therefore
    // found at 0 + (34 - 32) = 2.
    const int want_ranges[3][3] = {{32, 35, 0}, {65, 66, 3}, {86, 87, 4}};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(font.charRanges[i].first, want_ranges[i][0]) << i;
        EXPECT_EQ(font.charRanges[i].end, want_ranges[i][1]) << i;
        EXPECT_EQ(font.charRanges[i].index, want_ranges[i][2]) << i;
    }
    // A kerning range belongs to one first character and gives the start and number of its pairs:
    // 65 owns pairs 0 and 1, 86 owns pair 2.
    ASSERT_EQ(font.kerningRanges.size(), 2);
    EXPECT_EQ(font.kerningRanges[0].first, 65);
    EXPECT_EQ(font.kerningRanges[0].index, 0);
    EXPECT_EQ(font.kerningRanges[0].count, 2);
    EXPECT_EQ(font.kerningRanges[1].first, 86);
    EXPECT_EQ(font.kerningRanges[1].index, 2);
    EXPECT_EQ(font.kerningRanges[1].count, 1);

    EXPECT_EQ(font.findGlyph(34), &font.glyphs[2]);
    EXPECT_EQ(font.findGlyph(65), &font.glyphs[3]);
    // 35 is the exclusive end of the first range, the place where an off-by-one would show. 200
    // lies beyond the last range.
    EXPECT_EQ(font.findGlyph(35), nullptr);
    EXPECT_EQ(font.findGlyph(200), nullptr);
    EXPECT_FLOAT_EQ(font.kerning(65, 86), -2.f);
    EXPECT_FLOAT_EQ(font.kerning(86, 65), -1.5f);
    // A known first character without the wanted pair gives 0, and so does a first character that
    // has no range at all, such as -1.
    EXPECT_FLOAT_EQ(font.kerning(86, 86), 0.f);
    EXPECT_FLOAT_EQ(font.kerning(-1, 65), 0.f);
}

TEST(DistFontDescriptor, DamagedAndOutOfRange)
{
    // Changes the first occurrence only. The check reports a pattern that is no longer in the good
    // text, as otherwise a case could not damage what its name says.
    auto replace = [](std::string s, const char *from, const char *to) {
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, strlen(from), to);
    };
    const std::string good = good_font();
    const std::string long_name(300, 'n');
    struct Case
    {
        const char *name;
        std::string text;
        // A failure keeps the glyphs read before it: a bad line for 34 leaves 32 and 33, so 2, and
        // a fault in the kernings leaves all 5. With 9 characters declared, the sixth read meets
        // the kernings line and fails, also leaving 5.
        int glyphs_read; // what is left after the failure
    } cases[] = {
        {"empty file", "", 0},
        {"base=0 missing", replace(good, " base=0", ""), 0},
        {"base=1", replace(good, "base=0", "base=1"), 0},
        {"zero page width", replace(good, "scaleW=256", "scaleW=0"), 0},
        {"negative page height", replace(good, "scaleH=128", "scaleH=-4"), 0},
        {"zero design size", replace(good, "size=32", "size=0"), 0},
        {"negative spread", replace(good, "spread=4", "spread=-1"), 0},
        {"negative char count", replace(good, "chars count=5", "chars count=-1"), 0},
        {"huge char count", replace(good, "chars count=5", "chars count=2000000000"), 0},
        {"char count beyond the lines", replace(good, "chars count=5", "chars count=9"), 5},
        {"malformed char line", replace(good, "char id=34 x=32", "char id=34 x=oops"), 2},
        {"missing kernings line", replace(good, "kernings count=3", "kerning count=3"), 5},
        {"huge kerning count", replace(good, "kernings count=3", "kernings count=99999999"), 5},
        {"short kerning line", replace(good, "kerning first=86 second=65 amount=-1.5", "kerning first=86"), 5},
        {"face name too long", replace(good, "Test Face", long_name.c_str()), 0},
    };
    for (const Case &c : cases)
    {
        DistFont font;
        char page[256];
        // Only one capture can be active at a time, so each case starts its own and collects it
        // before the next.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(read_font(font, c.text, page)) << c.name;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("can't load test font: line "), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(font.glyphs.size(), c.glyphs_read) << c.name;
        // Glyphs left over from a failed read must not make the font count as usable.
        EXPECT_FALSE(font.ready()) << c.name;
    }
}

TEST(DistFontDescriptor, CrLfLinesParse)
{
    std::string text = good_font();
    // Inserting the carriage return moves the line feed to at + 1, so the search goes on from at +
    // 2. From at + 1 it would find the same line feed again and never end.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, "\r");
    DistFont font;
    char page[256];
    EXPECT_TRUE(read_font(font, text, page));
    EXPECT_STREQ(page, "fonts/test");
    EXPECT_EQ(font.kernings.size(), 3);
}

TEST(DistIconDescriptor, GoodDamagedAndNames)
{
    // An icon line holds the name, the original width and height, then x, y, width, height and the
    // two offsets in the atlas. The original size can differ from the atlas size: "dot" is 32x30
    // but takes 40x38 texels.
    const std::string good = "info file=\"ui/test_icons\" scaleW=128 scaleH=64 spread=4\n"
                             "icons count=3\n"
                             "icon \"portal\" 64 64 0 0 72 72 -36 36\n"
                             "icon \"dot\" 32 30 64 32 40 38 -20 19\n"
                             "icon \"Portal\" 1 1 0 0 8 8 -4 4\n";
    DistIcons icons;
    char name[256];
    ASSERT_TRUE(read_icons(icons, good, name));
    EXPECT_STREQ(name, "ui/test_icons");
    ASSERT_EQ(icons.icons.size(), 3);
    // 64 / 128 and 32 / 64: positions become texture coordinates, as they do for fonts.
    EXPECT_FLOAT_EQ(icons.icons[1].x, 0.5f);
    EXPECT_FLOAT_EQ(icons.icons[1].y, 0.5f);
    // The third icon, "Portal", differs from the first only in case, so it can be reached by its
    // id 2 but not by its name.
    EXPECT_EQ(icons.getIconId("PORTAL"), 0) << "names compare without case; the first match wins";
    EXPECT_EQ(icons.getIconId("Dot"), 1);
    EXPECT_EQ(icons.getIconId("dots"), -1);
    EXPECT_EQ(icons.getIconId(nullptr), -1);
    EXPECT_FLOAT_EQ(icons.getOrgW(1), 32.f);
    EXPECT_FLOAT_EQ(icons.getOrgH(1), 30.f);
    // 3 is the number of icons, so the first id past the end.
    for (int id : {-1, 3, 1000})
    {
        EXPECT_EQ(icons.getOrgW(id), 0.f) << id;
        EXPECT_EQ(icons.getOrgH(id), 0.f) << id;
    }

    struct Case
    {
        const char *name;
        std::string text;
        // Icons kept after the failure. The case with the unquoted name replaces the last icon
        // line, so the two before it remain.
        int read;
    } cases[] = {
        {"zero width", "info file=\"x\" scaleW=0 scaleH=64 spread=4\nicons count=0\n", 0},
        {"negative count", "info file=\"x\" scaleW=64 scaleH=64 spread=4\nicons count=-3\n", 0},
        {"huge count", "info file=\"x\" scaleW=64 scaleH=64 spread=4\nicons count=1000000\n", 0},
        {"eight numbers", "info file=\"x\" scaleW=64 scaleH=64 spread=4\nicons count=1\nicon \"a\" 1 2 3 4 5 6 7\n", 0},
        {"second line bad", good.substr(0, good.rfind("icon \"Portal\"")) + "icon Portal 1 1 0 0 8 8 -4 4\n", 2},
        {"name too long", "info file=\"x\" scaleW=64 scaleH=64 spread=4\nicons count=1\nicon \"" + std::string(300, 'a') +
                              "\" 1 1 0 0 8 8 -4 4\n", 0},
    };
    for (const Case &c : cases)
    {
        DistIcons set;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(read_icons(set, c.text, name)) << c.name;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("can't load test icons: line "), std::string::npos)
            << c.name;
        EXPECT_EQ(set.icons.size(), c.read) << c.name;
    }
}

TEST(DistIconDescriptor, ClearFreesNames)
{
    // Counted before the set exists, so that every block above this number belongs to the set or
    // its reading.
    const long long before = heap_live_blocks();
    {
        DistIcons icons;
        char name[256];
        ASSERT_TRUE(read_icons(icons, "info file=\"x\" scaleW=64 scaleH=64 spread=4\nicons count=2\n"
                                      "icon \"a\" 1 1 0 0 8 8 -4 4\nicon \"b\" 1 1 0 0 8 8 -4 4\n",
                               name));
        // Shows that the set does use the counted heap; without this, the equality after clear()
        // would prove nothing.
        EXPECT_GT(heap_live_blocks(), before);
        icons.clear();
        EXPECT_EQ(heap_live_blocks(), before);
        // A cleared set can still be asked for names and simply finds none.
        EXPECT_EQ(icons.getIconId("a"), -1);
    }
}

/* ---------------- measuring ---------------- */

TEST(DistFontMeasure, TextBoxes)
{
    DistFont font;
    char page[256];
    ASSERT_TRUE(read_font(font, good_font(), page));
    struct Case
    {
        const char *name;
        const char *text;
        // -1 means up to the terminating zero. An explicit length stops earlier: 1 measures only
        // the first 'A' of "AVAV".
        int length;
        // Left, top, right and bottom relative to the start of the first line, with y growing
        // downwards. In "A\nV" the V spans x -4 .. 20, which less the spread is 0 .. 16; had the
        // kerning of -2 survived the line feed, the left edge would be -2.
        float box[4];
        // Counts only the glyphs that have an image, so spaces move the pen but add nothing, and a
        // text of spaces alone has an empty box.
        int count;
    } cases[] = {
        // '!' at pen 0: x -4 .. 6, y -20 .. 0; less the spread 4 on every side.
        {"one glyph", "!", -1, {0, -16, 2, -4}, 1},
        // 'A' at 0 then 'V' at 16 - 2 (kerning): x -4 .. 34, y -24 .. 4.
        {"kerned pair", "AV", -1, {0, -20, 30, 0}, 2},
        {"explicit length", "AVAV", 1, {0, -20, 16, 0}, 1},
        // Second line 40 lower: 'A' at (0, 40): y 16 .. 44.
        {"line feed", "!\nA", -1, {0, -16, 16, 40}, 2},
        {"no glyph is skipped", "A~", -1, {0, -20, 16, 0}, 1},
        {"spaces only", "   ", -1, {0, 0, 0, 0}, 0},
        {"empty", "", -1, {0, 0, 0, 0}, 0},
        {"null text", nullptr, 5, {0, 0, 0, 0}, 0},
        // Kerning resets after a line feed, and after a char without a glyph the previous is that char.
        {"kerning reset by a line feed", "A\nV", -1, {0, -20, 16, 40}, 2},
    };
    for (const Case &c : cases)
    {
        // Starts at a value no case expects, so a count that is never written shows up.
        int count = -1;
        const vec4f b = font.calcTextBox(c.text, c.length, &count);
        EXPECT_FLOAT_EQ(b.x(), c.box[0]) << c.name;
        EXPECT_FLOAT_EQ(b.y(), c.box[1]) << c.name;
        EXPECT_FLOAT_EQ(b.z(), c.box[2]) << c.name;
        EXPECT_FLOAT_EQ(b.w(), c.box[3]) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
    EXPECT_FLOAT_EQ(font.calcTextBox("AV", -1, nullptr).z(), 30.f) << "a null count pointer is allowed";
}

/* ---------------- packed parameters ---------------- */

TEST(DistParams, PackingTable)
{
    struct Case
    {
        const char *name;
        float dx, dy, shadow_soft, soft, p;
        // The bytes from the top are alpha, red, green and blue. In 0x78808058 alpha is 120 for
        // the text threshold, red and green are 128 for zero shadow offsets in x and y, and blue
        // is 88 for the shadow threshold. The clamped offsets give 0.5 x (1 - 64) for red, cut to
        // 0, and 0.5 x (1 + 64) for green, cut to 255.
        uint32_t want;
    } cases[] = {
        // 15/32 -> 119.53 -> 120; 11/32 -> 87.66 -> 88; 0.5 -> 127.5 -> 128 (ties to even).
        {"softness 0 and 4 at P 8", 0, 0, 4, 0, 8, 0x78808058u},
        // 0.5 x (1 - 64 / 256) = 0.375 -> 95.625 -> 96; 0.625 -> 159.375 -> 159.
        {"offsets", 1.f / 256, -1.f / 256, 4, 0, 8, 0x78609f58u},
        {"offsets clamp", 1.f, -1.f, 4, 0, 8, 0x7800ff58u},
        {"thresholds never below 0", 0, 0, 100, 100, 1, 0x00808000u},
        {"no spread: thresholds 0", 0, 0, 0, 0, 0, 0x00808000u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dist_shadow_params(c.dx, c.dy, c.shadow_soft, c.soft, c.p).u, c.want) << c.name;
    // Ties go to even: 0.5 / 255 -> 0.5 -> 0, 1.5 / 255 -> 2, 2.5 / 255 -> 2.
    EXPECT_EQ(pack_dist_params(1.5f / 255, 2.5f / 255, 0.5f / 255, 1.f).u, 0xff020200u);
    // The arguments are red, green, blue, alpha: -1 gives 0, 2 and NaN give 255, and 0.25 x 255 =
    // 63.75 rounds to 64, which is 0x40.
    EXPECT_EQ(pack_dist_params(-1, 2, NAN, 0.25f).u, 0x4000ffffu) << "clamped; NaN counts as 1";
}

/* ---------------- quads ---------------- */

struct Loaded
{
    // A font with everything renderText() asks for, built without a device.
    DistFont font;
    Loaded()
    {
        char page[256];
        EXPECT_TRUE(read_font(font, good_font(), page));
        font.texture = fake_texture();
        // 28 is the size of one text vertex: four floats for position and texture coordinates,
        // then three 32-bit words for the two colors and the packed parameters.
        font.batchState = new DistFontBatchState(nullptr, nullptr, 28, font.texture);
    }
    // Runs before the font itself is destroyed, so the font's own clean-up never sees the fake
    // pointer.
    ~Loaded() { font.texture = nullptr; }
};

// Collects the items group by group and, within a group, in the order of its linked list. The
// pointers refer to items held by the batch, so they are valid only while it lives; hence a caller
// must not pass a temporary batch and keep the result.
std::vector<const RenderBatch::Item *> items_of(const RenderBatch &b)
{
    std::vector<const RenderBatch::Item *> out;
    for (const RenderBatch::Group &g : b.groups)
        for (const RenderBatch::Item *it = g.first; it; it = it->next)
            out.push_back(it);
    return out;
}

TEST(DistFontRender, QuadsOrderAndTextureCoordinates)
{
    Loaded l;
    RenderBatch batch;
    // Size 64 = scale 2; left and top aligned (1 | 1 << 2) in the rect at (100, 50).
    l.font.renderText(batch, vec4f(100, 50, 500, 300), 1 | 4, 0xff112233, 64.f, "AV", -1, 0, 0, 0, 4, 0x88000000);
    std::vector<const RenderBatch::Item *> items = items_of(batch);
    ASSERT_EQ(items.size(), 1u);
    const RenderBatch::Item *it = items[0];
    // Two glyphs of 6 vertices at 28 bytes, so 168 bytes and two triangles for each glyph.
    EXPECT_EQ(it->bytes, 2 * 168);
    EXPECT_EQ(it->numPrims, 4);
    // Box (0, -20, 30, 0) x 2 lands at (100, 50): origin (100, 90). Bounds grow by 2 x spread.
    EXPECT_FLOAT_EQ(it->rect[0], 92.f);
    EXPECT_FLOAT_EQ(it->rect[1], 42.f);
    EXPECT_FLOAT_EQ(it->rect[2], 168.f);
    EXPECT_FLOAT_EQ(it->rect[3], 98.f);

    // The vertices lie in memory directly behind the item's header, so it + 1 is the address of
    // the first one.
    const DistTextVertex *v = (const DistTextVertex *)(it + 1);
    // 'A': x 100 + 2 x -4 = 92 .. 140; y 90 - 48 = 42 .. 98.
    const float ax0 = 92, ax1 = 140, ay0 = 42, ay1 = 98;
    // The glyph's size is stored in texels and is divided by the page size only here: 24 / 256
    // across and 28 / 128 down. The scale of 2 changes the corners on screen but not these
    // coordinates.
    const float u0 = 64.f / 256, u1 = u0 + 24.f / 256, v0 = 32.f / 128, v1 = v0 + 28.f / 128;
    // Two triangles that share the diagonal from top-left to bottom-right, without an index
    // buffer, so those two corners appear twice.
    const float want[6][4] = {{ax0, ay0, u0, v0}, {ax1, ay0, u1, v0}, {ax1, ay1, u1, v1},
                              {ax0, ay0, u0, v0}, {ax1, ay1, u1, v1}, {ax0, ay1, u0, v1}};
    for (int i = 0; i < 6; i++)
    {
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].u, want[i][2]) << i;
        EXPECT_FLOAT_EQ(v[i].v, want[i][3]) << i;
        EXPECT_EQ(v[i].color, 0xff112233u);
        EXPECT_EQ(v[i].shadowColor, 0x88000000u);
        // P = 2 x 4 = 8: alpha 120, blue 88, red and green 128.
        EXPECT_EQ(v[i].params, 0x78808058u);
    }
    // 'V' after the pen moved by 2 x (16 - 2) = 28: its left edge at 100 + 28 - 8 = 120.
    EXPECT_FLOAT_EQ(v[6].x, 120.f);
}

TEST(DistFontRender, AlignmentTable)
{
    Loaded l;
    // "!" at scale 1: box (0, -16, 2, -4) in the rect (0, 0, 100, 50).
    struct Case
    {
        // The low two bits place the text across: 1 left, 2 right, 0 and 3 centered. The next two
        // place it down: 4 top, 8 bottom, 0 and 12 centered. The box is 2 wide and 12 high, so
        // right is 100 - 2 = 98, centered across 98 / 2 = 49, bottom 50 - 12 = 38 and centered
        // down 19.
        int align;
        float left, top; // of the scaled box
    } cases[] = {
        {1 | 4, 0, 0}, {2 | 4, 98, 0}, {0 | 4, 49, 0}, {3 | 4, 49, 0}, {1 | 8, 0, 38}, {1 | 0, 0, 19}, {1 | 12, 0, 19},
    };
    for (const Case &c : cases)
    {
        RenderBatch batch;
        l.font.renderText(batch, vec4f(0, 0, 100, 50), c.align, 0xffffffff, 32.f, "!", -1, 0, 0, 0, 0, 0);
        const RenderBatch::Item *it = items_of(batch).at(0);
        // The item's bounds are larger than the box by scale x spread, here 4, so adding 4 gives
        // back the edge of the box.
        EXPECT_FLOAT_EQ(it->rect[0] + 4, c.left) << c.align;
        EXPECT_FLOAT_EQ(it->rect[1] + 4, c.top) << c.align;
    }
}

TEST(DistFontRender, EmptyTextsLongTextsAndMissingState)
{
    Loaded l;
    {
        RenderBatch batch;
        l.font.renderText(batch, vec4f(0, 0, 10, 10), 5, 0xffffffff, 32.f, "   ", -1, 0, 0, 0, 0, 0);
        l.font.renderText(batch, vec4f(0, 0, 10, 10), 5, 0xffffffff, 32.f, nullptr, -1, 0, 0, 0, 0, 0);
        std::vector<const RenderBatch::Item *> items = items_of(batch);
        ASSERT_EQ(items.size(), 2u) << "an empty text adds an empty item";
        // The empty item carries no vertices, so code that walks the items must not assume there
        // is a first one behind the header.
        EXPECT_EQ(items[0]->bytes, 0);
        EXPECT_EQ(items[0]->numPrims, 0);
    }
    {
        // 1000 visible glyphs: items of at most 390 glyphs (each fits 64 KB), all with the text's bounds.
        std::string text(1000, '!');
        RenderBatch batch;
        l.font.renderText(batch, vec4f(0, 0, 10, 10), 5, 0xffffffff, 32.f, text.c_str(), -1, 0, 0, 0, 0, 0);
        std::vector<const RenderBatch::Item *> items = items_of(batch);
        // 1000 glyphs split into 390 + 390 + 220.
        ASSERT_EQ(items.size(), 3u);
        // 390 x 168 = 65520 bytes still fits in 64 KB, while 391 glyphs would take 65688. The
        // conversion makes a temporary, because EXPECT_EQ takes its arguments by reference and
        // would otherwise need the constant to have an address.
        EXPECT_EQ(int(DistFont::MAX_GLYPHS_PER_ITEM), 390);
        EXPECT_EQ(items[0]->bytes, 390 * 168);
        EXPECT_EQ(items[1]->bytes, 390 * 168);
        EXPECT_EQ(items[2]->bytes, 220 * 168);
        EXPECT_EQ(items[2]->numPrims, 440);
        // The split items use the same state, so they stay together in one group.
        EXPECT_EQ(batch.groups.size(), 1);
        EXPECT_EQ(memcmp(items[0]->rect, items[2]->rect, sizeof(items[0]->rect)), 0);
        // The last quad is the 1000th glyph: '!' advances 6 each, so its left edge is at 999 x 6 - 4 + origin.
        const DistTextVertex *last = (const DistTextVertex *)(items[2] + 1) + 219 * 6;
        const DistTextVertex *first = (const DistTextVertex *)(items[0] + 1);
        // Taking the difference cancels the origin, which depends on the alignment, and leaves the
        // advance of 999 glyphs.
        EXPECT_FLOAT_EQ(last->x - first->x, 999 * 6.f);
    }
    {
        // Loaded before init_dist_fonts (no batch state), or half loaded (no texture): nothing is queued.
        DistFont font;
        char page[256];
        ASSERT_TRUE(read_font(font, good_font(), page));
        RenderBatch batch;
        // Here both the texture and the batch state are missing; the second call has a texture but
        // still no state of its own.
        font.renderText(batch, vec4f(0, 0, 10, 10), 5, 0xffffffff, 32.f, "A", -1, 0, 0, 0, 0, 0);
        font.texture = fake_texture();
        font.renderText(batch, vec4f(0, 0, 10, 10), 5, 0xffffffff, 32.f, "A", -1, 0, 0, 0, 0, 0);
        EXPECT_EQ(batch.groups.size(), 0);
        // Passed as the last argument, it replaces the state the font lacks. The group stores its
        // address, so a state given this way must live until the batch has been drawn.
        DistFontBatchState given(nullptr, nullptr, 28, nullptr);
        font.renderText(batch, vec4f(0, 0, 10, 10), 5, 0xffffffff, 32.f, "A", -1, 0, 0, 0, 0, 0, &given);
        ASSERT_EQ(batch.groups.size(), 1) << "a given state draws";
        EXPECT_EQ(batch.groups[0].state, &given);
        // This font is not held by Loaded, so the fake texture has to be taken back by hand before
        // the font is destroyed.
        font.texture = nullptr;
    }
}

// The counterpart of Loaded for icons. The single icon sits at (64, 32) in a 128x64 atlas, and its
// offsets of -20 and 10 center its 40x20 texels on the position it is drawn at.
struct LoadedIcons
{
    DistIcons icons;
    LoadedIcons()
    {
        char name[256];
        EXPECT_TRUE(read_icons(icons,
                               "info file=\"x\" scaleW=128 scaleH=64 spread=4\nicons count=1\n"
                               "icon \"arrow\" 32 32 64 32 40 20 -20 10\n",
                               name));
        icons.texture = fake_texture();
        // An icon vertex is 40 bytes, as it carries more colors than a text vertex; six of them
        // make the 240 bytes checked below.
        icons.batchState = new DistFontBatchState(nullptr, nullptr, 40, icons.texture);
    }
    // Takes the fake texture back before the set is destroyed, as Loaded does.
    ~LoadedIcons() { icons.texture = nullptr; }
};

TEST(DistIconRender, CornersRotationAndBounds)
{
    LoadedIcons l;
    struct Case
    {
        const char *name;
        // c and s form the direction vector of the icon. It is not normalized, so its length
        // multiplies the scale: (0, 2) turns by a quarter and doubles the size.
        float c, s, scale;
        // For the quarter turn the top-left corner (-20, -10) becomes (-20 x 0 + 10 x 1, -20 x 1 -
        // 10 x 0) = (10, -20).
        float corners[4][2]; // top-left, top-right, bottom-right, bottom-left of the icon
    } cases[] = {
        // Local corners (-20, -10), (20, -10), (20, 10), (-20, 10).
        {"upright", 1, 0, 1, {{-20, -10}, {20, -10}, {20, 10}, {-20, 10}}},
        {"scaled", 1, 0, 2, {{-40, -20}, {40, -20}, {40, 20}, {-40, 20}}},
        // (X c - Y s, X s + Y c) with (c, s) = (0, 1).
        {"quarter turn", 0, 1, 1, {{10, -20}, {10, 20}, {-10, 20}, {-10, -20}}},
        {"longer vector scales", 0, 2, 1, {{20, -40}, {20, 40}, {-20, 40}, {-20, -40}}},
    };
    for (const Case &c : cases)
    {
        RenderBatch batch;
        // The vector holds the icon's position in its first two parts and the direction (c, s) in
        // the last two.
        l.icons.renderIcon(batch, vec4f(200, 100, c.c, c.s), c.scale, 0, 0, 0, 0, 0, 0xff0000ff, 0x11, 0x22, 0x33,
                           0x44);
        std::vector<const RenderBatch::Item *> items = items_of(batch);
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(items[0]->bytes, 240);
        EXPECT_EQ(items[0]->numPrims, 2);
        const DistIconVertex *v = (const DistIconVertex *)(items[0] + 1);
        // Maps the six vertices of the two triangles to the four corners of the table; corners 0
        // and 2 lie on the shared diagonal and appear twice.
        const int order[6] = {0, 1, 2, 0, 2, 3};
        // Starts inside out, so the first vertex replaces all four values. The box is then
        // gathered from vertices already checked against the table, which makes the expected
        // bounds right for any turn.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (int i = 0; i < 6; i++)
        {
            EXPECT_FLOAT_EQ(v[i].x, 200 + c.corners[order[i]][0]) << c.name << " " << i;
            EXPECT_FLOAT_EQ(v[i].y, 100 + c.corners[order[i]][1]) << c.name << " " << i;
            EXPECT_EQ(v[i].color0, 0xff0000ffu);
            EXPECT_EQ(v[i].colors[0], 0x11u);
            EXPECT_EQ(v[i].colors[3], 0x44u);
            x0 = std::min(x0, v[i].x), y0 = std::min(y0, v[i].y), x1 = std::max(x1, v[i].x), y1 = std::max(y1, v[i].y);
        }
        // The icon starts at 64 / 128 and 32 / 64. Both ends come to 0.8125, since 40 / 128 and 20
        // / 64 are equal.
        const float u0 = 0.5f, u1 = 0.5f + 40.f / 128, v0 = 0.5f, v1 = 0.5f + 20.f / 64;
        EXPECT_FLOAT_EQ(v[0].u, u0);
        EXPECT_FLOAT_EQ(v[0].v, v0);
        // Texture coordinates stay with their corner when the icon turns, so the same values hold
        // for every case: vertex 2 is bottom-right and vertex 5 bottom-left.
        EXPECT_FLOAT_EQ(v[2].u, u1);
        EXPECT_FLOAT_EQ(v[2].v, v1);
        EXPECT_FLOAT_EQ(v[5].u, u0);
        EXPECT_FLOAT_EQ(v[5].v, v1);
        // Bounds: the turned corners' box grown by the unscaled spread.
        EXPECT_FLOAT_EQ(items[0]->rect[0], x0 - 4) << c.name;
        EXPECT_FLOAT_EQ(items[0]->rect[1], y0 - 4) << c.name;
        EXPECT_FLOAT_EQ(items[0]->rect[2], x1 + 4) << c.name;
        EXPECT_FLOAT_EQ(items[0]->rect[3], y1 + 4) << c.name;
    }
    // Shadow offsets are in texels of the icon texture; P = scale x spread.
    RenderBatch batch;
    l.icons.renderIcon(batch, vec4f(0, 0, 1, 0), 2, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0);
    const DistIconVertex *v = (const DistIconVertex *)(items_of(batch).at(0) + 1);
    // The offset of 2 texels becomes 2 / 128 of the atlas width, and P is 2 x 4 = 8. The scale
    // enters P but not the offset.
    EXPECT_EQ(v->params, dist_shadow_params(2.f / 128, 0, 4, 0, 8).u);
    // Ids out of range and a set without state draw nothing.
    RenderBatch none;
    // The set holds one icon, so -1 and 1 are the nearest ids on either side of the valid 0.
    l.icons.renderIcon(none, vec4f(0, 0, 1, 0), 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    l.icons.renderIcon(none, vec4f(0, 0, 1, 0), 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The id used next is valid and the texture is still set, so only the missing state can stop
    // the drawing. The pointer is cleared because it must not be used after the delete.
    delete l.icons.batchState;
    l.icons.batchState = nullptr;
    l.icons.renderIcon(none, vec4f(0, 0, 1, 0), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(none.groups.size(), 0);
}

} // namespace
