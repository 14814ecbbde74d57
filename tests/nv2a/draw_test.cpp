// The draw path: primitive assembly, the fixed-function transform with
// lighting, texture-coordinate generation, fog and texture matrices, vertex
// programs, and the screen-space, inline and immediate paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "geom_fixture.h"
#include "nv2a/draw.h"
#include "nv2a/raster.h"
#include "nv2a/vsh.h"

namespace {

using geom_test::GeomTest;
using geom_test::recorded;
using Tri = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

std::vector<Tri> assemble(uint32_t mode, uint32_t n, bool alt) {
    std::vector<Tri> out;
    assemble_triangles(mode, n, alt, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t f) { out.emplace_back(a, b, c, f); });
    return out;
}

TEST(Nv2aDrawAssembly, EveryPrimitiveMode) {
    struct Case {
        const char* name;
        uint32_t mode, n;
        bool alt;
        std::vector<Tri> want;
    } cases[] = {
        {"points", 1, 5, true, {}},
        {"lines", 2, 6, true, {}},
        {"line strip", 4, 6, true, {}},
        {"triangles", 5, 7, true, {{0, 1, 2, 0}, {3, 4, 5, 3}}},
        {"strip alternating", 6, 5, true, {{0, 1, 2, 0}, {2, 1, 3, 1}, {2, 3, 4, 2}}},
        {"strip plain", 6, 5, false, {{0, 1, 2, 0}, {1, 2, 3, 1}, {2, 3, 4, 2}}},
        {"fan", 7, 5, true, {{0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 4, 0}}},
        {"polygon", 10, 4, true, {{0, 1, 2, 0}, {0, 2, 3, 0}}},
        {"quads of 3", 8, 3, true, {}},
        {"quads of 6", 8, 6, true, {{0, 1, 2, 0}, {0, 2, 3, 0}}},
        {"quad strip", 9, 6, true, {{0, 1, 3, 0}, {0, 3, 2, 0}, {2, 3, 5, 2}, {2, 5, 4, 2}}},
        {"quad strip of 3", 9, 3, true, {}},
        {"triangles of 2", 5, 2, true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(assemble(c.mode, c.n, c.alt), c.want) << c.name;
}

class Nv2aDraw : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        unsetenv("MIREL_NO_VSH");
        setenv("MIREL_STRIP_ALT_WINDING", "1", 1);
        draw_reset_switches_for_test();
        nv2a_vsh_reset_for_test();
    }
    static void composite(std::initializer_list<float> m) { execfs(0x680, m); }
    static void identity_composite() { composite({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
    static void modelview(std::initializer_list<float> m) { execfs(0x480, m); }
    static void identity_modelview() { modelview({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
    // Three positions (type 2, size 3) at 0x100000 and a fixed-function draw.
    static void positions(std::initializer_list<float> xyz) {
        floats(0x100000, xyz);
        slot(0, 0x100000, 2, 3, 12);
    }
    static const XfVertex& xf(uint32_t k) { return draw_xf_array()[k]; }
};

TEST_F(Nv2aDraw, FixedFunctionTransformAndColour) {
    execfs(0xA20, {0.5f, 0.25f, 0.125f, 0});  // c[59], the viewport offset
    composite({2, 0, 0, 10, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 2});
    positions({1, 2, 3, 0, 0, 0, 4, 4, 4});
    words(0x110000, {0x80FF4020, 0x00000000, 0xFFFFFFFF});
    slot(3, 0x110000, 0, 4, 4);
    nv2a_state().scale_x = 2.0f;
    draw_arrays(5, 0, 3);
    ASSERT_NE(draw_xf_array(), nullptr);
    EXPECT_EQ(nv2a_state().ff_batches, 1u);
    const float* p = xf(0).v[kXfPos];
    EXPECT_FLOAT_EQ(p[0], (12.0f / 2 + 0.5f) * 2);
    EXPECT_FLOAT_EQ(p[1], 6.0f / 2 + 0.25f);
    EXPECT_FLOAT_EQ(p[2], 12.0f / 2 + 0.125f);
    EXPECT_FLOAT_EQ(p[3], 2.0f);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][0], 1.0f);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][1], 0x40 / 255.0f);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][3], 0x80 / 255.0f);
    EXPECT_FLOAT_EQ(xf(1).v[kXfPos][0], (5.0f + 0.5f) * 2);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(xf(0).v[kXfSpecular][c], 0.0f);
    // Without a colour source the colour is opaque white.
    slot(3, 0, 0, 0, 0);
    draw_arrays(5, 0, 3);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(xf(0).v[kXfDiffuse][c], 1.0f);
}

