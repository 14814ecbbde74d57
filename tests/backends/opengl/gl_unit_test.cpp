// The OpenGL module's code linked into the test, in a context on Mesa's CPU
// renderer: surface sizing and caches, texture cache, batch merging, the
// mapping of NV2A state onto GL, the settings read at set-up and the
// combiner fragment stage.
#include <epoxy/gl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/opengl/gl_state.h"
#include "gl_test_host.h"
#include "gl_test_util.h"

using ::testing::HasSubstr;
using vkhost::g_calls;
using vkhost::g_set;
using namespace gltest;

namespace {

constexpr uint32_t kSurf = 0x00100000;

class GlUnit : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        g_set = {};
        ASSERT_NE(vkhost::guest(), nullptr);
        ASSERT_EQ(glhost::make_context(), "");
    }

    // Colour of image pixel (x, y) of a surface entry, as packed ARGB.
    static uint32_t pixel(const qgl::GlSurfaceEntry* e, int x, int y) {
        qgl::flush_pending();
        uint32_t c = 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, e->fbo);
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &c);
        return c;
    }

    static BackendTextureDesc tex(uint32_t addr, uint32_t w, uint32_t h, uint32_t fmt = 0x06) {
        BackendTextureDesc t{};
        t.offset = addr;
        t.width = w;
        t.height = h;
        t.format = fmt;
        return t;
    }
};

TEST(GlSurfaceSize, RenderTargetHeightRules) {
    struct Case {
        uint32_t w, h, pitch, bpp, want_w, want_h;
    } const cases[] = {
        {640, 480, 2560, 4, 640, 480},  // the screen
        {256, 200, 1024, 4, 256, 256},  // above half a power-of-two width: square
        {512, 100, 2048, 4, 512, 128},  // at most half: next power of two
        {600, 100, 2400, 4, 600, 100},  // not a power of two: as given
        {64, 0, 256, 4, 64, 1},
        {64, 80, 256, 4, 64, 80},       // taller than wide
        {32, 16, 256, 0, 64, 16},       // width from the pitch; bpp 0 reads as 4
        {64, 64, 128, 2, 64, 64},
    };
    for (const Case& c : cases) {
        const SurfaceDesc d = surface(kSurf, c.w, c.h, c.pitch, c.bpp);
        uint32_t w = 0, h = 0;
        qgl::surface_size(&d, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    }
}

TEST_F(GlUnit, SurfaceIsReusedWhenShorterAndRecreatedWhenTaller) {
    qgl::make_current();
    const GpuDrawState st = plain_state();
    SurfaceDesc d = surface(kSurf, 600, 200, 2400, 4);
    qgl::be_clear(&d, &st, 0xF0, 0xFFFFFFFF, 0);
    qgl::GlSurfaceEntry* e = qgl::surface_get(&d);
    EXPECT_EQ(e->height, 200u);
    EXPECT_EQ(pixel(e, 10, 10), 0xFFFFFFFFu);

    d.height = 100;
    EXPECT_EQ(qgl::surface_get(&d), e);
    EXPECT_EQ(e->height, 200u);
    EXPECT_EQ(e->clip_h, 100u);
    EXPECT_EQ(pixel(e, 10, 10), 0xFFFFFFFFu);

    d.height = 300;
    EXPECT_EQ(qgl::surface_get(&d), e);
    EXPECT_EQ(e->height, 300u);
    EXPECT_EQ(pixel(e, 10, 10), 0xFF000000u);  // re-created, cleared to black
    EXPECT_EQ(qgl::s_nsurf, 1);
}

TEST_F(GlUnit, ScreenSurfaceWithAspectIsWide) {
    setenv("QSG_ASPECT", "16:9", 1);
    testing::internal::CaptureStderr();
    qgl::make_current();
    const SurfaceDesc d = surface(kSurf, 640, 480, 2560, 4);
    qgl::GlSurfaceEntry* e = qgl::surface_get(&d);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e->img_w, 853u);
    EXPECT_EQ(e->img_h, 480u);
    EXPECT_EQ(e->wide, 1u);
    EXPECT_THAT(err, HasSubstr("[GL] superficie 00100000 640x480 (clip 640x480) -> imagem 853x480 (tela)\n"));
    EXPECT_EQ(qgl::tex_is_wide_surface(e->tex), 1);
    EXPECT_EQ(qgl::tex_is_wide_surface(qgl::s_white), 0);
}

