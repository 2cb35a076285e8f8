// Rounded boxes, lines, UI images and world icons as batch items: quad geometry, packed values, the UI-image
// state that follows a texture global, and the sizes that draw nothing.
#include "render/uiPrim.h"
#include "render/worldIcon.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Draws primitives into a RenderBatch on the CPU and reads back the vertices stored behind the
// batch item, so no device is needed. Cases usually take a fresh batch, make one draw call, fetch
// its lone item through only_item and compare bounds, byte counts and packed colours with worked
// values. The drawing functions add nothing while the shader of their shared state is null, so the
// fixture lends the states a fake pointer and takes it back afterwards. The last test runs without
// the fixture and depends on that.
Shader *fake_shader() { return reinterpret_cast<Shader *>(uintptr_t(0x2000)); }

// The states get a stand-in shader (never bound here), as init_* would give them a real one.
struct WithStates : ::testing::Test
{
    void SetUp() override
    {
        // Lines need no entry of their own here: they are written as rounded-box vertices and go
        // through this state as well.
        rounded_box_state.shader = fake_shader();
        world_icon_state.shader = fake_shader();
    }
    void TearDown() override
    {
        // The states are globals that outlive the test. Left set, they would let
        // NothingBeforeTheirShaders draw.
        rounded_box_state.shader = nullptr;
        world_icon_state.shader = nullptr;
    }
};

// Returns the vertices of the batch's single item, or null when there is not exactly one group, so
// callers assert on the result before reading. V must be the vertex type the draw call wrote,
// since the cast checks nothing.
template <class V>
const V *only_item(const RenderBatch &b, const RenderBatch::Item **item = nullptr)
{
    EXPECT_EQ(b.groups.size(), 1);
    if (b.groups.size() != 1)
        return nullptr;
    const RenderBatch::Item *it = b.groups[0].first;
    // One group could still chain several items, so the group count alone would not prove a single
    // draw.
    EXPECT_EQ(it->next, nullptr);
    if (item)
        *item = it;
    // The vertex data starts directly behind the item header, hence the step of one whole Item.
    return (const V *)(it + 1);
}

using RoundedBox = WithStates;

