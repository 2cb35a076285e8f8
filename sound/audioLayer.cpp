// The audio layer: OpenAL Soft's loopback device, SDL2 output, libsndfile decoding, handles, syncs and slides.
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

static const int MIX_CHUNK = 256;
static const int STREAM_BUF_FRAMES = 2048;
// Sample rates a sound file may have; a damaged header's rate beyond them would size buffers and the stream's
// lead by gigabytes.
static const int MIN_FILE_RATE = 1000, MAX_FILE_RATE = 384000;
static bool usable_rate(int rate) { return rate >= MIN_FILE_RATE && rate <= MAX_FILE_RATE; }
// Buffers a stream may have queued; its lead needs a few at most. A looped stream of a few frames would
// otherwise queue thousands of tiny buffers (and run its end syncs as often) in every feed.
static const size_t MAX_STREAM_BUFFERS = 64;
static const int STREAM_AHEAD_FRAMES = 6144; // decoded ahead of the mix, enough for a doppler pitch of 4
static const int MAX_AL_SOURCES = 1024;
static const float SPEED_OF_SOUND = 343.3f;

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

static std::recursive_mutex layer_lock;
static thread_local int last_error;
static uint32_t reported_version;
static bool headless_default;

static bool initialised;
static bool headless;
static bool device_3d;
static int mix_freq = 44100;
static ALCdevice *al_device;
static ALCcontext *al_context;
static LPALCLOOPBACKOPENDEVICESOFT p_alcLoopbackOpenDeviceSOFT;
static LPALCISRENDERFORMATSUPPORTEDSOFT p_alcIsRenderFormatSupportedSOFT;
static LPALCRENDERSAMPLESSOFT p_alcRenderSamplesSOFT;
static SDL_AudioDeviceID sdl_device;
static std::thread silent_thread;
static std::mutex silent_mutex;
static std::condition_variable silent_wake;
static bool silent_stop;
static SNDFILE *wav_out;
static uint64_t mix_clock;
static float master_volume = 1.f;
static uint32_t gvol_sample = 10000, gvol_stream = 10000;
static Listener listener;
static AudHandle next_handle = 1;
static std::unordered_map<AudHandle, Sample *> samples;
static std::unordered_map<AudHandle, Channel *> channels;
static std::vector<Channel *> stream_list; // streams in creation order
static int sources_in_use;
static std::vector<float> scratch;

typedef std::lock_guard<std::recursive_mutex> Guard;

static inline bool fail(int code)
{
    last_error = code;
    return false;
}
static inline bool ok()
{
    last_error = AUD_OK;
    return true;
}

static AudHandle new_handle()
{
    AudHandle h = next_handle++;
    if (next_handle == 0)
        next_handle = 1;
    return h;
}

static Channel *find_channel(AudHandle h)
{
    auto it = channels.find(h);
    return it == channels.end() ? nullptr : it->second;
}

static Sample *find_sample(AudHandle h)
{
    auto it = samples.find(h);
    return it == samples.end() ? nullptr : it->second;
}

static inline float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/*
==============================================================================
OPENAL STATE OF A CHANNEL
==============================================================================
*/

static float effective_gain(const Channel &c)
{
    float g = c.volume * float(c.stream ? gvol_stream : gvol_sample) / 10000.f;
    return clampf(g, 0.f, 1.f);
}

static void apply_gain(Channel &c)
{
    alSourcef(c.source, AL_GAIN, effective_gain(c));
}

// 2D channels sit one unit from the listener in its own frame, the direction giving the pan.
static void apply_pan(Channel &c)
{
    if (c.flags & AUD_SAMPLE_3D)
        return;
    float p = c.pan;
    if (c.chans == 1)
        alSource3f(c.source, AL_POSITION, p, 0.f, -sqrtf(std::max(0.f, 1.f - p * p)));
    else
    {
        // Both speakers turn toward the side; OpenAL's angles run counter-clockwise from the front.
        const float sixth = float(M_PI) / 6.f, third = float(M_PI) / 3.f;
        ALfloat angles[2] = {sixth - p * third, -sixth - p * third};
        alSourcefv(c.source, AL_STEREO_ANGLES, angles);
    }
}

static void apply_3d(Channel &c)
{
    if (!(c.flags & AUD_SAMPLE_3D))
        return;
    alSource3f(c.source, AL_POSITION, c.pos.x, c.pos.y, -c.pos.z);
    alSource3f(c.source, AL_VELOCITY, c.vel.x, c.vel.y, -c.vel.z);
    alSourcef(c.source, AL_REFERENCE_DISTANCE, c.mindist);
    alSourcef(c.source, AL_MAX_DISTANCE, c.maxdist);
    alSourcef(c.source, AL_ROLLOFF_FACTOR, listener.rollf);
    c.dirty3d = false;
}

static void setup_source(Channel &c)
{
    const bool is3d = (c.flags & AUD_SAMPLE_3D) != 0;
    alSourcei(c.source, AL_SOURCE_RELATIVE, is3d ? AL_FALSE : AL_TRUE);
    alSourcef(c.source, AL_ROLLOFF_FACTOR, is3d ? listener.rollf : 0.f);
    alSourcei(c.source, AL_LOOPING, (c.sample && (c.flags & AUD_SAMPLE_LOOP)) ? AL_TRUE : AL_FALSE);
    alSourcef(c.source, AL_MAX_GAIN, 1.f);
    if (is3d)
        apply_3d(c);
    else
    {
        alSource3f(c.source, AL_POSITION, 0.f, 0.f, -1.f);
        alSource3f(c.source, AL_VELOCITY, 0.f, 0.f, 0.f);
        apply_pan(c);
    }
    apply_gain(c);
}

static bool gen_source(ALuint &src)
{
    if (sources_in_use >= MAX_AL_SOURCES)
        return false;
    alGetError();
    alGenSources(1, &src);
    if (alGetError() != AL_NO_ERROR)
        return false;
    sources_in_use++;
    return true;
}

static void delete_source(ALuint &src)
{
    if (!src)
        return;
    alSourceStop(src);
    alSourcei(src, AL_BUFFER, 0);
    alDeleteSources(1, &src);
    src = 0;
    sources_in_use--;
}

