// Frame time of the Vulkan renderer module on Mesa's CPU driver (lavapipe)
// side by side with the CPU rasteriser, on the same synthetic 640 x 480
// scene (bench/frame_scene.h): the Vulkan frame is presented by read-back
// into guest memory and flipped, the CPU frame is drawn straight into
// another guest surface by the rasteriser's worker pool. After the runs a
// line gives both frame times together.
//
// The module finds the program's services by name in this executable (the
// guest memory offset and mapped size of the memory layout, the combiner
// colour unpacking), as in the program itself.
#include <benchmark/benchmark.h>
#include <glob.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/vulkan/vk_state.h"
#include "frame_scene.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
#include "nv2a/raster_internal.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

namespace {

using frame_scene::Scene;

constexpr uint32_t kCpuSurface = 0x00600000;  // the CPU rasteriser draws here

// Milliseconds per frame of the last run of each benchmark (0 = not run).
double g_vk_ms = 0, g_cpu_ms = 0;
int g_cpu_participants = 0;

// 4 GiB of guest address space, committed on first touch, known to the
// memory layout: 64 MiB of RAM and the contiguous window.
bool guest_memory() {
    static const bool ok = [] {
        void* p = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
        g_layout.base = static_cast<uint8_t*>(p);
        g_layout.ram_size = 0x4000000;
        g_layout.contig_view = gptr(0x80000000u);
        g_xbox_stack_base = 0x03000000;
        g_xbox_stack_size = 0x00100000;
        return true;
    }();
    return ok;
}

bool use_lavapipe() {
    glob_t g;
    bool found = false;
    if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
        setenv("VK_ICD_FILENAMES", g.gl_pathv[0], 1);
        setenv("VK_DRIVER_FILES", g.gl_pathv[0], 1);
        found = true;
    }
    globfree(&g);
    return found;
}

template <class Frame>
double timed_loop(benchmark::State& state, Frame frame) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) frame();
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    return state.iterations() ? d.count() / double(state.iterations()) : 0.0;
}

