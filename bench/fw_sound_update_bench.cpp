// The sound system's per-frame update with all 54 entries (the pool, A and
// B) keyed and fading on stand-in voices and fades, in microseconds per
// update against the 16.7 ms frame. The baseline is the update of the same
// system with every entry free, in the same run. The timed work is checked:
// every keyed entry's voice gets its volume once per update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench/guest_memory.h"
#include "game/fw/sound.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
using namespace fwsnd;

constexpr uint32_t kSys = 0x02000000, kList = 0x02000100, kData = 0x02000200, kObjects = 0x02100000;
constexpr uint32_t kVt = 0x02001000;
uint64_t g_volumes = 0;

void answer_one() {
    g_cpu.eax = 1;
    ret();
}
void answer_zero() {
    g_cpu.eax = 0;
    ret();
}
void level() {
    g_cpu.eax = 60;
    ret(4);
}
void set_volume() {
    ++g_volumes;
    ret(4);
}
void tick() { ret(); }

class World {
public:
    World() {
        place(kVoiceState, &answer_one);
        place(kVoiceStreamPaused, &answer_zero);
        place(kFadeLevelSeq, &level);
        place(kFadeLevelStream, &level);
        place(kVoiceSetVolume, &set_volume);
        place(kServerTick, &tick);
        stf(kSilenceLevel, 0.0f);
        words(kList, {kVt, 1, 0, 128, kData});
        st32(kSys + kEntries, kList);
        uint32_t o = kObjects;
        const auto entry = [&o, this](uint32_t kind) {
            const uint32_t e = o, v = o + 0x40, f = o + 0x80;
            o += 0x100;
            words(e, {kVt, 1});
            st32(e + kVoice, v);
            st32(e + kFade, f);
            st32(v + kKind, kind);
            st32(f + kFadeState, kFadeRunning);
            stf(f + kFadeTarget, 1.0f);
            entries_.push_back(e);
            return e;
        };
        for (uint32_t i = 0; i < 52; ++i) {
            const uint32_t e = entry(i < 4 ? kKindFile : kKindSequencer);
            st32(kData + 4 * i, e);
        }
        st32(kList + 8, 52);
        st32(kSys + kEntryA, entry(kKindFile));
        st32(kSys + kEntryB, entry(kKindFile));
    }
    ~World() = default;
    void key_all(bool on) {
        uint64_t k = 1;
        for (uint32_t e : entries_) st64(e + kEntryKeyLow, on ? k++ : 0);
    }
    static void update() { thiscall(&fw_sound_update, kSys); }

private:
    static void place(uint32_t at, mirel_fn f) { mirel_manual_register(at, f); }
    static void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) st32(at, w), at += 4;
    }
    BenchGuestMemory memory_;
    std::vector<uint32_t> entries_;
};

double seconds_per_update(uint64_t n) {
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) World::update();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(n);
}

void BM_UpdateFiftyFourFading(benchmark::State& state) {
    World w;
    w.key_all(false);
    const double idle = seconds_per_update(2000);
    w.key_all(true);
    g_volumes = 0;
    uint64_t updates = 0;
    for (auto _ : state) {
        World::update();
        ++updates;
    }
    if (g_volumes != 54 * updates) state.SkipWithError("an update did not set every fading voice's volume");
    const double busy = seconds_per_update(2000);
    state.counters["us_per_update"] = busy * 1e6;
    state.counters["us_idle_baseline"] = idle * 1e6;
    state.counters["frame_share"] = busy / (1.0 / 60.0);
}
BENCHMARK(BM_UpdateFiftyFourFading);

}  // namespace

BENCHMARK_MAIN();
