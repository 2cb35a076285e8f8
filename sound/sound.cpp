// Audio output over the audio layer: device start and stop, volumes, samples, streams and their callbacks, 3D.
#include "sound/sound.h"

#include <cinttypes>
#include <cstdio>

#include "misc/heap.h"
#include "platform/debug.h"
#include "sound/audioLayer.h"

// Holds the handle of a stream that has reached its end, or 0 when none waits. The mixing thread
// stores it and other threads may read it, hence the atomic. There is a single slot, so a second
// stream ending before the first is picked up overwrites it.
std::atomic<uint32_t> sound_stream_to_chain{0};
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);

static bool sound_inited;

static AudVector to_aud(vec4f v)
{
    // The w component is dropped. The z sign stays as given, because the layer negates z itself
    // when it hands a position to OpenAL.
    return {v.x(), v.y(), v.z()};
}

bool init_sound(bool use_3d)
{
    // The upper 16 bits carry the major and minor version: 0x02040F00 shifts down to 0x0204 and
    // passes, whatever the lower half holds.
    if ((aud_get_version() >> 16) != 0x0204)
    {
        debug("Incorrect BASS version");
        return false;
    }
    if (!aud_init(AUD_DEVICE_DEFAULT, 44100, use_3d ? uint32_t(AUD_INIT_3D) : 0u))
        return false;
    sound_inited = true;
    debug("BASS init OK, %s mode", use_3d ? "3d" : "2d");
    return true;
}

void close_sound()
{
    if (!sound_inited)
        return;
    debug("closing BASS");
    // This must come before the slot is cleared: until the layer is down, the mixing thread can
    // still run chain_stream_end and store a handle.
    aud_free();
    sound_inited = false;
    // Every stream is gone, so a handle still waiting here names nothing.
    sound_stream_to_chain.store(0);
}

float get_master_volume()
{
    return aud_get_volume();
}

void set_master_volume(float volume)
{
    aud_set_volume(volume);
}

int get_global_sample_volume()
{
    return int(aud_get_config(AUD_CONFIG_GVOL_SAMPLE));
}

void set_global_sample_volume(int volume)
{
    // A negative volume is raised to 0 first, since the cast would turn -1 into 4294967295, the
    // loudest value instead of the quietest. The mixer divides by 10000, so 5000 halves every
    // sample's gain.
    aud_set_config(AUD_CONFIG_GVOL_SAMPLE, uint32_t(volume < 0 ? 0 : volume));
}

int get_global_stream_volume()
{
    return int(aud_get_config(AUD_CONFIG_GVOL_STREAM));
}

void set_global_stream_volume(int volume)
{
    aud_set_config(AUD_CONFIG_GVOL_STREAM, uint32_t(volume < 0 ? 0 : volume));
}

/*
==============================================================================
SAMPLES
==============================================================================
*/

unsigned load_sound_sample(const char *path, int max_channels, unsigned flags, int override_kind, int64_t offset,
                           int64_t length)
{
    uint32_t f = AUD_SAMPLE_VAM;
    if (flags & SNDF_LOOP)
        f |= AUD_SAMPLE_LOOP;
    if (flags & SNDF_3D)
        f |= AUD_SAMPLE_3D;
    switch (override_kind)
    {
    // Kind 1 adapts to the sample: distance for a 3D one, play position otherwise. Kinds 3 and 4
    // force one or the other, and an unknown kind adds no override flag.
    case 1: f |= (flags & SNDF_3D) ? AUD_SAMPLE_OVER_DIST : AUD_SAMPLE_OVER_POS; break;
    case 2: f |= AUD_SAMPLE_OVER_VOL; break;
    case 3: f |= AUD_SAMPLE_OVER_POS; break;
    case 4: f |= AUD_SAMPLE_OVER_DIST; break;
    default: break;
    }
    unsigned s = 0;
    // Negative values are refused before the casts, which would make them huge unsigned offsets. A
    // refused request leaves s at 0 and is reported like a failed load.
    if (path && offset >= 0 && length >= 0)
        s = aud_sample_load(path, uint64_t(offset), uint64_t(length), max_channels, f);
    if (!s)
        debug("error loading sample from '%s'", path ? path : "");
    return s;
}

bool free_sound_sample(unsigned sample)
{
    return aud_sample_free(sample);
}

