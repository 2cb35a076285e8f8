// The audio layer's decoding with libsndfile: streams decoded ahead of the mix, samples loaded from files,
// streams created from memory.
#include "sound/audioLayerLocal.h"

using namespace audl;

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

// Any whence other than SEEK_SET and SEEK_CUR counts from the end: with length 100, offset -10
// gives 90. A target outside 0 .. length fails and leaves the position alone; length itself is
// allowed.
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
    // A read across the end is cut short, and one at the end returns 0.
    sf_count_t n = std::min(count, m->length - m->pos);
    if (n <= 0)
        return 0;
    memcpy(ptr, m->data + m->pos, size_t(n));
    m->pos += n;
    return n;
}

// Fills the write slot of SF_VIRTUAL_IO for both memory and file reading; the sounds are opened
// with SFM_READ, so there is nothing to write.
static sf_count_t mem_write(const void *, sf_count_t, void *)
{
    return 0;
}

static sf_count_t mem_tell(void *user)
{
    return ((MemFile *)user)->pos;
}

// Only mono and stereo get here, since both loaders refuse other channel counts.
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
    // OpenAL returns buffers in the order they were queued, so the front of queue is always the
    // one just unqueued. The two must stay in step, or the position heard would be computed from
    // the wrong buffer.
    while (processed-- > 0 && !s.queue.empty())
    {
        ALuint b;
        alSourceUnqueueBuffers(c.source, 1, &b);
        s.spare.push_back(b);
        s.queue.pop_front();
    }
}

void audl::flush_stream(Channel &c)
{
    Stream &s = *c.stream;
    // A source must be stopped before its buffers can be detached; setting AL_BUFFER to 0 then
    // releases the whole queue, played or not, so every buffer can become a spare.
    alSourceStop(c.source);
    alSourcei(c.source, AL_BUFFER, 0);
    for (const QueuedBuffer &q : s.queue)
        s.spare.push_back(q.buffer);
    s.queue.clear();
}

void audl::seek_decoder(Stream &s, uint64_t frame)
{
    // After a failed seek the decoder counts as being at the end, so feed_stream takes its end
    // path instead of decoding from an unknown place.
    if (sf_seek(s.sf, sf_count_t(frame), SEEK_SET) < 0)
        frame = s.frames;
    s.decode_pos = frame;
}

