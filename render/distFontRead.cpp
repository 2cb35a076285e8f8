// Distance-field font and icon descriptors: reading, glyph and kerning lookup, measuring, icon names. Nothing here
// touches the device but free_texture (so the readers can be fuzzed on their own).
#include "render/distFont.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "misc/heap.h"
#include "platform/debug.h"
#include "render/texture.h"

/* ---------------- descriptors ---------------- */

namespace
{
// Lines of at most 255 characters, counted for messages.
struct LineReader
{
    FILE *f;
    const char *what;
    // Raised before each read, so messages count from 1, and one about a missing line names the
    // line that was expected.
    int number = 0;
    // Room for 255 characters and the terminator; fgets hands over a longer line in pieces, each
    // of them counted as a line.
    char line[256] = {};

    LineReader(FILE *file, const char *name) : f(file), what(name) {}

    bool next()
    {
        number++;
        return fgets(line, sizeof(line), f) != nullptr;
    }
    // Returns false so that a reader can log the problem and leave in one return statement.
    bool fail(const char *why)
    {
        debug("can't load %s: line %d: %s", what, number, why);
        return false;
    }
};

// The counts are checked against these before reserve(), so a damaged number can't ask for a huge
// allocation.
enum
{
    MAX_DESCRIPTOR_ENTRIES = 65536,
    MAX_KERNINGS = 1 << 20,
    MAX_PAGE_SIZE = 16384,
};

bool count_ok(int n, int max) { return n >= 0 && n <= max; }
// Zero is refused as well as negative sizes because the readers divide by both values.
bool page_size_ok(int w, int h) { return w > 0 && h > 0 && w <= MAX_PAGE_SIZE && h <= MAX_PAGE_SIZE; }
} // namespace

// The lines must come in a fixed order: info, common, page, chars, kernings. The values go
// straight into the members, so a failure part of the way leaves the earlier ones set.
bool DistFont::readDescriptor(FILE *f, char *page, const char *what)
{
    // This drops the batch state and the texture too, so both have to be obtained after the
    // descriptor is read.
    clear();
    page[0] = 0;
    LineReader in(f, what);
    // Needed only to get past the quoted name. Its 256 bytes match the %255 limit plus the
    // terminator.
    char face[256];
    int scale_w = 0, scale_h = 0, n = 0;
    if (!in.next() || sscanf(in.line, "info face=\"%255[^\"]\" size=%d spread=%d", face, &size, &spread) != 3)
        return in.fail("expected info face=\"...\" size=%d spread=%d");
    if (size <= 0 || spread < 0)
        return in.fail("size or spread out of range");
    if (!in.next() ||
        sscanf(in.line, "common lineHeight=%d base=0 scaleW=%d scaleH=%d", &lineHeight, &scale_w, &scale_h) != 3)
        return in.fail("expected common lineHeight=%d base=0 scaleW=%d scaleH=%d");
    if (!page_size_ok(scale_w, scale_h))
        return in.fail("page size out of range");
    invWidth = 1.f / float(scale_w);
    invHeight = 1.f / float(scale_h);
    if (!in.next() || sscanf(in.line, "page id=0 file=\"%255[^\"]\"", page) != 1)
        return in.fail("expected page id=0 file=\"...\"");
    if (!in.next() || sscanf(in.line, "chars count=%d", &n) != 1)
        return in.fail("expected chars count=%d");
    if (!count_ok(n, MAX_DESCRIPTOR_ENTRIES))
        return in.fail("char count out of range");
    glyphs.reserve(n);
    for (int i = 0; i < n; i++)
    {
        int c = 0;
        DistGlyph g;
        if (!in.next() || sscanf(in.line, "char id=%d x=%f y=%f width=%f height=%f xoffset=%f yoffset=%f xadvance=%f",
                                 &c, &g.x, &g.y, &g.width, &g.height, &g.xoffset, &g.yoffset, &g.xadvance) != 8)
            return in.fail("expected char id=%d x=%f y=%f width=%f height=%f xoffset=%f yoffset=%f xadvance=%f");
        // Only the corner becomes texture coordinates: x = 64 on a page 256 wide gives 0.25. The
        // sizes, offsets and advance stay in texels.
        g.x *= invWidth;
        g.y *= invHeight;
        glyphs.append(g);
        // Consecutive codes share a range: 32, 33, 34, 40 give {32, 35, 0} and {40, 41, 3}. A code
        // out of sequence starts a new range, and i is right as its index because each pass
        // appends exactly one glyph.
        if (charRanges.size() && charRanges.back().end == c)
            charRanges.back().end++;
        else
            charRanges.append(DistCharRange{c, c + 1, i});
    }
    if (!in.next() || sscanf(in.line, "kernings count=%d", &n) != 1)
        return in.fail("expected kernings count=%d");
    if (!count_ok(n, MAX_KERNINGS))
        return in.fail("kerning count out of range");
    kernings.reserve(n);
    for (int i = 0; i < n; i++)
    {
        int first = 0;
        DistKerning k;
        if (!in.next() || sscanf(in.line, "kerning first=%d second=%d amount=%f", &first, &k.second, &k.amount) != 3)
            return in.fail("expected kerning first=%d second=%d amount=%f");
        kernings.append(k);
        // Neighbouring lines with the same first character form one range. If that character turns
        // up again later it gets another range, which kerning() also searches.
        if (kerningRanges.size() && kerningRanges.back().first == first)
            kerningRanges.back().count++;
        else
            kerningRanges.append(DistKerningRange{first, i, 1});
    }
    return true;
}

