// Transformed triangles: set-up counters, near clipping, the queue and the
// worker pool (the picture does not depend on the number of participants).
#include <dirent.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <limits>

#include "pix_fixture.h"

namespace {

class Raster : public PixTest {
protected:
    // A cleared 640 x 480 surface of the given format at `at` (pitch 64
    // bytes wider than a row when `padded`) and the scene's blend and depth
    // state; returns the surface's size in bytes.
    uint32_t scene_target(uint32_t at, uint32_t fmt, bool padded) {
        const uint32_t pitch = 640 * (fmt == 5 ? 4 : 2) + (padded ? 64 : 0);
        surface(at, fmt, pitch, 640, 480);
        std::memset(gptr(at), 0, pitch * 480);
        Nv2aState& g = gpu();
        g.blend_enable = 1;
        g.blend_src = 0x302;
        g.blend_dst = 0x303;
        g.depth_enable = 1;
        g.depth_func = 0x203;
        g.depth_mask = 1;
        return pitch * 480;
    }
};

// A scene of overlapping blended, depth-tested triangles whose result
// depends on the order in which they are drawn; the queue is run every
// `batch` triangles (one batch by default).
void draw_scene(uint32_t seed, int batch = 300) {
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float cx = static_cast<float>(seed % 640);
        seed = seed * 1664525u + 1013904223u;
        const float cy = static_cast<float>(seed % 480);
        seed = seed * 1664525u + 1013904223u;
        const float r = 10.0f + static_cast<float>(seed % 90) + 0.37f;
        const uint32_t col = 0x80000000u | (seed & 0xFFFFFF);
        const XfVertex a = PixTest::vert(cx, cy - r, 0.1f + (seed % 7) * 0.1f, 1, col);
        const XfVertex b = PixTest::vert(cx + r, cy + r * 0.7f, 0.5f, 2, col ^ 0x00FF00FF);
        const XfVertex c = PixTest::vert(cx - r * 1.3f, cy + r * 0.4f, 0.3f, 0.5f, col ^ 0x0000FFFF);
        raster_xf_clipped(&a, &b, &c);
        if ((i + 1) % batch == 0) xf_queue_flush();
    }
    xf_queue_flush();
}

