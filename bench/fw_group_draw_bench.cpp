// Group node draws: a LocalClockGroup and a TimedTransformGroup, each with
// eight leaf children, drawn through their draw handlers over many passes
// (the message's pools reset before each pass, so nothing is allocated once
// warm), beside a handler that only broadcasts to the same eight children,
// in the same run. The broadcast and the leaves are host stand-ins at their
// guest addresses, as are the state push and pop; every leaf visit is
// counted and must be eight per pass, and the pools must never grow.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/guest_memory.h"
#include "bench/pool_world.h"
#include "game/fw/group_nodes.h"
#include "game/math/math.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace fw;

constexpr uint32_t kMsg = 0x00600000, kMsgVt = 0x00601000, kStubs = 0x00610000;
constexpr uint32_t kSm = 0x00620000, kStackArray = 0x00620100, kStackPtrs = 0x00620200, kBases = 0x00620300;
constexpr uint32_t kStacks = 0x00621000, kStackBlocks = 0x00628000;
constexpr uint32_t kMatrixClass = 0x00630000, kMatrixPool = 0x00631000, kTimePool = 0x00632000;
constexpr uint32_t kStates = 0x00640000, kStateVt = 0x0064F000;
constexpr uint32_t kClockNode = 0x00650000, kTimedNode = 0x00651000, kChildList = 0x00652000;
constexpr uint32_t kLeaves = 0x00660000, kLeafVt = 0x0066F000;
constexpr uint32_t kLeafHandler = 0x00670000, kBroadcastHandler = 0x00670010;
constexpr uint32_t kChildren = 8;

int64_t g_visits = 0;
int64_t g_grown = 0;
uint64_t g_now = 0;
int g_times = 0;

template <uint32_t Pops>
void nothing() {
    ret(Pops);
}
void now() {
    g_cpu.set_edx_eax(g_now);
    ret();
}
void make_time() {
    ++g_times;
    ret(8);
}
void restore_time_stub() {
    --g_times;
    ret();
}
void set_matrix_stub() {
    gmemcpy(g_cpu.ecx + kMatrixValue, arg(1), 64);
    ret(4);
}
void grow() {
    ++g_grown;
    st32(g_cpu.ecx + kPoolCount, ld32(g_cpu.ecx + kPoolCount) + 4);
    ret(4);
}
uint32_t stack_of_state(uint32_t state) {
    return ld32(kStackPtrs + 4 * (ld32(kBases + 4 * ld16(state + kStateGroup)) + ld16(state + kStateSlot)));
}
void push() {
    const uint32_t s = stack_of_state(arg(1));
    const uint32_t n = ld32(s + kStackCount);
    st32(ld32(s + kStackData) + 4 * n, arg(1));
    st32(s + kStackCount, n + 1);
    ret(4);
}
void pop() {
    const uint32_t s = stack_of_state(arg(1));
    st32(s + kStackCount, ld32(s + kStackCount) - 1);
    ret(4);
}
// A leaf is counted and answers "not handled", so the broadcast goes on.
void leaf() {
    ++g_visits;
    g_cpu.eax = 0;
    ret();
}
// scene_broadcast_children: each child through the leaf handler.
void broadcast_stub() {
    const uint32_t message = arg(1), node = arg(2);
    const uint32_t list = ld32(node + kChildren);
    uint32_t r = 0;
    for (int32_t i = 0; i < lds32(list + kListCount) && r != 2; ++i) {
        r = iccall(kLeafHandler, message, ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)));
    }
    g_cpu.eax = r == 2 ? 2 : 0;
    ret();
}
// The baseline: a handler that only broadcasts.
void broadcast_only() {
    g_cpu.eax = iccall(kSceneBroadcast, arg(1), arg(2)) == 2 ? 2 : 0;
    ret();
}

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        BenchSlots slot(kStubs);
        st32(kMsg, kMsgVt);
        slot(kMsgVt, kMsgCurrentTime, &now);
        slot(kMsgVt, kMsgMakeTime, &make_time);
        slot(kMsgVt, kMsgRestoreTime, &restore_time_stub);
        slot(kStateVt, kMatrixSet, &set_matrix_stub);
        st32(kMsg + kMsgStates, kSm);
        st32(kMsg + kMsgMatrixPool, kMatrixPool);
        st32(kMsg + kMsgTimePool, kTimePool);
        mirel_manual_register(kScenePoolGrow, &grow);
        mirel_manual_register(kStatePush, &push);
        mirel_manual_register(kStatePop, &pop);
        mirel_manual_register(kStatePushPinned, &nothing<4>);
        mirel_manual_register(kStatePopPinned, &nothing<4>);
        mirel_manual_register(kStateMarkChanged, &nothing<4>);
        mirel_manual_register(kSceneBroadcast, &broadcast_stub);
        mirel_manual_register(kLeafHandler, &leaf);
        mirel_manual_register(kBroadcastHandler, &broadcast_only);
        // Four stacks: 0 the MatrixState stack, 1 the TimeState stack.
        st32(kSm + kSmStacks, kStackArray);
        st32(kStackArray + kListData, kStackPtrs);
        st32(kSm + kSmGroupBase, kBases);
        st32(kBases + 4 * 1, 0);
        st32(kBases + 4 * 2, 1);
        st32(kMatrixStateSlot, kMatrixClass);
        st32(kMatrixClass + 8, 1);
        for (uint32_t i = 0; i < 4; ++i) {
            st32(kStackPtrs + 4 * i, kStacks + 0x40 * i);
            st32(kStacks + 0x40 * i + kStackData, kStackBlocks + 0x400 * i);
        }
        // Pools of 16 states each.
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t s = kStates + 0x80 * i;
            st32(s, kStateVt);
            st32(s + 4, 1);
            st16(s + kStateGroup, i < 16 ? 1 : 2);
        }
        for (const uint32_t p : {kMatrixPool, kTimePool}) {
            st32(p + kPoolCount, 16);
            st32(p + kPoolData, p + 0x100);
            for (uint32_t i = 0; i < 16; ++i) st32(p + 0x100 + 4 * i, kStates + 0x80 * (i + (p == kTimePool ? 16 : 0)));
        }
        // Eight leaves shared by both nodes.
        st32(kChildList + kListCount, kChildren);
        st32(kChildList + kListData, kChildList + 0x100);
        for (uint32_t i = 0; i < kChildren; ++i) {
            st32(kLeaves + 0x40 * i, kLeafVt);
            st32(kChildList + 0x100 + 4 * i, kLeaves + 0x40 * i);
        }
        // The clock group: rate 1, no loop; the timed group: rate 1, an
        // empty render-state list, identity matrix.
        st32(kClockNode + kChildren, kChildList);
        stf(kClockNode + kClockRate, 1.0f);
        st64(kClockNode + kClockLoopLength, 0x7FFFFFFFFFFFFFFFull);
        st32(kTimedNode + kChildren, kChildList);
        thiscall(&math_mat4_set_identity, kTimedNode + kNodeMatrix);
        stf(kTimedNode + kTimedRate, 1.0f);
        st32(kTimedNode + kTimedStates, kChildList + 0x200);
        g_cpu.fp_control_word = 0x007F;
        g_visits = 0;
        g_grown = 0;
        g_now = 1ull << 30;
        g_times = 0;
    }
};

