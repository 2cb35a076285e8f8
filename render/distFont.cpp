// Distance-field fonts and icon sets: loading, measuring, and queuing text and icons into render batches.
#include "render/distFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "misc/heap.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/texture.h"

// Turns strings and icon ids into textured quads and queues them in a RenderBatch. The init
// functions create the shaders and vertex declarations, and load then reads a descriptor, fetches
// its texture and builds a batch state from them, so init has to come before load. renderText and
// renderIcon only write vertices into space obtained from the batch; the device states for drawing
// them are set by start_dist_font_render and put back by end_dist_font_render. Softness and shadow
// settings travel in each vertex, packed into one colour, so differing settings can share a batch
// state.
DistFont default_font;
DistIcons ui_icons;
RenderBatch gui_batch(32768);
StdRenderBatchState crosshair_state(nullptr, nullptr, 0, nullptr);
StdRenderBatchState map_state(nullptr, nullptr, 0, nullptr);

static Shader *distfont_shader;
static Shader *disticon_shader;
static DevDecl *text_decl;
static DevDecl *icon_decl;

// Program codes: types 2 FLOAT2, 5 D3DCOLOR; usages 0 POSITION, 2 COLOR, 3 TEXCOORD.
static const VDeclElem text_vdecl[] = {
    {0, 0, 2, 0, 0},  // position
    {8, 0, 5, 2, 0},  // text colour
    {12, 0, 5, 2, 1}, // shadow colour
    {16, 0, 2, 3, 0}, // u, v
    {24, 0, 5, 3, 1}, // packed parameters
    {0, 0xff, 0, 0, 0},
};
// Offsets must match DistIconVertex, whose size is passed as the stride: the last colour at 36
// ends the vertex at 40 bytes. The parameters take the second colour slot here, while text carries
// them after its texture coordinates.
static const VDeclElem icon_vdecl[] = {
    {0, 0, 2, 0, 0},  // position
    {8, 0, 5, 2, 0},  // first colour
    {12, 0, 5, 2, 1}, // packed parameters
    {16, 0, 2, 3, 0}, // u, v
    {24, 0, 5, 3, 1}, // second to fifth colours
    {28, 0, 5, 3, 2},
    {32, 0, 5, 3, 3},
    {36, 0, 5, 3, 4},
    {0, 0xff, 0, 0, 0},
};

/* ---------------- shaders and render states ---------------- */

void init_dist_fonts()
{
    text_decl = get_vertex_decl(text_vdecl);
    // The check keeps a repeated init from taking a second reference to the shader, as
    // close_dist_fonts gives back just one.
    if (!distfont_shader)
        distfont_shader = create_shader("distfont.sh", nullptr);
}

void init_dist_icons()
{
    icon_decl = get_vertex_decl(icon_vdecl);
    if (!disticon_shader)
        disticon_shader = create_shader("disticon.sh", nullptr);
}

void close_dist_fonts()
{
    // The font and the icons go before the shaders because their batch states were built on them.
    default_font.clear();
    ui_icons.clear();
    destroy_shader(distfont_shader);
    destroy_shader(disticon_shader);
    distfont_shader = disticon_shader = nullptr;
    // The declarations belong to the vertex-declaration cache, so they are forgotten here, not
    // released.
    text_decl = icon_decl = nullptr;
}

void start_dist_font_render()
{
    // Scale in the first two values and offset in the last two, from pixels to clip space. On a
    // 1280-wide target x = 640 gives 640 * 2 / 1280 - 1 - 0.5 / 1280, just left of the middle. The
    // y scale is negative because pixel rows count downwards and clip y goes up.
    const float c16[4] = {2.f / d3d_wd, -2.f / d3d_ht, -1.f - 0.5f / d3d_wd, 1.f + 0.5f / d3d_ht};
    set_vs_consts(16, c16, 1);
    set_cull_mode(0);
    set_zenable(false);
    set_zwrite(false);
    set_blend_prealpha();
    set_atest(0);
    set_texture_address(0, 0, 0, 0);
}

