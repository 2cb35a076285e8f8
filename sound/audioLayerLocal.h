// The audio layer's shared internals: its objects, its state and the helpers its files share. Only the
// audio layer's own files include this (and with it OpenAL, SDL audio and libsndfile).
#pragma once

#include "sound/audioLayer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL2/SDL.h>
#include <sndfile.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/debug.h"

/*
Locking: one recursive mutex guards everything below; the mixer holds it for each chunk, so main-thread calls
wait at most one chunk. End syncs run with it held and may re-enter the layer (a loop sync repositions its
stream). SDL's device is closed before the lock is taken at aud_free, since closing waits for the callback.

No output: when SDL can open no audio device, a thread of the layer's own mixes into nothing on the real clock
(the silent device), so samples and streams load and play, and their end syncs run, as with a sound card.

Time: the mix clock counts frames. Mixing goes in chunks of at most MIX_CHUNK frames, cut short where a volume
slide ends, so a slide ends (and a fade stops its channel) on its exact frame.
*/

namespace audl
{

constexpr int MIX_CHUNK = 256;
constexpr int STREAM_BUF_FRAMES = 2048;
// Sample rates a sound file may have; a damaged header's rate beyond them would size buffers and the stream's
// lead by gigabytes.
constexpr int MIN_FILE_RATE = 1000, MAX_FILE_RATE = 384000;
inline bool usable_rate(int rate) { return rate >= MIN_FILE_RATE && rate <= MAX_FILE_RATE; }
// Buffers a stream may have queued; its lead needs a few at most. A looped stream of a few frames would
// otherwise queue thousands of tiny buffers (and run its end syncs as often) in every feed.
constexpr size_t MAX_STREAM_BUFFERS = 64;
constexpr int STREAM_AHEAD_FRAMES = 6144; // decoded ahead of the mix, enough for a doppler pitch of 4
constexpr int MAX_AL_SOURCES = 1024;
constexpr float SPEED_OF_SOUND = 343.3f;

struct Sync
{
    AudHandle handle;
    uint32_t type;
    AudSyncProc proc;
    void *user;
};

struct Sample;

struct QueuedBuffer
{
    ALuint buffer;
    uint64_t start; // decoder frame of its first frame
    int frames;
};

// Memory a stream decodes from; owned by the caller.
struct MemFile
{
    const unsigned char *data;
    sf_count_t length;
    sf_count_t pos;
};

struct Stream
{
    MemFile mem;
    SNDFILE *sf = nullptr;
    uint64_t frames = 0;
    uint64_t decode_pos = 0;
    std::deque<QueuedBuffer> queue;
    std::vector<ALuint> spare;
    bool ended = false;        // the decoder met the end and nothing continued it
    bool in_feed = false;      // inside an end sync: a reposition only moves the decoder
    bool repositioned = false; // an end sync moved the decoder
};

struct Channel
{
    AudHandle handle = 0;
    Sample *sample = nullptr; // null for a stream
    Stream *stream = nullptr;
    ALuint source = 0;
    uint32_t flags = 0;
    int chans = 1;
    int freq = 44100;
    int state = AUD_ACTIVE_STOPPED; // as last requested: stopped, playing or paused
    bool pos_pending = false;        // repositioned while not playing
    uint64_t start_stamp = 0;        // mix clock when it started playing
    float volume = 1.f, pan = 0.f;
    // Slide of the volume on the mix clock.
    bool sliding = false, slide_stop = false;
    float slide_from = 0.f, slide_to = 0.f;
    uint64_t slide_start = 0, slide_len = 0;
    // 3D: the latest values set, and whether they await the commit.
    float mindist = 1.f, maxdist = 1e9f;
    AudVector pos = {0, 0, 0}, vel = {0, 0, 0};
    bool dirty3d = false;
    std::vector<Sync> syncs;
};

struct Sample
{
    AudHandle handle = 0;
    ALuint buffer = 0;
    int frames = 0, chans = 1, freq = 44100, max = 1;
    uint32_t flags = 0;
    float volume = 1.f, pan = 0.f, mindist = 1.f, maxdist = 1e9f;
    std::vector<Channel *> channels;
};

struct Listener
{
    AudVector pos = {0, 0, 0}, vel = {0, 0, 0}, front = {0, 0, 1}, top = {0, 1, 0};
    float distf = 1.f, rollf = 1.f, doppf = 1.f;
    bool dirty = false;
};

extern std::recursive_mutex layer_lock;
extern thread_local int last_error;
extern uint32_t reported_version;
extern bool headless_default;

extern bool initialised;
extern bool headless;
extern bool device_3d;
extern int mix_freq;
extern ALCdevice *al_device;
extern ALCcontext *al_context;
extern LPALCLOOPBACKOPENDEVICESOFT p_alcLoopbackOpenDeviceSOFT;
extern LPALCISRENDERFORMATSUPPORTEDSOFT p_alcIsRenderFormatSupportedSOFT;
extern LPALCRENDERSAMPLESSOFT p_alcRenderSamplesSOFT;
extern SDL_AudioDeviceID sdl_device;
extern std::thread silent_thread;
extern std::thread output_thread; // opens the sound card's output after aud_init
extern std::mutex silent_mutex;
extern std::condition_variable silent_wake;
extern bool silent_stop;
extern SNDFILE *wav_out;
extern uint64_t mix_clock;
extern float master_volume;
extern uint32_t gvol_sample, gvol_stream;
extern Listener listener;
extern AudHandle next_handle;
extern std::unordered_map<AudHandle, Sample *> samples;
extern std::unordered_map<AudHandle, Channel *> channels;
extern std::vector<Channel *> stream_list; // streams in creation order
extern int sources_in_use;
extern std::vector<float> scratch;

typedef std::lock_guard<std::recursive_mutex> Guard;

inline bool fail(int code)
{
    last_error = code;
    return false;
}
inline bool ok()
{
    last_error = AUD_OK;
    return true;
}

inline AudHandle new_handle()
{
    AudHandle h = next_handle++;
    if (next_handle == 0)
        next_handle = 1;
    return h;
}

inline Channel *find_channel(AudHandle h)
{
    auto it = channels.find(h);
    return it == channels.end() ? nullptr : it->second;
}

inline Sample *find_sample(AudHandle h)
{
    auto it = samples.find(h);
    return it == samples.end() ? nullptr : it->second;
}

inline float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Decoding (audioLayerLoad.cpp).
void flush_stream(Channel &c);
void seek_decoder(Stream &s, uint64_t frame);
uint64_t stream_heard_position(Channel &c);
void feed_stream(Channel &c, int need);

// Channel state and OpenAL sources (audioLayerMix.cpp).
void apply_gain(Channel &c);
void apply_pan(Channel &c);
void apply_3d(Channel &c);
void setup_source(Channel &c);
bool gen_source(ALuint &src);
void delete_source(ALuint &src);
void refresh_state(Channel &c);
int active_state(Channel &c);
void stop_channel(Channel &c);
void play_channel(Channel &c, bool restart);
void pause_channel(Channel &c);
void destroy_channel(Channel *c);
void mix(float *out, int frames);
void SDLCALL sdl_callback(void *, Uint8 *stream, int len);
void start_silent_mixer(int freq);
void stop_silent_mixer();
void quiet_alsa_without_card();

// Channels (audioLayerChannels.cpp).
bool finite_vec(const AudVector *v);

} // namespace audl