// ---------------------------------------------------------------------------
// Settings read at the set-up.

struct EnvCase {
    const char* var;
    const char* value;
    float scale, wide;
    const char* line;  // expected "imagem" line, or "" for none
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.var << "=" << c.value; }

class GlSettings : public GlUnit, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(GlSettings, ImageScaleAndAspect) {
    const EnvCase& c = GetParam();
    setenv(c.var, c.value, 1);
    testing::internal::CaptureStderr();
    qgl::make_current();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(qgl::ro_scale, c.scale);
    EXPECT_FLOAT_EQ(qgl::ro_wide, c.wide);
    EXPECT_EQ(err, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    GlEnv, GlSettings,
    ::testing::Values(
        EnvCase{"QSG_RES", "239", 1.0f, 1.0f, ""}, EnvCase{"QSG_RES", "4321", 1.0f, 1.0f, ""},
        EnvCase{"QSG_RES", "240", 0.5f, 1.0f,
                "[GL] imagem: 320x240 (escala 0.50x, proporcao 1.333:1)\n"},
        EnvCase{"QSG_RES", "960", 2.0f, 1.0f,
                "[GL] imagem: 1280x960 (escala 2.00x, proporcao 1.333:1)\n"},
        EnvCase{"QSG_RES", "9x", 1.0f, 1.0f, ""},
        EnvCase{"QSG_ASPECT", "16:9", 1.0f, 1.3333333f,
                "[GL] imagem: 853x480 (escala 1.00x, proporcao 1.778:1)\n"},
        EnvCase{"QSG_ASPECT", "4:3", 1.0f, 1.0f, ""}, EnvCase{"QSG_ASPECT", "5:4", 1.0f, 1.0f, ""},
        EnvCase{"QSG_ASPECT", "21:9", 1.0f, 1.7499999f,
                "[GL] imagem: 1120x480 (escala 1.00x, proporcao 2.333:1)\n"},
        EnvCase{"QSG_ASPECT", "16:10", 1.0f, 1.1999999f,
                "[GL] imagem: 768x480 (escala 1.00x, proporcao 1.600:1)\n"},
        EnvCase{"QSG_ASPECT", "0:3", 1.0f, 1.0f, ""}));

TEST_F(GlUnit, CullSetting) {
    struct Case {
        const char* value;
        int mode;
    } const cases[] = {{"inv", 2}, {"0", 0}, {"00", 0}, {"", 1}, {"1", 1}};
    for (const Case& c : cases) {
        // The set-up reads the variable once; run its reading part again.
        qgl::s_inited = 0;
        qgl::s_cull_mode = 1;
        setenv("QSG_GL_CULL", c.value, 1);
        testing::internal::CaptureStderr();
        qgl::make_current();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(qgl::s_cull_mode, c.mode) << '"' << c.value << '"';
    }
}

TEST_F(GlUnit, F9TimeTakesPrecedenceOverTraceTime) {
    setenv("QSG_GL_TRACE_AT", "1.5", 1);
    setenv("QSG_GL_F9_AT", "4", 1);
    setenv("QSG_GL_DBG", "18", 1);
    qgl::make_current();
    EXPECT_DOUBLE_EQ(qgl::s_trace_at, 4.0);
    EXPECT_EQ(qgl::s_trace_is_f9, 1);
    EXPECT_EQ(qgl::s_dbg, 18);
}

// ---------------------------------------------------------------------------
// Batches.

TEST_F(GlUnit, EqualKeysMergeAndDifferentKeysFlush) {
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    GpuDrawState st = plain_state();
    const auto tri = triangle(0, 0, 8, 0, 0, 8, 0xFFFFFFFF);
    DrawBatch b = batch(tri, &st);
    qgl::be_draw(&d, &b);
    qgl::be_draw(&d, &b);
    const uint64_t f0 = qgl::s_n_flush;
    qgl::flush_pending();
    EXPECT_EQ(qgl::s_n_flush - f0, 1u);

    qgl::be_draw(&d, &b);
    st.blend_color = 1;  // only the blend colour differs
    qgl::be_draw(&d, &b);
    qgl::flush_pending();
    EXPECT_EQ(qgl::s_n_flush - f0, 3u);
    EXPECT_EQ(qgl::s_n_draw, 4u);
    EXPECT_EQ(qgl::s_n_tris, 4u);
}

TEST_F(GlUnit, PendingLimitFlushesFirst) {
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    const GpuDrawState st = plain_state();
    const auto small = triangle(0, 0, 8, 0, 0, 8, 0xFFFFFFFF);
    DrawBatch b = batch(small, &st);
    qgl::be_draw(&d, &b);
    EXPECT_EQ(qgl::s_pcount, 3u);
    std::vector<BatchVertex> big(qgl::kMaxPending, vtx(1, 1, 0xFFFFFFFF));
    b = batch(big, &st);
    const uint64_t f0 = qgl::s_n_flush;
    qgl::be_draw(&d, &b);
    EXPECT_EQ(qgl::s_n_flush - f0, 1u);
    EXPECT_EQ(qgl::s_pcount, qgl::kMaxPending);
    EXPECT_GE(qgl::s_pcap, qgl::kMaxPending);
}

TEST_F(GlUnit, DepthOnlyBatchesSkippedWithF10) {
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    GpuDrawState st = plain_state();
    st.color_mask = 0;
    const auto tri = triangle(0, 0, 8, 0, 0, 8, 0xFFFFFFFF);
    const DrawBatch b = batch(tri, &st);
    qgl::be_draw(&d, &b);
    EXPECT_EQ(qgl::s_n_draw, 1u);
    qgl::s_skip_depth_only = 1;
    qgl::be_draw(&d, &b);
    EXPECT_EQ(qgl::s_n_draw, 1u);
}

TEST_F(GlUnit, WideScreenFlushSqueezesPerspectiveGeometry) {
    setenv("QSG_ASPECT", "16:9", 1);
    testing::internal::CaptureStderr();
    const SurfaceDesc d = surface(kSurf, 640, 480, 2560, 4);
    const GpuDrawState st = plain_state();
    std::vector<BatchVertex> tri = triangle(0, 0, 320, 0, 0, 480, 0xFFFFFFFF);
    for (auto& v : tri) v.rhw = 0.5f;
    const DrawBatch b = batch(tri, &st);
    qgl::be_draw(&d, &b);
    qgl::flush_pending();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(qgl::s_pv, nullptr);
    EXPECT_NEAR(qgl::s_pv[0].x, 80.0f, 1e-3f);
    EXPECT_NEAR(qgl::s_pv[1].x, 320.0f, 1e-3f);
}

TEST_F(GlUnit, StateMappingDefaultsAndCulling) {
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    GpuDrawState st = plain_state();
    st.zeta_addr = 0x00400000;
    st.depth_test = 0;
    st.depth_write = 1;
    st.blend_enable = 1;
    st.blend_eq = 0x8009;
    st.blend_src = 0x0302;
    st.blend_dst = 0x1234;
    st.cull_enable = 1;
    st.cull_face = 0x405;
    st.front_face = 0x900;
    const auto tri = triangle(0, 0, 8, 0, 0, 8, 0xFFFFFFFF);
    DrawBatch b = batch(tri, &st);
    qgl::be_draw(&d, &b);
    qgl::flush_pending();
    GLint v = 0;
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    glGetIntegerv(GL_DEPTH_FUNC, &v);
    EXPECT_EQ(v, GL_ALWAYS);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &v);
    EXPECT_EQ(v, GL_FUNC_ADD);
    glGetIntegerv(GL_BLEND_SRC_RGB, &v);
    EXPECT_EQ(v, 0x0302);
    glGetIntegerv(GL_BLEND_DST_RGB, &v);
    EXPECT_EQ(v, GL_ZERO);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(v, GL_CCW);  // the vertex stage mirrors y