bool DistIcons::readDescriptor(FILE *f, char *texture_name, const char *what)
{
    clear();
    texture_name[0] = 0;
    LineReader in(f, what);
    int scale_w = 0, scale_h = 0, n = 0;
    if (!in.next() ||
        sscanf(in.line, "info file=\"%255[^\"]\" scaleW=%d scaleH=%d spread=%d", texture_name, &scale_w, &scale_h,
               &spread) != 4)
        return in.fail("expected info file=\"...\" scaleW=%d scaleH=%d spread=%d");
    if (!page_size_ok(scale_w, scale_h) || spread < 0)
        return in.fail("texture size or spread out of range");
    invWidth = 1.f / float(scale_w);
    invHeight = 1.f / float(scale_h);
    if (!in.next() || sscanf(in.line, "icons count=%d", &n) != 1)
        return in.fail("expected icons count=%d");
    if (!count_ok(n, MAX_DESCRIPTOR_ENTRIES))
        return in.fail("icon count out of range");
    icons.reserve(n);
    for (int i = 0; i < n; i++)
    {
        char name[256];
        // The name stays null until the line has parsed, so a bad line leaves no allocation
        // behind.
        DistIcon ic = {};
        if (!in.next() || sscanf(in.line, "icon \"%255[^\"]\" %f %f %f %f %f %f %f %f", name, &ic.orgW, &ic.orgH,
                                 &ic.x, &ic.y, &ic.width, &ic.height, &ic.xoffset, &ic.yoffset) != 9)
            return in.fail("expected icon \"...\" and eight numbers");
        ic.x *= invWidth;
        ic.y *= invHeight;
        const size_t l = strlen(name);
        // Each icon owns a copy of its name, since the local buffer is reused; clear() gives it
        // back with dlfree, so it must come from dlmalloc.
        ic.name = (char *)dlmalloc(l + 1);
        G_ASSERT(ic.name);
        memcpy(ic.name, name, l + 1);
        icons.append(ic);
    }
    return true;
}

/* ---------------- fonts ---------------- */

DistFont::~DistFont()
{
    clear();
}

// Shared by the destructor and readDescriptor(). Nulling the pointers keeps a later call from
// deleting the same state twice. The sizes and reciprocals keep their old values.
void DistFont::clear()
{
    delete batchState;
    batchState = nullptr;
    free_texture(texture);
    texture = nullptr;
    glyphs = DynArray<DistGlyph>();
    charRanges = DynArray<DistCharRange>();
    kernings = DynArray<DistKerning>();
    kerningRanges = DynArray<DistKerningRange>();
}

