// Every generated mesh through its renderer, side by side, and a castle and a house assembled from the
// building tiles; each mesh must draw, and the pictures are saved as inst_meshes.png and inst_castle.png in the
// test's folder.
#include "instTest.h"
#include "terrain/hmRender.h"

#include <algorithm>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

using namespace inst_test;

namespace
{

const uint32_t BACKGROUND = 0xFF4E6A3Cu;

// Bounds of a mesh file's positions (POSITION0 at the start of each vertex).
struct Bounds
{
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
};

Bounds mesh_bounds(const std::string &path)
{
    Bounds b;
    DynArray<uint8_t> file;
    EXPECT_TRUE(read_whole_file(path.c_str(), file)) << path;
    MemoryInputStream s(file.data, file.size());
    DynArray<uint8_t> body;
    read_mesh_body(s, body);
    Mesh *m = Mesh::create();
    int vofs = 0, iofs = 0;
    parse_mesh_body(*m, body.data, body.size(), 8, vofs, iofs);
    for (int v = 0; v < m->numVerts; v++)
    {
        float p[3];
        memcpy(p, body.data + vofs + v * m->stride, 12);
        for (int k = 0; k < 3; k++)
            b.lo[k] = std::min(b.lo[k], p[k]), b.hi[k] = std::max(b.hi[k], p[k]);
    }
    m->destroy();
    return b;
}

// The corner heights (digits of 0.75 units) each tile is modelled for: its low side at z = 0.
const int tile_heights[19][4] = {{8, 8, 8, 9}, {0, 0, 0, 8}, {0, 0, 8, 8}, {0, 0, 8, 8}, {4, 4, 4, 4},
                                 {6, 6, 6, 6}, {4, 4, 4, 6}, {4, 4, 6, 6}, {4, 4, 6, 6}, {0, 0, 6, 6},
                                 {0, 0, 6, 6}, {0, 0, 4, 4}, {0, 0, 4, 4}, {0, 0, 6, 4}, {0, 0, 4, 6},
                                 {0, 0, 6, 4}, {0, 0, 4, 6}, {0, 6, 8, 8}, {4, 6, 6, 8}};

void building_record(BuildingInstance &r, int x, int z, const float h[4], int rot)
{
    r.x = int16_t(x), r.z = int16_t(z);
    memcpy(r.h, h, 16);
    r.color = 0x00FFFFFFu | uint32_t(rot * 32) << 24;
}

// Puts renderer k (0..36) in its cell of the overview: the 18 models in two rows of 9 at the back, 3.4 units
// apart, the 19 building tiles in two rows of 10 in front, 2 units apart.
void place(int k, const std::string &dir)
{
    const InstRenderEntry &e = inst_renders[k];
    const int t = k - 18;
    const float cx = k < 18 ? (k % 9) * 3.4f - 13.6f : (t % 10) * 2.f - 9.f;
    const float cz = k < 18 ? 6.f - (k / 9) * 4.f : -3.f - (t / 10) * 3.f;
    const Bounds b = mesh_bounds(dir + "meshes/" + e.name + ".mesh");
    const float ext = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
    if (k < 18)
    {
        const int size = e.render->instanceSize();
        if (size == 64)
        {
            // A body segment along a gentle curve, a unit of radius scale 0.45.
            SplineInstance &r = *(SplineInstance *)e.render->addInstance();
            const float pts[4][3] = {{cx - 0.4f, 1.2f, cz + 2.2f}, {cx - 0.2f, 1.f, cz + 1.f},
                                     {cx + 0.2f, 1.f, cz - 1.f}, {cx + 0.5f, 1.2f, cz - 2.2f}};
            memcpy(r.p, pts, sizeof(pts));
            r.up[0] = r.up[1] = pack_inst_axis(vec4f(0, 0.45f, 0, 0));
            r.color[0] = r.color[1] = 0x00FFFFFFu;
            return;
        }
        // Fitted into about 2.6 units, standing on y = 0 (the tree's two parts at the same size).
        float s = std::min(2.8f / ext, 4.f);
        if (!strcmp(e.name, "tree1") || !strcmp(e.name, "tree1f"))
            s = 0.85f;
        const float cy = -b.lo[1] * s + (b.lo[1] < -0.3f ? 0.6f : 0.f);
        const vec4f pos(cx - (b.lo[0] + b.hi[0]) * 0.5f * s, cy, cz - (b.lo[2] + b.hi[2]) * 0.5f * s, 1);
        // The eye glows a little.
        const uint32_t color = !strcmp(e.name, "gatherer_eye") ? 0x80FFFFFFu : 0x00FFFFFFu;
        if (size == 32)
        {
            SimpleInstance base;
            simple_record(base, pos, s, 3.8f, color);
            MorphInstance &r = *(MorphInstance *)e.render->addInstance();
            memcpy(&r, &base, sizeof(base));
            r.morph = 0x00000060u << 16;
            return;
        }
        // Turned to show their fronts (+z) to the camera.
        simple_record(*(SimpleInstance *)e.render->addInstance(), pos, s, 3.8f, color);
        return;
    }
    float h[4];
    for (int i = 0; i < 4; i++)
        h[i] = tile_heights[k - 18][i] * 0.75f * 0.5f;
    building_record(*(BuildingInstance *)e.render->addInstance(), int(std::floor(cx)), int(std::floor(cz)), h, 0);
}

void save_png(const std::string &path, const std::vector<uint32_t> &px, int w, int h)
{
    std::vector<uint8_t> rgba(px.size() * 4);
    for (size_t i = 0; i < px.size(); i++)
    {
        rgba[i * 4 + 0] = uint8_t(red(px[i]));
        rgba[i * 4 + 1] = uint8_t(green(px[i]));
        rgba[i * 4 + 2] = uint8_t(blue(px[i]));
        rgba[i * 4 + 3] = 255;
    }
    EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4)) << path;
}

