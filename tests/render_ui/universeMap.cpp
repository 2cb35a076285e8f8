// The universe map under Xvfb: a new game's universe from the game's world script in the universe mode, drawn
// through the host's map operations; a wheel notch zooms at the pointer, a click on a world enters it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/gameModes.h"
#include "game/mainMenu.h"
#include "game/moduleFuncs.h"
#include "game/savedGames.h"
#include "game/universe.h"
#include "platform/messageStore.h"
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/glDevice.h"
#include "render/screenshot.h"
#include "terrain/worldScript.h"
#include "uiScene.h"

namespace
{

constexpr int W = 640, H = 480;

UniverseMapElement *the_map;
int hovered_world = -1;

void draw_map(float)
{
    DynArray<UniverseMapWorld> list;
    read_universe_map(list);
    start_dist_font_render();
    gui_batch.clear();
    render_universe_map(gui_batch, the_map, list, hovered_world);
    gui_batch.render();
    end_dist_font_render();
}

class UniverseMap : public ::testing::Test
{
protected:
    char savedAppPath[260];
    WorldScriptHooks savedHooks;

    void SetUp() override
    {
        const char *src = getenv("GD_TEST_SOURCE_DIR");
        ASSERT_TRUE(src);
        char cwd[200];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        const std::string dir = std::string(cwd) + "/app_universe/";
        ASSERT_EQ(ui_scene::make_app_folder(std::string(src) + "/bin", dir), "");
        unlink((dir + "gen").c_str());
        ASSERT_EQ(symlink((std::string(src) + "/bin/gen").c_str(), (dir + "gen").c_str()), 0);
        memcpy(savedAppPath, app_path, sizeof(app_path));
        snprintf(app_path, sizeof(app_path), "%s", dir.c_str());
        ASSERT_TRUE(sdl_create_window("universe test", 0, 0, W, H, false, false));
        ASSERT_TRUE(init_d3d(app_hwnd, W, H));
        ASSERT_TRUE(ui_scene::open_interface());

        savedHooks = world_script_hooks;
        WorldScriptHooks &h = world_script_hooks;
        h = WorldScriptHooks();
        h.bind_universe = bind_universe;
        h.release_universe_data = release_universe_data;
        h.set_universe = set_universe;
        h.set_cur_game_info = set_cur_game_info;
        h.fetch_universe_data = fetch_universe_data;
        init_world_script();
        ASSERT_EQ(std::string(get_error_message()), "");
        init_main_menu_modes();
        init_universe_ui();
        draw_game_menu = draw_map;
    }

    void TearDown() override
    {
        draw_game_menu = nullptr;
        set_game_mode(nullptr);
        close_world_script();
        world_script_hooks = savedHooks;
        ui_scene::close_interface();
        close_d3d();
        sdl_destroy_window();
        memcpy(app_path, savedAppPath, sizeof(app_path));
    }