/*
==============================================================================
STREAM DECODING

The decoder runs up to STREAM_AHEAD_FRAMES ahead of what is heard, in buffers queued on the source. Each
buffer remembers the decoder frame it began at, so a jump of the decoder (a loop) still gives the position
heard. At the end the mixing-time end syncs run; one that moves the decoder continues the stream seamlessly.
==============================================================================
*/

static sf_count_t mem_get_filelen(void *user)
{
    return ((MemFile *)user)->length;
}

static sf_count_t mem_seek(sf_count_t offset, int whence, void *user)
{
    MemFile *m = (MemFile *)user;
    sf_count_t base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? m->pos : m->length);
    sf_count_t p = base + offset;
    if (p < 0 || p > m->length)
        return -1;
    m->pos = p;
    return p;
}

static sf_count_t mem_read(void *ptr, sf_count_t count, void *user)
{
    MemFile *m = (MemFile *)user;
    sf_count_t n = std::min(count, m->length - m->pos);
    if (n <= 0)
        return 0;
    memcpy(ptr, m->data + m->pos, size_t(n));
    m->pos += n;
    return n;
}

static sf_count_t mem_write(const void *, sf_count_t, void *)
{
    return 0;
}

static sf_count_t mem_tell(void *user)
{
    return ((MemFile *)user)->pos;
}

static ALenum float_format(int chans)
{
    return chans == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
}

// Buffers the source has finished with go back to the spares.
static void unqueue_processed(Channel &c)
{
    Stream &s = *c.stream;
    ALint processed = 0;
    alGetSourcei(c.source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !s.queue.empty())
    {
        ALuint b;
        alSourceUnqueueBuffers(c.source, 1, &b);
        s.spare.push_back(b);
        s.queue.pop_front();
    }
}

static void flush_stream(Channel &c)
{
    Stream &s = *c.stream;
    alSourceStop(c.source);
    alSourcei(c.source, AL_BUFFER, 0);
    for (const QueuedBuffer &q : s.queue)
        s.spare.push_back(q.buffer);
    s.queue.clear();
}

static void seek_decoder(Stream &s, uint64_t frame)
{
    if (sf_seek(s.sf, sf_count_t(frame), SEEK_SET) < 0)
        frame = s.frames;
    s.decode_pos = frame;
}

static uint64_t stream_heard_position(Channel &c)
{
    Stream &s = *c.stream;
    unqueue_processed(c);
    if (s.queue.empty())
        return s.decode_pos;
    ALint off = 0;
    alGetSourcei(c.source, AL_SAMPLE_OFFSET, &off);
    return s.queue.front().start + uint64_t(std::max(0, off));
}

static void run_end_syncs(Channel &c)
{
    // Copied, and the handle too: a sync may add or remove syncs, or free the stream.
    const std::vector<Sync> syncs = c.syncs;
    const AudHandle h = c.handle;
    for (const Sync &y : syncs)
        if ((y.type & 0xFF) == AUD_SYNC_END)
            y.proc(y.handle, h, 0, y.user);
}

static void feed_stream(Channel &c, int need)
{
    Stream &s = *c.stream;
    unqueue_processed(c);
    int64_t queued = 0;
    for (const QueuedBuffer &q : s.queue)
        queued += q.frames;
    ALint off = 0;
    alGetSourcei(c.source, AL_SAMPLE_OFFSET, &off);
    int64_t ahead = queued - off;
    bool progress_since_end = true;
    // Buffers and the lead are measured in mix time, so every rate of stream posts its end as early.
    const int buf_frames = std::max(256, int(int64_t(STREAM_BUF_FRAMES) * c.freq / mix_freq));
    const size_t floats = size_t(buf_frames) * size_t(c.chans);
    if (scratch.size() < floats)
        scratch.resize(floats);

    const int64_t target = (int64_t(STREAM_AHEAD_FRAMES + need) * c.freq + mix_freq - 1) / mix_freq;
    while (!s.ended && ahead < target && s.queue.size() < MAX_STREAM_BUFFERS)
    {
        sf_count_t n = 0;
        if (s.decode_pos < s.frames)
        {
            sf_count_t want = sf_count_t(std::min<uint64_t>(uint64_t(buf_frames), s.frames - s.decode_pos));
            n = sf_readf_float(s.sf, scratch.data(), want);
            if (n < 0)
                n = 0;
        }
        if (n > 0)
        {
            ALuint b;
            if (!s.spare.empty())
            {
                b = s.spare.back();
                s.spare.pop_back();
            }
            else
            {
                alGetError();
                alGenBuffers(1, &b);
                if (alGetError() != AL_NO_ERROR)
                    break;
            }
            alBufferData(b, float_format(c.chans), scratch.data(), ALsizei(n * c.chans * sizeof(float)), c.freq);
            alSourceQueueBuffers(c.source, 1, &b);
            s.queue.push_back({b, s.decode_pos, int(n)});
            s.decode_pos += uint64_t(n);
            ahead += n;
            progress_since_end = true;
        }
        if (n == 0 || s.decode_pos >= s.frames)
        {
            if (!progress_since_end)
            {
                s.ended = true; // an end sync that keeps jumping to the end itself
                break;
            }
            progress_since_end = false;
            s.repositioned = false;
            s.in_feed = true;
            const AudHandle h = c.handle;
            run_end_syncs(c);
            if (!find_channel(h))
                return; // freed by its own sync
            s.in_feed = false;
            if (!s.repositioned)
            {
                if ((c.flags & AUD_SAMPLE_LOOP) && s.frames > 0)
                    seek_decoder(s, 0);
                else
                    s.ended = true;
            }
        }
    }

    ALint st = 0;
    alGetSourcei(c.source, AL_SOURCE_STATE, &st);
    if (st != AL_PLAYING && !s.queue.empty())
        alSourcePlay(c.source);
}

/*
==============================================================================
CHANNEL STATE
==============================================================================
*/