class InstPictures : public InstGpu
{
protected:
    InstPictures()
    {
        W = 1280;
        H = 720;
    }

    void init_all(int quality)
    {
        gfx_quality = quality;
        for (const InstRenderEntry &e : inst_renders)
            e.render->init((std::string("meshes/") + e.name + ".mesh").c_str());
    }

    void overview_camera()
    {
        const vec4f eye(0, 26, -34, 1);
        set_camera(look_at(eye, vec4f(0, 0, 1.f, 1)), matrix_perspective(0.4f, float(W) / H, 0.5f, 200.f), eye,
                   vec4f(-0.4f, 0.8f, -0.45f, 0));
    }

    std::string out_path(const char *name)
    {
        char cwd[200];
        EXPECT_TRUE(getcwd(cwd, sizeof(cwd)));
        return std::string(cwd) + "/" + name;
    }
};

TEST_F(InstPictures, EveryMeshThroughItsRenderer)
{
    init_all(0);
    // Alone, each draws a good part of its cell.
    for (int k = 0; k < NUM_INST_RENDERS; k++)
    {
        SCOPED_TRACE(inst_renders[k].name);
        begin(BACKGROUND);
        overview_camera();
        place(k, dir);
        inst_renders[k].render->render();
        end();
        const std::vector<uint32_t> p = pixels();
        const int drawn = int(std::count_if(p.begin(), p.end(), [](uint32_t c) { return c != BACKGROUND; }));
        EXPECT_GT(drawn, 300);
        EXPECT_LT(drawn, 40000);
    }
    // All together.
    begin(BACKGROUND);
    overview_camera();
    for (int k = 0; k < NUM_INST_RENDERS; k++)
        place(k, dir);
    for (const InstRenderEntry &e : inst_renders)
        e.render->render();
    end();
    save_png(out_path("inst_meshes.png"), pixels(), W, H);
}

TEST_F(InstPictures, HighQualityShadersWriteTheGBuffer)
{
    init_all(1);
    for (const InstRenderEntry &e : inst_renders)
        EXPECT_TRUE(strstr(e.render->shader->name, "_hq.sh")) << e.name;
    begin(0x00FFFFFFu);
    overview_camera();
    for (int k = 0; k < NUM_INST_RENDERS; k++)
        place(k, dir);
    for (const InstRenderEntry &e : inst_renders)
        e.render->render();
    end();
    // Target 0 holds the albedo with the lit share in alpha: 1 except for the glowing eye.
    const std::vector<uint32_t> p = pixels();
    int drawn = 0, lit = 0;
    for (uint32_t c : p)
        if (c != 0x00FFFFFFu)
            drawn++, lit += (c >> 24) == 255;
    EXPECT_GT(drawn, W * H / 20);
    EXPECT_GT(lit, drawn * 9 / 10);
}

