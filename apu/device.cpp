// The audio processor device: creation and teardown, the register file with
// its few side-effect registers, routing of window accesses, and the
// translation of the APU's guest physical addresses.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "apu/apu.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/traps.h"

using namespace apu;

MCPXAPUState* g_apu_mixer_device = nullptr;
uint8_t* g_apu_ram_ptr = nullptr;
volatile LONG g_apu_irq_line = 0;
int g_dbg_voice_monitor = -1;
ApuIrqStats apu_irq_stats;

namespace {

constexpr uint64_t kContigVa = 0x80000000u;
constexpr uint64_t kContigSize = 0x4000000u;
constexpr uint32_t k64Mb = 0x4000000u;

bool trace_on() {
    static int cached = -1;
    int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v < 0) {
        v = env_on("MIREL_APU_TRACE");
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v != 0;
}

uint64_t ram_end() { return g_xbox_map_size ? g_xbox_map_size : g_xbox_total_ram; }

enum PhysClass { kNamed, kWin, kImg, kHiwin, kRam, kWrap };
const char* const kClassNames[] = {"named", "win", "img", "hiwin", "ram", "wrap"};

struct PhysResult {
    uint32_t guest;
    uint64_t region_end;  // exclusive end of the region the guest address lies in
    PhysClass cls;
};

PhysResult translate(uint32_t physical) {
    const uint32_t p = physical & 0x0FFFFFFFu;
    const uint64_t ram = ram_end();
    const uint32_t alias = xbox_PhysRamAlias();
    if (alias != 0 && p >= alias && uint64_t{p} <= uint64_t{alias} + 0x3FFFFFFu) {
        return {p - alias, ram, kNamed};
    }
    if (p >= k64Mb) {
        if (p < ram) return {p, ram, kRam};
        return {p & 0x3FFFFFFu, ram, kWrap};
    }
    if (xbox_PhysRamNamedAt(p)) return {p, ram, kNamed};
    const uint8_t* map = xbox_ContiguousPageMap();
    if (map && map[p >> 12]) {
        return {static_cast<uint32_t>(kContigVa + p), kContigVa + kContigSize, kWin};
    }
    if (g_xbox_image_hi != 0 && p >= g_xbox_image_lo && p < g_xbox_image_hi) {
        return {p, ram, kImg};
    }
    if (p < xbox_ContiguousAllocatedBytes()) {
        return {static_cast<uint32_t>(kContigVa + p), kContigVa + kContigSize, kHiwin};
    }
    return {p, ram, kRam};
}

uint8_t* ram_base() {
    return g_apu_ram_ptr ? g_apu_ram_ptr : reinterpret_cast<uint8_t*>(g_xbox_mem_offset);
}

// The once-only reports: one flag per distinct key (string literals).
constexpr int kReportSlots = 64;
std::atomic<const char*> s_report_keys[kReportSlots];

}  // namespace

// ---------------------------------------------------------------- helpers

