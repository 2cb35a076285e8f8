// The bitmap font: glyph boxes from "font.tga", text and rectangle quads (immediate and batched), text styles
// and the loading screen.
#include "render/font.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/debug.h"
#include "platform/tga.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/distFont.h"
#include "render/dynVBWriter.h"
#include "render/uiPrim.h"

// Turns strings and rectangles into two-triangle quads that sample a 16x16 glyph image. One layout
// routine, emit_text, serves both ways of drawing: its output object either writes into the shared
// writer or adds items to a batch. init_font has to run first, since it fills the glyph boxes, the
// cell height and scale, and the handles in the batch state. Immediate quads belong between
// start_draw_text and end_draw_text. Measuring and layout both read the global scale and spacings,
// so these must not change between the two.
int font_cell_ht;
int font_scale = 1;
int line_spacing;
int char_spacing;
FontGlyph font_glyphs[256];

TempString<256> splash_text("Please wait...");
float splash_progress = -1.f;

static Texture *font_tex;
static Shader *font_shader;
static DevDecl *font_decl;
static int font_tex_wd, font_tex_ht;
static FontBatchState font_batch_state(nullptr, nullptr, 12, nullptr);
static DynArray<TextStyle> text_styles;

// Position in pixels, colour, texel coordinates (not normalised).
struct FontVertex
{
    int16_t x, y;
    uint32_t color;
    int16_t u, v;
};
static_assert(sizeof(FontVertex) == 12);

// The offsets 0, 4 and 8 must follow the layout of FontVertex; the 0xff entry ends the list.
static const VDeclElem font_vdecl[] = {
    {0, 0, 6, 0, 0}, // SHORT2 POSITION
    {4, 0, 5, 2, 0}, // D3DCOLOR COLOR
    {8, 0, 6, 3, 0}, // SHORT2 TEXCOORD
    {0, 0xff, 0, 0, 0},
};

enum
{
    QUAD_VERTS = 6,
    QUAD_BYTES = QUAD_VERTS * int(sizeof(FontVertex)),
};

