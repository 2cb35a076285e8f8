// The font's glyph boxes, scale, measuring, quad geometry, text styles and the loader's fatal paths.
#include "textTest.h"

#include "support/deathTest.h"

namespace text_test
{
namespace
{

// Checks text from the font image to the finished vertices, along with the fatal messages for bad
// input. The struct is one vertex, not a whole quad: batch_text and batch_rect store six of them
// per item in a RenderBatch, quads_of copies them out, and positions and texels flatten them for
// comparison with corners. Scale, spacings and screen height are globals that measuring and layout
// depend on, so tests that change them put them back before they end. Font files that cannot be
// used and the splash message are tested without a device.
struct Quad
{
    int16_t x, y;
    uint32_t color;
    int16_t u, v;
};
// quads_of reads item bytes straight through this struct, so it must have no padding: 2 + 2 + 4 +
// 2 + 2 = 12.
static_assert(sizeof(Quad) == 12);

TEST_F(Text, GlyphBoxesFromAlpha)
{
    struct Case
    {
        int code, x0, y0, x1, y1;
    } cases[] = {
        {'A', 19, 176, 26, 192}, // opaque columns 3..9 of cell column 1, grid row 4 from the top
        {'B', 2 * 16 + 2, 176, 2 * 16 + 10, 192},
        {'C', 48, 176, 57, 192}, // empty: half a cell + 1
        {' ', 0, 208, 9, 224},
        {240, 0, 0, 1, 16},      // holds the first stored texel
        {15, 255, 240, 256, 256}, // holds the last stored texel
    };
    for (const Case &c : cases)
    {
        const FontGlyph &g = font_glyphs[c.code];
        EXPECT_EQ((std::vector<int>{g.x0, g.y0, g.x1, g.y1}), (std::vector<int>{c.x0, c.y0, c.x1, c.y1}))
            << "code " << c.code;
    }
    EXPECT_EQ(font_cell_ht, 16);
}

// The scale is how many whole times 30 lines of 16 pixels, 480 in all, fit the height, and at
// least 1: 1080 / 480 gives 2, while 479 would give 0 and stays at 1.
TEST_F(Text, ScaleFitsThirtyLines)
{
    const int heights[][2] = {{1080, 2}, {400, 1}, {479, 1}, {480, 1}, {960, 2}, {1440, 3}};
    for (const auto &h : heights)
    {
        d3d_ht = h[0];
        update_font_scale();
        EXPECT_EQ(font_scale, h[1]) << h[0];
    }
    // Restoring the height alone would leave font_scale at the 3 of the last row.
    d3d_ht = H;
    update_font_scale();
}

// A character advances by its box width plus one, times the scale, plus char_spacing, which is not
// scaled and also follows the last character: "A" at scale 2 with spacing 2 is (7 + 1) * 2 + 2 =
// 18. The widest line counts. A line feed adds line_spacing, and one at the end opens no further
// line: "A\n" is 16 + 3 = 19 high.
TEST_F(Text, MeasuresText)
{
    struct Case
    {
        const char *text;
        // A length of -1 measures up to the NUL. A given length is taken as it is, so "A\0A" with
        // 3 runs on past the NUL: 8 + 10 + 8 = 26.
        int length, scale, char_sp, line_sp, w, h;
    } cases[] = {
        {"", -1, 1, 0, 0, 0, 0},
        {nullptr, 5, 1, 0, 0, 0, 0},
        {"A", -1, 1, 0, 0, 8, 16},
        {"A", -1, 2, 2, 0, 18, 32},
        {"A\n", -1, 1, 0, 3, 8, 19},
        {"A\n\nA", -1, 1, 0, 3, 8, 54},
        {"\n", -1, 1, 0, 3, 0, 19},
        {"A\0A", 3, 1, 0, 0, 26, 16}, // NUL advances like an empty cell
        {" ", -1, 2, 1, 0, 21, 32},
        {"AB", 1, 1, 0, 0, 8, 16},
        {"AB\nA", -1, 1, 1, 0, 19, 32},
    };
    for (const Case &c : cases)
    {
        font_scale = c.scale, char_spacing = c.char_sp, line_spacing = c.line_sp;
        // Starts from a value that no case expects, so empty or null text has to set both to 0 and
        // cannot just leave them.
        int w = -1, h = -1;
        calc_text_size(c.text, c.length, w, h);
        EXPECT_EQ(w, c.w) << (c.text ? c.text : "null") << " scale " << c.scale;
        EXPECT_EQ(h, c.h) << (c.text ? c.text : "null") << " scale " << c.scale;
    }
    font_scale = 1, char_spacing = line_spacing = 0;
}

std::vector<Quad> quads_of(const RenderBatch &b, std::vector<std::vector<float>> *rects = nullptr)
{
    std::vector<Quad> out;
    for (const RenderBatch::Group &g : b.groups)
        for (const RenderBatch::Item *it = g.first; it; it = it->next)
        {
            // Two triangles of three separate vertices each, 6 * 12 bytes.
            EXPECT_EQ(it->bytes, 72);
            EXPECT_EQ(it->numPrims, 2);
            const Quad *q = (const Quad *)(it + 1);
            out.insert(out.end(), q, q + 6);
            if (rects)
                rects->push_back(std::vector<float>(it->rect, it->rect + 4));
        }
    return out;
}

// Corners in the fixed order (left, bottom), (right, bottom), (right, top), (left, bottom), (right, top),
// (left, top).
std::vector<int> corners(int l, int b, int r, int t) { return {l, b, r, b, r, t, l, b, r, t, l, t}; }

// Interleaves x and y in vertex order, the form that corners builds, so a whole quad is compared
// at once.
std::vector<int> positions(const Quad *q)
{
    std::vector<int> p;
    for (int i = 0; i < 6; i++)
        p.push_back(q[i].x), p.push_back(q[i].y);
    return p;
}

std::vector<int> texels(const Quad *q)
{
    std::vector<int> p;
    for (int i = 0; i < 6; i++)
        p.push_back(q[i].u), p.push_back(q[i].v);
    return p;
}

// Alignment places the block; the shadow quad comes first, one pixel right and down, half as opaque.
TEST_F(Text, QuadsOfAlignedText)
{
    struct Case
    {
        // The alignment says which part of the text lies on (x, y). The block of "A" is 8 x 16, so
        // h_align 0 puts its left edge at 100 - 4 = 96 and 1 at 100 - 8 = 92; v_align 0 puts its
        // bottom at 50 - 8 = 42.
        int x, y, h_align, v_align, left, bottom;
    } cases[] = {
        {100, 50, -1, -1, 100, 50}, {100, 50, 0, -1, 96, 50}, {100, 50, 1, -1, 92, 50},
        {100, 50, -1, 0, 100, 42},  {100, 50, 0, 0, 96, 42},  {100, H, 1, 1, 92, H - 16},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.h_align) + "," + std::to_string(c.v_align));
        RenderBatch b;
        batch_text(b, "A", -1, c.x, c.y, c.h_align, c.v_align, 0x80ff2010u);
        std::vector<std::vector<float>> rects;
        std::vector<Quad> q = quads_of(b, &rects);
        ASSERT_EQ(q.size(), 12u);
        const int l = c.left, bt = c.bottom;
        // y grows upwards, so one pixel down is bt - 1. The quad is as wide as the glyph's box, 7,
        // while the block counts the advance of 8.
        EXPECT_EQ(positions(&q[0]), corners(l + 1, bt - 1, l + 8, bt + 15));
        EXPECT_EQ(positions(&q[6]), corners(l, bt, l + 7, bt + 16));
        EXPECT_EQ(texels(&q[0]), corners(19, 176, 26, 192));
        EXPECT_EQ(texels(&q[6]), corners(19, 176, 26, 192));
        for (int i = 0; i < 6; i++)
        {
            // The shadow is black whatever the text's colour, with alpha 0x80 / 2 = 0x40.
            EXPECT_EQ(q[i].color, 0x40000000u);
            EXPECT_EQ(q[6 + i].color, 0x80ff2010u);
        }
        // Both items carry the rectangle of the whole block and not of their own quad; this is
        // what grouping tests for overlap.
        const std::vector<float> block = {float(l), float(bt), float(l + 8), float(bt + 16)};
        EXPECT_EQ(rects[0], block);
        EXPECT_EQ(rects[1], block);
    }
}