bool set_sound_sample_volume(unsigned sample, float volume)
{
    AudSampleInfo info;
    // The layer takes the whole info structure at once, so the current one is read first and the
    // fields not changed here go back as they were.
    if (!aud_sample_get_info(sample, &info))
        return false;
    info.volume = volume;
    return aud_sample_set_info(sample, &info);
}

bool set_sound_sample_dist(unsigned sample, float min_dist, float max_dist)
{
    AudSampleInfo info;
    if (!aud_sample_get_info(sample, &info))
        return false;
    info.mindist = min_dist;
    info.maxdist = max_dist;
    return aud_sample_set_info(sample, &info);
}

unsigned get_sound_sample_channel(unsigned sample, bool only_new)
{
    return aud_sample_get_channel(sample, only_new);
}

/*
==============================================================================
STREAMS

The three callbacks: the free callback releases the file copy (on the thread that frees the stream, also at
close_sound); the loop and chain callbacks run on the mixing thread when the decoder reaches the end.
==============================================================================
*/

static void free_stream_data(AudHandle, AudHandle, uint32_t, void *user)
{
    dlfree(user);
}

static void loop_stream(AudHandle, AudHandle channel, uint32_t, void *user)
{
    // The user pointer is not an address but the loop's byte position itself, so there is nothing
    // to free. Moving the stream from inside its end sync is what keeps it going.
    aud_channel_set_position(channel, uint64_t(uintptr_t(user)));
}

static void chain_stream_end(AudHandle, AudHandle channel, uint32_t, void *)
{
    // Only the handle is recorded, because this runs while the mixer holds the layer's lock and
    // anything slow here would delay the sound.
    sound_stream_to_chain.store(channel);
}

unsigned load_sound_stream(const char *path, double loop, unsigned flags, int64_t offset, int64_t size)
{
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f)
    {
        debug("failed to open stream file '%s'", path ? path : "");
        return 0;
    }
    if (size < 1)
    {
        int64_t file_len = -1;
        if (fseeko(f, 0, SEEK_END) == 0)
            file_len = int64_t(ftello(f));
        // A size below 1 means the rest of the file: 1000 bytes with offset 200 give 800. An
        // offset at or past the end gives 0 or less and is rejected below.
        size = (offset < 0 || file_len < 0) ? 0 : file_len - offset;
        if (size < 1)
        {
            debug("invalid offset %" PRId64 " for '%s'", offset, path);
            fclose(f);
            return 0;
        }
    }
    // This seek also undoes the move to the end made while measuring. Seeking past the end can
    // succeed, so a given size that overruns the file is caught by the short read further down.
    if (offset < 0 || fseeko(f, off_t(offset), SEEK_SET) != 0)
    {
        debug("invalid offset %" PRId64 " for '%s'", offset, path);
        fclose(f);
        return 0;
    }
    void *data = dlmalloc(size_t(size));
    if (!data)
    {
        debug("not enough memory for '%s'", path);
        fclose(f);
        return 0;
    }
    if (fread(data, 1, size_t(size), f) != size_t(size))
    {
        debug("error reading stream file '%s'", path);
        dlfree(data);
        fclose(f);
        return 0;
    }
    fclose(f);

    uint32_t af = AUD_SAMPLE_FLOAT;
    if (flags & SNDF_LOOP)
        af |= AUD_SAMPLE_LOOP;
    if (flags & SNDF_3D)
        af |= AUD_SAMPLE_3D;
    // The stream decodes straight from this block, so the block must outlive it. On failure no
    // free callback exists yet, and the block is released here.
    AudHandle s = aud_stream_create_memory(data, uint64_t(size), af);
    if (!s)
    {
        debug("error creating stream from '%s'", path);
        dlfree(data);
        return 0;
    }
    // From here the block belongs to the stream: destroying the stream closes its decoder and then
    // runs this callback.
    aud_channel_set_sync(s, AUD_SYNC_FREE, 0, free_stream_data, data);
    // A negative loop time means no loop point, while 0 loops to the very start. A time that can't
    // be converted also falls back to the start.
    if (loop >= 0)
    {
        uint64_t pos = aud_channel_seconds_to_bytes(s, loop);
        if (pos == uint64_t(-1))
            pos = 0;
        aud_channel_set_sync(s, AUD_SYNC_END | AUD_SYNC_MIXTIME, 0, loop_stream, (void *)uintptr_t(uint32_t(pos)));
    }
    if (flags & SNDF_CHAINED)
        aud_channel_set_sync(s, AUD_SYNC_END | AUD_SYNC_MIXTIME, 0, chain_stream_end, nullptr);
    return s;
}

