// Post-effects and morphological anti-aliasing: the scratch textures, the nine pass shaders and the final pass.
#include "render/postfx.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <emmintrin.h>
#include <utility>

#include "cont/dynArray.h"
#include "misc/workerPool.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/font.h"
#include "render/d3d_misc.h"
#include "render/texture.h"

Texture *scene_image_tex;
vec4f postfx_frame_color;
Texture *scene_gbuf2_tex;
Texture *scene_gbuf1_tex;
Texture *scene_copy_tex;
Texture *scene_color_tex;
Texture *effect_fp16_tex;

Shader *postfx_main_shader;
Shader *postfx_none_shader;
Shader *mlaa_edge_shader;
Shader *mlaa_rows_first_shader;
Shader *mlaa_rows_shader;
Shader *mlaa_cols_first_shader;
Shader *mlaa_cols_shader;
Shader *mlaa_cols_final_shader;
Shader *mlaa_combine_shader;
static Shader *quarter_copy_shader;

bool use_postfx = true;
bool use_ppaa = true;
bool use_wireframe;
bool mlaa_whole_screen_searches;

/* After the edge pass the edge texture is read back and the run lengths that the row and column searches would
   find are counted here, into a texture the blend reads; the blend draws only over the 4 x 4 squares that hold
   a pixel with an edge at it, below it or right of it (over a copy of the image), since every other pixel
   keeps its colour. The searches on the GPU stay for when the edges cannot be read back, and as the reference. */
static uint32_t *edge_pixels, *run_pixels, *edge_tiles;
static uint8_t *blend_blocks; // per MLAA_BLOCK square: 1 where the blend may change a pixel
static int edge_pixels_size;
static Texture *mlaa_runs_tex;           // run lengths, screen-sized, A8B8G8R8
static WorkerPool postfx_pool;           // the run counts
static DynArray<float> blend_quads;      // triangle lists, FVF XYZ
static DynArray<uint32_t> column_counts; // per column: edge pixels in a line above (or below) the current row

/* The texel the device's point-filtered copy from a screen-sized target into a smaller one picks for each
   pixel, as the copy of a texture of texel positions gives it; made again when a size changes or a reset
   remade the map's texture. */
static Texture *quarter_map;
static DevTexture *quarter_map_dev;
static int quarter_map_size[4];

/* ---------------- life ---------------- */

void init_postfx()
{
    show_splash("Creating post-effect textures", -1);
    scene_gbuf2_tex = create_screen_render_texture();
    scene_gbuf1_tex = create_screen_render_texture();
    scene_copy_tex = create_screen_render_texture();
    scene_color_tex = create_screen_render_texture();
    // Without it the anti-aliasing searches run on the GPU.
    mlaa_runs_tex = create_texture(0, 0, 1, DEVUSAGE_DYNAMIC, DEVFMT_A8B8G8R8, DEVPOOL_DEFAULT);
    if (!scene_gbuf2_tex || !scene_gbuf1_tex || !scene_copy_tex || !scene_color_tex)
        fatal("can't create textures for post-effect");
    if (check_rt_format(5))
    {
        effect_fp16_tex = create_render_texture(0, 0, 5);
        if (effect_fp16_tex)
            debug("using FP blending for effects!");
    }

    show_splash("Compiling post-effect shaders", -1);
    postfx_main_shader = create_shader("postfx_main.sh", nullptr);
    postfx_none_shader = create_shader("postfx_none.sh", nullptr);
    mlaa_edge_shader = create_shader("mlaa_edge.sh", nullptr);
    mlaa_rows_first_shader = create_shader("mlaa_rows.sh", "FIRST\0 1\0");
    mlaa_rows_shader = create_shader("mlaa_rows.sh", nullptr);
    mlaa_cols_first_shader = create_shader("mlaa_cols.sh", "FIRST\0 1\0");
    mlaa_cols_shader = create_shader("mlaa_cols.sh", nullptr);
    mlaa_cols_final_shader = create_shader("mlaa_cols.sh", "FINAL\0 1\0");
    mlaa_combine_shader = create_shader("mlaa_combine.sh", nullptr);
    quarter_copy_shader = create_shader("quarter_copy.sh", nullptr);
}

static void free_shader(Shader *&s)
{
    if (s)
        destroy_shader(s);
    s = nullptr;
}

static void free_tex(Texture *&t)
{
    if (t)
        destroy_texture(t);
    t = nullptr;
}

