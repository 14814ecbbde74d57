// Object life cycle per second: instance construction on a heap block and
// its final release (books, teardown slots, member passes, block back to its
// heap), and one virtual call through a guest table. Baselines in the same
// run: host new/delete of an object with a virtual destructor, and a direct
// host call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/guest_memory.h"
#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/obj/release.h"
#include "game/refl/instance.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kHeap = 0x00600000, kHeapVt = 0x00610000;
constexpr uint32_t kListA = 0x00630000;
constexpr uint32_t kFramework = 0x00650000;
constexpr uint32_t kClass = 0x00660000, kClassVt = 0x00661000, kMembers = 0x00662000;
constexpr uint32_t kFn = 0x00640000;  // stand-ins: kFn + 16 x slot (heap slots from kFn + 0x800)
constexpr uint32_t kRegion = 0x01000000, kRegionSize = 0x00100000;
constexpr uint32_t kInstanceSize = 32;

std::vector<uint32_t> g_free;
uint64_t g_frees = 0, g_virtual_calls = 0;

void heap_open() {
    g_cpu.set_al(1);
    ret();
}
void heap_alloc() {
    g_cpu.eax = g_free.empty() ? 0 : g_free.back();
    if (!g_free.empty()) g_free.pop_back();
    ret(4);
}
void heap_free() {
    g_free.push_back(arg(1));
    ++g_frees;
    ret(4);
}
void heap_contains() {
    g_cpu.set_al(arg(1) - kRegion < kRegionSize ? 1 : 0);
    ret(4);
}
void heap_byte() {
    g_cpu.set_al(0);
    ret();
}
void class_getter() {
    g_cpu.eax = kClass;
    ret();
}
void slot_nothing() { ret(); }
void slot_one_arg() { ret(4); }
void slot_counted() {
    ++g_virtual_calls;
    ret();
}

class GuestWorld : public BenchGuestMemory {
public:
    GuestWorld() {
        place(kHeapVt, 31, 0x800, &heap_open);
        place(kHeapVt, 52, 0x800, &heap_alloc);
        place(kHeapVt, 64, 0x800, &heap_free);
        place(kHeapVt, 83, 0x800, &heap_contains);
        place(kHeapVt, 89, 0x800, &heap_byte);
        st32(kHeap, kHeapVt);
        st32(kListA, kListA + 0x100);
        st32(kListA + 4, 1);
        st32(kListA + 0x100, kHeap);
        st32(core::kHeapListEven, kListA);
        // The class: no prefix, no members of its own, no tracker.
        for (uint32_t k : {0u, 2u, 8u, 9u, 10u, 16u}) place(kClassVt, k, 0, &slot_nothing);
        for (uint32_t k : {1u, 7u, 11u}) place(kClassVt, k, 0, &slot_one_arg);
        place(kClassVt, 20, 0, &class_getter);
        place(kClassVt, 3, 0, &slot_counted);
        st32(kClass + 36, core::kClassRegistered);
        st32(kClass + 40, kMembers);
        st32(kClass + 92, kClassVt);
        st32(core::kObjectBaseClass, kClass);
        st8(kFramework, 1);
        st32(core::kFrameworkContextPtr, kFramework);
        g_free.clear();
        for (uint32_t b = 0; b < 256; ++b) g_free.push_back(kRegion + 64 * b);
        g_frees = g_virtual_calls = 0;
    }
private:
    static void place(uint32_t vtable, uint32_t slot, uint32_t area, mirel_fn fn) {
        const uint32_t at = kFn + area + 16 * slot;
        st32(vtable + 4 * slot, at);
        mirel_manual_register(at, fn);
    }
};

void BM_ConstructAndDestroy(benchmark::State& state) {
    mirel_dispatch_init();
    GuestWorld world;
    for (auto _ : state) {
        const uint32_t block = vcall(kHeap, core::kHeapAlloc, kInstanceSize);
        thiscall(&refl_construct_instance, block, kClass);
        thiscall(&obj_destroy, block);
    }
    if (g_frees != static_cast<uint64_t>(state.iterations()) || lds32(kClass + 44) != 0) {
        state.SkipWithError("an instance did not come back");
    }
    state.counters["pairs"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConstructAndDestroy);

struct HostObject {
    virtual ~HostObject() = default;
    uint32_t words[6] = {};
};

void BM_HostNewDelete(benchmark::State& state) {
    uint64_t deleted = 0;
    for (auto _ : state) {
        std::unique_ptr<HostObject> p(new HostObject);
        benchmark::DoNotOptimize(p.get());
        p.reset();
        ++deleted;
    }
    if (deleted != static_cast<uint64_t>(state.iterations())) state.SkipWithError("pairs lost");
    state.counters["pairs"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostNewDelete);

void BM_GuestVirtualCall(benchmark::State& state) {
    mirel_dispatch_init();
    GuestWorld world;
    const uint32_t object = kRegion + 0x8000;
    st32(object, kClassVt);
    for (auto _ : state) vcall(object, 3);
    if (g_virtual_calls != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a call did not arrive");
    }
}
BENCHMARK(BM_GuestVirtualCall);

[[gnu::noinline]] void host_counted(uint64_t& calls) {
    ++calls;
    benchmark::ClobberMemory();
}

void BM_HostDirectCall(benchmark::State& state) {
    uint64_t calls = 0;
    for (auto _ : state) host_counted(calls);
    if (calls != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a call was lost");
}
BENCHMARK(BM_HostDirectCall);

}  // namespace

BENCHMARK_MAIN();
