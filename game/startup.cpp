// Start-up state, the game systems' start and close in their fixed order, and the whole shut-down.
#include "game/startup.h"

#include <atomic>

#include "game/devServer.h"
#include "game/gameModes.h"
#include "game/gameobjHost.h"
#include "game/mainLoop.h"
#include "game/mainMenu.h"
#include "game/moduleFuncs.h"
#include "game/moduleRebuild.h"
#include "game/scene.h"
#include "game/settings.h"
#include "gui/guiRuntime.h"
#include "gui/keyBox.h"
#include "platform/controls.h"
#include "platform/debug.h"
#include "platform/dirWatch.h"
#include "platform/gpuLoad.h"
#include "platform/input.h"
#include "platform/window.h"
#include "misc/rnd.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/d3d_shaders.h"
#include "render/debugVis.h"
#include "render/distFont.h"
#include "render/dynVBWriter.h"
#include "render/commonFx.h"
#include "render/font.h"
#include "render/fxScript.h"
#include "render/objShadows.h"
#include "render/postfx.h"
#include "render/texture.h"
#include "render/uiPrim.h"
#include "render/worldIcon.h"
#include "sound/sound.h"
#include "sound/soundScript.h"
#include "terrain/hmData.h"
#include "terrain/hmRender.h"
#include "terrain/sky.h"
#include "terrain/worldScript.h"

// Brings the game up once the render device exists and takes it down again, each in a fixed
// sequence that later steps depend on. Function pointers belonging to the gameplay module are
// tested before each call, since they may be unset. The scene image, the quarter-size textures and
// the composition shaders live in globals that become null on release, so a release can follow a
// start that stopped halfway. The whole shut-down runs its body once per process and closes the
// device and the window after the systems that draw with them.
const char app_title[] = "Glimmerdeeps 0.19 VESK";

// Set for good by the first shut-down: a close function that ends in fatal or quit_game must not
// run the same failing close again.
static std::atomic<bool> closing_started;

void (*close_all_systems_probe)();

static const int RT_A8R8G8B8 = 1;

/* ---------------- scene resources ---------------- */

static void destroy_low_res_scene_textures()
{
    // Each slot is nulled once its texture is gone, so a second call, or one before any texture
    // was made, finds nothing to destroy.
    for (int i = 3; i >= 0; i--)
    {
        if (low_res_scene_tex[i])
            destroy_texture(low_res_scene_tex[i]);
        low_res_scene_tex[i] = nullptr;
    }
}

void create_low_res_scene_textures()
{
    // The old set goes first, otherwise a call after a resize would leak it. A back buffer of 1920
    // by 1080 gives textures of 480 by 270; a width of 1366 gives 341, as the division drops the
    // remainder.
    destroy_low_res_scene_textures();
    // A quarter of a back buffer below 4 pixels is still one pixel: a size of 0 would mean "follow the back buffer".
    int w = d3d_wd / 4, h = d3d_ht / 4;
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
    for (Texture *&t : low_res_scene_tex)
        t = create_render_texture(w, h, RT_A8R8G8B8);
    // Checked only after all slots are filled, so each holds a new texture or null when fatal
    // starts the shut-down that releases them.
    for (Texture *t : low_res_scene_tex)
        if (!t)
            fatal("Can't create low-resolution scene textures");
}

void after_d3d_resize()
{
    // Sizes come from d3d_wd and d3d_ht, so both must already hold the new values when this hook
    // runs.
    create_low_res_scene_textures();
    update_font_scale();
    HeightmapRenderer::setFullUpdate();
    if (spells_ui_after_resize)
        spells_ui_after_resize();
}

// Takes the slot by reference so that the global itself becomes null and a repeated release skips
// it.
static void destroy_shader_slot(Shader *&s)
{
    if (s)
        destroy_shader(s);
    s = nullptr;
}

void init_scene_targets()
{
    scene_image_tex = create_screen_render_texture();
    if (!scene_image_tex)
        fatal("can't create scene image texture");
    // Any other quality leaves the shader slots as they are and turns post-effects off, so the
    // value must be settled before this runs.
    if (gfx_quality == 1)
    {
        create_low_res_scene_textures();
        dr_final_shader = create_shader("dr_final.sh", nullptr);
        dr_calc_light_shader = create_shader("dr_calc_light.sh", nullptr);
        dr_shadow_blur_shader = create_shader("dr_shadow_blur.sh", nullptr);
    }
    else
        use_postfx = false;
}

