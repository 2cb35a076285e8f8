// Object shadows: occluder spheres binned into screen tiles and drawn tile by tile into the shadow target.
#include "render/objShadows.h"

#include <cmath>
#include <cstring>

#include "platform/debug.h"
#include "render/commonFx.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/debugVis.h"
#include "render/d3d_vbuf.h"
#include "render/dynVBWriter.h"
#include "render/sceneRegs.h"

// Collects occluder spheres, sorts them into screen tiles and draws each occupied tile as
// instanced quads multiplied into a white target. start_render_shadows empties the lists,
// render_shadow_ball culls a sphere and appends it to the tiles its shadow may touch, and
// end_render_shadows draws them in one pass per batch size. Tiles hold indices into the chunk
// lists, so both must be reset together. blur_shadows reads the same tiles to limit its area, so
// it has to run before the next reset.
ShadowTile shadow_tiles[SHADOW_TILES];
// One pool for all tiles; a chunk belongs to a single tile and is referred to by index, as the
// array may move when it grows.
DynArray<ShadowChunk> shadow_chunks;
// Parallel to shadow_chunks: the index of the same tile's next chunk, -1 at the end of the chain.
DynArray<int> shadow_chunk_next;
// Balls as submitted, including those culled from the tiles; w holds the radius.
DynArray<vec4f> shadow_debug_balls;

static const int NUM_PASSES = 4;
// Full chunks go out in the pass of 8. A partial last chunk is split by the bits of its count: 7
// balls become 4 (from ball 0), 2 (from ball 4) and 1 (ball 6).
static const int pass_numvec[NUM_PASSES] = {8, 4, 2, 1};
static Shader *shadow_shaders[NUM_PASSES];
static DevDecl *shadow_decls[NUM_PASSES];
static VertexBuffer *shadow_quad_vb;
static IndexBuffer *shadow_quad_ib;

/*  DECLARATIONS (VDeclElem: offset, stream, type, usage, usage index), one per pass of N balls
      stream 0 +0        SHORT2  the quad corner (0 or 1)   POSITION0 (iPos)
      stream 1 +0        SHORT2  tile x, y                  POSITION1 -> NORMAL0 (iNormal): the device reads
                                                            POSITION0 only, so the tile keeps its place, size
                                                            and type on a free usage
               +4 + 16i  FLOAT4  ball i (centre, radius)    TEXCOORDi (iTex0 .. iTex7), i < N
    Instance records of 4 + 16 N bytes: 132, 68, 36 and 20. */
static void make_decl(int numvec, VDeclElem *out)
{
    int n = 0;
    out[n++] = {0, 0, 6, 0, 0};
    out[n++] = {0, 1, 6, 1, 0};
    for (int i = 0; i < numvec; i++)
        out[n++] = {uint16_t(4 + 16 * i), 1, 4, 3, uint8_t(i)};
    // The end record. Eight balls give the longest list, 2 + 8 + 1 = 11 entries, which must fit
    // the caller's array of 12.
    out[n] = {0, 0xff, 0, 0, 0};
}

// Rounds down, so a partial record is not counted: 4096 bytes hold 31 records of 132 bytes (4092).
int shadow_flush_records(int numvec, int writer_bytes) { return writer_bytes / (4 + 16 * numvec); }

