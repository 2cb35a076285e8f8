// The common effects' particles and the drivers of every effect: start, reset, the update tick and the frame
// pass into the effects buffer with its composition over the scene.
#include "render/commonFx.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "platform/debug.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/d3d_vbuf.h"
#include "render/dynVBWriter.h"
#include "render/postfx.h"
#include "render/texture.h"

// Keeps two stores of particles, moves them once per tick and draws them between ticks by
// interpolation. Adding a particle fills a free slot, the update ages and steps it, and rendering
// writes one instance for each visible particle into the shared dynamic vertex buffer.
// init_common_fx has to run before render_common_fx draws anything, and that pass also needs a
// scene image set from outside. A frame gathers particles, trails and lightning in one or two
// effects targets, then blends the result over the scene image.
Texture **fx_scene_image;
vec4f fx_sun_dir = vec4f(0, 1, 0, 0);

ParticleArray blend_particles;
ParticleArray glow_particles;
// Decided at init by whether effect_fp16_tex exists. fx_force_two_targets can override it from
// frame to frame, since both variants of the shaders are loaded.
bool fx_single_rt;
bool fx_force_two_targets;

static Texture *blend_tex, *glow_tex, *lightning_tex;
static Shader *ribbon_shader[2], *blend_shader[2], *glow_shader[2], *compose_shader[2]; // [1]: SINGLE_RT
static DevDecl *ribbon_decl, *particle_decl;
static VertexBuffer *quad_vb;
static IndexBuffer *quad_ib;
static bool fx_started;

static const int PARTICLE_CAPACITY = 10000;

/*  DECLARATIONS (VDeclElem: offset, stream, type, usage, usage index)
    The device reads POSITION0 only of the POSITION usages, so two fields of the particles keep their place,
    size and type and are read through free texture coordinates instead:
      stream 0 +0  SHORT2   the quad corner (-1 or 1)      POSITION10 -> TEXCOORD1 (iTex1)
      stream 1 +0  FLOAT3   position                       POSITION0 (iPos)
               +12 FLOAT2   size, roll                     POSITION1  -> TEXCOORD2 (iTex2)
               +20 D3DCOLOR colour                         COLOR0 (iColor0)
               +24 FLOAT4   centre u, v, half size u, -v   TEXCOORD0 (iTex0)
    The ribbons: +0 FLOAT3 POSITION0, +12 D3DCOLOR COLOR0, +16 FLOAT2 TEXCOORD0. */
static const VDeclElem particle_elems[] = {
    {0, 0, 6, 3, 1}, {0, 1, 3, 0, 0}, {12, 1, 2, 3, 2}, {20, 1, 5, 2, 0}, {24, 1, 4, 3, 0}, {0, 0xff, 0, 0, 0}};
static const VDeclElem ribbon_elems[] = {{0, 0, 3, 0, 0}, {12, 0, 5, 2, 0}, {16, 0, 2, 3, 0}, {0, 0xff, 0, 0, 0}};

/* ---------------- shared helpers ---------------- */

float fx_wrap_delta(float d) { return d - 256.f * ceilf((d - 128.f) * (1.f / 256.f)); }

// Gives the multiples of 256 that bring p within 128 of centre in x and z. With p.x = 250 and
// centre.x = 10 the difference 240 wraps to -16, so the offset is -256 and p lands at -6.
vec4f fx_wrap_offset(vec4f p, vec4f centre)
{
    const float dx = p.x() - centre.x(), dz = p.z() - centre.z();
    return vec4f(fx_wrap_delta(dx) - dx, 0.f, fx_wrap_delta(dz) - dz, 0.f);
}

static uint32_t color_times(vec4f curve, uint32_t color)
{
    // The product is taken channel by channel, so a ramp tints and fades the particle's own colour
    // instead of replacing it.
    return vec4f_to_color(curve * color_to_vec4f(D3dColor(color))).u;
}

