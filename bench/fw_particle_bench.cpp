// Particle batch update: elements per second of fw_particle_batch_update
// over 256 elements on a first fill (every attribute written) and on a
// refill (positions only), beside a host loop computing the same quadratics
// with the same single-precision rounding in the same run. The writer's
// stand-ins add up what they are given and the sums are checked against the
// host's, so the timed work really happened.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "bench/guest_memory.h"
#include "game/fw/particles.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace fw::particles;

constexpr uint32_t kBatch = 0x00600000, kBatchVt = 0x00600200, kDef = 0x00600400;
constexpr uint32_t kWriterObj = 0x00600800, kWriterVt = 0x00600900, kBufVt = 0x00601400;
constexpr uint32_t kTarget = 0x00601800, kStatus = 0x00601900;
constexpr uint32_t kRecs = 0x00700000;  // 180 bytes each
constexpr uint32_t kFn = 0x02700400;    // stand-ins, 0x10 apart
constexpr uint32_t kElements = 256;

double g_sum = 0;
uint64_t g_writes = 0;

float bitsf(uint32_t w) {
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}

void on_record() {
    g_cpu.eax = kRecs + 180 * arg(1);
    ret(4);
}
void on_target() {
    g_cpu.eax = kTarget;
    ret();
}
void on_no() {
    g_cpu.eax = 0;
    ret();
}
void on_position() {
    const uint32_t p = arg(2);
    g_sum += static_cast<double>(ldf(p)) + ldf(p + 4) + ldf(p + 8);
    ++g_writes;
    ret(8);
}
void on_colour() {
    g_sum += arg(2);
    ret(8);
}
void on_pack() {  // the colour's four channels, summed into the answer
    const uint32_t c = g_cpu.ecx;
    g_sum += static_cast<double>(ldf(c)) + ldf(c + 4) + ldf(c + 8) + ldf(c + 12);
    g_cpu.eax = 0;
    ret(4);
}
void on_size() {
    g_sum += static_cast<double>(bitsf(arg(2))) + bitsf(arg(3));
    ret(12);
}
void on_pair() {
    g_sum += static_cast<double>(ldf(arg(3))) + ldf(arg(3) + 4);
    ret(12);
}
void on_set_target() {
    st32(g_cpu.ecx + 24, arg(1));
    ret(4);
}
void on_assign_from() {
    st32(g_cpu.ecx, ld32(arg(1)));
    ret(4);
}
void pop(unsigned n) { ret(4 * n); }
void on_pop1() { pop(1); }
void on_pop2() { pop(2); }
void on_clear() {
    g_cpu.eax = g_cpu.ecx;
    ret();
}

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        g_cpu.fp_control_word = 0x007F;  // 24-bit precision, as the game runs
        st32(kBatch, kBatchVt);
        const struct {
            uint32_t vt, slot;
            mirel_fn fn;
        } slots[] = {
            {kBatchVt, kSlotRecord, &on_record},   {kBatchVt, kSlotTarget, &on_target},
            {kBatchVt, kSlotBaseUpdate, &on_no},   {kWriterVt, kWriterStream, &on_pop1},
            {kWriterVt, kWriterPosition, &on_position}, {kWriterVt, kWriterColour, &on_colour},
            {kWriterVt, kWriterPair, &on_pair},    {kBufVt, kBufferOpA, &on_pop2},
            {kBufVt, kBufferOpB, &on_pop2},
        };
        uint32_t fn = kFn;
        for (const auto& s : slots) {
            st32(s.vt + 4 * s.slot, fn);
            mirel_manual_register(fn, s.fn);
            fn += 0x10;
        }
        mirel_manual_register(kSetTarget, &on_set_target);
        mirel_manual_register(kRefAssignFrom, &on_assign_from);
        mirel_manual_register(kClearRecord, &on_clear);
        mirel_manual_register(kSetElementPair, &on_size);
        mirel_manual_register(kColorPack, &on_pack);
        st32(kWriterObj, kWriterVt);
        st32(kBatch + kDefinition, kDef);
        st32(kBatch + kCapacity, kElements);
        stf(kBatch + kPeriod, 4.0f);
        // Context, writer and the two buffers exist: the update goes
        // straight to the elements.
        st32(kBatch + kContext, 0x00601F00);
        st32(kBatch + fw::particles::kWriter, kWriterObj);
        st32(kBatch + kBufferA, 0x00601000);
        st32(kBatch + kBufferB, 0x00601100);
        st32(0x00601000, kBufVt);
        st32(0x00601100, kBufVt);
        st32(kBatch + kCurrent, 0x00601000);
        stf(kGridUnit, 1.0f);
        stf(kNoPhase, -1.0f);
        for (uint32_t i = 0; i < kElements; ++i) {
            const uint32_t p = kRecs + 180 * i;
            for (uint32_t w = 0; w < 180; w += 4) stf(p + w, 0.001f * static_cast<float>(w + i) + 0.1f);
            stf(p + 144, -1.0f);
        }
    }
    void update(bool first_fill) {
        if (first_fill) {
            st8(kBatch + kFilledA, 0);
            st8(kBatch + kFilledB, 0);
        }
        thiscall(&fw_particle_batch_update, kBatch, 0x3FC00000u /* 1.5 */, kElements, 0, kStatus);
    }
};

