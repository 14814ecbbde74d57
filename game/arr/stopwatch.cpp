// The stopwatch's tick arithmetic and its conversions to and from seconds.
#include "game/arr/stopwatch.h"

#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kStart = 8, kAccumulated = 16, kInitial = 24, kPaused = 32;
constexpr uint32_t kTicksPerSecond = 1000000000u;

int64_t ticks_at(uint32_t a) { return static_cast<int64_t>(ld64(a)); }
void set_ticks(uint32_t a, int64_t v) { st64(a, static_cast<uint64_t>(v)); }
uint64_t edx_eax() { return static_cast<uint64_t>(g_cpu.edx) << 32 | g_cpu.eax; }

int64_t clock_now(uint32_t self) {
    vcall(self, arr::kStopwatchClock);
    return static_cast<int64_t>(edx_eax());
}

bool paused(uint32_t self) { return ld8(self + kPaused) != 0; }

// Ticks on the x87 stack as seconds: quotient and remainder of a signed
// division by 10^9 (toward zero), the remainder scaled by the image's
// factor and added to the quotient.
void seconds_of_slot(uint32_t slot) {
    const uint32_t self = g_cpu.ecx;
    vcall(self, slot);
    const uint64_t t = edx_eax();
    const uint32_t ebx = g_cpu.ebx;
    stdcall(&rtl_int64_divrem, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32), kTicksPerSecond, 0u);
    const int64_t q = static_cast<int64_t>(edx_eax());
    const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(g_cpu.ebx) << 32 | g_cpu.ecx);
    g_cpu.ebx = ebx;
    fld(static_cast<double>(r));
    fmul(ldd(arr::kTicksToSeconds));
    fld(static_cast<double>(q));
    faddp();
}

}  // namespace

MIREL_FN(arr_stopwatch_seconds_slot22, 0x00070120) {
    seconds_of_slot(22);
    ret();
}

MIREL_FN(arr_stopwatch_elapsed, 0x00070160) {
    const uint32_t self = g_cpu.ecx;
    int64_t t = ticks_at(self + kAccumulated);
    if (!paused(self)) t += clock_now(self) - ticks_at(self + kStart);
    g_cpu.set_edx_eax(static_cast<uint64_t>(t));
    ret();
}

MIREL_FN(arr_stopwatch_seconds_slot24, 0x000701A0) {
    seconds_of_slot(24);
    ret();
}

MIREL_FN(arr_stopwatch_resume, 0x000701E0) {
    const uint32_t self = g_cpu.ecx;
    if (paused(self)) {
        st8(self + kPaused, 0);
        set_ticks(self + kStart, clock_now(self));
    }
    ret();
}

MIREL_FN(arr_stopwatch_pause, 0x00070200) {
    const uint32_t self = g_cpu.ecx;
    if (!paused(self)) {
        const int64_t now = clock_now(self);
        set_ticks(self + kAccumulated, ticks_at(self + kAccumulated) + (now - ticks_at(self + kStart)));
        st8(self + kPaused, 1);
    }
    ret();
}

MIREL_FN(arr_stopwatch_reset, 0x00070230) {
    const uint32_t self = g_cpu.ecx;
    set_ticks(self + kAccumulated, ticks_at(self + kInitial));
    if (!paused(self)) set_ticks(self + kStart, clock_now(self));
    ret();
}

MIREL_FN(arr_stopwatch_reset_paused, 0x00070260) {
    const uint32_t self = g_cpu.ecx;
    set_ticks(self + kAccumulated, ticks_at(self + kInitial));
    st8(self + kPaused, 1);
    ret();
}

MIREL_FN(arr_stopwatch_reset_running, 0x00070280) {
    const uint32_t self = g_cpu.ecx;
    set_ticks(self + kAccumulated, ticks_at(self + kInitial));
    st8(self + kPaused, 0);
    set_ticks(self + kStart, clock_now(self));
    ret();
}

MIREL_FN(arr_stopwatch_set_initial, 0x000702B0) {
    st32(g_cpu.ecx + kInitial, arg(1));
    st32(g_cpu.ecx + kInitial + 4, arg(2));
    ret(8);
}

// Scaled and truncated toward zero by the run-time library's conversion;
// EAX is what slot 30 leaves.
MIREL_FN(arr_stopwatch_set_seconds, 0x000702D0) {
    const uint32_t self = g_cpu.ecx;
    fld_m64(argp(1));
    fmul(ldd(arr::kSecondsToTicks));
    call(&rtl_trunc_double_to_int64);
    vcall(self, arr::kStopwatchSetTicks, g_cpu.eax, g_cpu.edx);
    ret(8);
}

MIREL_FN(arr_stopwatch_initial, 0x00070300) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kInitial));
    ret();
}

MIREL_FN(arr_stopwatch_seconds_slot33, 0x00070310) {
    seconds_of_slot(33);
    ret();
}
