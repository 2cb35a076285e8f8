/*  sdfgen: the distance-field fonts and icon set of the GUI, written as descriptors with DDS pages.

      sdfgen font FONT.ttf APP_DIR NAME   APP_DIR/NAME.txt and APP_DIR/NAME.dds: Latin-1 codes 32..126 and
                                          160..255 at 48 texels per em with a spread of 8, kerning pairs from
                                          the font
      sdfgen icons APP_DIR NAME           APP_DIR/NAME.txt and APP_DIR/NAME.dds: the icons of sdfIcons.cpp,
                                          64 x 64 texels each, spread 8, anchored at their centre

    Glyphs and icons are rendered at 8 samples per texel into binary masks; every texel of a page holds the
    signed distance to the nearest edge (L8: 0.5 at the edge, higher inside, the spread maps to 0 and 1). Each
    image carries the spread as a margin on every side, which its metrics include. */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ddsWrite.h"
#include "sdf.h"

namespace sdfgen
{

/* ---------------- distance transform ---------------- */

// Squared distances along one line (the lower envelope of parabolas); f is 0 at seeds, INF elsewhere.
static void edt_1d(const float *f, int n, float *d, std::vector<int> &v, std::vector<float> &z)
{
    // INF is far above any squared distance within a mask, yet small enough that adding q * q to
    // it stays finite in a float.
    const float INF = 1e20f;
    int k = 0;
    // v holds the positions of the parabolas on the envelope, from left to right, and parabola k
    // is the lowest between z[k] and z[k + 1]. That needs one more entry in z than in v, so the
    // caller sizes them n + 1 and n.
    v[0] = 0;
    z[0] = -INF;
    z[1] = INF;
    for (int q = 1; q < n; q++)
    {
        float s;
        for (;;)
        {
            const int p = v[k];
            // The abscissa where the parabolas rooted at p and q cross. With seeds at 0 and 3 it
            // is (9 - 0) / 6 = 1.5, so samples 0 and 1 belong to the first and 2 and 3 to the
            // second.
            s = ((f[q] + float(q) * float(q)) - (f[p] + float(p) * float(p))) / (2.f * float(q - p));
            if (s > z[k] || k == 0)
                break;
            // The new parabola crosses the last one at or before the place where that one took
            // over, so the last one is hidden everywhere and is dropped. The test for k == 0 above
            // keeps this from running below the first entry.
            k--;
        }
        if (s <= z[k])
        {
            // k == 0 and the new parabola lies below everywhere.
            v[0] = q;
            z[0] = -INF;
            z[1] = INF;
            continue;
        }
        k++;
        v[k] = q;
        z[k] = s;
        z[k + 1] = INF;
    }
    // The boundaries ascend, so k only moves forward and the whole line costs linear time. The INF
    // after the last boundary stops the inner loop.
    k = 0;
    for (int q = 0; q < n; q++)
    {
        while (z[k + 1] < float(q))
            k++;
        const float t = float(q - v[k]);
        d[q] = t * t + f[v[k]];
    }
}

// Euclidean distance of every sample to the nearest sample where seed is true (huge where there is none).
static std::vector<float> edt(const std::vector<uint8_t> &seed, bool want, int w, int h)
{
    const float INF = 1e20f;
    // The scratch arrays serve both columns and rows, so they take the longer side.
    const int n = std::max(w, h);
    std::vector<float> g(size_t(w) * h), f(n), d(n), z(n + 1);
    std::vector<int> v(n);
    for (int x = 0; x < w; x++)
    {
        // Columns come first: samples equal to want are seeds at distance 0, and the result is the
        // squared distance within the column.
        for (int y = 0; y < h; y++)
            f[y] = (seed[size_t(y) * w + x] != 0) == want ? 0.f : INF;
        edt_1d(f.data(), h, d.data(), v, z);
        for (int y = 0; y < h; y++)
            g[size_t(y) * w + x] = d[y];
    }
    for (int y = 0; y < h; y++)
    {
        // The rows start from the squared column distances, which adds the two squares of
        // Pythagoras. The root has to wait until this pass, as the transform works on squares. A
        // mask without seeds ends at sqrt(1e20) = 1e10.
        edt_1d(&g[size_t(y) * w], w, d.data(), v, z);
        for (int x = 0; x < w; x++)
            g[size_t(y) * w + x] = sqrtf(d[x]);
    }
    return g;
}

// Turns a mask of ss x ss samples per texel into signed distances in texels, positive inside. It
// runs one transform towards the inside and one towards the outside, and each sample uses the one
// that leads to the opposite side.
Field distance_field(const Mask &m, int ss)
{
    const std::vector<float> to_in = edt(m.in, true, m.w, m.h);
    const std::vector<float> to_out = edt(m.in, false, m.w, m.h);
    Field out;
    // The division drops a remainder, so the mask's sides should be multiples of ss; both makers
    // below build them that way.
    out.w = m.w / ss;
    out.h = m.h / ss;
    out.d.assign(size_t(out.w) * out.h, 0.f);
    for (int y = 0; y < out.h; y++)
        for (int x = 0; x < out.w; x++)
        {
            double sum = 0;
            for (int j = 0; j < ss; j++)
                for (int i = 0; i < ss; i++)
                {
                    // Two neighbours across an edge are 1 sample apart, so the inner one gets 1 -
                    // 0.5 = 0.5 and the outer one 0.5 - 1 = -0.5, which puts zero on the edge
                    // between them.
                    const size_t k = size_t(y * ss + j) * m.w + (x * ss + i);
                    // Half a sample between the two nearest opposite centres.
                    sum += m.in[k] ? double(to_out[k]) - 0.5 : 0.5 - double(to_in[k]);
                }
            // The first division averages the samples, the second turns samples into texels: an
            // average of 16 samples with ss = 8 is a distance of 2 texels.
            out.d[size_t(y) * out.w + x] = float(sum / (ss * ss) / ss);
        }
    return out;
}

// Maps -spread..spread to 0..255 and clamps what lies beyond. With a spread of 8, a distance of 0
// gives 128, 4 gives 0.75 * 255 = 191, and -8 or less gives 0.
uint8_t encode_distance(float d, int spread)
{
    const float v = 0.5f + d / (2.f * float(spread));
    return uint8_t(lrintf(std::clamp(v, 0.f, 1.f) * 255.f));
}

// Places the boxes in rows, the tallest first, and returns the page height the rows need, rounded
// up to a multiple of 4. Only x and y of each box are written, and the boxes keep their order in
// the vector, so callers can go on using the same index for box and image. No box may be wider
// than page_width - 2 * pad.
int pack_shelves(std::vector<Rect> &boxes, int page_width, int pad)
{
    std::vector<int> order(boxes.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = int(i);
    // Descending heights waste little space in a row, and the stable sort keeps equal boxes in
    // input order, so the layout is the same on each run.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return boxes[a].h > boxes[b].h; });
    int x = pad, y = pad, row = 0;
    for (int i : order)
    {
        Rect &r = boxes[i];
        // With boxes 80 wide, a pad of 2 and a page of 512, the sixth box starts at x = 412 and
        // ends at 492. A seventh would need 494 + 80 + 2 = 576, so it starts a new row at x = 2, y
        // = 2 + 80 + 2 = 84.
        if (x + r.w + pad > page_width)
        {
            x = pad;
            y += row + pad;
            row = 0;
        }
        r.x = x;
        r.y = y;
        x += r.w + pad;
        row = std::max(row, r.h);
    }
    return (y + row + pad + 3) & ~3;
}

} // namespace sdfgen

using namespace sdfgen;

static const int SS = 8;      // mask samples per texel
static const int SPREAD = 8;  // texels
static const int PAGE_W = 1024;
static const int PAD = 2;

// Creates each folder on the way to a file, but not the last part of the path: "out/gui/name"
// makes "out" and "out/gui". Folders that exist are accepted. Starting at index 1 skips the slash
// of an absolute path.
static bool make_dirs(const std::string &file)
{
    for (size_t i = 1; i < file.size(); i++)
        if (file[i] == '/')
        {
            const std::string d = file.substr(0, i);
            if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    return true;
}

static bool write_page(const std::string &path, int w, int h, const std::vector<uint8_t> &texels)
{
    ddsgen::Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h);
    for (size_t i = 0; i < img.pixels.size(); i++)
    {
        const uint32_t v = texels[i];
        // The grey value goes into all three colour channels with full alpha, ready for the
        // encoder to reduce to a single L8 channel.
        img.pixels[i] = 0xff000000u | v << 16 | v << 8 | v;
    }
    return ddsgen::write_file(path, ddsgen::encode_dds(img, ddsgen::Format::L8, false));
}

// One image with its field, placed later.
struct Item
{
    int code = 0;
    Field field;
    // All three are in texels at the size of the page; yoffset counts upwards from the baseline to
    // the top of the image.
    float xoffset = 0, yoffset = 0, xadvance = 0;
    // Set for a character without a picture, such as the space: it is not copied to the page, but
    // its advance still goes into the descriptor.
    bool empty = false;
};

// The box must have been made from this field's size, as the loops run over the field. Texels no
// box covers keep the page's initial 0, which reads as far outside.
static void blit(std::vector<uint8_t> &page, int page_w, const Rect &r, const Field &f)
{
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++)
            page[size_t(r.y + y) * page_w + r.x + x] = encode_distance(f.d[size_t(y) * f.w + x], SPREAD);
}