// One pass: the pools handed back, the message's time moved on, the node
// drawn through `handler`.
uint32_t pass(uint32_t handler, uint32_t node) {
    st32(kMatrixPool + kPoolUsed, 0);
    st32(kTimePool + kPoolUsed, 0);
    g_now += 16666666;
    return iccall(handler, kMsg, node);
}

double run(benchmark::State& state, uint32_t handler, uint32_t node) {
    g_visits = 0;
    int64_t passes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pass(handler, node));
        ++passes;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (g_visits != passes * kChildren) state.SkipWithError("a child was not visited");
    if (g_grown != 0) state.SkipWithError("a pool grew once warm");
    if (g_times != 0 || ld32(kStacks + kStackCount) != 0 || ld32(kStacks + 0x40 + kStackCount) != 0) {
        state.SkipWithError("the pushes were not undone");
    }
    state.counters["ns_per_node"] = benchmark::Counter(seconds * 1e9 / static_cast<double>(passes));
    return seconds / static_cast<double>(passes);
}

// The node's pass time beside the broadcast-only handler's, measured after it.
void measure(benchmark::State& state, uint32_t handler, uint32_t node) {
    World w;
    pass(handler, node);  // warm
    const double per_pass = run(state, handler, node);
    g_visits = 0;
    const int64_t n = state.iterations();
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(pass(kBroadcastHandler, node));
    const double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(n);
    if (g_visits != n * kChildren) state.SkipWithError("the baseline did not visit");
    state.counters["broadcast_only_ns"] = benchmark::Counter(bare * 1e9);
    if (bare > 0) state.counters["ratio_to_broadcast"] = per_pass / bare;
}

void BM_LocalClockGroup(benchmark::State& state) { measure(state, 0x001B8AE0, kClockNode); }
BENCHMARK(BM_LocalClockGroup);

void BM_TimedTransformGroup(benchmark::State& state) { measure(state, 0x001B99A0, kTimedNode); }
BENCHMARK(BM_TimedTransformGroup);

}  // namespace

BENCHMARK_MAIN();
