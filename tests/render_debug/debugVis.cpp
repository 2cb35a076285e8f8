// Debug drawing: one draw per run of a primitive type and per full buffer, the same box for either corner
// order, and a red box at a known world point red at its projected pixel.
#include "render_gpu/gpuTest.h"

#include <cmath>

#include "render/debugVis.h"
#include "render/dynVBWriter.h"

namespace gpu_test
{
namespace
{

// Checks debug drawing at two levels: how primitives are grouped into draw calls, and which pixels
// they colour. The fixture swaps the draw hook for one that notes the primitive count and type and
// then still draws, so both levels use the same path. Shapes are queued between
// start_draw_debug_vis and end_draw_debug_vis, and results are read after the end call. In the
// expected lists type 4 stands for triangles and 2 for lines.
struct DrawCall
{
    int count, type;
    bool operator==(const DrawCall &o) const { return count == o.count && type == o.type; }
};
// Shared by the hook and the tests, and it only grows, so it has to be cleared before each
// sequence that is compared.
std::vector<DrawCall> draws;

void record_draw(int count, int param)
{
    draws.push_back({count, param});
    // Passing the call on keeps the picture real; without it the pixel test would see just the
    // clear colour.
    draw_prim_callback(count, param);
}

std::string slurp(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb"))
    {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

class DebugVis : public Gpu
{
protected:
    Texture *rt = nullptr;
    Matrix44 glob;

    void SetUp() override
    {
        Gpu::SetUp();
        const std::string bin = std::string(getenv("GD_TEST_SOURCE_DIR")) + "/bin/";
        // The shader and its include must be in the test's folder before init_debug_vis runs.
        write_file("debug_vis.sh", slurp(bin + "debug_vis.sh"));
        write_file("sceneRegs.inc", slurp(bin + "sceneRegs.inc"));
        common_vb_writer.create(COMMON_VB_SIZE);
        init_debug_vis();
        ASSERT_TRUE(debug_vis_shader);
        rt = create_render_texture(W, H, 1);
        ASSERT_TRUE(rt);
        set_render_target(rt, 0, false);
        clear_view_color(0xFF000000u);
        // Camera at the origin looking along +z, 60 degrees high.
        glob = matrix_perspective(float(M_PI / 3), float(W) / H, 0.1f, 100.f);
        set_vs_consts(0, (const float *)&glob, 4);
        draws.clear();
        debug_vis_draw_func = record_draw;
    }
    void TearDown() override
    {
        // The hook is a global, so it goes back to the normal callback before the resources are
        // closed.
        debug_vis_draw_func = draw_prim_callback;
        close_debug_vis();
        close_common_vb_writer();
        Gpu::TearDown();
    }

    // The pixel where a world point lands.
    void project(vec4f p, int &px, int &py)
    {
        // Row vector times matrix, with the point's w taken as 1 whatever it holds.
        vec4f c = glob.row[0] * p.x() + glob.row[1] * p.y() + glob.row[2] * p.z() + glob.row[3];
        px = int(floorf((c.x() / c.w() * 0.5f + 0.5f) * W));
        // Clip y points up and pixel rows count down, hence the minus. A point on the axis has y /
        // w = 0 and lands at H / 2.
        py = int(floorf((0.5f - c.y() / c.w() * 0.5f) * H));
    }
};

TEST_F(DebugVis, OneDrawPerRunOfATypeAndPerFullBuffer)
{
    vec4f a(0, 0, 5, 1), b(1, 0, 5, 1), c(0, 1, 5, 1);
    start_draw_debug_vis();
    draw_debug_vis_tri(a, b, c, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
    // The corners are swapped, so this triangle winds the other way, yet it still joins the run of
    // the first.
    draw_debug_vis_tri(a, c, b, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
    draw_debug_vis_line(a, b, 0xFFFFFFFFu, 0xFFFFFFFFu);
    draw_debug_vis_cross_point(a, 1.f, 0xFFFFFFFFu);
    draw_debug_vis_tri(a, b, c, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
    end_draw_debug_vis();
    // Two triangles, then the line with the three lines of the cross, then one triangle. The last
    // cannot join the first two, as that would change the drawing order.
    EXPECT_EQ(draws, (std::vector<DrawCall>{{2, 4}, {4, 2}, {1, 4}}));

    // 65536 / 48 = 1365 triangles fill the buffer; the next starts a fresh one. Nothing is lost.
    draws.clear();
    start_draw_debug_vis();
    // A triangle takes 48 bytes, and 1365 of them fill 65520 of the 65536, too little left for one
    // more.
    for (int i = 0; i < 1366; i++)
        draw_debug_vis_tri(a, b, c, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u);
    end_draw_debug_vis();
    EXPECT_EQ(draws, (std::vector<DrawCall>{{1365, 4}, {1, 4}}));

    // Boxes: 12 triangles, 12 edges.
    draws.clear();
    start_draw_debug_vis();
    // The box and the cube have no volume here but still give 12 triangles each, which merge into
    // one draw of 24.
    draw_debug_vis_solid_box(a, b, 0xFFFF0000u, 0.f);
    draw_debug_vis_cube(a, 0.f, 0xFFFF0000u);
    draw_debug_vis_wire_box(a, c + vec4f(0, 0, 1, 0), 0xFFFFFFFFu);
    end_draw_debug_vis();
    EXPECT_EQ(draws, (std::vector<DrawCall>{{24, 4}, {12, 2}}));
    // Culling is back on after the bracket.
    EXPECT_EQ(dev_get_render_state(RS_CULLMODE), uint32_t(CULL_CCW));
}

TEST_F(DebugVis, ARedBoxShowsAtItsProjectedPixelTheSameForEitherCornerOrder)
{
    // Off the axis in both x and y, so a mirrored picture would miss the expected pixel.
    const vec4f centre(1.5f, -0.8f, 8.f, 1.f);
    int px, py;
    project(centre, px, py);
    ASSERT_TRUE(px > 2 && px < W - 3 && py > 2 && py < H - 3) << px << "," << py;

    start_draw_debug_vis();
    draw_debug_vis_solid_box(centre - vec4f(0.4f, 0.4f, 0.4f, 0), centre + vec4f(0.4f, 0.4f, 0.4f, 0), 0xFFFF0000u,
                             0.f);
    end_draw_debug_vis();
    std::vector<uint32_t> low_first = pixels(rt);
    EXPECT_EQ(low_first[size_t(py) * W + px], 0xFFFF0000u);
    EXPECT_EQ(low_first[0], 0xFF000000u) << "far from the box the target keeps its clear colour";
    int red = 0;
    for (uint32_t p : low_first)
        red += p == 0xFFFF0000u;
    // Rules out both a stray speck and a box that floods the target.
    EXPECT_GT(red, 4);
    EXPECT_LT(red, W * H / 4);

    // Without this clear the first box would still be there, and the comparison would pass even if
    // nothing were drawn.
    clear_view_color(0xFF000000u);
    start_draw_debug_vis();
    // Here x and z run from high to low while y runs from low to high, so the corners have to be
    // sorted axis by axis, not just swapped.
    draw_debug_vis_solid_box(vec4f(centre.x() + 0.4f, centre.y() - 0.4f, centre.z() + 0.4f, 1),
                             vec4f(centre.x() - 0.4f, centre.y() + 0.4f, centre.z() - 0.4f, 1), 0xFFFF0000u, 0.f);
    end_draw_debug_vis();
    EXPECT_EQ(pixels(rt), low_first);

    // The same box as a point grown into a cube.
    clear_view_color(0xFF000000u);
    start_draw_debug_vis();
    draw_debug_vis_cube(centre, 0.4f, 0xFFFF0000u);
    end_draw_debug_vis();
    EXPECT_EQ(pixels(rt), low_first);
}

} // namespace
} // namespace gpu_test