void release_postfx()
{
    postfx_pool.close();
    dlfree(edge_pixels);
    dlfree(run_pixels);
    dlfree(edge_tiles);
    dlfree(blend_blocks);
    edge_pixels = run_pixels = edge_tiles = nullptr;
    blend_blocks = nullptr;
    edge_pixels_size = 0;
    blend_quads = DynArray<float>();
    column_counts = DynArray<uint32_t>();
    free_tex(mlaa_runs_tex);
    free_shader(postfx_main_shader);
    free_shader(postfx_none_shader);
    free_shader(mlaa_edge_shader);
    free_shader(mlaa_rows_first_shader);
    free_shader(mlaa_rows_shader);
    free_shader(mlaa_cols_first_shader);
    free_shader(mlaa_cols_shader);
    free_shader(mlaa_cols_final_shader);
    free_shader(mlaa_combine_shader);
    free_shader(quarter_copy_shader);
    free_tex(quarter_map);
    quarter_map_dev = nullptr;
    free_tex(scene_gbuf2_tex);
    free_tex(scene_gbuf1_tex);
    free_tex(scene_copy_tex);
    free_tex(scene_color_tex);
    free_tex(effect_fp16_tex);
}

/* ---------------- passes ---------------- */

void set_postfx_uv_consts()
{
    float w = float(d3d_wd), h = float(d3d_ht);
    float c16[4] = {0.5f, -0.5f, 0.5f + 0.5f / w, 0.5f + 0.5f / h};
    set_vs_consts(16, c16, 1);
}

static void set4(bool vs, int reg, float x, float y, float z, float w)
{
    float c[4] = {x, y, z, w};
    if (vs)
        set_vs_consts(reg, c, 1);
    else
        set_ps_consts(reg, c, 1);
}

// Tile rows [ty0, ty1) of mlaa_edge_tiles.
static void edge_tile_rows(const uint32_t *pixels, int w, int h, int ty0, int ty1, uint32_t *tiles)
{
    const int tiles_x = (w + MLAA_TILE - 1) / MLAA_TILE, full = w / MLAA_TILE;
    for (int ty = ty0, y0 = ty0 * MLAA_TILE; ty < ty1 && y0 < h; y0 += MLAA_TILE, ty++)
    {
        uint32_t *out = tiles + size_t(ty) * tiles_x;
        memset(out, 0, sizeof(uint32_t) * tiles_x);
        for (int y = y0; y < y0 + MLAA_TILE && y < h; y++)
        {
            const uint32_t *row = pixels + size_t(y) * w;
            for (int t = 0; t < full; t++)
            {
                const uint32_t *p = row + t * MLAA_TILE;
                uint32_t a = 0, b = 0, c = 0, d = 0;
                for (int x = 0; x < MLAA_TILE; x += 4)
                    a |= p[x], b |= p[x + 1], c |= p[x + 2], d |= p[x + 3];
                out[t] |= a | b | c | d;
            }
            for (int x = full * MLAA_TILE; x < w; x++)
                out[full] |= row[x];
        }
    }
}

void mlaa_edge_tiles(const uint32_t *pixels, int w, int h, uint32_t *tiles)
{
    edge_tile_rows(pixels, w, h, 0, (h + MLAA_TILE - 1) / MLAA_TILE, tiles);
}

int mlaa_edge_rects(const uint32_t *tiles, int w, int h, uint32_t mask, PostfxRect *out, int max_rects)
{
    int n = 0;
    const int tiles_x = (w + MLAA_TILE - 1) / MLAA_TILE;
    for (int y0 = 0; y0 < h; y0 += MLAA_TILE)
    {
        const uint32_t *row = tiles + size_t(y0 / MLAA_TILE) * tiles_x;
        const int y1 = y0 + MLAA_TILE < h ? y0 + MLAA_TILE : h;
        for (int t = 0; t < tiles_x;)
        {
            if (!(row[t] & mask))
            {
                t++;
                continue;
            }
            int e = t;
            while (e < tiles_x && (row[e] & mask))
                e++;
            if (n == max_rects)
                return -1;
            out[n++] = {t * MLAA_TILE, y0, e * MLAA_TILE < w ? e * MLAA_TILE : w, y1};
            t = e;
        }
    }
    return n;
}