void end_dist_font_render()
{
    // Restores culling, depth and blending to fixed values, not to what was set before the start
    // call. The alpha test and texture addressing are left as start set them.
    set_cull_mode(1);
    set_zenable(true);
    set_zwrite(true);
    set_blend_none();
}

/* ---------------- packed parameters ---------------- */

D3dColor pack_dist_params(float r, float g, float b, float a)
{
    return vec4f_to_color(vec4f(r, g, b, a));
}

// Packs into the 0..1 range of a colour channel. An offset of 0 becomes 0.5, and -1/64 and 1/64 of
// the texture become 1 and 0, so larger offsets don't fit. p is the field's spread in screen
// pixels.
D3dColor dist_shadow_params(float dx, float dy, float shadow_softness, float softness, float p)
{
    // The level lies below 0.5 and nears it as p grows: softness 0 gives 0.4375 at p = 4 and 0 at
    // p = 0.5. Smaller text would go negative, hence the clamp when packing.
    const float sb = 0.5f * (1.f - 0.5f * (shadow_softness + 1.f) / p);
    const float sa = 0.5f * (1.f - 0.5f * (softness + 1.f) / p);
    return pack_dist_params(0.5f * (1.f - 64.f * dx), 0.5f * (1.f - 64.f * dy), std::max(0.f, sb),
                            std::max(0.f, sa));
}

// The page or icon texture "<name>.dds" against the application folder; null when the name does not fit.
static Texture *get_page_texture(const char *name, const char *what)
{
    // The buffer also needs the ending NUL: a name of 255 characters just fits with ".dds", one of
    // 256 is refused.
    if (strlen(name) + 4 >= 260)
    {
        debug("can't load %s: texture name too long", what);
        return nullptr;
    }
    TempString<260> file;
    file.format("%s.dds", name);
    Texture *t = get_texture(file, false);
    if (!t)
        debug("can't load %s: no texture '%s'", what, file.str);
    return t;
}

/* ---------------- fonts ---------------- */

bool DistFont::load(const char *path)
{
    TempString<260> full = make_full_path(path);
    FILE *f = full.str[0] ? fopen(full, "r") : nullptr;
    if (!f)
    {
        debug("can't open distance-field font '%s'", path ? path : "");
        return false;
    }
    char what[300];
    snprintf(what, sizeof(what), "distance-field font '%s'", path);
    char page[256];
    // The result is kept so that the file is closed on failure too.
    const bool ok = readDescriptor(f, page, what);
    fclose(f);
    if (!ok)
        return false;
    // Without its page the font keeps a null texture, and renderText then draws nothing.
    texture = get_page_texture(page, what);
    if (!texture)
        return false;
    // The shader and declaration are captured here. A font loaded before init_dist_fonts still
    // loads, but has no state of its own and draws only when the caller passes one.
    if (distfont_shader)
        batchState = new DistFontBatchState(distfont_shader, text_decl, int(sizeof(DistTextVertex)), texture);
    return true;
}

// A negative length means the text ends at its NUL. Null text is replaced through the reference by
// an empty string, so the caller can go on using its pointer.
static int text_length(const char *&text, int length)
{
    if (!text)
    {
        text = "";
        return 0;
    }
    return length < 0 ? int(strlen(text)) : length;
}

// Finds the origin that puts the scaled box at the low edge (1), the high edge (2) or, for 0 and
// 3, the middle. With r 100..300, b 0..50 and s = 2 these are 100, 200 and 150.
static float align_origin(int bits, float r0, float r1, float b0, float b1, float s)
{
    const float lo = r0 - s * b0, hi = r1 - s * b1;
    return bits == 1 ? lo : bits == 2 ? hi : 0.5f * (lo + hi);
}

