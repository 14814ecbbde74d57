// On-screen performance display.
#include "host/diag/osd.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/diag/frame_ring.h"
#include "runtime/crash.h"
#include "runtime/env.h"

namespace {

std::atomic<int> s_visible{0};
std::atomic<int> s_fps10{0};
std::atomic<int> s_cpu{0};
std::atomic<int> s_gpu{-1};

// Sampler state (hot-key thread only).
uint32_t s_last_tick = 0;
uint64_t s_last_frames = 0;
double s_last_busy = 0.0, s_last_total = 0.0;

float s_aspect = 0.0f;

constexpr int kMaxVerts = 4096;
BatchVertex s_verts[kMaxVerts];
GpuDrawState s_state;

struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph s_font[19] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

const Glyph* glyph(char c) {
    for (const Glyph& g : s_font) {
        if (g.c == c) return &g;
    }
    return nullptr;
}

// Appends two triangles; false (nothing added) when they do not fit.
bool quad(int* n, float l, float t, float r, float b, uint32_t color) {
    if (*n + 6 > kMaxVerts) return false;
    const float xy[6][2] = {{l, t}, {r, t}, {r, b}, {l, t}, {r, b}, {l, b}};
    for (const auto& p : xy) {
        BatchVertex& v = s_verts[(*n)++];
        v.x = p[0];
        v.y = p[1];
        v.z = 0.0f;
        v.rhw = 1.0f;
        v.color = color;
        v.u = 0.0f;
        v.v = 0.0f;
    }
    return true;
}

}  // namespace

namespace osd {

int fps10() { return s_fps10.load(); }
int cpu_percent() { return s_cpu.load(); }
int gpu_percent() { return s_gpu.load(); }

void set_values(int fps10, int cpu, int gpu) {
    s_fps10.store(fps10);
    s_cpu.store(cpu);
    s_gpu.store(gpu);
}

float aspect_factor(const char* value) {
    float w = 0, h = 0;
    if (!value || std::sscanf(value, "%f:%f", &w, &h) != 2 || !(w > 0) || !(h > 0)) return 1.0f;
    const float f = (w / h) / (4.0f / 3.0f);
    return f >= 1.01f && f <= 3.0f ? f : 1.0f;
}

void sample_with(uint32_t tick, uint64_t frames, int ok, double busy, double total, int gpu) {
    if (!s_visible.load()) {
        s_last_tick = 0;
        return;
    }
    if (s_last_tick != 0 && tick - s_last_tick < 500) return;
    if (s_last_tick != 0) {
        const double secs = static_cast<double>(tick - s_last_tick) / 1000.0;
        if (secs > 0) {
            s_fps10.store(static_cast<int>(static_cast<double>(frames - s_last_frames) * 10.0 / secs + 0.5));
        }
        if (ok && total > s_last_total) {
            s_cpu.store(static_cast<int>((busy - s_last_busy) * 100.0 / (total - s_last_total) + 0.5));
        } else {
            s_cpu.store(-1);
        }
        s_gpu.store(gpu);
    }
    s_last_tick = tick ? tick : 1;
    s_last_frames = frames;
    s_last_busy = busy;
    s_last_total = total;
}

}  // namespace osd

void qsg_osd_init() {
    s_visible.store(env_on("QSG_OSD") ? 1 : 0);
    s_gpu.store(-1);
}

void qsg_osd_toggle() {
    const int now_on = s_visible.fetch_xor(1) ^ 1;
    std::fprintf(stderr, "[OSD] mostrador de desempenho %s\n", now_on ? "ligado" : "desligado");
}

int qsg_osd_visible() { return s_visible.load(); }