TEST_F(Text, QuadsOfRectsAndSpecialText)
{
    RenderBatch b;
    batch_rect(b, 3, 4, 30, 40, 0xff00ff00u);
    std::vector<Quad> q = quads_of(b);
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(positions(&q[0]), corners(3, 4, 30, 40));
    // A rectangle shares the vertex layout of text, with -1 in place of texel coordinates, and
    // gets no shadow.
    EXPECT_EQ(texels(&q[0]), corners(-1, -1, -1, -1));

    struct Case
    {
        const char *text;
        int x;
        // Counts vertices, not quads: "A A" has two visible glyphs, each with a shadow and a face
        // of six vertices, 24 in all.
        size_t quads;
    } cases[] = {
        {"", 0, 0},
        {" \n ", 0, 0},          // spaces and line feeds draw nothing
        {"A A", 0, 24},
        {"A", 40000, 0},         // beyond 16-bit positions: left out instead of wrapped onto the screen
        {"A", 32767 - 8, 12},
    };
    // At x = 32767 - 8 the shadow's right edge is 32759 + 1 + 7 = 32767, the largest 16-bit
    // position, so that text is still drawn.
    for (const Case &c : cases)
    {
        RenderBatch t;
        batch_text(t, c.text, -1, c.x, 10, -1, -1, 0xffffffffu);
        EXPECT_EQ(quads_of(t).size(), c.quads) << c.text << " at " << c.x;
    }
}

