// The draw road, clears, presentation and function keys of the Vulkan
// module on Mesa's CPU driver: pictures are read back into the synthetic
// guest memory and compared with pictures computed here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/vulkan/vk_state.h"
#include "vk_test_host.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vkhost::g_calls;
using vkhost::g_set;
using namespace qvk;

namespace {

constexpr uint32_t kAddr = 0x100000;
constexpr uint32_t kW = 64, kH = 48;

uint32_t guest32(uint32_t va) {
    uint32_t v;
    memcpy(&v, vkhost::guest() + va, 4);
    return v;
}

uint16_t guest16(uint32_t va) {
    uint16_t v;
    memcpy(&v, vkhost::guest() + va, 2);
    return v;
}

BatchVertex V(float x, float y, uint32_t argb, float z = 0.0f, float rhw = 1.0f) {
    return BatchVertex{x, y, z, rhw, argb, 0.0f, 0.0f};
}

std::vector<BatchVertex> quad(float x0, float y0, float x1, float y1, uint32_t argb, float z = 0.0f) {
    return {V(x0, y0, argb, z), V(x1, y0, argb, z), V(x1, y1, argb, z),
            V(x0, y0, argb, z), V(x1, y1, argb, z), V(x0, y1, argb, z)};
}

GpuDrawState plain() {
    GpuDrawState s = {};
    s.color_mask = 0x01010101u;
    s.clip_max = 65535.0f;
    s.blend_src = 1;
    s.depth_func = 0x201;
    s.front_face = 0x901;
    return s;
}

class VkDraw : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        g_set = {};
        ASSERT_NE(vkhost::guest(), nullptr);
        ASSERT_FALSE(vkhost::use_lavapipe().empty())
            << "Mesa's lavapipe driver is missing (package mesa-vulkan-drivers)";
        setenv("QSG_VK_ALLOW_SW", "1", 1);
        for (const char* v : {"QSG_VK_PRESENT", "QSG_RES", "QSG_ASPECT", "QSG_VK_CULL", "QSG_VK_DBG",
                              "QSG_SHOT_DIR"})
            unsetenv(v);
    }
    void TearDown() override { be_shutdown(); }

    void start() { ASSERT_EQ(be_init(), 1); }

    SurfaceDesc sd_ = {kAddr, kW, kH, kW * 4, 4, 1, 1, 0, 0};

    void clear(uint32_t flags, uint32_t argb, uint32_t zs = 0, const GpuDrawState* st = nullptr) {
        GpuDrawState s = st ? *st : plain();
        tm_clear(&sd_, &s, flags, argb, zs);
    }
    void draw(const std::vector<BatchVertex>& v, const GpuDrawState& st, const BatchExt* ext = nullptr,
              const BackendTextureDesc* tex = nullptr) {
        DrawBatch b = {v.data(), uint32_t(v.size()), tex, &st, ext};
        tm_draw(&sd_, &b);
    }
    uint32_t px(uint32_t x, uint32_t y) { return guest32(sd_.addr + y * sd_.pitch + x * 4); }
};

// ---------------------------------------------------------------------------
// Read-back pictures

// Inside test of a pixel centre against a triangle; `edge` is set when the
// centre lies within half a pixel of one of its edges, where the
// rasterisation rule decides and either colour is accepted.
bool inside(const BatchVertex* t, float px, float py, bool* edge) {
    float d[3];
    bool pos = false, neg = false;
    *edge = false;
    for (int i = 0; i < 3; i++) {
        const BatchVertex& a = t[i];
        const BatchVertex& b = t[(i + 1) % 3];
        const float ex = b.x - a.x, ey = b.y - a.y;
        d[i] = ex * (py - a.y) - ey * (px - a.x);
        if (std::fabs(d[i]) / std::sqrt(ex * ex + ey * ey) < 0.5f) *edge = true;
        pos |= d[i] > 0;
        neg |= d[i] < 0;
    }
    return !(pos && neg);
}

