// The per-pixel pipeline: depth and alpha tests, depth writes, occlusion
// counts, blending, the colour mask, pixel packing and stage-0 filtering.
#include <cmath>
#include <cstdlib>

#include "pix_fixture.h"

namespace {

class Pixel : public PixTest {
protected:
    static constexpr uint32_t kAt = 0x00400000;
    void SetUp() override {
        PixTest::SetUp();
        surface(kAt, 5, 16, 4, 4);
        gpu().zeta_offset = 0x1000;
    }
    // One transformed triangle covering the 4 x 4 surface at depth z (its
    // weights are exact binary fractions, so z interpolates exactly).
    void quad(float z, uint32_t argb) {
        const XfVertex a = vert(-4, -4, z, 1, argb), b = vert(28, -4, z, 1, argb), c = vert(-4, 28, z, 1, argb);
        raster_xf_triangle(&a, &b, &c);
        xf_queue_flush();
    }
    void fill(uint32_t v) {
        for (uint32_t i = 0; i < 16; ++i) st32(kAt + 4 * i, v);
    }
};

TEST_F(Pixel, Nv2aPixelDepthFunctions) {
    struct Case {
        uint32_t func;
        float z;
        bool pass;
    } cases[] = {{0x201, 100, true},  {0x201, 200, false}, {0x202, 200, true},  {0x202, 100, false},
                 {0x203, 200, true},  {0x203, 300, false}, {0x204, 300, true},  {0x204, 200, false},
                 {0x205, 100, true},  {0x205, 200, false}, {0x206, 200, true},  {0x206, 100, false},
                 {0x200, 100, false}, {0x207, 999, true},  {0x1234, 999, true}};
    Nv2aState& g = gpu();
    g.surface_format = 5 | 2 << 4;
    g.zstencil_clear = 200 << 8;
    g.depth_enable = 1;
    g.depth_mask = 1;
    for (const Case& c : cases) {
        zbuf_clear();
        fill(0);
        g.depth_func = c.func;
        const uint64_t failed = raster_totals().depth_failed;
        quad(c.z, 0xFF112233);
        const float stored = zbuf_current()[kZbufW * 3 + 3];
        EXPECT_EQ(ld32(kAt + 4 * 5), c.pass ? 0xFF112233u : 0u) << std::hex << c.func << " z " << c.z;
        EXPECT_EQ(stored, c.pass ? c.z : 200.0f) << std::hex << c.func;
        EXPECT_EQ(raster_totals().depth_failed - failed, c.pass ? 0u : 16u);
    }
}

TEST_F(Pixel, Nv2aPixelDepthWriteWithoutTestAndOcclusionCount) {
    Nv2aState& g = gpu();
    g.depth_mask = 1;
    g.report_enable = 1;
    quad(42, 0xFF000000);
    EXPECT_EQ(zbuf_current()[kZbufW + 2], 42.0f);
    EXPECT_EQ(g.report_value, 16u);
    // Without a colour channel nothing is written but depth and count go on.
    g.color_mask = 0;
    fill(0x12345678);
    quad(7, 0xFFFFFFFF);
    EXPECT_EQ(ld32(kAt), 0x12345678u);
    EXPECT_EQ(zbuf_current()[0], 7.0f);
    EXPECT_EQ(g.report_value, 32u);
}

TEST_F(Pixel, Nv2aPixelAlphaTest) {
    Nv2aState& g = gpu();
    g.alpha_enable = 1;
    g.alpha_33c = 0x204;  // GREATER
    g.alpha_340 = 0x180;  // low byte 0x80
    g.depth_mask = 1;
    quad(5, 0x80FFFFFF);
    EXPECT_EQ(ld32(kAt), 0u);
    EXPECT_EQ(zbuf_current()[0], kZbufFar);  // a failing pixel writes no depth
    quad(5, 0x81FFFFFF);
    EXPECT_EQ(ld32(kAt), 0x81FFFFFFu);
}

TEST_F(Pixel, Nv2aPixelColourMaskAndBlend) {
    Nv2aState& g = gpu();
    fill(0x11223344);
    g.color_mask = 0x00010000;  // red only
    quad(0, 0xAABBCCDD);
    EXPECT_EQ(ld32(kAt), 0x11BB3344u);
    g.color_mask = 0x01010101;
    g.blend_enable = 1;
    g.blend_src = 1;
    g.blend_dst = 0;
    quad(0, 0x80102030);
    EXPECT_EQ(ld32(kAt), 0x80102030u);
    fill(0xFF000000);
    g.blend_src = 0x302;  // SRC_ALPHA
    g.blend_dst = 0x303;  // ONE_MINUS_SRC_ALPHA
    g.blend_eq = 0x8006;
    quad(0, 0x80FFFFFF);  // alpha 128/255 over black
    EXPECT_EQ(ld32(kAt + 20) & 0xFFFFFF, 0x808080u);
    EXPECT_GE(ld32(kAt + 20) >> 24, 0xBFu);
    EXPECT_LE(ld32(kAt + 20) >> 24, 0xC0u);
    fill(0xFF405060);
    g.blend_src = 1;
    g.blend_dst = 1;
    g.blend_eq = 0x800B;  // REVERSE_SUBTRACT: dst - src
    quad(0, 0x00102030);
    EXPECT_EQ(ld32(kAt), 0xFF303030u);
}

TEST_F(Pixel, Nv2aPixelSixteenBitStoreAndReadBack) {
    surface(kAt, 1, 8, 4, 4);
    Nv2aState& g = gpu();
    quad(0, 0xFFFFFFFF);
    EXPECT_EQ(ld16(kAt), 0xFFFF);
    // DST_ALPHA as source factor: the read-back alpha is 0xFF, so the
    // source passes whole; DST_COLOR as destination factor shows the
    // expanded channels (0xF8, 0xFC, 0xF8).
    g.blend_enable = 1;
    g.blend_src = 0;
    g.blend_dst = 0x306;
    quad(0, 0xFF000000);
    const uint16_t v = ld16(kAt);
    const float dr = 0xF8 / 255.0f, dg = 0xFC / 255.0f;
    const float sq[4] = {dr * dr, dg * dg, dr * dr, 1};
    const uint32_t want = pack_color(sq);
    EXPECT_EQ(v >> 11, ((want >> 16) & 0xFF) >> 3);
    EXPECT_EQ((v >> 5) & 0x3F, ((want >> 8) & 0xFF) >> 2);
    g.blend_src = 0x304;
    g.blend_dst = 0;
    quad(0, 0xFF0840F8);
    EXPECT_EQ(ld16(kAt + 2), ((0x08 >> 3) << 11) | ((0x40 >> 2) << 5) | (0xF8 >> 3));
}

TEST_F(Pixel, Nv2aPixelPackAndBlendFactorTables) {
    const float nan = std::nanf("");
    struct P {
        float v;
        uint32_t want;
    } packs[] = {{-0.1f, 0}, {0, 0}, {0.5f, 128}, {1.0f, 255}, {1.5f, 255}, {nan, 0}, {0.2f, 51}};
    for (const P& p : packs) {
        const float c[4] = {p.v, 0, 0, 0};
        EXPECT_EQ(pack_color(c), p.want << 16) << p.v;
    }
    gpu().blend_color = 0x40FF8000;
    const float s[4] = {0.2f, 0.4f, 0.6f, 0.8f}, d[4] = {0.1f, 0.3f, 0.5f, 0.25f};
    struct F {
        uint32_t f;
        float r, a;
    } fs[] = {{0, 0, 0},           {1, 1, 1},          {0x300, 0.2f, 0.8f}, {0x301, 0.8f, 1 - 0.8f},
              {0x302, 0.8f, 0.8f}, {0x304, 0.25f, 0.25f}, {0x306, 0.1f, 0.25f}, {0x307, 0.9f, 0.75f},
              {0x308, 0.75f, 1},   {0x8001, 1, 0x40 / 255.0f}, {0x8004, 1 - 0x40 / 255.0f, 1 - 0x40 / 255.0f},
              {0x9999, 1, 1}};
    for (const F& f : fs) {
        float out[4];
        blend_factor(f.f, s, d, out);
        EXPECT_FLOAT_EQ(out[0], f.r) << std::hex << f.f;
        EXPECT_FLOAT_EQ(out[3], f.a) << std::hex << f.f;
    }
}

TEST_F(Pixel, Nv2aPixelBilinearWeightsAndFootprintCounts) {
    texture_argb(0x00300000, 4, 4, std::vector<uint32_t>(16, 0));
    st32(0x00300000, 0x01010101);
    st32(0x00300004, 0x02020202);
    BilinearAcc acc{};
    ASSERT_EQ(bilinear_accum(&acc, 0.5f, 0.5f), 1);
    EXPECT_EQ(acc.sum[0], 65536u);
    BilinearAcc acc2{};
    ASSERT_EQ(bilinear_accum(&acc2, 1.0f, 0.5f), 1);
    EXPECT_EQ(acc2.sum[0], 32768u * 1 + 32768u * 2);
    BilinearAcc bad{};
    EXPECT_EQ(bilinear_accum(&bad, std::nanf(""), 0.5f), 0);
    gpu().tex[0].usable = 0;
    EXPECT_EQ(bilinear_accum(&bad, 0.5f, 0.5f), 0);
    EXPECT_EQ(bad.sum[0], 0u);

    float sx, sy;
    EXPECT_EQ(footprint_count(20, 0, 0, 1, 8, &sx, &sy), 8);
    EXPECT_FLOAT_EQ(sx, 2.5f);
    EXPECT_EQ(footprint_count(0, 1, 3, 0, 8, &sx, &sy), 3);
    EXPECT_FLOAT_EQ(sy, 0.0f);
    EXPECT_EQ(footprint_count(0, 0, 0, 0, 8, &sx, &sy), 1);
    EXPECT_EQ(footprint_count(5, 0, 0, 0, 16, &sx, &sy), 16);
}

TEST_F(Pixel, Nv2aPixelAnisoSettingLimitsSamples) {
    setenv("MIREL_TEX_ANISO", "12", 1);
    tex_filter_config_reset();
    EXPECT_EQ(tex_filter_config().aniso, 8);
    EXPECT_EQ(tex_filter_config().bilinear, 0);
    setenv("MIREL_TEX_ANISO", "40", 1);
    setenv("MIREL_TEX_BILINEAR", "", 1);
    tex_filter_config_reset();
    EXPECT_EQ(tex_filter_config().aniso, 16);
    EXPECT_EQ(tex_filter_config().bilinear, 1);
    setenv("MIREL_TEX_BILINEAR", "0", 1);
    unsetenv("MIREL_TEX_ANISO");
    tex_filter_config_reset();
    EXPECT_FALSE(tex_footprint_on(tex_filter_config()));
}

TEST_F(Pixel, Nv2aPixelTexturedModulateNearest) {
    texture_argb(0x00300000, 2, 2, {0xFFFF0000, 0xFF00FF00, 0x800000FF, 0xFFFFFFFF});
    for (uint32_t diffuse : {0xFFFFFFFFu, 0xFF808080u}) {
        XfVertex v[4] = {vert(0, 0, 0, 1, diffuse), vert(4, 0, 0, 1, diffuse), vert(4, 4, 0, 2, diffuse),
                         vert(0, 4, 0, 1, diffuse)};
        const float st[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
        for (int k = 0; k < 4; ++k) {
            v[k].v[kXfTex0][0] = st[k][0];
            v[k].v[kXfTex0][1] = st[k][1];
        }
        raster_xf_triangle(&v[0], &v[1], &v[2]);
        raster_xf_triangle(&v[0], &v[2], &v[3]);
        xf_queue_flush();
        if (diffuse == 0xFFFFFFFFu) {
            // Perspective-correct: w = 2 at (4, 4) pulls the texel edges
            // towards that corner, but the corners keep their texels.
            EXPECT_EQ(ld32(kAt + 0), 0xFFFF0000u);
            EXPECT_EQ(ld32(kAt + 12), 0xFF00FF00u);
            EXPECT_EQ(ld32(kAt + 48), 0x800000FFu);
            EXPECT_EQ(ld32(kAt + 60), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(ld32(kAt + 0), 0xFF800000u);
            EXPECT_EQ(ld32(kAt + 48), 0x80000080u);
        }
    }
}

}  // namespace