void BM_VulkanFrame(benchmark::State& state) {
    if (!guest_memory() || !use_lavapipe()) {
        state.SkipWithError("no guest memory or no lavapipe driver");
        return;
    }
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    if (qvk::be_init() != 1) {
        state.SkipWithError("the Vulkan module did not start");
        return;
    }
    const Scene scene = frame_scene::make_scene();
    const SurfaceDesc sd = frame_scene::kSurface;
    uint64_t draws = 0;
    auto frame = [&] {
        draws += frame_scene::draw_frame(scene, sd, qvk::tm_clear, qvk::tm_draw);
        qvk::tm_present_sync();
        qvk::tm_flip();
    };
    // The first frame creates the pipelines (shader compilation): not timed.
    frame();
    draws = 0;
    const uint64_t flushes = qvk::s_n_flush;
    g_vk_ms = timed_loop(state, frame);
    state.counters["draws_per_frame"] = benchmark::Counter(double(draws) / double(state.iterations()));
    state.counters["batches_per_frame"] =
        benchmark::Counter(double(qvk::s_n_flush - flushes) / double(state.iterations()));
    state.counters["covered"] = frame_scene::covered(gptr(sd.addr), sd);
    if (qvk::s_lost) state.SkipWithError("the device was lost");
    qvk::be_shutdown();
}
BENCHMARK(BM_VulkanFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- CPU rasteriser

// The rasteriser's surface for a module surface description (A8R8G8B8 or
// R5G6B5, 24-bit depth).
void cpu_surface(const SurfaceDesc* sd) {
    Nv2aState& g = nv2a_state();
    g.color_offset = sd->addr;
    g.color_pitch = sd->pitch;
    g.surface_format = (sd->bpp == 2 ? 1u : 5u) | 2u << 4;
    g.clip_h_raw = sd->width << 16 | sd->clip_x;
    g.clip_v_raw = sd->height << 16 | sd->clip_y;
    surface_apply_clip();
}

// The render state block back in the GPU state the rasteriser reads (the
// inverse of what the draw path hands to a back end).
void cpu_state(const GpuDrawState* s) {
    Nv2aState& g = nv2a_state();
    g.blend_enable = s->blend_enable;
    g.blend_src = s->blend_src;
    g.blend_dst = s->blend_dst;
    g.blend_eq = s->blend_eq;
    g.blend_color = s->blend_color;
    g.alpha_enable = s->alpha_test;
    g.alpha_33c = s->alpha_func;
    g.alpha_340 = s->alpha_ref;
    g.depth_enable = s->depth_test;
    g.depth_func = s->depth_func;
    g.depth_mask = s->depth_write;
    g.color_mask = s->color_mask;
    g.zeta_offset = s->zeta_addr;
}

void cpu_clear(const SurfaceDesc* sd, const GpuDrawState* s, uint32_t flags, uint32_t argb, uint32_t zs) {
    cpu_surface(sd);
    cpu_state(s);
    Nv2aState& g = nv2a_state();
    g.color_clear = argb;
    g.zstencil_clear = zs;
    clear_surface(flags);
    if (flags & 0x03) zbuf_clear();
}

void cpu_draw(const SurfaceDesc* sd, const DrawBatch* b) {
    cpu_surface(sd);
    cpu_state(b->state);
    Nv2aState& g = nv2a_state();
    g.rc_control_written = b->ext ? 1 : 0;
    if (b->ext) {
        const CombinerBlock& rc = b->ext->rc;
        std::memcpy(g.rc_color_in, rc.cicw, sizeof rc.cicw);
        std::memcpy(g.rc_alpha_in, rc.aicw, sizeof rc.aicw);
        std::memcpy(g.rc_color_out, rc.cocw, sizeof rc.cocw);
        std::memcpy(g.rc_alpha_out, rc.aocw, sizeof rc.aocw);
        std::memcpy(g.rc_factor0, rc.f0, sizeof rc.f0);
        std::memcpy(g.rc_factor1, rc.f1, sizeof rc.f1);
        g.rc_final0 = rc.fin[0];
        g.rc_final1 = rc.fin[1];
        g.rc_specfog0 = rc.fc[0];
        g.rc_specfog1 = rc.fc[1];
        g.rc_control = rc.ctl;
        g.shader_stage_program = rc.prog;
    }
    for (uint32_t i = 0; i + 2 < b->count; i += 3) {
        XfVertex v[3] = {};
        for (uint32_t k = 0; k < 3; k++) {
            const BatchVertex& s = b->verts[i + k];
            v[k].v[kXfPos][0] = s.x;
            v[k].v[kXfPos][1] = s.y;
            v[k].v[kXfPos][2] = s.z;
            v[k].v[kXfPos][3] = s.rhw != 0.0f ? 1.0f / s.rhw : 1.0f;
            nv2a_rc_unpack(s.color, v[k].v[kXfDiffuse]);
            v[k].v[kXfTex0][0] = s.u;
            v[k].v[kXfTex0][1] = s.v;
            if (b->ext) {
                const ExtVertex& e = b->ext->verts[i + k];
                std::memcpy(v[k].v[kXfSpecular], e.spec, sizeof e.spec);
                v[k].v[kXfFog][0] = e.fog;
            }
        }
        raster_xf_triangle(&v[0], &v[1], &v[2]);
    }
    // The draw path runs the queued jobs at the end of every draw.
    xf_queue_flush();
}

void BM_CpuRasterFrame(benchmark::State& state) {
    if (!guest_memory()) {
        state.SkipWithError("no guest memory");
        return;
    }
    nv2a_backend_register(nullptr);
    std::memset(&nv2a_state(), 0, sizeof(Nv2aState));
    Nv2aState& g = nv2a_state();
    g.scale_x = g.scale_y = 1.0f;
    const Scene scene = frame_scene::make_scene();
    SurfaceDesc sd = frame_scene::kSurface;
    sd.addr = kCpuSurface;
    uint64_t draws = 0;
    auto frame = [&] { draws += frame_scene::draw_frame(scene, sd, cpu_clear, cpu_draw); };
    // The first frame starts the worker pool: not timed.
    frame();
    draws = 0;
    g_cpu_ms = timed_loop(state, frame);
    g_cpu_participants = raster_pool_size();
    state.counters["draws_per_frame"] = benchmark::Counter(double(draws) / double(state.iterations()));
    state.counters["participants"] = g_cpu_participants;
    state.counters["covered"] = frame_scene::covered(gptr(sd.addr), sd);
}
BENCHMARK(BM_CpuRasterFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_vk_ms > 0 || g_cpu_ms > 0) {
        std::printf("Same scene, 640 x 480, ms per frame: Vulkan module on lavapipe %.3f | "
                    "CPU rasteriser (%d participants) %.3f\n",
                    g_vk_ms, g_cpu_participants, g_cpu_ms);
    }
    return 0;
}