enum
{
    RUN_BEYOND = 255, // a line reaching the border
    EDGE_TOP = 0x0000ff00u,
    EDGE_LEFT = 0x00ff0000u,
    // Bytes of an output pixel, R G B A in memory.
    RUN_LEFT = 0,
    RUN_RIGHT = 8,
    RUN_UP = 16,
    RUN_DOWN = 24,
};

static uint32_t run_count(int c) { return uint32_t(c < MLAA_MAX_RUN ? c : MLAA_MAX_RUN); }

static uint32_t *run_row(uint32_t *out, int pitch, int y) { return (uint32_t *)((uint8_t *)out + size_t(y) * pitch); }

// Rows [y0, y1) along the rows, run by run: pixel k of a run [a, b) has k - a edge pixels on its left and
// b - 1 - k on its right. The blend reads the counts at edge pixels only, so the rest of those rows' edge tiles
// (tiles: the rows' tile masks, as mlaa_edge_tiles makes them) is cleared for run_columns and other pixels are
// left as they are.
static void run_rows(const uint32_t *edges, const uint32_t *tiles, int w, int y0, int y1, uint32_t *out, int pitch)
{
    const int tiles_x = (w + MLAA_TILE - 1) / MLAA_TILE;
    for (int y = y0; y < y1; y++)
    {
        const uint32_t *e = edges + size_t(y) * w, *trow = tiles + size_t(y / MLAA_TILE) * tiles_x;
        uint32_t *o = run_row(out, pitch, y);
        for (int t = 0; t < tiles_x; t++)
            if (trow[t] & (EDGE_TOP | EDGE_LEFT))
                memset(o + t * MLAA_TILE, 0, size_t(w - t * MLAA_TILE < MLAA_TILE ? w - t * MLAA_TILE : MLAA_TILE) * 4);
        for (int x = 0; x < w;)
        {
            if (!(trow[x / MLAA_TILE] & EDGE_TOP))
            {
                x = (x / MLAA_TILE + 1) * MLAA_TILE;
                continue;
            }
            if (!(e[x] & EDGE_TOP))
            {
                x++;
                while (x + 4 <= w && !((e[x] | e[x + 1] | e[x + 2] | e[x + 3]) & EDGE_TOP))
                    x += 4;
                continue;
            }
            const int a = x;
            while (x < w && (e[x] & EDGE_TOP))
                x++;
            for (int k = a; k < x; k++)
                o[k] = run_count(a == 0 ? RUN_BEYOND : k - a) << RUN_LEFT |
                       run_count(x == w ? RUN_BEYOND : x - 1 - k) << RUN_RIGHT;
        }
    }
}

// Columns [x0, x1) along the columns, a row at a time, down and then up: counts[x] holds the edge pixels in an
// unbroken line above (then below) the current row; four columns at once. ORed into out after run_rows. The
// columns of a tile without a left edge only end their lines there.
static void run_columns(const uint32_t *edges, const uint32_t *tiles, int w, int h, int x0, int x1, uint32_t *out,
                        int pitch, uint32_t *counts)
{
    auto columns = [&](int y, int shift, int a, int b) {
        const uint32_t *e = edges + size_t(y) * w;
        uint32_t *o = run_row(out, pitch, y);
        int x = a;
        const __m128i left = _mm_set1_epi32(int(EDGE_LEFT)), zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
        const __m128i max_run = _mm_set1_epi32(MLAA_MAX_RUN), beyond = _mm_set1_epi32(RUN_BEYOND);
        const __m128i sh = _mm_cvtsi32_si128(shift);
        for (; x + 4 <= b; x += 4)
        {
            const __m128i c = _mm_loadu_si128((const __m128i *)(counts + x));
            const __m128i edge = _mm_andnot_si128(
                _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128((const __m128i *)(e + x)), left), zero),
                _mm_set1_epi32(-1));
            const __m128i over = _mm_cmpgt_epi32(c, max_run);
            const __m128i n = _mm_or_si128(_mm_andnot_si128(over, c), _mm_and_si128(over, max_run));
            const __m128i prev = _mm_loadu_si128((const __m128i *)(o + x));
            _mm_storeu_si128((__m128i *)(o + x), _mm_or_si128(prev, _mm_sll_epi32(_mm_and_si128(n, edge), sh)));
            const __m128i up = _mm_add_epi32(c, one), full = _mm_cmpgt_epi32(up, beyond);
            const __m128i next = _mm_or_si128(_mm_andnot_si128(full, up), _mm_and_si128(full, beyond));
            _mm_storeu_si128((__m128i *)(counts + x), _mm_and_si128(next, edge));
        }
        for (; x < b; x++)
        {
            const uint32_t c = counts[x];
            if (e[x] & EDGE_LEFT)
            {
                o[x] |= run_count(int(c)) << shift;
                counts[x] = c < RUN_BEYOND ? c + 1 : c;
            }
            else
                counts[x] = 0;
        }
    };
    const int tiles_x = (w + MLAA_TILE - 1) / MLAA_TILE, tile_rows = (h + MLAA_TILE - 1) / MLAA_TILE;
    // One tile row's rows in the pass's order, each stretch of columns within one tile at a time.
    auto tile_row = [&](int ty, int shift, bool down) {
        const int ya = ty * MLAA_TILE, yb = ya + MLAA_TILE < h ? ya + MLAA_TILE : h;
        for (int a = x0; a < x1;)
        {
            const int t = a / MLAA_TILE, b = (t + 1) * MLAA_TILE < x1 ? (t + 1) * MLAA_TILE : x1;
            if (!(tiles[size_t(ty) * tiles_x + t] & EDGE_LEFT))
                memset(counts + a, 0, size_t(b - a) * 4);
            else if (down)
                for (int y = ya; y < yb; y++)
                    columns(y, shift, a, b);
            else
                for (int y = yb - 1; y >= ya; y--)
                    columns(y, shift, a, b);
            a = b;
        }
    };
    for (int x = x0; x < x1; x++)
        counts[x] = RUN_BEYOND;
    for (int ty = 0; ty < tile_rows; ty++)
        tile_row(ty, RUN_UP, true);
    for (int x = x0; x < x1; x++)
        counts[x] = RUN_BEYOND;
    for (int ty = tile_rows - 1; ty >= 0; ty--)
        tile_row(ty, RUN_DOWN, false);
}