static int make_font(const char *ttf, const std::string &app_dir, const std::string &name)
{
    const int SIZE = 48;
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, ttf, 0, &face))
    {
        fprintf(stderr, "sdfgen: can't open %s\n", ttf);
        return 1;
    }
    // One bitmap pixel becomes one mask sample, so the font is rendered at 48 * 8 = 384 pixels per
    // em.
    if (FT_Set_Pixel_Sizes(face, 0, SIZE * SS))
    {
        fprintf(stderr, "sdfgen: %s can't be scaled\n", ttf);
        return 1;
    }
    std::vector<Item> items;
    std::vector<FT_UInt> indices;
    for (int c = 32; c < 256; c++)
    {
        // Codes 127 to 159 are control characters without a shape.
        if (c >= 127 && c < 160)
            continue;
        // A code the font lacks gives index 0, the font's missing-glyph picture, which loads like
        // any other. The error below is therefore reached only when loading or rendering fails.
        const FT_UInt gi = FT_Get_Char_Index(face, FT_ULong(c));
        if (FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
        {
            fprintf(stderr, "sdfgen: %s: no glyph for %d\n", ttf, c);
            return 1;
        }
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap &bm = g->bitmap;
        Item it;
        it.code = c;
        // Advances come in 1/64 pixel of the enlarged rendering: 12288 is 192 pixels or 24 texels.
        it.xadvance = float(g->advance.x) / 64.f / SS;
        // The mask loop below reads one grey byte per pixel, so a bitmap in another format is
        // treated as having no picture too.
        if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY)
        {
            it.empty = true;
            items.push_back(std::move(it));
            // The glyph index is recorded for empty characters as well, since the kerning loop
            // reads items and indices with the same position.
            indices.push_back(gi);
            continue;
        }
        // The mask: the bitmap at a whole-texel position, with the spread as a margin.
        const int lx = g->bitmap_left, ty = g->bitmap_top;
        // % keeps the sign of a negative number, hence the second step: lx = -3 gives -3 + 8 = 5,
        // so the image starts on the boundary at -8 and the bitmap 5 samples later.
        const int ox = ((lx % SS) + SS) % SS;             // samples from a texel boundary to the bitmap's left
        // For ty = 30 this is 2: the boundary above the bitmap is at 32, and the bitmap's first
        // row lies 2 samples below it.
        const int oy = ((SS - (ty % SS)) % SS + SS) % SS; // and down to its top
        Mask m;
        // Rounded up to whole texels, the shift included: ox = 5 and a width of 20 make (25 + 7) /
        // 8 = 4.
        const int tw = (ox + int(bm.width) + SS - 1) / SS, th = (oy + int(bm.rows) + SS - 1) / SS;
        m.w = (tw + 2 * SPREAD) * SS;
        m.h = (th + 2 * SPREAD) * SS;
        m.in.assign(size_t(m.w) * m.h, 0);
        // A sample is inside when at least half of it is covered. Rows are found through the
        // pitch, which may be larger than the width.
        for (int r = 0; r < int(bm.rows); r++)
            for (int col = 0; col < int(bm.width); col++)
                if (bm.buffer[r * bm.pitch + col] >= 128)
                    m.in[size_t(SPREAD * SS + oy + r) * m.w + SPREAD * SS + ox + col] = 1;
        it.field = distance_field(m, SS);
        // Undoes the shift and the margin: lx = -3 with ox = 5 gives -8 / 8 - 8 = -9 texels.
        it.xoffset = float(lx - ox) / SS - SPREAD;
        it.yoffset = float(ty + oy) / SS + SPREAD;
        items.push_back(std::move(it));
        indices.push_back(gi);
    }

    std::vector<Rect> boxes(items.size());
    for (size_t i = 0; i < items.size(); i++)
        boxes[i].w = items[i].field.w, boxes[i].h = items[i].field.h;
    const int page_h = pack_shelves(boxes, PAGE_W, PAD);
    std::vector<uint8_t> page(size_t(PAGE_W) * page_h, 0);
    for (size_t i = 0; i < items.size(); i++)
        if (!items[i].empty)
            blit(page, PAGE_W, boxes[i], items[i].field);

    // Kerning pairs of every two codes, grouped by the first.
    struct Pair
    {
        // Character codes, not the glyph indices the font is asked with.
        int first, second;
        float amount;
    };
    std::vector<Pair> pairs;
    if (FT_HAS_KERNING(face))
        for (size_t a = 0; a < items.size(); a++)
            for (size_t b = 0; b < items.size(); b++)
            {
                FT_Vector k;
                // The unfitted mode keeps fractions of a pixel, which still count after the
                // division by 8. Pairs without a horizontal shift are left out of the list.
                if (!FT_Get_Kerning(face, indices[a], indices[b], FT_KERNING_UNFITTED, &k) && k.x)
                    pairs.push_back({items[a].code, items[b].code, float(k.x) / 64.f / SS});
            }

    const std::string base = app_dir + "/" + name;
    if (!make_dirs(base))
    {
        fprintf(stderr, "sdfgen: can't make the folder of %s\n", base.c_str());
        return 1;
    }
    FILE *f = fopen((base + ".txt").c_str(), "w");
    if (!f)
    {
        fprintf(stderr, "sdfgen: can't write %s.txt\n", base.c_str());
        return 1;
    }
    const int line_height = int(lrintf(float(face->size->metrics.height) / 64.f / SS));
    fprintf(f, "info face=\"%s %s\" size=%d spread=%d\n", face->family_name, face->style_name, SIZE, SPREAD);
    fprintf(f, "common lineHeight=%d base=0 scaleW=%d scaleH=%d\n", line_height, PAGE_W, page_h);
    fprintf(f, "page id=0 file=\"%s\"\n", name.c_str());
    fprintf(f, "chars count=%d\n", int(items.size()));
    for (size_t i = 0; i < items.size(); i++)
    {
        const Item &it = items[i];
        const Rect &r = boxes[i];
        // An empty character gets a rectangle of zeros but keeps its line, so the count above
        // agrees and text still advances over it.
        fprintf(f, "char id=%d x=%d y=%d width=%d height=%d xoffset=%g yoffset=%g xadvance=%g\n", it.code,
                it.empty ? 0 : r.x, it.empty ? 0 : r.y, it.empty ? 0 : r.w, it.empty ? 0 : r.h, it.xoffset,
                it.yoffset, it.xadvance);
    }
    fprintf(f, "kernings count=%d\n", int(pairs.size()));
    for (const Pair &p : pairs)
        fprintf(f, "kerning first=%d second=%d amount=%g\n", p.first, p.second, p.amount);
    // Buffered text may fail to reach the disk only here, so the result of closing counts. The
    // page is written only after the text succeeded.
    const bool ok = fclose(f) == 0;
    if (!ok || !write_page(base + ".dds", PAGE_W, page_h, page))
    {
        fprintf(stderr, "sdfgen: can't write %s\n", base.c_str());
        return 1;
    }
    printf("sdfgen: %s: %d glyphs, %d kerning pairs, page %dx%d\n", base.c_str(), int(items.size()),
           int(pairs.size()), PAGE_W, page_h);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}

