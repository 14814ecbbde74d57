// The CPU rasteriser's throughput on synthetic scenes, for 1, 2, 4, 8 and
// 16 participants: full-screen fills at 640 x 480, many small triangles, the
// cost of depth, blending, bilinear and DXT texturing and two- and
// four-stage combiners, and a typical frame against the 16.7 ms budget.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "nv2a/nv2a.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kSurface = 0x00400000;
constexpr uint32_t kTexAt = 0x00800000;
constexpr uint32_t kDxt = 0x00900000;

void guest_memory() {
    static bool done = false;
    if (done) return;
    done = true;
    void* p = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) std::abort();
    g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
    g_layout.ram_size = 0x4000000;
    g_layout.contig_view = gptr(0x80000000u);
    g_xbox_stack_base = 0x03000000;
    g_xbox_stack_size = 0x00100000;
    // A 256 x 256 ARGB texture and a 256 x 256 DXT1 texture of noise.
    uint32_t seed = 1;
    for (uint32_t i = 0; i < 256 * 256; ++i) {
        seed = seed * 1664525u + 1013904223u;
        st32(kTexAt + 4 * i, seed | 0xFF000000u);
    }
    for (uint32_t i = 0; i < 64 * 64 * 2; ++i) {
        seed = seed * 1664525u + 1013904223u;
        st32(kDxt + 4 * i, seed);
    }
}

enum Feature : unsigned {
    kDepth = 1,
    kBlend = 2,
    kBilinear = 4,
    kTexture = 8,
    kDxtTex = 16,
    kRc2 = 32,
    kRc4 = 64,
};

void setup_state(unsigned features) {
    guest_memory();
    Nv2aState& g = nv2a_state();
    std::memset(&g, 0, sizeof g);
    g.color_mask = 0x01010101;
    g.scale_x = g.scale_y = 1;
    g.color_offset = kSurface;
    g.color_pitch = 640 * 4;
    g.surface_format = 5 | 2 << 4;
    g.clip_h_raw = 640u << 16;
    g.clip_v_raw = 480u << 16;
    surface_apply_clip();
    g.zeta_offset = 0x1000;
    if (features & kDepth) {
        g.depth_enable = 1;
        g.depth_func = 0x207;
        g.depth_mask = 1;
    }
    if (features & kBlend) {
        g.blend_enable = 1;
        g.blend_src = 0x302;
        g.blend_dst = 0x303;
        g.blend_eq = 0x8006;
    }
    if (features & (kTexture | kDxtTex)) {
        Nv2aTexStage& t = g.tex[0];
        t.address = (features & kDxtTex) ? kDxt : kTexAt;
        t.width = t.height = 256;
        t.format = (features & kDxtTex) ? 12 : 18;
        t.pitch = (features & kDxtTex) ? 0 : 1024;
        t.address_u = t.address_v = 1;
        t.usable = 1;
    }
    if (features & kBilinear) {
        setenv("MIREL_TEX_BILINEAR", "1", 1);
    } else {
        unsetenv("MIREL_TEX_BILINEAR");
    }
    tex_filter_config_reset();
    if (features & (kRc2 | kRc4)) {
        const uint32_t n = (features & kRc4) ? 4 : 2;
        g.rc_control_written = 1;
        g.rc_control = n | 1 << 12;
        g.shader_stage_program = (features & (kTexture | kDxtTex)) ? 1 : 0;
        for (uint32_t k = 0; k < n; ++k) {
            // spare0 = spare0 x texture 0 + diffuse x constant k.
            g.rc_color_in[k] = (k ? 12u : 8u) << 24 | 0x20u << 16 | 4u << 8 | 1u;
            g.rc_color_out[k] = 12 << 8;
            g.rc_alpha_in[k] = 0x14u << 24 | 0x30u << 16;
            g.rc_alpha_out[k] = 12 << 4;
            g.rc_factor0[k] = 0x40102030u * (k + 1);
        }
    }
}

XfVertex vtx(float x, float y, float z, uint32_t argb, float s, float t) {
    XfVertex v{};
    v.v[0][0] = x;
    v.v[0][1] = y;
    v.v[0][2] = z;
    v.v[0][3] = 1;
    nv2a_rc_unpack(argb, v.v[1]);
    v.v[4][0] = s;
    v.v[4][1] = t;
    return v;
}

void fullscreen(float z, uint32_t argb) {
    const XfVertex a = vtx(0, 0, z, argb, 0, 0), b = vtx(640, 0, z, argb, 2.5f, 0),
                   c = vtx(640, 480, z, argb, 2.5f, 1.875f), d = vtx(0, 480, z, argb, 0, 1.875f);
    raster_xf_triangle(&a, &b, &c);
    raster_xf_triangle(&a, &c, &d);
}