    st.cull_face = 0x408;
    st.stencil_test = 1;
    st.zeta_addr = 0;
    qgl::be_draw(&d, &b);
    qgl::flush_pending();
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));  // no depth buffer
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(GlUnit, WrapAndFilterModes) {
    EXPECT_EQ(qgl::wrap_mode(1), GLenum(GL_REPEAT));
    EXPECT_EQ(qgl::wrap_mode(2), GLenum(GL_MIRRORED_REPEAT));
    EXPECT_EQ(qgl::wrap_mode(3), GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(qgl::filter_mode(0x02000000), GLenum(GL_LINEAR));  // magnification linear
    const GLenum by_min[] = {GL_NEAREST, GL_NEAREST, GL_LINEAR, GL_NEAREST,
                             GL_LINEAR,  GL_NEAREST, GL_LINEAR, GL_NEAREST};
    for (uint32_t m = 0; m < 8; m++)
        EXPECT_EQ(qgl::filter_mode(0x01000000 | (m << 16)), by_min[m]) << m;
    qgl::s_dbg = 0x10;
    EXPECT_EQ(qgl::filter_mode(0x02020000), GLenum(GL_NEAREST));
}

// ---------------------------------------------------------------------------
// Texture cache.

TEST_F(GlUnit, TextureSizesSelfSamplingAndRenderToTexture) {
    qgl::make_current();
    const SurfaceDesc a = surface(kSurf, 64, 64, 256, 4);
    const SurfaceDesc b = surface(0x00200000, 64, 64, 256, 4);
    qgl::GlSurfaceEntry* ea = qgl::surface_get(&a);
    qgl::GlSurfaceEntry* eb = qgl::surface_get(&b);

    BackendTextureDesc t = tex(0x00300000, 4097, 1);
    EXPECT_EQ(qgl::texture_get(&t, ea), qgl::s_white);
    t = tex(0x00300000, 4096, 1);
    const GLuint wide = qgl::texture_get(&t, ea);
    EXPECT_NE(wide, qgl::s_white);
    EXPECT_EQ(g_calls.decode, 1);
    EXPECT_EQ(qgl::texture_get(&t, ea), wide);  // validated this frame
    EXPECT_EQ(g_calls.decode, 1);

    t = tex(kSurf, 64, 64);
    EXPECT_EQ(qgl::texture_get(&t, ea), qgl::s_white);  // a surface never samples itself
    EXPECT_EQ(qgl::texture_get(&t, eb), ea->tex);
    EXPECT_EQ(qgl::s_n_rtt, 1u);
}

TEST_F(GlUnit, ChangedBytesAreUploadedAgainOnceAFrame) {
    qgl::make_current();
    const SurfaceDesc a = surface(kSurf, 64, 64, 256, 4);
    qgl::GlSurfaceEntry* ea = qgl::surface_get(&a);
    const BackendTextureDesc t = tex(0x00300000, 16, 16);
    const GLuint name = qgl::texture_get(&t, ea);
    vkhost::guest()[0x00300000] = 0x55;
    EXPECT_EQ(qgl::texture_get(&t, ea), name);
    EXPECT_EQ(g_calls.decode, 1);  // not checked again in the same frame
    qgl::s_frame++;
    EXPECT_EQ(qgl::texture_get(&t, ea), name);
    EXPECT_EQ(g_calls.decode, 2);
    qgl::s_frame++;
    EXPECT_EQ(qgl::texture_get(&t, ea), name);
    EXPECT_EQ(g_calls.decode, 2);  // unchanged bytes
}

TEST_F(GlUnit, PaletteChangeTakesASecondSlot) {
    qgl::make_current();
    const SurfaceDesc a = surface(kSurf, 64, 64, 256, 4);
    qgl::GlSurfaceEntry* ea = qgl::surface_get(&a);
    BackendTextureDesc t = tex(0x00300000, 8, 8, 0x0B);
    t.palette = 0x00310000;
    const GLuint first = qgl::texture_get(&t, ea);
    vkhost::guest()[0x00310000 + 4] = 0x77;
    qgl::s_frame++;
    const GLuint second = qgl::texture_get(&t, ea);
    EXPECT_NE(first, second);
    EXPECT_EQ(qgl::s_tex_count, 2u);
    EXPECT_NE(qgl::texture_slot(first), nullptr);
    EXPECT_NE(qgl::texture_slot(second), nullptr);
}

TEST_F(GlUnit, DecodeFailureDrawsWhiteAndIsReported) {
    qgl::make_current();
    const SurfaceDesc a = surface(kSurf, 64, 64, 256, 4);
    qgl::GlSurfaceEntry* ea = qgl::surface_get(&a);
    g_set.decode_ok = false;
    const BackendTextureDesc t = tex(0x00300000, 8, 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qgl::texture_get(&t, ea), qgl::s_white);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[GL] decode falhou: off=00300000 va=00300000 8x8 pitch=0 fmt=0x06 levels=0\n");
    EXPECT_EQ(qgl::s_tex_count, 0u);
}

// Fills the cache with `n` distinct 1 x 1 textures.
void fill_cache(const qgl::GlSurfaceEntry* target, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        BackendTextureDesc t{};
        t.offset = 0x01000000 + i * 16;
        t.width = t.height = 1;
        t.format = 0x06;
        ASSERT_NE(qgl::texture_get(&t, target), qgl::s_white);
    }
}