// Samples each shape's inside test into a mask, then takes the same way through field, packing and
// page as the font. Shape, field and box share one index from start to end.
static int make_icons(const std::string &app_dir, const std::string &name)
{
    const int ICON = 64, ICON_PAGE = 512;
    const std::vector<IconShape> &shapes = icon_shapes();
    std::vector<Field> fields;
    for (const IconShape &s : shapes)
    {
        Mask m;
        m.w = m.h = (ICON + 2 * SPREAD) * SS;
        m.in.assign(size_t(m.w) * m.h, 0);
        for (int y = 0; y < m.h; y++)
            for (int x = 0; x < m.w; x++)
            {
                // Sample centres in the unit square of the icon's 64 x 64 texels.
                const float ux = ((float(x) + 0.5f) / SS - SPREAD) / (ICON * 0.5f) - 1.f;
                // The icon itself spans -1..1 and the margin reaches out to 1.25: row 0 is at
                // (0.0625 - 8) / 32 - 1, about -1.248. So shapes are asked about points beyond the
                // unit square as well, and uy grows downwards.
                const float uy = ((float(y) + 0.5f) / SS - SPREAD) / (ICON * 0.5f) - 1.f;
                m.in[size_t(y) * m.w + x] = s.inside(ux, uy) ? 1 : 0;
            }
        fields.push_back(distance_field(m, SS));
    }
    std::vector<Rect> boxes(fields.size());
    for (size_t i = 0; i < fields.size(); i++)
        boxes[i].w = fields[i].w, boxes[i].h = fields[i].h;
    const int page_h = pack_shelves(boxes, ICON_PAGE, PAD);
    std::vector<uint8_t> page(size_t(ICON_PAGE) * page_h, 0);
    for (size_t i = 0; i < fields.size(); i++)
        blit(page, ICON_PAGE, boxes[i], fields[i]);

    const std::string base = app_dir + "/" + name;
    if (!make_dirs(base))
        return 1;
    FILE *f = fopen((base + ".txt").c_str(), "w");
    if (!f)
    {
        fprintf(stderr, "sdfgen: can't write %s.txt\n", base.c_str());
        return 1;
    }
    // 32 + 8 = 40, half of the 80-texel box with its margin, so offsets of -40 and 40 put the
    // icon's centre on the anchor.
    const int half = ICON / 2 + SPREAD;
    fprintf(f, "info file=\"%s\" scaleW=%d scaleH=%d spread=%d\n", name.c_str(), ICON_PAGE, page_h, SPREAD);
    fprintf(f, "icons count=%d\n", int(shapes.size()));
    for (size_t i = 0; i < shapes.size(); i++)
        fprintf(f, "icon \"%s\" %d %d %d %d %d %d %d %d\n", shapes[i].name, ICON, ICON, boxes[i].x, boxes[i].y,
                boxes[i].w, boxes[i].h, -half, half);
    const bool ok = fclose(f) == 0;
    if (!ok || !write_page(base + ".dds", ICON_PAGE, page_h, page))
    {
        fprintf(stderr, "sdfgen: can't write %s\n", base.c_str());
        return 1;
    }
    printf("sdfgen: %s: %d icons, page %dx%d\n", base.c_str(), int(shapes.size()), ICON_PAGE, page_h);
    return 0;
}

// Returns 0 on success, 1 when making the files failed and 2 for wrong arguments.
int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "font") == 0)
        return make_font(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "icons") == 0)
        return make_icons(argv[2], argv[3]);
    fprintf(stderr, "usage: sdfgen font FONT.ttf APP_DIR NAME | sdfgen icons APP_DIR NAME\n");
    return 2;
}