void mlaa_run_lengths(const uint32_t *edges, int w, int h, uint32_t *out, int pitch, uint32_t *counts)
{
    DynArray<uint32_t> tiles;
    tiles.resize(mlaa_tile_count(w, h));
    mlaa_edge_tiles(edges, w, h, tiles.data);
    run_rows(edges, tiles.data, w, 0, h, out, pitch);
    run_columns(edges, tiles.data, w, h, 0, w, out, pitch, counts);
}

void mlaa_blend_blocks(const uint32_t *edges, int w, int h, int by0, int by1, uint8_t *blocks)
{
    const int bw = (w + MLAA_BLOCK - 1) / MLAA_BLOCK;
    for (int by = by0; by < by1; by++)
    {
        uint8_t *out = blocks + size_t(by) * bw;
        memset(out, 0, size_t(bw));
        const int y0 = by * MLAA_BLOCK, y1 = y0 + MLAA_BLOCK < h ? y0 + MLAA_BLOCK : h;
        // Its own pixels' edges, a left edge just right of it, a top edge just below it.
        for (int y = y0; y <= y1 && y < h; y++)
        {
            const uint32_t *e = edges + size_t(y) * w;
            const uint32_t own = y < y1 ? EDGE_LEFT | EDGE_TOP : EDGE_TOP;
            for (int bx = 0, x = 0; bx < bw; bx++)
            {
                uint32_t m = 0;
                for (const int x1 = x + MLAA_BLOCK < w ? x + MLAA_BLOCK : w; x < x1; x++)
                    m |= e[x];
                m &= own;
                if (y < y1 && x < w)
                    m |= e[x] & EDGE_LEFT;
                out[bx] |= m != 0;
            }
        }
    }
}