// Fails the benchmark unless the timed iterations wrote at least
// `per_iteration` pixels each (the work really happened).
void check_written(benchmark::State& state, uint64_t before, uint64_t per_iteration) {
    const uint64_t written = raster_totals().written - before;
    state.counters["pixels/iteration"] = double(written) / double(state.iterations() ? state.iterations() : 1);
    if (written < per_iteration * state.iterations()) state.SkipWithError("the timed frames drew too few pixels");
}

void Fill(benchmark::State& state, unsigned features) {
    raster_pool_force(static_cast<int>(state.range(0)));
    setup_state(features);
    const uint64_t before = raster_totals().written;
    for (auto _ : state) {
        fullscreen(0.5f, 0x80FFC040);
        xf_queue_flush();
    }
    check_written(state, before, 640 * 480);
    state.counters["Mpixels/s"] =
        benchmark::Counter(640.0 * 480 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["participants"] = raster_pool_size();
}

void SmallTriangles(benchmark::State& state) {
    raster_pool_force(static_cast<int>(state.range(0)));
    setup_state(0);
    constexpr int kCount = 20000;
    const uint64_t before = raster_totals().written;
    for (auto _ : state) {
        uint32_t seed = 3;
        for (int i = 0; i < kCount; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float>(seed % 630), y = static_cast<float>((seed >> 12) % 470);
            const XfVertex a = vtx(x, y, 0, seed, 0, 0), b = vtx(x + 8, y + 1, 0, seed, 0, 0),
                           c = vtx(x + 2, y + 7, 0, seed, 0, 0);
            raster_xf_triangle(&a, &b, &c);
        }
        xf_queue_flush();
    }
    check_written(state, before, kCount);
    state.counters["triangles/s"] =
        benchmark::Counter(double(kCount) * state.iterations(), benchmark::Counter::kIsRate);
}

// A typical frame: clear, a textured depth-tested background, a blended
// full-screen layer and 3,000 small textured, blended triangles.
void TypicalFrame(benchmark::State& state) {
    raster_pool_force(static_cast<int>(state.range(0)));
    setup_state(kDepth | kTexture);
    Nv2aState& g = nv2a_state();
    g.color_clear = 0xFF203040;
    g.zstencil_clear = 0xFFFFFF00;
    for (auto _ : state) {
        const uint64_t before = raster_totals().written;
        clear_surface(0xF1);
        zbuf_clear();
        g.blend_enable = 0;
        g.depth_func = 0x203;
        fullscreen(0.9f, 0xFFFFFFFF);
        xf_queue_flush();
        g.blend_enable = 1;
        g.blend_src = 0x302;
        g.blend_dst = 0x303;
        fullscreen(0.5f, 0x60FFFFFF);
        xf_queue_flush();
        uint32_t seed = 5;
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float>(seed % 600), y = static_cast<float>((seed >> 12) % 440);
            const XfVertex a = vtx(x, y, 0.3f, 0xC0FFFFFF, 0, 0), b = vtx(x + 40, y + 4, 0.3f, 0xC0FFFFFF, 0.2f, 0),
                           c = vtx(x + 6, y + 36, 0.3f, 0xC0FFFFFF, 0, 0.2f);
            raster_xf_triangle(&a, &b, &c);
        }
        xf_queue_flush();
        // Both full-screen layers at least, every frame.
        if (raster_totals().written - before < 2 * 640 * 480) {
            state.SkipWithError("a timed frame drew too few pixels");
            break;
        }
    }
    state.counters["ms/frame"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_16.7ms"] = 16.7;
}

void Participants(benchmark::internal::Benchmark* b) {
    for (int n : {1, 2, 4, 8, 16}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(Fill, flat, 0u)->Apply(Participants);
BENCHMARK_CAPTURE(Fill, depth, unsigned{kDepth})->Apply(Participants);
BENCHMARK_CAPTURE(Fill, blend, unsigned{kBlend})->Apply(Participants);
BENCHMARK_CAPTURE(Fill, texture_nearest, unsigned{kTexture})->Apply(Participants);
BENCHMARK_CAPTURE(Fill, texture_bilinear, unsigned{kTexture | kBilinear})->Apply(Participants);
BENCHMARK_CAPTURE(Fill, texture_dxt1, unsigned{kDxtTex})->Apply(Participants);
BENCHMARK_CAPTURE(Fill, combiners_2, unsigned{kRc2 | kTexture})->Apply(Participants);
BENCHMARK_CAPTURE(Fill, combiners_4, unsigned{kRc4 | kTexture})->Apply(Participants);
BENCHMARK(SmallTriangles)->Apply(Participants);
BENCHMARK(TypicalFrame)->Apply(Participants);

BENCHMARK_MAIN();
