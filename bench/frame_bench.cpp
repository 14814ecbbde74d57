// Frame time of the three renderers on the shared scene (frame_scene.h) at
// 640 x 480 and 1280 x 960: the CPU rasteriser (1, 2, 4, 8, 15 and 16
// participants, for its scaling), the OpenGL module on Mesa's llvmpipe and
// the Vulkan module on Mesa's lavapipe.
//
// The modules are the built libraries, loaded as the program loads them;
// they find the program's services (guest memory, texture decoding, colour
// unpacking) by name in this executable. One EGL context is made current
// once for the whole run, each module is started once.
//
// Before timing, one frame of each renderer is drawn and the three
// pictures are compared with the tolerance of the module tests (pixels
// within half a pixel of a triangle edge are skipped, the others may differ
// by one step per channel); the differing pixel counts are printed, with
// the first-frame time of each module (shader and pipeline creation).
// Every timed frame clears to its own colour and is checked afterwards: an
// uncovered pixel must hold this frame's clear colour and a covered one
// must not, and the CPU rasteriser must count as many written pixels as
// in its first frame, else the run fails. At the end, a paired table gives the frame
// times of rounds in which the renderers take turns frame by frame, and
// their ratios, so that the machine's load weighs on all of them alike.
//
//   frame_bench [benchmark options] [--rounds=N]   (paired rounds, default 20)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <epoxy/egl.h>
#include <glob.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

bool g_failed = false;

// 4 GiB of guest address space, committed on first touch, known to the
// memory layout: 64 MiB of RAM and the contiguous window.
bool guest_memory() {
    static const bool ok = [] {
        void* p = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) return false;
        g_xbox_mem_offset = reinterpret_cast<uint64_t>(p);
        g_layout.base = static_cast<uint8_t*>(p);
        g_layout.ram_size = 0x4000000;
        g_layout.contig_view = gptr(0x80000000u);
        g_xbox_stack_base = 0x03F00000;
        g_xbox_stack_size = 0x00100000;
        frame_scene::write_textures(gptr(0));
        return true;
    }();
    return ok;
}

// ---------------------------------------------------------------- CPU rasteriser

void cpu_surface(const SurfaceDesc* sd) {
    Nv2aState& g = nv2a_state();
    g.color_offset = sd->addr;
    g.color_pitch = sd->pitch;
    g.surface_format = (sd->bpp == 2 ? 1u : 5u) | 2u << 4;
    g.clip_h_raw = sd->width << 16 | sd->clip_x;
    g.clip_v_raw = sd->height << 16 | sd->clip_y;
    surface_apply_clip();
}

// The render-state block back in the GPU state and register mirror that
// the rasteriser reads (the inverse of what the draw path hands a module).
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
    uint32_t* reg = nv2a_pb_exec_reg_mirror();
    reg[0x308 / 4] = s->cull_enable;
    reg[0x39C / 4] = s->cull_face;
    reg[0x3A0 / 4] = s->front_face;
}

void cpu_texture(Nv2aTexStage& t, const BackendTextureDesc* d) {
    t = {};
    if (!d) return;
    t.address = d->offset;
    t.width = d->width;
    t.height = d->height;
    t.pitch = d->pitch;
    t.format = d->format;
    t.address_u = d->addr_u;
    t.address_v = d->addr_v;
    t.levels = d->levels;
    t.filter = d->filter;
    t.palette = d->palette;
    t.usable = 1;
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
    cpu_texture(g.tex[0], b->ext ? &b->ext->tex[0] : b->tex);
    float sw = 1, sh = 1;
    if (b->tex && tex_format_normalised(b->tex->format)) {
        sw = float(b->tex->width);
        sh = float(b->tex->height);
    }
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
        for (int s = 1; s < 4; ++s) cpu_texture(g.tex[s], b->ext->stage_on[s] ? &b->ext->tex[s] : nullptr);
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
            v[k].v[kXfTex0][0] = s.u / sw;
            v[k].v[kXfTex0][1] = s.v / sh;
            if (b->ext) {
                const ExtVertex& e = b->ext->verts[i + k];
                std::memcpy(v[k].v[kXfTex0], e.tex, sizeof e.tex);
                std::memcpy(v[k].v[kXfSpecular], e.spec, sizeof e.spec);
                v[k].v[kXfFog][0] = e.fog;
            }
        }
        raster_xf_triangle(&v[0], &v[1], &v[2]);
    }
    // The draw path closes every draw; the queue runs when full or at the
    // frame's end.
    xf_queue_close_draw();
}

