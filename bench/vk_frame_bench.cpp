// Frame time of the Vulkan renderer module on Mesa's CPU driver: a
// synthetic 640 x 480 scene (clear with depth, 3-D batches under several
// render states, combiner batches, 2-D overlay), presented by read-back into
// guest memory and flipped, once per iteration.
#include <benchmark/benchmark.h>
#include <glob.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/vulkan/vk_state.h"

namespace {

constexpr uint64_t kMapped = 0x4000000;

uint8_t* guest() {
    static uint8_t* base = [] {
        void* p = mmap(nullptr, 0x84000000ull, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }();
    return base;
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

struct Scene {
    std::vector<std::vector<BatchVertex>> meshes;
    std::vector<GpuDrawState> states;
    std::vector<BatchVertex> overlay;
    std::vector<ExtVertex> ext_verts;
    BatchExt ext = {};
};

// A grid of perspective triangles covering part of the screen.
std::vector<BatchVertex> mesh(int index, int cells) {
    std::vector<BatchVertex> v;
    const float x0 = float((index * 37) % 400), y0 = float((index * 53) % 300);
    const float step = 160.0f / float(cells);
    for (int j = 0; j < cells; j++) {
        for (int i = 0; i < cells; i++) {
            const float x = x0 + i * step, y = y0 + j * step;
            const float z = 1000.0f + float((i + j) * 100 + index * 10);
            const float rhw = 1.0f / (1.0f + float(i + j) * 0.05f);
            const uint32_t c = 0xFF000000u | uint32_t(index * 0x102030 + i * 0x40 + j * 0x4000);
            BatchVertex a = {x, y, z, rhw, c, 0, 0}, b = {x + step, y, z, rhw, c, 1, 0},
                        d = {x + step, y + step, z, rhw, c, 1, 1}, e = {x, y + step, z, rhw, c, 0, 1};
            v.insert(v.end(), {a, b, d, a, d, e});
        }
    }
    return v;
}

Scene make_scene() {
    Scene s;
    for (int i = 0; i < 120; i++) {
        s.meshes.push_back(mesh(i, 8));
        GpuDrawState st = {};
        st.color_mask = 0x01010101u;
        st.clip_max = 16777215.0f;
        st.zeta_addr = 0x300000;
        st.depth_test = 1;
        st.depth_write = 1;
        st.depth_func = 0x203;
        st.front_face = 0x901;
        st.cull_face = 0x405;
        st.cull_enable = i % 2;
        st.blend_enable = (i % 5) == 0;
        st.blend_src = 0x302;
        st.blend_dst = 0x303;
        st.blend_eq = 0x8006;
        st.alpha_test = (i % 7) == 0;
        st.alpha_func = 0x204;
        st.alpha_ref = 16;
        s.states.push_back(st);
    }
    for (int i = 0; i < 40; i++) {
        const float x = float(10 + (i % 10) * 60), y = float(400 + (i / 10) * 18);
        const uint32_t c = 0xC0FFFFFFu;
        BatchVertex a = {x, y, 0, 1, c, 0, 0}, b = {x + 50, y, 0, 1, c, 1, 0},
                    d = {x + 50, y + 16, 0, 1, c, 1, 1}, e = {x, y + 16, 0, 1, c, 0, 1};
        s.overlay.insert(s.overlay.end(), {a, b, d, a, d, e});
    }
    s.ext.rc.ctl = 2;
    s.ext.rc.cicw[0] = 0x01042205u;
    s.ext.rc.cocw[0] = 0x00000C00u;
    s.ext.rc.aicw[0] = 0x14200000u;
    s.ext.rc.aocw[0] = 0x000000C0u;
    s.ext.rc.cicw[1] = 0x0C200300u;
    s.ext.rc.cocw[1] = 0x00000C00u;
    s.ext.rc.f0[0] = 0xFF406080u;
    s.ext.rc.f1[0] = 0x80204060u;
    s.ext.rc.fin[0] = 0x130C0400u;
    s.ext.rc.fin[1] = 0x00001C00u;
    s.ext_verts.resize(s.meshes[0].size());
    for (ExtVertex& e : s.ext_verts) {
        e.spec[0] = e.spec[1] = e.spec[2] = 0.25f;
        e.fog = 0.5f;
    }
    s.ext.verts = s.ext_verts.data();
    return s;
}

void BM_VulkanFrame(benchmark::State& state) {
    if (!guest() || !use_lavapipe()) {
        state.SkipWithError("no guest memory or no lavapipe driver");
        return;
    }
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    if (qvk::be_init() != 1) {
        state.SkipWithError("the Vulkan module did not start");
        return;
    }
    const Scene scene = make_scene();
    const SurfaceDesc sd = {0x100000, 640, 480, 2560, 4, 1, 1, 0, 0};
    GpuDrawState clear_state = scene.states[0];
    GpuDrawState flat = {};
    flat.color_mask = 0x01010101u;
    flat.clip_max = 65535.0f;
    flat.blend_enable = 1;
    flat.blend_src = 0x302;
    flat.blend_dst = 0x303;
    flat.blend_eq = 0x8006;
    uint64_t draws = 0;
    auto frame = [&] {
        qvk::tm_clear(&sd, &clear_state, 0xF3, 0xFF203040u, 0xFFFFFF00u);
        for (size_t i = 0; i < scene.meshes.size(); i++) {
            const bool combiners = (i % 4) == 3;
            DrawBatch b = {scene.meshes[i].data(), uint32_t(scene.meshes[i].size()), nullptr,
                           &scene.states[i], combiners ? &scene.ext : nullptr};
            qvk::tm_draw(&sd, &b);
            draws++;
        }
        for (size_t i = 0; i < scene.overlay.size(); i += 6) {
            DrawBatch b = {scene.overlay.data() + i, 6, nullptr, &flat, nullptr};
            qvk::tm_draw(&sd, &b);
            draws++;
        }
        qvk::tm_present_sync();
        qvk::tm_flip();
    };
    // The first frame creates the pipelines (shader compilation): not timed.
    frame();
    draws = 0;
    const uint64_t flushes = qvk::s_n_flush;
    for (auto _ : state) frame();
    state.counters["draws_per_frame"] = benchmark::Counter(double(draws) / double(state.iterations()));
    state.counters["batches_per_frame"] =
        benchmark::Counter(double(qvk::s_n_flush - flushes) / double(state.iterations()));
    if (qvk::s_lost) state.SkipWithError("the device was lost");
    qvk::be_shutdown();
}
BENCHMARK(BM_VulkanFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Program services the module looks up by name.
extern "C" {
uint64_t xbox_GetMemoryOffset() { return reinterpret_cast<uintptr_t>(guest()); }
uint64_t xbox_GetMappedSize() { return kMapped; }
}

BENCHMARK_MAIN();