// Multi-line text: each line starts at the block's left edge, lines a cell height plus line spacing apart.
TEST_F(Text, LinesAndSpacing)
{
    line_spacing = 4;
    char_spacing = 3;
    RenderBatch b;
    batch_text(b, "AA\nA", -1, 10, 20, -1, -1, 0xffffffffu);
    std::vector<Quad> q = quads_of(b);
    // A glyph takes 12 vertices with its shadow first, so the face of glyph n starts at 12 * n +
    // 6: 6, 18 and 30 below.
    ASSERT_EQ(q.size(), 36u);
    // Block height 16 + 4 + 16; the first line's bottom is block bottom + 36 + 4 - 16.
    EXPECT_EQ(positions(&q[6]), corners(10, 44, 17, 60));
    EXPECT_EQ(positions(&q[18]), corners(10 + 8 + 3, 44, 17 + 8 + 3, 60));
    // The second line is back at the left edge, at 44 - 16 - 4 = 24.
    EXPECT_EQ(positions(&q[30]), corners(10, 24, 17, 40));
    line_spacing = char_spacing = 0;
}

// Pushes nest: a pop brings back all three values as they were at the matching push, even if just
// one has changed since.
TEST_F(Text, TextStylesRestore)
{
    font_scale = 1, line_spacing = 2, char_spacing = 3;
    push_text_style();
    font_scale = 5, line_spacing = 7, char_spacing = 9;
    push_text_style();
    font_scale = 4;
    pop_text_style();
    EXPECT_EQ((std::vector<int>{font_scale, line_spacing, char_spacing}), (std::vector<int>{5, 7, 9}));
    pop_text_style();
    EXPECT_EQ((std::vector<int>{font_scale, line_spacing, char_spacing}), (std::vector<int>{1, 2, 3}));
    // Two pushes and two pops leave the stack empty, so a third pop is fatal.
    EXPECT_FATAL(pop_text_style(), gd_test::failed_assert("render/font.cpp", "num>0"));
    line_spacing = char_spacing = 0;
}

// Builds an 18-byte TGA header and pixel_bytes bytes of 0xff. The body's length is given apart
// from w, h and bpp, so a file can hold less than its header calls for. Width and height are
// stored low byte first: 256 becomes 0, 1.
std::vector<uint8_t> tga_bytes(int type, int bpp, int w, int h, int pixel_bytes)
{
    std::vector<uint8_t> f = {0, 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(bpp), 8};
    f.insert(f.end(), size_t(pixel_bytes), 0xff);
    return f;
}

// A font file that is missing or that the reader refuses ends the program with one clear message.
TEST_F(TextNoDevice, BadFontFileIsFatal)
{
    // The first three files fail to load. The last two have as many bytes as their headers call
    // for, so it is the dimensions that fail: neither 100 nor 250 divides by 16.
    struct Case
    {
        const char *name;
        std::vector<uint8_t> file;
        const char *message;
    } cases[] = {
        {"24-bit", tga_bytes(2, 24, 256, 256, 256 * 256 * 3), "can't load font.tga"},
        {"run-length", tga_bytes(10, 32, 256, 256, 100), "can't load font.tga"},
        {"short", tga_bytes(2, 32, 256, 256, 1000), "can't load font.tga"},
        {"not a grid", tga_bytes(2, 32, 100, 64, 100 * 64 * 4), "expected 16x16 font grid in font.tga, got 100x64 image"},
        {"rows not a grid", tga_bytes(2, 32, 256, 250, 256 * 250 * 4),
         "expected 16x16 font grid in font.tga, got 256x250 image"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        write_file("font.tga", c.file);
        EXPECT_FATAL(init_font(), gd_test::fatal_text(c.message));
    }
    // A missing file gives the same message as one that the reader refuses.
    remove((dir + "font.tga").c_str());
    EXPECT_FATAL(init_font(), gd_test::fatal_text("can't load font.tga"));
}

// With its closing NUL, a text of 255 characters takes 256 bytes, the most that fits; one more
// character trips the length assertion instead of being cut off. A null text empties the message.
TEST_F(TextNoDevice, SplashMessageLimit)
{
    std::string fits(255, 'x'), too_long(256, 'x');
    show_splash(fits.c_str(), 0.5f); // no device: stored, nothing drawn
    EXPECT_EQ(std::string(splash_text.str), fits);
    EXPECT_EQ(splash_progress, 0.5f);
    show_splash(nullptr, -1.f);
    EXPECT_STREQ(splash_text.str, "");
    EXPECT_FATAL(show_splash(too_long.c_str(), 0.f), gd_test::failed_assert("misc/utils.h", "l<BS"));
}

} // namespace
} // namespace text_test