uint64_t audl::stream_heard_position(Channel &c)
{
    Stream &s = *c.stream;
    // The source's offset counts from the first buffer still queued, so finished buffers must
    // leave before front and offset are combined. A front buffer that began at frame 4096 with an
    // offset of 100 gives 4196. With nothing queued, the decoder's position is also the one heard.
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

// Reclaims played buffers, decodes until the lead is long enough, then starts the source if it is
// not playing. need is the number of mix frames wanted on top of the standing lead. An end sync
// may free the stream in here, so a caller must look the channel up again before using it
// afterwards.
void audl::feed_stream(Channel &c, int need)
{
    Stream &s = *c.stream;
    unqueue_processed(c);
    int64_t queued = 0;
    for (const QueuedBuffer &q : s.queue)
        queued += q.frames;
    ALint off = 0;
    alGetSourcei(c.source, AL_SAMPLE_OFFSET, &off);
    // Frames queued but not yet played; the offset takes off the part of the queue already heard.
    int64_t ahead = queued - off;
    // Starts true so that the first end met in a call runs the syncs, even when no frame was
    // decoded before it.
    bool progress_since_end = true;
    // Buffers and the lead are measured in mix time, so every rate of stream posts its end as early.
    const int buf_frames = std::max(256, int(int64_t(STREAM_BUF_FRAMES) * c.freq / mix_freq));
    const size_t floats = size_t(buf_frames) * size_t(c.chans);
    if (scratch.size() < floats)
        scratch.resize(floats);

    // The lead converted from mix frames to the stream's own frames, rounded up: 1000 mix frames
    // at 48000 become 919 for a 44100 Hz stream (918.75 exactly).
    const int64_t target = (int64_t(STREAM_AHEAD_FRAMES + need) * c.freq + mix_freq - 1) / mix_freq;
    while (!s.ended && ahead < target && s.queue.size() < MAX_STREAM_BUFFERS)
    {
        sf_count_t n = 0;
        // With the decoder already at the end nothing is read, n stays 0 and the end branch below
        // takes over.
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
                // Clears an error left by an earlier call, so the check below sees only that of
                // alGenBuffers.
                alGetError();
                alGenBuffers(1, &b);
                if (alGetError() != AL_NO_ERROR)
                    break;
            }
            // OpenAL copies the data, so scratch can be overwritten by the next pass.
            alBufferData(b, float_format(c.chans), scratch.data(), ALsizei(n * c.chans * sizeof(float)), c.freq);
            alSourceQueueBuffers(c.source, 1, &b);
            // The start frame is recorded before decode_pos advances; stream_heard_position
            // depends on it.
            s.queue.push_back({b, s.decode_pos, int(n)});
            s.decode_pos += uint64_t(n);
            ahead += n;
            progress_since_end = true;
        }
        // The end is handled in the same pass that queues the last frames, while they are still to
        // be heard. A read that yields nothing before the expected length counts as the end too.
        if (n == 0 || s.decode_pos >= s.frames)
        {
            if (!progress_since_end)
            {
                s.ended = true; // an end sync that keeps jumping to the end itself
                break;
            }
            // Set again only when a buffer is queued, so two ends with no sound between them
            // finish the stream instead of looping forever.
            progress_since_end = false;
            // Cleared before the syncs run, so that only a move made by one of them counts.
            // in_feed makes aud_channel_set_position move the decoder without flushing the queue.
            s.repositioned = false;
            s.in_feed = true;
            // Taken before the syncs, because c and s may both be gone afterwards; the lookup by
            // handle is the only valid test.
            const AudHandle h = c.handle;
            run_end_syncs(c);
            if (!find_channel(h))
                return; // freed by its own sync
            s.in_feed = false;
            // A sync that moved the decoder wins over the loop flag. Without a move, a looping
            // stream rewinds and any other stops decoding while its queue plays out.
            if (!s.repositioned)
            {
                if ((c.flags & AUD_SAMPLE_LOOP) && s.frames > 0)
                    seek_decoder(s, 0);
                else
                    s.ended = true;
            }
        }
    }

    // Starts a new source and restarts one that ran dry. A paused source would start as well,
    // which is why aud_channel_set_position feeds only a playing channel.
    ALint st = 0;
    alGetSourcei(c.source, AL_SOURCE_STATE, &st);
    if (st != AL_PLAYING && !s.queue.empty())
        alSourcePlay(c.source);
}

/*
==============================================================================
SAMPLES
==============================================================================
*/

// A window [offset, offset + length) of an open file.
struct FileWindow
{
    // Borrowed: aud_sample_load opens and closes it. pos counts from the start of the window, not
    // of the file.
    FILE *f;
    sf_count_t offset, length, pos;
};

static sf_count_t win_get_filelen(void *user)
{
    return ((FileWindow *)user)->length;
}