int mlaa_blend_rects(const uint8_t *blocks, int w, int h, PostfxRect *out, int max_rects)
{
    const int bw = (w + MLAA_BLOCK - 1) / MLAA_BLOCK, bh = (h + MLAA_BLOCK - 1) / MLAA_BLOCK;
    // The runs of the row above that are still open (x0, x1 in blocks; the first row in y0, in pixels), in order.
    struct Open
    {
        int x0, x1, y0;
    };
    DynArray<Open> open, next;
    int n = 0;
    auto close = [&](const Open &o, int y1) {
        if (n == max_rects)
            return false;
        out[n++] = {o.x0 * MLAA_BLOCK, o.y0, o.x1 * MLAA_BLOCK < w ? o.x1 * MLAA_BLOCK : w, y1 < h ? y1 : h};
        return true;
    };
    for (int by = 0; by <= bh; by++)
    {
        next.resize(0);
        int k = 0;
        const uint8_t *row = blocks + size_t(by) * bw;
        for (int bx = 0; by < bh && bx < bw;)
        {
            if (!row[bx])
            {
                bx++;
                continue;
            }
            const int x0 = bx;
            while (bx < bw && row[bx])
                bx++;
            // Runs above that end before this one are closed; the same run goes on downward.
            while (k < open.size() && open[k].x1 <= x0 && !(open[k].x0 == x0 && open[k].x1 == bx))
                if (!close(open[k++], by * MLAA_BLOCK))
                    return -1;
            Open o = {x0, bx, by * MLAA_BLOCK};
            if (k < open.size() && open[k].x0 == x0 && open[k].x1 == bx)
                o.y0 = open[k++].y0;
            next.insert(next.size(), 1, &o);
        }
        for (; k < open.size(); k++)
            if (!close(open[k], by * MLAA_BLOCK))
                return -1;
        std::swap(open, next);
    }
    return n;
}

/* The same over the pool: the tiles and the rows by bands of tile rows, then the columns by strips of a
   multiple of four. Each piece writes its own rows, columns and tiles. */
struct RunJob
{
    const uint32_t *edges;
    int w, h, pieces;
    uint32_t *out, *counts, *tiles;
    uint8_t *blocks;
};

static void run_rows_piece(void *ctx, int i)
{
    const RunJob &j = *(const RunJob *)ctx;
    const int tile_rows = (j.h + MLAA_TILE - 1) / MLAA_TILE;
    const int t0 = tile_rows * i / j.pieces, t1 = tile_rows * (i + 1) / j.pieces;
    edge_tile_rows(j.edges, j.w, j.h, t0, t1, j.tiles);
    run_rows(j.edges, j.tiles, j.w, t0 * MLAA_TILE, t1 * MLAA_TILE < j.h ? t1 * MLAA_TILE : j.h, j.out, j.w * 4);
    const int per_tile = int(MLAA_TILE) / int(MLAA_BLOCK), block_rows = (j.h + MLAA_BLOCK - 1) / MLAA_BLOCK;
    mlaa_blend_blocks(j.edges, j.w, j.h, t0 * per_tile, t1 * per_tile < block_rows ? t1 * per_tile : block_rows,
                      j.blocks);
}

static void run_columns_piece(void *ctx, int i)
{
    const RunJob &j = *(const RunJob *)ctx;
    const int quads = (j.w + 3) / 4;
    const int x0 = quads * i / j.pieces * 4, x1 = quads * (i + 1) / j.pieces * 4;
    run_columns(j.edges, j.tiles, j.w, j.h, x0, x1 < j.w ? x1 : j.w, j.out, j.w * 4, j.counts);
}

// Triangles over the rectangles' pixels.
static void build_quads(DynArray<float> &quads, const PostfxRect *r, int n, int w, int h)
{
    quads.resize(0);
    for (int i = 0; i < n; i++)
    {
        const float x0 = 2.f * float(r[i].x0) / float(w) - 1.f, x1 = 2.f * float(r[i].x1) / float(w) - 1.f;
        const float y0 = 1.f - 2.f * float(r[i].y0) / float(h), y1 = 1.f - 2.f * float(r[i].y1) / float(h);
        const float v[18] = {x0, y0, 0, x1, y0, 0, x0, y1, 0, x0, y1, 0, x1, y0, 0, x1, y1, 0};
        quads.insert(quads.size(), 18, v);
    }
}

static bool can_count_runs_on_cpu(Texture *E)
{
    return !mlaa_whole_screen_searches && E && E->tex && mlaa_runs_tex && mlaa_runs_tex->tex;
}

