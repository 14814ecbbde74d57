// Allocation and release pairs per second through the block heap's request
// entry (fixed sizes from 16 bytes to 1 MiB, a mix of 16 bytes to 4 KiB with
// 64 blocks alive, and a resize series from 16 bytes to 64 KiB), beside the
// host's malloc, realloc and free on the same patterns in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "bench/guest_memory.h"
#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/obj/block_heap.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace heap::block;

constexpr uint32_t kHeap = 0x00400000, kVt = 0x00410000, kFn = 0x00420000, kStateRecord = 0x00430000;
constexpr uint32_t kSource = 0x00440000, kSourceVt = 0x00441000;
constexpr uint32_t kMemLo = 0x10000000, kMemHi = 0x30000000;
constexpr uint32_t kRelease = 0xFFFFFFFFu;

uint32_t g_end = kMemLo;

// Slot 103: memory in place at the end of what was given, or fresh from there.
void obtain() {
    const uint32_t at = arg(1), size = arg(2);
    g_cpu.eax = 0xFFFFFFFFu;
    if ((at == 0 || at == g_end) && size <= kMemHi - g_end) {
        g_cpu.eax = g_end;
        g_end += size;
    }
    ret(8);
}
void memory_start() { g_cpu.eax = kMemLo; ret(); }
void memory_end() { g_cpu.eax = kMemHi; ret(); }
void page_size() { g_cpu.eax = 0x1000; ret(); }
template <unsigned Pops>
void quiet() {
    g_cpu.eax = 0;
    ret(4 * Pops);
}

class BlockHeapWorld : public BenchGuestMemory {
public:
    BlockHeapWorld() {
        g_end = kMemLo;
        slot(kVt, 103, &obtain);
        slot(kVt, 107, &memory_start);
        slot(kVt, 108, &memory_end);
        slot(kVt, 21, &quiet<2>);
        slot(kVt, 26, &quiet<1>);
        slot(kVt, 48, &quiet<3>);
        slot(kVt, 101, &quiet<1>);
        slot(kVt, 109, &quiet<2>);
        slot(kSourceVt, heap::kMemPageSize, &page_size);
        st32(kSource, kSourceVt);
        st32(heap::kSystemMemory, kSource);
        st32(kHeap, kVt);
        st32(kHeap + kState, kStateRecord);
        st32(kHeap + kTag, 2);
        st32(kHeap + kMinLength, 16);
        st32(kHeap + kReportLevel, 1);
        st32(kHeap + kNoLimit, 1);
        // The first request sets the state up; the top is then never trimmed.
        release(request(0, 16));
        st32(kStateRecord + kTrimThreshold, 0xFFFFFFFFu);
    }
    static uint32_t request(uint32_t p, uint32_t n) {
        return thiscall(&obj_bheap_request, kHeap, p, n, 8u);
    }
    static void release(uint32_t p) { request(p, kRelease); }

private:
    static void slot(uint32_t vtable, uint32_t n, mirel_fn fn) {
        const uint32_t at = kFn + 0x10 * n + (vtable == kSourceVt ? 0x1000 : 0);
        st32(vtable + 4 * n, at);
        mirel_manual_register(at, fn);
    }
};

// The sizes of the mixed pattern: 16 bytes to 4 KiB, most of them small.
std::array<uint32_t, 256> mixed_sizes() {
    std::array<uint32_t, 256> sizes{};
    uint32_t x = 48;
    for (uint32_t& s : sizes) {
        x = x * 1664525u + 1013904223u;
        s = (x >> 28) < 12 ? 16 + (x >> 8) % 240 : 16 + (x >> 8) % 4080;
    }
    return sizes;
}

void rate(benchmark::State& state, uint64_t done) {
    if (done != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a pair failed");
    state.counters["pairs"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

// ------------------------------------------------------------ fixed sizes

void BM_BlockHeapPairs(benchmark::State& state) {
    mirel_dispatch_init();
    BlockHeapWorld world;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    uint64_t done = 0;
    for (auto _ : state) {
        const uint32_t p = BlockHeapWorld::request(0, n);
        benchmark::DoNotOptimize(p);
        if (p != 0) ++done;
        BlockHeapWorld::release(p);
    }
    rate(state, done);
}
BENCHMARK(BM_BlockHeapPairs)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_HostPairs(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    uint64_t done = 0;
    for (auto _ : state) {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        if (p != nullptr) ++done;
        std::free(p);
    }
    rate(state, done);
}
BENCHMARK(BM_HostPairs)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// ------------------------------------------------------------ mixed, 64 alive

template <class Alloc, class Free>
void mixed(benchmark::State& state, Alloc alloc, Free release) {
    const auto sizes = mixed_sizes();
    using P = decltype(alloc(16u));
    std::array<P, 64> alive{};
    for (P& p : alive) p = alloc(16u);
    uint64_t done = 0;
    uint32_t i = 0;
    for (auto _ : state) {
        P& slot = alive[(i * 7) & 63];
        release(slot);
        const P p = alloc(sizes[i & 255]);
        benchmark::DoNotOptimize(p);
        slot = p;
        if (p) ++done;
        ++i;
    }
    for (auto& p : alive) release(p);
    rate(state, done);
}

void BM_BlockHeapMixed(benchmark::State& state) {
    mirel_dispatch_init();
    BlockHeapWorld world;
    mixed(state, [](uint32_t n) { return BlockHeapWorld::request(0, n); },
          [](uint32_t p) { BlockHeapWorld::release(p); });
}
BENCHMARK(BM_BlockHeapMixed);

void BM_HostMixed(benchmark::State& state) {
    mixed(state, [](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_HostMixed);

// ------------------------------------------------------------ resize series

// One block grown by doubling from 16 bytes to 64 KiB, then released; a pair
// counts when every step kept the first byte.
template <class Alloc, class Resize, class Free, class First>
void series(benchmark::State& state, Alloc alloc, Resize resize, Free release, First first) {
    uint64_t done = 0;
    for (auto _ : state) {
        auto p = alloc(16u);
        bool kept = true;
        if (p) *first(p) = 0x5A;
        for (uint32_t n = 32; n <= 65536 && p; n *= 2) {
            p = resize(p, n);
            kept = kept && p && *first(p) == 0x5A;
        }
        benchmark::DoNotOptimize(p);
        if (kept) ++done;
        release(p);
    }
    rate(state, done);
}

void BM_BlockHeapResizeSeries(benchmark::State& state) {
    mirel_dispatch_init();
    BlockHeapWorld world;
    series(state, [](uint32_t n) { return BlockHeapWorld::request(0, n); },
           [](uint32_t p, uint32_t n) { return BlockHeapWorld::request(p, n); },
           [](uint32_t p) { BlockHeapWorld::release(p); },
           [](uint32_t p) { return reinterpret_cast<uint8_t*>(gptr(p)); });
}
BENCHMARK(BM_BlockHeapResizeSeries);

void BM_HostResizeSeries(benchmark::State& state) {
    series(state, [](uint32_t n) { return std::malloc(n); },
           [](void* p, uint32_t n) { return std::realloc(p, n); }, [](void* p) { std::free(p); },
           [](void* p) { return static_cast<uint8_t*>(p); });
}
BENCHMARK(BM_HostResizeSeries);

}  // namespace

BENCHMARK_MAIN();