// A playing channel whose source ran out is stopped (a sample or stream played to its end).
static void refresh_state(Channel &c)
{
    if (c.state != AUD_ACTIVE_PLAYING)
        return;
    ALint st = 0;
    alGetSourcei(c.source, AL_SOURCE_STATE, &st);
    if (st == AL_PLAYING)
        return;
    if (!c.stream || c.stream->ended)
    {
        c.state = AUD_ACTIVE_STOPPED;
        c.sliding = false;
    }
}

static int active_state(Channel &c)
{
    refresh_state(c);
    if (c.state == AUD_ACTIVE_PLAYING && c.stream)
    {
        ALint st = 0;
        alGetSourcei(c.source, AL_SOURCE_STATE, &st);
        if (st != AL_PLAYING)
            return AUD_ACTIVE_STALLED;
    }
    return c.state;
}

static void stop_channel(Channel &c)
{
    if (c.stream)
    {
        Stream &s = *c.stream;
        if (!s.ended)
        {
            uint64_t p = stream_heard_position(c);
            flush_stream(c);
            seek_decoder(s, p);
        }
        else
            flush_stream(c);
    }
    else
        alSourceStop(c.source);
    c.state = AUD_ACTIVE_STOPPED;
    c.sliding = false;
    c.pos_pending = false;
}

static void play_channel(Channel &c, bool restart)
{
    refresh_state(c);
    const int was = c.state;
    if (was == AUD_ACTIVE_PLAYING && !restart)
        return;
    if (was == AUD_ACTIVE_STOPPED && c.dirty3d)
        apply_3d(c); // a starting channel is heard at once where it was put
    if (c.stream)
    {
        Stream &s = *c.stream;
        bool from_start = (restart && !(was == AUD_ACTIVE_STOPPED && c.pos_pending)) || s.ended;
        if (from_start || was != AUD_ACTIVE_PAUSED)
        {
            // A paused stream keeps its queue; everything else is decoded afresh.
            uint64_t p = s.decode_pos;
            if (was == AUD_ACTIVE_PAUSED || was == AUD_ACTIVE_PLAYING)
                p = stream_heard_position(c);
            flush_stream(c);
            s.ended = false;
            seek_decoder(s, from_start ? 0 : p);
        }
        c.state = AUD_ACTIVE_PLAYING;
        const AudHandle h = c.handle;
        feed_stream(c, MIX_CHUNK);
        if (!find_channel(h))
            return;
        if (s.queue.empty())
            c.state = AUD_ACTIVE_STOPPED; // nothing to play
    }
    else
    {
        if (was == AUD_ACTIVE_PAUSED && !restart)
            alSourcePlay(c.source);
        else
        {
            if (!(was == AUD_ACTIVE_STOPPED && c.pos_pending))
                alSourceRewind(c.source);
            alSourcePlay(c.source);
        }
        c.state = AUD_ACTIVE_PLAYING;
    }
    if (was != AUD_ACTIVE_PAUSED || restart)
        c.start_stamp = mix_clock;
    c.pos_pending = false;
}

static void pause_channel(Channel &c)
{
    refresh_state(c);
    if (c.state != AUD_ACTIVE_PLAYING)
        return;
    alSourcePause(c.source);
    c.state = AUD_ACTIVE_PAUSED;
}

static void run_free_syncs(Channel &c)
{
    std::vector<Sync> syncs = c.syncs;
    c.syncs.clear();
    for (const Sync &y : syncs)
        if ((y.type & 0xFF) == AUD_SYNC_FREE)
            y.proc(y.handle, c.handle, 0, y.user);
}

static void destroy_channel(Channel *c)
{
    channels.erase(c->handle);
    if (c->stream)
    {
        flush_stream(*c);
        for (ALuint b : c->stream->spare)
            alDeleteBuffers(1, &b);
        if (c->stream->sf)
            sf_close(c->stream->sf);
        stream_list.erase(std::find(stream_list.begin(), stream_list.end(), c));
        delete c->stream;
        delete_source(c->source);
        // The memory is the caller's: it may go only after the decoder has been closed.
        run_free_syncs(*c);
    }
    else
        delete_source(c->source);
    delete c;
}

/*
==============================================================================
MIXING
==============================================================================
*/

// The mixer ramps a source's gain across each chunk from its previous value to the one set before the chunk,
// so setting every sliding volume to its value at the chunk's end makes the slide exact and piecewise linear.
static void set_slide_gains(uint64_t at)
{
    for (auto &kv : channels)
    {
        Channel &c = *kv.second;
        if (!c.sliding)
            continue;
        uint64_t t = at - c.slide_start;
        float k = t >= c.slide_len ? 1.f : float(double(t) / double(c.slide_len));
        c.volume = c.slide_from + (c.slide_to - c.slide_from) * k;
        apply_gain(c);
    }
}

// Slides that have reached their end take their final volume; a fade to -1 stops its channel there.
static void finish_slides()
{
    for (auto &kv : channels)
    {
        Channel &c = *kv.second;
        if (!c.sliding || mix_clock - c.slide_start < c.slide_len)
            continue;
        c.sliding = false;
        c.volume = c.slide_to;
        apply_gain(c);
        if (c.slide_stop)
            stop_channel(c);
    }
}

static int next_chunk(int frames)
{
    int n = std::min(frames, MIX_CHUNK);
    for (auto &kv : channels)
    {
        const Channel &c = *kv.second;
        if (!c.sliding)
            continue;
        uint64_t end = c.slide_start + c.slide_len;
        if (end > mix_clock && end - mix_clock < uint64_t(n))
            n = int(end - mix_clock);
    }
    return n;
}

static void mix(float *out, int frames)
{
    static std::vector<float> discard;
    while (frames > 0)
    {
        finish_slides();
        const int n = next_chunk(frames);
        set_slide_gains(mix_clock + uint64_t(n));
        // Copied: an end sync may free a stream.
        std::vector<Channel *> streams = stream_list;
        for (Channel *c : streams)
            if (std::find(stream_list.begin(), stream_list.end(), c) != stream_list.end() &&
                c->state == AUD_ACTIVE_PLAYING)
                feed_stream(*c, n);
        float *dst = out;
        if (!dst)
        {
            discard.resize(size_t(n) * 2);
            dst = discard.data();
        }
        p_alcRenderSamplesSOFT(al_device, dst, n);
        if (wav_out)
            sf_writef_float(wav_out, dst, n);
        mix_clock += uint64_t(n);
        frames -= n;
        if (out)
            out += size_t(n) * 2;
    }
    finish_slides();
}