void DistFont::renderText(RenderBatch &batch, vec4f rect, int align, D3dColor color, float text_size,
                          const char *text, int length, float softness, float shadow_ofs_x, float shadow_ofs_y,
                          float shadow_softness, D3dColor shadow_color, BaseRenderBatchState *state)
{
    if (!state)
        state = batchState;
    if (!state || !texture || size <= 0)
        return;
    // Screen pixels per font unit; glyph metrics, kerning and line height are all multiplied by
    // it.
    const float s = text_size / float(size);
    const float p = s * float(spread);
    const uint32_t params = dist_shadow_params(shadow_ofs_x * text_size * 0.01f * invWidth,
                                               shadow_ofs_y * text_size * 0.01f * invHeight, shadow_softness,
                                               softness, p);
    length = text_length(text, length);

    int count = 0;
    // count fixes the space requested from the batch, so it must equal the number of glyphs with a
    // width that the loop below writes.
    const vec4f box = calcTextBox(text, length, &count);
    // The low two bits of align are horizontal and the next two vertical: 6 is right (2) and top
    // (1).
    const float px = align_origin(align & 3, rect.x(), rect.z(), box.x(), box.z(), s);
    const float py = align_origin((align >> 2) & 3, rect.y(), rect.w(), box.y(), box.w(), s);
    const float sp = s * float(spread);
    const float bounds[4] = {px + s * box.x() - sp, py + s * box.y() - sp, px + s * box.z() + sp,
                             py + s * box.w() + sp};

    // Items of at most MAX_GLYPHS_PER_ITEM glyphs, each bounded by the whole text.
    int left = count;
    // With a limit of 100, for example, 250 glyphs would go out as 100, 100 and 50.
    int chunk = std::min(left, int(MAX_GLYPHS_PER_ITEM));
    DistTextVertex *v = (DistTextVertex *)batch.add(state, bounds[0], bounds[1], bounds[2], bounds[3],
                                                    chunk * GLYPH_BYTES, chunk * 2);
    int in_chunk = 0;
    float pen_x = px, pen_y = py;
    int previous = -1;
    for (int i = 0; i < length; i++)
    {
        // Read as unsigned, so bytes from 128 up don't become negative codes.
        const int c = (unsigned char)text[i];
        if (c == '\n')
        {
            pen_x = px;
            pen_y += s * float(lineHeight);
            // Kerning never reaches across a line break.
            previous = -1;
            continue;
        }
        const DistGlyph *g = findGlyph(c);
        if (!g)
        {
            // A character without a glyph takes no room, but still counts as the left half of the
            // next kerning pair.
            previous = c;
            continue;
        }
        const float k = kerning(previous, c);
        // Glyphs without a width, such as a space may be, only move the pen and were not given
        // vertices.
        if (g->width != 0.f)
        {
            // The next item is requested only when a further glyph needs it, so a text that
            // exactly fills its items adds no empty one.
            if (in_chunk == chunk)
            {
                left -= chunk;
                chunk = std::min(left, int(MAX_GLYPHS_PER_ITEM));
                v = (DistTextVertex *)batch.add(state, bounds[0], bounds[1], bounds[2], bounds[3],
                                                chunk * GLYPH_BYTES, chunk * 2);
                in_chunk = 0;
            }
            const float x0 = pen_x + s * (k + g->xoffset), x1 = x0 + s * g->width;
            const float y0 = pen_y - s * g->yoffset, y1 = y0 + s * g->height;
            // A glyph's x and y are already texture coordinates, while its width and height are in
            // texels and need the inverse texture size.
            const float u0 = g->x, u1 = g->x + g->width * invWidth;
            const float v0 = g->y, v1 = g->y + g->height * invHeight;
            const DistTextVertex lt = {x0, y0, color.u, shadow_color.u, u0, v0, params};
            const DistTextVertex rt = {x1, y0, color.u, shadow_color.u, u1, v0, params};
            const DistTextVertex rb = {x1, y1, color.u, shadow_color.u, u1, v1, params};
            const DistTextVertex lb = {x0, y1, color.u, shadow_color.u, u0, v1, params};
            const DistTextVertex q[6] = {lt, rt, rb, lt, rb, lb};
            memcpy(v, q, sizeof(q));
            v += 6;
            in_chunk++;
        }
        // The kerning goes into the pen as well as into the quad, so the rest of the line shifts
        // with it.
        pen_x += s * (k + g->xadvance);
        previous = c;
    }
}

