// Register combiners: stage and final-combiner evaluation, input mappings,
// the mux, and the texture-shader stage fetches.
#include <cmath>

#include "pix_fixture.h"

namespace {

class Rc : public PixTest {
protected:
    RcBlock b{};
    float diffuse[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    float specular[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float fog[4] = {0, 0, 0, 0.5f};
    float tex[4][4] = {{0.2f, 0.4f, 0.6f, 0.3f}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    float out[4];
    void eval() { nv2a_rc_eval(&b, diffuse, specular, fog, &tex[0][0], out); }
    // Input byte: register, alpha select, mapping.
    static uint32_t in(uint32_t reg, uint32_t mapping = 0, bool alpha = false) {
        return reg | (alpha ? 0x10 : 0) | mapping << 5;
    }
};

TEST_F(Rc, Nv2aRcNoStagesGivesSpareZero) {
    eval();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 1);
    b.shader_program = 1;
    eval();
    EXPECT_FLOAT_EQ(out[3], 0.3f);
}

TEST_F(Rc, Nv2aRcStageCountCapsAtEight) {
    // Each stage: spare0.rgb = spare0 + constant 0 (0.1 each); 12 asks for
    // 8 stages, so 0.8 rather than the clamp at 1.
    b.control = 12;
    for (int k = 0; k < 8; ++k) {
        b.color_in[k] = in(12) << 24 | in(0, 1) << 16 | in(1) << 8 | in(0, 1);
        b.color_out[k] = 12 << 8;
    }
    b.factor0[0] = 0x001A1A1A;  // 26/255 per stage
    eval();
    EXPECT_NEAR(out[0], 8 * 26 / 255.0f, 1e-5);
}

TEST_F(Rc, Nv2aRcDotProductBlueToAlphaAndScale) {
    b.control = 1;
    b.factor0[0] = 0x00FF0000;  // (1, 0, 0)
    b.color_in[0] = in(1) << 24 | in(1) << 16;
    b.color_out[0] = 13 << 4 | 1u << 13 | 1u << 19;  // A.B dot into spare 1, blue to alpha
    b.final0 = in(0) << 24 | in(0) << 16 | in(0) << 8 | in(13);  // D = spare 1
    b.final1 = in(13, 0, true) << 8;                            // G = spare 1 alpha
    eval();
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 1);
    EXPECT_FLOAT_EQ(out[2], 1);
    EXPECT_FLOAT_EQ(out[3], 1);

    // Scale 4 on a sum of 0.4 gives 1; scale 1 on 0.2 gives -0.3 (read back
    // through the signed identity mapping of the final combiner's D).
    b.color_in[0] = in(4) << 24 | in(0, 1) << 16;  // diffuse x 1
    diffuse[0] = 0.4f;
    diffuse[1] = 0.2f;
    b.color_out[0] = 12 << 8 | 4u << 15;
    b.final0 = in(0) << 24 | in(0) << 16 | in(0) << 8 | in(12);
    b.final1 = 0x80;  // a non-zero final word
    eval();
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 0.8f);
    b.color_out[0] = 12 << 8 | 1u << 15;
    b.final0 = in(0) << 24 | in(0) << 16 | in(0) << 8 | in(12, 7);  // -spare0
    eval();
    EXPECT_NEAR(out[1], 0.3f, 1e-6);
}

TEST_F(Rc, Nv2aRcMuxBySpareAlpha) {
    b.control = 1;  // bit 8 clear: the lowest bit of trunc(a x 255)
    b.factor0[0] = 0xFF0000FF;
    b.factor1[0] = 0xFFFF0000;
    b.color_in[0] = in(1) << 24 | in(0, 1) << 16 | in(2) << 8 | in(0, 1);
    b.color_out[0] = 12 << 8 | 1u << 14;
    b.shader_program = 1;
    b.final0 = in(0) << 24 | in(0) << 16 | in(0) << 8 | in(12);
    b.final1 = 0x80;
    struct Case {
        uint32_t control;
        float a;
        bool cd;
    } cases[] = {{1, 3 / 255.0f, true}, {1, 2 / 255.0f, false}, {0x101, 0.5f, true}, {0x101, 0.49f, false}};
    for (const Case& c : cases) {
        b.control = c.control;
        tex[0][3] = c.a;
        eval();
        EXPECT_EQ(out[0], c.cd ? 1.0f : 0.0f) << c.a;
        EXPECT_EQ(out[2], c.cd ? 0.0f : 1.0f) << c.a;
    }
}

TEST_F(Rc, Nv2aRcInputMappings) {
    float r[16][4] = {};
    r[4][0] = 0.25f;
    r[4][1] = -0.5f;
    r[4][2] = 1.5f;
    r[4][3] = 0.75f;
    struct Case {
        uint32_t mapping;
        float want[3];
    } cases[] = {{0, {0.25f, 0, 1.5f}},      {1, {0.75f, 1, 0}},      {2, {-0.5f, -1, 2}},
                 {3, {0.5f, 1, -2}},         {4, {-0.25f, -0.5f, 1}}, {5, {0.25f, 0.5f, -1}},
                 {6, {0.25f, -0.5f, 1.5f}},  {7, {-0.25f, 0.5f, -1.5f}}};
    for (const Case& c : cases) {
        float o[3];
        read_rgb(r, 4 | c.mapping << 5, o);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(o[i], c.want[i]) << c.mapping << " " << i;
    }
    float o[3];
    read_rgb(r, 4 | 0x10, o);
    EXPECT_FLOAT_EQ(o[1], 0.75f);
}

TEST_F(Rc, Nv2aRcFinalCombinerFormula) {
    // RGB = A.B + (1 - A).C + D with A = fog alpha (0.5), B = diffuse,
    // C = specular, D = zero; alpha = G = diffuse alpha. E x F and the
    // sum register: E = secondary, F = constant 0 (white) into D.
    b.final0 = in(3, 0, true) << 24 | in(4) << 16 | in(5) << 8 | in(0);
    b.final1 = in(4, 0, true) << 8;
    eval();
    EXPECT_FLOAT_EQ(out[0], 0.5f * 0.25f + 0.5f * 0.1f);
    EXPECT_FLOAT_EQ(out[2], 0.5f * 0.75f + 0.5f * 0.3f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
    b.final_const0 = 0xFFFFFFFF;
    b.final0 = in(0) << 24 | in(0) << 16 | in(0) << 8 | in(15);
    b.final1 = in(5) << 24 | in(1) << 16;
    eval();
    EXPECT_FLOAT_EQ(out[1], 0.2f);
    // Sum register: spare0 (0) inverted + secondary, clamped.
    b.final0 = in(0) << 24 | in(0) << 16 | in(0) << 8 | in(14);
    b.final1 = 0x20 | 0x80;
    eval();
    EXPECT_FLOAT_EQ(out[0], 1.0f);
}

TEST_F(Rc, Nv2aRcStageFetches) {
    Nv2aState& g = gpu();
    float c[4] = {-0.01f, 0.5f, 0.5f, 0.5f}, o[4];
    // Clip plane: bit 0 clear and s negative discards; bit set and s = 0 too.
    g.shader_stage_program = 5;
    g.m17f8 = 0;
    EXPECT_EQ(rc_stage_fetch(0, c, nullptr, nullptr, o), 0);
    c[0] = 0.01f;
    EXPECT_EQ(rc_stage_fetch(0, c, nullptr, nullptr, o), 1);
    g.m17f8 = 1;
    c[0] = 0;
    EXPECT_EQ(rc_stage_fetch(0, c, nullptr, nullptr, o), 0);
    // Pass-through clamps.
    g.shader_stage_program = 4 << 5;
    const float pc[4] = {-1, 0.5f, 2, 1};
    ASSERT_EQ(rc_stage_fetch(1, pc, nullptr, nullptr, o), 1);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 0.5f);
    EXPECT_EQ(o[2], 1);
    // Program 0 and unknown programs.
    g.shader_stage_program = 9;
    rc_stage_fetch(0, pc, nullptr, nullptr, o);
    EXPECT_EQ(o[3], 0);
    rc_stage_fetch(1, pc, nullptr, nullptr, o);
    EXPECT_EQ(o[3], 1);

    // 2D projective on a 2 x 2 linear texture, nearest: (s/q, t/q) in texels.
    texture_argb(0x00300000, 2, 2, {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
    g.shader_stage_program = 1;
    const float pj[4] = {3, 1, 0, 2};  // (1.5, 0.5)
    rc_stage_fetch(0, pj, nullptr, nullptr, o);
    EXPECT_EQ(o[0], 1.0f);
    EXPECT_EQ(o[1], 0.0f);

    // Cube map: (0, 0, -2) reads face 5 at (0.5, 0.5). A 2 x 2 swizzled
    // ARGB cube: faces of 16 bytes, each padded to 128.
    Nv2aTexStage& t = g.tex[0];
    t = {};
    t.address = 0x00320000;
    t.format = 6;
    t.width = t.height = 2;
    t.levels = 1;
    t.cubemap = 1;
    t.address_u = t.address_v = 3;
    t.usable = 1;
    for (uint32_t f = 0; f < 6; ++f) {
        for (uint32_t i = 0; i < 4; ++i) st32(0x00320000 + 128 * f + 4 * i, 0xFF000000 | f << 16 | i);
    }
    g.shader_stage_program = 3;
    const float cube[4] = {0, 0, -2, 1};
    rc_stage_fetch(0, cube, nullptr, nullptr, o);
    EXPECT_FLOAT_EQ(o[0], 5 / 255.0f);
    EXPECT_FLOAT_EQ(o[2], 3 / 255.0f);  // (0.5, 0.5) of a 2 x 2 face is texel (1, 1)
}

TEST_F(Rc, Nv2aRcUnpack) {
    float o[4];
    nv2a_rc_unpack(0x80FF4000, o);
    EXPECT_NEAR(o[0], 1.0f, 1e-5);
    EXPECT_NEAR(o[1], 0.25098f, 1e-5);
    EXPECT_NEAR(o[2], 0.0f, 1e-5);
    EXPECT_NEAR(o[3], 0.50196f, 1e-5);
}

TEST_F(Rc, Nv2aRcShadesTransformedTriangles) {
    // Combiners on: output = diffuse x constant 0 (half red), with the
    // alpha test on the combiners' output alpha.
    surface(0x00400000, 5, 16, 4, 4);
    Nv2aState& g = gpu();
    g.rc_control_written = 1;
    g.rc_control = 1;
    g.rc_factor0[0] = 0xFF800000;
    g.rc_color_in[0] = in(4) << 24 | in(1) << 16;
    g.rc_color_out[0] = 12 << 4;
    g.rc_alpha_in[0] = in(4, 0, true) << 24 | in(0, 1, true) << 16 | in(4, 0, true) << 8 | in(1, 0, true);
    g.rc_alpha_out[0] = 12 << 8 | 0 << 15;
    g.alpha_enable = 1;
    g.alpha_33c = 0x204;
    g.alpha_340 = 0x80;
    const XfVertex a = vert(0, 0, 0, 1, 0xFFFFFFFF), bb = vert(4, 0, 0, 1, 0xFFFFFFFF),
                   c = vert(0, 4, 0, 1, 0xFFFFFFFF);
    raster_xf_triangle(&a, &bb, &c);
    xf_queue_flush();
    EXPECT_EQ(ld32(0x00400000), 0xFF800000u);
}

}  // namespace
