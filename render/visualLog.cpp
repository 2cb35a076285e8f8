// Stores of the on-screen error message and of the visual log, and their drawing with the bitmap font.
#include "render/visualLog.h"

#include "cont/dynArray.h"
#include "misc/utils.h"
#include "platform/debug.h"
#include "render/d3d_render.h"
#include "render/font.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static const int VISUAL_LOG_LINES = 100;

// One terminated text with the terminator counted; empty means no message.
static DynArray<char> error_message_text;
// Oldest first, at most VISUAL_LOG_LINES after every visual_log.
static DynArray<TempString<128>> visual_log_lines;

void set_error_message(const char *text)
{
    error_message_text.resize(0);
    if (!text || !text[0])
        return;
    error_message_text.insert(0, int(strlen(text)) + 1, text);
    debug("ERROR MESSAGE SET: %s", text);
}

void append_error_message(const char *text, int length)
{
    if (!text || length == 0)
        return;
    // A length beyond the text stops at its terminator rather than reading past it.
    int n = length < 0 ? int(strlen(text)) : int(strnlen(text, size_t(length)));
    if (n == 0)
        return;
    if (error_message_text.size() > 0)
        error_message_text.back() = '\n'; // the terminator becomes the separator
    error_message_text.insert(error_message_text.size(), n, text);
    error_message_text.append(0);
}

bool has_error_message()
{
    return error_message_text.size() > 0;
}

const char *get_error_message()
{
    return error_message_text.size() > 0 ? error_message_text.data : "";
}

void visual_log(const char *fmt, ...)
{
    TempString<128> line;
    va_list args;
    va_start(args, fmt);
    vsnprintf(line.str, sizeof(line.str), fmt, args);
    va_end(args);
    visual_log_lines.append(line);
    if (visual_log_lines.size() > VISUAL_LOG_LINES)
        visual_log_lines.remove(0, visual_log_lines.size() - VISUAL_LOG_LINES);
}

void clear_visual_log()
{
    visual_log_lines = DynArray<TempString<128>>();
}

int visual_log_count()
{
    return visual_log_lines.size();
}

const char *visual_log_line(int i)
{
    return visual_log_lines[i];
}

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
    const int n = visual_log_lines.size();
    for (int i = 0; i < n; i++)
        draw_text(visual_log_lines[i], -1, 2 * font_cell_ht, 2 * font_cell_ht * (n - i), -1, -1, 0xffffffff);
    pop_text_style();
}