TEST_F(VkDraw, ClearAndTriangleReadBackAtNativeSize) {
    // Tolerance: exact pixels everywhere except where a pixel centre lies
    // within half a pixel of the sloped edge (either colour accepted there).
    struct Case {
        uint32_t bpp, pitch;
    } cases[] = {{4, 322}, {2, 203}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        start();
        sd_ = {kAddr, kW, kH, c.pitch, c.bpp, 1, 1, 0, 0};
        const uint32_t width = c.pitch / c.bpp;  // the surface spans its pitch
        memset(vkhost::guest() + kAddr, 0xEE, c.pitch * (kH + 1));
        clear(0xF0, 0xFF102030u);
        const std::vector<BatchVertex> tri = {V(8, 4, 0xFF40C080u), V(56, 4, 0xFF40C080u),
                                              V(8, 40, 0xFF40C080u)};
        draw(tri, plain());
        tm_present_sync();
        tm_flip();
        EXPECT_FALSE(s_lost);
        auto expect = [&](uint32_t argb) -> uint32_t {
            if (c.bpp == 4) return argb;
            return (((argb >> 16) & 0xFF) >> 3) << 11 | (((argb >> 8) & 0xFF) >> 2) << 5 |
                   ((argb & 0xFF) >> 3);
        };
        int wrong = 0, edges = 0;
        for (uint32_t y = 0; y < kH; y++) {
            for (uint32_t x = 0; x < width; x++) {
                bool edge = false;
                const bool in = inside(tri.data(), x + 0.5f, y + 0.5f, &edge);
                const uint32_t va = kAddr + y * c.pitch + x * c.bpp;
                const uint32_t got = c.bpp == 4 ? guest32(va) : guest16(va);
                const uint32_t want = expect(in ? 0xFF40C080u : 0xFF102030u);
                if (edge) {
                    edges++;
                    if (got != expect(0xFF40C080u) && got != expect(0xFF102030u)) wrong++;
                } else if (got != want) {
                    wrong++;
                }
            }
            // Bytes between the row and the next pitch are left alone.
            for (uint32_t b = width * c.bpp; b < c.pitch; b++)
                EXPECT_EQ(vkhost::guest()[kAddr + y * c.pitch + b], 0xEE);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(edges, 0);
        EXPECT_EQ(vkhost::guest()[kAddr + kH * c.pitch], 0xEE);  // nothing past the last row
        EXPECT_EQ(g_calls.note_addr, kAddr);
        EXPECT_EQ(g_calls.note_pitch, c.bpp == 4 ? c.pitch : 0u);
        be_shutdown();
    }
}

TEST_F(VkDraw, ReadBackNeverWritesPastTheGuestSurface) {
    start();
    // Clip wider than the pitch holds: rows would overlap; nothing is written.
    sd_ = {kAddr, 64, 8, 128, 4, 1, 1, 0, 0};
    memset(vkhost::guest() + kAddr, 0xEE, 64 * 4 * 8);
    clear(0xF0, 0xFF00FF00u);
    tm_present_sync();
    tm_flip();
    EXPECT_EQ(guest32(kAddr), 0xEEEEEEEEu);
    EXPECT_EQ(g_calls.note_addr, 0u);
    // A surface whose rows end past the mapped guest memory.
    sd_ = {uint32_t(vkhost::kMappedSize) - 64 * 4, 64, 8, 256, 4, 1, 1, 0, 0};
    memset(vkhost::guest() + sd_.addr, 0xEE, 256);
    clear(0xF0, 0xFF00FF00u);
    tm_present_sync();
    tm_flip();
    EXPECT_EQ(guest32(sd_.addr), 0xEEEEEEEEu);
    EXPECT_FALSE(s_lost);
}

// ---------------------------------------------------------------------------
// Clears

TEST_F(VkDraw, PartialColourClearKeepsTheOtherChannels) {
    start();
    clear(0xF0, 0x11223344u);
    clear(0x70, 0xFFAABBCCu);  // red, green, blue: alpha untouched
    tm_present_sync();
    EXPECT_EQ(px(10, 10), 0x11AABBCCu);
    clear(0x10, 0x00FF0000u);  // red only
    tm_present_sync();
    EXPECT_EQ(px(0, 0), 0x11FFBBCCu);
    EXPECT_EQ(px(kW - 1, kH - 1), 0x11FFBBCCu);
    // Depth and stencil without a depth buffer: nothing happens.
    clear(0x03, 0);
    tm_present_sync();
    EXPECT_EQ(px(5, 5), 0x11FFBBCCu);
    EXPECT_FALSE(s_lost);
}

TEST_F(VkDraw, DepthClearValuesOf24And16BitBuffers) {
    struct Case {
        float clip_max;
        uint32_t zs;
        float z_near, z_far;  // z of the two halves, in depth units
    } cases[] = {
        {16777215.0f, 0x7FFFFF00u, 0.49f * 16777215.0f, 0.51f * 16777215.0f},
        {65535.0f, 0x00008000u, 32767.0f, 32769.0f},  // cleared to 32768 / 65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip_max);
        start();
        GpuDrawState st = plain();
        st.zeta_addr = 0x300000;
        st.clip_max = c.clip_max;
        clear(0xF3, 0xFF000000u, c.zs, &st);
        st.depth_test = 1;
        st.depth_write = 1;
        st.depth_func = 0x201;  // less
        draw(quad(0, 0, 32, kH, 0xFFFF0000u, c.z_near), st);
        draw(quad(32, 0, kW, kH, 0xFF00FF00u, c.z_far), st);
        tm_present_sync();
        EXPECT_EQ(px(10, 10), 0xFFFF0000u);
        EXPECT_EQ(px(50, 10), 0xFF000000u);
        be_shutdown();
    }
}

// ---------------------------------------------------------------------------
// Batches

TEST_F(VkDraw, MergedDrawsBecomeOneDrawCall) {
    start();
    const GpuDrawState st = plain();
    const uint64_t f0 = s_n_flush;
    draw(quad(0, 0, 10, 10, 0xFFFFFFFFu), st);
    draw(quad(10, 0, 20, 10, 0xFFFFFFFFu), st);
    EXPECT_EQ(s_n_flush, f0);
    EXPECT_EQ(s_pcount, 12u);
    tm_present_sync();
    EXPECT_EQ(s_n_flush, f0 + 1);

    // A full batch and three more vertices: two draws.
    std::vector<BatchVertex> big(0x30000, V(1, 1, 0xFF000000u));
    draw(big, st);
    draw(quad(0, 0, 1, 1, 0xFFFFFFFFu), st);
    EXPECT_EQ(s_n_flush, f0 + 2);
    EXPECT_EQ(s_pcount, 6u);

    // A state change starts a new batch.
    GpuDrawState other = st;
    other.blend_color = 1;
    draw(quad(0, 0, 1, 1, 0xFFFFFFFFu), other);
    EXPECT_EQ(s_n_flush, f0 + 3);
    tm_flip();
    EXPECT_EQ(s_n_flush, f0 + 4);
    EXPECT_FALSE(s_lost);
}

TEST(VkTables, BlendStencilCompare) {
    EXPECT_EQ(blend_factor(0x8005, true), VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(blend_factor(0x8005, false), VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(blend_factor(0x302, true), VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(blend_factor(0x303, false), VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(blend_factor(0x308, true), VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
    EXPECT_EQ(blend_factor(0x8004, false), VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
    EXPECT_EQ(blend_factor(0, true), VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(blend_op(0x8006), VK_BLEND_OP_ADD);
    EXPECT_EQ(blend_op(0x800B), VK_BLEND_OP_REVERSE_SUBTRACT);
    EXPECT_EQ(blend_op(0x8007), VK_BLEND_OP_MIN);
    EXPECT_EQ(blend_op(0x1234), VK_BLEND_OP_ADD);
    EXPECT_EQ(stencil_op(0x1E00), VK_STENCIL_OP_KEEP);
    EXPECT_EQ(stencil_op(0), VK_STENCIL_OP_ZERO);
    EXPECT_EQ(stencil_op(0x150A), VK_STENCIL_OP_INVERT);
    EXPECT_EQ(stencil_op(0x8508), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(stencil_op(0x1E02), VK_STENCIL_OP_INCREMENT_AND_CLAMP);
    EXPECT_EQ(compare_op(0x200), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(compare_op(0x203), VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(compare_op(0x300), VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(compare_op(0x100), VK_COMPARE_OP_ALWAYS);
}

TEST(VkTables, PipelineKeyFromState) {
    PendingKey k = {};
    k.state = plain();
    s_dbg = 0;
    s_cull_mode = 1;
    s_no_poly_offset = 0;

    // Depth write without depth test: test on, compare ALWAYS; none without a buffer.
    k.state.depth_write = 1;
    PipelineKey p = pipeline_key(k, true);
    EXPECT_EQ(p.depth_test, 1);
    EXPECT_EQ(p.depth_write, 1);
    EXPECT_EQ(p.depth_func, 0x207u);
    EXPECT_EQ(pipeline_key(k, false).depth_test, 0);
    s_dbg = 4;
    EXPECT_EQ(pipeline_key(k, true).depth_test, 0);
    s_dbg = 0;

    // Culling: 0x408 culls nothing; the inverted mode flips the front face.
    k.state.cull_enable = 1;
    struct Cull {
        uint32_t face, front;
        int mode;
        uint8_t cull, cw;
    } culls[] = {{0x404, 0x900, 1, 1, 1}, {0x405, 0x901, 1, 2, 0}, {0x408, 0x900, 1, 0, 1},
                 {0x405, 0x900, 2, 2, 0}, {0x405, 0x900, 0, 0, 1}};
    for (const Cull& c : culls) {
        k.state.cull_face = c.face;
        k.state.front_face = c.front;
        s_cull_mode = c.mode;
        p = pipeline_key(k, false);
        EXPECT_EQ(p.cull, c.cull) << std::hex << c.face;
        EXPECT_EQ(p.front_cw, c.cw) << std::hex << c.face;
    }
    s_cull_mode = 1;

    // Colour mask, blending switch, depth bias with NaN, stencil only with a buffer.
    k.state.color_mask = 0x01000100u;  // alpha and green
    EXPECT_EQ(pipeline_key(k, false).color_mask, VK_COLOR_COMPONENT_A_BIT | VK_COLOR_COMPONENT_G_BIT);
    k.state.blend_enable = 1;
    EXPECT_EQ(pipeline_key(k, false).blend, 1);
    s_dbg = 2;
    EXPECT_EQ(pipeline_key(k, false).blend, 0);
    s_dbg = 0;
    k.state.poly_offset_enable = 1;
    EXPECT_EQ(pipeline_key(k, false).depth_bias, 1);
    k.state.poly_offset_units = NAN;
    EXPECT_EQ(pipeline_key(k, false).depth_bias, 0);
    k.state.stencil_test = 1;
    EXPECT_EQ(pipeline_key(k, false).stencil_test, 0);
    EXPECT_EQ(pipeline_key(k, true).stencil_test, 1);
}

TEST_F(VkDraw, BlendingAgainstTheClearColour) {
    start();
    struct Case {
        uint32_t src, dst, eq, blend_color, argb;
        uint32_t want;  // expected pixel over 0xFF0000FF (opaque blue)
    } cases[] = {
        {0x302, 0x303, 0x8006, 0, 0x80FF0000u, 0xBF80007Fu},  // alpha blend
        {1, 1, 0x8006, 0, 0x00400000u, 0xFF4000FFu},          // additive
        {0x8001, 0, 0x8006, 0x00808080u, 0xFFFF00FFu, 0x00800080u},  // constant colour
        {1, 1, 0x800B, 0, 0xFF000040u, 0x000000BFu},          // reverse subtract: dst - src
    };
    for (const Case& c : cases) {
        clear(0xF0, 0xFF0000FFu);
        GpuDrawState st = plain();
        st.blend_enable = 1;
        st.blend_src = c.src;
        st.blend_dst = c.dst;
        st.blend_eq = c.eq;
        st.blend_color = c.blend_color;
        draw(quad(0, 0, kW, kH, c.argb), st);
        tm_present_sync();
        const uint32_t got = px(20, 20);
        for (int sh = 0; sh < 32; sh += 8)
            EXPECT_NEAR(int((got >> sh) & 0xFF), int((c.want >> sh) & 0xFF), 1)
                << std::hex << c.src << " got " << got;
    }
}

TEST_F(VkDraw, StencilMasksTheSecondQuad) {
    start();
    GpuDrawState st = plain();
    st.zeta_addr = 0x300000;
    st.clip_max = 16777215.0f;
    clear(0xF3, 0xFF000000u, 0, &st);  // stencil 0
    GpuDrawState mark = st;
    mark.color_mask = 0;  // stencil only
    mark.stencil_test = 1;
    mark.stencil_func = 0x207;
    mark.stencil_ref = 1;
    mark.stencil_mask = 0xFF;
    mark.stencil_write_mask = 0xFF;
    mark.stencil_fail = mark.stencil_zfail = 0x1E00;
    mark.stencil_zpass = 0x1E01;  // replace
    draw(quad(0, 0, 16, kH, 0xFFFFFFFFu), mark);
    GpuDrawState use = mark;
    use.color_mask = 0x01010101u;
    use.stencil_func = 0x202;  // equal
    use.stencil_zpass = 0x1E00;
    draw(quad(0, 0, kW, kH, 0xFF00FF00u), use);
    tm_present_sync();
    EXPECT_EQ(px(8, 8), 0xFF00FF00u);
    EXPECT_EQ(px(40, 8), 0xFF000000u);
}

TEST_F(VkDraw, CullingOfAClockwiseTriangle) {
    start();
    struct Case {
        uint32_t enable, face, front;
        bool drawn;
    } cases[] = {
        {1, 0x405, 0x900, true},   // clockwise is the front: kept
        {1, 0x405, 0x901, false},  // clockwise is the back: culled
        {1, 0x408, 0x901, true},   // "both" culls nothing
        {0, 0x405, 0x901, true},
        {1, 0x404, 0x900, false},
    };
    for (const Case& c : cases) {
        clear(0xF0, 0xFF000000u);
        GpuDrawState st = plain();
        st.cull_enable = c.enable;
        st.cull_face = c.face;
        st.front_face = c.front;
        // (0,0) -> (w,0) -> (w,h): clockwise on the screen.
        draw({V(0, 0, 0xFFFFFFFFu), V(kW, 0, 0xFFFFFFFFu), V(kW, kH, 0xFFFFFFFFu)}, st);
        tm_present_sync();
        EXPECT_EQ(px(50, 5), c.drawn ? 0xFFFFFFFFu : 0xFF000000u) << std::hex << c.face << " " << c.front;
    }
}

TEST_F(VkDraw, FullPipelineCacheDropsBatchesAndSaysSoOnce) {
    start();
    s_npipes = kMaxPipelines;  // entries that match no real key
    memset(s_pipes, 0xAB, sizeof(PipelineKey));
    testing::internal::CaptureStderr();
    const uint64_t f0 = s_n_flush;
    GpuDrawState st = plain();
    draw(quad(0, 0, 8, 8, 0xFFFFFFFFu), st);
    st.blend_enable = 1;
    draw(quad(0, 0, 8, 8, 0xFFFFFFFFu), st);
    tm_present_sync();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[VK] cache de pipelines cheio (1024)\n");
    EXPECT_EQ(s_n_flush, f0);
    EXPECT_FALSE(s_lost);
    memset(s_pipes, 0, sizeof(PipelineEntry) * kMaxPipelines);
    s_npipes = 0;
}

// ---------------------------------------------------------------------------
// Register combiners against a reference computed here

struct RcRef {
    float R[16][4];

    static float map_in(float x, uint32_t m) {
        switch (m) {
            case 0: return std::fmax(x, 0.0f);
            case 1: return 1.0f - std::fmin(std::fmax(x, 0.0f), 1.0f);
            case 2: return 2.0f * std::fmax(x, 0.0f) - 1.0f;
            case 3: return 1.0f - 2.0f * std::fmax(x, 0.0f);
            case 4: return std::fmax(x, 0.0f) - 0.5f;
            case 5: return 0.5f - std::fmax(x, 0.0f);
            case 6: return x;
            default: return -x;
        }
    }
    void color_in(uint32_t b, float* out) const {
        const float* r = R[b & 15];
        for (int i = 0; i < 3; i++) out[i] = map_in((b & 16) ? r[3] : r[i], (b >> 5) & 7);
    }
    float alpha_in(uint32_t b) const { return map_in((b & 16) ? R[b & 15][3] : R[b & 15][2], (b >> 5) & 7); }
    static float map_out(float x, uint32_t m) {
        if (m == 1) x -= 0.5f;
        else if (m == 2) x *= 2.0f;
        else if (m == 3) x = (x - 0.5f) * 2.0f;
        else if (m == 4) x *= 4.0f;
        else if (m == 6) x *= 0.5f;
        return std::fmin(std::fmax(x, -1.0f), 1.0f);
    }
};

void unpack(uint32_t argb, float* out) {
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

// The combiner result for constant inputs, without texture stages.
uint32_t combine_ref(const CombinerBlock& rc, uint32_t vcol, const float* spec, float fog,
                     const float* fogc) {
    RcRef r = {};
    r.R[3][0] = fogc[0], r.R[3][1] = fogc[1], r.R[3][2] = fogc[2], r.R[3][3] = fog;
    unpack(vcol, r.R[4]);
    for (int i = 0; i < 4; i++) r.R[5][i] = spec[i];
    for (int t = 8; t < 12; t++) r.R[t][3] = 1.0f;
    r.R[12][3] = 1.0f;
    const uint32_t stages = std::min(rc.ctl & 0xFF, 8u);
    for (uint32_t s = 0; s < stages; s++) {
        unpack(rc.f0[(rc.ctl & (1u << 12)) ? s : 0], r.R[1]);
        unpack(rc.f1[(rc.ctl & (1u << 16)) ? s : 0], r.R[2]);
        float A[3], B[3], C[3], D[3], ab[3], cd[3], sum[3];
        r.color_in(rc.cicw[s] >> 24, A);
        r.color_in((rc.cicw[s] >> 16) & 0xFF, B);
        r.color_in((rc.cicw[s] >> 8) & 0xFF, C);
        r.color_in(rc.cicw[s] & 0xFF, D);
        const uint32_t co = rc.cocw[s], ao = rc.aocw[s];
        const float dab = A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
        const float dcd = C[0] * D[0] + C[1] * D[1] + C[2] * D[2];
        for (int i = 0; i < 3; i++) {
            ab[i] = (co & (1u << 13)) ? dab : A[i] * B[i];
            cd[i] = (co & (1u << 12)) ? dcd : C[i] * D[i];
            sum[i] = ab[i] + cd[i];
            ab[i] = RcRef::map_out(ab[i], (co >> 15) & 7);
            cd[i] = RcRef::map_out(cd[i], (co >> 15) & 7);
            sum[i] = RcRef::map_out(sum[i], (co >> 15) & 7);
        }
        const float a_ab = RcRef::map_out(r.alpha_in(rc.aicw[s] >> 24) * r.alpha_in((rc.aicw[s] >> 16) & 0xFF), (ao >> 15) & 7);
        const float a_cd = RcRef::map_out(r.alpha_in((rc.aicw[s] >> 8) & 0xFF) * r.alpha_in(rc.aicw[s] & 0xFF), (ao >> 15) & 7);
        const float a_sum = RcRef::map_out(
            r.alpha_in(rc.aicw[s] >> 24) * r.alpha_in((rc.aicw[s] >> 16) & 0xFF) +
                r.alpha_in((rc.aicw[s] >> 8) & 0xFF) * r.alpha_in(rc.aicw[s] & 0xFF),
            (ao >> 15) & 7);
        for (int i = 0; i < 3; i++) {
            r.R[(co >> 4) & 15][i] = ab[i];
            r.R[co & 15][i] = cd[i];
            r.R[(co >> 8) & 15][i] = sum[i];
        }
        r.R[(ao >> 4) & 15][3] = a_ab;
        r.R[ao & 15][3] = a_cd;
        r.R[(ao >> 8) & 15][3] = a_sum;
        for (float& x : r.R[0]) x = 0.0f;
    }
    float out[4];
    if (rc.fin[0] == 0 && rc.fin[1] == 0) {
        for (int i = 0; i < 4; i++) out[i] = r.R[12][i];
    } else {
        unpack(rc.fc[0], r.R[1]);
        unpack(rc.fc[1], r.R[2]);
        const uint32_t f0 = rc.fin[0], f1 = rc.fin[1];
        for (int i = 0; i < 3; i++) {
            float a = (f1 & 64) ? 1.0f - r.R[5][i] : r.R[5][i];
            float b = (f1 & 32) ? 1.0f - r.R[12][i] : r.R[12][i];
            r.R[14][i] = (f1 & 128) ? std::fmin(std::fmax(a + b, 0.0f), 1.0f) : a + b;
        }
        r.R[14][3] = 0.0f;
        float E[3], F[3];
        r.color_in(f1 >> 24, E);
        r.color_in((f1 >> 16) & 0xFF, F);
        for (int i = 0; i < 3; i++) r.R[15][i] = E[i] * F[i];
        r.R[15][3] = 0.0f;
        float A[3], B[3], C[3], D[3];
        r.color_in(f0 >> 24, A);
        r.color_in((f0 >> 16) & 0xFF, B);
        r.color_in((f0 >> 8) & 0xFF, C);
        r.color_in(f0 & 0xFF, D);
        for (int i = 0; i < 3; i++) out[i] = A[i] * B[i] + (1.0f - A[i]) * C[i] + D[i];
        out[3] = r.alpha_in((f1 >> 8) & 0xFF);
    }
    uint32_t px = 0;
    const int shift[4] = {16, 8, 0, 24};
    for (int i = 0; i < 4; i++) {
        const float v = std::fmin(std::fmax(out[i], 0.0f), 1.0f);
        px |= uint32_t(std::lround(v * 255.0f)) << shift[i];
    }
    return px;
}

// A batch with combiner state and one without take two pipelines (the
// plain one compiled without the combiner path); a second frame of the
// same draws creates none and still draws both pictures.
TEST_F(VkDraw, PlainAndCombinerPipelinesAreMadeOnceAndReused) {
    start();
    BatchExt ext = {};
    ext.rc.ctl = 1;
    ext.rc.cicw[0] = 0x04200000u;  // spare 0 = vertex colour x 1
    ext.rc.cocw[0] = 0x00000C00u;
    ext.rc.aicw[0] = 0x14200000u;
    ext.rc.aocw[0] = 0x000000C0u;
    const std::vector<BatchVertex> left = quad(0, 0, kW / 2, kH, 0xFF20C040u);
    const std::vector<BatchVertex> right = quad(kW / 2, 0, kW, kH, 0xFF4080C0u);
    std::vector<ExtVertex> e(right.size());
    ext.verts = e.data();
    uint32_t pipes_after_first = 0;
    for (int frame = 0; frame < 2; ++frame) {
        clear(0xF0, 0xFF000000u);
        draw(left, plain());
        draw(right, plain(), &ext);
        tm_present_sync();
        tm_flip();
        if (frame == 0) pipes_after_first = s_npipes;
        EXPECT_EQ(px(10, 10), 0xFF20C040u) << "frame " << frame;
        EXPECT_EQ(px(kW - 10, 10), 0xFF4080C0u) << "frame " << frame;
    }
    EXPECT_EQ(pipes_after_first, 2u);
    EXPECT_EQ(s_npipes, pipes_after_first);
    ASSERT_EQ(s_npipes, 2u);
    EXPECT_NE(s_pipes[0].key.ext, s_pipes[1].key.ext);
    EXPECT_FALSE(s_lost);
}

TEST_F(VkDraw, CombinerProgramsMatchTheReference) {
    start();
    struct Program {
        const char* name;
        uint32_t ctl, cicw0, aicw0, cocw0, aocw0, cicw1, cocw1, fin0, fin1;
    } programs[] = {
        // c0 x colour + (1 - c1) x specular into spare 0; alpha alike.
        {"products", 1, 0x01042205u, 0x11143215u, 0x00000C00u, 0x00000C00u, 0, 0, 0, 0},
        // Expanded dot product, scaled by two.
        {"dot", 1, 0x44410000u, 0x14200000u, 0x000120C0u, 0x000000C0u, 0, 0, 0, 0},
        // Two stages, then the final combiner: fog lerp plus specular x constant.
        {"final", 2, 0x01040000u, 0, 0x000000D0u, 0, 0x0D200000u, 0x000000C0u, 0x130D040Fu,
         0x05021400u},
        // Output bias and scale by a half on the sum.
        {"bias", 1, 0x04200520u, 0x14201520u, 0x00008C00u, 0x00030C00u, 0, 0, 0, 0},
    };
    const uint32_t vcol = 0x80402010u;
    const float spec[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const float fogc[4] = {0.1f, 0.5f, 0.9f, 0.0f};
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        BatchExt ext = {};
        ext.rc.ctl = p.ctl;
        ext.rc.cicw[0] = p.cicw0;
        ext.rc.aicw[0] = p.aicw0;
        ext.rc.cocw[0] = p.cocw0;
        ext.rc.aocw[0] = p.aocw0;
        ext.rc.cicw[1] = p.cicw1;
        ext.rc.cocw[1] = p.cocw1;
        ext.rc.f0[0] = 0xC0306090u;
        ext.rc.f1[0] = 0x40A0B0C0u;
        ext.rc.fin[0] = p.fin0;
        ext.rc.fin[1] = p.fin1;
        ext.rc.fc[0] = 0x11223344u;
        ext.rc.fc[1] = 0x80FF8040u;
        memcpy(ext.fog_color, fogc, sizeof(fogc));
        std::vector<BatchVertex> v = quad(0, 0, kW, kH, vcol);
        std::vector<ExtVertex> e(v.size());
        for (ExtVertex& x : e) {
            memcpy(x.spec, spec, sizeof(spec));
            x.fog = 0.3f;
        }
        ext.verts = e.data();
        clear(0xF0, 0xFF000000u);
        draw(v, plain(), &ext);
        tm_present_sync();
        const uint32_t want = combine_ref(ext.rc, vcol, spec, 0.3f, fogc);
        const uint32_t got = px(30, 20);
        for (int sh = 0; sh < 32; sh += 8)
            EXPECT_NEAR(int((got >> sh) & 0xFF), int((want >> sh) & 0xFF), 2)
                << std::hex << "got " << got << " want " << want;
    }
}

// ---------------------------------------------------------------------------
// Flip, keys and presentation

TEST_F(VkDraw, FlipTagsTheFrameAndKeepsTheShownSurface) {
    start();
    clear(0xF0, 0xFF102030u);
    draw(quad(0, 0, 4, 4, 0xFFFFFFFFu), plain());
    draw(quad(4, 0, 8, 4, 0xFFFFFFFFu), plain());
    tm_present_sync();
    tm_flip();
    ASSERT_EQ(g_calls.tags.size(), 1u);
    EXPECT_EQ(g_calls.tags[0], "sup=0 draws=2 lotes=1 tris=4 tex=0 | c0:F0:102030 d0x2 ");
    // A second flip without colour work presents the same surface again.
    memset(vkhost::guest() + kAddr, 0, 16);
    tm_present_sync();
    tm_flip();
    EXPECT_EQ(s_shown, &s_surf[0]);
    EXPECT_EQ(px(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(g_calls.tags[1], "sup=0 draws=0 lotes=0 tris=0 tex=0 | ");
    EXPECT_EQ(g_calls.frame_note, 2);
}

TEST_F(VkDraw, LargestSurfaceSinceTheFlipIsShown) {
    start();
    SurfaceDesc small = {0x200000, 32, 32, 128, 4, 1, 1, 0, 0};
    GpuDrawState st = plain();
    clear(0xF0, 0xFF00FF00u);  // 64 x 48, first
    tm_clear(&small, &st, 0xF0, 0xFFFF0000u, 0);
    EXPECT_EQ(s_shown->addr, kAddr);
    tm_flip();
    tm_clear(&small, &st, 0xF0, 0xFFFF0000u, 0);  // first colour work after the flip
    EXPECT_EQ(s_shown->addr, 0x200000u);
    clear(0xF0, 0xFF00FF00u);
    EXPECT_EQ(s_shown->addr, kAddr);
}

TEST_F(VkDraw, FunctionKeysActOncePerPress) {
    start();
    testing::internal::CaptureStderr();
    g_set.keys[116] = true;  // F5 held for three flips
    for (int i = 0; i < 3; i++) tm_flip();
    g_set.keys[116] = false;
    tm_flip();
    g_set.keys[116] = true;
    tm_flip();
    g_set.keys[116] = false;
    g_set.keys[121] = true;  // F10
    tm_flip();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[VK] F5: culling DESLIGADO\n[VK] F5: culling INVERTIDO\n"
                   "[VK] F10: draws so de profundidade IGNORADOS\n");
    EXPECT_EQ(s_cull_mode, 2);
    EXPECT_EQ(s_skip_depth_only, 1);
    // Draws without colour channels are skipped now.
    GpuDrawState st = plain();
    st.color_mask = 0;
    draw(quad(0, 0, 4, 4, 0xFFFFFFFFu), st);
    EXPECT_EQ(s_pcount, 0u);
    s_skip_depth_only = 0;
}

TEST_F(VkDraw, F9SavesTheNextFreeNumber) {
    setenv("QSG_SHOT_DIR", "/nonexistent-dir", 1);
    start();
    g_set.keys[120] = true;
    testing::internal::CaptureStderr();
    tm_flip();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_calls.shots.size(), 1u);
    EXPECT_EQ(g_calls.shots[0], "/nonexistent-dir/f9-000.bmp");
    EXPECT_EQ(err, "[VK] F9: captura em /nonexistent-dir/f9-000.bmp (rastreio de draws: so no OpenGL)\n");
}

TEST_F(VkDraw, F9WithFramesInFlightWaitsForTheNextPresent) {
    setenv("QSG_VK_PRESENT", "async", 1);
    start();
    clear(0xF0, 0xFF336699u);
    g_set.keys[120] = true;
    tm_flip();
    EXPECT_TRUE(g_calls.shots.empty());
    EXPECT_EQ(s_f9_pending, 1);
    testing::internal::CaptureStderr();
    clear(0xF0, 0xFF336699u);
    tm_present_sync();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_calls.shots.size(), 1u);
    EXPECT_EQ(g_calls.shots[0], "build/shots/f9-000.bmp");
    EXPECT_EQ(g_calls.host_w, int(kW));
    EXPECT_EQ(g_calls.host_h, 64);  // a 64-wide surface 48 high is a square target
    uint32_t first;
    memcpy(&first, g_calls.host_pixels, 4);
    EXPECT_EQ(first, 0xFF336699u);
    EXPECT_EQ(s_f9_pending, 0);
}

TEST_F(VkDraw, ScaledReadBackGoesToTheWindow) {
    setenv("QSG_RES", "960", 1);
    start();
    sd_ = {kAddr, 640, 480, 2560, 4, 1, 1, 0, 0};
    memset(vkhost::guest() + kAddr, 0xEE, 16);
    clear(0xF0, 0xFF0000FFu);
    tm_present_sync();
    EXPECT_EQ(g_calls.present_pixels, 1);
    EXPECT_EQ(g_calls.pp_w, 1280);
    EXPECT_EQ(g_calls.pp_h, 960);
    EXPECT_EQ(g_calls.pp_pitch, 1280 * 4);
    EXPECT_EQ(g_calls.host_w, 1280);
    EXPECT_EQ(guest32(kAddr), 0xEEEEEEEEu);  // not written back
    tm_flip();
    EXPECT_EQ(g_calls.note_addr, 0u);

    // A taller surface shows at most 480 rows (times the scale).
    sd_ = {0x400000, 640, 576, 2560, 4, 1, 1, 0, 0};
    clear(0xF0, 0xFF0000FFu);
    tm_present_sync();
    EXPECT_EQ(g_calls.pp_h, 960);
}

TEST_F(VkDraw, WideScreenBatchesAreCorrectedBeforeDrawing) {
    setenv("QSG_ASPECT", "16:9", 1);
    start();
    sd_ = {kAddr, 640, 480, 2560, 4, 1, 1, 0, 0};
    testing::internal::CaptureStderr();
    clear(0xF0, 0xFF000000u);
    draw(quad(10, 200, 110, 250, 0xFFFFFFFFu), plain());  // a flat icon: centred
    tm_present_sync();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_calls.pp_w, 853);
    const uint8_t* rb = s_rb.map;
    auto at = [&](int x, int y) {
        uint32_t v;
        memcpy(&v, rb + (size_t(y) * 853 + x) * 4, 4);
        return v;
    };
    // 10..110 moves to 87.5..162.5 guest pixels, 117..217 image pixels.
    EXPECT_EQ(at(20, 220), 0xFF000000u);
    EXPECT_EQ(at(125, 220), 0xFFFFFFFFu);
    EXPECT_EQ(at(210, 220), 0xFFFFFFFFu);
    EXPECT_EQ(at(225, 220), 0xFF000000u);
}

TEST_F(VkDraw, FrameRingDetailLine) {
    start();
    g_set.ring_on = true;
    draw(quad(0, 0, 8, 4, 0xFFFFFFFFu), plain());
    tm_present_sync();
    ASSERT_FALSE(g_calls.details.empty());
    EXPECT_THAT(g_calls.details.back(),
                StartsWith("s0 v=6 ext=0 bl=0(1,0) at=0(0,0) z=0/0 cm=01010101 t=00000000,00000000 "
                           "f00 pal=00000000:00000000 ts=-1 rc=00000 f0=00000000 fin=0,0 "
                           "fogc=0.00,0.00,0.00 fog=0.000[0.00..0.00] "));
    EXPECT_THAT(g_calls.details.back(), HasSubstr(" bb=0,0-8,4 "));
}

}  // namespace