/* ---------------- particle stores ---------------- */

void ParticleArray::step(Particle &p, float d)
{
    // The old position is kept because frames between two ticks blend from prevPos to pos.
    p.prevPos = p.pos;
    const vec4f v3 = vec4f(p.vel.x(), p.vel.y(), p.vel.z(), 0.f);
    // vel.w is a drag per second on the three axes, and accel.w can change that drag over time.
    // With speed 10, drag 2, no acceleration and d = 0.1 the speed falls to 8. The position is
    // moved by the new velocity, so these two lines must keep their order.
    p.vel = p.vel + p.accel * d - v3 * (p.vel.w() * d);
    p.pos = p.pos + vec4f(p.vel.x(), p.vel.y(), p.vel.z(), 0.f) * d;
}

void ParticleArray::add(vec4f pos, vec4f vel, vec4f accel, float life, float delay, float size, D3dColor color,
                        float mapU, float mapV, float mapSize, float startRoll, float rollScale,
                        const ColorRamp *colorAnim, const FloatRamp *sizeAnim, const FloatRamp *rollAnim)
{
    // Written this way round, the test refuses a NaN life as well as zero and negative ones. A
    // life above zero is also what marks a slot as used.
    if (!(life > 0.f))
        return;
    // Slots of dead particles are taken first; the array grows only when the free list is empty,
    // which is -1.
    int i = firstFree;
    if (i < 0)
    {
        Particle blank = {};
        blank.nextFree = -1;
        parts.append(blank);
        i = parts.count - 1;
    }
    else
        firstFree = parts[i].nextFree;
    // The reference is taken after the append, which may move the array.
    Particle &p = parts[i];
    p.pos = pos;
    p.vel = vel;
    p.accel = accel;
    p.prevPos = pos;
    p.life = life;
    // A delayed particle starts at a negative age and is born when its age reaches zero.
    p.age = -delay;
    p.size = size;
    p.color = color.u;
    // The map square is given in texels of a 512 by 256 texture: mapU 64 and mapSize 32 give a
    // centre u of 80 / 512 = 0.15625.
    p.centreU = (mapU + mapSize * 0.5f) / 512.f;
    p.centreV = (mapV + mapSize * 0.5f) / 256.f;
    p.halfMap = mapSize * 0.5f;
    p.startRoll = startRoll;
    p.rollScale = rollScale;
    // Only the pointers are kept, so the ramps must outlive the particle. A null ramp leaves the
    // start value unchanged.
    p.colorAnim = colorAnim;
    p.sizeAnim = sizeAnim;
    p.rollAnim = rollAnim;
    // pos runs one tick ahead of age, so the first step is made at once. A particle due within
    // this tick moves only for the part it lives, FX_STEP less its delay.
    if (p.age >= 0.f)
        step(p, FX_STEP);
    else if (p.age + FX_STEP > 0.f)
        step(p, p.age + FX_STEP);
}

// Ages each used slot and moves pos one dt ahead for the coming frames. A dead slot is linked into
// the free list where it lies, so live particles keep their index.
void ParticleArray::update(float dt)
{
    for (int i = 0; i < parts.count; i++)
    {
        Particle &p = parts[i];
        if (!(p.life > 0.f))
            continue;
        p.age += dt;
        if (p.age >= p.life)
        {
            p.life = -1.f;
            p.nextFree = firstFree;
            firstFree = i;
            continue;
        }
        if (p.age < 0.f)
        {
            // Still unborn, but birth falls before the next tick: only the time after it is
            // stepped. At age -0.01 with dt 0.03 that is 0.02.
            if (p.age + dt > 0.f)
                step(p, p.age + dt);
        }
        else
            step(p, dt);
    }
}

