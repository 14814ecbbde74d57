// Named calls: select + push an int + invoke + read the bool answer, with the
// method found at cache position 0 (the same method each time) and at
// position 63 (64 methods used in turn, each found as the least recently
// used); and one deferred call posted and run when due. Each beside a bare
// virtual call of the receiver's slot 34 in the same run. Heap allocations
// during the timed loops are counted and must be none.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/guest_memory.h"
#include "bench/pool_world.h"
#include "game/arr/string_pool.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/string_pool.h"
#include "game/obj/interning.h"
#include "game/obj/string_arrays.h"
#include "game/plist/calls.h"
#include "game/plist/deferred.h"
#include "game/plist/value_store.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kHeap = 0x00600000, kHeapVt = 0x00610000, kObjVt = 0x00611000;
constexpr uint32_t kCtx = 0x00620000, kCtxVt = 0x00621000;
constexpr uint32_t kList = 0x00630000, kStubs = 0x00640000, kPool = 0x00650000;
constexpr uint32_t kComp = 0x00680000, kOwner = 0x00681000, kReceiverVt = 0x00682000;
constexpr uint32_t kTexts = 0x00700000;  // 32 bytes per text
constexpr uint32_t kArena = 0x10000000;
constexpr int kMethods = 64;

uint32_t g_next = kArena;
int64_t g_allocations = 0;

uint32_t bump(uint32_t size) {
    const uint32_t block = g_next + 4;
    g_next = (block + size + 15) & ~15u;
    st32(block - 4, size);
    gmemset(block, 0, size);
    return block;
}
void heap_alloc() {
    ++g_allocations;
    g_cpu.eax = bump(arg(1));
    ret(4);
}
void heap_realloc() {
    ++g_allocations;
    const uint32_t old = arg(1), size = arg(2), block = bump(size);
    if (old != 0) gmemcpy(block, old, std::min(ld32(old - 4), size));
    g_cpu.eax = block;
    ret(8);
}
template <uint32_t Eax, uint32_t Pops>
void answer() {
    g_cpu.eax = Eax;
    ret(Pops);
}

// An array record with room for `capacity` 64-byte elements.
uint32_t array(int32_t capacity) {
    const uint32_t a = bump(0x20);
    st32(a, kObjVt);
    st32(a + 4, 1);
    st32(a + 12, static_cast<uint32_t>(capacity));
    st32(a + 16, bump(64 * static_cast<uint32_t>(capacity)));
    return a;
}
uint32_t record(std::initializer_list<uint32_t> lists, int32_t capacity = plist::kKeptCapacity) {
    const uint32_t r = bump(0x40);
    st32(r, kObjVt);
    st32(r + 4, 1);
    for (const uint32_t f : lists) st32(r + f, array(capacity));
    return r;
}
uint32_t new_store() {
    return record({plist::kBools, plist::kInts, plist::kFloats, plist::kPairs, plist::kVec3s, plist::kMatrices,
                   plist::kObjects, plist::kStrings});
}
void make_store() {
    g_cpu.eax = new_store();
    ret();
}
void make_selection() {
    g_cpu.eax = record({plist::kSelIndices, plist::kSelTargets});
    ret();
}
void make_entry() {
    g_cpu.eax = record({plist::kEntryQualifiers, plist::kEntryIndices, plist::kEntryTargets});
    ret();
}
void make_deferred() {
    const uint32_t r = record({});
    st32(r + plist::kCallStore, new_store());
    g_cpu.eax = r;
    ret();
}
// The receiver answers its call with a bool.
void receive() {
    thiscall(&plist_push_bool, kComp, 1u);
    g_cpu.eax = 1;
    ret(8);
}

uint32_t text(int i, const char* stem) {
    char t[32];
    std::snprintf(t, sizeof t, "%s_%02d", stem, i);
    const uint32_t at = kTexts + 32 * static_cast<uint32_t>(i) + (stem[0] == 't' ? 0x10000 : 0);
    gstrcpy(at, t);
    obj::intern(at);  // held for the whole run: the pool never gives it back
    return at;
}

