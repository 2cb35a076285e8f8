// The audio layer's channel state on OpenAL sources: gains, pan and 3D, play, pause and stop, syncs, the
// volume slides and the mix.
#include "sound/audioLayerLocal.h"

using namespace audl;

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

void audl::apply_gain(Channel &c)
{
    alSourcef(c.source, AL_GAIN, effective_gain(c));
}

// 2D channels sit one unit from the listener in its own frame, the direction giving the pan.
void audl::apply_pan(Channel &c)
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

void audl::apply_3d(Channel &c)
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

void audl::setup_source(Channel &c)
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

bool audl::gen_source(ALuint &src)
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

void audl::delete_source(ALuint &src)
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
CHANNEL STATE
==============================================================================
*/

// A playing channel whose source ran out is stopped (a sample or stream played to its end).
void audl::refresh_state(Channel &c)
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

int audl::active_state(Channel &c)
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

void audl::stop_channel(Channel &c)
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

void audl::play_channel(Channel &c, bool restart)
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

void audl::pause_channel(Channel &c)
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

void audl::destroy_channel(Channel *c)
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

void audl::mix(float *out, int frames)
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

void SDLCALL audl::sdl_callback(void *, Uint8 *stream, int len)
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

void audl::start_silent_mixer(int freq)
{
    silent_stop = false;
    silent_thread = std::thread(silent_mixer, freq);
}

void audl::stop_silent_mixer()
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
void audl::quiet_alsa_without_card()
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