void cpu_present() { xf_queue_flush(); }

void cpu_nothing() {}

// ---------------------------------------------------------------- modules

bool make_egl_context() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) return false;
    eglBindAPI(EGL_OPENGL_API);
    const EGLint cfg_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig cfg;
    EGLint n = 0;
    if (!eglChooseConfig(dpy, cfg_attrs, &cfg, 1, &n) || n < 1) return false;
    const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, ctx_attrs);
    const EGLint pb_attrs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface pb = eglCreatePbufferSurface(dpy, cfg, pb_attrs);
    return ctx != EGL_NO_CONTEXT && pb != EGL_NO_SURFACE && eglMakeCurrent(dpy, pb, pb, ctx);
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

const ModuleRecord* load_module(const char* name) {
    const std::string path = std::string(QSG_MODULE_DIR) + "/libqsg_" + name + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "frame_bench: %s\n", dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<QsgModuleEntry>(dlsym(h, "qsg_gl_module"));
    const ModuleRecord* m = entry ? entry() : nullptr;
    if (!m || m->abi != QSG_MODULE_ABI || (m->init && m->init() != 1)) return nullptr;
    return m;
}

// ---------------------------------------------------------------- renderers

enum Which { kCpu, kGl, kVk, kRenderers };
const char* const kNames[kRenderers] = {"CPU", "OpenGL", "Vulkan"};
// Where each renderer's picture lands (the modules by read-back).
constexpr uint32_t kSurfaceAt[kRenderers] = {0x00100000, 0x00600000, 0x00B00000};

struct Renderer {
    decltype(ModuleRecord::clear) clear = nullptr;
    decltype(ModuleRecord::draw) draw = nullptr;
    void (*present_sync)() = nullptr;
    void (*flip)() = nullptr;
    double first_frame_ms = 0;
};
Renderer g_r[kRenderers];

bool renderers_ready() {
    static const bool ok = [] {
        if (!guest_memory()) return false;
        nv2a_backend_register(nullptr);
        std::memset(&nv2a_state(), 0, sizeof(Nv2aState));
        nv2a_state().scale_x = nv2a_state().scale_y = 1.0f;
        g_r[kCpu] = {cpu_clear, cpu_draw, cpu_present, cpu_nothing, 0};
        if (make_egl_context()) {
            if (const ModuleRecord* m = load_module("gl")) g_r[kGl] = {m->clear, m->draw, m->present_sync, m->flip, 0};
        }
        setenv("QSG_VK_ALLOW_SW", "1", 1);
        setenv("QSG_VK_PRESENT", "readback", 1);
        if (use_lavapipe()) {
            if (const ModuleRecord* m = load_module("vk")) g_r[kVk] = {m->clear, m->draw, m->present_sync, m->flip, 0};
        }
        return true;
    }();
    return ok;
}

SurfaceDesc surface_of(Which w, const Scene& s) { return frame_scene::surface(kSurfaceAt[w], s.width, s.height); }

void frame(Which w, const Scene& s, uint64_t number) {
    const Renderer& r = g_r[w];
    frame_scene::draw_frame(s, surface_of(w, s), frame_scene::clear_argb(number), r.clear, r.draw);
    r.present_sync();
    r.flip();
}

// The frame `number` of renderer w is in its surface: the uncovered corner
// holds the frame's clear colour and the first overlay quad does not.
bool frame_drawn(Which w, const Scene& s, uint64_t number) {
    const SurfaceDesc sd = surface_of(w, s);
    const uint32_t argb = frame_scene::clear_argb(number);
    const uint32_t corner = ld32(sd.addr + (sd.height - 1) * sd.pitch + 4 * (sd.width - 1));
    const uint32_t quad = ld32(sd.addr + uint32_t(408 * s.width / 640) * sd.pitch + 4 * (35 * s.width / 640));
    return corner == argb && quad != argb;
}

// ---------------------------------------------------------------- picture comparison