TEST_F(GlUnit, FullCacheIsClearedAndStartsAgain) {
    qgl::make_current();
    const SurfaceDesc a = surface(kSurf, 64, 64, 256, 4);
    qgl::GlSurfaceEntry* ea = qgl::surface_get(&a);
    fill_cache(ea, qgl::kTexLimit);
    EXPECT_EQ(qgl::s_tex_count, 1537u);
    const BackendTextureDesc t = tex(0x00300000, 2, 2);
    EXPECT_NE(qgl::texture_get(&t, ea), qgl::s_white);
    EXPECT_EQ(qgl::s_tex_count, 1u);
    EXPECT_EQ(qgl::s_tex_clears, 1u);
}

TEST_F(GlUnit, CacheClearDuringStageLookupKeepsEarlierStagesLive) {
    qgl::make_current();
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    qgl::GlSurfaceEntry* e = qgl::surface_get(&d);
    // One slot left: stage 0 takes it, stage 1 finds the cache full.
    fill_cache(e, qgl::kTexLimit - 1);

    BatchExt ext{};
    ext.rc = constant_colour_block(0xFFFFFFFF);
    ext.rc.prog = 1 | (1 << 5);  // stages 0 and 1 sample textures
    ext.tex[0] = tex(0x00300000, 4, 4);
    ext.tex[1] = tex(0x00310000, 4, 4);
    ext.stage_on[0] = ext.stage_on[1] = 1;
    ext.normalized[0] = ext.normalized[1] = 1;
    std::vector<ExtVertex> xv(3);
    ext.verts = xv.data();
    const GpuDrawState st = plain_state();
    const auto tri = triangle(0, 0, 8, 0, 0, 8, 0xFFFFFFFF);
    const DrawBatch b = batch(tri, &st, &ext);
    qgl::be_draw(&d, &b);

    EXPECT_EQ(qgl::s_tex_clears, 1u);
    for (int n = 0; n < 2; n++) {
        const qgl::GlTextureEntry* slot = qgl::texture_slot(qgl::s_key.tex[n]);
        ASSERT_NE(slot, nullptr) << "stage " << n << " names a deleted texture";
        EXPECT_EQ(slot->addr, ext.tex[n].offset);
        EXPECT_TRUE(glIsTexture(qgl::s_key.tex[n]));
    }
    EXPECT_EQ(qgl::s_tex_count, 2u);
}

