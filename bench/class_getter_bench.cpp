// A registered lazy class getter: called directly and through the
// indirect-call sequence (the way code reaches getters stored in class
// descriptors), against a host function that returns a global; a framework
// class's ensure-getter through the indirect-call sequence against a host
// function doing the same load and bit test. ns per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/guest_memory.h"
#include "game/obj/class_glue.h"
#include "game/refl/glue.h"
#include "game/sbind/release_members.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

// The first row of the lazy getters: its entry, slot and registration.
struct Row {
    uint32_t entry, slot, reg;
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {entry, slot, reg},
const Row kRows[] = {
#include "game/heap/ensure_class.mirel"
};
const Row kRow = kRows[0];
// The first of the framework classes' ensure-getters.
#include "tests/game/refl/glue_rows_off.h"
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {entry, slot, reg},
const Row kEnsureRows[] = {
#include "game/reg/accessors.mirel"
};
const Row kEnsureRow = kEnsureRows[0];
constexpr uint32_t kDescriptor = 0x00D00000;

uint64_t g_registrations = 0;
void registration_counted() {
    ++g_registrations;
    g_cpu.eax = 0;
    ret();
}

class GetterWorld : public BenchGuestMemory {
public:
    explicit GetterWorld(const Row& row = kRow) {
        st32(kDescriptor + core::kClassFlags, core::kClassRegistered);
        st32(row.slot, kDescriptor);
        mirel_manual_register(row.reg, &registration_counted);
        g_registrations = 0;
    }
};

// Every call answered the descriptor and none registered.
void check(benchmark::State& state, uint64_t answered) {
    if (answered != static_cast<uint64_t>(state.iterations()) || g_registrations != 0) {
        state.SkipWithError("a call did not answer the registered class");
    }
}

void BM_LazyGetterDirect(benchmark::State& state) {
    GetterWorld world;
    const mirel_fn getter = mirel_lookup(kRow.entry);
    if (getter == nullptr) {
        state.SkipWithError("the getter is not in the table");
        return;
    }
    uint64_t answered = 0;
    for (auto _ : state) answered += ccall(getter) == kDescriptor;
    check(state, answered);
}
BENCHMARK(BM_LazyGetterDirect);

template <const Row& R>
void BM_GetterIndirect(benchmark::State& state) {
    mirel_dispatch_init();
    GetterWorld world(R);
    uint64_t answered = 0;
    for (auto _ : state) answered += iccall(R.entry) == kDescriptor;
    check(state, answered);
}
BENCHMARK(BM_GetterIndirect<kRow>)->Name("BM_LazyGetterIndirect");
BENCHMARK(BM_GetterIndirect<kEnsureRow>)->Name("BM_EnsureGetterIndirect");

uint32_t g_host_slot = kDescriptor;
[[gnu::noinline]] uint32_t host_getter() {
    benchmark::ClobberMemory();
    return g_host_slot;
}

void BM_HostGlobal(benchmark::State& state) {
    uint64_t answered = 0;
    for (auto _ : state) answered += host_getter() == kDescriptor;
    if (answered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a call was lost");
}
BENCHMARK(BM_HostGlobal);

// The same load and registered-bit test as a host function.
uint32_t g_host_flags = core::kClassRegistered;
[[gnu::noinline]] uint32_t host_ensure() {
    benchmark::ClobberMemory();
    return (g_host_flags & core::kClassRegistered) != 0 ? g_host_slot : 0;
}

void BM_HostLoadAndBitTest(benchmark::State& state) {
    uint64_t answered = 0;
    for (auto _ : state) answered += host_ensure() == kDescriptor;
    if (answered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a call was lost");
}
BENCHMARK(BM_HostLoadAndBitTest);

}  // namespace

BENCHMARK_MAIN();