// Pixels whose centre lies within half a pixel of an edge of a drawn
// triangle: the rasterisation rules of the renderers may decide them
// differently.
std::vector<uint8_t> edge_mask(const Scene& s) {
    std::vector<uint8_t> m(size_t(s.width) * s.height, 0);
    for (const frame_scene::Draw& d : s.draws) {
        if (d.culled) continue;
        for (size_t i = 0; i + 2 < d.verts.size(); i += 3) {
            for (int e = 0; e < 3; ++e) {
                const BatchVertex& a = d.verts[i + e];
                const BatchVertex& b = d.verts[i + (e + 1) % 3];
                const float ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
                const int x0 = std::max(0, int(std::floor(std::min(a.x, b.x))) - 1);
                const int x1 = std::min(int(s.width) - 1, int(std::ceil(std::max(a.x, b.x))) + 1);
                const int y0 = std::max(0, int(std::floor(std::min(a.y, b.y))) - 1);
                const int y1 = std::min(int(s.height) - 1, int(std::ceil(std::max(a.y, b.y))) + 1);
                for (int y = y0; y <= y1; ++y) {
                    for (int x = x0; x <= x1; ++x) {
                        const float px = float(x) + 0.5f - a.x, py = float(y) + 0.5f - a.y;
                        float t = len2 > 0 ? (px * ex + py * ey) / len2 : 0;
                        t = std::clamp(t, 0.0f, 1.0f);
                        const float dx = px - t * ex, dy = py - t * ey;
                        if (dx * dx + dy * dy < 0.25f) m[size_t(y) * s.width + x] = 1;
                    }
                }
            }
        }
    }
    return m;
}