// The castle and the house as the world generator stamps them: rows of heights (digits of 0.75 units, the first
// row at the highest z), rows of tiles ('a' + index) and rows of rotations.
struct Template
{
    int w, h;
    std::vector<const char *> heights, tiles, rots;
};

const Template castle = {
    18, 18,
    {"0000000000000000000", "0888000000000008880", "0898664466644668980", "0888664466644668880", "0066444444444446600",
     "0066444444444446600", "0044440000000444400", "0044440000000444400", "0066440088800446600", "0066440089800446600",
     "0066440088800446600", "0044440000000444400", "0044440000000444400", "0066444444444446600", "0066444444444446600",
     "0888664466644668880", "0898664466644668980", "0888000000000008880", "0000000000000000000"},
    {"bdcb..........bdcb", "caarkomnkjqlpjraad", "daaifheiffheifhaac", "brhsigeghigeghsirb", ".jfheeeeeeeeeeifk.",
     ".pigebcdcdcdbegho.", ".leeed......ceeem.", ".qhgec.bdcb.degin.", ".jfied.caad.cehfk.", ".kfhec.daac.deifj.",
     ".niged.bcdb.ceghq.", ".meeec......deeel.", ".ohgebdcdcdcbegip.", ".kfieeeeeeeeeehfj.", "brishgegihgegishrb",
     "caahfiehffiehfiaad", "daarjplqjknmokraac", "bcdb..........bcdb"},
    {"566600000000005666", "556766666666665563", "503363056630565033", "000303000030000043", "055300000000005330",
     "050305000000600030", "050003000000500030", "056603056660505630", "055303055630505330", "055303050330505330",
     "050303000030500030", "050003000000500030", "056600666666305630", "055300000000005330", "526666056660565666",
     "556303050030505563", "503300000000001033", "000300000000000003"}};

const Template house = {4, 4, {"00000", "08880", "08980", "08880", "00000"}, {"bdcb", "caad", "daac", "bcdb"},
                        {"5666", "5563", "5033", "0003"}};

void stamp(const Template &t, int x0, int z0)
{
    auto height = [&](int i, int j) { return (t.heights[t.h - j][i] - '0') * 0.75f; };
    for (int j = 0; j < t.h; j++)
        for (int i = 0; i < t.w; i++)
        {
            const char c = t.tiles[t.h - 1 - j][i];
            if (c < 'a' || c > 's')
                continue;
            const float h[4] = {height(i, j), height(i + 1, j), height(i, j + 1), height(i + 1, j + 1)};
            building_record(*(BuildingInstance *)HeightmapRenderer::house_tile_info[c - 'a']->addInstance(), x0 + i,
                            z0 + j, h, (t.rots[t.h - 1 - j][i] - '0') & 7);
        }
}

TEST_F(InstPictures, CastleAndHouseFromTheTiles)
{
    init_all(0);
    begin(BACKGROUND);
    const vec4f eye(9, 24, -14, 1);
    set_camera(look_at(eye, vec4f(10, 0, 9, 1)), matrix_perspective(0.9f, float(W) / H, 0.5f, 200.f), eye,
               vec4f(-0.5f, 0.75f, -0.3f, 0));
    stamp(castle, 0, 0);
    stamp(house, 21, 2);
    for (BuildingInstRender *r : HeightmapRenderer::house_tile_info)
        r->render();
    end();
    const std::vector<uint32_t> p = pixels();
    const int drawn = int(std::count_if(p.begin(), p.end(), [](uint32_t c) { return c != BACKGROUND; }));
    EXPECT_GT(drawn, W * H / 5);
    save_png(out_path("inst_castle.png"), p, W, H);
}

} // namespace
