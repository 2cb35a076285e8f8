// The draw states up to the first menu frame. The driver builds code for every state a draw meets, and on a
// first start (nothing in its disk cache) doing so for these states costs seconds on the device's thread. So the
// states the splash, the loading screen and the first frame drew are kept, "first_frame.states" in the
// application folder or the copy in "cache/" that the game writes when a start drew states the list lacked; a
// shader worker that compiled a shader then makes its draws in each kept state of it on its own context, in the
// order the device drew them (so the driver meets a program's states as it does on the device), and the
// device's first frame finds the driver's code in the cache.
//
// The file, text: a line "draw states 1 <bytes of DevDrawState>", then one line a state: the shader's name, its
// define list in hex ("-" when empty), the non-zero 32-bit words of the DevDrawState as index:value (hex), then
// "q" and the graphics qualities that drew it as a mask (hex; a state without it counts for every quality).
#pragma once

struct Shader;

// Reads the kept states (the cache's copy first); the shader workers use them from now on.
void load_draw_states();
// On a shader worker with its context bound, after it compiled s: the draws of s's kept states.
void warm_draw_states(Shader *s);
// The place of s's first kept state in the first frame's order (the number of kept states when it has none).
int draw_state_rank(const Shader *s);
// Calls fn for each shader (name, define list) that a kept state of the current graphics quality draws, once, in
// the order of its first such state.
void for_each_kept_shader(void (*fn)(const char *name, const char *defines));
// Records the states of every draw from now on (the splash and loading screens' too), in the order drawn.
void record_draw_states();
// The next present (the first frame's) ends the record: when some states were not kept, the kept ones and these
// are written to "cache/first_frame.states", and the shader workers close. Logs "first frame: N draw states
// since the start, M not kept".
void record_first_frame_states();
void release_draw_states();