void qsg_osd_sample() {
    if (!s_visible.load()) {
        s_last_tick = 0;
        return;
    }
    const uint32_t tick = SDL_GetTicks();
    if (s_last_tick != 0 && tick - s_last_tick < 500) return;
    double busy = 0, total = 0;
    const int ok = qsg_os_cpu_times(&busy, &total);
    // The GPU load is read only when a previous sample exists (it may be slow).
    const int gpu = s_last_tick != 0 ? qsg_os_gpu_percent() : s_gpu.load();
    osd::sample_with(tick, qsg_frame_count(), ok, busy, total, gpu);
}

int qsg_osd_batch(const SurfaceDesc* surface, const GpuDrawState* state, DrawBatch* batch) {
    if (!s_visible.load() || !surface || !batch) return 0;
    const float sx = static_cast<float>(surface->aa_x ? surface->aa_x : 1);
    const float sy = static_cast<float>(surface->aa_y ? surface->aa_y : 1);
    if (s_aspect == 0.0f) s_aspect = osd::aspect_factor(env_text("QSG_ASPECT"));
    const float w = s_aspect;

    char lines[3][32];
    const int fps = s_fps10.load();
    std::snprintf(lines[0], sizeof lines[0], "FPS %d", (fps + 5) / 10);
    const int cpu = s_cpu.load();
    if (cpu < 0) {
        std::snprintf(lines[1], sizeof lines[1], "CPU --");
    } else {
        std::snprintf(lines[1], sizeof lines[1], "CPU %d%%", cpu > 100 ? 100 : cpu);
    }
    const int gpu = s_gpu.load();
    if (gpu < 0) {
        std::snprintf(lines[2], sizeof lines[2], "GPU --");
    } else {
        std::snprintf(lines[2], sizeof lines[2], "GPU %d%%", gpu > 100 ? 100 : gpu);
    }
    size_t longest = 0;
    for (const auto& l : lines) longest = std::strlen(l) > longest ? std::strlen(l) : longest;

    const float x0 = 14.0f * sx - 320.0f * sx * (w - 1.0f);
    const float y0 = 12.0f * sy;
    int n = 0;
    quad(&n, x0 - 4.0f * sx, y0 - 4.0f * sy, x0 + (12.0f * static_cast<float>(longest) + 2.0f) * sx,
         y0 + 58.0f * sy, 0xB0000000u);
    for (int k = 0; k < 3; ++k) {
        const uint32_t color = k == 0 ? 0xFFFFD23Fu : 0xFFFFFFFFu;
        const float y = y0 + 20.0f * sy * static_cast<float>(k);
        float x = x0;
        for (const char* c = lines[k]; *c; ++c, x += 12.0f * sx) {
            const Glyph* g = glyph(*c);
            if (!g) continue;
            for (int row = 0; row < 7; ++row) {
                const uint8_t bits = g->rows[row];
                int col = 0;
                while (col < 5) {
                    if (!(bits & (0x10 >> col))) {
                        ++col;
                        continue;
                    }
                    const int a = col;
                    while (col + 1 < 5 && (bits & (0x10 >> (col + 1)))) ++col;
                    const int b = col;
                    ++col;
                    const float top = y + 2.0f * sy * static_cast<float>(row);
                    quad(&n, x + 2.0f * sx * static_cast<float>(a), top,
                         x + 2.0f * sx * static_cast<float>(b + 1), top + 2.0f * sy, color);
                }
            }
        }
    }

    if (state) {
        s_state = *state;
    } else {
        std::memset(&s_state, 0, sizeof s_state);
    }
    s_state.blend_enable = 1;
    s_state.blend_src = 0x302;
    s_state.blend_dst = 0x303;
    s_state.blend_eq = 0x8006;
    s_state.alpha_test = 0;
    s_state.depth_test = 0;
    s_state.depth_write = 0;
    s_state.cull_enable = 0;
    s_state.stencil_test = 0;
    s_state.poly_offset_enable = 0;
    s_state.color_mask = 0x01010101u;
    std::memset(batch, 0, sizeof *batch);
    batch->verts = s_verts;
    batch->count = static_cast<uint32_t>(n);
    batch->state = &s_state;
    return n != 0 ? 1 : 0;
}