TEST_F(Nv2aDraw, EveryPositionFormatThroughTheTransform) {
    identity_composite();
    struct Case {
        uint32_t type, size, stride;
        std::vector<uint32_t> data;  // three vertices
        float want[3][3];
    } cases[] = {
        {2, 3, 12, {0x3F800000, 0x40000000, 0x40400000, 0, 0, 0, 0x41200000, 0, 0}, {{1, 2, 3}, {0, 0, 0}, {10, 0, 0}}},
        {5, 2, 4, {0x0002FFFF, 0x00000010, 0xFFF00000}, {{-1, 2, 0}, {16, 0, 0}, {0, -16, 0}}},
        {1, 2, 4, {0x7FFF8001, 0, 0x00007FFF}, {{-1, 1, 0}, {0, 0, 0}, {1, 0, 0}}},
        {4, 4, 4, {0xFF0000FF, 0xFF000000, 0xFFFF0000}, {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}},
        {6, 1, 4, {0x3FF, 0, 0x3FFu << 11}, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        for (size_t k = 0; k < c.data.size(); ++k) st32(0x120000 + 4 * static_cast<uint32_t>(k), c.data[k]);
        slot(0, 0x120000, c.type, c.size, c.stride);
        draw_arrays(5, 0, 3);
        for (int v = 0; v < 3; ++v) {
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(xf(v).v[kXfPos][k], c.want[v][k]) << v << " " << k;
            EXPECT_EQ(xf(v).v[kXfPos][3], 1.0f);
        }
    }
}

TEST_F(Nv2aDraw, ZeroWAbandonsTheDraw) {
    composite({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    positions({1, 2, 3, 4, 5, 6, 7, 8, 9});
    draw_arrays(5, 0, 3);
    EXPECT_EQ(nv2a_state().ff_batches, 0u);
    EXPECT_EQ(nv2a_state().draws, 1u);
}

TEST_F(Nv2aDraw, InfiniteLightAndColourMaterial) {
    identity_composite();
    identity_modelview();
    exec(0x314, 1);                      // lighting
    exec(0x3BC, 1);                      // light 0 infinite
    execfs(0xA10, {0.2f, 0.2f, 0.2f});  // scene ambient
    execf(0x3B4, 0.7f);                  // material alpha
    execfs(0x1000, {0.1f, 0.1f, 0.1f});  // ambient
    execfs(0x100C, {0.5f, 0.5f, 0.5f});  // diffuse
    execfs(0x1034, {0, 0, 1});           // direction
    positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    floats(0x130000, {0, 0, 2, 0, 0, -1, 0.6f, 0, 0.8f});
    slot(2, 0x130000, 2, 3, 12);
    draw_arrays(5, 0, 3);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][0], 0.8f);  // normal normalised, facing the light
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][3], 0.7f);
    EXPECT_FLOAT_EQ(xf(1).v[kXfDiffuse][0], 0.3f);  // facing away: ambient only
    EXPECT_FLOAT_EQ(xf(2).v[kXfDiffuse][0], 0.2f + 0.1f + 0.8f * 0.5f);

    // Diffuse (and alpha) from the vertex colour.
    exec(0x298, 0x10);
    words(0x140000, {0x40FF0000, 0x40FF0000, 0x40FF0000});
    slot(3, 0x140000, 0, 4, 4);
    draw_arrays(5, 0, 3);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][0], 0.8f);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][1], 0.3f);  // diffuse green is 0 times the light
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][3], 0x40 / 255.0f);
    // Ambient from the vertex too.
    exec(0x298, 0x14);
    draw_arrays(5, 0, 3);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][1], 0.2f);
    EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][0], 0.8f);
}

