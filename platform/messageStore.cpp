// The stores of the on-screen error message and of the visual log.
#include "platform/messageStore.h"

#include "cont/dynArray.h"
#include "misc/utils.h"
#include "platform/debug.h"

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