uint64_t hash_bytes(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

TEST_F(Raster, Nv2aRasterSamePictureForAnyParticipantCount) {
    const uint32_t at = 0x00400000;
    for (uint32_t fmt : {5u, 1u}) {
        uint64_t first = 0;
        uint64_t first_written = 0;
        for (int n : {1, 2, 4, 8, 16}) {
            raster_pool_force(n);
            const uint32_t size = scene_target(at, fmt, true);
            gpu().zeta_offset = 0x100 * n;  // a fresh depth buffer each run
            const uint64_t before = raster_totals().written;
            draw_scene(7);
            const uint64_t h = hash_bytes(gptr(at), size);
            const uint64_t written = raster_totals().written - before;
            EXPECT_EQ(raster_pool_size(), n);
            if (n == 1) {
                first = h;
                first_written = written;
                EXPECT_EQ(nv2a_raster_last_workers(), 1);
            } else {
                EXPECT_EQ(h, first) << n << " participants, format " << fmt;
                EXPECT_EQ(written, first_written);
                EXPECT_GT(nv2a_raster_last_workers(), 1);
            }
        }
        EXPECT_GT(first_written, 10000u);
    }
}

// Many batches in a row, each handed to the pool: every run draws the same
// picture and counts the same pixels as the GPU thread alone (a worker
// scheduled late must neither miss a batch's statistics nor serve one
// twice).
TEST_F(Raster, Nv2aRasterManyBatchesDrawAndCountAlikeEveryRun) {
    const uint32_t at = 0x00400000;
    uint64_t want_hash = 0, want_written = 0;
    for (int run = 0; run < 25; ++run) {
        raster_pool_force(run == 0 ? 1 : 16);
        const uint32_t size = scene_target(at, 5, false);
        gpu().zeta_offset = 0x1000;
        gpu().zstencil_clear = 0xFFFFFF00;
        zbuf_clear();
        const uint64_t before = raster_totals().written;
        draw_scene(11, 12);
        const uint64_t h = hash_bytes(gptr(at), size);
        const uint64_t written = raster_totals().written - before;
        if (run == 0) {
            want_hash = h;
            want_written = written;
            continue;
        }
        EXPECT_EQ(h, want_hash) << "run " << run;
        EXPECT_EQ(written, want_written) << "run " << run;
    }
    EXPECT_GT(want_written, 10000u);
}

TEST_F(Raster, Nv2aRasterSmallBatchStaysOnGpuThread) {
    raster_pool_force(16);
    surface(0x00400000, 5, 4096, 1024, 256);
    const uint32_t w = 0xFFFFFFFF;
    // Boxes of 64 x 64 and 63 x 65: 8,191 pixels stay on the GPU thread.
    const XfVertex a = vert(0, 0, 0, 1, w), b = vert(64, 0, 0, 1, w), c = vert(0, 64, 0, 1, w);
    const XfVertex d = vert(100, 0, 0, 1, w), e = vert(163, 0, 0, 1, w), f = vert(100, 65, 0, 1, w);
    raster_xf_triangle(&a, &b, &c);
    raster_xf_triangle(&d, &e, &f);
    xf_queue_flush();
    EXPECT_EQ(nv2a_raster_last_workers(), 1);
    // 8,192 pixels go to the pool.
    raster_xf_triangle(&a, &b, &c);
    raster_xf_triangle(&a, &b, &c);
    xf_queue_flush();
    EXPECT_GT(nv2a_raster_last_workers(), 1);
}

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int thread_count_settled(int want) {
    int n = 0;
    for (int i = 0; i < 200 && (n = thread_count()) != want; ++i) usleep(5000);
    return n;
}

TEST_F(Raster, Nv2aRasterPoolStopJoinsTheWorkersAndTheNextBatchStartsThem) {
    nv2a_raster_pool_stop();
    const int base = thread_count();
    raster_pool_force(4);
    surface(0x00400000, 5, 4096, 1024, 512);
    const uint32_t w = 0xFFFFFFFF;
    const XfVertex a = vert(0, 0, 0, 1, w), b = vert(600, 0, 0, 1, w), c = vert(0, 400, 0, 1, w);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        raster_xf_triangle(&a, &b, &c);
        xf_queue_flush();
        EXPECT_GT(nv2a_raster_last_workers(), 1);
        EXPECT_EQ(thread_count(), base + 3);
        nv2a_raster_pool_stop();
        EXPECT_EQ(thread_count_settled(base), base);
    }
}

// Draws of different state one after the other, each closed as the draw
// path closes it (or run at once when `each`): an opaque textured layer,
// a blended layer with a colour mask and a depth test, then the same
// surface sampled as a texture by a third draw onto a second surface.
void closed_draws(bool each, uint32_t at, uint32_t second) {
    Nv2aState& g = nv2a_state();
    auto close = [each] { each ? xf_queue_flush() : xf_queue_close_draw(); };
    auto tri = [](float x0, float y0, float x1, float y1, float x2, float y2, float z, uint32_t c, float s) {
        XfVertex a = PixTest::vert(x0, y0, z, 1, c), b = PixTest::vert(x1, y1, z, 1, c ^ 0x00FF0000),
                 d = PixTest::vert(x2, y2, z, 1, c ^ 0x000000FF);
        b.v[kXfTex0][0] = s;
        d.v[kXfTex0][1] = s;
        raster_xf_clipped(&a, &b, &d);
    };
    g.depth_enable = 1;
    g.depth_func = 0x203;
    g.depth_mask = 1;
    for (uint32_t i = 0; i < 16 * 16; ++i) st32(0x00700000 + 4 * i, 0xFF000000u | i * 0x010307u);
    g.tex[0] = {0x00700000, 16, 16, 64, 18, 3, 3, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 40; ++i) tri(0, i * 6.0f, 300, i * 6.0f + 3, 20, 250, 0.5f, 0xFF204080u + i, 16);
    close();
    g.tex[0] = {};
    g.blend_enable = 1;
    g.blend_src = 0x302;
    g.blend_dst = 0x303;
    g.color_mask = 0x01010001;  // all but green
    g.depth_func = 0x201;
    for (int i = 0; i < 30; ++i) tri(10 + i * 7.0f, 0, 290, 100 + i * 3.0f, 40, 240, 0.3f + i * 0.01f, 0x80C0A060u, 0);
    close();
    // The first surface as the texture of a draw onto the second surface.
    const Nv2aTexStage saved = g.tex[0];
    g.tex[0] = {at, 256, 256, 320 * 4, 18, 1, 1, 0, 0, 0, 0, 0, 0, 1};
    g.blend_enable = 0;
    g.color_mask = 0x01010101;
    g.depth_enable = 0;
    g.depth_mask = 0;
    g.color_offset = second;
    tri(0, 0, 250, 10, 5, 230, 0.2f, 0xFFFFFFFFu, 256);
    close();
    g.tex[0] = saved;
    xf_queue_flush();
}

