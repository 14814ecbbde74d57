// Back-end batch records: byte layouts, the render-state block, texture and
// extension records, capacity, and the flush through a recording back end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "geom_fixture.h"
#include "nv2a/batch.h"
#include "nv2a/raster.h"

namespace {

using geom_test::GeomTest;
using geom_test::recorded;

class Nv2aBatch : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        nv2a_backend_register(&geom_test::recording_backend());
        clip(16, 8, 320, 240);
    }
    static XfVertex vertex(float x, float y) {
        XfVertex v{};
        v.v[kXfPos][0] = x;
        v.v[kXfPos][1] = y;
        v.v[kXfPos][2] = 0.25f;
        v.v[kXfPos][3] = 4.0f;
        v.v[kXfDiffuse][0] = 1.0f;
        v.v[kXfDiffuse][1] = 0.5f;
        v.v[kXfDiffuse][2] = -1.0f;
        v.v[kXfDiffuse][3] = 2.0f;
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 4; ++c) v.v[kXfTex0 + s][c] = static_cast<float>(10 * s + c);
        v.v[kXfSpecular][1] = 0.75f;
        v.v[kXfFog][0] = 0.5f;
        return v;
    }
};

TEST_F(Nv2aBatch, TransformedTriangleWithExtensionRecord) {
    Nv2aState& g = nv2a_state();
    exec(0x1E60, 0x00000002);  // combiner control: combiners programmed
    exec(0x0AC0, 0x11111111);  // colour input word of stage 0
    exec(0x1E40 + 4, 0x22222222);
    exec(0x0A80 + 8, 0x33333333);
    exec(0x1E20, 0x44444444);
    exec(0x1E70, 0x00000001);
    exec(0x02A8, 0x80C04020);  // fog colour: R in the low byte
    exec(0x17F8, 0x1234);
    exec(0x0208, 0x00000005);  // colour format 5: 4 bytes per pixel
    exec(0x020C, 1280);
    exec(0x0210, 0x00010000);
    clip(16, 8, 320, 240);  // the format method recalculated the clip from its raw words
    g.tex[0].format = 0x12;  // linear: coordinates as they are
    g.tex[2] = Nv2aTexStage{0x200000, 64, 32, 0, 0x0C, 1, 2, 0x300000, 7, 0x01020000, 0, 0, 1, 1};
    const XfVertex a = vertex(10, 20), b = vertex(30, 40), c = vertex(50, 60);
    backend_append_xf(&a, &b, &c);
    EXPECT_EQ(backend_batch_count(), 3u);
    backend_flush(1);
    EXPECT_EQ(backend_batch_count(), 0u);
    EXPECT_EQ(backend_batch_ext_on(), 0);
    ASSERT_EQ(recorded().size(), 1u);
    const auto& r = recorded()[0];
    EXPECT_EQ(r.count, 3u);
    uint32_t count_word;
    std::memcpy(&count_word, r.batch + 8, 4);
    EXPECT_EQ(count_word, 3u);
    EXPECT_EQ(r.verts[1].x, 30.0f);
    EXPECT_EQ(r.verts[1].z, 0.25f);
    EXPECT_EQ(r.verts[1].rhw, 0.25f);
    EXPECT_EQ(r.verts[0].color, 0xFFFF8000u);  // clamped and rounded
    EXPECT_EQ(r.verts[0].u, 0.0f);             // no usable stage 0: scale 1
    EXPECT_EQ(r.verts[0].v, 1.0f);
    EXPECT_FALSE(r.has_tex);  // stage 0 unusable
    ASSERT_TRUE(r.has_ext);
    EXPECT_EQ(r.ext.rc.cicw[0], 0x11111111u);
    EXPECT_EQ(r.ext.rc.cocw[1], 0x22222222u);
    EXPECT_EQ(r.ext.rc.f1[2], 0x33333333u);
    EXPECT_EQ(r.ext.rc.fc[0], 0x44444444u);
    EXPECT_EQ(r.ext.rc.ctl, 2u);
    EXPECT_EQ(r.ext.rc.prog, 1u);
    EXPECT_EQ(r.ext.tex[2].offset, 0x200000u);
    EXPECT_EQ(r.ext.tex[2].levels, 7u);
    EXPECT_EQ(r.ext.tex[2].palette, 0x300000u);
    EXPECT_EQ(r.ext.tex[2].filter, 0x01020000u);
    EXPECT_EQ(r.ext.stage_on[2], 1u);
    EXPECT_EQ(r.ext.normalized[2], 1u);
    EXPECT_EQ(r.ext.stage_extra[2], 1u);  // cube map
    EXPECT_EQ(r.ext.stage_on[0], 0u);
    EXPECT_FLOAT_EQ(r.ext.fog_color[0], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(r.ext.fog_color[3], 0x80 / 255.0f);
    EXPECT_EQ(r.ext.clip_plane, 0x1234u);
    ASSERT_EQ(r.ext_verts.size(), 3u);
    EXPECT_EQ(r.ext_verts[2].tex[3][1], 31.0f);
    EXPECT_EQ(r.ext_verts[2].spec[1], 0.75f);
    EXPECT_EQ(r.ext_verts[2].fog, 1.0f);  // fog off
    EXPECT_EQ(r.surface.addr, dma_resolve(0x00010000));
    EXPECT_EQ(r.surface.width, 320u);
    EXPECT_EQ(r.surface.pitch, 1280u);
    EXPECT_EQ(r.surface.bpp, 4u);
    EXPECT_EQ(r.surface.aa_x, 1u);
    EXPECT_EQ(r.surface.clip_x, 16u);
    EXPECT_EQ(r.surface.clip_y, 8u);
    EXPECT_EQ(g.raster_counters[kRasterDrawn], 1u);
}

TEST_F(Nv2aBatch, FogFactorFollowsTheRasteriserRule) {
    exec(0x1E60, 1);
    exec(0x02A4, 1);  // fog on
    execf(0x09C0, 1.0f);  // p0
    execf(0x09C4, 0.5f);  // p1
    struct Case {
        uint32_t mode;
        float fog, want;
    } cases[] = {
        {0x2601, 0.5f, 0.25f},  // linear: f p1 + p0 - 1
        {0x2601, 4.0f, 1.0f},   // clamped
        {0x800, 0.0f, 0.5f},    // exp: 2^0 + 1 - 1.5
        {0x801, 0.0f, 0.5f},    // exp2
        {0x802, INFINITY, 0.0f},
        {0x804, -3.0f, 1.0f},  // absolute value of -1.5, clamped
    };
    for (const auto& c : cases) {
        recorded().clear();
        exec(0x029C, c.mode);
        XfVertex v = vertex(0, 0);
        v.v[kXfFog][0] = c.fog;
        backend_append_xf(&v, &v, &v);
        backend_flush(0);
        ASSERT_EQ(recorded().size(), 1u);
        ASSERT_TRUE(recorded()[0].has_ext);
        EXPECT_FLOAT_EQ(recorded()[0].ext_verts[0].fog, c.want) << std::hex << c.mode << " " << c.fog;
    }
}

TEST_F(Nv2aBatch, IndexedTrianglesCarryNoExtensionRecord) {
    exec(0x1E60, 1);  // combiners programmed
    const float pos[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    const uint32_t colors[3] = {0x11, 0x22, 0x33};
    const float st[6] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
    backend_append_indexed(pos, colors, st);
    backend_append_indexed(pos, colors, nullptr);
    backend_flush(1);
    ASSERT_EQ(recorded().size(), 1u);
    const auto& r = recorded()[0];
    ASSERT_EQ(r.count, 6u);
    EXPECT_FALSE(r.has_ext);
    EXPECT_EQ(r.verts[2].rhw, 12.0f);  // the fetched w, not 1/w
    EXPECT_EQ(r.verts[2].color, 0x33u);
    EXPECT_EQ(r.verts[2].v, 5.5f);
    EXPECT_EQ(r.verts[5].u, 0.0f);
    // Nothing collected: nothing handed over.
    backend_flush(1);
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(Nv2aBatch, CapacityDropsTheExtraTriangle) {
    const XfVertex v = vertex(1, 1);
    for (uint32_t k = 0; k < 65536; ++k) backend_append_xf(&v, &v, &v);
    EXPECT_EQ(backend_batch_count(), kBatchVertexMax);
    backend_append_xf(&v, &v, &v);
    EXPECT_EQ(backend_batch_count(), kBatchVertexMax);
    backend_flush(0);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].count, kBatchVertexMax);
}

TEST_F(Nv2aBatch, TextureDescriptionOfStageZero) {
    Nv2aState& g = nv2a_state();
    g.tex[0] = Nv2aTexStage{0x80100000u, 256, 128, 1024, 0x12, 3, 1, 0, 9, 0x2000, 0, 0, 0, 1};
    const float pos[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    const uint32_t colors[3] = {1, 2, 3};
    backend_append_indexed(pos, colors, nullptr);
    backend_flush(1);
    ASSERT_EQ(recorded().size(), 1u);
    ASSERT_TRUE(recorded()[0].has_tex);
    const BackendTextureDesc& t = recorded()[0].tex;
    EXPECT_EQ(t.offset, 0x80100000u);
    EXPECT_EQ(t.width, 256u);
    EXPECT_EQ(t.pitch, 1024u);
    EXPECT_EQ(t.format, 0x12u);
    EXPECT_EQ(t.addr_u, 3u);
    EXPECT_EQ(t.addr_v, 1u);
    EXPECT_EQ(t.levels, 1u);  // linear: one level whatever the count
    EXPECT_EQ(t.filter, 0x2000u);
    // Asked for no texture: none.
    backend_append_indexed(pos, colors, nullptr);
    backend_flush(0);
    EXPECT_FALSE(recorded()[1].has_tex);
}

TEST_F(Nv2aBatch, RenderStateBlock) {
    const uint32_t methods[][2] = {
        {0x304, 1},      {0x344, 0x302},   {0x348, 0x303},  {0x350, 0x8006},   {0x34C, 0xAABBCCDD},
        {0x300, 1},      {0x33C, 0x204},   {0x340, 0x80},   {0x30C, 1},        {0x354, 0x203},
        {0x35C, 1},      {0x358, 0x01010001}, {0x308, 1},   {0x39C, 0x405},    {0x3A0, 0x901},
        {0x394, geom_test::fbits(0.0f)}, {0x398, geom_test::fbits(16777215.0f)}, {0x32C, 1},
        {0x364, 0x202},  {0x368, 7},       {0x36C, 0x0F},   {0x360, 0xF0},     {0x370, 0x1E01},
        {0x374, 0x1E02}, {0x378, 0x1E03},  {0x338, 1},      {0x384, geom_test::fbits(1.5f)},
        {0x388, geom_test::fbits(-2.0f)}, {0x214, 0x00020000},
    };
    for (const auto& m : methods) exec(m[0], m[1]);
    GpuDrawState s;
    std::memset(&s, 0xEE, sizeof s);
    current_render_state(&s);
    const uint32_t want[29] = {1, 0x302, 0x303, 0x8006, 0xAABBCCDD, 1, 0x204, 0x80, 1, 0x203,
                               1, 0x01010001, 1, 0x405, 0x901, dma_resolve(0x00020000), geom_test::fbits(0.0f),
                               geom_test::fbits(16777215.0f), 1, 0x202, 7, 0x0F, 0xF0, 0x1E01, 0x1E02, 0x1E03,
                               1, geom_test::fbits(1.5f), geom_test::fbits(-2.0f)};
    uint32_t got[29];
    std::memcpy(got, &s, sizeof got);
    for (int k = 0; k < 29; ++k) EXPECT_EQ(got[k], want[k]) << "offset " << 4 * k;
    exec(0x214, 0);  // no zeta surface
    current_render_state(&s);
    EXPECT_EQ(s.zeta_addr, 0u);
}

TEST_F(Nv2aBatch, ExecutorDefaultsReachTheRenderState) {
    GpuDrawState s;
    current_render_state(&s);
    EXPECT_EQ(s.stencil_write_mask, 0xFFu);
    EXPECT_EQ(s.stencil_func, 0x207u);
    EXPECT_EQ(s.stencil_mask, 0xFFu);
    EXPECT_EQ(s.stencil_fail, 0x1E00u);
    EXPECT_EQ(s.color_mask, 0x01010101u);
}

}  // namespace
