// System time, performance counter and stalls, and their bridges.
//
// The performance counter is the host monotonic clock in nanoseconds (its
// frequency 1,000,000,000); it is not scaled to the console's processor
// clock. The system time (100-ns units since 1601-01-01) is anchored to the
// host's wall clock once and then advances with the monotonic clock, so
// later changes of the wall clock are not followed.
#include <time.h>

#include <mutex>

#include "kernel/core/bridges.h"
#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace {

constexpr uint64_t kFrequency = 1000000000ull;
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;

uint64_t host_system_time_100ns() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return kEpochDelta100ns + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

std::once_flag s_time_once;
uint64_t s_time_freq_counts = 1;
uint64_t s_time_anchor_100ns = 0;
uint64_t s_time_anchor_counts = 0;

void take_anchor() {
    const uint64_t freq = xbox_KeQueryPerformanceFrequency();
    s_time_freq_counts = freq ? freq : 1;
    s_time_anchor_100ns = host_system_time_100ns();
    s_time_anchor_counts = xbox_KeQueryPerformanceCounter();
}

}  // namespace

uint64_t xbox_KeQueryPerformanceCounter() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t xbox_KeQueryPerformanceFrequency() { return kFrequency; }

uint32_t xbox_kernel_tick_ms() {
    return static_cast<uint32_t>(xbox_KeQueryPerformanceCounter() / 1000000ull);
}

void xbox_KeQuerySystemTime(uint64_t* out) {
    std::call_once(s_time_once, take_anchor);
    const uint64_t freq = s_time_freq_counts;
    const uint64_t d = xbox_KeQueryPerformanceCounter() - s_time_anchor_counts;
    const uint64_t t = s_time_anchor_100ns + (d / freq) * 10000000ull + ((d % freq) * 10000000ull) / freq;
    if (out) *out = t;
}

void xbox_KeStallExecutionProcessor(uint32_t microseconds) {
    if (microseconds == 0) return;
    const uint64_t freq = xbox_KeQueryPerformanceFrequency();
    const uint64_t start = xbox_KeQueryPerformanceCounter();
    const uint64_t wait = static_cast<uint64_t>(microseconds) * freq / 1000000ull;
    while (xbox_KeQueryPerformanceCounter() - start < wait) {
    }
}

uint32_t xbox_KeSaveFloatingPointState(void*) { return STATUS_SUCCESS; }
uint32_t xbox_KeRestoreFloatingPointState(void*) { return STATUS_SUCCESS; }

// ---------------------------------------------------------------- bridges

void bridge_KeQueryPerformanceCounter() { g_cpu.set_edx_eax(xbox_KeQueryPerformanceCounter()); }

void bridge_KeQueryPerformanceFrequency() { g_cpu.set_edx_eax(xbox_KeQueryPerformanceFrequency()); }

void bridge_KeQuerySystemTime() {
    const uint32_t out = karg(1);
    uint64_t t = 0;
    xbox_KeQuerySystemTime(&t);
    if (out) st64(out, t);  // guest LARGE_INTEGER: low word first
    g_cpu.eax = 0;
}

void bridge_KeStallExecutionProcessor() {
    xbox_KeStallExecutionProcessor(karg(1));
    g_cpu.eax = 0;
}

void bridge_KeSaveFloatingPointState() {
    const uint32_t area = karg(1);
    g_cpu.eax = xbox_KeSaveFloatingPointState(area ? gptr(area) : nullptr);
}

void bridge_KeRestoreFloatingPointState() {
    const uint32_t area = karg(1);
    g_cpu.eax = xbox_KeRestoreFloatingPointState(area ? gptr(area) : nullptr);
}