TEST_F(RoundedBox, GeometryTable)
{
    struct Case
    {
        const char *name;
        float softness, dx, dy, spread, blur;
        // Expected left, top, right and bottom: the union of the box grown by its softness and the
        // shifted shadow grown by spread plus blur. For spread 4 and blur 6 the left edge is 10 -
        // 4 - 6 = 0 and the right one 110 + 10 = 120.
        float quad[4];
        // From the high byte down: softness, dx, dy, spread. The last three are stored with 128
        // added, so -20 becomes 108 (0x6c) and -30 becomes 98 (0x62), while 300 and -300 end at
        // 0xff and 0x00.
        uint32_t params;
    } cases[] = {
        // Rect (10, 20, 110, 70). Softness 0 counts as 0.5: stored as 0 (0.5 rounded to even).
        {"softness 0", 0, 0, 0, 0, -1, {9.5f, 19.5f, 110.5f, 70.5f}, 0x00808080u},
        {"NaN softness", NAN, 0, 0, 0, -1, {9.5f, 19.5f, 110.5f, 70.5f}, 0x00808080u},
        {"softness 3", 3, 0, 0, 0, -1, {7, 17, 113, 73}, 0x03808080u},
        {"negative blur ignores the offset", 0, 40, 40, 10, -0.5f, {9.5f, 19.5f, 110.5f, 70.5f}, 0x00a8a88au},
        {"offset (10, 0) widens to the right", 0, 10, 0, 0, 0, {9.5f, 19.5f, 120, 70.5f}, 0x008a8080u},
        {"spread and blur grow the shadow", 0, 0, 0, 4, 6, {0, 10, 120, 80}, 0x00808084u},
        {"shadow up and left", 0, -20, -30, 0, 2, {-12, -12, 110.5f, 70.5f}, 0x006c6280u},
        {"offsets beyond 127.5 clamp", 0, 300, -300, 0, -1, {9.5f, 19.5f, 110.5f, 70.5f}, 0x00ff0080u},
    };
    for (const Case &c : cases)
    {
        RenderBatch b;
        render_rounded_box(b, vec4f(10, 20, 110, 70), vec4f(4, 8, 12, 16), 0xff336699, c.softness, c.dx, c.dy,
                           c.spread, 0x80000000, c.blur);
        const RenderBatch::Item *it = nullptr;
        const RoundedBoxVertex *v = only_item<RoundedBoxVertex>(b, &it);
        ASSERT_TRUE(v) << c.name;
        // Six vertices of eleven 4-byte fields: 6 * 44 = 264.
        EXPECT_EQ(it->bytes, 264);
        EXPECT_EQ(it->numPrims, 2);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(it->rect[i], c.quad[i]) << c.name << " bound " << i;
        // Two triangles without an index buffer: top-left, top-right, bottom-right, then top-left,
        // bottom-right, bottom-left.
        const float xs[6] = {c.quad[0], c.quad[2], c.quad[2], c.quad[0], c.quad[2], c.quad[0]};
        const float ys[6] = {c.quad[1], c.quad[1], c.quad[3], c.quad[1], c.quad[3], c.quad[3]};
        for (int i = 0; i < 6; i++)
        {
            EXPECT_FLOAT_EQ(v[i].x, xs[i]) << c.name << " " << i;
            EXPECT_FLOAT_EQ(v[i].y, ys[i]) << c.name << " " << i;
            // Centre and size describe the box itself and must not follow the quad when softness
            // or shadow widens it: (10 + 110) / 2 = 60 and 110 - 10 = 100.
            EXPECT_FLOAT_EQ(v[i].cx, 60) << "the rect as given";
            EXPECT_FLOAT_EQ(v[i].cy, 45);
            EXPECT_FLOAT_EQ(v[i].w, 100);
            EXPECT_FLOAT_EQ(v[i].h, 50);
            EXPECT_EQ(v[i].radii, 0x1004080cu) << "red top-left .. alpha bottom-left";
            EXPECT_EQ(v[i].fill, 0xff336699u);
            EXPECT_EQ(v[i].shadow, 0x80000000u);
            EXPECT_EQ(v[i].params, c.params) << c.name;
            EXPECT_FLOAT_EQ(v[i].blur, c.blur);
        }
    }
}

TEST_F(RoundedBox, RadiiClamp)
{
    RenderBatch b;
    // Inputs x, y, z, w land in red, green, blue and alpha, so the 7.5 ends up in the top byte.
    render_rounded_box(b, vec4f(0, 0, 10, 10), vec4f(-5, 300, 255, 7.5f), 0, 0, 0, 0, 0, 0, -1);
    const RoundedBoxVertex *v = only_item<RoundedBoxVertex>(b);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->radii, 0x0800ffffu) << "-5 -> 0, 300 -> 255, 7.5 -> 8";
}

