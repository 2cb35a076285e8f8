// soundgen: synthesises the sound effects (mono WAV) and the music tracks (stereo OGG/Vorbis) the sound script loads.
//
// Usage: soundgen <output folder>   writes <folder>/sfx/<event>.wav and <folder>/music/<track>.ogg
// Everything is made from a fixed seed, so every run writes the same sounds. Each file is written beside its
// final name and renamed over it, so builds running at once never leave a half-written file.

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

static const int SR = 44100;
static const float PI = 3.14159265358979f;
// Mono samples at SR per second; a level of 1 is full scale only when the file is written, and
// sounds may exceed it until they are normalised.
typedef std::vector<float> Buf;

/*
==============================================================================
DSP BUILDING BLOCKS
==============================================================================
*/

struct Rng
{
    uint64_t s;
    // A xorshift generator stuck at zero would give nothing but zeros, so the added 1 keeps seed 0
    // usable. The multiplication spreads neighbouring seeds such as 51 and 52 over the whole word.
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // 24 bits fit a float exactly, so the quotient can't round up to 1.
    float uni() { return float(next() & 0xFFFFFF) / float(0x1000000); } // [0, 1)
    float sym() { return uni() * 2.f - 1.f; }                          // [-1, 1)
    float range(float a, float b) { return a + (b - a) * uni(); }
};

// Truncates: 0.002 s is 88.2 and gives 88 samples.
static int frames(float seconds)
{
    return int(seconds * SR);
}

// Equal temperament with note 69 at 440 Hz; 12 notes double the frequency, so 81 is 880 Hz.
static float midi_hz(float m)
{
    return 440.f * powf(2.f, (m - 69.f) / 12.f);
}

// Exponential glide from a to b over the time d, held at b afterwards.
static float glide(float a, float b, float t, float d)
{
    // The steps are equal ratios, which the ear hears as an even slide: from 110 to 440 the
    // halfway point is 220, not 275. Both ends must be above zero, and d must not be zero.
    float k = std::min(1.f, std::max(0.f, t / d));
    return a * powf(b / a, k);
}


// Attack linear over a, then exponential decay with time constant tau.
static float env_ad(float t, float a, float tau)
{
    // Silence before zero lets callers delay a hit by passing t - delay.
    if (t < 0.f)
        return 0.f;
    if (t < a)
        return t / a;
    return expf(-(t - a) / tau);
}

// A rise and fall over d: sin(pi t/d)^p.
static float env_arch(float t, float d, float p = 1.f)
{
    // Returning at the ends keeps the sine from going slightly negative, where a fractional power
    // would give NaN. A p below 1 makes the arch broad, one above 1 makes it narrow.
    if (t <= 0.f || t >= d)
        return 0.f;
    return powf(sinf(PI * t / d), p);
}