float quad(uint32_t p, uint32_t b, uint32_t r, uint32_t c, float t, float t2) {
    return ldf(p + b) + ldf(p + r) * t + ldf(p + c) * t2;
}

// The host's loop: the same quadratics, summed as the stand-ins sum them.
double host_update(bool first_fill) {
    const float t = 1.5f, t2 = t * t;
    double sum = 0;
    for (uint32_t i = 0; i < kElements; ++i) {
        const uint32_t p = kRecs + 180 * i;
        sum += static_cast<double>(quad(p, 0, 12, 24, t, t2)) + quad(p, 4, 16, 28, t, t2) +
               quad(p, 8, 20, 32, t, t2);
        if (!first_fill) continue;
        sum += static_cast<double>(quad(p, 36, 52, 68, t, t2)) + quad(p, 40, 56, 72, t, t2) +
               quad(p, 44, 60, 76, t, t2) + quad(p, 48, 64, 80, t, t2);
        sum += static_cast<double>(quad(p, 84, 92, 100, t, t2)) + quad(p, 88, 96, 104, t, t2);
        sum += static_cast<double>(quad(p, 108, 148, 156, t, t2)) + quad(p, 112, 152, 160, t, t2);
        sum += static_cast<double>(quad(p, 116, 164, 172, t, t2)) + quad(p, 120, 168, 176, t, t2);
    }
    return sum;
}

void run(benchmark::State& state, bool first_fill) {
    World w;
    w.update(false);  // both buffers filled once
    w.update(false);
    g_sum = 0;
    w.update(first_fill);
    const double one_guest = g_sum;
    const double one_host = host_update(first_fill);
    if (one_guest != one_host) state.SkipWithError("the update's values differ from the host's");
    g_writes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) w.update(first_fill);
    const double guest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double n = static_cast<double>(state.iterations());
    if (g_writes != kElements * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("not every element was written");
    }
    double host_sum = 0;
    const auto host_start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i) {
        host_sum += host_update(first_fill);
        benchmark::ClobberMemory();
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    benchmark::DoNotOptimize(host_sum);
    state.counters["elements_per_s"] = guest > 0 ? n * kElements / guest : 0;
    state.counters["host_elements_per_s"] = host > 0 ? n * kElements / host : 0;
    if (host > 0) state.counters["ratio_to_host"] = guest / host;
}

void BM_ParticleFirstFill(benchmark::State& state) { run(state, true); }
void BM_ParticleRefill(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_ParticleFirstFill);
BENCHMARK(BM_ParticleRefill);

}  // namespace

BENCHMARK_MAIN();
