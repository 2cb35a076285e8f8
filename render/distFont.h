// Distance-field fonts and icon sets: descriptors with a DDS page, text and icons queued into render batches as
// quads whose vertices carry packed edge and shadow parameters. Coordinates are back-buffer pixels with the
// origin at the top-left corner, x to the right and y downwards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cont/dynArray.h"
#include "misc/vecmath.h"
#include "render/renderBatch.h"

struct Texture;

// x, y: the top-left corner in texture coordinates; the rest in texels. xoffset runs from the pen to the quad's
// left edge, yoffset from the pen upwards to its top edge. Every glyph image carries the spread as a margin.
struct DistGlyph
{
    float x, y, width, height, xoffset, yoffset, xadvance;
};
static_assert(sizeof(DistGlyph) == 28);

// Codes first .. end - 1 map to glyphs index .. index + (end - 1 - first).
struct DistCharRange
{
    int first, end, index;
};
struct DistKerning
{
    int second;
    float amount; // texels
};
// Kernings index .. index + count - 1 all have this first character.
struct DistKerningRange
{
    int first, index, count;
};

// The standard binding of a batch state; its end is a final flush of common_vb_writer.
class DistFontBatchState : public StdRenderBatchState
{
public:
    using StdRenderBatchState::StdRenderBatchState;
};

/*  Text vertex, 28 bytes: position (2 floats), colour 0 text colour, colour 1 shadow colour, texture coordinate 0
    (u, v), texture coordinate 1 the packed parameters (a D3DCOLOR read as red, green, blue, alpha):
      red, green  0.5 x (1 - 64 x d): the shadow's offset d in texture coordinates (+-1/64 around 0.5);
      blue        the distance threshold of the shadow, alpha that of the glyph: 0.5 x (1 - 0.5 x (softness + 1) / P)
                  with P the spread in screen pixels, at least 0.
    The shader "distfont.sh" turns the distance (0.5 at the edge, higher inside) into pre-multiplied colour.
    A quad's six vertices: (left, top), (right, top), (right, bottom), (left, top), (right, bottom), (left, bottom). */
struct DistTextVertex
{
    float x, y;
    uint32_t color, shadowColor;
    float u, v;
    uint32_t params;
};
static_assert(sizeof(DistTextVertex) == 28);

/*  Icon vertex, 40 bytes: position, colour 0 the first colour, colour 1 the packed parameters (as for text),
    texture coordinate 0 (u, v), texture coordinates 1..4 the second to fifth colours. "disticon.sh" gives them
    these roles: first the fill, second the drop shadow, third an outline just outside the edge, fourth a tint of
    the rim just inside the edge, fifth a soft glow around the shape; a colour of alpha 0 leaves its part out. */
struct DistIconVertex
{
    float x, y;
    uint32_t color0, params;
    float u, v;
    uint32_t colors[4];
};
static_assert(sizeof(DistIconVertex) == 40);

// The four parameters clamped to 0..1, scaled by 255 and rounded to the nearest integer, ties to even, as
// 0xAARRGGBB (red = r, ..., alpha = a).
D3dColor pack_dist_params(float r, float g, float b, float a);
// The packed parameters of text or icons: shadow offset (dx, dy) in texture coordinates, the two softnesses in
// screen pixels, P the spread in screen pixels.
D3dColor dist_shadow_params(float dx, float dy, float shadow_softness, float softness, float p);

class DistFont
{
public:
    int size = 0;       // design size in texels
    int spread = 0;     // margin of the distance field in texels
    int lineHeight = 0; // line advance in texels
    float invWidth = 0, invHeight = 0;
    Texture *texture = nullptr;                 // through the named-texture cache
    DistFontBatchState *batchState = nullptr;   // owned; null until loaded with the shader present
    DynArray<DistGlyph> glyphs;
    DynArray<DistCharRange> charRanges;
    DynArray<DistKerning> kernings;
    DynArray<DistKerningRange> kerningRanges;

    DistFont() = default;
    ~DistFont();
    DistFont(const DistFont &) = delete;
    DistFont &operator=(const DistFont &) = delete;

    // Deletes the batch state, gives the texture back and empties the arrays.
    void clear();
    // The descriptor at a path against the application folder and its page "<name>.dds". False (logged) on any
    // problem; a damaged descriptor leaves what was read so far, but such a font draws nothing.
    bool load(const char *path);
    // Reads the descriptor (clears first); the page's name goes to page (256 bytes). No texture is loaded.
    bool readDescriptor(FILE *f, char *page, const char *what);

