// Surface clip, colour clears (linear, 16-bit, swizzled), refusals, depth
// clears and buffers, the present candidate and the flat-colour rasteriser.
#include "backends/common/module_abi.h"
#include "pix_fixture.h"

namespace {

using Surf = PixTest;

const Nv2aBackend* g_seen_backend = nullptr;
uint32_t g_backend_flags = 0xFFFFFFFF;
int g_backend_clears = 0;
SurfaceDesc g_backend_desc;
void backend_clear(const void* s, const void*, uint32_t flags, uint32_t, uint32_t) {
    ++g_backend_clears;
    g_backend_flags = flags;
    g_backend_desc = *static_cast<const SurfaceDesc*>(s);
}
void backend_draw(const void*, const void*) {}

TEST_F(Surf, Nv2aSurfClipFollowsAntiAliasMode) {
    struct Case {
        uint32_t aa, x, w, y, h;
        float sx, sy;
    } cases[] = {{0, 0, 640, 0, 480, 1, 1}, {1, 0, 1280, 0, 480, 2, 1}, {2, 0, 1280, 0, 960, 2, 2}};
    for (const Case& c : cases) {
        Nv2aState& g = gpu();
        g.surface_format = 5 | c.aa << 12;
        g.clip_h_raw = 0x02800000;
        g.clip_v_raw = 0x01E00000;
        surface_apply_clip();
        EXPECT_EQ(g.clip_w, c.w) << c.aa;
        EXPECT_EQ(g.clip_h, c.h) << c.aa;
        EXPECT_EQ(g.scale_x, c.sx);
        EXPECT_EQ(g.scale_y, c.sy);
    }
    gpu().clip_h_raw = 0x00100003;
    gpu().clip_v_raw = 0x00080002;
    gpu().surface_format = 5 | 2 << 12;
    surface_apply_clip();
    EXPECT_EQ(gpu().clip_x, 6u);
    EXPECT_EQ(gpu().clip_y, 4u);
}

TEST_F(Surf, Nv2aSurfClear32HonoursPitchAndClip) {
    // 12-pixel pitch, clip 5 x 2 at (2, 1): only that rectangle changes.
    const uint32_t at = 0x00100000;
    for (uint32_t i = 0; i < 12 * 4; ++i) st32(at + 4 * i, 0x11111111);
    surface(at, 5, 48, 5, 2, 2, 1);
    gpu().color_clear = 0xFF336699;
    clear_surface(0xF0);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
            const bool in = x >= 2 && x < 7 && y >= 1 && y < 3;
            EXPECT_EQ(ld32(at + y * 48 + 4 * x), in ? 0xFF336699u : 0x11111111u) << x << "," << y;
        }
    }
    EXPECT_EQ(gpu().clears, 1u);
    EXPECT_EQ(gpu().present_offset, at);
    EXPECT_EQ(gpu().present_bpp, 4u);
    EXPECT_EQ(gpu().color_addr, at);
}

TEST_F(Surf, Nv2aSurfClear16Writes565AndSkipsDepthOnly) {
    const uint32_t at = 0x00100000;
    surface(at, 1, 64, 7, 3);  // odd width: the wide fill's tail too
    gpu().color_clear = 0xFFFF8040;
    clear_surface(0x01);  // depth only: guest memory untouched
    EXPECT_EQ(ld16(at), 0);
    clear_surface(0xF1);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 7; ++x) {
            const uint16_t v = ld16(at + y * 64 + 2 * x);
            EXPECT_EQ(v >> 11, 31);
            EXPECT_EQ((v >> 5) & 0x3F, 32);
            EXPECT_EQ(v & 0x1F, 8);
        }
        EXPECT_EQ(ld16(at + y * 64 + 14), 0);
    }
}

TEST_F(Surf, Nv2aSurfSwizzleMasks) {
    uint32_t mx, my;
    swz_masks(8, 7, &mx, &my);  // 256 x 128
    EXPECT_EQ(swz_deposit(3, mx) | swz_deposit(1, my), 7u);
    EXPECT_EQ(swz_deposit(64, my), 8192u);
    EXPECT_EQ(swz_deposit(128, mx), 1u << 14);
    swz_masks(3, 2, &mx, &my);  // 8 x 4
    EXPECT_EQ(mx, 0x15u);
    EXPECT_EQ(my, 0x0Au);
}

