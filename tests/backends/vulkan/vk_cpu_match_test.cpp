// The Vulkan module on Mesa's CPU driver against the CPU rasteriser: the
// same clear and triangles go through both, each into its own surface of
// one synthetic guest memory at native size, and the two pictures must
// match.
//
// The module runs with the program's own services (guest memory offset and
// mapped size from the memory layout, colour unpacking from the combiner
// code), because the rasteriser lives in the same libraries as they do.
//
// Tolerance: pixels whose centre lies within half a pixel of an edge of any
// triangle are not compared (the two rasterisation rules may decide them
// differently; 418 of the 3,840 or 4,848 pixels in this scene). Every
// other pixel must match within one step per channel: 1/255 per 8-bit
// channel for B8G8R8A8, one step of the 5- or 6-bit channel for R5G6B5
// (Gouraud interpolation and blending round differently). Bytes between a
// row's last pixel and the pitch, and bytes after the last row, stay
// untouched on both sides.
#include <glob.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/vulkan/vk_state.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kVkAt = 0x00100000;   // the Vulkan module's surface
constexpr uint32_t kCpuAt = 0x00200000;  // the CPU rasteriser's surface
constexpr uint32_t kH = 48;

struct Tri {
    float x[3], y[3];
    uint32_t argb[3];
    bool blend;  // source alpha over one minus source alpha
};

// A flat triangle, a Gouraud triangle over it and a half-transparent
// triangle blended over both, with fractional corners.
const Tri kScene[] = {
    {{6.25f, 70.5f, 10.0f}, {4.0f, 6.75f, 44.5f}, {0xFF40C080u, 0xFF40C080u, 0xFF40C080u}, false},
    {{30.0f, 78.0f, 20.5f}, {10.25f, 40.0f, 46.0f}, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}, false},
    {{40.5f, 76.0f, 50.0f}, {2.0f, 20.25f, 30.5f}, {0x80FFFF40u, 0x80FFFF40u, 0x80FFFF40u}, true},
};
constexpr uint32_t kClear = 0xFF102030u;

std::string use_lavapipe() {
    glob_t g;
    std::string path;
    if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        path = g.gl_pathv[0];
    globfree(&g);
    if (!path.empty()) {
        setenv("VK_ICD_FILENAMES", path.c_str(), 1);
        setenv("VK_DRIVER_FILES", path.c_str(), 1);
    }
    return path;
}

// True when the pixel centre (px, py) lies within half a pixel of an edge of
// any triangle of the scene.
bool near_edge(float px, float py) {
    for (const Tri& t : kScene) {
        for (int i = 0; i < 3; i++) {
            const int j = (i + 1) % 3;
            const float ex = t.x[j] - t.x[i], ey = t.y[j] - t.y[i];
            const float len = std::sqrt(ex * ex + ey * ey);
            // Distance to the segment, not the infinite line.
            float s = ((px - t.x[i]) * ex + (py - t.y[i]) * ey) / (len * len);
            s = s < 0 ? 0 : s > 1 ? 1 : s;
            const float dx = px - (t.x[i] + s * ex), dy = py - (t.y[i] + s * ey);
            if (std::sqrt(dx * dx + dy * dy) < 0.5f) return true;
        }
    }
    return false;
}

// Channels of a pixel, each in its own units (8 bits, or 5/6/5 bits).
void channels(uint32_t v, uint32_t bpp, int out[4]) {
    if (bpp == 4) {
        for (int c = 0; c < 4; c++) out[c] = int((v >> (8 * c)) & 0xFF);
    } else {
        out[0] = int(v & 0x1F);
        out[1] = int((v >> 5) & 0x3F);
        out[2] = int((v >> 11) & 0x1F);
        out[3] = 0;
    }
}

