// The audio layer: OpenAL Soft's loopback device with SDL2 output (or the silent device), its state, the
// listener and the 3D commit, the headless clock and WAV output.
#include "sound/audioLayerLocal.h"

using namespace audl;

/* ---------------- state ---------------- */

namespace audl
{
// Runs an OpenAL Soft loopback device, which only mixes, and decides who asks it for samples. In
// headless mode that is the caller, through aud_render; otherwise aud_init starts the silent mixer
// and a thread that looks for a sound card, and once SDL has opened one the silent mixer stops and
// the SDL callback takes over. 3D listener changes are only stored until aud_apply_3d commits
// them. The shared state is guarded by layer_lock, which is recursive so that code holding it can
// call public functions, as aud_free does with aud_sample_free.
std::recursive_mutex layer_lock;
thread_local int last_error;
uint32_t reported_version;
bool headless_default;
bool initialised;
bool headless;
bool device_3d;
int mix_freq = 44100;
ALCdevice *al_device;
ALCcontext *al_context;
LPALCLOOPBACKOPENDEVICESOFT p_alcLoopbackOpenDeviceSOFT;
LPALCISRENDERFORMATSUPPORTEDSOFT p_alcIsRenderFormatSupportedSOFT;
LPALCRENDERSAMPLESSOFT p_alcRenderSamplesSOFT;
SDL_AudioDeviceID sdl_device;
std::thread silent_thread;
std::thread output_thread;
std::mutex silent_mutex;
std::condition_variable silent_wake;
bool silent_stop;
SNDFILE *wav_out;
uint64_t mix_clock;
float master_volume = 1.f;
// Both run from 0 to 10000, which is full volume.
uint32_t gvol_sample = 10000, gvol_stream = 10000;
Listener listener;
AudHandle next_handle = 1;
std::unordered_map<AudHandle, Sample *> samples;
std::unordered_map<AudHandle, Channel *> channels;
std::vector<Channel *> stream_list; // streams in creation order
int sources_in_use;
std::vector<float> scratch;
} // namespace audl

/*
==============================================================================
DEVICE
==============================================================================
*/

int aud_error_get_code()
{
    // The code is kept per thread, so it needs no lock and a failure on one thread does not
    // replace the code another thread is about to read.
    return last_error;
}

uint32_t aud_get_version()
{
    // 0 means that no version was set, so passing 0 to aud_set_reported_version brings AUD_VERSION
    // back.
    return reported_version ? reported_version : AUD_VERSION;
}

void aud_set_reported_version(uint32_t version)
{
    reported_version = version;
}

void aud_set_headless(bool on)
{
    // Read by the next aud_init; a device already running keeps its mode.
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
    // Unset, empty and exactly "0" mean off; any other text, even "00", means on.
    return e && e[0] && strcmp(e, "0") != 0;
}

static void close_mixer()
{
    // The context goes before its device, and is made non-current before it is destroyed. Null
    // checks let open_mixer call this after failing halfway.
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

// Opens the loopback device and makes its context current; a failure on the way closes whatever
// was opened. The final 0 of setenv keeps a driver choice already present in the environment.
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
    // The attribute list ends with 0 and divides MAX_AL_SOURCES into 64 stereo sources and the
    // rest mono.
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
    // z changes sign in every vector because OpenAL is right-handed: a front of (0, 0, 1) is
    // passed as (0, 0, -1).
    alListener3f(AL_POSITION, l.pos.x, l.pos.y, -l.pos.z);
    alListener3f(AL_VELOCITY, l.vel.x, l.vel.y, -l.vel.z);
    const ALfloat orient[6] = {l.front.x, l.front.y, -l.front.z, l.top.x, l.top.y, -l.top.z};
    alListenerfv(AL_ORIENTATION, orient);
    // The speed is expressed in the caller's distance units: a distf of 0.5 doubles it.
    // aud_set_3d_factors accepts only values above 0, which keeps this division valid.
    alSpeedOfSound(SPEED_OF_SOUND / l.distf);
    alDopplerFactor(l.doppf);
}

// The output thread: SDL's probe of the outputs, then the hand-over of the mix from the silent mixer.
static void open_output(int freq)
{
    quiet_alsa_without_card();
    SDL_AudioDeviceID dev = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
    {
        SDL_AudioSpec want, have;
        SDL_zero(want);
        want.freq = freq;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // In sample frames: about 23 ms at 44100 Hz.
        want.samples = 1024;
        want.callback = sdl_callback;
        // The last 0 allows no format changes, so SDL converts where the card differs and the
        // callback still deals in stereo floats at freq. The device opens paused.
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!dev)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (dev)
    {
        // The silent mixer has to end before the device is unpaused, or two threads would draw
        // from the same mix and sounds would advance too fast.
        stop_silent_mixer();
        {
            Guard g(layer_lock);
            sdl_device = dev;
        }
        // Outside the lock: SDL takes its device lock here, and holds it around every callback, which takes ours.
        SDL_PauseAudioDevice(dev, 0);
    }
    else
        debug("no audio output (%s): sounds play silently", SDL_GetError());
    // SDL keeps its error text per thread; a thread it did not create gives that back itself.
    SDL_TLSCleanup();
}