static void SDLCALL sdl_callback(void *, Uint8 *stream, int len)
{
    Guard g(layer_lock);
    const int frames = len / int(2 * sizeof(float));
    if (!initialised)
    {
        memset(stream, 0, size_t(len));
        return;
    }
    mix((float *)stream, frames);
}

// The silent device's mixing thread: whatever the real clock says is due, in steps of about 10 ms.
static void silent_mixer(int freq)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t mixed = 0;
    std::unique_lock<std::mutex> wait_lock(silent_mutex);
    while (!silent_wake.wait_for(wait_lock, std::chrono::milliseconds(10), [] { return silent_stop; }))
    {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t due = uint64_t(elapsed * freq);
        if (due <= mixed)
            continue;
        // After a stall (a debugger, a swapped-out process) the mix goes on from now instead of catching up.
        const uint64_t frames = std::min<uint64_t>(due - mixed, uint64_t(freq / 4));
        mixed = due;
        Guard g(layer_lock);
        if (initialised)
            mix(nullptr, int(frames));
    }
}

static void start_silent_mixer(int freq)
{
    silent_stop = false;
    silent_thread = std::thread(silent_mixer, freq);
}

static void stop_silent_mixer()
{
    if (!silent_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> l(silent_mutex);
        silent_stop = true;
    }
    silent_wake.notify_all();
    silent_thread.join();
}

static bool no_sound_card()
{
    FILE *f = fopen("/proc/asound/cards", "r");
    if (!f)
        return true;
    char line[128] = {0};
    const bool none = !fgets(line, sizeof(line), f) || strstr(line, "no soundcards");
    fclose(f);
    return none;
}

static void quiet_alsa_error(const char *, int, const char *, int, const char *, ...) {}

// ALSA prints a page of configuration errors to stderr when SDL probes it on a machine without a sound card.
// SDL offers no switch for that, so the library's error handler is set to drop them, on such machines only.
static void quiet_alsa_without_card()
{
    static bool done;
    if (done || !no_sound_card())
        return;
    done = true;
    // The library stays loaded: SDL loads the same one and it keeps the handler.
    void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!lib)
        return;
    typedef void (*ErrorHandler)(const char *, int, const char *, int, const char *, ...);
    typedef int (*SetHandler)(ErrorHandler);
    if (SetHandler set = (SetHandler)dlsym(lib, "snd_lib_error_set_handler"))
        set(quiet_alsa_error);
}

/*
==============================================================================
DEVICE
==============================================================================
*/

int aud_error_get_code()
{
    return last_error;
}

uint32_t aud_get_version()
{
    return reported_version ? reported_version : AUD_VERSION;
}

void aud_set_reported_version(uint32_t version)
{
    reported_version = version;
}

void aud_set_headless(bool on)
{
    headless_default = on;
}

bool aud_is_headless()
{
    Guard g(layer_lock);
    return initialised && headless;
}

static bool env_headless()
{
    const char *e = getenv("GD_AUDIO_HEADLESS");
    return e && e[0] && strcmp(e, "0") != 0;
}

static void close_mixer()
{
    if (al_context)
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(al_context);
        al_context = nullptr;
    }
    if (al_device)
    {
        alcCloseDevice(al_device);
        al_device = nullptr;
    }
}

static bool open_mixer(int freq)
{
    // The loopback device needs none of OpenAL Soft's own outputs; without this it starts a sound-server client.
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
        return false;
    p_alcLoopbackOpenDeviceSOFT = (LPALCLOOPBACKOPENDEVICESOFT)alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT");
    p_alcIsRenderFormatSupportedSOFT =
        (LPALCISRENDERFORMATSUPPORTEDSOFT)alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT");
    p_alcRenderSamplesSOFT = (LPALCRENDERSAMPLESSOFT)alcGetProcAddress(nullptr, "alcRenderSamplesSOFT");
    if (!p_alcLoopbackOpenDeviceSOFT || !p_alcIsRenderFormatSupportedSOFT || !p_alcRenderSamplesSOFT)
        return false;
    al_device = p_alcLoopbackOpenDeviceSOFT(nullptr);
    if (!al_device)
        return false;
    if (!p_alcIsRenderFormatSupportedSOFT(al_device, freq, ALC_STEREO_SOFT, ALC_FLOAT_SOFT))
    {
        close_mixer();
        return false;
    }
    // No HRTF and no limiter: the mix is plain stereo panning, and what the sounds add up to is what is heard.
    const ALCint attrs[] = {
        ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY, freq,
        ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, ALC_MONO_SOURCES, MAX_AL_SOURCES - 64,
        ALC_STEREO_SOURCES, 64, 0};
    al_context = alcCreateContext(al_device, attrs);
    if (!al_context || !alcMakeContextCurrent(al_context))
    {
        close_mixer();
        return false;
    }
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, master_volume);
    return true;
}

static void commit_listener()
{
    const Listener &l = listener;
    alListener3f(AL_POSITION, l.pos.x, l.pos.y, -l.pos.z);
    alListener3f(AL_VELOCITY, l.vel.x, l.vel.y, -l.vel.z);
    const ALfloat orient[6] = {l.front.x, l.front.y, -l.front.z, l.top.x, l.top.y, -l.top.z};
    alListenerfv(AL_ORIENTATION, orient);
    alSpeedOfSound(SPEED_OF_SOUND / l.distf);
    alDopplerFactor(l.doppf);
}