// RBJ biquad; coefficients may be changed per sample.
struct Biquad
{
    // The initial coefficients pass the input through unchanged. z1 and z2 are the filter's
    // memory, which set() leaves alone, so a filter can be swept while it runs.
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    void set(int kind, float f, float q)
    {
        // Keeps the corner between 10 Hz and 19845 Hz, below half the sample rate, where the
        // formulas would stop being stable.
        f = std::min(std::max(f, 10.f), 0.45f * SR);
        float w = 2.f * PI * f / SR, c = cosf(w), al = sinf(w) / (2.f * q), a0 = 1.f + al;
        if (kind == 0) // low-pass
            b0 = (1.f - c) / 2.f, b1 = 1.f - c, b2 = b0;
        else if (kind == 1) // high-pass
            b0 = (1.f + c) / 2.f, b1 = -(1.f + c), b2 = b0;
        else // band-pass, 0 dB at the centre
            b0 = al, b1 = 0.f, b2 = -al;
        // a0 is divided out here once, so run() needs no division per sample.
        b0 /= a0, b1 /= a0, b2 /= a0;
        a1 = -2.f * c / a0;
        a2 = (1.f - al) / a0;
    }
    void lp(float f, float q = 0.707f) { set(0, f, q); }
    void hp(float f, float q = 0.707f) { set(1, f, q); }
    void bp(float f, float q) { set(2, f, q); }
    float run(float x)
    {
        // Transposed direct form II: the output takes the old z1, and z1 takes the old z2, so
        // these lines can't change places.
        float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct OnePole
{
    float y = 0;
    // Moves y the fraction k of the way to x. The time constant is about 1 / k samples: 0.0004
    // gives 2500 samples or 57 ms. Fed with random numbers, it makes the slow wandering levels
    // used below.
    float run(float x, float k) { return y += (x - y) * k; }
};

// Phase-accumulating oscillator; saw and square band-limited with polyBLEP.
struct Osc
{
    // Position within the cycle, 0 to 1. It is accumulated rather than computed from the time, so
    // the pitch can glide without a jump in the wave.
    float ph = 0;
    // The correction for a jump at the wrap of the phase, non-zero only within one step dt on
    // either side of it. It runs from 0 to 1 just before the wrap and from -1 back to 0 after it,
    // so the saw passes through 0 where it would leap from 1 to -1.
    static float blep(float t, float dt)
    {
        if (t < dt)
        {
            t /= dt;
            return t + t - t * t - 1.f;
        }
        if (t > 1.f - dt)
        {
            t = (t - 1.f) / dt;
            return t * t + t + t + 1.f;
        }
        return 0.f;
    }
    // Each waveform call advances the phase by one sample, so an oscillator is meant to be read
    // once per sample.
    float step(float f)
    {
        float dt = f / SR;
        ph += dt;
        ph -= floorf(ph);
        return dt;
    }
    float sine(float f)
    {
        step(f);
        return sinf(2.f * PI * ph);
    }
    float saw(float f)
    {
        float dt = step(f);
        return 2.f * ph - 1.f - blep(ph, dt);
    }
    float square(float f)
    {
        float dt = step(f);
        float v = ph < 0.5f ? 1.f : -1.f;
        // The square jumps twice per cycle: up at phase 0, corrected here, and down at 0.5, which
        // t2 moves to 0 so the same function can be subtracted there.
        v += blep(ph, dt);
        float t2 = ph + 0.5f;
        t2 -= floorf(t2);
        return v - blep(t2, dt);
    }
    float tri(float f)
    {
        step(f);
        // -1 at phase 0 and 1 at 0.5. The wave has corners but no jumps, so it goes without a
        // correction.
        return 1.f - 4.f * fabsf(ph - 0.5f);
    }
};

// Brown noise: integrated white noise with a slow leak.
struct Brown
{
    float y = 0;
    float run(Rng &r)
    {
        // Without the leak the sum would drift away without limit. With it the level settles at
        // about 0.45 rms.
        y = y * 0.997f + r.sym() * 0.06f;
        return y;
    }
};

// A reverb of eight damped combs and four all-passes; offset shifts the delays (a second channel).
struct Reverb
{
    std::vector<float> comb[8], ap[4];
    // Read and write positions of the delay lines; each runs around its own ring.
    int ci[8] = {}, ai[4] = {};
    float cstore[8] = {};
    // The feedback must stay below 1, or the combs would grow instead of dying away. A higher damp
    // takes more treble out of each echo.
    float feedback, damp;

    Reverb(float room, float damping, int offset = 0) : feedback(room), damp(damping)
    {
        // Delays in samples, about 25 to 37 ms for the combs. They differ so that the echoes don't
        // fall together into one audible pitch.
        static const int cl[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static const int al[4] = {556, 441, 341, 225};
        for (int i = 0; i < 8; i++)
            comb[i].assign(size_t(cl[i] + offset), 0.f);
        for (int i = 0; i < 4; i++)
            ap[i].assign(size_t(al[i] + offset), 0.f);
    }
    float run(float x)
    {
        float out = 0;
        // Eight combs are summed and each builds up through its feedback, so the input is turned
        // down first.
        x *= 0.015f;
        for (int i = 0; i < 8; i++)
        {
            // The oldest sample is read before its place is overwritten with the input and the
            // damped echo; that makes the delay the full length of the ring.
            float y = comb[i][size_t(ci[i])];
            cstore[i] = y * (1.f - damp) + cstore[i] * damp;
            comb[i][size_t(ci[i])] = x + cstore[i] * feedback;
            ci[i] = (ci[i] + 1) % int(comb[i].size());
            out += y;
        }
        for (int i = 0; i < 4; i++)
        {
            // The all-passes run one after the other and only smear the echoes in time. The store
            // has to use out before the next line replaces it.
            float b = ap[i][size_t(ai[i])];
            ap[i][size_t(ai[i])] = out + b * 0.5f;
            out = b - out;
            ai[i] = (ai[i] + 1) % int(ap[i].size());
        }
        // Only the reverberation; callers add it to the dry signal.
        return out;
    }
};

static void add_reverb(Buf &b, float wet, float room = 0.82f, float damp = 0.3f)
{
    // The buffer isn't lengthened, so the room is heard only as far as the sound already reaches.
    // Effects leave space for it or let late notes extend the buffer.
    Reverb r(room, damp);
    for (float &v : b)
        v += r.run(v) * wet;
}

static void saturate(Buf &b, float drive)
{
    // Scaled so that 1 stays at 1 while quieter parts are lifted: with a drive of 1.6, 0.5 becomes
    // about 0.72.
    const float norm = 1.f / tanhf(drive);
    for (float &v : b)
        v = tanhf(v * drive) * norm;
}

static void normalize(Buf &b, float peak)
{
    float m = 0;
    for (float v : b)
        m = std::max(m, fabsf(v));
    // Silence stays silent instead of being divided by zero.
    if (m > 0)
        for (float &v : b)
            v *= peak / m;
}

// Short fades at both ends so a one-shot never starts or ends with a click.
static void edge_fades(Buf &b, float in_s = 0.002f, float out_s = 0.02f)
{
    // A buffer shorter than a fade uses its whole length. The very first and last samples become
    // 0, and an empty fade skips its loop, so nothing is divided by zero.
    int fi = std::min(int(b.size()), frames(in_s)), fo = std::min(int(b.size()), frames(out_s));
    for (int i = 0; i < fi; i++)
        b[size_t(i)] *= float(i) / float(fi);
    for (int i = 0; i < fo; i++)
        b[b.size() - 1 - size_t(i)] *= float(i) / float(fo);
}

static void fade_out_tail(Buf &b, float seconds)
{
    int n = std::min(int(b.size()), frames(seconds));
    for (int i = 0; i < n; i++)
    {
        // Squared, so the level halfway through the fade is already down to a quarter.
        float k = float(i) / float(n);
        b[b.size() - 1 - size_t(i)] *= k * k;
    }
}

// Makes b loop seamlessly: its last `overlap` seconds are blended into its start, and then cut off.
static void make_loop(Buf &b, float overlap)
{
    int x = frames(overlap);
    // The overlap must be shorter than the buffer. The result is shorter by it: 4.6 s with an
    // overlap of 0.6 s loops every 4 s.
    int len = int(b.size()) - x;
    for (int i = 0; i < x; i++)
    {
        float k = float(i) / float(x);
        // The squares of the two gains add up to 1, which keeps the loudness of noise level
        // through the blend. At i = 0 only the tail counts, so the new first sample is the old
        // b[len], the one that followed the new last sample.
        float a = sqrtf(k), c = sqrtf(1.f - k);
        b[size_t(i)] = b[size_t(i)] * a + b[size_t(len + i)] * c;
    }
    b.resize(size_t(len));
}

static void mix_into(Buf &dst, const Buf &src, float at, float gain = 1.f)
{
    // A negative start is moved to 0.
    size_t o = size_t(std::max(0, frames(at)));
    // The target grows to hold the whole source, so a layer that ends late makes the effect
    // longer.
    if (dst.size() < o + src.size())
        dst.resize(o + src.size(), 0.f);
    for (size_t i = 0; i < src.size(); i++)
        dst[o + i] += src[i] * gain;
}

// A buffer of d seconds filled by f(t, i).
static Buf render(float d, const std::function<float(float)> &f)
{
    // f is called once per sample, in order, which the oscillators, filters and generators held by
    // the callers' lambdas depend on. It gets only the time; a lambda that needs the sample number
    // counts for itself.
    Buf b(size_t(frames(d)));
    for (size_t i = 0; i < b.size(); i++)
        b[i] = f(float(i) / SR);
    return b;
}

/*
==============================================================================
SOUND PRIMITIVES
==============================================================================
*/

// Inharmonic struck-metal partials.
static Buf bell(float freq, float d, float bright = 1.f)
{
    // Partials at uneven ratios sound like metal where whole multiples would sound like a string.
    static const float ratio[5] = {1.f, 2.f, 2.76f, 4.07f, 5.4f};
    static const float amp[5] = {1.f, 0.5f, 0.35f, 0.2f, 0.12f};
    Osc o[5];
    float level[5], decay[5];
    for (int k = 0; k < 5; k++)
    {
        // Partials over 18 kHz are muted before they can fold back from half the sample rate: at
        // 5000 Hz the last two, 20350 and 27000, drop out. A bright below 1 weakens the upper
        // ones, 0.6 leaving the fifth at 0.13 of its level.
        level[k] = freq * ratio[k] > 18000.f ? 0.f : amp[k] * powf(bright, float(k));
        // The factor per sample for a time constant of d / 2 for the lowest partial up to d / 8
        // for the highest, so the treble dies first as in a real bell.
        decay[k] = expf(-1.f / (SR * d / (2.f + 1.5f * float(k))));
    }
    const int attack = frames(0.002f);
    int i = 0;
    return render(d, [&](float) {
        float v = 0, a = i < attack ? float(i) / float(attack) : 1.f;
        for (int k = 0; k < 5; k++)
            if (level[k] > 0.f)
            {
                v += o[k].sine(freq * ratio[k]) * level[k] * a;
                // The decay waits for the end of the attack, so the 2 ms rise reaches the full
                // level.
                if (i >= attack)
                    level[k] *= decay[k];
            }
        i++;
        return v;
    });
}

// Noise through a band-pass whose centre glides from f0 to f1, in a rise and fall.
static Buf whoosh(float d, float f0, float f1, float q, uint64_t seed, float shape = 1.5f)
{
    Rng r(seed);
    Biquad bp;
    return render(d, [&](float t) {
        // The centre is set anew for each sample; the filter's memory carries on, so the sweep is
        // smooth.
        bp.bp(glide(f0, f1, t, d), q);
        return bp.run(r.sym()) * env_arch(t, d, shape) * 2.f;
    });
}

// Sparse pops: a decaying click every so often, their rate following rate(t) per second.
static Buf crackle(float d, const std::function<float(float)> &rate, uint64_t seed, float tone = 3000.f)
{
    Rng r(seed);
    Biquad hp;
    hp.hp(tone * 0.5f);
    float pop = 0, pop_amp = 0;
    return render(d, [&](float t) {
        // A chance per sample of rate / SR gives the wanted number of pops per second on average,
        // at random distances. A rate of zero gives none.
        if (r.uni() < rate(t) / SR)
        {
            // Random strength and sign; a new pop replaces one that is still dying away.
            pop_amp = r.range(0.3f, 1.f) * (r.uni() < 0.5f ? 1.f : -1.f);
            pop = 1.f;
        }
        float v = pop_amp * pop * r.sym();
        // Falls to a thousandth in about 95 samples, some 2 ms, so a pop is a tick of noise and
        // not a tone.
        pop *= 0.93f;
        return hp.run(v);
    });
}

// Low roar of brown noise under a low-pass, its level wandering slowly.
static Buf rumble(float d, float cutoff, uint64_t seed, float wander = 0.5f)
{
    // The level has its own generator, so it doesn't follow the noise it controls.
    Rng r(seed), lfo(seed + 7);
    Brown br;
    Biquad lp, lp2;
    lp.lp(cutoff);
    lp2.lp(cutoff * 1.5f);
    OnePole am;
    return render(d, [&](float) {
        // m wanders around 0.5, so the last factor averages 1. As the smoother starts from 0, the
        // sound begins at 1 - wander and swells within a fraction of a second.
        float m = am.run(lfo.uni(), 0.0004f);
        return lp2.run(lp.run(br.run(r))) * 3.f * (1.f - wander + wander * 2.f * m);
    });
}

// A blast: falling low-passed noise, a low thump, debris pops, all in a room.
static Buf explosion(float d, float size, uint64_t seed)
{
    Rng r(seed);
    Biquad lp, lp2;
    Osc thump;
    Brown br;
    Buf b = render(d, [&](float t) {
        // The noise starts bright and closes down to 120 Hz; a larger size starts brighter and
        // closes more slowly. For 0.7 the cutoff begins at 3620 Hz and falls with a time constant
        // of 84 ms.
        float cut = 120.f + 5000.f * size * expf(-t / (0.12f * size));
        lp.lp(cut);
        lp2.lp(cut * 0.6f);
        float body = lp2.run(lp.run(r.sym() * 0.6f + br.run(r) * 2.f)) * env_ad(t, 0.004f, d * 0.22f);
        // The thump drops from 110 Hz towards 30 Hz, which gives the blow its weight.
        float f = 30.f + 80.f * expf(-t / 0.09f);
        float low = thump.sine(f) * env_ad(t, 0.003f, 0.18f * size) * 0.9f;
        return body * 1.6f + low;
    });
    // Debris thins out from 60 pops per second and ends before the body does, so it doesn't
    // lengthen the blast.
    Buf deb = crackle(d * 0.8f, [&](float t) { return 60.f * expf(-t / (0.25f * d)); }, seed + 3, 2500.f);
    mix_into(b, deb, 0.02f, 0.35f);
    // The room comes before the saturation, so blast and echo are pressed together, and the fades
    // come last, so nothing moves the ends away from 0 again.
    add_reverb(b, 0.35f, 0.84f, 0.4f);
    saturate(b, 1.6f);
    edge_fades(b, 0.001f, 0.08f);
    return b;
}

// Fire: a low roar, a hissing middle and crackles.
static Buf fire(float d, float roar, uint64_t seed)
{
    Rng r(seed), m(seed + 1);
    Brown br;
    Biquad lp, bp;
    lp.lp(260.f);
    bp.bp(1400.f, 0.7f);
    OnePole am, am2;
    Buf b = render(d, [&](float) {
        // Two speeds of flicker from one generator: about 11 ms for the hiss and 76 ms for the
        // roar.
        float flick = am.run(m.uni(), 0.002f), flick2 = am2.run(m.uni(), 0.0003f);
        float low = lp.run(br.run(r)) * 3.5f * roar * (0.6f + 0.8f * flick2);
        float hiss = bp.run(r.sym()) * 0.5f * (0.4f + flick);
        return low + hiss;
    });
    // A steady 25 pops per second over the whole length, so the result stays d seconds long and
    // can be looped.
    Buf c = crackle(d, [&](float) { return 25.f; }, seed + 2, 3500.f);
    mix_into(b, c, 0.f, 0.7f);
    return b;
}

// A voiced creature sound: a saw of pitch p(t) through three formants, breath, and growl.
static Buf voice(float d, const std::function<float(float)> &pitch, const float formants[3], float breath,
                 uint64_t seed)
{
    // The result has no envelope: it begins and ends at full level, and each caller shapes it.
    Rng r(seed);
    Osc o, vib;
    Biquad f1, f2, f3;
    // formants must point to three centre frequencies. The filters run side by side on the same
    // source, like the resonances of a throat, with the upper ones weaker.
    f1.bp(formants[0], 5.f);
    f2.bp(formants[1], 6.f);
    f3.bp(formants[2], 8.f);
    return render(d, [&](float t) {
        // A vibrato of 2% at 6.5 Hz and a jitter of 1% per sample roughen the pitch.
        float p = pitch(t) * (1.f + 0.02f * vib.sine(6.5f)) * (1.f + 0.01f * r.sym());
        float src = o.saw(p) + breath * r.sym();
        return (f1.run(src) * 1.f + f2.run(src) * 0.7f + f3.run(src) * 0.4f) * 3.f;
    });
}

// FM screech: carrier c(t), modulator at ratio times it.
static Buf fm_tone(float d, const std::function<float(float)> &carrier, float ratio, float index,
                   const std::function<float(float)> &env, float vib_rate = 0.f, float vib_depth = 0.f)
{
    Osc c, m, v;
    return render(d, [&](float t) {
        // Without a vibrato rate the oscillator still runs, at 1 Hz, but the default depth of 0
        // takes it out of the pitch.
        float f = carrier(t) * (1.f + vib_depth * v.sine(vib_rate > 0 ? vib_rate : 1.f));
        // index is the greatest phase shift in radians; the larger it is, the more overtones
        // appear.
        float mod = m.sine(f * ratio) * index;
        // Only the phase is advanced here, as the modulation must be added before the sine is
        // taken.
        c.step(f);
        return sinf(2.f * PI * c.ph + mod) * env(t);
    });
}

/*
==============================================================================
THE SOUND EFFECTS, ONE PER EVENT
==============================================================================
*/

static Buf sfx_use_portal()
{
    // The whoosh lasts 1.3 s, the swell 1.6 s, and the last bell starts at 0.77 s and rings for
    // 1.2 s, so the mix grows to nearly 2 s before the reverb runs over it.
    Buf b = whoosh(1.3f, 180.f, 3200.f, 1.2f, 11, 1.2f);
    Osc s;
    Buf swell = render(1.6f, [&](float t) { return s.sine(glide(110.f, 440.f, t, 1.4f)) * env_arch(t, 1.6f) * 0.5f; });
    mix_into(b, swell, 0.f);
    const float notes[4] = {84, 88, 91, 96};
    for (int i = 0; i < 4; i++)
        mix_into(b, bell(midi_hz(notes[i]), 1.2f, 0.7f), 0.5f + 0.09f * float(i), 0.25f);
    add_reverb(b, 0.4f);
    return b;
}

static Buf sfx_enter_world()
{
    Buf b(size_t(frames(2.6f)), 0.f);
    // A rising C major arpeggio; the last note starts at 0.55 s and ends within the 2.6 s.
    const float arp[6] = {72, 76, 79, 84, 88, 91};
    for (int i = 0; i < 6; i++)
        mix_into(b, bell(midi_hz(arp[i]), 1.6f, 0.6f), 0.11f * float(i), 0.45f);
    // Two saws per chord note, 0.3% above and below it. The pair beats slowly, 0.8 times a second
    // at 131 Hz, which makes the pad sound wide.
    Osc o[6];
    Biquad lp;
    lp.lp(1400.f);
    const float chord[3] = {48, 55, 64};
    Buf pad = render(2.6f, [&](float t) {
        float v = 0;
        for (int k = 0; k < 3; k++)
            v += o[2 * k].saw(midi_hz(chord[k]) * 1.003f) + o[2 * k + 1].saw(midi_hz(chord[k]) * 0.997f);
        return lp.run(v) * 0.12f * env_arch(t, 2.6f, 0.8f);
    });
    mix_into(b, pad, 0.f);
    add_reverb(b, 0.45f);
    return b;
}

static Buf sfx_portal_appears()
{
    Osc g, vib;
    Buf b = render(1.8f, [&](float t) {
        // The glide of the tone carries a vibrato of 1.5%.
        float f = glide(250.f, 1500.f, t, 1.3f) * (1.f + 0.015f * vib.sine(7.f));
        return g.sine(f) * env_arch(t, 1.8f, 0.7f) * 0.5f;
    });
    mix_into(b, whoosh(1.5f, 400.f, 5000.f, 2.f, 21), 0.1f, 0.6f);
    Rng r(22);
    // Ten short, high bells scattered over the second after 0.5 s, so the sound lasts at most 2 s.
    for (int i = 0; i < 10; i++)
        mix_into(b, bell(r.range(2000.f, 5000.f), 0.5f), 0.5f + r.uni() * 1.f, 0.12f);
    add_reverb(b, 0.4f);
    return b;
}

static Buf sfx_portal_loop()
{
    // Frequencies are whole multiples of 0.25 Hz, so 4 s hold whole cycles of everything but the noise.
    Osc o[5];
    Rng r(31);
    Biquad bp;
    Osc lfo;
    Buf b = render(4.6f, [&](float) {
        float l = lfo.sine(0.5f);
        // The noise band sways between 400 and 900 Hz with the 0.5 Hz oscillator, two full swings
        // in a loop of 4 s.
        bp.bp(650.f + 250.f * l, 3.f);
        float v = o[0].sine(110.f) + o[1].sine(110.75f) * 0.8f + o[2].sine(165.f) * 0.5f + o[3].sine(220.5f) * 0.35f +
                  o[4].sine(330.f) * 0.2f;
        return v * 0.3f + bp.run(r.sym()) * 0.5f;
    });
    // The tail is blended in after exactly 4 s, where the tones are back at the same phase; the
    // noise, which has no cycle, is what the blend has to hide.
    make_loop(b, 0.6f);
    return b;
}

static Buf sfx_player_hit()
{
    Osc th;
    Rng r(41);
    Biquad lp;
    lp.lp(1400.f);
    Buf b = render(0.5f, [&](float t) {
        return th.sine(glide(110.f, 45.f, t, 0.15f)) * env_ad(t, 0.002f, 0.09f) +
               lp.run(r.sym()) * env_ad(t, 0.001f, 0.04f) * 0.8f;
    });
    const float fm[3] = {650.f, 1100.f, 2500.f};
    // A short grunt falling from 170 to 105 Hz, shaped below because voice() gives it no envelope.
    Buf grunt = voice(0.28f, [](float t) { return glide(170.f, 105.f, t, 0.25f); }, fm, 0.3f, 42);
    for (size_t i = 0; i < grunt.size(); i++)
        grunt[i] *= env_arch(float(i) / SR, 0.28f, 0.6f);
    // 30 ms late, so the blow is heard before the reaction to it.
    mix_into(b, grunt, 0.03f, 0.45f);
    saturate(b, 1.3f);
    return b;
}

// A falling sine for the skin and a 30 ms noise burst for the stick. The seed changes only the
// noise, so repeated hits aren't identical.
static Buf drum(float d, float f0, float f1, uint64_t seed)
{
    Osc o;
    Rng r(seed);
    Biquad lp;
    lp.lp(900.f);
    return render(d, [&](float t) {
        return o.sine(glide(f0, f1, t, 0.2f)) * env_ad(t, 0.002f, 0.22f) + lp.run(r.sym()) * env_ad(t, 0.001f, 0.03f) * 0.6f;
    });
}

static Buf sfx_start_combat()
{
    Buf b(size_t(frames(1.9f)), 0.f);
    // Three hits 0.28 s apart, the last one lower, longer and loudest; the brass enters together
    // with it.
    mix_into(b, drum(0.6f, 95.f, 55.f, 51), 0.f, 0.8f);
    mix_into(b, drum(0.6f, 95.f, 55.f, 52), 0.28f, 0.7f);
    mix_into(b, drum(1.0f, 80.f, 40.f, 53), 0.56f, 1.f);
    Osc o[6];
    Biquad lp;
    const float stab[3] = {45, 46, 52}; // a minor second and a fifth: tension
    Buf brass = render(1.3f, [&](float t) {
        // The filter opens to 2500 Hz within 40 ms and closes again, which gives the saws a brassy
        // attack.
        lp.lp(300.f + 2200.f * env_ad(t, 0.04f, 0.35f));
        float v = 0;
        for (int k = 0; k < 3; k++)
            v += o[2 * k].saw(midi_hz(stab[k]) * 1.004f) + o[2 * k + 1].saw(midi_hz(stab[k]) * 0.996f);
        return lp.run(v) * env_ad(t, 0.03f, 0.5f) * 0.25f;
    });
    mix_into(b, brass, 0.56f);
    add_reverb(b, 0.35f);
    saturate(b, 1.2f);
    return b;
}

static Buf sfx_end_combat()
{
    Osc o[8];
    Biquad lp;
    lp.lp(1500.f);
    const float chord[4] = {48, 55, 60, 64};
    Buf b = render(2.5f, [&](float t) {
        float v = 0;
        for (int k = 0; k < 4; k++)
            v += o[2 * k].saw(midi_hz(chord[k]) * 1.002f) + o[2 * k + 1].tri(midi_hz(chord[k]) * 0.998f);
        // A slow attack of 0.35 s and a long decay, the opposite of the sharp start of combat.
        float e = t < 0.35f ? t / 0.35f : expf(-(t - 0.35f) / 0.7f);
        return lp.run(v) * e * 0.18f;
    });
    mix_into(b, bell(midi_hz(79), 1.5f, 0.6f), 0.2f, 0.35f);
    mix_into(b, bell(midi_hz(84), 1.6f, 0.6f), 0.5f, 0.35f);
    add_reverb(b, 0.45f);
    return b;
}

static Buf sfx_spell_appears()
{
    Osc s;
    Buf b = render(1.3f, [&](float t) { return s.sine(glide(600.f, 1250.f, t, 1.f)) * env_arch(t, 1.3f) * 0.25f; });
    Rng r(71);
    for (int i = 0; i < 14; i++)
    {
        // The power draws the sparkles towards the beginning: a random 0.25 lands at 0.125 s. The
        // later ones are quieter too, down to 0.08 at 1 s.
        float at = powf(r.uni(), 1.5f) * 1.f;
        mix_into(b, bell(r.range(2000.f, 6000.f), 0.35f), at, 0.2f * (1.f - at * 0.6f));
    }
    add_reverb(b, 0.35f);
    return b;
}

static Buf sfx_spell_loop()
{
    // 440, 660 and 5 Hz all complete whole cycles in the 3 s that remain after looping, so the
    // tones meet themselves in phase.
    Osc a, c, trem;
    Buf b = render(3.5f, [&](float) {
        float tr = 0.75f + 0.25f * trem.sine(5.f);
        return (a.sine(440.f) + c.sine(660.f) * 0.6f) * tr * 0.3f;
    });
    Rng r(81);
    // The last chime starts before 3.1 s and rings for 0.3 s, which keeps it within the 3.5 s
    // buffer.
    for (int i = 0; i < 12; i++)
        mix_into(b, bell(r.range(2500.f, 6000.f), 0.3f), r.uni() * 3.1f, 0.1f);
    b.resize(size_t(frames(3.5f)));
    make_loop(b, 0.5f);
    return b;
}

static Buf sfx_spell_discharge()
{
    Osc o;
    Biquad bp;
    Buf b = render(0.8f, [&](float t) {
        // The pitch falls from 1880 Hz towards 80 Hz, and the band-pass follows an octave above
        // it.
        float f = 1800.f * expf(-t / 0.12f) + 80.f;
        bp.bp(f * 2.f, 2.f);
        return bp.run(o.saw(f)) * env_ad(t, 0.003f, 0.2f) * 2.f;
    });
    mix_into(b, crackle(0.4f, [](float t) { return 400.f * expf(-t / 0.1f); }, 91, 4000.f), 0.f, 0.4f);
    mix_into(b, whoosh(0.6f, 3000.f, 300.f, 1.5f, 92), 0.f, 0.4f);
    add_reverb(b, 0.2f);
    return b;
}

static Buf sfx_pick_up_spell()
{
    Osc a, h;
    Buf b = render(0.4f, [&](float t) {
        // Two notes in one render: pitch and envelope both switch at 90 ms, the envelope starting
        // again from 0, while the oscillators keep their phase.
        float f = t < 0.09f ? midi_hz(88) : midi_hz(95);
        float e = t < 0.09f ? env_ad(t, 0.003f, 0.05f) : env_ad(t - 0.09f, 0.003f, 0.1f);
        return (a.sine(f) + 0.3f * h.sine(f * 2.f)) * e * 0.6f;
    });
    mix_into(b, bell(midi_hz(100), 0.3f), 0.1f, 0.15f);
    add_reverb(b, 0.2f);
    return b;
}

static Buf sfx_generic_cast()
{
    Buf b = whoosh(0.6f, 300.f, 2600.f, 1.5f, 101);
    Osc s, v;
    // The tone rises longer than the whoosh and so carries the end of the sound.
    Buf tone = render(0.8f, [&](float t) {
        return s.sine(glide(400.f, 950.f, t, 0.5f) * (1.f + 0.02f * v.sine(9.f))) * env_arch(t, 0.8f, 0.8f) * 0.4f;
    });
    mix_into(b, tone, 0.f);
    add_reverb(b, 0.25f);
    return b;
}

static Buf sfx_generic_missile()
{
    Rng r(111);
    Biquad bp;
    bp.bp(900.f, 3.f);
    Osc s, wob;
    Buf b = render(3.f, [&](float) {
        return bp.run(r.sym()) * 0.8f + s.sine(300.f * (1.f + 0.04f * wob.sine(6.f))) * 0.3f;
    });
    // The flight has a steady level of its own, so it gets a fade in of 0.15 s here and a long
    // fade out below.
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= std::min(1.f, float(i) / frames(0.15f));
    fade_out_tail(b, 0.6f);
    return b;
}

static Buf sfx_fireball_cast()
{
    Rng r(121);
    Biquad lp;
    Osc th;
    Buf b = render(1.f, [&](float t) {
        // The low-pass opens from 250 to 4000 Hz in 0.45 s, so the flame seems to flare up.
        lp.lp(glide(250.f, 4000.f, t, 0.45f));
        return lp.run(r.sym()) * env_arch(t, 1.f, 0.9f) * 1.2f + th.sine(glide(90.f, 50.f, t, 0.4f)) * env_ad(t, 0.05f, 0.25f) * 0.6f;
    });
    mix_into(b, crackle(0.9f, [](float t) { return 80.f * (1.f - t); }, 122), 0.1f, 0.5f);
    add_reverb(b, 0.2f);
    return b;
}

static Buf sfx_fireball_missile()
{
    // The fire is a steady texture; the ramp and the tail turn it into one flight of 3 s.
    Buf b = fire(3.f, 1.3f, 131);
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= std::min(1.f, float(i) / frames(0.2f));
    fade_out_tail(b, 0.6f);
    return b;
}

static Buf sfx_fireball_hit()
{
    return explosion(1.6f, 0.7f, 141);
}

static Buf sfx_fireball_hit_water()
{
    Rng r(151);
    Biquad hp, bp;
    hp.hp(2500.f);
    bp.bp(800.f, 1.5f);
    Buf b = render(1.4f, [&](float t) {
        return hp.run(r.sym()) * env_ad(t, 0.01f, 0.35f) * 0.9f + bp.run(r.sym()) * env_ad(t, 0.002f, 0.05f);
    });
    // The bubbles draw from their own generator, so changing them leaves the splash noise as it
    // is.
    Rng bub(152);
    for (int i = 0; i < 28; i++)
    {
        float f0 = bub.range(300.f, 800.f), d = bub.range(0.02f, 0.05f);
        Osc o;
        // Each bubble rises from f0 to three times f0 within 20 to 50 ms, the sound of a bubble
        // closing.
        Buf blip = render(d, [&](float t) { return o.sine(f0 * (1.f + 2.f * t / d)) * env_arch(t, d); });
        // Most bubbles come early, and the last starts before 1.1 s, so the effect keeps its 1.4
        // s.
        mix_into(b, blip, powf(bub.uni(), 1.3f) * 1.1f, 0.25f);
    }
    add_reverb(b, 0.15f);
    return b;
}

static Buf sfx_meteor_cast()
{
    Rng r(161);
    Brown br;
    Biquad lp;
    Osc s;
    Buf b = render(1.5f, [&](float t) {
        // Noise and sine rise together over 1.2 s; the whoosh joins at 0.8 s, when they are near
        // their height.
        lp.lp(glide(90.f, 450.f, t, 1.2f));
        return lp.run(br.run(r)) * 4.f * env_arch(t, 1.5f, 0.7f) + s.sine(glide(38.f, 80.f, t, 1.2f)) * env_arch(t, 1.5f) * 0.5f;
    });
    mix_into(b, whoosh(0.7f, 300.f, 2500.f, 1.2f, 162), 0.8f, 0.5f);
    add_reverb(b, 0.3f);
    return b;
}

static Buf sfx_meteor_missile()
{
    Osc w;
    Rng r(171);
    Biquad bp;
    Buf b = render(3.5f, [&](float t) {
        // A whistle falling from 1800 to 450 Hz, with noise in a band around the same pitch,
        // growing from 0.35 to full level as the meteor comes closer.
        float f = glide(1800.f, 450.f, t, 3.2f);
        bp.bp(f, 4.f);
        float grow = 0.35f + 0.65f * t / 3.5f;
        return (w.sine(f) * 0.35f + bp.run(r.sym()) * 0.6f) * grow;
    });
    Buf roar = fire(3.5f, 1.6f, 172);
    // The fire fades in over the whole flight, so it dominates only near the end.
    for (size_t i = 0; i < roar.size(); i++)
        roar[i] *= float(i) / float(roar.size());
    mix_into(b, roar, 0.f, 0.8f);
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= std::min(1.f, float(i) / frames(0.2f));
    // A shorter tail than the other missiles have, so the sound stays strong until shortly before
    // its end.
    fade_out_tail(b, 0.3f);
    return b;
}

static Buf sfx_meteor_hit()
{
    // A full-size explosion, followed from 0.3 s on by thin crackling that outlasts the first
    // blow.
    Buf b = explosion(2.8f, 1.f, 181);
    mix_into(b, crackle(2.f, [](float t) { return 50.f * expf(-t / 0.8f); }, 182, 2000.f), 0.3f, 0.25f);
    return b;
}

static Buf thunder(float d, float crack, uint64_t seed)
{
    Rng r(seed);
    Biquad hp;
    hp.hp(1500.f);
    // Only the first crack, 50 ms long; the layers mixed in below extend the buffer to the full
    // length.
    Buf b = render(0.05f, [&](float t) { return hp.run(r.sym()) * env_ad(t, 0.0005f, 0.012f) * crack; });
    mix_into(b, crackle(0.25f, [](float t) { return 900.f * expf(-t / 0.06f); }, seed + 1, 2500.f), 0.f, 0.6f * crack);
    // The rumble rolls: a few swells of low noise.
    Buf rum = rumble(d, 180.f, seed + 2, 0.2f);
    Rng s(seed + 3);
    // Start times in units of d / 2: for d = 2.4 the second swell begins between 0.36 and 0.72 s.
    // The braces fix the order of the draws, so a seed gives the same roll each time.
    float swell_at[4] = {0.f, s.range(0.3f, 0.6f), s.range(0.7f, 1.1f), s.range(1.2f, 1.6f)};
    for (size_t i = 0; i < rum.size(); i++)
    {
        float t = float(i) / SR, e = 0;
        for (int k = 0; k < 4; k++)
            e += env_ad(t - swell_at[k] * d / 2.f, 0.03f, 0.35f) * (1.f - 0.18f * float(k));
        rum[i] *= e;
    }
    mix_into(b, rum, 0.01f, 1.2f);
    add_reverb(b, 0.4f, 0.86f, 0.5f);
    saturate(b, 1.3f);
    // The fade in is a mere 22 samples, as a longer one would soften the crack.
    edge_fades(b, 0.0005f, 0.1f);
    return b;
}

static Buf sfx_lightning_cast()
{
    Osc o;
    Rng r(191);
    Biquad lp;
    lp.lp(3000.f);
    Buf b = render(0.55f, [&](float t) {
        float gate = r.uni() < 0.4f + 0.5f * t ? 1.f : 0.2f;
        return lp.run(o.saw(60.f) + 0.5f * o.saw(60.f) * r.sym()) * gate * (t / 0.55f) * 0.5f;
    });
    mix_into(b, crackle(0.5f, [](float t) { return 300.f + 600.f * t; }, 192, 3000.f), 0.f, 0.6f);
    // The crackle builds for half a second, then the thunder breaks in and extends the sound to
    // over 1 s.
    mix_into(b, thunder(0.6f, 1.f, 193), 0.5f, 0.9f);
    return b;
}

static Buf sfx_thstorm_cast()
{
    Buf b = rumble(3.2f, 220.f, 201, 0.3f);
    Rng s(202);
    for (size_t i = 0; i < b.size(); i++)
    {
        float t = float(i) / SR;
        // Three overlapping swells at 0, 0.9 and 1.8 s, each softer, make one rolling thunder out
        // of a steady rumble.
        float e = env_ad(t, 0.4f, 0.9f) + 0.8f * env_ad(t - 0.9f, 0.2f, 0.7f) + 0.6f * env_ad(t - 1.8f, 0.2f, 0.6f);
        b[i] *= e;
    }
    mix_into(b, crackle(0.3f, [](float t) { return 300.f * expf(-t / 0.08f); }, 203, 1500.f), 0.02f, 0.25f);
    add_reverb(b, 0.45f, 0.88f, 0.5f);
    edge_fades(b, 0.01f, 0.2f);
    return b;
}

static Buf sfx_thstorm_missile()
{
    Rng r(211), g(212);
    Biquad bp, bp2;
    OnePole gust;
    Buf b = render(3.5f, [&](float t) {
        // One slow random value drives the pitch of both bands and the loudness, so a gust gets
        // higher as it gets stronger.
        float gu = gust.run(g.uni(), 0.0002f);
        bp.bp(300.f + 600.f * gu + 150.f * sinf(t * 1.7f), 2.5f);
        bp2.bp(1800.f + 500.f * gu, 4.f);
        return (bp.run(r.sym()) * 1.2f + bp2.run(r.sym()) * 0.3f) * (0.4f + gu);
    });
    mix_into(b, crackle(3.2f, [](float) { return 12.f; }, 213, 2500.f), 0.1f, 0.4f);
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= std::min(1.f, float(i) / frames(0.3f));
    fade_out_tail(b, 0.5f);
    return b;
}

static Buf sfx_thstorm_lightning()
{
    return thunder(2.4f, 1.2f, 221);
}

static Buf sfx_burn_loop()
{
    // 3.6 s less the overlap of 0.6 s leave a loop of 3 s.
    Buf b = fire(3.6f, 0.8f, 231);
    make_loop(b, 0.6f);
    return b;
}

static Buf sfx_tree_regrows()
{
    Rng r(241);
    Buf b(size_t(frames(1.6f)), 0.f);
    // Creaks: pulse trains through a wooden resonance.
    for (int k = 0; k < 5; k++)
    {
        // Length, resonance and pulse rate are drawn for each creak, so the five sound like
        // different branches.
        float d = r.range(0.15f, 0.28f), res = r.range(260.f, 480.f), rate0 = r.range(25.f, 40.f);
        Biquad bp;
        bp.bp(res, 8.f);
        float ph = 0;
        Buf c = render(d, [&](float t) {
            ph += glide(rate0, rate0 * 2.2f, t, d) / SR;
            float pulse = 0;
            if (ph >= 1.f)
            {
                // Keeps the remainder instead of returning to 0, so the pulses hold the gliding
                // rate on average.
                ph -= 1.f;
                pulse = 1.f;
            }
            return bp.run(pulse * 8.f) * env_arch(t, d, 0.5f);
        });
        mix_into(b, c, 0.05f + 0.2f * float(k) + r.uni() * 0.05f, 0.9f);
    }
    // Leaves unfolding.
    Rng lr(242);
    Biquad hp;
    hp.hp(3000.f);
    OnePole jit;
    // One sample in fifty, on average, pushes the smoothed level up; between these pushes it
    // sinks, which breaks the hiss into rustles.
    Buf leaves = render(0.8f, [&](float t) { return hp.run(lr.sym()) * jit.run(lr.uni() < 0.02f ? 1.f : 0.f, 0.05f) * 4.f * env_arch(t, 0.8f); });
    mix_into(b, leaves, 0.75f, 0.6f);
    Osc s;
    Buf grow = render(1.5f, [&](float t) { return s.sine(glide(180.f, 420.f, t, 1.4f)) * env_arch(t, 1.5f) * 0.15f; });
    mix_into(b, grow, 0.f);
    add_reverb(b, 0.2f);
    return b;
}

static Buf sfx_land_moving()
{
    Rng r(251), g(252);
    Brown br, br2;
    Biquad lp, bp;
    lp.lp(170.f);
    bp.bp(550.f, 2.f);
    OnePole am;
    Buf b = render(4.6f, [&](float) {
        // The grinding band swells and fades at random over the constant low rumble.
        float grind = am.run(g.uni(), 0.001f);
        return lp.run(br.run(r)) * 4.f + bp.run(br2.run(r)) * 2.5f * grind;
    });
    mix_into(b, crackle(4.6f, [](float) { return 9.f; }, 253, 1200.f), 0.f, 0.5f);
    // Pins the length after mixing, so the loop comes out at 4 s.
    b.resize(size_t(frames(4.6f)));
    make_loop(b, 0.6f);
    return b;
}

static Buf sfx_mana_idle()
{
    Buf b(size_t(frames(2.2f)), 0.f);
    // An A major chord; the pad's 880 and 1320 Hz are its root and fifth.
    const float notes[3] = {81, 85, 88};
    for (int i = 0; i < 3; i++)
        mix_into(b, bell(midi_hz(notes[i]), 1.5f, 0.5f), 0.15f * float(i), 0.3f);
    Osc a, c, trem;
    Buf pad = render(2.2f, [&](float t) {
        return (a.sine(880.f) + c.sine(1320.f) * 0.5f) * (0.7f + 0.3f * trem.sine(3.f)) * env_arch(t, 2.2f) * 0.12f;
    });
    mix_into(b, pad, 0.f);
    add_reverb(b, 0.45f);
    return b;
}

static Buf sfx_wyvern_spawn()
{
    const float fm[3] = {520.f, 950.f, 2400.f};
    // The two glides meet at 145 Hz, so the roar rises for half a second and then sinks without a
    // step.
    Buf b = voice(1.7f, [](float t) { return t < 0.5f ? glide(85.f, 145.f, t, 0.5f) : glide(145.f, 75.f, t - 0.5f, 1.2f); }, fm, 0.6f, 261);
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= env_arch(float(i) / SR, 1.7f, 0.5f);
    mix_into(b, rumble(1.7f, 150.f, 262), 0.f, 0.3f);
    // The rumble is already mixed in, so roar and rumble distort together into one voice.
    saturate(b, 2.2f);
    add_reverb(b, 0.35f);
    return b;
}

static Buf sfx_wyvern_idle()
{
    Buf b(size_t(frames(1.4f)), 0.f);
    for (int k = 0; k < 4; k++)
    {
        // Each flap has its own seed, 271 to 274, and the growl below takes 275, so no two share
        // their noise.
        Rng r(271 + uint64_t(k));
        Biquad lp;
        lp.lp(500.f);
        Osc th;
        Buf flap = render(0.25f, [&](float t) {
            return lp.run(r.sym()) * env_ad(t, 0.02f, 0.06f) * 2.5f + th.sine(glide(70.f, 45.f, t, 0.1f)) * env_ad(t, 0.01f, 0.05f) * 0.5f;
        });
        // Flaps 0.3 s apart, each a little weaker, from 1 down to 0.7.
        mix_into(b, flap, 0.05f + 0.3f * float(k), 1.f - 0.1f * float(k));
    }
    const float fm[3] = {400.f, 800.f, 2000.f};
    Buf growl = voice(0.8f, [](float) { return 70.f; }, fm, 0.8f, 275);
    for (size_t i = 0; i < growl.size(); i++)
        growl[i] *= env_arch(float(i) / SR, 0.8f) * 0.2f;
    mix_into(b, growl, 0.5f);
    add_reverb(b, 0.15f);
    return b;
}

static Buf sfx_wyvern_attack()
{
    // The carrier jumps up to 2200 Hz in a quarter of a second and then falls; the modulator at
    // 1.5 times it and a fast vibrato make it a screech.
    Buf b = fm_tone(1.f, [](float t) { return t < 0.25f ? glide(1300.f, 2200.f, t, 0.25f) : glide(2200.f, 1150.f, t - 0.25f, 0.7f); },
                    1.5f, 3.f, [](float t) { return env_arch(t, 1.f, 0.4f); }, 13.f, 0.03f);
    Rng r(281);
    Biquad hp;
    hp.hp(3000.f);
    // A layer of high noise as breath, added before the saturation so that it merges with the
    // screech.
    for (size_t i = 0; i < b.size(); i++)
        b[i] += hp.run(r.sym()) * 0.25f * env_arch(float(i) / SR, 1.f, 0.5f);
    saturate(b, 2.f);
    add_reverb(b, 0.25f);
    return b;
}

static Buf sfx_wyvern_hit()
{
    // The ratio of 1.41 puts the overtones off the harmonic series, which sounds harsher than the
    // 1.5 of the attack.
    Buf b = fm_tone(0.7f, [](float t) { return glide(2100.f, 850.f, t, 0.6f); }, 1.41f, 2.5f,
                    [](float t) { return env_ad(t, 0.01f, 0.2f); }, 18.f, 0.05f);
    mix_into(b, drum(0.3f, 120.f, 60.f, 291), 0.f, 0.6f);
    saturate(b, 1.8f);
    add_reverb(b, 0.2f);
    return b;
}

static Buf sfx_caterpillar_spawn()
{
    Rng r(301);
    Biquad lp;
    Osc lfo, w;
    Buf b = render(1.2f, [&](float t) {
        float l = lfo.sine(8.f);
        // One 8 Hz oscillator moves both the resonant filter, from 150 to 1150 Hz, and the pitch
        // of the tone, so noise and tone wobble together.
        lp.lp(650.f + 500.f * l, 4.f);
        return lp.run(r.sym()) * 0.9f * env_arch(t, 1.2f, 0.6f) + w.sine(90.f * (1.f + 0.25f * l)) * env_arch(t, 1.2f) * 0.45f;
    });
    Rng p(302);
    for (int i = 0; i < 6; i++)
    {
        Osc o;
        float f0 = p.range(180.f, 320.f);
        // Little bubbles whose pitch triples in 50 ms.
        Buf pop = render(0.05f, [&](float t) { return o.sine(glide(f0, f0 * 3.f, t, 0.05f)) * env_arch(t, 0.05f); });
        mix_into(b, pop, p.range(0.1f, 1.f), 0.5f);
    }
    add_reverb(b, 0.15f);
    return b;
}

static Buf clicks(float d, float rate, uint64_t seed, float tone0, float tone1)
{
    Rng r(seed);
    Buf b(size_t(frames(d)), 0.f);
    // Steps of 0.7 to 1.3 times the mean distance: a rate of 38 gives about 26 ms between clicks,
    // uneven enough not to buzz. The margins keep clicks from starting at the edges.
    for (float t = 0.01f; t < d - 0.01f; t += (1.f / rate) * r.range(0.7f, 1.3f))
    {
        Biquad bp;
        bp.bp(r.range(tone0, tone1), 6.f);
        // Each click gets a generator seeded from the main one, so its noise differs from that of
        // its neighbours.
        Rng n(r.next());
        Buf c = render(0.016f, [&](float u) { return bp.run(n.sym()) * env_ad(u, 0.0003f, 0.004f) * 4.f; });
        mix_into(b, c, t, r.range(0.5f, 1.f));
    }
    return b;
}

static Buf sfx_caterpillar_idle()
{
    // Bursts of mandible clicks over a faint insect buzz.
    Buf b(size_t(frames(1.2f)), 0.f);
    mix_into(b, clicks(0.3f, 38.f, 311, 2800.f, 4500.f), 0.02f);
    mix_into(b, clicks(0.25f, 42.f, 312, 3000.f, 4800.f), 0.42f, 0.8f);
    mix_into(b, clicks(0.35f, 36.f, 313, 2600.f, 4400.f), 0.78f, 0.9f);
    Osc buzz, am;
    Biquad bp;
    bp.bp(1800.f, 3.f);
    Buf under = render(1.15f, [&](float t) { return bp.run(buzz.saw(140.f)) * (0.6f + 0.4f * am.sine(9.f)) * env_arch(t, 1.15f) * 0.4f; });
    mix_into(b, under, 0.02f);
    // Brought to a known peak first, so the saturation bites equally hard however the clicks
    // happen to add up.
    normalize(b, 1.f);
    saturate(b, 3.f); // clicks are all peak: round them off so the chitter carries
    add_reverb(b, 0.1f);
    return b;
}

static Buf sfx_caterpillar_attack()
{
    Rng r(321);
    Biquad bp, hp;
    bp.bp(2000.f, 3.f);
    hp.hp(4000.f);
    Buf b = render(0.6f, [&](float t) {
        // Two snaps 80 ms apart, like jaws closing twice; the hiss in the next line begins with
        // the second.
        float snap = bp.run(r.sym()) * (env_ad(t, 0.0005f, 0.006f) + env_ad(t - 0.08f, 0.0005f, 0.008f)) * 5.f;
        return snap + hp.run(r.sym()) * env_ad(t - 0.08f, 0.01f, 0.15f) * 0.5f;
    });
    saturate(b, 1.5f);
    add_reverb(b, 0.1f);
    return b;
}

static Buf sfx_caterpillar_hit()
{
    Rng r(331);
    Biquad lp, bp;
    Buf b = render(0.6f, [&](float t) {
        lp.lp(glide(900.f, 200.f, t, 0.4f));
        bp.bp(glide(420.f, 140.f, t, 0.35f), 5.f);
        // One noise value feeds both filters, so the dull thud and the squelch move as one sound.
        float n = r.sym();
        return (lp.run(n) * 0.9f + bp.run(n) * 2.f) * env_ad(t, 0.005f, 0.15f);
    });
    mix_into(b, drum(0.25f, 100.f, 50.f, 332), 0.f, 0.5f);
    return b;
}

static Buf sfx_bird_idle()
{
    Buf b(size_t(frames(1.2f)), 0.f);
    Rng r(341);
    float at = 0.02f;
    for (int k = 0; k < 4; k++)
    {
        float d = r.range(0.06f, 0.11f), base = r.range(3000.f, 3600.f);
        Osc o, tr;
        Buf chirp = render(d, [&](float t) {
            // Up by 35% in the first 40% of the chirp, then down to 0.9 of the base; the halves
            // meet at the same pitch.
            float f = t < d * 0.4f ? glide(base, base * 1.35f, t, d * 0.4f) : glide(base * 1.35f, base * 0.9f, t - d * 0.4f, d * 0.6f);
            return o.sine(f * (1.f + 0.03f * tr.sine(60.f))) * env_arch(t, d, 0.7f);
        });
        mix_into(b, chirp, at, 0.7f);
        // The next chirp starts after this one and a short gap; the longer gap after the second
        // splits the four into two pairs.
        at += d + (k == 1 ? 0.3f : r.range(0.05f, 0.12f));
    }
    add_reverb(b, 0.15f);
    return b;
}

static Buf sfx_bird_hit()
{
    const float fm[3] = {1500.f, 2600.f, 3800.f};
    // The formants lie far above those of the other creatures, which makes the same voice sound
    // small.
    Buf b = voice(0.4f, [](float t) { return glide(1100.f, 650.f, t, 0.35f); }, fm, 0.4f, 351);
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= env_ad(float(i) / SR, 0.005f, 0.1f);
    saturate(b, 2.f);
    add_reverb(b, 0.15f);
    return b;
}

static Buf sfx_volcano_explosion()
{
    Buf b = explosion(3.8f, 1.35f, 361);
    Osc o;
    // A sine sinking from 50 to 25 Hz adds weight below the explosion's own thump; the second
    // saturation binds the two.
    Buf low = render(2.f, [&](float t) { return o.sine(glide(50.f, 25.f, t, 1.5f)) * env_ad(t, 0.005f, 0.6f); });
    mix_into(b, low, 0.f, 0.5f);
    saturate(b, 1.3f);
    return b;
}

static Buf sfx_volcano_eruption()
{
    Buf b = rumble(4.5f, 260.f, 371, 0.4f);
    mix_into(b, fire(4.5f, 1.5f, 372), 0.f, 0.6f);
    for (size_t i = 0; i < b.size(); i++)
        b[i] *= env_arch(float(i) / SR, 4.5f, 0.5f);
    // The bursts come on top of the arch after it has been applied, so they keep their punch. The
    // last ends at about 4.1 s, within the eruption.
    const float bursts[3] = {0.f, 1.2f, 2.6f};
    for (int k = 0; k < 3; k++)
        mix_into(b, explosion(1.5f, 0.8f, 373 + uint64_t(k)), bursts[k], 0.55f);
    b.resize(size_t(frames(4.5f)));
    fade_out_tail(b, 0.5f);
    return b;
}

static Buf sfx_universe_map()
{
    Rng r(381);
    Biquad hp;
    hp.hp(2000.f);
    OnePole jit;
    // Rare random pushes through the smoother give the noise a rustling level, much like the
    // leaves of the growing tree.
    Buf b = render(0.5f, [&](float t) { return hp.run(r.sym()) * jit.run(r.uni() < 0.01f ? 1.f : 0.1f, 0.03f) * 2.f * env_arch(t, 0.5f); });
    mix_into(b, whoosh(0.6f, 500.f, 2500.f, 1.f, 382), 0.1f, 0.5f);
    const float notes[3] = {74, 78, 81};
    for (int i = 0; i < 3; i++)
        mix_into(b, bell(midi_hz(notes[i]), 1.f, 0.5f), 0.3f + 0.07f * float(i), 0.3f);
    add_reverb(b, 0.35f);
    return b;
}

struct Effect
{
    // Also the name of the file, without folder and extension.
    const char *name;
    // Makes the raw sound; main() fades it, unless it loops, and brings it to its peak.
    Buf (*make)();
    float peak; // the level it is written at
    bool loop;  // already seamless; no fades at the ends
};

// The loop flag must be set for the effects that end with make_loop(), as the fades would
// otherwise cut a gap into each repetition. The peaks set how loud the effects are against each
// other. A new effect needs only its function and a line here.
static const Effect effects[] = {
    {"use_portal", sfx_use_portal, 0.7f, false},
    {"enter_world", sfx_enter_world, 0.7f, false},
    {"portal_appears", sfx_portal_appears, 0.7f, false},
    {"portal_loop", sfx_portal_loop, 0.5f, true},
    {"player_hit", sfx_player_hit, 0.8f, false},
    {"start_combat", sfx_start_combat, 0.75f, false},
    {"end_combat", sfx_end_combat, 0.6f, false},
    {"spell_appears", sfx_spell_appears, 0.6f, false},
    {"spell_loop", sfx_spell_loop, 0.4f, true},
    {"spell_discharge", sfx_spell_discharge, 0.75f, false},
    {"pick_up_spell", sfx_pick_up_spell, 0.6f, false},
    {"generic_cast", sfx_generic_cast, 0.7f, false},
    {"generic_missile", sfx_generic_missile, 0.6f, false},
    {"fireball_cast", sfx_fireball_cast, 0.75f, false},
    {"fireball_missile", sfx_fireball_missile, 0.65f, false},
    {"fireball_hit", sfx_fireball_hit, 0.85f, false},
    {"fireball_hit_water", sfx_fireball_hit_water, 0.7f, false},
    {"meteor_cast", sfx_meteor_cast, 0.75f, false},
    {"meteor_missile", sfx_meteor_missile, 0.7f, false},
    {"meteor_hit", sfx_meteor_hit, 0.9f, false},
    {"lightning_cast", sfx_lightning_cast, 0.8f, false},
    {"thstorm_cast", sfx_thstorm_cast, 0.7f, false},
    {"thstorm_missile", sfx_thstorm_missile, 0.6f, false},
    {"thstorm_lightning", sfx_thstorm_lightning, 0.9f, false},
    {"burn_loop", sfx_burn_loop, 0.5f, true},
    {"tree_regrows", sfx_tree_regrows, 0.6f, false},
    {"land_moving", sfx_land_moving, 0.6f, true},
    {"mana_idle", sfx_mana_idle, 0.45f, false},
    {"wyvern_spawn", sfx_wyvern_spawn, 0.8f, false},
    {"wyvern_idle", sfx_wyvern_idle, 0.55f, false},
    {"wyvern_attack", sfx_wyvern_attack, 0.75f, false},
    {"wyvern_hit", sfx_wyvern_hit, 0.75f, false},
    {"caterpillar_spawn", sfx_caterpillar_spawn, 0.65f, false},
    {"caterpillar_idle", sfx_caterpillar_idle, 0.7f, false},
    {"caterpillar_attack", sfx_caterpillar_attack, 0.7f, false},
    {"caterpillar_hit", sfx_caterpillar_hit, 0.7f, false},
    {"bird_idle", sfx_bird_idle, 0.5f, false},
    {"bird_hit", sfx_bird_hit, 0.65f, false},
    {"volcano_explosion", sfx_volcano_explosion, 0.9f, false},
    {"volcano_eruption", sfx_volcano_eruption, 0.8f, false},
    {"universe_map", sfx_universe_map, 0.6f, false},
};

/*
==============================================================================
MUSIC

Three calm pieces that follow one another: pads, a plucked arpeggio, a bell melody over a bass line and soft
drums, each fading in and out so one chains into the next.
==============================================================================
*/

struct Song
{
    // Also the name of the file, without folder and extension.
    const char *name;
    float bpm;
    int root;                  // MIDI note of the key
    std::vector<std::vector<int>> chords; // semitones above the root, cycled one per bar
    // Drums and melody play from the fifth bar up to the last three, so a song of seven bars or
    // fewer would have none.
    int bars;
    // Drives the melody and, multiplied by 100, the shaker noise.
    uint64_t seed;
};

struct Stereo
{
    Buf l, r;
    explicit Stereo(size_t n) : l(n, 0.f), r(n, 0.f) {}
    // Unlike mix_into(), this cuts off what goes past the end, so the length of the song stays as
    // planned. pan runs from -1, left, to 1, right; the squares of both gains add up to gain
    // squared, so a sound is equally loud anywhere: -0.4 gives 0.84 on the left and 0.55 on the
    // right.
    void add(const Buf &m, float at, float gain, float pan)
    {
        size_t o = size_t(std::max(0, frames(at)));
        float gl = gain * sqrtf(0.5f * (1.f - pan)), gr = gain * sqrtf(0.5f * (1.f + pan));
        for (size_t i = 0; i < m.size() && o + i < l.size(); i++)
        {
            l[o + i] += m[i] * gl;
            r[o + i] += m[i] * gr;
        }
    }
};

static Buf pluck(float freq, float d)
{
    Osc o;
    Biquad lp;
    int i = 0;
    return render(d, [&](float t) {
        // The cutoff is renewed every 32 samples, about 0.7 ms, which is fine enough for the sweep
        // and spares most of the work. The first sample is among them, so the filter is set before
        // it runs.
        if ((i++ & 31) == 0)
            lp.lp(300.f + 3500.f * expf(-t / 0.12f), 1.2f);
        return lp.run(o.saw(freq)) * env_ad(t, 0.003f, 0.35f);
    });
}

static Buf pad_note(float freq, float d)
{
    Osc a, b, c;
    Biquad lp;
    lp.lp(1100.f);
    // 0.8 s longer than the bar: the release overlaps the attack of the next chord, so the harmony
    // changes without a hole.
    return render(d + 0.8f, [&](float t) {
        float e = t < 0.6f ? t / 0.6f : (t < d ? 1.f : expf(-(t - d) / 0.3f));
        // Two detuned saws and a triangle an octave lower.
        return lp.run(a.saw(freq * 1.004f) + b.saw(freq * 0.996f) + c.tri(freq * 0.5f)) * e;
    });
}

static Buf bass_note(float freq, float d)
{
    Osc a, b;
    Biquad lp;
    lp.lp(400.f);
    // The sine carries the note; the muffled saw adds overtones that small speakers can play.
    return render(d, [&](float t) { return (a.sine(freq) + 0.3f * lp.run(b.saw(freq))) * env_ad(t, 0.01f, d * 0.6f); });
}

static Buf kick()
{
    Osc o;
    // A sine dropping from 110 to 42 Hz. There is no noise in it, so one copy serves the whole
    // song.
    return render(0.4f, [&](float t) { return o.sine(glide(110.f, 42.f, t, 0.12f)) * env_ad(t, 0.002f, 0.12f); });
}

static Buf shaker(uint64_t seed)
{
    Rng r(seed);
    Biquad hp;
    hp.hp(6000.f);
    return render(0.08f, [&](float t) { return hp.run(r.sym()) * env_ad(t, 0.008f, 0.02f); });
}

// Lays all notes into a stereo buffer of fixed length, then adds the room, the fades and the
// level, in that order. The results replace the contents of left and right, which come out equally
// long.
static void make_song(const Song &s, Buf &left, Buf &right)
{
    const float beat = 60.f / s.bpm, bar = 4.f * beat;
    // Three seconds more than the bars, for the last notes and the room to ring out. "embers" has
    // bars of 2.5 s, so its 26 bars make 65 + 3 = 68 s.
    const float length = bar * float(s.bars) + 3.f;
    Stereo out(size_t(frames(length)));
    Rng r(s.seed);
    Buf k = kick();
    // No melody note is 0, so the first choice is free.
    int last_melody = 0;
    for (int b = 0; b < s.bars; b++)
    {
        const std::vector<int> &ch = s.chords[size_t(b) % s.chords.size()];
        const float t0 = bar * float(b);
        // Sections: bars 0-3 pads and arpeggio, then everything, the last 3 bars thin out again.
        const bool full = b >= 4 && b < s.bars - 3;
        // Pads lie an octave below the chord and are spread left and right in turn.
        for (size_t n = 0; n < ch.size(); n++)
            out.add(pad_note(midi_hz(float(s.root + ch[n] - 12)), bar), t0, 0.05f, n % 2 ? 0.4f : -0.4f);
        for (int e = 0; e < 8; e++)
        {
            // Eight notes per bar that run through the chord, the second half an octave higher:
            // {0, 3, 7} becomes 0, 3, 7, 0, 15, 19, 12, 15.
            int note = s.root + ch[size_t(e) % ch.size()] + (e >= 4 ? 12 : 0);
            out.add(pluck(midi_hz(float(note)), beat * 1.5f), t0 + beat * 0.5f * float(e), 0.07f, e % 2 ? 0.5f : -0.5f);
        }
        // The bass enters in the third bar, on beats one and three, two octaves below the root of
        // the chord.
        if (b >= 2)
            for (int q = 0; q < 4; q += 2)
                out.add(bass_note(midi_hz(float(s.root + ch[0] - 24)), beat * 1.8f), t0 + beat * float(q), 0.22f, 0.f);
        if (full)
        {
            for (int q = 0; q < 4; q += 2)
                out.add(k, t0 + beat * float(q), 0.35f, 0.f);
            // Eighth notes with the off-beats louder. The seed changes with bar and position, so
            // the shaker doesn't repeat one sample of noise.
            for (int e = 0; e < 8; e++)
                out.add(shaker(s.seed * 100 + uint64_t(b * 8 + e)), t0 + beat * 0.5f * float(e), e % 2 ? 0.05f : 0.03f, 0.3f);
            // The melody walks the chord tones an octave up, a note each beat or two.
            for (float q = 0; q < 4.f;)
            {
                size_t idx = r.next() % ch.size();
                // The tones of a chord are all different, so the next one can't be the same note
                // again. last_melody outlives the bar, so the rule holds across bar lines.
                if (s.root + 12 + ch[idx] == last_melody)
                    idx = (idx + 1) % ch.size(); // no note twice in a row
                int note = s.root + 12 + ch[idx];
                last_melody = note;
                // A two-beat note on the last beat rings into the next bar; the loop ends there,
                // and the next bar starts its own melody on beat one.
                float len = r.uni() < 0.6f ? 1.f : 2.f;
                out.add(bell(midi_hz(float(note)), beat * len * 1.6f, 0.55f), t0 + beat * q, 0.18f, r.sym() * 0.3f);
                q += len;
            }
        }
    }
    // A room for all of it, wider than it is deep.
    Reverb rl(0.86f, 0.35f), rr(0.86f, 0.35f, 23);
    // Both reverbs get the same mono sum, taken before either channel is changed. The second has
    // delays 23 samples longer, so its echoes differ, and that difference is what sounds wide.
    for (size_t i = 0; i < out.l.size(); i++)
    {
        float m = (out.l[i] + out.r[i]) * 0.5f;
        out.l[i] += rl.run(m) * 0.35f;
        out.r[i] += rr.run(m) * 0.35f;
    }
    // In over the first bar, out over the last two.
    const size_t in = size_t(frames(bar)), fade = size_t(frames(bar * 2.f + 3.f));
    // The gains of both fades are multiplied. The fade out covers the last two bars and the extra
    // 3 s, and its power of 1.5 brings the level halfway down to 0.35.
    for (size_t i = 0; i < out.l.size(); i++)
    {
        float g = 1.f;
        if (i < in)
            g = float(i) / float(in);
        size_t from_end = out.l.size() - 1 - i;
        if (from_end < fade)
            g *= powf(float(from_end) / float(fade), 1.5f);
        out.l[i] *= g;
        out.r[i] *= g;
    }
    // One peak for both channels, so scaling to 0.7 keeps the balance between left and right.
    float m = 0;
    for (size_t i = 0; i < out.l.size(); i++)
        m = std::max({m, fabsf(out.l[i]), fabsf(out.r[i])});
    for (size_t i = 0; i < out.l.size(); i++)
    {
        out.l[i] *= 0.7f / m;
        out.r[i] *= 0.7f / m;
    }
    // Hands the buffers over without copying them.
    left.swap(out.l);
    right.swap(out.r);
}

// Offsets may be negative: -4 on the root 57 is 53, an F. Two songs have four-note chords as well,
// or one of them at least, which the loops allow for by using each chord's own size.
static const Song songs[] = {
    {"glimmer", 84.f, 57, {{0, 3, 7}, {-4, 0, 3}, {3, 7, 10}, {-2, 2, 5}}, 22, 1001},    // A minor: Am F C G
    {"deeps", 72.f, 50, {{0, 3, 7, 10}, {5, 9, 12}, {3, 7, 10}, {-2, 2, 5, 9}}, 19, 1002}, // D dorian
    {"embers", 96.f, 52, {{0, 3, 7}, {-4, 0, 3}, {-5, -1, 2}, {-2, 2, 5}}, 26, 1003},     // E minor: Em C G D
};

/*
==============================================================================
OUTPUT
==============================================================================
*/

static bool write_file(const std::string &path, int format, int chans, const std::vector<float> &interleaved,
                       float quality)
{
    // The process id keeps builds that run at once apart. The temporary file lies in the target's
    // folder, so the rename stays within one file system and replaces the old file in one step.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = SR;
    info.channels = chans;
    info.format = format;
    SNDFILE *f = sf_open(tmp.c_str(), SFM_WRITE, &info);
    if (!f)
    {
        fprintf(stderr, "soundgen: can't write '%s': %s\n", tmp.c_str(), sf_strerror(nullptr));
        return false;
    }
    // A negative quality means the format has no such setting, as with WAV.
    if (quality >= 0.f)
    {
        double q = quality;
        sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof(q));
    }
    // In pieces: the Vorbis encoder takes its working space for a write from the stack.
    const sf_count_t n = sf_count_t(interleaved.size() / size_t(chans));
    bool ok = true;
    for (sf_count_t at = 0; at < n && ok; at += 4096)
    {
        sf_count_t k = std::min<sf_count_t>(4096, n - at);
        // The offset into the data is in samples, hence the multiplication by the channels. A
        // short write ends the loop.
        ok = sf_writef_float(f, interleaved.data() + size_t(at) * size_t(chans), k) == k;
    }
    // Closing comes first in the expression, so the file is closed after a failed write too. It
    // also flushes the encoder, so its result counts.
    ok = sf_close(f) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
    {
        // Whatever step failed, the temporary file is removed and an older file at the path stays
        // as it was.
        fprintf(stderr, "soundgen: can't write '%s'\n", path.c_str());
        unlink(tmp.c_str());
    }
    return ok;
}

// Makes one level only, so the parent of the output folder must exist. A folder that is already
// there counts as success.
static bool make_dir(const std::string &p)
{
    return mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: soundgen <output folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    // The output folder comes first, as the other two are made inside it.
    if (!make_dir(out) || !make_dir(out + "/sfx") || !make_dir(out + "/music"))
    {
        fprintf(stderr, "soundgen: can't create the folders under '%s'\n", out.c_str());
        return 1;
    }
    // Each effect and each song is independent: make them side by side.
    const int n_fx = int(sizeof(effects) / sizeof(effects[0])), n_songs = int(sizeof(songs) / sizeof(songs[0]));
    // One result per file, effects first and songs after them. Elements of type char are separate
    // objects that threads can write at once, while vector<bool> would pack several into one byte.
    std::vector<char> ok(size_t(n_fx + n_songs), 0);
    std::vector<std::thread> workers;
    // One thread per song. i is captured by value because the loop moves on while the thread runs;
    // what is captured by reference lives until the join below.
    for (int i = 0; i < n_songs; i++)
        workers.emplace_back([&, i] {
            const Song &s = songs[i];
            Buf l, r;
            make_song(s, l, r);
            std::vector<float> st(l.size() * 2);
            // The channels are interleaved, left first, as the file writer expects.
            for (size_t k = 0; k < l.size(); k++)
                st[2 * k] = l[k], st[2 * k + 1] = r[k];
            ok[size_t(n_fx + i)] = write_file(out + "/music/" + s.name + ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, st, 0.4f);
        });
    // The effects are short, so a single thread makes them one after the other.
    workers.emplace_back([&] {
        for (int i = 0; i < n_fx; i++)
        {
            const Effect &e = effects[i];
            Buf b = e.make();
            // The fades come before the normalising, so the peak that is written is the one in the
            // table even if the loudest sample lay within a fade.
            if (!e.loop)
                edge_fades(b);
            normalize(b, e.peak);
            ok[size_t(i)] = write_file(out + "/sfx/" + e.name + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, b, -1.f);
        }
    });
    // The results may be read only once all threads have ended.
    for (std::thread &t : workers)
        t.join();
    // One failed file makes the whole run fail, though the others have been written.
    for (char k : ok)
        if (!k)
            return 1;
    return 0;
}
