// The audio library's model (device, samples, memory streams, channels, syncs, 3D, listener) over OpenAL Soft.
#pragma once

#include <cstdint>

/*
The only interface to the sound hardware. OpenAL Soft's loopback device mixes and spatialises; its output is
pulled either by the SDL2 audio callback (the real device, which is then the mixing thread) or by
aud_render on the caller's thread (the headless device, whose clock advances only by the frames rendered).

Handles are 32-bit, never 0 and never reused: a freed sample, stream or channel keeps failing every call, and
a sample channel that is taken over by another play gets a new handle. Every function may be called from
any thread; end syncs run on the mixing thread while the layer is locked and may call the layer again.

3D vectors are in the game's left-handed space (+x right, +y up, +z forward); OpenAL's space is right-handed,
so the layer negates z of every position, velocity and orientation vector it passes on, and nowhere else.
*/

typedef uint32_t AudHandle;

// High half: major and minor version.
static const uint32_t AUD_VERSION = 0x02040100;

enum : int
{
    // SDL2 audio output, or silent output on the real clock when SDL can open none; headless when
    // aud_set_headless(true) or $GD_AUDIO_HEADLESS=1
    AUD_DEVICE_DEFAULT = -1,
    AUD_DEVICE_HEADLESS = 0, // no output: mixed only by aud_render
};

enum : uint32_t
{
    AUD_INIT_3D = 1,
};

// Sample and stream flags.
enum : uint32_t
{
    AUD_SAMPLE_LOOP = 0x1,
    AUD_SAMPLE_3D = 0x2,  // mono data only
    AUD_SAMPLE_FLOAT = 0x4, // streams always decode to 32-bit float; accepted for samples too
    AUD_SAMPLE_VAM = 0x8,   // voice management: every voice is mixed in software, so this has no effect
    // What a sample's channel request takes over when all of its channels are busy (ties: longest playing).
    AUD_SAMPLE_OVER_VOL = 0x100,  // the quietest
    AUD_SAMPLE_OVER_POS = 0x200,  // the one playing longest
    AUD_SAMPLE_OVER_DIST = 0x300, // the one farthest from the listener (all equal in 2D)
    AUD_SAMPLE_OVER_MASK = 0x300,
};

enum : int
{
    AUD_CONFIG_GVOL_SAMPLE = 1, // 0 .. 10000, scales every sample channel
    AUD_CONFIG_GVOL_STREAM = 2, // 0 .. 10000, scales every stream
};

enum : int
{
    AUD_ATTRIB_VOL = 1, // 0 .. 1; a slide to -1 stops the channel when it ends
    AUD_ATTRIB_PAN = 2, // -1 .. 1; 2D channels only
};

enum : int
{
    AUD_ACTIVE_STOPPED = 0,
    AUD_ACTIVE_PLAYING = 1,
    AUD_ACTIVE_STALLED = 2,
    AUD_ACTIVE_PAUSED = 3,
};

// Sync kinds. An end sync needs AUD_SYNC_MIXTIME: it runs when the decoder reaches the end, before the end is
// heard, so an aud_channel_set_position from it continues the stream without a gap (streams only). A free
// sync runs on the thread that frees the stream, also when aud_free frees it.
enum : uint32_t
{
    AUD_SYNC_END = 1,
    AUD_SYNC_FREE = 2,
    AUD_SYNC_MIXTIME = 0x100,
};

enum : int
{
    AUD_OK = 0,
    AUD_ERROR_INIT,     // not initialised
    AUD_ERROR_ALREADY,  // already initialised
    AUD_ERROR_DEVICE,   // the output or the mixer could not start
    AUD_ERROR_HANDLE,   // no such (or no longer an) object of that kind
    AUD_ERROR_FILEOPEN, // the file cannot be opened or read
    AUD_ERROR_FORMAT,   // not a decodable sound, or channels the request cannot use
    AUD_ERROR_NO3D,     // 3D asked of a 2D device or channel
    AUD_ERROR_MEM,      // the mixer ran out of voices or buffers
    AUD_ERROR_NOCHAN,   // every channel of the sample is busy and none may be taken over
    AUD_ERROR_POSITION, // a position outside the sound
    AUD_ERROR_ILLPARAM, // a value outside its range
    AUD_ERROR_NOTAVAIL, // not available in the current mode
};

struct AudVector
{
    float x, y, z;
};

struct AudSampleInfo
{
    int freq;        // frames per second
    float volume;    // default volume of its channels, 0 .. 1
    float pan;       // default pan, -1 .. 1
    uint32_t flags;  // AUD_SAMPLE_*; set_info changes the override bits only
    uint64_t length; // bytes of decoded 32-bit float data
    int max;         // most simultaneous channels
    int chans;       // 1 or 2
    float mindist;   // default 3D distances
    float maxdist;
};

typedef void (*AudSyncProc)(AudHandle sync, AudHandle channel, uint32_t data, void *user);