TEST_F(Nv2aDraw, LocalLightRangeAndAttenuation) {
    identity_composite();
    identity_modelview();
    exec(0x314, 1);
    exec(0x3BC, 2);  // light 0 local
    execf(0x3B4, 1.0f);
    execfs(0x100C, {1, 1, 1});
    execfs(0x105C, {0, 0, 12});  // 12 units above the vertices
    execfs(0x1068, {1, 0, 0});
    positions({0, 0, 0, 0, 0, 0, 0, 0, 0});
    floats(0x130000, {0, 0, 1, 0, 0, 1, 0, 0, 1});
    slot(2, 0x130000, 2, 3, 12);
    struct Case {
        float range, a0, a1;
        float want;
    } cases[] = {{10, 1, 0, 0}, {0, 1, 0, 1}, {20, 1, 0, 1}, {0, 0, 0.5f, 1.0f / 6}, {0, 0, 0, 1}};
    for (const Case& c : cases) {
        execf(0x1024, c.range);
        execfs(0x1068, {c.a0, c.a1, 0});
        draw_arrays(5, 0, 3);
        EXPECT_FLOAT_EQ(xf(0).v[kXfDiffuse][0], c.want) << c.range << " " << c.a1;
    }
}

TEST_F(Nv2aDraw, TextureCoordinatesGenerationAndMatrices) {
    identity_composite();
    modelview({1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});  // eye = object + (5, 0, 0)
    positions({1, 2, 3, 0, 0, 0, 0, 0, 0});
    floats(0x150000, {0.25f, 0.5f, 0, 0, 0, 0});
    slot(9, 0x150000, 2, 2, 8);
    floats(0x160000, {7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0});
    slot(10, 0x160000, 2, 4, 16);
    draw_arrays(5, 0, 3);
    EXPECT_EQ(xf(0).v[kXfTex0][0], 0.25f);
    EXPECT_EQ(xf(0).v[kXfTex0][1], 0.5f);
    EXPECT_EQ(xf(0).v[kXfTex0][3], 1.0f);
    EXPECT_EQ(xf(0).v[kXfTex0 + 1][3], 10.0f);
    EXPECT_EQ(xf(0).v[kXfTex0 + 2][3], 1.0f);  // no source: (0, 0, 0, 1)

    exec(0x3C0, 0x2400);                // stage 0 S: eye linear
    exec(0x3C4, 0x2401);                // stage 0 T: object linear
    execfs(0x840, {1, 1, 0, 0});        // S plane
    draw_arrays(5, 0, 3);
    EXPECT_EQ(xf(0).v[kXfTex0][0], 6.0f + 2.0f);  // E.x + E.y
    EXPECT_EQ(xf(0).v[kXfTex0][1], 2.0f);         // zero plane: object y
    EXPECT_EQ(xf(0).v[kXfTex0][2], 0.0f);         // mode 0: left alone

    setenv("MIREL_NO_TEXGEN", "", 1);
    draw_reset_switches_for_test();
    draw_arrays(5, 0, 3);
    EXPECT_EQ(xf(0).v[kXfTex0][0], 0.25f);
    unsetenv("MIREL_NO_TEXGEN");
    draw_reset_switches_for_test();

    exec(0x424, 1);  // stage 1 texture matrix: doubles s, swaps in q
    execfs(0x700, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    draw_arrays(5, 0, 3);
    EXPECT_EQ(xf(0).v[kXfTex0 + 1][0], 14.0f);
    EXPECT_EQ(xf(0).v[kXfTex0 + 1][3], 10.0f);
}

TEST_F(Nv2aDraw, FixedFunctionFogModes) {
    identity_composite();
    modelview({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    positions({3, 0, 4, 0, 0, 0, 0, 0, 0});
    execfs(0x9D0, {0, 0, -2, 1});  // c[57], the fog plane
    floats(0x170000, {0.75f, 0, 0});
    slot(5, 0x170000, 2, 1, 4);
    exec(0x2A4, 1);
    struct Case {
        uint32_t mode;
        float want;
    } cases[] = {{1, 5}, {2, -7}, {3, 7}, {6, 0.75f}, {0, 0}, {4, 0}};
    for (const Case& c : cases) {
        exec(0x2A0, c.mode);
        draw_arrays(5, 0, 3);
        EXPECT_FLOAT_EQ(xf(0).v[kXfFog][0], c.want) << c.mode;
    }
    exec(0x2A4, 0);  // fog off
    exec(0x2A0, 1);
    draw_arrays(5, 0, 3);
    EXPECT_EQ(xf(0).v[kXfFog][0], 0.0f);
}

TEST_F(Nv2aDraw, VertexProgramPath) {
    // mov oPos, v0 ; mov o3, v3 (final)
    const uint32_t prog[2][4] = {
        {0, (1u << 21) | (0u << 9) | 0x1B, (2u << 26), (0xFu << 12) | (1u << 11) | (0u << 3)},
        {0, (1u << 21) | (3u << 9) | 0x1B, (2u << 26), (0xFu << 12) | (1u << 11) | (3u << 3) | 1},
    };
    exec(0x1E9C, 0);
    for (const auto& ins : prog)
        for (uint32_t w : ins) exec(0x0B00, w);
    exec(0x1E94, 2);
    execfs(0xA20, {0, 0, 0.5f, 0});
    floats(0x100000, {10, 20, 0.5f, 0, 30, 40, 0.5f, -0.0f, 50, 60, 0.5f, INFINITY});
    slot(0, 0x100000, 2, 4, 16);
    // Slot 3 has no size: the immediate value of attribute 3 is the input.
    execfs(0x1A30, {0.25f, 0.5f, 2.0f, 1.0f});
    nv2a_state().scale_x = 2.0f;
    nv2a_state().scale_y = 2.0f;
    draw_arrays(5, 0, 3);
    EXPECT_EQ(nv2a_state().vp_batches, 1u);
    EXPECT_EQ(nv2a_state().vp_vertices, 3u);
    EXPECT_EQ(nv2a_state().ff_batches, 0u);
    EXPECT_EQ(xf(0).v[kXfPos][0], 20.0f);
    EXPECT_EQ(xf(0).v[kXfPos][1], 40.0f);
    EXPECT_EQ(xf(0).v[kXfPos][3], 1.0f);  // +0 becomes 1
    EXPECT_TRUE(std::signbit(xf(1).v[kXfPos][3]));  // -0 stays
    EXPECT_EQ(xf(2).v[kXfPos][3], 1.0f);  // +infinity becomes 1
    EXPECT_EQ(xf(0).v[kXfDiffuse][2], 1.0f);  // clamped
    EXPECT_EQ(xf(0).v[kXfDiffuse][1], 0.5f);

    // MIREL_NO_VSH: the same draw is treated as screen-space vertices.
    setenv("MIREL_NO_VSH", "1", 1);
    draw_reset_switches_for_test();
    draw_arrays(5, 0, 3);
    EXPECT_EQ(nv2a_state().vp_batches, 1u);
    unsetenv("MIREL_NO_VSH");
}

class Nv2aDrawBackend : public Nv2aDraw {
protected:
    void SetUp() override {
        Nv2aDraw::SetUp();
        nv2a_backend_register(&geom_test::recording_backend());
        clip(0, 0, 640, 480);
    }
};

TEST_F(Nv2aDrawBackend, ScreenSpaceStripKeepsOrderAndColours) {
    floats(0x100000, {10, 10, 0, 100, 10, 0, 10, 100, 0, 100, 100, 0, 10, 200, 0});
    slot(0, 0x100000, 2, 3, 12);
    words(0x110000, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005});
    slot(3, 0x110000, 0, 4, 4);
    draw_indices(6, {0, 1, 2, 3, 4});
    ASSERT_EQ(recorded().size(), 1u);
    const auto& r = recorded()[0];
    ASSERT_EQ(r.count, 9u);
    // (0,1,2), (2,1,3), (2,3,4): each vertex keeps its own colour.
    const uint32_t want[9] = {1, 2, 3, 3, 2, 4, 3, 4, 5};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r.verts[k].color, 0xFF000000u | want[k]) << k;
    EXPECT_EQ(r.verts[3].x, 10.0f);  // vertex 2 opens the second triangle
    EXPECT_EQ(r.verts[3].y, 100.0f);
    EXPECT_EQ(r.verts[3].rhw, 1.0f);
    EXPECT_FALSE(r.has_tex);
    EXPECT_FALSE(r.has_ext);
    EXPECT_EQ(nv2a_state().ss_no_texcoord, 1u);
}

TEST_F(Nv2aDrawBackend, ScreenSpaceRejectsOffSurfaceAndTinyBatches) {
    struct Case {
        const char* name;
        float xyz[9];
        bool drawn;
    } cases[] = {
        {"inside", {0, 0, 0, 50, 0, 0, 0, 50, 0}, true},
        {"right of the surface", {700, 0, 0, 750, 0, 0, 700, 50, 0}, false},
        {"below the surface", {0, 500, 0, 50, 500, 0, 0, 550, 0}, false},
        {"smaller than 8x8", {10, 10, 0, 15, 10, 0, 10, 15, 0}, false},
        {"thin but long", {10, 10, 0, 15, 10, 0, 10, 40, 0}, true},
    };
    uint32_t rejected = 0;
    for (const Case& c : cases) {
        recorded().clear();
        floats(0x100000, {c.xyz[0], c.xyz[1], c.xyz[2], c.xyz[3], c.xyz[4], c.xyz[5], c.xyz[6], c.xyz[7], c.xyz[8]});
        slot(0, 0x100000, 2, 3, 12);
        draw_arrays(5, 0, 3);
        if (!c.drawn) ++rejected;
        EXPECT_EQ(recorded().size(), c.drawn ? 1u : 0u) << c.name;
        EXPECT_EQ(nv2a_state().ss_rejected, rejected) << c.name;
    }
    // An unfetchable vertex rejects the batch too.
    draw_indices(5, {0, 1, 0x7FFFFF});
    EXPECT_EQ(nv2a_state().ss_rejected, rejected + 1);
}

TEST_F(Nv2aDrawBackend, InlineArrayLayoutAndRestore) {
    slot(0, 0x100000, 2, 3, 12);  // position: 12 bytes
    slot(3, 0x110000, 0, 4, 4);   // colour: 4 bytes
    exec(0x17FC, 5);
    for (uint32_t v = 0; v < 12; ++v) {
        exec(0x1818, geom_test::fbits(10.0f + 20 * v));
        exec(0x1818, geom_test::fbits(10.0f + 30 * (v % 3)));
        exec(0x1818, geom_test::fbits(0));
        exec(0x1818, 0xFF000000u | v);
    }
    exec(0x17FC, 0);
    ASSERT_EQ(recorded().size(), 1u);
    ASSERT_EQ(recorded()[0].count, 12u);
    EXPECT_EQ(recorded()[0].verts[11].color, 0xFF00000Bu);
    EXPECT_EQ(recorded()[0].verts[5].x, 110.0f);
    const Nv2aState& g = nv2a_state();
    EXPECT_EQ(g.attr[0].offset, 0x100000u);
    EXPECT_EQ(g.attr[0].stride, 12u);
    EXPECT_EQ(g.attr[3].stride, 4u);
    EXPECT_EQ(g.inline_source, 0u);

    // 8 words with a 16-byte vertex: two vertices, nothing drawn.
    recorded().clear();
    const uint32_t draws = g.draws;
    exec(0x17FC, 5);
    for (int k = 0; k < 8; ++k) exec(0x1818, 0);
    exec(0x17FC, 0);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(g.draws, draws);
    EXPECT_EQ(g.attr[0].offset, 0x100000u);
}

TEST_F(Nv2aDrawBackend, ImmediateVertices) {
    slot(0, 0x100000, 2, 3, 12);
    exec(0x17FC, 5);
    const float pos[3][2] = {{20, 20}, {200, 20}, {20, 200}};
    for (int v = 0; v < 3; ++v) {
        exec(0x1940 + 4 * 3, 0x80402010u + v);  // attribute 3: four bytes
        execfs(0x1A00, {pos[v][0], pos[v][1], 0.5f, 1.0f});  // the fourth word completes the vertex
    }
    exec(0x17FC, 0);
    ASSERT_EQ(recorded().size(), 1u);
    const auto& r = recorded()[0];
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.verts[1].x, 200.0f);
    EXPECT_EQ(r.verts[2].y, 200.0f);
    EXPECT_EQ(r.verts[0].z, 0.5f);
    // Colour bytes 0x10, 0x20, 0x40, 0x80 are R, G, B, A of the immediate
    // attribute, each /255 and back x 255 truncated.
    auto ch = [](uint32_t b) { return static_cast<uint32_t>(static_cast<float>(b) / 255.0f * 255.0f); };
    EXPECT_EQ(r.verts[0].color, ch(0x80) << 24 | ch(0x10) << 16 | ch(0x20) << 8 | ch(0x40));
    EXPECT_EQ(nv2a_state().attr[0].offset, 0x100000u);
    EXPECT_EQ(nv2a_state().imm_mask & 0x9u, 0x9u);
    EXPECT_EQ(nv2a_state().imm_vertex_count, 0u);
}

