// The on-screen error message and the visual log drawn on top of every frame (their stores: platform/messageStore).
#pragma once

#include "platform/messageStore.h"

// Between start_draw_text and end_draw_text, error first. The error: a translucent dark red bar over the top
// 12 cell heights with the message centred below the top edge. The log: newest line lowest, 2 cell heights
// above the bottom-left corner, older lines stacked upwards.
void draw_error_message();
void draw_visual_log();