// Closed draws wait in the queue and are drawn at the flush each with its
// own state, as if each had been run at its end; a draw sampling what the
// waiting draws write has them drawn first.
TEST_F(Raster, Nv2aRasterClosedDrawsKeepTheirStateAndOrder) {
    const uint32_t at = 0x00400000, second = 0x00500000;
    for (int n : {1, 8}) {
        raster_pool_force(n);
        uint64_t want = 0, want_second = 0;
        for (bool each : {true, false}) {
            surface(at, 5, 320 * 4, 320, 256);
            std::memset(gptr(at), 0, 320 * 4 * 256);
            std::memset(gptr(second), 0, 320 * 4 * 256);
            gpu().zeta_offset = 0x2000 * uint32_t(n) + (each ? 0x1000 : 0);  // a fresh depth buffer each run
            gpu().color_mask = 0x01010101;
            gpu().blend_enable = 0;
            closed_draws(each, at, second);
            const uint64_t h = hash_bytes(gptr(at), 320 * 4 * 256);
            const uint64_t h2 = hash_bytes(gptr(second), 320 * 4 * 256);
            if (each) {
                want = h;
                want_second = h2;
            } else {
                EXPECT_EQ(h, want) << n << " participants";
                EXPECT_EQ(h2, want_second) << n << " participants";
            }
        }
        EXPECT_NE(ld32(at + 10 * 320 * 4 + 4 * 20), 0u);
        EXPECT_NE(ld32(second + 20 * 320 * 4 + 4 * 20), 0u);
    }
}

// One draw of more triangles than the queue holds, then many short closed
// draws (more than a queue has plans for): the queue is handed over while
// the draw goes on, and the picture and the pixel count are those of every
// triangle drawn at once, for the GPU thread alone and for 16 participants.
TEST_F(Raster, Nv2aRasterDrawsBeyondTheQueueDrawAlike) {
    const uint32_t at = 0x00400000;
    uint64_t want = 0, want_written = 0;
    struct Run {
        int participants;
        bool each;  // a flush after every triangle: the reference
    };
    for (const Run& r : {Run{1, true}, Run{1, false}, Run{16, false}}) {
        raster_pool_force(r.participants);
        const uint32_t size = scene_target(at, 5, false);
        gpu().zeta_offset = 0x5000 + 0x100 * uint32_t(r.participants) + (r.each ? 0x80 : 0);
        const uint64_t before = raster_totals().written;
        uint32_t seed = 9;
        for (int i = 0; i < 20000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float>(seed % 620), y = static_cast<float>((seed >> 12) % 460);
            const uint32_t col = 0x80000000u | (seed & 0xFFFFFF);
            const XfVertex a = vert(x, y, 0.2f + (seed % 5) * 0.1f, 1, col), b = vert(x + 19, y + 3, 0.5f, 1, col),
                           c = vert(x + 4, y + 17, 0.4f, 1, ~col);
            raster_xf_clipped(&a, &b, &c);
            if (r.each) {
                xf_queue_flush();
            } else if (i >= 10000 && i % 7 == 0) {
                xf_queue_close_draw();
            }
        }
        xf_queue_flush();
        const uint64_t h = hash_bytes(gptr(at), size);
        const uint64_t written = raster_totals().written - before;
        if (r.each) {
            want = h;
            want_written = written;
        } else {
            EXPECT_EQ(h, want) << r.participants;
            EXPECT_EQ(written, want_written) << r.participants;
        }
    }
    EXPECT_GT(want_written, 500000u);
}

