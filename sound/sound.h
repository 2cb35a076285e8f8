// Audio output: the device, global volumes, samples, memory streams with their callbacks, channels, 3D, listener.
#pragma once

#include <atomic>
#include <cstdint>

#include "misc/vecmath.h"

// Load flags; 4 marks a stream that reports its end for music chaining.
enum
{
    SNDF_3D = 1,
    SNDF_LOOP = 2,
    SNDF_CHAINED = 4,
};

// The last chained stream that reached its end, 0 when none waits. Written whole by the mixing thread, taken
// (read and cleared in one exchange) by the main thread; laid out as a plain 32-bit word for the module.
extern std::atomic<uint32_t> sound_stream_to_chain;

bool init_sound(bool use_3d);
void close_sound();

float get_master_volume();
void set_master_volume(float volume);
int get_global_sample_volume();
void set_global_sample_volume(int volume);
int get_global_stream_volume();
void set_global_stream_volume(int volume);

// Override kinds when every channel is busy: 1 longest playing (2D) or most distant (3D), 2 quietest,
// 3 longest playing, 4 most distant, anything else none. length 0 reads to the end of the file.
unsigned load_sound_sample(const char *path, int max_channels, unsigned flags, int override_kind, int64_t offset,
                           int64_t length);
bool free_sound_sample(unsigned sample);
bool set_sound_sample_volume(unsigned sample, float volume);
bool set_sound_sample_dist(unsigned sample, float min_dist, float max_dist);
unsigned get_sound_sample_channel(unsigned sample, bool only_new);

// The file part [offset, offset + size) copied to the shared heap (size < 1: to the end of the file) and
// decoded from there; the copy is freed with the stream. loop >= 0: at its end the stream goes on from loop
// seconds; SNDF_CHAINED: each end is posted in sound_stream_to_chain.
unsigned load_sound_stream(const char *path, double loop, unsigned flags, int64_t offset, int64_t size);
bool free_sound_stream(unsigned stream);

bool play_sound(unsigned channel, bool restart);
bool pause_sound(unsigned channel);
bool stop_sound(unsigned channel);
// Only while actively playing: not paused, stalled or stopped.
bool is_sound_playing(unsigned channel);
bool set_sound_volume(unsigned channel, float volume);
bool set_sound_pan(unsigned channel, float pan);
// ms <= 0 sets the volume at once.
bool slide_sound_volume(unsigned channel, float volume, int ms);
// ms > 0: fades to silence over ms and stops then; otherwise silent and stopped at once.
bool fade_out_and_stop_sound(unsigned channel, int ms);
// Seeks to fraction x the channel's length.
bool set_relative_sound_pos(unsigned channel, float fraction);
bool set_sound_3d_params(unsigned channel, float min_dist, float max_dist);
bool set_sound_3d_pos(unsigned channel, vec4f pos, vec4f vel);
bool set_sound_3d_pos(unsigned channel, vec4f pos);
// (x, y, z, 1); false when the channel is gone or not 3D.
bool get_sound_3d_pos(unsigned channel, vec4f &pos);

bool set_listener_pos(vec4f pos, vec4f vel, vec4f front, vec4f top);
bool set_listener_3d_factors(float distance, float rolloff, float doppler);
// Commits the 3D changes made since the last call; once per update tick.
void apply_3d_sound();