// Works out a particle's look t seconds after the last tick, f being the same moment as a fraction
// of the tick. Returns false, with out untouched, when the particle is not yet born or already
// over at that moment.
bool ParticleArray::instance(const Particle &p, float t, float f, vec4f cam, ParticleInstance &out)
{
    const float a = (p.age + t) / p.life;
    if (a < 0.f || a > 1.f)
        return false;
    float k = f;
    // For a particle born inside this tick, prevPos belongs to its birth and not to the tick's
    // start, so the fraction is taken from there. t / f is the tick's length: age -0.01, t 0.02
    // and f 0.5 give 0.01 / (0.04 - 0.01), a third of the way. The age test above has already
    // turned away t = 0.
    if (p.age < 0.f)
        k = (p.age + t) / (t / f + p.age);
    vec4f pos = p.prevPos + (p.pos - p.prevPos) * k;
    // The world repeats every 256 units in x and z, and the copy nearest the camera is the one
    // drawn.
    pos = pos + fx_wrap_offset(pos, cam);
    uint32_t color = p.color;
    if (p.colorAnim)
        color = color_times(p.colorAnim->sample(a), color);
    float size = p.size, roll = p.startRoll;
    if (p.sizeAnim)
        size *= p.sizeAnim->sample(a);
    if (p.rollAnim)
        roll += p.rollScale * p.rollAnim->sample(a);
    out = {pos.x(), pos.y(), pos.z(), size, roll, color, p.centreU, p.centreV, p.halfMap / 512.f, -p.halfMap / 256.f};
    return true;
}

void ParticleArray::render(float t, float f)
{
    DynVBWriter &w = common_vb_writer;
    // Row 3 of the inverse view matrix holds the camera's position.
    const vec4f cam = cur_view_itm.row[3];
    for (int i = 0; i < parts.count; i++)
    {
        const Particle &p = parts[i];
        if (!(p.life > 0.f))
            continue;
        ParticleInstance inst;
        if (!instance(p, t, f, cam, inst))
            continue;
        // Room is made before the copy, so an instance is not written past the end of the buffer.
        if (w.bytesLeft() < int(sizeof(inst)))
            w.flush(false);
        memcpy(w.writePos, &inst, sizeof(inst));
        w.writePos += sizeof(inst);
        // One primitive is one instance here, a whole quad, and not a triangle.
        w.numPrims++;
    }
}

void ParticleArray::reset(int min_capacity)
{
    parts.resize(0);
    if (parts.capacity < min_capacity)
        parts.reserve(min_capacity);
    // The free list must go together with the slots, or the next add would take an index beyond
    // the emptied array.
    firstFree = -1;
}

int ParticleArray::alive() const
{
    int n = 0;
    for (int i = 0; i < parts.count; i++)
        n += parts[i].life > 0.f;
    return n;
}

void add_blend_particle(vec4f pos, vec4f vel, vec4f accel, float life, float delay, float size, D3dColor color,
                        float mapU, float mapV, float mapSize, float startRoll, float rollScale,
                        const ColorRamp *colorAnim, const FloatRamp *sizeAnim, const FloatRamp *rollAnim)
{
    blend_particles.add(pos, vel, accel, life, delay, size, color, mapU, mapV, mapSize, startRoll, rollScale,
                        colorAnim, sizeAnim, rollAnim);
}

void add_glow_particle(vec4f pos, vec4f vel, vec4f accel, float life, float delay, float size, D3dColor color,
                       float mapU, float mapV, float mapSize, float startRoll, float rollScale,
                       const ColorRamp *colorAnim, const FloatRamp *sizeAnim, const FloatRamp *rollAnim)
{
    glow_particles.add(pos, vel, accel, life, delay, size, color, mapU, mapV, mapSize, startRoll, rollScale,
                       colorAnim, sizeAnim, rollAnim);
}

/* ---------------- the drivers ---------------- */

void reset_particles()
{
    blend_particles.reset(PARTICLE_CAPACITY);
    glow_particles.reset(PARTICLE_CAPACITY);
}

void reset_common_fx()
{
    reset_particles();
    reset_trails();
    reset_lightning_fx();
}