TEST_F(RoundedBox, Lines)
{
    RenderBatch b;
    render_ui_line(b, vec4f(0, 0, 10, 0), 2, 0xffffffff);
    const RenderBatch::Item *it = nullptr;
    const RoundedBoxVertex *v = only_item<RoundedBoxVertex>(b, &it);
    ASSERT_TRUE(v);
    // The order is a - p, b - p, b + p, a - p, b + p, a + p, where p is the half-width vector,
    // here (0, 1) for a width of 2.
    const float want[6][2] = {{0, -1}, {10, -1}, {10, 1}, {0, -1}, {10, 1}, {0, 1}};
    for (int i = 0; i < 6; i++)
    {
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].cx, 5);
        EXPECT_FLOAT_EQ(v[i].cy, 0);
        // The size in the vertices is larger than the quad, 15 by 3 against 10 by 2, unlike a box,
        // where it is the given rect.
        EXPECT_FLOAT_EQ(v[i].w, 15);
        EXPECT_FLOAT_EQ(v[i].h, 3);
        EXPECT_EQ(v[i].radii, 0u);
        EXPECT_EQ(v[i].fill, 0xffffffffu);
        EXPECT_EQ(v[i].shadow, 0u);
        EXPECT_EQ(v[i].params, 0x00808080u);
        EXPECT_FLOAT_EQ(v[i].blur, 0);
    }
    // The item's bounds reach half a pixel past the vertices on each side; for boxes the two are
    // equal.
    EXPECT_FLOAT_EQ(it->rect[0], -0.5f);
    EXPECT_FLOAT_EQ(it->rect[1], -1.5f);
    EXPECT_FLOAT_EQ(it->rect[2], 10.5f);
    EXPECT_FLOAT_EQ(it->rect[3], 1.5f);

    // A diagonal: the half-width vector is across the segment.
    RenderBatch d;
    // The segment is 10 long with direction (0.6, 0.8). Turned a quarter and scaled by the half
    // width 5, that gives p = (-4, 3).
    render_ui_line(d, vec4f(0, 0, 6, 8), 10, 0xffffffff);
    const RoundedBoxVertex *dv = only_item<RoundedBoxVertex>(d);
    ASSERT_TRUE(dv);
    EXPECT_FLOAT_EQ(dv[0].x, 4);  // a - p, p = (-4, 3)
    EXPECT_FLOAT_EQ(dv[0].y, -3);
    EXPECT_FLOAT_EQ(dv[5].x, -4); // a + p
    EXPECT_FLOAT_EQ(dv[5].y, 3);

    // Zero length or not finite: nothing.
    RenderBatch z;
    // A zero-length segment has no direction to build the half-width vector from. The three calls
    // share one batch, so a single count at the end covers them.
    render_ui_line(z, vec4f(5, 5, 5, 5), 2, 0xffffffff);
    render_ui_line(z, vec4f(0, 0, NAN, 1), 2, 0xffffffff);
    render_ui_line(z, vec4f(0, 0, 1, 1), INFINITY, 0xffffffff);
    EXPECT_EQ(z.groups.size(), 0);
}

TEST(UiImage, CornersAndStateFollowsTheGlobal)
{
    StdRenderBatchState state(nullptr, nullptr, 0, nullptr);
    init_ui_image_state(state, nullptr, fake_shader());
    EXPECT_EQ(state.shader, fake_shader());
    // Four floats and a packed colour. The state was built with stride 0, so the value comes from
    // init_ui_image_state.
    EXPECT_EQ(state.stride, 20);
    RenderBatch b;
    render_ui_image(b, state, vec4f(1, 2, 11, 22), 0x80ffffff, vec4f(0.25f, 0.5f, 0.75f, 1));
    const RenderBatch::Item *it = nullptr;
    const UiImageVertex *v = only_item<UiImageVertex>(b, &it);
    ASSERT_TRUE(v);
    EXPECT_EQ(it->bytes, 120);
    EXPECT_EQ(it->numPrims, 2);
    EXPECT_FLOAT_EQ(it->rect[2], 11);
    // The texture rect is left, top, right, bottom like the screen rect, and its corners pair up
    // with the quad's in the same order as for boxes.
    const float want[6][4] = {{1, 2, 0.25f, 0.5f},  {11, 2, 0.75f, 0.5f}, {11, 22, 0.75f, 1},
                              {1, 2, 0.25f, 0.5f}, {11, 22, 0.75f, 1},   {1, 22, 0.25f, 1}};
    for (int i = 0; i < 6; i++)
    {
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].u, want[i][2]) << i;
        EXPECT_FLOAT_EQ(v[i].v, want[i][3]) << i;
        EXPECT_EQ(v[i].color, 0x80ffffffu);
    }

    // A state that holds a global's address reads whatever the global points at.
    Texture *a = reinterpret_cast<Texture *>(uintptr_t(0x10)), *c = reinterpret_cast<Texture *>(uintptr_t(0x20));
    Texture *global = a;
    UiImageState s(nullptr, nullptr, 20, nullptr);
    EXPECT_EQ(s.currentTexture(), nullptr);
    // The state keeps the address of the pointer, not the texture, so a later change of the global
    // is seen without touching the state. The pointer variable must therefore outlive the
    // reference.
    s.texRef = &global;
    EXPECT_EQ(s.currentTexture(), a);
    global = c;
    EXPECT_EQ(s.currentTexture(), c);
    s.reset();
    EXPECT_EQ(s.currentTexture(), nullptr);
}