// Reads the edges of E back, counts their run lengths and sends those of the edge tiles to mlaa_runs_tex (the
// blend reads it at edge pixels only), and fills blend_quads with the squares to blend; false (the searches on
// the GPU, the blend over the whole screen) when any step fails.
static bool count_runs_on_cpu(Texture *E)
{
    const int w = d3d_wd, h = d3d_ht;
    if (edge_pixels_size != w * h)
    {
        dlfree(edge_pixels);
        dlfree(run_pixels);
        dlfree(edge_tiles);
        dlfree(blend_blocks);
        edge_pixels = (uint32_t *)dlmalloc(size_t(w) * h * 4);
        run_pixels = (uint32_t *)dlmalloc(size_t(w) * h * 4);
        edge_tiles = (uint32_t *)dlmalloc(size_t(mlaa_tile_count(w, h)) * 4);
        blend_blocks = (uint8_t *)dlmalloc(size_t(mlaa_block_count(w, h)));
        column_counts.resize(w);
        edge_pixels_size = edge_pixels && run_pixels && edge_tiles && blend_blocks ? w * h : 0;
        if (!edge_pixels_size)
            return false;
    }
    // Read in the driver's byte order, without a swap: the edge pass repeats the left edge in blue, which lands
    // where red lies in 0xAARRGGBB.
    DevSurface *s = nullptr;
    if (dev_failed(dev_get_surface_level(E->tex, 0, &s)) ||
        dev_failed(dev_read_surface(s, 0, 0, w, h, DEVREAD_RGBA8, edge_pixels)))
        return false;
    const int tile_rows = (h + MLAA_TILE - 1) / MLAA_TILE;
    const int threads = postfx_pool.workers() + 1;
    RunJob job = {edge_pixels, w, h, threads < tile_rows ? threads : tile_rows, run_pixels, column_counts.data,
                  edge_tiles, blend_blocks};
    postfx_pool.run(run_rows_piece, &job, job.pieces);
    postfx_pool.run(run_columns_piece, &job, job.pieces);
    enum { MAX_RECTS = 1 << 16 };
    static PostfxRect rects[MAX_RECTS];
    int n = mlaa_edge_rects(edge_tiles, w, h, 0x00ffff00u, rects, MAX_RECTS);
    if (n < 0)
    {
        // More rectangles than room for: one over the whole screen.
        rects[0] = {0, 0, w, h};
        n = 1;
    }
    // One upload per tile row, from its first edge tile to its last.
    for (int i = 0; i < n;)
    {
        int e = i + 1;
        while (e < n && rects[e].y0 == rects[i].y0)
            e++;
        const DevRect r = {rects[i].x0, rects[i].y0, rects[e - 1].x1, rects[i].y1};
        if (dev_failed(dev_update_texture(mlaa_runs_tex->tex, 0, r, run_pixels + size_t(r.top) * w + r.left, w * 4)))
            return false;
        i = e;
    }
    n = mlaa_blend_rects(blend_blocks, w, h, rects, MAX_RECTS);
    if (n < 0)
    {
        rects[0] = {0, 0, w, h};
        n = 1;
    }
    build_quads(blend_quads, rects, n, w, h);
    return true;
}

