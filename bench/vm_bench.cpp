// The script machine's interpreter: script programs compiled from source
// (a numeric loop, table inserts and lookups, string concatenation,
// function calls; operations per second each), a hand-assembled numeric
// loop (instructions per second, ns per iteration) and a script-to-script
// call (ns per call), beside the loop's additions in a plain host loop in
// the same run. Every run checks the result the script computed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/guest_memory.h"
#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/chunk.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/state.h"
#include "game/vm/vm.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"
#include "tests/game/vm/vm_image.h"

namespace {

using namespace mirel;
using namespace vm;

constexpr uint32_t kHeap = 0x00400000, kHeapVt = 0x00400100;
constexpr uint32_t kFn = 0x00420000;
constexpr uint32_t kTextArea = 0x00600000;
constexpr uint32_t kRegion = 0x10000000;

// A heap over one region that reuses freed blocks of the same size.
uint32_t g_next = 0;
std::map<uint32_t, std::vector<uint32_t>> g_free;
uint32_t rounded(uint32_t size) { return (size + 15) & ~15u; }
uint32_t block_new(uint32_t size) {
    const uint32_t r = rounded(size);
    auto& list = g_free[r];
    if (!list.empty()) {
        const uint32_t b = list.back();
        list.pop_back();
        return b;
    }
    const uint32_t b = g_next + 16;
    g_next = b + r;
    st32(b - 4, r);
    return b;
}
void block_free(uint32_t b) {
    if (b != 0) g_free[ld32(b - 4)].push_back(b);
}
uint32_t block_resize(uint32_t old, uint32_t size) {
    if (old == 0) return block_new(size);
    if (rounded(size) <= ld32(old - 4)) return old;
    const uint32_t b = block_new(size);
    gmemcpy(b, old, ld32(old - 4));
    block_free(old);
    return b;
}
void heap_alloc() { g_cpu.eax = block_new(arg(1)); ret(4); }
void heap_resize() { g_cpu.eax = block_resize(arg(1), arg(2)); ret(8); }
void heap_free() { block_free(arg(1)); ret(4); }
void default_alloc() { g_cpu.eax = block_new(arg(1)); ret(); }
void default_realloc() { g_cpu.eax = block_resize(arg(1), arg(2)); ret(); }
void default_free() { block_free(arg(1)); ret(); }

constexpr const char* kPrograms =
    "function numeric(n) local s = 0 for i = 1, n do s = s + i end return s end\n"
    "function tables(n) local t = {} for i = 1, n do t[i] = i end\n"
    "  local s = 0 for i = 1, n do s = s + t[i] end return s end\n"
    "function strings(n) local c = 0 for i = 1, n do local s = 'key' .. i if s ~= '' then c = c + 1 end end\n"
    "  return c end\n"
    "function add(a, b) return a + b end\n"
    "function calls(n) local s = 0 for i = 1, n do s = add(s, i) end return s end\n";

class VmWorld : public BenchGuestMemory {
public:
    uint32_t L = 0;
    uint32_t loop_fn = 0;  // the hand-assembled loop's prototype

    VmWorld() {
        mirel_dispatch_init();
        g_next = kRegion;
        g_free.clear();
        g_cpu.fp_control_word = 0x027F;
        vmtest::write_vm_image();
        mirel_manual_register(kFn + 0x00, heap_alloc);
        mirel_manual_register(kFn + 0x10, heap_resize);
        mirel_manual_register(kFn + 0x20, heap_free);
        mirel_manual_register(kDefaultAlloc, default_alloc);
        mirel_manual_register(kDefaultRealloc, default_realloc);
        mirel_manual_register(kDefaultFree, default_free);
        st32(kHeap, kHeapVt);
        st32(kHeapVt + 4 * kHeapSlotAlloc, kFn + 0x00);
        st32(kHeapVt + 4 * kHeapSlotResize, kFn + 0x10);
        st32(kHeapVt + 4 * kHeapSlotFree, kFn + 0x20);
        L = ccall(&vm_open, 0, kHeap);
        std::memcpy(gptr(kTextArea), kPrograms, std::strlen(kPrograms) + 1);
        ok = L != 0 && ccall(&vm_dobuffer, L, kTextArea) == 0;
        if (ok) loop_fn = hand_loop();
    }
    bool ok = false;

