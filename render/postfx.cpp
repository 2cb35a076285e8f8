// Post-effects and morphological anti-aliasing: the scratch textures, the nine pass shaders and the final pass.
#include "render/postfx.h"

#include <utility>

#include "platform/debug.h"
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

bool use_postfx = true;
bool use_ppaa = true;
bool use_wireframe;


/* ---------------- life ---------------- */

void init_postfx()
{
    show_splash("Creating post-effect textures", -1);
    scene_gbuf2_tex = create_screen_render_texture();
    scene_gbuf1_tex = create_screen_render_texture();
    scene_copy_tex = create_screen_render_texture();
    scene_color_tex = create_screen_render_texture();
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
    free_shader(postfx_main_shader);
    free_shader(postfx_none_shader);
    free_shader(mlaa_edge_shader);
    free_shader(mlaa_rows_first_shader);
    free_shader(mlaa_rows_shader);
    free_shader(mlaa_cols_first_shader);
    free_shader(mlaa_cols_shader);
    free_shader(mlaa_cols_final_shader);
    free_shader(mlaa_combine_shader);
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

void apply_mlaa()
{
    float w = float(d3d_wd), h = float(d3d_ht);
    Texture *&E = scene_gbuf2_tex;
    Texture *&A = scene_gbuf1_tex;
    Texture *&B = scene_copy_tex;
    Texture *&C = scene_color_tex;
    set_blend_none();
    set_postfx_uv_consts();

    // Edges. The scene's stencil marks the edge pixels so that the searches shade only those; the image's other
    // pixels in the search targets are never read.
    set_render_target(E, 0, true);
    set_zenable(false);
    set_zwrite(false);
    dev_clear(CLEAR_TARGET | CLEAR_STENCIL, 0, 1.f, 0);
    set_stencil_test(0xff, 1, CMP_ALWAYS);
    set_stencil_replace_bits(0xff);
    set_shader(mlaa_edge_shader);
    set_texture(0, scene_image_tex);
    set_texture_address(0, TEX_CLAMP, -1, -1);
    set4(true, 17, 1.f / w, 1.f / h, 0, 0);
    draw_postfx();
    set_stencil_replace_bits(0);
    set_stencil_test(0xff, 1, CMP_EQUAL);

    // Runs of edges along the rows, doubling the step; B always names the newest result.
    set_shader(mlaa_rows_first_shader);
    set_texture(0, E);
    for (int s = 1; s <= 128; s *= 2)
    {
        set_render_target(A, 0, true);
        if (s == 1)
            clear_view_color(0);
        else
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
    for (int s = 1; s <= 128; s *= 2)
    {
        if (s < 128)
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
        if (s == 1)
            clear_view_color(0);
        set4(true, 17, 0, 1.f / h, 0, float(s) / h);
        set4(false, 0, float(s) / 255.f, 0, 0, 0);
        draw_postfx();
        std::swap(A, C);
    }
    set_stencil_test(0, 0, CMP_ALWAYS);

    // Blend across the edges by the run lengths.
    set_color_write_mask(15);
    set_render_target(A, 0, false);
    set_shader(mlaa_combine_shader);
    set_texture(0, scene_image_tex);
    set_texture(1, E);
    set_texture(2, B);
    set_texture_address(1, TEX_CLAMP, -1, -1);
    set_texture_address(2, TEX_CLAMP, -1, -1);
    set4(true, 17, 1.f / w, 1.f / h, 0, 0);
    set4(false, 0, 1.f / w, 1.f / h, 0, 0);
    draw_postfx();
    set_texture(1, nullptr);
    set_texture(2, nullptr);

    std::swap(scene_image_tex, A);
    set_zenable(true);
    set_zwrite(true);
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
