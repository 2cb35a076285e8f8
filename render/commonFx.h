// The common effects: camera-facing particles in two stores, ribbon trails and lightning bolts, simulated in
// update ticks one step ahead and drawn interpolated into an effects buffer that is composited over the scene.
#pragma once

#include <cstdint>

#include "cont/dynArray.h"
#include "misc/ramps.h"
#include "misc/vecmath.h"
#include "render/sceneView.h"

struct Texture;

/* ---------------- the frame's view ---------------- */

// The effects read the frame's camera from render/sceneView.h; the object shadows also the sun's direction,
// which the scene pipeline sets each frame before the shadow pass.
extern vec4f fx_sun_dir;

// The scene image's global (registered by the scene pipeline): the effects are composited over it.
extern Texture **fx_scene_image;

// One step of an update tick, and the wrap of an offset on the torus into (-128, 128].
constexpr float FX_STEP = 0.05f;
float fx_wrap_delta(float d);
// The offset moving p's x and z by whole multiples of 256 so that p - centre lies in (-128, 128].
vec4f fx_wrap_offset(vec4f p, vec4f centre);

/* ---------------- particles ---------------- */

struct Particle
{
    vec4f pos;
    vec4f vel; // w: drag
    vec4f accel;
    vec4f prevPos;
    float life; // <= 0: a free record
    union
    {
        float age;       // negative while it waits for its delay
        int32_t nextFree; // of a free record: the next free record, -1 at the end
    };
    float size;
    uint32_t color;
    float centreU, centreV, halfMap;
    float startRoll, rollScale;
    const ColorRamp *colorAnim;
    const FloatRamp *sizeAnim;
    const FloatRamp *rollAnim;
};

// The instance record of one particle (stream 1 of the particle declaration).
struct ParticleInstance
{
    float x, y, z;
    float size, roll;
    uint32_t color;
    float u, v, du, dv;
};
static_assert(sizeof(ParticleInstance) == 40);

struct ParticleArray
{
    DynArray<Particle> parts;
    int firstFree = -1;

    // Refuses a particle whose life is not above 0 (it could never die, so its record would stay taken).
    void add(vec4f pos, vec4f vel, vec4f accel, float life, float delay, float size, D3dColor color, float mapU,
             float mapV, float mapSize, float startRoll, float rollScale, const ColorRamp *colorAnim,
             const FloatRamp *sizeAnim, const FloatRamp *rollAnim);
    void update(float dt);
    // Instances into common_vb_writer, which must be writing.
    void render(float t, float f);
    // Empty, with room for at least min_capacity records.
    void reset(int min_capacity);
    int alive() const;

    // The instance of one live record for a frame at t seconds after the update point (f = t / step), seen from
    // cam; false when it is not shown in that frame.
    static bool instance(const Particle &p, float t, float f, vec4f cam, ParticleInstance &out);
    static void step(Particle &p, float d);
};

extern ParticleArray blend_particles;
extern ParticleArray glow_particles;

void add_blend_particle(vec4f pos, vec4f vel, vec4f accel, float life, float delay, float size, D3dColor color,
                        float mapU, float mapV, float mapSize, float startRoll, float rollScale,
                        const ColorRamp *colorAnim, const FloatRamp *sizeAnim, const FloatRamp *rollAnim);
void add_glow_particle(vec4f pos, vec4f vel, vec4f accel, float life, float delay, float size, D3dColor color,
                       float mapU, float mapV, float mapSize, float startRoll, float rollScale,
                       const ColorRamp *colorAnim, const FloatRamp *sizeAnim, const FloatRamp *rollAnim);

/* ---------------- trails ---------------- */

enum
{
    MAX_TRAILS = 4000,
    TRAIL_POINTS = 16,
};

// The ribbon vertex of trails and lightning.
struct RibbonVertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(RibbonVertex) == 24);

struct TrailFx
{
    struct Point
    {
        vec4f pos, prevPos, side, vel;
        uint32_t color;
    };
    Point points[TRAIL_POINTS];
    int count; // 0: not alive
    int head;
    int nextFree;
    float width;
    uint32_t color;
    bool stopping;
    // Taken from the free list and not yet given back: only an allocated trail takes points, colours, stops
    // and kills, so a stale index can neither revive a free trail nor free one twice.
    bool allocated;

    bool isAlive() const { return count > 0; }
    void addPoint(vec4f pos, vec4f vel, vec4f side);
    // True when a stopping trail lost its last point in this update.
    bool update(float dt);
    void render(float f);
    // The vertices of the frame (6 per point) from cam with the camera axes right and up; returns their number.
    int writeVertices(float f, vec4f cam, vec4f right, vec4f up, RibbonVertex *out) const;
};

extern TrailFx trail_pool[MAX_TRAILS];
extern int trail_free_head;

int add_trail_fx(vec4f pos, vec4f vel, vec4f side, float width, D3dColor color);
void add_trail_point(int trail, vec4f pos, vec4f vel, vec4f side);
void set_trail_color(int trail, D3dColor color);
void stop_trail_fx(int trail);
void kill_trail_fx(int trail);
void reset_trails();
void update_trails(float dt);
void render_trails(float f);

/* ---------------- lightning ---------------- */

struct LightningPoint
{
    vec4f pos;
    uint32_t color;
    float u;
};

// The points live on the shared heap; the bolt array moves bolts as bytes and frees their points on removal.
struct LightningBolt
{
    LightningPoint *points;
    int count;
    float age;
    float lifetime;
    float width;
};

extern DynArray<LightningBolt> lightning_bolts;

// The fractal noise the bolts are displaced by: the world layer's fractal_noise1_n, registered at start-up.
extern float (*lightning_noise)(int octaves, const FloatRamp *shape, float x, float gain);

void add_lightning_fx(vec4f from, vec4f to, vec4f dir, float width, float wavelength, float jitter, float lifetime,
                      D3dColor color, int count);
void update_lightning_fx(float dt);
void render_lightning_fx(float t);
void reset_lightning_fx();
// Also gives the bolt array's memory back.
void close_lightning_fx();
// The segment brightness of point i of n at life fraction f.
float lightning_brightness(float f, int i, int n);
// The vertices of one bolt (6 per segment) from cam; returns their number.
int write_lightning_bolt(const LightningBolt &b, float t, vec4f cam, RibbonVertex *out);

/* ---------------- the drivers ---------------- */

// True when the effects draw into the one floating-point texture; false: into the two scene colour textures.
extern bool fx_single_rt;
// Developer switch: draw effects through the two-target path even when the floating-point texture exists.
extern bool fx_force_two_targets;

void init_common_fx();
void close_common_fx();
void update_common_fx(float dt);
void render_common_fx(float t, float f);
void reset_common_fx();
// Only the two particle stores (an effects-script reload: trails and bolts belong to live objects).
void reset_particles();
