// A registered framework class reached through its rows: the ensure getter
// and a class-of getter called through virtual slot 20 of an instance, both
// by the indirect-call protocol, against host functions doing the same loads
// from guest memory. ns per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/guest_memory.h"
#include "game/fwreg/fwreg.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

// The first ensure getter and the first pointer getter of the rows.
struct Row {
    uint32_t entry, slot, creator;
};
#include "tests/game/refl/glue_rows_off.h"
#undef GLUE_ENUM
#define GLUE_ENUM(name, entry, global, text, names, values, count)
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, creator) {entry, slot, creator},
const Row kEnsureRows[] = {
#include "game/fwreg/accessors.mirel"
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, creator)
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) {entry, slot, 0},
const Row kPtrRows[] = {
#include "game/fwreg/accessors.mirel"
};

constexpr uint32_t kDescriptor = 0x00D00000;
constexpr uint32_t kInstance = 0x00D10000, kVtable = 0x00D10100;
constexpr uint32_t kSlotClassOf = 20;

uint64_t g_registrations = 0;
void creator_counted() {
    ++g_registrations;
    g_cpu.eax = 0;
    ret();
}

// A registered class in both rows' slots, an instance whose slot 20 is the
// pointer getter, and a counting stand-in for any registration.
class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        st32(kDescriptor + core::kClassFlags, core::kClassRegistered);
        st32(kEnsureRows[0].slot, kDescriptor);
        st32(kPtrRows[0].slot, kDescriptor);
        st32(kInstance, kVtable);
        st32(kVtable + 4 * kSlotClassOf, kPtrRows[0].entry);
        mirel_manual_register(kEnsureRows[0].creator, &creator_counted);
        g_registrations = 0;
    }
};

void check(benchmark::State& state, uint64_t answered) {
    if (answered != static_cast<uint64_t>(state.iterations()) || g_registrations != 0) {
        state.SkipWithError("a call did not answer the registered class");
    }
}

void BM_EnsureGetterIndirect(benchmark::State& state) {
    World world;
    const uint32_t entry = kEnsureRows[0].entry;
    if (mirel_lookup(entry) == nullptr) return state.SkipWithError("the getter is not in the table");
    uint64_t answered = 0;
    for (auto _ : state) answered += iccall(entry) == kDescriptor;
    check(state, answered);
}
BENCHMARK(BM_EnsureGetterIndirect);

void BM_ClassOfThroughSlot20(benchmark::State& state) {
    World world;
    if (mirel_lookup(kPtrRows[0].entry) == nullptr) return state.SkipWithError("the getter is not in the table");
    uint64_t answered = 0;
    for (auto _ : state) answered += vcall(kInstance, kSlotClassOf) == kDescriptor;
    check(state, answered);
}
BENCHMARK(BM_ClassOfThroughSlot20);

// The ensure getter's loads: the slot, its flags word and the bit test.
[[gnu::noinline]] uint32_t host_ensure(uint32_t slot) {
    benchmark::ClobberMemory();
    const uint32_t cls = ld32(slot);
    return cls != 0 && (ld32(cls + core::kClassFlags) & core::kClassRegistered) != 0 ? cls : 0;
}
void BM_HostEnsureLoads(benchmark::State& state) {
    World world;
    uint64_t answered = 0;
    for (auto _ : state) answered += host_ensure(kEnsureRows[0].slot) == kDescriptor;
    check(state, answered);
}
BENCHMARK(BM_HostEnsureLoads);

// The class-of call's loads: the table, its slot 20 and the class slot.
[[gnu::noinline]] uint32_t host_class_of(uint32_t instance) {
    benchmark::ClobberMemory();
    const uint32_t target = ld32(ld32(instance) + 4 * kSlotClassOf);
    benchmark::DoNotOptimize(target);
    return ld32(kPtrRows[0].slot);
}
void BM_HostClassOfLoads(benchmark::State& state) {
    World world;
    uint64_t answered = 0;
    for (auto _ : state) answered += host_class_of(kInstance) == kDescriptor;
    check(state, answered);
}
BENCHMARK(BM_HostClassOfLoads);

}  // namespace

BENCHMARK_MAIN();
