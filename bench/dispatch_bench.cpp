// Cost of resolving an indirect guest call: the flat array (one range check
// and one load) against the binary search over the sorted table, and one full
// guest call through the indirect-call protocol.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

std::vector<uint32_t> targets() {
    std::vector<uint32_t> t;
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        t.push_back(g_mirel_table[(x >> 8) % g_mirel_table_count].addr);
    }
    return t;
}

void BM_LookupFlat(benchmark::State& state) {
    mirel_dispatch_init();
    auto t = targets();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mirel_lookup(t[i++ & 4095]));
    }
}
BENCHMARK(BM_LookupFlat);

void BM_LookupBinarySearch(benchmark::State& state) {
    auto t = targets();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mirel_lookup_search(t[i++ & 4095]));
    }
}
BENCHMARK(BM_LookupBinarySearch);

void BM_GuestIndirectCall(benchmark::State& state) {
    mirel_dispatch_init();
    // A small guest stack in a private mapping.
    void* mem = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    g_xbox_mem_offset = reinterpret_cast<uint64_t>(mem);
    g_cpu.esp = 0x00F00000;
    auto t = targets();
    size_t i = 0;
    for (auto _ : state) {
        mirel::icall(t[i++ & 4095]);
    }
    munmap(mem, 0x100000000ull);
}
BENCHMARK(BM_GuestIndirectCall);

}  // namespace

BENCHMARK_MAIN();