    // Drawable: the page texture and a batch state exist.
    bool ready() const { return texture && batchState; }

    const DistGlyph *findGlyph(int c) const;
    float kerning(int previous, int c) const;

    // Box (x0, y0, x1, y1) of a text in font texels with the pen starting at (0, 0), the spread margin removed;
    // (0, 0, 0, 0) when nothing is visible. A null text is "", a negative length runs to the terminator.
    vec4f calcTextBox(const char *text, int length, int *glyph_count) const;

    /*  Queues a text placed in rect (x0, y0, x1, y1). align bits 0-1: 1 left, 2 right, else centred; bits 2-3:
        1 top, 2 bottom, else centred. size: the text's size in pixels (the font's design size is scale 1).
        Shadow offsets are in hundredths of the size. A null state means the font's own. Nothing is queued
        while the font has no texture or no state to draw with. A text is one batch item; one of more than
        MAX_GLYPHS_PER_ITEM visible glyphs is split into several, so each fits the shared vertex buffer. */
    void renderText(RenderBatch &batch, vec4f rect, int align, D3dColor color, float size, const char *text,
                    int length, float softness, float shadow_ofs_x, float shadow_ofs_y, float shadow_softness,
                    D3dColor shadow_color, BaseRenderBatchState *state = nullptr);

    enum
    {
        GLYPH_BYTES = 6 * int(sizeof(DistTextVertex)),
        MAX_GLYPHS_PER_ITEM = 65536 / GLYPH_BYTES,
    };
};

struct DistIcon
{
    char *name; // owned, on the program's heap
    float x, y; // texture coordinates
    float width, height, xoffset, yoffset; // texels, relative to the icon's anchor point
    float orgW, orgH;
};

class DistIcons
{
public:
    int spread = 0;
    float invWidth = 0, invHeight = 0;
    Texture *texture = nullptr;
    DistFontBatchState *batchState = nullptr; // owned
    DynArray<DistIcon> icons;

    DistIcons() = default;
    ~DistIcons();
    DistIcons(const DistIcons &) = delete;
    DistIcons &operator=(const DistIcons &) = delete;

    void clear();
    bool load(const char *path);
    bool readDescriptor(FILE *f, char *texture_name, const char *what);
    bool ready() const { return texture && batchState; }

    // The first icon of that name regardless of case; -1 when none.
    int getIconId(const char *name) const;
    // 0 for an id out of range.
    float getOrgW(int id) const;
    float getOrgH(int id) const;

    /*  Queues icon id with its anchor at (x, y) of placement (x, y, c, s), turned by (c, s) (the cosine and sine
        of the rotation; a longer vector also scales) and scaled by scale. Shadow offsets are in texels of the
        icon texture. colors: the five colours (see DistIconVertex). An id out of range, or a set without a texture
        or a state to draw with, queues nothing. */
    void renderIcon(RenderBatch &batch, vec4f placement, float scale, int id, float softness, float shadow_ofs_x,
                    float shadow_ofs_y, float shadow_softness, D3dColor color1, D3dColor color2, D3dColor color3,
                    D3dColor color4, D3dColor color5, BaseRenderBatchState *state = nullptr);

    enum
    {
        ICON_BYTES = 6 * int(sizeof(DistIconVertex)),
    };
};

// The program's font, icon set and batch of GUI items (32768-byte blocks), shared with the module.
extern DistFont default_font;
extern DistIcons ui_icons;
extern RenderBatch gui_batch;
// Empty states the module fills and uses.
extern StdRenderBatchState crosshair_state;
extern StdRenderBatchState map_state;

// The text declaration and "distfont.sh"; before fonts are loaded (a font loaded earlier gets no batch state).
void init_dist_fonts();
// The icon declaration and "disticon.sh".
void init_dist_icons();
// Drops the two shaders (the objects keep their data; their states stay as they are until they are cleared).
void close_dist_fonts();

// Brackets the rendering of a batch of distance-field items: c16 = (2 / wd, -2 / ht, -1 - 0.5 / wd, 1 + 0.5 / ht),
// culling, z test and z writes off, pre-multiplied blending, alpha test off, wrap addressing on stage 0.
void start_dist_font_render();
// Culling, z test and z writes on, blending off.
void end_dist_font_render();
