// Wave grid step: one step of a 64 x 64 grid (every cell active) through
// the component's step, beside a plain host loop of the same recurrence
// over host arrays in the same run. Both results are checked against each
// other after the timed runs, so the timed work really happened.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/guest_memory.h"
#include "game/core/core.h"
#include "game/fw/wave_grid.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace fwwave;

constexpr int kSide = 64, kCells = kSide * kSide;
constexpr uint32_t kElem = 0x00600000, kGeom = 0x00601000, kGeomVt = 0x00601800;
constexpr uint32_t kMaskArr = 0x00602000, kSlotArr = 0x00602100, kCurArr = 0x00602200, kPrevArr = 0x00602300,
                   kBufArr = 0x00602400;
constexpr uint32_t kMaskData = 0x00610000, kSlotData = 0x00620000, kCurData = 0x00630000,
                   kPrevData = 0x00640000, kBufData = 0x00650000;
constexpr uint32_t kPosData = 0x00700000, kNrmData = 0x00780000;
constexpr uint32_t kLockFn = 0x01F00000, kUnlockFn = 0x01F00010;

void array(uint32_t at, uint32_t data, uint32_t n) {
    st32(at + 4, 1);
    st32(at + core::kArrayCount, n);
    st32(at + core::kArrayCapacity, n);
    st32(at + core::kArrayData, data);
}

float start_height(int i) { return std::sin(0.1f * static_cast<float>(i)); }

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        fldcw(0x007F);
        stf(kK0, 0.0f);
        stf(kK1, 1.0f);
        mirel_manual_register(kClearSevenWords, [] {
            for (uint32_t k = 0; k < 7; ++k) st32(g_cpu.ecx + 4 * k, 0);
            g_cpu.eax = g_cpu.ecx;
            ret();
        });
        mirel_manual_register(kLockFn, [] {
            const uint32_t rec = arg(1);
            const bool normals = ld32(rec + kLockStream) == 1;
            st32(rec + kLockData, normals ? kNrmData : kPosData);
            st32(rec + kLockStride, normals ? 12 : 16);
            ret(8);
        });
        mirel_manual_register(kUnlockFn, [] { ret(8); });
        st32(kGeom, kGeomVt);
        st32(kGeomVt + 4 * kGeomLock, kLockFn);
        st32(kGeomVt + 4 * kGeomUnlock, kUnlockFn);
        st32(kGeom + kGeomVertexCount, kCells);
        array(kMaskArr, kMaskData, kCells);
        array(kSlotArr, kSlotData, kCells);
        array(kCurArr, kCurData, kCells);
        array(kPrevArr, kPrevData, kCells);
        array(kBufArr, kBufData, 2);
        st32(kBufData, kCurArr);
        st32(kBufData + 4, kPrevArr);
        for (int i = 0; i < kCells; ++i) {
            stf(kMaskData + 4 * i, 1.0f);
            st32(kSlotData + 4 * i, static_cast<uint32_t>(i));
            stf(kCurData + 4 * i, start_height(i));
            stf(kPrevData + 4 * i, 0.0f);
        }
        words(kElem + kGeometry, {kGeom, kMaskArr, kSlotArr, kSide, kSide});
        st32(kElem + kBuffers, kBufArr);
        stf(kElem + kA, 0.49f);
        stf(kElem + kB, 0.02f);
        stf(kElem + kCellSize, 1.0f);
        stf(kElem + kHighest, 10.0f);
        stf(kElem + kLowest, -10.0f);
    }
    static void words(uint32_t at, std::initializer_list<uint32_t> v) {
        for (uint32_t w : v) {
            st32(at, w);
            at += 4;
        }
    }
};

// The same recurrence on host arrays: new heights into `prev`.
void host_step(const std::vector<float>& cur, std::vector<float>& prev, float a, float b) {
    for (int r = 1; r < kSide - 1; ++r) {
        for (int c = 1; c < kSide - 1; ++c) {
            const int i = r * kSide + c;
            const float sum = ((cur[i - kSide] + cur[i + kSide]) + cur[i + 1]) + cur[i - 1];
            float v = ((b * cur[i]) + (a * sum)) - prev[i];
            if (v > 10.0f) v = 10.0f;
            if (v < -10.0f) v = -10.0f;
            prev[i] = v;
        }
    }
}

void BM_WaveStep64(benchmark::State& state) {
    World w;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        thiscall(&fw_wave_step, 0, kElem, kCurArr, kPrevArr);
        benchmark::ClobberMemory();
    }
    const double guest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<float> cur(kCells), prev(kCells, 0.0f);
    for (int i = 0; i < kCells; ++i) cur[i] = start_height(i);
    const auto host_start = std::chrono::steady_clock::now();
    for (int64_t k = 0; k < state.iterations(); ++k) {
        host_step(cur, prev, 0.49f, 0.02f);
        benchmark::DoNotOptimize(prev.data());
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    // Both ran the same steps on the same start: the results agree.
    const int probe = 17 * kSide + 23;
    if (ldf(kPrevData + 4 * probe) != prev[probe]) state.SkipWithError("the step and the host loop disagree");
    const double n = static_cast<double>(state.iterations());
    state.counters["steps_per_s"] = n / guest;
    state.counters["host_steps_per_s"] = n / host;
    if (host > 0) state.counters["ratio_to_host"] = guest / host;
}

BENCHMARK(BM_WaveStep64);

}  // namespace

BENCHMARK_MAIN();