void apu_report_once(const char* key, const char* format, ...) {
    for (auto& slot : s_report_keys) {
        const char* k = slot.load(std::memory_order_acquire);
        if (k == key) return;
        if (k == nullptr) {
            const char* expected = nullptr;
            if (slot.compare_exchange_strong(expected, key)) break;
            if (expected == key) return;
        }
    }
    // (A full table still reports: better a repeated line than a lost one.)
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

uint8_t* mcpx_apu_phys(uint32_t physical) { return ram_base() + translate(physical).guest; }

const char* mcpx_apu_phys_class(uint32_t physical) { return kClassNames[translate(physical).cls]; }

uint8_t* apu_guest_span(uint32_t physical, uint64_t* available) {
    const PhysResult r = translate(physical);
    *available = r.region_end > r.guest ? r.region_end - r.guest : 0;
    return ram_base() + r.guest;
}

uint8_t* apu_guest_range(uint32_t physical, uint32_t length, const char* what) {
    const PhysResult r = translate(physical);
    if (uint64_t{r.guest} + length > r.region_end) {
        apu_report_once(what,
                        "[APU] %s at physical 0x%08X (+%u bytes) leaves guest memory; ignored\n",
                        what, physical, length);
        return nullptr;
    }
    return ram_base() + r.guest;
}

// ---------------------------------------------------------------- register file

void mcpx_apu_update_interrupt(MCPXAPUState* d) {
    const uint32_t enable = apu_reg(d, INTENABLE);
    const uint32_t status = apu_reg(d, INTSTAT);
    if ((enable & 1) && (enable & status & ~1u)) {
        apu_reg_or(d, INTSTAT, 1);
        InterlockedExchange(&g_apu_irq_line, 1);
    } else {
        apu_reg_and(d, INTSTAT, ~1u);
        InterlockedExchange(&g_apu_irq_line, 0);
    }
}

uint64_t mcpx_apu_read(MCPXAPUState* d, uint32_t offset, unsigned size) {
    if (!d || offset >= kRegCount) return 0;
    const uint64_t v = offset == SAMPLECOUNT ? d->sample_counter.load(std::memory_order_relaxed)
                                             : apu_reg(d, offset);
    if (trace_on()) {
        std::fprintf(stderr, "[APU] read  [0x%05llX] size=%u -> 0x%08llX\n",
                     static_cast<unsigned long long>(offset), size,
                     static_cast<unsigned long long>(v));
    }
    return v;
}

void mcpx_apu_write(MCPXAPUState* d, uint32_t offset, uint64_t value64, unsigned size) {
    if (!d || offset >= kRegCount) return;
    if (trace_on()) {
        std::fprintf(stderr, "[APU] write [0x%05llX] size=%u <- 0x%08llX\n",
                     static_cast<unsigned long long>(offset), size,
                     static_cast<unsigned long long>(value64));
    }
    const uint32_t value = static_cast<uint32_t>(value64);
    switch (offset) {
        case INTSTAT:
            apu_reg_and(d, INTSTAT, ~value);
            mcpx_apu_update_interrupt(d);
            WakeAllConditionVariable(&d->wake);
            break;
        case FECTL:
        case SECTL: {
            apu_reg_set(d, offset, value);
            const uint32_t sectl = apu_reg(d, SECTL);
            const uint32_t fectl = apu_reg(d, FECTL);
            if ((sectl & 0x18) != 0 && (fectl & 0xE0) != 0x80 &&
                d->paused.exchange(false)) {
                std::fprintf(stderr, "[APU] started by the title (SECTL=%08X FECTL=%08X)\n", sectl,
                             fectl);
            }
            WakeAllConditionVariable(&d->wake);
            break;
        }
        case FEPOKEDATA:
            if (uint8_t* p = apu_guest_range(apu_reg(d, FEPOKEADDR), 4, "poke data")) {
                __atomic_store_n(reinterpret_cast<uint32_t*>(p), value, __ATOMIC_RELAXED);
            }
            apu_reg_set(d, offset, value);
            break;
        case SAMPLECOUNT:
            apu_reg_set(d, offset, value);
            d->sample_counter.store(value, std::memory_order_relaxed);
            break;
        default: apu_reg_set(d, offset, value); break;
    }
}

uint64_t mcpx_apu_mmio_read(MCPXAPUState* d, uint32_t offset, unsigned size) {
    if (!d) return 0;
    if (offset >= kMethodLo && offset < kMethodHi) return mcpx_apu_vp_read(offset - kMethodLo);
    if (offset < kRegCount) return mcpx_apu_read(d, offset, size);
    return 0;
}

void mcpx_apu_mmio_write(MCPXAPUState* d, uint32_t offset, uint64_t value, unsigned size) {
    if (!d) return;
    if (offset >= kMethodLo && offset < kMethodHi) {
        mcpx_apu_vp_write(d, offset - kMethodLo, static_cast<uint32_t>(value));
    } else if (offset < kRegCount) {
        mcpx_apu_write(d, offset, value, size);
    } else if (offset == kGpReset) {
        mcpx_apu_dsp_gprst_write(static_cast<uint32_t>(value));
    }
}

void mcpx_apu_dispatch_mmio(MCPXAPUState* d, uint32_t offset, uint64_t value, unsigned size,
                            int is_write) {
    if (is_write) mcpx_apu_mmio_write(d, offset, value, size);
}

// ---------------------------------------------------------------- lifecycle

MCPXAPUState* mcpx_apu_init_standalone(void* guest_memory_base) {
    // The AC97 write trap completes channel resets with or without the APU.
    xbox_MmioSetAc97Handler(xbox_Ac97PosixFault);

    auto* d = new (std::nothrow) MCPXAPUState{};
    if (!d) {
        std::fputs("[APU] Failed to allocate MCPXAPUState\n", stderr);
        return nullptr;
    }
    d->ram = static_cast<uint8_t*>(guest_memory_base);
    g_apu_ram_ptr = d->ram;
    g_apu_mixer_device = d;
    InterlockedExchange(&g_apu_irq_line, 0);
    apu_irq_stats.fe_traps = 0;
    apu_irq_stats.frames_run = 0;
    apu_irq_stats.held_passes = 0;
    apu_host_stats_clear();
    apu_irq_summary_clear();

    g_dbg_voice_monitor = -1;
    if (const char* solo = env_text("MIREL_APU_SOLO"); solo && solo[0]) {
        g_dbg_voice_monitor = std::atoi(solo);
        std::fprintf(stderr, "[APU] solo: only voice %d is mixed\n", g_dbg_voice_monitor);
    }

    d->exiting = false;
    d->interrupt_dirty = false;
    d->paused = true;
    d->parked = false;
    d->pace_low = 1024;
    d->pace_high = 3072;

    InitializeCriticalSection(&d->lock);
    EnterCriticalSection(&d->lock);
    InitializeConditionVariable(&d->wake);
    InitializeConditionVariable(&d->idle);

    mcpx_apu_vp_init(d);
    mcpx_apu_dsp_init(d);
    apu_mixer_init();
    mcpx_apu_monitor_init(d);
    d->per_frame_pacing = env_on_unless_zero("MIREL_APU_PACE_FRAMES");

    // The audio frame thread parks at once; creation returns when it has.
    if (apu_start_frame_thread(d)) {
        d->paused = true;
        WakeAllConditionVariable(&d->wake);
        while (!d->parked) SleepConditionVariableCS(&d->idle, &d->lock, INFINITE);
    } else {
        std::fputs("[APU] could not start the audio frame thread; the APU stays silent\n", stderr);
    }
    LeaveCriticalSection(&d->lock);

    // Register accesses reach the device from here on.
    xbox_MmioSetApuHandler(apu_hook_handle_mmio_posix);

    std::fputs("[APU] MCPX APU initialized (standalone)\n", stderr);
    std::fprintf(stderr, "[APU]   RAM pointer: %p\n", guest_memory_base);
    std::fputs("[APU]   MMIO base: 0xFE800000 (512KB)\n", stderr);
    std::fprintf(stderr, "[APU]   VP: %d max voices, %d samples/frame\n", kVoices, kFrameSamples);
    return d;
}

void mcpx_apu_shutdown(MCPXAPUState* d) {
    if (!d) return;
    std::fputs("[APU] Shutting down MCPX APU...\n", stderr);
    EnterCriticalSection(&d->lock);
    d->paused = true;
    d->exiting = true;
    WakeAllConditionVariable(&d->wake);
    LeaveCriticalSection(&d->lock);
    if (d->frame_thread) {
        WaitForSingleObject(d->frame_thread, INFINITE);
        CloseHandle(d->frame_thread);
        d->frame_thread = nullptr;
    }
    if (g_apu_mixer_device == d) g_apu_mixer_device = nullptr;
    // The trap must not reach a freed device.
    if (g_apu_state == d) g_apu_state = nullptr;
    mcpx_apu_dsp_finalize(d);
    apu_wav_close();
    if (xa2_is_active()) xa2_shutdown();
    DeleteConditionVariable(&d->wake);
    DeleteConditionVariable(&d->idle);
    DeleteCriticalSection(&d->lock);
    delete d;
    std::fputs("[APU] Shutdown complete\n", stderr);
}
