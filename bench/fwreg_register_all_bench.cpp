// One run of the framework set's register-all routine on a fresh registry:
// 303 classes declared through the class registration, their throwaway
// instances built by the virtual-table getters and their member lists made,
// in the world of the routine's tests. Against it, in the same run, the
// same declarations called one by one in slot order without the routine's
// checks. ms per run; the goal is 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/game/fwreg/register_all_world.h"

namespace {

using namespace mirel;

constexpr double kGoalMs = 10.0;

// The test world outside a test: set up and torn down by hand.
class World : public fwreg_test::RegisterAllWorld {
public:
    World() { SetUp(); }
    ~World() override { TearDown(); }
    void TestBody() override {}
};

bool all_registered() {
    for (const fwreg_test::ClassRow& c : fwreg_test::kClassTable) {
        const uint32_t d = ld32(c.slot);
        if (d == 0 || (ld32(d + refl::kCFlags) & refl::kLayoutDone) == 0) return false;
    }
    return true;
}

template <class Run>
void timed_runs(benchmark::State& state, Run run) {
    double total_ms = 0;
    for (auto _ : state) {
        World world;
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        state.SetIterationTime(ms / 1000.0);
        total_ms += ms;
        if (!all_registered()) return state.SkipWithError("a class was left unregistered");
    }
    state.counters["ms_per_run"] = total_ms / static_cast<double>(state.iterations());
    state.counters["goal_ms"] = kGoalMs;
}

void BM_RegisterAllFreshRegistry(benchmark::State& state) {
    timed_runs(state, [] { ccall(&fwreg_register_all); });
}
BENCHMARK(BM_RegisterAllFreshRegistry)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: each class's registration thunk in slot order, no checks.
void BM_ThunksInSlotOrder(benchmark::State& state) {
    timed_runs(state, [] {
        for (const fwreg::SetClass& c : fwreg::set_classes()) iccall(c.thunk);
    });
}
BENCHMARK(BM_ThunksInSlotOrder)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