    // The script's global function `name` called with n; its number result.
    double call_global(const char* name, double n) {
        std::memcpy(gptr(kTextArea), name, std::strlen(name) + 1);
        ccall(&vm_getglobal, L, kTextArea);
        return call_top(n);
    }
    // The hand-assembled loop called with n.
    double call_loop(double n) {
        make_closure(L, loop_fn, 0, false);
        return call_top(n);
    }

private:
    double call_top(double n) {
        uint64_t bits;
        std::memcpy(&bits, &n, 8);
        ccall(&vm_pushnumber, L, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
        if (ccall(&vm_call, L, 1, 1) != 0) return -1;
        const double r = value_number(index_slot(L, -1));
        ccall(&vm_settop, L, 0);
        return r;
    }
    // (n): s = 0; for i = 1, n do s = s + i end; return s. Five
    // instructions an iteration: four in the body and the loop step.
    uint32_t hand_loop() {
        const uint32_t words[] = {
            encode_s(vmop_push_int, 0), encode_s(vmop_push_int, 1), encode_u(vmop_get_local, 0),
            encode_s(vmop_push_int, 1), encode_s(vmop_for_prep, 5), encode_u(vmop_get_local, 1),
            encode_u(vmop_get_local, 2), encode_none(vmop_add), encode_u(vmop_set_local, 1),
            encode_s(vmop_for_loop, -5), encode_u(vmop_get_local, 1), encode_u(vmop_return, 2), 0};
        const uint32_t p = ccall(&vm_proto_new, L);
        const uint32_t n = sizeof words / 4;
        const uint32_t code = mem_realloc(L, 0, 4 * n);
        for (uint32_t i = 0; i < n; ++i) st32(code + 4 * i, words[i]);
        st32(p + kProtoCode, code);
        st32(p + kProtoCodeSize, n);
        st16(p + kProtoParamCount, 1);
        st16(p + kProtoMaxStack, 8);
        // Kept alive as a locked reference.
        make_closure(L, p, 0, false);
        ref(L, 1);
        return p;
    }
};

constexpr int64_t kLoopCount = 10000;

double triangle(int64_t n) { return static_cast<double>(n) * static_cast<double>(n + 1) / 2; }

void run_script(benchmark::State& state, const char* name, int64_t n, double expected) {
    VmWorld w;
    if (!w.ok) {
        state.SkipWithError("the programs did not load");
        return;
    }
    for (auto _ : state) {
        const double r = w.call_global(name, static_cast<double>(n));
        if (r != expected) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScriptNumericLoop(benchmark::State& s) { run_script(s, "numeric", kLoopCount, triangle(kLoopCount)); }
void BM_ScriptTables(benchmark::State& s) { run_script(s, "tables", kLoopCount, triangle(kLoopCount)); }
void BM_ScriptStrings(benchmark::State& s) { run_script(s, "strings", kLoopCount, kLoopCount); }
void BM_ScriptToScriptCalls(benchmark::State& s) { run_script(s, "calls", kLoopCount, triangle(kLoopCount)); }

void BM_HandAssembledLoop(benchmark::State& state) {
    VmWorld w;
    if (!w.ok) {
        state.SkipWithError("the state did not open");
        return;
    }
    for (auto _ : state) {
        if (w.call_loop(static_cast<double>(kLoopCount)) != triangle(kLoopCount)) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    const double iterations = static_cast<double>(state.iterations() * kLoopCount);
    state.counters["instructions_per_s"] = benchmark::Counter(5 * iterations, benchmark::Counter::kIsRate);
    state.counters["ns_per_iteration"] =
        benchmark::Counter(iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The baseline: the loop's additions in a plain host loop.
void BM_HostLoopBaseline(benchmark::State& state) {
    for (auto _ : state) {
        double s = 0;
        for (int64_t i = 1; i <= kLoopCount; ++i) {
            s += static_cast<double>(i);
            benchmark::DoNotOptimize(s);
        }
        if (s != triangle(kLoopCount)) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    const double iterations = static_cast<double>(state.iterations() * kLoopCount);
    state.counters["ns_per_iteration"] =
        benchmark::Counter(iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HostLoopBaseline);
BENCHMARK(BM_HandAssembledLoop);
BENCHMARK(BM_ScriptNumericLoop);
BENCHMARK(BM_ScriptTables);
BENCHMARK(BM_ScriptStrings);
BENCHMARK(BM_ScriptToScriptCalls);

}  // namespace

BENCHMARK_MAIN();