void release_scene_targets()
{
    destroy_shader_slot(dr_shadow_blur_shader);
    destroy_shader_slot(dr_final_shader);
    destroy_shader_slot(dr_calc_light_shader);
    destroy_low_res_scene_textures();
    if (scene_image_tex)
        destroy_texture(scene_image_tex);
    scene_image_tex = nullptr;
    // The UI state must not keep pointing at a texture that was just destroyed.
    ui_image_state.texRef = nullptr;
    ui_image_state.texture = nullptr;
}

/* ---------------- the game systems ---------------- */

void init_game_systems()
{
    set_update_rate(20, 5);
    init_controls();
    init_keybox_behavior();

    // The sound system opens before its script and before the volume is applied;
    // close_game_systems closes the two in reverse.
    init_sound(true);
    init_sound_script("sound/sound.nut");
    set_listener_3d_factors(1, 1, 1);
    set_global_stream_volume(get_music_volume_setting());

    // An out-of-range setting, say 7 or -1, becomes 1 before it indexes the name table below and
    // before init_scene_targets and init_shadows act on it.
    if (gfx_quality < 0 || gfx_quality >= NUM_GFX_QUALITIES)
        gfx_quality = 1;
    debug("Graphics quality: %s", gfx_quality_name[gfx_quality]);

    init_scene_targets();

    init_sky();
    HeightmapRenderer::init();
    init_postfx();
    init_main_menu_modes();
    init_warp_effect();
    init_debug_vis();

    debug("game_rnd_seed=%llu;", (unsigned long long)game_rnd_seed);
    setMousePos(float(d3d_wd / 2), float(d3d_ht / 2));

    // The module loads before the null-tested calls below, which are skipped when their pointers
    // are unset.
    init_gameobj_module("../compiler/", "main.ls");

    if (init_inst_render)
        init_inst_render();
    init_common_fx();
    init_fx_script();
    init_shadows(gfx_quality);
    if (init_new_gui)
        init_new_gui();
    if (init_spells_ui)
        init_spells_ui();
    init_ui_image_render();
    init_ui_image_state(ui_image_state, nullptr, nullptr);
    if (init_gameobj)
        init_gameobj();

    init_world_script();
    start_dev_server();

    // Comes last because the menu needs the systems above. The camera is placed only if a local
    // player exists by then.
    go_to_main_menu();
    if (local_player)
        set_camera_pos(local_player->getPos());
}

// The menu and the game objects go while the world script and the module are still open, and each
// optional hook is called before close_gameobj_module. The rendering parts follow, then the scene
// textures, and the sound last.
void close_game_systems()
{
    stop_dev_server();
    if (close_game_menu)
        close_game_menu();
    if (remove_all_gameobj)
        remove_all_gameobj();
    close_world_script();
    if (close_spells_ui)
        close_spells_ui();
    if (close_gameobj)
        close_gameobj();
    close_gameobj_module();
    close_gui_runtime();
    close_world_icon_render();
    close_ui_primitives();
    close_dist_fonts();
    close_shadows();
    close_fx_script();
    close_common_fx();

    close_debug_vis();
    release_postfx();
    HeightmapRenderer::release();
    HeightmapData::closeTerrainThreads();
    release_sky();
    release_warp_effect();

    release_scene_targets();

    close_sound_script();
    close_sound();
}

void close_all_systems()
{
    // The exchange sets the flag and returns its old value in one step, so when two threads arrive
    // together exactly one goes on.
    if (closing_started.exchange(true))
        return;
    debug("closing...");
    if (close_all_systems_probe)
        close_all_systems_probe();
    // A start cut short leaves the shader workers drawing the first frame's states with shaders the parts below
    // release.
    cancel_shader_workers();
    close_game_systems();
    // The font and the vertex writer close ahead of the device, and the device ahead of its
    // window.
    close_font();
    close_common_vb_writer();
    close_adl();
    close_d3d();
    destroy_app_window();
    close_dir_watch();
    clear_input();
    debug("closed all systems");
}