bool aud_init(int device, int freq, uint32_t flags)
{
    if (device != AUD_DEVICE_DEFAULT && device != AUD_DEVICE_HEADLESS)
        return fail(AUD_ERROR_DEVICE);
    if (freq < 8000 || freq > 192000)
        return fail(AUD_ERROR_ILLPARAM);
    // Any one of the three is enough: the device argument, the default set beforehand, or the
    // environment.
    const bool want_headless = device == AUD_DEVICE_HEADLESS || headless_default || env_headless();
    {
        Guard g(layer_lock);
        if (initialised)
            return fail(AUD_ERROR_ALREADY);
        // Every device starts at full volume.
        master_volume = 1.f;
        gvol_sample = gvol_stream = 10000;
    }

    {
        Guard g(layer_lock);
        if (!open_mixer(freq))
            return fail(AUD_ERROR_DEVICE);
        headless = want_headless;
        device_3d = (flags & AUD_INIT_3D) != 0;
        mix_freq = freq;
        mix_clock = 0;
        // The listener starts afresh and is committed at once, so the new context does not wait
        // for the first aud_apply_3d.
        listener = Listener();
        commit_listener();
        sdl_device = 0;
        initialised = true;
    }
    // The mix runs on the real clock from now on; the sound card takes it over once its output is open.
    if (!want_headless)
    {
        // The silent mixer starts first, so sounds advance while SDL is still probing, and
        // aud_init returns without waiting for the card.
        start_silent_mixer(freq);
        output_thread = std::thread(open_output, freq);
    }
    return ok();
}

bool aud_wait_for_output()
{
    // Must not be called with layer_lock held: the output thread needs that lock to finish, and
    // the join would never return. In headless mode there is no thread and the result is false.
    if (output_thread.joinable())
        output_thread.join();
    Guard g(layer_lock);
    return initialised && sdl_device != 0;
}

bool aud_free()
{
    // Joined before anything else, because the thread may still be about to set sdl_device. It
    // also leaves output_thread free for the next aud_init; assigning to a joinable std::thread
    // ends the program.
    if (output_thread.joinable())
        output_thread.join();
    SDL_AudioDeviceID dev = 0;
    {
        Guard g(layer_lock);
        if (!initialised)
            return fail(AUD_ERROR_INIT);
        // The device is taken out under the lock but closed outside it: closing waits for a
        // running callback, and that callback takes layer_lock.
        dev = sdl_device;
        sdl_device = 0;
    }
    if (dev)
    {
        SDL_CloseAudioDevice(dev);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Needed when no card was found, since the silent mixer is then still the one running.
    stop_silent_mixer();

    Guard g(layer_lock);
    // Each pass relies on destroy_channel taking the stream out of stream_list.
    while (!stream_list.empty())
        destroy_channel(stream_list.back());
    // The pointers are collected first, because freeing a sample while walking the map could
    // invalidate the iterator.
    std::vector<Sample *> all;
    for (auto &kv : samples)
        all.push_back(kv.second);
    for (Sample *s : all)
        aud_sample_free(s->handle);
    // Whatever channels are left are released here by hand. Their sources belong to the context,
    // so this comes before close_mixer.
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
        // Outside the valid 0 to 1, so it cannot be mistaken for a volume.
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
    // Written as a negated range so that NaN is refused too.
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
    // Values above the range are lowered, not refused: 25000 becomes 10000. The call also works
    // without a device, but aud_init sets both levels back to 10000.
    if (value > 10000)
        value = 10000;
    (option == AUD_CONFIG_GVOL_SAMPLE ? gvol_sample : gvol_stream) = value;
    // Channels that already exist get the new level at once.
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
    // 4294967295, which no stored level can reach.
    return uint32_t(-1);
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
    // All four are checked before any is stored, so a refused call changes nothing. A null pointer
    // leaves that vector as it was.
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
    // Zero, a negative value or NaN keeps the current factor, so one factor can be changed alone.
    if (distf > 0.f)
        listener.distf = distf;
    if (rollf > 0.f)
        listener.rollf = rollf;
    if (doppf > 0.f)
        listener.doppf = doppf;
    listener.dirty = true;
    // commit_listener passes on distf and doppf but not rollf; marking the 3D channels makes
    // aud_apply_3d run apply_3d on them as well.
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
    // Outside headless mode the silent mixer or the SDL callback already consumes the mix, and a
    // second reader would take samples from it.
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
    // The previous recording is closed in every case: null just stops recording, and if the new
    // file cannot be opened none is left running.
    if (wav_out)
    {
        sf_close(wav_out);
        wav_out = nullptr;
    }
    if (!path)
        return ok();
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    // The header's rate is fixed when the file is opened; with no device running, 44100 is used.
    info.samplerate = initialised ? mix_freq : 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    wav_out = sf_open(path, SFM_WRITE, &info);
    if (!wav_out)
        return fail(AUD_ERROR_FILEOPEN);
    return ok();
}