using WorldIcon = WithStates;

TEST_F(WorldIcon, GeometryAndColours)
{
    struct Case
    {
        const char *name;
        float size;
        uint32_t ring;
        // Half the quad's side: size + 1 without a ring, size * 1.5 + 1 with one, so 10 gives 11
        // or 16.
        float half;
        // The edge value 765 / size, capped at 255: size 3 gives exactly 255, size 2 would give
        // 382.5 and is capped, size 255 gives 3.
        uint32_t alpha;
    } cases[] = {
        // 765 / 10 = 76.5 rounds to even: 76.
        {"size 10, no ring: 22 x 22", 10, 0, 11, 76},
        {"size 10, ring: 32 x 32", 10, 0x8000ff00, 16, 76}, // the half size grows by size / 2
        {"size 3", 3, 0, 4, 255},
        {"size 255", 255, 0, 256, 3},
        {"size 2: the widest edge", 2, 0, 3, 255},
    };
    for (const Case &c : cases)
    {
        RenderBatch b;
        render_world_icon(b, 100, 50, c.size, 0x11223344, 0xff0000ff, c.ring);
        const RenderBatch::Item *it = nullptr;
        const WorldIconVertex *v = only_item<WorldIconVertex>(b, &it);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(it->bytes, 168);
        EXPECT_EQ(it->numPrims, 2);
        EXPECT_FLOAT_EQ(it->rect[2] - it->rect[0], 2 * c.half) << c.name;
        // Texture coordinates are scaled so that 1 lies exactly size away from the centre. The
        // extra margin goes beyond it: 11 / 10 = 1.1 without a ring, 1.6 with one.
        const float g = c.half / c.size;
        const float want[6][4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 6; i++)
        {
            EXPECT_FLOAT_EQ(v[i].x, 100 + want[i][0] * c.half) << c.name << " " << i;
            EXPECT_FLOAT_EQ(v[i].y, 50 + want[i][1] * c.half) << c.name << " " << i;
            EXPECT_FLOAT_EQ(v[i].u, want[i][0] * g) << c.name;
            EXPECT_FLOAT_EQ(v[i].v, want[i][1] * g) << c.name;
            EXPECT_EQ(v[i].color0, 0xff0000ffu) << "the second colour";
            // The first colour keeps its RGB, but its own alpha of 0x11 is replaced by the edge
            // value.
            EXPECT_EQ(v[i].color1, (c.alpha << 24) | 0x223344u) << c.name;
            EXPECT_EQ(v[i].color2, c.ring);
        }
    }
    RenderBatch none;
    // The fixture has set the shader, so the size alone is what stops these draws.
    for (float size : {0.f, -3.f, NAN, INFINITY})
        render_world_icon(none, 0, 0, size, 0xffffffff, 0xffffffff, 0);
    EXPECT_EQ(none.groups.size(), 0);
}

TEST(UiPrimitives, NothingBeforeTheirShaders)
{
    RenderBatch b;
    // The arguments of these three calls would draw if the shaders were set, so the empty batch
    // can come only from the null shaders.
    render_rounded_box(b, vec4f(0, 0, 10, 10), vec4f(1, 1, 1, 1), 0xffffffff, 0, 0, 0, 0, 0, 0);
    render_ui_line(b, vec4f(0, 0, 10, 0), 1, 0xffffffff);
    render_world_icon(b, 0, 0, 10, 0xffffffff, 0xffffffff, 0);
    EXPECT_EQ(b.groups.size(), 0);
}

} // namespace