class World : public BenchGuestMemory {
public:
    uint32_t names[kMethods] = {}, tag = 0, receiver = 0;
    World() {
        mirel_dispatch_init();
        g_next = kArena;
        BenchSlots slot(kStubs);
        slot(kHeapVt, 31, &answer<1, 0>);
        slot(kHeapVt, 52, &heap_alloc);
        slot(kHeapVt, 56, &heap_realloc);
        slot(kHeapVt, 89, &answer<0, 0>);
        slot(kReceiverVt, 34, &receive);
        slot(kCtxVt, 22, &answer<kHeap, 4>);
        install_pool_world(kHeap, kHeapVt, kCtx, kCtxVt, kList, kPool);
        mirel_manual_register(0x00087EE0, &obj_strarray_set_count);
        mirel_manual_register(plist::kNewValueStore, &make_store);
        mirel_manual_register(plist::kNewCallSelection, &make_selection);
        mirel_manual_register(plist::kNewMethodEntry, &make_entry);
        mirel_manual_register(plist::kNewDeferredCall, &make_deferred);
        const uint32_t member = bump(0x40);
        st32(member + 8, plist::kName);
        st32(plist::kMethodNameMemberPtr, member);
        st8(plist::kKeepOwnHeap, 1);
        // The component, its lists sized for their records, one target per method.
        st32(kComp, kObjVt);
        st32(kComp + 4, 1);
        st32(kComp + plist::kOwner, kOwner);
        st32(kComp + plist::kMethods, array(kMethods));
        st32(kComp + plist::kSelections, array(64));
        st32(kComp + plist::kDeferred, array(64));
        st32(kComp + plist::kSpares, array(8));
        plist::context_init(kComp);
        const uint32_t target = record({});
        receiver = record({});
        st32(receiver, kReceiverVt);
        st32(target + plist::kTargetReceiver, receiver);
        for (int i = 0; i < kMethods; ++i) {
            names[i] = text(i, "method");
            plist::bind_entry(kComp, target, names[i], 0, -1);
        }
        tag = text(0, "tag");
        g_allocations = 0;
    }
};

bool round_trip(uint32_t name, uint32_t tag) {
    thiscall(&plist_find_method, kComp, name, 0u, 0xFFFFFFFFu);
    thiscall(&plist_push_int, kComp, 4u);
    thiscall(&plist_invoke, kComp, tag);
    return (thiscall(&plist_get_bool, kComp, 0u) & 0xFF) == 1;
}

// Seconds that `n` bare calls of the receiver's slot 34 take, measured in
// the same run (the answers are cleared as they come).
double bare_seconds(uint32_t receiver, int64_t n) {
    const auto start = std::chrono::steady_clock::now();
    int64_t answered = 0;
    for (int64_t i = 0; i < n; ++i) {
        thiscall(&plist_clear_bools, kComp);
        answered += vcall(receiver, plist::kReceiverHandle, 0u, 0u) & 1;
    }
    benchmark::DoNotOptimize(answered);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Round trips per second, and the ratio of a round trip's time to a bare
// slot call's.
void finish(benchmark::State& state, int64_t done, uint32_t receiver, double seconds) {
    if (done != state.iterations()) state.SkipWithError("a call was not answered");
    if (g_allocations != 0) state.SkipWithError("the timed loop allocated");
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    const double bare = bare_seconds(receiver, state.iterations());
    if (bare > 0) state.counters["ratio_to_bare_call"] = seconds / bare;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NamedCallPosition0(benchmark::State& state) {
    World w;
    int64_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) done += round_trip(w.names[0], w.tag);
    finish(state, done, w.receiver, seconds_since(start));
}
BENCHMARK(BM_NamedCallPosition0);

void BM_NamedCallPosition63(benchmark::State& state) {
    World w;
    for (int i = 0; i < kMethods; ++i) round_trip(w.names[i], w.tag);
    g_allocations = 0;
    int64_t done = 0;
    int i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        done += round_trip(w.names[i], w.tag);
        if (++i == kMethods) i = 0;
    }
    const double seconds = seconds_since(start);
    if (ld32(ld32(ld32(kComp + plist::kSelections) + 16) + 4 * 63) == 0) state.SkipWithError("no cache");
    finish(state, done, w.receiver, seconds);
}
BENCHMARK(BM_NamedCallPosition63);

void BM_DeferredPostAndRun(benchmark::State& state) {
    World w;
    int64_t done = 0;
    uint64_t clock = 1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        st64(kOwner + plist::kClock, clock);
        thiscall(&plist_enter_method_by_name, kComp, w.names[0]);
        thiscall(&plist_push_int, kComp, 4u);
        thiscall(&plist_push_frame, kComp, w.tag, 0u, 0u);
        thiscall(&plist_run_deferred, kComp);
        // The front record ran and is free again.
        done += ld8(ld32(ld32(ld32(kComp + plist::kDeferred) + 16)) + plist::kCallPending) == 0;
        ++clock;
    }
    finish(state, done, w.receiver, seconds_since(start));
}
BENCHMARK(BM_DeferredPostAndRun);

void BM_BareSlot34(benchmark::State& state) {
    World w;
    int64_t done = 0;
    for (auto _ : state) {
        thiscall(&plist_clear_bools, kComp);  // the receiver's answer goes there
        done += vcall(w.receiver, plist::kReceiverHandle, 0u, 0u) & 1;
    }
    if (done != state.iterations()) state.SkipWithError("a call was not answered");
}
BENCHMARK(BM_BareSlot34);

}  // namespace

BENCHMARK_MAIN();
