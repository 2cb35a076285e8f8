// The on-screen error message and the visual log: their stores, kept here for every layer to write to;
// render/visualLog draws them.
#pragma once

// A null or empty text clears the message (nothing logged); otherwise it becomes a copy of the text and
// "ERROR MESSAGE SET: %s" is logged.
void set_error_message(const char *text);
// Adds "\n" (when a message exists) and at most length characters of text, never past its terminator;
// a negative length takes the whole text. A null text, a length of 0 or an empty text change nothing.
void append_error_message(const char *text, int length);
bool has_error_message();
// The message, "" when none is set.
const char *get_error_message();

// Appends one formatted line of at most 127 characters (a longer one is cut); keeps the newest 100.
void visual_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void clear_visual_log();
int visual_log_count();
// Line i, oldest first (0 <= i < visual_log_count()).
const char *visual_log_line(int i);