    std::vector<uint32_t> frame()
    {
        EXPECT_EQ(dev_begin_scene(), DEV_OK);
        cur_game_mode->render(0.f);
        cur_game_mode->draw2d(0.f);
        dev_end_scene();
        DevSurface *s = nullptr;
        EXPECT_EQ(dev_get_back_buffer(&s), DEV_OK);
        std::vector<uint32_t> out(size_t(W) * H);
        EXPECT_EQ(dev_read_surface(s, 0, 0, W, H, DEVREAD_BGRA8, out.data()), DEV_OK);
        for (uint32_t &p : out)
            p &= 0xffffffu;
        return out;
    }
    static void save(const std::vector<uint32_t> &img, const char *name)
    {
        std::vector<uint8_t> rgb(size_t(W) * H * 3);
        for (size_t i = 0; i < img.size(); i++)
        {
            rgb[i * 3] = uint8_t(img[i] >> 16), rgb[i * 3 + 1] = uint8_t(img[i] >> 8), rgb[i * 3 + 2] = uint8_t(img[i]);
        }
        write_png(name, W, H, 3, rgb.data(), W * 3);
    }
    static uint32_t at(const std::vector<uint32_t> &img, float x, float y)
    {
        return img[size_t(lrintf(y)) * W + size_t(lrintf(x))];
    }
};

TEST_F(UniverseMap, NewGameShowsTheWorldsZoomsAtThePointerAndEntersAClickedWorld)
{
    generate_universe();
    ASSERT_FALSE(universe.isNull()) << get_error_message();
    set_game_mode(universe_mode);
    ASSERT_TRUE(in_universe_mode());

    UniverseMapElement map;
    the_map = &map;
    map.rect = vec4f(0, 0, W, H);
    map.addBehavior("uni_viewer");
    map.fitWorlds();

    DynArray<UniverseMapWorld> list;
    read_universe_map(list);
    ASSERT_EQ(list.size(), 12);
    std::vector<uint32_t> img = frame();
    save(img, "universe_map.png");

    // Dark blue around the worlds; every world's icon at its place on the map.
    EXPECT_EQ(img[size_t(2) * W + 2], 0x001133u);
    auto sx = [&](int i) { return list[i].x * map.scaleX + map.offsetX; };
    auto sy = [&](int i) { return list[i].y * map.scaleY + map.offsetY; };
    for (int i = 0; i < list.size(); i++)
    {
        ASSERT_GT(sx(i), 0.f);
        ASSERT_LT(sx(i), float(W));
        ASSERT_GT(sy(i), 0.f);
        ASSERT_LT(sy(i), float(H));
        EXPECT_NE(at(img, sx(i), sy(i)), 0x001133u) << "world " << i;
    }
    // A portal link: the middle of a link between two worlds that no icon covers is drawn.
    int links_seen = 0, links_checked = 0;
    for (int i = 0; i < list.size(); i++)
        for (int k = 0; k < list[i].numLinks; k++)
        {
            const int j = list[i].links[k];
            const float mx = (sx(i) + sx(j)) * 0.5f, my = (sy(i) + sy(j)) * 0.5f;
            if (find_world_at(&map, list, mx, my) >= 0)
                continue;
            links_checked++;
            links_seen += at(img, mx, my) != 0x001133u;
        }
    EXPECT_GT(links_checked, 3);
    EXPECT_EQ(links_seen, links_checked);

    // One wheel notch forward at world 5: the view shrinks by a fifth and the world stays under the pointer (the
    // centre moves a quarter of the way to the pointer, so the point drifts by a twentieth of its distance).
    const float px = sx(5), py = sy(5), zoom = map.zoom;
    InputEvent wheel{};
    wheel.type = INPUT_WHEEL, wheel.wheel = 1, wheel.x = px, wheel.y = py;
    NewGuiInputEvent ev(GUI_EVENT_WHEEL, wheel);
    EXPECT_EQ(map.deliverEvent(ev, GUI_SEND_SINGLE), GUI_HANDLED);
    EXPECT_NEAR(map.zoom, zoom * 0.8f, 1e-2f);
    const float cx = W * 0.5f, cy = H * 0.5f;
    EXPECT_LT(hypotf(sx(5) - px, sy(5) - py), 0.06f * hypotf(px - cx, py - cy) / 0.8f + 0.5f);
    hovered_world = find_world_at(&map, list, px, py);
    EXPECT_EQ(hovered_world, 5);
    img = frame();
    save(img, "universe_map_zoomed.png");
    EXPECT_NE(at(img, px, py), 0x001133u);

    // A click on world 5 enters it: the script's current world, a new world "game", play mode.
    enter_universe_world(find_world_at(&map, list, px, py));
    cur_game_mode->update(0.05f);
    EXPECT_EQ(cur_game_mode, static_cast<GameMode *>(play_mode));
    sqbind::SqObject cur = sqbind::getGlobal<sqbind::SqObject>(get_world_script_vm(), "cur_world");
    EXPECT_EQ(sqbind::getSlot<int>(get_world_script_vm(), cur, "index"), 5);
    EXPECT_EQ(std::string(get_error_message()), "");
    the_map = nullptr;
    hovered_world = -1;
}

} // namespace
