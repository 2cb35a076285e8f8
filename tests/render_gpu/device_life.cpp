// The device's life: resets on resize and after loss, injected failures, the frame throttle, and the fixed
// tables of buffers, textures and declarations.
#include "gpuTest.h"

#include <cmath>

#include "platform/window.h"
#include "support/deathTest.h"

// Puts the device through resets, injected faults, held queries and full tables, then checks that
// the engine's bookkeeping, the device's own counts and the drawn pixels still agree. The fixture
// builds a small scene first. A typical reset test then takes a snapshot with counts(), provokes
// the event, compares with expect_same and draws with expect_scene_intact. These two counters are
// the tests' view of the device hooks: SetUp zeroes them and installs the functions that raise
// them, so a test reads totals since its own start.
static int resize_calls;
static int frames_drawn;
static void count_resize() { resize_calls++; }
static void count_frame(float) { frames_drawn++; }

namespace gpu_test
{
namespace
{

// Pairs the engine's slot tables with the device's live objects. A reset that drops a device
// object but keeps its slot, or makes one twice, changes only one side, so both are kept.
struct Counts
{
    int textures, vbs, ibs, shaders;
    DevLiveCounts live;
};

Counts counts()
{
    return {used_texture_slots(), used_vb_slots(), used_ib_slots(), used_shader_slots(), dev_live_counts()};
}

void expect_same(const Counts &a, const Counts &b)
{
    // Each field has its own non-fatal check, so a failure tells which kind of resource leaked or
    // went missing, and the remaining kinds are still compared.
    EXPECT_EQ(a.textures, b.textures);
    EXPECT_EQ(a.vbs, b.vbs);
    EXPECT_EQ(a.ibs, b.ibs);
    EXPECT_EQ(a.shaders, b.shaders);
    EXPECT_EQ(a.live.textures_default, b.live.textures_default);
    EXPECT_EQ(a.live.textures_managed, b.live.textures_managed);
    EXPECT_EQ(a.live.buffers_default, b.live.buffers_default);
    EXPECT_EQ(a.live.buffers_managed, b.live.buffers_managed);
    EXPECT_EQ(a.live.surfaces, b.live.surfaces);
    EXPECT_EQ(a.live.queries, b.live.queries);
    EXPECT_EQ(a.live.decls, b.live.decls);
    EXPECT_EQ(a.live.programs, b.live.programs);
}

// Output of a call on standard output (the log).
template <class F>
std::string logged(F f)
{
    // Google Test allows one capture of standard output at a time, so f must not call logged
    // itself. A failed expectation inside f prints into the capture too, and then shows up in the
    // returned text.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

class Life : public Gpu
{
protected:
    // A scene of every kind of resource: its content is checked after resets.
    Shader *tex_sh = nullptr;
    // The two render textures differ in how they take a resize: screen_rt follows the device size,
    // fixed_rt stays 16x16.
    Texture *managed = nullptr, *screen_rt = nullptr, *fixed_rt = nullptr;
    VertexBuffer *static_vb = nullptr, *dynamic_vb = nullptr;
    IndexBuffer *dynamic_ib = nullptr;
    std::vector<uint32_t> tex_px;

    void SetUp() override
    {
        // The base goes first: it opens the device and replaces device_hooks with an empty set, so
        // hooks installed before it would be lost.
        Gpu::SetUp();
        resize_calls = 0;
        frames_drawn = 0;
        device_hooks.after_reset = count_resize;
        device_hooks.draw_frame = count_frame;
        // A define list is name and value strings, each ended by a zero, with an empty string at
        // the end. The literal's own terminator supplies that last one: "TEX", " 1", "".
        tex_sh = create_shader("draw.sh", "TEX\0 1\0");
        tex_px = pattern(4, 4);
        managed = make_texture(4, 4, tex_px);
        screen_rt = create_screen_render_texture();
        fixed_rt = create_render_texture(16, 16, 1);
        // The static buffer, made with 1, is filled once below and must keep its content through
        // resets. The dynamic ones, made with 0, are released and made again, so their content is
        // not relied on.
        static_vb = create_vb(6 * sizeof(Vertex), 1);
        dynamic_vb = create_vb(1024, 0);
        dynamic_ib = create_ib(64, 0);
        ASSERT_TRUE(managed && screen_rt && fixed_rt && static_vb && dynamic_vb && dynamic_ib);
        // Declarations are cached, so asking for this one now puts it in the count before a test
        // takes its snapshot. Otherwise the first expect_scene_intact would add one and a later
        // expect_same would fail.
        ASSERT_TRUE(get_vertex_decl(vertex_format));
        // A textured quad over pixels 0..7 of any target, kept in the static buffer.
        Vertex v[6] = {{-1, 1, 0.5f, ~0u, 0, 0}, {1, 1, 0.5f, ~0u, 1, 0},  {-1, -1, 0.5f, ~0u, 0, 1},
                       {1, 1, 0.5f, ~0u, 1, 0},  {1, -1, 0.5f, ~0u, 1, 1}, {-1, -1, 0.5f, ~0u, 0, 1}};
        void *p = lock_vb(static_vb, 0, 0);
        ASSERT_TRUE(p);
        memcpy(p, v, sizeof(v));
        unlock_vb(static_vb);
    }

    // The static quad textured with the managed texture fills the target: both survived.
    void expect_scene_intact(Texture *rt)
    {
        // All the drawing state is set again here, because a reset starts the device's states
        // afresh and nothing bound earlier can be counted on.
        set_render_target(rt, 0, false);
        // Clearing to 0 makes a missing draw visible: tex_px[0] is 0xff000000, which differs from
        // the cleared value in its alpha alone.
        clear_view_color(0);
        set_shader(tex_sh);
        set_texture(0, managed);
        set_texture_filter(0, false);
        // The shader computes position * c0.xy + c0.zw. The static quad is already in clip space,
        // so the scale must be 1 and the offset 0.
        clip_space();
        set_cull_mode(0);
        set_vertex_decl(get_vertex_decl(vertex_format));
        set_vb(0, static_vb, 0, sizeof(Vertex));
        draw_prim(PT_TRIANGLELIST, 0, 2);
        int w = tex_w(rt);
        std::vector<uint32_t> out = pixels(rt);
        EXPECT_EQ(out[0], tex_px[0]);
        // Rows come top first, so w - 1 is the top right corner. At width 80 its centre has u =
        // 79.5 / 80, which times 4 texels is 3.975, hence texel 3: red 12, green 0, blue 21, or
        // 0xff0c0015.
        EXPECT_EQ(out[(size_t)(w - 1)], tex_px[3]);
        EXPECT_EQ(out.back(), tex_px[15]);
    }
};

TEST_F(Life, ResetWithTheSameSizeReleasesNothing)
{
    // An unchanged device buffer pointer shows that the reset returned early, since a real one
    // releases the dynamic buffers and makes new ones.
    DevBuffer *before = dynamic_vb->buf;
    std::string log = logged([] {
        EXPECT_TRUE(reset_d3d(W, H, false, false));
        EXPECT_TRUE(reset_d3d(0, 0, false, false)); // 0 keeps the current size
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(dynamic_vb->buf, before);
    EXPECT_EQ(resize_calls, 0);
}

// Every stage samples filtered and clamped, as init_d3d left it: a reset starts the device's states afresh.
static void expect_default_samplers(const char *when)
{
    for (int i = 0; i < 16; i++)
    {
        SCOPED_TRACE(std::string(when) + ", stage " + std::to_string(i));
        EXPECT_EQ(dev_get_sampler_state(i, SAMP_MAGFILTER), uint32_t(TEXF_LINEAR));
        EXPECT_EQ(dev_get_sampler_state(i, SAMP_MINFILTER), uint32_t(TEXF_LINEAR));
        EXPECT_EQ(dev_get_sampler_state(i, SAMP_MIPFILTER), uint32_t(TEXF_LINEAR));
        EXPECT_EQ(dev_get_sampler_state(i, SAMP_ADDRESSU), uint32_t(TADDRESS_CLAMP));
        EXPECT_EQ(dev_get_sampler_state(i, SAMP_ADDRESSV), uint32_t(TADDRESS_CLAMP));
        EXPECT_EQ(dev_get_sampler_state(i, SAMP_ADDRESSW), uint32_t(TADDRESS_CLAMP));
    }
}

TEST_F(Life, ResizeRecreatesDefaultPoolResourcesAtTheNewSize)
{
    Counts start = counts();
    expect_default_samplers("after init_d3d");
    // Two states are moved off their defaults on purpose. Without this the check after the resize
    // would pass even if the reset left the samplers alone.
    dev_set_sampler_state(3, SAMP_MINFILTER, TEXF_POINT);
    dev_set_sampler_state(0, SAMP_ADDRESSU, TADDRESS_WRAP);
    std::string log = logged([] { EXPECT_TRUE(reset_d3d(80, 60, false, false)); });
    expect_default_samplers("after a resize");
    EXPECT_NE(log.find("=== resizing d3d to 80x60 windowed"), std::string::npos) << log;
    EXPECT_NE(log.find("resized d3d to 80x60 windowed"), std::string::npos) << log;
    EXPECT_EQ(d3d_wd, 80);
    EXPECT_EQ(d3d_ht, 60);
    EXPECT_EQ(resize_calls, 1);
    // Equal counts mean that every released object was made again exactly once, with no old one
    // left behind.
    expect_same(counts(), start);
    EXPECT_EQ(tex_w(screen_rt), 80);
    EXPECT_EQ(tex_w(fixed_rt), 16);
    EXPECT_TRUE(dynamic_vb->buf && dynamic_ib->buf);
    EXPECT_EQ(dynamic_vb->size, 1024);
    EXPECT_TRUE(lock_vb(dynamic_vb, 0, 0));
    unlock_vb(dynamic_vb);
    expect_scene_intact(screen_rt);
    expect_scene_intact(fixed_rt);
    int bw, bh;
    dev_get_back_buffer_size(bw, bh);
    EXPECT_EQ(bw, 80);
    EXPECT_EQ(bh, 60);
    // A forced reset at the same size runs again.
    dev_set_sampler_state(5, SAMP_MAGFILTER, TEXF_POINT);
    // Without the last argument this call would do nothing, as size and mode are unchanged. The
    // hook total therefore goes from 1 to 2.
    EXPECT_TRUE(reset_d3d(80, 60, false, true));
    EXPECT_EQ(resize_calls, 2);
    expect_default_samplers("after a forced reset");
    expect_same(counts(), start);
}

TEST_F(Life, FullscreenWithoutASizeTakesTheDesktopMode)
{
    // Read before the switch, so the expected size does not depend on the mode being tested. In a
    // window a size of 0 keeps the current one; in fullscreen it means the desktop's.
    DevDisplayMode desk;
    ASSERT_EQ(dev_get_display_mode(desk), DEV_OK);
    EXPECT_TRUE(reset_d3d(0, 0, true, true));
    EXPECT_TRUE(isFullscreen);
    EXPECT_EQ(d3d_wd, desk.width);
    EXPECT_EQ(d3d_ht, desk.height);
    EXPECT_EQ(tex_w(screen_rt), desk.width);
    EXPECT_TRUE(reset_d3d(W, H, false, true));
    EXPECT_FALSE(isFullscreen);
    EXPECT_EQ(d3d_wd, W);
}

TEST_F(Life, LostDeviceIsResetWhenItCanBe)
{
    Counts start = counts();
    // The 2 is the number of checks that still find the device lost. The first two calls of
    // check_d3d_device return false without a reset, the third resets and returns true, and the
    // fourth finds nothing to do.
    dev_fault_lose_device(2);
    EXPECT_FALSE(render_frame(0)) << "queries report the loss";
    EXPECT_FALSE(check_d3d_device());
    EXPECT_FALSE(check_d3d_device());
    EXPECT_EQ(resize_calls, 0);
    EXPECT_TRUE(check_d3d_device()) << "not reset yet: the check resets";
    EXPECT_EQ(resize_calls, 1);
    EXPECT_TRUE(check_d3d_device());
    EXPECT_EQ(resize_calls, 1);
    expect_same(counts(), start);
    expect_scene_intact(screen_rt);
    EXPECT_TRUE(render_frame(0));
}

// A refused reset keeps the mode and the size that worked; the next check retries with them.
TEST_F(Life, RefusedResetKeepsTheLastWorkingMode)
{
    Counts start = counts();
    // The fault is used up by the one refused reset, so the reset that check_d3d_device makes by
    // itself further down goes through.
    dev_fault_fail(DEVFAULT_RESET, 1);
    std::string log = logged([] { EXPECT_FALSE(reset_d3d(0, 0, true, true)); });
    EXPECT_NE(log.find("Reset failed (code 0x88760868)"), std::string::npos) << log;
    EXPECT_FALSE(isFullscreen);
    EXPECT_EQ(d3d_wd, W);
    EXPECT_EQ(dynamic_vb->buf, nullptr) << "released before the reset";
    EXPECT_EQ(resize_calls, 0);
    // Nobody asks for a reset here: the check sees that the last one did not finish and runs it
    // with the old windowed size. The hook fires only now, once the resources are back.
    EXPECT_TRUE(check_d3d_device());
    EXPECT_FALSE(isFullscreen);
    EXPECT_EQ(d3d_wd, W);
    EXPECT_EQ(resize_calls, 1);
    expect_same(counts(), start);
    expect_scene_intact(screen_rt);
}

// Without its scene depth surface a reset fails, but queries and samplers come back, so flushing and the
// throttle keep working, and the next check tries again.
TEST_F(Life, SceneSurfaceFailingAtResetIsRetried)
{
    Counts start = counts();
    dev_fault_fail(DEVFAULT_SURFACE, 1);
    std::string log = logged([] { EXPECT_FALSE(reset_d3d(80, 60, false, false)); });
    EXPECT_NE(log.find("FAILED to create scene z-buffer surface (code 0x8876017C)"), std::string::npos) << log;
    EXPECT_NE(log.find("failed to recreate scene RT"), std::string::npos);
    EXPECT_EQ(scene_z_surface, nullptr);
    // The frame throttle and flush_gpu use these queries without regard to the scene surface, so
    // they must exist even after the failed reset.
    EXPECT_TRUE(flush_query && frame_queries[0] && frame_queries[1]);
    flush_gpu();
    EXPECT_TRUE(render_frame(0));
    EXPECT_TRUE(check_d3d_device());
    EXPECT_NE(scene_z_surface, nullptr);
    // The failed attempt did not call the hook, so the total is 1 and not 2.
    EXPECT_EQ(resize_calls, 1);
    expect_same(counts(), start);
}

TEST_F(Life, DynamicBufferFailingAfterResetLocksAsNull)
{
    // The reset still reports success when a single buffer fails. The buffer keeps its slot with
    // no device buffer behind it, and lock_vb returns null, which callers have to test for.
    dev_fault_fail(DEVFAULT_VERTEX_BUFFER, 1);
    std::string log = logged([] { EXPECT_TRUE(reset_d3d(80, 60, false, false)); });
    EXPECT_NE(log.find("error creating VB (code 0x8876017C)"), std::string::npos) << log;
    EXPECT_TRUE(dynamic_vb->used);
    EXPECT_EQ(lock_vb(dynamic_vb, 0, 0), nullptr);
    // Textures that cannot be made again keep their slot without a device texture.
    dev_fault_fail(DEVFAULT_TEXTURE, 1);
    // Going back from 80x60 to W x H is a change of size, so the reset runs without being forced.
    // The single fault lands on screen_rt, which SetUp made before fixed_rt.
    log = logged([] { EXPECT_TRUE(reset_d3d(W, H, false, false)); });
    EXPECT_NE(log.find("error recreating texture (code 0x8876017C)"), std::string::npos) << log;
    EXPECT_TRUE(screen_rt->used);
    EXPECT_EQ(screen_rt->tex, nullptr);
}

TEST_F(Life, FailedCreationsAtStartUp)
{
    // One refusal is retried; two leave no device and nothing behind.
    close_d3d();
    // The resources made in SetUp are gone once the device is closed, so nothing below may use the
    // fixture's pointers.
    dev_fault_fail(DEVFAULT_CREATE_DEVICE, 1);
    std::string log = logged([] { EXPECT_TRUE(init_d3d(app_hwnd, W, H)); });
    EXPECT_NE(log.find("failed HARDWARE_VERTEXPROCESSING, trying software one"), std::string::npos) << log;
    close_d3d();
    // Two faults cover both the hardware attempt and the software one, so no device is left to
    // fall back on.
    dev_fault_fail(DEVFAULT_CREATE_DEVICE, 2);
    EXPECT_FALSE(init_d3d(app_hwnd, W, H));
    EXPECT_FALSE(d3d);
    // Here the device itself is created and a later step fails, so init_d3d has to undo a start
    // that was already half done. The sum of live objects below checks that.
    dev_fault_fail(DEVFAULT_SURFACE, 1);
    log = logged([] { EXPECT_FALSE(init_d3d(app_hwnd, W, H)); });
    EXPECT_NE(log.find("FAILED to create scene z-buffer surface"), std::string::npos) << log;
    EXPECT_FALSE(d3d);
    DevLiveCounts live = dev_live_counts();
    EXPECT_EQ(live.default_pool() + live.textures_managed + live.buffers_managed + live.decls + live.programs, 0);
    // Closing twice, or with nothing open, is harmless; a later start works.
    close_d3d();
    close_d3d();
    EXPECT_TRUE(init_d3d(app_hwnd, W, H));
}

TEST_F(Life, FrameThrottleSkipsWhileTheFrameBeforeLastIsPending)
{
    // The GPU seems busy with everything issued from now on: the first two frames wait on the queries issued
    // at creation, the third on the first frame's.
    dev_fault_hold_queries(true);
    EXPECT_TRUE(render_frame(0));
    EXPECT_TRUE(render_frame(0));
    EXPECT_EQ(frames_drawn, 2);
    // Remembered to show that a skipped frame does not move to the other query. Moving on would
    // make the next frame wait for the wrong one.
    int index = frame_query_index;
    EXPECT_FALSE(render_frame(0));
    EXPECT_EQ(frames_drawn, 2);
    EXPECT_EQ(frame_query_index, index) << "a skipped frame issues nothing";
    // With the limit off a frame is drawn although its query is still pending, which brings the
    // total to 3. The frame after the queries are let go makes it 4.
    d3d_limit_buffered_frames = false;
    EXPECT_TRUE(render_frame(0));
    // This is a global that outlives the test, so it is put back for the ones that follow.
    d3d_limit_buffered_frames = true;
    dev_fault_hold_queries(false);
    EXPECT_TRUE(render_frame(0));
    EXPECT_EQ(frames_drawn, 4);
    // A failed begin skips the frame as well.
    dev_fault_fail(DEVFAULT_BEGIN_SCENE, 1);
    EXPECT_FALSE(render_frame(0));
    EXPECT_EQ(frames_drawn, 4);
    // A reset makes the queries again, issued at once: the next two frames pass, the third waits.
    EXPECT_TRUE(reset_d3d(W, H, false, true));
    // Holding applies to queries issued from now on, so it must come after the reset. The other
    // way round, the fresh queries would be pending and the first frame would be refused.
    dev_fault_hold_queries(true);
    EXPECT_TRUE(render_frame(0));
    EXPECT_TRUE(render_frame(0));
    EXPECT_FALSE(render_frame(0));
    dev_fault_hold_queries(false);
}

/* ---------------- tables ---------------- */

TEST_F(Life, BufferAndTextureTablesHoldAThousand)
{
    // One row per table, with the resource type hidden behind void pointers. The lambdas capture
    // nothing, so they convert to plain function pointers, and each free casts back to the type
    // its make returned.
    struct Table
    {
        const char *name, *full;
        void *(*make)();
        void (*free)(void *);
        int (*used)();
    } tables[] = {
        {"VB", "reached MAX_BUFFERS for VB", [] { return (void *)create_vb(16, 1); }, [](void *p) { destroy_vb((VertexBuffer *)p); }, used_vb_slots},
        {"IB", "reached MAX_BUFFERS for IB", [] { return (void *)create_ib(8, 1); }, [](void *p) { destroy_ib((IndexBuffer *)p); }, used_ib_slots},
        {"texture", "reached MAX_TEXTURES", [] { return (void *)create_texture(1, 1, 1, 0, DEVFMT_A8R8G8B8, DEVPOOL_MANAGED); },
         [](void *p) { destroy_texture((Texture *)p); }, used_texture_slots},
    };
    for (const Table &t : tables)
    {
        SCOPED_TRACE(t.name);
        std::vector<void *> made;
        // Filling goes by the slots in use and not by a fixed number of calls, because the
        // fixture's own resources already take some of the 1000.
        while (t.used() < 1000)
        {
            void *p = t.make();
            ASSERT_TRUE(p);
            made.push_back(p);
        }
        // A full table of these kinds logs a message and returns null. A full declaration table,
        // by contrast, stops the program.
        std::string log = logged([&] { EXPECT_EQ(t.make(), nullptr); });
        EXPECT_NE(log.find(t.full), std::string::npos) << log;
        // This is the only free slot in a full table, so the next creation has to return the same
        // address. The pointer in made is then valid again and the loop below frees it once.
        t.free(made[500]);
        EXPECT_EQ(t.make(), made[500]) << "the freed slot is taken again";
        for (void *p : made)
            t.free(p);
    }
    // A refused creation leaves the slot free.
    dev_fault_fail(DEVFAULT_VERTEX_BUFFER, 1);
    int used = used_vb_slots();
    std::string log = logged([] { EXPECT_EQ(create_vb(16, 1), nullptr); });
    EXPECT_NE(log.find("error creating VB (code 0x8876017C)"), std::string::npos);
    EXPECT_EQ(used_vb_slots(), used);
}

TEST_F(Life, DeclarationCache)
{
    // Each record is offset, stream, type, usage and usage index, and stream 0xff ends the list.
    const VDeclElem a[] = {{0, 0, 3, 0, 0}, {12, 0, 2, 3, 0}, {0, 0xff, 0, 0, 0}};
    // Same elements at another address, with different bytes in the end record: the cache must
    // compare content, and stop at the stream byte of the end.
    const VDeclElem a_again[] = {{0, 0, 3, 0, 0}, {12, 0, 2, 3, 0}, {0xffff, 0xff, 9, 9, 9}};
    const VDeclElem other_index[] = {{0, 0, 3, 0, 0}, {12, 0, 2, 3, 1}, {0, 0xff, 0, 0, 0}};
    DevDecl *da = get_vertex_decl(a);
    ASSERT_TRUE(da);
    EXPECT_EQ(get_vertex_decl(a_again), da) << "the end record's other bytes are not read";
    EXPECT_NE(get_vertex_decl(other_index), da);
    // 31 elements fit; the tangent usage takes every code from 4 up.
    VDeclElem many[40];
    // The usage alternates between 4 and 104, so both a low and a high code are tried. With the
    // end record the list is 32 long, which is the count read back below.
    for (int i = 0; i < 31; i++)
        many[i] = {(uint16_t)(i * 4), 0, 1, (uint8_t)(4 + (i & 1) * 100), (uint8_t)i};
    many[31] = {0, 0xff, 0, 0, 0};
    EXPECT_TRUE(get_vertex_decl(many));
    DevVertexElement got[64];
    int n = 0;
    ASSERT_EQ(dev_get_declaration(get_vertex_decl(many), got, &n), DEV_OK);
    EXPECT_EQ(n, 32);
    EXPECT_EQ(got[30].usage, DECLUSAGE_TANGENT);
    EXPECT_EQ(got[1].usage, DECLUSAGE_TANGENT);
    EXPECT_EQ(got[0].type, DECLTYPE_FLOAT1);

    VDeclElem too_many[40];
    memcpy(too_many, many, sizeof(many));
    // The end record becomes a real 32nd element at offset 31 * 4 = 124 and the end moves one
    // place on, just past the limit.
    too_many[31] = {124, 0, 1, 4, 31};
    too_many[32] = {0, 0xff, 0, 0, 0};
    const VDeclElem bad_type[] = {{0, 0, 8, 0, 0}, {0, 0xff, 0, 0, 0}};
    gd_test::expect_fatal_cases({
        {"32 elements", [&] { get_vertex_decl(too_many); }, gd_test::failed_assert("render/d3d_vbuf.cpp", "i<MAX_VDECL_LEN")},
        {"type 8 is refused", [&] { get_vertex_decl(bad_type); },
         gd_test::fatal_text("failed to create vertex declaration (code 0x8876086C)")},
        {"65th declaration", [] {
             // The usage index makes each declaration different. The first two repeat a and
             // other_index and may come from the cache, but the other 68 alone are more than the
             // 64 that fit.
             for (int i = 0; i < 70; i++)
             {
                 VDeclElem l[] = {{0, 0, 3, 0, 0}, {12, 0, 2, 3, (uint8_t)i}, {0, 0xff, 0, 0, 0}};
                 get_vertex_decl(l);
             }
         },
         gd_test::fatal_text("reached maximum vertex declaration count")},
    });
}

TEST_F(Life, DisplayModesAppendOnlyNewSizes)
{
    DynArray<D3dMode> modes;
    get_d3d_modes(modes);
    ASSERT_GE(modes.size(), 1);
    int n = modes.size();
    get_d3d_modes(modes);
    EXPECT_EQ(modes.size(), n);
    DynArray<D3dMode> pre;
    // A size no display offers, so it cannot match a real mode: the result must be this entry,
    // still first, plus all n modes.
    D3dMode odd = {3, 2};
    pre.append(odd);
    get_d3d_modes(pre);
    EXPECT_EQ(pre.size(), n + 1);
    EXPECT_EQ(pre[0].width, 3);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            EXPECT_FALSE(modes[i].width == modes[j].width && modes[i].height == modes[j].height);
}

// The projection matrix and its read-back product.
TEST_F(Life, TransformsReadBack)
{
    set_proj_tm(1.5f, 4.f / 3.f, 1.f, 101.f);
    Matrix44 view = matrix_identity();
    view.row[3] = vec4f(0, 0, 5, 1);
    set_view_tm(view);
    Matrix44 g;
    get_glob_tm(g);
    // The first argument is the full vertical angle, so the scale uses half of 1.5. The depth
    // scale is far / (far - near) = 101 / 100 = 1.01.
    float c = 1.f / tanf(0.75f), q = 101.f / 100.f;
    float m[16];
    memcpy(m, &g, sizeof(m));
    EXPECT_FLOAT_EQ(m[0], c * 0.75f);
    EXPECT_FLOAT_EQ(m[5], c);
    EXPECT_FLOAT_EQ(m[10], q);
    EXPECT_FLOAT_EQ(m[11], 1.f);
    // Vectors are rows, so the view's shift of 5 along z passes through the projection: 5 * 1.01 -
    // 1 * 1.01 = 4.04. The same shift becomes w, hence 5 in the last element.
    EXPECT_FLOAT_EQ(m[14], 5 * q - q);
    EXPECT_FLOAT_EQ(m[15], 5.f);
}

} // namespace
} // namespace gpu_test