class VkCpuMatch : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        ASSERT_FALSE(use_lavapipe().empty()) << "Mesa's lavapipe driver is missing (package mesa-vulkan-drivers)";
        setenv("QSG_VK_ALLOW_SW", "1", 1);
        for (const char* v : {"QSG_VK_PRESENT", "QSG_RES", "QSG_ASPECT", "QSG_VK_CULL", "QSG_VK_DBG",
                              "QSG_SHOT_DIR"})
            unsetenv(v);
        saved_layout_ = g_layout;
        g_layout.base = gptr(0);
        g_layout.ram_size = 0x4000000;
        g_layout.contig_view = gptr(0x80000000u);
        nv2a_backend_register(nullptr);
        std::memset(&nv2a_state(), 0, sizeof(Nv2aState));
        raster_pool_force(1);
    }
    void TearDown() override {
        qvk::be_shutdown();
        xf_queue_flush();
        g_layout = saved_layout_;
        GuestMemoryTest::TearDown();
    }

    // The scene through the Vulkan module, read back at kVkAt.
    void draw_vulkan(uint32_t bpp, uint32_t pitch) {
        ASSERT_EQ(qvk::be_init(), 1);
        const SurfaceDesc sd = {kVkAt, pitch / bpp, kH, pitch, bpp, 1, 1, 0, 0};
        GpuDrawState st = {};
        st.color_mask = 0x01010101u;
        st.clip_max = 65535.0f;
        st.blend_src = 1;
        st.depth_func = 0x201;
        st.front_face = 0x901;
        qvk::tm_clear(&sd, &st, 0xF0, kClear, 0);
        for (const Tri& t : kScene) {
            GpuDrawState s = st;
            if (t.blend) {
                s.blend_enable = 1;
                s.blend_src = 0x302;
                s.blend_dst = 0x303;
                s.blend_eq = 0x8006;
            }
            BatchVertex v[3];
            for (int i = 0; i < 3; i++) v[i] = BatchVertex{t.x[i], t.y[i], 0.0f, 1.0f, t.argb[i], 0.0f, 0.0f};
            DrawBatch b = {v, 3, nullptr, &s, nullptr};
            qvk::tm_draw(&sd, &b);
        }
        qvk::tm_present_sync();
        qvk::tm_flip();
        EXPECT_FALSE(qvk::s_lost);
        qvk::be_shutdown();
    }

    // The same scene through the CPU rasteriser at kCpuAt.
    void draw_cpu(uint32_t bpp, uint32_t pitch) {
        Nv2aState& g = nv2a_state();
        g.color_mask = 0x01010101;
        g.scale_x = g.scale_y = 1.0f;
        g.color_offset = kCpuAt;
        g.color_pitch = pitch;
        g.surface_format = bpp == 4 ? 5 : 1;
        g.clip_h_raw = (pitch / bpp) << 16;
        g.clip_v_raw = kH << 16;
        surface_apply_clip();
        g.color_clear = kClear;
        clear_surface(0xF0);
        for (const Tri& t : kScene) {
            g.blend_enable = t.blend ? 1 : 0;
            g.blend_src = 0x302;
            g.blend_dst = 0x303;
            g.blend_eq = 0x8006;
            XfVertex v[3] = {};
            for (int i = 0; i < 3; i++) {
                v[i].v[kXfPos][0] = t.x[i];
                v[i].v[kXfPos][1] = t.y[i];
                v[i].v[kXfPos][2] = 0.0f;
                v[i].v[kXfPos][3] = 1.0f;
                nv2a_rc_unpack(t.argb[i], v[i].v[kXfDiffuse]);
            }
            raster_xf_triangle(&v[0], &v[1], &v[2]);
            xf_queue_flush();
        }
    }

    GuestMemoryLayout saved_layout_{};
};

TEST_F(VkCpuMatch, ClearAndTrianglesMatchTheCpuRasteriser) {
    // Pitches that are not a multiple of the pixel size: the last bytes of
    // every row belong to nobody.
    struct Case {
        uint32_t bpp, pitch;
    } cases[] = {{4, 322}, {2, 203}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bytes per pixel " + std::to_string(c.bpp));
        const uint32_t width = c.pitch / c.bpp;
        std::memset(gptr(kVkAt), 0xEE, c.pitch * (kH + 1));
        std::memset(gptr(kCpuAt), 0xEE, c.pitch * (kH + 1));
        draw_vulkan(c.bpp, c.pitch);
        draw_cpu(c.bpp, c.pitch);

        const int limit = 1;
        int compared = 0, edges = 0, wrong = 0, worst = 0, covered = 0;
        std::string first_wrong;
        for (uint32_t y = 0; y < kH; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t off = y * c.pitch + x * c.bpp;
                const uint32_t vk = c.bpp == 4 ? ld32(kVkAt + off) : ld16(kVkAt + off);
                const uint32_t cpu = c.bpp == 4 ? ld32(kCpuAt + off) : ld16(kCpuAt + off);
                if (near_edge(x + 0.5f, y + 0.5f)) {
                    edges++;
                    continue;
                }
                compared++;
                int a[4], b[4], diff = 0;
                channels(vk, c.bpp, a);
                channels(cpu, c.bpp, b);
                for (int k = 0; k < 4; k++) diff = std::max(diff, std::abs(a[k] - b[k]));
                worst = std::max(worst, diff);
                if (diff > limit) {
                    if (!wrong++) {
                        char buf[96];
                        std::snprintf(buf, sizeof buf, "(%u, %u): Vulkan %08X, CPU %08X", x, y, vk, cpu);
                        first_wrong = buf;
                    }
                }
                const uint32_t clear = c.bpp == 4 ? kClear : 0x1106u;  // 0x102030 as R5G6B5
                covered += cpu != clear;
            }
            for (uint32_t b = width * c.bpp; b < c.pitch; b++) {
                EXPECT_EQ(*gptr(kVkAt + y * c.pitch + b), 0xEE) << "Vulkan row " << y;
                EXPECT_EQ(*gptr(kCpuAt + y * c.pitch + b), 0xEE) << "CPU row " << y;
            }
        }
        EXPECT_EQ(wrong, 0) << "first: " << first_wrong << "; worst channel difference " << worst;
        // The scene really was drawn, and most of the picture was compared.
        EXPECT_GT(covered, 1500);
        EXPECT_GT(compared, int(width * kH) * 3 / 4);
        EXPECT_LT(edges, 500);
        EXPECT_EQ(*gptr(kVkAt + kH * c.pitch), 0xEE);
        EXPECT_EQ(*gptr(kCpuAt + kH * c.pitch), 0xEE);
    }
}

}  // namespace