// ---------------------------------------------------------------------------
// The fragment stage, drawn through the module.

struct ShaderCase {
    const char* name;
    CombinerBlock block;
    uint32_t alpha_func, alpha_ref;
    float t0[4];             // stage 0 texture coordinates of every vertex
    uint32_t clip_plane;
    bool drawn;              // false: every fragment discarded
    uint32_t want;           // packed ARGB when drawn
};

void PrintTo(const ShaderCase& c, std::ostream* os) { *os << c.name; }

class GlShader : public GlUnit, public ::testing::WithParamInterface<ShaderCase> {};

TEST_P(GlShader, CombinerPicture) {
    const ShaderCase& c = GetParam();
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    GpuDrawState st = plain_state();
    qgl::be_clear(&d, &st, 0xF0, 0xFF123456, 0);
    st.alpha_test = c.alpha_func != 0;
    st.alpha_func = c.alpha_func;
    st.alpha_ref = c.alpha_ref;
    BatchExt ext{};
    ext.rc = c.block;
    ext.clip_plane = c.clip_plane;
    std::vector<ExtVertex> xv(6);
    for (auto& v : xv) memcpy(v.tex[0], c.t0, sizeof c.t0);
    ext.verts = xv.data();
    std::vector<BatchVertex> quad = triangle(0, 0, 64, 0, 0, 64, 0xFF00FF00);
    const auto rest = triangle(64, 0, 64, 64, 0, 64, 0xFF00FF00);
    quad.insert(quad.end(), rest.begin(), rest.end());
    const DrawBatch b = batch(quad, &st, &ext);
    qgl::be_draw(&d, &b);
    const uint32_t got = pixel(qgl::surface_get(&d), 32, 32);
    EXPECT_EQ(got, c.drawn ? c.want : 0xFF123456u) << c.name;
}