bool free_sound_stream(unsigned stream)
{
    return aud_stream_free(stream);
}

/*
==============================================================================
CHANNELS
==============================================================================
*/

bool play_sound(unsigned channel, bool restart)
{
    // Without restart, a playing channel is left alone, a paused one resumes, and a stopped stream
    // goes on from where it was last heard unless it had ended.
    return aud_channel_play(channel, restart);
}

bool pause_sound(unsigned channel)
{
    return aud_channel_pause(channel);
}

bool stop_sound(unsigned channel)
{
    return aud_channel_stop(channel);
}

bool is_sound_playing(unsigned channel)
{
    // False doesn't prove the sound is over: a paused channel, or a stream whose source has run
    // dry and counts as stalled, also gives false.
    return aud_channel_is_active(channel) == AUD_ACTIVE_PLAYING;
}

bool set_sound_volume(unsigned channel, float volume)
{
    return aud_channel_set_attribute(channel, AUD_ATTRIB_VOL, volume);
}

bool set_sound_pan(unsigned channel, float pan)
{
    return aud_channel_set_attribute(channel, AUD_ATTRIB_PAN, pan);
}

bool slide_sound_volume(unsigned channel, float volume, int ms)
{
    if (ms <= 0)
        return aud_channel_set_attribute(channel, AUD_ATTRIB_VOL, volume);
    return aud_channel_slide_attribute(channel, AUD_ATTRIB_VOL, volume, ms);
}

bool fade_out_and_stop_sound(unsigned channel, int ms)
{
    // A target of -1 asks the layer to stop the channel when the slide ends, which the mixer does
    // on that exact frame.
    if (ms > 0)
        return aud_channel_slide_attribute(channel, AUD_ATTRIB_VOL, -1.f, ms);
    // Stopping doesn't restore the volume, so a channel ended this way stays silent when replayed
    // until its volume is set again.
    aud_channel_set_attribute(channel, AUD_ATTRIB_VOL, 0.f);
    return aud_channel_stop(channel);
}

bool set_relative_sound_pos(unsigned channel, float fraction)
{
    uint64_t len = aud_channel_get_length(channel);
    if (len == uint64_t(-1))
        return false;
    // The fraction is applied to the length in seconds, then turned back into bytes: 0.25 of a 2
    // second sound seeks to 0.5 seconds.
    double secs = aud_channel_bytes_to_seconds(channel, len) * double(fraction);
    uint64_t pos = aud_channel_seconds_to_bytes(channel, secs);
    if (pos == uint64_t(-1))
        return false;
    return aud_channel_set_position(channel, pos);
}

bool set_sound_3d_params(unsigned channel, float min_dist, float max_dist)
{
    return aud_channel_set_3d_attributes(channel, min_dist, max_dist);
}

bool set_sound_3d_pos(unsigned channel, vec4f pos, vec4f vel)
{
    AudVector p = to_aud(pos), v = to_aud(vel);
    // On a playing channel the new values wait for apply_3d_sound; a stopped one takes them when
    // it starts.
    return aud_channel_set_3d_position(channel, &p, &v);
}

bool set_sound_3d_pos(unsigned channel, vec4f pos)
{
    AudVector p = to_aud(pos);
    return aud_channel_set_3d_position(channel, &p, nullptr);
}

bool get_sound_3d_pos(unsigned channel, vec4f &pos)
{
    AudVector p;
    if (!aud_channel_get_3d_position(channel, &p, nullptr))
        return false;
    pos = vec4f(p.x, p.y, p.z, 1.f);
    return true;
}

/*
==============================================================================
LISTENER
==============================================================================
*/

bool set_listener_pos(vec4f pos, vec4f vel, vec4f front, vec4f top)
{
    AudVector p = to_aud(pos), v = to_aud(vel), f = to_aud(front), t = to_aud(top);
    return aud_set_3d_position(&p, &v, &f, &t);
}

bool set_listener_3d_factors(float distance, float rolloff, float doppler)
{
    return aud_set_3d_factors(distance, rolloff, doppler);
}

void apply_3d_sound()
{
    // Commits the pending 3D changes together, so call it after the listener and channels have
    // been updated.
    aud_apply_3d();
}
