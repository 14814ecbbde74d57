// Frame time of the OpenGL renderer module on Mesa's CPU renderer
// (llvmpipe, surfaceless EGL), on the synthetic 640 x 480 scene shared with
// the Vulkan and CPU-rasteriser frame benchmark (bench/frame_scene.h): a
// clear with depth, 120 perspective batches under several render states
// (every fourth through the register combiners), a 2-D overlay of 40 small
// batches, presented by read-back into guest memory and flipped, once per
// iteration.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "backends/opengl/gl_state.h"
#include "frame_scene.h"

namespace {

using frame_scene::Scene;

constexpr uint64_t kMapped = 0x4000000;

uint8_t* guest() {
    static uint8_t* base = [] {
        void* p = mmap(nullptr, 0x84000000ull, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }();
    return base;
}

// What the program's renderer host does before calling the module: an
// OpenGL 3.3 core context with a small pbuffer, current on this thread.
bool make_context() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    EGLDisplay dpy =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) return false;
    eglBindAPI(EGL_OPENGL_API);
    const EGLint cfg_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig cfg;
    EGLint n = 0;
    if (!eglChooseConfig(dpy, cfg_attrs, &cfg, 1, &n) || n < 1) return false;
    const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, ctx_attrs);
    const EGLint pb_attrs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface pb = eglCreatePbufferSurface(dpy, cfg, pb_attrs);
    return ctx != EGL_NO_CONTEXT && pb != EGL_NO_SURFACE && eglMakeCurrent(dpy, pb, pb, ctx);
}

void BM_OpenGLFrame(benchmark::State& state) {
    if (!guest() || !make_context()) {
        state.SkipWithError("no guest memory or no EGL context on llvmpipe");
        return;
    }
    const Scene scene = frame_scene::make_scene();
    const SurfaceDesc sd = frame_scene::kSurface;
    uint64_t draws = 0;
    auto frame = [&] {
        draws += frame_scene::draw_frame(scene, sd, qgl::be_clear, qgl::be_draw);
        qgl::be_present_sync();
        qgl::be_flip();
    };
    // The first frame sets the module up (shader compilation): not timed.
    frame();
    draws = 0;
    const uint64_t flushes = qgl::s_n_flush;
    for (auto _ : state) frame();
    state.counters["draws_per_frame"] = benchmark::Counter(double(draws) / double(state.iterations()));
    state.counters["batches_per_frame"] =
        benchmark::Counter(double(qgl::s_n_flush - flushes) / double(state.iterations()));
    // The share of the read-back picture that the scene covered (a check
    // that the frames were really drawn and written back).
    state.counters["covered"] = frame_scene::covered(guest() + sd.addr, sd);
}
BENCHMARK(BM_OpenGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Program services the module looks up by name.
extern "C" {
uint64_t xbox_GetMemoryOffset() { return reinterpret_cast<uintptr_t>(guest()); }
uint64_t xbox_GetMappedSize() { return kMapped; }
}

BENCHMARK_MAIN();