// A closed draw waits; the methods whose results may be seen draw it first.
TEST_F(Raster, Nv2aRasterObservableMethodsDrawTheClosedDraws) {
    const uint32_t at = 0x00400000;
    const XfVertex a = vert(0, 0, 0, 1, 0xFFFFFFFF), b = vert(64, 0, 0, 1, 0xFFFFFFFF), c = vert(0, 64, 0, 1, 0xFFFFFFFF);
    struct Case {
        uint32_t subch, method;
        bool draws;
    };
    const Case cases[] = {
        {0, 0x17C8, true},   // clear report value
        {0, 0x17D0, true},   // get report
        {0, 0x0210, true},   // surface colour offset
        {0, 0x0130, true},   // flip stall
        {0, 0x1D70, true},   // semaphore release
        {1, 0x0000, true},   // another subchannel
        {0, 0x0304, false},  // blend enable: state only
        {0, 0x1B00, false},  // texture offset: state only
    };
    for (const Case& k : cases) {
        surface(at, 5, 256, 64, 64);
        std::memset(gptr(at), 0, 256 * 64);
        raster_xf_triangle(&a, &b, &c);
        xf_queue_close_draw();
        EXPECT_EQ(ld32(at + 4 * 256 + 4 * 4), 0u) << std::hex << k.method;
        nv2a_pb_exec_method(k.subch, k.method, k.method == 0x0210 ? at : 0);
        EXPECT_EQ(ld32(at + 4 * 256 + 4 * 4), k.draws ? 0xFFFFFFFFu : 0u) << std::hex << k.method;
        xf_queue_flush();
        EXPECT_EQ(ld32(at + 4 * 256 + 4 * 4), 0xFFFFFFFFu) << std::hex << k.method;
        gpu().blend_enable = 0;
        gpu().tex[0] = {};
    }
}

TEST_F(Raster, Nv2aRasterCountsDroppedDegenerateAndOffSurface) {
    surface(0x00400000, 5, 256, 64, 64);
    Nv2aState& g = gpu();
    const XfVertex a = vert(1, 1, 0, 1, 0), b = vert(10, 1, 0, 1, 0), c = vert(1, 10, 0, 1, 0);
    const XfVertex behind = vert(5, 5, 0, -1, 0), line = vert(19, 1, 0, 1, 0);
    const XfVertex far0 = vert(100, 100, 0, 1, 0), far1 = vert(110, 100, 0, 1, 0), far2 = vert(100, 110, 0, 1, 0);
    raster_xf_triangle(&a, &b, &behind);
    raster_xf_triangle(&a, &b, &line);
    raster_xf_triangle(&far0, &far1, &far2);
    raster_xf_triangle(&a, &b, &c);
    EXPECT_EQ(g.raster_counters[kRasterBehindEye], 1u);
    EXPECT_EQ(g.raster_counters[kRasterDegenerate], 1u);
    EXPECT_EQ(g.raster_counters[kRasterOffSurface], 1u);
    EXPECT_EQ(g.raster_counters[kRasterDrawn], 1u);
    EXPECT_EQ(g.present_offset, 0x00400000u);
}

TEST_F(Raster, Nv2aRasterNearClipSplitsIntoTwoTriangles) {
    surface(0x00400000, 5, 256, 64, 64);
    Nv2aState& g = gpu();
    // One vertex behind the eye: the remaining quadrilateral gives two.
    XfVertex a = vert(10, 10, 0.5f, 1, 0xFFFFFFFF), b = vert(50, 10, 0.5f, 1, 0xFFFFFFFF);
    XfVertex c = vert(30, 50, 0.5f, -1, 0xFFFFFFFF);
    raster_xf_clipped(&a, &b, &c);
    EXPECT_EQ(g.raster_counters[kRasterDrawn], 2u);
    // All three behind: one "dropped behind the eye".
    XfVertex d = vert(10, 10, 0.5f, -1, 0), e = vert(50, 10, 0.5f, -2, 0), f = vert(30, 50, 0.5f, -1, 0);
    raster_xf_clipped(&d, &e, &f);
    EXPECT_EQ(g.raster_counters[kRasterBehindEye], 1u);
    // In front of the near depth plane only: clipped away by depth.
    raster_set_near_depth(0.9f);
    raster_xf_clipped(&a, &b, &a);
    EXPECT_EQ(g.raster_counters[kRasterBehindEye], 2u);
    raster_set_near_depth(0.0f);
    // Not finite: dropped without a count.
    XfVertex n = vert(1, 1, 0, std::numeric_limits<float>::infinity(), 0);
    raster_xf_clipped(&a, &b, &n);
    EXPECT_EQ(g.raster_counters[kRasterBehindEye], 2u);
    EXPECT_EQ(g.raster_counters[kRasterDrawn], 2u);
    xf_queue_flush();
    EXPECT_EQ(ld32(0x00400000 + 5 * 256 + 4 * 30), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(0x00400000 + 20 * 256 + 4 * 30), 0u);
}