TEST_F(Nv2aDraw, ImmediateMethodDecoding) {
    Nv2aState& g = nv2a_state();
    exec(0x17FC, 5);
    exec(0x1880 + 8 * 2, geom_test::fbits(1.5f));  // attribute 2, x
    exec(0x1884 + 8 * 2, geom_test::fbits(2.5f));  // y, z = 0, w = 1
    EXPECT_EQ(g.imm_attr[2][1], 2.5f);
    EXPECT_EQ(g.imm_attr[2][3], 1.0f);
    EXPECT_EQ(g.imm_vertex_count, 0u);
    exec(0x1900 + 4 * 1, 0xFFFE0003);  // attribute 1: shorts 3, -2
    EXPECT_EQ(g.imm_attr[1][0], 3.0f);
    EXPECT_EQ(g.imm_attr[1][1], -2.0f);
    exec(0x1980 + 8 * 4, 0x00050004);  // attribute 4: x 4, y 5
    exec(0x1984 + 8 * 4, 0xFFFF0007);  // z 7, w -1
    EXPECT_EQ(g.imm_attr[4][3], -1.0f);
    execfs(0x1500, {1, 2, 3});  // position, w = 1, completes
    EXPECT_EQ(g.imm_vertex_count, 1u);
    EXPECT_EQ(geom_test::fbits(g.imm_attr[0][3]), geom_test::fbits(1.0f));
    EXPECT_EQ(g.inline_buf[64 * 0 + 4 * 2 + 0], geom_test::fbits(1.5f));
    exec(0x1900, 0x00020001);  // attribute 0 via shorts completes too
    EXPECT_EQ(g.imm_vertex_count, 2u);
    EXPECT_EQ(g.imm_mask, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4));
    exec(0x17FC, 0);  // fewer than 3: nothing drawn
    EXPECT_EQ(g.draws, 0u);
    // Outside begin/end nothing is stored as a vertex.
    execfs(0x1500, {1, 2, 3});
    EXPECT_EQ(g.imm_vertex_count, 0u);
}

}  // namespace