void update_common_fx(float dt)
{
    blend_particles.update(dt);
    glow_particles.update(dt);
    update_trails(dt);
    update_lightning_fx(dt);
}

static Shader *load_fx_shader(const char *name, bool single)
{
    // The space keeps the 1 out of the escape before it, as "\01" would be a single octal
    // character. The written zero and the literal's own end the list with two zeros.
    return create_shader(name, single ? "SINGLE_RT\0 1\0" : nullptr);
}

void init_common_fx()
{
    reset_common_fx();
    blend_tex = get_texture("blendfx.dds", true);
    glow_tex = get_texture("glowfx.dds", true);
    lightning_tex = get_texture("lightning.dds", true);
    for (int single = 0; single < 2; single++)
    {
        // Index 0 holds the variants for two targets and index 1 those for one. A frame uses the
        // same index for all four shaders, so what the effects write and what the composition
        // reads agree.
        ribbon_shader[single] = load_fx_shader("effect.sh", single);
        blend_shader[single] = load_fx_shader("blendPart.sh", single);
        glow_shader[single] = load_fx_shader("glowPart.sh", single);
        compose_shader[single] = load_fx_shader("postBlend.sh", single);
    }
    ribbon_decl = get_vertex_decl(ribbon_elems);
    particle_decl = get_vertex_decl(particle_elems);
    fx_single_rt = effect_fp16_tex != nullptr;

    // Four corners of two 16-bit values, 4 bytes each. render_common_fx binds this buffer with the
    // same stride.
    quad_vb = create_vb(4 * 4, 1);
    quad_ib = create_ib(6, 1);
    if (!quad_vb || !quad_ib)
        fatal("can't create particle VB");
    int16_t *v = (int16_t *)lock_vb(quad_vb, 0, 0);
    G_ASSERT(v);
    static const int16_t corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    memcpy(v, corners, sizeof(corners));
    unlock_vb(quad_vb);
    uint16_t *idx = (uint16_t *)lock_ib(quad_ib, 0, 0);
    G_ASSERT(idx);
    // Two triangles that share the edge between corners 1 and 2.
    static const uint16_t quad[6] = {0, 2, 1, 1, 2, 3};
    memcpy(idx, quad, sizeof(quad));
    unlock_ib(quad_ib);
    fx_started = true;
}

void close_common_fx()
{
    for (int single = 0; single < 2; single++)
        for (Shader **s : {&ribbon_shader[single], &blend_shader[single], &glow_shader[single], &compose_shader[single]})
        {
            if (*s)
                destroy_shader(*s);
            *s = nullptr;
        }
    for (Texture **t : {&blend_tex, &glow_tex, &lightning_tex})
    {
        if (*t)
            free_texture(*t);
        *t = nullptr;
    }
    destroy_vb(quad_vb);
    destroy_ib(quad_ib);
    quad_vb = nullptr;
    quad_ib = nullptr;
    ribbon_decl = particle_decl = nullptr;
    fx_started = false;
    // Everything back to the heap: a later start reserves again.
    reset_trails();
    close_lightning_fx();
    blend_particles.parts = DynArray<Particle>();
    glow_particles.parts = DynArray<Particle>();
    // The slots are gone, so a free index left from before would point outside the new, empty
    // arrays.
    blend_particles.firstFree = glow_particles.firstFree = -1;
}

static void draw_particle_store(ParticleArray &store, Shader *shader, Texture *tex, float t, float f)
{
    set_shader(shader);
    set_texture(0, tex);
    set_texture_filter(0, true);
    set_texture_address(0, TEX_CLAMP, -1, -1);
    DynVBWriter &w = common_vb_writer;
    // Stream 1 reads the instances from the shared writer's own buffer, while stream 0 keeps the
    // quad's corners.
    set_vb(1, w.vb, 0, sizeof(ParticleInstance));
    // Each instance is drawn from 4 vertices as 2 triangles.
    w.start(draw_instanced_callback, make_instanced_param(4, 2));
    store.render(t, f);
    w.flush(true);
}