TEST_F(Raster, Nv2aRasterClipRespectsSurfaceAndDepthBufferSize) {
    const uint32_t at = 0x00400000;
    surface(at, 5, 64, 8, 8, 2, 2);  // clip (2,2) 8x8 inside a 16-pixel pitch
    const XfVertex a = vert(-100, -100, 0, 1, 0xFF0000FF), b = vert(200, -100, 0, 1, 0xFF0000FF),
                   c = vert(-100, 200, 0, 1, 0xFF0000FF);
    raster_xf_triangle(&a, &b, &c);
    xf_queue_flush();
    for (uint32_t y = 0; y < 12; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const bool in = x >= 2 && x < 10 && y >= 2 && y < 10;
            EXPECT_EQ(ld32(at + y * 64 + 4 * x), in ? 0xFF0000FFu : 0u) << x << "," << y;
        }
    }
}

// The cull state decides which windings are drawn: window y runs downwards,
// so (10,10) (50,10) (10,50) turns clockwise on screen.
TEST_F(Raster, Nv2aRasterCullingFollowsFaceAndWinding) {
    struct Case {
        uint32_t enable, face, front;
        bool clockwise;
        bool drawn;
    };
    const Case cases[] = {
        {0, 0x405, 0x901, true, true},    // culling off: a back face is drawn
        {1, 0x405, 0x901, true, false},   // back faces culled, front CCW: clockwise is back
        {1, 0x405, 0x901, false, true},   // ... and counter-clockwise is front
        {1, 0x405, 0x900, true, true},    // front CW: clockwise is front
        {1, 0x404, 0x900, true, false},   // front faces culled
        {1, 0x404, 0x900, false, true},
        {1, 0x408, 0x900, true, true},    // front and back: nothing culled, as the modules do
        {1, 0x405, 0x123, true, true},    // unknown winding: nothing culled
    };
    const uint32_t at = 0x00400000;
    uint32_t* reg = nv2a_pb_exec_reg_mirror();
    for (const Case& c : cases) {
        surface(at, 5, 256, 64, 64);
        std::memset(gptr(at), 0, 256 * 64);
        reg[0x308 / 4] = c.enable;
        reg[0x39C / 4] = c.face;
        reg[0x3A0 / 4] = c.front;
        const uint32_t culled0 = gpu().raster_counters[kRasterCulled];
        const XfVertex a = vert(10, 10, 0, 1, 0xFFFFFFFF), b = vert(50, 10, 0, 1, 0xFFFFFFFF),
                       d = vert(10, 50, 0, 1, 0xFFFFFFFF);
        if (c.clockwise) {
            raster_xf_clipped(&a, &b, &d);
        } else {
            raster_xf_clipped(&a, &d, &b);
        }
        xf_queue_flush();
        const std::string what = "enable " + std::to_string(c.enable) + " face " + std::to_string(c.face) +
                                 " front " + std::to_string(c.front) + (c.clockwise ? " cw" : " ccw");
        EXPECT_EQ(ld32(at + 20 * 256 + 4 * 20), c.drawn ? 0xFFFFFFFFu : 0u) << what;
        EXPECT_EQ(gpu().raster_counters[kRasterCulled] - culled0, c.drawn ? 0u : 1u) << what;
    }
    // The flat-colour path of indexed triangles culls alike.
    reg[0x308 / 4] = 1;
    reg[0x39C / 4] = 0x405;
    reg[0x3A0 / 4] = 0x901;
    const float pos[3][3] = {{10, 10, 0}, {50, 10, 0}, {10, 50, 0}};
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t i = 0; i < 3; ++i) st32(0x00500000 + 12 * k + 4 * i, std::bit_cast<uint32_t>(pos[k][i]));
    }
    Nv2aState& g = gpu();
    g.attr[0] = {0x00500000, 2, 3, 12};
    std::memset(gptr(at), 0, 256 * 64);
    raster_indexed(0, 1, 2, 0xFF00FF00u);
    EXPECT_EQ(ld32(at + 20 * 256 + 4 * 20), 0u);
    raster_indexed(0, 2, 1, 0xFF00FF00u);
    EXPECT_EQ(ld32(at + 20 * 256 + 4 * 20), 0xFF00FF00u);
}

}  // namespace