bool aud_init(int device, int freq, uint32_t flags)
{
    if (device != AUD_DEVICE_DEFAULT && device != AUD_DEVICE_HEADLESS)
        return fail(AUD_ERROR_DEVICE);
    if (freq < 8000 || freq > 192000)
        return fail(AUD_ERROR_ILLPARAM);
    const bool want_headless = device == AUD_DEVICE_HEADLESS || headless_default || env_headless();
    {
        Guard g(layer_lock);
        if (initialised)
            return fail(AUD_ERROR_ALREADY);
        // Every device starts at full volume.
        master_volume = 1.f;
        gvol_sample = gvol_stream = 10000;
    }

    SDL_AudioDeviceID dev = 0;
    bool silent = false;
    if (!want_headless)
    {
        quiet_alsa_without_card();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        {
            SDL_AudioSpec want, have;
            SDL_zero(want);
            want.freq = freq;
            want.format = AUDIO_F32SYS;
            want.channels = 2;
            want.samples = 1024;
            want.callback = sdl_callback;
            dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (!dev)
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (!dev)
        {
            silent = true;
            debug("no audio output (%s): sounds play silently", SDL_GetError());
        }
    }

    {
        Guard g(layer_lock);
        if (!open_mixer(freq))
        {
            if (dev)
            {
                SDL_CloseAudioDevice(dev);
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
            }
            return fail(AUD_ERROR_DEVICE);
        }
        headless = want_headless;
        device_3d = (flags & AUD_INIT_3D) != 0;
        mix_freq = freq;
        mix_clock = 0;
        listener = Listener();
        commit_listener();
        sdl_device = dev;
        initialised = true;
    }
    // Outside the lock: SDL takes its device lock here, and holds it around every callback, which takes ours.
    if (dev)
        SDL_PauseAudioDevice(dev, 0);
    if (silent)
        start_silent_mixer(freq);
    return ok();
}

bool aud_free()
{
    SDL_AudioDeviceID dev = 0;
    {
        Guard g(layer_lock);
        if (!initialised)
            return fail(AUD_ERROR_INIT);
        dev = sdl_device;
        sdl_device = 0;
    }
    if (dev)
    {
        SDL_CloseAudioDevice(dev);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    stop_silent_mixer();

    Guard g(layer_lock);
    while (!stream_list.empty())
        destroy_channel(stream_list.back());
    std::vector<Sample *> all;
    for (auto &kv : samples)
        all.push_back(kv.second);
    for (Sample *s : all)
        aud_sample_free(s->handle);
    for (auto &kv : channels)
    {
        delete_source(kv.second->source);
        delete kv.second;
    }
    channels.clear();
    close_mixer();
    if (wav_out)
    {
        sf_close(wav_out);
        wav_out = nullptr;
    }
    initialised = false;
    headless = false;
    return ok();
}

float aud_get_volume()
{
    Guard g(layer_lock);
    if (!initialised)
    {
        fail(AUD_ERROR_INIT);
        return -1.f;
    }
    ok();
    return master_volume;
}

bool aud_set_volume(float volume)
{
    Guard g(layer_lock);
    if (!initialised)
        return fail(AUD_ERROR_INIT);
    if (!(volume >= 0.f && volume <= 1.f))
        return fail(AUD_ERROR_ILLPARAM);
    master_volume = volume;
    alListenerf(AL_GAIN, master_volume);
    return ok();
}

bool aud_set_config(int option, uint32_t value)
{
    Guard g(layer_lock);
    if (option != AUD_CONFIG_GVOL_SAMPLE && option != AUD_CONFIG_GVOL_STREAM)
        return fail(AUD_ERROR_ILLPARAM);
    if (value > 10000)
        value = 10000;
    (option == AUD_CONFIG_GVOL_SAMPLE ? gvol_sample : gvol_stream) = value;
    for (auto &kv : channels)
        apply_gain(*kv.second);
    return ok();
}

uint32_t aud_get_config(int option)
{
    Guard g(layer_lock);
    if (option == AUD_CONFIG_GVOL_SAMPLE)
        return ok(), gvol_sample;
    if (option == AUD_CONFIG_GVOL_STREAM)
        return ok(), gvol_stream;
    fail(AUD_ERROR_ILLPARAM);
    return uint32_t(-1);
}

/*
==============================================================================
SAMPLES
==============================================================================
*/

// A window [offset, offset + length) of an open file.
struct FileWindow
{
    FILE *f;
    sf_count_t offset, length, pos;
};

static sf_count_t win_get_filelen(void *user)
{
    return ((FileWindow *)user)->length;
}

static sf_count_t win_seek(sf_count_t offset, int whence, void *user)
{
    FileWindow *w = (FileWindow *)user;
    sf_count_t base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? w->pos : w->length);
    sf_count_t p = base + offset;
    if (p < 0 || p > w->length)
        return -1;
    w->pos = p;
    return p;
}

static sf_count_t win_read(void *ptr, sf_count_t count, void *user)
{
    FileWindow *w = (FileWindow *)user;
    sf_count_t n = std::min(count, w->length - w->pos);
    if (n <= 0)
        return 0;
    if (fseeko(w->f, off_t(w->offset + w->pos), SEEK_SET) != 0)
        return 0;
    size_t got = fread(ptr, 1, size_t(n), w->f);
    w->pos += sf_count_t(got);
    return sf_count_t(got);
}

static sf_count_t win_tell(void *user)
{
    return ((FileWindow *)user)->pos;
}

AudHandle aud_sample_load(const char *path, uint64_t offset, uint64_t length, int max, uint32_t flags)
{
    Guard g(layer_lock);
    if (!initialised)
        return fail(AUD_ERROR_INIT), 0;
    if (!path || max < 1 || max > 65535)
        return fail(AUD_ERROR_ILLPARAM), 0;
    if ((flags & AUD_SAMPLE_3D) && !device_3d)
        return fail(AUD_ERROR_NO3D), 0;
    FILE *f = fopen(path, "rb");
    if (!f)
        return fail(AUD_ERROR_FILEOPEN), 0;
    if (fseeko(f, 0, SEEK_END) != 0)
    {
        fclose(f);
        return fail(AUD_ERROR_FILEOPEN), 0;
    }
    const uint64_t size = uint64_t(ftello(f));
    if (offset >= size || (length && length > size - offset))
    {
        fclose(f);
        return fail(AUD_ERROR_POSITION), 0;
    }
    FileWindow win = {f, sf_count_t(offset), sf_count_t(length ? length : size - offset), 0};
    SF_VIRTUAL_IO io = {win_get_filelen, win_seek, win_read, mem_write, win_tell};
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    SNDFILE *sf = sf_open_virtual(&io, SFM_READ, &info, &win);
    if (!sf)
    {
        fclose(f);
        return fail(AUD_ERROR_FORMAT), 0;
    }
    const bool bad_chans = info.channels < 1 || info.channels > 2 || ((flags & AUD_SAMPLE_3D) && info.channels != 1);
    const bool too_long = info.frames <= 0 || info.frames > (sf_count_t(1) << 28);
    if (bad_chans || too_long || !usable_rate(info.samplerate))
    {
        sf_close(sf);
        fclose(f);
        return fail(AUD_ERROR_FORMAT), 0;
    }
    std::vector<float> pcm(size_t(info.frames) * size_t(info.channels));
    sf_count_t got = sf_readf_float(sf, pcm.data(), info.frames);
    sf_close(sf);
    fclose(f);
    if (got <= 0)
        return fail(AUD_ERROR_FORMAT), 0;

    Sample *s = new Sample;
    s->frames = int(got);
    s->chans = info.channels;
    s->freq = info.samplerate;
    s->max = max;
    s->flags = flags;
    alGetError();
    alGenBuffers(1, &s->buffer);
    if (alGetError() == AL_NO_ERROR)
        alBufferData(s->buffer, float_format(s->chans), pcm.data(), ALsizei(size_t(got) * s->chans * sizeof(float)),
                     s->freq);
    if (alGetError() != AL_NO_ERROR)
    {
        if (s->buffer)
            alDeleteBuffers(1, &s->buffer);
        delete s;
        return fail(AUD_ERROR_MEM), 0;
    }
    s->handle = new_handle();
    samples[s->handle] = s;
    ok();
    return s->handle;
}

bool aud_sample_free(AudHandle handle)
{
    Guard g(layer_lock);
    Sample *s = find_sample(handle);
    if (!s)
        return fail(AUD_ERROR_HANDLE);
    for (Channel *c : s->channels)
        destroy_channel(c);
    alDeleteBuffers(1, &s->buffer);
    samples.erase(handle);
    delete s;
    return ok();
}

bool aud_sample_get_info(AudHandle handle, AudSampleInfo *info)
{
    Guard g(layer_lock);
    Sample *s = find_sample(handle);
    if (!s)
        return fail(AUD_ERROR_HANDLE);
    if (!info)
        return fail(AUD_ERROR_ILLPARAM);
    info->freq = s->freq;
    info->volume = s->volume;
    info->pan = s->pan;
    info->flags = s->flags;
    info->length = uint64_t(s->frames) * uint64_t(s->chans) * sizeof(float);
    info->max = s->max;
    info->chans = s->chans;
    info->mindist = s->mindist;
    info->maxdist = s->maxdist;
    return ok();
}

bool aud_sample_set_info(AudHandle handle, const AudSampleInfo *info)
{
    Guard g(layer_lock);
    Sample *s = find_sample(handle);
    if (!s)
        return fail(AUD_ERROR_HANDLE);
    if (!info || !(info->mindist > 0.f) || !(info->maxdist >= info->mindist))
        return fail(AUD_ERROR_ILLPARAM);
    s->volume = clampf(info->volume, 0.f, 1.f);
    s->pan = clampf(info->pan, -1.f, 1.f);
    s->mindist = info->mindist;
    s->maxdist = info->maxdist;
    s->flags = (s->flags & ~AUD_SAMPLE_OVER_MASK) | (info->flags & AUD_SAMPLE_OVER_MASK);
    return ok();
}

static float listener_distance_sq(const Channel &c)
{
    if (!(c.flags & AUD_SAMPLE_3D))
        return 0.f;
    float dx = c.pos.x - listener.pos.x, dy = c.pos.y - listener.pos.y, dz = c.pos.z - listener.pos.z;
    return dx * dx + dy * dy + dz * dz;
}

// The channel that an override takes: the quietest or farthest, ties (and OVER_POS) to the longest playing.
static Channel *override_victim(Sample &s)
{
    const uint32_t kind = s.flags & AUD_SAMPLE_OVER_MASK;
    Channel *best = nullptr;
    for (Channel *c : s.channels)
    {
        if (!best)
        {
            best = c;
            continue;
        }
        bool better = false, tie = false;
        if (kind == AUD_SAMPLE_OVER_VOL)
        {
            better = c->volume < best->volume;
            tie = c->volume == best->volume;
        }
        else if (kind == AUD_SAMPLE_OVER_DIST)
        {
            float a = listener_distance_sq(*c), b = listener_distance_sq(*best);
            better = a > b;
            tie = a == b;
        }
        else
            tie = true;
        if (better || (tie && c->start_stamp < best->start_stamp))
            best = c;
    }
    return best;
}

static void take_sample_defaults(Channel &c, const Sample &s)
{
    c.volume = s.volume;
    c.pan = s.pan;
    c.mindist = s.mindist;
    c.maxdist = s.maxdist;
    c.sliding = false;
    c.pos_pending = false;
    setup_source(c);
}

AudHandle aud_sample_get_channel(AudHandle handle, bool only_new)
{
    Guard g(layer_lock);
    Sample *s = find_sample(handle);
    if (!s)
        return fail(AUD_ERROR_HANDLE), 0;
    if (!only_new)
        for (Channel *c : s->channels)
        {
            refresh_state(*c);
            if (c->state == AUD_ACTIVE_STOPPED)
            {
                take_sample_defaults(*c, *s);
                ok();
                return c->handle;
            }
        }
    if (int(s->channels.size()) < s->max)
    {
        Channel *c = new Channel;
        if (!gen_source(c->source))
        {
            delete c;
            return fail(AUD_ERROR_MEM), 0;
        }
        c->sample = s;
        c->flags = s->flags;
        c->chans = s->chans;
        c->freq = s->freq;
        alSourcei(c->source, AL_BUFFER, ALint(s->buffer));
        take_sample_defaults(*c, *s);
        c->handle = new_handle();
        channels[c->handle] = c;
        s->channels.push_back(c);
        ok();
        return c->handle;
    }
    if (!(s->flags & AUD_SAMPLE_OVER_MASK))
        return fail(AUD_ERROR_NOCHAN), 0;
    Channel *c = override_victim(*s);
    alSourceStop(c->source);
    c->state = AUD_ACTIVE_STOPPED;
    // Whoever held the channel must not steer the new play.
    channels.erase(c->handle);
    c->handle = new_handle();
    channels[c->handle] = c;
    take_sample_defaults(*c, *s);
    ok();
    return c->handle;
}

/*
==============================================================================
STREAMS
==============================================================================
*/

AudHandle aud_stream_create_memory(const void *data, uint64_t length, uint32_t flags)
{
    Guard g(layer_lock);
    if (!initialised)
        return fail(AUD_ERROR_INIT), 0;
    if (!data || length == 0 || length > uint64_t(INT64_MAX))
        return fail(AUD_ERROR_ILLPARAM), 0;
    if ((flags & AUD_SAMPLE_3D) && !device_3d)
        return fail(AUD_ERROR_NO3D), 0;
    Stream *s = new Stream;
    s->mem = {(const unsigned char *)data, sf_count_t(length), 0};
    SF_VIRTUAL_IO io = {mem_get_filelen, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    s->sf = sf_open_virtual(&io, SFM_READ, &info, &s->mem);
    const bool bad = !s->sf || info.channels < 1 || info.channels > 2 ||
                     ((flags & AUD_SAMPLE_3D) && info.channels != 1) || info.frames <= 0 || !info.seekable ||
                     !usable_rate(info.samplerate);
    if (bad)
    {
        if (s->sf)
            sf_close(s->sf);
        delete s;
        return fail(AUD_ERROR_FORMAT), 0;
    }
    s->frames = uint64_t(info.frames);
    Channel *c = new Channel;
    if (!gen_source(c->source))
    {
        sf_close(s->sf);
        delete s;
        delete c;
        return fail(AUD_ERROR_MEM), 0;
    }
    c->stream = s;
    c->flags = flags;
    c->chans = info.channels;
    c->freq = info.samplerate;
    setup_source(*c);
    c->handle = new_handle();
    channels[c->handle] = c;
    stream_list.push_back(c);
    ok();
    return c->handle;
}

bool aud_stream_free(AudHandle handle)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c || !c->stream)
        return fail(AUD_ERROR_HANDLE);
    destroy_channel(c);
    return ok();
}

