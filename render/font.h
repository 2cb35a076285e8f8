// The bitmap font from "font.tga": text, rectangles and frames drawn immediately or batched, and the loading
// screen. Coordinates are back-buffer pixels with the origin at the bottom-left corner, y upwards.
#pragma once

#include "misc/utils.h"
#include "misc/vecmath.h"
#include "render/renderBatch.h"

// Texel box of one character: x0 first opaque column, x1 last opaque column + 1, y0 first row of its cell
// (rows in the image's stored order), y1 = y0 + font_cell_ht.
struct FontGlyph
{
    int x0, y0, x1, y1;
};
static_assert(sizeof(FontGlyph) == 16);

struct TextStyle
{
    int line_spacing;
    int char_spacing;
    int font_scale;
};
static_assert(sizeof(TextStyle) == 12);

// Standard batch binding, then the font's filtering, constants and render states; end restores them.
class FontBatchState : public StdRenderBatchState
{
public:
    using StdRenderBatchState::StdRenderBatchState;
    void apply(const BaseRenderBatchState *previous) override;
    void end() override;
};

extern int font_cell_ht;
extern int font_scale;
extern int line_spacing;
extern int char_spacing;
extern FontGlyph font_glyphs[256];

// The loading screen's message ("Please wait..." at start) and progress (0..1; negative hides the bar).
extern TempString<256> splash_text;
extern float splash_progress;

// After the device and common_vb_writer exist. A missing or malformed "font.tga" is fatal.
void init_font();
// Safe when the font was never loaded.
void close_font();
// font_scale for the current back-buffer height: the largest at which 30 lines fit, at least 1.
void update_font_scale();

// A null text is ""; a negative length runs to the terminator.
void calc_text_size(const char *text, int length, int &width, int &height);

// Immediate drawing through common_vb_writer; nothing else may use the writer in between.
void start_draw_text();
void end_draw_text();
// h_align -1 / 0 / 1 puts x at the text block's left edge / centre / right edge; v_align -1 / 0 / 1 puts y at
// its bottom / centre / top.
void draw_text(const char *text, int length, int x, int y, int h_align, int v_align, D3dColor color);
void draw_rect(int x0, int y0, int x1, int y1, D3dColor color);
// A one-pixel frame whose outer pixels are columns x0 and x1 and rows y0 and y1, each pixel drawn once.
void draw_box(int x0, int y0, int x1, int y1, D3dColor color);

// The same geometry queued into a batch under the font batch state.
void batch_text(RenderBatch &batch, const char *text, int length, int x, int y, int h_align, int v_align,
                D3dColor color);
void batch_rect(RenderBatch &batch, int x0, int y0, int x1, int y1, D3dColor color);
StdRenderBatchState *get_font_batch_state();

void push_text_style();
void pop_text_style();

// Sets the loading screen's message (null is "") and progress, then draws and presents one frame of it.
void show_splash(const char *message, float progress);
// Draws the loading screen into the current frame.
void draw_loading_screen();
