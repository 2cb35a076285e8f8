// Named textures: loading DDS files into MANAGED textures and the reference-counted cache by path.
#include "render/texture.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/debug.h"
#include "platform/platform.h"
#include "render/d3d_misc.h"
#include "render/dds.h"

// Loads DDS files into managed textures and shares them through one array keyed by full path.
// get_texture searches the array and, on a miss, loads the file and appends an entry with a count
// of 1. free_texture works the other way round: it finds the entry by texture pointer and destroys
// the texture when the last reference goes. Textures from load_dds_texture never enter the array,
// so free_texture passes over them.
DynArray<TextureFile> texture_files;

// Loads into a new texture; on failure either stops the program or logs and gives null.
static Texture *load_dds(const char *path, bool fatal_errors)
{
    TempString<260> full = make_full_path(path);
    DynArray<uint8_t> bytes;
    auto fail = [&](const char *fmt, const char *name, unsigned code) -> Texture * {
        if (fatal_errors)
            fatal(fmt, name, code);
        debug(fmt, name, code);
        return nullptr;
    };
    if (!read_whole_file(full, bytes))
        return fail("Error loading file '%s'", full.str, 0);
    DdsImage img;
    if (!parse_dds(bytes.data, bytes.size(), img))
        return fail("Texture '%s' is not a DDS", full.str, 0);
    Texture *t = create_texture(img.width, img.height, img.levels, 0, img.format, DEVPOOL_MANAGED);
    if (!t)
        return fail("Error creating texture from '%s'", full.str, 0);
    // The levels lie back to back in the file data, largest first; src steps over one level per
    // pass while w and h follow its size.
    const uint8_t *src = img.data;
    int w = img.width, h = img.height;
    const bool compressed = dev_format_compressed(img.format);
    for (int level = 0; level < img.levels; level++)
    {
        DevLockedRect rect;
        DevResult r = dev_lock_texture(t->tex, level, 0, rect);
        if (dev_failed(r))
        {
            // The levels already filled go with the texture, so a caller never receives a partly
            // loaded one.
            destroy_texture(t);
            return fail("error loading texture '%s' (code 0x%08X)", full.str, (unsigned)r);
        }
        int bytes_level = dds_level_size(img.format, w, h);
        if (compressed)
            memcpy(rect.bits, src, bytes_level);
        else
        {
            int row_bytes = w * dev_format_bytes(img.format);
            // The locked pitch can be wider than a row of pixels, so rows are copied singly:
            // source rows are row_bytes apart, destination rows rect.pitch apart.
            for (int y = 0; y < h; y++)
                memcpy((uint8_t *)rect.bits + (size_t)y * rect.pitch, src + (size_t)y * row_bytes, row_bytes);
        }
        src += bytes_level;
        dev_unlock_texture(t->tex, level);
        // Each side halves, rounding down, and stops at 1: 8x2 is followed by 4x1, 2x1 and 1x1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    debug("loaded DDS texture '%s'", full.str);
    return t;
}

Texture *load_dds_texture(const char *path) { return load_dds(path, true); }

Texture *get_texture(const char *path, bool must_load)
{
    TempString<260> full = make_full_path(path);
    for (int i = 0; i < texture_files.size(); i++)
        if (strcasecmp(texture_files[i].path, full) == 0)
        {
            texture_files[i].refcount++;
            return texture_files[i].tex;
        }
    Texture *t = load_dds(full, must_load);
    if (!t)
        return nullptr;
    TextureFile e;
    e.tex = t;
    e.refcount = 1;
    strcpy(e.path, full);
    texture_files.insert(texture_files.size(), 1, &e);
    return t;
}

void free_texture(Texture *t)
{
    if (!t)
        return;
    for (int i = 0; i < texture_files.size(); i++)
        if (texture_files[i].tex == t)
        {
            // Removing the entry shifts the later ones, which is harmless because the function
            // returns straight after.
            if (--texture_files[i].refcount <= 0)
            {
                destroy_texture(t);
                texture_files.remove(i, 1);
            }
            return;
        }
}

void free_all_textures()
{
    for (int i = 0; i < texture_files.size(); i++)
        destroy_texture(texture_files[i].tex);
    DynArray<TextureFile> empty;
    texture_files = static_cast<DynArray<TextureFile> &&>(empty);
}