// Pixels of two 32-bit pictures that differ by more than one step in any
// channel, edges skipped.
uint64_t differing(uint32_t a, uint32_t b, const Scene& s, const std::vector<uint8_t>& edges) {
    uint64_t n = 0;
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            if (edges[size_t(y) * s.width + x]) continue;
            const uint32_t p = ld32(a + y * s.width * 4 + 4 * x), q = ld32(b + y * s.width * 4 + 4 * x);
            for (int c = 0; c < 32; c += 8) {
                const int d = int((p >> c) & 0xFF) - int((q >> c) & 0xFF);
                if (d > 1 || d < -1) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

const Scene& scene(uint32_t width) {
    static const Scene small = frame_scene::make_scene(640, 480);
    static const Scene large = frame_scene::make_scene(1280, 960);
    return width == 640 ? small : large;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One frame of each renderer at each size; the first frame of each module
// is timed (it creates the shaders and pipelines).
void compare_pictures() {
    for (uint32_t width : {640u, 1280u}) {
        const Scene& s = scene(width);
        bool ok[kRenderers] = {};
        for (int w = 0; w < kRenderers; ++w) {
            if (!g_r[w].clear) continue;
            const auto t0 = Clock::now();
            frame(Which(w), s, 0);
            if (width == 640) g_r[w].first_frame_ms = ms_since(t0);
            ok[w] = frame_drawn(Which(w), s, 0);
            if (!ok[w]) {
                std::fprintf(stderr, "frame_bench: the %s picture was not drawn\n", kNames[w]);
                g_failed = true;
            }
        }
        const std::vector<uint8_t> edges = edge_mask(s);
        const uint64_t skipped = uint64_t(std::count(edges.begin(), edges.end(), 1));
        std::printf("Pictures at %ux%u (%llu triangles; %llu of %u pixels near edges not compared), "
                    "pixels differing by more than one step:",
                    s.width, s.height, static_cast<unsigned long long>(s.triangles),
                    static_cast<unsigned long long>(skipped), s.width * s.height);
        for (int a = 0; a < kRenderers; ++a) {
            for (int b = a + 1; b < kRenderers; ++b) {
                if (!ok[a] || !ok[b]) continue;
                std::printf(" %s-%s %llu", kNames[a], kNames[b],
                            static_cast<unsigned long long>(differing(kSurfaceAt[a], kSurfaceAt[b], s, edges)));
            }
        }
        std::printf("\n");
    }
    std::printf("First frame (set-up included), 640x480: OpenGL %.1f ms, Vulkan %.1f ms, CPU %.1f ms\n",
                g_r[kGl].first_frame_ms, g_r[kVk].first_frame_ms, g_r[kCpu].first_frame_ms);
}

// ---------------------------------------------------------------- benchmarks

uint64_t g_frame_number = 1;

void BM_Frame(benchmark::State& state, Which w, uint32_t width, int participants) {
    if (!renderers_ready() || !g_r[w].clear) {
        state.SkipWithError("renderer not available");
        return;
    }
    if (w == kCpu) raster_pool_force(participants);
    const Scene& s = scene(width);
    // Warm-up, not timed; the CPU rasteriser's pixel count of a frame.
    uint64_t written0 = raster_totals().written;
    frame(w, s, g_frame_number++);
    const uint64_t per_frame = raster_totals().written - written0;
    written0 = raster_totals().written;
    for (auto _ : state) {
        const uint64_t n = g_frame_number++;
        const uint64_t before = raster_totals().written;
        frame(w, s, n);
        if (!frame_drawn(w, s, n) || (w == kCpu && raster_totals().written - before != per_frame)) {
            g_failed = true;
            state.SkipWithError("a timed frame was not drawn whole");
            break;
        }
    }
    if (w == kCpu) {
        state.counters["participants"] = raster_pool_size();
        state.counters["pixels_per_frame"] =
            double(raster_totals().written - written0) / double(std::max<int64_t>(1, state.iterations()));
    }
    state.counters["triangles"] = double(s.triangles);
}

// ---------------------------------------------------------------- paired table

// Rounds in which every renderer (the CPU rasteriser with 1, 8 and 15
// participants) draws one frame in turn.
void paired_table(int rounds) {
    struct Col {
        const char* name;
        Which w;
        int participants;  // CPU only
        double total[2];
    };
    std::vector<Col> cols = {{"OpenGL", kGl, 0, {}}, {"Vulkan", kVk, 0, {}}, {"CPU 15", kCpu, 15, {}},
                             {"CPU 8", kCpu, 8, {}},  {"CPU 1", kCpu, 1, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (int si = 0; si < 2; ++si) {
            const Scene& s = scene(si ? 1280 : 640);
            for (Col& c : cols) {
                if (!g_r[c.w].clear) continue;
                if (c.w == kCpu) raster_pool_force(c.participants);
                const uint64_t n = g_frame_number++;
                const auto t0 = Clock::now();
                frame(c.w, s, n);
                c.total[si] += ms_since(t0);
                if (!frame_drawn(c.w, s, n)) {
                    std::fprintf(stderr, "frame_bench: a paired %s frame was not drawn\n", c.name);
                    g_failed = true;
                }
            }
        }
    }
    std::printf("\nPaired frame times, %d rounds taking turns (ms per frame; ratios to OpenGL):\n", rounds);
    for (int si = 0; si < 2; ++si) {
        const double gl = cols[0].total[si] / rounds;
        std::printf("  %s:", si ? "1280x960" : "640x480 ");
        for (const Col& c : cols) {
            const double ms = c.total[si] / rounds;
            std::printf("  %s %.2f (%.2fx)", c.name, ms, gl > 0 ? ms / gl : 0.0);
        }
        std::printf("\n");
        const double t1 = cols[4].total[si], t8 = cols[3].total[si], t15 = cols[2].total[si];
        std::printf("    CPU scaling efficiency: 8 participants %.2f, 15 participants %.2f\n",
                    t8 > 0 ? t1 / (8 * t8) : 0.0, t15 > 0 ? t1 / (15 * t15) : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!renderers_ready()) {
        std::fprintf(stderr, "frame_bench: no guest memory\n");
        return 1;
    }
    for (int w = kGl; w < kRenderers; ++w) {
        if (!g_r[w].clear) std::fprintf(stderr, "frame_bench: the %s module did not start\n", kNames[w]);
    }
    compare_pictures();
    for (uint32_t width : {640u, 1280u}) {
        const std::string size = "/" + std::to_string(width);
        auto add = [](const std::string& name, Which w, uint32_t wide, int n) {
            benchmark::RegisterBenchmark(name.c_str(), BM_Frame, w, wide, n)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("OpenGL" + size, kGl, width, 0);
        add("Vulkan" + size, kVk, width, 0);
        for (int n : {16, 15, 8, 4, 2, 1}) add("CPU" + size + "/" + std::to_string(n), kCpu, width, n);
    }
    benchmark::RunSpecifiedBenchmarks();
    if (rounds > 0) paired_table(rounds);
    benchmark::Shutdown();
    if (g_failed) {
        std::fprintf(stderr, "frame_bench: FAILED (a frame was not drawn)\n");
        return 1;
    }
    return 0;
}