TEST_F(Surf, Nv2aSurfSwizzledClearUsesClearRectangle) {
    const uint32_t at = 0x00200000;
    Nv2aState& g = gpu();
    g.color_offset = at;
    g.color_pitch = 32;
    g.surface_format = 5 | 2 << 8 | 3 << 16 | 2 << 24;  // 8 x 4 swizzled
    g.clip_h_raw = 8 << 16;
    g.clip_v_raw = 4 << 16;
    surface_apply_clip();
    g.color_clear = 0xFFABCDEF;
    g.clear_rect_h = 2 << 16 | 1;  // x 1..2
    g.clear_rect_v = 9 << 16 | 3;  // y 3..9, limited to 3
    g.clear_rect_mask = 3;
    clear_surface(0xF0);
    uint32_t mx, my;
    swz_masks(3, 2, &mx, &my);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t idx = swz_deposit(x, mx) | swz_deposit(y, my);
            const bool in = (x == 1 || x == 2) && y == 3;
            EXPECT_EQ(ld32(at + 4 * idx), in ? 0xFFABCDEFu : 0u) << x << "," << y;
        }
    }
    EXPECT_EQ(g.present_offset, 0u);  // swizzled targets are not shown
}

TEST_F(Surf, Nv2aSurfRefusesImageStackAndOutsideMemory) {
    g_xbox_image_lo = 0x00010000;
    g_xbox_image_hi = 0x00090000;
    g_layout.contig_view = nullptr;  // no window: image addresses stay put
    gpu().color_clear = 0xFFFFFFFF;
    struct Case {
        uint32_t offset, pitch, h;
    } cases[] = {
        {0x00002000, 0x1000, 16},  // runs into the image at 0x10000
        {0x00DFF000, 0x1000, 4},   // runs into the boot stack
        {0x03FFF000, 0x1000, 2},   // past 64 MiB
        {0x00100000, 0x4000, 0x1000},  // the pitch takes it past RAM
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        st32(c.offset, 0x5A5A5A5A);
        surface(c.offset, 5, c.pitch, 4, c.h);
        clear_surface(0xF0);
        EXPECT_EQ(ld32(c.offset), 0x5A5A5A5Au) << std::hex << c.offset;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [GPU] REFUSING to clear surface 0x00002000..0x00012000: that overlaps the loaded image "
                       "(0x00010000..0x00090000)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("REFUSING", err.find("REFUSING") + 1), std::string::npos);  // told once
    EXPECT_EQ(gpu().clears, 0u);
}

TEST_F(Surf, Nv2aSurfImageOffsetMovesToContiguousWindow) {
    g_xbox_image_lo = 0x00010000;
    g_xbox_image_hi = 0x00090000;
    surface(0x00020000, 5, 64, 4, 4);
    ASSERT_EQ(surface_begin_batch(gptr(0)), 1);
    EXPECT_EQ(s_surface, gptr(0x80020000u));
    gpu().color_clear = 0xFF010203;
    clear_surface(0xF0);
    EXPECT_EQ(ld32(0x80020000u), 0xFF010203u);
    EXPECT_EQ(ld32(0x00020000u), 0u);
}

TEST_F(Surf, Nv2aSurfDepthClearAndBufferEviction) {
    Nv2aState& g = gpu();
    g.zeta_offset = 0x1000;
    g.surface_format = 5 | 1 << 4;  // Z16
    g.zstencil_clear = 0x0000FFFF;
    zbuf_clear();
    float* z16 = zbuf_current();
    ASSERT_NE(z16, nullptr);
    EXPECT_EQ(z16[0], 65535.0f);
    EXPECT_EQ(z16[kZbufW * kZbufH - 1], 65535.0f);
    g.surface_format = 5 | 2 << 4;  // Z24S8
    g.zstencil_clear = 0xFFFFFF00;
    zbuf_clear();
    EXPECT_EQ(z16[7], 16777215.0f);

    // Four more offsets: the first assignment is reused, and a return of
    // 0x1000 finds a cleared buffer.
    for (uint32_t off : {0x2000u, 0x3000u, 0x4000u, 0x5000u}) {
        g.zeta_offset = off;
        ASSERT_NE(zbuf_current(), nullptr);
    }
    g.zeta_offset = 0x1000;
    float* back = zbuf_current();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[7], kZbufFar);
    uint32_t bits;
    std::memcpy(&bits, &back[7], 4);
    EXPECT_EQ(bits, 0x7F7FC99Eu);
}