void apply_mlaa()
{
    float w = float(d3d_wd), h = float(d3d_ht);
    Texture *&E = scene_gbuf2_tex;
    Texture *&A = scene_gbuf1_tex;
    Texture *&B = scene_copy_tex;
    Texture *&C = scene_color_tex;
    set_blend_none();
    set_postfx_uv_consts();

    // Edges. For the counts on the CPU the pass writes every pixel (zero where there is no edge), so the target
    // needs no clear and the stencil is left alone; it copies the image into the blend's target as well. For the searches on the GPU only edge pixels are written,
    // over a cleared target, and the scene's stencil marks them so that the searches shade only those; the
    // image's other pixels in the search targets are never read.
    set_zenable(false);
    set_zwrite(false);
    set_shader(mlaa_edge_shader);
    set_texture(0, scene_image_tex);
    set_texture_address(0, TEX_CLAMP, -1, -1);
    set4(true, 17, 1.f / w, 1.f / h, 0, 0);
    auto marked_edges = [&](uint32_t clear) {
        set_render_target(E, 0, true);
        dev_clear(clear | CLEAR_STENCIL, 0, 1.f, 0);
        set_stencil_test(0xff, 1, CMP_ALWAYS);
        set_stencil_replace_bits(0xff);
        set4(false, 0, 0, 0, 0, 0);
        draw_postfx();
        set_stencil_replace_bits(0);
    };
    bool counted = false;
    if (can_count_runs_on_cpu(E))
    {
        set_render_target(E, 0, false);
        set_render_target(A, 1, false);
        set4(false, 0, 1, 0, 0, 0);
        draw_postfx();
        set_render_target(nullptr, 1, false);
        counted = count_runs_on_cpu(E);
        if (!counted)
            marked_edges(0); // E holds the edges already
    }
    else
        marked_edges(CLEAR_TARGET);

    Texture *runs = counted ? mlaa_runs_tex : B;
    if (!counted)
    {
        set_stencil_test(0xff, 1, CMP_EQUAL);
        // Runs of edges along the rows, doubling the step; B always names the newest result. The search targets
        // are not cleared: the searches and the blend read the row counts only at pixels on a horizontal edge
        // and the column counts only at pixels on a vertical edge, which the first pass of that direction wrote.
        set_shader(mlaa_rows_first_shader);
        set_texture(0, E);
        for (int s = 1; s <= MLAA_MAX_RUN; s *= 2)
        {
            set_render_target(A, 0, true);
            if (s > 1)
                set_texture(1, B);
            if (s == 2)
                set_shader(mlaa_rows_shader);
            set4(true, 17, 1.f / w, 0, float(s) / w, 0);
            set4(false, 0, float(s) / 255.f, 0, 0, 0);
            draw_postfx();
            std::swap(A, B);
        }

        // Runs along the columns; the last step writes blue and alpha of the row result.
        set_shader(mlaa_cols_first_shader);
        // Stage 1 still holds the texture that is now A: never sample a target.
        set_texture(1, nullptr);
        for (int s = 1; s <= MLAA_MAX_RUN; s *= 2)
        {
            if (s < MLAA_MAX_RUN)
            {
                set_render_target(A, 0, true);
                if (s == 2)
                    set_shader(mlaa_cols_shader);
                if (s >= 2)
                    set_texture(1, C);
            }
            else
            {
                set_render_target(B, 0, true);
                set_color_write_mask(12);
                set_shader(mlaa_cols_final_shader);
                set_texture(1, C);
            }
            set4(true, 17, 0, 1.f / h, 0, float(s) / h);
            set4(false, 0, float(s) / 255.f, 0, 0, 0);
            draw_postfx();
            std::swap(A, C);
        }
        runs = B;
    }
    set_stencil_test(0, 0, CMP_ALWAYS);
    set_color_write_mask(15);

    // Blend across the edges by the run lengths (over the image's copy in A when counted).
    set_render_target(A, 0, false);
    set_shader(mlaa_combine_shader);
    set_texture(0, scene_image_tex);
    set_texture(1, E);
    set_texture(2, runs);
    set_texture_address(1, TEX_CLAMP, -1, -1);
    set_texture_address(2, TEX_CLAMP, -1, -1);
    set4(true, 17, 1.f / w, 1.f / h, 0, 0);
    set4(false, 0, 1.f / w, 1.f / h, 0, 0);
    if (!counted)
        draw_postfx();
    else if (blend_quads.size() > 0)
    {
        dev_set_fvf(FVF_XYZ);
        dev_draw_primitive_up(PT_TRIANGLELIST, blend_quads.size() / 9, blend_quads.data, 12);
    }
    set_texture(1, nullptr);
    set_texture(2, nullptr);

    std::swap(scene_image_tex, A);
    set_zenable(true);
    set_zwrite(true);
}

/* The map depends on the sizes and on the driver only, and the driver compiles its copy's program again on every
   start: a map made once is kept in "cache/", as a line naming what it was made for, then its texels as read back
   (BGRA8, top row first). */
static void quarter_map_header(char *out, size_t n, int sw, int sh, int dw, int dh)
{
    snprintf(out, n, "quarter map 1 %d %d %d %d %s\n", sw, sh, dw, dh, dev_driver_name());
}

static TempString<260> quarter_map_path(int dw, int dh)
{
    char rel[64];
    snprintf(rel, sizeof(rel), "cache/quarter_map_%dx%d", dw, dh);
    return make_full_path(rel);
}

static bool load_quarter_map(int sw, int sh, int dw, int dh)
{
    char head[512];
    quarter_map_header(head, sizeof(head), sw, sh, dw, dh);
    const size_t n = strlen(head), texels = size_t(dw) * dh * 4;
    DynArray<uint8_t> data;
    if (!read_whole_file(quarter_map_path(dw, dh), data) || size_t(data.size()) != n + texels ||
        memcmp(data.data, head, n) != 0)
        return false;
    quarter_map = create_texture(dw, dh, 1, DEVUSAGE_DYNAMIC, DEVFMT_A8R8G8B8, DEVPOOL_DEFAULT);
    if (quarter_map && dev_update_texture(quarter_map->tex, 0, DevRect{0, 0, dw, dh}, data.data + n, dw * 4) == DEV_OK)
        return true;
    free_tex(quarter_map);
    return false;
}

