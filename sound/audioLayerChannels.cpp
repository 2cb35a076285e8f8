// The audio layer's channel calls: syncs, positions and lengths, play, pause and stop, attributes, slides and 3D.
#include "sound/audioLayerLocal.h"

using namespace audl;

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
    // The kind sits in the low byte; AUD_SYNC_MIXTIME is 0x100, so the mask removes it before the
    // comparison.
    const uint32_t kind = type & 0xFF;
    // An end sync without AUD_SYNC_MIXTIME is refused rather than deferred, and a sample's channel
    // takes no sync of either kind.
    const bool valid = proc && c->stream &&
                       ((kind == AUD_SYNC_END && (type & AUD_SYNC_MIXTIME)) || kind == AUD_SYNC_FREE);
    if (!valid)
        return fail(AUD_ERROR_ILLPARAM), 0;
    Sync y = {new_handle(), type, proc, user};
    c->syncs.push_back(y);
    ok();
    return y.handle;
}

// The unit of every byte count in these calls: 4 bytes for mono, 8 for stereo.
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
    // Written as a negation so that NaN fails too; the upper bound keeps the frame count well
    // inside 64 bits.
    if (!(seconds >= 0.0) || seconds > 1e7)
        return fail(AUD_ERROR_ILLPARAM), uint64_t(-1);
    ok();
    // Rounded to a frame before scaling, so the result never falls inside one: 0.5 s of 44100 Hz
    // stereo is 22050 frames, 176400 bytes.
    return uint64_t(llround(seconds * c->freq)) * frame_bytes(*c);
}

double aud_channel_bytes_to_seconds(AudHandle handle, uint64_t bytes)
{
    Guard g(layer_lock);
    Channel *c = find_channel(handle);
    if (!c)
        return fail(AUD_ERROR_HANDLE), -1.0;
    ok();
    // The integer division drops a partial frame first: 12 bytes of stereo count as one frame.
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
        // A stream played to its end reports its full length. aud_channel_set_position clears
        // ended, so a stream moved afterwards reports its new place through the line below.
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
    // Rounded down to a whole frame. The length itself is refused, so the last valid position is
    // one frame before the end.
    const uint64_t frame = bytes / frame_bytes(*c);
    if (frame >= length_frames(*c))
        return fail(AUD_ERROR_POSITION);
    refresh_state(*c);
    if (c->stream)
    {
        Stream &s = *c->stream;
        // True only while feed_stream runs the end syncs. The queue must stay, since it holds the
        // tail not yet heard; only the decoder moves, and repositioned tells feed_stream to go on
        // from there instead of looping or ending.
        if (s.in_feed)
        {
            seek_decoder(s, frame);
            s.repositioned = true;
            return ok();
        }
        // Outside feed_stream the queued buffers belong to the old position and have to go before
        // the decoder moves. Clearing ended lets feed_stream decode again.
        flush_stream(*c);
        s.ended = false;
        seek_decoder(s, frame);
        // The flush has stopped the source, so a playing stream is refilled at once, and
        // feed_stream starts it again. Otherwise nothing is queued here.
        if (c->state == AUD_ACTIVE_PLAYING)
            feed_stream(*c, MIX_CHUNK);
        else
            c->pos_pending = c->state == AUD_ACTIVE_STOPPED;
        return ok();
    }
    // OpenAL keeps an offset set on a source that is not playing and applies it at the next play.
    // The cast is in range because aud_sample_load caps the frame count.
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
    // Pausing a paused or stopped channel is an error, not a silent success.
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
    // Reached only for a live channel: a stopped one and a dead handle return the same value and
    // differ only in the error code.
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
        // A volume set directly cancels a running slide, along with the stop it may have had at
        // its end.
        c->sliding = false;
        c->volume = clampf(value, 0.f, 1.f);
        apply_gain(*c);
    }
    else if (attrib == AUD_ATTRIB_PAN)
    {
        // Values out of range are clamped, not refused; only NaN fails.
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
    // Any negative target means fade and stop, not just -1; the volume itself ends at 0.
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
    // Starts from the current volume, so a slide that replaces another begins where that one had
    // got to.
    c->slide_from = c->volume;
    c->slide_to = target;
    c->slide_start = mix_clock;
    // Slides are timed on the mix clock, in mixed frames: 250 ms at 48000 is 12000 frames. At
    // least one, so the length is never zero.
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
    // A negative distance or NaN keeps the stored value. The check below is on the merged pair, so
    // mindist 50 with maxdist -1 fails when the stored maxdist is 40.
    float mn = mindist >= 0.f ? mindist : c->mindist;
    float mx = maxdist >= 0.f ? maxdist : c->maxdist;
    if (!(mn > 0.f) || !(mx >= mn))
        return fail(AUD_ERROR_ILLPARAM);
    c->mindist = mn;
    c->maxdist = mx;
    c->dirty3d = true;
    return ok();
}

// Null passes, because a null vector means that the value stays as it is.
bool audl::finite_vec(const AudVector *v)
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
    // Both vectors are checked before either is stored, so a refused call changes nothing.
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
