// Hooks on translated code at the game's own addresses.
//
// - The Direct3D push-buffer kick waits at the kick gate, so the game never
//   runs more than one kick ahead of the GPU thread.
// - The CRI middleware's server routine runs only when its lock is free; a
//   caller that would block returns at once instead.
// - The Direct3D fence event is set when the emulated GPU is idle.
// - The game's object culling is widened in x for wide screens.
// - A movie file the game opens may play on the host's video player.
#include "game/port/hooks.h"

#include <strings.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/diag/frame_ring.h"
#include "host/window.h"
#include "kernel/files/files.h"
#include "kernel/threads/critsec.h"
#include "kernel/threads/sync.h"
#include "nv2a/nv2a.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/win32/win32.h"

namespace {

std::atomic<float> s_cull_recip{0.0f};  // 0 until computed
int s_cri_trace = -1;
int s_kick_gate = -1;
int s_cri_idle_gate = -1;
thread_local double t_cri_prev_ms = 0.0;

// Fence watch state.
uint32_t s_sem_known = 0;
uint32_t s_put_seen = 0;
uint32_t s_idle_polls = 0;

int cached(int* cache, bool (*read)(const char*), const char* name) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    if (v < 0) {
        v = read(name);
        __atomic_store_n(cache, v, __ATOMIC_RELAXED);
    }
    return v;
}

uint64_t mapped() { return xbox_GetMappedSize(); }

// The device record D at the pointer global, 0 when the global cannot be
// read.
uint32_t device_pointer() {
    if (uint64_t{kD3dDevicePtrVa} + 4 > mapped()) return 0;
    return ld32(kD3dDevicePtrVa);
}

// The fence watch runs until the hooks are shut down, which happens before
// guest memory is released.
std::atomic<int> s_fence_stop{0};
HANDLE s_fence_thread = nullptr;

DWORD fence_watch_thread(void*) {
    uint32_t ms = 1;
    while (!s_fence_stop.load(std::memory_order_acquire)) {
        Sleep(ms);
        if (s_fence_stop.load(std::memory_order_acquire)) break;
        ms = fence_watch_poll();
    }
    return 0;
}

}  // namespace

// A movie file the game opens plays on the host's video player instead
// (with MIREL_FMV_HOST).
void qsg_movie_open_hook(const char* host_path) {
    const size_t n = std::strlen(host_path);
    if (n >= 5 && strcasecmp(host_path + n - 4, ".wmv") == 0 && !xbox_VideoIsPlaying()) xbox_VideoPlayFile(host_path);
}

void qsg_hooks_crash_report() {}

void qsg_port_init() {
    mirel_icall_report_set_lock(kCriReportLockVa, "CRI");
    if (env_set("MIREL_FMV_HOST")) xbox_file_set_open_observer(qsg_movie_open_hook);
    qsg_d3d_fence_init();
}

// ---------------------------------------------------------------- fence glue

void on_software_method(uint32_t p) {
    if (p != 5) return;
    const uint32_t d = device_pointer();
    if (d > 0xFFFF && uint64_t{d} + 8192 < mapped()) xbox_KeSetGuestEvent(d + kD3dDeviceFenceEvent);
}

void qsg_d3d_fence_init() {
    nv2a_pb_set_software_method_hook(on_software_method);
    if (s_fence_thread) return;
    s_fence_stop.store(0, std::memory_order_release);
    s_fence_thread = CreateThread(nullptr, 0, fence_watch_thread, nullptr, 0, nullptr);
}

void qsg_port_shutdown() {
    xbox_file_set_open_observer(nullptr);
    mirel_icall_report_set_lock(0, nullptr);
    if (!s_fence_thread) return;
    s_fence_stop.store(1, std::memory_order_release);
    WaitForSingleObject(s_fence_thread, 1000);
    CloseHandle(s_fence_thread);
    s_fence_thread = nullptr;
}

