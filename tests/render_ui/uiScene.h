// The drawing set-up shared by the UI pixel tests and the screenshot program: a private application folder with
// the game's interface shaders, fonts and icons; the device, the writer, and every interface state.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/platform.h"
#include "render/distFont.h"
#include "render/dynVBWriter.h"
#include "render/font.h"
#include "render/uiPrim.h"
#include "render/worldIcon.h"

namespace ui_scene
{

inline bool copy_file(const std::string &from, const std::string &to)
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
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0)
        ok = ok && fwrite(buf, 1, n, out) == n;
    fclose(in);
    return fclose(out) == 0 && ok;
}

// Copies what the interface needs from the game's folder src into dir; empty on success, else the missing file.
inline std::string make_app_folder(const std::string &src, const std::string &dir)
{
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "fonts").c_str(), 0755);
    mkdir((dir + "ui").c_str(), 0755);
    for (const char *f : {"font.tga", "font.sh", "distfont.sh", "disticon.sh", "roundedBox.sh", "uiImage.sh",
                          "worldIcon.sh", "fonts/sans.txt", "fonts/sans.dds", "fonts/sans_bold.txt",
                          "fonts/sans_bold.dds", "ui/icons.txt", "ui/icons.dds"})
        if (!copy_file(src + "/" + f, dir + f))
            return f;
    return "";
}

// After the device: the bitmap font, the interface's shaders and states, the default font and the icons.
inline bool open_interface()
{
    common_vb_writer.create(COMMON_VB_SIZE);
    init_font();
    init_dist_fonts();
    init_dist_icons();
    init_rounded_box_render();
    init_ui_image_render();
    init_ui_image_state(ui_image_state, nullptr, nullptr);
    init_world_icon_render();
    return default_font.load("fonts/sans.txt") && ui_icons.load("ui/icons.txt");
}

inline void close_interface()
{
    gui_batch.clear();
    close_world_icon_render();
    close_ui_primitives();
    close_dist_fonts();
    close_font();
    close_common_vb_writer();
}

} // namespace ui_scene