// Searches the ranges in file order, so the first entry wins when a code is listed twice. Null
// means the font has no such glyph.
const DistGlyph *DistFont::findGlyph(int c) const
{
    for (const DistCharRange &r : charRanges)
        if (r.first <= c && c < r.end)
        {
            // With the range {65, 91, 10}, code 67 gives glyph 12. The bounds test covers arrays
            // that don't match the ranges.
            const int i = r.index + (c - r.first);
            return i >= 0 && i < glyphs.size() ? &glyphs[i] : nullptr;
        }
    return nullptr;
}

// A pair that isn't listed gives 0. When a range lacks the second character the search goes on, as
// a later range may have the same first one.
float DistFont::kerning(int previous, int c) const
{
    for (const DistKerningRange &r : kerningRanges)
    {
        if (r.first != previous)
            continue;
        for (int i = r.index; i < r.index + r.count && i < kernings.size(); i++)
            if (kernings[i].second == c)
                return kernings[i].amount;
    }
    return 0.f;
}

// Takes the pointer by reference so that a null text is replaced in the caller as well.
static int text_length(const char *&text, int length)
{
    if (!text)
    {
        text = "";
        return 0;
    }
    return length < 0 ? int(strlen(text)) : length;
}

// Walks the text with a pen and widens the box by each visible quad. The extremes start at 0, so
// the box takes in the starting pen position before the margin comes off.
vec4f DistFont::calcTextBox(const char *text, int length, int *glyph_count) const
{
    length = text_length(text, length);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, pen_x = 0, pen_y = 0;
    int previous = -1, count = 0;
    for (int i = 0; i < length; i++)
    {
        // Without the cast, bytes from 128 up could become negative codes where char is signed.
        const int c = (unsigned char)text[i];
        if (c == '\n')
        {
            pen_x = 0;
            pen_y += float(lineHeight);
            // No kerning across a line break; -1 stands for no previous character.
            previous = -1;
            continue;
        }
        const DistGlyph *g = findGlyph(c);
        if (!g)
        {
            // A character without a glyph doesn't move the pen, but it still counts as the
            // previous one for kerning.
            previous = c;
            continue;
        }
        const float k = kerning(previous, c);
        // A glyph of zero width, such as a blank, advances the pen without touching the box or the
        // count.
        if (g->width != 0.f)
        {
            // y runs downwards and yoffset upwards, hence the subtraction. With the pen at 0,
            // xoffset -4, width 20 and spread 4, the quad spans -4 to 16 and the final box 0 to
            // 12.
            const float gx = pen_x + k + g->xoffset, gy = pen_y - g->yoffset;
            x0 = std::min(x0, gx);
            y0 = std::min(y0, gy);
            x1 = std::max(x1, gx + g->width);
            y1 = std::max(y1, gy + g->height);
            count++;
        }
        pen_x += k + g->xadvance;
        previous = c;
    }
    // With nothing visible the box must stay all zero; taking off a spread of 4 would turn it
    // inside out, to (4, 4, -4, -4).
    if (count)
    {
        const float sp = float(spread);
        x0 += sp, y0 += sp, x1 -= sp, y1 -= sp;
    }
    if (glyph_count)
        *glyph_count = count;
    return vec4f(x0, y0, x1, y1);
}

/* ---------------- icons ---------------- */

DistIcons::~DistIcons()
{
    clear();
}

void DistIcons::clear()
{
    delete batchState;
    batchState = nullptr;
    free_texture(texture);
    texture = nullptr;
    // The names go first, because the array holds the only pointers to them.
    for (DistIcon &ic : icons)
        dlfree(ic.name);
    icons = DynArray<DistIcon>();
}

int DistIcons::getIconId(const char *name) const
{
    if (!name)
        return -1;
    for (int i = 0; i < icons.size(); i++)
        if (icons[i].name && strcasecmp(icons[i].name, name) == 0)
            return i;
    return -1;
}

float DistIcons::getOrgW(int id) const
{
    // The -1 that getIconId() returns for an unknown name also ends up here as 0.
    return id >= 0 && id < icons.size() ? icons[id].orgW : 0.f;
}

float DistIcons::getOrgH(int id) const
{
    return id >= 0 && id < icons.size() ? icons[id].orgH : 0.f;
}