// Moves only pos; the file itself is positioned by win_read.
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
    // Positioned anew for each read, so nothing depends on where the file was left: offset 1000
    // and pos 20 read from byte 1020.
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
    // offset is tested first so that the subtraction cannot wrap, and length is compared with the
    // remainder because offset + length could overflow. In a file of 1000 bytes, offset 900 allows
    // a length of 100 but not 101.
    if (offset >= size || (length && length > size - offset))
    {
        fclose(f);
        return fail(AUD_ERROR_POSITION), 0;
    }
    FileWindow win = {f, sf_count_t(offset), sf_count_t(length ? length : size - offset), 0};
    SF_VIRTUAL_IO io = {win_get_filelen, win_seek, win_read, mem_write, win_tell};
    SF_INFO info;
    // libsndfile expects a zero format field when it opens a file for reading.
    memset(&info, 0, sizeof(info));
    SNDFILE *sf = sf_open_virtual(&io, SFM_READ, &info, &win);
    if (!sf)
    {
        fclose(f);
        return fail(AUD_ERROR_FORMAT), 0;
    }
    // OpenAL spatialises mono buffers only, so a stereo file cannot become a 3D sample.
    const bool bad_chans = info.channels < 1 || info.channels > 2 || ((flags & AUD_SAMPLE_3D) && info.channels != 1);
    // The upper limit keeps the frame count within the int that Sample stores.
    const bool too_long = info.frames <= 0 || info.frames > (sf_count_t(1) << 28);
    if (bad_chans || too_long || !usable_rate(info.samplerate))
    {
        sf_close(sf);
        fclose(f);
        return fail(AUD_ERROR_FORMAT), 0;
    }
    std::vector<float> pcm(size_t(info.frames) * size_t(info.channels));
    // The count actually decoded is used from here on, as it may be smaller than the header
    // promised.
    sf_count_t got = sf_readf_float(sf, pcm.data(), info.frames);
    // Closed before the file, because libsndfile reads through win, which uses f.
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
    // The channels go first: OpenAL refuses to delete a buffer that is still attached to a source.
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
    // One second of 44100 Hz stereo gives 44100 * 2 * 4 = 352800 bytes.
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
    // The negated comparisons also refuse NaN distances. Equal distances are allowed.
    if (!info || !(info->mindist > 0.f) || !(info->maxdist >= info->mindist))
        return fail(AUD_ERROR_ILLPARAM);
    // These are defaults: a channel already handed out keeps its values until it is handed out
    // again. The info's freq, length, max and chans are ignored.
    s->volume = clampf(info->volume, 0.f, 1.f);
    s->pan = clampf(info->pan, -1.f, 1.f);
    s->mindist = info->mindist;
    s->maxdist = info->maxdist;
    s->flags = (s->flags & ~AUD_SAMPLE_OVER_MASK) | (info->flags & AUD_SAMPLE_OVER_MASK);
    return ok();
}

// Squared, which is enough for comparing. 2D channels all give 0, so they tie and the longest
// playing is taken.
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
        // The first channel is the one to beat. The result is null only for a sample without
        // channels, and the caller gets here only once max of them exist, which is at least 1.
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
        // A lower stamp means an earlier start. With OVER_VOL, volumes 0.5, 0.2, 0.2 and stamps 1,
        // 7, 4, the second beats the first and the third then wins the tie.
        if (better || (tie && c->start_stamp < best->start_stamp))
            best = c;
    }
    return best;
}

// Every channel handed out passes through here, so a slide or a pending position left by its
// previous use cannot affect the next play.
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
    // A reused channel keeps its handle, so whoever held it before can still control it; only_new
    // avoids that.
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
    // Channels are created on demand, up to max, and stay with the sample for reuse.
    if (int(s->channels.size()) < s->max)
    {
        Channel *c = new Channel;
        // Nothing refers to the channel yet, so deleting it is all the cleanup a failure needs.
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
    // The Channel object stays in the sample's list; only its handle changes, so calls with the
    // old one now fail with AUD_ERROR_HANDLE.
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
    // The length must fit libsndfile's signed 64-bit count.
    if (!data || length == 0 || length > uint64_t(INT64_MAX))
        return fail(AUD_ERROR_ILLPARAM), 0;
    if ((flags & AUD_SAMPLE_3D) && !device_3d)
        return fail(AUD_ERROR_NO3D), 0;
    Stream *s = new Stream;
    // Kept in the Stream because libsndfile holds a pointer to it for as long as the decoder is
    // open.
    s->mem = {(const unsigned char *)data, sf_count_t(length), 0};
    SF_VIRTUAL_IO io = {mem_get_filelen, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    s->sf = sf_open_virtual(&io, SFM_READ, &info, &s->mem);
    // Unlike a sample, a stream must be seekable, since looping and repositioning move the
    // decoder. Its length has no upper limit here because it is never decoded whole.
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
        // The decoder is closed before the Stream is deleted, as it reads through the Stream's
        // mem.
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
    // Registered only after the last possible failure. The handle names the channel, so every
    // aud_channel_ call takes it.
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
    // A sample's channel is refused even with a live handle: it belongs to its sample and goes
    // with it.
    if (!c || !c->stream)
        return fail(AUD_ERROR_HANDLE);
    destroy_channel(c);
    return ok();
}
