// Named timer test: fw_timer_is_done on an owner whose list holds 32
// children, the timer last (a hit after 31 misses), beside a host loop that
// compares the same guest names with strcmp and tests the same timer in the
// same run. The child lookup (fw_child_find_by_name: the list search) and
// the clock's scaling stand at their guest addresses. Every answer is
// checked, so the timed work really happened.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/guest_memory.h"
#include "game/core/core.h"
#include "game/fw/named.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace fwnamed;

constexpr uint32_t kOwner = 0x00600000, kHolder = 0x00600100, kNode = 0x00600200, kList = 0x00601000,
                   kData = 0x00602000;
constexpr uint32_t kElems = 0x00610000, kNames = 0x00620000, kDescriptor = 0x00630000, kAsk = 0x00640000;
constexpr uint32_t kTimerClass = 0x00650000, kVtable = 0x00651000, kGetClass = 0x00652000;
constexpr int kChildren = 32;
constexpr int64_t kNow = 5000ll * 262144;

void find_child() {
    g_cpu.eax = thiscall(&core_array_find_by_name, ld32(g_cpu.ecx + kChildren), ld32(kNameMember), arg(1));
    ret(4);
}
void scale_time() {
    const uint32_t clock = g_cpu.ecx;
    const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(arg(2)) << 32) | arg(1));
    const float p = static_cast<float>(static_cast<uint32_t>(t >> 18)) * ldf(clock + kClockRate);
    g_cpu.set_edx_eax(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(p)) * 262144) +
                      ld64(clock + kClockOffset));
    ret(8);
}
void get_class() {
    g_cpu.eax = kTimerClass;
    ret();
}

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        mirel_manual_register(kFindChild, &find_child);
        mirel_manual_register(kScaleTime, &scale_time);
        mirel_manual_register(kGetClass, &get_class);
        st32(kNameMember, kDescriptor);
        st32(kDescriptor + 8, 8);
        st32(kVtable + 4 * core::kObjectGetClass, kGetClass);
        for (int i = 0; i < kChildren; ++i) {
            const uint32_t e = kElems + 0x80 * static_cast<uint32_t>(i);
            const uint32_t name = kNames + 0x20 * static_cast<uint32_t>(i);
            char text[32];
            std::snprintf(text, sizeof text, "named_timer_%02d", i);
            gstrcpy(name, text);
            st32(e, kVtable);
            st32(e + 4, 1);
            st32(e + 8, name);
            stf(e + kRate, 1.0f);
            st32(kData + 4 * static_cast<uint32_t>(i), e);
        }
        st32(kList + 8, kChildren);
        st32(kList + 12, kChildren);
        st32(kList + 16, kData);
        st32(kOwner + kChildren, kList);
        st32(kOwner + fwnamed::kHolder, kHolder);
        st32(kHolder + kHolderNode, kNode);
        st64(kNode + kNodeTime, static_cast<uint64_t>(kNow));
        gstrcpy(kAsk, "named_timer_31");
        // The last timer started 10 quanta ago with a duration of 20: not done.
        const uint32_t last = kElems + 0x80 * (kChildren - 1);
        st64(last + kBase, static_cast<uint64_t>(-(kNow - 10 * 262144)));
        st64(last + kDuration, 20 * 262144);
    }
};

bool guest_done() { return (thiscall(&fw_timer_is_done, kOwner, kAsk) & 0xFF) != 0; }

// The host's loop over the same guest names, then the same test.
bool host_done(const char* name) {
    const int32_t n = lds32(kList + 8);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = ld32(kData + 4 * static_cast<uint32_t>(i));
        const uint32_t s = ld32(e + 8);
        if (s == 0 || std::strcmp(gstr(s), name) != 0) continue;
        const float p = static_cast<float>(static_cast<uint32_t>(kNow >> 18)) * ldf(e + kRate);
        const int64_t elapsed = static_cast<int64_t>(std::trunc(p)) * 262144 + static_cast<int64_t>(ld64(e + kBase));
        return elapsed > static_cast<int64_t>(ld64(e + kDuration));
    }
    return true;
}

void BM_TimerIsDoneOn32Children(benchmark::State& state) {
    World w;
    int64_t right = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) right += !guest_done();
    const double guest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (right != state.iterations()) state.SkipWithError("fw_timer_is_done answered wrongly");
    const char* name = gstr(kAsk);
    int64_t host_right = 0;
    const auto host_start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i) {
        benchmark::DoNotOptimize(name);
        host_right += !host_done(name);
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    if (host_right != state.iterations()) state.SkipWithError("the host loop answered wrongly");
    const double n = static_cast<double>(state.iterations());
    if (guest > 0) state.counters["calls_per_s"] = n / guest;
    if (host > 0) state.counters["host_calls_per_s"] = n / host;
    if (host > 0) state.counters["ratio_to_host"] = guest / host;
}

BENCHMARK(BM_TimerIsDoneOn32Children);

}  // namespace

BENCHMARK_MAIN();
