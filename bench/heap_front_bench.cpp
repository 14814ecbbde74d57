// Operator new and delete pairs per second through the heap front end: the
// context chooses the operator-new sub-heap, delete searches eight registered
// heaps for the owner, which is found last (list B first, then list A from
// its last entry down to entry 0). Host malloc/free pairs of the same size
// run in the same binary as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/guest_memory.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kHeaps = 0x00600000;      // heap n at kHeaps + 0x40 n
constexpr uint32_t kHeapVt = 0x00610000;
constexpr uint32_t kCtx = 0x00620000, kCtxVt = 0x00621000;
constexpr uint32_t kListA = 0x00630000, kListB = 0x00631000;
constexpr uint32_t kFn = 0x00640000;         // stand-ins
constexpr uint32_t kRegion = 0x01000000;     // heap n's region: 1 MiB at kRegion + 1 MiB n
constexpr uint32_t kRegionSize = 0x00100000;
constexpr uint32_t kBlockSize = 48;
constexpr int kHeapCount = 8;
constexpr uint32_t kOperatorNewId = 2;

// A fixed-size block heap: slot 52 pops a block from its free stack, slot
// 64 pushes it back, slot 83 tests the region, slot 31 says it is open.
std::vector<uint32_t> g_free[kHeapCount];
uint64_t g_frees_received = 0;

int heap_index(uint32_t heap) { return static_cast<int>((heap - kHeaps) / 0x40); }
uint32_t region_of(int n) { return kRegion + kRegionSize * static_cast<uint32_t>(n); }

void heap_open() {
    g_cpu.set_al(1);
    ret();
}
void heap_alloc() {
    std::vector<uint32_t>& free = g_free[heap_index(g_cpu.ecx)];
    if (free.empty()) {
        g_cpu.eax = 0;
    } else {
        g_cpu.eax = free.back();
        free.pop_back();
    }
    ret(4);
}
void heap_free() {
    g_free[heap_index(g_cpu.ecx)].push_back(arg(1));
    ++g_frees_received;
    ret(4);
}
void heap_contains() {
    const uint32_t block = arg(1), start = region_of(heap_index(g_cpu.ecx));
    g_cpu.set_al(block - start < kRegionSize ? 1 : 0);
    ret(4);
}
void context_heap_for_id() {
    g_cpu.eax = arg(1) == kOperatorNewId ? kHeaps : 0;  // heap 0 serves operator new
    ret(4);
}

class GuestWorld : public BenchGuestMemory {
public:
    GuestWorld() {
        slot(kHeapVt, 31, &heap_open);
        slot(kHeapVt, 52, &heap_alloc);
        slot(kHeapVt, 64, &heap_free);
        slot(kHeapVt, 83, &heap_contains);
        slot(kCtxVt, 22, &context_heap_for_id);
        st32(kCtx, kCtxVt);
        st32(core::kBaseContext, kCtx);
        st32(core::kContextStackIndex, 0);
        st32(heap::kOperatorNewHeapId, kOperatorNewId);
        // The owner (heap 0) is entry 0 of list A: the search reaches it
        // after the four heaps of list B and the three above it in list A.
        for (int n = 0; n < kHeapCount; ++n) {
            st32(kHeaps + 0x40 * static_cast<uint32_t>(n), kHeapVt);
            g_free[n].clear();
            for (uint32_t b = 0; b < 64; ++b) g_free[n].push_back(region_of(n) + 64 * b);
        }
        list(kListA, core::kHeapListEven, {0, 1, 2, 3});
        list(kListB, core::kHeapListOdd, {4, 5, 6, 7});
        g_frees_received = 0;
    }
private:
    void slot(uint32_t vtable, uint32_t n, mirel_fn fn) {
        const uint32_t at = kFn + 0x10 * static_cast<uint32_t>(n) + (vtable == kCtxVt ? 0x1000 : 0);
        st32(vtable + 4 * n, at);
        mirel_manual_register(at, fn);
    }
    static void list(uint32_t at, uint32_t global, std::initializer_list<int> heaps) {
        uint32_t i = 0;
        for (int n : heaps) st32(at + 0x100 + 4 * i++, kHeaps + 0x40 * static_cast<uint32_t>(n));
        st32(at, at + 0x100);
        st32(at + 4, i);
        st32(at + 8, i);
        st32(global, at);
    }
};

void BM_OperatorNewDelete(benchmark::State& state) {
    mirel_dispatch_init();
    GuestWorld world;
    for (auto _ : state) {
        const uint32_t block = ccall(&heap_operator_new, kBlockSize);
        benchmark::DoNotOptimize(block);
        ccall(&heap_operator_delete, block);
    }
    if (g_frees_received != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a block did not return to its heap");
    }
    state.counters["pairs"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OperatorNewDelete);

void BM_HostMallocFree(benchmark::State& state) {
    uint64_t freed = 0;
    for (auto _ : state) {
        void* p = std::malloc(kBlockSize);
        benchmark::DoNotOptimize(p);
        std::free(p);
        ++freed;
    }
    if (freed != static_cast<uint64_t>(state.iterations())) state.SkipWithError("pairs lost");
    state.counters["pairs"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostMallocFree);

}  // namespace

BENCHMARK_MAIN();