static void keep_quarter_map(int sw, int sh, int dw, int dh)
{
    char head[512];
    quarter_map_header(head, sizeof(head), sw, sh, dw, dh);
    DynArray<uint8_t> texels;
    texels.resize(dw * dh * 4);
    DevSurface *surface = nullptr;
    if (dev_get_surface_level(quarter_map->tex, 0, &surface) != DEV_OK ||
        dev_read_surface(surface, 0, 0, dw, dh, DEVREAD_BGRA8, texels.data) != DEV_OK)
        return;
    mkdir(make_full_path("cache"), 0755);
    TempString<260> path = quarter_map_path(dw, dh);
    char why[512];
    if (!write_whole_file(path, [&](OutputStream &out) {
            out.write(head, (int)strlen(head));
            out.write(texels.data, texels.size());
        }, why, sizeof(why)))
        debug("can't write '%s': %s", path.str, why);
}

static bool make_quarter_map(int sw, int sh, int dw, int dh)
{
    const int size[4] = {sw, sh, dw, dh};
    if (quarter_map && quarter_map->tex && quarter_map->tex == quarter_map_dev && !memcmp(size, quarter_map_size, sizeof(size)))
        return true;
    free_tex(quarter_map);
    quarter_map_dev = nullptr;
    if (sw > 65536 || sh > 65536)
        return false;
    if (load_quarter_map(sw, sh, dw, dh))
    {
        quarter_map_dev = quarter_map->tex;
        memcpy(quarter_map_size, size, sizeof(size));
        return true;
    }
    quarter_map = create_render_texture(dw, dh, 1);
    Texture *positions = create_managed_texture(sw, sh);
    int pitch = 0;
    uint8_t *bits = positions ? (uint8_t *)lock_texture(positions, &pitch, true) : nullptr;
    if (bits)
    {
        for (int y = 0; y < sh; y++)
        {
            uint32_t *row = (uint32_t *)(bits + size_t(y) * pitch);
            const uint32_t yy = uint32_t(y & 255) | uint32_t(y >> 8) << 24;
            for (int x = 0; x < sw; x++)
                row[x] = uint32_t(x & 255) << 16 | uint32_t(x >> 8) << 8 | yy;
        }
        unlock_texture(positions);
    }
    const bool ok = bits && quarter_map;
    if (ok)
        copy_texture(positions, quarter_map);
    free_tex(positions);
    if (!ok)
    {
        free_tex(quarter_map);
        return false;
    }
    keep_quarter_map(sw, sh, dw, dh);
    quarter_map_dev = quarter_map->tex;
    memcpy(quarter_map_size, size, sizeof(size));
    return true;
}

void copy_to_smaller_pair(Texture *from0, Texture *from1, Texture *to0, Texture *to1)
{
    const int sw = from0->width ? from0->width : d3d_wd, sh = from0->height ? from0->height : d3d_ht;
    const int dw = to0->width ? to0->width : d3d_wd, dh = to0->height ? to0->height : d3d_ht;
    if (!quarter_copy_shader || !make_quarter_map(sw, sh, dw, dh))
    {
        copy_texture(from0, to0);
        copy_texture(from1, to1);
        return;
    }
    const uint32_t blend = dev_get_render_state(RS_ALPHABLENDENABLE);
    set_blend_none();
    set_render_target(to0, 0, false);
    set_render_target(to1, 1, false);
    set_zenable(false);
    set_zwrite(false);
    set_shader(quarter_copy_shader);
    set_texture(8, from0);
    set_texture(9, from1);
    set_texture(15, quarter_map);
    draw_postfx();
    set_texture(15, nullptr);
    set_render_target(nullptr, 1, false);
    dev_set_render_state(RS_ALPHABLENDENABLE, blend);
}

void render_postfx()
{
    set_wireframe(false);
    set_blend_none();
    if (use_ppaa)
        apply_mlaa();
    restore_render_target();
    set_postfx_uv_consts();
    float w = float(d3d_wd), h = float(d3d_ht);
    if (use_postfx && !use_wireframe)
    {
        set_shader(postfx_main_shader);
        set_texture(0, scene_image_tex);
        set4(false, 0, 1.f / w, 1.f / h, w, h);
    }
    else
    {
        set_shader(postfx_none_shader);
        set_texture(0, scene_image_tex);
        set_texture_address(0, TEX_CLAMP, -1, -1);
    }
    set_ps_consts(1, (const float *)&postfx_frame_color, 1);
    draw_postfx();
}