TEST_F(Surf, Nv2aSurfBackEndClearTakesEveryFlag) {
    static const Nv2aBackend be = {backend_clear, backend_draw, nullptr};
    nv2a_backend_register(&be);
    surface(0x00100000, 5, 2560, 640, 480);
    st32(0x00100000, 0x77777777);
    clear_surface(0x01);
    EXPECT_EQ(g_backend_clears, 1);
    EXPECT_EQ(g_backend_flags, 0x01u);
    EXPECT_EQ(g_backend_desc.addr, 0x00100000u);
    EXPECT_EQ(g_backend_desc.width, 640u);
    EXPECT_EQ(g_backend_desc.bpp, 4u);
    EXPECT_EQ(g_backend_desc.aa_x, 1u);
    EXPECT_EQ(ld32(0x00100000), 0x77777777u);
    nv2a_backend_register(nullptr);
    (void)g_seen_backend;
}

TEST_F(Surf, Nv2aSurfPresentCandidateRules) {
    Nv2aState& g = gpu();
    surface(0x00100000, 5, 2560, 640, 480);
    note_drawn();
    EXPECT_EQ(g.present_offset, 0x00100000u);
    surface(0x00300000, 5, 256, 64, 64);  // smaller, same frame: kept
    note_drawn();
    EXPECT_EQ(g.present_offset, 0x00100000u);
    g.new_frame = 1;  // a flip: the next draw replaces it, even smaller
    note_drawn();
    EXPECT_EQ(g.present_offset, 0x00300000u);
    EXPECT_EQ(g.present_width, 64u);
    EXPECT_EQ(g.new_frame, 0u);
}

TEST_F(Surf, Nv2aRasterFlatTriangleExactPicture) {
    // Right triangle over an 8 x 8 surface: centres with x + y <= 7 are on
    // or inside the hypotenuse (edge centres are covered).
    const uint32_t at = 0x00100000;
    surface(at, 5, 40, 8, 8);  // pitch 10 pixels
    const float p0[2] = {0, 0}, p1[2] = {8, 0}, p2[2] = {0, 8};
    raster_triangle(p0, p1, p2, 0xFF00FF00, nullptr);
    const std::vector<std::string> want = {"########", "#######.", "######..", "#####...",
                                           "####....", "###.....", "##......", "#......."};
    EXPECT_EQ(mask32(at, 40, 8, 8, 0xFF00FF00), want);
    EXPECT_EQ(ld32(at + 32), 0u);  // the pitch gap stays
    EXPECT_EQ(gpu().raster_counters[kRasterDrawn], 1u);
    EXPECT_EQ(gpu().pixels_written, 36u);
    // The other half, sharing the hypotenuse through pixel centres.
    const float q0[2] = {8, 0}, q1[2] = {8, 8}, q2[2] = {0, 8};
    raster_triangle(q0, q1, q2, 0xFF0000FF, nullptr);
    for (uint32_t y = 0; y < 8; ++y) {
        EXPECT_EQ(ld32(at + y * 40 + 4 * (7 - y)), 0xFF0000FFu);  // drawn by both, last wins
    }
}

TEST_F(Surf, Nv2aRasterFlatTriangle16BitAndTextured) {
    const uint32_t at = 0x00100000;
    surface(at, 1, 16, 4, 4);  // R5G6B5, 8-pixel pitch
    texture_argb(0x00300000, 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
    // A quad covering the surface, texture coordinates 0..2 over 4 pixels.
    const float a[2] = {0, 0}, b[2] = {4, 0}, c[2] = {4, 4}, d[2] = {0, 4};
    const float t1[6] = {0, 0, 2, 0, 2, 2}, t2[6] = {0, 0, 2, 2, 0, 2};
    raster_triangle(a, b, c, 0xFF123456, t1);
    raster_triangle(a, c, d, 0xFF123456, t2);
    const uint16_t R = 0xF800, G = 0x07E0, B = 0x001F, W = 0xFFFF;
    const uint16_t want[4][4] = {{R, R, G, G}, {R, R, G, G}, {B, B, W, W}, {B, B, W, W}};
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(ld16(at + 16 * y + 2 * x), want[y][x]) << x << "," << y;
        EXPECT_EQ(ld16(at + 16 * y + 8), 0);
    }
    // Without texture coordinates the flat colour is drawn.
    surface(at, 5, 16, 4, 4);
    raster_triangle(a, b, c, 0xFF123456, nullptr);
    EXPECT_EQ(ld32(at + 4 * 3), 0xFF123456u);
}

}  // namespace