/*
==============================================================================
CHANNELS
==============================================================================
*/

AudHandle aud_channel_set_sync(AudHandle handle, uint32_t type, uint64_t, AudSyncProc proc, void *user)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), 0;
    const uint32_t kind = type & 0xFF;
    const bool valid = proc && c->stream &&
                       ((kind == AUD_SYNC_END && (type & AUD_SYNC_MIXTIME)) || kind == AUD_SYNC_FREE);
    if (!valid)
        return fail(AUD_ERROR_ILLPARAM), 0;
    Sync y = {new_handle(), type, proc, user};
    c->syncs.push_back(y);
    ok();
    return y.handle;
}

static uint64_t frame_bytes(const Channel &c)
{
    return uint64_t(c.chans) * sizeof(float);
}

uint64_t aud_channel_seconds_to_bytes(AudHandle handle, double seconds)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), uint64_t(-1);
    if (!(seconds >= 0.0) || seconds > 1e7)
        return fail(AUD_ERROR_ILLPARAM), uint64_t(-1);
    ok();
    return uint64_t(llround(seconds * c->freq)) * frame_bytes(*c);
}

double aud_channel_bytes_to_seconds(AudHandle handle, uint64_t bytes)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), -1.0;
    ok();
    return double(bytes / frame_bytes(*c)) / double(c->freq);
}

