// ui_screenshot APP_DIR OUT_PREFIX: the interface showcase and the loading screen over it, with the game's own
// shaders, fonts and icons (copied from APP_DIR), each presented and saved as a PNG; plus a 4x crop of small text.
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/glDevice.h"
#include "showcase.h"
#include "uiScene.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

// The presented frame as RGBA rows, or empty.
static std::vector<uint8_t> grab(int &w, int &h)
{
    // The result is packed at w * 4 bytes a row, whatever pitch the capture has, so callers can
    // index it by width alone. An empty vector means the capture failed, and callers must test for
    // it before indexing.
    int pitch = 0;
    const uint8_t *bits = (const uint8_t *)capture_screen(&w, &h, &pitch);
    std::vector<uint8_t> rgba;
    if (!bits)
        return rgba;
    rgba.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            const uint8_t *p = bits + (size_t)y * pitch + x * 4;
            uint8_t *q = &rgba[(size_t(y) * w + x) * 4];
            // The capture holds blue first, so bytes 0 and 2 change places. Alpha is forced to
            // 255, which keeps the PNG opaque whatever the fourth byte held.
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    // Released only now, after the last read through bits.
    free_screen_capture();
    return rgba;
}

static bool save(const std::string &path, int w, int h, const std::vector<uint8_t> &rgba)
{
    if (!stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4))
    {
        fprintf(stderr, "ui_screenshot: can't write %s\n", path.c_str());
        return false;
    }
    printf("ui_screenshot: wrote %s (%dx%d)\n", path.c_str(), w, h);
    return true;
}

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: ui_screenshot APP_DIR OUT_PREFIX\n");
        return 2;
    }
    char cwd[200];
    if (!getcwd(cwd, sizeof(cwd)))
        return 1;
    const std::string dir = std::string(cwd) + "/ui_screenshot_app/";
    const std::string missing = ui_scene::make_app_folder(argv[1], dir);
    if (!missing.empty())
    {
        fprintf(stderr, "ui_screenshot: can't copy %s from %s\n", missing.c_str(), argv[1]);
        return 1;
    }
    // Fonts are loaded by names relative to app_path, so it must point at the copied folder before
    // open_interface runs.
    snprintf(app_path, sizeof(app_path), "%s", dir.c_str());

    const int W = 1280, H = 720;
    if (!sdl_create_window("ui screenshot", 0, 0, W, H, false, false) || !init_d3d(app_hwnd, W, H))
    {
        fprintf(stderr, "ui_screenshot: no window or device\n");
        return 1;
    }
    // Failure is the default: only a loaded interface and bold font set 0, and any later step that
    // fails puts 1 back while the rest still runs.
    int rc = 1;
    DistFont bold;
    if (ui_scene::open_interface() && bold.load("fonts/sans_bold.txt"))
    {
        rc = 0;
        dev_begin_scene();
        ui_scene::draw_showcase(bold);
        dev_end_scene();
        present_frame();
        int w = 0, h = 0;
        std::vector<uint8_t> shot = grab(w, h);
        if (shot.empty() || !save(std::string(argv[2]) + "-showcase.png", w, h, shot))
            rc = 1;
        else
        {
            // 4x crop of the small text line.
            const int cx = 90, cy = 205, cw = 360, ch = 45, k = 4;
            // Each source pixel becomes a 4 x 4 block, giving 1440 x 180. Output pixel (7, 5)
            // reads source (90 + 7 / 4, 205 + 5 / 4) = (91, 206). The crop reaches column 449 and
            // row 249, so the captured frame must be at least 450 x 250.
            std::vector<uint8_t> zoom(size_t(cw * k) * ch * k * 4);
            for (int y = 0; y < ch * k; y++)
                for (int x = 0; x < cw * k; x++)
                    memcpy(&zoom[(size_t(y) * cw * k + x) * 4], &shot[(size_t(cy + y / k) * w + cx + x / k) * 4], 4);
            if (!save(std::string(argv[2]) + "-zoom.png", cw * k, ch * k, zoom))
                rc = 1;
        }

        // The loading screen over the last frame, as world generation shows it.
        Texture *last = create_screen_render_texture();
        // The showcase is drawn again without presenting, because the copy below reads the back
        // buffer and needs a frame just drawn there.
        dev_begin_scene();
        ui_scene::draw_showcase(bold);
        dev_end_scene();
        if (!last || !copy_backbuffer_to_texture(last))
            rc = 1;
        // This stores the address of a local variable, so it is reset below before the texture is
        // destroyed and last goes out of scope.
        ui_image_state.texRef = &last;
        splash_text = "Generating new world...";
        splash_progress = 0.4f;
        dev_begin_scene();
        draw_loading_screen();
        dev_end_scene();
        present_frame();
        shot = grab(w, h);
        if (shot.empty() || !save(std::string(argv[2]) + "-loading.png", w, h, shot))
            rc = 1;
        ui_image_state.texRef = nullptr;
        ui_image_state.texture = nullptr;
        destroy_texture(last);
    }
    else
        fprintf(stderr, "ui_screenshot: the interface did not load\n");
    // The font lets go of what it holds while the interface and the device are still open.
    bold.clear();
    ui_scene::close_interface();
    close_d3d();
    sdl_destroy_window();
    return rc;
}
