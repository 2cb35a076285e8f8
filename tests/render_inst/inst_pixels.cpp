// Instances of a generated mesh drawn at known places and read back; batches across the writer's size; the
// mesh cache and the renderer's choice of shader and texture.
#include "instTest.h"

using namespace inst_test;

namespace
{

const uint32_t CLEAR = 0xFF203040u;
const char *STONE = "meshes/stone1.mesh";

// Screen pixel of a world point under top_down(0, 0, 16) at 256 x 256: 16 pixels a unit, +z up.
int px(float x) { return int(x * 16.f); }
int py(float z) { return int((16.f - z) * 16.f); }

class InstPixels : public InstGpu
{
protected:
    void add_stone(float x, float z, uint32_t color = 0x00FFFFFFu)
    {
        simple_record(*(SimpleInstance *)stone1_inst.addInstance(), vec4f(x, 0, z, 1), 1.f, 0.f, color);
    }

    // Pixels differing from the clear colour within r pixels of (cx, cy).
    static int covered(const std::vector<uint32_t> &p, int cx, int cy, int r)
    {
        int n = 0;
        for (int y = cy - r; y <= cy + r; y++)
            for (int x = cx - r; x <= cx + r; x++)
                if (x >= 0 && y >= 0 && x < 256 && y < 256 && p[y * 256 + x] != CLEAR)
                    n++;
        return n;
    }

    // Draws what the renderer holds in one frame and reads it back.
    std::vector<uint32_t> frame(InstRender &r)
    {
        begin(CLEAR);
        top_down(0, 0, 16);
        r.render();
        end();
        return pixels();
    }
};

TEST_F(InstPixels, InstancesAtKnownPlaces)
{
    stone1_inst.init(STONE);
    add_stone(4, 4);
    add_stone(12, 4, 0x00FF3030u);
    add_stone(8, 12);
    const std::vector<uint32_t> p = frame(stone1_inst);

    const struct
    {
        float x, z;
        bool stone;
    } spots[] = {{4, 4, true}, {12, 4, true}, {8, 12, true}, {4, 12, false}, {12, 12, false}, {8, 4, false}, {8, 8, false}};
    for (const auto &s : spots)
    {
        SCOPED_TRACE(testing::Message() << "at " << s.x << ", " << s.z);
        const int n = covered(p, px(s.x), py(s.z), 4);
        if (s.stone)
            EXPECT_EQ(n, 9 * 9) << "the stone covers its centre";
        else
            EXPECT_EQ(n, 0);
    }
    // The stone is about a unit across (1.1 x 0.9): drawn within 14 pixels of its centre, and not beyond 20.
    EXPECT_GT(covered(p, px(4), py(4), 14), 150);
    EXPECT_EQ(covered(p, px(4), py(4), 20), covered(p, px(4), py(4), 14));
    // The record's colour tints the mesh; the sun from above lights it.
    const uint32_t white = p[py(4) * 256 + px(4)], tinted = p[py(4) * 256 + px(12)];
    EXPECT_GT(red(white), 60);
    EXPECT_LT(std::abs(red(white) - green(white)), 40) << "grey rock";
    EXPECT_GT(red(tinted), 2 * green(tinted)) << "tinted red";
    // render() emptied the list: the next frame draws nothing.
    EXPECT_EQ(stone1_inst.chunks.first, nullptr);
    const std::vector<uint32_t> again = frame(stone1_inst);
    EXPECT_EQ(covered(again, 128, 128, 127), 0);
}

TEST_F(InstPixels, SingleRecordAndRecordsOnBothSidesOfABatchSplit)
{
    stone1_inst.init(STONE);
    add_stone(6, 6);
    std::vector<uint32_t> p = frame(stone1_inst);
    EXPECT_EQ(covered(p, px(6), py(6), 4), 9 * 9) << "a single record is drawn in its place";
    EXPECT_EQ(covered(p, px(6), py(6), 20), covered(p, 128, 128, 127)) << "and only there";

    // 2340 simple records fill one batch: record 2339 ends the first, 2340 starts the second.
    for (int i = 0; i < 2345; i++)
        if (i == 2339)
            add_stone(4, 10);
        else if (i == 2340)
            add_stone(12, 10);
        else if (i == 2344)
            add_stone(8, 3);
        else
            add_stone(100.f + (i & 7), 100.f); // outside the view
    p = frame(stone1_inst);
    EXPECT_EQ(covered(p, px(4), py(10), 4), 9 * 9) << "last record of the first batch";
    EXPECT_EQ(covered(p, px(12), py(10), 4), 9 * 9) << "first record of the second batch";
    EXPECT_EQ(covered(p, px(8), py(3), 4), 9 * 9) << "last record";
    EXPECT_EQ(covered(p, px(8), py(10), 4), 0);
}

TEST_F(InstPixels, MeshesSharedByPathWithoutRegardToCase)
{
    Mesh *a = get_mesh(STONE);
    Mesh *b = get_mesh("MESHES/Stone1.MESH");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(meshes.size(), 1);
    EXPECT_STREQ(a->path.data, (dir + STONE).c_str());
    EXPECT_TRUE(a->vb);
    EXPECT_TRUE(a->ib);
    EXPECT_GT(a->numTris, 100);
    EXPECT_EQ(a->spheres.size(), 1);
}

TEST_F(InstPixels, InitTakesTheShaderOfTheQualityAndTheTexture)
{
    const int shaders_before = used_shader_slots();
    gfx_quality = 0;
    stone1_inst.init(STONE);
    ASSERT_TRUE(stone1_inst.shader);
    EXPECT_STREQ(stone1_inst.shader->name, "mesh_simple.sh");
    EXPECT_TRUE(stone1_inst.vdecl);
    ASSERT_TRUE(stone1_inst.texture);
    EXPECT_EQ(stone1_inst.texture, get_texture("meshes/rock.dds", true));
    free_texture(stone1_inst.texture);

    // A second init gives the first one's shader and texture back.
    gfx_quality = 1;
    stone1_inst.init(STONE);
    EXPECT_STREQ(stone1_inst.shader->name, "mesh_simple_hq.sh");
    EXPECT_EQ(used_shader_slots(), shaders_before + 1);
    EXPECT_EQ(texture_files.size(), 1);
    EXPECT_EQ(texture_files[0].refcount, 1);
    EXPECT_EQ(stone1_inst.mesh->refcount, 2);
}

} // namespace