uint32_t fence_watch_poll() {
    uint32_t d = device_pointer();
    if (d >= 0x10000 && uint64_t{d} + 64 < mapped()) {
        const uint32_t sem = ld32(d + kD3dDeviceSemaphore);
        if (sem != 0 && sem != s_sem_known) {
            s_sem_known = sem;
            nv2a_pb_set_semaphore_target(sem);
            std::fprintf(stderr, "[D3D] semaforo da GPU em 0x%08X (device 0x%08X)\n", sem, d);
        }
    }
    if (!s_sem_known) return 1;

    volatile uint32_t* put = xbox_Nv2aRegPtr(0x800040);
    volatile uint32_t* get = xbox_Nv2aRegPtr(0x800044);
    if (put && get && *put == *get && *put == s_put_seen) {
        ++s_idle_polls;
    } else {
        s_idle_polls = 0;
        s_put_seen = put ? *put : 0;
    }

    if (s_idle_polls >= 2 && d >= 0x10000 && uint64_t{d} + 0x2000 < mapped() &&
        ld32(d + kD3dDeviceFenceSignal) == 0) {
        d = device_pointer();
        s_idle_polls = 0;
        if (d >= 0x10000 && uint64_t{d} + 0x2000 < mapped()) xbox_KeSetGuestEvent(d + kD3dDeviceFenceEvent);
    }
    return 50;
}

// ---------------------------------------------------------------- culling

float qsg_cull_x_scale() {
    const float cached_recip = s_cull_recip.load(std::memory_order_relaxed);
    if (cached_recip != 0.0f) return cached_recip;

    float wide = 1.0f;
    if (const char* aspect = env_text("QSG_ASPECT")) {
        float w = 0, h = 0;
        if (std::sscanf(aspect, "%f:%f", &w, &h) == 2 && w > 0 && h > 0) {
            const float r = (w / h) / 1.3333334f;
            if (r >= 0.99f && r <= 3.0f) wide = r < 1.01f ? 1.0f : r;
        }
    }
    float scale = 1.0f;
    const char* renderer = env_text("QSG_RENDERER");
    const bool cpu = env_on("QSG_SW_RENDER") ||
                     (renderer && (std::strcmp(renderer, "cpu") == 0 || std::strcmp(renderer, "sw") == 0));
    if (!cpu && wide > 1.0f) scale = wide * 1.05f;
    if (const char* v = env_text("QSG_CULL_SCALE")) {
        char* end = nullptr;
        const float s = std::strtof(v, &end);
        if (end != v && s >= 1.0f && s <= 8.0f) scale = s;
    }
    if (scale != 1.0f) {
        std::fprintf(stderr, "[WS] descarte de objetos do jogo alargado x%.3f em x (sub_000BC050)\n", scale);
    }
    const float recip = 1.0f / scale;
    s_cull_recip.store(recip, std::memory_order_relaxed);
    return recip;
}

void qsg_cull_widen_hook() {
    const float k = qsg_cull_x_scale();
    if (k == 1.0f) return;
    const uint32_t box = g_cpu.ecx;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t a = box + 16 * i;
        stf(a, ldf(a) * k);
    }
}

// ---------------------------------------------------------------- CRI

void qsg_cri_vblank_trace_hook() {
    if (!cached(&s_cri_trace, env_on, "QSG_CRI_TRACE")) return;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double now = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    if (t_cri_prev_ms != 0.0 && now - t_cri_prev_ms > 60.0) {
        std::fprintf(stderr, "[CRI] espera de vblank: %.0f ms desde a anterior (ret guest 0x%08X, flip %llu)\n",
                     now - t_cri_prev_ms, ld32(g_cpu.esp), static_cast<unsigned long long>(qsg_frame_count()));
    }
    t_cri_prev_ms = now;
}

void qsg_cri_idle_gate_wrap(void (*body)()) {
    if (!cached(&s_cri_idle_gate, env_on_unless_zero, "QSG_CRI_IDLE_GATE")) {
        body();
        return;
    }
    void* lock = gptr(kCriLockVa);
    if (xbox_RtlTryEnterCriticalSectionHost(lock)) {
        body();
        xbox_RtlLeaveCriticalSection(lock);
        return;
    }
    // Return to the caller as the routine's own return would.
    g_cpu.eax = 0;
    g_cpu.esp += 4;
}

// ---------------------------------------------------------------- kick gate

void qsg_kick_gate_wrap(void (*body)()) {
    if (!cached(&s_kick_gate, env_on_unless_zero, "QSG_KICK_GATE")) {
        body();
        return;
    }
    xbox_Nv2aKickGate();
    body();
    xbox_Nv2aKickDone();
}