static uint64_t length_frames(const Channel &c)
{
    return c.stream ? c.stream->frames : uint64_t(c.sample->frames);
}

uint64_t aud_channel_get_length(AudHandle handle)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), uint64_t(-1);
    ok();
    return length_frames(*c) * frame_bytes(*c);
}

uint64_t aud_channel_get_position(AudHandle handle)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), uint64_t(-1);
    ok();
    if (c->stream)
    {
        refresh_state(*c);
        if (c->state == AUD_ACTIVE_STOPPED && c->stream->ended)
            return c->stream->frames * frame_bytes(*c);
        return stream_heard_position(*c) * frame_bytes(*c);
    }
    ALint off = 0;
    alGetSourcei(c->source, AL_SAMPLE_OFFSET, &off);
    return uint64_t(std::max(0, off)) * frame_bytes(*c);
}

bool aud_channel_set_position(AudHandle handle, uint64_t bytes)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    const uint64_t frame = bytes / frame_bytes(*c);
    if (frame >= length_frames(*c))
        return fail(AUD_ERROR_POSITION);
    refresh_state(*c);
    if (c->stream)
    {
        Stream &s = *c->stream;
        if (s.in_feed)
        {
            seek_decoder(s, frame);
            s.repositioned = true;
            return ok();
        }
        flush_stream(*c);
        s.ended = false;
        seek_decoder(s, frame);
        if (c->state == AUD_ACTIVE_PLAYING)
            feed_stream(*c, MIX_CHUNK);
        else
            c->pos_pending = c->state == AUD_ACTIVE_STOPPED;
        return ok();
    }
    alSourcei(c->source, AL_SAMPLE_OFFSET, ALint(frame));
    if (c->state == AUD_ACTIVE_STOPPED)
        c->pos_pending = true;
    return ok();
}

bool aud_channel_play(AudHandle handle, bool restart)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    play_channel(*c, restart);
    return ok();
}

bool aud_channel_pause(AudHandle handle)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    refresh_state(*c);
    if (c->state != AUD_ACTIVE_PLAYING)
        return fail(AUD_ERROR_NOTAVAIL);
    pause_channel(*c);
    return ok();
}

bool aud_channel_stop(AudHandle handle)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    stop_channel(*c);
    return ok();
}

int aud_channel_is_active(AudHandle handle)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), AUD_ACTIVE_STOPPED;
    ok();
    return active_state(*c);
}

