// The on-screen error message and the visual log drawn with the bitmap font.
#include "render/visualLog.h"

#include <cstring>

#include "cont/dynArray.h"
#include "render/d3d_render.h"
#include "render/font.h"

// The message with every line wider than max_width broken into lines that fit: after the last space that
// fits, else after the last character that fits (at least one per line).
static void wrap_to_width(const char *text, int max_width, DynArray<char> &out)
{
    out.resize(0);
    const char *line = text;
    while (*line)
    {
        int len = int(strcspn(line, "\n"));
        int w, h;
        while (calc_text_size(line, len, w, h), w > max_width && len > 1)
        {
            int fit = 1;
            while (fit < len && (calc_text_size(line, fit + 1, w, h), w <= max_width))
                fit++;
            int cut = fit;
            for (int i = fit; i > 0; i--)
                if (line[i] == ' ')
                {
                    cut = i;
                    break;
                }
            out.insert(out.size(), cut, line);
            out.append('\n');
            line += cut;
            len -= cut;
            while (len > 1 && *line == ' ')
                line++, len--;
        }
        out.insert(out.size(), len, line);
        line += len;
        if (*line == '\n')
        {
            out.append('\n');
            line++;
        }
    }
    out.append(0);
}

void draw_error_message()
{
    if (!has_error_message())
        return;
    push_text_style();
    font_scale = 2;
    draw_rect(0, d3d_ht - 12 * font_cell_ht, d3d_wd, d3d_ht, 0xcc660000);
    DynArray<char> wrapped;
    // Half a cell clear of either edge.
    wrap_to_width(get_error_message(), d3d_wd - font_cell_ht, wrapped);
    draw_text(wrapped.data, -1, d3d_wd / 2, d3d_ht - font_cell_ht, 0, 1, 0xffffee00);
    pop_text_style();
}

void draw_visual_log()
{
    push_text_style();
    font_scale = 2;
    const int n = visual_log_count();
    for (int i = 0; i < n; i++)
        draw_text(visual_log_line(i), -1, 2 * font_cell_ht, 2 * font_cell_ht * (n - i), -1, -1, 0xffffffff);
    pop_text_style();
}
