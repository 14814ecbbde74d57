// Processor identification, clock measurement and the performance-counter
// timer of the system layer.
#include "game/heap/cpu.h"

#include <atomic>

#include "game/core/stream/stream.h"
#include "game/heap/guarded_frame.h"
#include "game/heap/memory_services.h"
#include "kernel/hal/hal.h"

using namespace mirel;
using namespace heap;

namespace {

std::atomic<void (*)(uint32_t, uint32_t, uint32_t*)> g_cpuid{&xbox_Cpuid};
std::atomic<uint64_t (*)()> g_read_tsc{&xbox_ReadTimeStampCounter};

// Image data of the identification and the clock.
constexpr uint32_t kIdentifyScopes = 0x003187C0;
constexpr uint32_t kClockZero = 0x003110D8;       // double
constexpr uint32_t kTwoPow32 = 0x003110E0;        // double
constexpr uint32_t kAgreement = 0x003187E0;       // double
constexpr uint32_t kCounterScale = 0x003187E8;    // double
constexpr uint32_t kTickScale = 0x003187F0;       // double
constexpr uint32_t kAverageScale = 0x003187D8;    // double
constexpr uint32_t kClockHigh = 0x003187CC;       // float
constexpr uint32_t kClockLow = 0x003187D0;        // float
constexpr uint32_t kClockRound = 0x0030B1B4;      // float
constexpr uint32_t kTimeUnits = 0x0030A0D4;       // float
constexpr uint32_t kUnsignedFix = 0x00311244;     // float
constexpr uint32_t kNoFrequencyFormat = 0x003187F8;
constexpr uint32_t kRtlTruncToInt64 = 0x00192460;

constexpr uint32_t kMeasureFailed = 100;
constexpr uint32_t kWaitBefore = 50, kWaitMeasured = 1000;
constexpr unsigned kMinPasses = 3, kMaxPasses = 20;

struct Regs {
    uint32_t eax, ebx, ecx, edx;
};
Regs cpuid(uint32_t leaf) {
    uint32_t r[4] = {0, 0, 0, 0};
    g_cpuid.load()(leaf, 0, r);
    return {r[0], r[1], r[2], r[3]};
}
void store_regs(uint32_t at, const Regs& r) {
    st32(at, r.eax);
    st32(at + 4, r.ebx);
    st32(at + 8, r.ecx);
    st32(at + 12, r.edx);
}

uint32_t tsc_low() { return static_cast<uint32_t>(g_read_tsc.load()()); }

// The performance counter into the 64-bit local; answers the query's EAX.
uint32_t query(uint32_t which, uint32_t local) { return istdcall(which, local); }
int64_t counter(uint32_t local) {
    query(kXapiPerfCounter, local);
    return static_cast<int64_t>(ld64(local));
}

// The x87 top truncated toward zero into EDX:EAX by the run-time routine.
void trunc_to_edx_eax() { iccall(kRtlTruncToInt64); }

}  // namespace

namespace heap {
CpuInstructions set_cpu_instructions(CpuInstructions instructions) {
    CpuInstructions previous{g_cpuid.load(), g_read_tsc.load()};
    g_cpuid = instructions.cpuid ? instructions.cpuid : &xbox_Cpuid;
    g_read_tsc = instructions.read_tsc ? instructions.read_tsc : &xbox_ReadTimeStampCounter;
    return previous;
}
}  // namespace heap

// cdecl () -> EAX 1. Leaf 0 is read inside a guarded scope; the extended
// leaves are read as far as the highest extended leaf allows.
MIREL_FN(heap_cpu_identify, 0x00060A10) {
    guarded::open(kIdentifyScopes);
    guarded::set_try_level(0);
    const Regs l0 = cpuid(0);
    st32(kCpuVendor, l0.ebx);
    st32(kCpuVendor + 4, l0.edx);
    st32(kCpuVendor + 8, l0.ecx);
    guarded::set_try_level(guarded::kNoLevel);
    if (l0.eax == 0) return guarded::finish(1);
    const Regs l1 = cpuid(1);
    st32(kCpuSignature, l1.eax);
    st32(kCpuFeatures, l1.edx);
    const uint32_t m = cpuid(0x80000000u).eax;
    if (m <= 0x80000000u) return guarded::finish(1);
    if (m >= 0x80000006u) store_regs(kCpuLeaf6, cpuid(0x80000006u));
    if (m >= 0x80000005u) store_regs(kCpuLeaf5, cpuid(0x80000005u));
    if (m >= 0x80000004u) {
        for (uint32_t i = 0; i < 3; ++i) store_regs(kCpuBrand + 16 * i, cpuid(0x80000002u + i));
    }
    st32(kCpuExtFeatures, cpuid(0x80000001u).edx);
    guarded::finish(1);
}