void init_shadows(int quality)
{
    // At other qualities the quad buffer stays null, which end_render_shadows takes as the sign to
    // clear the target and draw nothing.
    if (quality != 1)
        return;
    for (int p = 0; p < NUM_PASSES; p++)
    {
        VDeclElem elems[12];
        make_decl(pass_numvec[p], elems);
        shadow_decls[p] = get_vertex_decl(elems);
    }
    shadow_quad_vb = create_vb(4 * 4, 1);
    shadow_quad_ib = create_ib(6, 1);
    if (!shadow_quad_vb || !shadow_quad_ib)
        fatal("Can't create shadows VB");
    int16_t *v = (int16_t *)lock_vb(shadow_quad_vb, 0, 0);
    G_ASSERT(v);
    static const int16_t corners[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    memcpy(v, corners, sizeof(corners));
    unlock_vb(shadow_quad_vb);
    uint16_t *idx = (uint16_t *)lock_ib(shadow_quad_ib, 0, 0);
    G_ASSERT(idx);
    // Two triangles that share the edge between corners 1 (0, 1) and 2 (1, 0).
    static const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
    memcpy(idx, quad, sizeof(quad));
    unlock_ib(shadow_quad_ib);
    // The order must match pass_numvec, because end_render_shadows picks shader, declaration and
    // record size by the same pass index.
    shadow_shaders[0] = create_shader("dr_shadow.sh", "NUMVEC\0 8\0");
    shadow_shaders[1] = create_shader("dr_shadow.sh", "NUMVEC\0 4\0");
    shadow_shaders[2] = create_shader("dr_shadow.sh", "NUMVEC\0 2\0");
    shadow_shaders[3] = create_shader("dr_shadow.sh", "NUMVEC\0 1\0");
}

void close_shadows()
{
    for (int p = 0; p < NUM_PASSES; p++)
    {
        if (shadow_shaders[p])
            destroy_shader(shadow_shaders[p]);
        shadow_shaders[p] = nullptr;
        shadow_decls[p] = nullptr;
    }
    destroy_vb(shadow_quad_vb);
    destroy_ib(shadow_quad_ib);
    shadow_quad_vb = nullptr;
    shadow_quad_ib = nullptr;
    // Resets the tiles as the chunk lists go away, so that no tile keeps an index into them.
    start_render_shadows();
    shadow_debug_balls = DynArray<vec4f>();
    shadow_chunks = DynArray<ShadowChunk>();
    shadow_chunk_next = DynArray<int>();
}

// Has to run before the first ball. The tiles start out as zeros, and a lastChunk of 0 would read
// as a chunk with room although the list is still empty.
void start_render_shadows()
{
    shadow_debug_balls.resize(0);
    for (ShadowTile &t : shadow_tiles)
        t = {-1, -1, 0, 0};
    shadow_chunks.resize(0);
    shadow_chunk_next.resize(0);
}

// A tile bound from a float screen coordinate: clamped in float first, so NaN or huge values stay defined.
static int tile_bound(float v, int max)
{
    if (!(v > 0.f))
        return 0;
    if (v > float(max))
        return max;
    return int(v);
}

// Appends without walking the chain, through lastChunk. A tile's ninth ball finds lastCount at 8,
// takes a new chunk, links the old one to it and leaves moreChunks and lastCount at 1.
static void add_to_tile(ShadowTile &tile, vec4f ball)
{
    if (tile.lastChunk >= 0 && tile.lastCount < SHADOW_CHUNK)
    {
        shadow_chunks[tile.lastChunk].balls[tile.lastCount++] = ball;
        return;
    }
    const int c = shadow_chunks.count;
    shadow_chunks.resize(c + 1);
    shadow_chunk_next.append(-1);
    shadow_chunks[c].balls[0] = ball;
    if (tile.lastChunk >= 0)
    {
        shadow_chunk_next[tile.lastChunk] = c;
        tile.moreChunks++;
    }
    else
        tile.firstChunk = c;
    tile.lastChunk = c;
    tile.lastCount = 1;
}

void render_shadow_ball(const vec4f &center, float radius)
{
    const vec4f ball(center.x(), center.y(), center.z(), radius);
    shadow_debug_balls.append(ball);
    const vec4f sun = fx_sun_dir;
    // Culling and binning use a larger sphere than the ball: its centre is moved by 3 radii
    // against fx_sun_dir and its radius is 5 times as large, so radius 0.5 is tested as 2.5. The
    // tiles still receive the original ball.
    const vec4f s = vec4f(center.x(), center.y(), center.z(), 1.f) - vec4f(sun.x(), sun.y(), sun.z(), 0.f) * (3.f * radius);
    const float R = 5.f * radius;
    const vec4f p = s * cur_glob_tm;
    const vec4f e = cur_glob_rk * R;
    const float w = p.w() + e.w();
    // Rejects only when the whole extent lies beyond one clip plane: x and y against -w..w, z
    // against 0..w. w includes the extent's own share, so borderline spheres are kept.
    if (p.x() + e.x() < -w || p.x() - e.x() > w || p.y() + e.y() < -w || p.y() - e.y() > w ||
        p.z() + e.z() < 0.f || p.z() - e.z() > w)
        return;
    const vec4f cam = cur_view_itm.row[3];
    const float dx = s.x() - cam.x(), dz = s.z() - cam.z();
    // 12544 is 112 squared, a distance in x and z only. The negated comparison also drops NaN.
    if (!(dx * dx + dz * dz < 12544.f))
        return;
    // The floors of 0.1 keep both divisors positive when the sphere reaches the camera or lies
    // behind it. Dividing the extent by the smaller, near-side w widens the tile range instead of
    // cutting it short.
    const float pw = p.w() > 0.1f ? p.w() : 0.1f;
    const float ew = p.w() - e.w() > 0.1f ? p.w() - e.w() : 0.1f;
    const float nx = p.x() / pw, ny = p.y() / pw, ddx = e.x() / ew, ddy = e.y() / ew;
    // Clip -1..1 becomes 0..16 across (x 8) and 0..9 upward (x 4.5). With nx 0 and ddx 0.25,
    // columns 6 to 10 get the ball.
    const int x0 = tile_bound((nx - ddx + 1.f) * 8.f, SHADOW_TILES_X - 1);
    const int x1 = tile_bound((nx + ddx + 1.f) * 8.f, SHADOW_TILES_X - 1);
    const int y0 = tile_bound((ny - ddy + 1.f) * 4.5f, SHADOW_TILES_Y - 1);
    const int y1 = tile_bound((ny + ddy + 1.f) * 4.5f, SHADOW_TILES_Y - 1);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            add_to_tile(shadow_tiles[y * SHADOW_TILES_X + x], ball);
}

void end_render_shadows()
{
    // White is neutral for the multiplying blend, so tiles without a ball stay unshadowed.
    clear_view_color(0xFFFFFFFFu);
    if (!shadow_quad_vb)
        return;
    set_ps_consts(16, (const float *)&cur_view_itm.row[3], 1);
    set_blend_multiply();
    // 2/16 and 2/9 with the offset -1 take tile units to clip range: 16 x 0.125 - 1 = 1 at the
    // right border.
    const float c15[4] = {0.125f, 2.f / 9.f, -1.f, -1.f};
    set_vs_consts(15, c15, 1);
    set_vb(0, shadow_quad_vb, 0, 4);
    set_ib(shadow_quad_ib);
    DynVBWriter &w = common_vb_writer;
    for (int p = 0; p < NUM_PASSES; p++)
    {
        const int n = pass_numvec[p], rec = 4 + 16 * n;
        const int limit = shadow_flush_records(n, w.size);
        set_shader(shadow_shaders[p]);
        set_vertex_decl(shadow_decls[p]);
        set_vb(1, w.vb, 0, rec);
        w.start(draw_instanced_callback, make_instanced_param(4, 2));
        for_each_shadow_record(n, [&](int x, int y, const vec4f *balls) {
            // Tested before the write, so that the record about to be copied has room. numPrims
            // counts instance records here, not triangles.
            if (w.numPrims >= limit)
                w.flush(false);
            const int16_t tile[2] = {int16_t(x), int16_t(y)};
            memcpy(w.writePos, tile, 4);
            memcpy(w.writePos + 4, balls, size_t(16 * n));
            w.writePos += rec;
            w.numPrims++;
        });
        // Each pass sends its remainder itself, because the next one changes the shader, the
        // declaration and the record size.
        w.flush(true);
    }
    // Instancing, the second stream and the blend would otherwise stay set for later draws.
    set_instancing(0);
    set_vb(1, nullptr, 0, 0);
    set_blend_none();
}

void render_shadows_debug()
{
    const vec4f sun = fx_sun_dir;
    for (const vec4f &b : shadow_debug_balls)
    {
        const float r = b.w();
        draw_debug_vis_cross_point(vec4f(b.x(), b.y(), b.z(), 0.f), r, D3dColor(0xff000000u));
        // The same 3 and 5 radii as in render_shadow_ball; change them together, or the green
        // cross no longer marks the sphere that was binned.
        const vec4f shifted = vec4f(b.x(), b.y(), b.z(), 0.f) - vec4f(sun.x(), sun.y(), sun.z(), 0.f) * (3.f * r);
        draw_debug_vis_cross_point(shifted, 5.f * r, D3dColor(0xff00ff00u));
    }
}

void blur_shadows(Shader *blur, Texture *target, Texture *scratch, float w, float h, bool whole_target)
{
    // A stored size of 0 stands for the screen's size.
    const int qw = target->width ? target->width : d3d_wd, qh = target->height ? target->height : d3d_ht;
    DevRect across = {0, 0, qw, qh}, down = across;
    if (!whole_target)
    {
        // The box starts inverted, so the first occupied tile sets all four bounds, and tx1 still
        // at -1 means there was none.
        int tx0 = SHADOW_TILES_X, ty0 = SHADOW_TILES_Y, tx1 = -1, ty1 = -1;
        for (int t = 0; t < SHADOW_TILES; t++)
            if (shadow_tiles[t].firstChunk >= 0)
            {
                const int x = t % SHADOW_TILES_X, y = t / SHADOW_TILES_X;
                tx0 = x < tx0 ? x : tx0, tx1 = x > tx1 ? x : tx1;
                ty0 = y < ty0 ? y : ty0, ty1 = y > ty1 ? y : ty1;
            }
        if (tx1 < 0)
            return;
        // The tiles' texels, one more on each side for the rasterizer's rounding; tile rows count from the bottom.
        const int x0 = tx0 * qw / SHADOW_TILES_X - 1, x1 = ((tx1 + 1) * qw + SHADOW_TILES_X - 1) / SHADOW_TILES_X + 1;
        // Flips the rows: with 1080 texel rows, tile row 8 (the top) spans -1 to 121, and grown
        // clamps the -1 to 0.
        const int y0 = (SHADOW_TILES_Y - 1 - ty1) * qh / SHADOW_TILES_Y - 1;
        const int y1 = ((SHADOW_TILES_Y - ty0) * qh + SHADOW_TILES_Y - 1) / SHADOW_TILES_Y + 1;
        // Five taps reach two texels: down changes the box grown by two, and reads across's result two further.
        auto grown = [&](int gx, int gy) {
            return DevRect{x0 - gx > 0 ? x0 - gx : 0, y0 - gy > 0 ? y0 - gy : 0, x1 + gx < qw ? x1 + gx : qw,
                           y1 + gy < qh ? y1 + gy : qh};
        };
        down = grown(2, 2);
        across = grown(2, 4);
    }
    set_shader(blur);
    // Saved here and put back at the end, since the passes below overwrite it.
    const DevRect scissor = dev_get_scissor_rect();
    auto pass = [&](Texture *to, Texture *from, const DevRect &r, float x1, float y1, float x2, float y2) {
        set_render_target(to, 0, false);
        set_texture(SCENE_S_SHADOW, from);
        set_texture_filter(SCENE_S_SHADOW, false);
        set_texture_address(SCENE_S_SHADOW, TEX_CLAMP, -1, -1);
        const float step[4] = {x1, y1, x2, y2};
        set_ps_consts(PSR_BLUR_STEP, step, 1);
        if (!whole_target)
        {
            dev_set_scissor_rect(r);
            dev_set_render_state(RS_SCISSORTESTENABLE, 1);
        }
        draw_postfx();
        dev_set_render_state(RS_SCISSORTESTENABLE, 0);
    };
    // Two textures take turns so that neither pass samples the one it draws into. The steps are in
    // screen pixels: 4 / w is one texel of a target a quarter as wide.
    pass(scratch, target, across, 4.f / w, 0, 8.f / w, 0);
    pass(target, scratch, down, 0, 4.f / h, 0, 8.f / h);
    dev_set_scissor_rect(scissor);
}
