// Instanced renderers without a device: chunk lists and the pool, batch splitting, declarations and their
// limits, shadow balls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/mesh.h"
#include "render/renderInst.h"
#include "support/deathTest.h"

namespace
{

// Records numbered 0..n-1 in their first word (records are at least 24 bytes).
template <class R>
void fill(R &r, int n)
{
    // Writes the id over the first 4 bytes of each record that addInstance hands out and leaves
    // the rest as it is, so records can be followed by id whatever their size.
    for (int i = 0; i < n; i++)
    {
        int32_t id = i;
        memcpy(r.addInstance(), &id, 4);
    }
}

struct Batches
{
    std::vector<int> sizes;   // records per batch, the last one being the final flush's
    std::vector<int32_t> ids; // record ids in drawing order
};

// Runs split_inst_batches over a chunk list and logs its two callbacks: the first receives n
// records lying one after another at src, the second ends the current batch. A batch that spans
// chunks arrives as several runs, so sizes are added up and not pushed per run.
Batches split(const InstChunk *first, int size, int limit)
{
    Batches b;
    b.sizes.push_back(0);
    split_inst_batches(
        first, size, limit,
        [&](const uint8_t *src, int n) {
            for (int i = 0; i < n; i++)
            {
                int32_t id;
                memcpy(&id, src + i * size, 4);
                b.ids.push_back(id);
            }
            b.sizes.back() += n;
        },
        [&] { b.sizes.push_back(0); });
    // An empty batch left at the end is dropped, so 2730 building records count as one batch even
    // if the splitter closes it as soon as it is full, and no records give an empty list.
    if (b.sizes.back() == 0)
        b.sizes.pop_back();
    return b;
}

TEST(InstBatches, SplitIntoWriterSizedBatches)
{
    BuildingInstRender building;
    SplineInstRender spline;
    SimpleInstRender simple;
    MorphInstRender morph;
    struct Case
    {
        InstRender *r;
        int records;
        std::vector<int> batches;
    } cases[] = {
        {&building, 3000, {2730, 270}},
        {&building, 2730, {2730}},
        {&building, 2731, {2730, 1}},
        {&spline, 1025, {1024, 1}},
        {&simple, 2340 * 2 + 7, {2340, 2340, 7}},
        {&morph, 2048, {2048}},
        {&simple, 1, {1}},
        {&simple, 0, {}},
    };
    for (const Case &c : cases)
    {
        const int size = c.r->instanceSize();
        SCOPED_TRACE(testing::Message() << size << "-byte records x " << c.records);
        fill(*c.r, c.records);
        // The limit is how many whole records fit in 65536 bytes. For 24-byte building records
        // that is 2730, with 16 bytes left over, so 3000 records split into 2730 and 270; for
        // 28-byte simple records it is 2340.
        const Batches b = split(c.r->chunks.first, size, 65536 / size);
        EXPECT_EQ(b.sizes, c.batches);
        ASSERT_EQ((int)b.ids.size(), c.records);
        // In order, every record once, chunks split across batches where a batch fills up.
        for (int i = 0; i < c.records; i++)
            ASSERT_EQ(b.ids[i], i);
        // The building and simple renderers serve several cases; without clear() the records of
        // one case would come before those of the next.
        c.r->clear();
    }
    inst_chunk_pool.release();
}

TEST(InstBatches, ChunkRemainderIsIgnoredAndEmptyChunksSkipped)
{
    uint8_t a[28 * 3 + 5] = {}, b[28] = {}, c[28 * 2] = {};
    for (int i = 0; i < 3; i++)
        a[28 * i] = uint8_t(i);
    c[0] = 3, c[28] = 4;
    InstChunk cc = {c, 28 * 2, 28 * 2, nullptr};
    InstChunk cb = {b, 0, 28, &cc};
    InstChunk ca = {a, 28 * 3 + 5, 28 * 3 + 5, &cb};
    // With two records a batch, ids 0 and 1 fill the first. The second takes id 2 from a and id 3
    // from c, passing over the empty b between them, and id 4 is left for the third.
    const Batches r = split(&ca, 28, 2);
    EXPECT_EQ(r.sizes, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(r.ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(InstChunks, ListFillsChunksAndEmptiesIntoThePool)
{
    inst_chunk_pool.release();
    SimpleInstRender r;
    EXPECT_EQ(r.chunks.pool, &inst_chunk_pool);
    const int per_chunk = INST_CHUNK_BYTES / 28;
    fill(r, per_chunk + 1);
    ASSERT_TRUE(r.chunks.first);
    InstChunk *first = r.chunks.first, *second = first->next;
    ASSERT_TRUE(second);
    EXPECT_EQ(r.chunks.last, second);
    EXPECT_EQ(first->used, per_chunk * 28);
    EXPECT_EQ(second->used, 28);

    r.clear();
    EXPECT_EQ(r.chunks.first, nullptr);
    EXPECT_EQ(r.chunks.last, nullptr);
    // Each chunk went to the front in list order, so the pool now starts with the list's last chunk.
    ASSERT_EQ(inst_chunk_pool.first, second);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(first->used, 0);
    EXPECT_EQ(second->used, 0);

    // Filling again reuses the pooled chunks, front first.
    BuildingInstRender other;
    // A building renderer takes over a chunk that held simple records: pooled chunks are not tied
    // to a record size.
    fill(other, 1);
    EXPECT_EQ(other.chunks.first, second);
    EXPECT_EQ(inst_chunk_pool.first, first);
    other.clear();
    inst_chunk_pool.release();
    EXPECT_EQ(inst_chunk_pool.first, nullptr);
}

/* ---------------- declarations ---------------- */

// A mesh with n stream-0 elements: POSITION0, NORMAL0, COLOR0, then TEXCOORD0.. (as the mesh tool lays them out).
Mesh *mesh_with_elements(int n)
{
    Mesh *m = Mesh::create();
    m->numVerts = 100;
    m->numTris = 50;
    for (int i = 0; i < n; i++)
    {
        // The first three elements take usages 0, 1 and 2 with index 0; from the fourth on the
        // usage stays 3 and the index counts up, so n = 6 ends with usage 3, index 2. No two
        // elements share both usage and index, which the attribute check relies on.
        VDeclElem e = {uint16_t(4 * i), 0, 3, uint8_t(i < 3 ? i : 3), uint8_t(i < 3 ? 0 : i - 3)};
        m->vsd.insert(m->vsd.size(), 1, &e);
    }
    return m;
}

TEST(InstDecl, MeshElementsThenInstanceElementsThenEnd)
{
    SimpleInstRender simple;
    MorphInstRender morph;
    SplineInstRender spline;
    BuildingInstRender building;
    // Meshes of the tool: 4 elements, morph meshes 6 (targets on TEXCOORD1/2), buildings 5.
    const struct
    {
        InstRender *r;
        int mesh_elems;
    } cases[] = {{&simple, 4}, {&morph, 6}, {&spline, 4}, {&building, 5}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.r->instanceSize() << "-byte records");
        Mesh *m = mesh_with_elements(c.mesh_elems);
        VDeclElem d[MAX_VDECL_LEN];
        // The returned count leaves out the end marker, which is written at d[n], so d needs room
        // for n + 1 entries.
        const int n = make_inst_decl(m, *c.r, d);
        int inum = 0;
        c.r->instanceElements(inum);
        ASSERT_EQ(n, c.mesh_elems + inum);
        EXPECT_EQ(memcmp(d, m->vsd.data, sizeof(VDeclElem) * c.mesh_elems), 0);
        EXPECT_EQ(d[n].stream, 0xFF);
        int covered = 0;
        for (int i = c.mesh_elems; i < n; i++)
        {
            EXPECT_EQ(d[i].stream, 1);
            static const int bytes[8] = {0, 4, 8, 12, 16, 4, 4, 8};
            EXPECT_LE(d[i].offset + bytes[d[i].type], c.r->instanceSize());
            // Sizes are summed as well as bounded: a field without an element would leave the sum
            // short of the record size even if the other elements end inside the record.
            covered += bytes[d[i].type];
        }
        EXPECT_EQ(covered, c.r->instanceSize()) << "every record byte is read";
        // Every element reaches a distinct attribute the shaders can read.
        static const uint8_t usages[5] = {DECLUSAGE_POSITION, DECLUSAGE_NORMAL, DECLUSAGE_COLOR, DECLUSAGE_TEXCOORD,
                                          DECLUSAGE_TANGENT};
        uint32_t seen = 0;
        for (int i = 0; i < n; i++)
        {
            const int loc = dev_attribute_location(usages[d[i].usage < 4 ? d[i].usage : 4], d[i].usageIndex);
            // Stops on a negative location before it is used as a shift count in the mask.
            ASSERT_GE(loc, 0) << "element " << i;
            EXPECT_FALSE(seen >> loc & 1) << "element " << i << " shares attribute " << loc;
            seen |= 1u << loc;
        }
        m->destroy();
    }
}

TEST(InstDecl, ElementAndCountLimits)
{
    SplineInstRender spline;
    VDeclElem d[MAX_VDECL_LEN];
    // 23 mesh elements and the 8 of the spline records make 31, which with the end marker fills
    // the 32 entries of MAX_VDECL_LEN; one more element trips the assertion in the first fatal
    // case.
    Mesh *ok = mesh_with_elements(23);
    EXPECT_EQ(make_inst_decl(ok, spline, d), 31);
    ok->numVerts = 65535;
    ok->numTris = 65535;
    EXPECT_EQ(make_inst_decl(ok, spline, d), 31);
    ok->destroy();

    gd_test::expect_fatal_cases({
        {"24 + 8 elements",
         [] {
             SplineInstRender r;
             VDeclElem out[MAX_VDECL_LEN];
             make_inst_decl(mesh_with_elements(24), r, out);
         },
         gd_test::failed_assert("render/renderInst.cpp", "mesh->vsd.size()+inum<MAX_VDECL_LEN")},
        {"65536 vertices",
         [] {
             SimpleInstRender r;
             VDeclElem out[MAX_VDECL_LEN];
             Mesh *m = mesh_with_elements(4);
             m->numVerts = 65536;
             make_inst_decl(m, r, out);
         },
         gd_test::fatal_text("mesh '' has 65536 vertices and 50 triangles: instanced drawing takes at most 65535 of each")},
        {"65536 triangles",
         [] {
             SimpleInstRender r;
             VDeclElem out[MAX_VDECL_LEN];
             Mesh *m = mesh_with_elements(4);
             m->numTris = 65536;
             make_inst_decl(m, r, out);
         },
         gd_test::fatal_text("mesh '' has 100 vertices and 65536 triangles: instanced drawing takes at most 65535 of each")},
    });
}

/* ---------------- shadow balls ---------------- */

std::vector<std::pair<vec4f, float>> balls;
void record_ball(const vec4f &c, float r) { balls.push_back({c, r}); }

TEST(InstShadows, SpheresPlacedByTheWorldMatrix)
{
    Mesh *m = mesh_with_elements(4);
    const MeshSphere s[2] = {{1, 0, 0, 0.5f}, {0, 2, 3, 1}};
    m->spheres.insert(0, 2, s);
    SimpleInstRender r;
    r.mesh = m;
    // Quarter turn about y (x -> -z), twice the size, moved to (10, 20, 30): row vectors times the matrix.
    Matrix44 w;
    // A sphere centre (x, y, z) becomes x * row 0 + y * row 1 + z * row 2 + row 3. The first, (1,
    // 0, 0), lands at (10, 20, 28); the second, (0, 2, 3), at (0, 4, 0) + (6, 0, 0) + (10, 20, 30)
    // = (16, 24, 30).
    w.row[0] = vec4f(0, 0, -2, 0);
    w.row[1] = vec4f(0, 2, 0, 0);
    w.row[2] = vec4f(2, 0, 0, 0);
    w.row[3] = vec4f(10, 20, 30, 1);

    auto saved = inst_shadow_ball_func;
    // The hook is global and is put back straight after the call, before an assertion can leave
    // the test, since another test expects it to point at render_shadow_ball.
    inst_shadow_ball_func = record_ball;
    balls.clear();
    r.renderShadowBalls(w, 2.f);
    inst_shadow_ball_func = saved;

    ASSERT_EQ(balls.size(), 2u);
    // The fifth number is the radius times the 2 passed to renderShadowBalls: 0.5 gives 1 and 1
    // gives 2.
    const float want[2][5] = {{10, 20, 28, 1, 1.f}, {16, 24, 30, 1, 2.f}};
    for (int i = 0; i < 2; i++)
    {
        EXPECT_EQ(balls[i].first.x(), want[i][0]);
        EXPECT_EQ(balls[i].first.y(), want[i][1]);
        EXPECT_EQ(balls[i].first.z(), want[i][2]);
        EXPECT_EQ(balls[i].first.w(), want[i][3]);
        EXPECT_EQ(balls[i].second, want[i][4]);
    }
    // Detached first so that r does not hold a pointer to a destroyed mesh when its own destructor
    // runs.
    r.mesh = nullptr;
    m->destroy();
}

} // namespace