CombinerBlock stage_count_only(uint32_t ctl) {
    CombinerBlock b{};
    b.ctl = ctl;
    return b;
}

CombinerBlock final_vertex_colour() {
    // Final combiner: D = R4 (vertex colour), A = B = C = 0; alpha = R4 alpha.
    CombinerBlock b{};
    b.fin[0] = 0x00000004u;
    b.fin[1] = 0x00001400u;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    GlCases, GlShader,
    ::testing::Values(
        // No stages, no final words: R12, black with stage 0's alpha (1).
        ShaderCase{"empty", stage_count_only(0), 0, 0, {0, 0, 0, 1}, 0, true, 0xFF000000u},
        ShaderCase{"constant", constant_colour_block(0x80FF8000), 0, 0, {0, 0, 0, 1}, 0, true,
                   0x80FF8000u},
        ShaderCase{"stage count above 8", [] {
                       CombinerBlock b = constant_colour_block(0xFF0000FF);
                       b.ctl = 0x20;
                       return b;
                   }(),
                   0, 0, {0, 0, 0, 1}, 0, true, 0xFF0000FFu},
        ShaderCase{"final vertex colour", final_vertex_colour(), 0, 0, {0, 0, 0, 1}, 0, true,
                   0xFF00FF00u},
        ShaderCase{"alpha never", constant_colour_block(0xFFFFFFFF), 0x200, 0, {0, 0, 0, 1}, 0,
                   false, 0},
        ShaderCase{"alpha always 255", constant_colour_block(0x10FFFFFF), 0x207, 255,
                   {0, 0, 0, 1}, 0, true, 0x10FFFFFFu},
        ShaderCase{"alpha greater fails", constant_colour_block(0x10FFFFFF), 0x204, 0x10,
                   {0, 0, 0, 1}, 0, false, 0},
        ShaderCase{"clip plane negative", [] {
                       CombinerBlock b = constant_colour_block(0xFFFFFFFF);
                       b.prog = 5;
                       return b;
                   }(),
                   0, 0, {0.5f, -1.0f, 0, 1}, 0, false, 0},
        ShaderCase{"clip plane positive kept", [] {
                       CombinerBlock b = constant_colour_block(0xFFFFFFFF);
                       b.prog = 5;
                       return b;
                   }(),
                   0, 0, {0.5f, 1.0f, 0, 1}, 0, true, 0xFFFFFFFFu}),
    [](const auto& case_info) {
        std::string n = case_info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