bool aud_channel_set_attribute(AudHandle handle, int attrib, float value)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    if (std::isnan(value))
        return fail(AUD_ERROR_ILLPARAM);
    if (attrib == AUD_ATTRIB_VOL)
    {
        c->sliding = false;
        c->volume = clampf(value, 0.f, 1.f);
        apply_gain(*c);
    }
    else if (attrib == AUD_ATTRIB_PAN)
    {
        c->pan = clampf(value, -1.f, 1.f);
        apply_pan(*c);
    }
    else
        return fail(AUD_ERROR_ILLPARAM);
    return ok();
}

bool aud_channel_get_attribute(AudHandle handle, int attrib, float *value)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    if (!value || (attrib != AUD_ATTRIB_VOL && attrib != AUD_ATTRIB_PAN))
        return fail(AUD_ERROR_ILLPARAM);
    *value = attrib == AUD_ATTRIB_VOL ? c->volume : c->pan;
    return ok();
}

bool aud_channel_slide_attribute(AudHandle handle, int attrib, float value, int ms)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    if (attrib != AUD_ATTRIB_VOL || std::isnan(value))
        return fail(AUD_ERROR_ILLPARAM);
    const bool stop = value < 0.f;
    const float target = stop ? 0.f : clampf(value, 0.f, 1.f);
    if (ms <= 0)
    {
        c->sliding = false;
        c->volume = target;
        apply_gain(*c);
        if (stop)
            stop_channel(*c);
        return ok();
    }
    c->sliding = true;
    c->slide_stop = stop;
    c->slide_from = c->volume;
    c->slide_to = target;
    c->slide_start = mix_clock;
    c->slide_len = std::max<uint64_t>(1, uint64_t(llround(double(ms) * mix_freq / 1000.0)));
    return ok();
}

bool aud_channel_set_3d_attributes(AudHandle handle, float mindist, float maxdist)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    if (!(c->flags & AUD_SAMPLE_3D))
        return fail(AUD_ERROR_NO3D);
    float mn = mindist >= 0.f ? mindist : c->mindist;
    float mx = maxdist >= 0.f ? maxdist : c->maxdist;
    if (!(mn > 0.f) || !(mx >= mn))
        return fail(AUD_ERROR_ILLPARAM);
    c->mindist = mn;
    c->maxdist = mx;
    c->dirty3d = true;
    return ok();
}

static bool finite_vec(const AudVector *v)
{
    return !v || (std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z));
}

bool aud_channel_set_3d_position(AudHandle handle, const AudVector *pos, const AudVector *vel)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    if (!(c->flags & AUD_SAMPLE_3D))
        return fail(AUD_ERROR_NO3D);
    if (!finite_vec(pos) || !finite_vec(vel))
        return fail(AUD_ERROR_ILLPARAM);
    if (pos)
        c->pos = *pos;
    if (vel)
        c->vel = *vel;
    c->dirty3d = true;
    return ok();
}

bool aud_channel_get_3d_position(AudHandle handle, AudVector *pos, AudVector *vel)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE);
    if (!(c->flags & AUD_SAMPLE_3D))
        return fail(AUD_ERROR_NO3D);
    if (pos)
        *pos = c->pos;
    if (vel)
        *vel = c->vel;
    return ok();
}

/*
==============================================================================
LISTENER AND COMMIT
==============================================================================
*/

bool aud_set_3d_position(const AudVector *pos, const AudVector *vel, const AudVector *front, const AudVector *top)
{
    Guard g(layer_lock);
    if (!initialised)
        return fail(AUD_ERROR_INIT);
    if (!device_3d)
        return fail(AUD_ERROR_NO3D);
    if (!finite_vec(pos) || !finite_vec(vel) || !finite_vec(front) || !finite_vec(top))
        return fail(AUD_ERROR_ILLPARAM);
    if (pos)
        listener.pos = *pos;
    if (vel)
        listener.vel = *vel;
    if (front)
        listener.front = *front;
    if (top)
        listener.top = *top;
    listener.dirty = true;
    return ok();
}

bool aud_set_3d_factors(float distf, float rollf, float doppf)
{
    Guard g(layer_lock);
    if (!initialised)
        return fail(AUD_ERROR_INIT);
    if (!device_3d)
        return fail(AUD_ERROR_NO3D);
    if (distf > 0.f)
        listener.distf = distf;
    if (rollf > 0.f)
        listener.rollf = rollf;
    if (doppf > 0.f)
        listener.doppf = doppf;
    listener.dirty = true;
    for (auto &kv : channels)
        if (kv.second->flags & AUD_SAMPLE_3D)
            kv.second->dirty3d = true;
    return ok();
}

void aud_apply_3d()
{
    Guard g(layer_lock);
    if (!initialised)
    {
        fail(AUD_ERROR_INIT);
        return;
    }
    // Every change reaches the mixer between two chunks, so no chunk hears half of them.
    if (listener.dirty)
    {
        commit_listener();
        listener.dirty = false;
    }
    for (auto &kv : channels)
        if (kv.second->dirty3d)
            apply_3d(*kv.second);
    ok();
}

/*
==============================================================================
HEADLESS CLOCK AND WAV OUTPUT
==============================================================================
*/

bool aud_render(float *out, int frames)
{
    Guard g(layer_lock);
    if (!initialised)
        return fail(AUD_ERROR_INIT);
    if (!headless)
        return fail(AUD_ERROR_NOTAVAIL);
    if (frames < 0)
        return fail(AUD_ERROR_ILLPARAM);
    mix(out, frames);
    return ok();
}

uint64_t aud_get_mix_clock()
{
    Guard g(layer_lock);
    return mix_clock;
}

bool aud_set_wav_output(const char *path)
{
    Guard g(layer_lock);
    if (wav_out)
    {
        sf_close(wav_out);
        wav_out = nullptr;
    }
    if (!path)
        return ok();
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = initialised ? mix_freq : 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    wav_out = sf_open(path, SFM_WRITE, &info);
    if (!wav_out)
        return fail(AUD_ERROR_FILEOPEN);
    return ok();
}