static bool fits_short(int v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Two triangles: (left, bottom), (right, bottom), (right, top), (left, bottom), (right, top), (left, top).
// Corners that 16 bits cannot hold would wrap onto the screen: such a quad is left out.
static bool quad_fits(int x0, int y0, int x1, int y1)
{
    return fits_short(x0) && fits_short(y0) && fits_short(x1) && fits_short(y1);
}

// v0 goes with the lower edge y0 and v1 with the upper edge y1, so a glyph stands upright when its
// image rows are stored bottom row first.
static void write_quad(void *dst, int x0, int y0, int x1, int y1, uint32_t color, int u0, int v0, int u1, int v1)
{
    const FontVertex lb = {int16_t(x0), int16_t(y0), color, int16_t(u0), int16_t(v0)};
    const FontVertex rb = {int16_t(x1), int16_t(y0), color, int16_t(u1), int16_t(v0)};
    const FontVertex rt = {int16_t(x1), int16_t(y1), color, int16_t(u1), int16_t(v1)};
    const FontVertex lt = {int16_t(x0), int16_t(y1), color, int16_t(u0), int16_t(v1)};
    const FontVertex q[QUAD_VERTS] = {lb, rb, rt, lb, rt, lt};
    memcpy(dst, q, sizeof(q));
}

// Quads straight into the shared writer.
struct ImmediateQuads
{
    void quad(int x0, int y0, int x1, int y1, uint32_t color, int u0, int v0, int u1, int v1)
    {
        if (!quad_fits(x0, y0, x1, y1))
            return;
        DynVBWriter &w = common_vb_writer;
        // A quad is 72 bytes, so a 65536-byte buffer takes 910 of them before a flush. The flush
        // comes before writePos is read because relocking gives a new address.
        if (w.bytesLeft() < QUAD_BYTES)
            w.flush(false);
        write_quad(w.writePos, x0, y0, x1, y1, color, u0, v0, u1, v1);
        w.writePos += QUAD_BYTES;
        w.numPrims += 2;
    }
};

// Quads as batch items under the font state, each bounded by the whole text block.
struct BatchedQuads
{
    RenderBatch &batch;
    float bounds[4];

    void quad(int x0, int y0, int x1, int y1, uint32_t color, int u0, int v0, int u1, int v1)
    {
        // The test comes before add, so a quad that is left out reserves no bytes in the batch.
        if (!quad_fits(x0, y0, x1, y1))
            return;
        void *p = batch.add(&font_batch_state, bounds[0], bounds[1], bounds[2], bounds[3], QUAD_BYTES, 2);
        write_quad(p, x0, y0, x1, y1, color, u0, v0, u1, v1);
    }
};

/* ---------------- loading ---------------- */

static void scan_glyphs(const DynArray<uint32_t> &px, int wd)
{
    const int cell_wd = wd / 16;
    for (int k = 0; k < 256; k++)
    {
        const int cx = (k % 16) * cell_wd;
        // Codes run left to right from the top row of the grid, which has the highest stored rows.
        // With 16x16 cells, 'A' (65) is in column 1 and row 4, so cx is 16 and y0 is (15 - 4) * 16
        // = 176.
        const int y0 = (15 - k / 16) * font_cell_ht;
        auto opaque_column = [&](int x) {
            for (int y = y0; y < y0 + font_cell_ht; y++)
                if (px[y * wd + x] >> 24)
                    return true;
            return false;
        };
        FontGlyph &g = font_glyphs[k];
        g.y0 = y0;
        g.y1 = y0 + font_cell_ht;
        // -1 marks that no opaque column has been found yet; it also ends the search below at the
        // first hit.
        g.x0 = -1;
        for (int x = cx; x < cx + cell_wd && g.x0 < 0; x++)
            if (opaque_column(x))
                g.x0 = x;
        if (g.x0 < 0)
        {
            // Space and codes without a glyph advance by about half a cell.
            g.x0 = cx;
            // In a 16-texel cell this gives a width of 9, hence an advance of 10 with the gap
            // column, before scale and char_spacing.
            g.x1 = cx + cell_wd / 2 + 1;
            continue;
        }
        // A glyph one column wide keeps this value, since the search from the right stops before
        // reaching x0.
        g.x1 = g.x0 + 1;
        for (int x = cx + cell_wd - 1; x > g.x0; x--)
            if (opaque_column(x))
            {
                g.x1 = x + 1;
                break;
            }
    }
}

void update_font_scale()
{
    // A cell height of 0 means that no font is loaded yet and would divide by zero. With 16-texel
    // cells, a height of 1080 gives 1080 / 480 = 2, and 400 gives 0, which is raised to 1.
    font_scale = font_cell_ht > 0 ? d3d_ht / (font_cell_ht * 30) : 1;
    if (font_scale < 1)
        font_scale = 1;
    debug("font scale: %d", font_scale);
}

void init_font()
{
    int wd = 0, ht = 0;
    DynArray<uint32_t> px;
    if (!load_tga("font.tga", wd, ht, px))
        fatal("can't load font.tga");
    if (wd % 16 || ht % 16)
        fatal("expected 16x16 font grid in font.tga, got %dx%d image", wd, ht);
    // The cell height has to be set before the next calls, as both the scale and the glyph scan
    // read it.
    font_cell_ht = ht / 16;
    font_tex_wd = wd;
    font_tex_ht = ht;
    update_font_scale();
    scan_glyphs(px, wd);

    destroy_texture(font_tex);
    font_tex = create_managed_texture(wd, ht);
    if (!font_tex)
        fatal("can't create font texture");
    int pitch = 0;
    uint8_t *bits = (uint8_t *)lock_texture(font_tex, &pitch, false);
    G_ASSERT(bits);
    // Rows are copied one at a time because the locked texture's pitch may be larger than wd * 4
    // bytes.
    for (int y = 0; y < ht; y++)
        memcpy(bits + (ptrdiff_t)y * pitch, &px[y * wd], size_t(wd) * 4);
    unlock_texture(font_tex);

    font_decl = get_vertex_decl(font_vdecl);
    destroy_shader(font_shader);
    font_shader = create_shader("font.sh", nullptr);
    // The batch state is a static built with null handles, so it gets the real ones here, and the
    // new ones when the font is loaded again.
    font_batch_state.shader = font_shader;
    font_batch_state.vdecl = font_decl;
    font_batch_state.stride = int(sizeof(FontVertex));
    font_batch_state.texture = font_tex;
}

void close_font()
{
    // The batch state lets go of the shader and texture before they are destroyed, so it holds no
    // dangling pointers.
    font_batch_state.reset();
    destroy_shader(font_shader);
    font_shader = nullptr;
    destroy_texture(font_tex);
    font_tex = nullptr;
    font_decl = nullptr;
    text_styles = DynArray<TextStyle>();
}

/* ---------------- measuring and placing text ---------------- */

void calc_text_size(const char *text, int length, int &width, int &height)
{
    // The length is cleared along with the text; a positive length kept from the caller would read
    // past the empty string.
    if (!text)
        text = "", length = 0;
    if (length < 0)
        length = int(strlen(text));
    width = height = 0;
    int line = 0;
    for (int i = 0; i < length; i++)
    {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\n')
        {
            if (line > width)
                width = line;
            // Each newline adds a full line, even an empty one, while the last line counts only if
            // it has width. With 32-pixel lines and a spacing of 4, "A\nB" is 68 high and "A\n" is
            // 36.
            height += font_scale * font_cell_ht + line_spacing;
            line = 0;
            continue;
        }
        const FontGlyph &g = font_glyphs[c];
        // One extra texel column separates the glyphs. emit_text moves its pen by the same amount,
        // and the two must stay equal or aligned text drifts from its measured block.
        line += font_scale * (g.x1 - g.x0 + 1) + char_spacing;
    }
    if (line > width)
        width = line;
    if (line > 0)
        height += font_scale * font_cell_ht;
}

// Block position of a text, and its quads: the one-pixel drop shadow, then the glyph.
template <class Out>
static void emit_text(Out &out, const char *text, int length, int left, int bottom, int ht, uint32_t color)
{
    // Black with half the text's alpha: 0xffffffff gives 0x7f000000, so the shadow fades together
    // with its text.
    const uint32_t shadow = (color >> 25) << 24;
    int pen = left;
    // Lines are laid from the top of the block downwards. With no line_spacing, two 32-pixel lines
    // in a block 64 high start at bottom + 32 and then at bottom.
    int line_y = bottom + ht + line_spacing - font_scale * font_cell_ht;
    for (int i = 0; i < length; i++)
    {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\n')
        {
            pen = left;
            line_y -= font_scale * font_cell_ht + line_spacing;
            continue;
        }
        const FontGlyph &g = font_glyphs[c];
        if (c != 0 && c != ' ')
        {
            const int gw = font_scale * (g.x1 - g.x0), gh = font_scale * (g.y1 - g.y0);
            // The shadow goes first so that the glyph covers it where they overlap; its offset
            // stays one pixel at any font_scale.
            out.quad(pen + 1, line_y - 1, pen + gw + 1, line_y + gh - 1, shadow, g.x0, g.y0, g.x1, g.y1);
            out.quad(pen, line_y, pen + gw, line_y + gh, color, g.x0, g.y0, g.x1, g.y1);
        }
        pen += font_scale * (g.x1 - g.x0 + 1) + char_spacing;
    }
}

struct TextBlock
{
    const char *text;
    int length;
    int left, bottom, wd, ht;
};

static TextBlock place_text(const char *text, int length, int x, int y, int h_align, int v_align)
{
    TextBlock b;
    b.text = text ? text : "";
    b.length = !text ? 0 : length < 0 ? int(strlen(text)) : length;
    calc_text_size(b.text, b.length, b.wd, b.ht);
    // The alignment picks none, half or all of the width, rounded down: a centred text 101 wide at
    // x = 200 starts at 200 - 50 = 150.
    b.left = x - ((h_align + 1) * b.wd) / 2;
    b.bottom = y - ((v_align + 1) * b.ht) / 2;
    return b;
}

/* ---------------- immediate drawing ---------------- */

static void set_font_states()
{
    set_texture_filter(0, false);
    // Scale in the first two values, offset in the last two: x = 0 goes to -1 and x = d3d_wd to 1,
    // both moved left by a quarter of a pixel (a whole pixel is 2 / d3d_wd), and y likewise but
    // upwards. The next constant turns texel coordinates into 0..1.
    const float c16[4] = {2.f / d3d_wd, 2.f / d3d_ht, -1.f - 0.5f / d3d_wd, 0.5f / d3d_ht - 1.f};
    const float c17[4] = {1.f / font_tex_wd, 1.f / font_tex_ht, 0.f, 0.f};
    set_vs_consts(16, c16, 1);
    set_vs_consts(17, c17, 1);
    set_cull_mode(0);
    set_zenable(false);
    set_zwrite(false);
    set_blend_alpha();
    set_atest(1);
}

static void restore_states()
{
    // Nothing was saved on entry: these are fixed values, so a caller that needs other states has
    // to set them again.
    set_cull_mode(1);
    set_zenable(true);
    set_zwrite(true);
    set_blend_none();
    set_atest(0);
    set_texture_filter(0, true);
}

void start_draw_text()
{
    G_ASSERT(font_shader);
    set_vertex_decl(font_decl);
    set_vb(0, common_vb_writer.vb, 0, int(sizeof(FontVertex)));
    set_shader(font_shader);
    set_texture(0, font_tex);
    set_font_states();
    // The primitive type travels as the callback's parameter, so each flush draws the quads as a
    // triangle list.
    common_vb_writer.start(draw_prim_callback, PT_TRIANGLELIST);
}

void end_draw_text()
{
    // The quads still waiting are drawn here, so this has to come before the font's states are
    // replaced.
    common_vb_writer.flush(true);
    restore_states();
}

void draw_text(const char *text, int length, int x, int y, int h_align, int v_align, D3dColor color)
{
    TextBlock b = place_text(text, length, x, y, h_align, v_align);
    ImmediateQuads out;
    emit_text(out, b.text, b.length, b.left, b.bottom, b.ht, color.u);
}

// Rectangles sample texel (-1, -1): a corner texel of the font image, which is opaque white.
void draw_rect(int x0, int y0, int x1, int y1, D3dColor color)
{
    ImmediateQuads out;
    out.quad(x0, y0, x1, y1, color.u, -1, -1, -1, -1);
}

// Bottom and top rows span the whole width; the sides fill the rows between, so no pixel is drawn twice.
void draw_box(int x0, int y0, int x1, int y1, D3dColor color)
{
    // x1 and y1 are pixels of the frame, while draw_rect takes an exclusive end, hence the + 1. A
    // box from 0 to 3 has two rows of 4 pixels and two sides of 2, 12 in all; drawing a corner
    // twice would show with a translucent colour.
    draw_rect(x0, y0, x1 + 1, y0 + 1, color);
    if (y1 > y0)
        draw_rect(x0, y1, x1 + 1, y1 + 1, color);
    if (y1 > y0 + 1)
    {
        draw_rect(x0, y0 + 1, x0 + 1, y1, color);
        if (x1 > x0)
            draw_rect(x1, y0 + 1, x1 + 1, y1, color);
    }
}

/* ---------------- batched drawing ---------------- */

void FontBatchState::apply(const BaseRenderBatchState *previous)
{
    StdRenderBatchState::apply(previous);
    // The constants are worked out from the current back-buffer size at each apply, so a resize
    // needs no change to the batch state.
    set_font_states();
}

void FontBatchState::end()
{
    end_draw_text();
}

StdRenderBatchState *get_font_batch_state()
{
    return &font_batch_state;
}

void batch_text(RenderBatch &batch, const char *text, int length, int x, int y, int h_align, int v_align,
                D3dColor color)
{
    TextBlock b = place_text(text, length, x, y, h_align, v_align);
    BatchedQuads out = {batch, {float(b.left), float(b.bottom), float(b.left + b.wd), float(b.bottom + b.ht)}};
    emit_text(out, b.text, b.length, b.left, b.bottom, b.ht, color.u);
}

void batch_rect(RenderBatch &batch, int x0, int y0, int x1, int y1, D3dColor color)
{
    BatchedQuads out = {batch, {float(x0), float(y0), float(x1), float(y1)}};
    out.quad(x0, y0, x1, y1, color.u, -1, -1, -1, -1);
}

/* ---------------- text styles ---------------- */

void push_text_style()
{
    text_styles.append(TextStyle{line_spacing, char_spacing, font_scale});
}

void pop_text_style()
{
    const int num = text_styles.size();
    G_ASSERT(num>0);
    const TextStyle &s = text_styles.back();
    // s refers to the array's last element, so its values are taken before that element is
    // removed.
    line_spacing = s.line_spacing;
    char_spacing = s.char_spacing;
    font_scale = s.font_scale;
    text_styles.remove(num - 1, 1);
}

/* ---------------- loading screen ---------------- */

void show_splash(const char *message, float progress)
{
    // Message and progress stay in globals, so later calls of draw_loading_screen repeat them
    // without arguments.
    splash_text = TempString<256>(message);
    splash_progress = progress;
    draw_splash_frame();
}

// The distance-field version over the last frame, in top-left-origin pixels.
static void draw_dist_loading_screen()
{
    const float wd = float(d3d_wd), ht = float(d3d_ht);
    restore_render_target();
    start_dist_font_render();
    gui_batch.clear();
    if (ui_image_state.currentTexture() && ui_image_state.shader)
        render_ui_image(gui_batch, ui_image_state, vec4f(-0.25f, -0.25f, wd - 0.25f, ht - 0.25f), 0xffffffff,
                        vec4f(0, 0, 1, 1));
    else
        clear_view_color(0x00001133);
    default_font.renderText(gui_batch, vec4f(0, 0.9f * ht, wd, ht), 4, 0xffcccccc, 0.03f * ht, splash_text, -1, 0,
                            2, 2, 4, 0x88000000);
    if (splash_progress >= 0)
    {
        // Rounding puts the bar on whole pixels. At 1920x1080, s is 32 and the bar covers x 720 to
        // 1200 and y 1020 to 1052; a progress of 0.5 fills it up to x = 960. The progress is not
        // clamped, so a value above 1 would run past the bar's end.
        const float s = rintf(0.03f * ht);
        const int x0 = (d3d_wd - d3d_wd / 4) / 2, x1 = x0 + d3d_wd / 4;
        const float y0 = rintf(1.5f * s + 0.9f * ht), y1 = y0 + s;
        // About half the bar's height, which makes its ends round.
        const vec4f radii = v_splat(0.015f * ht);
        render_rounded_box(gui_batch, vec4f(float(x0), y0, float(x1), y1), radii, 0x88000000, 0, 0, 0, 0,
                           0x88000000, 0.003f * ht);
        render_rounded_box(gui_batch, vec4f(float(x0), y0, float(x0) + float(d3d_wd / 4) * splash_progress, y1), radii,
                           0xffcccccc, 0, 0, 0, 0, 0, 0);
    }
    gui_batch.render();
    end_dist_font_render();
}

// The bitmap version until the default distance-field font can draw (its page and batch state exist).
void draw_loading_screen()
{
    if (default_font.ready())
    {
        draw_dist_loading_screen();
        return;
    }
    restore_render_target();
    clear_view_color(0xff000a28);
    start_draw_text();
    draw_text(splash_text, -1, d3d_wd / 2, d3d_ht / 4, 0, 0, 0xffffffff);
    if (splash_progress >= 0)
    {
        // Three text lines below the message's centre, as y grows upwards. With 32-pixel lines at
        // a height of 1080, the text covers 254 to 286 and the bar 174 to 222.
        const int bar = 3 * font_scale * font_cell_ht;
        const int x0 = (d3d_wd - d3d_wd / 4) / 2, y0 = d3d_ht / 4 - bar;
        draw_rect(x0, y0, x0 + d3d_wd / 4, y0 + bar / 2, 0xff000000);
        // The filled part is drawn second, over the black bar, which stays visible to its right.
        draw_rect(x0, y0, x0 + int(lroundf(float(d3d_wd / 4) * splash_progress)), y0 + bar / 2, 0xff32960a);
    }
    end_draw_text();
}