/* ---------------- icons ---------------- */

bool DistIcons::load(const char *path)
{
    TempString<260> full = make_full_path(path);
    FILE *f = full.str[0] ? fopen(full, "r") : nullptr;
    if (!f)
    {
        debug("can't open icon set '%s'", path ? path : "");
        return false;
    }
    char what[300];
    snprintf(what, sizeof(what), "icon set '%s'", path);
    char name[256];
    const bool ok = readDescriptor(f, name, what);
    fclose(f);
    if (!ok)
        return false;
    texture = get_page_texture(name, what);
    if (!texture)
        return false;
    // As with fonts, init_dist_icons must have run for the set to get its own state.
    if (disticon_shader)
        batchState = new DistFontBatchState(disticon_shader, icon_decl, int(sizeof(DistIconVertex)), texture);
    return true;
}

void DistIcons::renderIcon(RenderBatch &batch, vec4f placement, float scale, int id, float softness,
                           float shadow_ofs_x, float shadow_ofs_y, float shadow_softness, D3dColor color1,
                           D3dColor color2, D3dColor color3, D3dColor color4, D3dColor color5,
                           BaseRenderBatchState *state)
{
    // An id outside the set draws nothing, so callers may pass -1 for no icon.
    if (id < 0 || id >= icons.size())
        return;
    if (!state)
        state = batchState;
    if (!state || !texture)
        return;
    const DistIcon &ic = icons[id];
    const uint32_t params = dist_shadow_params(shadow_ofs_x * invWidth, shadow_ofs_y * invHeight, shadow_softness,
                                               softness, scale * float(spread));
    // placement holds the position and then the cosine and sine of the rotation, with (1, 0) for
    // upright. With (0, 1) a corner 10 to the right of the origin lands 10 below it, a clockwise
    // turn on screen.
    const float px = placement.x(), py = placement.y(), c = placement.z(), sn = placement.w();
    const float lx[4] = {ic.xoffset, ic.xoffset + ic.width, ic.xoffset + ic.width, ic.xoffset};
    const float ly[4] = {-ic.yoffset, -ic.yoffset, ic.height - ic.yoffset, ic.height - ic.yoffset};
    const float u0 = ic.x, u1 = ic.x + ic.width * invWidth, v0 = ic.y, v1 = ic.y + ic.height * invHeight;
    const float cu[4] = {u0, u1, u1, u0}, cv[4] = {v0, v0, v1, v1};
    DistIconVertex corner[4];
    // The box starts inside out, so the first corner sets all four sides.
    float bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (int i = 0; i < 4; i++)
    {
        const float X = lx[i] * scale, Y = ly[i] * scale;
        const float x = px + X * c - Y * sn, y = py + X * sn + Y * c;
        corner[i] = {x, y, color1.u, params, cu[i], cv[i], {color2.u, color3.u, color4.u, color5.u}};
        bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
    }
    const float sp = float(spread);
    DistIconVertex *v = (DistIconVertex *)batch.add(state, bx0 - sp, by0 - sp, bx1 + sp, by1 + sp, ICON_BYTES, 2);
    // Two triangles sharing the diagonal from corner 0 to corner 2. ICON_BYTES has to cover these
    // six vertices.
    const DistIconVertex q[6] = {corner[0], corner[1], corner[2], corner[0], corner[2], corner[3]};
    memcpy(v, q, sizeof(q));
}
