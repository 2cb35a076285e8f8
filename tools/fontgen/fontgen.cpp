// fontgen: renders Latin-1 codes 0..255 of a TrueType font into the 16 x 16 glyph grid of a 32-bit TGA.
//
// The image is 256 x 256 (cells of 16 x 16), white with the glyph coverage in alpha, stored bottom-up, code k in
// grid column k % 16 and row k / 16 from the top of the picture. Rectangles are drawn with texel (-1, -1), which
// is the first or the last stored texel depending on the addressing mode, so both are opaque white.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <vector>

static const int CELL = 16;
static const int SIZE = CELL * 16;
static const int PIXEL_SIZE = 12; // em size in pixels
static const int BASELINE = 12;   // rows of the cell above the baseline

static bool write_tga(const char *path, const std::vector<uint32_t> &top_down)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    uint8_t h[18] = {};
    h[2] = 2;
    h[12] = SIZE & 255, h[13] = SIZE >> 8;
    h[14] = SIZE & 255, h[15] = SIZE >> 8;
    h[16] = 32;
    h[17] = 8;
    bool ok = fwrite(h, 1, sizeof(h), f) == sizeof(h);
    for (int y = SIZE - 1; y >= 0 && ok; y--)
        for (int x = 0; x < SIZE && ok; x++)
        {
            const uint32_t p = top_down[(size_t)y * SIZE + x];
            const uint8_t b[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
            ok = fwrite(b, 1, 4, f) == 4;
        }
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: fontgen font.ttf out.tga\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face))
    {
        fprintf(stderr, "fontgen: can't open %s\n", argv[1]);
        return 1;
    }
    if (FT_Set_Pixel_Sizes(face, 0, PIXEL_SIZE))
    {
        fprintf(stderr, "fontgen: %s has no size of %d pixels\n", argv[1], PIXEL_SIZE);
        return 1;
    }

    std::vector<uint32_t> img((size_t)SIZE * SIZE, 0x00ffffffu);
    int clipped = 0;
    // Control codes (0..31, 127..159) stay empty and advance by half a cell.
    for (int k = 33; k < 256; k++)
    {
        if (k >= 127 && k < 160)
            continue;
        FT_UInt gi = FT_Get_Char_Index(face, (FT_ULong)k);
        if (!gi || FT_Load_Glyph(face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
            continue;
        const FT_Bitmap &bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY)
            continue;
        const int cx = (k % 16) * CELL, cy = (k / 16) * CELL;
        // The glyph starts one column into its cell; the engine measures its box from the alpha itself.
        const int top = BASELINE - face->glyph->bitmap_top;
        for (int r = 0; r < (int)bm.rows; r++)
            for (int c = 0; c < (int)bm.width; c++)
            {
                const uint8_t a = bm.buffer[r * bm.pitch + c];
                if (!a)
                    continue;
                const int x = 1 + c, y = top + r;
                if (x < 0 || x >= CELL || y < 0 || y >= CELL)
                {
                    clipped++;
                    continue;
                }
                img[(size_t)(cy + y) * SIZE + cx + x] = (uint32_t)a << 24 | 0xffffffu;
            }
    }
    img[0 * SIZE + SIZE - 1] = 0xffffffffu;        // the last stored texel: top-right
    img[(size_t)(SIZE - 1) * SIZE + 0] = 0xffffffffu; // the first stored texel: bottom-left
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    if (!write_tga(argv[2], img))
    {
        fprintf(stderr, "fontgen: can't write %s\n", argv[2]);
        return 1;
    }
    if (clipped)
        printf("fontgen: %d glyph pixels outside their cells were left out\n", clipped);
    return 0;
}
