// Named child lookup: an owner's list of 32 named children searched for the
// last child's name (a hit after 31 misses) and for a name that no child
// has, beside a host loop comparing the same guest strings with strcmp in
// the same run. Every answer is checked, so the timed work really happened.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/guest_memory.h"
#include "game/fw/fw.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kOwner = 0x00600000, kList = 0x00601000, kData = 0x00602000;
constexpr uint32_t kElems = 0x00610000, kNames = 0x00620000, kDescriptor = 0x00630000;
constexpr uint32_t kHit = 0x00640000, kMiss = 0x00640100;
constexpr uint32_t kNameOffset = 8;
constexpr int kChildren = 32;

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        st32(fw::kChildNameMember, kDescriptor);
        st32(kDescriptor + 8, kNameOffset);
        for (int i = 0; i < kChildren; ++i) {
            const uint32_t e = kElems + 0x20 * static_cast<uint32_t>(i);
            const uint32_t name = kNames + 0x20 * static_cast<uint32_t>(i);
            char text[32];
            std::snprintf(text, sizeof text, "named_child_%02d", i);
            gstrcpy(name, text);
            st32(e + 4, 1);
            st32(e + kNameOffset, name);
            st32(kData + 4 * static_cast<uint32_t>(i), e);
        }
        st32(kList + 4, 1);
        st32(kList + 8, kChildren);
        st32(kList + 12, kChildren);
        st32(kList + 16, kData);
        st32(kOwner + fw::kChildList, kList);
        gstrcpy(kHit, "named_child_31");
        gstrcpy(kMiss, "named_child_99");
    }
};

uint32_t lookup(uint32_t name) { return thiscall(&fw_child_find_by_name, kOwner, name); }

// The host's loop over the same guest strings.
uint32_t host_lookup(const char* name) {
    const uint32_t data = ld32(kList + 16);
    const int32_t n = lds32(kList + 8);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = ld32(data + 4 * static_cast<uint32_t>(i));
        const uint32_t s = ld32(e + kNameOffset);
        if (s != 0 && std::strcmp(gstr(s), name) == 0) return e;
    }
    return 0;
}

void run(benchmark::State& state, uint32_t name, uint32_t expect) {
    World w;
    int64_t right = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) right += lookup(name) == expect;
    const double guest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (right != state.iterations()) state.SkipWithError("a lookup answered wrongly");
    const char* host_name = gstr(name);
    int64_t host_right = 0;
    const auto host_start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i) {
        benchmark::DoNotOptimize(host_name);
        host_right += host_lookup(host_name) == expect;
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    if (host_right != state.iterations()) state.SkipWithError("the host loop answered wrongly");
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_lookup"] = guest * 1e9 / n;
    state.counters["host_ns_per_lookup"] = host * 1e9 / n;
    if (host > 0) state.counters["ratio_to_host"] = guest / host;
}

void BM_ChildLookupHitLast(benchmark::State& state) {
    run(state, kHit, kElems + 0x20 * (kChildren - 1));
}
void BM_ChildLookupMiss(benchmark::State& state) { run(state, kMiss, 0); }

BENCHMARK(BM_ChildLookupHitLast);
BENCHMARK(BM_ChildLookupMiss);

}  // namespace

BENCHMARK_MAIN();