int aud_error_get_code(); // of the calling thread's latest call

uint32_t aud_get_version();
// Tests: the version word aud_get_version reports; 0 restores the real one.
void aud_set_reported_version(uint32_t version);

// Makes AUD_DEVICE_DEFAULT the headless device (tests; the process's $GD_AUDIO_HEADLESS=1 does the same).
void aud_set_headless(bool headless);

// One device at a time, 8000 .. 192000 frames per second of stereo float output; it starts with the master
// volume at 1 and both global volumes at 10000. The default device mixes on the real clock at once; the sound
// card's output is opened on a thread of its own meanwhile (probing the outputs takes a while), and takes over
// the mix once open. Without one the sounds go on silently.
bool aud_init(int device, int freq, uint32_t flags);
// Waits for the output of the default device to be opened or found missing; true when it plays on a sound
// card (or SDL's output driver). False for the headless device and when nothing was started.
bool aud_wait_for_output();
// Frees every stream (their free syncs run), sample and channel; stops the output. True when one was open.
bool aud_free();
bool aud_is_headless();

// The software master gain, 0 .. 1 (never the system mixer).
float aud_get_volume();
bool aud_set_volume(float volume);
bool aud_set_config(int option, uint32_t value);
uint32_t aud_get_config(int option); // (uint32_t)-1 for an unknown option

// Decoded whole into memory. length 0 reads to the end of the file.
AudHandle aud_sample_load(const char *path, uint64_t offset, uint64_t length, int max, uint32_t flags);
bool aud_sample_free(AudHandle sample); // its channels too
bool aud_sample_get_info(AudHandle sample, AudSampleInfo *info);
bool aud_sample_set_info(AudHandle sample, const AudSampleInfo *info);
// only_new false may give one of the sample's stopped channels again (with the same handle). A channel handed
// out takes the sample's default volume, pan and 3D distances.
AudHandle aud_sample_get_channel(AudHandle sample, bool only_new);

// Decodes from the caller's memory, which must stay valid until the stream is freed (its free sync).
AudHandle aud_stream_create_memory(const void *data, uint64_t length, uint32_t flags);
bool aud_stream_free(AudHandle stream);

AudHandle aud_channel_set_sync(AudHandle channel, uint32_t type, uint64_t param, AudSyncProc proc, void *user);

// Positions and lengths in bytes of decoded 32-bit float frames; (uint64_t)-1 and -1.0 on failure.
uint64_t aud_channel_seconds_to_bytes(AudHandle channel, double seconds);
double aud_channel_bytes_to_seconds(AudHandle channel, uint64_t bytes);
uint64_t aud_channel_get_length(AudHandle channel);
// What is being heard now (a stream's decoder runs ahead of it).
uint64_t aud_channel_get_position(AudHandle channel);
// On a channel that is not playing, the next play starts there even with restart set.
bool aud_channel_set_position(AudHandle channel, uint64_t bytes);

// restart: from the beginning (a paused or playing channel); a stopped stream that was not repositioned
// continues where it stopped unless restart is set or it had played to its end.
bool aud_channel_play(AudHandle channel, bool restart);
bool aud_channel_pause(AudHandle channel);
bool aud_channel_stop(AudHandle channel);
int aud_channel_is_active(AudHandle channel); // AUD_ACTIVE_STOPPED for a handle that is gone

bool aud_channel_set_attribute(AudHandle channel, int attrib, float value);
bool aud_channel_get_attribute(AudHandle channel, int attrib, float *value);
// Volume only; ms <= 0 sets at once. A target of -1 fades to silence and stops the channel at the end.
bool aud_channel_slide_attribute(AudHandle channel, int attrib, float value, int ms);

// 3D state: held until aud_apply_3d, except that a channel being started takes its own at once. A negative
// distance and a null vector leave that value as it is.
bool aud_channel_set_3d_attributes(AudHandle channel, float mindist, float maxdist);
bool aud_channel_set_3d_position(AudHandle channel, const AudVector *pos, const AudVector *vel);
// The latest values set (committed or not); false for a 2D channel or one that is gone.
bool aud_channel_get_3d_position(AudHandle channel, AudVector *pos, AudVector *vel);

// The listener; front and top need not be normalised. Held until aud_apply_3d.
bool aud_set_3d_position(const AudVector *pos, const AudVector *vel, const AudVector *front, const AudVector *top);
// Meters per unit (the speed of sound is 343.3 m/s), rolloff and doppler factors; a value <= 0 is unchanged.
bool aud_set_3d_factors(float distf, float rollf, float doppf);
void aud_apply_3d();

// Headless device: mixes frames stereo frames into out (2 floats per frame; null discards them).
bool aud_render(float *out, int frames);
// Frames mixed since aud_init.
uint64_t aud_get_mix_clock();
// Appends everything mixed from now on to a 32-bit float stereo WAV file; null closes it (aud_free does too).
bool aud_set_wav_output(const char *path);
