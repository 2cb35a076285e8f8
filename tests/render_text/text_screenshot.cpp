// text_screenshot APP_DIR OUT.png: draws the loading screen with a progress bar, a few visual-log lines and an
// on-screen error with the game's font.tga and font.sh (copied from APP_DIR), presents it and saves the
// presented frame as a PNG.
#include "platform/platform.h"
#include "platform/sdlWindow.h"
#include "render/d3d_misc.h"
#include "render/d3d_render.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "render/glDevice.h"
#include "render/visualLog.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

// Returns true only if each block read was written whole and the final flush worked. On false, a
// partial target file may remain.
static bool copy_file(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = fopen(to.c_str(), "wb");
    if (!out)
    {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    // Once a write comes up short, ok stays false and the && skips further writes while the loop
    // reads on to the end.
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0)
        ok = ok && fwrite(buf, 1, n, out) == n;
    fclose(in);
    // fclose stands first so that out is closed even when ok is already false; its result counts
    // because buffered bytes may fail only at the flush.
    return fclose(out) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: text_screenshot APP_DIR OUT.png\n");
        return 2;
    }
    char cwd[200];
    if (!getcwd(cwd, sizeof(cwd)))
        return 1;
    const std::string dir = std::string(cwd) + "/text_screenshot_app/";
    // The result is ignored because the folder may remain from an earlier run; if it can't be
    // made, copy_file fails below.
    mkdir(dir.c_str(), 0755);
    for (const char *f : {"font.tga", "font.sh"})
        if (!copy_file(std::string(argv[1]) + "/" + f, dir + f))
        {
            fprintf(stderr, "text_screenshot: can't copy %s from %s\n", f, argv[1]);
            return 1;
        }
    snprintf(app_path, sizeof(app_path), "%s", dir.c_str());

    const int W = 1280, H = 720;
    // The || order matters: init_d3d takes app_hwnd, so it runs only once the window exists.
    if (!sdl_create_window("text screenshot", 0, 0, W, H, false, false) || !init_d3d(app_hwnd, W, H))
    {
        fprintf(stderr, "text_screenshot: no window or device\n");
        return 1;
    }
    common_vb_writer.create(COMMON_VB_SIZE);
    init_font();
    show_splash("Loading...", -1.f);

    visual_log("sound event 'enter_world'");
    visual_log("generated world in %d ms", 412);
    // The literal is split after \xfc because a hex escape takes in every hex digit that follows,
    // and b and e would count.
    visual_log("Latin-1: caf\xe9 \xfc" "ber \xa9 1.5\xb0 \xd7 2");
    visual_log("ASCII: !\"#$%%&'()*+,-./0123456789:;<=>?@ ABC xyz [\\]^_`{|}~");
    set_error_message("Error in world script:\ngen/main.nut(12,5): error: expected ';'");

    // Set directly, since show_splash would present a frame of its own; here the loading screen,
    // error and log share one frame.
    splash_text = "Generating new world...";
    splash_progress = 0.4f;
    dev_begin_scene();
    draw_loading_screen();
    start_draw_text();
    draw_error_message();
    draw_visual_log();
    // Corners are inclusive: x runs from 20 to 1259 of 1280, leaving 20 pixels free on both sides.
    draw_box(20, 20, W - 21, H - 21, 0xff32960a);
    end_draw_text();
    dev_end_scene();
    present_frame();

    int w = 0, h = 0, pitch = 0;
    const uint8_t *bits = (const uint8_t *)capture_screen(&w, &h, &pitch);
    int rc = 1;
    if (bits)
    {
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                // Source rows are pitch bytes apart, which may exceed w * 4, while rgba is packed
                // tightly.
                const uint8_t *p = bits + (size_t)y * pitch + x * 4;
                uint8_t *q = &rgba[(size_t(y) * w + x) * 4];
                // Swaps blue and red and forces opaque alpha: bytes 0a 96 32 become 32 96 0a ff.
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
            }
        rc = stbi_write_png(argv[2], w, h, 4, rgba.data(), w * 4) ? 0 : 1;
        free_screen_capture();
    }
    if (rc)
        fprintf(stderr, "text_screenshot: can't capture or write %s\n", argv[2]);
    else
        printf("text_screenshot: wrote %s (%dx%d)\n", argv[2], w, h);

    // Teardown runs in reverse order of setup, also when the capture or the PNG write failed.
    close_font();
    close_common_vb_writer();
    close_d3d();
    sdl_destroy_window();
    return rc;
}