MIREL_FN(heap_cpu_identify_filter, 0x00060B66) {
    g_cpu.eax = 1;
    ret();
}

MIREL_FN(heap_cpu_identify_handler, 0x00060B6C) {
    guarded::resume();
    guarded::finish(0xFFFFFFFFu);
}

// cdecl () -> EDX:EAX the processor clock: passes of a counter wait of 1000
// ticks timed with the time-stamp counter, until three passes agree (from
// the third pass on) or the twentieth; their mean is scaled and clamped.
// 100 when the frequency is not available or no time elapsed.
MIREL_FN(heap_measure_cpu_clock, 0x00060B90) {
    Frame f(16);
    const uint32_t local = f.local(8);
    const auto fail = [&] {
        f.leave();
        g_cpu.set_edx_eax(kMeasureFailed);
        ret();
    };
    if (query(kXapiPerfFrequency, local) == 0) return fail();
    const double frequency = static_cast<double>(static_cast<int64_t>(ld64(local)));
    const double zero = ldd(kClockZero), agreement = ldd(kAgreement);
    double older = zero, previous = zero, last = zero, sum = zero;
    for (unsigned pass = 1;; ++pass) {
        older = previous;
        previous = last;
        const int64_t t0 = counter(local);
        int64_t t1 = t0;
        while (t1 - t0 < kWaitBefore) t1 = counter(local);
        const uint32_t c0 = tsc_low();
        int64_t t2 = t1;
        while (t2 - t1 < kWaitMeasured) t2 = counter(local);
        const uint32_t c1 = tsc_low();
        fld(static_cast<double>(t2 - t1));
        fmul(ldd(kTickScale));
        fld(frequency);
        fmul(ldd(kCounterScale));
        fdivp();
        const double elapsed = fpop();
        if (elapsed == zero) return fail();
        fld(static_cast<double>(static_cast<int32_t>(c1 - c0)));
        if (static_cast<int32_t>(c1 - c0) < 0) fadd(ldd(kTwoPow32));
        fdiv(elapsed);
        last = fpop();
        fld(older);
        fadd(previous);
        fadd(last);
        sum = fpop();
        if (pass < kMinPasses) continue;
        if (pass >= kMaxPasses) break;
        const auto agrees = [&](double v) {
            fld(v);
            fmul(agreement);
            fsub(sum);
            const double d = fpop();
            return d <= agreement && -d <= agreement;
        };
        if (agrees(last) && agrees(previous) && agrees(older)) break;
    }
    fld(sum);
    fmul(ldd(kAverageScale));
    const double low = ldf(kClockLow), high = ldf(kClockHigh);
    if (st(0) < low) st(0) = low;
    else if (st(0) > high) st(0) = high;
    fadd(ldf(kClockRound));
    f.leave();
    trunc_to_edx_eax();
    ret();
}

// cdecl (): the scale is the time units over the counter frequency (1 when
// the frequency is not available, with a message).
MIREL_FN(heap_timer_init, 0x00060DF0) {
    Frame f(8);
    const uint32_t local = f.local(8);
    if (query(kXapiPerfFrequency, local) == 0) {
        iccall(cio::kRtlFprintf, kCrtStderr, kNoFrequencyFormat);
        st64(local, 1);
    }
    fild_m32(local);
    if (lds32(local) < 0) fadd(ldf(kUnsignedFix));
    fdivr(ldf(kTimeUnits));
    fstp_m32(kTimerScale);
    f.leave();
    ret();
}

// cdecl () -> EDX:EAX the counter times the scale, truncated.
MIREL_FN(heap_timer_now, 0x00060E40) {
    Frame f(8);
    const uint32_t local = f.local(8);
    query(kXapiPerfCounter, local);
    fild_m64(local);
    fmul(ldf(kTimerScale));
    f.leave();
    trunc_to_edx_eax();
    ret();
}

// cdecl () -> EDX:EAX the scale times the time units, truncated.
MIREL_FN(heap_timer_scale_product, 0x00060E60) {
    fld(ldf(kTimerScale));
    fmul(ldf(kTimeUnits));
    trunc_to_edx_eax();
    ret();
}