void render_common_fx(float t, float f)
{
    // The scene image is reached through a pointer to a pointer, so it is looked up anew each
    // frame and the texture behind it may be replaced.
    if (!fx_started || !fx_scene_image || !*fx_scene_image)
        return;
    const bool single = fx_single_rt && !fx_force_two_targets;
    const int v = single ? 1 : 0;
    if (single)
    {
        set_render_target(effect_fp16_tex, 0, true);
        set_render_target(nullptr, 1, false);
    }
    else
    {
        set_render_target(scene_gbuf1_tex, 0, true);
        set_render_target(scene_gbuf2_tex, 1, false);
    }
    // Has to follow the target setup, as the clear works on whatever is bound.
    clear_view_color(0);

    // Particles.
    set_vertex_decl(particle_decl);
    set_vb(0, quad_vb, 0, 4);
    set_ib(quad_ib);
    set_blend_additive();
    set_cull_mode(0);
    // Without depth writes the effects do not hide one another, whatever order they are drawn in.
    set_zwrite(false);
    draw_particle_store(blend_particles, blend_shader[v], blend_tex, t, f);
    draw_particle_store(glow_particles, glow_shader[v], glow_tex, t, f);
    // The ribbons are plain triangles, so instancing and the instance stream are switched off
    // before them.
    set_instancing(0);
    set_vb(1, nullptr, 0, 0);

    // Ribbons: the trails with the glow texture, then the lightning.
    DynVBWriter &w = common_vb_writer;
    set_vertex_decl(ribbon_decl);
    set_vb(0, w.vb, 0, sizeof(RibbonVertex));
    set_shader(ribbon_shader[v]);
    // Texture 0 still holds the glow texture from the last particle draw, and the trails depend on
    // that.
    w.start(draw_prim_callback, PT_TRIANGLELIST);
    render_trails(f);
    // The buffered trails must go out before the texture changes, or they would be drawn with the
    // lightning's.
    w.flush(false);
    set_texture(0, lightning_tex);
    set_texture_address(0, TEX_WRAP, TEX_CLAMP, -1);
    render_lightning_fx(t);
    w.flush(true);

    set_blend_none();
    set_cull_mode(1);
    set_zwrite(true);

    // Composition over the scene image.
    set_render_target(*fx_scene_image, 0, true);
    set_render_target(nullptr, 1, false);
    set_shader(compose_shader[v]);
    if (single)
        set_texture(0, effect_fp16_tex);
    else
    {
        set_texture(0, scene_gbuf1_tex);
        set_texture(1, scene_gbuf2_tex);
        set_texture_filter(1, false);
        set_texture_address(1, TEX_CLAMP, -1, -1);
    }
    set_texture_filter(0, false);
    set_texture_address(0, TEX_CLAMP, -1, -1);
    // Scale and offset from clip space to texture coordinates, moved by half a texel as Direct3D 9
    // needs to sample texel centres. At a width of 1280, x = -1 gives u = 0.5 / 1280, the middle
    // of the first column.
    const float c16[4] = {0.5f, -0.5f, 0.5f + 0.5f / float(d3d_wd), 0.5f + 0.5f / float(d3d_ht)};
    set_vs_consts(16, c16, 1);
    set_zenable(false);
    set_blend_prealpha();
    // The full-screen pass has to be filled even in wireframe mode, or the effects would show only
    // along its edges.
    if (use_wireframe)
        set_wireframe(false);
    draw_postfx();
    if (use_wireframe)
        set_wireframe(true);
    set_blend_none();
    set_cull_mode(1);
    set_zenable(true);
    set_zwrite(true);
    // scene_gbuf2_tex is a render target again in the next two-target frame, so it is not left
    // bound for reading.
    set_texture(1, nullptr);
}
